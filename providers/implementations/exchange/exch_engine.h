// The key-exchange engine of DH and ECDH: one context and one set of operations over a key
// type's traits. The engine owns the own and peer keys, the key derivation that can run over the
// raw secret inside derive (its type, digest, keying material and output length) and the
// parameters of that derivation; the traits give the raw secret, the domain check of a peer, and
// the settings of their own (DH's padding and content-encryption algorithm, ECDH's cofactor mode).
//
// A traits type T has:
//   using Key, KeyRef (a tsrl::CountedRef over Key);  struct Extra (its own settings, a member
//   of the context, with static bool copy(Extra&, const Extra&));
//   static constexpr const char* kKdfName;  the KDF's name for the keying material kUkmParam;
//   static bool key_usable(key);  static bool match_params(const Ctx&, peer);
//   static void on_init(Ctx&);  static int plain_derive(const Ctx&, out, outlen_out, outsize,
//   bool for_kdf);  static bool set_ukm(SecretBuf&, param) (how "kdf-ukm" is taken);
//   static bool set_first/set_last(Ctx&, params);  static bool get_first/get_last(const Ctx&,
//   params);
//   static size_t kdf_params(const Ctx&, TSRL_PARAM* out) (the KDF's extra parameters);
//   static constexpr TSRL_PARAM kSettable[], kGettable[];  kDeriveChecksRunning.
#pragma once

#include <cstring>

#include "exch_kdf.h"
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/counted_ref.h"
#include "internal/err_raise.h"
#include "internal/param_defs.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::exch {

enum KdfType : int { kKdfNone = 0, kKdfRun = 1 };

// A record of the library allocator (tsrl::new_record): its members let go of what they hold.
template <typename T>
struct ExchCtx {
  TSRL_LIB_CTX* libctx = nullptr;
  typename T::KeyRef key;
  typename T::KeyRef peer;
  typename T::Extra extra;
  int kdf_type = kKdfNone;
  tsrl::MdRef kdf_md;
  tsrl::SecretBuf kdf_ukm;
  size_t kdf_outlen = 0;
};

template <typename T>
struct KdfExch {
  using Ctx = ExchCtx<T>;
  using Key = typename T::Key;

  static void* newctx(void* provctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    Ctx* ctx = tsrl::new_record<Ctx>();
    if (ctx == nullptr) return nullptr;
    ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
    return ctx;
  }

  static void freectx(void* vctx) { tsrl::free_record(static_cast<Ctx*>(vctx)); }

  // The copy carries its own references on the keys and digest and its own keying material
  // (copied when not empty) and settings; null when any cannot be had.
  static void* dupctx(void* vsrc) {
    const auto* src = static_cast<const Ctx*>(vsrc);
    if (!tsrl_prov_is_running()) return nullptr;
    Ctx* dst = tsrl::new_record<Ctx>();
    if (dst == nullptr) return nullptr;
    auto drop = tsrl::scope_exit([&dst] { tsrl::free_record(dst); });
    dst->libctx = src->libctx;
    dst->kdf_type = src->kdf_type;
    dst->kdf_outlen = src->kdf_outlen;
    if (!dst->key.copy_from(src->key) || !dst->peer.copy_from(src->peer) ||
        !dst->kdf_md.copy_from(src->kdf_md) || !T::Extra::copy(dst->extra, src->extra))
      return nullptr;
    if (src->kdf_ukm.held() && src->kdf_ukm.size() > 0 && !dst->kdf_ukm.copy_from(src->kdf_ukm))
      return nullptr;
    drop.release();
    return dst;
  }

  static int set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
    auto* ctx = static_cast<Ctx*>(vctx);
    if (ctx == nullptr) return 0;
    if (params == nullptr) return 1;
    if (!T::set_first(*ctx, params)) return 0;
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "kdf-type"); p != nullptr) {
      char name[kNameBuf];
      if (!read_name(p, name)) return 0;
      if (name[0] == '\0')
        ctx->kdf_type = kKdfNone;
      else if (std::strcmp(name, T::kKdfName) == 0)
        ctx->kdf_type = kKdfRun;
      else
        return 0;
    }
    if (!set_kdf_digest(ctx->libctx, ctx->kdf_md, params)) return 0;
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "kdf-outlen"); p != nullptr)
      if (TSRL_PARAM_get_size_t(p, &ctx->kdf_outlen) == 0) return 0;
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "kdf-ukm"); p != nullptr)
      if (!T::set_ukm(ctx->kdf_ukm, p)) return 0;
    return T::set_last(*ctx, params) ? 1 : 0;
  }

  static int init(void* vctx, void* vkey, const TSRL_PARAM params[]) {
    auto* ctx = static_cast<Ctx*>(vctx);
    auto* key = static_cast<Key*>(vkey);
    if (!tsrl_prov_is_running() || ctx == nullptr || key == nullptr || !T::key_usable(key) ||
        !ctx->key.take(key))
      return 0;
    T::on_init(*ctx);
    ctx->kdf_type = kKdfNone;
    return set_ctx_params(ctx, params);
  }

  static int set_peer(void* vctx, void* vpeer) {
    auto* ctx = static_cast<Ctx*>(vctx);
    auto* peer = static_cast<Key*>(vpeer);
    if (!tsrl_prov_is_running() || ctx == nullptr || peer == nullptr) return 0;
    return T::match_params(*ctx, peer) && ctx->peer.take(peer) ? 1 : 0;
  }

  // The raw secret through the derivation: exactly kdf_outlen bytes.
  static int kdf_derive(const Ctx* ctx, unsigned char* secret, size_t* secretlen, size_t outlen) {
    if (secret == nullptr) {
      *secretlen = ctx->kdf_outlen;
      return 1;
    }
    if (outlen < ctx->kdf_outlen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    size_t zlen = 0;
    if (T::plain_derive(*ctx, nullptr, &zlen, 0, true) == 0) return 0;
    tsrl::SecretBuf z;
    if (!z.allocate(zlen)) return 0;
    if (T::plain_derive(*ctx, z.data(), &zlen, zlen, true) == 0) return 0;
    if (!ctx->kdf_md) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
    TSRL_PARAM params[5];
    size_t n = 0;
    params[n++] = TSRL_PARAM_construct_utf8_string(
        "digest", const_cast<char*>(EVP_MD_get0_name(ctx->kdf_md.get())), 0);
    params[n++] = TSRL_PARAM_construct_octet_string("key", z.data(), zlen);
    if (ctx->kdf_ukm.held())
      params[n++] = TSRL_PARAM_construct_octet_string(
          T::kUkmParam, const_cast<unsigned char*>(ctx->kdf_ukm.data()), ctx->kdf_ukm.size());
    n += T::kdf_params(*ctx, params + n);
    params[n] = TSRL_PARAM_construct_end();
    if (run_kdf(ctx->libctx, T::kKdfName, params, secret, ctx->kdf_outlen) == 0) return 0;
    *secretlen = ctx->kdf_outlen;
    return 1;
  }

  static int derive(void* vctx, unsigned char* secret, size_t* secretlen, size_t outlen) {
    const auto* ctx = static_cast<const Ctx*>(vctx);
    if (T::kDeriveChecksRunning && !tsrl_prov_is_running()) return 0;
    switch (ctx->kdf_type) {
      case kKdfNone:
        return T::plain_derive(*ctx, secret, secretlen, outlen, false);
      case kKdfRun:
        return kdf_derive(ctx, secret, secretlen, outlen);
      default:
        return 0;
    }
  }

  static int get_ctx_params(void* vctx, TSRL_PARAM params[]) {
    const auto* ctx = static_cast<const Ctx*>(vctx);
    if (ctx == nullptr) return 0;
    if (!T::get_first(*ctx, params)) return 0;
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "kdf-type"); p != nullptr) {
      const char* kdf = nullptr;
      switch (ctx->kdf_type) {
        case kKdfNone:
          kdf = "";
          break;
        case kKdfRun:
          kdf = T::kKdfName;
          break;
        default:
          return 0;
      }
      if (TSRL_PARAM_set_utf8_string(p, kdf) == 0) return 0;
    }
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "kdf-digest"); p != nullptr)
      if (TSRL_PARAM_set_utf8_string(p, ctx->kdf_md ? EVP_MD_get0_name(ctx->kdf_md.get()) : "") ==
          0)
        return 0;
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "kdf-outlen"); p != nullptr)
      if (TSRL_PARAM_set_size_t(p, ctx->kdf_outlen) == 0) return 0;
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "kdf-ukm"); p != nullptr)
      if (TSRL_PARAM_set_octet_ptr(p, const_cast<unsigned char*>(ctx->kdf_ukm.data()),
                                   ctx->kdf_ukm.size()) == 0)
        return 0;
    return T::get_last(*ctx, params) ? 1 : 0;
  }

  static const TSRL_PARAM* settable_ctx_params(void*, void*) { return T::kSettable; }
  static const TSRL_PARAM* gettable_ctx_params(void*, void*) { return T::kGettable; }
};

}  // namespace tsrl::exch

// The rows of the engine's own parameters, between the traits' rows in their lists.
#define TSRL_KDF_EXCH_SETTABLE_ROWS                                         \
  tsrl::pdef::utf8("kdf-type"), tsrl::pdef::utf8("kdf-digest"),             \
      tsrl::pdef::utf8("kdf-digest-props"), tsrl::pdef::size("kdf-outlen"), \
      tsrl::pdef::octet("kdf-ukm")
#define TSRL_KDF_EXCH_GETTABLE_ROWS                                                             \
  tsrl::pdef::utf8("kdf-type"), tsrl::pdef::utf8("kdf-digest"), tsrl::pdef::size("kdf-outlen"), \
      TSRL_PARAM {                                                                              \
    "kdf-ukm", TSRL_PARAM_OCTET_PTR, nullptr, 0, TSRL_PARAM_UNMODIFIED                          \
  }

#define TSRL_KDF_EXCH_TABLE(E)                                                                \
  {                                                                                           \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_NEWCTX, E::newctx),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_INIT, E::init),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_DERIVE, E::derive),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SET_PEER, E::set_peer),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_FREECTX, E::freectx),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_DUPCTX, E::dupctx),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SET_CTX_PARAMS, E::set_ctx_params),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS, E::settable_ctx_params),   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_GET_CTX_PARAMS, E::get_ctx_params),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS, E::gettable_ctx_params), { \
      0, nullptr                                                                              \
    }                                                                                         \
  }
