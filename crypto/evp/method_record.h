// What the KDF, MAC and random-generator method records share: building one from a provider's
// dispatch table, reference counting, the generic fetch and walk, names, and the descriptor
// calls. Each record type has the fields name_id, refcnt, type_name, description, prov,
// dispatch_native, get_params, gettable_params, gettable_ctx_params and settable_ctx_params.
#pragma once

#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/provider.h"
#include "internal/threads.h"
#include "tessrel/err.h"

namespace tsrl::evp_record {

// Takes a dispatch entry into a still empty slot; the first occurrence of an id wins, so a
// repeat returns false and is not counted.
template <typename F>
bool take(F*& field, void (*fn)()) {
  if (field != nullptr) return false;
  field = reinterpret_cast<F*>(fn);
  return true;
}

template <typename M>
void free_record(M* m) {
  TSRL_free(m->type_name);
  tsrl_provider_free(m->prov);
  TSRL_free(m);
}

template <typename M>
int up_ref(M* m) {
  if (m != nullptr) tsrl::refcount_add(&m->refcnt, 1);
  return 1;
}

template <typename M>
void release(M* m) {
  if (m == nullptr) return;
  if (tsrl::refcount_add(&m->refcnt, -1) > 0) return;
  free_record(m);
}

template <typename M>
int up_ref_cb(void* m) {
  return up_ref(static_cast<M*>(m));
}

template <typename M>
void free_cb(void* m) {
  release(static_cast<M*>(m));
}

// Builds a record: the common fields here, the type's own slots through bind(record, entry),
// and the type's count rules through complete(record). A record whose slots do not satisfy
// them is refused.
template <typename M, typename Bind, typename Complete>
void* from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov, Bind bind,
                     Complete complete) {
  auto* m = static_cast<M*>(TSRL_zalloc(sizeof(M)));
  if (m == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  m->name_id = name_id;
  m->refcnt = 1;
  if ((m->type_name = tsrl_algorithm_first_name(algodef)) == nullptr) {
    free_record(m);
    return nullptr;
  }
  m->description = algodef->algorithm_description;
  // Settled once for the whole table: the front end then calls native operations directly.
  m->dispatch_native = true;
  for (const TSRL_DISPATCH* f = algodef->implementation; f->function_id != 0; ++f) {
    bind(m, f);
    m->dispatch_native = m->dispatch_native && tsrl::bridge::all_native(f->function);
  }
  if (!complete(m)) {
    free_record(m);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_INVALID_PROVIDER_FUNCTIONS);
  }
  if (prov != nullptr && !tsrl_provider_up_ref(prov)) {
    free_record(m);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
  }
  m->prov = prov;
  return m;
}

template <typename M>
M* fetch(TSRL_LIB_CTX* libctx, int operation, const char* algorithm, const char* properties,
         void* (*from_alg)(int, const TSRL_ALGORITHM*, TSRL_PROVIDER*)) {
  return static_cast<M*>(evp_generic_fetch(libctx, operation, algorithm, properties, from_alg,
                                           up_ref_cb<M>, free_cb<M>));
}

template <typename M>
int do_all_provided(TSRL_LIB_CTX* libctx, int operation, void (*fn)(M*, void*), void* arg,
                    void* (*from_alg)(int, const TSRL_ALGORITHM*, TSRL_PROVIDER*)) {
  if (fn == nullptr) return 1;
  struct Data {
    void (*fn)(M*, void*);
    void* arg;
  } data{fn, arg};
  return evp_generic_do_all(
      libctx, operation,
      [](void* m, void* a) {
        auto* d = static_cast<Data*>(a);
        tsrl::bridge::call(d->fn, static_cast<M*>(m), d->arg);
      },
      &data, from_alg, up_ref_cb<M>, free_cb<M>);
}

// The borrowed fields; a null record has none.
template <typename M>
const TSRL_PROVIDER* provider(const M* m) {
  return m != nullptr ? m->prov : nullptr;
}
template <typename M>
const char* name(const M* m) {
  return m != nullptr ? m->type_name : nullptr;
}
template <typename M>
const char* description(const M* m) {
  return m != nullptr ? m->description : nullptr;
}

template <typename M>
int is_a(const M* m, const char* name) {
  return m != nullptr && evp_method_is_a(m->prov, m->name_id, nullptr, name);
}

template <typename M>
int names_do_all(const M* m, void (*fn)(const char* name, void* data), void* data) {
  if (m == nullptr || fn == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (m->prov == nullptr) return 1;
  return evp_method_names_do_all(m->prov, m->name_id, fn, data);
}

template <typename M>
int get_params(M* m, TSRL_PARAM params[]) {
  if (m == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (m->get_params == nullptr) return 1;
  return evp_call_op(m, m->get_params, params);
}

template <typename M>
const TSRL_PARAM* gettable_params(const M* m) {
  if (m == nullptr || m->gettable_params == nullptr) return nullptr;
  return evp_call_op(m, m->gettable_params, tsrl_provider_ctx(m->prov));
}

template <typename M>
const TSRL_PARAM* gettable_ctx_params(const M* m) {
  if (m == nullptr || m->gettable_ctx_params == nullptr) return nullptr;
  return evp_call_op(m, m->gettable_ctx_params, static_cast<void*>(nullptr),
                     tsrl_provider_ctx(m->prov));
}

template <typename M>
const TSRL_PARAM* settable_ctx_params(const M* m) {
  if (m == nullptr || m->settable_ctx_params == nullptr) return nullptr;
  return evp_call_op(m, m->settable_ctx_params, static_cast<void*>(nullptr),
                     tsrl_provider_ctx(m->prov));
}

}  // namespace tsrl::evp_record
