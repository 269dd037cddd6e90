// Cipher controls: a legacy cipher answers them itself; for a provider cipher each command is
// translated into the context parameters it stands for.
#include <climits>

#include "internal/evp_cipher.h"

namespace {

// The parameter is copied into a terminated list, but its data pointer still refers to the
// caller's variable, which has to live until the call returns.
int set_one(EVP_CIPHER_CTX* ctx, TSRL_PARAM p) {
  TSRL_PARAM params[] = {p, TSRL_PARAM_construct_end()};
  return evp_cipher_call_set_ctx_params(ctx->cipher, ctx->algctx, params);
}

// The provider works on the array's copy of the descriptor, so it is copied back afterwards for
// the caller to see what was filled in. The value itself lands directly in the buffer that the
// descriptor points to.
int get_one(EVP_CIPHER_CTX* ctx, TSRL_PARAM* p) {
  TSRL_PARAM params[] = {*p, TSRL_PARAM_construct_end()};
  const int r = evp_cipher_call_get_ctx_params(ctx->cipher, ctx->algctx, params);
  *p = params[0];
  return r;
}

int provider_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  // A negative argument becomes 0 here, since a direct cast of -1 would give the largest size_t.
  // Commands for which a negative value is an error test arg themselves.
  size_t sz = arg < 0 ? 0 : static_cast<size_t>(arg);
  unsigned int u = arg < 0 ? 0 : static_cast<unsigned int>(arg);
  switch (type) {
    case EVP_CTRL_INIT:
      return 1;
    case EVP_CTRL_SET_KEY_LENGTH: {
      if (arg < 0) return 0;
      if (ctx->key_len == arg) return 1;
      // The cached length is dropped before the provider is asked, so no old value survives,
      // whether it accepts or refuses. The equality test above then cannot match on a retry, and
      // the request reaches the provider again.
      ctx->key_len = -1;
      return set_one(ctx, TSRL_PARAM_construct_size_t("keylen", &sz));
    }
    case EVP_CTRL_GET_RC2_KEY_BITS: {
      // The value goes back through the pointer, as the legacy ciphers answer it.
      size_t bits = 0;
      TSRL_PARAM p = TSRL_PARAM_construct_size_t("keybits", &bits);
      const int r = get_one(ctx, &p);
      if (r > 0 && ptr != nullptr) {
        // The caller's variable is an int, so a larger count is reported as failure and the
        // variable is left alone.
        if (bits > INT_MAX) return 0;
        *static_cast<int*>(ptr) = static_cast<int>(bits);
      }
      return r;
    }
    case EVP_CTRL_SET_RC2_KEY_BITS:
      return set_one(ctx, TSRL_PARAM_construct_size_t("keybits", &sz));
    case EVP_CTRL_GET_RC5_ROUNDS: {
      if (arg < 0) return 0;
      unsigned int rounds = 0;
      TSRL_PARAM p = TSRL_PARAM_construct_uint("rounds", &rounds);
      const int r = get_one(ctx, &p);
      if (r > 0 && ptr != nullptr) {
        if (rounds > INT_MAX) return 0;
        *static_cast<int*>(ptr) = static_cast<int>(rounds);
      }
      return r;
    }
    case EVP_CTRL_SET_RC5_ROUNDS:
      if (arg < 0) return 0;
      return set_one(ctx, TSRL_PARAM_construct_uint("rounds", &u));
    case EVP_CTRL_RAND_KEY: {
      // The buffer holds a key of the context's length: the provider checks it against that.
      const int kl = EVP_CIPHER_CTX_get_key_length(ctx);
      // Tested before the cast below, where a negative length would become a huge buffer size.
      if (kl <= 0) return 0;
      TSRL_PARAM p = TSRL_PARAM_construct_octet_string("randkey", ptr, static_cast<size_t>(kl));
      return get_one(ctx, &p);
    }
    case EVP_CTRL_AEAD_SET_IVLEN:
      if (arg < 0) return 0;
      if (ctx->iv_len == arg) return 1;
      // Same pattern as the key length: forget the cached value first, then ask the provider.
      ctx->iv_len = -1;
      return set_one(ctx, TSRL_PARAM_construct_size_t("ivlen", &sz));
    case EVP_CTRL_AEAD_GET_TAG: {
      TSRL_PARAM p = TSRL_PARAM_construct_octet_string("tag", ptr, sz);
      return get_one(ctx, &p);
    }
    case EVP_CTRL_AEAD_SET_TAG:
      return set_one(ctx, TSRL_PARAM_construct_octet_string("tag", ptr, sz));
    case EVP_CTRL_AEAD_SET_IV_FIXED:
      return set_one(ctx, TSRL_PARAM_construct_octet_string("tlsivfixed", ptr, sz));
    // Although it produces an IV, this is a read: the provider writes arg bytes straight into the
    // caller's buffer.
    case EVP_CTRL_GCM_IV_GEN: {
      TSRL_PARAM p = TSRL_PARAM_construct_octet_string("tlsivgen", ptr, sz);
      return get_one(ctx, &p);
    }
    case EVP_CTRL_CCM_SET_L: {
      // In CCM the length field and the nonce share 15 bytes, so L from 2 to 8 means a nonce of 13
      // down to 7. With arg 4 the IV length sent is 11.
      if (arg < 2 || arg > 8) return 0;
      size_t ivlen = 15 - static_cast<size_t>(arg);
      ctx->iv_len = -1;
      return set_one(ctx, TSRL_PARAM_construct_size_t("ivlen", &ivlen));
    }
    // Two steps in a fixed order: the additional data goes in, then the padding that results is
    // read. On success the answer is that byte count and not 1, so a pad of 16 returns 16.
    case EVP_CTRL_AEAD_TLS1_AAD: {
      const int r = set_one(ctx, TSRL_PARAM_construct_octet_string("tlsaad", ptr, sz));
      if (r <= 0) return r;
      size_t pad = 0;
      TSRL_PARAM p = TSRL_PARAM_construct_size_t("tlsaadpad", &pad);
      const int g = get_one(ctx, &p);
      if (g <= 0) return g;
      return pad > INT_MAX ? 0 : static_cast<int>(pad);
    }
    case EVP_CTRL_AEAD_SET_MAC_KEY:
      // The -1 makes EVP_CIPHER_CTX_ctrl raise an error and answer 0; the plain 0 used by other
      // commands raises none there.
      if (arg < 0) return -1;
      return set_one(ctx, TSRL_PARAM_construct_octet_string("mackey", ptr, sz));
    case EVP_CTRL_GCM_SET_IV_INV:
      if (arg < 0) return 0;
      return set_one(ctx, TSRL_PARAM_construct_octet_string("tlsivinv", ptr, sz));
    case EVP_CTRL_TLS1_1_MULTIBLOCK_AAD: {
      if (arg < 16) return 0;
      // ptr must point to a parameter block: it is read without a null test.
      auto* mb = static_cast<EVP_CTRL_TLS1_1_MULTIBLOCK_PARAM*>(ptr);
      // The provider may change the interleave. One local serves both the write and the read, and
      // the caller's block is updated only after both have succeeded.
      unsigned int interleave = mb->interleave;
      TSRL_PARAM set[] = {TSRL_PARAM_construct_octet_string(
                              "tls1multi_aad", const_cast<unsigned char*>(mb->inp), mb->len),
                          TSRL_PARAM_construct_uint("tls1multi_interleave", &interleave),
                          TSRL_PARAM_construct_end()};
      const int r = evp_cipher_call_set_ctx_params(ctx->cipher, ctx->algctx, set);
      if (r <= 0) return r;
      size_t packlen = 0;
      TSRL_PARAM get[] = {TSRL_PARAM_construct_size_t("tls1multi_aadpacklen", &packlen),
                          TSRL_PARAM_construct_uint("tls1multi_interleave", &interleave),
                          TSRL_PARAM_construct_end()};
      if (evp_cipher_call_get_ctx_params(ctx->cipher, ctx->algctx, get) <= 0) return 0;
      mb->interleave = interleave;
      return packlen > INT_MAX ? 0 : static_cast<int>(packlen);
    }
    case EVP_CTRL_TLS1_1_MULTIBLOCK_ENCRYPT: {
      auto* mb = static_cast<EVP_CTRL_TLS1_1_MULTIBLOCK_PARAM*>(ptr);
      unsigned int interleave = mb->interleave;
      // Here sz is the size of the output buffer, while the input length comes from the block. The
      // interleave is sent but not read back.
      TSRL_PARAM set[] = {TSRL_PARAM_construct_octet_string("tls1multi_enc", mb->out, sz),
                          TSRL_PARAM_construct_octet_string(
                              "tls1multi_encin", const_cast<unsigned char*>(mb->inp), mb->len),
                          TSRL_PARAM_construct_uint("tls1multi_interleave", &interleave),
                          TSRL_PARAM_construct_end()};
      const int r = evp_cipher_call_set_ctx_params(ctx->cipher, ctx->algctx, set);
      if (r <= 0) return r;
      size_t enclen = 0;
      TSRL_PARAM get = TSRL_PARAM_construct_size_t("tls1multi_enclen", &enclen);
      if (get_one(ctx, &get) <= 0) return 0;
      return enclen > INT_MAX ? 0 : static_cast<int>(enclen);
    }
    // The fragment size must be set before the buffer size is read. Any failure in either step
    // becomes 0, so a -1 from the provider does not reach the caller's check.
    case EVP_CTRL_TLS1_1_MULTIBLOCK_MAX_BUFSIZE: {
      if (set_one(ctx, TSRL_PARAM_construct_size_t("tls1multi_maxsndfrag", &sz)) <= 0) return 0;
      size_t bufsz = 0;
      TSRL_PARAM get = TSRL_PARAM_construct_size_t("tls1multi_maxbufsz", &bufsz);
      if (get_one(ctx, &get) <= 0) return 0;
      return bufsz > INT_MAX ? 0 : static_cast<int>(bufsz);
    }
    case EVP_CTRL_SET_SPEED:
      if (arg < 0) return 0;
      return set_one(ctx, TSRL_PARAM_construct_uint("speed", &u));
    default:
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED);
  }
}

}  // namespace

extern "C" int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  if (ctx == nullptr || ctx->cipher == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
  int r;
  // A record without a provider handles the command through its own ctrl function; others have it
  // translated into parameters.
  if (ctx->cipher->prov == nullptr) {
    if (ctx->cipher->ctrl == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_CTRL_NOT_IMPLEMENTED);
    r = tsrl::bridge::call(ctx->cipher->ctrl, ctx, type, arg, ptr);
  } else {
    r = provider_ctrl(ctx, type, arg, ptr);
  }
  // Both routes share this rule: -1 means the command is unknown and turns into 0 with an error.
  // Other results pass unchanged, negative ones included.
  if (r == -1) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED);
  return r;
}
