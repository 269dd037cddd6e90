/* X.509 structures: the AlgorithmIdentifier. */
#ifndef TESSREL_X509_H
#define TESSREL_X509_H

#include "tessrel/asn1.h"

#ifdef __cplusplus
extern "C" {
#endif

/* AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
 * (RFC 5280 section 4.1.1.2). */
typedef struct X509_algor_st X509_ALGOR;

DECLARE_ASN1_FUNCTIONS(X509_ALGOR)
X509_ALGOR *X509_ALGOR_dup(const X509_ALGOR *a);
/* Takes over aobj and pval; ptype -1 removes the parameter, 0 leaves it as it is. */
int X509_ALGOR_set0(X509_ALGOR *alg, ASN1_OBJECT *aobj, int ptype, void *pval);
void X509_ALGOR_get0(const ASN1_OBJECT **paobj, int *pptype, const void **ppval,
                     const X509_ALGOR *algor);

#ifdef __cplusplus
}
#endif

#endif
