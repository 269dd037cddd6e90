/*
 * Implements a built-in provider that offers a KEM group and a signature scheme to TLS, with the
 * arithmetic done by the default provider's X25519 and Ed25519. load_capability_provider sets the
 * library context and registers caps_init, which picks up the core's stream calls and hands back
 * the provider's dispatch table. From there the library reaches the algorithm tables through query
 * and the TLS records through get_capabilities. Key management creates RawKey objects, which the
 * KEM and signature contexts only borrow. The library context, stream calls and corruption switch
 * are file-wide state, shared by every instance of the provider.
 */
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
// What the algorithms are built on.
constexpr char kDefaultProps[] = "provider=default";
constexpr size_t kRawLen = 32;  // raw keys, enc and the shared secret alike
// Key selections of key management.
constexpr int kSelectPrivate = 0x01;
constexpr int kSelectPublic = 0x02;

// The library context the provider was loaded into: its algorithms compute there.
TSRL_LIB_CTX* g_libctx = nullptr;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PctxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// A key of either type: a key of the default provider that does the work ("X25519" for the
// KEM, "ED25519" for the signature), none for a key with parameters only. Both have 32-byte raw
// keys.
constexpr char kX25519[] = "X25519";
constexpr char kEd25519[] = "ED25519";
struct RawKey {
  // Points at kX25519 or kEd25519 itself, not at a copy of the text, because gen_set_params tells
  // the key types apart by address.
  const char* base;
  EVP_PKEY* key = nullptr;
  bool priv = false;
  // The key is owned here, and the implicit copy constructor would duplicate only the pointer. A
  // RawKey may therefore be copied only while key is still null, as gen does.
  ~RawKey() { EVP_PKEY_free(key); }
};

// Generates a key pair in the default provider and gives the caller ownership, or returns null if
// any step fails. It serves both the long-term keys of gen and the ephemeral key of each
// encapsulation.
EVP_PKEY* base_keygen(const char* base) {
  PctxPtr g(EVP_PKEY_CTX_new_from_name(g_libctx, base, kDefaultProps), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (g == nullptr || EVP_PKEY_keygen_init(g.get()) != 1 || EVP_PKEY_keygen(g.get(), &key) != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

// The algorithm is a template argument because the dispatch entry carries no argument that could
// name it; each key management table instantiates its own version. The new object has no key until
// an import, a set-params call or a decoder fills it.
template <const char* Base>
void* key_new(void*) {
  return new RawKey{Base};
}
void key_free(void* k) { delete static_cast<RawKey*>(k); }
// Every requested part must be present, so a selection of 0 or of parameters alone succeeds even
// for an empty key. The private part is judged by the priv flag, since the underlying key object
// exists for public-only keys too.
int key_has(const void* vk, int selection) {
  const auto* k = static_cast<const RawKey*>(vk);
  if ((selection & kSelectPrivate) != 0 && !k->priv) return 0;
  if ((selection & kSelectPublic) != 0 && k->key == nullptr) return 0;
  return 1;
}

// Works for private keys as well, whose public half the default provider supplies. len goes in as
// the buffer's capacity and comes back as the size written, hence the second check. Fails for a
// key with parameters only.
bool raw_public(const RawKey& k, unsigned char out[kRawLen]) {
  size_t len = kRawLen;
  return k.key != nullptr && EVP_PKEY_get_raw_public_key(k.key, out, &len) == 1 && len == kRawLen;
}
// Compares public values whatever the selection says, so a private key matches its own public-only
// counterpart. A key with parameters only has nothing to compare and matches no key.
int key_match(const void* va, const void* vb, int) {
  unsigned char a[kRawLen], b[kRawLen];
  return raw_public(*static_cast<const RawKey*>(va), a) &&
                 raw_public(*static_cast<const RawKey*>(vb), b) && std::memcmp(a, b, kRawLen) == 0
             ? 1
             : 0;
}

// Sets the key from a raw private or public value.
bool set_raw(RawKey* k, const unsigned char* raw, size_t len, bool priv) {
  if (len != kRawLen) return false;
  EVP_PKEY* key = priv ? EVP_PKEY_new_raw_private_key_ex(g_libctx, k->base, kDefaultProps, raw, len)
                       : EVP_PKEY_new_raw_public_key_ex(g_libctx, k->base, kDefaultProps, raw, len);
  // The new key is complete before the old one is released, so a rejected value leaves k as it
  // was.
  if (key == nullptr) return false;
  EVP_PKEY_free(k->key);
  k->key = key;
  k->priv = priv;
  return true;
}
// Takes the value straight from the parameter's own storage. A parameter that is not an octet
// string fails here, and one of the wrong length fails in the overload above.
bool set_raw(RawKey* k, const TSRL_PARAM* p, bool priv) {
  const void* data = nullptr;
  size_t len = 0;
  return TSRL_PARAM_get_octet_string_ptr(p, &data, &len) &&
         set_raw(k, static_cast<const unsigned char*>(data), len, priv);
}

int key_import(void* vk, int, const TSRL_PARAM params[]) {
  auto* k = static_cast<RawKey*>(vk);
  // A private value wins when both are given, since the public one follows from it. If it is
  // malformed the import fails; there is no fallback to "pub".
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

// The sizes every key answers.
bool key_sizes(TSRL_PARAM params[], int bits, int max_size) {
  TSRL_PARAM* p;
  // Each clause passes when the caller did not ask for that size, so the chain fails only when a
  // requested value cannot be stored.
  return ((p = TSRL_PARAM_locate(params, "bits")) == nullptr || TSRL_PARAM_set_int(p, bits)) &&
         ((p = TSRL_PARAM_locate(params, "security-bits")) == nullptr ||
          TSRL_PARAM_set_int(p, 128)) &&
         ((p = TSRL_PARAM_locate(params, "max-size")) == nullptr ||
          TSRL_PARAM_set_int(p, max_size));
}

// The KEM's keys also take and give the raw public key as "encoded-pub-key".
int kem_key_get_params(void* vk, TSRL_PARAM params[]) {
  if (!key_sizes(params, 253, static_cast<int>(kRawLen))) return 0;
  // The public value is needed only on request, so a key with parameters only can still report its
  // sizes.
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "encoded-pub-key")) {
    unsigned char pub[kRawLen];
    if (!raw_public(*static_cast<RawKey*>(vk), pub) ||
        !TSRL_PARAM_set_octet_string(p, pub, kRawLen))
      return 0;
  }
  return 1;
}
constexpr TSRL_PARAM kKemKeyGettable[] = {
    {"bits", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {"security-bits", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {"max-size", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {"encoded-pub-key", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* kem_key_gettable(void*) { return kKemKeyGettable; }
int kem_key_set_params(void* vk, const TSRL_PARAM params[]) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "encoded-pub-key");
  // The conditional applies to the whole || expression: an absent parameter is success, a present
  // one must be accepted. This is how a key with parameters only receives the peer's public value.
  // It also clears priv, so a key set this way can encapsulate but not decapsulate.
  return p == nullptr || set_raw(static_cast<RawKey*>(vk), p, false) ? 1 : 0;
}
constexpr TSRL_PARAM kKemKeySettable[] = {
    {"encoded-pub-key", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* kem_key_settable(void*) { return kKemKeySettable; }

// What gen needs to remember between gen_init and the generation itself: which algorithm to use
// and which parts of the key were asked for.
struct GenCtx {
  const char* base;
  int selection;
};
template <const char* Base>
void* gen_init(void*, int selection, const TSRL_PARAM[]) {
  return new GenCtx{Base, selection};
}
// The KEM's only group is the provider's own; the signature keys take no parameters.
int gen_set_params(void* vg, const TSRL_PARAM params[]) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "group");
  const char* name = nullptr;
  if (p == nullptr) return 1;
  // Comparing addresses is enough because gen_init stores the array itself. A signature key that
  // is given a group fails here, while leaving the group out is fine for both types.
  return static_cast<GenCtx*>(vg)->base == kX25519 && TSRL_PARAM_get_utf8_string_ptr(p, &name) &&
                 std::strcmp(name, kCapsKemGroup) == 0
             ? 1
             : 0;
}
constexpr TSRL_PARAM kGenSettable[] = {
    {"group", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* gen_settable(void*, void*) { return kGenSettable; }
void gen_cleanup(void* g) { delete static_cast<GenCtx*>(g); }

void* gen(void* vg, TSRL_CALLBACK*, void*) {
  const auto* g = static_cast<GenCtx*>(vg);
  // The temporary is copied while its key is null, so destroying it frees nothing. The unique_ptr
  // then releases the object if generation fails below.
  auto k = std::make_unique<RawKey>(RawKey{g->base});
  // A key with parameters only waits for the peer's public value.
  if ((g->selection & (kSelectPrivate | kSelectPublic)) != 0) {
    k->key = base_keygen(g->base);
    if (k->key == nullptr) return nullptr;
    k->priv = true;
  }
  // Ownership passes to the library, which returns the object through key_free.
  return k.release();
}

// RFC 9180 section 4.1 for DHKEM(X25519, HKDF-SHA256): suite_id "KEM" || I2OSP(0x0020, 2).
constexpr unsigned char kSuiteId[] = {'K', 'E', 'M', 0x00, 0x20};
constexpr char kVersionLabel[] = "HPKE-v1";

// Runs one HKDF step in the given mode. extract_and_expand calls it once to extract, without info,
// and once to expand, with info.
bool hkdf(const char* mode, const unsigned char* key, size_t keylen, const unsigned char* info,
          size_t infolen, unsigned char* out, size_t outlen) {
  EVP_KDF* kdf = EVP_KDF_fetch(g_libctx, "HKDF", kDefaultProps);
  EVP_KDF_CTX* kctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context keeps its own reference to the algorithm, so this one can go at once, whether or
  // not the context was created.
  EVP_KDF_free(kdf);
  if (kctx == nullptr) return false;
  // Room for mode, digest, key, the optional info and the terminator.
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
    // The unused parts arrive as null with length 0, and memcpy must not be given a null pointer
    // even for zero bytes.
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
  // labeled does not check bounds, so this must hold the longer input. The extract input takes 7 +
  // 5 + 7 + 32 = 51 bytes, the expand input 2 + 7 + 5 + 13 + 32 + 32 = 91. A longer label or
  // another field has to be counted against the 128.
  unsigned char buf[128];
  unsigned char prk[kRawLen];
  const size_t ikmlen = labeled(buf, nullptr, 0, "eae_prk", dh, kRawLen, nullptr, 0);
  bool ok = hkdf("EXTRACT_ONLY", buf, ikmlen, nullptr, 0, prk, sizeof(prk));
  // The output length as two big-endian bytes, {0, 32}, which the expand input starts with.
  const unsigned char length[2] = {0, static_cast<unsigned char>(kRawLen)};
  // The buffer is reused only after the extract step has consumed its first contents, so these two
  // steps cannot be swapped or merged.
  const size_t infolen = labeled(buf, length, 2, "shared_secret", enc, kRawLen, pkr, kRawLen);
  ok = ok && hkdf("EXPAND_ONLY", prk, sizeof(prk), buf, infolen, secret, kRawLen);
  // Both buffers are wiped on failure too, which is why errors are collected in ok instead of
  // returning early.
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
  // ORs all the bytes together without an early exit; the result is 0 only if every byte of dh is
  // 0. dh may already be filled when this returns false, so the callers wipe it either way.
  unsigned char any = 0;
  for (size_t i = 0; i < kRawLen; ++i) any |= dh[i];
  return any != 0;
}

// Borrows the key: kem_init stores the pointer without taking a reference and kem_free leaves it
// alone, so the key has to outlive the context's use of it.
struct KemCtx {
  RawKey* key = nullptr;
};
void* kem_new(void*) { return new KemCtx; }
void kem_free(void* c) { delete static_cast<KemCtx*>(c); }
// Serves both directions. It asks only for some key, because encapsulation needs just the public
// value; kem_decapsulate checks for the private one itself.
int kem_init(void* vc, void* vk, const TSRL_PARAM[]) {
  auto* k = static_cast<RawKey*>(vk);
  if (k == nullptr || k->key == nullptr) return 0;
  static_cast<KemCtx*>(vc)->key = k;
  return 1;
}

int kem_encapsulate(void* vc, unsigned char* out, size_t* outlen, unsigned char* secret,
                    size_t* secretlen) {
  const RawKey* k = static_cast<KemCtx*>(vc)->key;
  // Either buffer being null makes this a size query: the sizes are reported through whichever
  // length pointers are given and no key is generated. Past this point both length pointers must
  // be valid.
  if (out == nullptr || secret == nullptr) {
    if (outlen != nullptr) *outlen = kRawLen;
    if (secretlen != nullptr) *secretlen = kRawLen;
    return 1;
  }
  if (*outlen < kRawLen || *secretlen < kRawLen) return 0;
  unsigned char pkr[kRawLen], dh[kRawLen];
  // A fresh key pair for each call, so encapsulating twice to the same key gives different outputs
  // and secrets. Its public half is written to out as enc.
  PkeyPtr eph(base_keygen(kX25519), EVP_PKEY_free);
  size_t len = kRawLen;
  if (!raw_public(*k, pkr) || eph == nullptr ||
      EVP_PKEY_get_raw_public_key(eph.get(), out, &len) != 1 || len != kRawLen)
    return 0;
  // out already holds enc here and is read back as an input of the key derivation, so it must be
  // filled before this line. The recipient's public value goes in as well, and kem_decapsulate
  // feeds the same two values in the same order to reach the same secret.
  const bool ok = x25519(eph.get(), pkr, dh) && extract_and_expand(dh, out, pkr, secret);
  TESSREL_cleanse(dh, sizeof(dh));
  if (!ok) return 0;
  *outlen = kRawLen;
  *secretlen = kRawLen;
  return 1;
}

int kem_decapsulate(void* vc, unsigned char* out, size_t* outlen, const unsigned char* in,
                    size_t inlen) {
  const RawKey* k = static_cast<KemCtx*>(vc)->key;
  if (out == nullptr) {
    if (outlen == nullptr) return 0;
    *outlen = kRawLen;
    return 1;
  }
  // The size query above works without a private key; the operation itself does not. enc has one
  // valid length, while the output buffer may be larger than needed.
  if (!k->priv || inlen != kRawLen || *outlen < kRawLen) return 0;
  unsigned char pkr[kRawLen], dh[kRawLen];
  // The recipient's public value is recomputed from its own key, and in takes the place that the
  // ephemeral public value had on the sending side.
  const bool ok =
      raw_public(*k, pkr) && x25519(k->key, in, dh) && extract_and_expand(dh, in, pkr, out);
  TESSREL_cleanse(dh, sizeof(dh));
  if (!ok) return 0;
  *outlen = kRawLen;
  return 1;
}

// The signature scheme: Ed25519 keys and signatures of the default provider under a key type
// of the provider's own.
bool g_corrupt_signatures = false;

// The core's stream calls, for the encoder and the decoder.
using BioReadFn = int(TSRL_CORE_BIO*, void*, size_t, size_t*);
using BioWriteFn = int(TSRL_CORE_BIO*, const void*, size_t, size_t*);
// Filled in by caps_init. While they are null, spki_encode fails and spki_decode sees an empty
// stream, which it passes over.
BioReadFn* g_bio_read = nullptr;
BioWriteFn* g_bio_write = nullptr;

constexpr size_t kEdSigLen = 64;
// The SubjectPublicKeyInfo up to the key bytes: the algorithm is the OID alone (as for
// Ed25519, RFC 8410 section 3), the key a BIT STRING of 32 bytes.
constexpr unsigned char kSpkiPrefix[] = {0x30, 0x3b, 0x30, 0x16, 0x06, 0x14, 0x69, 0x83, 0xf0, 0x9d,
                                         0xa7, 0xeb, 0xcf, 0xde, 0xe0, 0xc7, 0xa1, 0xa7, 0xb2, 0xc0,
                                         0x94, 0x8c, 0xc8, 0xf9, 0xd7, 0x76, 0x03, 0x21, 0x00};
// 29 prefix bytes and 32 key bytes, 61 in all. The prefix contains the encoded lengths, so it only
// suits a key of exactly kRawLen bytes.
constexpr size_t kSpkiLen = sizeof(kSpkiPrefix) + kRawLen;

int sig_key_get_params(void*, TSRL_PARAM params[]) {
  return key_sizes(params, 256, static_cast<int>(kEdSigLen)) ? 1 : 0;
}
constexpr TSRL_PARAM kSigKeyGettable[] = {
    {"bits", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {"security-bits", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {"max-size", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* sig_key_gettable(void*) { return kSigKeyGettable; }
// A key the decoder reported: the reference holds its address, which the load takes over.
void* sig_key_load(const void* reference, size_t size) {
  // The reference is the address of a pointer, not the key itself, so its size must be that of a
  // pointer.
  if (size != sizeof(RawKey*)) return nullptr;
  RawKey* k = nullptr;
  std::memcpy(&k, reference, sizeof(k));
  // Clearing the source is what transfers ownership. The reference is the variable k in
  // spki_decode, whose later delete then does nothing; without this the key would be freed while
  // the library still uses it.
  std::memset(const_cast<void*>(reference), 0, sizeof(k));
  return k;
}

// Borrows its key under the same rule as KemCtx.
struct SigCtx {
  RawKey* key = nullptr;
};
void* sig_new(void*, const char*) { return new SigCtx; }
void sig_free(void* c) { delete static_cast<SigCtx*>(c); }
// The scheme signs the message itself: no digest may be named.
int sig_init(void* vc, const char* mdname, void* vk, const TSRL_PARAM[]) {
  auto* k = static_cast<RawKey*>(vk);
  // An empty digest name counts as none. A public-only key is accepted, since this function starts
  // verification as well; sig_sign is the one that insists on a private key.
  if ((mdname != nullptr && mdname[0] != '\0') || k == nullptr || k->key == nullptr) return 0;
  static_cast<SigCtx*>(vc)->key = k;
  return 1;
}
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
int sig_sign(void* vc, unsigned char* sig, size_t* siglen, size_t sigsize, const unsigned char* tbs,
             size_t tbslen) {
  const RawKey* k = static_cast<SigCtx*>(vc)->key;
  if (sig == nullptr) {
    *siglen = kEdSigLen;
    return 1;
  }
  if (!k->priv || sigsize < kEdSigLen) return 0;
  MdCtxPtr m(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Goes in as the space available and comes back as the length written, which must then be
  // exactly 64.
  size_t len = sigsize;
  if (m == nullptr ||
      EVP_DigestSignInit_ex(m.get(), nullptr, nullptr, g_libctx, kDefaultProps, k->key, nullptr) !=
          1 ||
      EVP_DigestSign(m.get(), sig, &len, tbs, tbslen) != 1 || len != kEdSigLen)
    return 0;
  // Flips the lowest bit of the last byte after a successful signature. The length stays right and
  // signing still reports success, so the damage only shows when the signature is verified.
  if (g_corrupt_signatures) sig[kEdSigLen - 1] ^= 0x01;
  *siglen = len;
  return 1;
}
int sig_verify(void* vc, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
               size_t tbslen) {
  const RawKey* k = static_cast<SigCtx*>(vc)->key;
  MdCtxPtr m(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // An invalid signature and a failed setup both give 0; the caller cannot tell them apart by the
  // result.
  return m != nullptr &&
                 EVP_DigestVerifyInit_ex(m.get(), nullptr, nullptr, g_libctx, kDefaultProps, k->key,
                                         nullptr) == 1 &&
                 EVP_DigestVerify(m.get(), sig, siglen, tbs, tbslen) == 1
             ? 1
             : 0;
}

// The encoder and decoder of the SubjectPublicKeyInfo keep no state.
int g_coder;
// The library takes a null context for a failure, so the stateless coders hand out the address of
// a dummy. It is static, hence the empty coder_free.
void* coder_new(void*) { return &g_coder; }
void coder_free(void*) {}
// Only the public bit matters: a selection of 0x03 is accepted, 0x01 alone is refused. A private
// key can be encoded too, but only its public half is written.
int coder_does_selection(void*, int selection) { return (selection & kSelectPublic) != 0 ? 1 : 0; }
int spki_encode(void*, TSRL_CORE_BIO* out, const void* obj, const TSRL_PARAM[], int selection,
                TSRL_PASSPHRASE_CALLBACK*, void*) {
  unsigned char der[kSpkiLen];
  std::memcpy(der, kSpkiPrefix, sizeof(kSpkiPrefix));
  size_t written = 0;
  // The order of the conditions matters: raw_public must have filled the tail of der before it is
  // written. A short write counts as failure.
  return obj != nullptr && (selection & kSelectPublic) != 0 && g_bio_write != nullptr &&
                 raw_public(*static_cast<const RawKey*>(obj), der + sizeof(kSpkiPrefix)) &&
                 g_bio_write(out, der, sizeof(der), &written) == 1 && written == sizeof(der)
             ? 1
             : 0;
}
int spki_decode(void*, TSRL_CORE_BIO* in, int, TSRL_CALLBACK* data_cb, void* data_cbarg,
                TSRL_PASSPHRASE_CALLBACK*, void*) {
  // One byte longer than a valid encoding, so trailing data shows up: a stream of 62 or more bytes
  // gives total 62, not 61, and is turned down. The loop goes on after short reads until the
  // buffer is full or the stream ends.
  unsigned char der[kSpkiLen + 1];
  size_t total = 0, got = 0;
  while (g_bio_read != nullptr && total < sizeof(der) &&
         g_bio_read(in, der + total, sizeof(der) - total, &got) == 1 && got != 0)
    total += got;
  // Anything else is not this decoder's: the next one may take it.
  if (total != kSpkiLen || std::memcmp(der, kSpkiPrefix, sizeof(kSpkiPrefix)) != 0) return 1;
  auto* k = new RawKey{kEd25519};
  // Returning 1 without calling data_cb means that nothing was recognised, which is not an error.
  // A key the default provider rejects is treated the same way.
  if (!set_raw(k, der + sizeof(kSpkiPrefix), kRawLen, false)) {
    delete k;
    return 1;
  }
  int object_type = TSRL_OBJECT_PKEY;
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_int("type", &object_type),
      TSRL_PARAM_construct_utf8_string("data-type", const_cast<char*>(kCapsSigKeyType), 0),
      TSRL_PARAM_construct_octet_string("reference", &k, sizeof(k)),
      TSRL_PARAM_construct_end(),
  };
  // The callback may lead to sig_key_load, which empties k through the "reference" parameter. That
  // parameter has to point at k itself for the delete below to see the change.
  const int ok = data_cb(params, data_cbarg);
  delete k;  // none when the load took it
  return ok;
}

// Dispatch entries hold one generic function type, and the library casts back to the type that
// belongs to the identifier. The compiler therefore checks neither side: a function's signature
// must match its identifier exactly.
#define FN(f) reinterpret_cast<void (*)()>(f)
const TSRL_DISPATCH kKeymgmt[] = {
    {TSRL_FUNC_KEYMGMT_NEW, FN(key_new<kX25519>)},
    {TSRL_FUNC_KEYMGMT_FREE, FN(key_free)},
    {TSRL_FUNC_KEYMGMT_HAS, FN(key_has)},
    {TSRL_FUNC_KEYMGMT_MATCH, FN(key_match)},
    {TSRL_FUNC_KEYMGMT_GET_PARAMS, FN(kem_key_get_params)},
    {TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, FN(kem_key_gettable)},
    {TSRL_FUNC_KEYMGMT_SET_PARAMS, FN(kem_key_set_params)},
    {TSRL_FUNC_KEYMGMT_SETTABLE_PARAMS, FN(kem_key_settable)},
    {TSRL_FUNC_KEYMGMT_IMPORT, FN(key_import)},
    {TSRL_FUNC_KEYMGMT_IMPORT_TYPES, FN(key_import_types)},
    {TSRL_FUNC_KEYMGMT_GEN_INIT, FN(gen_init<kX25519>)},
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

// Differs from the KEM's table in two ways: there is no setter for an encoded public key, and
// there is a load function through which decoded keys arrive.
const TSRL_DISPATCH kSigKeymgmt[] = {
    {TSRL_FUNC_KEYMGMT_NEW, FN(key_new<kEd25519>)},
    {TSRL_FUNC_KEYMGMT_FREE, FN(key_free)},
    {TSRL_FUNC_KEYMGMT_HAS, FN(key_has)},
    {TSRL_FUNC_KEYMGMT_MATCH, FN(key_match)},
    {TSRL_FUNC_KEYMGMT_GET_PARAMS, FN(sig_key_get_params)},
    {TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, FN(sig_key_gettable)},
    {TSRL_FUNC_KEYMGMT_IMPORT, FN(key_import)},
    {TSRL_FUNC_KEYMGMT_IMPORT_TYPES, FN(key_import_types)},
    {TSRL_FUNC_KEYMGMT_LOAD, FN(sig_key_load)},
    {TSRL_FUNC_KEYMGMT_GEN_INIT, FN(gen_init<kEd25519>)},
    {TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, FN(gen_set_params)},
    {TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, FN(gen_settable)},
    {TSRL_FUNC_KEYMGMT_GEN, FN(gen)},
    {TSRL_FUNC_KEYMGMT_GEN_CLEANUP, FN(gen_cleanup)},
    {0, nullptr},
};
const TSRL_DISPATCH kSignature[] = {
    {TSRL_FUNC_SIGNATURE_NEWCTX, FN(sig_new)},
    {TSRL_FUNC_SIGNATURE_FREECTX, FN(sig_free)},
    {TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, FN(sig_init)},
    {TSRL_FUNC_SIGNATURE_DIGEST_SIGN, FN(sig_sign)},
    {TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, FN(sig_init)},
    {TSRL_FUNC_SIGNATURE_DIGEST_VERIFY, FN(sig_verify)},
    {0, nullptr},
};
const TSRL_DISPATCH kEncoder[] = {
    {TSRL_FUNC_ENCODER_NEWCTX, FN(coder_new)},
    {TSRL_FUNC_ENCODER_FREECTX, FN(coder_free)},
    {TSRL_FUNC_ENCODER_DOES_SELECTION, FN(coder_does_selection)},
    {TSRL_FUNC_ENCODER_ENCODE, FN(spki_encode)},
    {0, nullptr},
};
const TSRL_DISPATCH kDecoder[] = {
    {TSRL_FUNC_DECODER_NEWCTX, FN(coder_new)},
    {TSRL_FUNC_DECODER_FREECTX, FN(coder_free)},
    {TSRL_FUNC_DECODER_DOES_SELECTION, FN(coder_does_selection)},
    {TSRL_FUNC_DECODER_DECODE, FN(spki_decode)},
    {0, nullptr},
};

// The key type answers to its OID too, as a SubjectPublicKeyInfo names it.
constexpr char kSigNames[] = "ED25519-CAPS:2.25.329800735698586629295641978511506172918";
// The two sizes include a terminator each, which together account for the colon and the one
// terminator of the joined string. The check catches a difference in length, not in spelling.
static_assert(sizeof(kSigNames) == sizeof(kCapsSigKeyType) + sizeof(kCapsSigOid));

const TSRL_ALGORITHM kKeymgmts[] = {
    {kCapsKemKeyType, kProps, kKeymgmt, "DHKEM(X25519, HKDF-SHA256) keys"},
    {kSigNames, kProps, kSigKeymgmt, "Ed25519 keys of a type of their own"},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kKems[] = {
    {kCapsKemKeyType, kProps, kKem, "DHKEM(X25519, HKDF-SHA256)"},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kSignatures[] = {
    {kSigNames, kProps, kSignature, "Ed25519 under a name of its own"},
    {nullptr, nullptr, nullptr, nullptr},
};
// The properties describe the format as well as the provider, so that a search for a DER
// SubjectPublicKeyInfo encoder can find this one. The decoder's entry does the same for input.
const TSRL_ALGORITHM kEncoders[] = {
    {kSigNames, "provider=tlscaps,output=der,structure=SubjectPublicKeyInfo", kEncoder,
     "SubjectPublicKeyInfo of the Ed25519 key type"},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kDecoders[] = {
    {kSigNames, "provider=tlscaps,input=der,structure=SubjectPublicKeyInfo", kDecoder,
     "SubjectPublicKeyInfo of the Ed25519 key type"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Leaves no_store at 0, which allows the library to cache the answer; the tables are constant and
// static, so the pointers stay valid. An operation that is not offered gives null.
const TSRL_ALGORITHM* query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  switch (operation_id) {
    case TSRL_OP_KEYMGMT:
      return kKeymgmts;
    case TSRL_OP_KEM:
      return kKems;
    case TSRL_OP_SIGNATURE:
      return kSignatures;
    case TSRL_OP_ENCODER:
      return kEncoders;
    case TSRL_OP_DECODER:
      return kDecoders;
    default:
      return nullptr;
  }
}

int tls_group(TSRL_CALLBACK* cb, void* arg) {
  unsigned int id = kCapsKemGroupId, secbits = 128, is_kem = 1;
  // 0x0304 is TLS 1.3, a maximum of 0 sets no upper limit, and -1 rules out DTLS.
  int min_tls = 0x0304, max_tls = 0, min_dtls = -1, max_dtls = -1;
  // The entries point at the local variables above, so the record is only good until the callback
  // returns.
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

// Reports the signature scheme in the same way as tls_group, from TLS 1.3 upwards with no upper
// limit.
int tls_sigalg(TSRL_CALLBACK* cb, void* arg) {
  unsigned int code = kCapsSigalgCode, secbits = 128;
  int min_tls = 0x0304, max_tls = 0;
  TSRL_PARAM record[] = {
      TSRL_PARAM_construct_utf8_string("tls-sigalg-name", const_cast<char*>(kCapsSigKeyType), 0),
      TSRL_PARAM_construct_utf8_string("tls-sigalg-iana-name", const_cast<char*>(kCapsSigalgName),
                                       0),
      TSRL_PARAM_construct_utf8_string("tls-sigalg-oid", const_cast<char*>(kCapsSigOid), 0),
      TSRL_PARAM_construct_uint("tls-sigalg-code-point", &code),
      TSRL_PARAM_construct_uint("tls-sigalg-sec-bits", &secbits),
      TSRL_PARAM_construct_int("tls-min-tls", &min_tls),
      TSRL_PARAM_construct_int("tls-max-tls", &max_tls),
      TSRL_PARAM_construct_end(),
  };
  return cb(record, arg);
}

int get_capabilities(void*, const char* capability, TSRL_CALLBACK* cb, void* arg) {
  // Each capability has a single record, so the callback's result is returned directly. Any other
  // capability name gives 0.
  if (strcasecmp(capability, "TLS-GROUP") == 0) return tls_group(cb, arg);
  if (strcasecmp(capability, "TLS-SIGALG") == 0) return tls_sigalg(cb, arg);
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

// Scans the core's functions up to the entry with identifier 0 and keeps the two stream calls. The
// provider context is null because the functions in the tables ignore that argument and use the
// file-wide state instead.
int caps_init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
              void** provctx) {
  for (; in != nullptr && in->function_id != 0; ++in) {
    if (in->function_id == TSRL_FUNC_BIO_READ_EX)
      g_bio_read = reinterpret_cast<BioReadFn*>(in->function);
    else if (in->function_id == TSRL_FUNC_BIO_WRITE_EX)
      g_bio_write = reinterpret_cast<BioWriteFn*>(in->function);
  }
  *out = kProvider;
  *provctx = nullptr;
  return 1;
}

}  // namespace

void corrupt_capability_signatures(bool on) { g_corrupt_signatures = on; }

TSRL_PROVIDER* load_capability_provider(TSRL_LIB_CTX* libctx) {
  // Must be set before the provider is used, as every fetch and key creation goes through it.
  // Loading into a second context redirects the algorithms of the first one too, so only one
  // context can be served at a time.
  g_libctx = libctx;
  // Keeps a corruption setting left over from an earlier test out of this one. A test that wants
  // bad signatures must therefore switch them on after loading.
  g_corrupt_signatures = false;
  // Registers the entry point under the provider's name, by which the load below then finds it.
  if (TSRL_PROVIDER_add_builtin(libctx, kCapsProviderName, caps_init) != 1) return nullptr;
  return TSRL_PROVIDER_load(libctx, kCapsProviderName);
}

}  // namespace tsrl::test
