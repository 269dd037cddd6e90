// Finite-field Diffie-Hellman key exchange, the secret plain (optionally left-padded to the size
// of p) or run through the ANSI X9.42 derivation with DER OtherInfo (RFC 2631 section 2.1.2).
#include <cstring>

#include "exch_kdf.h"
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/dh.h"
#include "internal/err_raise.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/prov_exchange.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/dh.h"
#include "tessrel/dh_reasons.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

enum DhKdf : int { kKdfNone = 0, kKdfX942 = 1 };
constexpr char kX942Name[] = "X942KDF-ASN1";

struct DhExchCtx {
  TSRL_LIB_CTX* libctx = nullptr;
  DH* dh = nullptr;
  DH* dhpeer = nullptr;
  bool pad = false;
  int kdf_type = kKdfNone;
  EVP_MD* kdf_md = nullptr;
  tsrl::SecretBuf kdf_ukm;
  size_t kdf_outlen = 0;
  char* kdf_cekalg = nullptr;
  mutable tsrl::dh::PeerCheck peer_check;  // a peer value checked once is not checked again

  ~DhExchCtx() {
    TSRL_free(kdf_cekalg);
    DH_free(dh);
    DH_free(dhpeer);
    EVP_MD_free(kdf_md);
  }
};

void* dh_newctx(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<DhExchCtx>();
  if (ctx == nullptr) return nullptr;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  return ctx;
}

int dh_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<DhExchCtx*>(vctx);
  if (ctx == nullptr) return 0;
  if (params == nullptr) return 1;
  char name[tsrl::exch::kNameBuf];
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "kdf-type"); p != nullptr) {
    if (!tsrl::exch::read_name(p, name)) return 0;
    if (name[0] == '\0')
      ctx->kdf_type = kKdfNone;
    else if (std::strcmp(name, kX942Name) == 0)
      ctx->kdf_type = kKdfX942;
    else
      return 0;
  }
  if (!tsrl::exch::set_kdf_digest(ctx->libctx, &ctx->kdf_md, params)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "kdf-outlen"); p != nullptr)
    if (TSRL_PARAM_get_size_t(p, &ctx->kdf_outlen) == 0) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "kdf-ukm"); p != nullptr)
    if (!ctx->kdf_ukm.set_octets_or_none(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pad"); p != nullptr) {
    unsigned int pad = 0;
    if (TSRL_PARAM_get_uint(p, &pad) == 0) return 0;
    ctx->pad = pad != 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "cekalg"); p != nullptr) {
    TSRL_free(ctx->kdf_cekalg);
    ctx->kdf_cekalg = nullptr;
    if (p->data != nullptr && p->data_size != 0) {
      if (!tsrl::exch::read_name(p, name)) return 0;
      ctx->kdf_cekalg = TSRL_strdup(name);
      if (ctx->kdf_cekalg == nullptr) return 0;
    }
  }
  return 1;
}

int dh_init(void* vctx, void* vdh, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<DhExchCtx*>(vctx);
  auto* dh = static_cast<DH*>(vdh);
  if (!tsrl_prov_is_running() || ctx == nullptr || dh == nullptr || DH_up_ref(dh) == 0) return 0;
  DH_free(ctx->dh);
  ctx->dh = dh;
  ctx->kdf_type = kKdfNone;
  return dh_set_ctx_params(ctx, params);
}

// The two keys must share p and g; q may be absent on one side.
bool dh_match_params(DH* own, DH* peer) {
  const FFC_PARAMS* a = own != nullptr ? tsrl_dh_get0_params(own) : nullptr;
  const FFC_PARAMS* b = tsrl_dh_get0_params(peer);
  if (a == nullptr || b == nullptr || tsrl_ffc_params_cmp(a, b, 1) == 0)
    return TSRL_FAIL(false, ERR_LIB_PROV, PROV_R_MISMATCHING_DOMAIN_PARAMETERS);
  return true;
}

int dh_set_peer(void* vctx, void* vdh) {
  auto* ctx = static_cast<DhExchCtx*>(vctx);
  auto* peer = static_cast<DH*>(vdh);
  if (!tsrl_prov_is_running() || ctx == nullptr || peer == nullptr) return 0;
  if (!dh_match_params(ctx->dh, peer)) return 0;
  if (DH_up_ref(peer) == 0) return 0;
  DH_free(ctx->dhpeer);
  ctx->dhpeer = peer;
  return 1;
}

// The raw shared secret, the peer's value checked first.
int dh_plain_derive(const DhExchCtx* ctx, unsigned char* secret, size_t* secretlen, size_t outlen,
                    bool pad) {
  if (ctx->dh == nullptr || ctx->dhpeer == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_KEY);
  const int size = DH_size(ctx->dh);
  if (size <= 0) return 0;
  const auto dhsize = static_cast<size_t>(size);
  if (secret == nullptr) {
    *secretlen = dhsize;
    return 1;
  }
  if (outlen < dhsize) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  const BIGNUM* pub = DH_get0_pub_key(ctx->dhpeer);
  if (!ctx->peer_check.check(ctx->dh, pub)) return 0;
  const int ret =
      pad ? DH_compute_key_padded(secret, pub, ctx->dh) : DH_compute_key(secret, pub, ctx->dh);
  if (ret <= 0) return 0;
  *secretlen = static_cast<size_t>(ret);
  return 1;
}

int dh_x942_derive(const DhExchCtx* ctx, unsigned char* secret, size_t* secretlen, size_t outlen) {
  if (secret == nullptr) {
    *secretlen = ctx->kdf_outlen;
    return 1;
  }
  if (outlen < ctx->kdf_outlen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  size_t zlen = 0;
  if (dh_plain_derive(ctx, nullptr, &zlen, 0, true) == 0) return 0;
  tsrl::SecretBuf z;
  if (!z.allocate(zlen)) return 0;
  if (dh_plain_derive(ctx, z.data(), &zlen, zlen, true) == 0) return 0;
  if (ctx->kdf_md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  TSRL_PARAM params[5];
  size_t n = 0;
  params[n++] = TSRL_PARAM_construct_utf8_string(
      "digest", const_cast<char*>(EVP_MD_get0_name(ctx->kdf_md)), 0);
  params[n++] = TSRL_PARAM_construct_octet_string("key", z.data(), zlen);
  if (ctx->kdf_ukm.held())
    params[n++] = TSRL_PARAM_construct_octet_string(
        "ukm", const_cast<unsigned char*>(ctx->kdf_ukm.data()), ctx->kdf_ukm.size());
  if (ctx->kdf_cekalg != nullptr)
    params[n++] = TSRL_PARAM_construct_utf8_string("cekalg", ctx->kdf_cekalg, 0);
  params[n] = TSRL_PARAM_construct_end();
  if (tsrl::exch::run_kdf(ctx->libctx, kX942Name, params, secret, ctx->kdf_outlen) == 0) return 0;
  *secretlen = ctx->kdf_outlen;
  return 1;
}

int dh_derive(void* vctx, unsigned char* secret, size_t* secretlen, size_t outlen) {
  const auto* ctx = static_cast<const DhExchCtx*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  switch (ctx->kdf_type) {
    case kKdfNone:
      return dh_plain_derive(ctx, secret, secretlen, outlen, ctx->pad);
    case kKdfX942:
      return dh_x942_derive(ctx, secret, secretlen, outlen);
    default:
      return 0;
  }
}

void dh_freectx(void* vctx) { tsrl::free_record(static_cast<DhExchCtx*>(vctx)); }

void* dh_dupctx(void* vsrc) {
  const auto* src = static_cast<const DhExchCtx*>(vsrc);
  if (!tsrl_prov_is_running()) return nullptr;
  auto* dst = tsrl::new_record<DhExchCtx>();
  if (dst == nullptr) return nullptr;
  auto drop = tsrl::scope_exit([&] { tsrl::free_record(dst); });
  dst->libctx = src->libctx;
  dst->pad = src->pad;
  dst->kdf_type = src->kdf_type;
  dst->kdf_outlen = src->kdf_outlen;
  if (src->dh != nullptr) {
    if (DH_up_ref(src->dh) == 0) return nullptr;
    dst->dh = src->dh;
  }
  if (src->dhpeer != nullptr) {
    if (DH_up_ref(src->dhpeer) == 0) return nullptr;
    dst->dhpeer = src->dhpeer;
  }
  if (src->kdf_md != nullptr) {
    if (EVP_MD_up_ref(src->kdf_md) == 0) return nullptr;
    dst->kdf_md = src->kdf_md;
  }
  if (!dst->kdf_ukm.copy_from(src->kdf_ukm)) return nullptr;
  if (src->kdf_cekalg != nullptr) {
    dst->kdf_cekalg = TSRL_strdup(src->kdf_cekalg);
    if (dst->kdf_cekalg == nullptr) return nullptr;
  }
  drop.release();
  return dst;
}

int dh_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  const auto* ctx = static_cast<const DhExchCtx*>(vctx);
  if (ctx == nullptr) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "kdf-type"); p != nullptr) {
    const char* kdf = nullptr;
    switch (ctx->kdf_type) {
      case kKdfNone:
        kdf = "";
        break;
      case kKdfX942:
        kdf = kX942Name;
        break;
      default:
        return 0;
    }
    if (TSRL_PARAM_set_utf8_string(p, kdf) == 0) return 0;
  }
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "kdf-digest"); p != nullptr)
    if (TSRL_PARAM_set_utf8_string(
            p, ctx->kdf_md != nullptr ? EVP_MD_get0_name(ctx->kdf_md) : "") == 0)
      return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "kdf-outlen"); p != nullptr)
    if (TSRL_PARAM_set_size_t(p, ctx->kdf_outlen) == 0) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "kdf-ukm"); p != nullptr)
    if (TSRL_PARAM_set_octet_ptr(p, const_cast<unsigned char*>(ctx->kdf_ukm.data()),
                                 ctx->kdf_ukm.size()) == 0)
      return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "cekalg"); p != nullptr)
    if (TSRL_PARAM_set_utf8_string(p, ctx->kdf_cekalg != nullptr ? ctx->kdf_cekalg : "") == 0)
      return 0;
  return 1;
}

constexpr TSRL_PARAM kSettable[] = {
    {"pad", TSRL_PARAM_INTEGER, nullptr, sizeof(int), TSRL_PARAM_UNMODIFIED},
    {"kdf-type", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kdf-digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kdf-digest-props", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kdf-outlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED},
    {"kdf-ukm", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"cekalg", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};
constexpr TSRL_PARAM kGettable[] = {
    {"kdf-type", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kdf-digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kdf-outlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED},
    {"kdf-ukm", TSRL_PARAM_OCTET_PTR, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"cekalg", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};

const TSRL_PARAM* dh_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* dh_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

const TSRL_DISPATCH tsrl_dh_keyexch_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_NEWCTX, dh_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_INIT, dh_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_DERIVE, dh_derive),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SET_PEER, dh_set_peer),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_FREECTX, dh_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_DUPCTX, dh_dupctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SET_CTX_PARAMS, dh_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS, dh_settable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_GET_CTX_PARAMS, dh_get_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS, dh_gettable_ctx_params),
    {0, nullptr},
};
