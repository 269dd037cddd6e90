#pragma once
#include "internal/ec_kem.h"  // planted: public
