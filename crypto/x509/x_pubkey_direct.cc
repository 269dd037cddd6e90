// The direct route from a parsed SubjectPublicKeyInfo to a provider key: the algorithm's number
// names the key management, the key type's method reads the key from the parsed algorithm and
// bit string, and the built-in key management takes the key object as it is. It gives the key
// the decoder chain would give for these types, without encoding the structure again, naming
// the algorithm as text or parsing the structure a second time; anything else is left to the
// chain.
#include <cstring>
#include <string_view>

#include "internal/asn1_ameth.h"
#include "internal/dh.h"
#include "internal/dsa.h"
#include "internal/ec_backend.h"
#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/provider.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/provider.h"
#include "tessrel/rsa.h"

namespace {

// One key type: its key management, the typed key of a decoded key (a new reference), the
// acceptance test the SubjectPublicKeyInfo decoders apply, and the key's library context.
struct Route {
  int type;
  const char* keymgmt;
  void* (*get1)(EVP_PKEY*);
  bool (*accepts)(void* key, int type);
  void (*set_libctx)(void* key, TSRL_LIB_CTX* libctx);
  void (*free)(void* key);
};

bool any_key(void*, int) { return true; }

// Plain RSA keys under rsaEncryption, RSASSA-PSS keys under id-RSASSA-PSS, factors no longer than
// the modulus.
bool rsa_accepts(void* key, int type) {
  auto* rsa = static_cast<RSA*>(key);
  const int flags = RSA_test_flags(rsa, RSA_FLAG_TYPE_MASK);
  const bool kind = (flags == RSA_FLAG_TYPE_RSA && type == EVP_PKEY_RSA) ||
                    (flags == RSA_FLAG_TYPE_RSASSAPSS && type == EVP_PKEY_RSA_PSS);
  return kind && tsrl_rsa_check_factors(rsa) == 1;
}

// A key on an SM2-range curve is an EC or an SM2 key; another curve's key is no SM2 key.
bool ec_accepts(void* key, int type) {
  if ((EC_KEY_get_flags(static_cast<EC_KEY*>(key)) & EC_FLAG_SM2_RANGE) != 0)
    return type == EVP_PKEY_SM2 || type == EVP_PKEY_EC;
  return type != EVP_PKEY_SM2;
}

void* rsa_get1(EVP_PKEY* pk) { return EVP_PKEY_get1_RSA(pk); }
void* dh_get1(EVP_PKEY* pk) { return EVP_PKEY_get1_DH(pk); }
void* dsa_get1(EVP_PKEY* pk) { return EVP_PKEY_get1_DSA(pk); }
void* ec_get1(EVP_PKEY* pk) { return EVP_PKEY_get1_EC_KEY(pk); }
void* x25519_get1(EVP_PKEY* pk) { return tsrl_evp_pkey_get1_X25519(pk); }
void* x448_get1(EVP_PKEY* pk) { return tsrl_evp_pkey_get1_X448(pk); }
void* ed25519_get1(EVP_PKEY* pk) { return tsrl_evp_pkey_get1_ED25519(pk); }
void* ed448_get1(EVP_PKEY* pk) { return tsrl_evp_pkey_get1_ED448(pk); }

void rsa_libctx(void* k, TSRL_LIB_CTX* l) { tsrl_rsa_set0_libctx(static_cast<RSA*>(k), l); }
void dh_libctx(void* k, TSRL_LIB_CTX* l) { tsrl_dh_set0_libctx(static_cast<DH*>(k), l); }
void dsa_libctx(void* k, TSRL_LIB_CTX* l) { static_cast<DSA*>(k)->libctx = l; }
void ec_libctx(void* k, TSRL_LIB_CTX* l) { tsrl_ec_key_set0_libctx(static_cast<EC_KEY*>(k), l); }
void ecx_libctx(void* k, TSRL_LIB_CTX* l) { tsrl_ecx_key_set0_libctx(static_cast<ECX_KEY*>(k), l); }

void rsa_free(void* k) { RSA_free(static_cast<RSA*>(k)); }
void dh_free(void* k) { DH_free(static_cast<DH*>(k)); }
void dsa_free(void* k) { DSA_free(static_cast<DSA*>(k)); }
void ec_free(void* k) { EC_KEY_free(static_cast<EC_KEY*>(k)); }
void ecx_free(void* k) { tsrl_ecx_key_free(static_cast<ECX_KEY*>(k)); }

constexpr Route kRoutes[] = {
    {EVP_PKEY_RSA, "RSA", rsa_get1, rsa_accepts, rsa_libctx, rsa_free},
    {EVP_PKEY_RSA_PSS, "RSA-PSS", rsa_get1, rsa_accepts, rsa_libctx, rsa_free},
    {EVP_PKEY_DH, "DH", dh_get1, any_key, dh_libctx, dh_free},
    {EVP_PKEY_DHX, "DHX", dh_get1, any_key, dh_libctx, dh_free},
    {EVP_PKEY_DSA, "DSA", dsa_get1, any_key, dsa_libctx, dsa_free},
    {EVP_PKEY_EC, "EC", ec_get1, ec_accepts, ec_libctx, ec_free},
    {EVP_PKEY_SM2, "SM2", ec_get1, ec_accepts, ec_libctx, ec_free},
    {EVP_PKEY_X25519, "X25519", x25519_get1, any_key, ecx_libctx, ecx_free},
    {EVP_PKEY_X448, "X448", x448_get1, any_key, ecx_libctx, ecx_free},
    {EVP_PKEY_ED25519, "ED25519", ed25519_get1, any_key, ecx_libctx, ecx_free},
    {EVP_PKEY_ED448, "ED448", ed448_get1, any_key, ecx_libctx, ecx_free},
};

const Route* route_of(int type) {
  for (const Route& r : kRoutes)
    if (r.type == type) return &r;
  return nullptr;
}

// The providers whose key management takes this library's key objects by reference.
bool takes_key_objects(const EVP_KEYMGMT* km) {
  const char* name = TSRL_PROVIDER_get0_name(EVP_KEYMGMT_get0_provider(km));
  return name != nullptr &&
         (std::string_view(name) == "default" || std::string_view(name) == "base");
}

}  // namespace

int tsrl_x509_pubkey_method_decode(EVP_PKEY** ppkey, const X509_PUBKEY* key) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr) return TSRL_FAIL(-1, ERR_LIB_X509, ERR_R_EVP_LIB);
  auto free_pkey = tsrl::scope_exit([&] { EVP_PKEY_free(pkey); });
  if (!EVP_PKEY_set_type(pkey, OBJ_obj2nid(key->algor->algorithm)))
    return TSRL_FAIL(-2, ERR_LIB_X509, X509_R_UNSUPPORTED_ALGORITHM);
  if (pkey->asn1_method == nullptr || pkey->asn1_method->pub_decode == nullptr)
    return TSRL_FAIL(-2, ERR_LIB_X509, X509_R_METHOD_NOT_SUPPORTED);
  if (!pkey->asn1_method->pub_decode(pkey, key)) return 0;
  free_pkey.release();
  *ppkey = pkey;
  return 1;
}

bool tsrl_x509_pubkey_decode_direct(const X509_PUBKEY* key, EVP_PKEY** ppkey) {
  *ppkey = nullptr;
  const int type = OBJ_obj2nid(key->algor->algorithm);
  const Route* route = route_of(type);
  if (route == nullptr) return false;
  EVP_PKEY* typed = nullptr;
  const int decoded = tsrl_x509_pubkey_method_decode(&typed, key);
  if (decoded == -2) return false;
  if (decoded <= 0) return true;
  auto free_typed = tsrl::scope_exit([&] { EVP_PKEY_free(typed); });
  void* obj = route->get1(typed);
  auto free_obj = tsrl::scope_exit([&] { route->free(obj); });
  if (obj == nullptr || !route->accepts(obj, route->type)) return true;

  // An EC key on an SM2-range curve is an SM2 key. Without a key management of that name under
  // the record's query the chain cannot make a key either.
  const char* name = route->keymgmt;
  if (route->type == EVP_PKEY_EC &&
      (EC_KEY_get_flags(static_cast<EC_KEY*>(obj)) & EC_FLAG_SM2_RANGE) != 0)
    name = "SM2";
  EVP_KEYMGMT* km = EVP_KEYMGMT_fetch(key->libctx, name, key->propq);
  if (km == nullptr) return true;
  auto free_km = tsrl::scope_exit([&] { EVP_KEYMGMT_free(km); });
  if (!takes_key_objects(km) || !evp_keymgmt_has_load(km)) return false;
  route->set_libctx(obj, tsrl_provider_libctx(EVP_KEYMGMT_get0_provider(km)));
  // The key management takes the object and clears the reference it was handed.
  void* keydata = evp_keymgmt_load(km, &obj, sizeof(obj));
  if (keydata == nullptr) return true;
  if ((*ppkey = evp_keymgmt_util_make_pkey(km, keydata)) == nullptr)
    evp_keymgmt_freedata(km, keydata);
  return true;
}
