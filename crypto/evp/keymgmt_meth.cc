// Key-management methods: built from a provider's dispatch table, fetched through the generic
// fetch, reference counted, and the thin wrappers through which every other part of the
// public-key layer calls a key management.
#include <cstring>

#include "internal/evp_pkey.h"
#include "internal/provider.h"
#include "method_record.h"

namespace rec = tsrl::evp_record;
using rec::take;

namespace {

// The counts of paired slots: a getter without its descriptor function and the like make a
// table unusable.
struct PairCounts {
  // Each counter adds up what the two slots of one pair contribute while the dispatch table is
  // read, so it ends at 0, 1 or 2 for a table that names each slot once.
  int getp = 0, setp = 0, gensetp = 0, gengetp = 0, import = 0, export_ = 0;
  bool ok() const {
    // 0 means the pair is absent and 2 means it is whole. A table with
    // TSRL_FUNC_KEYMGMT_GET_PARAMS but no TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS leaves getp at 1 and
    // is refused.
    for (int n : {getp, setp, gensetp, gengetp, import, export_})
      if (n != 0 && n != 2) return false;
    return true;
  }
};

// Takes fn into field; counts 1 only when neither field of the pair held a function before.
template <typename F, typename G>
int take_counted_once(F*& field, G* other, void (*fn)()) {
  // take runs first, so fn is handed to the field even when the other form is already there; only
  // the count is held back. An import function with both type lists gives 1 + 1 + 0 = 2 and
  // passes, where counting each list would give 3 and fail. Both lists without the import function
  // give 1 and fail.
  return take(field, fn) && other == nullptr ? 1 : 0;
}

// Handles one dispatch entry. Slots that must come in pairs also feed c, the others are only
// stored; whether the whole set is usable is left to complete, since entries may come in any
// order.
void bind(EVP_KEYMGMT* km, const TSRL_DISPATCH* f, PairCounts& c) {
  void (*fn)() = f->function;
  switch (f->function_id) {
    case TSRL_FUNC_KEYMGMT_NEW:
      take(km->new_fn, fn);
      break;
    case TSRL_FUNC_KEYMGMT_GEN_INIT:
      take(km->gen_init, fn);
      break;
    case TSRL_FUNC_KEYMGMT_GEN_SET_TEMPLATE:
      take(km->gen_set_template, fn);
      break;
    case TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS:
      c.gensetp += take(km->gen_set_params, fn);
      break;
    case TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS:
      c.gensetp += take(km->gen_settable_params, fn);
      break;
    case TSRL_FUNC_KEYMGMT_GEN_GET_PARAMS:
      c.gengetp += take(km->gen_get_params, fn);
      break;
    case TSRL_FUNC_KEYMGMT_GEN_GETTABLE_PARAMS:
      c.gengetp += take(km->gen_gettable_params, fn);
      break;
    case TSRL_FUNC_KEYMGMT_GEN:
      take(km->gen, fn);
      break;
    case TSRL_FUNC_KEYMGMT_GEN_CLEANUP:
      take(km->gen_cleanup, fn);
      break;
    case TSRL_FUNC_KEYMGMT_LOAD:
      take(km->load, fn);
      break;
    case TSRL_FUNC_KEYMGMT_FREE:
      take(km->free, fn);
      break;
    case TSRL_FUNC_KEYMGMT_GET_PARAMS:
      c.getp += take(km->get_params, fn);
      break;
    case TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS:
      c.getp += take(km->gettable_params, fn);
      break;
    case TSRL_FUNC_KEYMGMT_SET_PARAMS:
      c.setp += take(km->set_params, fn);
      break;
    case TSRL_FUNC_KEYMGMT_SETTABLE_PARAMS:
      c.setp += take(km->settable_params, fn);
      break;
    case TSRL_FUNC_KEYMGMT_QUERY_OPERATION_NAME:
      take(km->query_operation_name, fn);
      break;
    case TSRL_FUNC_KEYMGMT_HAS:
      take(km->has, fn);
      break;
    case TSRL_FUNC_KEYMGMT_VALIDATE:
      take(km->validate, fn);
      break;
    case TSRL_FUNC_KEYMGMT_MATCH:
      take(km->match, fn);
      break;
    case TSRL_FUNC_KEYMGMT_IMPORT:
      c.import += take(km->import, fn);
      break;
    // The two forms of a type list count once between them.
    case TSRL_FUNC_KEYMGMT_IMPORT_TYPES:
      // Each form names the other as its partner, so the sum is the same whichever of the two
      // comes first in the table.
      c.import += take_counted_once(km->import_types, km->import_types_ex, fn);
      break;
    case TSRL_FUNC_KEYMGMT_IMPORT_TYPES_EX:
      c.import += take_counted_once(km->import_types_ex, km->import_types, fn);
      break;
    case TSRL_FUNC_KEYMGMT_EXPORT:
      c.export_ += take(km->export_fn, fn);
      break;
    case TSRL_FUNC_KEYMGMT_EXPORT_TYPES:
      c.export_ += take_counted_once(km->export_types, km->export_types_ex, fn);
      break;
    case TSRL_FUNC_KEYMGMT_EXPORT_TYPES_EX:
      c.export_ += take_counted_once(km->export_types_ex, km->export_types, fn);
      break;
    case TSRL_FUNC_KEYMGMT_DUP:
      take(km->dup, fn);
      break;
    // An id this switch does not know is skipped without failing the table, so a provider may list
    // functions that this layer has no slot for.
    default:
      break;
  }
}

// Decides what the wrappers below may take for granted. A slot required here can be called without
// a null test; relaxing a condition means adding that test to its wrapper.
bool complete(const EVP_KEYMGMT* km, const PairCounts& c) {
  if (km->free == nullptr || km->has == nullptr) return false;
  // There must be at least one way to obtain keydata: an empty object to import into, generation,
  // or loading by reference.
  if (km->new_fn == nullptr && km->gen == nullptr && km->load == nullptr) return false;
  // Generation needs a context, so gen without the functions that create and release one is
  // refused. The reverse is not tested: gen_init without gen passes, and evp_keymgmt_gen then
  // returns null.
  if (km->gen != nullptr && (km->gen_init == nullptr || km->gen_cleanup == nullptr)) return false;
  return c.ok();
}

}  // namespace

// The constructor handed to each fetch and enumeration in this file. counts is local and both
// lambdas capture it by reference: bind fills it and complete judges it, so the tally of one table
// never runs into the next.
void* evp_keymgmt_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  PairCounts counts;
  auto* km = static_cast<EVP_KEYMGMT*>(rec::from_algorithm<EVP_KEYMGMT>(
      name_id, algodef, prov, [&](EVP_KEYMGMT* m, const TSRL_DISPATCH* f) { bind(m, f, counts); },
      [&](EVP_KEYMGMT* m) { return complete(m, counts); }));
  // The names are looked up through the provider, so without one the method is returned with no
  // legacy number derived for it.
  if (km == nullptr || prov == nullptr) return km;
  // The legacy number: the first name of the algorithm that has one.
  (void)evp_method_names_do_all(
      prov, name_id,
      [](const char* name, void* arg) {
        auto* m = static_cast<EVP_KEYMGMT*>(arg);
        // The test for 0 keeps the first hit: names that translate to 0, 6 and 9 in that order
        // leave 6.
        if (m->legacy_alg == 0) m->legacy_alg = evp_pkey_name2type(name);
      },
      km);
  return km;
}

EVP_KEYMGMT* evp_keymgmt_fetch_from_prov(TSRL_PROVIDER* prov, const char* name,
                                         const char* properties) {
  return static_cast<EVP_KEYMGMT*>(evp_generic_fetch_from_prov(
      prov, TSRL_OP_KEYMGMT, name, properties, evp_keymgmt_from_algorithm,
      rec::up_ref_cb<EVP_KEYMGMT>, rec::free_cb<EVP_KEYMGMT>));
}

// Together with the provider this number identifies the algorithm: same_keymgmt compares the two
// when the method objects differ.
int evp_keymgmt_get_number(const EVP_KEYMGMT* km) { return km->name_id; }
int evp_keymgmt_get_legacy_alg(const EVP_KEYMGMT* km) { return km->legacy_alg; }

// The wrappers: a missing optional slot gives the result the caller expects from it.
void* evp_keymgmt_newdata(const EVP_KEYMGMT* km) {
  // Null covers both a missing constructor and a failed one; evp_keymgmt_util_try_import reports
  // either as the same error.
  if (km->new_fn == nullptr) return nullptr;
  return evp_call_op(km, km->new_fn, tsrl_provider_ctx(km->prov));
}

// free is called untested because complete requires it. keydata may be null:
// evp_keymgmt_util_fromdata and evp_keymgmt_util_gen come here after a failed creation too, and
// the null is passed on as it is.
void evp_keymgmt_freedata(const EVP_KEYMGMT* km, void* keydata) {
  evp_call_op(km, km->free, keydata);
}

// Accepts a null km, unlike most wrappers here, and evp_keymgmt_load relies on that.
int evp_keymgmt_has_load(const EVP_KEYMGMT* km) { return km != nullptr && km->load != nullptr; }

// The result is the genctx of the other gen wrappers. evp_keymgmt_util_gen does not release it, on
// success or failure, so evp_keymgmt_gen_cleanup remains the job of whoever started the
// generation.
void* evp_keymgmt_gen_init(const EVP_KEYMGMT* km, int selection, const TSRL_PARAM params[]) {
  if (km->gen_init == nullptr) return nullptr;
  return evp_call_op(km, km->gen_init, tsrl_provider_ctx(km->prov), selection, params);
}

int evp_keymgmt_gen_set_template(const EVP_KEYMGMT* km, void* genctx, void* templ) {
  // A key management without templates takes none and is not refused for it.
  if (km->gen_set_template == nullptr) return 1;
  return evp_call_op(km, km->gen_set_template, genctx, templ);
}

int evp_keymgmt_gen_set_params(const EVP_KEYMGMT* km, void* genctx, const TSRL_PARAM params[]) {
  // A missing setter is a failure here, whereas evp_keymgmt_set_params reports success for one.
  if (km->gen_set_params == nullptr) return 0;
  return evp_call_op(km, km->gen_set_params, genctx, params);
}

int evp_keymgmt_gen_get_params(const EVP_KEYMGMT* km, void* genctx, TSRL_PARAM params[]) {
  if (km->gen_get_params == nullptr) return 0;
  return evp_call_op(km, km->gen_get_params, genctx, params);
}

void* evp_keymgmt_gen(const EVP_KEYMGMT* km, void* genctx, TSRL_CALLBACK* cb, void* cbarg) {
  if (km->gen == nullptr) return nullptr;
  return evp_call_op(km, km->gen, genctx, cb, cbarg);
}

void evp_keymgmt_gen_cleanup(const EVP_KEYMGMT* km, void* genctx) {
  // The slot can be null only where gen is null too, for example in a key management that just
  // loads keys.
  if (km->gen_cleanup != nullptr) evp_call_op(km, km->gen_cleanup, genctx);
}

void* evp_keymgmt_load(const EVP_KEYMGMT* km, const void* objref, size_t objref_sz) {
  if (!evp_keymgmt_has_load(km)) return nullptr;
  return evp_call_op(km, km->load, objref, objref_sz);
}

int evp_keymgmt_get_params(const EVP_KEYMGMT* km, void* keydata, TSRL_PARAM params[]) {
  // Success with params untouched, so 1 does not mean that a value was delivered. A caller that
  // needs to know tests TSRL_PARAM_modified, as evp_keymgmt_util_get_deflt_digest_name does before
  // it returns -2.
  if (km->get_params == nullptr) return 1;
  return evp_call_op(km, km->get_params, keydata, params);
}

int evp_keymgmt_set_params(const EVP_KEYMGMT* km, void* keydata, const TSRL_PARAM params[]) {
  if (km->set_params == nullptr) return 1;
  return evp_call_op(km, km->set_params, keydata, params);
}

// No null test, because complete refuses a table without has.
int evp_keymgmt_has(const EVP_KEYMGMT* km, void* keydata, int selection) {
  return evp_call_op(km, km->has, static_cast<const void*>(keydata), selection);
}

int evp_keymgmt_validate(const EVP_KEYMGMT* km, void* keydata, int selection, int checktype) {
  // A key management without a validate function passes every key, so a result of 1 does not prove
  // that a check ran.
  if (km->validate == nullptr) return 1;
  return evp_call_op(km, km->validate, static_cast<const void*>(keydata), selection, checktype);
}

int evp_keymgmt_match(const EVP_KEYMGMT* km, const void* keydata1, const void* keydata2,
                      int selection) {
  // Without a match function two keys count as different. For keys of different key managements
  // evp_keymgmt_util_match looks at the slot first, to choose the side that can compare.
  if (km->match == nullptr) return 0;
  return evp_call_op(km, km->match, keydata1, keydata2, selection);
}

int evp_keymgmt_import(const EVP_KEYMGMT* km, void* keydata, int selection,
                       const TSRL_PARAM params[]) {
  // On 0 the keydata still belongs to the caller; evp_keymgmt_util_try_import frees it only if it
  // created it in the same call.
  if (km->import == nullptr) return 0;
  return evp_call_op(km, km->import, keydata, selection, params);
}

const TSRL_PARAM* evp_keymgmt_import_types(const EVP_KEYMGMT* km, int selection) {
  // The extended form wins when a table has both, and it alone is given the provider context.
  if (km->import_types_ex != nullptr)
    return evp_call_op(km, km->import_types_ex, tsrl_provider_ctx(km->prov), selection);
  if (km->import_types != nullptr) return evp_call_op(km, km->import_types, selection);
  return nullptr;
}

// The key material leaves through param_cb, not through the result. With
// evp_keymgmt_util_try_import as the callback and an EvpImportRequest as cbarg, one call moves a
// key into another key management.
int evp_keymgmt_export(const EVP_KEYMGMT* km, void* keydata, int selection, TSRL_CALLBACK* param_cb,
                       void* cbarg) {
  if (km->export_fn == nullptr) return 0;
  return evp_call_op(km, km->export_fn, keydata, selection, param_cb, cbarg);
}

const TSRL_PARAM* evp_keymgmt_export_types(const EVP_KEYMGMT* km, int selection) {
  if (km->export_types_ex != nullptr)
    return evp_call_op(km, km->export_types_ex, tsrl_provider_ctx(km->prov), selection);
  if (km->export_types != nullptr) return evp_call_op(km, km->export_types, selection);
  return nullptr;
}

void* evp_keymgmt_dup(const EVP_KEYMGMT* km, const void* keydata_from, int selection) {
  // evp_keymgmt_util_copy tests this slot beforehand and copies by export and import when it is
  // missing, so there a null from this call means that the duplication failed.
  if (km->dup == nullptr) return nullptr;
  return evp_call_op(km, km->dup, keydata_from, selection);
}

extern "C" {

EVP_KEYMGMT* EVP_KEYMGMT_fetch(TSRL_LIB_CTX* libctx, const char* algorithm,
                               const char* properties) {
  return rec::fetch<EVP_KEYMGMT>(libctx, TSRL_OP_KEYMGMT, algorithm, properties,
                                 evp_keymgmt_from_algorithm);
}

// A holder of keydata needs its own reference, since the data can be freed only through km.
// free_cache_elem therefore frees the keydata first and drops the reference after it.
int EVP_KEYMGMT_up_ref(EVP_KEYMGMT* km) { return rec::up_ref(km); }
void EVP_KEYMGMT_free(EVP_KEYMGMT* km) { rec::release(km); }
const TSRL_PROVIDER* EVP_KEYMGMT_get0_provider(const EVP_KEYMGMT* km) { return rec::provider(km); }
const char* EVP_KEYMGMT_get0_name(const EVP_KEYMGMT* km) { return rec::name(km); }
const char* EVP_KEYMGMT_get0_description(const EVP_KEYMGMT* km) { return rec::description(km); }
// Compares by name only, so methods of different providers can match. This is what lets keys be
// exported between providers, while same_keymgmt is stricter.
int EVP_KEYMGMT_is_a(const EVP_KEYMGMT* km, const char* name) { return rec::is_a(km, name); }

int EVP_KEYMGMT_names_do_all(const EVP_KEYMGMT* km, void (*fn)(const char* name, void* data),
                             void* data) {
  return rec::names_do_all(km, fn, data);
}

void EVP_KEYMGMT_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_KEYMGMT* km, void* arg),
                                 void* arg) {
  (void)evp_keymgmt_do_all_provided(libctx, fn, arg);
}

const TSRL_PARAM* EVP_KEYMGMT_gettable_params(const EVP_KEYMGMT* km) {
  // As complete insists on whole pairs, a null list from a non-null km without this slot also
  // means that it has no get_params.
  if (km == nullptr || km->gettable_params == nullptr) return nullptr;
  return evp_call_op(km, km->gettable_params, tsrl_provider_ctx(km->prov));
}

const TSRL_PARAM* EVP_KEYMGMT_settable_params(const EVP_KEYMGMT* km) {
  if (km == nullptr || km->settable_params == nullptr) return nullptr;
  return evp_call_op(km, km->settable_params, tsrl_provider_ctx(km->prov));
}

const TSRL_PARAM* EVP_KEYMGMT_gen_gettable_params(const EVP_KEYMGMT* km) {
  if (km == nullptr || km->gen_gettable_params == nullptr) return nullptr;
  // The null takes the place of the generation context, so the list can be asked for before
  // evp_keymgmt_gen_init has run. The cast gives it a pointer type instead of std::nullptr_t.
  return evp_call_op(km, km->gen_gettable_params, static_cast<void*>(nullptr),
                     tsrl_provider_ctx(km->prov));
}

const TSRL_PARAM* EVP_KEYMGMT_gen_settable_params(const EVP_KEYMGMT* km) {
  if (km == nullptr || km->gen_settable_params == nullptr) return nullptr;
  return evp_call_op(km, km->gen_settable_params, static_cast<void*>(nullptr),
                     tsrl_provider_ctx(km->prov));
}

}  // extern "C"

int evp_keymgmt_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_KEYMGMT* km, void* arg),
                                void* arg) {
  return rec::do_all_provided(libctx, TSRL_OP_KEYMGMT, fn, arg, evp_keymgmt_from_algorithm);
}
