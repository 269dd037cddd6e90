/* X.509 version 3 extensions: the configuration-list helpers. */
#ifndef TESSREL_X509V3_H
#define TESSREL_X509V3_H

#include "tessrel/conf.h"
#include "tessrel/stack.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reasons of library 34 (ERR_LIB_X509V3). */
#include "tessrel/x509v3_reasons.h"

/* "a:1, b ,c:x:y" as the pairs (a, 1), (b, no value), (c, x:y); null on a syntax error. */
TESSREL_STACK *X509V3_parse_list(const char *line);
void X509V3_conf_free(CONF_VALUE *val);

#ifdef __cplusplus
}
#endif

#endif
