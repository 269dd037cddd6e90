// The provider glue every DRBG mechanism shares: the mechanism gives its state record and its
// SP 800-90A steps, and the context functions and the dispatch table are built from them.
#ifndef TESSREL_PROVIDERS_RANDS_DRBG_MECHANISM_H
#define TESSREL_PROVIDERS_RANDS_DRBG_MECHANISM_H

#include <initializer_list>
#include <span>

#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/drbg.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "tessrel/params.h"

namespace tsrl::drbg {

// Runs f under the record's lock when it has one.
template <typename F>
int locked(PROV_DRBG* drbg, F f) {
  // Until locking is enabled the record has no lock, and f runs directly on the caller's thread
  // with its result passed through.
  if (drbg->lock == nullptr) return f();
  tsrl::WriteLock lk(drbg->lock);
  // A lock that cannot be taken gives 0 without running f, so callers see the same value as a
  // failed step. When it is taken, f runs with it held until after its result is computed. The
  // lambdas below therefore call the steps of M directly and not the wrappers of this struct,
  // which would try to take the lock again.
  if (!lk) return 0;
  return f();
}

// True when every byte of the given state arrays is zero (the zeroisation self-check).
inline bool all_zero(std::initializer_list<std::span<const unsigned char>> parts) {
  // Every byte is ORed into acc, so one set bit anywhere survives to the end: 0x00, 0x10, 0x00
  // leaves 0x10 and the answer is false. The loops have no early exit, and an empty list counts as
  // zero.
  unsigned char acc = 0;
  for (std::span<const unsigned char> part : parts)
    for (unsigned char b : part) acc |= b;
  return acc == 0;
}

// M gives: `Data` (the state record, kept in secure memory), `setup(drbg, data)` (defaults after
// allocation), `release(data)` (frees what the record holds), the steps `instantiate`,
// `uninstantiate`, `reseed`, `generate`, `set_params_locked`, `get_params_locked` (called after
// the common parameters, ends with `tsrl_drbg_get_ctx_params`), `zeroized(data)` and the
// parameter tables `kGettable` and `kSettable`.
template <typename M>
struct Mechanism {
  using Data = typename M::Data;

  // Gives null while the record has no mechanism state, which free_ctx relies on.
  static Data* data_of(PROV_DRBG* drbg) { return static_cast<Data*>(drbg->data); }

  // Passed to tsrl_rand_drbg_new as the allocation callback. It returns 0 with drbg->data
  // untouched when the state record cannot be allocated.
  static int new_data(PROV_DRBG* drbg) {
    auto* data = static_cast<Data*>(CRYPTO_secure_zalloc(sizeof(Data), __FILE__, __LINE__));
    if (data == nullptr) return 0;
    drbg->data = data;
    // The common request limit, 65536, is set before M::setup runs, so a mechanism that needs
    // another limit can overwrite it there. Moving it below the call would undo that choice.
    drbg->max_request = 1 << 16;
    M::setup(drbg, data);
    return 1;
  }

  // Also handed to tsrl_rand_drbg_new as the free callback, so it has to cope with a record whose
  // state was never allocated as well as with a null context.
  static void free_ctx(void* vdrbg) {
    auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
    if (drbg == nullptr) return;
    if (Data* data = data_of(drbg)) {
      // The order matters: release needs the pointers held in the state, so it comes before the
      // wipe, and the state is reached through drbg, so drbg goes last.
      M::release(data);
      CRYPTO_secure_clear_free(data, sizeof(*data), __FILE__, __LINE__);
    }
    tsrl_rand_drbg_free(drbg);
  }

  // The dispatch table lists the common generate and reseed functions, not those of M, so this
  // call is where the mechanism's own four steps are handed over to the shared code.
  static void* new_ctx(void* provctx, void* parent, const TSRL_DISPATCH* parent_dispatch) {
    return tsrl_rand_drbg_new(provctx, parent, parent_dispatch, new_data, free_ctx, M::instantiate,
                              M::uninstantiate, M::reseed, M::generate);
  }

  static int instantiate_ctx(void* vdrbg, unsigned int strength, int prediction_resistance,
                             const unsigned char* pers, size_t pers_len,
                             const TSRL_PARAM params[]) {
    auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
    // Parameters and instantiation share one hold of the lock, so no other locked call can change
    // the settings in between. The parameters go first because the instantiation must see them,
    // and if they are refused it is not attempted.
    return locked(drbg, [&] {
      if (!tsrl_prov_is_running() || !M::set_params_locked(drbg, params)) return 0;
      return tsrl_prov_drbg_instantiate(drbg, strength, prediction_resistance, pers, pers_len);
    });
  }

  static int uninstantiate_ctx(void* vdrbg) {
    auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
    return locked(drbg, [&] { return M::uninstantiate(drbg); });
  }

  static int verify_zeroization(void* vdrbg) {
    auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
    // Turns the bool into the table's int. A 0 can also mean that the lock was not taken, so it
    // does not by itself show that state bytes remain.
    return locked(drbg, [&] { return M::zeroized(*data_of(drbg)) ? 1 : 0; });
  }

  static int get_ctx_params(void* vdrbg, TSRL_PARAM params[]) {
    auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
    int complete = 0;
    // The common parameters are read without the record's lock. When they answer the whole
    // request, complete is set and the call ends there. Only a request that still needs the
    // mechanism goes on to take the lock.
    if (!tsrl_drbg_get_ctx_params_no_lock(drbg, params, &complete)) return 0;
    if (complete) return 1;
    return locked(drbg, [&] { return M::get_params_locked(drbg, params); });
  }

  static int set_ctx_params(void* vdrbg, const TSRL_PARAM params[]) {
    auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
    // The step expects the lock to be held already, as in instantiate_ctx, which calls it inside
    // its own locked section.
    return locked(drbg, [&] { return M::set_params_locked(drbg, params); });
  }

  // Both arguments are ignored: the lists belong to the mechanism and are the same for every
  // context.
  static const TSRL_PARAM* gettable(void*, void*) { return M::kGettable; }
  static const TSRL_PARAM* settable(void*, void*) { return M::kSettable; }
};

}  // namespace tsrl::drbg

// The dispatch table of mechanism M.
#define TSRL_DRBG_DISPATCH(M)                                                            \
  {                                                                                      \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_NEWCTX, tsrl::drbg::Mechanism<M>::new_ctx),       \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_FREECTX, tsrl::drbg::Mechanism<M>::free_ctx), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_INSTANTIATE,                                  \
                            tsrl::drbg::Mechanism<M>::instantiate_ctx),                  \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_UNINSTANTIATE,                                \
                            tsrl::drbg::Mechanism<M>::uninstantiate_ctx),                \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_GENERATE, tsrl_prov_drbg_generate),           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_RESEED, tsrl_prov_drbg_reseed),               \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_ENABLE_LOCKING, tsrl_drbg_enable_locking),    \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_LOCK, tsrl_drbg_lock),                        \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_UNLOCK, tsrl_drbg_unlock),                    \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_SETTABLE_CTX_PARAMS,                          \
                            tsrl::drbg::Mechanism<M>::settable),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_SET_CTX_PARAMS,                               \
                            tsrl::drbg::Mechanism<M>::set_ctx_params),                   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_GETTABLE_CTX_PARAMS,                          \
                            tsrl::drbg::Mechanism<M>::gettable),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_GET_CTX_PARAMS,                               \
                            tsrl::drbg::Mechanism<M>::get_ctx_params),                   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_VERIFY_ZEROIZATION,                           \
                            tsrl::drbg::Mechanism<M>::verify_zeroization),               \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_GET_SEED, tsrl_drbg_get_seed),                \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_RAND_CLEAR_SEED, tsrl_drbg_clear_seed), {          \
      0, nullptr                                                                         \
    }                                                                                    \
  }

#endif
