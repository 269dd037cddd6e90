// Shared-object handles over the null method: the platform build carries no loader, so every
// load and lookup fails and callers report that the module cannot be loaded.
#include <atomic>

#include "internal/dso.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

// Manages reference-counted handles whose loading, lookup and naming go through a method table,
// and installs this table, with all its operations null, in each handle it makes. A load with a
// file name stores it and then stops with an unsupported error, as do symbol lookups and searches
// by address. Flags, file names and the reference count work without the method. DSO_free ends a
// handle's life when the last reference goes.
constexpr DSO_METHOD kNullMethod = {"NULL shared library method",
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};

}  // namespace

extern "C" {

const DSO_METHOD* DSO_METHOD_default() { return &kNullMethod; }

DSO* DSO_new() { return DSO_new_method(nullptr); }

// The method argument is ignored: the null method is the only one.
DSO* DSO_new_method(const DSO_METHOD*) {
  auto* ret = static_cast<DSO*>(TSRL_zalloc(sizeof(DSO)));
  if (ret == nullptr) return nullptr;
  ret->meth_data = TESSREL_sk_new_null();
  if (ret->meth_data == nullptr) {
    ERR_raise(ERR_LIB_DSO, ERR_R_CRYPTO_LIB);
    // DSO_free would read through meth, which is still null here, so the bare record is freed
    // directly.
    TSRL_free(ret);
    return nullptr;
  }
  ret->meth = DSO_METHOD_default();
  ret->references = 1;
  if (ret->meth->init != nullptr && !ret->meth->init(ret)) {
    DSO_free(ret);
    return nullptr;
  }
  return ret;
}

int DSO_free(DSO* dso) {
  if (dso == nullptr) return 1;
  // fetch_sub returns the old count: from 2, left is 1 and the handle lives on. Acquire-release
  // order lets the thread that drops the last reference see the others' writes before it frees.
  const int32_t left =
      std::atomic_ref<int32_t>(dso->references).fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left > 0) return 1;
  // Unloading comes first, while the handle's fields are still intact; the flag lets the module
  // outlive its handle.
  if ((dso->flags & DSO_FLAG_NO_UNLOAD_ON_FREE) == 0 && dso->meth->dso_unload != nullptr &&
      !dso->meth->dso_unload(dso))
    return TSRL_FAIL(0, ERR_LIB_DSO, DSO_R_UNLOAD_FAILED);
  if (dso->meth->finish != nullptr && !dso->meth->finish(dso))
    return TSRL_FAIL(0, ERR_LIB_DSO, DSO_R_CLEANUP_METHOD_FUNCTION_FAILED);
  TESSREL_sk_free(dso->meth_data);
  TSRL_free(dso->filename);
  TSRL_free(dso->loaded_filename);
  TSRL_free(dso);
  return 1;
}

int DSO_up_ref(DSO* dso) {
  if (dso == nullptr) return TSRL_FAIL(0, ERR_LIB_DSO, ERR_R_PASSED_NULL_PARAMETER);
  const int32_t now =
      std::atomic_ref<int32_t>(dso->references).fetch_add(1, std::memory_order_relaxed) + 1;
  // The caller must already hold a reference: 1 becomes 2 and succeeds, while a count raised from
  // 0 reports failure.
  return now > 1 ? 1 : 0;
}

DSO* DSO_load(DSO* dso, const char* filename, const DSO_METHOD*, int flags) {
  // Set only for a handle created here, so a failure frees that one and leaves a caller's handle
  // alone; DSO_free accepts null.
  DSO* made = nullptr;
  if (dso == nullptr) {
    made = DSO_new_method(nullptr);
    if (made == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_DSO, ERR_R_DSO_LIB);
    dso = made;
    // The flags argument applies to a new handle only; an existing one keeps its own.
    if (DSO_ctrl(dso, DSO_CTRL_SET_FLAGS, flags, nullptr) < 0) {
      ERR_raise(ERR_LIB_DSO, DSO_R_CTRL_FAILED);
      DSO_free(made);
      return nullptr;
    }
  }
  auto fail = [&](int reason) -> DSO* {
    ERR_raise(ERR_LIB_DSO, reason);
    DSO_free(made);
    return nullptr;
  };
  if (dso->filename != nullptr) return fail(DSO_R_DSO_ALREADY_LOADED);
  if (filename != nullptr && !DSO_set_filename(dso, filename))
    return fail(DSO_R_SET_FILENAME_FAILED);
  // True only when the filename argument is null, as a handle that already had a name was refused
  // above.
  if (dso->filename == nullptr) return fail(DSO_R_NO_FILENAME);
  if (dso->meth->dso_load == nullptr) return fail(DSO_R_UNSUPPORTED);
  if (!dso->meth->dso_load(dso)) return fail(DSO_R_LOAD_FAILED);
  return dso;
}

DSO_FUNC_TYPE DSO_bind_func(DSO* dso, const char* symname) {
  if (dso == nullptr || symname == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_DSO, ERR_R_PASSED_NULL_PARAMETER);
  if (dso->meth->dso_bind_func == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_DSO, DSO_R_UNSUPPORTED);
  DSO_FUNC_TYPE ret = dso->meth->dso_bind_func(dso, symname);
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_DSO, DSO_R_SYM_FAILURE);
  return ret;
}

long DSO_ctrl(DSO* dso, int cmd, long larg, void* parg) {
  if (dso == nullptr) return TSRL_FAIL(-1, ERR_LIB_DSO, ERR_R_PASSED_NULL_PARAMETER);
  // Flag commands are answered before the method is consulted, so they work with the null table.
  // With flags at 1, OR with 2 gives 3, while SET with 2 gives 2.
  switch (cmd) {
    case DSO_CTRL_GET_FLAGS:
      return dso->flags;
    case DSO_CTRL_SET_FLAGS:
      dso->flags = static_cast<int32_t>(larg);
      return 0;
    case DSO_CTRL_OR_FLAGS:
      dso->flags |= static_cast<int32_t>(larg);
      return 0;
    default:
      break;
  }
  if (dso->meth->dso_ctrl == nullptr) return TSRL_FAIL(-1, ERR_LIB_DSO, DSO_R_UNSUPPORTED);
  return dso->meth->dso_ctrl(dso, cmd, larg, parg);
}

const char* DSO_get_filename(DSO* dso) {
  if (dso == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_DSO, ERR_R_PASSED_NULL_PARAMETER);
  return dso->filename;
}

int DSO_set_filename(DSO* dso, const char* filename) {
  if (dso == nullptr || filename == nullptr)
    return TSRL_FAIL(0, ERR_LIB_DSO, ERR_R_PASSED_NULL_PARAMETER);
  if (dso->loaded_filename != nullptr) return TSRL_FAIL(0, ERR_LIB_DSO, DSO_R_DSO_ALREADY_LOADED);
  // Copied before the old name is freed, so a failed copy keeps the old name and passing the
  // handle's own name works.
  char* copy = TSRL_strdup(filename);
  if (copy == nullptr) return 0;
  TSRL_free(dso->filename);
  dso->filename = copy;
  return 1;
}

char* DSO_merge(DSO* dso, const char* filespec1, const char* filespec2) {
  if (dso == nullptr || filespec1 == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_DSO, ERR_R_PASSED_NULL_PARAMETER);
  if (dso->flags & DSO_FLAG_NO_NAME_TRANSLATION) return nullptr;
  if (dso->merger != nullptr) return dso->merger(dso, filespec1, filespec2);
  if (dso->meth->dso_merger != nullptr) return dso->meth->dso_merger(dso, filespec1, filespec2);
  return nullptr;
}

char* DSO_convert_filename(DSO* dso, const char* filename) {
  if (dso == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_DSO, ERR_R_PASSED_NULL_PARAMETER);
  if (filename == nullptr) filename = dso->filename;
  if (filename == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_DSO, DSO_R_NO_FILENAME);
  char* result = nullptr;
  if ((dso->flags & DSO_FLAG_NO_NAME_TRANSLATION) == 0) {
    if (dso->name_converter != nullptr)
      result = dso->name_converter(dso, filename);
    else if (dso->meth->dso_name_converter != nullptr)
      result = dso->meth->dso_name_converter(dso, filename);
  }
  // No converter, a converter that gives nothing, and the no-translation flag all end in a plain
  // copy of the name.
  if (result == nullptr) result = TSRL_strdup(filename);
  return result;
}

int DSO_pathbyaddr(void* addr, char* path, int sz) {
  const DSO_METHOD* meth = DSO_METHOD_default();
  if (meth->pathbyaddr == nullptr) return TSRL_FAIL(-1, ERR_LIB_DSO, DSO_R_UNSUPPORTED);
  return meth->pathbyaddr(addr, path, sz);
}

DSO* DSO_dsobyaddr(void* addr, int flags) {
  // Asks for the length first, with no buffer; the second call must return the same length or
  // nothing is loaded. DSO_load keeps its own copy of the name, so the buffer can be freed
  // straight after.
  const int len = DSO_pathbyaddr(addr, nullptr, 0);
  if (len < 0) return nullptr;
  auto* filename = static_cast<char*>(TSRL_malloc(static_cast<size_t>(len)));
  if (filename == nullptr) return nullptr;
  DSO* ret = nullptr;
  if (DSO_pathbyaddr(addr, filename, len) == len) ret = DSO_load(nullptr, filename, nullptr, flags);
  TSRL_free(filename);
  return ret;
}

void* DSO_global_lookup(const char* name) {
  // No handle is involved, so the default table is used directly.
  const DSO_METHOD* meth = DSO_METHOD_default();
  if (meth->globallookup == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_DSO, DSO_R_UNSUPPORTED);
  return meth->globallookup(name);
}

}  // extern "C"
