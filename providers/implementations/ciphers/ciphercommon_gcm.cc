// The GCM provider framework (NIST SP 800-38D): the IV state of a message, IV generation, the
// parameters, and the TLS 1.2 record form (RFC 5288: a 4-byte fixed IV part, an 8-byte explicit
// part sent with each record, the tag after the payload).
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/ciphercommon_aead.h"
#include "internal/err_raise.h"
#include "internal/param_names.h"
#include "internal/provider_ctx.h"
#include "internal/tls_record.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"

namespace {

namespace rec = tsrl::tls_record;

// The TLS record module drives the GCM state through the cipher's hardware table.
bool gcm_hw_setiv(void* c, const unsigned char* iv, size_t ivlen) {
  auto* ctx = static_cast<PROV_GCM_CTX*>(c);
  // Loads the IV given by the record module without touching iv_state; the callers in this file
  // update that themselves.
  return ctx->hw->setiv(ctx, iv, ivlen) != 0;
}
bool gcm_hw_one_shot(void* c, unsigned char* aad, size_t aad_len, const unsigned char* in,
                     size_t len, unsigned char* out, unsigned char* tag) {
  auto* ctx = static_cast<PROV_GCM_CTX*>(c);
  // The tag length is fixed at rec::kTagLen for records, independent of ctx->taglen.
  return ctx->hw->oneshot(ctx, aad, aad_len, in, len, out, tag, rec::kTagLen) != 0;
}
rec::GcmOps gcm_ops(PROV_GCM_CTX* ctx) { return {ctx, gcm_hw_setiv, gcm_hw_one_shot}; }
// Built anew for each call, so the module sees the current ivlen and iv_gen.
rec::GcmIv gcm_iv(PROV_GCM_CTX* ctx) { return {ctx->iv, ctx->ivlen, ctx->iv_gen != 0}; }

// Random IVs shorter than 12 bytes (96 bits) are refused, since the chance of a repeat under one
// key would grow too large. Success leaves the IV buffered, not yet loaded into the GCM state, and
// sets the flag reported by kParamIdxIvGenerated.
int gcm_iv_generate_random(PROV_GCM_CTX* ctx) {
  if (ctx->ivlen < 12) return 0;
  if (!tsrl_prov_cipher_random(ctx->libctx, ctx->iv, ctx->ivlen)) return 0;
  ctx->iv_state = kIvStateBuffered;
  ctx->iv_gen_rand = 1;
  return 1;
}

int gcm_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
             size_t ivlen, const TSRL_PARAM params[], int enc) {
  auto* ctx = static_cast<PROV_GCM_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // Set before the parameters are handled, because the tag and TLS IV handlers decide by
  // direction.
  ctx->enc = enc ? 1 : 0;
  if (iv != nullptr) {
    if (ivlen == 0 || ivlen > sizeof(ctx->iv))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
    // Unlike the CCM init, this adopts the length of the IV it is given; any size from 1 byte to
    // the whole of ctx->iv is accepted.
    ctx->ivlen = ivlen;
    std::memcpy(ctx->iv, iv, ivlen);
    // The IV is only stored here. gcm_run loads it on first use, so the IV may be given before the
    // key.
    ctx->iv_state = kIvStateBuffered;
  }
  if (key != nullptr) {
    if (keylen != ctx->keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    if (!ctx->hw->setkey(ctx, key, ctx->keylen)) return 0;
    // A new key starts a new count of TLS records.
    ctx->tls_enc_records = 0;
  }
  // Parameters come last and so act on the IV just stored. If a 12-byte IV comes with an ivlen
  // parameter of 16, the state becomes finished and gcm_run refuses to work until another IV is
  // set.
  return tsrl_gcm_set_ctx_params(ctx, params);
}

// The explicit part of the next record's IV, then the counter in the IV's last 8 bytes moves
// on; the record is protected with the IV as it was before the increment.
int gcm_next_tls_iv(PROV_GCM_CTX* ctx, unsigned char* out, size_t olen) {
  if (!ctx->key_set || !rec::gcm_next_iv(gcm_ops(ctx), gcm_iv(ctx), out, olen)) return 0;
  // Marks the IV as loaded, so that gcm_run does not load ctx->iv again after the counter has
  // moved on.
  ctx->iv_state = kIvStateCopied;
  return 1;
}

int gcm_set_tls_iv_invocation(PROV_GCM_CTX* ctx, const unsigned char* in, size_t inl) {
  // This is the receiving side's counterpart of gcm_next_tls_iv: it needs the fixed part set
  // beforehand (iv_gen), a key, and a context set up for decryption.
  if (!ctx->iv_gen || !ctx->key_set || ctx->enc) return 0;
  // Only the invocation part may be replaced: anything longer would reach before the IV.
  if (inl > ctx->ivlen || inl > ctx->ivlen - rec::kFixedIvLen) return 0;
  // The bytes go at the end of the IV. With a 12-byte IV and 8 bytes of input they land at offset
  // 4, directly behind the fixed part.
  std::memcpy(ctx->iv + ctx->ivlen - inl, in, inl);
  if (!ctx->hw->setiv(ctx, ctx->iv, ctx->ivlen)) return 0;
  ctx->iv_state = kIvStateCopied;
  return 1;
}

int gcm_tls_fixed_iv(PROV_GCM_CTX* ctx, const unsigned char* iv, size_t len) {
  // A length of SIZE_MAX means that iv holds a complete IV of ivlen bytes, which is taken over
  // whole with no random part.
  if (len == SIZE_MAX) {
    std::memcpy(ctx->iv, iv, ctx->ivlen);
    ctx->iv_gen = 1;
    ctx->iv_state = kIvStateBuffered;
    return 1;
  }
  if (!rec::gcm_fixed_iv_fits(ctx->ivlen, len)) return 0;
  if (len > 0) std::memcpy(ctx->iv, iv, len);
  // When encrypting, the remaining bytes start at a random value: with ivlen 12 and len 4, 8 bytes
  // are drawn at offset 4. A decrypting context leaves them alone, as they arrive with each
  // record.
  if (ctx->enc) {
    if (!tsrl_prov_cipher_random(ctx->libctx, ctx->iv + len, ctx->ivlen - len)) return 0;
    ctx->iv_gen_rand = 1;
  }
  // Enables the TLS IV operations; gcm_set_tls_iv_invocation refuses to run without it.
  ctx->iv_gen = 1;
  ctx->iv_state = kIvStateBuffered;
  return 1;
}

// Stores the record header for the next cipher call and returns the tag length as the padding a
// record needs. The caller treats 0 as failure.
int gcm_tls_aad_init(PROV_GCM_CTX* ctx, const unsigned char* aad, size_t aad_len) {
  if (!tsrl_prov_is_running() || aad_len != rec::kAadLen) return 0;
  // This value is what makes gcm_run choose the record path. gcm_tls_cipher sets it back to
  // SIZE_MAX, so every record needs its own AAD.
  ctx->tls_aad_len = aad_len;
  size_t len;
  if (!rec::take_aad(ctx->buf, aad, rec::kExplicitIvLen, rec::kTagLen, ctx->enc != 0, &len))
    return 0;
  return static_cast<int>(rec::kTagLen);
}

int gcm_tls_record(PROV_GCM_CTX* ctx, unsigned char* out, size_t* padlen, const unsigned char* in,
                   size_t len) {
  // The record is transformed in place, so both pointers must be equal.
  if (!tsrl_prov_is_running() || !ctx->key_set || out != in) return 0;
  // The record counter is passed by address so that the module can keep it across calls; gcm_init
  // sets it to zero when a key is set.
  switch (rec::gcm_record(gcm_ops(ctx), gcm_iv(ctx), &ctx->tls_enc_records, ctx->enc != 0, ctx->buf,
                          ctx->tls_aad_len, out, len, padlen)) {
    case rec::Status::kOk:
      return 1;
    case rec::Status::kTooManyRecords:
      // This failure gets its own error reason, so a caller can tell an exhausted key from a
      // record that failed to process.
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_TOO_MANY_RECORDS);
    case rec::Status::kFailed:
      break;
  }
  return 0;
}

// One record per "tlsaad": whatever the outcome, the IV is used up and the AAD cleared.
int gcm_tls_cipher(PROV_GCM_CTX* ctx, unsigned char* out, size_t* padlen, const unsigned char* in,
                   size_t len) {
  const int rv = gcm_tls_record(ctx, out, padlen, in, len);
  if (!rv) *padlen = 0;
  // The finished state stops an ordinary message from reusing this IV but does not block the next
  // record, because gcm_run tests tls_aad_len before iv_state.
  ctx->iv_state = kIvStateFinished;
  ctx->tls_aad_len = SIZE_MAX;
  return rv;
}

// Drives the IV through its states: uninitialised, buffered in ctx->iv, copied into the GCM state,
// finished. An encryption with no IV passes through all of them: one is generated, loaded by the
// buffered branch, and retired by the final call.
int gcm_run(PROV_GCM_CTX* ctx, unsigned char* out, size_t* padlen, const unsigned char* in,
            size_t len) {
  *padlen = 0;
  if (ctx->tls_aad_len != SIZE_MAX) return gcm_tls_cipher(ctx, out, padlen, in, len);
  if (!ctx->key_set || ctx->iv_state == kIvStateFinished) return 0;
  if (ctx->iv_state == kIvStateUninitialised) {
    // Only encryption may invent an IV; a decryption has to be told the one that was used.
    if (!ctx->enc || !gcm_iv_generate_random(ctx)) return 0;
  }
  if (ctx->iv_state == kIvStateBuffered) {
    if (!ctx->hw->setiv(ctx, ctx->iv, ctx->ivlen)) return 0;
    ctx->iv_state = kIvStateCopied;
  }
  // A null in means the end of the message. Otherwise a null out marks the input as associated
  // data, which GCM requires before any payload.
  if (in != nullptr) {
    if (out == nullptr) {
      if (!ctx->hw->aadupdate(ctx, in, len)) return 0;
    } else {
      if (!ctx->hw->cipherupdate(ctx, in, len, out)) return 0;
    }
    *padlen = len;
    return 1;
  }
  // A decryption cannot finish until the expected tag has been set, as there would be nothing to
  // compare with.
  if (!ctx->enc && ctx->taglen == SIZE_MAX) return 0;
  // ctx->buf works in both directions: encryption writes the computed tag there, decryption
  // supplies the expected one from it.
  if (!ctx->hw->cipherfinal(ctx, ctx->buf)) return 0;
  // Retires the IV, because encrypting two messages with the same key and IV breaks both the
  // secrecy and the authentication of GCM.
  ctx->iv_state = kIvStateFinished;
  return 1;
}

int set_iv_param(TSRL_PARAM* p, unsigned char* iv, size_t len) {
  if (p->data_type == TSRL_PARAM_OCTET_PTR) return TSRL_PARAM_set_octet_ptr(p, iv, len);
  return TSRL_PARAM_set_octet_string(p, iv, len);
}

}  // namespace

// SIZE_MAX marks both the tag length and the TLS AAD length as not set, since 0 could be taken for
// a real length. The IV defaults to 12 bytes, the size GCM uses directly without hashing it first.
void tsrl_gcm_initctx(void* provctx, PROV_GCM_CTX* ctx, size_t keybits, const PROV_GCM_HW* hw) {
  ctx->pad = 1;
  ctx->mode = kModeGcm;
  ctx->taglen = SIZE_MAX;
  ctx->tls_aad_len = SIZE_MAX;
  ctx->ivlen = 12;
  ctx->keylen = keybits / 8;
  ctx->hw = hw;
  ctx->libctx =
      provctx != nullptr ? tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx)) : nullptr;
}

int tsrl_gcm_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                   size_t ivlen, const TSRL_PARAM params[]) {
  return gcm_init(vctx, key, keylen, iv, ivlen, params, 1);
}

int tsrl_gcm_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                   size_t ivlen, const TSRL_PARAM params[]) {
  return gcm_init(vctx, key, keylen, iv, ivlen, params, 0);
}

// Walks the caller's array and fills in each entry it recognises. Unknown names are skipped
// without error, and a failure stops the walk with earlier entries already written.
int tsrl_gcm_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_GCM_CTX*>(vctx);
  for (TSRL_PARAM* p = params; p != nullptr && p->key != nullptr; ++p) {
    switch (tsrl_param_name_index(p->key)) {
      case kParamIdxIvlen:
        if (!TSRL_PARAM_set_size_t(p, ctx->ivlen))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        break;
      case kParamIdxKeylen:
        if (!TSRL_PARAM_set_size_t(p, ctx->keylen))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        break;
      case kParamIdxTaglen: {
        // Until a tag has been set or computed, the largest size is reported in place of the
        // SIZE_MAX marker.
        const size_t taglen = ctx->taglen != SIZE_MAX ? ctx->taglen : kGcmTagMaxSize;
        if (!TSRL_PARAM_set_size_t(p, taglen))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        break;
      }
      case kParamIdxIv:
      case kParamIdxUpdatedIv:
        // Before an IV has been given or generated there is nothing meaningful to return, so the
        // request fails.
        if (ctx->iv_state == kIvStateUninitialised) return 0;
        if (ctx->ivlen > p->data_size) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
        if (!set_iv_param(p, ctx->iv, ctx->ivlen))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        break;
      case kParamIdxTlsAadPad:
        if (!TSRL_PARAM_set_size_t(p, ctx->tls_aad_pad_sz))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        break;
      case kParamIdxTag: {
        const size_t sz = p->data_size;
        // The tag exists only after an encryption has finished, which is when the final step sets
        // taglen. A smaller buffer is allowed: a size of 12 yields the first 12 bytes.
        if (sz == 0 || sz > kGcmTagMaxSize || !ctx->enc || ctx->taglen == SIZE_MAX)
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_TAG);
        if (!TSRL_PARAM_set_octet_string(p, ctx->buf, sz))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        break;
      }
      case kParamIdxTlsIvGen:
        if (p->data == nullptr || p->data_type != TSRL_PARAM_OCTET_STRING ||
            !gcm_next_tls_iv(ctx, static_cast<unsigned char*>(p->data), p->data_size))
          return 0;
        break;
      case kParamIdxIvGenerated:
        if (!TSRL_PARAM_set_uint(p, ctx->iv_gen_rand ? 1 : 0))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        break;
      default:
        break;
    }
  }
  return 1;
}

// Entries take effect in array order, unlike in the CCM version. An ivlen entry therefore has to
// stand before a fixed TLS IV that relies on it.
int tsrl_gcm_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_GCM_CTX*>(vctx);
  if (params == nullptr) return 1;
  for (const TSRL_PARAM* p = params; p->key != nullptr; ++p) {
    switch (tsrl_param_name_index(p->key)) {
      case kParamIdxTag: {
        // Pointing vp at ctx->buf makes the getter write the expected tag straight into the
        // context, limited to kGcmTagMaxSize bytes.
        void* vp = ctx->buf;
        size_t sz;
        if (!TSRL_PARAM_get_octet_string(p, &vp, kGcmTagMaxSize, &sz))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
        if (sz == 0 || ctx->enc) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_TAG);
        ctx->taglen = sz;
        break;
      }
      case kParamIdxIvlen: {
        size_t sz;
        if (!TSRL_PARAM_get_size_t(p, &sz))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
        if (sz == 0 || sz > sizeof(ctx->iv))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
        // With no IV stored yet, a new length is simply recorded and the state stays
        // uninitialised, so an encryption can still generate an IV of that size.
        if (ctx->ivlen != sz && ctx->iv_state != kIvStateUninitialised)
          ctx->iv_state = kIvStateFinished;  // the stored IV no longer fits
        ctx->ivlen = sz;
        break;
      }
      case kParamIdxTlsAad: {
        if (p->data_type != TSRL_PARAM_OCTET_STRING)
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
        const int sz =
            gcm_tls_aad_init(ctx, static_cast<const unsigned char*>(p->data), p->data_size);
        if (sz == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_AAD);
        ctx->tls_aad_pad_sz = static_cast<size_t>(sz);
        break;
      }
      case kParamIdxTlsIvFixed:
        if (p->data_type != TSRL_PARAM_OCTET_STRING)
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
        if (!gcm_tls_fixed_iv(ctx, static_cast<const unsigned char*>(p->data), p->data_size))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
        break;
      case kParamIdxTlsIvInv:
        if (p->data == nullptr || p->data_type != TSRL_PARAM_OCTET_STRING ||
            !gcm_set_tls_iv_invocation(ctx, static_cast<const unsigned char*>(p->data),
                                       p->data_size))
          return 0;
        break;
      default:
        break;
    }
  }
  return 1;
}

int tsrl_gcm_stream_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                           const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_GCM_CTX*>(vctx);
  // Empty input returns early, before gcm_run could take a null in for the end of the message.
  if (inl == 0) {
    *outl = 0;
    return 1;
  }
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  if (!gcm_run(ctx, out, outl, in, inl))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  return 1;
}

int tsrl_gcm_stream_final(void* vctx, unsigned char*, size_t* outl, size_t) {
  auto* ctx = static_cast<PROV_GCM_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  size_t n;
  // The null input selects the final branch of gcm_run. An encryption's tag is left in ctx->buf to
  // be read as a parameter; a decryption fails here if the tag does not match.
  if (!gcm_run(ctx, nullptr, &n, nullptr, 0)) return 0;
  *outl = 0;
  return 1;
}

int tsrl_gcm_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                    const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_GCM_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // Must be read before gcm_run, because a record resets tls_aad_len to SIZE_MAX and the choice of
  // reported length below would then go wrong.
  const bool tls_record = ctx->tls_aad_len != SIZE_MAX;
  size_t n;
  if (!gcm_run(ctx, out, &n, in, inl)) {
    *outl = 0;
    return 0;
  }
  // A TLS record reports what it produced (the payload when decrypting); other calls their input.
  *outl = tls_record ? n : inl;
  return 1;
}

int tsrl_gcm_hw_setiv(PROV_GCM_CTX* ctx, const unsigned char* iv, size_t ivlen) {
  CRYPTO_gcm128_setiv(&ctx->gcm, iv, ivlen);
  return 1;
}

int tsrl_gcm_hw_aad_update(PROV_GCM_CTX* ctx, const unsigned char* aad, size_t aadlen) {
  // The CRYPTO_gcm128 routines return 0 on success, which is turned into 1 here. Associated data
  // offered after payload has been processed is rejected by the library.
  return CRYPTO_gcm128_aad(&ctx->gcm, aad, aadlen) == 0;
}

int tsrl_gcm_hw_cipher_update(PROV_GCM_CTX* ctx, const unsigned char* in, size_t len,
                              unsigned char* out) {
  if (ctx->enc) return CRYPTO_gcm128_encrypt(&ctx->gcm, in, out, len) == 0;
  return CRYPTO_gcm128_decrypt(&ctx->gcm, in, out, len) == 0;
}

int tsrl_gcm_hw_cipher_final(PROV_GCM_CTX* ctx, unsigned char* tag) {
  if (ctx->enc) {
    // Encryption always produces the full-size tag; shortening happens when the tag is read.
    // Setting taglen also signals to the parameter getter that a tag is available.
    CRYPTO_gcm128_tag(&ctx->gcm, tag, kGcmTagMaxSize);
    ctx->taglen = kGcmTagMaxSize;
    return 1;
  }
  // Compares only taglen bytes, the length supplied with the expected tag, and yields 1 when they
  // match.
  return CRYPTO_gcm128_finish(&ctx->gcm, tag, ctx->taglen) == 0;
}

int tsrl_gcm_hw_one_shot(PROV_GCM_CTX* ctx, unsigned char* aad, size_t aad_len,
                         const unsigned char* in, size_t in_len, unsigned char* out,
                         unsigned char* tag, size_t) {
  if (!ctx->hw->aadupdate(ctx, aad, aad_len)) return 0;
  if (!ctx->hw->cipherupdate(ctx, in, in_len, out)) return 0;
  // Set before the final step because a decryption compares taglen bytes, and a record carries its
  // tag without setting the tag parameter first.
  ctx->taglen = kGcmTagMaxSize;
  return ctx->hw->cipherfinal(ctx, tag);
}
