// Finite-field Diffie-Hellman key exchange, the secret plain (optionally left-padded to the size
// of p) or run through the ANSI X9.42 derivation with DER OtherInfo (RFC 2631 section 2.1.2).
#include "exch_engine.h"
#include "internal/dh.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/prov_exchange.h"
#include "tessrel/dh.h"
#include "tessrel/dh_reasons.h"

namespace {

struct Dh {
  using Key = DH;
  using KeyRef = tsrl::CountedRef<DH, DH_up_ref, DH_free>;
  // The padding of the plain secret and the content-encryption algorithm of the X9.42 OtherInfo.
  struct Extra {
    bool pad = false;
    char* cekalg = nullptr;
    // A peer value checked once is not checked again; a copy starts with none checked.
    mutable tsrl::dh::PeerCheck peer_check;
    Extra() = default;
    Extra(const Extra&) = delete;
    Extra& operator=(const Extra&) = delete;
    ~Extra() { TSRL_free(cekalg); }
    static bool copy(Extra& dst, const Extra& src) {
      dst.pad = src.pad;
      return src.cekalg == nullptr || (dst.cekalg = TSRL_strdup(src.cekalg)) != nullptr;
    }
  };
  using Ctx = tsrl::exch::ExchCtx<Dh>;

  static constexpr char kKdfName[] = "X942KDF-ASN1";
  static constexpr char kUkmParam[] = "ukm";
  static constexpr bool kDeriveChecksRunning = true;

  static bool key_usable(DH*) { return true; }
  static void on_init(Ctx&) {}

  // The two keys must share p and g; q may be absent on one side.
  static bool match_params(const Ctx& ctx, DH* peer) {
    const FFC_PARAMS* a = ctx.key ? tsrl_dh_get0_params(ctx.key.get()) : nullptr;
    const FFC_PARAMS* b = tsrl_dh_get0_params(peer);
    if (a == nullptr || b == nullptr || tsrl_ffc_params_cmp(a, b, 1) == 0)
      return TSRL_FAIL(false, ERR_LIB_PROV, PROV_R_MISMATCHING_DOMAIN_PARAMETERS);
    return true;
  }

  // The raw shared secret, the peer's value checked first; the derivation takes it padded.
  static int plain_derive(const Ctx& ctx, unsigned char* secret, size_t* secretlen, size_t outlen,
                          bool for_kdf) {
    if (!ctx.key || !ctx.peer) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_KEY);
    DH* dh = ctx.key.get();
    const int size = DH_size(dh);
    if (size <= 0) return 0;
    const auto dhsize = static_cast<size_t>(size);
    if (secret == nullptr) {
      *secretlen = dhsize;
      return 1;
    }
    if (outlen < dhsize) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    const BIGNUM* pub = DH_get0_pub_key(ctx.peer.get());
    if (!ctx.extra.peer_check.check(dh, pub)) return 0;
    const int ret = for_kdf || ctx.extra.pad ? DH_compute_key_padded(secret, pub, dh)
                                             : DH_compute_key(secret, pub, dh);
    if (ret <= 0) return 0;
    *secretlen = static_cast<size_t>(ret);
    return 1;
  }

  static bool set_ukm(tsrl::SecretBuf& ukm, const TSRL_PARAM* p) {
    return ukm.set_octets_or_none(p);
  }
  static bool set_first(Ctx&, const TSRL_PARAM*) { return true; }
  static bool set_last(Ctx& ctx, const TSRL_PARAM params[]) {
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pad"); p != nullptr) {
      unsigned int pad = 0;
      if (TSRL_PARAM_get_uint(p, &pad) == 0) return false;
      ctx.extra.pad = pad != 0;
    }
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "cekalg"); p != nullptr) {
      TSRL_free(ctx.extra.cekalg);
      ctx.extra.cekalg = nullptr;
      if (p->data != nullptr && p->data_size != 0) {
        char name[tsrl::exch::kNameBuf];
        if (!tsrl::exch::read_name(p, name)) return false;
        if ((ctx.extra.cekalg = TSRL_strdup(name)) == nullptr) return false;
      }
    }
    return true;
  }
  static bool get_first(const Ctx&, TSRL_PARAM*) { return true; }
  static bool get_last(const Ctx& ctx, TSRL_PARAM params[]) {
    TSRL_PARAM* p = TSRL_PARAM_locate(params, "cekalg");
    return p == nullptr ||
           TSRL_PARAM_set_utf8_string(p, ctx.extra.cekalg != nullptr ? ctx.extra.cekalg : "") != 0;
  }
  static size_t kdf_params(const Ctx& ctx, TSRL_PARAM* out) {
    if (ctx.extra.cekalg == nullptr) return 0;
    *out = TSRL_PARAM_construct_utf8_string("cekalg", ctx.extra.cekalg, 0);
    return 1;
  }

  static constexpr TSRL_PARAM kSettable[] = {tsrl::pdef::integer("pad"),
                                             TSRL_KDF_EXCH_SETTABLE_ROWS,
                                             tsrl::pdef::utf8("cekalg"), tsrl::pdef::kEnd};
  static constexpr TSRL_PARAM kGettable[] = {TSRL_KDF_EXCH_GETTABLE_ROWS,
                                             tsrl::pdef::utf8("cekalg"), tsrl::pdef::kEnd};
};

using E = tsrl::exch::KdfExch<Dh>;

}  // namespace

const TSRL_DISPATCH tsrl_dh_keyexch_functions[] = TSRL_KDF_EXCH_TABLE(E);
