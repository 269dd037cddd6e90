/* The certificate management protocol of RFC 4210 (with the info types added to it later): the
 * message structures, info-type-and-value records, key-spec attributes and CRL status records. */
#ifndef TESSREL_CMP_H
#define TESSREL_CMP_H

#include "tessrel/asn1.h"
#include "tessrel/cmp_reasons.h"
#include "tessrel/crmf.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PKIStatus values. */
#define TSRL_CMP_PKISTATUS_accepted 0
#define TSRL_CMP_PKISTATUS_grantedWithMods 1
#define TSRL_CMP_PKISTATUS_rejection 2
#define TSRL_CMP_PKISTATUS_waiting 3
#define TSRL_CMP_PKISTATUS_revocationWarning 4
#define TSRL_CMP_PKISTATUS_revocationNotification 5
#define TSRL_CMP_PKISTATUS_keyUpdateWarning 6

/* The highest PKIFailureInfo bit the protocol knows. */
#define TSRL_CMP_PKIFAILUREINFO_MAX 26

/* The body types: each PKIBody alternative's index, which is also its context tag. */
#define TSRL_CMP_PKIBODY_IR 0
#define TSRL_CMP_PKIBODY_IP 1
#define TSRL_CMP_PKIBODY_CR 2
#define TSRL_CMP_PKIBODY_CP 3
#define TSRL_CMP_PKIBODY_P10CR 4
#define TSRL_CMP_PKIBODY_POPDECC 5
#define TSRL_CMP_PKIBODY_POPDECR 6
#define TSRL_CMP_PKIBODY_KUR 7
#define TSRL_CMP_PKIBODY_KUP 8
#define TSRL_CMP_PKIBODY_KRR 9
#define TSRL_CMP_PKIBODY_KRP 10
#define TSRL_CMP_PKIBODY_RR 11
#define TSRL_CMP_PKIBODY_RP 12
#define TSRL_CMP_PKIBODY_CCR 13
#define TSRL_CMP_PKIBODY_CCP 14
#define TSRL_CMP_PKIBODY_CKUANN 15
#define TSRL_CMP_PKIBODY_CANN 16
#define TSRL_CMP_PKIBODY_RANN 17
#define TSRL_CMP_PKIBODY_CRLANN 18
#define TSRL_CMP_PKIBODY_PKICONF 19
#define TSRL_CMP_PKIBODY_NESTED 20
#define TSRL_CMP_PKIBODY_GENM 21
#define TSRL_CMP_PKIBODY_GENP 22
#define TSRL_CMP_PKIBODY_ERROR 23
#define TSRL_CMP_PKIBODY_CERTCONF 24
#define TSRL_CMP_PKIBODY_POLLREQ 25
#define TSRL_CMP_PKIBODY_POLLREP 26

/* The choices of a CRL source. */
#define TSRL_CMP_CRLSOURCE_DPN 0
#define TSRL_CMP_CRLSOURCE_ISSUER 1

/* The choices of a certificate or encrypted certificate. */
#define TSRL_CMP_CERTORENCCERT_CERTIFICATE 0
#define TSRL_CMP_CERTORENCCERT_ENCRYPTEDCERT 1

typedef ASN1_INTEGER TSRL_CMP_PKISTATUS;
typedef struct tsrl_cmp_pkisi_st TSRL_CMP_PKISI;
typedef struct tsrl_cmp_itav_st TSRL_CMP_ITAV;
typedef struct tsrl_cmp_pkiheader_st TSRL_CMP_PKIHEADER;
typedef struct tsrl_cmp_msg_st TSRL_CMP_MSG;
typedef struct tsrl_cmp_crlstatus_st TSRL_CMP_CRLSTATUS;
typedef TSRL_CRMF_ATTRIBUTETYPEANDVALUE TSRL_CMP_ATAV;
typedef TESSREL_STACK TSRL_CMP_ATAVS; /* of TSRL_CMP_ATAV */

const ASN1_ITEM *TSRL_CMP_PKISTATUS_it(void);
DECLARE_ASN1_FUNCTIONS(TSRL_CMP_PKISI)
TSRL_CMP_PKISI *TSRL_CMP_PKISI_dup(const TSRL_CMP_PKISI *a);
DECLARE_ASN1_FUNCTIONS(TSRL_CMP_PKIHEADER)
DECLARE_ASN1_FUNCTIONS(TSRL_CMP_ATAVS)
const ASN1_ITEM *TSRL_CMP_MSG_it(void);
TSRL_CMP_MSG *TSRL_CMP_MSG_dup(const TSRL_CMP_MSG *a);
void TSRL_CMP_ITAV_free(TSRL_CMP_ITAV *a);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_dup(const TSRL_CMP_ITAV *a);
void TSRL_CMP_CRLSTATUS_free(TSRL_CMP_CRLSTATUS *a);

/* Header fields. */
ASN1_OCTET_STRING *TSRL_CMP_HDR_get0_transactionID(const TSRL_CMP_PKIHEADER *hdr);
ASN1_OCTET_STRING *TSRL_CMP_HDR_get0_recipNonce(const TSRL_CMP_PKIHEADER *hdr);
TESSREL_STACK *TSRL_CMP_HDR_get0_geninfo_ITAVs(const TSRL_CMP_PKIHEADER *hdr);

/* Status information and its text. */
TSRL_CMP_PKISI *TSRL_CMP_STATUSINFO_new(int status, int fail_info, const char *text);
char *TSRL_CMP_snprint_PKIStatusInfo(const TSRL_CMP_PKISI *statusInfo, char *buf, size_t bufsize);

/* Info-type-and-value records. */
TSRL_CMP_ITAV *TSRL_CMP_ITAV_create(ASN1_OBJECT *type, ASN1_TYPE *value);
void TSRL_CMP_ITAV_set0(TSRL_CMP_ITAV *itav, ASN1_OBJECT *type, ASN1_TYPE *value);
ASN1_OBJECT *TSRL_CMP_ITAV_get0_type(const TSRL_CMP_ITAV *itav);
ASN1_TYPE *TSRL_CMP_ITAV_get0_value(const TSRL_CMP_ITAV *itav);
int TSRL_CMP_ITAV_push0_stack_item(TESSREL_STACK **itav_sk_p, TSRL_CMP_ITAV *itav);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new0_certProfile(TESSREL_STACK *certProfile);
int TSRL_CMP_ITAV_get0_certProfile(const TSRL_CMP_ITAV *itav, TESSREL_STACK **out);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new_caCerts(const TESSREL_STACK *caCerts);
int TSRL_CMP_ITAV_get0_caCerts(const TSRL_CMP_ITAV *itav, TESSREL_STACK **out);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new_rootCaCert(const X509 *rootCaCert);
int TSRL_CMP_ITAV_get0_rootCaCert(const TSRL_CMP_ITAV *itav, X509 **out);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new_rootCaKeyUpdate(const X509 *newWithNew, const X509 *newWithOld,
                                                 const X509 *oldWithNew);
int TSRL_CMP_ITAV_get0_rootCaKeyUpdate(const TSRL_CMP_ITAV *itav, X509 **newWithNew,
                                       X509 **newWithOld, X509 **oldWithNew);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new0_certReqTemplate(TSRL_CRMF_CERTTEMPLATE *certTemplate,
                                                  TSRL_CMP_ATAVS *keySpec);
int TSRL_CMP_ITAV_get1_certReqTemplate(const TSRL_CMP_ITAV *itav,
                                       TSRL_CRMF_CERTTEMPLATE **certTemplate,
                                       TSRL_CMP_ATAVS **keySpec);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new0_crlStatusList(TESSREL_STACK *crlStatusList);
int TSRL_CMP_ITAV_get0_crlStatusList(const TSRL_CMP_ITAV *itav, TESSREL_STACK **out);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new_crls(const X509_CRL *crl);
int TSRL_CMP_ITAV_get0_crls(const TSRL_CMP_ITAV *itav, TESSREL_STACK **out);

/* Key-spec attributes of a certificate request template. */
TSRL_CMP_ATAV *TSRL_CMP_ATAV_create(ASN1_OBJECT *type, ASN1_TYPE *value);
void TSRL_CMP_ATAV_set0(TSRL_CMP_ATAV *atav, ASN1_OBJECT *type, ASN1_TYPE *value);
ASN1_OBJECT *TSRL_CMP_ATAV_get0_type(const TSRL_CMP_ATAV *atav);
ASN1_TYPE *TSRL_CMP_ATAV_get0_value(const TSRL_CMP_ATAV *atav);
TSRL_CMP_ATAV *TSRL_CMP_ATAV_new_algId(const X509_ALGOR *alg);
X509_ALGOR *TSRL_CMP_ATAV_get0_algId(const TSRL_CMP_ATAV *atav);
TSRL_CMP_ATAV *TSRL_CMP_ATAV_new_rsaKeyLen(int len);
int TSRL_CMP_ATAV_get_rsaKeyLen(const TSRL_CMP_ATAV *atav);
int TSRL_CMP_ATAV_push1(TSRL_CMP_ATAVS **sk_p, const TSRL_CMP_ATAV *atav);

/* CRL status records. */
TSRL_CMP_CRLSTATUS *TSRL_CMP_CRLSTATUS_new1(const DIST_POINT_NAME *dpn, const GENERAL_NAMES *issuer,
                                            const ASN1_TIME *thisUpdate);
int TSRL_CMP_CRLSTATUS_get0(const TSRL_CMP_CRLSTATUS *crlstatus, DIST_POINT_NAME **dpn,
                            GENERAL_NAMES **issuer, ASN1_TIME **thisUpdate);
TSRL_CMP_CRLSTATUS *TSRL_CMP_CRLSTATUS_create(const X509_CRL *crl, const X509 *cert, int only_DN);

#ifdef __cplusplus
}
#endif

#endif
