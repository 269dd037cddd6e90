// MAC contexts: creation on a fetched method, duplication, the size queries, init, update and
// the finish with its buffer check, and the one-shot EVP_Q_mac.
#include <cstring>

#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/provider.h"
#include "tessrel/params.h"

namespace {

// Drives a MAC through its method's function table. An EVP_MAC_CTX pairs a method (meth) with that
// method's private state (algctx), and the calls forward to the method with that state. The order
// is new, parameters, init, updates, final. EVP_MAC_final, EVP_MAC_finalXOF and EVP_Q_mac all end
// in evp_mac_final, which learns the output size from get_size_t_param. A context owns its algctx
// and one reference to its method, and EVP_MAC_CTX_free gives up both.
size_t get_size_t_param(EVP_MAC_CTX* ctx, const char* key) {
  if (ctx == nullptr || ctx->algctx == nullptr) return 0;
  size_t value = 0;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t(key, &value), TSRL_PARAM_construct_end()};
  int ok;
  // The method's get_params is asked only when it has no get_ctx_params, not when that fails.
  if (ctx->meth->get_ctx_params != nullptr)
    ok = evp_call_op(ctx->meth, ctx->meth->get_ctx_params, ctx->algctx, params);
  else if (ctx->meth->get_params != nullptr)
    ok = evp_call_op(ctx->meth, ctx->meth->get_params, params);
  else
    return 0;
  // 0 also stands for a failed query, so callers cannot tell that from a size of zero.
  return ok ? value : 0;
}

}  // namespace

int evp_mac_final(EVP_MAC_CTX* ctx, int xof, unsigned char* out, size_t* outl, size_t outsize) {
  if (ctx == nullptr || ctx->meth == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_NULL_ALGORITHM);
  if (ctx->meth->final == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
  const size_t macsize = EVP_MAC_CTX_get_mac_size(ctx);
  if (out == nullptr) {
    // outl is required only for the length query; with a buffer it may be null, as
    // EVP_MAC_finalXOF passes it.
    if (outl == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
    *outl = macsize;
    // Returns before the method's final, so the MAC can still be finished on the same context.
    return 1;
  }
  // With a 32-byte MAC, an outsize of 31 is refused before the method writes anything, while 32 or
  // more goes on.
  if (outsize < macsize) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
  // The output mode is a parameter of the method's state, so it has to be set before final is
  // called.
  if (xof) {
    int one = 1;
    const TSRL_PARAM params[] = {TSRL_PARAM_construct_int("xof", &one), TSRL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(ctx, params) <= 0)
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_SETTING_XOF_FAILED);
  }
  size_t l = 0;
  const int res = evp_call_op(ctx->meth, ctx->meth->final, ctx->algctx, out, &l, outsize);
  // Written on failure as well; l starts at 0, so the caller sees 0 unless the method stored a
  // length.
  if (outl != nullptr) *outl = l;
  return res;
}

extern "C" {

// A null method (a failed fetch, typically) is the caller's error, not a crash.
EVP_MAC_CTX* EVP_MAC_CTX_new(EVP_MAC* mac) {
  if (mac == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  auto* ctx = static_cast<EVP_MAC_CTX*>(TSRL_zalloc(sizeof(EVP_MAC_CTX)));
  if (ctx == nullptr) return nullptr;
  ctx->meth = mac;
  ctx->algctx = evp_call_op(mac, mac->newctx, tsrl_provider_ctx(mac->prov));
  // The reference is taken after newctx has succeeded, so this path frees the state and the memory
  // but has no reference to drop.
  if (ctx->algctx == nullptr || !EVP_MAC_up_ref(mac)) {
    evp_call_op(mac, mac->freectx, ctx->algctx);
    TSRL_free(ctx);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  }
  return ctx;
}

EVP_MAC_CTX* EVP_MAC_CTX_dup(const EVP_MAC_CTX* src) {
  if (src == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (src->algctx == nullptr) return nullptr;
  auto* dst = static_cast<EVP_MAC_CTX*>(TSRL_malloc(sizeof(EVP_MAC_CTX)));
  if (dst == nullptr) return nullptr;
  *dst = *src;
  // After the struct copy dst still points to src's algctx, so only the memory may be freed here:
  // EVP_MAC_CTX_free would release state that src goes on using.
  if (!EVP_MAC_up_ref(dst->meth)) {
    TSRL_free(dst);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  }
  // A method may come without dupctx: such a context cannot be copied.
  dst->algctx = src->meth->dupctx != nullptr
                    ? evp_call_op(src->meth, src->meth->dupctx, src->algctx)
                    : nullptr;
  // Now dst has its own method reference and no state shared with src, so the ordinary free is
  // right.
  if (dst->algctx == nullptr) {
    EVP_MAC_CTX_free(dst);
    return nullptr;
  }
  return dst;
}

void EVP_MAC_CTX_free(EVP_MAC_CTX* ctx) {
  if (ctx == nullptr) return;
  // The state goes first, because freectx belongs to the method whose reference is dropped
  // afterwards.
  evp_call_op(ctx->meth, ctx->meth->freectx, ctx->algctx);
  ctx->algctx = nullptr;
  EVP_MAC_free(ctx->meth);
  TSRL_free(ctx);
}

// The pointer is borrowed: the context keeps its reference.
EVP_MAC* EVP_MAC_CTX_get0_mac(EVP_MAC_CTX* ctx) { return ctx != nullptr ? ctx->meth : nullptr; }

int EVP_MAC_CTX_get_params(EVP_MAC_CTX* ctx, TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // Nothing to report counts as success, and params stay as they were.
  if (ctx->meth->get_ctx_params == nullptr) return 1;
  return evp_call_op(ctx->meth, ctx->meth->get_ctx_params, ctx->algctx, params);
}

int EVP_MAC_CTX_set_params(EVP_MAC_CTX* ctx, const TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // Without a setter the list is accepted unread, so 1 does not prove that a setting was taken up.
  if (ctx->meth->set_ctx_params == nullptr) return 1;
  return evp_call_op(ctx->meth, ctx->meth->set_ctx_params, ctx->algctx, params);
}

const TSRL_PARAM* EVP_MAC_CTX_gettable_params(EVP_MAC_CTX* ctx) {
  if (ctx == nullptr || ctx->meth->gettable_ctx_params == nullptr) return nullptr;
  return evp_call_op(ctx->meth, ctx->meth->gettable_ctx_params, ctx->algctx,
                     tsrl_provider_ctx(ctx->meth->prov));
}

const TSRL_PARAM* EVP_MAC_CTX_settable_params(EVP_MAC_CTX* ctx) {
  if (ctx == nullptr || ctx->meth->settable_ctx_params == nullptr) return nullptr;
  return evp_call_op(ctx->meth, ctx->meth->settable_ctx_params, ctx->algctx,
                     tsrl_provider_ctx(ctx->meth->prov));
}

size_t EVP_MAC_CTX_get_mac_size(EVP_MAC_CTX* ctx) { return get_size_t_param(ctx, "size"); }
size_t EVP_MAC_CTX_get_block_size(EVP_MAC_CTX* ctx) { return get_size_t_param(ctx, "block-size"); }

int EVP_MAC_init(EVP_MAC_CTX* ctx, const unsigned char* key, size_t keylen,
                 const TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  return evp_call_op(ctx->meth, ctx->meth->init, ctx->algctx, key, keylen, params);
}

int EVP_MAC_update(EVP_MAC_CTX* ctx, const unsigned char* data, size_t datalen) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  return evp_call_op(ctx->meth, ctx->meth->update, ctx->algctx, data, datalen);
}

int EVP_MAC_final(EVP_MAC_CTX* ctx, unsigned char* out, size_t* outl, size_t outsize) {
  return evp_mac_final(ctx, 0, out, outl, outsize);
}

int EVP_MAC_finalXOF(EVP_MAC_CTX* ctx, unsigned char* out, size_t outsize) {
  return evp_mac_final(ctx, 1, out, nullptr, outsize);
}

unsigned char* EVP_Q_mac(TSRL_LIB_CTX* libctx, const char* name, const char* propq,
                         const char* subalg, const TSRL_PARAM* params, const void* key,
                         size_t keylen, const unsigned char* data, size_t datalen,
                         unsigned char* out, size_t outsize, size_t* outlen) {
  EVP_MAC* mac = EVP_MAC_fetch(libctx, name, propq);
  // Cleared before the first return, so a failure leaves 0 there.
  if (outlen != nullptr) *outlen = 0;
  if (mac == nullptr) return nullptr;
  // With no subalg the list is empty; with one, the first end marker is overwritten and the second
  // still closes the list.
  TSRL_PARAM subalg_param[] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  if (subalg != nullptr) {
    // The method's settable parameters decide what subalg means: a digest name for HMAC, a cipher
    // name for CMAC. A method with neither cannot use it, and the call fails.
    const TSRL_PARAM* defined = EVP_MAC_settable_ctx_params(mac);
    const char* key_name = "digest";
    if (TSRL_PARAM_locate_const(defined, key_name) == nullptr) {
      key_name = "cipher";
      if (TSRL_PARAM_locate_const(defined, key_name) == nullptr) {
        EVP_MAC_free(mac);
        return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_PASSED_INVALID_ARGUMENT);
      }
    }
    subalg_param[0] = TSRL_PARAM_construct_utf8_string(key_name, const_cast<char*>(subalg), 0);
  }
  // No key at all: the data pointer stands in, with length 0.
  if (key == nullptr && keylen == 0) key = data;

  unsigned char* res = nullptr;
  size_t len = 0;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // The short-circuit keeps the order and stops at the first failure: subalg and the caller's
  // parameters are in place before init, and init comes before the data.
  if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, subalg_param) &&
      EVP_MAC_CTX_set_params(ctx, params) &&
      EVP_MAC_init(ctx, static_cast<const unsigned char*>(key), keylen, params) &&
      EVP_MAC_update(ctx, data, datalen) && evp_mac_final(ctx, 0, out, &len, outsize)) {
    if (out == nullptr) {
      // That final was the length query: now the MAC into a buffer of exactly that size.
      unsigned char* buf = static_cast<unsigned char*>(TSRL_malloc(len));
      if (buf != nullptr && evp_mac_final(ctx, 0, buf, &len, len)) {
        // The new buffer passes to the caller, who has to free it.
        res = buf;
      } else {
        TSRL_free(buf);
      }
    } else {
      res = out;
    }
    if (res != nullptr && outlen != nullptr) *outlen = len;
  }
  // ctx holds a method reference of its own, so mac is released separately; a null ctx is
  // accepted.
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return res;
}

}  // extern "C"
