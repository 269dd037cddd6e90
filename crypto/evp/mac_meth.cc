// MAC method records: built from a provider's dispatch table, fetched and walked through the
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

void evp_mac_free_int(EVP_MAC* mac) {
  TSRL_free(mac->type_name);
  tsrl_provider_free(mac->prov);
  TSRL_free(mac);
}

struct DoAllData {
  void (*fn)(EVP_MAC* mac, void* arg);
  void* arg;
};

void do_all_adapter(void* mac, void* arg) {
  auto* data = static_cast<DoAllData*>(arg);
  tsrl::bridge::call(data->fn, static_cast<EVP_MAC*>(mac), data->arg);
}

}  // namespace

void* evp_mac_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  auto* mac = static_cast<EVP_MAC*>(TSRL_zalloc(sizeof(EVP_MAC)));
  if (mac == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  mac->name_id = name_id;
  mac->refcnt = 1;
  if ((mac->type_name = tsrl_algorithm_first_name(algodef)) == nullptr) {
    evp_mac_free_int(mac);
    return nullptr;
  }
  mac->description = algodef->algorithm_description;
  // First occurrence of each id wins; repeats and unknown ids are ignored and not counted.
  int mac_ops = 0, ctx_ops = 0;
  for (const TSRL_DISPATCH* f = algodef->implementation; f->function_id != 0; ++f) {
    switch (f->function_id) {
      case TSRL_FUNC_MAC_NEWCTX:
        ctx_ops += take(mac->newctx, f->function);
        break;
      case TSRL_FUNC_MAC_DUPCTX:
        take(mac->dupctx, f->function);
        break;
      case TSRL_FUNC_MAC_FREECTX:
        ctx_ops += take(mac->freectx, f->function);
        break;
      case TSRL_FUNC_MAC_INIT:
        mac_ops += take(mac->init, f->function);
        break;
      case TSRL_FUNC_MAC_UPDATE:
        mac_ops += take(mac->update, f->function);
        break;
      case TSRL_FUNC_MAC_FINAL:
        mac_ops += take(mac->final, f->function);
        break;
      case TSRL_FUNC_MAC_GET_PARAMS:
        take(mac->get_params, f->function);
        break;
      case TSRL_FUNC_MAC_GET_CTX_PARAMS:
        take(mac->get_ctx_params, f->function);
        break;
      case TSRL_FUNC_MAC_SET_CTX_PARAMS:
        take(mac->set_ctx_params, f->function);
        break;
      case TSRL_FUNC_MAC_GETTABLE_PARAMS:
        take(mac->gettable_params, f->function);
        break;
      case TSRL_FUNC_MAC_GETTABLE_CTX_PARAMS:
        take(mac->gettable_ctx_params, f->function);
        break;
      case TSRL_FUNC_MAC_SETTABLE_CTX_PARAMS:
        take(mac->settable_ctx_params, f->function);
        break;
      default:
        break;
    }
  }
  if (mac_ops != 3 || ctx_ops != 2) {
    evp_mac_free_int(mac);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_INVALID_PROVIDER_FUNCTIONS);
  }
  mac->prov = prov;
  if (prov != nullptr) (void)tsrl_provider_up_ref(prov);
  return mac;
}

int evp_mac_up_ref_cb(void* mac) { return EVP_MAC_up_ref(static_cast<EVP_MAC*>(mac)); }
void evp_mac_free_cb(void* mac) { EVP_MAC_free(static_cast<EVP_MAC*>(mac)); }
int evp_mac_get_number(const EVP_MAC* mac) { return mac->name_id; }

extern "C" {

EVP_MAC* EVP_MAC_fetch(TSRL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
  return static_cast<EVP_MAC*>(evp_generic_fetch(libctx, TSRL_OP_MAC, algorithm, properties,
                                                 evp_mac_from_algorithm, evp_mac_up_ref_cb,
                                                 evp_mac_free_cb));
}

int EVP_MAC_up_ref(EVP_MAC* mac) {
  tsrl::refcount_add(&mac->refcnt, 1);
  return 1;
}

void EVP_MAC_free(EVP_MAC* mac) {
  if (mac == nullptr) return;
  if (tsrl::refcount_add(&mac->refcnt, -1) > 0) return;
  evp_mac_free_int(mac);
}

const TSRL_PROVIDER* EVP_MAC_get0_provider(const EVP_MAC* mac) { return mac->prov; }
const char* EVP_MAC_get0_name(const EVP_MAC* mac) { return mac->type_name; }
const char* EVP_MAC_get0_description(const EVP_MAC* mac) { return mac->description; }

int EVP_MAC_is_a(const EVP_MAC* mac, const char* name) {
  return mac != nullptr && evp_method_is_a(mac->prov, mac->name_id, nullptr, name);
}

int EVP_MAC_names_do_all(const EVP_MAC* mac, void (*fn)(const char* name, void* data), void* data) {
  if (mac->prov == nullptr) return 1;
  return evp_method_names_do_all(mac->prov, mac->name_id, fn, data);
}

void EVP_MAC_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_MAC* mac, void* arg), void* arg) {
  DoAllData data{fn, arg};
  evp_generic_do_all(libctx, TSRL_OP_MAC, do_all_adapter, &data, evp_mac_from_algorithm,
                     evp_mac_up_ref_cb, evp_mac_free_cb);
}

int EVP_MAC_get_params(EVP_MAC* mac, TSRL_PARAM params[]) {
  if (mac->get_params == nullptr) return 1;
  return tsrl::bridge::call(mac->get_params, params);
}

const TSRL_PARAM* EVP_MAC_gettable_params(const EVP_MAC* mac) {
  if (mac->gettable_params == nullptr) return nullptr;
  return tsrl::bridge::call(mac->gettable_params, tsrl_provider_ctx(mac->prov));
}

const TSRL_PARAM* EVP_MAC_gettable_ctx_params(const EVP_MAC* mac) {
  if (mac->gettable_ctx_params == nullptr) return nullptr;
  return tsrl::bridge::call(mac->gettable_ctx_params, static_cast<void*>(nullptr),
                            tsrl_provider_ctx(mac->prov));
}

const TSRL_PARAM* EVP_MAC_settable_ctx_params(const EVP_MAC* mac) {
  if (mac->settable_ctx_params == nullptr) return nullptr;
  return tsrl::bridge::call(mac->settable_ctx_params, static_cast<void*>(nullptr),
                            tsrl_provider_ctx(mac->prov));
}

}  // extern "C"
