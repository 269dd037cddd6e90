// The in-memory form of the CMS structures and the helpers the CMS files share. Every structure
// is an item of the table-driven codec; a CHOICE keeps the index of its alternative in `type`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/asn1.h"
#include "tessrel/asn1t.h"
#include "tessrel/cms.h"
#include "tessrel/evp.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

// Declares the in-memory form of CMS messages and the functions through which the library's parts
// work on them together. A message is a CMS_ContentInfo_st whose contentType tells which pointer
// of its union is live; from there the tree runs down to signers, recipients and encrypted
// content. Several structures mix encoded fields with working state such as keys, cipher contexts
// and certificates, which has no place in the CMS syntax. Signer infos and several recipient infos
// also point to a CMS_CTX, from which code working on them takes the library context and property
// query for fetching algorithms.
struct CMS_CTX {
  TSRL_LIB_CTX* libctx;  // borrowed; null is the default context
  char* propq;           // owned copy, or null
};

// A serial number is unique only within one issuer, so a certificate is identified by both fields
// together.
struct CMS_IssuerAndSerialNumber {
  X509_NAME* issuer;
  ASN1_INTEGER* serialNumber;
};

// Used both for a signer (sid) and for a key-transport recipient (rid). Read `type` before `d`:
// the union members share storage, so the wrong one would treat one structure as another.
struct CMS_SignerIdentifier {
  int32_t type;  // 0 issuerAndSerialNumber, 1 subjectKeyIdentifier
  union {
    CMS_IssuerAndSerialNumber* issuerAndSerialNumber;
    ASN1_OCTET_STRING* subjectKeyIdentifier;
  } d;
};

struct CMS_EncapsulatedContentInfo {
  ASN1_OBJECT* eContentType;
  // Null means detached content: the bytes travel outside the message and have to be supplied
  // separately. An empty string is different, as it is content of length zero.
  ASN1_OCTET_STRING* eContent;
  int partial;  // set while a new SignedData waits for its signer infos
};

struct CMS_SignedData_st {
  int32_t version;
  // The algorithms stand ahead of the content in the encoding, so a reader can start the digests
  // and hash the content in one pass before it reaches the signer infos.
  TESSREL_STACK* digestAlgorithms;  // of X509_ALGOR
  CMS_EncapsulatedContentInfo* encapContentInfo;
  TESSREL_STACK* certificates;  // of CMS_CertificateChoices
  TESSREL_STACK* crls;          // of CMS_RevocationInfoChoice
  TESSREL_STACK* signerInfos;   // of CMS_SignerInfo
};

// The fields from version to unsignedAttrs make up the encoded SignerInfo. Those from signer on
// are working state, so a decoded structure does not get them from the message.
struct CMS_SignerInfo_st {
  int32_t version;
  CMS_SignerIdentifier* sid;
  X509_ALGOR* digestAlgorithm;
  // When present, the signature covers the DER encoding of these attributes, one of which is the
  // content's digest, rather than the content directly. Changing an attribute after signing
  // therefore invalidates the signature.
  TESSREL_STACK* signedAttrs;  // of X509_ATTRIBUTE
  X509_ALGOR* signatureAlgorithm;
  ASN1_OCTET_STRING* signature;
  // Not covered by this signer's signature, so attributes can be added here after signing, as a
  // countersignature is.
  TESSREL_STACK* unsignedAttrs;
  X509* signer;
  EVP_PKEY* pkey;
  EVP_MD_CTX* mctx;
  EVP_PKEY_CTX* pctx;
  const CMS_CTX* cms_ctx;
};

struct CMS_OtherCertificateFormat {
  ASN1_OBJECT* otherCertFormat;
  ASN1_TYPE* otherCert;
};

// Alternatives 1 to 3 are kept as plain ASN1_STRING values, not as parsed certificates, so code
// that needs an X509 has to check for type 0 first.
struct CMS_CertificateChoices {
  int32_t type;  // 0 certificate, 1 extended, 2 v1 attribute, 3 v2 attribute, 4 other
  union {
    X509* certificate;
    ASN1_STRING* extendedCertificate;
    ASN1_STRING* v1AttrCert;
    ASN1_STRING* v2AttrCert;
    CMS_OtherCertificateFormat* other;
  } d;
};

struct CMS_OtherRevocationInfoFormat {
  ASN1_OBJECT* otherRevInfoFormat;
  ASN1_TYPE* otherRevInfo;
};

// An `other` entry can carry revocation data that is not a CRL, such as an OCSP response, so code
// walking a crls stack has to test `type` before using d.crl.
struct CMS_RevocationInfoChoice_st {
  int32_t type;  // 0 crl, 1 other
  union {
    X509_CRL* crl;
    CMS_OtherRevocationInfoFormat* other;
  } d;
};

struct CMS_OriginatorInfo {
  TESSREL_STACK* certificates;
  TESSREL_STACK* crls;
};

// The first three fields are encoded; the rest is working state for the encryption or decryption
// in progress.
struct CMS_EncryptedContentInfo {
  ASN1_OBJECT* contentType;
  X509_ALGOR* contentEncryptionAlgorithm;
  ASN1_OCTET_STRING* encryptedContent;
  // Read when a password recipient is added without a key-encryption cipher of its own: this
  // cipher, or an AES-CBC one of equal key length if this is an AEAD cipher, then wraps the key.
  const EVP_CIPHER* cipher;
  // The content key in the clear, keylen bytes long. Wrapping for a recipient reads it and a
  // successful unwrap replaces it through tsrl_cms_env_set0_content_key, which takes over the new
  // buffer and wipes the old one.
  unsigned char* key;
  size_t keylen;
  unsigned char* tag;
  size_t taglen;
  int debug;
  int no_cert;
};

// The content is encrypted once under one content key, and the recipient infos carry that key
// wrapped in their own ways. Adding a recipient thus costs one more wrapped key, not another copy
// of the content.
struct CMS_EnvelopedData_st {
  int32_t version;
  CMS_OriginatorInfo* originatorInfo;
  TESSREL_STACK* recipientInfos;  // of CMS_RecipientInfo
  CMS_EncryptedContentInfo* encryptedContentInfo;
  TESSREL_STACK* unprotectedAttrs;
};

// Carries the content key encrypted under the public key of the certificate that rid names. The
// fields from recip on are working state.
struct CMS_KeyTransRecipientInfo {
  int32_t version;
  CMS_SignerIdentifier* rid;
  X509_ALGOR* keyEncryptionAlgorithm;
  ASN1_OCTET_STRING* encryptedKey;
  X509* recip;
  EVP_PKEY* pkey;
  EVP_PKEY_CTX* pctx;
  const CMS_CTX* cms_ctx;
};

struct CMS_OriginatorPublicKey {
  X509_ALGOR* algorithm;
  ASN1_BIT_STRING* publicKey;
};

// With originatorKey the sender's public key travels in the message itself, as for an ephemeral
// key; the other two alternatives name a certificate that the receiver has to find.
struct CMS_OriginatorIdentifierOrKey {
  int32_t type;  // 0 issuerAndSerialNumber, 1 subjectKeyIdentifier, 2 originatorKey
  union {
    CMS_IssuerAndSerialNumber* issuerAndSerialNumber;
    ASN1_OCTET_STRING* subjectKeyIdentifier;
    CMS_OriginatorPublicKey* originatorKey;
  } d;
};

struct CMS_OtherKeyAttribute {
  ASN1_OBJECT* keyAttrId;
  ASN1_TYPE* keyAttr;
};

// Only the key identifier is mandatory in the CMS syntax, so date and other may be null.
struct CMS_RecipientKeyIdentifier {
  ASN1_OCTET_STRING* subjectKeyIdentifier;
  ASN1_GENERALIZEDTIME* date;
  CMS_OtherKeyAttribute* other;
};

struct CMS_KeyAgreeRecipientIdentifier {
  int32_t type;  // 0 issuerAndSerialNumber, 1 rKeyId
  union {
    CMS_IssuerAndSerialNumber* issuerAndSerialNumber;
    CMS_RecipientKeyIdentifier* rKeyId;
  } d;
};

// One recipient's share of a key agreement: encryptedKey is the content key wrapped under the key
// agreed with the holder of rid.
struct CMS_RecipientEncryptedKey {
  CMS_KeyAgreeRecipientIdentifier* rid;
  ASN1_OCTET_STRING* encryptedKey;
  EVP_PKEY* pkey;
};

// One originator and one key-encryption algorithm serve a whole list of recipients, so a single
// entry in recipientInfos can stand for several receivers.
struct CMS_KeyAgreeRecipientInfo {
  int32_t version;
  CMS_OriginatorIdentifierOrKey* originator;
  // Optional keying material from the sender that enters the key derivation, so that the same two
  // key pairs can yield a different wrapping key for another message. Null when absent.
  ASN1_OCTET_STRING* ukm;
  X509_ALGOR* keyEncryptionAlgorithm;
  TESSREL_STACK* recipientEncryptedKeys;  // of CMS_RecipientEncryptedKey
  EVP_PKEY_CTX* pctx;
  EVP_CIPHER_CTX* cipher_ctx;
  const CMS_CTX* cms_ctx;
};

struct CMS_KEKIdentifier {
  ASN1_OCTET_STRING* keyIdentifier;
  ASN1_GENERALIZEDTIME* date;
  CMS_OtherKeyAttribute* other;
};

// For a symmetric key both sides hold already; kekid tells the receiver which one. key and keylen
// hold it in memory and are not encoded.
struct CMS_KEKRecipientInfo {
  int32_t version;
  CMS_KEKIdentifier* kekid;
  X509_ALGOR* keyEncryptionAlgorithm;
  ASN1_OCTET_STRING* encryptedKey;
  unsigned char* key;
  size_t keylen;
  const CMS_CTX* cms_ctx;
};

struct CMS_PasswordRecipientInfo {
  int32_t version;
  // Optional in the syntax, so a decoded message can leave it null;
  // tsrl_cms_RecipientInfo_pwri_crypt then fails, having no way to turn the password into a key.
  X509_ALGOR* keyDerivationAlgorithm;
  // Two levels deep: the outer algorithm is id-alg-PWRI-KEK, and its parameter is itself an
  // encoded algorithm identifier naming the wrapping cipher and its IV.
  X509_ALGOR* keyEncryptionAlgorithm;
  ASN1_OCTET_STRING* encryptedKey;
  // Set through CMS_RecipientInfo_set0_password and not encoded. The pointer is stored without a
  // copy, so the buffer has to stay valid as long as it is set here.
  unsigned char* pass;
  size_t passlen;
  const CMS_CTX* cms_ctx;
};

struct CMS_OtherRecipientInfo {
  ASN1_OBJECT* oriType;
  ASN1_TYPE* oriValue;
};

// `type` has to agree with the live member of `d`, because freeing and encoding pick the member by
// it. Functions for one kind test it first, as CMS_RecipientInfo_set0_password does.
struct CMS_RecipientInfo_st {
  int32_t type;  // 0 ktri, 1 kari, 2 kekri, 3 pwri, 4 ori
  union {
    CMS_KeyTransRecipientInfo* ktri;
    CMS_KeyAgreeRecipientInfo* kari;
    CMS_KEKRecipientInfo* kekri;
    CMS_PasswordRecipientInfo* pwri;
    CMS_OtherRecipientInfo* ori;
  } d;
};

// The digest is not keyed, so it can reveal accidental damage but proves nothing about who made
// the message.
struct CMS_DigestedData {
  int32_t version;
  X509_ALGOR* digestAlgorithm;
  CMS_EncapsulatedContentInfo* encapContentInfo;
  ASN1_OCTET_STRING* digest;
};

// Has no recipient infos: the receiver must know the content key by other means.
struct CMS_EncryptedData {
  int32_t version;
  CMS_EncryptedContentInfo* encryptedContentInfo;
  TESSREL_STACK* unprotectedAttrs;
};

// The mac is the AEAD tag over the encrypted content and authAttrs. Those attributes are
// authenticated but stay readable, while unauthAttrs are not covered.
struct CMS_AuthEnvelopedData {
  int32_t version;
  CMS_OriginatorInfo* originatorInfo;
  TESSREL_STACK* recipientInfos;
  CMS_EncryptedContentInfo* authEncryptedContentInfo;
  TESSREL_STACK* authAttrs;
  ASN1_OCTET_STRING* mac;
  TESSREL_STACK* unauthAttrs;
};

// The content is authenticated but not encrypted; here the recipient infos carry the key of the
// MAC instead of a content-encryption key.
struct CMS_AuthenticatedData {
  int32_t version;
  CMS_OriginatorInfo* originatorInfo;
  TESSREL_STACK* recipientInfos;
  X509_ALGOR* macAlgorithm;
  X509_ALGOR* digestAlgorithm;
  CMS_EncapsulatedContentInfo* encapContentInfo;
  TESSREL_STACK* authAttrs;
  ASN1_OCTET_STRING* mac;
  TESSREL_STACK* unauthAttrs;
};

struct CMS_CompressedData {
  int32_t version;
  X509_ALGOR* compressionAlgorithm;
  CMS_EncapsulatedContentInfo* encapContentInfo;
};

// This union has no index of its own. contentType selects the member, so the two have to be
// changed together; a type with no member of its own goes to `other`.
struct CMS_ContentInfo_st {
  ASN1_OBJECT* contentType;
  union {
    ASN1_OCTET_STRING* data;
    CMS_SignedData* signedData;
    CMS_EnvelopedData* envelopedData;
    CMS_DigestedData* digestedData;
    CMS_EncryptedData* encryptedData;
    CMS_AuthEnvelopedData* authEnvelopedData;
    CMS_AuthenticatedData* authenticatedData;
    CMS_CompressedData* compressedData;
    ASN1_TYPE* other;
  } d;
  // Held by value, so its address stays the same for the life of the message. Recipient infos
  // store that address in cms_ctx and must not be used after the message is gone.
  CMS_CTX ctx;
};

struct CMS_ReceiptsFrom {
  int32_t type;  // 0 allOrFirstTier, 1 receiptList
  union {
    int32_t allOrFirstTier;
    TESSREL_STACK* receiptList;  // of GENERAL_NAMES
  } d;
};

// Asks for signed receipts. The identifier returns in CMS_Receipt, which lets the sender match a
// receipt to the message that asked for it.
struct CMS_ReceiptRequest_st {
  ASN1_OCTET_STRING* signedContentIdentifier;
  CMS_ReceiptsFrom* receiptsFrom;
  TESSREL_STACK* receiptsTo;  // of GENERAL_NAMES
};

struct CMS_Receipt {
  int32_t version;
  ASN1_OBJECT* contentType;
  ASN1_OCTET_STRING* signedContentIdentifier;
  ASN1_OCTET_STRING* originatorSignatureValue;
};

// Encoded as input to the key derivation of elliptic-curve key agreement, so both sides must build
// identical bytes. suppPubInfo holds the wrapping key's length in bits as four big-endian bytes:
// 128 bits gives 00 00 00 80.
struct CMS_SharedInfo {
  X509_ALGOR* keyInfo;
  ASN1_OCTET_STRING* entityUInfo;
  ASN1_OCTET_STRING* suppPubInfo;
};

// Item getters of the structures the library keeps to itself.
extern "C" {
// An item drives allocation, freeing and coding of its structure, as ASN1_item_new does for
// recipient infos. The pointers pass through an untyped ASN1_VALUE, so the compiler cannot catch
// an item that does not match.
const ASN1_ITEM* CMS_SignedData_it(void);
const ASN1_ITEM* CMS_SignerInfo_it(void);
const ASN1_ITEM* CMS_SignerIdentifier_it(void);
const ASN1_ITEM* CMS_IssuerAndSerialNumber_it(void);
const ASN1_ITEM* CMS_EncapsulatedContentInfo_it(void);
const ASN1_ITEM* CMS_CertificateChoices_it(void);
const ASN1_ITEM* CMS_OtherCertificateFormat_it(void);
const ASN1_ITEM* CMS_RevocationInfoChoice_it(void);
const ASN1_ITEM* CMS_OtherRevocationInfoFormat_it(void);
const ASN1_ITEM* CMS_OriginatorInfo_it(void);
const ASN1_ITEM* CMS_EncryptedContentInfo_it(void);
const ASN1_ITEM* CMS_RecipientInfo_it(void);
const ASN1_ITEM* CMS_KeyTransRecipientInfo_it(void);
const ASN1_ITEM* CMS_KeyAgreeRecipientInfo_it(void);
const ASN1_ITEM* CMS_OriginatorIdentifierOrKey_it(void);
const ASN1_ITEM* CMS_OriginatorPublicKey_it(void);
const ASN1_ITEM* CMS_RecipientEncryptedKey_it(void);
const ASN1_ITEM* CMS_KeyAgreeRecipientIdentifier_it(void);
const ASN1_ITEM* CMS_RecipientKeyIdentifier_it(void);
const ASN1_ITEM* CMS_OtherKeyAttribute_it(void);
const ASN1_ITEM* CMS_KEKRecipientInfo_it(void);
const ASN1_ITEM* CMS_KEKIdentifier_it(void);
const ASN1_ITEM* CMS_PasswordRecipientInfo_it(void);
const ASN1_ITEM* CMS_OtherRecipientInfo_it(void);
const ASN1_ITEM* CMS_DigestedData_it(void);
const ASN1_ITEM* CMS_EncryptedData_it(void);
const ASN1_ITEM* CMS_AuthEnvelopedData_it(void);
const ASN1_ITEM* CMS_AuthenticatedData_it(void);
const ASN1_ITEM* CMS_CompressedData_it(void);
const ASN1_ITEM* CMS_ReceiptsFrom_it(void);
const ASN1_ITEM* CMS_Receipt_it(void);
const ASN1_ITEM* CMS_SharedInfo_it(void);
const ASN1_ITEM* CMS_Attributes_Sign_it(void);
const ASN1_ITEM* CMS_Attributes_Verify_it(void);
}

// Context of a message, and its propagation into the signers, recipients and certificates.
const CMS_CTX* tsrl_cms_get0_cmsctx(const CMS_ContentInfo* cms);
// The result may be null, which stands for the default context and is passed on to fetches and
// random generation as it is.
TSRL_LIB_CTX* tsrl_cms_ctx_get0_libctx(const CMS_CTX* ctx);
const char* tsrl_cms_ctx_get0_propq(const CMS_CTX* ctx);
void tsrl_cms_resolve_libctx(CMS_ContentInfo* cms);

// The content processing chain.
int tsrl_cms_DataFinal(CMS_ContentInfo* cms, BIO* cmsbio, const unsigned char* precomp_md,
                       unsigned int precomp_mdlen);
BIO* tsrl_cms_DigestAlgorithm_init_bio(const X509_ALGOR* alg, const CMS_CTX* ctx);
int tsrl_cms_DigestAlgorithm_find_ctx(EVP_MD_CTX* mctx, BIO* chain, const X509_ALGOR* alg);

// Signer and recipient identifiers.
int tsrl_cms_set1_ias(CMS_IssuerAndSerialNumber** pias, X509* cert);
int tsrl_cms_set1_keyid(ASN1_OCTET_STRING** pkeyid, X509* cert);
int tsrl_cms_ias_cert_cmp(const CMS_IssuerAndSerialNumber* ias, X509* cert);
int tsrl_cms_keyid_cert_cmp(const ASN1_OCTET_STRING* keyid, X509* cert);

CMS_ContentInfo* tsrl_cms_Data_create(TSRL_LIB_CTX* libctx, const char* propq);

// Frees a message's content and content type, leaving it empty.
void tsrl_cms_free_content(CMS_ContentInfo* cms);

// Content encryption and the EncryptedData and DigestedData content types.
BIO* tsrl_cms_EncryptedContent_init_bio(CMS_EncryptedContentInfo* ec, const CMS_CTX* cms_ctx);
int tsrl_cms_EncryptedContent_init(CMS_EncryptedContentInfo* ec, const EVP_CIPHER* cipher,
                                   const unsigned char* key, size_t keylen, const CMS_CTX* cms_ctx);
BIO* tsrl_cms_EncryptedData_init_bio(const CMS_ContentInfo* cms);
CMS_ContentInfo* tsrl_cms_DigestedData_create(const EVP_MD* md, TSRL_LIB_CTX* libctx,
                                              const char* propq);
BIO* tsrl_cms_DigestedData_init_bio(const CMS_ContentInfo* cms);
int tsrl_cms_DigestedData_do_final(const CMS_ContentInfo* cms, BIO* chain, int verify);

// Signed data: signer identifiers (shared with key-transport recipients), the content chain and
// its completion, the attribute rules and the receipt and signing-certificate checks.
int tsrl_cms_set1_SignerIdentifier(CMS_SignerIdentifier* sid, X509* cert, int type,
                                   const CMS_CTX* ctx);
int tsrl_cms_SignerIdentifier_get0_signer_id(CMS_SignerIdentifier* sid, ASN1_OCTET_STRING** keyid,
                                             X509_NAME** issuer, ASN1_INTEGER** sno);
int tsrl_cms_SignerIdentifier_cert_cmp(CMS_SignerIdentifier* sid, X509* cert);
void tsrl_cms_SignerInfos_set_cmsctx(CMS_ContentInfo* cms);
BIO* tsrl_cms_SignedData_init_bio(CMS_ContentInfo* cms);
int tsrl_cms_SignedData_final(CMS_ContentInfo* cms, BIO* chain, const unsigned char* precomp_md,
                              unsigned int precomp_mdlen);
int tsrl_cms_si_check_attributes(const CMS_SignerInfo* si);
ASN1_OCTET_STRING* tsrl_cms_encode_Receipt(CMS_SignerInfo* si);
int tsrl_cms_msgSigDigest_add1(CMS_SignerInfo* rsi, CMS_SignerInfo* si);
int tsrl_cms_Receipt_verify(CMS_ContentInfo* rcms, CMS_ContentInfo* ocms);
int tsrl_cms_check_signing_certs(const CMS_SignerInfo* si, const TESSREL_STACK* chain);
// Enveloped and authenticated-enveloped data: bodies, recipient infos and their content chains.
int tsrl_cms_get_enveloped_type(const CMS_ContentInfo* cms);  // 1 enveloped, 2 auth, 0 neither
CMS_EnvelopedData* tsrl_cms_get0_enveloped(CMS_ContentInfo* cms);
CMS_AuthEnvelopedData* tsrl_cms_get0_auth_enveloped(CMS_ContentInfo* cms);
// Gives one view of the encrypted content for both enveloped kinds, so recipient code need not
// tell them apart. Callers test for null and give up.
CMS_EncryptedContentInfo* tsrl_cms_get0_env_content_info(const CMS_ContentInfo* cms);
void tsrl_cms_RecipientInfos_set_cmsctx(CMS_ContentInfo* cms);
BIO* tsrl_cms_EnvelopedData_init_bio(CMS_ContentInfo* cms);
BIO* tsrl_cms_AuthEnvelopedData_init_bio(CMS_ContentInfo* cms);
int tsrl_cms_EnvelopedData_final(CMS_ContentInfo* cms, BIO* chain);
int tsrl_cms_AuthEnvelopedData_final(CMS_ContentInfo* cms, BIO* chain);
int tsrl_cms_env_asn1_ctrl(CMS_RecipientInfo* ri, int cmd);
int tsrl_cms_pkey_recipient_type(EVP_PKEY* pk);
int tsrl_cms_pkey_supports_recipient_type(EVP_PKEY* pk, int ri_type);
// Stores a new content-encryption key in ec, wiping the old one; ec takes key.
void tsrl_cms_env_set0_content_key(CMS_EncryptedContentInfo* ec, unsigned char* key, size_t len);
int tsrl_cms_RecipientInfo_kari_init(CMS_RecipientInfo* ri, X509* recip, EVP_PKEY* recip_pk,
                                     X509* originator, EVP_PKEY* originator_pk, unsigned int flags,
                                     const CMS_CTX* ctx);
int tsrl_cms_RecipientInfo_kari_encrypt(const CMS_ContentInfo* cms, CMS_RecipientInfo* ri);
// A nonzero en_de wraps the content key into the recipient info; zero unwraps it and stores it in
// the message, although cms is const.
int tsrl_cms_RecipientInfo_pwri_crypt(const CMS_ContentInfo* cms, CMS_RecipientInfo* ri, int en_de);
int tsrl_cms_dh_envelope(CMS_RecipientInfo* ri, int decrypt);
int tsrl_cms_ecdh_envelope(CMS_RecipientInfo* ri, int decrypt);
int tsrl_cms_rsa_envelope(CMS_RecipientInfo* ri, int decrypt);
int tsrl_cms_rsa_sign(CMS_SignerInfo* si, int verify);

// The one-call operations' shared steps: copying a chain's output (CMS_TEXT keeps the text
// part; a failed cipher check at the end fails), the content check, and popping what an
// operation pushed on a caller's BIO.
bool tsrl_cms_copy_content(BIO* out, BIO* in, unsigned int flags);
bool tsrl_cms_has_content(CMS_ContentInfo* cms);
void tsrl_cms_free_upto(BIO* chain, BIO* upto);
