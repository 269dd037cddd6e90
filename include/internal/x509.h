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
int tsrl_x509_PUBKEY_get0_libctx(TSRL_LIB_CTX** plibctx, const char** ppropq,
                                 const X509_PUBKEY* key);
EVP_PKEY* tsrl_d2i_PUBKEY_legacy(EVP_PKEY** a, const unsigned char** pp, long len);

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
