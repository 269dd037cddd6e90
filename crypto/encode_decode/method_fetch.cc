// The fetch of the methods that live in method stores of their own (encoders, decoders, store
// loaders): the query cache first, then the method construction over the providers, with a
// temporary store for a walk over every method.
#include <cstring>

#include "internal/core.h"
#include "internal/cryptlib.h"
#include "internal/encode_decode.h"
#include "internal/evp.h"
#include "internal/namemap.h"
#include "internal/provider.h"
#include "internal/scope_exit.h"

namespace tsrl::ed {
namespace {

struct FetchData {
  const FetchKind* kind;
  TSRL_LIB_CTX* libctx;
  int name_id;  // 0 until known
  const char* names;
  const char* propquery;  // never null
  TSRL_METHOD_STORE* tmp_store;
  bool construct_error;
};

TSRL_METHOD_STORE* kind_store(const FetchKind& k, TSRL_LIB_CTX* libctx) {
  return static_cast<TSRL_METHOD_STORE*>(tsrl_lib_ctx_get_data(libctx, k.store_index));
}

TSRL_METHOD_STORE* store_or_context(void* store, const FetchData* d) {
  return store != nullptr ? static_cast<TSRL_METHOD_STORE*>(store)
                          : kind_store(*d->kind, d->libctx);
}

int number_of(const FetchData* d, TSRL_NAMEMAP* namemap, const char* names) {
  if (d->kind->whole_name) return tsrl_namemap_name2num(namemap, names);
  const char* colon = std::strchr(names, ':');
  const size_t n = colon != nullptr ? static_cast<size_t>(colon - names) : std::strlen(names);
  return tsrl_namemap_name2num_n(namemap, names, n);
}

void* get_tmp_store(void* data) {
  auto* d = static_cast<FetchData*>(data);
  if (d->tmp_store == nullptr) d->tmp_store = tsrl_method_store_new(d->libctx);
  return d->tmp_store;
}

int reserve_store(void* store, void* data) {
  TSRL_METHOD_STORE* s = store_or_context(store, static_cast<FetchData*>(data));
  return s != nullptr ? tsrl_method_store_reserve(s) : 0;
}

int unreserve_store(void* store, void* data) {
  TSRL_METHOD_STORE* s = store_or_context(store, static_cast<FetchData*>(data));
  return s != nullptr ? tsrl_method_store_unreserve(s) : 0;
}

void* get_from_store(void* store, const TSRL_PROVIDER** prov, void* data) {
  auto* d = static_cast<FetchData*>(data);
  int id = d->name_id;
  if (id == 0 && d->names != nullptr) {
    TSRL_NAMEMAP* namemap = tsrl_namemap_stored(d->libctx);
    if (namemap == nullptr) return nullptr;
    id = number_of(d, namemap, d->names);
  }
  if (id == 0) return nullptr;
  TSRL_METHOD_STORE* s = store_or_context(store, d);
  void* method = nullptr;
  if (s == nullptr || !tsrl_method_store_fetch(s, id, d->propquery, prov, &method)) return nullptr;
  return method;
}

int put_in_store(void* store, void* method, const TSRL_PROVIDER* prov, const char* names,
                 const char* propdef, void* data) {
  auto* d = static_cast<FetchData*>(data);
  TSRL_NAMEMAP* namemap = tsrl_namemap_stored(d->libctx);
  if (namemap == nullptr || names == nullptr) return 0;
  const int id = number_of(d, namemap, names);
  TSRL_METHOD_STORE* s = store_or_context(store, d);
  if (id == 0 || s == nullptr) return 0;
  return tsrl_method_store_add(s, prov, id, propdef, method, d->kind->up_ref, d->kind->free);
}

void* construct(const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov, void* data) {
  auto* d = static_cast<FetchData*>(data);
  TSRL_NAMEMAP* namemap = tsrl_namemap_stored(tsrl_provider_libctx(prov));
  if (namemap == nullptr) return nullptr;
  const int id = d->kind->whole_name
                     ? tsrl_namemap_add_name(namemap, 0, algodef->algorithm_names)
                     : tsrl_namemap_add_names(namemap, 0, algodef->algorithm_names, ':');
  if (id == 0) return nullptr;
  void* method = d->kind->from_algorithm(id, algodef, prov);
  if (method == nullptr) d->construct_error = true;
  return method;
}

void destruct(void* method, void* data) { static_cast<FetchData*>(data)->kind->free(method); }

constexpr TSRL_METHOD_CONSTRUCT_METHOD kConstruct = {
    get_tmp_store, reserve_store, unreserve_store, get_from_store,
    put_in_store,  construct,     destruct,
};

void* inner_fetch(FetchData* d, const char* name, const char* properties) {
  const FetchKind& k = *d->kind;
  TSRL_LIB_CTX* const libctx = tsrl_lib_ctx_get_concrete(d->libctx);
  TSRL_METHOD_STORE* store = kind_store(k, libctx);
  TSRL_NAMEMAP* namemap = tsrl_namemap_stored(libctx);
  if (store == nullptr || namemap == nullptr) {
    ERR_raise(k.err_lib, ERR_R_PASSED_INVALID_ARGUMENT);
    return nullptr;
  }
  const char* const propq = properties != nullptr ? properties : "";
  int id = name != nullptr ? number_of(d, namemap, name) : 0;
  void* method = nullptr;
  if (id != 0 && tsrl_method_store_cache_get(store, nullptr, id, propq, &method)) return method;

  d->name_id = id;
  d->names = name;
  d->propquery = propq;
  d->construct_error = false;
  TSRL_PROVIDER* prov = nullptr;
  method = tsrl_method_construct(d->libctx, k.operation_id, &prov, 0, &kConstruct, d);
  if (method != nullptr && name == nullptr) {
    // A walk only fills the stores; what the construction handed back is not wanted.
    k.free(method);
    return nullptr;
  }
  if (method != nullptr) {
    if (id == 0) id = number_of(d, namemap, name);
    // A failure to cache costs only speed; only a known number is a cache key.
    if (id != 0)
      (void)tsrl_method_store_cache_set(store, prov, id, propq, method, k.up_ref, k.free);
  }
  if (method == nullptr && (name != nullptr || id != 0))
    k.report(!d->construct_error, d->libctx, name, id, properties);
  return method;
}

struct FilterData {
  void (*fn)(void* method, void* arg);
  void* arg;
};

void each(int, void* method, void* arg) {
  auto* f = static_cast<FilterData*>(arg);
  f->fn(method, f->arg);
}

}  // namespace

void* method_fetch(const FetchKind& kind, TSRL_LIB_CTX* libctx, const char* name,
                   const char* propq) {
  FetchData d{};
  d.kind = &kind;
  d.libctx = libctx;
  void* method = inner_fetch(&d, name, propq);
  tsrl_method_store_free(d.tmp_store);
  return method;
}

int method_do_all(const FetchKind& kind, TSRL_LIB_CTX* libctx, void (*fn)(void* method, void* arg),
                  void* arg) {
  FetchData d{};
  d.kind = &kind;
  d.libctx = libctx;
  auto free_tmp = tsrl::scope_exit([&] { tsrl_method_store_free(d.tmp_store); });
  (void)inner_fetch(&d, nullptr, nullptr);
  FilterData f{fn, arg};
  int ok = 1;
  if (d.tmp_store != nullptr) ok &= tsrl_method_store_do_all(d.tmp_store, each, &f);
  if (TSRL_METHOD_STORE* s = kind_store(kind, libctx)) ok &= tsrl_method_store_do_all(s, each, &f);
  return ok;
}

int method_store_flush(const FetchKind& kind, TSRL_LIB_CTX* libctx) {
  if (TSRL_METHOD_STORE* s = kind_store(kind, libctx)) (void)tsrl_method_store_cache_flush_all(s);
  return 1;
}

int method_store_remove_provider(const FetchKind& kind, TSRL_PROVIDER* prov) {
  if (TSRL_METHOD_STORE* s = kind_store(kind, tsrl_provider_libctx(prov)))
    (void)tsrl_method_store_remove_provider(s, prov);
  return 1;
}

}  // namespace tsrl::ed
