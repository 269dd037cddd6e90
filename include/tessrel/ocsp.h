/* OCSP (RFC 6960): the values of the extensions of OCSP requests, responses and CRL entries. */
#ifndef TESSREL_OCSP_H
#define TESSREL_OCSP_H

#include "tessrel/asn1.h"
#include "tessrel/stack.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct X509_name_st X509_NAME;

/* The CRL identifier of a response (RFC 6960 section 4.4.2); every field optional. */
typedef struct ocsp_crl_id_st {
  ASN1_IA5STRING *crlUrl;        /* [0] EXPLICIT */
  ASN1_INTEGER *crlNum;          /* [1] EXPLICIT */
  ASN1_GENERALIZEDTIME *crlTime; /* [2] EXPLICIT */
} OCSP_CRLID;

/* The service locator of a request (RFC 6960 section 4.4.6). */
typedef struct ocsp_service_locator_st {
  X509_NAME *issuer;
  TESSREL_STACK *locator; /* of ACCESS_DESCRIPTION; null when absent */
} OCSP_SERVICELOC;

DECLARE_ASN1_FUNCTIONS(OCSP_CRLID)
DECLARE_ASN1_FUNCTIONS(OCSP_SERVICELOC)

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_OCSP_H */
