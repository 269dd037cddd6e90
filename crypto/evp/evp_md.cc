// Digest method records: built from a provider's dispatch table, fetched and walked through the
// generic fetch, reference counted, and their parameter operations.
#include <climits>

#include "internal/evp.h"
#include "internal/evp_legacy.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "tessrel/objects.h"

namespace {

// Fills a field from a dispatch entry unless an earlier entry of the same id already did.
template <typename F>
void take(F*& field, void (*fn)()) {
  // The null test makes the first entry win when a table repeats an id. The table holds its
  // functions under one untyped signature, so the cast restores the one the field declares. The
  // compiler cannot check that pairing, so each case of the switch below has to match its id to
  // the right field.
  if (field == nullptr) field = reinterpret_cast<F*>(fn);
}

// The operation set is the record's fields filled from the table; the number of the counted
// operations (newctx, init, update, final, freectx, squeeze) decides whether it is usable.
int fill_from_dispatch(EVP_MD* md, const TSRL_DISPATCH* fns) {
  int count = 0;
  // The table carries no length: the entry with function id zero ends it, so a table without that
  // entry would be read past its end. Ids the switch does not know are skipped.
  for (; fns->function_id != 0; ++fns) {
    switch (fns->function_id) {
      case TSRL_FUNC_DIGEST_NEWCTX:
        // The test has to come before take fills the field, or the first entry would not be
        // counted either. Written this way, a table with two newctx entries adds one to the count,
        // not two.
        if (md->newctx == nullptr) ++count;
        take(md->newctx, fns->function);
        break;
      case TSRL_FUNC_DIGEST_INIT:
        if (md->dinit == nullptr) ++count;
        take(md->dinit, fns->function);
        break;
      case TSRL_FUNC_DIGEST_UPDATE:
        if (md->dupdate == nullptr) ++count;
        take(md->dupdate, fns->function);
        break;
      case TSRL_FUNC_DIGEST_FINAL:
        if (md->dfinal == nullptr) ++count;
        take(md->dfinal, fns->function);
        break;
      case TSRL_FUNC_DIGEST_SQUEEZE:
        if (md->dsqueeze == nullptr) ++count;
        take(md->dsqueeze, fns->function);
        break;
      case TSRL_FUNC_DIGEST_DIGEST:
        // The one-shot function stays out of the count; the caller looks at it separately when the
        // count is zero.
        take(md->digest, fns->function);
        break;
      case TSRL_FUNC_DIGEST_FREECTX:
        if (md->freectx == nullptr) ++count;
        take(md->freectx, fns->function);
        break;
      case TSRL_FUNC_DIGEST_DUPCTX:
        take(md->dupctx, fns->function);
        break;
      case TSRL_FUNC_DIGEST_GET_PARAMS:
        take(md->get_params, fns->function);
        break;
      case TSRL_FUNC_DIGEST_SET_CTX_PARAMS:
        take(md->set_ctx_params, fns->function);
        break;
      case TSRL_FUNC_DIGEST_GET_CTX_PARAMS:
        take(md->get_ctx_params, fns->function);
        break;
      case TSRL_FUNC_DIGEST_GETTABLE_PARAMS:
        take(md->gettable_params, fns->function);
        break;
      case TSRL_FUNC_DIGEST_SETTABLE_CTX_PARAMS:
        take(md->settable_ctx_params, fns->function);
        break;
      case TSRL_FUNC_DIGEST_GETTABLE_CTX_PARAMS:
        take(md->gettable_ctx_params, fns->function);
        break;
      default:
        break;
    }
  }
  return count;
}

// Reads the constants the front end keeps in the record: block size, output size and flags.
bool cache_constants(EVP_MD* md) {
  // The parameters below point at these locals, so whatever the provider leaves unanswered stays
  // zero: no size, and neither flag raised.
  size_t blksz = 0;
  size_t mdsize = 0;
  int xof = 0;
  int algid_absent = 0;
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_size_t("blocksize", &blksz),
      TSRL_PARAM_construct_size_t("size", &mdsize),
      TSRL_PARAM_construct_int("xof", &xof),
      TSRL_PARAM_construct_int("algid-absent", &algid_absent),
      TSRL_PARAM_construct_end(),
  };
  // The provider answers in size_t while the record stores int, so a size above INT_MAX is refused
  // here rather than narrowed by the casts below.
  if (evp_md_call_get_params(md, params) <= 0 || blksz > INT_MAX || mdsize > INT_MAX) return false;
  md->block_size = static_cast<int>(blksz);
  md->md_size = static_cast<int>(mdsize);
  if (xof) md->flags |= EVP_MD_FLAG_XOF;
  if (algid_absent) md->flags |= EVP_MD_FLAG_ALGID_ABSENT;
  return true;
}

// Releases what the record owns: its name, its provider reference and its memory. The description
// is left alone because it is borrowed from the algorithm definition. The reference count is not
// consulted, so a caller must hold the last reference or a record not yet handed out.
void evp_md_free_int(EVP_MD* md) {
  TSRL_free(md->type_name);
  tsrl_provider_free(md->prov);
  TSRL_free(md);
}

// The typed walk's function and argument, behind the generic walk's untyped one.
struct DoAllData {
  void (*fn)(EVP_MD* md, void* arg);
  void* arg;
};

void do_all_adapter(void* md, void* arg) {
  auto* data = static_cast<DoAllData*>(arg);
  tsrl::bridge::call(data->fn, static_cast<EVP_MD*>(md), data->arg);
}

}  // namespace

// Zeroed memory is part of the contract: take and the application setters read a zero field as not
// yet set. The caller owns the single reference the record starts with.
EVP_MD* evp_md_new() {
  auto* md = static_cast<EVP_MD*>(TSRL_zalloc(sizeof(EVP_MD)));
  if (md != nullptr) md->refcnt = 1;
  return md;
}

// Constructor handed to the generic fetch and walk. It fills a fresh record step by step, and a
// failure at any step releases what has been built so far and returns null, so a half-filled
// record never leaves.
void* evp_md_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  EVP_MD* md = evp_md_new();
  if (md == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  // The legacy NID: that of the static record registered under one of the names.
  md->type = evp_legacy_nid_of_names(prov, name_id, OBJ_NAME_TYPE_MD_METH);
  if (md->type < 0) {
    evp_md_free_int(md);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
  }
  md->name_id = name_id;
  if ((md->type_name = tsrl_algorithm_first_name(algodef)) == nullptr) {
    evp_md_free_int(md);
    return nullptr;
  }
  md->description = algodef->algorithm_description;
  const int count = fill_from_dispatch(md, algodef->implementation);
  // Either a streaming set or a lone one-shot function will do. For example, newctx, init, update,
  // final and freectx count 5, and squeeze makes it 6; a table with just the one-shot function
  // counts 0 and passes; a table with only init and update counts 2 and is refused.
  if (!((count == 5 || count == 6) || (count == 0 && md->digest != nullptr))) {
    evp_md_free_int(md);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_INVALID_PROVIDER_FUNCTIONS);
  }
  // The record keeps its provider alive through its own reference. The pointer is stored only
  // after the reference is taken, because evp_md_free_int gives back whatever provider the field
  // holds.
  if (prov != nullptr && tsrl_provider_up_ref(prov) == 0) {
    md->prov = nullptr;
    evp_md_free_int(md);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  }
  md->prov = prov;
  // Summarises the pointers just filled in, so it must come after fill_from_dispatch.
  md->dispatch_native = tsrl::bridge::all_native(
      md->newctx, md->dinit, md->dupdate, md->dfinal, md->dsqueeze, md->digest, md->freectx,
      md->dupctx, md->get_params, md->set_ctx_params, md->get_ctx_params, md->gettable_params,
      md->settable_ctx_params, md->gettable_ctx_params);
  if (!cache_constants(md)) {
    // From here on the record is complete enough for the normal release: the count drops from 1 to
    // 0, and the provider reference goes with it.
    EVP_MD_free(md);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_CACHE_CONSTANTS_FAILED);
  }
  return md;
}

// The generic fetch and walk handle records as untyped pointers; this callback and the next give
// them the typed reference operations.
int evp_md_up_ref_cb(void* md) { return EVP_MD_up_ref(static_cast<EVP_MD*>(md)); }

void evp_md_free_cb(void* md) { EVP_MD_free(static_cast<EVP_MD*>(md)); }

// The member pointer tells the shared helper which of the record's functions to call. The two
// context variants below work the same way, with the algorithm context as an extra argument.
int evp_md_call_get_params(const EVP_MD* md, TSRL_PARAM params[]) {
  return evp_call_params(md, &evp_md_st::get_params, false, params);
}

int evp_md_call_get_ctx_params(const EVP_MD* md, void* algctx, TSRL_PARAM params[]) {
  return evp_call_params(md, &evp_md_st::get_ctx_params, false, algctx, params);
}

int evp_md_call_set_ctx_params(const EVP_MD* md, void* algctx, const TSRL_PARAM params[]) {
  return evp_call_params(md, &evp_md_st::set_ctx_params, true, algctx, params);
}

extern "C" {

EVP_MD* EVP_MD_fetch(TSRL_LIB_CTX* ctx, const char* algorithm, const char* properties) {
  return static_cast<EVP_MD*>(evp_generic_fetch(ctx, TSRL_OP_DIGEST, algorithm, properties,
                                                evp_md_from_algorithm, evp_md_up_ref_cb,
                                                evp_md_free_cb));
}

int EVP_MD_up_ref(EVP_MD* md) {
  // Counting applies to dynamic records alone. For null, static and application-built ones this
  // does nothing and still reports success.
  if (md != nullptr && md->origin == EVP_ORIG_DYNAMIC) tsrl::refcount_add(&md->refcnt, 1);
  return 1;
}

void EVP_MD_free(EVP_MD* md) {
  if (md == nullptr || md->origin != EVP_ORIG_DYNAMIC) return;
  // The addition yields the new count, so only the caller that brings it to zero goes on to free
  // the record.
  if (tsrl::refcount_add(&md->refcnt, -1) > 0) return;
  evp_md_free_int(md);
}

void EVP_MD_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_MD* md, void* arg), void* arg) {
  if (fn == nullptr) return;
  DoAllData data{fn, arg};
  evp_generic_do_all(libctx, TSRL_OP_DIGEST, do_all_adapter, &data, evp_md_from_algorithm,
                     evp_md_up_ref_cb, evp_md_free_cb);
}

int EVP_MD_get_params(const EVP_MD* digest, TSRL_PARAM params[]) {
  if (digest != nullptr && digest->get_params != nullptr)
    return tsrl::bridge::call(digest->get_params, params);
  // Zero covers both a null digest and one whose provider offers no parameter getter.
  return 0;
}

const TSRL_PARAM* EVP_MD_gettable_params(const EVP_MD* digest) {
  if (digest == nullptr || digest->gettable_params == nullptr) return nullptr;
  // The provider's own context is passed since the list describes the algorithm, not a running
  // digest.
  return tsrl::bridge::call(digest->gettable_params, tsrl_provider_ctx(digest->prov));
}

const TSRL_PARAM* EVP_MD_settable_ctx_params(const EVP_MD* md) {
  if (md == nullptr || md->settable_ctx_params == nullptr) return nullptr;
  // A record has no running operation, so the algorithm context is null and the provider context
  // stands beside it; the gettable list below is asked for in the same way.
  return tsrl::bridge::call(md->settable_ctx_params, static_cast<void*>(nullptr),
                            tsrl_provider_ctx(md->prov));
}

const TSRL_PARAM* EVP_MD_gettable_ctx_params(const EVP_MD* md) {
  if (md == nullptr || md->gettable_ctx_params == nullptr) return nullptr;
  return tsrl::bridge::call(md->gettable_ctx_params, static_cast<void*>(nullptr),
                            tsrl_provider_ctx(md->prov));
}

}  // extern "C"
