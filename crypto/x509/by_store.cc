// The store-URI lookup: object-store URIs whose certificates are loaded into the trust store
// when a search misses (following contained names one level down), or all at once on request.
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/threads.h"
#include "internal/x509_vfy.h"
#include "tessrel/err.h"
#include "tessrel/store.h"

namespace {

void free_string(void* p) { TSRL_free(p); }

// Adds the certificates of uri to the store; the result of the last object handled.
int cache_objects(X509_LOOKUP* lctx, const char* uri, const TSRL_STORE_SEARCH* criterion, int depth,
                  TSRL_LIB_CTX* libctx, const char* propq) {
  TSRL_STORE_CTX* ctx =
      TSRL_STORE_open_ex(uri, libctx, propq, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (ctx == nullptr) return 0;
  // The criterion only narrows what is loaded.
  if (criterion != nullptr) (void)TSRL_STORE_find(ctx, criterion);
  int ok = 0;
  while (true) {
    TSRL_STORE_INFO* info = TSRL_STORE_load(ctx);
    if (info == nullptr) break;
    const int type = TSRL_STORE_INFO_get_type(info);
    if (type == TSRL_STORE_INFO_NAME) {
      ok = depth > 0 && cache_objects(lctx, TSRL_STORE_INFO_get0_NAME(info), criterion, depth - 1,
                                      libctx, propq);
    } else if (type == TSRL_STORE_INFO_CERT) {
      ok = X509_STORE_add_cert(lctx->store_ctx, TSRL_STORE_INFO_get0_CERT(info));
    } else {
      // Revocation lists are not held by this build, and keys do not belong in a trust store.
      ok = 0;
    }
    TSRL_STORE_INFO_free(info);
    if (!ok) break;
  }
  (void)TSRL_STORE_close(ctx);
  return ok;
}

void by_store_free(X509_LOOKUP* ctx) {
  TESSREL_sk_pop_free(static_cast<TESSREL_STACK*>(ctx->method_data), free_string);
  ctx->method_data = nullptr;
}

int by_store_ctrl_ex(X509_LOOKUP* ctx, int cmd, const char* argp, long, char**,
                     TSRL_LIB_CTX* libctx, const char* propq) {
  if (cmd == X509_L_ADD_STORE) {
    if (argp == nullptr) return 1;
    auto* uris = static_cast<TESSREL_STACK*>(ctx->method_data);
    if (uris == nullptr && (uris = TESSREL_sk_new_null()) == nullptr) return 0;
    ctx->method_data = uris;
    char* copy = TSRL_strdup(argp);
    if (copy == nullptr) return 0;
    if (!TESSREL_sk_push(uris, copy)) {
      TSRL_free(copy);
      return 0;
    }
    return 1;
  }
  if (cmd == X509_L_LOAD_STORE) return cache_objects(ctx, argp, nullptr, 0, libctx, propq);
  return 0;
}

int by_store_ctrl(X509_LOOKUP* ctx, int cmd, const char* argp, long argl, char** ret) {
  return by_store_ctrl_ex(ctx, cmd, argp, argl, ret, nullptr, nullptr);
}

int by_store_subject_ex(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type, const X509_NAME* name,
                        X509_OBJECT* ret, TSRL_LIB_CTX* libctx, const char* propq) {
  auto* uris = static_cast<TESSREL_STACK*>(ctx->method_data);
  TSRL_STORE_SEARCH* criterion = TSRL_STORE_SEARCH_by_name(const_cast<X509_NAME*>(name));
  int ok = 0;
  for (int i = 0; !ok && i < TESSREL_sk_num(uris); ++i)
    ok = cache_objects(ctx, static_cast<const char*>(TESSREL_sk_value(uris, i)), criterion, 1,
                       libctx, propq);
  TSRL_STORE_SEARCH_free(criterion);
  if (!ok || type != X509_LU_X509) return 0;
  X509* found = nullptr;
  {
    tsrl::WriteLock lk(ctx->store_ctx->lock);
    if (!lk) return 0;
    X509_OBJECT* tmp = X509_OBJECT_retrieve_by_subject(ctx->store_ctx->objs, type, name);
    if (tmp != nullptr) found = tmp->data.x509;
  }
  if (found == nullptr || !X509_OBJECT_set1_X509(ret, found)) return 0;
  // The slot hands back a pointer the cache holds, without a reference of its own.
  X509_free(found);
  return 1;
}

int by_store_subject(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type, const X509_NAME* name,
                     X509_OBJECT* ret) {
  return by_store_subject_ex(ctx, type, name, ret, nullptr, nullptr);
}

TSRL_OPENER_STATIC(X509_LOOKUP_METHOD, g_store,
                   X509_LOOKUP_METHOD{const_cast<char*>("Load certs from STORE URIs"), nullptr,
                                      by_store_free, nullptr, nullptr, by_store_ctrl,
                                      by_store_subject, nullptr, nullptr, nullptr,
                                      by_store_subject_ex, by_store_ctrl_ex});

}  // namespace

extern "C" X509_LOOKUP_METHOD* X509_LOOKUP_store(void) { return &*g_store; }
