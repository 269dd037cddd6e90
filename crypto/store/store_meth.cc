// Store loaders: provider loaders built from a provider's dispatch table and fetched by scheme
// from the library context's store-loader store, and the accessors both kinds share.
#include "internal/bridge.h"
#include "internal/core.h"
#include "internal/cryptlib.h"
#include "internal/encode_decode.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/namemap.h"
#include "internal/provider.h"
#include "internal/store.h"
#include "internal/threads.h"

namespace {

// Keeps the first function given for a slot, so a repeated id in a dispatch table changes nothing.
// The cast trusts the id to match the signature of the field.
template <typename F>
void take(F*& field, void (*fn)()) {
  if (field == nullptr) field = reinterpret_cast<F*>(fn);
}

// Releases unconditionally. The reference count is handled in TSRL_STORE_LOADER_free, which comes
// here for the last reference.
void free_loader(TSRL_STORE_LOADER* l) {
  tsrl_provider_free(l->prov);
  TSRL_free(l);
}

// Turns one provider algorithm into a loader with a single reference, or returns null if memory,
// the provider reference or a required function is lacking.
void* loader_from_algorithm(int scheme_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  auto* l = static_cast<TSRL_STORE_LOADER*>(TSRL_zalloc(sizeof(TSRL_STORE_LOADER)));
  if (l == nullptr) return nullptr;
  l->refcnt = 1;
  if (prov != nullptr && !tsrl_provider_up_ref(prov)) {
    // Only the storage is freed here: free_loader would also give back a provider reference that
    // was never obtained.
    TSRL_free(l);
    return nullptr;
  }
  l->prov = prov;
  l->scheme_id = scheme_id;
  // These strings are not copied, so they must live at least as long as the loader.
  l->propdef = algodef->property_definition;
  l->description = algodef->algorithm_description;
  // An entry with function id 0 ends the table, so the provider must supply one.
  for (const TSRL_DISPATCH* f = algodef->implementation; f->function_id != 0; ++f) {
    void (*fn)() = f->function;
    switch (f->function_id) {
      case TSRL_FUNC_STORE_OPEN:
        take(l->p_open, fn);
        break;
      case TSRL_FUNC_STORE_ATTACH:
        take(l->p_attach, fn);
        break;
      case TSRL_FUNC_STORE_SETTABLE_CTX_PARAMS:
        take(l->p_settable_ctx_params, fn);
        break;
      case TSRL_FUNC_STORE_SET_CTX_PARAMS:
        take(l->p_set_ctx_params, fn);
        break;
      case TSRL_FUNC_STORE_LOAD:
        take(l->p_load, fn);
        break;
      case TSRL_FUNC_STORE_EOF:
        take(l->p_eof, fn);
        break;
      case TSRL_FUNC_STORE_CLOSE:
        take(l->p_close, fn);
        break;
      case TSRL_FUNC_STORE_EXPORT_OBJECT:
        take(l->p_export_object, fn);
        break;
      case TSRL_FUNC_STORE_DELETE:
        take(l->p_delete, fn);
        break;
      case TSRL_FUNC_STORE_OPEN_EX:
        take(l->p_open_ex, fn);
        break;
      // Ids not listed above are skipped, and the remaining functions are still read.
      default:
        break;
    }
  }
  // The loader needs open or attach, and also load, eof and close, which the store context calls
  // without checking for null. Having open_ex alone does not replace open or attach here. The
  // other functions are optional and tested before use.
  if ((l->p_open == nullptr && l->p_attach == nullptr) || l->p_load == nullptr ||
      l->p_eof == nullptr || l->p_close == nullptr) {
    free_loader(l);
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, TSRL_STORE_R_LOADER_INCOMPLETE);
  }
  return l;
}

int up_ref_cb(void* m) { return TSRL_STORE_LOADER_up_ref(static_cast<TSRL_STORE_LOADER*>(m)); }
void free_cb(void* m) { TSRL_STORE_LOADER_free(static_cast<TSRL_STORE_LOADER*>(m)); }

// Raises the error for a failed fetch. When only the number is known, the scheme name is looked up
// in the name map, so the message can show both. The advice about loading providers is added only
// in the unsupported case.
void report(bool unsupported, TSRL_LIB_CTX* libctx, const char* scheme, int id, const char* propq) {
  if (scheme == nullptr && id != 0)
    scheme = tsrl_namemap_num2name(tsrl_namemap_stored(libctx), id, 0);
  ERR_raise_data(ERR_LIB_TSRL_STORE, unsupported ? ERR_R_UNSUPPORTED : ERR_R_FETCH_FAILED,
                 "%s%s, Scheme (%s : %d), Properties (%s)",
                 unsupported ? "No store loader found. For standard store loaders you need at "
                               "least one of the default or base providers available. Did you "
                               "forget to load them? Info: "
                             : "",
                 tsrl_lib_ctx_get_descriptor(libctx), scheme != nullptr ? scheme : "<null>", id,
                 propq != nullptr ? propq : "<null>");
}

// Connects the shared fetch code to store loaders. The initialisers are positional, so their order
// must follow the fields of FetchKind. The two small callbacks above adapt the reference functions
// to void pointers.
constexpr tsrl::ed::FetchKind kLoaderKind = {
    TSRL_LIB_CTX_STORE_LOADER_STORE_INDEX,
    TSRL_OP_STORE,
    ERR_LIB_TSRL_STORE,
    true,
    loader_from_algorithm,
    up_ref_cb,
    free_cb,
    report,
};

}  // namespace

// Zero means a null loader and comes with an error; otherwise the result is the scheme number the
// loader was built with.
int tsrl_store_loader_get_number(const TSRL_STORE_LOADER* loader) {
  if (loader == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, ERR_R_PASSED_NULL_PARAMETER);
  return loader->scheme_id;
}

int tsrl_store_loader_store_cache_flush(TSRL_LIB_CTX* libctx) {
  return tsrl::ed::method_store_flush(kLoaderKind, libctx);
}

int tsrl_store_loader_store_remove_all_provided(TSRL_PROVIDER* prov) {
  return tsrl::ed::method_store_remove_provider(kLoaderKind, prov);
}

extern "C" {

// The caller owns the returned reference and gives it back with TSRL_STORE_LOADER_free, as the
// open, attach and delete functions do.
TSRL_STORE_LOADER* TSRL_STORE_LOADER_fetch(TSRL_LIB_CTX* libctx, const char* scheme,
                                           const char* properties) {
  return static_cast<TSRL_STORE_LOADER*>(
      tsrl::ed::method_fetch(kLoaderKind, libctx, scheme, properties));
}

// Only loaders that belong to a provider are counted. For an application loader or null this does
// nothing and still returns 1, so success does not mean that a reference was added.
int TSRL_STORE_LOADER_up_ref(TSRL_STORE_LOADER* loader) {
  if (loader != nullptr && loader->prov != nullptr) tsrl::refcount_add(&loader->refcnt, 1);
  return 1;
}

void TSRL_STORE_LOADER_free(TSRL_STORE_LOADER* loader) {
  if (loader == nullptr) return;
  // An application loader has no provider and no count: it goes at once.
  if (loader->prov != nullptr && tsrl::refcount_add(&loader->refcnt, -1) > 0) return;
  free_loader(loader);
}

// Null with an error means a null loader; null without one means an application loader. The
// provider is lent, not referenced.
const TSRL_PROVIDER* TSRL_STORE_LOADER_get0_provider(const TSRL_STORE_LOADER* loader) {
  if (loader == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, ERR_R_PASSED_NULL_PARAMETER);
  return loader->prov;
}

const char* TSRL_STORE_LOADER_get0_properties(const TSRL_STORE_LOADER* loader) {
  if (loader == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, ERR_R_PASSED_NULL_PARAMETER);
  return loader->propdef;
}

const char* TSRL_STORE_LOADER_get0_description(const TSRL_STORE_LOADER* loader) {
  return loader->description;
}

// An application loader has no provider to resolve names through, so it matches no scheme and
// gives 0.
int TSRL_STORE_LOADER_is_a(const TSRL_STORE_LOADER* loader, const char* scheme) {
  return loader != nullptr && loader->prov != nullptr &&
         evp_method_is_a(loader->prov, loader->scheme_id, nullptr, scheme);
}

// The loader given to fn is not referenced here, so a callback that wants to keep it should call
// TSRL_STORE_LOADER_up_ref.
void TSRL_STORE_LOADER_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(TSRL_STORE_LOADER*, void*),
                                       void* arg) {
  if (fn == nullptr) return;
  // Packs the typed callback and its argument behind the single void pointer that the shared
  // iterator passes on. It lives on the stack, which is enough because it is used only while the
  // iteration runs.
  struct Data {
    void (*fn)(TSRL_STORE_LOADER*, void*);
    void* arg;
  } data{fn, arg};
  tsrl::ed::method_do_all(
      kLoaderKind, libctx,
      [](void* m, void* a) {
        auto* d = static_cast<Data*>(a);
        tsrl::bridge::call(d->fn, static_cast<TSRL_STORE_LOADER*>(m), d->arg);
      },
      &data);
}

int TSRL_STORE_LOADER_names_do_all(const TSRL_STORE_LOADER* loader, void (*fn)(const char*, void*),
                                   void* data) {
  if (loader == nullptr) return 0;
  // An application loader counts as success although fn is never called, whereas a null loader
  // gives 0.
  if (loader->prov == nullptr) return 1;
  return evp_method_names_do_all(loader->prov, loader->scheme_id, fn, data);
}

}  // extern "C"
