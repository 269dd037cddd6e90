// Diffie-Hellman domain and key checks: the flag-word forms, their error-raising forms, and the
// private-value and pairwise checks of the key-management side.
#include <memory>

#include "internal/bn.h"
#include "internal/dh.h"
#include "internal/err_raise.h"

namespace {

// Checks DH domains and key values and records findings as bits in a flag word. In DH_check and
// DH_check_params a return of 0 means the check was refused or could not be finished; a finished
// check returns 1 even when flags are set, so callers need both results. The _ex forms turn set
// flags into error entries and one pass-or-fail answer. DH_check builds on DH_check_params, and
// the pairwise check recomputes the public value from the private one.
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<BN_CTX, CtxFree>;

struct FlagReason {
  int flag;
  int reason;
};

// One error entry per flag set, in the listed order; 1 when none is set.
template <size_t N>
int raise_flags(int word, const FlagReason (&table)[N]) {
  for (const auto& row : table)
    if ((word & row.flag) != 0) ERR_raise(ERR_LIB_DH, row.reason);
  // The whole word is tested, so a flag without a row in the table still gives 0, only without an
  // error entry of its own.
  return word == 0;
}

constexpr FlagReason kParamsReasons[] = {
    {DH_CHECK_P_NOT_PRIME, DH_R_CHECK_P_NOT_PRIME},
    {DH_NOT_SUITABLE_GENERATOR, DH_R_NOT_SUITABLE_GENERATOR},
    {DH_MODULUS_TOO_SMALL, DH_R_MODULUS_TOO_SMALL},
    {DH_MODULUS_TOO_LARGE, DH_R_MODULUS_TOO_LARGE},
};

// Each flag that DH_check can set needs a row here, or DH_check_ex would fail without naming the
// cause.
constexpr FlagReason kCheckReasons[] = {
    {DH_NOT_SUITABLE_GENERATOR, DH_R_NOT_SUITABLE_GENERATOR},
    {DH_CHECK_Q_NOT_PRIME, DH_R_CHECK_Q_NOT_PRIME},
    {DH_CHECK_INVALID_Q_VALUE, DH_R_CHECK_INVALID_Q_VALUE},
    {DH_CHECK_INVALID_J_VALUE, DH_R_CHECK_INVALID_J_VALUE},
    {DH_UNABLE_TO_CHECK_GENERATOR, DH_R_UNABLE_TO_CHECK_GENERATOR},
    {DH_CHECK_P_NOT_PRIME, DH_R_CHECK_P_NOT_PRIME},
    {DH_CHECK_P_NOT_SAFE_PRIME, DH_R_CHECK_P_NOT_SAFE_PRIME},
    {DH_MODULUS_TOO_SMALL, DH_R_MODULUS_TOO_SMALL},
    {DH_MODULUS_TOO_LARGE, DH_R_MODULUS_TOO_LARGE},
};

constexpr FlagReason kPubKeyReasons[] = {
    {DH_CHECK_PUBKEY_TOO_SMALL, DH_R_CHECK_PUBKEY_TOO_SMALL},
    {DH_CHECK_PUBKEY_TOO_LARGE, DH_R_CHECK_PUBKEY_TOO_LARGE},
    {DH_CHECK_PUBKEY_INVALID, DH_R_CHECK_PUBKEY_INVALID},
};

}  // namespace

extern "C" {

int DH_check_params(const DH* dh, int* ret) {
  *ret = 0;
  CtxPtr ctx(BN_CTX_new_ex(dh->libctx));
  if (ctx == nullptr) return 0;
  const BIGNUM* p = dh->params.p;
  const BIGNUM* g = dh->params.g;
  if (p == nullptr || g == nullptr) {
    // Without p or g nothing can be said but that the domain is unusable.
    *ret |= DH_CHECK_P_NOT_PRIME | DH_NOT_SUITABLE_GENERATOR;
    return 1;
  }
  tsrl::bn::CtxFrame frame(ctx.get());
  BIGNUM* tmp = BN_CTX_get(ctx.get());
  if (tmp == nullptr) return 0;
  if (!BN_is_odd(p)) *ret |= DH_CHECK_P_NOT_PRIME;
  // Together with the comparison to p - 1 below, this accepts g from 2 to p - 2. For p = 23 that
  // is 2 to 21, since 1 and 22 generate subgroups of order 1 and 2.
  if (BN_is_negative(g) || BN_is_zero(g) || BN_is_one(g)) *ret |= DH_NOT_SUITABLE_GENERATOR;
  if (BN_copy(tmp, p) == nullptr || !BN_sub_word(tmp, 1)) return 0;
  if (BN_cmp(g, tmp) >= 0) *ret |= DH_NOT_SUITABLE_GENERATOR;
  if (BN_num_bits(p) < TESSREL_DH_MIN_MODULUS_BITS) *ret |= DH_MODULUS_TOO_SMALL;
  if (BN_num_bits(p) > TESSREL_DH_MAX_MODULUS_BITS) *ret |= DH_MODULUS_TOO_LARGE;
  return 1;
}

int DH_check_params_ex(const DH* dh) {
  int errflags = 0;
  if (!DH_check_params(dh, &errflags)) return 0;
  return raise_flags(errflags, kParamsReasons);
}

int DH_check(const DH* dh, int* ret) {
  *ret = 0;
  // Named groups are known good.
  if (DH_get_nid(dh) != 0) return 1;
  const BIGNUM* p = dh->params.p;
  const BIGNUM* q = dh->params.q;
  const BIGNUM* g = dh->params.g;
  // The size limit comes before the exponentiation and the prime tests, whose cost grows steeply
  // with the modulus.
  if (p != nullptr && BN_num_bits(p) > TESSREL_DH_CHECK_MAX_MODULUS_BITS) {
    *ret = DH_MODULUS_TOO_LARGE | DH_CHECK_P_NOT_PRIME;
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_MODULUS_TOO_LARGE);
  }
  // This call resets *ret, so it has to run before the checks below add their flags.
  if (!DH_check_params(dh, ret)) return 0;
  if (p == nullptr || g == nullptr) return 1;
  CtxPtr ctx(BN_CTX_new_ex(dh->libctx));
  if (ctx == nullptr) return 0;
  tsrl::bn::CtxFrame frame(ctx.get());
  BIGNUM* t1 = BN_CTX_get(ctx.get());
  BIGNUM* t2 = BN_CTX_get(ctx.get());
  if (t2 == nullptr) return 0;
  if (q != nullptr) {
    if (BN_ucmp(p, q) <= 0) {
      *ret |= DH_CHECK_INVALID_Q_VALUE;
    } else {
      if (BN_cmp(g, BN_value_one()) <= 0 || BN_cmp(g, p) >= 0) {
        *ret |= DH_NOT_SUITABLE_GENERATOR;
      } else {
        // g must generate the subgroup of order q.
        if (!BN_mod_exp(t1, g, q, p, ctx.get())) return 0;
        // With p = 23, q = 11 and g = 2, 2^11 = 2048 = 89 * 23 + 1, so t1 is 1 and g passes.
        if (!BN_is_one(t1)) *ret |= DH_NOT_SUITABLE_GENERATOR;
      }
      const int r = BN_check_prime(q, ctx.get(), nullptr);
      if (r < 0) return 0;
      if (r == 0) *ret |= DH_CHECK_Q_NOT_PRIME;
      // q must divide p - 1: p mod q = 1.
      if (!BN_div(t1, t2, p, q, ctx.get())) return 0;
      if (!BN_is_one(t2)) *ret |= DH_CHECK_INVALID_Q_VALUE;
      // The division left the cofactor in t1: 23 / 11 gives 2 with remainder 1, so j must be 2. An
      // absent j is no finding.
      if (dh->params.j != nullptr && BN_cmp(dh->params.j, t1) != 0)
        *ret |= DH_CHECK_INVALID_J_VALUE;
    }
  }
  const int r = BN_check_prime(p, ctx.get(), nullptr);
  if (r < 0) return 0;
  if (r == 0) {
    *ret |= DH_CHECK_P_NOT_PRIME;
  } else if (q == nullptr) {
    // Without q the domain must be a safe prime.
    if (!BN_rshift1(t1, p)) return 0;
    // The shift dropped the low 1 bit of p, so t1 is (p - 1) / 2, for example 11 for p = 23.
    const int rs = BN_check_prime(t1, ctx.get(), nullptr);
    if (rs < 0) return 0;
    if (rs == 0) *ret |= DH_CHECK_P_NOT_SAFE_PRIME;
  }
  return 1;
}

int DH_check_ex(const DH* dh) {
  int errflags = 0;
  if (!DH_check(dh, &errflags)) return 0;
  return raise_flags(errflags, kCheckReasons);
}

int DH_check_pub_key(const DH* dh, const BIGNUM* pub_key, int* ret) {
  *ret = 0;
  if (dh->params.p != nullptr && BN_num_bits(dh->params.p) > TESSREL_DH_CHECK_MAX_MODULUS_BITS) {
    *ret = DH_MODULUS_TOO_LARGE | DH_CHECK_PUBKEY_INVALID;
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_MODULUS_TOO_LARGE);
  }
  if (dh->params.q != nullptr && BN_ucmp(dh->params.q, dh->params.p) > 0) {
    *ret |= DH_CHECK_PUBKEY_INVALID | DH_CHECK_INVALID_Q_VALUE;
    return 1;
  }
  return tsrl_ffc_validate_public_key(&dh->params, pub_key, ret);
}

int DH_check_pub_key_ex(const DH* dh, const BIGNUM* pub_key) {
  int errflags = 0;
  if (!DH_check_pub_key(dh, pub_key, &errflags)) return 0;
  return raise_flags(errflags, kPubKeyReasons);
}

}  // extern "C"

// Folds a missing value, a check that did not succeed and any set flag into one failure, so
// callers need not read flags.
int tsrl_dh_check_peer_pub_key(const DH* dh, const BIGNUM* pub_key) {
  int flags = 0;
  if (pub_key == nullptr || DH_check_pub_key(dh, pub_key, &flags) == 0 || flags != 0)
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_INVALID_PUBKEY);
  return 1;
}

int tsrl_dh_check_pub_key_partial(const DH* dh, const BIGNUM* pub_key, int* ret) {
  return tsrl_ffc_validate_public_key_partial(&dh->params, pub_key, ret) && *ret == 0;
}

// With q, the validator decides against an upper bound, which for a named group with a length N is
// the smaller of q and 2^N. Without q only the bit count is judged and *ret stays 0, so the return
// value carries the verdict.
int tsrl_dh_check_priv_key(const DH* dh, const BIGNUM* priv_key, int* ret) {
  *ret = 0;
  const BIGNUM* q = dh->params.q;
  if (q != nullptr) {
    const BIGNUM* upper = q;
    BIGNUM* two_powN = nullptr;
    if (DH_get_nid(dh) != 0 && dh->length != 0) {
      if ((two_powN = BN_new()) == nullptr || !BN_lshift(two_powN, BN_value_one(), dh->length)) {
        BN_free(two_powN);
        return 0;
      }
      if (BN_cmp(two_powN, q) < 0) upper = two_powN;
    }
    const int ok = tsrl_ffc_validate_private_key(upper, priv_key, ret);
    BN_free(two_powN);
    return ok;
  }
  if (dh->params.p != nullptr) {
    if (priv_key == nullptr) return 0;
    const int bits = BN_num_bits(priv_key);
    // This agrees with generate_private_value, which sets the top bit: a length of 225 accepts
    // exactly the 225-bit values. Without a length, a 2048-bit p allows 2 to 2047 bits, which
    // rules out 0 and 1.
    if (dh->length != 0) return bits == dh->length;
    return bits >= 2 && bits < BN_num_bits(dh->params.p);
  }
  return 0;
}

// A result of 0 stands for a mismatch, a missing value or a failed computation alike.
int tsrl_dh_check_pairwise(const DH* dh) {
  if (dh->params.p == nullptr || dh->params.g == nullptr || dh->priv_key == nullptr ||
      dh->pub_key == nullptr)
    return 0;
  CtxPtr ctx(BN_CTX_new_ex(dh->libctx));
  BIGNUM* pub_key = BN_new();
  int ret = 0;
  if (ctx != nullptr && pub_key != nullptr &&
      tsrl_dh_generate_public_key(ctx.get(), dh, dh->priv_key, pub_key))
    ret = BN_cmp(pub_key, dh->pub_key) == 0;
  BN_free(pub_key);
  return ret;
}
