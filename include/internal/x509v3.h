// The extension layer's configuration helpers used by other modules.
#pragma once

#include "tessrel/conf.h"
#include "tessrel/stack.h"
#include "tessrel/x509v3.h"
