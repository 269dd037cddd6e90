// Diffie-Hellman domain generation: safe primes with a small generator, and X9.42 domains through
// the FIPS 186 generators.
#include "internal/bn.h"
#include "internal/bridge.h"
#include "internal/dh.h"
#include "internal/err_raise.h"

namespace {

// p a safe prime with p mod add = rem, so that the generator has the wanted order.
int dh_builtin_genparams(DH* ret, int prime_len, int generator, BN_GENCB* cb) {
  if (prime_len > TESSREL_DH_MAX_MODULUS_BITS)
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_MODULUS_TOO_LARGE);
  if (prime_len < TESSREL_DH_MIN_MODULUS_BITS)
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_MODULUS_TOO_SMALL);
  BN_CTX* ctx = BN_CTX_new_ex(ret->libctx);
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_DH, ERR_R_BN_LIB);
  int ok = 0;
  {
    tsrl::bn::CtxFrame frame(ctx);
    BIGNUM* t1 = BN_CTX_get(ctx);
    BIGNUM* t2 = BN_CTX_get(ctx);
    bool good = t2 != nullptr;
    // Numbers already in ret are reused. New ones are stored there at once, so after a later
    // failure they still belong to ret and go when it is freed.
    if (good && ret->params.p == nullptr) good = (ret->params.p = BN_new()) != nullptr;
    if (good && ret->params.g == nullptr) good = (ret->params.g = BN_new()) != nullptr;
    if (good && generator <= 1) {
      ERR_raise(ERR_LIB_DH, DH_R_BAD_GENERATOR);
      good = false;
    }
    if (good) {
      // 2 is a quadratic residue mod p = 23 (mod 24), 5 one mod p = 59 (mod 60).
      const BN_ULONG add = generator == DH_GENERATOR_2 ? 24 : generator == DH_GENERATOR_5 ? 60 : 12;
      // The argument 1 asks for a safe prime, and t1 and t2 demand p mod add = add - 1. All three
      // moduli leave p = 11 (mod 12), as every safe prime above 7 is.
      good = BN_set_word(t1, add) && BN_set_word(t2, add - 1) &&
             BN_generate_prime_ex2(ret->params.p, prime_len, 1, t1, t2, cb, ctx) &&
             BN_GENCB_call(cb, 3, 0) &&
             BN_set_word(ret->params.g, static_cast<BN_ULONG>(generator));
    }
    if (good) {
      const int s = tsrl_ifc_ffc_compute_security_bits(prime_len);
      // Twice the strength, rounded up to a multiple of 25: s = 112 gives (224 + 24) / 25 = 9 in
      // integer division, so 225 bits.
      ret->length = (2 * s + 24) / 25 * 25;
      ret->dirty_cnt++;
      ok = 1;
    }
  }
  BN_CTX_free(ctx);
  if (!ok) ERR_raise(ERR_LIB_DH, ERR_R_BN_LIB);
  return ok;
}

}  // namespace

// Type 1 selects the FIPS 186-2 generator, any other value the FIPS 186-4 one. The generator's own
// result is returned; the detail in res is dropped.
int tsrl_dh_generate_ffc_parameters(DH* dh, int type, int pbits, int qbits, BN_GENCB* cb) {
  int res = 0;
  int ret;
  if (type == 1)
    ret = tsrl_ffc_params_FIPS186_2_generate(dh->libctx, &dh->params, FFC_PARAM_TYPE_DH,
                                             static_cast<size_t>(pbits), static_cast<size_t>(qbits),
                                             &res, cb);
  else
    ret = tsrl_ffc_params_FIPS186_4_generate(dh->libctx, &dh->params, FFC_PARAM_TYPE_DH,
                                             static_cast<size_t>(pbits), static_cast<size_t>(qbits),
                                             &res, cb);
  if (ret > 0) dh->dirty_cnt++;
  return ret;
}

extern "C" {

int DH_generate_parameters_ex(DH* ret, int prime_len, int generator, BN_GENCB* cb) {
  // A method with its own generator replaces the built-in one entirely, including its size and
  // generator checks.
  if (ret->meth->generate_params != nullptr)
    return tsrl::bridge::call(ret->meth->generate_params, ret, prime_len, generator, cb);
  return dh_builtin_genparams(ret, prime_len, generator, cb);
}

DH* DH_generate_parameters(int prime_len, int generator, void (*callback)(int, int, void*),
                           void* cb_arg) {
  DH* ret = DH_new();
  if (ret == nullptr) return nullptr;
  BN_GENCB cb;
  BN_GENCB_set_old(&cb, callback, cb_arg);
  // cb lives only as long as this call. On failure the new record is freed with whatever numbers
  // it already holds.
  if (DH_generate_parameters_ex(ret, prime_len, generator, &cb)) return ret;
  DH_free(ret);
  return nullptr;
}

}  // extern "C"
