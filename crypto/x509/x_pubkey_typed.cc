// SubjectPublicKeyInfo DER to and from the key types' own objects. The readers go through the
// key-type methods alone (the provider decoders call them, so they must not call back into the
// decoder chain) and keep the typed key of an accepted type.
#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/x509.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"

namespace {

// The typed key taken from a decoded key (a new reference), or null with the reason recorded.
template <typename T>
using Extract = T* (*)(EVP_PKEY*);

// Decodes with the key-type methods, extracts the typed key, and only then advances *pp and
// replaces *a.
template <typename T>
T* d2i_typed(T** a, const unsigned char** pp, long len, Extract<T> extract, void (*free_key)(T*)) {
  const unsigned char* q = *pp;
  EVP_PKEY* pkey = tsrl_d2i_PUBKEY_legacy(nullptr, &q, len);
  if (pkey == nullptr) return nullptr;
  T* key = extract(pkey);
  EVP_PKEY_free(pkey);
  if (key == nullptr) return nullptr;
  *pp = q;
  if (a != nullptr) {
    free_key(*a);
    *a = key;
  }
  return key;
}

// Wraps the caller's key in a temporary key object without taking a reference and encodes it.
template <typename T>
int i2d_typed(const T* key, unsigned char** pp, int type) {
  if (key == nullptr) return 0;
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  if (!EVP_PKEY_assign(pkey, type, const_cast<T*>(key))) {
    EVP_PKEY_free(pkey);
    return -1;
  }
  const int ret = i2d_PUBKEY(pkey, pp);
  pkey->legacy_key = nullptr;  // the caller's, not ours to free
  EVP_PKEY_free(pkey);
  return ret;
}

DH* get1_dh_of(EVP_PKEY* pkey, int type) {
  if (EVP_PKEY_get_id(pkey) != type)
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_EXPECTING_A_DH_KEY);
  return EVP_PKEY_get1_DH(pkey);
}

DSA* get1_dsa(EVP_PKEY* pkey) {
  if (EVP_PKEY_get_id(pkey) != EVP_PKEY_DSA)
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_EXPECTING_A_DSA_KEY);
  return EVP_PKEY_get1_DSA(pkey);
}

// A DSA key that can verify: one whose algorithm carried the domain parameters.
DSA* get1_dsa_with_params(EVP_PKEY* pkey) {
  DSA* dsa = get1_dsa(pkey);
  if (dsa == nullptr) return nullptr;
  const BIGNUM *p = nullptr, *q = nullptr, *g = nullptr;
  DSA_get0_pqg(dsa, &p, &q, &g);
  if (p == nullptr || q == nullptr || g == nullptr) {
    DSA_free(dsa);
    return TSRL_FAIL(nullptr, ERR_LIB_DSA, DSA_R_MISSING_PARAMETERS);
  }
  return dsa;
}

}  // namespace

extern "C" RSA* d2i_RSA_PUBKEY(RSA** a, const unsigned char** pp, long len) {
  return d2i_typed<RSA>(a, pp, len, EVP_PKEY_get1_RSA, RSA_free);
}

extern "C" DSA* d2i_DSA_PUBKEY(DSA** a, const unsigned char** pp, long len) {
  return d2i_typed<DSA>(a, pp, len, get1_dsa, DSA_free);
}

DSA* tsrl_d2i_DSA_PUBKEY(DSA** a, const unsigned char** pp, long len) {
  return d2i_typed<DSA>(a, pp, len, get1_dsa_with_params, DSA_free);
}

extern "C" EC_KEY* d2i_EC_PUBKEY(EC_KEY** a, const unsigned char** pp, long len) {
  return d2i_typed<EC_KEY>(a, pp, len, EVP_PKEY_get1_EC_KEY, EC_KEY_free);
}

DH* tsrl_d2i_DH_PUBKEY(DH** a, const unsigned char** pp, long len) {
  return d2i_typed<DH>(
      a, pp, len, [](EVP_PKEY* k) { return get1_dh_of(k, EVP_PKEY_DH); }, DH_free);
}

DH* tsrl_d2i_DHx_PUBKEY(DH** a, const unsigned char** pp, long len) {
  return d2i_typed<DH>(
      a, pp, len, [](EVP_PKEY* k) { return get1_dh_of(k, EVP_PKEY_DHX); }, DH_free);
}

ECX_KEY* tsrl_d2i_ED25519_PUBKEY(ECX_KEY** a, const unsigned char** pp, long len) {
  return d2i_typed<ECX_KEY>(a, pp, len, tsrl_evp_pkey_get1_ED25519, tsrl_ecx_key_free);
}

ECX_KEY* tsrl_d2i_ED448_PUBKEY(ECX_KEY** a, const unsigned char** pp, long len) {
  return d2i_typed<ECX_KEY>(a, pp, len, tsrl_evp_pkey_get1_ED448, tsrl_ecx_key_free);
}

ECX_KEY* tsrl_d2i_X25519_PUBKEY(ECX_KEY** a, const unsigned char** pp, long len) {
  return d2i_typed<ECX_KEY>(a, pp, len, tsrl_evp_pkey_get1_X25519, tsrl_ecx_key_free);
}

ECX_KEY* tsrl_d2i_X448_PUBKEY(ECX_KEY** a, const unsigned char** pp, long len) {
  return d2i_typed<ECX_KEY>(a, pp, len, tsrl_evp_pkey_get1_X448, tsrl_ecx_key_free);
}

extern "C" int i2d_RSA_PUBKEY(const RSA* a, unsigned char** pp) {
  return i2d_typed(a, pp, EVP_PKEY_RSA);
}

extern "C" int i2d_DSA_PUBKEY(const DSA* a, unsigned char** pp) {
  return i2d_typed(a, pp, EVP_PKEY_DSA);
}

extern "C" int i2d_EC_PUBKEY(const EC_KEY* a, unsigned char** pp) {
  return i2d_typed(a, pp, EVP_PKEY_EC);
}
