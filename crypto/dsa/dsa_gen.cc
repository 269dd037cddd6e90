// DSA domain generation through the FIPS 186-2 and FIPS 186-4 generators, and key pairs.
#include <memory>

#include "internal/bn.h"
#include "internal/bridge.h"
#include "internal/dsa.h"

namespace {

// Produces DSA domains and key pairs inside an existing DSA record. DSA_generate_parameters_ex and
// DSA_generate_key first offer the work to the method table and run the built-in path when the
// slot is null; a built-in success raises dirty_cnt. A domain has to be in place before a key is
// made, since key generation validates it and then raises g to the private value. The pairwise
// check shares that last step.
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

}  // namespace

// A type of 1 selects the FIPS 186-2 generator, any other value the FIPS 186-4 one. The
// generator's result is passed on unchanged, while the detail code in res stays local.
int tsrl_dsa_generate_ffc_parameters(DSA* dsa, int type, int pbits, int qbits, BN_GENCB* cb) {
  int res = 0;
  int ret;
  if (type == 1)
    ret = tsrl_ffc_params_FIPS186_2_generate(dsa->libctx, &dsa->params, FFC_PARAM_TYPE_DSA,
                                             static_cast<size_t>(pbits), static_cast<size_t>(qbits),
                                             &res, cb);
  else
    ret = tsrl_ffc_params_FIPS186_4_generate(dsa->libctx, &dsa->params, FFC_PARAM_TYPE_DSA,
                                             static_cast<size_t>(pbits), static_cast<size_t>(qbits),
                                             &res, cb);
  if (ret > 0) dsa->dirty_cnt++;
  return ret;
}

int tsrl_dsa_generate_public_key(BN_CTX* ctx, const DSA* dsa, const BIGNUM* priv_key,
                                 BIGNUM* pub_key) {
  BIGNUM* prk = BN_new();
  if (prk == nullptr) return 0;
  // The exponent is secret: the view carries the constant-time flag.
  BN_with_flags(prk, priv_key, BN_FLG_CONSTTIME);
  const int ok = BN_mod_exp(pub_key, dsa->params.g, prk, dsa->params.p, ctx);
  // Frees only the view: BN_with_flags shares the digits of priv_key, which still owns them.
  BN_free(prk);
  return ok != 0;
}

extern "C" {

int DSA_generate_parameters_ex(DSA* dsa, int bits, const unsigned char* seed_in, int seed_len,
                               int* counter_ret, unsigned long* h_ret, BN_GENCB* cb) {
  // A custom generator takes over completely, including the seed, dirty_cnt and the two output
  // values.
  if (dsa->meth->dsa_paramgen != nullptr)
    return tsrl::bridge::call(dsa->meth->dsa_paramgen, dsa, bits, seed_in, seed_len, counter_ret,
                              h_ret, cb);
  // The seed reaches the generator through dsa->params, not as an argument, so it must be stored
  // first.
  if (seed_in != nullptr && seed_len > 0 &&
      !tsrl_ffc_params_set_validate_params(&dsa->params, seed_in, static_cast<size_t>(seed_len),
                                           -1))
    return 0;
  // For example, 1024 bits with a 20-byte seed take the first branch below; 1024 bits with a
  // 32-byte seed, or 2048 bits with none, take the second.
  int res = 0;
  int ret;
  // FIPS 186-2 for the sizes it knows (a 160-bit q and at most a 20-byte seed), else FIPS 186-4.
  if (bits <= 2047 && seed_len <= 20)
    ret = tsrl_ffc_params_FIPS186_2_generate(dsa->libctx, &dsa->params, FFC_PARAM_TYPE_DSA,
                                             static_cast<size_t>(bits), 160, &res, cb);
  else
    ret = tsrl_ffc_params_FIPS186_4_generate(dsa->libctx, &dsa->params, FFC_PARAM_TYPE_DSA,
                                             static_cast<size_t>(bits), 0, &res, cb);
  if (ret <= 0) return 0;
  dsa->dirty_cnt++;
  if (counter_ret != nullptr) *counter_ret = dsa->params.pcounter;
  if (h_ret != nullptr) *h_ret = static_cast<unsigned long>(dsa->params.h);
  return 1;
}

DSA* DSA_generate_parameters(int bits, unsigned char* seed_in, int seed_len, int* counter_ret,
                             unsigned long* h_ret, void (*callback)(int, int, void*),
                             void* cb_arg) {
  DSA* ret = DSA_new();
  if (ret == nullptr) return nullptr;
  BN_GENCB* cb = BN_GENCB_new();
  if (cb == nullptr) {
    DSA_free(ret);
    return nullptr;
  }
  BN_GENCB_set_old(cb, callback, cb_arg);
  const int ok = DSA_generate_parameters_ex(ret, bits, seed_in, seed_len, counter_ret, h_ret, cb);
  BN_GENCB_free(cb);
  if (ok) return ret;
  DSA_free(ret);
  return nullptr;
}

int DSA_generate_key(DSA* dsa) {
  if (dsa->meth->dsa_keygen != nullptr) return tsrl::bridge::call(dsa->meth->dsa_keygen, dsa);
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new_ex(dsa->libctx));
  if (ctx == nullptr) return 0;
  // A private key already present is kept and only the public half is computed again. Numbers
  // allocated here stay local until every step has worked.
  BIGNUM* priv_key = dsa->priv_key;
  BIGNUM* pub_key = dsa->pub_key;
  if (priv_key == nullptr && (priv_key = BN_secure_new()) == nullptr) return 0;
  const bool new_priv = priv_key != dsa->priv_key;
  bool ok =
      tsrl_ffc_params_simple_validate(dsa->libctx, &dsa->params, FFC_PARAM_TYPE_DSA, nullptr) != 0;
  if (ok && new_priv)
    ok = tsrl_ffc_generate_private_key(ctx.get(), &dsa->params, BN_num_bits(dsa->params.q), 80,
                                       priv_key) != 0;
  if (ok && pub_key == nullptr) ok = (pub_key = BN_new()) != nullptr;
  ok = ok && tsrl_dsa_generate_public_key(ctx.get(), dsa, priv_key, pub_key);
  if (!ok) {
    // Only numbers allocated here are freed; those the record already held still belong to it.
    if (new_priv) BN_clear_free(priv_key);
    if (pub_key != dsa->pub_key) BN_free(pub_key);
    return 0;
  }
  dsa->priv_key = priv_key;
  dsa->pub_key = pub_key;
  dsa->dirty_cnt++;
  return 1;
}

}  // extern "C"
