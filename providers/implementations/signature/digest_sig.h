// The digest-signature engine of the DSA and ECDSA providers: one context and one set of
// operations over a key type's traits. The engine owns everything around the raw operation:
// the key reference, the digest with its AlgorithmIdentifier and expected length, the running
// digest of digest-sign, digest-verify and the fixed-digest message forms, and the expected
// signature of verify-message. The traits give the key type, the raw sign and verify of a ready
// digest, and the few places where the two algorithms' contracts differ (named beside each).
//
// A traits type T has:
//   using Key;  using KeyRef (a tsrl::CountedRef over Key);
//   static constexpr SigalgWriter kAidWriter;  static constexpr const char* const kKeyTypes[];
//   static constexpr TSRL_PARAM kGettable[], kSettable[], kSigalgSettable[];
//   static int max_size(const Key*);
//   static int sign(const DigestSigCtx<T>&, const unsigned char* tbs, int tbslen,
//                   unsigned char* sig, unsigned int* siglen, size_t sigsize);
//   static int verify(const DigestSigCtx<T>&, const unsigned char* tbs, int tbslen,
//                     const unsigned char* sig, int siglen);
//   the contract switches kStoredDigestSize, kLockedSettableEmpty, kNameLengthFirst,
//   kDigestFromMethod, kVerifyFinalNeedsDigest.
#pragma once

#include <climits>
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/counted_ref.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/securitycheck.h"
#include "providers/implementations/signature/sig_digest.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::sig {

// A record of the library allocator (tsrl::new_record): its members let go of what they hold.
template <typename T>
struct DigestSigCtx {
  TSRL_LIB_CTX* libctx = nullptr;
  char* propq = nullptr;
  typename T::KeyRef key;
  int operation = 0;
  unsigned int flag_sigalg : 1 = 0;
  unsigned int flag_allow_md : 1 = 0;
  unsigned int nonce_type = 0;
  unsigned char aid_buf[kAidMax] = {};
  size_t aid_len = 0;
  char mdname[kMdNameMax] = {};
  tsrl::MdRef md;
  EVP_MD_CTX* mdctx = nullptr;
  // The expected digest length where the traits store it (kStoredDigestSize); 0: not checked.
  size_t mdsize = 0;
  // The expected signature of a verify-message operation.
  tsrl::SecretBuf sig;

  DigestSigCtx() = default;
  DigestSigCtx(const DigestSigCtx&) = delete;
  DigestSigCtx& operator=(const DigestSigCtx&) = delete;
  ~DigestSigCtx() {
    EVP_MD_CTX_free(mdctx);
    TSRL_free(propq);
  }
};

template <typename T>
struct DigestSig {
  using Ctx = DigestSigCtx<T>;
  using Setter = int (*)(void*, const TSRL_PARAM[]);

  static Ctx* cast(void* vctx) { return static_cast<Ctx*>(vctx); }

  // The expected digest length: stored, or the digest's own size (0, not checked, without one).
  static size_t mdsize(const Ctx* ctx) {
    if constexpr (T::kStoredDigestSize) {
      return ctx->mdsize;
    } else {
      const int size = ctx->md ? EVP_MD_get_size(ctx->md.get()) : 0;
      return size > 0 ? static_cast<size_t>(size) : 0;
    }
  }

  static void freectx(void* vctx) { tsrl::free_record(cast(vctx)); }

  static void* newctx(void* provctx, const char* propq) {
    if (!tsrl_prov_is_running()) return nullptr;
    Ctx* ctx = tsrl::new_record<Ctx>();
    if (ctx == nullptr) return nullptr;
    ctx->flag_allow_md = 1;
    ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
    if (propq != nullptr && (ctx->propq = TSRL_strdup(propq)) == nullptr) {
      freectx(ctx);
      return nullptr;
    }
    return ctx;
  }

  // The copy takes its own references on the key and digest, and its own running digest,
  // expected signature and property query; null when any cannot be had.
  static void* dupctx(void* vsrc) {
    const Ctx* src = cast(vsrc);
    if (!tsrl_prov_is_running() || src == nullptr) return nullptr;
    Ctx* dst = tsrl::new_record<Ctx>();
    if (dst == nullptr) return nullptr;
    auto drop = tsrl::scope_exit([&dst] { tsrl::free_record(dst); });
    dst->libctx = src->libctx;
    dst->operation = src->operation;
    dst->flag_sigalg = src->flag_sigalg;
    dst->flag_allow_md = src->flag_allow_md;
    dst->nonce_type = src->nonce_type;
    std::memcpy(dst->aid_buf, src->aid_buf, sizeof(dst->aid_buf));
    dst->aid_len = src->aid_len;
    std::memcpy(dst->mdname, src->mdname, sizeof(dst->mdname));
    dst->mdsize = src->mdsize;
    if (!dst->key.copy_from(src->key) || !dst->md.copy_from(src->md) ||
        !dst->sig.copy_from(src->sig))
      return nullptr;
    if (!copy_mdctx(&dst->mdctx, src->mdctx)) return nullptr;
    if (src->propq != nullptr && (dst->propq = TSRL_strdup(src->propq)) == nullptr) return nullptr;
    drop.release();
    return dst;
  }

  static int signverify_init(Ctx* ctx, void* vkey, Setter set, const TSRL_PARAM params[],
                             int operation) {
    if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
    auto* key = static_cast<typename T::Key*>(vkey);
    if (key == nullptr && !ctx->key) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
    if (key != nullptr && !ctx->key.take(key)) return 0;
    ctx->operation = operation;
    return set(ctx, params);
  }

  // The named digest fetched and refused by the rules of the traits; null (recorded) when it
  // is refused, with its SHA number in nid.
  static EVP_MD* fetch_md(const Ctx* ctx, const char* mdname, const char* mdprops, int& nid) {
    const char* props = mdprops != nullptr ? mdprops : ctx->propq;
    if constexpr (T::kNameLengthFirst) {
      // ECDSA: the name's length is checked first, then the fetch, the size and the list.
      if (std::strlen(mdname) >= sizeof(ctx->mdname))
        return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, PROV_R_INVALID_DIGEST,
                              "%s exceeds name buffer length", mdname);
      EVP_MD* md = EVP_MD_fetch(ctx->libctx, mdname, props);
      if (md == nullptr)
        return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, PROV_R_INVALID_DIGEST,
                              "%s could not be fetched", mdname);
      auto drop = tsrl::scope_exit([md] { EVP_MD_free(md); });
      const int size = EVP_MD_get_size(md);
      if (size <= 0)
        return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, PROV_R_INVALID_DIGEST,
                              "%s has invalid md size %d", mdname, size);
      if ((nid = tsrl_digest_standard_nid(md)) <= 0)
        return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED, "digest=%s",
                              mdname);
      drop.release();
      return md;
    } else {
      // DSA: a digest that cannot be had records every reason that applies, the name's length
      // last; a name that fetches is not measured.
      EVP_MD* md = EVP_MD_fetch(ctx->libctx, mdname, props);
      nid = tsrl_digest_standard_nid(md);
      if (md != nullptr && nid > 0) return md;
      EVP_MD_free(md);
      if (md == nullptr)
        ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "%s could not be fetched", mdname);
      ERR_raise_data(ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED, "digest=%s", mdname);
      if (std::strlen(mdname) >= sizeof(ctx->mdname))
        ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "%s exceeds name buffer length",
                       mdname);
      return nullptr;
    }
  }

  // Makes the named digest the context's, with its identifier (and size). Any failure leaves
  // the context as it was.
  static int setup_md(Ctx* ctx, const char* mdname, const char* mdprops) {
    if (mdname == nullptr) return 1;
    int nid = 0;
    EVP_MD* md = fetch_md(ctx, mdname, mdprops, nid);
    if (md == nullptr) return 0;
    auto drop = tsrl::scope_exit([&md] { EVP_MD_free(md); });
    if (EVP_MD_xof(md)) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
    if (!ctx->flag_allow_md) {
      if (ctx->mdname[0] != '\0' && !EVP_MD_is_a(md, ctx->mdname))
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED, "digest %s != %s", mdname,
                              ctx->mdname);
      return 1;
    }
    EVP_MD_CTX_free(ctx->mdctx);
    ctx->mdctx = nullptr;
    ctx->aid_len = write_aid(ctx->aid_buf, T::kAidWriter, ctx->key.get(), nid);
    drop.release();
    ctx->md.adopt(md);
    if constexpr (T::kStoredDigestSize) ctx->mdsize = static_cast<size_t>(EVP_MD_get_size(md));
    TESSREL_strlcpy(ctx->mdname, mdname, sizeof(ctx->mdname));
    return 1;
  }

  static int set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
    Ctx* ctx = cast(vctx);
    if (ctx == nullptr) return 0;
    if (params == nullptr) return 1;
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "nonce-type"); p != nullptr)
      if (!TSRL_PARAM_get_uint(p, &ctx->nonce_type)) return 0;
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest"); p != nullptr) {
      char mdname[kMdNameMax] = "";
      char mdprops[kPropsMax] = "";
      char* pmdname = mdname;
      char* pmdprops = mdprops;
      if (!TSRL_PARAM_get_utf8_string(p, &pmdname, sizeof(mdname))) return 0;
      const TSRL_PARAM* pp = TSRL_PARAM_locate_const(params, "properties");
      if (pp != nullptr && !TSRL_PARAM_get_utf8_string(pp, &pmdprops, sizeof(mdprops))) return 0;
      if (!setup_md(ctx, mdname, pp != nullptr ? mdprops : nullptr)) return 0;
    }
    if constexpr (T::kStoredDigestSize) {
      // ECDSA: "digest-size" replaces the expected length while the digest may change; while it
      // is locked only the current value is accepted (refused without an error entry).
      if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest-size"); p != nullptr) {
        size_t size = 0;
        if (!TSRL_PARAM_get_size_t(p, &size)) return 0;
        if (!ctx->flag_allow_md && size != ctx->mdsize) return 0;
        ctx->mdsize = size;
      }
    }
    return 1;
  }

  static int get_ctx_params(void* vctx, TSRL_PARAM* params) {
    Ctx* ctx = cast(vctx);
    if (ctx == nullptr) return 0;
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "algorithm-id"); p != nullptr)
      if (!TSRL_PARAM_set_octet_string(p, ctx->aid_len == 0 ? nullptr : ctx->aid_buf, ctx->aid_len))
        return 0;
    if constexpr (T::kStoredDigestSize) {
      if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "digest-size"); p != nullptr)
        if (!TSRL_PARAM_set_size_t(p, ctx->mdsize)) return 0;
    }
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "digest"); p != nullptr) {
      // ECDSA answers with the digest method's own name, DSA with the name as accepted.
      const char* name =
          T::kDigestFromMethod && ctx->md ? EVP_MD_get0_name(ctx->md.get()) : ctx->mdname;
      if (!TSRL_PARAM_set_utf8_string(p, name)) return 0;
    }
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "nonce-type"); p != nullptr)
      if (!TSRL_PARAM_set_uint(p, ctx->nonce_type)) return 0;
    return 1;
  }

  static constexpr TSRL_PARAM kNoneSettable[] = {{nullptr, 0, nullptr, 0, 0}};

  static const TSRL_PARAM* gettable_ctx_params(void*, void*) { return T::kGettable; }
  static const TSRL_PARAM* settable_ctx_params(void* vctx, void*) {
    // DSA: while a digest-sign or digest-verify runs the digest is locked and nothing is
    // settable; ECDSA keeps its list.
    if constexpr (T::kLockedSettableEmpty) {
      const Ctx* ctx = cast(vctx);
      if (ctx != nullptr && !ctx->flag_allow_md) return kNoneSettable;
    }
    return T::kSettable;
  }

  // The stored expected signature of a verify-message operation and the nonce type; everything
  // else is ignored.
  static int sigalg_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
    Ctx* ctx = cast(vctx);
    if (ctx == nullptr) return 0;
    if (params == nullptr) return 1;
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "nonce-type"); p != nullptr)
      if (!TSRL_PARAM_get_uint(p, &ctx->nonce_type)) return 0;
    if (ctx->operation != EVP_PKEY_OP_VERIFYMSG) return 1;
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "signature"); p != nullptr)
      if (!ctx->sig.replace_octets(p)) return 0;
    return 1;
  }

  static const TSRL_PARAM* sigalg_settable_ctx_params(void* vctx, void*) {
    const Ctx* ctx = cast(vctx);
    return ctx != nullptr && ctx->operation == EVP_PKEY_OP_VERIFYMSG ? T::kSigalgSettable : nullptr;
  }

  // Signs the ready digest tbs; without a buffer only the size is reported.
  static int sign_directly(Ctx* ctx, unsigned char* sigout, size_t* siglen, size_t sigsize,
                           const unsigned char* tbs, size_t tbslen) {
    // A context that was never given a key has nothing to sign with.
    if (!ctx->key) return 0;
    const int maxsize = T::max_size(ctx->key.get());
    if (!tsrl_prov_is_running() || maxsize <= 0) return 0;
    if (sigout == nullptr) {
      *siglen = static_cast<size_t>(maxsize);
      return 1;
    }
    const size_t expected = mdsize(ctx);
    if (sigsize < static_cast<size_t>(maxsize) || tbslen > INT_MAX ||
        (expected != 0 && tbslen != expected))
      return 0;
    unsigned int sltmp = 0;
    if (T::sign(*ctx, tbs, static_cast<int>(tbslen), sigout, &sltmp, sigsize) <= 0) return 0;
    *siglen = sltmp;
    return 1;
  }

  static int verify_directly(Ctx* ctx, const unsigned char* sigin, size_t siglen,
                             const unsigned char* tbs, size_t tbslen) {
    if (!tsrl_prov_is_running() || !ctx->key) return 0;
    const size_t expected = mdsize(ctx);
    if ((expected != 0 && tbslen != expected) || tbslen > INT_MAX || siglen > INT_MAX) return 0;
    return T::verify(*ctx, tbs, static_cast<int>(tbslen), sigin, static_cast<int>(siglen));
  }

  static int sign_message_final(void* vctx, unsigned char* sigout, size_t* siglen, size_t sigsize) {
    Ctx* ctx = cast(vctx);
    if (!tsrl_prov_is_running() || ctx == nullptr || ctx->mdctx == nullptr) return 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    if (sigout != nullptr && !EVP_DigestFinal_ex(ctx->mdctx, digest, &dlen)) return 0;
    return sign_directly(ctx, sigout, siglen, sigsize, digest, dlen);
  }

  static int verify_message_final(void* vctx) {
    Ctx* ctx = cast(vctx);
    if (!tsrl_prov_is_running() || ctx == nullptr || ctx->mdctx == nullptr) return 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    if (!EVP_DigestFinal_ex(ctx->mdctx, digest, &dlen)) return 0;
    return verify_directly(ctx, ctx->sig.data(), ctx->sig.size(), digest, dlen);
  }

  static int signverify_message_update(void* vctx, const unsigned char* data, size_t datalen) {
    Ctx* ctx = cast(vctx);
    if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
    return EVP_DigestUpdate(ctx->mdctx, data, datalen);
  }

  static int sign(void* vctx, unsigned char* sigout, size_t* siglen, size_t sigsize,
                  const unsigned char* tbs, size_t tbslen) {
    Ctx* ctx = cast(vctx);
    if (ctx == nullptr) return 0;
    if (ctx->operation == EVP_PKEY_OP_SIGNMSG) {
      if (sigout != nullptr && !signverify_message_update(ctx, tbs, tbslen)) return 0;
      return sign_message_final(ctx, sigout, siglen, sigsize);
    }
    return sign_directly(ctx, sigout, siglen, sigsize, tbs, tbslen);
  }

  static int set_signature(Ctx* ctx, const unsigned char* sigin, size_t siglen) {
    TSRL_PARAM params[] = {
        TSRL_PARAM_construct_octet_string("signature", const_cast<unsigned char*>(sigin), siglen),
        TSRL_PARAM_construct_end()};
    return sigalg_set_ctx_params(ctx, params);
  }

  static int verify(void* vctx, const unsigned char* sigin, size_t siglen, const unsigned char* tbs,
                    size_t tbslen) {
    Ctx* ctx = cast(vctx);
    if (ctx == nullptr) return 0;
    if (ctx->operation == EVP_PKEY_OP_VERIFYMSG) {
      if (!set_signature(ctx, sigin, siglen)) return -1;
      if (!signverify_message_update(ctx, tbs, tbslen)) return 0;
      return verify_message_final(ctx);
    }
    return verify_directly(ctx, sigin, siglen, tbs, tbslen);
  }

  // Creates the running digest when absent and starts it over md; a failure leaves none.
  static int start_digest(Ctx* ctx, const TSRL_PARAM params[]) {
    return start_mdctx(&ctx->mdctx, ctx->md.get(), params);
  }

  template <int kOperation>
  static int digest_signverify_init(void* vctx, const char* mdname, void* vkey,
                                    const TSRL_PARAM params[]) {
    Ctx* ctx = cast(vctx);
    if (!tsrl_prov_is_running()) return 0;
    if (!signverify_init(ctx, vkey, set_ctx_params, params, kOperation)) return 0;
    if (mdname != nullptr && (mdname[0] == '\0' || TESSREL_strcasecmp(mdname, ctx->mdname) != 0) &&
        !setup_md(ctx, mdname, nullptr))
      return 0;
    ctx->flag_allow_md = 0;
    return start_digest(ctx, params);
  }

  static int digest_signverify_update(void* vctx, const unsigned char* data, size_t datalen) {
    Ctx* ctx = cast(vctx);
    if (ctx == nullptr || ctx->flag_sigalg || ctx->mdctx == nullptr) return 0;
    return EVP_DigestUpdate(ctx->mdctx, data, datalen);
  }

  static int digest_sign_final(void* vctx, unsigned char* sigout, size_t* siglen, size_t sigsize) {
    Ctx* ctx = cast(vctx);
    if (ctx == nullptr || ctx->flag_sigalg) return 0;
    const int ok = sign_message_final(ctx, sigout, siglen, sigsize);
    ctx->flag_allow_md = 1;
    return ok;
  }

  static int digest_verify_final(void* vctx, const unsigned char* sigin, size_t siglen) {
    Ctx* ctx = cast(vctx);
    if (!tsrl_prov_is_running() || ctx == nullptr || ctx->flag_sigalg) return 0;
    // ECDSA refuses a context without running digest before storing the signature; DSA stores
    // it and leaves the refusal to the verify-message final.
    if (T::kVerifyFinalNeedsDigest && ctx->mdctx == nullptr) return 0;
    // A signature that could not be stored was not checked: an error, not the verdict "bad".
    const int ok = set_signature(ctx, sigin, siglen) ? verify_message_final(ctx) : -1;
    ctx->flag_allow_md = 1;
    return ok;
  }

  template <int kOperation>
  static int signverify_init_op(void* vctx, void* vkey, const TSRL_PARAM params[]) {
    return signverify_init(cast(vctx), vkey, set_ctx_params, params, kOperation);
  }

  // The fixed-digest init: the row's digest, locked, and a running digest started over it.
  template <const char* kMdName, int kOperation>
  static int sigalg_init(void* vctx, void* vkey, const TSRL_PARAM params[]) {
    Ctx* ctx = cast(vctx);
    if (!tsrl_prov_is_running()) return 0;
    if (!signverify_init(ctx, vkey, sigalg_set_ctx_params, params, kOperation) ||
        !setup_md(ctx, kMdName, nullptr))
      return 0;
    ctx->flag_sigalg = 1;
    ctx->flag_allow_md = 0;
    return start_digest(ctx, params);
  }

  static const char** query_key_types() { return const_cast<const char**>(T::kKeyTypes); }
};

}  // namespace tsrl::sig

// The dispatch table of the plain algorithm, which takes any digest of the SHA families.
#define TSRL_DIGEST_SIG_TABLE(E)                                                                  \
  {                                                                                               \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_NEWCTX, E::newctx),                                   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_INIT,                                        \
                            E::template signverify_init_op<EVP_PKEY_OP_SIGN>),                    \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN, E::sign),                                   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_INIT,                                      \
                            E::template signverify_init_op<EVP_PKEY_OP_VERIFY>),                  \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY, E::verify),                               \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT,                                 \
                            E::template digest_signverify_init<EVP_PKEY_OP_SIGNMSG>),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, E::digest_signverify_update), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, E::digest_sign_final),         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT,                               \
                            E::template digest_signverify_init<EVP_PKEY_OP_VERIFYMSG>),           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE,                             \
                            E::digest_signverify_update),                                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, E::digest_verify_final),     \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_FREECTX, E::freectx),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DUPCTX, E::dupctx),                               \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, E::get_ctx_params),               \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, E::gettable_ctx_params),     \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, E::set_ctx_params),               \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, E::settable_ctx_params),     \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_MD_PARAMS,                                \
                            tsrl::sig::get_ctx_md_params<typename E::Ctx>),                       \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_MD_PARAMS,                           \
                            tsrl::sig::gettable_ctx_md_params<typename E::Ctx>),                  \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_MD_PARAMS,                                \
                            tsrl::sig::set_ctx_md_params<typename E::Ctx>),                       \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_MD_PARAMS,                           \
                            tsrl::sig::settable_ctx_md_params<typename E::Ctx>),                  \
    {                                                                                             \
      0, nullptr                                                                                  \
    }                                                                                             \
  }

// The dispatch table of a fixed-digest algorithm over the digest named md.
#define TSRL_DIGEST_SIG_SIGALG_TABLE(E, md)                                                     \
  {                                                                                             \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_NEWCTX, E::newctx),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_INIT,                                      \
                            (E::template sigalg_init<md, EVP_PKEY_OP_SIGN>)),                   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN, E::sign),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_INIT,                              \
                            (E::template sigalg_init<md, EVP_PKEY_OP_SIGNMSG>)),                \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_UPDATE,                            \
                            E::signverify_message_update),                                      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_FINAL, E::sign_message_final),     \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_INIT,                                    \
                            (E::template sigalg_init<md, EVP_PKEY_OP_VERIFY>)),                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY, E::verify),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_INIT,                            \
                            (E::template sigalg_init<md, EVP_PKEY_OP_VERIFYMSG>)),              \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_UPDATE,                          \
                            E::signverify_message_update),                                      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_FINAL, E::verify_message_final), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_FREECTX, E::freectx),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DUPCTX, E::dupctx),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_QUERY_KEY_TYPES, E::query_key_types),           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, E::get_ctx_params),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, E::gettable_ctx_params),   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, E::sigalg_set_ctx_params),      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS,                            \
                            E::sigalg_settable_ctx_params),                                     \
    {                                                                                           \
      0, nullptr                                                                                \
    }                                                                                           \
  }
