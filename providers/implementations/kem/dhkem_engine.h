// The DHKEM engine of RFC 9180 section 4.1 over a key family's traits: the context with its
// recipient and sender keys, the mode and "ikme" settings, the inits, the size checks of
// encapsulation and decapsulation, and the shared secret from the Diffie-Hellman outputs and the
// encoded public keys. The traits give the family's keys and their checks, one Diffie-Hellman
// output, the encoded public keys and the ephemeral key.
//
// A traits type T has:
//   using Key, KeyRef (a tsrl::CountedRef over Key), KeyPtr (an owning pointer);
//   kMaxPub, kMaxDh (bounds of an encoded key and of both outputs);
//   static int set_keys(Ctx&, unsigned int operation, Key* key, Key* auth): the init's checks
//   and keys, the operation included (1, or the init's result);
//   static bool dh(const Ctx&, Key* priv, Key* peer, unsigned char* out, size_t maxout,
//   size_t* outlen);  static bool auth_pub(const Ctx&, unsigned char* out);
//   kAuthPubFirst (the sender's public key is encoded before the second output);
//   static KeyPtr ephemeral(Ctx&);  static bool encap_pubs(const Ctx&, Key* ephem,
//   unsigned char* sender, unsigned char* recipient);  static KeyPtr sender_of(const Ctx&,
//   const unsigned char* enc, size_t enclen);  static bool recipient_pub(const Ctx&,
//   unsigned char* out).
#pragma once

#include <cstring>

#include "internal/core_dispatch.h"
#include "internal/counted_ref.h"
#include "internal/dhkem.h"
#include "internal/err_raise.h"
#include "internal/hpke_util.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::dhkem {

// A record of the library allocator (tsrl::new_record): its members let go of what they hold.
template <typename T>
struct KemCtx {
  typename T::KeyRef recipient_key;
  typename T::KeyRef sender_authkey;
  TSRL_LIB_CTX* libctx = nullptr;
  char* propq = nullptr;  // always none here
  unsigned int mode = 0;
  unsigned int op = 0;
  tsrl::SecretBuf ikm;
  const char* kdfname = nullptr;
  const TSRL_HPKE_KEM_INFO* info = nullptr;

  // Holds the recipient's key under the DHKEM suite of the group named (a curve, "X25519" or
  // "X448"; null: none): 1, -2 when the group has no suite, 0 when the key cannot be held. The
  // previous key goes first either way.
  [[nodiscard]] int bind_recipient(const char* group, typename T::Key* key) {
    recipient_key.reset();
    info = group != nullptr ? tsrl_HPKE_KEM_INFO_find_curve(group) : nullptr;
    if (info == nullptr) return -2;
    if (!recipient_key.take(key)) return 0;
    kdfname = "HKDF";
    return 1;
  }
};

template <typename T>
struct Dhkem {
  using Ctx = KemCtx<T>;
  using Key = typename T::Key;

  static void* newctx(void* provctx) {
    Ctx* ctx = tsrl::new_record<Ctx>();
    if (ctx == nullptr) return nullptr;
    ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
    return ctx;
  }

  static void freectx(void* vctx) { tsrl::free_record(static_cast<Ctx*>(vctx)); }

  static int set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
    auto* ctx = static_cast<Ctx*>(vctx);
    if (ctx == nullptr) return 0;
    return tsrl_dhkem_set_ctx_params(ctx->ikm, ctx->mode, params);
  }

  template <unsigned int kOperation>
  static int init(void* vctx, void* vkey, const TSRL_PARAM params[]) {
    return auth_init<kOperation>(vctx, vkey, nullptr, params);
  }
  template <unsigned int kOperation>
  static int auth_init(void* vctx, void* vkey, void* vauth, const TSRL_PARAM params[]) {
    auto* ctx = static_cast<Ctx*>(vctx);
    auto* key = static_cast<Key*>(vkey);
    if (ctx == nullptr || key == nullptr) return 0;
    const int rv = T::set_keys(*ctx, kOperation, key, static_cast<Key*>(vauth));
    if (rv <= 0) return rv;
    return set_ctx_params(vctx, params);
  }

  // The shared secret of (privkey1, peerkey1) and, in auth mode, (privkey2, peerkey2), with
  // kem_context = sender_pub || recipient_pub || auth_pub.
  static int derive_secret(Ctx* ctx, unsigned char* secret, Key* privkey1, Key* peerkey1,
                           Key* privkey2, Key* peerkey2, const unsigned char* sender_pub,
                           const unsigned char* recipient_pub) {
    const TSRL_HPKE_KEM_INFO* info = ctx->info;
    const size_t publen = info->Npk;
    unsigned char dhkm[T::kMaxDh];
    unsigned char kemctx[3 * T::kMaxPub];
    auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(dhkm, sizeof dhkm); });
    size_t dhlen = 0;
    if (!T::dh(*ctx, privkey1, peerkey1, dhkm, sizeof dhkm, &dhlen)) return 0;
    std::memcpy(kemctx, sender_pub, publen);
    std::memcpy(kemctx + publen, recipient_pub, publen);
    size_t kemctxlen = 2 * publen;
    if (ctx->sender_authkey) {
      unsigned char* authpub = kemctx + kemctxlen;
      if (T::kAuthPubFirst && !T::auth_pub(*ctx, authpub)) return 0;
      size_t dh2len = 0;
      if (!T::dh(*ctx, privkey2, peerkey2, dhkm + dhlen, sizeof dhkm - dhlen, &dh2len)) return 0;
      dhlen += dh2len;
      if (!T::kAuthPubFirst && !T::auth_pub(*ctx, authpub)) return 0;
      kemctxlen += publen;
    }
    return tsrl_dhkem_extract_and_expand(ctx->libctx, ctx->propq, info, secret, dhkm, dhlen, kemctx,
                                         kemctxlen);
  }

  static int encap(Ctx* ctx, unsigned char* enc, size_t* enclen, unsigned char* secret,
                   size_t* secretlen) {
    const TSRL_HPKE_KEM_INFO* info = ctx->info;
    if (enc == nullptr) {
      if (enclen == nullptr && secretlen == nullptr) return 0;
      if (enclen != nullptr) *enclen = info->Nenc;
      if (secretlen != nullptr) *secretlen = info->Nsecret;
      return 1;
    }
    if (secretlen == nullptr || *secretlen < info->Nsecret)
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH, "*secretlen too small");
    if (enclen == nullptr || *enclen < info->Nenc)
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH, "*enclen too small");
    typename T::KeyPtr ephem = T::ephemeral(*ctx);
    unsigned char sender_pub[T::kMaxPub], recipient_pub[T::kMaxPub];
    if (!T::encap_pubs(*ctx, ephem.get(), sender_pub, recipient_pub)) return 0;
    Key* recipient = ctx->recipient_key.get();
    if (!derive_secret(ctx, secret, ephem.get(), recipient, ctx->sender_authkey.get(), recipient,
                       sender_pub, recipient_pub))
      return 0;
    std::memcpy(enc, sender_pub, info->Nenc);
    *enclen = info->Nenc;
    *secretlen = info->Nsecret;
    return 1;
  }

  static int decap(Ctx* ctx, unsigned char* secret, size_t* secretlen, const unsigned char* enc,
                   size_t enclen) {
    const TSRL_HPKE_KEM_INFO* info = ctx->info;
    if (secret == nullptr) {
      if (secretlen == nullptr) return 0;
      *secretlen = info->Nsecret;
      return 1;
    }
    if (secretlen == nullptr || *secretlen < info->Nsecret)
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH, "*secretlen too small");
    if (enclen != info->Nenc)
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_KEY, "Invalid enc public key");
    typename T::KeyPtr spub = T::sender_of(*ctx, enc, enclen);
    if (spub == nullptr) return 0;
    unsigned char recipient_pub[T::kMaxPub];
    if (!T::recipient_pub(*ctx, recipient_pub)) return 0;
    Key* recipient = ctx->recipient_key.get();
    if (!derive_secret(ctx, secret, recipient, spub.get(), recipient, ctx->sender_authkey.get(),
                       enc, recipient_pub))
      return 0;
    *secretlen = info->Nsecret;
    return 1;
  }

  static int encapsulate(void* vctx, unsigned char* out, size_t* outlen, unsigned char* secret,
                         size_t* secretlen) {
    auto* ctx = static_cast<Ctx*>(vctx);
    if (ctx->mode != kDhkemMode) return TSRL_FAIL(-2, ERR_LIB_PROV, PROV_R_INVALID_MODE);
    return encap(ctx, out, outlen, secret, secretlen);
  }

  static int decapsulate(void* vctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                         size_t inlen) {
    auto* ctx = static_cast<Ctx*>(vctx);
    if (ctx->mode != kDhkemMode) return TSRL_FAIL(-2, ERR_LIB_PROV, PROV_R_INVALID_MODE);
    return decap(ctx, out, outlen, in, inlen);
  }
};

}  // namespace tsrl::dhkem

#define TSRL_DHKEM_TABLE(E)                                                                     \
  {                                                                                             \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_NEWCTX, E::newctx),                                       \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_ENCAPSULATE_INIT,                                     \
                            E::template init<EVP_PKEY_OP_ENCAPSULATE>),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_ENCAPSULATE, E::encapsulate),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_DECAPSULATE_INIT,                                     \
                            E::template init<EVP_PKEY_OP_DECAPSULATE>),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_DECAPSULATE, E::decapsulate),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_FREECTX, E::freectx),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_SET_CTX_PARAMS, E::set_ctx_params),                   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_SETTABLE_CTX_PARAMS, tsrl_dhkem_settable_ctx_params), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_AUTH_ENCAPSULATE_INIT,                                \
                            E::template auth_init<EVP_PKEY_OP_ENCAPSULATE>),                    \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_AUTH_DECAPSULATE_INIT,                                \
                            E::template auth_init<EVP_PKEY_OP_DECAPSULATE>),                    \
    {                                                                                           \
      0, nullptr                                                                                \
    }                                                                                           \
  }
