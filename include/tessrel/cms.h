/* Cryptographic Message Syntax (RFC 5652, RFC 5083, RFC 3274, RFC 2634): the content-info
 * object, its content and certificate lists, and its DER, PEM, S/MIME and streamed forms. */
#ifndef TESSREL_CMS_H
#define TESSREL_CMS_H

#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/cms_reasons.h"
#include "tessrel/pem.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CMS_ContentInfo_st CMS_ContentInfo;
typedef struct CMS_SignedData_st CMS_SignedData;
typedef struct CMS_SignerInfo_st CMS_SignerInfo;
typedef struct CMS_RecipientInfo_st CMS_RecipientInfo;
typedef struct CMS_CertificateChoices CMS_CertificateChoices;
typedef struct CMS_RevocationInfoChoice_st CMS_RevocationInfoChoice;
typedef struct CMS_ReceiptRequest_st CMS_ReceiptRequest;
typedef struct CMS_EnvelopedData_st CMS_EnvelopedData;

/* The option bits shared by every CMS operation. */
#define CMS_TEXT 0x1
#define CMS_NO_CERTS 0x2
#define CMS_NO_CONTENT_VERIFY 0x4
#define CMS_NO_ATTR_VERIFY 0x8
#define CMS_NO_INTERN 0x10
#define CMS_NO_SIGNER_CERT_VERIFY 0x20
#define CMS_DETACHED 0x40
#define CMS_BINARY 0x80
#define CMS_NO_ATTR 0x100
#define CMS_NO_SMIMECAP 0x200
#define CMS_OLD_MIME_TYPE 0x400
#define CMS_CRLF_EOL 0x800
#define CMS_STREAM 0x1000
#define CMS_NO_CRL 0x2000
#define CMS_PARTIAL 0x4000
#define CMS_REUSE_DIGEST 0x8000
#define CMS_USE_KEYID 0x10000
#define CMS_DEBUG_DECRYPT 0x20000
#define CMS_KEY_PARAM 0x40000
#define CMS_ASCII_CRLF 0x80000
#define CMS_CADES 0x100000
#define CMS_USE_ORIGINATOR_KEYID 0x200000

/* The item descriptors the library exports. */
DECLARE_ASN1_ITEM(CMS_ContentInfo)
DECLARE_ASN1_ITEM(CMS_ReceiptRequest)
DECLARE_ASN1_ITEM(CMS_EnvelopedData)

/* The ECC-CMS-SharedInfo that key-agreement recipients feed to their key derivation (RFC 5753):
 * its DER in a new buffer, the length returned (negative on failure). */
int CMS_SharedInfo_encode(unsigned char **pder, X509_ALGOR *kekalg, ASN1_OCTET_STRING *ukm,
                          int keylen);

/* Lifecycle. */
CMS_ContentInfo *CMS_ContentInfo_new(void);
CMS_ContentInfo *CMS_ContentInfo_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
void CMS_ContentInfo_free(CMS_ContentInfo *cms);
int CMS_ContentInfo_print_ctx(BIO *out, const CMS_ContentInfo *cms, int indent,
                              const ASN1_PCTX *pctx);
CMS_SignedData *CMS_SignedData_new(void);
void CMS_SignedData_free(CMS_SignedData *sd);
const ASN1_OBJECT *CMS_get0_type(const CMS_ContentInfo *cms);

/* Content and content type. */
ASN1_OCTET_STRING **CMS_get0_content(CMS_ContentInfo *cms);
const ASN1_OBJECT *CMS_get0_eContentType(CMS_ContentInfo *cms);
int CMS_set1_eContentType(CMS_ContentInfo *cms, const ASN1_OBJECT *oid);
int CMS_is_detached(CMS_ContentInfo *cms);
int CMS_set_detached(CMS_ContentInfo *cms, int detached);
int CMS_stream(unsigned char ***boundary, CMS_ContentInfo *cms);
BIO *CMS_dataInit(CMS_ContentInfo *cms, BIO *icont);
int CMS_dataFinal(CMS_ContentInfo *cms, BIO *bio);

/* Makes cms an EncryptedData under a copy of key for ciph, or, without a cipher, gives an
 * EncryptedData the key to decrypt with. */
int CMS_EncryptedData_set1_key(CMS_ContentInfo *cms, const EVP_CIPHER *ciph,
                               const unsigned char *key, size_t keylen);

/* Certificates and revocation lists of the message. */
CMS_CertificateChoices *CMS_add0_CertificateChoices(CMS_ContentInfo *cms);
int CMS_add0_cert(CMS_ContentInfo *cms, X509 *cert);
int CMS_add1_cert(CMS_ContentInfo *cms, X509 *cert);
TESSREL_STACK *CMS_get1_certs(CMS_ContentInfo *cms); /* of X509 */
CMS_RevocationInfoChoice *CMS_add0_RevocationInfoChoice(CMS_ContentInfo *cms);
int CMS_add0_crl(CMS_ContentInfo *cms, X509_CRL *crl);
int CMS_add1_crl(CMS_ContentInfo *cms, X509_CRL *crl);
TESSREL_STACK *CMS_get1_crls(CMS_ContentInfo *cms); /* of X509_CRL */

/* Encoded forms. */
CMS_ContentInfo *d2i_CMS_ContentInfo(CMS_ContentInfo **a, const unsigned char **in, long len);
int i2d_CMS_ContentInfo(const CMS_ContentInfo *a, unsigned char **out);
CMS_ContentInfo *d2i_CMS_bio(BIO *bp, CMS_ContentInfo **cms);
int i2d_CMS_bio(BIO *bp, CMS_ContentInfo *cms);
CMS_ContentInfo *PEM_read_bio_CMS(BIO *bp, CMS_ContentInfo **x, pem_password_cb *cb, void *u);
int PEM_write_bio_CMS(BIO *bp, const CMS_ContentInfo *x);
BIO *BIO_new_CMS(BIO *out, CMS_ContentInfo *cms);
int i2d_CMS_bio_stream(BIO *out, CMS_ContentInfo *cms, BIO *in, int flags);
int PEM_write_bio_CMS_stream(BIO *out, CMS_ContentInfo *cms, BIO *in, int flags);
int SMIME_write_CMS(BIO *bio, CMS_ContentInfo *cms, BIO *data, int flags);
CMS_ContentInfo *SMIME_read_CMS_ex(BIO *bio, int flags, BIO **bcont, CMS_ContentInfo **cms);
CMS_ContentInfo *SMIME_read_CMS(BIO *bio, BIO **bcont);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_CMS_H */
