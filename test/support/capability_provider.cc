#include "support/capability_provider.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::test {
namespace {

constexpr char kProps[] = "provider=tlscaps";
// What the KEM is built on.
constexpr char kDefaultProps[] = "provider=default";
constexpr size_t kRawLen = 32;  // X25519 keys, enc and the shared secret alike
// Key selections of key management.
constexpr int kSelectPrivate = 0x01;
constexpr int kSelectPublic = 0x02;

// The library context the provider was loaded into: its KEM computes there.
TSRL_LIB_CTX* g_libctx = nullptr;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PctxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// A key: an X25519 key of the default provider (none for a key with parameters only).
struct KemKey {
  EVP_PKEY* x = nullptr;
  bool priv = false;
  ~KemKey() { EVP_PKEY_free(x); }
};

void* key_new(void*) { return new KemKey; }
void key_free(void* k) { delete static_cast<KemKey*>(k); }
int key_has(const void* vk, int selection) {
  const auto* k = static_cast<const KemKey*>(vk);
  if ((selection & kSelectPrivate) != 0 && !k->priv) return 0;
  if ((selection & kSelectPublic) != 0 && k->x == nullptr) return 0;
  return 1;
}

bool raw_public(const KemKey& k, unsigned char out[kRawLen]) {
  size_t len = kRawLen;
  return k.x != nullptr && EVP_PKEY_get_raw_public_key(k.x, out, &len) == 1 && len == kRawLen;
}

int key_get_params(void* vk, TSRL_PARAM params[]) {
  const auto* k = static_cast<KemKey*>(vk);
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "bits")) != nullptr && !TSRL_PARAM_set_int(p, 253)) return 0;
  if ((p = TSRL_PARAM_locate(params, "security-bits")) != nullptr && !TSRL_PARAM_set_int(p, 128))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "max-size")) != nullptr &&
      !TSRL_PARAM_set_int(p, static_cast<int>(kRawLen)))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "encoded-pub-key")) != nullptr) {
    unsigned char pub[kRawLen];
    if (!raw_public(*k, pub) || !TSRL_PARAM_set_octet_string(p, pub, kRawLen)) return 0;
  }
  return 1;
}
constexpr TSRL_PARAM kKeyGettable[] = {
    {"bits", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {"security-bits", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {"max-size", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {"encoded-pub-key", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* key_gettable(void*) { return kKeyGettable; }

// Sets the key from a raw private or public value.
bool set_raw(KemKey* k, const TSRL_PARAM* p, bool priv) {
  const void* data = nullptr;
  size_t len = 0;
  if (!TSRL_PARAM_get_octet_string_ptr(p, &data, &len) || len != kRawLen) return false;
  const auto* raw = static_cast<const unsigned char*>(data);
  EVP_PKEY* x = priv ? EVP_PKEY_new_raw_private_key_ex(g_libctx, "X25519", kDefaultProps, raw, len)
                     : EVP_PKEY_new_raw_public_key_ex(g_libctx, "X25519", kDefaultProps, raw, len);
  if (x == nullptr) return false;
  EVP_PKEY_free(k->x);
  k->x = x;
  k->priv = priv;
  return true;
}

int key_set_params(void* vk, const TSRL_PARAM params[]) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "encoded-pub-key");
  return p == nullptr || set_raw(static_cast<KemKey*>(vk), p, false) ? 1 : 0;
}
constexpr TSRL_PARAM kKeySettable[] = {
    {"encoded-pub-key", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* key_settable(void*) { return kKeySettable; }

int key_import(void* vk, int, const TSRL_PARAM params[]) {
  auto* k = static_cast<KemKey*>(vk);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "priv")) return set_raw(k, p, true);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pub")) return set_raw(k, p, false);
  return 0;
}
constexpr TSRL_PARAM kKeyImportable[] = {
    {"priv", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {"pub", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* key_import_types(int) { return kKeyImportable; }

struct GenCtx {
  int selection;
};
void* gen_init(void*, int selection, const TSRL_PARAM[]) { return new GenCtx{selection}; }
int gen_set_params(void*, const TSRL_PARAM params[]) {
  // The only group is the provider's own.
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "group");
  const char* name = nullptr;
  if (p == nullptr) return 1;
  return TSRL_PARAM_get_utf8_string_ptr(p, &name) && std::strcmp(name, kCapsKemGroup) == 0 ? 1 : 0;
}
constexpr TSRL_PARAM kGenSettable[] = {
    {"group", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* gen_settable(void*, void*) { return kGenSettable; }
void gen_cleanup(void* g) { delete static_cast<GenCtx*>(g); }

EVP_PKEY* x25519_keygen() {
  PctxPtr g(EVP_PKEY_CTX_new_from_name(g_libctx, "X25519", kDefaultProps), EVP_PKEY_CTX_free);
  EVP_PKEY* x = nullptr;
  if (g == nullptr || EVP_PKEY_keygen_init(g.get()) != 1 || EVP_PKEY_keygen(g.get(), &x) != 1) {
    EVP_PKEY_free(x);
    return nullptr;
  }
  return x;
}

void* gen(void* vg, TSRL_CALLBACK*, void*) {
  auto k = std::make_unique<KemKey>();
  // A key with parameters only waits for the peer's public value.
  if ((static_cast<GenCtx*>(vg)->selection & (kSelectPrivate | kSelectPublic)) != 0) {
    k->x = x25519_keygen();
    if (k->x == nullptr) return nullptr;
    k->priv = true;
  }
  return k.release();
}

// RFC 9180 section 4.1 for DHKEM(X25519, HKDF-SHA256): suite_id "KEM" || I2OSP(0x0020, 2).
constexpr unsigned char kSuiteId[] = {'K', 'E', 'M', 0x00, 0x20};
constexpr char kVersionLabel[] = "HPKE-v1";

bool hkdf(const char* mode, const unsigned char* key, size_t keylen, const unsigned char* info,
          size_t infolen, unsigned char* out, size_t outlen) {
  EVP_KDF* kdf = EVP_KDF_fetch(g_libctx, "HKDF", kDefaultProps);
  EVP_KDF_CTX* kctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (kctx == nullptr) return false;
  TSRL_PARAM params[5];
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_utf8_string("mode", const_cast<char*>(mode), 0);
  *p++ = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0);
  *p++ = TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(key), keylen);
  if (info != nullptr)
    *p++ = TSRL_PARAM_construct_octet_string("info", const_cast<unsigned char*>(info), infolen);
  *p = TSRL_PARAM_construct_end();
  const bool ok = EVP_KDF_derive(kctx, out, outlen, params) == 1;
  EVP_KDF_CTX_free(kctx);
  return ok;
}

// A labeled input of RFC 9180 section 4: "HPKE-v1" || suite_id || label || rest, after prefix.
size_t labeled(unsigned char* buf, const unsigned char* prefix, size_t prefixlen, const char* label,
               const unsigned char* a, size_t alen, const unsigned char* b, size_t blen) {
  size_t n = 0;
  auto put = [&](const void* d, size_t l) {
    if (l != 0) std::memcpy(buf + n, d, l);
    n += l;
  };
  put(prefix, prefixlen);
  put(kVersionLabel, std::strlen(kVersionLabel));
  put(kSuiteId, sizeof(kSuiteId));
  put(label, std::strlen(label));
  put(a, alen);
  put(b, blen);
  return n;
}

// ExtractAndExpand(dh, enc || pkR): LabeledExtract with the empty salt (HKDF's default of
// zeros, the same thing) and LabeledExpand to 32 bytes.
bool extract_and_expand(const unsigned char dh[kRawLen], const unsigned char enc[kRawLen],
                        const unsigned char pkr[kRawLen], unsigned char secret[kRawLen]) {
  unsigned char buf[128];
  unsigned char prk[kRawLen];
  const size_t ikmlen = labeled(buf, nullptr, 0, "eae_prk", dh, kRawLen, nullptr, 0);
  bool ok = hkdf("EXTRACT_ONLY", buf, ikmlen, nullptr, 0, prk, sizeof(prk));
  const unsigned char length[2] = {0, static_cast<unsigned char>(kRawLen)};
  const size_t infolen = labeled(buf, length, 2, "shared_secret", enc, kRawLen, pkr, kRawLen);
  ok = ok && hkdf("EXPAND_ONLY", prk, sizeof(prk), buf, infolen, secret, kRawLen);
  TESSREL_cleanse(buf, sizeof(buf));
  TESSREL_cleanse(prk, sizeof(prk));
  return ok;
}

// DH(own, peer); an all-zero result (a low-order peer point) fails (RFC 9180 section 7.1.4).
bool x25519(EVP_PKEY* own, const unsigned char peer[kRawLen], unsigned char dh[kRawLen]) {
  PkeyPtr pub(EVP_PKEY_new_raw_public_key_ex(g_libctx, "X25519", kDefaultProps, peer, kRawLen),
              EVP_PKEY_free);
  PctxPtr d(EVP_PKEY_CTX_new_from_pkey(g_libctx, own, kDefaultProps), EVP_PKEY_CTX_free);
  size_t len = kRawLen;
  if (pub == nullptr || d == nullptr || EVP_PKEY_derive_init(d.get()) != 1 ||
      EVP_PKEY_derive_set_peer(d.get(), pub.get()) != 1 ||
      EVP_PKEY_derive(d.get(), dh, &len) != 1 || len != kRawLen)
    return false;
  unsigned char any = 0;
  for (size_t i = 0; i < kRawLen; ++i) any |= dh[i];
  return any != 0;
}

struct KemCtx {
  KemKey* key = nullptr;
};
void* kem_new(void*) { return new KemCtx; }
void kem_free(void* c) { delete static_cast<KemCtx*>(c); }
int kem_init(void* vc, void* vk, const TSRL_PARAM[]) {
  auto* k = static_cast<KemKey*>(vk);
  if (k == nullptr || k->x == nullptr) return 0;
  static_cast<KemCtx*>(vc)->key = k;
  return 1;
}

int kem_encapsulate(void* vc, unsigned char* out, size_t* outlen, unsigned char* secret,
                    size_t* secretlen) {
  const KemKey* k = static_cast<KemCtx*>(vc)->key;
  if (out == nullptr || secret == nullptr) {
    if (outlen != nullptr) *outlen = kRawLen;
    if (secretlen != nullptr) *secretlen = kRawLen;
    return 1;
  }
  if (*outlen < kRawLen || *secretlen < kRawLen) return 0;
  unsigned char pkr[kRawLen], dh[kRawLen];
  PkeyPtr eph(x25519_keygen(), EVP_PKEY_free);
  size_t len = kRawLen;
  if (!raw_public(*k, pkr) || eph == nullptr ||
      EVP_PKEY_get_raw_public_key(eph.get(), out, &len) != 1 || len != kRawLen)
    return 0;
  const bool ok = x25519(eph.get(), pkr, dh) && extract_and_expand(dh, out, pkr, secret);
  TESSREL_cleanse(dh, sizeof(dh));
  if (!ok) return 0;
  *outlen = kRawLen;
  *secretlen = kRawLen;
  return 1;
}

int kem_decapsulate(void* vc, unsigned char* out, size_t* outlen, const unsigned char* in,
                    size_t inlen) {
  const KemKey* k = static_cast<KemCtx*>(vc)->key;
  if (out == nullptr) {
    if (outlen == nullptr) return 0;
    *outlen = kRawLen;
    return 1;
  }
  if (!k->priv || inlen != kRawLen || *outlen < kRawLen) return 0;
  unsigned char pkr[kRawLen], dh[kRawLen];
  const bool ok =
      raw_public(*k, pkr) && x25519(k->x, in, dh) && extract_and_expand(dh, in, pkr, out);
  TESSREL_cleanse(dh, sizeof(dh));
  if (!ok) return 0;
  *outlen = kRawLen;
  return 1;
}

#define FN(f) reinterpret_cast<void (*)()>(f)
const TSRL_DISPATCH kKeymgmt[] = {
    {TSRL_FUNC_KEYMGMT_NEW, FN(key_new)},
    {TSRL_FUNC_KEYMGMT_FREE, FN(key_free)},
    {TSRL_FUNC_KEYMGMT_HAS, FN(key_has)},
    {TSRL_FUNC_KEYMGMT_GET_PARAMS, FN(key_get_params)},
    {TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, FN(key_gettable)},
    {TSRL_FUNC_KEYMGMT_SET_PARAMS, FN(key_set_params)},
    {TSRL_FUNC_KEYMGMT_SETTABLE_PARAMS, FN(key_settable)},
    {TSRL_FUNC_KEYMGMT_IMPORT, FN(key_import)},
    {TSRL_FUNC_KEYMGMT_IMPORT_TYPES, FN(key_import_types)},
    {TSRL_FUNC_KEYMGMT_GEN_INIT, FN(gen_init)},
    {TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, FN(gen_set_params)},
    {TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, FN(gen_settable)},
    {TSRL_FUNC_KEYMGMT_GEN, FN(gen)},
    {TSRL_FUNC_KEYMGMT_GEN_CLEANUP, FN(gen_cleanup)},
    {0, nullptr},
};
const TSRL_DISPATCH kKem[] = {
    {TSRL_FUNC_KEM_NEWCTX, FN(kem_new)},
    {TSRL_FUNC_KEM_FREECTX, FN(kem_free)},
    {TSRL_FUNC_KEM_ENCAPSULATE_INIT, FN(kem_init)},
    {TSRL_FUNC_KEM_ENCAPSULATE, FN(kem_encapsulate)},
    {TSRL_FUNC_KEM_DECAPSULATE_INIT, FN(kem_init)},
    {TSRL_FUNC_KEM_DECAPSULATE, FN(kem_decapsulate)},
    {0, nullptr},
};

const TSRL_ALGORITHM kKeymgmts[] = {
    {kCapsKemKeyType, kProps, kKeymgmt, "DHKEM(X25519, HKDF-SHA256) keys"},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kKems[] = {
    {kCapsKemKeyType, kProps, kKem, "DHKEM(X25519, HKDF-SHA256)"},
    {nullptr, nullptr, nullptr, nullptr},
};

const TSRL_ALGORITHM* query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  switch (operation_id) {
    case TSRL_OP_KEYMGMT:
      return kKeymgmts;
    case TSRL_OP_KEM:
      return kKems;
    default:
      return nullptr;
  }
}

int tls_group(TSRL_CALLBACK* cb, void* arg) {
  unsigned int id = kCapsKemGroupId, secbits = 128, is_kem = 1;
  int min_tls = 0x0304, max_tls = 0, min_dtls = -1, max_dtls = -1;
  TSRL_PARAM record[] = {
      TSRL_PARAM_construct_utf8_string("tls-group-name", const_cast<char*>(kCapsKemGroup), 0),
      TSRL_PARAM_construct_utf8_string("tls-group-name-internal", const_cast<char*>(kCapsKemGroup),
                                       0),
      TSRL_PARAM_construct_utf8_string("tls-group-alg", const_cast<char*>(kCapsKemKeyType), 0),
      TSRL_PARAM_construct_uint("tls-group-id", &id),
      TSRL_PARAM_construct_uint("tls-group-sec-bits", &secbits),
      TSRL_PARAM_construct_uint("tls-group-is-kem", &is_kem),
      TSRL_PARAM_construct_int("tls-min-tls", &min_tls),
      TSRL_PARAM_construct_int("tls-max-tls", &max_tls),
      TSRL_PARAM_construct_int("tls-min-dtls", &min_dtls),
      TSRL_PARAM_construct_int("tls-max-dtls", &max_dtls),
      TSRL_PARAM_construct_end(),
  };
  return cb(record, arg);
}

int get_capabilities(void*, const char* capability, TSRL_CALLBACK* cb, void* arg) {
  if (strcasecmp(capability, "TLS-GROUP") == 0) return tls_group(cb, arg);
  return 0;
}

void teardown(void*) {}
const TSRL_DISPATCH kProvider[] = {
    {TSRL_FUNC_PROVIDER_TEARDOWN, FN(teardown)},
    {TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(query)},
    {TSRL_FUNC_PROVIDER_GET_CAPABILITIES, FN(get_capabilities)},
    {0, nullptr},
};
#undef FN

int caps_init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out,
              void** provctx) {
  *out = kProvider;
  *provctx = nullptr;
  return 1;
}

}  // namespace

TSRL_PROVIDER* load_capability_provider(TSRL_LIB_CTX* libctx) {
  g_libctx = libctx;
  if (TSRL_PROVIDER_add_builtin(libctx, kCapsProviderName, caps_init) != 1) return nullptr;
  return TSRL_PROVIDER_load(libctx, kCapsProviderName);
}

}  // namespace tsrl::test
