// The CCM provider framework (NIST SP 800-38C): the nonce, tag and length flags of one message,
// the parameters, and the TLS record form (RFC 6655: 4 fixed and 8 explicit nonce bytes, the
// tag after the payload).
#include <cstring>
#include <initializer_list>

#include "internal/builtin_providers.h"
#include "internal/ciphercommon_aead.h"
#include "internal/err_raise.h"
#include "internal/tls_record.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"

namespace {

namespace rec = tsrl::tls_record;

// The nonce length is derived from l, because the nonce and the length field share 15 bytes. The
// initial l of 8 gives a 7-byte nonce; setting "ivlen" to 12 makes l 3, which leaves three bytes
// to encode the message length, so messages stay below 2^24 bytes.
size_t ccm_get_ivlen(const PROV_CCM_CTX* ctx) { return 15 - ctx->l; }

// Returns the tag length, which the caller publishes as "tlsaadpad", or 0 on failure. The two
// cannot be confused: m starts at 12 and the "tag" parameter accepts only 4 to 16.
int ccm_tls_aad_init(PROV_CCM_CTX* ctx, const unsigned char* aad, size_t alen) {
  if (!tsrl_prov_is_running() || alen != rec::kAadLen) return 0;
  // Once this differs from SIZE_MAX, ccm_run treats the next call as a TLS record and skips the
  // ordinary flag checks.
  ctx->tls_aad_len = alen;
  size_t len;
  // The AAD is kept in ctx->buf, the same buffer that holds the expected tag of an ordinary
  // decryption, so one use overwrites the other. The length returned in len is not needed here.
  if (!rec::take_aad(ctx->buf, aad, rec::kExplicitIvLen, ctx->m, ctx->enc != 0, &len)) return 0;
  return static_cast<int>(ctx->m);
}

// Key and IV are both optional, so they can arrive in separate init calls; a null pointer leaves
// what an earlier call stored.
int ccm_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
             size_t ivlen, const TSRL_PARAM params[], int enc) {
  auto* ctx = static_cast<PROV_CCM_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // The direction must be known before the parameters are applied, because the "tag" handler
  // refuses tag bytes when encrypting and would otherwise judge by the previous init.
  ctx->enc = enc ? 1 : 0;
  // The tag and IV lengths given with this call are bound into the CCM state by the key set-up,
  // so they are applied first.
  if (!tsrl_ccm_set_ctx_params(ctx, params)) return 0;
  if (iv != nullptr) {
    // The IV length is compared with l, not adopted from the argument. A different length has to
    // be announced through "ivlen", either earlier or in this call's parameters.
    if (ivlen != ccm_get_ivlen(ctx)) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
    std::memcpy(ctx->iv, iv, ivlen);
    ctx->iv_set = 1;
  }
  if (key != nullptr) {
    if (keylen != ctx->keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    if (!ctx->hw->setkey(ctx, key, keylen)) return 0;
  }
  return 1;
}

// Hands the nonce and the total message length to the CCM state together. It must run before
// associated data or payload is processed, and len_set records that it has.
int ccm_start_message(PROV_CCM_CTX* ctx, size_t mlen) {
  if (!ctx->hw->setiv(ctx, ctx->iv, ccm_get_ivlen(ctx), mlen)) return 0;
  ctx->len_set = 1;
  return 1;
}

// The TLS record module drives the CCM state through the cipher's hardware table.
bool ccm_hw_setiv(void* c, const unsigned char* nonce, size_t nonce_len, size_t msg_len) {
  // The nonce is the one the record module passes in, not ctx->iv as in ccm_start_message.
  auto* ctx = static_cast<PROV_CCM_CTX*>(c);
  if (!ctx->hw->setiv(ctx, nonce, nonce_len, msg_len)) return false;
  ctx->len_set = 1;
  return true;
}
bool ccm_hw_setaad(void* c, const unsigned char* aad, size_t aad_len) {
  auto* ctx = static_cast<PROV_CCM_CTX*>(c);
  return ctx->hw->setaad(ctx, aad, aad_len) != 0;
}
bool ccm_hw_seal(void* c, const unsigned char* in, unsigned char* out, size_t len,
                 unsigned char* tag, size_t tag_len) {
  auto* ctx = static_cast<PROV_CCM_CTX*>(c);
  // The tag is requested in the same call, whereas ccm_run passes a null tag and leaves it to be
  // fetched later through the "tag" parameter.
  return ctx->hw->auth_encrypt(ctx, in, out, len, tag, tag_len) != 0;
}
bool ccm_hw_open(void* c, const unsigned char* in, unsigned char* out, size_t len,
                 const unsigned char* tag, size_t tag_len) {
  auto* ctx = static_cast<PROV_CCM_CTX*>(c);
  // The hardware routine reads the expected tag only.
  return ctx->hw->auth_decrypt(ctx, in, out, len, const_cast<unsigned char*>(tag), tag_len) != 0;
}

int ccm_tls_record(PROV_CCM_CTX* ctx, unsigned char* out, size_t* padlen, const unsigned char* in,
                   size_t len) {
  // Records are processed in place, so input and output must be the same pointer; ccm_record is
  // accordingly given only out.
  if (!tsrl_prov_is_running() || out != in) return 0;
  const rec::CcmOps ops = {ctx, ccm_hw_setiv, ccm_hw_setaad, ccm_hw_seal, ccm_hw_open};
  return rec::ccm_record(ops, ctx->iv, ccm_get_ivlen(ctx), ctx->m, ctx->enc != 0, ctx->buf,
                         ctx->tls_aad_len, out, len, padlen) == rec::Status::kOk
             ? 1
             : 0;
}

// The pointers select the operation: both null declares the message length, a null out alone
// supplies associated data, a null in alone is the final call, and two buffers carry the payload.
int ccm_run(PROV_CCM_CTX* ctx, unsigned char* out, size_t* padlen, const unsigned char* in,
            size_t len) {
  if (!ctx->key_set) return 0;
  // The record path is taken before iv_set is tested, so a context that received only "tlsivfixed"
  // can still process records.
  if (ctx->tls_aad_len != SIZE_MAX) {
    if (!ccm_tls_record(ctx, out, padlen, in, len)) {
      *padlen = 0;
      return 0;
    }
    return 1;
  }
  // Nothing is left to do at the end: encryption keeps its tag in the CCM state, and decryption
  // has already checked the tag along with the payload.
  if (in == nullptr && out != nullptr) {  // final
    *padlen = 0;
    return 1;
  }
  auto fail = [&] {
    *padlen = 0;
    return 0;
  };
  if (!ctx->iv_set) return fail();
  if (out == nullptr) {
    if (in == nullptr) {
      // Here len is not the size of a buffer but the length of the payload still to come.
      if (!ccm_start_message(ctx, len)) return fail();
    } else {
      // Associated data needs the message length first (it is part of block B0).
      if (!ctx->len_set && len != 0) return fail();
      if (!ctx->hw->setaad(ctx, in, len)) return fail();
    }
  } else {
    // Without associated data the length need not be declared beforehand; the size of this payload
    // is then taken as the whole message.
    if (!ctx->len_set && !ccm_start_message(ctx, len)) return fail();
    if (ctx->enc) {
      if (!ctx->hw->auth_encrypt(ctx, in, out, len, nullptr, 0)) return fail();
      // The flag has two meanings: when encrypting, a tag is ready to be read; when decrypting,
      // the expected tag is waiting in ctx->buf.
      ctx->tag_set = 1;
    } else {
      // The expected tag must be supplied before the ciphertext, since auth_decrypt compares it
      // within the same call.
      if (!ctx->tag_set) return fail();
      if (!ctx->hw->auth_decrypt(ctx, in, out, len, ctx->buf, ctx->m)) return fail();
      // A successful decryption uses up nonce, tag and length. A second payload call therefore
      // fails at the iv_set test until a new IV is set.
      ctx->iv_set = 0;
      ctx->tag_set = 0;
      ctx->len_set = 0;
    }
  }
  *padlen = len;
  return 1;
}

int set_iv_param(TSRL_PARAM* p, unsigned char* iv, size_t len) {
  if (p->data_type == TSRL_PARAM_OCTET_PTR) return TSRL_PARAM_set_octet_ptr(p, iv, len);
  return TSRL_PARAM_set_octet_string(p, iv, len);
}

}  // namespace

// Sets the defaults of a fresh context: a 7-byte nonce (15 - 8), a 12-byte tag and no pending TLS
// record. The key size arrives in bits, so 256 becomes a keylen of 32.
void tsrl_ccm_initctx(PROV_CCM_CTX* ctx, size_t keybits, const PROV_CCM_HW* hw) {
  ctx->keylen = keybits / 8;
  ctx->key_set = 0;
  ctx->iv_set = 0;
  ctx->tag_set = 0;
  ctx->len_set = 0;
  ctx->l = 8;
  ctx->m = 12;
  ctx->tls_aad_len = SIZE_MAX;
  ctx->hw = hw;
}

int tsrl_ccm_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                   size_t ivlen, const TSRL_PARAM params[]) {
  return ccm_init(vctx, key, keylen, iv, ivlen, params, 1);
}

int tsrl_ccm_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                   size_t ivlen, const TSRL_PARAM params[]) {
  return ccm_init(vctx, key, keylen, iv, ivlen, params, 0);
}

// Parameters are applied in a fixed order whatever their order in the array, and those handled
// before a failure stay applied. "tag" precedes "tlsaad", so a new tag length already counts when
// the record's AAD is taken.
int tsrl_ccm_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CCM_CTX*>(vctx);
  if (params == nullptr) return 1;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tag");
  if (p != nullptr) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // Only even lengths from 4 to 16 pass, as CCM defines: 8 is accepted, 7 and 18 are not.
    if ((p->data_size & 1) != 0 || p->data_size < 4 || p->data_size > 16)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_TAG_LENGTH);
    // Null data with a size sets only the tag length, which is the form an encryption uses; actual
    // tag bytes belong to decryption alone.
    if (p->data != nullptr) {
      if (ctx->enc) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_TAG_NOT_NEEDED);
      std::memcpy(ctx->buf, p->data, p->data_size);
      ctx->tag_set = 1;
    }
    ctx->m = p->data_size;
  }
  p = TSRL_PARAM_locate_const(params, "ivlen");
  if (p != nullptr) {
    size_t sz;
    if (!TSRL_PARAM_get_size_t(p, &sz))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    if (sz < 7 || sz > 13) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
    // An IV stored under another length no longer fits and must be supplied again. Repeating the
    // current length keeps it.
    if (ctx->l != 15 - sz) ctx->iv_set = 0;
    ctx->l = 15 - sz;
  }
  p = TSRL_PARAM_locate_const(params, "tlsaad");
  if (p != nullptr) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    const int sz = ccm_tls_aad_init(ctx, static_cast<const unsigned char*>(p->data), p->data_size);
    if (sz == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DATA);
    ctx->tls_aad_pad_sz = static_cast<size_t>(sz);
  }
  p = TSRL_PARAM_locate_const(params, "tlsivfixed");
  if (p != nullptr) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    if (p->data_size != rec::kFixedIvLen)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
    // Only the first 4 bytes of the IV are replaced, and iv_set stays as it was because the record
    // path does not consult it.
    std::memcpy(ctx->iv, p->data, rec::kFixedIvLen);
  }
  return 1;
}

int tsrl_ccm_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CCM_CTX*>(vctx);
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "ivlen");
  if (p != nullptr && !TSRL_PARAM_set_size_t(p, ccm_get_ivlen(ctx)))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  p = TSRL_PARAM_locate(params, "taglen");
  if (p != nullptr && !TSRL_PARAM_set_size_t(p, ctx->m))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  // The nonce is 15 - L bytes: that many are served, whatever the parameter's size above it.
  for (const char* key : {"iv", "updated-iv"}) {
    // Both names yield the same bytes, as nothing here advances ctx->iv during a message.
    p = TSRL_PARAM_locate(params, key);
    if (p != nullptr) {
      if (ccm_get_ivlen(ctx) > p->data_size)
        return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
      if (!set_iv_param(p, ctx->iv, ccm_get_ivlen(ctx)))
        return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    }
  }
  p = TSRL_PARAM_locate(params, "keylen");
  if (p != nullptr && !TSRL_PARAM_set_size_t(p, ctx->keylen))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  p = TSRL_PARAM_locate(params, "tlsaadpad");
  if (p != nullptr && !TSRL_PARAM_set_size_t(p, ctx->tls_aad_pad_sz))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  p = TSRL_PARAM_locate(params, "tag");
  if (p != nullptr) {
    // A tag can be read once per encryption: the flags cleared below make a second request fail
    // and require a new IV before the next ordinary message.
    if (!ctx->enc || !ctx->tag_set) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_TAG_NOT_SET);
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    if (!ctx->hw->gettag(ctx, static_cast<unsigned char*>(p->data), p->data_size)) return 0;
    p->return_size = p->data_size;
    ctx->tag_set = 0;
    ctx->iv_set = 0;
    ctx->len_set = 0;
  }
  return 1;
}

int tsrl_ccm_stream_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                           const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_CCM_CTX*>(vctx);
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  if (!ccm_run(ctx, out, outl, in, inl))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  return 1;
}

// Finishing never produces output, so the length is set to 0 whatever ccm_run stored there.
int tsrl_ccm_stream_final(void* vctx, unsigned char* out, size_t* outl, size_t) {
  auto* ctx = static_cast<PROV_CCM_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (!ccm_run(ctx, out, outl, nullptr, 0)) return 0;
  *outl = 0;
  return 1;
}

int tsrl_ccm_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                    const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_CCM_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  size_t n = 0;
  if (!ccm_run(ctx, out, &n, in, inl)) {
    *outl = 0;
    return 0;
  }
  // The TLS record form reports the payload it produced; every other call its input.
  *outl = ctx->tls_aad_len != SIZE_MAX ? n : inl;
  return 1;
}

int tsrl_ccm_hw_setiv(PROV_CCM_CTX* ctx, const unsigned char* nonce, size_t nlen, size_t mlen) {
  // CRYPTO_ccm128_setiv returns 0 on success, so the comparison turns it into this table's
  // convention of 1 for success.
  return CRYPTO_ccm128_setiv(&ctx->ccm_ctx, nonce, nlen, mlen) == 0;
}

int tsrl_ccm_hw_setaad(PROV_CCM_CTX* ctx, const unsigned char* aad, size_t alen) {
  CRYPTO_ccm128_aad(&ctx->ccm_ctx, aad, alen);
  return 1;
}

int tsrl_ccm_hw_auth_encrypt(PROV_CCM_CTX* ctx, const unsigned char* in, unsigned char* out,
                             size_t len, unsigned char* tag, size_t taglen) {
  // When ctx->str is set, it is handed to the stream variant to process the bulk of the data;
  // otherwise the plain routine is used.
  const int rv = ctx->str != nullptr
                     ? CRYPTO_ccm128_encrypt_stream(&ctx->ccm_ctx, in, out, len, ctx->str)
                     : CRYPTO_ccm128_encrypt(&ctx->ccm_ctx, in, out, len);
  if (rv != 0) return 0;
  // A null tag is legal and leaves the tag in the state for tsrl_ccm_hw_gettag. CRYPTO_ccm128_tag
  // returns the number of bytes written, so 0 is its failure value.
  if (tag != nullptr && CRYPTO_ccm128_tag(&ctx->ccm_ctx, tag, taglen) == 0) return 0;
  return 1;
}

int tsrl_ccm_hw_auth_decrypt(PROV_CCM_CTX* ctx, const unsigned char* in, unsigned char* out,
                             size_t len, unsigned char* expected_tag, size_t taglen) {
  const int rv = ctx->str != nullptr
                     ? CRYPTO_ccm128_decrypt_stream(&ctx->ccm_ctx, in, out, len, ctx->str)
                     : CRYPTO_ccm128_decrypt(&ctx->ccm_ctx, in, out, len);
  // ok stays 0 unless decryption, tag computation and comparison all succeed. Plaintext is already
  // in out by the time the tag can be compared, which is why a mismatch has to wipe it.
  int ok = 0;
  if (rv == 0) {
    unsigned char tag[16];
    // CRYPTO_memcmp takes the same time wherever the tags differ, so timing does not reveal how
    // many leading bytes matched.
    if (CRYPTO_ccm128_tag(&ctx->ccm_ctx, tag, taglen) != 0 &&
        CRYPTO_memcmp(tag, expected_tag, taglen) == 0)
      ok = 1;
    TESSREL_cleanse(tag, sizeof(tag));
  }
  // No plaintext leaves a failed decryption.
  if (!ok) TESSREL_cleanse(out, len);
  return ok;
}

int tsrl_ccm_hw_gettag(PROV_CCM_CTX* ctx, unsigned char* tag, size_t taglen) {
  return CRYPTO_ccm128_tag(&ctx->ccm_ctx, tag, taglen) != 0;
}
