// "NULL": the identity cipher of the TLS suites without encryption. Decrypting, it can strip the
// MAC that ends a received record (RFC 5246 section 6.2.3.1) and hand it out as "tls-mac".
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/ciphers_aes_modes.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/proverr.h"

namespace {

// tlsmacsize 0 means that no MAC is stripped. The structure owns no memory, so it can be copied
// byte by byte and freed directly.
struct PROV_CIPHER_NULL_CTX {
  int enc;
  size_t tlsmacsize;
  const unsigned char* tlsmac;  // borrowed: points into the caller's last decrypted record
};

// Zeroed memory means a new context starts in the decrypting direction with no MAC size and no MAC
// pointer.
void* null_new_context(void*) {
  if (!tsrl_prov_is_running()) return nullptr;
  return TSRL_zalloc(sizeof(PROV_CIPHER_NULL_CTX));
}

// A copy keeps the direction and the MAC size, so a duplicate strips MACs as its source does
// and never hands a MAC out as plaintext.
void* null_dup_context(void* vctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ret = static_cast<PROV_CIPHER_NULL_CTX*>(TSRL_malloc(sizeof(PROV_CIPHER_NULL_CTX)));
  // Every byte is overwritten, so the allocation needs no zeroing. The copy's tlsmac points into
  // the same record as the source's.
  if (ret != nullptr) std::memcpy(ret, vctx, sizeof(*ret));
  return ret;
}

void null_free_context(void* vctx) { TSRL_free(vctx); }

// Records only the direction; the identity cipher has no use for a key or IV. A MAC size set
// earlier stays in force.
int null_init(void* vctx, int enc) {
  if (!tsrl_prov_is_running()) return 0;
  static_cast<PROV_CIPHER_NULL_CTX*>(vctx)->enc = enc;
  return 1;
}
int null_encrypt_init(void* vctx, const unsigned char*, size_t, const unsigned char*, size_t,
                      const TSRL_PARAM[]) {
  return null_init(vctx, 1);
}
int null_decrypt_init(void* vctx, const unsigned char*, size_t, const unsigned char*, size_t,
                      const TSRL_PARAM[]) {
  return null_init(vctx, 0);
}

// Serves as both the update and the one-shot call, so each call is taken as a complete record: the
// MAC is looked for at the end of this input.
int null_cipher_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                       const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_CIPHER_NULL_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (!ctx->enc && ctx->tlsmacsize > 0) {
    // A record shorter than its MAC is refused before the subtraction, which would otherwise wrap.
    // With 52 bytes and a 20-byte MAC, tlsmac points at offset 32 and 32 bytes are output; exactly
    // 20 bytes give empty output.
    if (inl < ctx->tlsmacsize) return 0;
    ctx->tlsmac = in + inl - ctx->tlsmacsize;
    inl -= ctx->tlsmacsize;
  }
  // Compared after stripping, so the output needs room for the payload only.
  if (outsize < inl) return 0;
  // In-place use needs no copy, and a null out only yields the length.
  if (out != nullptr && out != in && inl > 0) std::memcpy(out, in, inl);
  *outl = inl;
  return 1;
}

// Nothing is ever held back between calls, so there is nothing to flush.
int null_final(void*, unsigned char*, size_t* outl, size_t) {
  if (!tsrl_prov_is_running()) return 0;
  *outl = 0;
  return 1;
}

int null_get_params(TSRL_PARAM params[]) {
  // An 8-bit block is a block size of one byte; key and IV lengths are 0.
  return tsrl_cipher_generic_get_params(params, 0, 0, 0, 8, 0);
}

int null_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_NULL_CTX*>(vctx);
  for (const char* key : {"ivlen", "keylen"})
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, key);
        p != nullptr && !TSRL_PARAM_set_size_t(p, 0))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  // Hands out the pointer itself, not a copy, so the caller must read the MAC while the record's
  // buffer is still intact. Before the first decryption with a MAC size the pointer is null. The
  // cast is needed because the setter takes a non-const pointer.
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "tls-mac");
      p != nullptr &&
      !TSRL_PARAM_set_octet_ptr(p, const_cast<unsigned char*>(ctx->tlsmac), ctx->tlsmacsize))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  return 1;
}

// The size takes effect with the next decrypting update; 0 turns the stripping off again.
int null_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_NULL_CTX*>(vctx);
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tls-mac-size");
  if (p != nullptr && !TSRL_PARAM_get_size_t(p, &ctx->tlsmacsize))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
  return 1;
}

// "tls-mac" is declared as a pointer type, matching the way null_get_ctx_params returns it.
const TSRL_PARAM kNullGettableCtx[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"ivlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"tls-mac", TSRL_PARAM_OCTET_PTR, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM kNullSettableCtx[] = {
    {"tls-mac-size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* null_gettable_ctx_param_list(void*, void*) { return kNullGettableCtx; }
const TSRL_PARAM* null_settable_ctx_param_list(void*, void*) { return kNullSettableCtx; }

}  // namespace

#define FN TSRL_DISPATCH_ENTRY
// Update and Cipher share one function, since no state is buffered between them. The zero entry
// ends the table.
extern const TSRL_DISPATCH tsrl_null_functions[] = {
    FN(kCipherFuncNewctx, null_new_context),
    FN(kCipherFuncEncryptInit, null_encrypt_init),
    FN(kCipherFuncDecryptInit, null_decrypt_init),
    FN(kCipherFuncUpdate, null_cipher_update),
    FN(kCipherFuncFinal, null_final),
    FN(kCipherFuncCipher, null_cipher_update),
    FN(kCipherFuncFreectx, null_free_context),
    FN(kCipherFuncDupctx, null_dup_context),
    FN(kCipherFuncGetParams, null_get_params),
    FN(kCipherFuncGetCtxParams, null_get_ctx_params),
    FN(kCipherFuncSetCtxParams, null_set_ctx_params),
    FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),
    FN(kCipherFuncGettableCtxParams, null_gettable_ctx_param_list),
    FN(kCipherFuncSettableCtxParams, null_settable_ctx_param_list),
    {0, nullptr},
};
