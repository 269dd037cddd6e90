// The method search of an operation set-up: the operation's method by name from any provider,
// then from the provider of the context's key management, each pass ending when the context's
// key could be exported to the key management of the method's own provider.
#include "internal/evp_pkey.h"

EvpOpSearch evp_pkey_op_search(EVP_PKEY_CTX* ctx, const EvpOpKind& kind, const char* name,
                               EvpOpFound* found) {
  for (int pass = 0; pass < 2; ++pass) {
    void* method = nullptr;
    if (pass == 0) {
      method = kind.fetch(ctx->libctx, name, ctx->propquery);
    } else {
      auto* prov = const_cast<TSRL_PROVIDER*>(EVP_KEYMGMT_get0_provider(ctx->keymgmt));
      method = kind.fetch_from_prov(prov, name, ctx->propquery);
    }
    if (method == nullptr) {
      if (pass == 0) continue;
      return EvpOpSearch::kNoMethod;
    }
    EVP_KEYMGMT* km = evp_keymgmt_fetch_from_prov(
        kind.provider(method), EVP_KEYMGMT_get0_name(ctx->keymgmt), ctx->propquery);
    void* provkey = nullptr;
    if (km != nullptr) {
      // The export hands km back on success and clears it on failure; the reference stays ours.
      EVP_KEYMGMT* used = km;
      provkey = evp_pkey_export_to_provider(ctx->pkey, ctx->libctx, &used, ctx->propquery);
    }
    if (provkey != nullptr) {
      found->method = method;
      found->keymgmt = km;
      found->provkey = provkey;
      return EvpOpSearch::kFound;
    }
    EVP_KEYMGMT_free(km);
    kind.free(method);
  }
  return EvpOpSearch::kNoKey;
}
