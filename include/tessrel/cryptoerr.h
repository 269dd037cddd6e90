/* Reasons of library 15 (ERR_LIB_CRYPTO, "common libvault routines"). */
#ifndef TESSREL_CRYPTOERR_H
#define TESSREL_CRYPTOERR_H

#include "tessrel/crypto_reasons.h"

#endif /* TESSREL_CRYPTOERR_H */
