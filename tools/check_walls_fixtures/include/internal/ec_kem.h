#pragma once
#include "tessrel/ec.h"
