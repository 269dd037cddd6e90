// The X.509 structures inside the library.
#pragma once

#include <cstdint>

#include "tessrel/buffer.h"
#include "tessrel/x509.h"

struct X509_algor_st {
  ASN1_OBJECT* algorithm;
  ASN1_TYPE* parameter;  // null when absent
};

struct X509_sig_st {
  X509_ALGOR* algor;
  ASN1_OCTET_STRING* digest;
};

struct x509_attributes_st {
  ASN1_OBJECT* object;
  TESSREL_STACK* set;  // of ASN1_TYPE; may be empty
};

struct X509_val_st {
  ASN1_TIME* notBefore;
  ASN1_TIME* notAfter;
};

struct pkcs8_priv_key_info_st {
  ASN1_INTEGER* version;
  X509_ALGOR* pkeyalg;
  ASN1_OCTET_STRING* pkey;
  TESSREL_STACK* attributes;  // of X509_ATTRIBUTE; null when absent
  ASN1_BIT_STRING* pubkey;    // [1] of a version-2 key (RFC 5958); null when absent
};

struct X509_name_entry_st {
  ASN1_OBJECT* object;
  ASN1_STRING* value;  // one of the ASN1_PRINTABLE types
  int set;             // the number of the RDN the entry belongs to; not encoded
  // The name holding the entry (borrowed; null for a free entry), so that changing the entry in
  // place marks that name's kept encodings stale. Not encoded.
  X509_NAME* owner;
};

struct X509_name_st {
  TESSREL_STACK* entries;    // of X509_NAME_ENTRY, in name order
  int modified;              // bytes and canon_enc no longer match entries
  BUF_MEM* bytes;            // the DER of the whole name
  unsigned char* canon_enc;  // the canonical encoding; null for a name without entries
  int canon_enclen;
};

struct X509_pubkey_st {
  X509_ALGOR* algor;
  ASN1_BIT_STRING* public_key;
  EVP_PKEY* pkey;        // derived from the two above; null when no decoder accepted them
  TSRL_LIB_CTX* libctx;  // borrowed; null for the default context
  char* propq;           // owned copy; null for none
  // Decode only through the key-type methods, never through providers.
  uint32_t flag_force_legacy : 1;
};

// SubjectPublicKeyInfo without decoding the key, under a library context and query, and its
// free; the context and query a structure decodes under; a decode through the key-type methods
// alone.
X509_PUBKEY* tsrl_d2i_X509_PUBKEY_INTERNAL(const unsigned char** pp, long len, TSRL_LIB_CTX* libctx,
                                           const char* propq);
void tsrl_X509_PUBKEY_INTERNAL_free(X509_PUBKEY* key);
// The key of a parsed SubjectPublicKeyInfo through its key type's method alone: 1 with *ppkey
// set, 0 without a key (the reason recorded), -1 when no key object can be made, -2 when the
// algorithm has no key-type method.
[[nodiscard]] int tsrl_x509_pubkey_method_decode(EVP_PKEY** ppkey, const X509_PUBKEY* key);
// The provider key of a parsed SubjectPublicKeyInfo of a built-in key type, read from its parsed
// fields and handed to the built-in key management of the record's context and query. True when
// the route serves the algorithm, with *ppkey the key or null for none (as the decoder chain
// would leave it); false when the decoder chain is to serve it.
[[nodiscard]] bool tsrl_x509_pubkey_decode_direct(const X509_PUBKEY* key, EVP_PKEY** ppkey);
int tsrl_x509_PUBKEY_get0_libctx(TSRL_LIB_CTX** plibctx, const char** ppropq,
                                 const X509_PUBKEY* key);
EVP_PKEY* tsrl_d2i_PUBKEY_legacy(EVP_PKEY** a, const unsigned char** pp, long len);
// SubjectPublicKeyInfo to the key types' own objects, through the key-type methods alone; the
// DSA form refuses a key without domain parameters.
typedef struct dh_st DH;
struct ECX_KEY;
DSA* tsrl_d2i_DSA_PUBKEY(DSA** a, const unsigned char** pp, long len);
DH* tsrl_d2i_DH_PUBKEY(DH** a, const unsigned char** pp, long len);
DH* tsrl_d2i_DHx_PUBKEY(DH** a, const unsigned char** pp, long len);
ECX_KEY* tsrl_d2i_ED25519_PUBKEY(ECX_KEY** a, const unsigned char** pp, long len);
ECX_KEY* tsrl_d2i_ED448_PUBKEY(ECX_KEY** a, const unsigned char** pp, long len);
ECX_KEY* tsrl_d2i_X25519_PUBKEY(ECX_KEY** a, const unsigned char** pp, long len);
ECX_KEY* tsrl_d2i_X448_PUBKEY(ECX_KEY** a, const unsigned char** pp, long len);

// The wire form of a name: SEQUENCE OF RDN, each RDN a SET OF entries.
const ASN1_ITEM* X509_NAME_INTERNAL_it();
const ASN1_ITEM* X509_NAME_ENTRIES_it();

// A new AlgorithmIdentifier for the shared object of nid with the given parameter; null when the
// NID has no object or on failure.
X509_ALGOR* tsrl_X509_ALGOR_from_nid(int nid, int ptype, void* pval);

// Digest identifiers as RSA-PSS and OAEP parameters carry them, SHA-1 being the default that is
// left out: a new identifier for md in *palg (nothing for SHA-1 or null); the digest of an
// identifier (SHA-1 for null; "unknown digest" when there is none); the digest identifier
// inside an MGF1 identifier; and a new MGF1 identifier over md in *palg.
int tsrl_x509_algor_new_from_md(X509_ALGOR** palg, const EVP_MD* md);
const EVP_MD* tsrl_x509_algor_get_md(X509_ALGOR* alg);
X509_ALGOR* tsrl_x509_algor_mgf1_decode(X509_ALGOR* alg);
int tsrl_x509_algor_md_to_mgf1(X509_ALGOR** palg, const EVP_MD* mgf1md);

// Adds a copy of attr to *x (creating the stack) without the one-attribute-per-type rule, and
// the forms that build the attribute first; the stack or null.
TESSREL_STACK* tsrl_x509at_add1_attr(TESSREL_STACK** x, X509_ATTRIBUTE* attr);
TESSREL_STACK* tsrl_x509at_add1_attr_by_OBJ(TESSREL_STACK** x, const ASN1_OBJECT* obj, int type,
                                            const unsigned char* bytes, int len);
TESSREL_STACK* tsrl_x509at_add1_attr_by_NID(TESSREL_STACK** x, int nid, int type,
                                            const unsigned char* bytes, int len);
TESSREL_STACK* tsrl_x509at_add1_attr_by_txt(TESSREL_STACK** x, const char* attrname, int type,
                                            const unsigned char* bytes, int len);
// A copy of every attribute, added in order with X509at_add1_attr; null for a null or empty
// stack and when an add fails.
TESSREL_STACK* tsrl_x509at_dup(const TESSREL_STACK* x);
// Writes one attribute value; 1 or 0.
int tsrl_print_attribute_value(BIO* out, int obj_nid, const ASN1_TYPE* av, int indent);
// 1 when the PrivateKeyInfo carries no public key, or one of exactly these bytes with no unused
// bits; else "key values mismatch" and 0: a key whose two halves disagree is refused.
[[nodiscard]] int tsrl_pkcs8_pubkey_matches(const PKCS8_PRIV_KEY_INFO* p8, const unsigned char* pub,
                                            size_t publen);
// The same for a public key that is the DER INTEGER of pub (DSA and DH, RFC 3279 section 2.3).
[[nodiscard]] int tsrl_pkcs8_pubkey_matches_integer(const PKCS8_PRIV_KEY_INFO* p8,
                                                    const BIGNUM* pub);

// The certificate and the records inside it.
#include "internal/asn1.h"
#include "tessrel/crypto.h"

struct X509_extension_st {
  ASN1_OBJECT* object;
  ASN1_BOOLEAN critical;  // 0 = FALSE, also when absent on the wire
  ASN1_OCTET_STRING value;
};

struct x509_sig_info_st {
  int32_t mdnid;
  int32_t pknid;
  int32_t secbits;  // -1 = not determined
  uint32_t flags;
};

struct x509_cert_aux_st {
  TESSREL_STACK* trust;   // of ASN1_OBJECT
  TESSREL_STACK* reject;  // of ASN1_OBJECT
  ASN1_UTF8STRING* alias;
  ASN1_OCTET_STRING* keyid;
  TESSREL_STACK* other;  // of X509_ALGOR, kept and re-encoded only
};

struct x509_cinf_st {
  ASN1_INTEGER* version;  // null when absent (version 1)
  ASN1_INTEGER serialNumber;
  X509_ALGOR signature;
  X509_NAME* issuer;
  X509_VAL validity;
  X509_NAME* subject;
  X509_PUBKEY* key;
  ASN1_BIT_STRING* issuerUID;
  ASN1_BIT_STRING* subjectUID;
  TESSREL_STACK* extensions;  // of X509_EXTENSION; null when absent
  ASN1_ENCODING enc;
};

// The cached extension objects belong to the extension code; the certificate only holds them.
struct authority_keyid_st;
struct X509_POLICY_CACHE_st;
struct NAME_CONSTRAINTS_st;
struct ASIdentifiers_st;

struct x509_st {
  X509_CINF cert_info;
  X509_ALGOR sig_alg;
  ASN1_BIT_STRING signature;
  X509_SIG_INFO siginf;
  int32_t references;
  CRYPTO_EX_DATA ex_data;
  int32_t ex_pathlen;
  int32_t ex_pcpathlen;
  uint32_t ex_flags;
  uint32_t ex_kusage;
  uint32_t ex_xkusage;
  uint32_t ex_nscert;
  ASN1_OCTET_STRING* skid;
  authority_keyid_st* akid;
  X509_POLICY_CACHE_st* policy_cache;
  TESSREL_STACK* crldp;    // of DIST_POINT
  TESSREL_STACK* altname;  // GENERAL_NAMES
  NAME_CONSTRAINTS_st* nc;
  TESSREL_STACK* rfc3779_addr;  // of IPAddressFamily
  ASIdentifiers_st* rfc3779_asid;
  unsigned char sha1_hash[20];
  X509_CERT_AUX* aux;
  CRYPTO_RWLOCK* lock;
  int32_t ex_cached;
  ASN1_OCTET_STRING* distinguishing_id;
  TSRL_LIB_CTX* libctx;  // borrowed; null for the default context
  char* propq;           // owned copy; null for none
};

// Extension-cache flags the certificate code reads.
inline constexpr uint32_t kExflagSet = 0x100;
inline constexpr uint32_t kExflagNoFingerprint = 0x100000;

// Marks the body changed: the next encoding is rebuilt from the fields, and the extension cache
// (with its SHA-1 of the whole certificate) is filled again when next asked for.
void tsrl_x509_mark_modified(X509* x);
// Binds an object to libctx (borrowed) and a copy of propq, freeing the copy it held; 0 when
// the copy cannot be made, and then nothing changes.
int tsrl_x509_bind_libctx(TSRL_LIB_CTX** libctx_field, char** propq_field, TSRL_LIB_CTX* libctx,
                          const char* propq);
int tsrl_x509_set0_libctx(X509* x, TSRL_LIB_CTX* libctx, const char* propq);
int tsrl_x509_set1_time(int* pmodified, ASN1_TIME** ptm, const ASN1_TIME* tm);
// Fills x->siginf from the outer signature algorithm; run by the extension cache.
int x509_sig_info_init(X509* x);
// Stack helpers of the certificate lists.
int tsrl_x509_add_cert_new(TESSREL_STACK** psk, X509* cert, int flags);
int tsrl_x509_add_certs_new(TESSREL_STACK** psk, const TESSREL_STACK* certs, int flags);
// 1 when priv is the key of pub; 0 with the reason queued, a memory failure never told as a
// mismatch.
int tsrl_x509_check_private_key(const EVP_PKEY* pub, const EVP_PKEY* priv);
// Whether pkey is the key of cert, recording nothing when it is not: 1 the same key, 0 another
// key (or none to compare), -1 when memory cut the comparison short, with the reason queued.
[[nodiscard]] int tsrl_x509_key_matches(const X509* cert, const EVP_PKEY* pkey);

// Certification requests (RFC 2986 section 4).
struct X509_req_info_st {
  ASN1_ENCODING enc;
  ASN1_INTEGER* version;
  X509_NAME* subject;
  X509_PUBKEY* pubkey;
  TESSREL_STACK* attributes;  // of X509_ATTRIBUTE; null when the field was absent
};

struct X509_req_st {
  X509_REQ_INFO req_info;
  X509_ALGOR sig_alg;
  ASN1_BIT_STRING* signature;
  int32_t references;
  CRYPTO_RWLOCK* lock;
  ASN1_OCTET_STRING* distinguishing_id;
  TSRL_LIB_CTX* libctx;  // borrowed; null for the default context
  char* propq;           // owned copy; null for none
};

// Revocation lists: the body, the entries, the list with its decode-time cache, and the
// replaceable method that looks entries up and checks the signature.
struct X509_revoked_st {
  ASN1_INTEGER serialNumber;
  ASN1_TIME* revocationDate;
  TESSREL_STACK* extensions;  // of X509_EXTENSION; null when absent
  TESSREL_STACK* issuer;      // GENERAL_NAMES borrowed from the list's issuers; not encoded
  int reason;                 // CRL reason code, -1 when absent; not encoded
  int sequence;               // position set by X509_CRL_sort; not encoded
};

struct X509_crl_info_st {
  ASN1_INTEGER* version;  // null when absent (version 1)
  X509_ALGOR sig_alg;
  X509_NAME* issuer;
  ASN1_TIME* lastUpdate;
  ASN1_TIME* nextUpdate;      // null when absent
  TESSREL_STACK* revoked;     // of X509_REVOKED; null when absent
  TESSREL_STACK* extensions;  // of X509_EXTENSION; null when absent
  ASN1_ENCODING enc;
};

struct ISSUING_DIST_POINT_st;  // the value type of the issuing distribution point (x509v3.h)

struct X509_crl_st {
  X509_CRL_INFO crl;
  X509_ALGOR sig_alg;
  ASN1_BIT_STRING signature;
  int32_t references;
  int flags;
  authority_keyid_st* akid;
  ISSUING_DIST_POINT_st* idp;
  int idp_flags;
  int idp_reasons;
  ASN1_INTEGER* crl_number;
  ASN1_INTEGER* base_crl_number;
  TESSREL_STACK* issuers;  // of GENERAL_NAMES
  unsigned char sha1_hash[20];
  const X509_CRL_METHOD* meth;
  void* meth_data;
  CRYPTO_RWLOCK* lock;
  TSRL_LIB_CTX* libctx;  // borrowed; null for the default context
  char* propq;           // owned copy; null for none
};

int tsrl_x509_req_set0_libctx(X509_REQ* x, TSRL_LIB_CTX* libctx, const char* propq);

struct X509_crl_method_st {
  int flags;
  int (*crl_init)(X509_CRL* crl);
  int (*crl_free)(X509_CRL* crl);
  int (*crl_lookup)(X509_CRL* crl, X509_REVOKED** ret, const ASN1_INTEGER* serial,
                    const X509_NAME* issuer);
  int (*crl_verify)(X509_CRL* crl, EVP_PKEY* pk);
};

// Issuing-distribution-point flags of crl->idp_flags.
inline constexpr int kIdpPresent = 0x1;
inline constexpr int kIdpInvalid = 0x2;
inline constexpr int kIdpOnlyUser = 0x4;
inline constexpr int kIdpOnlyCa = 0x8;
inline constexpr int kIdpOnlyAttr = 0x10;
inline constexpr int kIdpIndirect = 0x20;
inline constexpr int kIdpReasons = 0x40;
// Every reason bit a list can cover (the bits of ReasonFlags, RFC 5280 section 4.2.1.13).
inline constexpr int kCrldpAllReasons = 0x807f;
inline constexpr int kCrlReasonNone = -1;
inline constexpr int kCrlReasonRemoveFromCrl = 8;

int tsrl_x509_crl_set0_libctx(X509_CRL* crl, TSRL_LIB_CTX* libctx, const char* propq);

// A few lines on a certificate: its subject, its issuer (or that it issued itself), serial and
// validity with a note when not valid now, then the sections named in extra_sections (print
// flags); 1, or 0 when a write failed.
int tsrl_x509_print_ex_brief(BIO* bio, X509* cert, unsigned long extra_sections);
