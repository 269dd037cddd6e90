// "CMAC" over a fetched CBC cipher through the CMAC routines, and "GMAC": the GCM tag of data fed
// entirely as associated data to a fetched GCM cipher.
#include <climits>
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/cmac.h"
#include "internal/err_raise.h"
#include "internal/macs.h"
#include "internal/mem.h"
#include "internal/provider_cipher.h"
#include "internal/provider_ctx.h"
#include "tessrel/cmac.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

// ---- CMAC ----

struct CmacCtx {
  // Kept to reach the library context when a cipher is fetched; cmac_free does not release it.
  PROV_CTX* provctx;
  CMAC_CTX* ctx;
  // Holds a cipher only between the "cipher" parameter and the next key: cmac_setkey hands it to
  // the CMAC context and then resets it.
  PROV_CIPHER cipher;
};

// The block is zeroed, so cipher starts out empty and can be reset or copied before anything is
// loaded. A context that leaves here has a non-null ctx, which the other functions rely on.
void* cmac_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* m = static_cast<CmacCtx*>(TSRL_zalloc(sizeof(CmacCtx)));
  if (m == nullptr) return nullptr;
  if ((m->ctx = CMAC_CTX_new()) == nullptr) {
    TSRL_free(m);
    return nullptr;
  }
  m->provctx = static_cast<PROV_CTX*>(provctx);
  return m;
}

// Accepts null. The members go first, since the block that holds them is freed last.
void cmac_free(void* vctx) {
  auto* m = static_cast<CmacCtx*>(vctx);
  if (m == nullptr) return;
  CMAC_CTX_free(m->ctx);
  tsrl_prov_cipher_reset(&m->cipher);
  TSRL_free(m);
}

// Builds a fresh context and copies the running CMAC state into it, so both can continue the same
// message independently. A half-made copy is torn down with cmac_free.
void* cmac_dup(void* vsrc) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* src = static_cast<CmacCtx*>(vsrc);
  auto* dst = static_cast<CmacCtx*>(cmac_new(src->provctx));
  if (dst == nullptr) return nullptr;
  if (!CMAC_CTX_copy(dst->ctx, src->ctx) || !tsrl_prov_cipher_copy(&dst->cipher, &src->cipher)) {
    cmac_free(dst);
    return nullptr;
  }
  return dst;
}

// Keys the CMAC context with the loaded cipher. The cipher is reset whether or not keying
// succeeded, so a later key without a new "cipher" parameter works from what m->ctx already holds.
int cmac_setkey(CmacCtx* m, const unsigned char* key, size_t keylen) {
  const int ok = tsrl_cmac_init(m->ctx, key, keylen, tsrl_prov_cipher_get0_cipher(&m->cipher),
                                tsrl_prov_cipher_get0_engine(&m->cipher), nullptr);
  tsrl_prov_cipher_reset(&m->cipher);
  return ok;
}

// The order is fixed: "cipher" is loaded before "key" is looked at, because keying consumes the
// cipher. Null params are a successful no-op.
int cmac_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* m = static_cast<CmacCtx*>(vctx);
  if (params == nullptr) return 1;
  if (TSRL_PARAM_locate_const(params, "cipher") != nullptr) {
    if (!tsrl_prov_cipher_load_from_params(&m->cipher, params,
                                           tsrl_prov_ctx_get0_libctx(m->provctx)))
      return 0;
    // CMAC is defined on CBC chaining with a zero IV, so a cipher in another mode is refused
    // before it can be keyed.
    if (EVP_CIPHER_get_mode(tsrl_prov_cipher_get0_cipher(&m->cipher)) != EVP_CIPH_CBC_MODE)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_MODE);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "key")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING) return 0;
    return cmac_setkey(m, static_cast<const unsigned char*>(p->data), p->data_size);
  }
  return 1;
}

// Parameters come first so that a cipher named in them is in place when the key argument is used.
// A key given here is applied after one given in params and so replaces it.
int cmac_init(void* vctx, const unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* m = static_cast<CmacCtx*>(vctx);
  if (!tsrl_prov_is_running() || !cmac_set_ctx_params(m, params)) return 0;
  if (key != nullptr) return cmac_setkey(m, key, keylen);
  // With no key, the call restarts the CMAC under the key already set, ready for another message.
  return CMAC_Init(m->ctx, nullptr, 0, nullptr, nullptr);
}

int cmac_update(void* vctx, const unsigned char* data, size_t datalen) {
  return CMAC_Update(static_cast<CmacCtx*>(vctx)->ctx, data, datalen);
}

int cmac_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* m = static_cast<CmacCtx*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // A caller of the dispatch table directly is held to the MAC size too.
  size_t need = 0;
  // The first call has a null output and only asks for the length. With AES need becomes 16, so an
  // outsize of 15 fails before anything is written.
  if (!CMAC_Final(m->ctx, nullptr, &need) || outsize < need) return 0;
  return CMAC_Final(m->ctx, out, outl);
}

// A CMAC is one cipher block long, so "size" and "block-size" get the same number: 16 for AES, and
// 0 while no cipher is set.
int cmac_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* m = static_cast<CmacCtx*>(vctx);
  EVP_CIPHER_CTX* cctx = CMAC_CTX_get0_cipher_ctx(m->ctx);
  const size_t b = EVP_CIPHER_CTX_get0_cipher(cctx) != nullptr
                       ? static_cast<size_t>(EVP_CIPHER_CTX_get_block_size(cctx))
                       : 0;
  for (const char* key : {"size", "block-size"})
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, key); p && !TSRL_PARAM_set_size_t(p, b)) return 0;
  return 1;
}

const TSRL_PARAM kCmacGettableCtx[] = {TSRL_MAC_UINT_PARAM("size"),
                                       TSRL_MAC_UINT_PARAM("block-size"), TSRL_MAC_END_PARAM};
// "properties" has no branch of its own in cmac_set_ctx_params; the whole array goes to the cipher
// loader.
const TSRL_PARAM kCmacSettableCtx[] = {
    {"cipher", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"properties", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    TSRL_MAC_OCTET_PARAM("key"),
    TSRL_MAC_END_PARAM};
const TSRL_PARAM* cmac_gettable_ctx_params(void*, void*) { return kCmacGettableCtx; }
const TSRL_PARAM* cmac_settable_ctx_params(void*, void*) { return kCmacSettableCtx; }

// ---- GMAC ----

constexpr size_t kGmacTag = 16;

// Unlike the CMAC context, this one keeps its loaded cipher until another is loaded or the context
// is freed. The key and IV live in ctx, which is owned here and is made by gmac_new.
struct GmacCtx {
  PROV_CTX* provctx;
  EVP_CIPHER_CTX* ctx;
  PROV_CIPHER cipher;
};

// Follows cmac_new: zeroed block, then the cipher context, with the block freed again if that
// fails.
void* gmac_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* m = static_cast<GmacCtx*>(TSRL_zalloc(sizeof(GmacCtx)));
  if (m == nullptr) return nullptr;
  if ((m->ctx = EVP_CIPHER_CTX_new()) == nullptr) {
    TSRL_free(m);
    return nullptr;
  }
  m->provctx = static_cast<PROV_CTX*>(provctx);
  return m;
}

void gmac_free(void* vctx) {
  auto* m = static_cast<GmacCtx*>(vctx);
  if (m == nullptr) return;
  EVP_CIPHER_CTX_free(m->ctx);
  tsrl_prov_cipher_reset(&m->cipher);
  TSRL_free(m);
}

// Copies the cipher context with its key, IV and any data already absorbed, then the loaded
// cipher. Failure of either copy frees the new context.
void* gmac_dup(void* vsrc) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* src = static_cast<GmacCtx*>(vsrc);
  auto* dst = static_cast<GmacCtx*>(gmac_new(src->provctx));
  if (dst == nullptr) return nullptr;
  if (!EVP_CIPHER_CTX_copy(dst->ctx, src->ctx) ||
      !tsrl_prov_cipher_copy(&dst->cipher, &src->cipher)) {
    gmac_free(dst);
    return nullptr;
  }
  return dst;
}

// The expected length comes from the cipher bound to ctx, so "cipher" must be processed first.
// With AES-256-GCM that is 32 bytes, and a 16-byte key is refused. The null cipher and IV
// arguments leave those two as they are.
int gmac_setkey(GmacCtx* m, const unsigned char* key, size_t keylen) {
  if (keylen != static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(m->ctx)))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  return EVP_EncryptInit_ex(m->ctx, nullptr, nullptr, key, nullptr);
}

// Handles "cipher", then "key", then "iv", each step building on the one before. Steps already
// done stay in effect when a later one fails.
int gmac_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* m = static_cast<GmacCtx*>(vctx);
  if (params == nullptr) return 1;
  if (m->ctx == nullptr) return 0;
  if (TSRL_PARAM_locate_const(params, "cipher") != nullptr) {
    if (!tsrl_prov_cipher_load_from_params(&m->cipher, params,
                                           tsrl_prov_ctx_get0_libctx(m->provctx)))
      return 0;
    if (EVP_CIPHER_get_mode(tsrl_prov_cipher_get0_cipher(&m->cipher)) != EVP_CIPH_GCM_MODE)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_MODE);
    // Binds the cipher without key or IV, which gives the context the key length that gmac_setkey
    // compares against.
    if (!EVP_EncryptInit_ex(m->ctx, tsrl_prov_cipher_get0_cipher(&m->cipher),
                            tsrl_prov_cipher_get0_engine(&m->cipher), nullptr, nullptr))
      return 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "key")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING ||
        !gmac_setkey(m, static_cast<const unsigned char*>(p->data), p->data_size))
      return 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "iv")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING || p->data_size > INT_MAX) return 0;
    // The IV length has to be set before the IV itself, because the init call reads as many bytes
    // as the context expects. A 16-byte IV would otherwise be cut to the GCM default of 12. The
    // ctrl can fail with zero or a negative value, hence the <= 0 test.
    if (EVP_CIPHER_CTX_ctrl(m->ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(p->data_size),
                            nullptr) <= 0)
      return 0;
    return EVP_EncryptInit_ex(m->ctx, nullptr, nullptr, nullptr,
                              static_cast<const unsigned char*>(p->data))
               ? 1
               : 0;
  }
  return 1;
}

// An "iv" in params is applied before a key passed as an argument.
int gmac_init(void* vctx, const unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* m = static_cast<GmacCtx*>(vctx);
  if (!tsrl_prov_is_running() || !gmac_set_ctx_params(m, params)) return 0;
  if (key == nullptr) return EVP_EncryptInit_ex(m->ctx, nullptr, nullptr, nullptr, nullptr);
  return gmac_setkey(m, key, keylen);
}

// A null output pointer tells a GCM cipher that the input is associated data: it is authenticated
// and yields no ciphertext. An empty update returns before reaching the cipher.
int gmac_update(void* vctx, const unsigned char* data, size_t datalen) {
  auto* m = static_cast<GmacCtx*>(vctx);
  if (datalen == 0) return 1;
  int outl;
  // The cipher call takes an int length. 2147483657 bytes go in as 2147483647 and then 10; exactly
  // INT_MAX bytes skip the loop and go in the last call.
  while (datalen > INT_MAX) {
    if (!EVP_EncryptUpdate(m->ctx, nullptr, &outl, data, INT_MAX)) return 0;
    data += INT_MAX;
    datalen -= INT_MAX;
  }
  return EVP_EncryptUpdate(m->ctx, nullptr, &outl, data, static_cast<int>(datalen));
}

// Finishing the encryption must come before the tag is read, since that is when the tag is
// computed. Nothing was encrypted, so the final call adds no output and the tag alone fills the
// first 16 bytes of out.
int gmac_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* m = static_cast<GmacCtx*>(vctx);
  if (!tsrl_prov_is_running() || outsize < kGmacTag) return 0;
  int hlen = 0;
  if (!EVP_EncryptFinal_ex(m->ctx, out, &hlen)) return 0;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("tag", out, kGmacTag),
                    TSRL_PARAM_construct_end()};
  if (!EVP_CIPHER_CTX_get_params(m->ctx, p)) return 0;
  *outl = kGmacTag;
  return 1;
}

// The tag length is fixed, so the size can be answered with no context and before a cipher is
// chosen. Not asking for "size" counts as success.
int gmac_get_params(TSRL_PARAM params[]) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "size");
  return p == nullptr || TSRL_PARAM_set_size_t(p, kGmacTag);
}

const TSRL_PARAM kGmacGettable[] = {TSRL_MAC_UINT_PARAM("size"), TSRL_MAC_END_PARAM};
const TSRL_PARAM kGmacSettableCtx[] = {
    {"cipher", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"properties", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    TSRL_MAC_OCTET_PARAM("key"),
    TSRL_MAC_OCTET_PARAM("iv"),
    TSRL_MAC_END_PARAM};
const TSRL_PARAM* gmac_gettable_params(void*) { return kGmacGettable; }
const TSRL_PARAM* gmac_settable_ctx_params(void*, void*) { return kGmacSettableCtx; }

}  // namespace

// Size queries go through a context here because the answer depends on the cipher. The zero entry
// ends the table.
const TSRL_DISPATCH tsrl_cmac_functions[] = {
    TSRL_MAC_FN(TSRL_FUNC_MAC_NEWCTX, cmac_new),
    TSRL_MAC_FN(TSRL_FUNC_MAC_DUPCTX, cmac_dup),
    TSRL_MAC_FN(TSRL_FUNC_MAC_FREECTX, cmac_free),
    TSRL_MAC_FN(TSRL_FUNC_MAC_INIT, cmac_init),
    TSRL_MAC_FN(TSRL_FUNC_MAC_UPDATE, cmac_update),
    TSRL_MAC_FN(TSRL_FUNC_MAC_FINAL, cmac_final),
    TSRL_MAC_FN(TSRL_FUNC_MAC_GETTABLE_CTX_PARAMS, cmac_gettable_ctx_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_GET_CTX_PARAMS, cmac_get_ctx_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_SETTABLE_CTX_PARAMS, cmac_settable_ctx_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_SET_CTX_PARAMS, cmac_set_ctx_params),
    {0, nullptr},
};

// Publishes the size through the context-free parameter entries, unlike the CMAC table.
const TSRL_DISPATCH tsrl_gmac_functions[] = {
    TSRL_MAC_FN(TSRL_FUNC_MAC_NEWCTX, gmac_new),
    TSRL_MAC_FN(TSRL_FUNC_MAC_DUPCTX, gmac_dup),
    TSRL_MAC_FN(TSRL_FUNC_MAC_FREECTX, gmac_free),
    TSRL_MAC_FN(TSRL_FUNC_MAC_INIT, gmac_init),
    TSRL_MAC_FN(TSRL_FUNC_MAC_UPDATE, gmac_update),
    TSRL_MAC_FN(TSRL_FUNC_MAC_FINAL, gmac_final),
    TSRL_MAC_FN(TSRL_FUNC_MAC_GETTABLE_PARAMS, gmac_gettable_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_GET_PARAMS, gmac_get_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_SETTABLE_CTX_PARAMS, gmac_settable_ctx_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_SET_CTX_PARAMS, gmac_set_ctx_params),
    {0, nullptr},
};
