// The provider side of the core's entropy and nonce functions. The user variants come first:
// they draw on the seed source configured for the library context when there is one.
#include "internal/bridge.h"
#include "internal/opener_static.h"
#include "internal/provider_ctx.h"
#include "tessrel/core_dispatch.h"

namespace {

// Keeps the core's seeding callbacks and forwards entropy and nonce requests to them. The import
// walks a core dispatch table and binds each function it knows to its slot; the get and cleanup
// calls then turn the provider context into the core handle and pass it on with their arguments.
// All of them share the one g_seeding record, so the import has to run before a request can yield
// bytes.
struct SeedingFns {
  void (*cleanup_user_entropy)(const TSRL_CORE_HANDLE*, unsigned char*, size_t);
  void (*cleanup_user_nonce)(const TSRL_CORE_HANDLE*, unsigned char*, size_t);
  size_t (*get_user_entropy)(const TSRL_CORE_HANDLE*, unsigned char**, int, size_t, size_t);
  size_t (*get_user_nonce)(const TSRL_CORE_HANDLE*, unsigned char**, size_t, size_t, const void*,
                           size_t);
  size_t (*get_entropy)(const TSRL_CORE_HANDLE*, unsigned char**, int, size_t, size_t);
  void (*cleanup_entropy)(const TSRL_CORE_HANDLE*, unsigned char*, size_t);
  size_t (*get_nonce)(const TSRL_CORE_HANDLE*, unsigned char**, size_t, size_t, const void*,
                      size_t);
  void (*cleanup_nonce)(const TSRL_CORE_HANDLE*, unsigned char*, size_t);
};
// The record starts with every slot null, and a null slot is how the calls below recognise a
// callback that the core did not supply.
TSRL_OPENER_STATIC(SeedingFns, g_seeding, SeedingFns{});

// A second table may repeat a function but not replace it.
template <typename F>
bool bind_same(F& slot, void (*fn)()) {
  // The dispatch table stores functions under one generic type, so the pointer is cast back to the
  // slot's signature before it is kept or compared.
  F f = reinterpret_cast<F>(fn);
  if (slot == nullptr) slot = f;
  // False when the slot already held another function; the older binding stays in place.
  return slot == f;
}

}  // namespace

// Returns 0 at the first function that conflicts with an earlier import. The table must end with
// function id 0, and ids not listed here are ignored, so the same table can serve other importers.
int tsrl_prov_seeding_import(const TSRL_DISPATCH* fns) {
  SeedingFns& s = *g_seeding;
  for (; fns->function_id != 0; ++fns) {
    bool ok = true;
    switch (fns->function_id) {
      case TSRL_FUNC_GET_ENTROPY:
        ok = bind_same(s.get_entropy, fns->function);
        break;
      case TSRL_FUNC_GET_USER_ENTROPY:
        ok = bind_same(s.get_user_entropy, fns->function);
        break;
      case TSRL_FUNC_CLEANUP_ENTROPY:
        ok = bind_same(s.cleanup_entropy, fns->function);
        break;
      case TSRL_FUNC_CLEANUP_USER_ENTROPY:
        ok = bind_same(s.cleanup_user_entropy, fns->function);
        break;
      case TSRL_FUNC_GET_NONCE:
        ok = bind_same(s.get_nonce, fns->function);
        break;
      case TSRL_FUNC_GET_USER_NONCE:
        ok = bind_same(s.get_user_nonce, fns->function);
        break;
      case TSRL_FUNC_CLEANUP_NONCE:
        ok = bind_same(s.cleanup_nonce, fns->function);
        break;
      case TSRL_FUNC_CLEANUP_USER_NONCE:
        ok = bind_same(s.cleanup_user_nonce, fns->function);
        break;
      default:
        break;
    }
    if (!ok) return 0;
  }
  return 1;
}

size_t tsrl_prov_get_entropy(PROV_CTX* prov_ctx, unsigned char** pout, int entropy, size_t min_len,
                             size_t max_len) {
  const TSRL_CORE_HANDLE* handle = tsrl_prov_ctx_get0_handle(prov_ctx);
  // The plain callback is tried only if no user variant is bound; a user variant that returns 0 is
  // not followed by a second attempt.
  if (g_seeding->get_user_entropy != nullptr)
    return tsrl::bridge::call(g_seeding->get_user_entropy, handle, pout, entropy, min_len, max_len);
  if (g_seeding->get_entropy != nullptr)
    return tsrl::bridge::call(g_seeding->get_entropy, handle, pout, entropy, min_len, max_len);
  return 0;
}

// The slot is chosen here afresh, without a record of which getter produced buf, so the two match
// when the core supplies them in pairs. With neither bound, buf is left alone.
void tsrl_prov_cleanup_entropy(PROV_CTX* prov_ctx, unsigned char* buf, size_t len) {
  const TSRL_CORE_HANDLE* handle = tsrl_prov_ctx_get0_handle(prov_ctx);
  if (g_seeding->cleanup_user_entropy != nullptr)
    tsrl::bridge::call(g_seeding->cleanup_user_entropy, handle, buf, len);
  else if (g_seeding->cleanup_entropy != nullptr)
    tsrl::bridge::call(g_seeding->cleanup_entropy, handle, buf, len);
}

size_t tsrl_prov_get_nonce(PROV_CTX* prov_ctx, unsigned char** pout, size_t min_len, size_t max_len,
                           const void* salt, size_t salt_len) {
  const TSRL_CORE_HANDLE* handle = tsrl_prov_ctx_get0_handle(prov_ctx);
  if (g_seeding->get_user_nonce != nullptr)
    return tsrl::bridge::call(g_seeding->get_user_nonce, handle, pout, min_len, max_len, salt,
                              salt_len);
  if (g_seeding->get_nonce != nullptr)
    return tsrl::bridge::call(g_seeding->get_nonce, handle, pout, min_len, max_len, salt, salt_len);
  // Zero bytes, with *pout untouched, when the core supplied no nonce function.
  return 0;
}

void tsrl_prov_cleanup_nonce(PROV_CTX* prov_ctx, unsigned char* buf, size_t len) {
  const TSRL_CORE_HANDLE* handle = tsrl_prov_ctx_get0_handle(prov_ctx);
  if (g_seeding->cleanup_user_nonce != nullptr)
    tsrl::bridge::call(g_seeding->cleanup_user_nonce, handle, buf, len);
  else if (g_seeding->cleanup_nonce != nullptr)
    tsrl::bridge::call(g_seeding->cleanup_nonce, handle, buf, len);
}
