/* Reason codes of the random number generator library (ERR_LIB_RAND). */
#ifndef TESSREL_RANDERR_H
#define TESSREL_RANDERR_H

#include "tessrel/rand_reasons.h"

#endif
