// Elliptic-curve Diffie-Hellman key exchange (SEC 1 section 3.3.1, and its cofactor form), the
// secret plain or run through the ANSI X9.63 derivation (SEC 1 section 3.6.1).
#include <algorithm>

#include "exch_engine.h"
#include "internal/prov_exchange.h"
#include "tessrel/bn.h"
#include "tessrel/ec.h"
#include "tessrel/ec_reasons.h"

namespace {

struct Ecdh {
  using Key = EC_KEY;
  using KeyRef = tsrl::CountedRef<EC_KEY, EC_KEY_up_ref, EC_KEY_free>;
  // The cofactor mode: -1 the own key's setting, 0 off, 1 on.
  struct Extra {
    int cofactor_mode = -1;
    static bool copy(Extra& dst, const Extra& src) {
      dst.cofactor_mode = src.cofactor_mode;
      return true;
    }
  };
  using Ctx = tsrl::exch::ExchCtx<Ecdh>;

  static constexpr char kKdfName[] = "X963KDF";
  static constexpr char kUkmParam[] = "info";
  // ECDH's derive does not ask whether the provider runs; DH's does.
  static constexpr bool kDeriveChecksRunning = false;

  static bool key_usable(EC_KEY* key) { return EC_KEY_get0_group(key) != nullptr; }
  static void on_init(Ctx& ctx) { ctx.extra.cofactor_mode = -1; }

  static bool match_params(const Ctx& ctx, EC_KEY* peer) {
    BN_CTX* bnctx = BN_CTX_new_ex(ctx.libctx);
    if (bnctx == nullptr) return TSRL_FAIL(false, ERR_LIB_PROV, ERR_R_BN_LIB);
    auto free_bn = tsrl::scope_exit([&] { BN_CTX_free(bnctx); });
    const EC_GROUP* a = ctx.key ? EC_KEY_get0_group(ctx.key.get()) : nullptr;
    const EC_GROUP* b = EC_KEY_get0_group(peer);
    if (a == nullptr || b == nullptr || EC_GROUP_cmp(a, b, bnctx) != 0)
      return TSRL_FAIL(false, ERR_LIB_PROV, PROV_R_MISMATCHING_DOMAIN_PARAMETERS);
    return true;
  }

  // The peer's point must be on the curve and not the point at infinity (SP 800-56A rev. 3
  // section 5.6.2.3.4, partial validation): an invalid point lets a peer read residues of our
  // private key.
  static bool peer_point_valid(const Ctx& ctx, const EC_GROUP* group, const EC_POINT* pub) {
    if (pub == nullptr || EC_POINT_is_at_infinity(group, pub) != 0)
      return TSRL_FAIL(false, ERR_LIB_EC, EC_R_POINT_AT_INFINITY);
    BN_CTX* bnctx = BN_CTX_new_ex(ctx.libctx);
    if (bnctx == nullptr) return TSRL_FAIL(false, ERR_LIB_PROV, ERR_R_BN_LIB);
    const int on = EC_POINT_is_on_curve(group, pub, bnctx);
    BN_CTX_free(bnctx);
    if (on != 1) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_POINT_IS_NOT_ON_CURVE);
    return true;
  }

  // The raw secret, truncated to the output size; the same for the derivation.
  static int plain_derive(const Ctx& ctx, unsigned char* secret, size_t* psecretlen, size_t outlen,
                          bool) {
    if (!ctx.key || !ctx.peer) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_KEY);
    EC_KEY* k = ctx.key.get();
    const EC_GROUP* group = EC_KEY_get0_group(k);
    const size_t ecdhsize =
        group != nullptr ? (static_cast<size_t>(EC_GROUP_get_degree(group)) + 7) / 8 : 0;
    if (secret == nullptr) {
      *psecretlen = ecdhsize;
      return 1;
    }
    const BIGNUM* cofactor = group != nullptr ? EC_GROUP_get0_cofactor(group) : nullptr;
    if (group == nullptr || cofactor == nullptr) return 0;
    const int mode = ctx.extra.cofactor_mode;
    const int key_cofactor = (EC_KEY_get_flags(k) & EC_FLAG_COFACTOR_ECDH) != 0 ? 1 : 0;
    // A mode other than the key's own is applied to a private copy: the key is shared.
    const EC_KEY* privk = k;
    EC_KEY* copy = nullptr;
    auto free_copy = tsrl::scope_exit([&] { EC_KEY_free(copy); });
    if (mode != -1 && mode != key_cofactor && !BN_is_one(cofactor)) {
      copy = EC_KEY_dup(k);
      if (copy == nullptr) return 0;
      if (mode == 1)
        EC_KEY_set_flags(copy, EC_FLAG_COFACTOR_ECDH);
      else
        EC_KEY_clear_flags(copy, EC_FLAG_COFACTOR_ECDH);
      privk = copy;
    }
    const EC_POINT* pub = EC_KEY_get0_public_key(ctx.peer.get());
    if (!peer_point_valid(ctx, group, pub)) return 0;
    const size_t retlen = std::min(outlen, ecdhsize);
    const int ret = ECDH_compute_key(secret, retlen, pub, privk, nullptr);
    if (ret <= 0) return 0;
    *psecretlen = static_cast<size_t>(ret);
    return 1;
  }

  static bool set_ukm(tsrl::SecretBuf& ukm, const TSRL_PARAM* p) { return ukm.replace_octets(p); }
  static bool set_first(Ctx& ctx, const TSRL_PARAM params[]) {
    const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "ecdh-cofactor-mode");
    if (p == nullptr) return true;
    int mode = 0;
    if (TSRL_PARAM_get_int(p, &mode) == 0 || mode < -1 || mode > 1) return false;
    ctx.extra.cofactor_mode = mode;
    return true;
  }
  static bool set_last(Ctx&, const TSRL_PARAM*) { return true; }
  static bool get_first(const Ctx& ctx, TSRL_PARAM params[]) {
    TSRL_PARAM* p = TSRL_PARAM_locate(params, "ecdh-cofactor-mode");
    if (p == nullptr) return true;
    int mode = ctx.extra.cofactor_mode;
    if (mode == -1)
      mode = ctx.key && (EC_KEY_get_flags(ctx.key.get()) & EC_FLAG_COFACTOR_ECDH) != 0 ? 1 : 0;
    return TSRL_PARAM_set_int(p, mode) != 0;
  }
  static bool get_last(const Ctx&, TSRL_PARAM*) { return true; }
  static size_t kdf_params(const Ctx&, TSRL_PARAM*) { return 0; }

  static constexpr TSRL_PARAM kSettable[] = {tsrl::pdef::integer("ecdh-cofactor-mode"),
                                             TSRL_KDF_EXCH_SETTABLE_ROWS, tsrl::pdef::kEnd};
  static constexpr TSRL_PARAM kGettable[] = {tsrl::pdef::integer("ecdh-cofactor-mode"),
                                             TSRL_KDF_EXCH_GETTABLE_ROWS, tsrl::pdef::kEnd};
};

using E = tsrl::exch::KdfExch<Ecdh>;

}  // namespace

const TSRL_DISPATCH tsrl_ecdh_keyexch_functions[] = TSRL_KDF_EXCH_TABLE(E);
