// Diffie-Hellman key objects: creation with a method and engine, reference counting, the
// accessors, application data and duplication.
#include <cstring>

#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/dh.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "tessrel/engine.h"

namespace {

// Creates, shares and frees DH objects and gives access to their domain and key numbers. The
// constructors all go through dh_new_intern, which returns an object with one reference, and
// DH_free takes it down when the last reference goes. An engine, when there is one, supplies the
// method table, and its reference is held for as long as the object points to it. Numbers passed
// to DH_set0_pqg and DH_set0_key become the object's own, while DH_get0_p and its siblings lend
// pointers the object still owns. Changes to the domain, length or key values made here raise
// dirty_cnt.
DH* dh_new_intern(ENGINE* engine, TSRL_LIB_CTX* libctx) {
  auto* ret = static_cast<DH*>(TSRL_zalloc(sizeof(DH)));
  if (ret == nullptr) return nullptr;
  ret->lock = CRYPTO_THREAD_lock_new();
  if (ret->lock == nullptr) {
    // Only the bare allocation exists at this point, so a plain free undoes it. Once references is
    // 1, failures go through DH_free instead.
    TSRL_free(ret);
    return TSRL_FAIL(nullptr, ERR_LIB_DH, ERR_R_CRYPTO_LIB);
  }
  ret->libctx = libctx;
  ret->references = 1;
  ret->meth = DH_get_default_method();
  ret->flags = ret->meth->flags;
  tsrl_ffc_params_init(&ret->params);
  if (engine != nullptr) {
    if (!ENGINE_init(engine)) {
      ERR_raise(ERR_LIB_DH, ERR_R_ENGINE_LIB);
      // The engine is not stored in ret yet, so DH_free does not finish an engine that failed to
      // start.
      DH_free(ret);
      return nullptr;
    }
    ret->engine = engine;
  } else {
    ret->engine = ENGINE_get_default_DH();
  }
  if (ret->engine != nullptr) {
    // The engine's table replaces the default one, and the flags are read again from it. If it is
    // null, DH_free still works, because it tests meth before looking for a finish hook.
    ret->meth = ENGINE_get_DH(ret->engine);
    if (ret->meth == nullptr) {
      ERR_raise(ERR_LIB_DH, ERR_R_ENGINE_LIB);
      DH_free(ret);
      return nullptr;
    }
    ret->flags = ret->meth->flags;
  }
  if (!tsrl_crypto_new_ex_data_ex(libctx, CRYPTO_EX_INDEX_DH, ret, &ret->ex_data)) {
    DH_free(ret);
    return nullptr;
  }
  if (ret->meth->init != nullptr && tsrl::bridge::call(ret->meth->init, ret) == 0) {
    ERR_raise(ERR_LIB_DH, ERR_R_INIT_FAIL);
    DH_free(ret);
    return nullptr;
  }
  return ret;
}

}  // namespace

DH* tsrl_dh_new_ex(TSRL_LIB_CTX* libctx) { return dh_new_intern(nullptr, libctx); }

void tsrl_dh_set0_libctx(DH* d, TSRL_LIB_CTX* libctx) { d->libctx = libctx; }

const DH_METHOD* tsrl_dh_get_method(const DH* dh) { return dh->meth; }

int tsrl_dh_is_foreign(const DH* dh) {
  return dh->engine != nullptr || dh->meth != DH_builtin_method();
}

FFC_PARAMS* tsrl_dh_get0_params(DH* dh) { return &dh->params; }

int tsrl_dh_get0_nid(const DH* dh) { return dh->params.nid; }

int tsrl_dh_is_named_safe_prime_group(const DH* dh) {
  // The RFC 5114 rows use uids 1 to 3; every other row is a safe-prime group.
  return dh != nullptr && dh->params.nid > 3;
}

// Length and flags are copied whatever the selection says, but key values are copied only along
// with the domain. Asking for the public key alone therefore returns null.
DH* tsrl_dh_dup(const DH* dh, int selection) {
  if (tsrl_dh_is_foreign(dh)) return nullptr;
  DH* dupkey = tsrl_dh_new_ex(dh->libctx);
  if (dupkey == nullptr) return nullptr;
  // Each early return below frees the partial copy with the numbers it already holds, until
  // release() hands it to the caller.
  auto fail = tsrl::scope_exit([&] { DH_free(dupkey); });
  dupkey->length = DH_get_length(dh);
  const bool domain = (selection & FFC_SELECT_DOMAIN_PARAMETERS) != 0;
  if (domain && !tsrl_ffc_params_copy(&dupkey->params, &dh->params)) return nullptr;
  dupkey->flags = dh->flags;
  if ((selection & FFC_SELECT_PUBLIC_KEY) != 0) {
    if (!domain) return nullptr;
    if (dh->pub_key != nullptr && (dupkey->pub_key = BN_dup(dh->pub_key)) == nullptr)
      return nullptr;
  }
  if ((selection & FFC_SELECT_PRIVATE_KEY) != 0) {
    if (!domain) return nullptr;
    if (dh->priv_key != nullptr && (dupkey->priv_key = BN_dup(dh->priv_key)) == nullptr)
      return nullptr;
  }
  if (!CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_DH, &dupkey->ex_data, &dh->ex_data)) return nullptr;
  fail.release();
  return dupkey;
}

extern "C" {

DH* DH_new(void) { return dh_new_intern(nullptr, nullptr); }

DH* DH_new_method(ENGINE* engine) { return dh_new_intern(engine, nullptr); }

void DH_free(DH* r) {
  if (r == nullptr) return;
  // refcount_add gives the new count: going from 2 to 1 stops here, going from 1 to 0 carries on
  // with the teardown.
  if (tsrl::refcount_add(&r->references, -1) > 0) return;
  if (r->meth != nullptr && r->meth->finish != nullptr)
    (void)tsrl::bridge::call(r->meth->finish, r);
  // The engine is let go only after the finish hook has run, since the method table may have come
  // from it.
  ENGINE_finish(r->engine);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_DH, r, &r->ex_data);
  CRYPTO_THREAD_lock_free(r->lock);
  tsrl_ffc_params_cleanup(&r->params);
  BN_clear_free(r->pub_key);
  BN_clear_free(r->priv_key);
  TSRL_free(r);
}

// The caller must already hold a reference, so the new count is at least 2. A new count of 1 means
// none was held, and gives 0.
int DH_up_ref(DH* r) { return tsrl::refcount_add(&r->references, 1) > 1 ? 1 : 0; }

int DH_set_method(DH* dh, const DH_METHOD* meth) {
  if (dh->meth->finish != nullptr) (void)tsrl::bridge::call(dh->meth->finish, dh);
  ENGINE_finish(dh->engine);
  dh->engine = nullptr;
  dh->meth = meth;
  if (meth->init != nullptr) (void)tsrl::bridge::call(meth->init, dh);
  return 1;
}

int DH_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
                        CRYPTO_EX_free* free_func) {
  return CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_DH, argl, argp, new_func, dup_func, free_func);
}

int DH_set_ex_data(DH* d, int idx, void* arg) { return CRYPTO_set_ex_data(&d->ex_data, idx, arg); }

void* DH_get_ex_data(const DH* d, int idx) { return CRYPTO_get_ex_data(&d->ex_data, idx); }

int DH_bits(const DH* dh) { return dh->params.p != nullptr ? BN_num_bits(dh->params.p) : -1; }

int DH_size(const DH* dh) { return dh->params.p != nullptr ? ffc_num_bytes(dh->params.p) : -1; }

// N is the bit size of q or, without q, the recommended private length. A 2048-bit p with a
// 256-bit q asks for BN_security_bits(2048, 256).
int DH_security_bits(const DH* dh) {
  if (dh->params.p == nullptr) return -1;
  int N;
  if (dh->params.q != nullptr)
    N = BN_num_bits(dh->params.q);
  else if (dh->length != 0)
    N = dh->length;
  else
    return -1;
  return BN_security_bits(BN_num_bits(dh->params.p), N);
}

void DH_get0_pqg(const DH* dh, const BIGNUM** p, const BIGNUM** q, const BIGNUM** g) {
  tsrl_ffc_params_get0_pqg(&dh->params, p, q, g);
}

// p and g may be null only if the object already has them; q is optional. On 0 nothing was taken,
// so the caller still owns its numbers.
int DH_set0_pqg(DH* dh, BIGNUM* p, BIGNUM* q, BIGNUM* g) {
  if ((dh->params.p == nullptr && p == nullptr) || (dh->params.g == nullptr && g == nullptr))
    return 0;
  tsrl_ffc_params_set0_pqg(&dh->params, p, q, g);
  tsrl_dh_cache_named_group(dh);
  dh->dirty_cnt++;
  return 1;
}

long DH_get_length(const DH* dh) { return dh->length; }

int DH_set_length(DH* dh, long length) {
  dh->length = static_cast<int32_t>(length);
  dh->dirty_cnt++;
  return 1;
}

void DH_get0_key(const DH* dh, const BIGNUM** pub_key, const BIGNUM** priv_key) {
  if (pub_key != nullptr) *pub_key = dh->pub_key;
  if (priv_key != nullptr) *priv_key = dh->priv_key;
}

// A null argument leaves that value as it is. A new value must not be the pointer already stored,
// because the old number is wiped and freed first.
int DH_set0_key(DH* dh, BIGNUM* pub_key, BIGNUM* priv_key) {
  if (pub_key != nullptr) {
    BN_clear_free(dh->pub_key);
    dh->pub_key = pub_key;
  }
  if (priv_key != nullptr) {
    BN_clear_free(dh->priv_key);
    dh->priv_key = priv_key;
  }
  dh->dirty_cnt++;
  return 1;
}

const BIGNUM* DH_get0_p(const DH* dh) { return dh->params.p; }
const BIGNUM* DH_get0_q(const DH* dh) { return dh->params.q; }
const BIGNUM* DH_get0_g(const DH* dh) { return dh->params.g; }
const BIGNUM* DH_get0_priv_key(const DH* dh) { return dh->priv_key; }
const BIGNUM* DH_get0_pub_key(const DH* dh) { return dh->pub_key; }

void DH_clear_flags(DH* dh, int flags) { dh->flags &= ~flags; }
// Returns the matching bits rather than 0 or 1: flags 3 tested against 6 gives 2.
int DH_test_flags(const DH* dh, int flags) { return dh->flags & flags; }
void DH_set_flags(DH* dh, int flags) { dh->flags |= flags; }

ENGINE* DH_get0_engine(DH* dh) { return dh->engine; }

int DH_get_nid(const DH* dh) { return dh == nullptr ? 0 : dh->params.nid; }

}  // extern "C"
