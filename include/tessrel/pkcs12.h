/* PKCS#12 files (RFC 7292): the PFX and its safes and bags, the password conversions and key
 * derivation, password-based encryption of buffers and encoded values, encrypted PKCS#8
 * private-key infos (EncryptedPrivateKeyInfo, RFC 5208 section 6), the MAC (legacy and PBMAC1,
 * RFC 9579), and creation, parsing and change of password. */
#ifndef TESSREL_PKCS12_H
#define TESSREL_PKCS12_H

#include "tessrel/asn1.h"
#include "tessrel/evp.h"
#include "tessrel/pkcs12_reasons.h"
#include "tessrel/pkcs5.h"
#include "tessrel/pkcs7.h"
#include "tessrel/x509.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds and reads password-protected stores of keys and certificates in nested layers. When
   writing, objects become bags, a stack of bags is packed into a PKCS7 safe, plain or encrypted,
   the safes are packed into the PKCS12, and a MAC is computed over the result. Reading goes the
   other way: check the MAC, unpack the authenticated safe, unpack each safe, then take the objects
   out of the bags. PKCS12_create and PKCS12_parse cover the whole path in one call. Functions
   ending in _ex add a library context and a property query to the arguments of their short form. */
#define PKCS12_KEY_ID 1
/* The id is mixed into the key derivation, so one password, salt and iteration count give
   unrelated bytes for the key, the IV and the MAC key. */
#define PKCS12_IV_ID 2
#define PKCS12_MAC_ID 3

#define PKCS12_SALT_LEN 8
#define PKCS12_DEFAULT_ITER 2048
#define PKCS12_MAC_KEY_LENGTH 20

/* Key usage bits of PKCS8_add_keyusage. */
#define KEY_EX 0x10
/* The two values are separate bits and can be combined: KEY_EX | KEY_SIG is 0x90. */
#define KEY_SIG 0x80

typedef struct PKCS12_MAC_DATA_st PKCS12_MAC_DATA;
typedef struct PKCS12_st PKCS12;
/* One bag holds one item of several possible kinds, so check PKCS12_SAFEBAG_get_nid before
   choosing the accessor for its content. */
typedef struct PKCS12_SAFEBAG_st PKCS12_SAFEBAG;
typedef struct PKCS12_BAGS_st PKCS12_BAGS;

/* Called with each bag PKCS12_create_ex2 adds: -1 fails the creation, 0 drops the bag. */
typedef int PKCS12_create_cb(PKCS12_SAFEBAG *bag, void *cbarg);

/* The four named structs get full function sets. PKCS12_SAFEBAGS and PKCS12_AUTHSAFES get only an
   item, because in memory they are plain TESSREL_STACK lists with no struct of their own. */
DECLARE_ASN1_FUNCTIONS(PKCS12)
DECLARE_ASN1_FUNCTIONS(PKCS12_MAC_DATA)
DECLARE_ASN1_FUNCTIONS(PKCS12_SAFEBAG)
DECLARE_ASN1_FUNCTIONS(PKCS12_BAGS)
DECLARE_ASN1_ITEM(PKCS12_SAFEBAGS)
DECLARE_ASN1_ITEM(PKCS12_AUTHSAFES)
int i2d_PKCS12_bio(BIO *bp, const PKCS12 *p12);
PKCS12 *d2i_PKCS12_bio(BIO *bp, PKCS12 **p12);

/* Bags. */
PKCS12_SAFEBAG *PKCS12_item_pack_safebag(void *obj, const ASN1_ITEM *it, int nid1, int nid2);
PKCS12_SAFEBAG *PKCS12_SAFEBAG_create_cert(X509 *x509);
PKCS12_SAFEBAG *PKCS12_SAFEBAG_create_crl(X509_CRL *crl);
PKCS12_SAFEBAG *PKCS12_SAFEBAG_create_secret(int type, int vtype, const unsigned char *value,
                                             int len);
/* By the library's naming convention, 0 means the bag takes over p8: after success the caller must
   not free it, as freeing the bag does so. */
PKCS12_SAFEBAG *PKCS12_SAFEBAG_create0_p8inf(PKCS8_PRIV_KEY_INFO *p8);
PKCS12_SAFEBAG *PKCS12_SAFEBAG_create0_pkcs8(X509_SIG *p8);
/* Encrypts p8inf on the way into the bag, so the key can later be read only through
   PKCS12_decrypt_skey with the same password. */
PKCS12_SAFEBAG *PKCS12_SAFEBAG_create_pkcs8_encrypt_ex(int pbe_nid, const char *pass, int passlen,
                                                       unsigned char *salt, int saltlen, int iter,
                                                       PKCS8_PRIV_KEY_INFO *p8inf,
                                                       TSRL_LIB_CTX *libctx, const char *propq);
PKCS12_SAFEBAG *PKCS12_SAFEBAG_create_pkcs8_encrypt(int pbe_nid, const char *pass, int passlen,
                                                    unsigned char *salt, int saltlen, int iter,
                                                    PKCS8_PRIV_KEY_INFO *p8inf);
int PKCS12_SAFEBAG_get_nid(const PKCS12_SAFEBAG *bag);
const ASN1_OBJECT *PKCS12_SAFEBAG_get0_type(const PKCS12_SAFEBAG *bag);
/* This is the inner type, such as X.509 inside a certificate bag, while PKCS12_SAFEBAG_get_nid
   gives the outer kind, such as certificate bag or key bag. */
int PKCS12_SAFEBAG_get_bag_nid(const PKCS12_SAFEBAG *bag);
const ASN1_OBJECT *PKCS12_SAFEBAG_get0_bag_type(const PKCS12_SAFEBAG *bag);
const ASN1_TYPE *PKCS12_SAFEBAG_get0_bag_obj(const PKCS12_SAFEBAG *bag);
const PKCS8_PRIV_KEY_INFO *PKCS12_SAFEBAG_get0_p8inf(const PKCS12_SAFEBAG *bag);
const X509_SIG *PKCS12_SAFEBAG_get0_pkcs8(const PKCS12_SAFEBAG *bag);
/* A bag can itself contain a list of bags, so code that searches for a key or certificate has to
   descend into these as well. */
const TESSREL_STACK *PKCS12_SAFEBAG_get0_safes(const PKCS12_SAFEBAG *bag);
/* Here 1 in the name means the caller receives its own object and must free it, whereas get0
   results belong to the bag and end with it. */
X509 *PKCS12_SAFEBAG_get1_cert_ex(const PKCS12_SAFEBAG *bag, TSRL_LIB_CTX *libctx,
                                  const char *propq);
X509 *PKCS12_SAFEBAG_get1_cert(const PKCS12_SAFEBAG *bag);
X509_CRL *PKCS12_SAFEBAG_get1_crl_ex(const PKCS12_SAFEBAG *bag, TSRL_LIB_CTX *libctx,
                                     const char *propq);
X509_CRL *PKCS12_SAFEBAG_get1_crl(const PKCS12_SAFEBAG *bag);
const TESSREL_STACK *PKCS12_SAFEBAG_get0_attrs(const PKCS12_SAFEBAG *bag);
/* The bag takes over the stack, so the caller must not free attrs afterwards. */
void PKCS12_SAFEBAG_set0_attrs(PKCS12_SAFEBAG *bag, TESSREL_STACK *attrs);
const ASN1_TYPE *PKCS12_SAFEBAG_get0_attr(const PKCS12_SAFEBAG *bag, int attr_nid);
ASN1_TYPE *PKCS12_get_attr(const PKCS12_SAFEBAG *bag, int attr_nid);
ASN1_TYPE *PKCS8_get_attr(PKCS8_PRIV_KEY_INFO *p8, int attr_nid);
/* Works on a bare attribute stack, so the same search serves bags and private-key infos. */
ASN1_TYPE *PKCS12_get_attr_gen(const TESSREL_STACK *attrs, int attr_nid);
/* The name is stored as two-byte characters and converted for the caller, who frees the returned
   string. */
char *PKCS12_get_friendlyname(PKCS12_SAFEBAG *bag);

/* Bag attributes. */
int PKCS12_add_localkeyid(PKCS12_SAFEBAG *bag, unsigned char *name, int namelen);
int PKCS12_add_friendlyname_asc(PKCS12_SAFEBAG *bag, const char *name, int namelen);
int PKCS12_add_friendlyname_utf8(PKCS12_SAFEBAG *bag, const char *name, int namelen);
/* name is already in big-endian two-byte units and namelen counts bytes: "ab" is 00 61 00 62,
   length 4. */
int PKCS12_add_friendlyname_uni(PKCS12_SAFEBAG *bag, const unsigned char *name, int namelen);
int PKCS12_add_CSPName_asc(PKCS12_SAFEBAG *bag, const char *name, int namelen);
/* The attribute goes into the private-key info and not the bag, so add it before the info is
   encrypted. Afterwards it would have to be decrypted first. */
int PKCS8_add_keyusage(PKCS8_PRIV_KEY_INFO *p8, int usage);
int PKCS12_add1_attr_by_NID(PKCS12_SAFEBAG *bag, int nid, int type, const unsigned char *bytes,
                            int len);
int PKCS12_add1_attr_by_txt(PKCS12_SAFEBAG *bag, const char *attrname, int type,
                            const unsigned char *bytes, int len);

/* Safes and the authenticated safe. */
PKCS7 *PKCS12_pack_p7data(TESSREL_STACK *sk);
TESSREL_STACK *PKCS12_unpack_p7data(PKCS7 *p7);
PKCS7 *PKCS12_pack_p7encdata_ex(int pbe_nid, const char *pass, int passlen, unsigned char *salt,
                                int saltlen, int iter, TESSREL_STACK *bags, TSRL_LIB_CTX *libctx,
                                const char *propq);
PKCS7 *PKCS12_pack_p7encdata(int pbe_nid, const char *pass, int passlen, unsigned char *salt,
                             int saltlen, int iter, TESSREL_STACK *bags);
/* Only the password is asked for, because the algorithm, salt and iteration count are stored in p7
   itself. */
TESSREL_STACK *PKCS12_unpack_p7encdata(PKCS7 *p7, const char *pass, int passlen);
/* The MAC covers the content written here, so packing must come before PKCS12_set_mac. Packing
   again later makes an existing MAC stale. */
int PKCS12_pack_authsafes(PKCS12 *p12, TESSREL_STACK *safes);
TESSREL_STACK *PKCS12_unpack_authsafes(const PKCS12 *p12);
PKCS8_PRIV_KEY_INFO *PKCS12_decrypt_skey_ex(const PKCS12_SAFEBAG *bag, const char *pass,
                                            int passlen, TSRL_LIB_CTX *libctx, const char *propq);
PKCS8_PRIV_KEY_INFO *PKCS12_decrypt_skey(const PKCS12_SAFEBAG *bag, const char *pass, int passlen);

/* Password forms and key derivation. */
unsigned char *TESSREL_asc2uni(const char *asc, int asclen, unsigned char **uni, int *unilen);
char *TESSREL_uni2asc(const unsigned char *uni, int unilen);
/* Differs from TESSREL_asc2uni for non-ASCII text: the UTF-8 bytes C3 A9 become the single unit 00
   E9 here, but 00 C3 00 A9 there. The derived keys then differ too, so reader and writer must use
   the same conversion. */
unsigned char *TESSREL_utf82uni(const char *asc, int asclen, unsigned char **uni, int *unilen);
char *TESSREL_uni2utf8(const unsigned char *uni, int unilen);
/* pass is in the two-byte form and passlen counts its bytes, including the two-byte terminator:
   "ab" gives 6. out must have room for n bytes. A cipher with a 24-byte key and an 8-byte IV takes
   two calls, PKCS12_KEY_ID with n 24 and PKCS12_IV_ID with n 8. */
int PKCS12_key_gen_uni_ex(unsigned char *pass, int passlen, unsigned char *salt, int saltlen,
                          int id, int iter, int n, unsigned char *out, const EVP_MD *md_type,
                          TSRL_LIB_CTX *libctx, const char *propq);
int PKCS12_key_gen_uni(unsigned char *pass, int passlen, unsigned char *salt, int saltlen, int id,
                       int iter, int n, unsigned char *out, const EVP_MD *md_type);
int PKCS12_key_gen_asc_ex(const char *pass, int passlen, unsigned char *salt, int saltlen, int id,
                          int iter, int n, unsigned char *out, const EVP_MD *md_type,
                          TSRL_LIB_CTX *libctx, const char *propq);
int PKCS12_key_gen_asc(const char *pass, int passlen, unsigned char *salt, int saltlen, int id,
                       int iter, int n, unsigned char *out, const EVP_MD *md_type);
int PKCS12_key_gen_utf8_ex(const char *pass, int passlen, unsigned char *salt, int saltlen, int id,
                           int iter, int n, unsigned char *out, const EVP_MD *md_type,
                           TSRL_LIB_CTX *libctx, const char *propq);
int PKCS12_key_gen_utf8(const char *pass, int passlen, unsigned char *salt, int saltlen, int id,
                        int iter, int n, unsigned char *out, const EVP_MD *md_type);
void PKCS12_PBE_add(void);

/* The MAC. */
int PKCS12_mac_present(const PKCS12 *p12);
/* The results point into p12, so they must not be freed or used after it. Use PKCS12_mac_present
   first to learn whether there is a MAC to describe. */
void PKCS12_get0_mac(const ASN1_OCTET_STRING **pmac, const X509_ALGOR **pmacalg,
                     const ASN1_OCTET_STRING **psalt, const ASN1_INTEGER **piter,
                     const PKCS12 *p12);
/* No buffer size is passed in, so mac must have room for the largest digest. The length used comes
   back in maclen. */
int PKCS12_gen_mac(PKCS12 *p12, const char *pass, int passlen, unsigned char *mac,
                   unsigned int *maclen);
/* A wrong password and altered content both show up as a mismatch, so the result cannot tell one
   from the other. */
int PKCS12_verify_mac(PKCS12 *p12, const char *pass, int passlen);
int PKCS12_set_mac(PKCS12 *p12, const char *pass, int passlen, unsigned char *salt, int saltlen,
                   int iter, const EVP_MD *md_type);
/* Two digests are involved: md_type is for the MAC itself and prf_md_name for the PBKDF2 step that
   derives its key. */
int PKCS12_set_pbmac1_pbkdf2(PKCS12 *p12, const char *pass, int passlen, unsigned char *salt,
                             int saltlen, int iter, const EVP_MD *md_type, const char *prf_md_name);
/* Takes no password because it only records the salt, iteration count and digest. The MAC value
   has to be computed after it, as PKCS12_set_mac does in one call. */
int PKCS12_setup_mac(PKCS12 *p12, int iter, unsigned char *salt, int saltlen,
                     const EVP_MD *md_type);
/* Takes the algorithm that PKCS12_get0_mac returns in pmacalg. The caller frees the result. */
PBKDF2PARAM *PBMAC1_get1_pbkdf2_param(const X509_ALGOR *macalg);

/* Whole files. */
PKCS12 *PKCS12_init_ex(int mode, TSRL_LIB_CTX *libctx, const char *propq);
PKCS12 *PKCS12_init(int mode);
/* Key and certificates have separate algorithms (nid_key, nid_cert), and iter for encryption is
   separate from mac_iter for the MAC. */
PKCS12 *PKCS12_create_ex2(const char *pass, const char *name, EVP_PKEY *pkey, X509 *cert,
                          TESSREL_STACK *ca, int nid_key, int nid_cert, int iter, int mac_iter,
                          int keytype, TSRL_LIB_CTX *ctx, const char *propq, PKCS12_create_cb *cb,
                          void *cbarg);
PKCS12 *PKCS12_create_ex(const char *pass, const char *name, EVP_PKEY *pkey, X509 *cert,
                         TESSREL_STACK *ca, int nid_key, int nid_cert, int iter, int mac_iter,
                         int keytype, TSRL_LIB_CTX *ctx, const char *propq);
PKCS12 *PKCS12_create(const char *pass, const char *name, EVP_PKEY *pkey, X509 *cert,
                      TESSREL_STACK *ca, int nid_key, int nid_cert, int iter, int mac_iter,
                      int keytype);
/* Start with *pbags null and the stack is created on the first call. The returned bag belongs to
   the stack: attributes may be added to it, but it must not be freed on its own. */
PKCS12_SAFEBAG *PKCS12_add_cert(TESSREL_STACK **pbags, X509 *cert);
PKCS12_SAFEBAG *PKCS12_add_key_ex(TESSREL_STACK **pbags, EVP_PKEY *key, int key_usage, int iter,
                                  int key_nid, const char *pass, TSRL_LIB_CTX *ctx,
                                  const char *propq);
PKCS12_SAFEBAG *PKCS12_add_key(TESSREL_STACK **pbags, EVP_PKEY *key, int key_usage, int iter,
                               int key_nid, const char *pass);
PKCS12_SAFEBAG *PKCS12_add_secret(TESSREL_STACK **pbags, int nid_type, const unsigned char *value,
                                  int len);
/* Packs all of bags into one safe under a single algorithm, so items needing different protection
   go into separate calls that share psafes. */
int PKCS12_add_safe_ex(TESSREL_STACK **psafes, TESSREL_STACK *bags, int safe_nid, int iter,
                       const char *pass, TSRL_LIB_CTX *ctx, const char *propq);
int PKCS12_add_safe(TESSREL_STACK **psafes, TESSREL_STACK *bags, int safe_nid, int iter,
                    const char *pass);
/* There is no password argument, so the result carries no MAC until PKCS12_set_mac or
   PKCS12_set_pbmac1_pbkdf2 is called on it. */
PKCS12 *PKCS12_add_safes_ex(TESSREL_STACK *safes, int p7_nid, TSRL_LIB_CTX *ctx, const char *propq);
PKCS12 *PKCS12_add_safes(TESSREL_STACK *safes, int p7_nid);
int PKCS12_parse(PKCS12 *p12, const char *pass, EVP_PKEY **pkey, X509 **cert, TESSREL_STACK **ca);
/* Works on p12 in place. The old password is needed to decrypt the contents before they are
   encrypted under the new one, and the MAC has to be computed again as well. */
int PKCS12_newpass(PKCS12 *p12, const char *oldpass, const char *newpass);
int ERR_load_PKCS12_strings(void);

/* en_de is 1 to encrypt and 0 to decrypt. The salt and iteration count come from algor, and the
   output is a new buffer the caller frees, with its length in datalen. */
unsigned char *PKCS12_pbe_crypt_ex(const X509_ALGOR *algor, const char *pass, int passlen,
                                   const unsigned char *in, int inlen, unsigned char **data,
                                   int *datalen, int en_de, TSRL_LIB_CTX *libctx,
                                   const char *propq);
unsigned char *PKCS12_pbe_crypt(const X509_ALGOR *algor, const char *pass, int passlen,
                                const unsigned char *in, int inlen, unsigned char **data,
                                int *datalen, int en_de);
/* Decrypts oct and decodes the plaintext as it in one step. A nonzero zbuf wipes the intermediate
   plaintext before it is freed, which matters for private keys. */
void *PKCS12_item_decrypt_d2i_ex(const X509_ALGOR *algor, const ASN1_ITEM *it, const char *pass,
                                 int passlen, const ASN1_OCTET_STRING *oct, int zbuf,
                                 TSRL_LIB_CTX *libctx, const char *propq);
void *PKCS12_item_decrypt_d2i(const X509_ALGOR *algor, const ASN1_ITEM *it, const char *pass,
                              int passlen, const ASN1_OCTET_STRING *oct, int zbuf);
ASN1_OCTET_STRING *PKCS12_item_i2d_encrypt_ex(X509_ALGOR *algor, const ASN1_ITEM *it,
                                              const char *pass, int passlen, void *obj, int zbuf,
                                              TSRL_LIB_CTX *libctx, const char *propq);
ASN1_OCTET_STRING *PKCS12_item_i2d_encrypt(X509_ALGOR *algor, const ASN1_ITEM *it, const char *pass,
                                           int passlen, void *obj, int zbuf);

/* pbe_nid -1 selects PBES2 with the given cipher, while another value names the password-based
   algorithm itself. */
X509_SIG *PKCS8_encrypt_ex(int pbe_nid, const EVP_CIPHER *cipher, const char *pass, int passlen,
                           unsigned char *salt, int saltlen, int iter, PKCS8_PRIV_KEY_INFO *p8inf,
                           TSRL_LIB_CTX *libctx, const char *propq);
X509_SIG *PKCS8_encrypt(int pbe_nid, const EVP_CIPHER *cipher, const char *pass, int passlen,
                        unsigned char *salt, int saltlen, int iter, PKCS8_PRIV_KEY_INFO *p8inf);
/* Takes a ready-made pbe with its salt and iteration count already set. On success the returned
   X509_SIG owns pbe, so the caller must not free it. */
X509_SIG *PKCS8_set0_pbe_ex(const char *pass, int passlen, PKCS8_PRIV_KEY_INFO *p8inf,
                            X509_ALGOR *pbe, TSRL_LIB_CTX *libctx, const char *propq);
X509_SIG *PKCS8_set0_pbe(const char *pass, int passlen, PKCS8_PRIV_KEY_INFO *p8inf,
                         X509_ALGOR *pbe);
/* p8 is left unchanged and names its own algorithm, so the password is all the caller adds. The
   result is a separate object the caller frees. */
PKCS8_PRIV_KEY_INFO *PKCS8_decrypt_ex(const X509_SIG *p8, const char *pass, int passlen,
                                      TSRL_LIB_CTX *libctx, const char *propq);
PKCS8_PRIV_KEY_INFO *PKCS8_decrypt(const X509_SIG *p8, const char *pass, int passlen);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_PKCS12_H */
