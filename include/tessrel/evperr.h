/* Reasons of library 6 (ERR_LIB_EVP, "digital envelope routines"). */
#ifndef TESSREL_EVPERR_H
#define TESSREL_EVPERR_H

#include "tessrel/evp_reasons.h"

#endif
