// KDF method records: built from a provider's dispatch table, fetched and walked through the
// generic fetch, reference counted, and their descriptor and parameter calls.
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/provider.h"
#include "internal/threads.h"

namespace {

template <typename F>
bool take(F*& field, void (*fn)()) {
  if (field != nullptr) return false;
  field = reinterpret_cast<F*>(fn);
  return true;
}

void evp_kdf_free_int(EVP_KDF* kdf) {
  TSRL_free(kdf->type_name);
  tsrl_provider_free(kdf->prov);
  TSRL_free(kdf);
}

int evp_kdf_up_ref_cb(void* kdf) { return EVP_KDF_up_ref(static_cast<EVP_KDF*>(kdf)); }
void evp_kdf_free_cb(void* kdf) { EVP_KDF_free(static_cast<EVP_KDF*>(kdf)); }

struct DoAllData {
  void (*fn)(EVP_KDF* kdf, void* arg);
  void* arg;
};

void do_all_adapter(void* kdf, void* arg) {
  auto* data = static_cast<DoAllData*>(arg);
  tsrl::bridge::call(data->fn, static_cast<EVP_KDF*>(kdf), data->arg);
}

}  // namespace

void* evp_kdf_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  auto* kdf = static_cast<EVP_KDF*>(TSRL_zalloc(sizeof(EVP_KDF)));
  if (kdf == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  kdf->name_id = name_id;
  kdf->refcnt = 1;
  if ((kdf->type_name = tsrl_algorithm_first_name(algodef)) == nullptr) {
    evp_kdf_free_int(kdf);
    return nullptr;
  }
  kdf->description = algodef->algorithm_description;
  // First occurrence of each id wins; repeats and unknown ids are ignored and not counted.
  int kdf_ops = 0, ctx_ops = 0;
  for (const TSRL_DISPATCH* f = algodef->implementation; f->function_id != 0; ++f) {
    switch (f->function_id) {
      case TSRL_FUNC_KDF_NEWCTX:
        ctx_ops += take(kdf->newctx, f->function);
        break;
      case TSRL_FUNC_KDF_DUPCTX:
        take(kdf->dupctx, f->function);
        break;
      case TSRL_FUNC_KDF_FREECTX:
        ctx_ops += take(kdf->freectx, f->function);
        break;
      case TSRL_FUNC_KDF_RESET:
        take(kdf->reset, f->function);
        break;
      case TSRL_FUNC_KDF_DERIVE:
        kdf_ops += take(kdf->derive, f->function);
        break;
      case TSRL_FUNC_KDF_GETTABLE_PARAMS:
        take(kdf->gettable_params, f->function);
        break;
      case TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS:
        take(kdf->gettable_ctx_params, f->function);
        break;
      case TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS:
        take(kdf->settable_ctx_params, f->function);
        break;
      case TSRL_FUNC_KDF_GET_PARAMS:
        take(kdf->get_params, f->function);
        break;
      case TSRL_FUNC_KDF_GET_CTX_PARAMS:
        take(kdf->get_ctx_params, f->function);
        break;
      case TSRL_FUNC_KDF_SET_CTX_PARAMS:
        take(kdf->set_ctx_params, f->function);
        break;
      default:
        break;
    }
  }
  if (kdf_ops != 1 || ctx_ops != 2) {
    evp_kdf_free_int(kdf);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_INVALID_PROVIDER_FUNCTIONS);
  }
  kdf->prov = prov;
  if (prov != nullptr) (void)tsrl_provider_up_ref(prov);
  return kdf;
}

int evp_kdf_get_number(const EVP_KDF* kdf) { return kdf->name_id; }

extern "C" {

EVP_KDF* EVP_KDF_fetch(TSRL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
  return static_cast<EVP_KDF*>(evp_generic_fetch(libctx, TSRL_OP_KDF, algorithm, properties,
                                                 evp_kdf_from_algorithm, evp_kdf_up_ref_cb,
                                                 evp_kdf_free_cb));
}

int EVP_KDF_up_ref(EVP_KDF* kdf) {
  tsrl::refcount_add(&kdf->refcnt, 1);
  return 1;
}

void EVP_KDF_free(EVP_KDF* kdf) {
  if (kdf == nullptr) return;
  if (tsrl::refcount_add(&kdf->refcnt, -1) > 0) return;
  evp_kdf_free_int(kdf);
}

const TSRL_PROVIDER* EVP_KDF_get0_provider(const EVP_KDF* kdf) { return kdf->prov; }
const char* EVP_KDF_get0_name(const EVP_KDF* kdf) { return kdf->type_name; }
const char* EVP_KDF_get0_description(const EVP_KDF* kdf) { return kdf->description; }

int EVP_KDF_is_a(const EVP_KDF* kdf, const char* name) {
  return kdf != nullptr && evp_method_is_a(kdf->prov, kdf->name_id, nullptr, name);
}

int EVP_KDF_names_do_all(const EVP_KDF* kdf, void (*fn)(const char* name, void* data), void* data) {
  if (kdf->prov == nullptr) return 1;
  return evp_method_names_do_all(kdf->prov, kdf->name_id, fn, data);
}

void EVP_KDF_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_KDF* kdf, void* arg), void* arg) {
  DoAllData data{fn, arg};
  evp_generic_do_all(libctx, TSRL_OP_KDF, do_all_adapter, &data, evp_kdf_from_algorithm,
                     evp_kdf_up_ref_cb, evp_kdf_free_cb);
}

int EVP_KDF_get_params(EVP_KDF* kdf, TSRL_PARAM params[]) {
  if (kdf->get_params == nullptr) return 1;
  return tsrl::bridge::call(kdf->get_params, params);
}

const TSRL_PARAM* EVP_KDF_gettable_params(const EVP_KDF* kdf) {
  if (kdf->gettable_params == nullptr) return nullptr;
  return tsrl::bridge::call(kdf->gettable_params, tsrl_provider_ctx(kdf->prov));
}

const TSRL_PARAM* EVP_KDF_gettable_ctx_params(const EVP_KDF* kdf) {
  if (kdf->gettable_ctx_params == nullptr) return nullptr;
  return tsrl::bridge::call(kdf->gettable_ctx_params, static_cast<void*>(nullptr),
                            tsrl_provider_ctx(kdf->prov));
}

const TSRL_PARAM* EVP_KDF_settable_ctx_params(const EVP_KDF* kdf) {
  if (kdf->settable_ctx_params == nullptr) return nullptr;
  return tsrl::bridge::call(kdf->settable_ctx_params, static_cast<void*>(nullptr),
                            tsrl_provider_ctx(kdf->prov));
}

}  // extern "C"
