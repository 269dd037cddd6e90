// Loading keys and client certificates through an initialised engine.
#include "internal/bridge.h"
#include "internal/engine.h"
#include "internal/err_raise.h"
#include "internal/threads.h"
#include "tessrel/err.h"

namespace {

// The engine must hold a functional reference before its loaders may run.
bool engine_is_initialised(ENGINE* e) {
  tsrl::WriteLock lk(engine_lock());
  if (!lk) return false;
  if (e->funct_ref == 0) return TSRL_FAIL(false, ERR_LIB_ENGINE, ENGINE_R_NOT_INITIALISED);
  return true;
}

EVP_PKEY* load_key(ENGINE* e, ENGINE_LOAD_KEY_PTR (*get)(const ENGINE*), int fail_reason,
                   const char* key_id, UI_METHOD* ui_method, void* callback_data) {
  if (e == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  if (!engine_is_initialised(e)) return nullptr;
  ENGINE_LOAD_KEY_PTR f = get(e);
  if (f == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ENGINE_R_NO_LOAD_FUNCTION);
  EVP_PKEY* pkey = tsrl::bridge::call(f, e, key_id, ui_method, callback_data);
  if (pkey == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, fail_reason);
  return pkey;
}

}  // namespace

extern "C" {

EVP_PKEY* ENGINE_load_private_key(ENGINE* e, const char* key_id, UI_METHOD* ui_method,
                                  void* callback_data) {
  return load_key(e, ENGINE_get_load_privkey_function, ENGINE_R_FAILED_LOADING_PRIVATE_KEY, key_id,
                  ui_method, callback_data);
}

EVP_PKEY* ENGINE_load_public_key(ENGINE* e, const char* key_id, UI_METHOD* ui_method,
                                 void* callback_data) {
  return load_key(e, ENGINE_get_load_pubkey_function, ENGINE_R_FAILED_LOADING_PUBLIC_KEY, key_id,
                  ui_method, callback_data);
}

int ENGINE_load_ssl_client_cert(ENGINE* e, SSL* s, STACK_OF_X509_NAME* ca_dn, X509** pcert,
                                EVP_PKEY** ppkey, STACK_OF_X509** pother, UI_METHOD* ui_method,
                                void* callback_data) {
  if (e == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  if (!engine_is_initialised(e)) return 0;
  if (e->load_ssl_client_cert == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_NO_LOAD_FUNCTION);
  return tsrl::bridge::call(e->load_ssl_client_cert, e, s, ca_dn, pcert, ppkey, pother, ui_method,
                            callback_data);
}

}  // extern "C"
