// What the encoder and decoder method records share: building the common fields, the reference
// count, and the accessors.
#pragma once

#include "internal/bridge.h"
#include "internal/core.h"
#include "internal/encode_decode.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/provider.h"
#include "internal/threads.h"

namespace tsrl::ed {

// Takes a dispatch entry into a still empty slot: the first entry of an id wins.
template <typename F>
void take(F*& field, void (*fn)()) {
  if (field == nullptr) field = reinterpret_cast<F*>(fn);
}

template <typename M>
void free_method(M* m) {
  TSRL_free(m->base.name);
  tsrl_property_free(m->base.parsed_propdef);
  tsrl_provider_free(m->base.prov);
  TSRL_free(m);
}

template <typename M>
int up_ref(M* m) {
  if (m != nullptr) tsrl::refcount_add(&m->base.refcnt, 1);
  return 1;
}

template <typename M>
void release(M* m) {
  if (m == nullptr || tsrl::refcount_add(&m->base.refcnt, -1) > 0) return;
  free_method(m);
}

// The common construction; bind fills the kind's slots, complete says whether the table is
// usable. Errors go to err_lib.
template <typename M, typename Bind, typename Complete>
M* from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov, int err_lib,
                  Bind bind, Complete complete) {
  auto* m = static_cast<M*>(TSRL_zalloc(sizeof(M)));
  if (m == nullptr) return nullptr;
  m->base.name_id = name_id;
  m->base.refcnt = 1;
  m->base.algodef = algodef;
  if ((m->base.name = tsrl_algorithm_first_name(algodef)) == nullptr ||
      (m->base.parsed_propdef = tsrl_parse_property(tsrl_provider_libctx(prov),
                                                    algodef->property_definition)) == nullptr) {
    free_method(m);
    return nullptr;
  }
  for (const TSRL_DISPATCH* f = algodef->implementation; f->function_id != 0; ++f) bind(m, f);
  if (!complete(m)) {
    free_method(m);
    return TSRL_FAIL(nullptr, err_lib, ERR_R_INVALID_PROVIDER_FUNCTIONS);
  }
  if (prov != nullptr && !tsrl_provider_up_ref(prov)) {
    free_method(m);
    return TSRL_FAIL(nullptr, err_lib, ERR_R_INTERNAL_ERROR);
  }
  m->base.prov = prov;
  return m;
}

// Raises "unsupported" or "fetch failed" with the name, its number and the query.
void report_fetch(int err_lib, bool unsupported, TSRL_LIB_CTX* libctx, const char* name,
                  int name_id, const char* propq);

inline int method_is_a(const MethodBase& b, const char* name) {
  return b.prov != nullptr && evp_method_is_a(b.prov, b.name_id, nullptr, name);
}

inline int method_names_do_all(const MethodBase& b, void (*fn)(const char*, void*), void* data) {
  if (b.prov == nullptr) return 1;
  return evp_method_names_do_all(b.prov, b.name_id, fn, data);
}

// The string value of a property of a parsed definition, or null.
const char* property_value(const TSRL_PROVIDER* prov, const TSRL_PROPERTY_LIST* props,
                           const char* name);

}  // namespace tsrl::ed
