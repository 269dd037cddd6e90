// The PKCS#12 structures (RFC 7292 section 4) as the codec holds them, and the helpers the
// files of this directory share.
#pragma once

#include "crypto/pkcs7/pk7_local.h"
#include "internal/asn1.h"
#include "internal/x509.h"
#include "tessrel/pkcs12.h"
#include "tessrel/pkcs7.h"

struct PKCS12_MAC_DATA_st {
  X509_SIG* dinfo;
  ASN1_OCTET_STRING* salt;
  ASN1_INTEGER* iter;  // absent means 1
};

struct PKCS12_st {
  ASN1_INTEGER* version;
  PKCS12_MAC_DATA* mac;
  PKCS7* authsafes;
};

struct PKCS12_BAGS_st {
  ASN1_OBJECT* type;
  union {
    ASN1_OCTET_STRING* x509cert;
    ASN1_OCTET_STRING* x509crl;
    ASN1_OCTET_STRING* octet;
    ASN1_IA5STRING* sdsicert;
    ASN1_TYPE* other;
  } value;
};

struct PKCS12_SAFEBAG_st {
  ASN1_OBJECT* type;
  union {
    PKCS12_BAGS* bag;             // certificate, CRL and secret bags
    PKCS8_PRIV_KEY_INFO* keybag;  // key bag
    X509_SIG* shkeybag;           // shrouded key bag
    TESSREL_STACK* safes;         // nested SafeContents
    ASN1_TYPE* other;
  } value;
  TESSREL_STACK* attrib;  // of X509_ATTRIBUTE; optional
};

// Defines name_new, name_free, d2i_name and i2d_name over the item getter name_it.
#define TSRL_PKCS12_ITEM_FUNCTIONS(name)                                            \
  extern "C" name* name##_new(void) {                                               \
    return reinterpret_cast<name*>(ASN1_item_new(name##_it()));                     \
  }                                                                                 \
  extern "C" void name##_free(name* a) {                                            \
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), name##_it());                  \
  }                                                                                 \
  extern "C" name* d2i_##name(name** a, const unsigned char** in, long len) {       \
    return reinterpret_cast<name*>(                                                 \
        ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, name##_it()));    \
  }                                                                                 \
  extern "C" int i2d_##name(const name* a, unsigned char** out) {                   \
    return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, name##_it()); \
  }

namespace tsrl::p12 {

using tsrl::pk7::pkcs7_ctx_propagate;
using tsrl::pk7::pkcs7_make;
using tsrl::pk7::pkcs7_resolve_libctx;

// The cipher a NID names, fetched under the context or else a built-in one; null (with the
// errors of the look-up discarded) when it names none. The result is released with
// EVP_CIPHER_free.
EVP_CIPHER* cipher_of_nid(int nid, TSRL_LIB_CTX* libctx, const char* propq);

// The encryption scheme of a PBE identifier: the PBE NID, or for PBES2 the pseudo-random
// function's NID and the cipher's NID in *cipher_nid (0 for the PKCS#5 v1 and PKCS#12 schemes).
int pbe_alg_get(const X509_ALGOR* alg, int* nid, int* iter, int* saltlen, int* cipher_nid);

// The MAC core: the legacy MAC, or for PBMAC1 the key from PBKDF2 (verification when keygen is
// null, creation with it).
using MacKeyGen = int (*)(const char* pass, int passlen, const unsigned char* salt, int saltlen,
                          int id, int iter, int n, unsigned char* out, const EVP_MD* md,
                          TSRL_LIB_CTX* libctx, const char* propq);
int gen_mac(PKCS12* p12, const char* pass, int passlen, unsigned char* mac, unsigned int* maclen,
            int pbmac1_md_nid, int pbmac1_kdf_nid, MacKeyGen keygen);

}  // namespace tsrl::p12
