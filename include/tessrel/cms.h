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
#include "tessrel/x509_vfy.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds, encodes, parses and opens cryptographic messages around one object, CMS_ContentInfo,
   which every one-call operation creates or consumes. A message is made in one call, or left open
   and completed by adding signers or recipients and then finalizing; the encoders turn the result
   into DER, PEM or S/MIME. On the receiving side a decoder yields the object, and a verify or
   decrypt call writes the content to a BIO. Signer and recipient records are reached through the
   message. The structures are incomplete types here, so they are handled by pointer alone. */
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
/* The options are distinct single bits and are combined with OR: CMS_DETACHED | CMS_BINARY is 0x40
   | 0x80 = 0xC0. A new option needs an unused bit, and the highest one taken is 0x200000, which
   still fits the plain int flags of the streaming and S/MIME functions. */
#define CMS_NO_CERTS 0x2
/* Verification has separate parts, each with its own skip bit: the content digest here, the
   signature over the attributes next, and the signer's certificate chain with
   CMS_NO_SIGNER_CERT_VERIFY. Setting one leaves the others in force. */
#define CMS_NO_CONTENT_VERIFY 0x4
#define CMS_NO_ATTR_VERIFY 0x8
#define CMS_NO_INTERN 0x10
#define CMS_NO_SIGNER_CERT_VERIFY 0x20
#define CMS_DETACHED 0x40
#define CMS_BINARY 0x80
/* Without signed attributes the signature covers the content digest directly. The S/MIME
   capabilities are themselves a signed attribute, so this bit drops them too, while
   CMS_NO_SMIMECAP drops them alone. */
#define CMS_NO_ATTR 0x100
#define CMS_NO_SMIMECAP 0x200
#define CMS_OLD_MIME_TYPE 0x400
#define CMS_CRLF_EOL 0x800
#define CMS_STREAM 0x1000
#define CMS_NO_CRL 0x2000
/* Leaves a new message unfinished so that signers or attributes can still be added; CMS_final then
   completes it. Encoding it before that step would give a message without its digests and
   signatures. */
#define CMS_PARTIAL 0x4000
#define CMS_REUSE_DIGEST 0x8000
/* Identifies a signer or recipient by subject key identifier instead of by issuer name and serial
   number, so the certificate must carry that extension. */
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
/* The _ex forms here and below add a library context and a property query, which select where
   algorithms are fetched from. The forms without the suffix leave that choice to the defaults. */
CMS_ContentInfo *CMS_ContentInfo_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
void CMS_ContentInfo_free(CMS_ContentInfo *cms);
int CMS_ContentInfo_print_ctx(BIO *out, const CMS_ContentInfo *cms, int indent,
                              const ASN1_PCTX *pctx);
CMS_SignedData *CMS_SignedData_new(void);
void CMS_SignedData_free(CMS_SignedData *sd);
const ASN1_OBJECT *CMS_get0_type(const CMS_ContentInfo *cms);

/* Content and content type. */
ASN1_OCTET_STRING **CMS_get0_content(CMS_ContentInfo *cms);
/* The inner type, that of the encapsulated content, as opposed to the outer type from
   CMS_get0_type. A signed mail, for example, has signed-data outside and plain data inside. */
const ASN1_OBJECT *CMS_get0_eContentType(CMS_ContentInfo *cms);
int CMS_set1_eContentType(CMS_ContentInfo *cms, const ASN1_OBJECT *oid);
/* Detached means that the content field is absent, which differs from a content of zero length.
   The bytes then travel separately and must be supplied again, as the dcont argument, when the
   message is verified or decrypted. */
int CMS_is_detached(CMS_ContentInfo *cms);
int CMS_set_detached(CMS_ContentInfo *cms, int detached);
/* Prepares the content for streaming and returns through boundary the place inside the message
   where the encoder must stop, let the data flow, and resume with the fields that depend on it. */
int CMS_stream(unsigned char ***boundary, CMS_ContentInfo *cms);
/* Returns a BIO chain that digests or encrypts whatever passes through it. The order is
   CMS_dataInit, then all content through the chain, then CMS_dataFinal on the same chain, which
   collects the results; finalizing early would cover just part of the content. */
BIO *CMS_dataInit(CMS_ContentInfo *cms, BIO *icont);
int CMS_dataFinal(CMS_ContentInfo *cms, BIO *bio);

/* Makes cms an EncryptedData under a copy of key for ciph, or, without a cipher, gives an
 * EncryptedData the key to decrypt with. */
int CMS_EncryptedData_set1_key(CMS_ContentInfo *cms, const EVP_CIPHER *ciph,
                               const unsigned char *key, size_t keylen);

/* Certificates and revocation lists of the message. */
CMS_CertificateChoices *CMS_add0_CertificateChoices(CMS_ContentInfo *cms);
/* The add0 form hands the caller's reference to the message on success, so the caller must not
   free it afterwards; the add1 form takes a reference of its own. The CRL pair below follows the
   same rule. */
int CMS_add0_cert(CMS_ContentInfo *cms, X509 *cert);
int CMS_add1_cert(CMS_ContentInfo *cms, X509 *cert);
/* The result is a new stack holding its own references, so the caller frees both the stack and its
   elements. */
TESSREL_STACK *CMS_get1_certs(CMS_ContentInfo *cms); /* of X509 */
CMS_RevocationInfoChoice *CMS_add0_RevocationInfoChoice(CMS_ContentInfo *cms);
int CMS_add0_crl(CMS_ContentInfo *cms, X509_CRL *crl);
int CMS_add1_crl(CMS_ContentInfo *cms, X509_CRL *crl);
TESSREL_STACK *CMS_get1_crls(CMS_ContentInfo *cms); /* of X509_CRL */

/* Encoded forms. */
CMS_ContentInfo *d2i_CMS_ContentInfo(CMS_ContentInfo **a, const unsigned char **in, long len);
/* With a null out this just returns the length; otherwise it writes at *out and advances that
   pointer past the encoding. Keep a copy of the start address before calling. */
int i2d_CMS_ContentInfo(const CMS_ContentInfo *a, unsigned char **out);
CMS_ContentInfo *d2i_CMS_bio(BIO *bp, CMS_ContentInfo **cms);
int i2d_CMS_bio(BIO *bp, CMS_ContentInfo *cms);
CMS_ContentInfo *PEM_read_bio_CMS(BIO *bp, CMS_ContentInfo **x, pem_password_cb *cb, void *u);
int PEM_write_bio_CMS(BIO *bp, const CMS_ContentInfo *x);
/* Puts a filter in front of out: content written to the returned BIO emerges as the encoded
   message. It has to be flushed at the end, since the fields after the content, such as
   signatures, are produced at that point. */
BIO *BIO_new_CMS(BIO *out, CMS_ContentInfo *cms);
int i2d_CMS_bio_stream(BIO *out, CMS_ContentInfo *cms, BIO *in, int flags);
int PEM_write_bio_CMS_stream(BIO *out, CMS_ContentInfo *cms, BIO *in, int flags);
int SMIME_write_CMS(BIO *bio, CMS_ContentInfo *cms, BIO *data, int flags);
/* For a multipart/signed mail the cleartext part comes back through bcont, to be passed on as the
   detached content when verifying. For an opaque message there is no such part and *bcont is null. */
CMS_ContentInfo *SMIME_read_CMS_ex(BIO *bio, int flags, BIO **bcont, CMS_ContentInfo **cms);
CMS_ContentInfo *SMIME_read_CMS(BIO *bio, BIO **bcont);

/* Signed data and its signers. */
int CMS_SignedData_init(CMS_ContentInfo *cms);
TESSREL_STACK *CMS_get0_SignerInfos(CMS_ContentInfo *cms); /* of CMS_SignerInfo */
/* A signer record carries an identifier, not a certificate, so this list depends on certificates
   having been matched to the signers first, by CMS_verify, CMS_set1_signers_certs or
   CMS_SignerInfo_set1_signer_cert. */
TESSREL_STACK *CMS_get0_signers(CMS_ContentInfo *cms);     /* of X509, borrowed */
void CMS_SignerInfo_get0_algs(CMS_SignerInfo *si, EVP_PKEY **pk, X509 **signer, X509_ALGOR **pdig,
                              X509_ALGOR **psig);
/* Gives access to the key operation so that parameters such as RSA-PSS padding can be set. For a
   new signer, add it with CMS_KEY_PARAM so that the context exists before the signature is made. */
EVP_PKEY_CTX *CMS_SignerInfo_get0_pkey_ctx(CMS_SignerInfo *si);
EVP_MD_CTX *CMS_SignerInfo_get0_md_ctx(CMS_SignerInfo *si);
ASN1_OCTET_STRING *CMS_SignerInfo_get0_signature(CMS_SignerInfo *si);
void CMS_SignerInfo_set1_signer_cert(CMS_SignerInfo *si, X509 *signer);
/* The identifier is a choice: either keyid is set, or issuer and sno are. Test which outputs are
   non-null before using them. */
int CMS_SignerInfo_get0_signer_id(CMS_SignerInfo *si, ASN1_OCTET_STRING **keyid, X509_NAME **issuer,
                                  ASN1_INTEGER **sno);
/* Follows the comparison convention: 0 means that the certificate matches the signer, so the
   result must not be read as a success flag. */
int CMS_SignerInfo_cert_cmp(CMS_SignerInfo *si, X509 *cert);
/* Looks for the signers' certificates in certs and also among those inside the message, unless
   CMS_NO_INTERN is set in flags. */
int CMS_set1_signers_certs(CMS_ContentInfo *cms, TESSREL_STACK *certs, unsigned int flags);
/* The returned record belongs to the message and must not be freed by the caller. With
   CMS_REUSE_DIGEST the content digest is copied from an existing signer that uses the same digest
   algorithm, so such a signer must already be present. */
CMS_SignerInfo *CMS_add1_signer(CMS_ContentInfo *cms, X509 *signer, EVP_PKEY *pk, const EVP_MD *md,
                                unsigned int flags);
/* Signs the encoded signed attributes, so they must be complete beforehand; adding or deleting one
   later invalidates the signature. */
int CMS_SignerInfo_sign(CMS_SignerInfo *si);
/* Checks the signature over the signed attributes and says nothing about the content itself.
   CMS_SignerInfo_verify_content ties the content to them by comparing the digest gathered in chain
   with the message-digest attribute, so both calls must succeed. */
int CMS_SignerInfo_verify(CMS_SignerInfo *si);
int CMS_SignerInfo_verify_content(CMS_SignerInfo *si, BIO *chain);

/* The signed (and, with unsigned in place of signed, the unsigned) attributes of a signer. */
#define TSRL_CMS_ATTR_DECLS(kind)                                                                  \
  int CMS_##kind##_get_attr_count(const CMS_SignerInfo *si);                                       \
  int CMS_##kind##_get_attr_by_NID(const CMS_SignerInfo *si, int nid, int lastpos);                \
  int CMS_##kind##_get_attr_by_OBJ(const CMS_SignerInfo *si, const ASN1_OBJECT *obj, int lastpos); \
  X509_ATTRIBUTE *CMS_##kind##_get_attr(const CMS_SignerInfo *si, int loc);                        \
  X509_ATTRIBUTE *CMS_##kind##_delete_attr(CMS_SignerInfo *si, int loc);                           \
  int CMS_##kind##_add1_attr(CMS_SignerInfo *si, X509_ATTRIBUTE *attr);                            \
  int CMS_##kind##_add1_attr_by_OBJ(CMS_SignerInfo *si, const ASN1_OBJECT *obj, int type,          \
                                    const void *bytes, int len);                                   \
  int CMS_##kind##_add1_attr_by_NID(CMS_SignerInfo *si, int nid, int type, const void *bytes,      \
                                    int len);                                                      \
  int CMS_##kind##_add1_attr_by_txt(CMS_SignerInfo *si, const char *attrname, int type,            \
                                    const void *bytes, int len);                                   \
  void *CMS_##kind##_get0_data_by_OBJ(const CMS_SignerInfo *si, const ASN1_OBJECT *oid,            \
                                      int lastpos, int type);
/* Pastes the word into the names, giving for example CMS_signed_get_attr_count. The lookups take
   lastpos as the index to search after: start with -1, then pass the previous result to find the
   next match. */
TSRL_CMS_ATTR_DECLS(signed)
TSRL_CMS_ATTR_DECLS(unsigned)
#undef TSRL_CMS_ATTR_DECLS
int CMS_add_smimecap(CMS_SignerInfo *si, TESSREL_STACK *algs);
/* Appends one capability to *algs, creating the stack if it is null. A positive keysize is stored
   as the algorithm's parameter, for ciphers with a variable key length. Order matters, since
   S/MIME capabilities are listed by preference. */
int CMS_add_simple_smimecap(TESSREL_STACK **algs, int algnid, int keysize);
int CMS_add_standard_smimecap(TESSREL_STACK **smcap);

/* Receipt requests and signed receipts (RFC 2634 section 2). */
CMS_ReceiptRequest *CMS_ReceiptRequest_new(void);
void CMS_ReceiptRequest_free(CMS_ReceiptRequest *rr);
CMS_ReceiptRequest *d2i_CMS_ReceiptRequest(CMS_ReceiptRequest **a, const unsigned char **in,
                                           long len);
int i2d_CMS_ReceiptRequest(const CMS_ReceiptRequest *a, unsigned char **out);
/* A null id makes the function generate a random identifier, which is what libctx serves. Receipts
   are asked for either from the listed names in receiptList or, when that is null, by allorfirst:
   0 for all recipients, 1 for first-tier ones. */
CMS_ReceiptRequest *CMS_ReceiptRequest_create0_ex(unsigned char *id, int idlen, int allorfirst,
                                                  TESSREL_STACK *receiptList,
                                                  TESSREL_STACK *receiptsTo, TSRL_LIB_CTX *libctx);
CMS_ReceiptRequest *CMS_ReceiptRequest_create0(unsigned char *id, int idlen, int allorfirst,
                                               TESSREL_STACK *receiptList,
                                               TESSREL_STACK *receiptsTo);
void CMS_ReceiptRequest_get0_values(CMS_ReceiptRequest *rr, ASN1_STRING **pcid, int *pallorfirst,
                                    TESSREL_STACK **plist, TESSREL_STACK **prto);
/* The request is stored as a signed attribute, so it must be added before the signer signs. */
int CMS_add1_ReceiptRequest(CMS_SignerInfo *si, CMS_ReceiptRequest *rr);
/* Has three outcomes: 1 when a request was found, 0 when there is none, and a negative value when
   one is present but cannot be decoded. A plain truth test would confuse the last with success. */
int CMS_get1_ReceiptRequest(CMS_SignerInfo *si, CMS_ReceiptRequest **prr);

/* The one-call operations. */
CMS_ContentInfo *CMS_data_create_ex(BIO *in, unsigned int flags, TSRL_LIB_CTX *libctx,
                                    const char *propq);
CMS_ContentInfo *CMS_data_create(BIO *in, unsigned int flags);
int CMS_data(CMS_ContentInfo *cms, BIO *out, unsigned int flags);
CMS_ContentInfo *CMS_digest_create_ex(BIO *in, const EVP_MD *md, unsigned int flags,
                                      TSRL_LIB_CTX *libctx, const char *propq);
CMS_ContentInfo *CMS_digest_create(BIO *in, const EVP_MD *md, unsigned int flags);
int CMS_digest_verify(CMS_ContentInfo *cms, BIO *dcont, BIO *out, unsigned int flags);
CMS_ContentInfo *CMS_EncryptedData_encrypt_ex(BIO *in, const EVP_CIPHER *cipher,
                                              const unsigned char *key, size_t keylen,
                                              unsigned int flags, TSRL_LIB_CTX *libctx,
                                              const char *propq);
CMS_ContentInfo *CMS_EncryptedData_encrypt(BIO *in, const EVP_CIPHER *cipher,
                                           const unsigned char *key, size_t keylen,
                                           unsigned int flags);
int CMS_EncryptedData_decrypt(CMS_ContentInfo *cms, const unsigned char *key, size_t keylen,
                              BIO *dcont, BIO *out, unsigned int flags);
/* With signcert and pkey both null no signer is added; combined with CMS_PARTIAL this gives an
   empty signed message to which CMS_add1_signer can add several signers before CMS_final. */
CMS_ContentInfo *CMS_sign_ex(X509 *signcert, EVP_PKEY *pkey, TESSREL_STACK *certs, BIO *data,
                             unsigned int flags, TSRL_LIB_CTX *libctx, const char *propq);
CMS_ContentInfo *CMS_sign(X509 *signcert, EVP_PKEY *pkey, TESSREL_STACK *certs, BIO *data,
                          unsigned int flags);
CMS_ContentInfo *CMS_sign_receipt(CMS_SignerInfo *si, X509 *signcert, EVP_PKEY *pkey,
                                  TESSREL_STACK *certs, unsigned int flags);
int CMS_final(CMS_ContentInfo *cms, BIO *data, BIO *dcont, unsigned int flags);
/* Finishes a signed message from a digest computed elsewhere instead of reading the content. The
   digest must come from the algorithm the signers use, and mdlen must be its exact length. */
int CMS_final_digest(CMS_ContentInfo *cms, const unsigned char *md, unsigned int mdlen, BIO *dcont,
                     unsigned int flags);
/* Writes the content to out before the signatures are checked: a caller keeps it only when
 * this returns 1. */
int CMS_verify(CMS_ContentInfo *cms, TESSREL_STACK *certs, X509_STORE *store, BIO *dcont, BIO *out,
               unsigned int flags);
/* Works on a bare SignedData rather than a whole content-info object and returns the content as a
   BIO, or null on failure, so no content is delivered before the checks have passed. */
BIO *CMS_SignedData_verify(CMS_SignedData *sd, BIO *detached_data, TESSREL_STACK *scerts,
                           X509_STORE *store, TESSREL_STACK *extra, TESSREL_STACK *crls,
                           unsigned int flags, TSRL_LIB_CTX *libctx, const char *propq);
/* Takes both the receipt and the original message because the receipt is compared with values from
   the original signer, including its signature and receipt request. */
int CMS_verify_receipt(CMS_ContentInfo *rcms, CMS_ContentInfo *ocms, TESSREL_STACK *certs,
                       X509_STORE *store, unsigned int flags);
CMS_ContentInfo *CMS_compress(BIO *in, int comp_nid, unsigned int flags);
int CMS_uncompress(CMS_ContentInfo *cms, BIO *dcont, BIO *out, unsigned int flags);
/* Enveloped and authenticated-enveloped data and their recipients. */
#define CMS_RECIPIENT_NONE -1
/* These values name the recipient kinds of RFC 5652, and the kind decides which accessors apply:
   ktri functions go with 0, kari with 1 and kekri with 2. Call CMS_RecipientInfo_get_type before
   using them. */
#define CMS_RECIPIENT_KEY_TRANSPORT 0
#define CMS_RECIPIENT_KEY_AGREEMENT 1
#define CMS_RECIPIENT_KEK 2
#define CMS_RECIPIENT_PASSWORD 3
#define CMS_RECIPIENT_OTHER 4
/* A key-agreement recipient record can hold several of these, each with the content key wrapped
   for one recipient, so decryption must first find the matching entry. */
typedef struct CMS_RecipientEncryptedKey CMS_RecipientEncryptedKey;
typedef struct CMS_OtherKeyAttribute CMS_OtherKeyAttribute;
CMS_ContentInfo *CMS_EnvelopedData_create_ex(const EVP_CIPHER *cipher, TSRL_LIB_CTX *libctx,
                                             const char *propq);
CMS_ContentInfo *CMS_EnvelopedData_create(const EVP_CIPHER *cipher);
/* Requires an authenticated cipher such as AES in GCM mode, because the message carries an
   authentication tag in place of a separate integrity check. */
CMS_ContentInfo *CMS_AuthEnvelopedData_create_ex(const EVP_CIPHER *cipher, TSRL_LIB_CTX *libctx,
                                                 const char *propq);
CMS_ContentInfo *CMS_AuthEnvelopedData_create(const EVP_CIPHER *cipher);
BIO *CMS_EnvelopedData_decrypt(CMS_EnvelopedData *env, BIO *detached_data, EVP_PKEY *pkey,
                               X509 *cert, ASN1_OCTET_STRING *secret, unsigned int flags,
                               TSRL_LIB_CTX *libctx, const char *propq);
TESSREL_STACK *CMS_get0_RecipientInfos(CMS_ContentInfo *cms); /* of CMS_RecipientInfo */
/* The originator key and certificate serve key agreement with a static sender key.
   CMS_add1_recipient_for_cert supplies neither, so an ephemeral key is used for such recipients. */
CMS_RecipientInfo *CMS_add1_recipient(CMS_ContentInfo *cms, X509 *recip,
                                      EVP_PKEY *originatorPrivKey, X509 *originator,
                                      unsigned int flags);
CMS_RecipientInfo *CMS_add1_recipient_for_cert(CMS_ContentInfo *cms, X509 *recip,
                                               unsigned int flags);
/* On success the message takes over key and id, so both must be heap buffers that the caller no
   longer frees. The date and other-key arguments are optional and may be null. */
CMS_RecipientInfo *CMS_add0_recipient_key(CMS_ContentInfo *cms, int nid, unsigned char *key,
                                          size_t keylen, unsigned char *id, size_t idlen,
                                          ASN1_GENERALIZEDTIME *date, ASN1_OBJECT *otherTypeId,
                                          ASN1_TYPE *otherType);
/* The password is stretched with iter rounds into a key that wraps the content key. A passlen of
   -1 means that pass is a null-terminated string. */
CMS_RecipientInfo *CMS_add0_recipient_password(CMS_ContentInfo *cms, int iter, int wrap_nid,
                                               int pbe_nid, unsigned char *pass, long passlen,
                                               const EVP_CIPHER *kekciph);
int CMS_RecipientInfo_get_type(CMS_RecipientInfo *ri);
EVP_PKEY_CTX *CMS_RecipientInfo_get0_pkey_ctx(CMS_RecipientInfo *ri);
int CMS_RecipientInfo_ktri_get0_algs(CMS_RecipientInfo *ri, EVP_PKEY **pk, X509 **recip,
                                     X509_ALGOR **palg);
int CMS_RecipientInfo_ktri_get0_signer_id(CMS_RecipientInfo *ri, ASN1_OCTET_STRING **keyid,
                                          X509_NAME **issuer, ASN1_INTEGER **sno);
int CMS_RecipientInfo_ktri_cert_cmp(CMS_RecipientInfo *ri, X509 *cert);
int CMS_RecipientInfo_set0_pkey(CMS_RecipientInfo *ri, EVP_PKEY *pkey);
int CMS_RecipientInfo_kekri_id_cmp(CMS_RecipientInfo *ri, const unsigned char *id, size_t idlen);
int CMS_RecipientInfo_kekri_get0_id(CMS_RecipientInfo *ri, X509_ALGOR **palg,
                                    ASN1_OCTET_STRING **pid, ASN1_GENERALIZEDTIME **pdate,
                                    ASN1_OBJECT **potherid, ASN1_TYPE **pothertype);
int CMS_RecipientInfo_set0_key(CMS_RecipientInfo *ri, unsigned char *key, size_t keylen);
int CMS_RecipientInfo_set0_password(CMS_RecipientInfo *ri, unsigned char *pass, long passlen);
int CMS_RecipientInfo_encrypt(const CMS_ContentInfo *cms, CMS_RecipientInfo *ri);
/* Unwraps the content key and stores it in the message; the content is decrypted afterwards. Give
   the record its private key, symmetric key or password first through the matching set0 function. */
int CMS_RecipientInfo_decrypt(CMS_ContentInfo *cms, CMS_RecipientInfo *ri);
int CMS_RecipientInfo_kari_get0_alg(CMS_RecipientInfo *ri, X509_ALGOR **palg,
                                    ASN1_OCTET_STRING **pukm);
TESSREL_STACK *CMS_RecipientInfo_kari_get0_reks(CMS_RecipientInfo *ri);
/* The originator appears in one of three forms: an embedded public key (pubalg and pubkey), a key
   identifier, or an issuer and serial number. Outputs of the unused forms are null. */
int CMS_RecipientInfo_kari_get0_orig_id(CMS_RecipientInfo *ri, X509_ALGOR **pubalg,
                                        ASN1_BIT_STRING **pubkey, ASN1_OCTET_STRING **keyid,
                                        X509_NAME **issuer, ASN1_INTEGER **sno);
int CMS_RecipientInfo_kari_orig_id_cmp(CMS_RecipientInfo *ri, X509 *cert);
int CMS_RecipientEncryptedKey_get0_id(CMS_RecipientEncryptedKey *rek, ASN1_OCTET_STRING **keyid,
                                      ASN1_GENERALIZEDTIME **tm, CMS_OtherKeyAttribute **other,
                                      X509_NAME **issuer, ASN1_INTEGER **sno);
int CMS_RecipientEncryptedKey_cert_cmp(CMS_RecipientEncryptedKey *rek, X509 *cert);
int CMS_RecipientInfo_kari_set0_pkey(CMS_RecipientInfo *ri, EVP_PKEY *pk);
/* The peer certificate supplies the sender's public key when the message merely names the
   originator instead of embedding an ephemeral key. */
int CMS_RecipientInfo_kari_set0_pkey_and_peer(CMS_RecipientInfo *ri, EVP_PKEY *pk, X509 *peer);
EVP_CIPHER_CTX *CMS_RecipientInfo_kari_get0_ctx(CMS_RecipientInfo *ri);
int CMS_RecipientInfo_kari_decrypt(CMS_ContentInfo *cms, CMS_RecipientInfo *ri,
                                   CMS_RecipientEncryptedKey *rek);
/* The content is encrypted once under a random key, which is then wrapped separately for each
   certificate, so extra recipients add little to the size. */
CMS_ContentInfo *CMS_encrypt_ex(TESSREL_STACK *certs, BIO *in, const EVP_CIPHER *cipher,
                                unsigned int flags, TSRL_LIB_CTX *libctx, const char *propq);
CMS_ContentInfo *CMS_encrypt(TESSREL_STACK *certs, BIO *in, const EVP_CIPHER *cipher,
                             unsigned int flags);
/* Passing cert lets the matching recipient be found directly; without it the key is tried on the
   recipients in turn. An RSA unwrapping failure is then masked by a random key, so wrong keys can
   surface later as bad content, unless CMS_DEBUG_DECRYPT is set. */
int CMS_decrypt(CMS_ContentInfo *cms, EVP_PKEY *pkey, X509 *cert, BIO *dcont, BIO *out,
                unsigned int flags);
int CMS_decrypt_set1_pkey_and_peer(CMS_ContentInfo *cms, EVP_PKEY *pk, X509 *cert, X509 *peer);
int CMS_decrypt_set1_pkey(CMS_ContentInfo *cms, EVP_PKEY *pk, X509 *cert);
/* With a null id the key is tried on the symmetric-key recipients in turn; with an id, just a
   recipient carrying that identifier is considered. */
int CMS_decrypt_set1_key(CMS_ContentInfo *cms, unsigned char *key, size_t keylen,
                         const unsigned char *id, size_t idlen);
int CMS_decrypt_set1_password(CMS_ContentInfo *cms, unsigned char *pass, long passlen);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_CMS_H */
