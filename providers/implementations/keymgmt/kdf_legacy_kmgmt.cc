// "TLS1-PRF", "HKDF" and "SCRYPT" keys: empty keys that let these KDFs run as key exchanges.
#include "internal/builtin_providers.h"
#include "internal/keymgmts.h"
#include "internal/mac_key.h"
#include "internal/mem.h"
#include "internal/provider_ctx.h"
#include "internal/threads.h"
#include "tessrel/core_dispatch.h"

PROV_KDF_KEY* tsrl_kdf_key_new(TSRL_LIB_CTX* libctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* key = static_cast<PROV_KDF_KEY*>(TSRL_zalloc(sizeof(PROV_KDF_KEY)));
  if (key == nullptr) return nullptr;
  key->libctx = libctx;
  key->refcnt = 1;
  return key;
}

int tsrl_kdf_key_up_ref(PROV_KDF_KEY* key) {
  if (!tsrl_prov_is_running()) return 0;
  tsrl::refcount_add(&key->refcnt, 1);
  return 1;
}

void tsrl_kdf_key_free(PROV_KDF_KEY* key) {
  if (key == nullptr || tsrl::refcount_add(&key->refcnt, -1) > 0) return;
  TSRL_free(key);
}

namespace {

void* kdf_newdata(void* provctx) {
  return tsrl_kdf_key_new(tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx)));
}

void kdf_freedata(void* keydata) { tsrl_kdf_key_free(static_cast<PROV_KDF_KEY*>(keydata)); }

// A KDF key holds nothing, so it has everything any selection asks for.
int kdf_has(const void* /*keydata*/, int /*selection*/) { return 1; }

}  // namespace

const TSRL_DISPATCH tsrl_kdf_legacy_keymgmt_functions[] = {
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_NEW, kdf_newdata),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_FREE, kdf_freedata),
    TSRL_KEYMGMT_FN(TSRL_FUNC_KEYMGMT_HAS, kdf_has),
    {0, nullptr},
};
