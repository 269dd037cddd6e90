#pragma once
#include "host/exec.h"
