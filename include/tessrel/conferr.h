/* Reasons of library 14 (ERR_LIB_CONF, "configuration file routines"). */
#ifndef TESSREL_CONFERR_H
#define TESSREL_CONFERR_H

#include "tessrel/conf_reasons.h"

#endif /* TESSREL_CONFERR_H */
