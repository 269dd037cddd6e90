// The generic fetch: an algorithm name and a property query are resolved against the providers
// of a library context; the chosen provider algorithm becomes a method through its kind's
// constructor, lives in the context's EVP method store and is found again through the store's
// query cache.
#include <cstring>

#include "internal/cryptlib.h"
#include "internal/evp.h"
#include "internal/scope_exit.h"

namespace {

// One fetch call's record; it and its temporary store never leave the call.
struct EvpMethodData {
  // May be null for the default context. The callbacks work with this pointer as the caller gave
  // it, while the fetch itself resolves it to a concrete context first.
  TSRL_LIB_CTX* libctx;
  int operation_id;
  int name_id;  // 0 until known
  const char* names;
  const char* propquery;  // never null: the empty text stands for none
  // Starts null, is made on demand by evp_fetch_get_tmp_store and is freed by the outer function
  // that owns this record.
  TSRL_METHOD_STORE* tmp_store;
  // Separates a constructor that refused an algorithm from an algorithm nobody offers; it picks
  // the error code at the end of the fetch.
  unsigned int flag_construct_error_occurred : 1;
  EvpMethodConstructor method_from_algorithm;
  EvpMethodUpRef refcnt_up_method;
  EvpMethodFree destruct_method;
};

TSRL_METHOD_STORE* evp_method_store(TSRL_LIB_CTX* libctx) {
  return static_cast<TSRL_METHOD_STORE*>(
      tsrl_lib_ctx_get_data(libctx, TSRL_LIB_CTX_EVP_METHOD_STORE_INDEX));
}

// Shared rule of the store callbacks: a null store means the permanent one of the context, any
// other pointer is the temporary store of this call.
TSRL_METHOD_STORE* store_or_context(void* store, const EvpMethodData* m) {
  return store != nullptr ? static_cast<TSRL_METHOD_STORE*>(store) : evp_method_store(m->libctx);
}

// The length of the first of a colon-separated list of names.
size_t first_name_length(const char* names) {
  // For "SHA2-256:SHA-256" the colon is at offset 8, so the length is 8; a list of one name has no
  // colon and counts whole.
  const char* colon = std::strchr(names, ':');
  return colon != nullptr ? static_cast<size_t>(colon - names) : std::strlen(names);
}

// Creates the store on the first request and hands the same one back afterwards. If creation fails
// the field stays null, so a later request tries again.
void* evp_fetch_get_tmp_store(void* data) {
  auto* m = static_cast<EvpMethodData*>(data);
  if (m->tmp_store == nullptr) m->tmp_store = tsrl_method_store_new(m->libctx);
  return m->tmp_store;
}

// A context without a store gives 0, which is failure, here and in the unreserve callback.
int evp_fetch_reserve_store(void* store, void* data) {
  TSRL_METHOD_STORE* s = store_or_context(store, static_cast<EvpMethodData*>(data));
  return s != nullptr ? tsrl_method_store_reserve(s) : 0;
}

int evp_fetch_unreserve_store(void* store, void* data) {
  TSRL_METHOD_STORE* s = store_or_context(store, static_cast<EvpMethodData*>(data));
  return s != nullptr ? tsrl_method_store_unreserve(s) : 0;
}

// Turns the name and operation into a method number and asks the store for a match with the
// property query. Null means not found, whatever the cause, and raises no error here.
void* evp_fetch_get_from_store(void* store, const TSRL_PROVIDER** prov, void* data) {
  auto* m = static_cast<EvpMethodData*>(data);
  int name_id = m->name_id;
  // The number is unknown if the name was not in the map when the fetch began. It may have been
  // registered since, so it is looked up again; one name is enough, as aliases share a number.
  if (name_id == 0 && m->names != nullptr) {
    TSRL_NAMEMAP* namemap = tsrl_namemap_stored(m->libctx);
    if (namemap == nullptr) return nullptr;
    name_id = tsrl_namemap_name2num_n(namemap, m->names, first_name_length(m->names));
  }
  const int meth_id = evp_method_id(name_id, m->operation_id);
  if (meth_id == 0) return nullptr;
  TSRL_METHOD_STORE* s = store_or_context(store, m);
  if (s == nullptr) return nullptr;
  void* method = nullptr;
  if (!tsrl_method_store_fetch(s, meth_id, m->propquery, prov, &method)) return nullptr;
  return method;
}

// Files a constructed method under its number. The name is only looked up, not added: registration
// is the job of evp_fetch_construct_method, so that has to run first. The reference functions go
// along so that the store can manage its own hold on the method.
int evp_fetch_put_in_store(void* store, void* method, const TSRL_PROVIDER* prov, const char* names,
                           const char* propdef, void* data) {
  auto* m = static_cast<EvpMethodData*>(data);
  TSRL_NAMEMAP* namemap = tsrl_namemap_stored(m->libctx);
  if (namemap == nullptr || names == nullptr) return 0;
  const int name_id = tsrl_namemap_name2num_n(namemap, names, first_name_length(names));
  const int meth_id = evp_method_id(name_id, m->operation_id);
  if (meth_id == 0) return 0;
  TSRL_METHOD_STORE* s = store_or_context(store, m);
  if (s == nullptr) return 0;
  return tsrl_method_store_add(s, prov, meth_id, propdef, method, m->refcnt_up_method,
                               m->destruct_method);
}

void* evp_fetch_construct_method(const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov, void* data) {
  auto* m = static_cast<EvpMethodData*>(data);
  // The names go to the map of the provider's own context, under one number for all aliases.
  TSRL_NAMEMAP* namemap = tsrl_namemap_stored(tsrl_provider_libctx(prov));
  if (namemap == nullptr) return nullptr;
  const int name_id = tsrl_namemap_add_names(namemap, 0, algodef->algorithm_names, ':');
  if (name_id == 0) return nullptr;
  void* method = m->method_from_algorithm(name_id, algodef, prov);
  // Only a refusal by the constructor sets the flag; the two early returns above leave it alone.
  if (method == nullptr) m->flag_construct_error_occurred = 1;
  return method;
}

void evp_fetch_destruct_method(void* method, void* data) {
  static_cast<EvpMethodData*>(data)->destruct_method(method);
}

// One constant table serves all fetches, since whatever differs between calls travels in the data
// pointer. The entries are positional and must keep the order of the struct's fields.
constexpr TSRL_METHOD_CONSTRUCT_METHOD kConstructMethod = {
    evp_fetch_get_tmp_store,   evp_fetch_reserve_store, evp_fetch_unreserve_store,
    evp_fetch_get_from_store,  evp_fetch_put_in_store,  evp_fetch_construct_method,
    evp_fetch_destruct_method,
};

// Tries the query cache first and constructs only on a miss, then caches the result. The caller
// sets methdata's libctx beforehand and frees its tmp_store afterwards. A null name asks for every
// algorithm of the operation: it skips the cache and raises no "not found" error.
void* inner_evp_generic_fetch(EvpMethodData* methdata, TSRL_PROVIDER* prov, int operation_id,
                              const char* name, const char* properties,
                              EvpMethodConstructor new_method, EvpMethodUpRef up_ref_method,
                              EvpMethodFree free_method) {
  // The default context, for a null one, is looked up once for the store and the map.
  TSRL_LIB_CTX* const libctx = tsrl_lib_ctx_get_concrete(methdata->libctx);
  TSRL_METHOD_STORE* store = evp_method_store(libctx);
  TSRL_NAMEMAP* namemap = tsrl_namemap_stored(libctx);
  const char* const propq = properties != nullptr ? properties : "";
  if (store == nullptr || namemap == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_PASSED_INVALID_ARGUMENT);
  if (operation_id <= 0) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);

  // Zero is no failure yet: a provider whose algorithms have not been constructed may still have
  // to register the name.
  int name_id = name != nullptr ? tsrl_namemap_name2num(namemap, name) : 0;
  int meth_id = 0;
  if (name_id != 0 && (meth_id = evp_method_id(name_id, operation_id)) == 0)
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);

  void* method = nullptr;
  // A hit returns before methdata is filled in, so no callback runs and no temporary store exists.
  if (meth_id != 0 && tsrl_method_store_cache_get(store, prov, meth_id, propq, &method))
    return method;

  methdata->operation_id = operation_id;
  methdata->name_id = name_id;
  methdata->names = name;
  methdata->propquery = propq;
  methdata->method_from_algorithm = new_method;
  methdata->refcnt_up_method = up_ref_method;
  methdata->destruct_method = free_method;
  methdata->flag_construct_error_occurred = 0;
  // The record must be complete by now, as the callbacks read it. The address of prov is passed,
  // so the caching below uses whichever provider the construction leaves there.
  method =
      tsrl_method_construct(methdata->libctx, operation_id, &prov, 0, &kConstructMethod, methdata);
  if (method != nullptr) {
    // The providers have registered their names by now.
    if (name_id == 0) name_id = tsrl_namemap_name2num(namemap, name);
    // A method whose name still has no number can be neither cached nor returned, so the reference
    // is given up; the general error below is raised as well.
    if (name_id == 0) {
      ERR_raise_data(ERR_LIB_EVP, ERR_R_FETCH_FAILED, "Algorithm %s cannot be found", name);
      free_method(method);
      method = nullptr;
    } else if ((meth_id = evp_method_id(name_id, operation_id)) != 0) {
      // A failure to cache costs only speed.
      (void)tsrl_method_store_cache_set(store, prov, meth_id, propq, method, up_ref_method,
                                        free_method);
    }
  }
  // No method: "unsupported" unless a constructor refused a table on the way.
  const bool unsupported = !methdata->flag_construct_error_occurred;
  // The message prints the caller's properties, not propq, so a null query shows as "<null>" and
  // differs from an empty one.
  if (name != nullptr && method == nullptr) {
    ERR_raise_data(ERR_LIB_EVP, unsupported ? ERR_R_UNSUPPORTED : ERR_R_FETCH_FAILED,
                   "%s, Algorithm (%s : %d), Properties (%s)",
                   tsrl_lib_ctx_get_descriptor(methdata->libctx), name, name_id,
                   properties != nullptr ? properties : "<null>");
  }
  return method;
}

struct FilterData {
  int operation_id;
  void (*user_fn)(void* method, void* arg);
  void* user_arg;
};

// The low byte of a method number is the operation: 0x0502 & 0xFF is 2, so that method is passed
// on for operation 2 and skipped for others.
void evp_fetch_filter_on_operation(int id, void* method, void* arg) {
  auto* data = static_cast<FilterData*>(arg);
  if ((id & 0xFF) == data->operation_id) data->user_fn(method, data->user_arg);
}

}  // namespace

void* evp_generic_fetch(TSRL_LIB_CTX* libctx, int operation_id, const char* name,
                        const char* properties, EvpMethodConstructor new_method,
                        EvpMethodUpRef up_ref_method, EvpMethodFree free_method) {
  EvpMethodData methdata{};
  methdata.libctx = libctx;
  void* method = inner_evp_generic_fetch(&methdata, nullptr, operation_id, name, properties,
                                         new_method, up_ref_method, free_method);
  // Must wait until the fetch has returned, since the callbacks use the store throughout; it is
  // null if none was requested.
  tsrl_method_store_free(methdata.tmp_store);
  return method;
}

// Same as evp_generic_fetch, but the context comes from the provider and the search is tied to
// that provider.
void* evp_generic_fetch_from_prov(TSRL_PROVIDER* prov, int operation_id, const char* name,
                                  const char* properties, EvpMethodConstructor new_method,
                                  EvpMethodUpRef up_ref_method, EvpMethodFree free_method) {
  EvpMethodData methdata{};
  methdata.libctx = tsrl_provider_libctx(prov);
  void* method = inner_evp_generic_fetch(&methdata, prov, operation_id, name, properties,
                                         new_method, up_ref_method, free_method);
  tsrl_method_store_free(methdata.tmp_store);
  return method;
}

// First constructs all the methods of the operation through a nameless fetch, then walks the
// temporary and the permanent store. The fetch's result is dropped because the stores are what
// matters.
int evp_generic_do_all(TSRL_LIB_CTX* libctx, int operation_id,
                       void (*user_fn)(void* method, void* arg), void* user_arg,
                       EvpMethodConstructor new_method, EvpMethodUpRef up_ref_method,
                       EvpMethodFree free_method) {
  EvpMethodData methdata{};
  methdata.libctx = libctx;
  auto free_tmp = tsrl::scope_exit([&] { tsrl_method_store_free(methdata.tmp_store); });
  (void)inner_evp_generic_fetch(&methdata, nullptr, operation_id, nullptr, nullptr, new_method,
                                up_ref_method, free_method);
  FilterData data{operation_id, user_fn, user_arg};
  int ok = 1;
  if (methdata.tmp_store != nullptr)
    ok &= tsrl_method_store_do_all(methdata.tmp_store, evp_fetch_filter_on_operation, &data);
  // The &= does not short-circuit, so this walk runs even if the first failed, and one failure
  // makes the result 0.
  ok &= tsrl_method_store_do_all(evp_method_store(libctx), evp_fetch_filter_on_operation, &data);
  return ok;
}

int evp_method_is_a(const TSRL_PROVIDER* prov, int name_id, const char* legacy_name,
                    const char* name) {
  TSRL_NAMEMAP* namemap = tsrl_namemap_stored(tsrl_provider_libctx(prov));
  // Without a provider the name_id passed in is ignored and the number comes from legacy_name.
  // Comparing numbers rather than text makes every alias match.
  if (prov == nullptr) name_id = tsrl_namemap_name2num(namemap, legacy_name);
  // An unknown name is never a name of an unknown method.
  return name_id != 0 && tsrl_namemap_name2num(namemap, name) == name_id;
}

int evp_method_names_do_all(const TSRL_PROVIDER* prov, int name_id,
                            void (*fn)(const char* name, void* data), void* data) {
  TSRL_NAMEMAP* namemap = tsrl_namemap_stored(tsrl_provider_libctx(prov));
  return namemap != nullptr && tsrl_namemap_doall_names(namemap, name_id, fn, data);
}

int evp_method_store_flush(TSRL_LIB_CTX* libctx) {
  TSRL_METHOD_STORE* store = evp_method_store(libctx);
  // No store means nothing to flush, which counts as success; dropping a provider below follows
  // the same rule.
  return store == nullptr || tsrl_method_store_cache_flush_all(store);
}

int evp_method_store_drop_provider(TSRL_PROVIDER* prov) {
  TSRL_METHOD_STORE* store = evp_method_store(tsrl_provider_libctx(prov));
  return store == nullptr || tsrl_method_store_remove_provider(store, prov);
}
