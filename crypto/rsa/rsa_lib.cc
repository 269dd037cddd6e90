// The RSA key object: construction and release, the method it dispatches through, the
// accessors of its numbers and extra primes, and its size and strength.
#include <cstring>

#include "internal/bn.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/rsa.h"
#include "internal/threads.h"
#include "tessrel/engine.h"

namespace {

// Keeps the lifecycle and contents of an RSA key. A key is built with a lock, one reference, a
// method taken from an engine or the default, and application data, and it is torn down when its
// last reference goes. Setters take ownership of the numbers they accept, wipe the secrets they
// replace and raise dirty_cnt, while getters hand out borrowed pointers. The extra primes live in
// a stack that is built aside and put in the key as a whole.
struct RsaLibState {
  const RSA_METHOD* default_method;  // null: the built-in method
};
TSRL_OPENER_STATIC(RsaLibState, g_rsa, RsaLibState{nullptr});

// Frees a secret number after wiping it.
void clear_free(BIGNUM*& a) {
  BN_clear_free(a);
  a = nullptr;
}

// Replaces a secret field: the old number is wiped, the new one is marked constant-time.
void set_secret(BIGNUM*& field, BIGNUM* v) {
  // Null means keep the current value. The new number must not be the one already in the field,
  // which is freed before v is stored.
  if (v == nullptr) return;
  BN_clear_free(field);
  field = v;
  BN_set_flags(field, BN_FLG_CONSTTIME);
}

void free_prime_infos(tsrl::StackOf<RSA_PRIME_INFO>* st) {
  if (st == nullptr) return;
  for (int i = 0; i < tsrl::sk_num(st); ++i) tsrl_rsa_multip_info_free(tsrl::sk_value(st, i));
  tsrl::sk_free(st);
}

// Used when building a stack fails: its entries may hold numbers that came from the caller, unlike
// those of a stack the key is replacing.
void free_prime_infos_ex(tsrl::StackOf<RSA_PRIME_INFO>* st) {
  if (st == nullptr) return;
  for (int i = 0; i < tsrl::sk_num(st); ++i) tsrl_rsa_multip_info_free_ex(tsrl::sk_value(st, i));
  tsrl::sk_free(st);
}

}  // namespace

extern "C" const RSA_METHOD* RSA_get_default_method(void) {
  // The built-in method is looked up at the time of the call, so the state can start out as plain
  // null.
  return g_rsa->default_method != nullptr ? g_rsa->default_method : RSA_PKCS1_builtin_method();
}

extern "C" void RSA_set_default_method(const RSA_METHOD* meth) {
  // Null is ignored, so it does not bring back the built-in method. Existing keys keep the method
  // they were created with.
  if (meth != nullptr) g_rsa->default_method = meth;
}

extern "C" const RSA_METHOD* RSA_null_method(void) { return nullptr; }

// Returns a key with one reference, or null with everything acquired so far released. Once the
// lock exists, the failure paths go through RSA_free, which copes with a half-built key.
RSA* rsa_new_intern(ENGINE* engine, TSRL_LIB_CTX* libctx) {
  auto* ret = static_cast<RSA*>(TSRL_zalloc(sizeof(RSA)));
  if (ret == nullptr) return nullptr;
  ret->lock = CRYPTO_THREAD_lock_new();
  if (ret->lock == nullptr) {
    ERR_raise(ERR_LIB_RSA, ERR_R_CRYPTO_LIB);
    // Nothing but the memory block exists yet, so it is freed directly.
    TSRL_free(ret);
    return nullptr;
  }
  ret->libctx = libctx;
  ret->references = 1;
  ret->meth = RSA_get_default_method();
  ret->flags = ret->meth->flags & ~RSA_FLAG_NON_FIPS_ALLOW;
  if (engine != nullptr) {
    if (!ENGINE_init(engine)) {
      ERR_raise(ERR_LIB_RSA, ERR_R_ENGINE_LIB);
      RSA_free(ret);
      return nullptr;
    }
    ret->engine = engine;
  } else {
    // Without an explicit engine the default one for RSA is used, if there is one; null leaves the
    // default method in place.
    ret->engine = ENGINE_get_default_RSA();
  }
  if (ret->engine != nullptr) {
    ret->meth = ENGINE_get_RSA(ret->engine);
    if (ret->meth == nullptr) {
      ERR_raise(ERR_LIB_RSA, ERR_R_ENGINE_LIB);
      RSA_free(ret);
      return nullptr;
    }
    // The flags must follow the engine's method, which has just replaced the one they were first
    // taken from.
    ret->flags = ret->meth->flags & ~RSA_FLAG_NON_FIPS_ALLOW;
  }
  if (!CRYPTO_new_ex_data(CRYPTO_EX_INDEX_RSA, ret, &ret->ex_data)) {
    RSA_free(ret);
    return nullptr;
  }
  // Runs last so that the method's init sees the lock, engine, flags and application data in
  // place.
  if (ret->meth->init != nullptr && tsrl::bridge::call(ret->meth->init, ret) == 0) {
    ERR_raise(ERR_LIB_RSA, ERR_R_INIT_FAIL);
    RSA_free(ret);
    return nullptr;
  }
  return ret;
}

extern "C" RSA* RSA_new(void) { return rsa_new_intern(nullptr, nullptr); }
extern "C" RSA* RSA_new_method(ENGINE* engine) { return rsa_new_intern(engine, nullptr); }
RSA* tsrl_rsa_new_with_ctx(TSRL_LIB_CTX* libctx) { return rsa_new_intern(nullptr, libctx); }

extern "C" void RSA_free(RSA* r) {
  if (r == nullptr) return;
  // Only the caller that drops the count to zero goes on to the teardown.
  if (tsrl::refcount_add(&r->references, -1) > 0) return;
  // The method is null here if the engine supplied none. Its finish runs first, while the key's
  // numbers and application data still exist.
  if (r->meth != nullptr && r->meth->finish != nullptr) tsrl::bridge::call(r->meth->finish, r);
  ENGINE_finish(r->engine);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_RSA, r, &r->ex_data);
  CRYPTO_THREAD_lock_free(r->lock);
  BN_free(r->n);
  BN_free(r->e);
  // The private numbers are wiped before release; n and e are public and just freed.
  clear_free(r->d);
  clear_free(r->p);
  clear_free(r->q);
  clear_free(r->dmp1);
  clear_free(r->dmq1);
  clear_free(r->iqmp);
  RSA_PSS_PARAMS_free(r->pss);
  free_prime_infos(r->prime_infos);
  BN_BLINDING_free(r->blinding);
  BN_BLINDING_free(r->mt_blinding);
  TSRL_free(r);
}

// Succeeds only if the count is above 1 afterwards, meaning the caller already held a live
// reference.
extern "C" int RSA_up_ref(RSA* r) { return tsrl::refcount_add(&r->references, 1) > 1 ? 1 : 0; }

extern "C" const RSA_METHOD* RSA_get_method(const RSA* rsa) { return rsa->meth; }

// The old method's finish runs before its engine is released, and the key has no engine
// afterwards. The key's flags are not recomputed from the new method, and the result of its init
// is ignored.
extern "C" int RSA_set_method(RSA* rsa, const RSA_METHOD* meth) {
  const RSA_METHOD* mtmp = rsa->meth;
  if (mtmp->finish != nullptr) tsrl::bridge::call(mtmp->finish, rsa);
  ENGINE_finish(rsa->engine);
  rsa->engine = nullptr;
  rsa->meth = meth;
  if (meth->init != nullptr) (void)tsrl::bridge::call(meth->init, rsa);
  return 1;
}

// Reports the flags of the method, while RSA_test_flags and the setters work on the flags of the
// key itself.
extern "C" int RSA_flags(const RSA* r) { return r == nullptr ? 0 : r->meth->flags; }
extern "C" void RSA_set_flags(RSA* r, int flags) { r->flags |= flags; }
extern "C" void RSA_clear_flags(RSA* r, int flags) { r->flags &= ~flags; }
extern "C" int RSA_test_flags(const RSA* r, int flags) { return r->flags & flags; }
extern "C" int RSA_get_version(RSA* r) { return r->version; }
extern "C" ENGINE* RSA_get0_engine(const RSA* r) { return r->engine; }

extern "C" int RSA_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func,
                                    CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func) {
  return CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_RSA, argl, argp, new_func, dup_func, free_func);
}
extern "C" int RSA_set_ex_data(RSA* r, int idx, void* arg) {
  return CRYPTO_set_ex_data(&r->ex_data, idx, arg);
}
extern "C" void* RSA_get_ex_data(const RSA* r, int idx) {
  return CRYPTO_get_ex_data(&r->ex_data, idx);
}

TSRL_LIB_CTX* tsrl_rsa_get0_libctx(RSA* r) { return r->libctx; }
void tsrl_rsa_set0_libctx(RSA* r, TSRL_LIB_CTX* libctx) { r->libctx = libctx; }

extern "C" int RSA_set0_key(RSA* r, BIGNUM* n, BIGNUM* e, BIGNUM* d) {
  // Checked before anything changes, so on a 0 return the caller still owns its numbers. n and e
  // must each be present, either already or from this call; d may be missing.
  if ((r->n == nullptr && n == nullptr) || (r->e == nullptr && e == nullptr)) return 0;
  if (n != nullptr) {
    BN_free(r->n);
    r->n = n;
  }
  if (e != nullptr) {
    BN_free(r->e);
    r->e = e;
  }
  set_secret(r->d, d);
  ++r->dirty_cnt;
  return 1;
}

extern "C" int RSA_set0_factors(RSA* r, BIGNUM* p, BIGNUM* q) {
  // Either prime can be replaced alone once both are present; the first call must supply the two
  // together.
  if ((r->p == nullptr && p == nullptr) || (r->q == nullptr && q == nullptr)) return 0;
  set_secret(r->p, p);
  set_secret(r->q, q);
  ++r->dirty_cnt;
  return 1;
}

extern "C" int RSA_set0_crt_params(RSA* r, BIGNUM* dmp1, BIGNUM* dmq1, BIGNUM* iqmp) {
  if ((r->dmp1 == nullptr && dmp1 == nullptr) || (r->dmq1 == nullptr && dmq1 == nullptr) ||
      (r->iqmp == nullptr && iqmp == nullptr))
    return 0;
  set_secret(r->dmp1, dmp1);
  set_secret(r->dmq1, dmq1);
  set_secret(r->iqmp, iqmp);
  ++r->dirty_cnt;
  return 1;
}

// Output pointers may be null to skip a value. The numbers stay owned by the key and last only
// until it replaces or frees them.
extern "C" void RSA_get0_key(const RSA* r, const BIGNUM** n, const BIGNUM** e, const BIGNUM** d) {
  if (n != nullptr) *n = r->n;
  if (e != nullptr) *e = r->e;
  if (d != nullptr) *d = r->d;
}
extern "C" void RSA_get0_factors(const RSA* r, const BIGNUM** p, const BIGNUM** q) {
  if (p != nullptr) *p = r->p;
  if (q != nullptr) *q = r->q;
}
extern "C" void RSA_get0_crt_params(const RSA* r, const BIGNUM** dmp1, const BIGNUM** dmq1,
                                    const BIGNUM** iqmp) {
  if (dmp1 != nullptr) *dmp1 = r->dmp1;
  if (dmq1 != nullptr) *dmq1 = r->dmq1;
  if (iqmp != nullptr) *iqmp = r->iqmp;
}
extern "C" const BIGNUM* RSA_get0_n(const RSA* r) { return r->n; }
extern "C" const BIGNUM* RSA_get0_e(const RSA* r) { return r->e; }
extern "C" const BIGNUM* RSA_get0_d(const RSA* r) { return r->d; }
extern "C" const BIGNUM* RSA_get0_p(const RSA* r) { return r->p; }
extern "C" const BIGNUM* RSA_get0_q(const RSA* r) { return r->q; }
extern "C" const BIGNUM* RSA_get0_dmp1(const RSA* r) { return r->dmp1; }
extern "C" const BIGNUM* RSA_get0_dmq1(const RSA* r) { return r->dmq1; }
extern "C" const BIGNUM* RSA_get0_iqmp(const RSA* r) { return r->iqmp; }
extern "C" const RSA_PSS_PARAMS* RSA_get0_pss_params(const RSA* r) { return r->pss; }

int tsrl_rsa_set0_pss_params(RSA* r, RSA_PSS_PARAMS* pss) {
  // Takes ownership of pss; null simply clears the parameters.
  RSA_PSS_PARAMS_free(r->pss);
  r->pss = pss;
  return 1;
}

RSA_PSS_PARAMS_INT* tsrl_rsa_get0_pss_params_int(RSA* r) { return &r->pss_params; }

// Installs pnum primes beyond p and q. On success the key owns the numbers but not the three
// arrays; on failure it keeps its former extra primes.
extern "C" int RSA_set0_multi_prime_params(RSA* r, BIGNUM* primes[], BIGNUM* exps[],
                                           BIGNUM* coeffs[], int pnum) {
  if (primes == nullptr || exps == nullptr || coeffs == nullptr || pnum <= 0) return 0;
  auto* prime_infos = tsrl::sk_new_reserve<RSA_PRIME_INFO>(nullptr, pnum);
  if (prime_infos == nullptr) return 0;
  bool ok = true;
  for (int i = 0; ok && i < pnum; ++i) {
    RSA_PRIME_INFO* pinfo = tsrl_rsa_multip_info_new();
    if (pinfo == nullptr) {
      ok = false;
      break;
    }
    if (primes[i] == nullptr || exps[i] == nullptr || coeffs[i] == nullptr) {
      tsrl_rsa_multip_info_free(pinfo);
      ok = false;
      break;
    }
    // The placeholder numbers of a fresh entry are dropped first, or storing the caller's pointers
    // would leak them.
    BN_clear_free(pinfo->r);
    BN_clear_free(pinfo->d);
    BN_clear_free(pinfo->t);
    pinfo->r = primes[i];
    pinfo->d = exps[i];
    pinfo->t = coeffs[i];
    BN_set_flags(pinfo->r, BN_FLG_CONSTTIME);
    BN_set_flags(pinfo->d, BN_FLG_CONSTTIME);
    BN_set_flags(pinfo->t, BN_FLG_CONSTTIME);
    if (!tsrl::sk_push(prime_infos, pinfo)) {
      tsrl_rsa_multip_info_free_ex(pinfo);
      ok = false;
    }
  }
  if (ok) {
    auto* old = r->prime_infos;
    // The product step works on the stack inside the key, so the new one goes in first and the old
    // one is kept until that step succeeds.
    r->prime_infos = prime_infos;
    if (!tsrl_rsa_multip_calc_product(r)) {
      r->prime_infos = old;
      ok = false;
    } else {
      free_prime_infos(old);
      r->version = RSA_ASN1_VERSION_MULTI;
      ++r->dirty_cnt;
      return 1;
    }
  }
  free_prime_infos_ex(prime_infos);
  return 0;
}

extern "C" int RSA_get_multi_prime_extra_count(const RSA* r) {
  // A count of zero or below, as for a key without the stack, is reported as 0.
  int pnum = tsrl::sk_num(r->prime_infos);
  return pnum > 0 ? pnum : 0;
}

// The array must have room for RSA_get_multi_prime_extra_count entries. p and q are not among
// them, and a two-prime key returns 0 with the array untouched.
extern "C" int RSA_get0_multi_prime_factors(const RSA* r, const BIGNUM* primes[]) {
  int pnum = RSA_get_multi_prime_extra_count(r);
  if (pnum == 0) return 0;
  for (int i = 0; i < pnum; ++i) primes[i] = tsrl::sk_value(r->prime_infos, i)->r;
  return 1;
}

extern "C" int RSA_get0_multi_prime_crt_params(const RSA* r, const BIGNUM* exps[],
                                               const BIGNUM* coeffs[]) {
  int pnum = RSA_get_multi_prime_extra_count(r);
  if (pnum == 0) return 0;
  for (int i = 0; i < pnum; ++i) {
    RSA_PRIME_INFO* pinfo = tsrl::sk_value(r->prime_infos, i);
    // Either array may be null when only the other is wanted.
    if (exps != nullptr) exps[i] = pinfo->d;
    if (coeffs != nullptr) coeffs[i] = pinfo->t;
  }
  return 1;
}

int tsrl_rsa_get0_all_params(RSA* r, BignumStack* primes, BignumStack* exps, BignumStack* coeffs) {
  if (r == nullptr) return 0;
  // Without p there is nothing to list, which counts as success with the stacks left as they were.
  if (r->p == nullptr) return 1;
  // Pushing borrowed pointers; the callers never free the numbers.
  bool ok = tsrl::sk_push(primes, r->p) && tsrl::sk_push(primes, r->q) &&
            tsrl::sk_push(exps, r->dmp1) && tsrl::sk_push(exps, r->dmq1) &&
            tsrl::sk_push(coeffs, r->iqmp);
  // The resulting order is p, q, extras for the primes, and likewise for the exponents. The
  // coefficients start with iqmp, so that stack is one shorter.
  for (int i = 0; ok && i < RSA_get_multi_prime_extra_count(r); ++i) {
    RSA_PRIME_INFO* pinfo = tsrl::sk_value(r->prime_infos, i);
    ok = tsrl::sk_push(primes, pinfo->r) && tsrl::sk_push(exps, pinfo->d) &&
         tsrl::sk_push(coeffs, pinfo->t);
  }
  return ok ? 1 : 0;
}

// Takes the numbers over from the stacks in the order tsrl_rsa_get0_all_params produces. Those the
// key accepts are removed from the stacks, so the caller does not free them a second time.
int tsrl_rsa_set0_all_params(RSA* r, BignumStack* primes, BignumStack* exps, BignumStack* coeffs) {
  if (primes == nullptr || exps == nullptr || coeffs == nullptr) return 0;
  int pnum = tsrl::sk_num(primes);
  if (pnum < 2) return 0;
  if (!RSA_set0_factors(r, tsrl::sk_value(primes, 0), tsrl::sk_value(primes, 1))) return 0;
  // After the first removal q has moved to position 0, so the same index is deleted twice.
  tsrl::sk_delete(primes, 0);
  tsrl::sk_delete(primes, 0);
  // The CRT values are taken only when the counts fit: three primes need three exponents and two
  // coefficients. Two primes with empty lists set just p and q.
  if (pnum == tsrl::sk_num(exps) && pnum == tsrl::sk_num(coeffs) + 1) {
    if (!RSA_set0_crt_params(r, tsrl::sk_value(exps, 0), tsrl::sk_value(exps, 1),
                             tsrl::sk_value(coeffs, 0)))
      return 0;
    tsrl::sk_delete(exps, 0);
    tsrl::sk_delete(exps, 0);
    tsrl::sk_delete(coeffs, 0);
  }
  auto* old_infos = r->prime_infos;
  if (pnum > 2) {
    auto* infos = tsrl::sk_new_reserve<RSA_PRIME_INFO>(nullptr, pnum - 2);
    if (infos == nullptr) return 0;
    for (int i = 2; i < pnum; ++i) {
      BIGNUM* prime = tsrl::sk_shift(primes);
      BIGNUM* exp = tsrl::sk_shift(exps);
      BIGNUM* coeff = tsrl::sk_shift(coeffs);
      // Allocated zeroed rather than through the entry constructor, since r, d and t come from the
      // stacks.
      auto* pinfo = static_cast<RSA_PRIME_INFO*>(TSRL_zalloc(sizeof(RSA_PRIME_INFO)));
      if (prime == nullptr || exp == nullptr || coeff == nullptr || pinfo == nullptr ||
          !tsrl::sk_push(infos, pinfo)) {
        TSRL_free(pinfo);
        // What was taken off the stacks goes back, so the caller still frees it.
        if (coeff != nullptr) tsrl::sk_unshift(coeffs, coeff);
        if (exp != nullptr) tsrl::sk_unshift(exps, exp);
        if (prime != nullptr) tsrl::sk_unshift(primes, prime);
        free_prime_infos_ex(infos);
        return 0;
      }
      BN_set_flags(prime, BN_FLG_CONSTTIME);
      BN_set_flags(exp, BN_FLG_CONSTTIME);
      BN_set_flags(coeff, BN_FLG_CONSTTIME);
      pinfo->r = prime;
      pinfo->d = exp;
      pinfo->t = coeff;
    }
    r->prime_infos = infos;
    // On failure the former stack goes back before the new one is freed, so the key never points
    // at released entries.
    if (!tsrl_rsa_multip_calc_product(r)) {
      r->prime_infos = old_infos;
      free_prime_infos_ex(infos);
      return 0;
    }
  } else {
    // A two-prime set must drop extra primes left from an earlier key; the old stack is freed just
    // below.
    r->prime_infos = nullptr;
  }
  free_prime_infos(old_infos);
  r->version = pnum > 2 ? RSA_ASN1_VERSION_MULTI : RSA_ASN1_VERSION_DEFAULT;
  ++r->dirty_cnt;
  return 1;
}

// A bound on sizes only, not a check of the arithmetic: d, the primes and the CRT values may not
// have more bits than n. A key without p passes once d does.
int tsrl_rsa_check_factors(RSA* r) {
  // Without a modulus the limit is 0 bits, so any nonzero private number fails.
  int n = r->n != nullptr ? BN_num_bits(r->n) : 0;
  if (r->d != nullptr && BN_num_bits(r->d) > n) return 0;
  auto* primes = tsrl::sk_new_null<BIGNUM>();
  auto* exps = tsrl::sk_new_null<BIGNUM>();
  auto* coeffs = tsrl::sk_new_null<BIGNUM>();
  int ret = primes != nullptr && exps != nullptr && coeffs != nullptr &&
            tsrl_rsa_get0_all_params(r, primes, exps, coeffs);
  for (auto* st : {primes, exps, coeffs})
    for (int i = 0; ret && i < tsrl::sk_num(st); ++i) {
      const BIGNUM* v = tsrl::sk_value(st, i);
      // Null entries are passed over, because a key can have its primes without the CRT values.
      if (v != nullptr && BN_num_bits(v) > n) ret = 0;
    }
  // Frees the stacks alone; the numbers in them belong to the key.
  tsrl::sk_free(primes);
  tsrl::sk_free(exps);
  tsrl::sk_free(coeffs);
  return ret;
}

extern "C" int RSA_bits(const RSA* r) { return BN_num_bits(r->n); }
// Rounds up to whole bytes: 2048 bits give 256, 2049 give 257.
extern "C" int RSA_size(const RSA* r) { return (BN_num_bits(r->n) + 7) / 8; }

// The estimate rests on the modulus length alone. A key marked multi-prime whose prime count does
// not fit that length gets 0.
extern "C" int RSA_security_bits(const RSA* rsa) {
  int bits = BN_num_bits(rsa->n);
  if (rsa->version == RSA_ASN1_VERSION_MULTI) {
    int ex_primes = tsrl::sk_num(rsa->prime_infos);
    if (ex_primes <= 0 || ex_primes + 2 > tsrl_rsa_multip_cap(bits)) return 0;
  }
  return tsrl_ifc_ffc_compute_security_bits(bits);
}

int tsrl_rsa_is_foreign(const RSA* rsa) {
  // An engine alone is enough, even if its method is the built-in one. A key made under a changed
  // default method counts as foreign too.
  return rsa->engine != nullptr || RSA_get_method(rsa) != RSA_PKCS1_builtin_method() ? 1 : 0;
}
