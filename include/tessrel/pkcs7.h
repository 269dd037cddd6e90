/* PKCS#7 content infos (RFC 2315): data, signed, enveloped, signed-and-enveloped, digested and
 * encrypted content, each object carrying the library context its algorithm fetches use. A
 * content info of any other type keeps its content as it came. */
#ifndef TESSREL_PKCS7_H
#define TESSREL_PKCS7_H

#include "tessrel/asn1.h"
#include "tessrel/evp.h"
#include "tessrel/pkcs7_reasons.h"
#include "tessrel/ui.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library context and property query every fetch made for an object uses. */
typedef struct pkcs7_ctx_st {
  /* Since it is only borrowed, the context has to outlive every object that still fetches through
     it. */
  TSRL_LIB_CTX *libctx; /* not owned; null is the default context */
  char *propq;          /* owned copy, may be null */
} PKCS7_CTX;

/* Names a certificate without carrying it. A serial number is unique only within one issuer, so
   both fields must match. */
typedef struct pkcs7_issuer_and_serial_st {
  X509_NAME *issuer;
  ASN1_INTEGER *serial;
} PKCS7_ISSUER_AND_SERIAL;

typedef struct pkcs7_signer_info_st {
  ASN1_INTEGER *version; /* 1 */
  PKCS7_ISSUER_AND_SERIAL *issuer_and_serial;
  X509_ALGOR *digest_alg;
  /* When present, the signature covers these attributes instead of the content itself, and a
     message digest attribute among them ties them to the content. Changing one after signing
     breaks the signature. */
  TESSREL_STACK *auth_attr; /* of X509_ATTRIBUTE; [0] IMPLICIT, optional */
  X509_ALGOR *digest_enc_alg;
  /* The signature value, made with the signer's private key under digest_enc_alg. */
  ASN1_OCTET_STRING *enc_digest;
  /* Not covered by the signature, so attributes can be added here after signing. */
  TESSREL_STACK *unauth_attr; /* of X509_ATTRIBUTE; [1] IMPLICIT, optional */
  EVP_PKEY *pkey;             /* the signer's key, owned */
  /* Borrowed from the ctx member embedded in the PKCS7, so a signer info must not be used for
     fetches once that object is gone. */
  const PKCS7_CTX *ctx;       /* the owning object's */
} PKCS7_SIGNER_INFO;

/* One entry per recipient. Each enc_key holds the same content key encrypted to that recipient's
   public key, so the content itself is encrypted just once. */
typedef struct pkcs7_recip_info_st {
  ASN1_INTEGER *version; /* 0 */
  PKCS7_ISSUER_AND_SERIAL *issuer_and_serial;
  X509_ALGOR *key_enc_algor;
  ASN1_OCTET_STRING *enc_key;
  /* Kept beside the encoded fields; on the wire a recipient is identified by issuer and serial
     alone. */
  X509 *cert;           /* the recipient's certificate, owned */
  const PKCS7_CTX *ctx; /* the owning object's */
} PKCS7_RECIP_INFO;

/* Needed because signed and digested content point to a nested content info, while the content
   info in turn points to them. */
struct pkcs7_st;

typedef struct pkcs7_signed_st {
  ASN1_INTEGER *version;      /* 1 */
  /* The digest algorithms come ahead of the content in the encoding, so a reader can start hashing
     before it reaches the signer infos at the end. */
  TESSREL_STACK *md_algs;     /* of X509_ALGOR */
  TESSREL_STACK *cert;        /* of X509; [0] IMPLICIT, optional */
  TESSREL_STACK *crl;         /* of X509_CRL; [1] IMPLICIT, optional */
  TESSREL_STACK *signer_info; /* of PKCS7_SIGNER_INFO */
  /* The content being signed, itself a full content info with its own type. With a detached
     signature its type is present but the content is not. */
  struct pkcs7_st *contents;
} PKCS7_SIGNED;

typedef struct pkcs7_enc_content_st {
  ASN1_OBJECT *content_type;
  X509_ALGOR *algorithm;
  /* Null when the ciphertext travels separately from the structure. */
  ASN1_OCTET_STRING *enc_data; /* [0] IMPLICIT, optional */
  /* Working state that is not part of the encoding; the encoded choice of cipher is in algorithm. */
  const EVP_CIPHER *cipher;
  const PKCS7_CTX *ctx;
} PKCS7_ENC_CONTENT;

typedef struct pkcs7_enveloped_st {
  ASN1_INTEGER *version;        /* 0 */
  TESSREL_STACK *recipientinfo; /* of PKCS7_RECIP_INFO */
  PKCS7_ENC_CONTENT *enc_data;
} PKCS7_ENVELOPE;

/* Combines the fields of signed and enveloped content, with enc_data in place of the nested
   contents. The member order differs from both structures, so a pointer to this one cannot stand
   in for either. */
typedef struct pkcs7_signedandenveloped_st {
  ASN1_INTEGER *version; /* 1 */
  TESSREL_STACK *md_algs;
  TESSREL_STACK *cert;
  TESSREL_STACK *crl;
  TESSREL_STACK *signer_info;
  PKCS7_ENC_CONTENT *enc_data;
  TESSREL_STACK *recipientinfo;
} PKCS7_SIGN_ENVELOPE;

/* The digest is computed over the nested contents with md; no key is involved. */
typedef struct pkcs7_digest_st {
  ASN1_INTEGER *version; /* 0 */
  X509_ALGOR *md;
  struct pkcs7_st *contents;
  ASN1_OCTET_STRING *digest;
} PKCS7_DIGEST;

/* There is no recipient list, so the key has to reach the reader by some other way. */
typedef struct pkcs7_encrypted_st {
  ASN1_INTEGER *version; /* 0 */
  PKCS7_ENC_CONTENT *enc_data;
} PKCS7_ENCRYPT;

/* The type decides which member of d is valid, so it must be checked before d is read and changed
   together with it. */
typedef struct pkcs7_st {
  /* Local state; the encoded content info consists of just the type and the content. */
  int detached;
  ASN1_OBJECT *type;
  union {
    /* Every member of the union is a pointer, so this one serves to test whether any content is
       set without knowing the type. */
    char *ptr;
    ASN1_OCTET_STRING *data;                   /* pkcs7-data */
    PKCS7_SIGNED *sign;                        /* pkcs7-signedData */
    PKCS7_ENVELOPE *enveloped;                 /* pkcs7-envelopedData */
    PKCS7_SIGN_ENVELOPE *signed_and_enveloped; /* pkcs7-signedAndEnvelopedData */
    PKCS7_DIGEST *digest;                      /* pkcs7-digestData */
    PKCS7_ENCRYPT *encrypted;                  /* pkcs7-encryptedData */
    ASN1_TYPE *other;                          /* any other type */
  } d;
  /* Held by value, and signer infos, recipient infos and encrypted content point to it. Copying
     the struct by assignment would leave those pointers on the old object; use PKCS7_dup for a
     copy. */
  PKCS7_CTX ctx;
} PKCS7;

#define PKCS7_OP_SET_DETACHED_SIGNATURE 1
#define PKCS7_OP_GET_DETACHED_SIGNATURE 2

/* Options of the one-call operations and the S/MIME writer (one word shared with it). */
#define PKCS7_TEXT 0x1
#define PKCS7_NOCERTS 0x2
#define PKCS7_NOSIGS 0x4
#define PKCS7_NOCHAIN 0x8
#define PKCS7_NOINTERN 0x10
#define PKCS7_NOVERIFY 0x20
#define PKCS7_DETACHED 0x40
/* Each option is a single bit, so they combine with OR: PKCS7_DETACHED | PKCS7_BINARY is 0x40 |
   0x80 = 0xC0. A new option needs a bit that is still free in the whole list, as the word is
   shared. */
#define PKCS7_BINARY 0x80
#define PKCS7_NOATTR 0x100
#define PKCS7_NOSMIMECAP 0x200
#define PKCS7_NOOLDMIMETYPE 0x400
#define PKCS7_CRLFEOL 0x800
#define PKCS7_STREAM 0x1000
#define PKCS7_NOCRL 0x2000
#define PKCS7_PARTIAL 0x4000
#define PKCS7_REUSE_DIGEST 0x8000
#define PKCS7_NO_DUAL_CONTENT 0x10000

/* The value travels in the long argument of PKCS7_ctrl, and the pointer argument is unused by both
   commands. */
#define PKCS7_set_detached(p, v) PKCS7_ctrl(p, PKCS7_OP_SET_DETACHED_SIGNATURE, v, NULL)
#define PKCS7_get_detached(p) PKCS7_ctrl(p, PKCS7_OP_GET_DETACHED_SIGNATURE, 0, NULL)

DECLARE_ASN1_FUNCTIONS(PKCS7)
DECLARE_ASN1_FUNCTIONS(PKCS7_SIGNED)
DECLARE_ASN1_FUNCTIONS(PKCS7_SIGNER_INFO)
DECLARE_ASN1_FUNCTIONS(PKCS7_ISSUER_AND_SERIAL)
DECLARE_ASN1_FUNCTIONS(PKCS7_ENVELOPE)
DECLARE_ASN1_FUNCTIONS(PKCS7_RECIP_INFO)
DECLARE_ASN1_FUNCTIONS(PKCS7_SIGN_ENVELOPE)
DECLARE_ASN1_FUNCTIONS(PKCS7_DIGEST)
DECLARE_ASN1_FUNCTIONS(PKCS7_ENCRYPT)
DECLARE_ASN1_FUNCTIONS(PKCS7_ENC_CONTENT)
const ASN1_ITEM *PKCS7_ATTR_SIGN_it(void);
/* PKCS#7 hashes the signed attributes under the universal SET tag, 0x31, although the signer info
   carries them under [0], 0xA0. The bytes in the message therefore cannot be hashed as they stand,
   and the attributes need an item of their own. */
const ASN1_ITEM *PKCS7_ATTR_VERIFY_it(void);
/* The same two item getters under their other names. */
const ASN1_ITEM *PKCS7_ATTR_SIGN(void);
const ASN1_ITEM *PKCS7_ATTR_VERIFY(void);

PKCS7 *PKCS7_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
/* Writes indefinite lengths, which allow output to begin before the size of the content is known. */
int i2d_PKCS7_NDEF(const PKCS7 *a, unsigned char **out);
PKCS7 *PKCS7_dup(const PKCS7 *p7);
PKCS7 *d2i_PKCS7_bio(BIO *bp, PKCS7 **p7);
int i2d_PKCS7_bio(BIO *bp, const PKCS7 *p7);
/* The caller supplies md with room for the digest of type; EVP_MAX_MD_SIZE bytes are enough for
   any digest. */
int PKCS7_ISSUER_AND_SERIAL_digest(PKCS7_ISSUER_AND_SERIAL *data, const EVP_MD *type,
                                   unsigned char *md, unsigned int *len);
int PKCS7_print_ctx(BIO *out, const PKCS7 *x, int indent, const ASN1_PCTX *pctx);

/* The type comes first when building an object, since it decides which member of d the later calls
   work on. */
int PKCS7_set_type(PKCS7 *p7, int type);
int PKCS7_set0_type_other(PKCS7 *p7, int type, ASN1_TYPE *other);
/* Concerns the nested contents, a member that only signed and digested content have. This call
   takes a content info that already exists, whereas PKCS7_content_new takes just a type. */
int PKCS7_set_content(PKCS7 *p7, PKCS7 *p7_data);
int PKCS7_content_new(PKCS7 *p7, int type);
int PKCS7_type_is_other(const PKCS7 *p7);
ASN1_OCTET_STRING *PKCS7_get_octet_string(const PKCS7 *p7);
long PKCS7_ctrl(PKCS7 *p7, int cmd, long larg, char *parg);
int PKCS7_stream(unsigned char ***boundary, PKCS7 *p7);

/* Only signed and signed-and-enveloped content have certificate and CRL lists, so the other types
   have no place for either. */
int PKCS7_add_certificate(PKCS7 *p7, X509 *x509);
int PKCS7_add_crl(PKCS7 *p7, X509_CRL *crl);

int PKCS7_SIGNER_INFO_set(PKCS7_SIGNER_INFO *si, X509 *x509, EVP_PKEY *pkey, const EVP_MD *dgst);
int PKCS7_add_signer(PKCS7 *p7, PKCS7_SIGNER_INFO *si);
/* Takes the arguments of both calls above and returns the signer info, so the caller can still add
   attributes to it before signing. */
PKCS7_SIGNER_INFO *PKCS7_add_signature(PKCS7 *p7, X509 *x509, EVP_PKEY *pkey, const EVP_MD *dgst);
int PKCS7_RECIP_INFO_set(PKCS7_RECIP_INFO *ri, X509 *x509);
PKCS7_RECIP_INFO *PKCS7_add_recipient(PKCS7 *p7, X509 *x509);
/* Relevant to the three types that hold a PKCS7_ENC_CONTENT: enveloped, signed-and-enveloped and
   encrypted. */
int PKCS7_set_cipher(PKCS7 *p7, const EVP_CIPHER *cipher);
TESSREL_STACK *PKCS7_get_signer_info(PKCS7 *p7);
void PKCS7_SIGNER_INFO_get0_algs(PKCS7_SIGNER_INFO *si, EVP_PKEY **pk, X509_ALGOR **pdig,
                                 X509_ALGOR **psig);
void PKCS7_RECIP_INFO_get0_alg(PKCS7_RECIP_INFO *ri, X509_ALGOR **penc);
X509 *PKCS7_cert_from_signer_info(PKCS7 *p7, PKCS7_SIGNER_INFO *si);
int PKCS7_add_recipient_info(PKCS7 *p7, PKCS7_RECIP_INFO *ri);
PKCS7_ISSUER_AND_SERIAL *PKCS7_get_issuer_and_serial(PKCS7 *p7, int idx);
int PKCS7_set_digest(PKCS7 *p7, const EVP_MD *md);

/* atrtype says what value points to. The pointer is untyped, so the compiler cannot catch a
   mismatch between the two. */
int PKCS7_add_signed_attribute(PKCS7_SIGNER_INFO *si, int nid, int atrtype, void *value);
int PKCS7_add_attribute(PKCS7_SIGNER_INFO *si, int nid, int atrtype, void *value);
ASN1_TYPE *PKCS7_get_signed_attribute(const PKCS7_SIGNER_INFO *si, int nid);
ASN1_TYPE *PKCS7_get_attribute(const PKCS7_SIGNER_INFO *si, int nid);
int PKCS7_set_signed_attributes(PKCS7_SIGNER_INFO *si, TESSREL_STACK *sk);
int PKCS7_set_attributes(PKCS7_SIGNER_INFO *si, TESSREL_STACK *sk);
ASN1_OCTET_STRING *PKCS7_digest_from_attributes(TESSREL_STACK *sk);
int PKCS7_add_attrib_content_type(PKCS7_SIGNER_INFO *si, ASN1_OBJECT *coid);
int PKCS7_add0_attrib_signing_time(PKCS7_SIGNER_INFO *si, ASN1_TIME *t);
int PKCS7_add1_attrib_digest(PKCS7_SIGNER_INFO *si, const unsigned char *md, int mdlen);
int PKCS7_add_attrib_smimecap(PKCS7_SIGNER_INFO *si, TESSREL_STACK *cap);
TESSREL_STACK *PKCS7_get_smimecap(const PKCS7_SIGNER_INFO *si);
int PKCS7_simple_smimecap(TESSREL_STACK *sk, int nid, int arg);

/* The content is passed through the returned BIO, and the same BIO then goes to PKCS7_dataFinal,
   which needs the digests gathered on the way. */
BIO *PKCS7_dataInit(PKCS7 *p7, BIO *bio);
int PKCS7_dataFinal(PKCS7 *p7, BIO *bio);
BIO *PKCS7_dataDecode(PKCS7 *p7, EVP_PKEY *pkey, BIO *in_bio, X509 *pcert);
/* Has no certificate store parameter, so success speaks for the signature alone and not for the
   certificate's chain; PKCS7_dataVerify takes a store for that. */
int PKCS7_signatureVerify(BIO *bio, PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *x509);
int PKCS7_dataVerify(X509_STORE *cert_store, X509_STORE_CTX *ctx, BIO *bio, PKCS7 *p7,
                     PKCS7_SIGNER_INFO *si);
int PKCS7_SIGNER_INFO_sign(PKCS7_SIGNER_INFO *si);
BIO *PKCS7_find_digest(EVP_MD_CTX **pmd, BIO *bio, int nid);

PKCS7 *PKCS7_sign_ex(X509 *signcert, EVP_PKEY *pkey, TESSREL_STACK *certs, BIO *data, int flags,
                     TSRL_LIB_CTX *libctx, const char *propq);
PKCS7 *PKCS7_sign(X509 *signcert, EVP_PKEY *pkey, TESSREL_STACK *certs, BIO *data, int flags);
/* PKCS7_sign has no digest argument, so this is the way to choose one, and each signer added can
   have its own. */
PKCS7_SIGNER_INFO *PKCS7_sign_add_signer(PKCS7 *p7, X509 *signcert, EVP_PKEY *pkey,
                                         const EVP_MD *md, int flags);
int PKCS7_final(PKCS7 *p7, BIO *data, int flags);
/* indata supplies the content when the signature is detached, and out receives the content. */
int PKCS7_verify(PKCS7 *p7, TESSREL_STACK *certs, X509_STORE *store, BIO *indata, BIO *out,
                 int flags);
TESSREL_STACK *PKCS7_get0_signers(PKCS7 *p7, TESSREL_STACK *certs, int flags);
PKCS7 *PKCS7_encrypt_ex(TESSREL_STACK *certs, BIO *in, const EVP_CIPHER *cipher, int flags,
                        TSRL_LIB_CTX *libctx, const char *propq);
PKCS7 *PKCS7_encrypt(TESSREL_STACK *certs, BIO *in, const EVP_CIPHER *cipher, int flags);
int PKCS7_decrypt(PKCS7 *p7, EVP_PKEY *pkey, X509 *cert, BIO *data, int flags);
int SMIME_write_PKCS7(BIO *bio, PKCS7 *p7, BIO *data, int flags);
PKCS7 *SMIME_read_PKCS7_ex(BIO *bio, BIO **bcont, PKCS7 **p7);
PKCS7 *SMIME_read_PKCS7(BIO *bio, BIO **bcont);
int i2d_PKCS7_bio_stream(BIO *out, PKCS7 *p7, BIO *in, int flags);
int PEM_write_bio_PKCS7_stream(BIO *out, PKCS7 *p7, BIO *in, int flags);
BIO *BIO_new_PKCS7(BIO *out, PKCS7 *p7);

int ERR_load_PKCS7_strings(void);

PKCS7 *PEM_read_bio_PKCS7(BIO *bp, PKCS7 **x, pem_password_cb *cb, void *u);
int PEM_write_bio_PKCS7(BIO *bp, const PKCS7 *x);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_PKCS7_H */
