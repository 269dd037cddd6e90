// AES-OCB (RFC 7253) for the default provider: a streaming AEAD over the OCB128 mode. The nonce
// is applied at the first update or final after init; associated data and message data wait in
// 16-byte buffers, since the mode treats a partial block as the last one.
#include <cstring>

#include "internal/aes.h"
#include "internal/builtin_providers.h"
#include "internal/ciphers_aes_modes.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/modes.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"

namespace {

constexpr size_t kOcbBlock = 16;
constexpr size_t kOcbDefaultIvLen = 12;
constexpr size_t kOcbMaxTagLen = 16;

// Tracks the nonce through one message. Init moves it to pending, update_iv to applied and the
// final step to finished, while a changed nonce length drops it back to none. Data can be
// processed in the applied state or on the way into it from pending.
enum IvState { kIvNone = 0, kIvPending = 1, kIvApplied = 2, kIvFinished = 3 };

// The generic cipher context must stay the first member, because aes_ocb_hw_initkey casts a
// pointer to it back to this struct and newctx passes the whole object to the generic setup.
struct PROV_AES_OCB_CIPHER_CTX {
  PROV_CIPHER_CTX base;
  // The OCB state is given the addresses of these two schedules at key setup, so a context cannot
  // be copied byte for byte without pointing the copy at its own pair.
  AES_KEY ks_enc, ks_dec;
  OCB128_CONTEXT ocb;
  int iv_state;
  unsigned int key_set : 1;
  // Length in bytes to produce or expect, 16 until a size-only "tag" parameter changes it.
  size_t taglen;
  size_t data_buf_len, aad_buf_len;
  // Holds the expected tag while decrypting and the computed one after an encrypting final.
  unsigned char tag[kOcbMaxTagLen];
  unsigned char data_buf[kOcbBlock];
  unsigned char aad_buf[kOcbBlock];
};

// Builds both AES schedules and then a fresh OCB state over them. Both directions are needed
// because OCB decryption runs the inverse cipher, while nonce and associated data use the forward
// one.
int aes_ocb_hw_initkey(PROV_CIPHER_CTX* vctx, const unsigned char* key, size_t keylen) {
  auto* ctx = reinterpret_cast<PROV_AES_OCB_CIPHER_CTX*>(vctx);
  // Releases what the previous key's state holds before init sets up a new one. With no earlier
  // key this works on the zeroed state from newctx.
  CRYPTO_ocb128_cleanup(&ctx->ocb);
  const tsrl::aes::Impl& impl = tsrl::aes::impl();
  const int bits = static_cast<int>(keylen * 8);
  if (impl.set_encrypt_key(key, bits, &ctx->ks_enc) < 0 ||
      impl.set_decrypt_key(key, bits, &ctx->ks_dec) < 0)
    return 0;
  if (!CRYPTO_ocb128_init(&ctx->ocb, &ctx->ks_enc, &ctx->ks_dec, impl.encrypt, impl.decrypt,
                          nullptr))
    return 0;
  // Set last, so a context whose first key setup fails stays unkeyed and update_iv refuses to run
  // it.
  ctx->key_set = 1;
  return 1;
}

constexpr PROV_CIPHER_HW kAesOcbHw = {aes_ocb_hw_initkey, nullptr, nullptr};

void* aes_ocb_newctx(size_t kbits) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<PROV_AES_OCB_CIPHER_CTX*>(TSRL_zalloc(sizeof(PROV_AES_OCB_CIPHER_CTX)));
  if (ctx == nullptr) return nullptr;
  // The sizes are in bits: a 128-bit block and a 12-byte nonce, which is 96 bits. They must agree
  // with what Alg::get_params reports for the same cipher.
  tsrl_cipher_generic_initkey(ctx, kbits, 128, kOcbDefaultIvLen * 8, kModeOcb,
                              kCipherFlagAead | kCipherFlagCustomIv, &kAesOcbHw, nullptr);
  ctx->taglen = kOcbMaxTagLen;
  return ctx;
}

// Accepts null. The mode state and the generic part let go of what they hold before the struct,
// with its key schedules and buffered data, is wiped and freed.
void aes_ocb_free_context(void* vctx) {
  auto* ctx = static_cast<PROV_AES_OCB_CIPHER_CTX*>(vctx);
  if (ctx == nullptr) return;
  CRYPTO_ocb128_cleanup(&ctx->ocb);
  tsrl_cipher_generic_reset_ctx(&ctx->base);
  TSRL_clear_free(ctx, sizeof(*ctx));
}

// Duplicates a context in the middle of a message: the byte copy carries over the nonce state, tag
// and buffered partial blocks, and the pointers that must not be shared are then replaced.
void* aes_ocb_dup_context(void* vctx) {
  auto* in = static_cast<PROV_AES_OCB_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ret = static_cast<PROV_AES_OCB_CIPHER_CTX*>(TSRL_malloc(sizeof(*in)));
  if (ret == nullptr) return nullptr;
  std::memcpy(ret, in, sizeof(*in));
  // The copy's OCB state gets its own table and points at the copy's schedules.
  ret->ocb.l = nullptr;
  if (in->key_set && !CRYPTO_ocb128_copy_ctx(&ret->ocb, &in->ocb, &ret->ks_enc, &ret->ks_dec)) {
    // Cleared again after a failed copy, and the struct is freed directly without the mode's
    // cleanup, so the source keeps its own table.
    ret->ocb.l = nullptr;
    TSRL_clear_free(ret, sizeof(*ret));
    return nullptr;
  }
  // The byte copy also brought over the source's MAC pointer and its allocation mark. Clearing
  // both keeps the copy from releasing memory that belongs to the source.
  ret->base.tlsmac = nullptr;
  ret->base.alloced = 0;
  return ret;
}

// Handles the parameters in a fixed order of tag, nonce length and key length, whatever their
// order in the array. A failure part way leaves the earlier ones applied.
int aes_ocb_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_AES_OCB_CIPHER_CTX*>(vctx);
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tag")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    if (p->data == nullptr) {
      // Only a size: the tag length to make or expect.
      if (p->data_size > kOcbMaxTagLen)
        return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_TAG_LENGTH);
      ctx->taglen = p->data_size;
    } else {
      // A tag value is an input for decryption alone; when encrypting, the final step computes it.
      if (ctx->base.enc) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
      // The length has to be agreed before the value. For a 12-byte tag, one call passes null data
      // with size 12, and a second call passes the 12 bytes; without the first, taglen is still 16
      // and the value is refused.
      if (p->data_size != ctx->taglen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_TAG_LENGTH);
      std::memcpy(ctx->tag, p->data, p->data_size);
    }
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "ivlen")) {
    size_t sz = 0;
    if (!TSRL_PARAM_get_size_t(p, &sz))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // OCB takes nonces of 1 to 15 bytes, since the nonce shares a 16-byte block with other bits.
    if (sz < 1 || sz > 15) return 0;
    // A nonce stored under another length is no longer usable, so a new one must be given.
    // Repeating the current length keeps the stored nonce.
    if (ctx->base.ivlen != sz) {
      ctx->base.ivlen = sz;
      ctx->iv_state = kIvNone;
    }
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keylen")) {
    size_t keylen = 0;
    if (!TSRL_PARAM_get_size_t(p, &keylen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // The key length is fixed by the chosen cipher. Naming the same length is accepted, and a
    // different one is an error.
    if (keylen != ctx->base.keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  }
  return 1;
}

// Starts a message in either direction. Key and nonce are each optional, so they may arrive in
// separate calls in either order; a null nonce leaves the stored nonce and its state as they were.
int aes_ocb_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                 size_t ivlen, const TSRL_PARAM params[], int enc) {
  auto* ctx = static_cast<PROV_AES_OCB_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // Partial blocks left from an abandoned message must not leak into the next one.
  ctx->aad_buf_len = 0;
  ctx->data_buf_len = 0;
  ctx->base.enc = enc ? 1 : 0;
  if (iv != nullptr) {
    if (ivlen != ctx->base.ivlen) {
      if (ivlen < 1 || ivlen > 15) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
      ctx->base.ivlen = ivlen;
    }
    if (!tsrl_cipher_generic_initiv(&ctx->base, iv, ivlen)) return 0;
    // The nonce is just stored here, because the key may not be set yet and the parameters below
    // can still change the tag length.
    ctx->iv_state = kIvPending;
  }
  if (key != nullptr) {
    if (keylen != ctx->base.keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    if (!aes_ocb_hw_initkey(&ctx->base, key, keylen)) return 0;
  }
  // Parameters come last, after the direction is known, since the tag check depends on it. An
  // "ivlen" here that differs from the nonce just given discards that nonce.
  return aes_ocb_set_ctx_params(ctx, params);
}

int aes_ocb_encrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                         const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  return aes_ocb_init(vctx, key, keylen, iv, ivlen, params, 1);
}
int aes_ocb_decrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                         const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  return aes_ocb_init(vctx, key, keylen, iv, ivlen, params, 0);
}

// The nonce waits for the key and the tag length; a finished message needs a new nonce.
int update_iv(PROV_AES_OCB_CIPHER_CTX* ctx) {
  if (!ctx->key_set) return 0;
  switch (ctx->iv_state) {
    case kIvApplied:
      return 1;
    case kIvPending:
      // The tag length goes into the nonce setup, so it must be settled before the first update; a
      // later change does not reach the state prepared here.
      if (CRYPTO_ocb128_setiv(&ctx->ocb, ctx->base.iv, ctx->base.ivlen, ctx->taglen) != 1) return 0;
      ctx->iv_state = kIvApplied;
      return 1;
    // Covers both no nonce and a finished message. Refusing the latter prevents a second message
    // under the same key and nonce, which would break OCB's guarantees.
    default:
      return 0;
  }
}

int aes_ocb_data_step(PROV_AES_OCB_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out,
                      size_t len) {
  return ctx->base.enc ? CRYPTO_ocb128_encrypt(&ctx->ocb, in, out, len)
                       : CRYPTO_ocb128_decrypt(&ctx->ocb, in, out, len);
}
// The unused output parameter gives this the same signature as aes_ocb_data_step, so the update
// can pick either through one function pointer.
int aes_ocb_aad_step(PROV_AES_OCB_CIPHER_CTX* ctx, const unsigned char* in, unsigned char*,
                     size_t len) {
  return CRYPTO_ocb128_aad(&ctx->ocb, in, len) == 1;
}

// Feeds whole blocks to the mode and keeps the remainder for later. A null output selects
// associated data, which has its own buffer, so the two kinds of input may be interleaved. With 5
// bytes held and 30 given, 11 complete the held block, 16 go straight through and 3 are kept, so
// 32 bytes are produced.
int aes_ocb_block_update_internal(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                                  const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_AES_OCB_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !update_iv(ctx)) return 0;
  if (inl == 0) {
    *outl = 0;
    return 1;
  }
  const bool aad = out == nullptr;
  unsigned char* buf = aad ? ctx->aad_buf : ctx->data_buf;
  size_t* buflen = aad ? &ctx->aad_buf_len : &ctx->data_buf_len;
  auto step = aad ? aes_ocb_aad_step : aes_ocb_data_step;
  size_t nextblocks;
  // Held bytes come first in the stream, so they are topped up before new input is used. With
  // nothing held, the mask rounds down to whole blocks: 37 gives 32, leaving 5.
  if (*buflen > 0)
    nextblocks = tsrl_cipher_fillblock(buf, buflen, kOcbBlock, &in, &inl);
  else
    nextblocks = inl & ~(kOcbBlock - 1);
  size_t produced = 0;
  // Short input may not fill the block: 5 held plus 4 new makes 9, so nothing is processed and the
  // call succeeds with zero output.
  if (*buflen == kOcbBlock) {
    if (!aad && outsize < kOcbBlock)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    if (!step(ctx, buf, out, kOcbBlock))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
    *buflen = 0;
    if (!aad) out += kOcbBlock;
    produced = kOcbBlock;
  }
  if (nextblocks > 0) {
    // The room needed includes the block already written from the buffer, because outsize counts
    // from the start of the caller's output.
    if (!aad && outsize < produced + nextblocks)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    if (!step(ctx, in, out, nextblocks))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
    in += nextblocks;
    inl -= nextblocks;
    produced += nextblocks;
  }
  // Fewer than 16 bytes remain here. They wait for the next update or for the final step, which is
  // the one place a partial block reaches the mode.
  if (inl != 0 && !tsrl_cipher_trailingdata(buf, buflen, kOcbBlock, &in, &inl)) return 0;
  *outl = produced;
  return 1;
}

// Flushes both partial blocks, then makes the tag or checks it. Decrypting updates have already
// written plaintext by this point, so the caller may rely on it only once this returns 1.
int aes_ocb_final_step(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* ctx = static_cast<PROV_AES_OCB_CIPHER_CTX*>(vctx);
  // The nonce is applied here too, so a message without any update still gets a tag.
  if (!tsrl_prov_is_running() || !update_iv(ctx)) return 0;
  *outl = 0;
  if (ctx->data_buf_len > 0) {
    // The caller's room must hold the partial block written here.
    if (out == nullptr || outsize < ctx->data_buf_len) return 0;
    if (!aes_ocb_data_step(ctx, ctx->data_buf, out, ctx->data_buf_len)) return 0;
    *outl = ctx->data_buf_len;
    ctx->data_buf_len = 0;
  }
  // Associated data may follow the message data because OCB sums it separately and joins it in at
  // the tag.
  if (ctx->aad_buf_len > 0) {
    if (!aes_ocb_aad_step(ctx, ctx->aad_buf, nullptr, ctx->aad_buf_len)) return 0;
    ctx->aad_buf_len = 0;
  }
  if (ctx->base.enc) {
    if (CRYPTO_ocb128_tag(&ctx->ocb, ctx->tag, ctx->taglen) <= 0) return 0;
  } else {
    // The finish call reports a match as 0, unlike the other mode calls, where success is 1. A
    // zero tag length is refused because it would compare nothing.
    if (ctx->taglen == 0 || CRYPTO_ocb128_finish(&ctx->ocb, ctx->tag, ctx->taglen) != 0) return 0;
  }
  ctx->iv_state = kIvFinished;
  return 1;
}

int aes_ocb_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                   const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_AES_OCB_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !ctx->key_set) return 0;
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  if (!aes_ocb_data_step(ctx, in, out, inl))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  *outl = inl;
  return 1;
}

int set_iv_param(TSRL_PARAM* p, unsigned char* iv, size_t ivlen) {
  if (p->data_type == TSRL_PARAM_OCTET_PTR) return TSRL_PARAM_set_octet_ptr(p, iv, ivlen);
  return TSRL_PARAM_set_octet_string(p, iv, ivlen);
}

int aes_ocb_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_AES_OCB_CIPHER_CTX*>(vctx);
  struct Size {
    const char* key;
    size_t v;
  };
  for (const Size& s : {Size{"ivlen", ctx->base.ivlen}, Size{"keylen", ctx->base.keylen},
                        Size{"taglen", ctx->taglen}})
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, s.key); p && !TSRL_PARAM_set_size_t(p, s.v))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  // Reports the nonce as first given under "iv" and the working copy under "updated-iv". The first
  // letter of the name tells the two apart, so a further name in this list needs a different test.
  for (const char* key : {"iv", "updated-iv"}) {
    TSRL_PARAM* p = TSRL_PARAM_locate(params, key);
    if (p == nullptr) continue;
    if (p->data_size < ctx->base.ivlen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
    unsigned char* iv = key[0] == 'i' ? ctx->base.original_iv : ctx->base.iv;
    if (!set_iv_param(p, iv, ctx->base.ivlen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "tag")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // The tag can be read back when encrypting, and with exactly the agreed length. It is filled
    // in by the final step, so it has to be read after that.
    if (!ctx->base.enc || p->data_size != ctx->taglen)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_TAG_LENGTH);
    std::memcpy(p->data, ctx->tag, ctx->taglen);
    p->return_size = ctx->taglen;
  }
  return 1;
}

const TSRL_PARAM kOcbGettable[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"ivlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"taglen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"iv", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"updated-iv", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"tag", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
// There is no "taglen" entry: the length is set through "tag" with null data. "keylen" is listed
// although it can just confirm the fixed value.
const TSRL_PARAM kOcbSettable[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"ivlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"tag", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* aes_ocb_gettable_ctx_list(void*, void*) { return kOcbGettable; }
const TSRL_PARAM* aes_ocb_settable_ctx_list(void*, void*) { return kOcbSettable; }

// Binds the key size at compile time, because the dispatch entry for newctx has no argument for
// it.
template <size_t Kbits>
struct Alg {
  static void* newctx(void*) { return aes_ocb_newctx(Kbits); }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, kModeOcb, kCipherFlagAead | kCipherFlagCustomIv,
                                          Kbits, 128, kOcbDefaultIvLen * 8);
  }
};

}  // namespace

#define FN TSRL_DISPATCH_ENTRY
// Defines one dispatch table, closed by a zero entry. The extern keyword is needed because a const
// array at namespace scope would otherwise have internal linkage.
#define AES_OCB_CIPHER(name, kbits)                                       \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                \
      FN(kCipherFuncNewctx, Alg<kbits>::newctx),                          \
      FN(kCipherFuncEncryptInit, aes_ocb_encrypt_init),                   \
      FN(kCipherFuncDecryptInit, aes_ocb_decrypt_init),                   \
      FN(kCipherFuncUpdate, aes_ocb_block_update_internal),               \
      FN(kCipherFuncFinal, aes_ocb_final_step),                           \
      FN(kCipherFuncCipher, aes_ocb_cipher),                              \
      FN(kCipherFuncFreectx, aes_ocb_free_context),                       \
      FN(kCipherFuncDupctx, aes_ocb_dup_context),                         \
      FN(kCipherFuncGetParams, Alg<kbits>::get_params),                   \
      FN(kCipherFuncGetCtxParams, aes_ocb_get_ctx_params),                \
      FN(kCipherFuncSetCtxParams, aes_ocb_set_ctx_params),                \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params), \
      FN(kCipherFuncGettableCtxParams, aes_ocb_gettable_ctx_list),        \
      FN(kCipherFuncSettableCtxParams, aes_ocb_settable_ctx_list),        \
      {0, nullptr},                                                       \
  };

// The three tables differ in the two Alg functions alone and share the remaining handlers.
AES_OCB_CIPHER(aes256ocb, 256)
AES_OCB_CIPHER(aes192ocb, 192)
AES_OCB_CIPHER(aes128ocb, 128)
