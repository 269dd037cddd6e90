// ECDSA signatures over EC keys: a ready digest signed or verified, digest-sign and
// digest-verify over a running digest, and the fixed-digest algorithms "ECDSA-SHA*" with their
// message forms. Signatures are DER ECDSA-Sig-Value; nonces are random or, on request, RFC 6979.
#include <climits>
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/der_algid.h"
#include "internal/ecdsa.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/prov_dsa_ecdsa_sig.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/securitycheck.h"
#include "providers/implementations/signature/sig_digest.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

namespace sig = tsrl::sig;

struct PROV_ECDSA_CTX {
  TSRL_LIB_CTX* libctx;
  char* propq;
  EC_KEY* ec;
  int operation;
  unsigned int flag_sigalg : 1;
  unsigned int flag_allow_md : 1;
  unsigned char aid_buf[sig::kAidMax];
  size_t aid_len;
  char mdname[sig::kMdNameMax];
  EVP_MD* md;
  EVP_MD_CTX* mdctx;
  size_t mdsize;
  unsigned char* sig;
  size_t siglen;
  unsigned int nonce_type;
};

void ecdsa_freectx(void* vctx) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (ctx == nullptr) return;
  EVP_MD_CTX_free(ctx->mdctx);
  EVP_MD_free(ctx->md);
  TSRL_free(ctx->propq);
  TSRL_free(ctx->sig);
  EC_KEY_free(ctx->ec);
  TSRL_free(ctx);
}

void* ecdsa_newctx(void* provctx, const char* propq) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(TSRL_zalloc(sizeof(PROV_ECDSA_CTX)));
  if (ctx == nullptr) return nullptr;
  ctx->flag_allow_md = 1;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  if (propq != nullptr && (ctx->propq = TSRL_strdup(propq)) == nullptr) {
    ecdsa_freectx(ctx);
    return nullptr;
  }
  return ctx;
}

using Setter = int (*)(void*, const TSRL_PARAM[]);

int ecdsa_signverify_init(PROV_ECDSA_CTX* ctx, void* vec, Setter set, const TSRL_PARAM params[],
                          int operation) {
  if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
  auto* ec = static_cast<EC_KEY*>(vec);
  if (ec == nullptr && ctx->ec == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  if (ec != nullptr) {
    if (!EC_KEY_up_ref(ec)) return 0;
    EC_KEY_free(ctx->ec);
    ctx->ec = ec;
  }
  ctx->operation = operation;
  return set(ctx, params);
}

// Fetches and checks the named digest and makes it the context's, with its identifier and size.
// Any failure leaves the context as it was.
int ecdsa_setup_md(PROV_ECDSA_CTX* ctx, const char* mdname, const char* mdprops) {
  if (mdname == nullptr) return 1;
  if (std::strlen(mdname) >= sizeof(ctx->mdname))
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "%s exceeds name buffer length",
                          mdname);
  EVP_MD* md = EVP_MD_fetch(ctx->libctx, mdname, mdprops != nullptr ? mdprops : ctx->propq);
  if (md == nullptr)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "%s could not be fetched",
                          mdname);
  auto drop = tsrl::scope_exit([&md] { EVP_MD_free(md); });
  const int size = EVP_MD_get_size(md);
  if (size <= 0)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "%s has invalid md size %d",
                          mdname, size);
  const int nid = tsrl_digest_standard_nid(md);
  if (nid <= 0)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED, "digest=%s", mdname);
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
  ctx->aid_len = sig::write_aid(ctx->aid_buf, tsrl_DER_w_sigalg_ECDSA, ctx->ec, nid);
  drop.release();
  ctx->md = md;
  ctx->mdsize = static_cast<size_t>(size);
  TESSREL_strlcpy(ctx->mdname, mdname, sizeof(ctx->mdname));
  return 1;
}

int ecdsa_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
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
    if (!ecdsa_setup_md(ctx, mdname, pp != nullptr ? mdprops : nullptr)) return 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest-size"); p != nullptr) {
    size_t size = 0;
    if (!TSRL_PARAM_get_size_t(p, &size)) return 0;
    if (!ctx->flag_allow_md && size != ctx->mdsize) return 0;
    ctx->mdsize = size;
  }
  return 1;
}

int ecdsa_get_ctx_params(void* vctx, TSRL_PARAM* params) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "algorithm-id"); p != nullptr)
    if (!TSRL_PARAM_set_octet_string(p, ctx->aid_len == 0 ? nullptr : ctx->aid_buf, ctx->aid_len))
      return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "digest-size"); p != nullptr)
    if (!TSRL_PARAM_set_size_t(p, ctx->mdsize)) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "digest"); p != nullptr)
    if (!TSRL_PARAM_set_utf8_string(p,
                                    ctx->md != nullptr ? EVP_MD_get0_name(ctx->md) : ctx->mdname))
      return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "nonce-type"); p != nullptr)
    if (!TSRL_PARAM_set_uint(p, ctx->nonce_type)) return 0;
  return 1;
}

constexpr TSRL_PARAM kGettable[] = {
    {"algorithm-id", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"digest-size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED},
    {"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"nonce-type", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
constexpr TSRL_PARAM kSettable[] = {
    {"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"digest-size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED},
    {"properties", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kat", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int), TSRL_PARAM_UNMODIFIED},
    {"nonce-type", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
constexpr TSRL_PARAM kSigalgSettable[] = {
    {"signature", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kat", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int), TSRL_PARAM_UNMODIFIED},
    {"nonce-type", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};

const TSRL_PARAM* ecdsa_gettable_ctx_params(void*, void*) { return kGettable; }
const TSRL_PARAM* ecdsa_settable_ctx_params(void*, void*) { return kSettable; }

// The stored expected signature of a verify-message operation and the nonce type; everything
// else is ignored.
int ecdsa_sigalg_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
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

const TSRL_PARAM* ecdsa_sigalg_settable_ctx_params(void* vctx, void*) {
  const auto* ctx = static_cast<const PROV_ECDSA_CTX*>(vctx);
  return ctx != nullptr && ctx->operation == EVP_PKEY_OP_VERIFYMSG ? kSigalgSettable : nullptr;
}

// Signs the ready digest tbs; without a buffer only the size is reported.
int ecdsa_sign_directly(PROV_ECDSA_CTX* ctx, unsigned char* sigout, size_t* siglen, size_t sigsize,
                        const unsigned char* tbs, size_t tbslen) {
  // A context that was never given a key has nothing to sign with.
  if (ctx->ec == nullptr) return 0;
  const int ecsize = ECDSA_size(ctx->ec);
  if (!tsrl_prov_is_running() || ecsize <= 0) return 0;
  if (sigout == nullptr) {
    *siglen = static_cast<size_t>(ecsize);
    return 1;
  }
  if (sigsize < static_cast<size_t>(ecsize) || tbslen > INT_MAX ||
      (ctx->mdsize != 0 && tbslen != ctx->mdsize))
    return 0;
  unsigned int sltmp = 0;
  const int ret =
      ctx->nonce_type == 0
          ? ECDSA_sign_ex(0, tbs, static_cast<int>(tbslen), sigout, &sltmp, nullptr, nullptr,
                          ctx->ec)
          : tsrl_ecdsa_deterministic_sign(
                tbs, static_cast<int>(tbslen), sigout, &sltmp, sigsize, ctx->ec, ctx->nonce_type,
                ctx->mdname[0] != '\0' ? ctx->mdname : nullptr, ctx->libctx, ctx->propq);
  if (ret <= 0) return 0;
  *siglen = sltmp;
  return 1;
}

int ecdsa_verify_directly(PROV_ECDSA_CTX* ctx, const unsigned char* sigin, size_t siglen,
                          const unsigned char* tbs, size_t tbslen) {
  if (!tsrl_prov_is_running() || ctx->ec == nullptr) return 0;
  if ((ctx->mdsize != 0 && tbslen != ctx->mdsize) || tbslen > INT_MAX || siglen > INT_MAX) return 0;
  return ECDSA_verify(0, tbs, static_cast<int>(tbslen), sigin, static_cast<int>(siglen), ctx->ec);
}

int ecdsa_sign_message_final(void* vctx, unsigned char* sigout, size_t* siglen, size_t sigsize) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || ctx->mdctx == nullptr) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  if (sigout != nullptr && !EVP_DigestFinal_ex(ctx->mdctx, digest, &dlen)) return 0;
  return ecdsa_sign_directly(ctx, sigout, siglen, sigsize, digest, dlen);
}

int ecdsa_verify_message_final(void* vctx) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || ctx->mdctx == nullptr) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  if (!EVP_DigestFinal_ex(ctx->mdctx, digest, &dlen)) return 0;
  return ecdsa_verify_directly(ctx, ctx->sig, ctx->siglen, digest, dlen);
}

int ecdsa_signverify_message_update(void* vctx, const unsigned char* data, size_t datalen) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  return EVP_DigestUpdate(ctx->mdctx, data, datalen);
}

int ecdsa_sign(void* vctx, unsigned char* sigout, size_t* siglen, size_t sigsize,
               const unsigned char* tbs, size_t tbslen) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  if (ctx->operation == EVP_PKEY_OP_SIGNMSG) {
    if (sigout != nullptr && !ecdsa_signverify_message_update(ctx, tbs, tbslen)) return 0;
    return ecdsa_sign_message_final(ctx, sigout, siglen, sigsize);
  }
  return ecdsa_sign_directly(ctx, sigout, siglen, sigsize, tbs, tbslen);
}

int ecdsa_set_signature(PROV_ECDSA_CTX* ctx, const unsigned char* sigin, size_t siglen) {
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string("signature", const_cast<unsigned char*>(sigin), siglen),
      TSRL_PARAM_construct_end()};
  return ecdsa_sigalg_set_ctx_params(ctx, params);
}

int ecdsa_verify(void* vctx, const unsigned char* sigin, size_t siglen, const unsigned char* tbs,
                 size_t tbslen) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  if (ctx->operation == EVP_PKEY_OP_VERIFYMSG) {
    if (!ecdsa_set_signature(ctx, sigin, siglen) ||
        !ecdsa_signverify_message_update(ctx, tbs, tbslen))
      return 0;
    return ecdsa_verify_message_final(ctx);
  }
  return ecdsa_verify_directly(ctx, sigin, siglen, tbs, tbslen);
}

// Creates the running digest when absent and starts it over md; a failure leaves none.
int ecdsa_start_digest(PROV_ECDSA_CTX* ctx, const TSRL_PARAM params[]) {
  if (ctx->mdctx == nullptr && (ctx->mdctx = EVP_MD_CTX_new()) == nullptr) return 0;
  if (!EVP_DigestInit_ex2(ctx->mdctx, ctx->md, params)) {
    EVP_MD_CTX_free(ctx->mdctx);
    ctx->mdctx = nullptr;
    return 0;
  }
  return 1;
}

int ecdsa_digest_signverify_init(void* vctx, const char* mdname, void* vec,
                                 const TSRL_PARAM params[], int operation) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (!ecdsa_signverify_init(ctx, vec, ecdsa_set_ctx_params, params, operation)) return 0;
  if (mdname != nullptr && (mdname[0] == '\0' || TESSREL_strcasecmp(mdname, ctx->mdname) != 0) &&
      !ecdsa_setup_md(ctx, mdname, nullptr))
    return 0;
  ctx->flag_allow_md = 0;
  return ecdsa_start_digest(ctx, params);
}

int ecdsa_digest_sign_init(void* vctx, const char* mdname, void* vec, const TSRL_PARAM params[]) {
  return ecdsa_digest_signverify_init(vctx, mdname, vec, params, EVP_PKEY_OP_SIGNMSG);
}
int ecdsa_digest_verify_init(void* vctx, const char* mdname, void* vec, const TSRL_PARAM params[]) {
  return ecdsa_digest_signverify_init(vctx, mdname, vec, params, EVP_PKEY_OP_VERIFYMSG);
}

int ecdsa_digest_signverify_update(void* vctx, const unsigned char* data, size_t datalen) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (ctx == nullptr || ctx->flag_sigalg || ctx->mdctx == nullptr) return 0;
  return EVP_DigestUpdate(ctx->mdctx, data, datalen);
}

int ecdsa_digest_sign_final(void* vctx, unsigned char* sigout, size_t* siglen, size_t sigsize) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (ctx == nullptr || ctx->flag_sigalg) return 0;
  const int ok = ecdsa_sign_message_final(ctx, sigout, siglen, sigsize);
  ctx->flag_allow_md = 1;
  return ok;
}

int ecdsa_digest_verify_final(void* vctx, const unsigned char* sigin, size_t siglen) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || ctx->mdctx == nullptr || ctx->flag_sigalg)
    return 0;
  const int ok = ecdsa_set_signature(ctx, sigin, siglen) ? ecdsa_verify_message_final(ctx) : 0;
  ctx->flag_allow_md = 1;
  return ok;
}

int ecdsa_sign_init(void* vctx, void* vec, const TSRL_PARAM params[]) {
  return ecdsa_signverify_init(static_cast<PROV_ECDSA_CTX*>(vctx), vec, ecdsa_set_ctx_params,
                               params, EVP_PKEY_OP_SIGN);
}
int ecdsa_verify_init(void* vctx, void* vec, const TSRL_PARAM params[]) {
  return ecdsa_signverify_init(static_cast<PROV_ECDSA_CTX*>(vctx), vec, ecdsa_set_ctx_params,
                               params, EVP_PKEY_OP_VERIFY);
}

// The fixed-digest init: the row's digest, locked, and a running digest started over it.
template <const char* kMdName, int kOperation>
int ecdsa_sigalg_init(void* vctx, void* vec, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_ECDSA_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (!ecdsa_signverify_init(ctx, vec, ecdsa_sigalg_set_ctx_params, params, kOperation) ||
      !ecdsa_setup_md(ctx, kMdName, nullptr))
    return 0;
  ctx->flag_sigalg = 1;
  ctx->flag_allow_md = 0;
  return ecdsa_start_digest(ctx, params);
}

void* ecdsa_dupctx(void* vsrc) {
  const auto* src = static_cast<const PROV_ECDSA_CTX*>(vsrc);
  if (!tsrl_prov_is_running() || src == nullptr) return nullptr;
  return sig::dup_ctx(src, &PROV_ECDSA_CTX::ec, EC_KEY_up_ref, ecdsa_freectx);
}

constexpr const char* kKeyTypes[] = {"EC", nullptr};
const char** ecdsa_query_key_types() { return const_cast<const char**>(kKeyTypes); }

using Ctx = PROV_ECDSA_CTX;

using tsrl::sig::kSha1;
using tsrl::sig::kSha224;
using tsrl::sig::kSha256;
using tsrl::sig::kSha384;
using tsrl::sig::kSha3_224;
using tsrl::sig::kSha3_256;
using tsrl::sig::kSha3_384;
using tsrl::sig::kSha3_512;
using tsrl::sig::kSha512;

#define TSRL_ECDSA_SIGALG_TABLE(md)                                                                \
  {                                                                                                \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_NEWCTX, ecdsa_newctx),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_INIT,                                         \
                            (ecdsa_sigalg_init<md, EVP_PKEY_OP_SIGN>)),                            \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN, ecdsa_sign),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_INIT,                                 \
                            (ecdsa_sigalg_init<md, EVP_PKEY_OP_SIGNMSG>)),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_UPDATE,                               \
                            ecdsa_signverify_message_update),                                      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_FINAL, ecdsa_sign_message_final),     \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_INIT,                                       \
                            (ecdsa_sigalg_init<md, EVP_PKEY_OP_VERIFY>)),                          \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY, ecdsa_verify),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_INIT,                               \
                            (ecdsa_sigalg_init<md, EVP_PKEY_OP_VERIFYMSG>)),                       \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_UPDATE,                             \
                            ecdsa_signverify_message_update),                                      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_FINAL, ecdsa_verify_message_final), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_FREECTX, ecdsa_freectx),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DUPCTX, ecdsa_dupctx),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_QUERY_KEY_TYPES, ecdsa_query_key_types),           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, ecdsa_get_ctx_params),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, ecdsa_gettable_ctx_params),   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, ecdsa_sigalg_set_ctx_params),      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS,                               \
                            ecdsa_sigalg_settable_ctx_params),                                     \
    {                                                                                              \
      0, nullptr                                                                                   \
    }                                                                                              \
  }

}  // namespace

const TSRL_DISPATCH tsrl_ecdsa_signature_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_NEWCTX, ecdsa_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_INIT, ecdsa_sign_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN, ecdsa_sign),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_INIT, ecdsa_verify_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY, ecdsa_verify),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, ecdsa_digest_sign_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, ecdsa_digest_signverify_update),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, ecdsa_digest_sign_final),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, ecdsa_digest_verify_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, ecdsa_digest_signverify_update),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, ecdsa_digest_verify_final),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_FREECTX, ecdsa_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DUPCTX, ecdsa_dupctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, ecdsa_get_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, ecdsa_gettable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, ecdsa_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, ecdsa_settable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_MD_PARAMS, sig::get_ctx_md_params<Ctx>),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_MD_PARAMS,
                        sig::gettable_ctx_md_params<Ctx>),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_MD_PARAMS, sig::set_ctx_md_params<Ctx>),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_MD_PARAMS,
                        sig::settable_ctx_md_params<Ctx>),
    {0, nullptr},
};

const TSRL_DISPATCH tsrl_ecdsa_sha1_signature_functions[] = TSRL_ECDSA_SIGALG_TABLE(kSha1);
const TSRL_DISPATCH tsrl_ecdsa_sha224_signature_functions[] = TSRL_ECDSA_SIGALG_TABLE(kSha224);
const TSRL_DISPATCH tsrl_ecdsa_sha256_signature_functions[] = TSRL_ECDSA_SIGALG_TABLE(kSha256);
const TSRL_DISPATCH tsrl_ecdsa_sha384_signature_functions[] = TSRL_ECDSA_SIGALG_TABLE(kSha384);
const TSRL_DISPATCH tsrl_ecdsa_sha512_signature_functions[] = TSRL_ECDSA_SIGALG_TABLE(kSha512);
const TSRL_DISPATCH tsrl_ecdsa_sha3_224_signature_functions[] = TSRL_ECDSA_SIGALG_TABLE(kSha3_224);
const TSRL_DISPATCH tsrl_ecdsa_sha3_256_signature_functions[] = TSRL_ECDSA_SIGALG_TABLE(kSha3_256);
const TSRL_DISPATCH tsrl_ecdsa_sha3_384_signature_functions[] = TSRL_ECDSA_SIGALG_TABLE(kSha3_384);
const TSRL_DISPATCH tsrl_ecdsa_sha3_512_signature_functions[] = TSRL_ECDSA_SIGALG_TABLE(kSha3_512);
