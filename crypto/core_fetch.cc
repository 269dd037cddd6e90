// Generic method construction: the algorithm walk with callbacks that build methods from the
// providers' algorithm records, store them through the method kind's table, and look the wanted
// one up. A provider's operation is constructed into the permanent store only once (once a pass
// has gone through with memory enough).
#include "internal/bridge.h"
#include "internal/core.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"

namespace {

struct ConstructData {
  TSRL_LIB_CTX* libctx;
  void* store;  // the temporary store, made on first need
  int operation_id;
  bool force_store;
  const TSRL_METHOD_CONSTRUCT_METHOD* mcm;
  void* mcm_data;
  void* reserved;  // the store of the pass between reserve and unreserve
  // The opener's refused allocations when the pass began: a pass in which one was refused may
  // have lost a method, and must not mark the provider's operation as done, or that method
  // could never be had later.
  uint32_t refusals;
};

// A provider that forbids storing its table gets a temporary store, unless storing is forced.
bool temporary(const ConstructData* d, int no_store) { return no_store && !d->force_store; }

// The store of the pass: the temporary one, or null for the permanent one. A permanent pass that
// follows a temporary one must not put into the temporary store.
void* pass_store(const ConstructData* d, int no_store) {
  return temporary(d, no_store) ? d->store : nullptr;
}

int reserve_store(int no_store, void* cbdata) {
  auto* d = static_cast<ConstructData*>(cbdata);
  if (temporary(d, no_store) && d->store == nullptr) {
    d->store = tsrl::bridge::call(d->mcm->get_temp_store, d->mcm_data);
    if (d->store == nullptr) return 0;
  }
  d->reserved = pass_store(d, no_store);
  d->refusals = tsrl_mem_refusals();
  return tsrl::bridge::call(d->mcm->reserve_store, d->reserved, d->mcm_data);
}

int unreserve_store(void* cbdata) {
  auto* d = static_cast<ConstructData*>(cbdata);
  return tsrl::bridge::call(d->mcm->unreserve_store, d->reserved, d->mcm_data);
}

void construct_this(TSRL_PROVIDER* provider, const TSRL_ALGORITHM* algo, int no_store,
                    void* cbdata) {
  auto* d = static_cast<ConstructData*>(cbdata);
  void* method = tsrl::bridge::call(d->mcm->construct, algo, provider, d->mcm_data);
  if (method == nullptr) return;
  // A method that put did not keep is simply not found later.
  tsrl::bridge::call(d->mcm->put, pass_store(d, no_store), method,
                     static_cast<const TSRL_PROVIDER*>(provider), algo->algorithm_names,
                     algo->property_definition, d->mcm_data);
  tsrl::bridge::call(d->mcm->destruct, method, d->mcm_data);
}

}  // namespace

int tsrl_method_construct_precondition(TSRL_PROVIDER* provider, int operation_id, int no_store,
                                       void* cbdata, int* result) {
  if (result == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  *result = 0;
  // Temporary passes keep no operation bits, so they always construct.
  if (!temporary(static_cast<ConstructData*>(cbdata), no_store) &&
      !tsrl_provider_test_operation_bit(provider, static_cast<size_t>(operation_id), result))
    return 0;
  *result = !*result;
  return 1;
}

int tsrl_method_construct_postcondition(TSRL_PROVIDER* provider, int operation_id, int no_store,
                                        void* cbdata, int* result) {
  if (result == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  *result = 1;
  const auto* d = static_cast<const ConstructData*>(cbdata);
  // After a refused allocation the bit stays clear, so that the next fetch builds what is missing.
  return temporary(d, no_store) || d->refusals != tsrl_mem_refusals() ||
         tsrl_provider_set_operation_bit(provider, static_cast<size_t>(operation_id));
}

void* tsrl_method_construct(TSRL_LIB_CTX* libctx, int operation_id, TSRL_PROVIDER** provider_rw,
                            int force_store, const TSRL_METHOD_CONSTRUCT_METHOD* mcm,
                            void* mcm_data) {
  TSRL_PROVIDER* provider = provider_rw != nullptr ? *provider_rw : nullptr;
  ConstructData cbdata{libctx, nullptr, operation_id, force_store != 0, mcm, mcm_data, nullptr, 0};
  tsrl_algorithm_do_all(libctx, operation_id, provider, tsrl_method_construct_precondition,
                        reserve_store, construct_this, unreserve_store,
                        tsrl_method_construct_postcondition, &cbdata);
  // The variable is read and written as a pointer to const; T* and const T* may alias.
  auto** prov = reinterpret_cast<const TSRL_PROVIDER**>(reinterpret_cast<void*>(provider_rw));
  void* method = nullptr;
  if (cbdata.store != nullptr) method = tsrl::bridge::call(mcm->get, cbdata.store, prov, mcm_data);
  if (method == nullptr) method = tsrl::bridge::call(mcm->get, nullptr, prov, mcm_data);
  return method;
}
