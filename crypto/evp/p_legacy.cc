// The typed accessors of a key's low-level object: the legacy key itself, or the legacy copy of
// a provider key. get0 lends the object, get1 takes a reference, set1 assigns it and leaves the
// caller its own reference.
#include "internal/asn1.h"
#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"

namespace {

// The object of a key whose type passed the caller's test; a wrong type records the reason.
template <typename Accept>
void* typed(const EVP_PKEY* pk, Accept right_type, int reason) {
  if (pk == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (!right_type(pk)) return TSRL_FAIL(nullptr, ERR_LIB_EVP, reason);
  return evp_pkey_get_legacy(const_cast<EVP_PKEY*>(pk));
}

// A MAC key's octets and their length.
const unsigned char* mac_key(const EVP_PKEY* pk, int type, int reason, size_t* len) {
  const auto* os = static_cast<const ASN1_OCTET_STRING*>(typed(
      pk, [type](const EVP_PKEY* k) { return k->type == type; }, reason));
  if (os == nullptr) return nullptr;
  *len = static_cast<size_t>(os->length);
  return os->data;
}

bool is_dh(int type) { return type == EVP_PKEY_DH || type == EVP_PKEY_DHX; }

// Assigns an object of the caller, who keeps a reference: up_ref after the assignment.
template <typename T>
int set1(EVP_PKEY* pk, int type, T* key, int (*up_ref)(T*)) {
  if (!EVP_PKEY_assign(pk, type, key)) return 0;
  return up_ref(key);
}

}  // namespace

ECX_KEY* evp_pkey_get0_ECX_KEY(const EVP_PKEY* pk, int type) {
  return static_cast<ECX_KEY*>(typed(
      pk, [type](const EVP_PKEY* k) { return EVP_PKEY_get_base_id(k) == type; },
      EVP_R_EXPECTING_AN_ECX_KEY));
}

namespace {

ECX_KEY* get1_ecx(const EVP_PKEY* pk, int type) {
  ECX_KEY* key = evp_pkey_get0_ECX_KEY(pk, type);
  return key != nullptr && tsrl_ecx_key_up_ref(key) ? key : nullptr;
}

}  // namespace

ECX_KEY* tsrl_evp_pkey_get1_X25519(EVP_PKEY* pk) { return get1_ecx(pk, EVP_PKEY_X25519); }
ECX_KEY* tsrl_evp_pkey_get1_X448(EVP_PKEY* pk) { return get1_ecx(pk, EVP_PKEY_X448); }
ECX_KEY* tsrl_evp_pkey_get1_ED25519(EVP_PKEY* pk) { return get1_ecx(pk, EVP_PKEY_ED25519); }
ECX_KEY* tsrl_evp_pkey_get1_ED448(EVP_PKEY* pk) { return get1_ecx(pk, EVP_PKEY_ED448); }

extern "C" {

const RSA* EVP_PKEY_get0_RSA(const EVP_PKEY* pk) {
  return static_cast<const RSA*>(typed(
      pk, [](const EVP_PKEY* k) { return k->type == EVP_PKEY_RSA || k->type == EVP_PKEY_RSA_PSS; },
      EVP_R_EXPECTING_AN_RSA_KEY));
}

RSA* EVP_PKEY_get1_RSA(EVP_PKEY* pk) {
  auto* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(pk));
  if (rsa != nullptr) (void)RSA_up_ref(rsa);
  return rsa;
}

int EVP_PKEY_set1_RSA(EVP_PKEY* pk, RSA* key) { return set1(pk, EVP_PKEY_RSA, key, RSA_up_ref); }

const EC_KEY* EVP_PKEY_get0_EC_KEY(const EVP_PKEY* pk) {
  return static_cast<const EC_KEY*>(typed(
      pk, [](const EVP_PKEY* k) { return EVP_PKEY_get_base_id(k) == EVP_PKEY_EC; },
      EVP_R_EXPECTING_AN_EC_KEY));
}

EC_KEY* EVP_PKEY_get1_EC_KEY(EVP_PKEY* pk) {
  auto* key = const_cast<EC_KEY*>(EVP_PKEY_get0_EC_KEY(pk));
  return key != nullptr && EC_KEY_up_ref(key) ? key : nullptr;
}

// The reference is taken first; a failed assignment gives it back.
int EVP_PKEY_set1_EC_KEY(EVP_PKEY* pk, EC_KEY* key) {
  if (!EC_KEY_up_ref(key)) return 0;
  if (!EVP_PKEY_assign(pk, EVP_PKEY_EC, key)) {
    EC_KEY_free(key);
    return 0;
  }
  return 1;
}

const DSA* EVP_PKEY_get0_DSA(const EVP_PKEY* pk) {
  return static_cast<const DSA*>(typed(
      pk, [](const EVP_PKEY* k) { return k->type == EVP_PKEY_DSA; }, EVP_R_EXPECTING_A_DSA_KEY));
}

DSA* EVP_PKEY_get1_DSA(EVP_PKEY* pk) {
  auto* dsa = const_cast<DSA*>(EVP_PKEY_get0_DSA(pk));
  if (dsa != nullptr) (void)DSA_up_ref(dsa);
  return dsa;
}

int EVP_PKEY_set1_DSA(EVP_PKEY* pk, DSA* key) { return set1(pk, EVP_PKEY_DSA, key, DSA_up_ref); }

const DH* EVP_PKEY_get0_DH(const EVP_PKEY* pk) {
  return static_cast<const DH*>(typed(
      pk, [](const EVP_PKEY* k) { return is_dh(k->type); }, EVP_R_EXPECTING_A_DH_KEY));
}

DH* EVP_PKEY_get1_DH(EVP_PKEY* pk) {
  auto* dh = const_cast<DH*>(EVP_PKEY_get0_DH(pk));
  if (dh != nullptr) (void)DH_up_ref(dh);
  return dh;
}

// X9.42 parameters (a subgroup order and no named safe-prime group) make a DHX key.
int EVP_PKEY_set1_DH(EVP_PKEY* pk, DH* key) {
  const int type =
      DH_get_nid(key) == NID_undef && DH_get0_q(key) != nullptr ? EVP_PKEY_DHX : EVP_PKEY_DH;
  return set1(pk, type, key, DH_up_ref);
}

const unsigned char* EVP_PKEY_get0_hmac(const EVP_PKEY* pk, size_t* len) {
  return mac_key(pk, EVP_PKEY_HMAC, EVP_R_EXPECTING_AN_HMAC_KEY, len);
}

const unsigned char* EVP_PKEY_get0_poly1305(const EVP_PKEY* pk, size_t* len) {
  return mac_key(pk, EVP_PKEY_POLY1305, EVP_R_EXPECTING_A_POLY1305_KEY, len);
}

const unsigned char* EVP_PKEY_get0_siphash(const EVP_PKEY* pk, size_t* len) {
  return mac_key(pk, EVP_PKEY_SIPHASH, EVP_R_EXPECTING_A_SIPHASH_KEY, len);
}

}  // extern "C"

const RSA* evp_pkey_get0_RSA_int(const EVP_PKEY* pk) { return EVP_PKEY_get0_RSA(pk); }
const EC_KEY* evp_pkey_get0_EC_KEY_int(const EVP_PKEY* pk) { return EVP_PKEY_get0_EC_KEY(pk); }
const DH* evp_pkey_get0_DH_int(const EVP_PKEY* pk) { return EVP_PKEY_get0_DH(pk); }
