// Elliptic-curve Diffie-Hellman key exchange (SEC 1 section 3.3.1, and its cofactor form), the
// secret plain or run through the ANSI X9.63 derivation (SEC 1 section 3.6.1).
#include <algorithm>
#include <cstring>

#include "exch_kdf.h"
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/prov_exchange.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/bn.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/ec.h"
#include "tessrel/ec_reasons.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

enum EcdhKdf : int { kKdfNone = 0, kKdfX963 = 1 };
constexpr char kX963Name[] = "X963KDF";

struct EcdhExchCtx {
  TSRL_LIB_CTX* libctx = nullptr;
  EC_KEY* k = nullptr;
  EC_KEY* peerk = nullptr;
  int cofactor_mode = -1;
  int kdf_type = kKdfNone;
  EVP_MD* kdf_md = nullptr;
  tsrl::SecretBuf kdf_ukm;
  size_t kdf_outlen = 0;

  ~EcdhExchCtx() {
    EC_KEY_free(k);
    EC_KEY_free(peerk);
    EVP_MD_free(kdf_md);
  }
};

void* ecdh_newctx(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<EcdhExchCtx>();
  if (ctx == nullptr) return nullptr;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  return ctx;
}

int ecdh_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<EcdhExchCtx*>(vctx);
  if (ctx == nullptr) return 0;
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "ecdh-cofactor-mode"); p != nullptr) {
    int mode = 0;
    if (TSRL_PARAM_get_int(p, &mode) == 0 || mode < -1 || mode > 1) return 0;
    ctx->cofactor_mode = mode;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "kdf-type"); p != nullptr) {
    char name[tsrl::exch::kNameBuf];
    if (!tsrl::exch::read_name(p, name)) return 0;
    if (name[0] == '\0')
      ctx->kdf_type = kKdfNone;
    else if (std::strcmp(name, kX963Name) == 0)
      ctx->kdf_type = kKdfX963;
    else
      return 0;
  }
  if (!tsrl::exch::set_kdf_digest(ctx->libctx, &ctx->kdf_md, params)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "kdf-outlen"); p != nullptr)
    if (TSRL_PARAM_get_size_t(p, &ctx->kdf_outlen) == 0) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "kdf-ukm"); p != nullptr)
    if (!ctx->kdf_ukm.replace_octets(p)) return 0;
  return 1;
}

int ecdh_init(void* vctx, void* vkey, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<EcdhExchCtx*>(vctx);
  auto* key = static_cast<EC_KEY*>(vkey);
  if (!tsrl_prov_is_running() || ctx == nullptr || key == nullptr ||
      EC_KEY_get0_group(key) == nullptr || EC_KEY_up_ref(key) == 0)
    return 0;
  EC_KEY_free(ctx->k);
  ctx->k = key;
  ctx->cofactor_mode = -1;
  ctx->kdf_type = kKdfNone;
  return ecdh_set_ctx_params(ctx, params);
}

bool ecdh_match_params(const EcdhExchCtx* ctx, const EC_KEY* peer) {
  BN_CTX* bnctx = BN_CTX_new_ex(ctx->libctx);
  if (bnctx == nullptr) return TSRL_FAIL(false, ERR_LIB_PROV, ERR_R_BN_LIB);
  auto free_bn = tsrl::scope_exit([&] { BN_CTX_free(bnctx); });
  const EC_GROUP* a = ctx->k != nullptr ? EC_KEY_get0_group(ctx->k) : nullptr;
  const EC_GROUP* b = EC_KEY_get0_group(peer);
  if (a == nullptr || b == nullptr || EC_GROUP_cmp(a, b, bnctx) != 0)
    return TSRL_FAIL(false, ERR_LIB_PROV, PROV_R_MISMATCHING_DOMAIN_PARAMETERS);
  return true;
}

int ecdh_set_peer(void* vctx, void* vkey) {
  auto* ctx = static_cast<EcdhExchCtx*>(vctx);
  auto* peer = static_cast<EC_KEY*>(vkey);
  if (!tsrl_prov_is_running() || ctx == nullptr || peer == nullptr) return 0;
  if (!ecdh_match_params(ctx, peer) || EC_KEY_up_ref(peer) == 0) return 0;
  EC_KEY_free(ctx->peerk);
  ctx->peerk = peer;
  return 1;
}

// The peer's point must be on the curve and not the point at infinity (SP 800-56A rev. 3
// section 5.6.2.3.4, partial validation): an invalid point lets a peer read residues of our
// private key.
bool peer_point_valid(const EcdhExchCtx* ctx, const EC_GROUP* group, const EC_POINT* pub) {
  if (pub == nullptr || EC_POINT_is_at_infinity(group, pub) != 0)
    return TSRL_FAIL(false, ERR_LIB_EC, EC_R_POINT_AT_INFINITY);
  BN_CTX* bnctx = BN_CTX_new_ex(ctx->libctx);
  if (bnctx == nullptr) return TSRL_FAIL(false, ERR_LIB_PROV, ERR_R_BN_LIB);
  const int on = EC_POINT_is_on_curve(group, pub, bnctx);
  BN_CTX_free(bnctx);
  if (on != 1) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_POINT_IS_NOT_ON_CURVE);
  return true;
}

int ecdh_plain_derive(const EcdhExchCtx* ctx, unsigned char* secret, size_t* psecretlen,
                      size_t outlen) {
  if (ctx->k == nullptr || ctx->peerk == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_KEY);
  const EC_GROUP* group = EC_KEY_get0_group(ctx->k);
  const size_t ecdhsize =
      group != nullptr ? (static_cast<size_t>(EC_GROUP_get_degree(group)) + 7) / 8 : 0;
  if (secret == nullptr) {
    *psecretlen = ecdhsize;
    return 1;
  }
  const BIGNUM* cofactor = group != nullptr ? EC_GROUP_get0_cofactor(group) : nullptr;
  if (group == nullptr || cofactor == nullptr) return 0;
  const int key_cofactor = (EC_KEY_get_flags(ctx->k) & EC_FLAG_COFACTOR_ECDH) != 0 ? 1 : 0;
  // A mode other than the key's own is applied to a private copy: the key is shared.
  const EC_KEY* privk = ctx->k;
  EC_KEY* copy = nullptr;
  auto free_copy = tsrl::scope_exit([&] { EC_KEY_free(copy); });
  if (ctx->cofactor_mode != -1 && ctx->cofactor_mode != key_cofactor && !BN_is_one(cofactor)) {
    copy = EC_KEY_dup(ctx->k);
    if (copy == nullptr) return 0;
    if (ctx->cofactor_mode == 1)
      EC_KEY_set_flags(copy, EC_FLAG_COFACTOR_ECDH);
    else
      EC_KEY_clear_flags(copy, EC_FLAG_COFACTOR_ECDH);
    privk = copy;
  }
  const EC_POINT* pub = EC_KEY_get0_public_key(ctx->peerk);
  if (!peer_point_valid(ctx, group, pub)) return 0;
  const size_t retlen = std::min(outlen, ecdhsize);
  const int ret = ECDH_compute_key(secret, retlen, pub, privk, nullptr);
  if (ret <= 0) return 0;
  *psecretlen = static_cast<size_t>(ret);
  return 1;
}

int ecdh_x963_derive(const EcdhExchCtx* ctx, unsigned char* secret, size_t* psecretlen,
                     size_t outlen) {
  if (secret == nullptr) {
    *psecretlen = ctx->kdf_outlen;
    return 1;
  }
  if (outlen < ctx->kdf_outlen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  size_t zlen = 0;
  if (ecdh_plain_derive(ctx, nullptr, &zlen, 0) == 0) return 0;
  tsrl::SecretBuf z;
  if (!z.allocate(zlen)) return 0;
  if (ecdh_plain_derive(ctx, z.data(), &zlen, zlen) == 0) return 0;
  if (ctx->kdf_md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  TSRL_PARAM params[4];
  size_t n = 0;
  params[n++] = TSRL_PARAM_construct_utf8_string(
      "digest", const_cast<char*>(EVP_MD_get0_name(ctx->kdf_md)), 0);
  params[n++] = TSRL_PARAM_construct_octet_string("key", z.data(), zlen);
  if (ctx->kdf_ukm.held())
    params[n++] = TSRL_PARAM_construct_octet_string(
        "info", const_cast<unsigned char*>(ctx->kdf_ukm.data()), ctx->kdf_ukm.size());
  params[n] = TSRL_PARAM_construct_end();
  if (tsrl::exch::run_kdf(ctx->libctx, kX963Name, params, secret, ctx->kdf_outlen) == 0) return 0;
  *psecretlen = ctx->kdf_outlen;
  return 1;
}

int ecdh_derive(void* vctx, unsigned char* secret, size_t* psecretlen, size_t outlen) {
  const auto* ctx = static_cast<const EcdhExchCtx*>(vctx);
  switch (ctx->kdf_type) {
    case kKdfNone:
      return ecdh_plain_derive(ctx, secret, psecretlen, outlen);
    case kKdfX963:
      return ecdh_x963_derive(ctx, secret, psecretlen, outlen);
    default:
      return 0;
  }
}

void ecdh_freectx(void* vctx) { tsrl::free_record(static_cast<EcdhExchCtx*>(vctx)); }

void* ecdh_dupctx(void* vsrc) {
  const auto* src = static_cast<const EcdhExchCtx*>(vsrc);
  if (!tsrl_prov_is_running()) return nullptr;
  auto* dst = tsrl::new_record<EcdhExchCtx>();
  if (dst == nullptr) return nullptr;
  auto drop = tsrl::scope_exit([&] { tsrl::free_record(dst); });
  dst->libctx = src->libctx;
  dst->cofactor_mode = src->cofactor_mode;
  dst->kdf_type = src->kdf_type;
  dst->kdf_outlen = src->kdf_outlen;
  if (src->k != nullptr) {
    if (EC_KEY_up_ref(src->k) == 0) return nullptr;
    dst->k = src->k;
  }
  if (src->peerk != nullptr) {
    if (EC_KEY_up_ref(src->peerk) == 0) return nullptr;
    dst->peerk = src->peerk;
  }
  if (src->kdf_md != nullptr) {
    if (EVP_MD_up_ref(src->kdf_md) == 0) return nullptr;
    dst->kdf_md = src->kdf_md;
  }
  if (src->kdf_ukm.held() && src->kdf_ukm.size() > 0 && !dst->kdf_ukm.copy_from(src->kdf_ukm))
    return nullptr;
  drop.release();
  return dst;
}

int ecdh_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  const auto* ctx = static_cast<const EcdhExchCtx*>(vctx);
  if (ctx == nullptr) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "ecdh-cofactor-mode"); p != nullptr) {
    int mode = ctx->cofactor_mode;
    if (mode == -1)
      mode = ctx->k != nullptr && (EC_KEY_get_flags(ctx->k) & EC_FLAG_COFACTOR_ECDH) != 0 ? 1 : 0;
    if (TSRL_PARAM_set_int(p, mode) == 0) return 0;
  }
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "kdf-type"); p != nullptr) {
    const char* kdf = nullptr;
    switch (ctx->kdf_type) {
      case kKdfNone:
        kdf = "";
        break;
      case kKdfX963:
        kdf = kX963Name;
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
  return 1;
}

constexpr TSRL_PARAM kSettable[] = {
    {"ecdh-cofactor-mode", TSRL_PARAM_INTEGER, nullptr, sizeof(int), TSRL_PARAM_UNMODIFIED},
    {"kdf-type", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kdf-digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kdf-digest-props", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kdf-outlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED},
    {"kdf-ukm", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};
constexpr TSRL_PARAM kGettable[] = {
    {"ecdh-cofactor-mode", TSRL_PARAM_INTEGER, nullptr, sizeof(int), TSRL_PARAM_UNMODIFIED},
    {"kdf-type", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kdf-digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"kdf-outlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED},
    {"kdf-ukm", TSRL_PARAM_OCTET_PTR, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};

const TSRL_PARAM* ecdh_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* ecdh_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

const TSRL_DISPATCH tsrl_ecdh_keyexch_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_NEWCTX, ecdh_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_INIT, ecdh_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_DERIVE, ecdh_derive),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SET_PEER, ecdh_set_peer),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_FREECTX, ecdh_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_DUPCTX, ecdh_dupctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SET_CTX_PARAMS, ecdh_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS, ecdh_settable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_GET_CTX_PARAMS, ecdh_get_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS, ecdh_gettable_ctx_params),
    {0, nullptr},
};
