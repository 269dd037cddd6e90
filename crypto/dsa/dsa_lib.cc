// DSA key objects: creation with a method and engine, reference counting, accessors, application
// data and sizes.
#include <cstring>

#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/der.h"
#include "internal/dsa.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "tessrel/engine.h"

namespace {

// Creates, shares and destroys DSA records and gives access to their parts. The constructors meet
// in one routine that takes the default method, or an engine's when one is given or registered,
// and runs the init hook last. Records are reference counted, and the last DSA_free undoes the
// setup. The get0 calls lend pointers the record still owns, while the set0 calls take ownership
// and raise dirty_cnt.
DSA* dsa_new_intern(ENGINE* engine, TSRL_LIB_CTX* libctx) {
  auto* ret = static_cast<DSA*>(TSRL_zalloc(sizeof(DSA)));
  if (ret == nullptr) return nullptr;
  ret->lock = CRYPTO_THREAD_lock_new();
  // The count and params are not set up yet, so this failure frees the raw block instead of
  // calling DSA_free.
  if (ret->lock == nullptr) {
    TSRL_free(ret);
    return TSRL_FAIL(nullptr, ERR_LIB_DSA, ERR_R_CRYPTO_LIB);
  }
  ret->libctx = libctx;
  ret->references = 1;
  ret->meth = DSA_get_default_method();
  ret->flags = ret->meth->flags & ~DSA_FLAG_FIPS_METHOD;
  tsrl_ffc_params_init(&ret->params);
  if (engine != nullptr) {
    if (!ENGINE_init(engine)) {
      ERR_raise(ERR_LIB_DSA, ERR_R_ENGINE_LIB);
      DSA_free(ret);
      return nullptr;
    }
    // Stored only once ENGINE_init has succeeded, because DSA_free passes ret->engine to
    // ENGINE_finish.
    ret->engine = engine;
  } else {
    ret->engine = ENGINE_get_default_DSA();
  }
  if (ret->engine != nullptr) {
    ret->meth = ENGINE_get_DSA(ret->engine);
    if (ret->meth == nullptr) {
      ERR_raise(ERR_LIB_DSA, ERR_R_ENGINE_LIB);
      DSA_free(ret);
      return nullptr;
    }
    // The engine's method replaced the default one, so the flags are derived again from it.
    ret->flags = ret->meth->flags & ~DSA_FLAG_FIPS_METHOD;
  }
  if (!tsrl_crypto_new_ex_data_ex(libctx, CRYPTO_EX_INDEX_DSA, ret, &ret->ex_data)) {
    DSA_free(ret);
    return nullptr;
  }
  // The hook sees a record whose engine, flags and ex_data are in place; a result of 0 discards
  // it.
  if (ret->meth->init != nullptr && tsrl::bridge::call(ret->meth->init, ret) == 0) {
    ERR_raise(ERR_LIB_DSA, ERR_R_INIT_FAIL);
    DSA_free(ret);
    return nullptr;
  }
  return ret;
}

}  // namespace

DSA* tsrl_dsa_new(TSRL_LIB_CTX* libctx) { return dsa_new_intern(nullptr, libctx); }

FFC_PARAMS* tsrl_dsa_get0_params(DSA* dsa) { return &dsa->params; }

int tsrl_dsa_is_foreign(const DSA* dsa) {
  // Method tables are compared by address, so even an exact copy of the built-in table made with
  // DSA_meth_dup counts as foreign.
  return dsa->engine != nullptr || DSA_get_method(const_cast<DSA*>(dsa)) != DSA_builtin_method();
}

extern "C" {

DSA* DSA_new(void) { return dsa_new_intern(nullptr, nullptr); }

DSA* DSA_new_method(ENGINE* engine) { return dsa_new_intern(engine, nullptr); }

void DSA_free(DSA* r) {
  if (r == nullptr) return;
  // The new count decides: with two holders the first call sees 1 and returns, and the second sees
  // 0 and tears the record down.
  if (tsrl::refcount_add(&r->references, -1) > 0) return;
  // The finish hook runs before ENGINE_finish, because the method may belong to the engine being
  // released.
  if (r->meth != nullptr && r->meth->finish != nullptr)
    (void)tsrl::bridge::call(r->meth->finish, r);
  ENGINE_finish(r->engine);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_DSA, r, &r->ex_data);
  CRYPTO_THREAD_lock_free(r->lock);
  tsrl_ffc_params_cleanup(&r->params);
  BN_clear_free(r->pub_key);
  BN_clear_free(r->priv_key);
  TSRL_free(r);
}

// The caller must already hold a reference: going from 1 to 2 reports success, while a count that
// only reaches 1 reports 0.
int DSA_up_ref(DSA* r) { return tsrl::refcount_add(&r->references, 1) > 1 ? 1 : 0; }

int DSA_set_method(DSA* dsa, const DSA_METHOD* meth) {
  // The old method cleans up while its engine reference is still held. The new method comes
  // without an engine.
  if (dsa->meth->finish != nullptr) (void)tsrl::bridge::call(dsa->meth->finish, dsa);
  ENGINE_finish(dsa->engine);
  dsa->engine = nullptr;
  dsa->meth = meth;
  if (meth->init != nullptr) (void)tsrl::bridge::call(meth->init, dsa);
  return 1;
}

const DSA_METHOD* DSA_get_method(DSA* d) { return d->meth; }

ENGINE* DSA_get0_engine(DSA* d) { return d->engine; }

int DSA_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
                         CRYPTO_EX_free* free_func) {
  return CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_DSA, argl, argp, new_func, dup_func, free_func);
}

int DSA_set_ex_data(DSA* d, int idx, void* arg) {
  return CRYPTO_set_ex_data(&d->ex_data, idx, arg);
}

void* DSA_get_ex_data(const DSA* d, int idx) { return CRYPTO_get_ex_data(&d->ex_data, idx); }

void DSA_get0_pqg(const DSA* d, const BIGNUM** p, const BIGNUM** q, const BIGNUM** g) {
  tsrl_ffc_params_get0_pqg(&d->params, p, q, g);
}

int DSA_set0_pqg(DSA* d, BIGNUM* p, BIGNUM* q, BIGNUM* g) {
  // A null argument keeps the present value, which is allowed only if there is one. All three are
  // tested before anything changes, so on 0 the caller still owns its numbers.
  if ((d->params.p == nullptr && p == nullptr) || (d->params.q == nullptr && q == nullptr) ||
      (d->params.g == nullptr && g == nullptr))
    return 0;
  tsrl_ffc_params_set0_pqg(&d->params, p, q, g);
  d->dirty_cnt++;
  return 1;
}

void DSA_get0_key(const DSA* d, const BIGNUM** pub_key, const BIGNUM** priv_key) {
  if (pub_key != nullptr) *pub_key = d->pub_key;
  if (priv_key != nullptr) *priv_key = d->priv_key;
}

// Null leaves that half as it is. A number passed in must not be the one already held, since the
// old one is freed before the new one is stored.
int DSA_set0_key(DSA* d, BIGNUM* pub_key, BIGNUM* priv_key) {
  if (pub_key != nullptr) {
    BN_clear_free(d->pub_key);
    d->pub_key = pub_key;
  }
  if (priv_key != nullptr) {
    BN_clear_free(d->priv_key);
    d->priv_key = priv_key;
  }
  d->dirty_cnt++;
  return 1;
}

const BIGNUM* DSA_get0_p(const DSA* d) { return d->params.p; }
const BIGNUM* DSA_get0_q(const DSA* d) { return d->params.q; }
const BIGNUM* DSA_get0_g(const DSA* d) { return d->params.g; }
const BIGNUM* DSA_get0_pub_key(const DSA* d) { return d->pub_key; }
const BIGNUM* DSA_get0_priv_key(const DSA* d) { return d->priv_key; }

void DSA_clear_flags(DSA* d, int flags) { d->flags &= ~flags; }
int DSA_test_flags(const DSA* d, int flags) { return d->flags & flags; }
void DSA_set_flags(DSA* d, int flags) { d->flags |= flags; }

int DSA_bits(const DSA* dsa) { return dsa->params.p != nullptr ? BN_num_bits(dsa->params.p) : -1; }

int DSA_security_bits(const DSA* d) {
  if (d->params.p == nullptr || d->params.q == nullptr) return -1;
  return BN_security_bits(BN_num_bits(d->params.p), BN_num_bits(d->params.q));
}

int DSA_size(const DSA* dsa) {
  if (dsa->params.q == nullptr) return -1;
  // The longest signature of the key: r and s both as long as q.
  WPACKET pkt;
  size_t len = 0;
  // The null packet stores nothing and only counts bytes. A 256-bit q takes 33 content bytes
  // because of the leading zero, 35 with its header; two make 70, and the SEQUENCE header brings
  // 72.
  if (!WPACKET_init_null(&pkt, 0)) return 0;
  const bool ok = tsrl_encode_der_dsa_sig(&pkt, dsa->params.q, dsa->params.q) &&
                  WPACKET_get_total_written(&pkt, &len) && WPACKET_finish(&pkt);
  if (!ok) {
    WPACKET_cleanup(&pkt);
    return 0;
  }
  return static_cast<int>(len);
}

}  // extern "C"
