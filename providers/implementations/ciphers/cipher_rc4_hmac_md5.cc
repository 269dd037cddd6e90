// RC4-HMAC-MD5 for the legacy provider: RC4 that computes the HMAC-MD5 (RFC 2104) record MAC
// of the TLS cipher suites itself. "mackey" prepares the HMAC key; per record, "tlsaad" gives
// the 13-byte TLS header and one update covers the payload and the 16-byte MAC. Encryption
// appends the MAC and encrypts both; decryption checks the MAC in constant time and wipes the
// record when it differs. Outside a TLS record it is plain RC4.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/cipher_table.h"
#include "internal/ciphercommon.h"
#include "internal/ciphers_legacy.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"
#include "tessrel/md5.h"
#include "tessrel/proverr.h"
#include "tessrel/rc4.h"

namespace {

constexpr size_t kNoPayload = ~size_t{0};
constexpr size_t kMacSize = 16;  // the MD5 digest
constexpr size_t kTlsAadLen = 13;

struct PROV_RC4_HMAC_MD5_CTX {
  PROV_CIPHER_CTX base;
  RC4_KEY ks;
  MD5_CTX inner_start;    // after the inner pad
  MD5_CTX outer_start;    // after the outer pad
  MD5_CTX mac_state;      // the inner hash of the current record
  size_t payload_length;  // of the current TLS record, or kNoPayload
  size_t tls_aad_pad;
};

struct PROV_CIPHER_HW_RC4_HMAC_MD5 {
  PROV_CIPHER_HW base;
  // The extra record length (the MAC) for an accepted TLS header, else 0.
  size_t (*tls_init)(PROV_CIPHER_CTX* ctx, const unsigned char* aad, size_t aad_len);
  void (*init_mackey)(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t len);
};

PROV_RC4_HMAC_MD5_CTX* own(PROV_CIPHER_CTX* c) {
  return reinterpret_cast<PROV_RC4_HMAC_MD5_CTX*>(c);
}
const PROV_CIPHER_HW_RC4_HMAC_MD5* hw_of(const PROV_CIPHER_CTX* c) {
  return reinterpret_cast<const PROV_CIPHER_HW_RC4_HMAC_MD5*>(c->hw);
}

int hw_initkey(PROV_CIPHER_CTX* c, const unsigned char* key, size_t keylen) {
  if (keylen == 0 || keylen > 0x7fffffff)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  PROV_RC4_HMAC_MD5_CTX* ctx = own(c);
  RC4_set_key(&ctx->ks, static_cast<int>(keylen), key);
  MD5_Init(&ctx->inner_start);
  ctx->outer_start = ctx->inner_start;
  ctx->mac_state = ctx->inner_start;
  ctx->payload_length = kNoPayload;
  c->removetlsfixed = kMacSize;  // the stream update leaves the MAC out of a record's length
  return 1;
}

// The HMAC key block absorbed with the inner and the outer pad.
void hw_init_mackey(PROV_CIPHER_CTX* c, const unsigned char* key, size_t len) {
  PROV_RC4_HMAC_MD5_CTX* ctx = own(c);
  tsrl::Wiped<unsigned char, 64> block;
  std::memset(block.data(), 0, 64);
  if (len > 64) {
    MD5_Init(&ctx->inner_start);
    MD5_Update(&ctx->inner_start, key, len);
    MD5_Final(block.data(), &ctx->inner_start);
  } else if (len > 0) {
    std::memcpy(block.data(), key, len);
  }
  for (size_t i = 0; i < 64; ++i) block[i] ^= 0x36;
  MD5_Init(&ctx->inner_start);
  MD5_Update(&ctx->inner_start, block.data(), 64);
  for (size_t i = 0; i < 64; ++i) block[i] ^= 0x36 ^ 0x5c;
  MD5_Init(&ctx->outer_start);
  MD5_Update(&ctx->outer_start, block.data(), 64);
}

// The header is read from a copy: when decrypting, the length it announces includes the MAC,
// and the MAC covers the header with the payload length, which is set in the copy only.
size_t hw_tls_init(PROV_CIPHER_CTX* c, const unsigned char* aad, size_t aad_len) {
  PROV_RC4_HMAC_MD5_CTX* ctx = own(c);
  if (aad == nullptr || aad_len != kTlsAadLen) return 0;
  unsigned char header[kTlsAadLen];
  std::memcpy(header, aad, kTlsAadLen);
  size_t len = (size_t{header[11]} << 8) | header[12];
  if (!c->enc) {
    if (len < kMacSize) return 0;
    len -= kMacSize;
    header[11] = static_cast<unsigned char>(len >> 8);
    header[12] = static_cast<unsigned char>(len);
  }
  ctx->payload_length = len;
  ctx->mac_state = ctx->inner_start;
  MD5_Update(&ctx->mac_state, header, kTlsAadLen);
  return kMacSize;
}

// The outer hash over the finished inner hash, into mac.
void finish_mac(PROV_RC4_HMAC_MD5_CTX* ctx, unsigned char* mac) {
  MD5_Final(mac, &ctx->mac_state);
  ctx->mac_state = ctx->outer_start;
  MD5_Update(&ctx->mac_state, mac, kMacSize);
  MD5_Final(mac, &ctx->mac_state);
}

int hw_cipher(PROV_CIPHER_CTX* c, unsigned char* out, const unsigned char* in, size_t len) {
  PROV_RC4_HMAC_MD5_CTX* ctx = own(c);
  const size_t plen = ctx->payload_length;
  if (plen != kNoPayload && len != plen + kMacSize) return 0;
  if (c->enc) {
    if (plen != kNoPayload) {
      MD5_Update(&ctx->mac_state, in, plen);
      if (in != out) std::memmove(out, in, plen);
      finish_mac(ctx, out + plen);
      RC4_crypt(&ctx->ks, len, out, out);
    } else {
      RC4_crypt(&ctx->ks, len, in, out);
    }
  } else {
    RC4_crypt(&ctx->ks, len, in, out);
    if (plen != kNoPayload) {
      MD5_Update(&ctx->mac_state, out, plen);
      tsrl::Wiped<unsigned char, kMacSize> mac;
      finish_mac(ctx, mac.data());
      if (CRYPTO_memcmp(mac.data(), out + plen, kMacSize) != 0) {
        // No plaintext of a forged record is released.
        TESSREL_cleanse(out, len);
        return 0;
      }
    }
  }
  ctx->payload_length = kNoPayload;
  return 1;
}

constexpr PROV_CIPHER_HW_RC4_HMAC_MD5 kHw = {
    {hw_initkey, hw_cipher, nullptr}, hw_tls_init, hw_init_mackey};

void* rc4_hmac_md5_newctx(void*) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<PROV_RC4_HMAC_MD5_CTX*>(TSRL_zalloc(sizeof(PROV_RC4_HMAC_MD5_CTX)));
  if (ctx == nullptr) return nullptr;
  tsrl_cipher_generic_initkey(ctx, 128, 8, 0, kModeStream,
                              kCipherFlagAead | kCipherFlagVariableLength, &kHw.base, nullptr);
  ctx->payload_length = kNoPayload;
  return ctx;
}

void* rc4_hmac_md5_dupctx(void* vctx) {
  auto* in = static_cast<PROV_RC4_HMAC_MD5_CTX*>(vctx);
  if (in == nullptr) return nullptr;
  auto* ret = static_cast<PROV_RC4_HMAC_MD5_CTX*>(TSRL_malloc(sizeof(*in)));
  if (ret == nullptr) return nullptr;
  std::memcpy(ret, in, sizeof(*in));
  if (!tsrl_cipher_generic_dup_tls_mac(&ret->base, &in->base)) {
    TSRL_clear_free(ret, sizeof(*ret));
    return nullptr;
  }
  return ret;
}

int rc4_hmac_md5_get_params(TSRL_PARAM params[]) {
  return tsrl_cipher_generic_get_params(params, kModeStream, kCipherFlagAead, 128, 8, 0);
}

int rc4_hmac_md5_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_RC4_HMAC_MD5_CTX*>(vctx);
  if (params == nullptr) return 1;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keylen");
  if (p != nullptr) {
    size_t sz;
    if (!TSRL_PARAM_get_size_t(p, &sz))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    if (sz != ctx->base.keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  }
  p = TSRL_PARAM_locate_const(params, "ivlen");
  if (p != nullptr) {
    size_t sz;
    if (!TSRL_PARAM_get_size_t(p, &sz))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    if (sz != ctx->base.ivlen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
  }
  p = TSRL_PARAM_locate_const(params, "tlsaad");
  if (p != nullptr) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    const size_t pad =
        hw_of(&ctx->base)
            ->tls_init(&ctx->base, static_cast<const unsigned char*>(p->data), p->data_size);
    if (pad == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DATA);
    ctx->tls_aad_pad = pad;
  }
  p = TSRL_PARAM_locate_const(params, "mackey");
  if (p != nullptr) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    hw_of(&ctx->base)
        ->init_mackey(&ctx->base, static_cast<const unsigned char*>(p->data), p->data_size);
  }
  p = TSRL_PARAM_locate_const(params, "tls-version");
  if (p != nullptr && !TSRL_PARAM_get_uint(p, &ctx->base.tlsversion))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
  return 1;
}

int rc4_hmac_md5_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_RC4_HMAC_MD5_CTX*>(vctx);
  const struct {
    const char* key;
    size_t value;
  } kSizes[] = {
      {"keylen", ctx->base.keylen}, {"ivlen", ctx->base.ivlen}, {"tlsaadpad", ctx->tls_aad_pad}};
  for (const auto& s : kSizes) {
    TSRL_PARAM* p = TSRL_PARAM_locate(params, s.key);
    if (p != nullptr && !TSRL_PARAM_set_size_t(p, s.value))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  return 1;
}

#define UINT_PARAM(key) \
  { key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED }
#define OCTET_PARAM(key) \
  { key, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define END_PARAM \
  { nullptr, 0, nullptr, 0, 0 }

const TSRL_PARAM kGettableCtxParams[] = {
    UINT_PARAM("keylen"),
    UINT_PARAM("ivlen"),
    UINT_PARAM("tlsaadpad"),
    END_PARAM,
};
const TSRL_PARAM kSettableCtxParams[] = {
    UINT_PARAM("keylen"),
    UINT_PARAM("ivlen"),
    OCTET_PARAM("tlsaad"),
    END_PARAM,
};
const TSRL_PARAM* gettable_ctx_params(void*, void*) { return kGettableCtxParams; }
const TSRL_PARAM* settable_ctx_params(void*, void*) { return kSettableCtxParams; }

int rc4_hmac_md5_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                       size_t ivlen, const TSRL_PARAM params[]) {
  return tsrl_cipher_generic_einit(vctx, key, keylen, iv, ivlen, nullptr) &&
         rc4_hmac_md5_set_ctx_params(vctx, params);
}
int rc4_hmac_md5_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                       size_t ivlen, const TSRL_PARAM params[]) {
  return tsrl_cipher_generic_dinit(vctx, key, keylen, iv, ivlen, nullptr) &&
         rc4_hmac_md5_set_ctx_params(vctx, params);
}

}  // namespace

#define FN(id, fn) TSRL_DISPATCH_ENTRY(id, fn)
extern const TSRL_DISPATCH tsrl_rc4_hmac_md5_functions[] = {
    FN(kCipherFuncNewctx, rc4_hmac_md5_newctx),
    FN(kCipherFuncFreectx, tsrl::cipher_table::free_context<PROV_RC4_HMAC_MD5_CTX>),
    FN(kCipherFuncDupctx, rc4_hmac_md5_dupctx),
    FN(kCipherFuncEncryptInit, rc4_hmac_md5_einit),
    FN(kCipherFuncDecryptInit, rc4_hmac_md5_dinit),
    FN(kCipherFuncUpdate, tsrl_cipher_generic_stream_update),
    FN(kCipherFuncFinal, tsrl_cipher_generic_stream_final),
    FN(kCipherFuncCipher, tsrl_cipher_generic_cipher),
    FN(kCipherFuncGetParams, rc4_hmac_md5_get_params),
    FN(kCipherFuncGetCtxParams, rc4_hmac_md5_get_ctx_params),
    FN(kCipherFuncSetCtxParams, rc4_hmac_md5_set_ctx_params),
    FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),
    FN(kCipherFuncGettableCtxParams, gettable_ctx_params),
    FN(kCipherFuncSettableCtxParams, settable_ctx_params),
    {0, nullptr},
};
