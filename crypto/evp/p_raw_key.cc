// Keys made from and read as their raw octets (the X25519, X448, Ed25519, Ed448 and MAC keys),
// and the CMAC key. A provider builds the key from data when it knows the type; a legacy method
// (or an engine that claims the type) serves the rest.
#include "internal/asn1_ameth.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "tessrel/ameth.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"

namespace {

// The key-management selections of the private and the public key.
constexpr int kSelectPrivate = 0x01;
constexpr int kSelectPublic = 0x02;

const char* raw_key_name(bool priv) { return priv ? "priv" : "pub"; }

// The key through the provider's from-data operation; *fall_back is set when the type is
// not one the providers build, so that the legacy path takes over.
EVP_PKEY* raw_key_from_provider(TSRL_LIB_CTX* libctx, const char* name, const char* propq,
                                const unsigned char* key, size_t len, bool priv, bool* fall_back) {
  *fall_back = false;
  // Without a context the result is null while *fall_back stays false, so the caller gives up
  // instead of trying the legacy path.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(libctx, name, propq);
  if (ctx == nullptr) return nullptr;
  EVP_PKEY* pk = nullptr;
  (void)ERR_set_mark();
  // The init result alone decides whether to fall back. Once it succeeds, the mark is dropped but
  // the errors stay, and a later failure counts as a real one.
  if (EVP_PKEY_fromdata_init(ctx) == 1) {
    (void)ERR_clear_last_mark();
    TSRL_PARAM params[2] = {
        TSRL_PARAM_construct_octet_string(raw_key_name(priv), const_cast<unsigned char*>(key), len),
        TSRL_PARAM_construct_end()};
    // The selection is the key pair even when only a public key is given; which half the octets
    // are is told by the parameter's name, "priv" or "pub".
    if (EVP_PKEY_fromdata(ctx, &pk, EVP_PKEY_KEYPAIR, params) != 1) {
      EVP_PKEY_free(pk);
      pk = nullptr;
      ERR_raise(ERR_LIB_EVP, EVP_R_KEY_SETUP_FAILED);
    }
  } else {
    // The providers do not build this type: no trace of the attempt is left.
    (void)ERR_pop_to_mark();
    *fall_back = true;
  }
  EVP_PKEY_CTX_free(ctx);
  return pk;
}

// Makes an empty key, gives it the type's method, then lets that method's setter fill it from the
// octets. The key is handed to the caller only when the setter succeeds; otherwise it is freed
// here and null is returned.
EVP_PKEY* raw_key_from_legacy(const char* name, int type, ENGINE* e, const unsigned char* key,
                              size_t len, bool priv) {
  EVP_PKEY* pk = EVP_PKEY_new();
  if (pk == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  const EVP_PKEY_ASN1_METHOD* ameth = nullptr;
  // When the type cannot be set, ameth stays null, so the setter step is skipped and the key is
  // freed below.
  if (evp_pkey_set_type_ex(pk, e, type, name, -1)) ameth = pk->asn1_method;
  int ok = 0;
  if (ameth != nullptr) {
    auto setter = priv ? ameth->set_priv_key : ameth->set_pub_key;
    // A method may lack a setter for this half of the key, which is reported as unsupported; a
    // setter that returns 0 is reported as a setup failure.
    if (setter == nullptr)
      ERR_raise(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    else if (!(ok = tsrl::bridge::call(setter, pk, key, len)))
      ERR_raise(ERR_LIB_EVP, EVP_R_KEY_SETUP_FAILED);
  }
  if (ok) return pk;
  EVP_PKEY_free(pk);
  return nullptr;
}

// Chooses the path. An engine passed by the caller, or one that claims the type, leads straight to
// the legacy method; otherwise the provider goes first and the legacy method follows only if it
// sets fall_back.
EVP_PKEY* new_raw_key_int(TSRL_LIB_CTX* libctx, const char* name, const char* propq, int type,
                          ENGINE* e, const unsigned char* key, size_t len, bool priv) {
  bool claimed = false;
  if (e == nullptr) {
    // An engine that claims the type keeps it on the legacy path.
    ENGINE* found = nullptr;
    if (name != nullptr)
      (void)EVP_PKEY_asn1_find_str(&found, name, -1);
    else if (type != EVP_PKEY_NONE)
      (void)EVP_PKEY_asn1_find(&found, type);
    claimed = found != nullptr;
    // The engine found serves only as a yes or no, so its reference is released at once and e goes
    // on to the legacy path still null.
    ENGINE_finish(found);
  }
  if (e == nullptr && !claimed) {
    bool fall_back = false;
    // Callers that give a number instead of a name have it turned into the object's short name,
    // since the provider path looks types up by name.
    EVP_PKEY* pk = raw_key_from_provider(libctx, name != nullptr ? name : OBJ_nid2sn(type), propq,
                                         key, len, priv, &fall_back);
    // A null pk is returned as it is: octets the provider rejected are not tried again on the
    // legacy path.
    if (!fall_back) return pk;
  }
  return raw_key_from_legacy(name, type, e, key, len, priv);
}

// Where the export of a raw key lands: the caller's buffer (or none) and its length.
struct RawKeyDetails {
  // Null when the caller only wants the length.
  unsigned char** key;
  // Holds the buffer's capacity on the way in and the key's length on the way out.
  size_t* len;
  int selection;
};

// Callback of the key export: picks the one parameter that matches the selection and copies it
// out. Returning 0, as when the exported parameters lack that half, reports failure to the export.
int get_raw_key_details(const TSRL_PARAM params[], void* arg) {
  auto* raw = static_cast<RawKeyDetails*>(arg);
  const char* name = raw->selection == kSelectPrivate  ? "priv"
                     : raw->selection == kSelectPublic ? "pub"
                                                       : nullptr;
  if (name == nullptr) return 0;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, name);
  if (p == nullptr) return 0;
  // The capacity is read from *raw->len before the call overwrites it. With a 32-byte buffer and
  // *len = 32, an X25519 key is copied and *len stays 32; with no buffer the limit is 0 and only
  // the length is stored.
  return TSRL_PARAM_get_octet_string(p, reinterpret_cast<void**>(raw->key),
                                     raw->key == nullptr ? 0 : *raw->len, raw->len);
}

// A key with a key management is exported through the callback above; one without uses its legacy
// method's getter. len is required even when buf is null.
int get_raw_key(const EVP_PKEY* pk, unsigned char* buf, size_t* len, bool priv) {
  if (pk == nullptr || len == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (pk->keymgmt != nullptr) {
    // raw.key points at this function's own buf parameter, so raw is valid only during the export
    // call below.
    RawKeyDetails raw{buf != nullptr ? &buf : nullptr, len, priv ? kSelectPrivate : kSelectPublic};
    return evp_keymgmt_util_export(pk, raw.selection, get_raw_key_details, &raw);
  }
  const EVP_PKEY_ASN1_METHOD* ameth = pk->asn1_method;
  // A key with neither a key management nor a method ends up with no getter and gets the same
  // error as a type without raw octets.
  auto getter = ameth == nullptr ? nullptr : priv ? ameth->get_priv_key : ameth->get_pub_key;
  if (getter == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  if (!tsrl::bridge::call(getter, pk, buf, len))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_GET_RAW_KEY_FAILED);
  return 1;
}

}  // namespace

extern "C" {

EVP_PKEY* EVP_PKEY_new_raw_private_key_ex(TSRL_LIB_CTX* libctx, const char* keytype,
                                          const char* propq, const unsigned char* priv,
                                          size_t len) {
  return new_raw_key_int(libctx, keytype, propq, EVP_PKEY_NONE, nullptr, priv, len, true);
}

// Here the number identifies the type and the name stays null, the reverse of the _ex form, which
// passes EVP_PKEY_NONE with a name. A null library context means the default one.
EVP_PKEY* EVP_PKEY_new_raw_private_key(int type, ENGINE* e, const unsigned char* priv, size_t len) {
  return new_raw_key_int(nullptr, nullptr, nullptr, type, e, priv, len, true);
}

EVP_PKEY* EVP_PKEY_new_raw_public_key_ex(TSRL_LIB_CTX* libctx, const char* keytype,
                                         const char* propq, const unsigned char* pub, size_t len) {
  return new_raw_key_int(libctx, keytype, propq, EVP_PKEY_NONE, nullptr, pub, len, false);
}

EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE* e, const unsigned char* pub, size_t len) {
  return new_raw_key_int(nullptr, nullptr, nullptr, type, e, pub, len, false);
}

int EVP_PKEY_get_raw_private_key(const EVP_PKEY* pk, unsigned char* priv, size_t* len) {
  return get_raw_key(pk, priv, len, true);
}

int EVP_PKEY_get_raw_public_key(const EVP_PKEY* pk, unsigned char* pub, size_t* len) {
  return get_raw_key(pk, pub, len, false);
}

// Builds the key through from-data only, with no legacy fallback. The engine and the cipher are
// passed on by id and name, not as objects.
EVP_PKEY* EVP_PKEY_new_CMAC_key(ENGINE* e, const unsigned char* priv, size_t len,
                                const EVP_CIPHER* cipher) {
  const char* engine_id = e != nullptr ? ENGINE_get_id(e) : nullptr;
  const char* cipher_name = cipher != nullptr ? EVP_CIPHER_get0_name(cipher) : nullptr;
  // Covers both a null cipher and one without a name, before anything is allocated.
  if (cipher_name == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_KEY_SETUP_FAILED);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "CMAC", nullptr);
  if (ctx == nullptr) return nullptr;
  EVP_PKEY* pk = nullptr;
  // With no engine the third entry already ends the list, and the fourth is then never reached;
  // with one, the fourth is the terminator.
  TSRL_PARAM params[4] = {
      TSRL_PARAM_construct_octet_string("priv", const_cast<unsigned char*>(priv), len),
      TSRL_PARAM_construct_utf8_string("cipher", const_cast<char*>(cipher_name), 0),
      engine_id != nullptr
          ? TSRL_PARAM_construct_utf8_string("engine", const_cast<char*>(engine_id), 0)
          : TSRL_PARAM_construct_end(),
      TSRL_PARAM_construct_end()};
  if (EVP_PKEY_fromdata_init(ctx) <= 0 ||
      EVP_PKEY_fromdata(ctx, &pk, EVP_PKEY_KEYPAIR, params) <= 0) {
    // pk is still null if the init failed, and EVP_PKEY_free accepts that; resetting it afterwards
    // keeps a freed pointer from being returned.
    EVP_PKEY_free(pk);
    pk = nullptr;
    ERR_raise(ERR_LIB_EVP, EVP_R_KEY_SETUP_FAILED);
  }
  EVP_PKEY_CTX_free(ctx);
  return pk;
}

}  // extern "C"
