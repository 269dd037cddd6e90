/* The signing-certificate attributes of Enhanced Security Services (RFC 2634 section 5.4,
 * RFC 5035): the identifiers of a signer's certificate and chain, and their check. */
#ifndef TESSREL_ESS_H
#define TESSREL_ESS_H

#include "tessrel/asn1.h"
#include "tessrel/ess_reasons.h"
#include "tessrel/evp.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ESS_issuer_serial {
  GENERAL_NAMES *issuer;
  ASN1_INTEGER *serial;
} ESS_ISSUER_SERIAL;

typedef struct ESS_cert_id {
  ASN1_OCTET_STRING *hash; /* SHA-1 of the DER certificate */
  ESS_ISSUER_SERIAL *issuer_serial;
} ESS_CERT_ID;

typedef struct ESS_signing_cert {
  TESSREL_STACK *cert_ids;    /* of ESS_CERT_ID */
  TESSREL_STACK *policy_info; /* of POLICYINFO, or null */
} ESS_SIGNING_CERT;

typedef struct ESS_cert_id_v2_st {
  X509_ALGOR *hash_alg; /* absent means SHA-256 */
  ASN1_OCTET_STRING *hash;
  ESS_ISSUER_SERIAL *issuer_serial;
} ESS_CERT_ID_V2;

typedef struct ESS_signing_cert_v2_st {
  TESSREL_STACK *cert_ids;    /* of ESS_CERT_ID_V2 */
  TESSREL_STACK *policy_info; /* of POLICYINFO, or null */
} ESS_SIGNING_CERT_V2;

DECLARE_ASN1_FUNCTIONS(ESS_ISSUER_SERIAL)
DECLARE_ASN1_FUNCTIONS(ESS_CERT_ID)
DECLARE_ASN1_FUNCTIONS(ESS_SIGNING_CERT)
DECLARE_ASN1_FUNCTIONS(ESS_CERT_ID_V2)
DECLARE_ASN1_FUNCTIONS(ESS_SIGNING_CERT_V2)
ESS_ISSUER_SERIAL *ESS_ISSUER_SERIAL_dup(const ESS_ISSUER_SERIAL *a);
ESS_CERT_ID *ESS_CERT_ID_dup(const ESS_CERT_ID *a);
ESS_SIGNING_CERT *ESS_SIGNING_CERT_dup(const ESS_SIGNING_CERT *a);
ESS_CERT_ID_V2 *ESS_CERT_ID_V2_dup(const ESS_CERT_ID_V2 *a);
ESS_SIGNING_CERT_V2 *ESS_SIGNING_CERT_V2_dup(const ESS_SIGNING_CERT_V2 *a);

ESS_CERT_ID *ESS_CERT_ID_new_init(const X509 *cert, int set_issuer_serial);
ESS_CERT_ID_V2 *ESS_CERT_ID_V2_new_init(const EVP_MD *hash_alg, const X509 *cert,
                                        int set_issuer_serial);
/* A value for signcert followed by each of certs (which may be null). */
ESS_SIGNING_CERT *TSRL_ESS_signing_cert_new_init(const X509 *signcert, const TESSREL_STACK *certs,
                                                 int set_issuer_serial);
ESS_SIGNING_CERT_V2 *TSRL_ESS_signing_cert_v2_new_init(const EVP_MD *hash_alg, const X509 *signcert,
                                                       const TESSREL_STACK *certs,
                                                       int set_issuer_serial);
/* 1 when every identifier matches chain (the signer's certificate first), 0 when one matches
 * no certificate, -1 on any other failure. */
int TSRL_ESS_check_signing_certs(const ESS_SIGNING_CERT *ss, const ESS_SIGNING_CERT_V2 *ssv2,
                                 const TESSREL_STACK *chain, int require_signing_cert);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_ESS_H */
