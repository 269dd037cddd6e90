// DSA signatures: a ready digest signed or verified, digest-sign and digest-verify over a
// running digest, and the fixed-digest algorithms "DSA-SHA*" with their message forms.
// Signatures are DER Dss-Sig-Value; nonces are random or, on request, RFC 6979.
#include <climits>
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/der_algid.h"
#include "internal/dsa.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/prov_dsa_ecdsa_sig.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/securitycheck.h"
#include "providers/implementations/signature/sig_digest.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/dsa.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

namespace sig = tsrl::sig;

struct PROV_DSA_CTX {
  TSRL_LIB_CTX* libctx;
  char* propq;
  DSA* dsa;
  int operation;
  unsigned int flag_sigalg : 1;
  unsigned int flag_allow_md : 1;
  unsigned int nonce_type;
  unsigned char aid_buf[sig::kAidMax];
  size_t aid_len;
  char mdname[sig::kMdNameMax];
  EVP_MD* md;
  EVP_MD_CTX* mdctx;
  unsigned char* sig;
  size_t siglen;
};

// The expected digest length: the digest's own size, 0 (not checked) without one.
size_t dsa_mdsize(const PROV_DSA_CTX* ctx) {
  const int size = ctx->md != nullptr ? EVP_MD_get_size(ctx->md) : 0;
  return size > 0 ? static_cast<size_t>(size) : 0;
}

void dsa_freectx(void* vctx) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (ctx == nullptr) return;
  EVP_MD_CTX_free(ctx->mdctx);
  EVP_MD_free(ctx->md);
  TSRL_free(ctx->propq);
  TSRL_free(ctx->sig);
  DSA_free(ctx->dsa);
  TSRL_free(ctx);
}

void* dsa_newctx(void* provctx, const char* propq) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<PROV_DSA_CTX*>(TSRL_zalloc(sizeof(PROV_DSA_CTX)));
  if (ctx == nullptr) return nullptr;
  ctx->flag_allow_md = 1;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  if (propq != nullptr && (ctx->propq = TSRL_strdup(propq)) == nullptr) {
    dsa_freectx(ctx);
    return nullptr;
  }
  return ctx;
}

using Setter = int (*)(void*, const TSRL_PARAM[]);

int dsa_signverify_init(PROV_DSA_CTX* ctx, void* vdsa, Setter set, const TSRL_PARAM params[],
                        int operation) {
  if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
  auto* dsa = static_cast<DSA*>(vdsa);
  if (dsa == nullptr && ctx->dsa == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  if (dsa != nullptr) {
    if (!DSA_up_ref(dsa)) return 0;
    DSA_free(ctx->dsa);
    ctx->dsa = dsa;
  }
  ctx->operation = operation;
  return set(ctx, params);
}

// Fetches and checks the named digest and makes it the context's, with its identifier. Any
// failure leaves the context as it was.
int dsa_setup_md(PROV_DSA_CTX* ctx, const char* mdname, const char* mdprops) {
  if (mdname == nullptr) return 1;
  EVP_MD* md = EVP_MD_fetch(ctx->libctx, mdname, mdprops != nullptr ? mdprops : ctx->propq);
  auto drop = tsrl::scope_exit([&md] { EVP_MD_free(md); });
  const int nid = tsrl_digest_standard_nid(md);
  if (md == nullptr || nid <= 0) {
    if (md == nullptr)
      ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "%s could not be fetched", mdname);
    ERR_raise_data(ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED, "digest=%s", mdname);
    if (std::strlen(mdname) >= sizeof(ctx->mdname))
      ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "%s exceeds name buffer length", mdname);
    return 0;
  }
  if (EVP_MD_xof(md)) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  if (!ctx->flag_allow_md) {
    if (ctx->mdname[0] != '\0' && !EVP_MD_is_a(md, ctx->mdname))
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED, "digest %s != %s", mdname,
                            ctx->mdname);
    return 1;
  }
  EVP_MD_CTX_free(ctx->mdctx);
  ctx->mdctx = nullptr;
  EVP_MD_free(ctx->md);
  ctx->aid_len = sig::write_aid(ctx->aid_buf, tsrl_DER_w_sigalg_DSA, ctx->dsa, nid);
  drop.release();
  ctx->md = md;
  TESSREL_strlcpy(ctx->mdname, mdname, sizeof(ctx->mdname));
  return 1;
}

int dsa_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "nonce-type"); p != nullptr)
    if (!TSRL_PARAM_get_uint(p, &ctx->nonce_type)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest"); p != nullptr) {
    char mdname[sig::kMdNameMax] = "";
    char mdprops[sig::kPropsMax] = "";
    char* pmdname = mdname;
    char* pmdprops = mdprops;
    if (!TSRL_PARAM_get_utf8_string(p, &pmdname, sizeof(mdname))) return 0;
    const TSRL_PARAM* pp = TSRL_PARAM_locate_const(params, "properties");
    if (pp != nullptr && !TSRL_PARAM_get_utf8_string(pp, &pmdprops, sizeof(mdprops))) return 0;
    if (!dsa_setup_md(ctx, mdname, pp != nullptr ? mdprops : nullptr)) return 0;
  }
  return 1;
}

int dsa_get_ctx_params(void* vctx, TSRL_PARAM* params) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "algorithm-id"); p != nullptr)
    if (!TSRL_PARAM_set_octet_string(p, ctx->aid_len == 0 ? nullptr : ctx->aid_buf, ctx->aid_len))
      return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "digest"); p != nullptr)
    if (!TSRL_PARAM_set_utf8_string(p, ctx->mdname)) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "nonce-type"); p != nullptr)
    if (!TSRL_PARAM_set_uint(p, ctx->nonce_type)) return 0;
  return 1;
}

constexpr TSRL_PARAM kGettable[] = {
    {"algorithm-id", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"nonce-type", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
constexpr TSRL_PARAM kSettable[] = {
    {"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"properties", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"nonce-type", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
constexpr TSRL_PARAM kSigalgSettable[] = {
    {"signature", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"nonce-type", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};

const TSRL_PARAM* dsa_gettable_ctx_params(void*, void*) { return kGettable; }
constexpr TSRL_PARAM kNoneSettable[] = {{nullptr, 0, nullptr, 0, 0}};

// While a digest-sign or digest-verify runs the digest is locked: nothing is settable.
const TSRL_PARAM* dsa_settable_ctx_params(void* vctx, void*) {
  const auto* ctx = static_cast<const PROV_DSA_CTX*>(vctx);
  return ctx != nullptr && !ctx->flag_allow_md ? kNoneSettable : kSettable;
}

// The stored expected signature of a verify-message operation and the nonce type; everything
// else is ignored.
int dsa_sigalg_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "nonce-type"); p != nullptr)
    if (!TSRL_PARAM_get_uint(p, &ctx->nonce_type)) return 0;
  if (ctx->operation == EVP_PKEY_OP_VERIFYMSG) {
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "signature"); p != nullptr) {
      void* copy = nullptr;
      size_t len = 0;
      if (!TSRL_PARAM_get_octet_string(p, &copy, 0, &len)) return 0;
      TSRL_free(ctx->sig);
      ctx->sig = static_cast<unsigned char*>(copy);
      ctx->siglen = len;
    }
  }
  return 1;
}

const TSRL_PARAM* dsa_sigalg_settable_ctx_params(void* vctx, void*) {
  const auto* ctx = static_cast<const PROV_DSA_CTX*>(vctx);
  return ctx != nullptr && ctx->operation == EVP_PKEY_OP_VERIFYMSG ? kSigalgSettable : nullptr;
}

// Signs the ready digest tbs; without a buffer only the size is reported.
int dsa_sign_directly(PROV_DSA_CTX* ctx, unsigned char* sigout, size_t* siglen, size_t sigsize,
                      const unsigned char* tbs, size_t tbslen) {
  // A context that was never given a key has nothing to sign with.
  if (ctx->dsa == nullptr) return 0;
  const int dsasize = DSA_size(ctx->dsa);
  if (!tsrl_prov_is_running() || dsasize <= 0) return 0;
  if (sigout == nullptr) {
    *siglen = static_cast<size_t>(dsasize);
    return 1;
  }
  const size_t mdsize = dsa_mdsize(ctx);
  if (sigsize < static_cast<size_t>(dsasize) || tbslen > INT_MAX ||
      (mdsize != 0 && tbslen != mdsize))
    return 0;
  unsigned int sltmp = 0;
  const int ret = tsrl_dsa_sign_int(0, tbs, static_cast<int>(tbslen), sigout, &sltmp, ctx->dsa,
                                    ctx->nonce_type, ctx->mdname, ctx->libctx, ctx->propq);
  if (ret <= 0) return 0;
  *siglen = sltmp;
  return 1;
}

int dsa_verify_directly(PROV_DSA_CTX* ctx, const unsigned char* sigin, size_t siglen,
                        const unsigned char* tbs, size_t tbslen) {
  if (!tsrl_prov_is_running() || ctx->dsa == nullptr) return 0;
  const size_t mdsize = dsa_mdsize(ctx);
  if ((mdsize != 0 && tbslen != mdsize) || tbslen > INT_MAX || siglen > INT_MAX) return 0;
  return DSA_verify(0, tbs, static_cast<int>(tbslen), sigin, static_cast<int>(siglen), ctx->dsa);
}

int dsa_sign_message_final(void* vctx, unsigned char* sigout, size_t* siglen, size_t sigsize) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || ctx->mdctx == nullptr) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  if (sigout != nullptr && !EVP_DigestFinal_ex(ctx->mdctx, digest, &dlen)) return 0;
  return dsa_sign_directly(ctx, sigout, siglen, sigsize, digest, dlen);
}

int dsa_verify_message_final(void* vctx) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || ctx->mdctx == nullptr) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  if (!EVP_DigestFinal_ex(ctx->mdctx, digest, &dlen)) return 0;
  return dsa_verify_directly(ctx, ctx->sig, ctx->siglen, digest, dlen);
}

int dsa_signverify_message_update(void* vctx, const unsigned char* data, size_t datalen) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  return EVP_DigestUpdate(ctx->mdctx, data, datalen);
}

int dsa_sign(void* vctx, unsigned char* sigout, size_t* siglen, size_t sigsize,
             const unsigned char* tbs, size_t tbslen) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  if (ctx->operation == EVP_PKEY_OP_SIGNMSG) {
    if (sigout != nullptr && !dsa_signverify_message_update(ctx, tbs, tbslen)) return 0;
    return dsa_sign_message_final(ctx, sigout, siglen, sigsize);
  }
  return dsa_sign_directly(ctx, sigout, siglen, sigsize, tbs, tbslen);
}

int dsa_set_signature(PROV_DSA_CTX* ctx, const unsigned char* sigin, size_t siglen) {
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string("signature", const_cast<unsigned char*>(sigin), siglen),
      TSRL_PARAM_construct_end()};
  return dsa_sigalg_set_ctx_params(ctx, params);
}

int dsa_verify(void* vctx, const unsigned char* sigin, size_t siglen, const unsigned char* tbs,
               size_t tbslen) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  if (ctx->operation == EVP_PKEY_OP_VERIFYMSG) {
    if (!dsa_set_signature(ctx, sigin, siglen) || !dsa_signverify_message_update(ctx, tbs, tbslen))
      return 0;
    return dsa_verify_message_final(ctx);
  }
  return dsa_verify_directly(ctx, sigin, siglen, tbs, tbslen);
}

// Creates the running digest when absent and starts it over md; a failure leaves none.
int dsa_start_digest(PROV_DSA_CTX* ctx, const TSRL_PARAM params[]) {
  if (ctx->mdctx == nullptr && (ctx->mdctx = EVP_MD_CTX_new()) == nullptr) return 0;
  if (!EVP_DigestInit_ex2(ctx->mdctx, ctx->md, params)) {
    EVP_MD_CTX_free(ctx->mdctx);
    ctx->mdctx = nullptr;
    return 0;
  }
  return 1;
}

int dsa_digest_signverify_init(void* vctx, const char* mdname, void* vdsa,
                               const TSRL_PARAM params[], int operation) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (!dsa_signverify_init(ctx, vdsa, dsa_set_ctx_params, params, operation)) return 0;
  if (mdname != nullptr && (mdname[0] == '\0' || TESSREL_strcasecmp(mdname, ctx->mdname) != 0) &&
      !dsa_setup_md(ctx, mdname, nullptr))
    return 0;
  ctx->flag_allow_md = 0;
  return dsa_start_digest(ctx, params);
}

int dsa_digest_sign_init(void* vctx, const char* mdname, void* vdsa, const TSRL_PARAM params[]) {
  return dsa_digest_signverify_init(vctx, mdname, vdsa, params, EVP_PKEY_OP_SIGNMSG);
}
int dsa_digest_verify_init(void* vctx, const char* mdname, void* vdsa, const TSRL_PARAM params[]) {
  return dsa_digest_signverify_init(vctx, mdname, vdsa, params, EVP_PKEY_OP_VERIFYMSG);
}

int dsa_digest_signverify_update(void* vctx, const unsigned char* data, size_t datalen) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (ctx == nullptr || ctx->flag_sigalg || ctx->mdctx == nullptr) return 0;
  return EVP_DigestUpdate(ctx->mdctx, data, datalen);
}

int dsa_digest_sign_final(void* vctx, unsigned char* sigout, size_t* siglen, size_t sigsize) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (ctx == nullptr || ctx->flag_sigalg) return 0;
  const int ok = dsa_sign_message_final(ctx, sigout, siglen, sigsize);
  ctx->flag_allow_md = 1;
  return ok;
}

int dsa_digest_verify_final(void* vctx, const unsigned char* sigin, size_t siglen) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || ctx->flag_sigalg) return 0;
  const int ok = dsa_set_signature(ctx, sigin, siglen) ? dsa_verify_message_final(ctx) : 0;
  ctx->flag_allow_md = 1;
  return ok;
}

int dsa_sign_init(void* vctx, void* vdsa, const TSRL_PARAM params[]) {
  return dsa_signverify_init(static_cast<PROV_DSA_CTX*>(vctx), vdsa, dsa_set_ctx_params, params,
                             EVP_PKEY_OP_SIGN);
}
int dsa_verify_init(void* vctx, void* vdsa, const TSRL_PARAM params[]) {
  return dsa_signverify_init(static_cast<PROV_DSA_CTX*>(vctx), vdsa, dsa_set_ctx_params, params,
                             EVP_PKEY_OP_VERIFY);
}

// The fixed-digest init: the row's digest, locked, and a running digest started over it.
template <const char* kMdName, int kOperation>
int dsa_sigalg_init(void* vctx, void* vdsa, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_DSA_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (!dsa_signverify_init(ctx, vdsa, dsa_sigalg_set_ctx_params, params, kOperation) ||
      !dsa_setup_md(ctx, kMdName, nullptr))
    return 0;
  ctx->flag_sigalg = 1;
  ctx->flag_allow_md = 0;
  return dsa_start_digest(ctx, params);
}

void* dsa_dupctx(void* vsrc) {
  const auto* src = static_cast<const PROV_DSA_CTX*>(vsrc);
  if (!tsrl_prov_is_running() || src == nullptr) return nullptr;
  return sig::dup_ctx(src, &PROV_DSA_CTX::dsa, DSA_up_ref, dsa_freectx);
}

constexpr const char* kKeyTypes[] = {"DSA", nullptr};
const char** dsa_query_key_types() { return const_cast<const char**>(kKeyTypes); }

using Ctx = PROV_DSA_CTX;

using tsrl::sig::kSha1;
using tsrl::sig::kSha224;
using tsrl::sig::kSha256;
using tsrl::sig::kSha384;
using tsrl::sig::kSha3_224;
using tsrl::sig::kSha3_256;
using tsrl::sig::kSha3_384;
using tsrl::sig::kSha3_512;
using tsrl::sig::kSha512;

#define TSRL_DSA_SIGALG_TABLE(md)                                                                \
  {                                                                                              \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_NEWCTX, dsa_newctx),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_INIT,                                       \
                            (dsa_sigalg_init<md, EVP_PKEY_OP_SIGN>)),                            \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN, dsa_sign),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_INIT,                               \
                            (dsa_sigalg_init<md, EVP_PKEY_OP_SIGNMSG>)),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_UPDATE,                             \
                            dsa_signverify_message_update),                                      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_FINAL, dsa_sign_message_final),     \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_INIT,                                     \
                            (dsa_sigalg_init<md, EVP_PKEY_OP_VERIFY>)),                          \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY, dsa_verify),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_INIT,                             \
                            (dsa_sigalg_init<md, EVP_PKEY_OP_VERIFYMSG>)),                       \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_UPDATE,                           \
                            dsa_signverify_message_update),                                      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_FINAL, dsa_verify_message_final), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_FREECTX, dsa_freectx),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DUPCTX, dsa_dupctx),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_QUERY_KEY_TYPES, dsa_query_key_types),           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, dsa_get_ctx_params),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, dsa_gettable_ctx_params),   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, dsa_sigalg_set_ctx_params),      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS,                             \
                            dsa_sigalg_settable_ctx_params),                                     \
    {                                                                                            \
      0, nullptr                                                                                 \
    }                                                                                            \
  }

}  // namespace

const TSRL_DISPATCH tsrl_dsa_signature_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_NEWCTX, dsa_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_INIT, dsa_sign_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN, dsa_sign),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_INIT, dsa_verify_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY, dsa_verify),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, dsa_digest_sign_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, dsa_digest_signverify_update),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, dsa_digest_sign_final),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, dsa_digest_verify_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, dsa_digest_signverify_update),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, dsa_digest_verify_final),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_FREECTX, dsa_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DUPCTX, dsa_dupctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, dsa_get_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, dsa_gettable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, dsa_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, dsa_settable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_MD_PARAMS, sig::get_ctx_md_params<Ctx>),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_MD_PARAMS,
                        sig::gettable_ctx_md_params<Ctx>),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_MD_PARAMS, sig::set_ctx_md_params<Ctx>),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_MD_PARAMS,
                        sig::settable_ctx_md_params<Ctx>),
    {0, nullptr},
};

const TSRL_DISPATCH tsrl_dsa_sha1_signature_functions[] = TSRL_DSA_SIGALG_TABLE(kSha1);
const TSRL_DISPATCH tsrl_dsa_sha224_signature_functions[] = TSRL_DSA_SIGALG_TABLE(kSha224);
const TSRL_DISPATCH tsrl_dsa_sha256_signature_functions[] = TSRL_DSA_SIGALG_TABLE(kSha256);
const TSRL_DISPATCH tsrl_dsa_sha384_signature_functions[] = TSRL_DSA_SIGALG_TABLE(kSha384);
const TSRL_DISPATCH tsrl_dsa_sha512_signature_functions[] = TSRL_DSA_SIGALG_TABLE(kSha512);
const TSRL_DISPATCH tsrl_dsa_sha3_224_signature_functions[] = TSRL_DSA_SIGALG_TABLE(kSha3_224);
const TSRL_DISPATCH tsrl_dsa_sha3_256_signature_functions[] = TSRL_DSA_SIGALG_TABLE(kSha3_256);
const TSRL_DISPATCH tsrl_dsa_sha3_384_signature_functions[] = TSRL_DSA_SIGALG_TABLE(kSha3_384);
const TSRL_DISPATCH tsrl_dsa_sha3_512_signature_functions[] = TSRL_DSA_SIGALG_TABLE(kSha3_512);
