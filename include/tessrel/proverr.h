/* Reasons of library 57 (ERR_LIB_PROV, "Provider routines"). */
#ifndef TESSREL_PROVERR_H
#define TESSREL_PROVERR_H

#include "tessrel/prov_reasons.h"

#endif /* TESSREL_PROVERR_H */
