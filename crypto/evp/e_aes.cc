// The static AES cipher records in ECB, CBC, CFB, CFB1, CFB8, OFB and CTR: the key schedule and
// block routine of the vector-permutation AES when the processor has the vector unit, else of
// the table-driven AES, run by the generic 128-bit mode drivers.
#include "internal/aes.h"
#include "internal/evp_legacy.h"
#include "internal/object_ids.h"

namespace {

using namespace tsrl::evp_legacy;

struct AesState {
  AES_KEY ks;
  block128_fn block;
  cbc128_fn stream;
};

int aes_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int enc) {
  AesState* s = state<AesState>(ctx);
  const int bits = EVP_CIPHER_CTX_get_key_length(ctx) * 8;
  if (bits <= 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
  const tsrl::aes::Impl& impl = tsrl::aes::impl();
  int ret;
  if (decrypt_schedule(ctx, enc)) {
    ret = impl.set_decrypt_key(key, bits, &s->ks);
    s->block = impl.decrypt;
  } else {
    ret = impl.set_encrypt_key(key, bits, &s->ks);
    s->block = impl.encrypt;
  }
  s->stream = (ctx->cipher->flags & EVP_CIPH_MODE) == EVP_CIPH_CBC_MODE ? impl.cbc : nullptr;
  if (ret < 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_AES_KEY_SETUP_FAILED);
  return 1;
}

constexpr EVP_CIPHER aes(int nid, int block, int key, int iv, unsigned long flags,
                         LegacyCipherDo fn) {
  return evp_static_cipher(nid, block, key, iv, flags, aes_init_key, fn, nullptr, sizeof(AesState),
                           nullptr);
}

// (key bits, mode, block size, IV length, flags, driver) for each record of a key size.
#define TSRL_AES_RECORDS(X, k)                               \
  X(k, ecb, 16, 0, EVP_CIPH_ECB_MODE, block_ecb<AesState>)   \
  X(k, cbc, 16, 16, EVP_CIPH_CBC_MODE, block_cbc<AesState>)  \
  X(k, ofb, 1, 16, EVP_CIPH_OFB_MODE, block_ofb<AesState>)   \
  X(k, cfb, 1, 16, EVP_CIPH_CFB_MODE, block_cfb<AesState>)   \
  X(k, cfb1, 1, 16, EVP_CIPH_CFB_MODE, block_cfb1<AesState>) \
  X(k, cfb8, 1, 16, EVP_CIPH_CFB_MODE, block_cfb8<AesState>) \
  X(k, ctr, 1, 16, EVP_CIPH_CTR_MODE, block_ctr<AesState>)

// NIDs of the object table by key size and mode.
constexpr int kNid128ecb = NID_AES_128_ECB, kNid128cbc = NID_AES_128_CBC,
              kNid128ofb = NID_AES_128_OFB, kNid128cfb = NID_AES_128_CFB,
              kNid128cfb1 = NID_AES_128_CFB1, kNid128cfb8 = NID_AES_128_CFB8,
              kNid128ctr = NID_AES_128_CTR;
constexpr int kNid192ecb = NID_AES_192_ECB, kNid192cbc = NID_AES_192_CBC,
              kNid192ofb = NID_AES_192_OFB, kNid192cfb = NID_AES_192_CFB,
              kNid192cfb1 = NID_AES_192_CFB1, kNid192cfb8 = NID_AES_192_CFB8,
              kNid192ctr = NID_AES_192_CTR;
constexpr int kNid256ecb = NID_AES_256_ECB, kNid256cbc = NID_AES_256_CBC,
              kNid256ofb = NID_AES_256_OFB, kNid256cfb = NID_AES_256_CFB,
              kNid256cfb1 = NID_AES_256_CFB1, kNid256cfb8 = NID_AES_256_CFB8,
              kNid256ctr = NID_AES_256_CTR;

#define TSRL_AES_RECORD(k, mode, bl, ivl, flags, fn) \
  constexpr EVP_CIPHER kAes##k##_##mode = aes(kNid##k##mode, bl, k / 8, ivl, flags, fn);
TSRL_AES_RECORDS(TSRL_AES_RECORD, 128)
TSRL_AES_RECORDS(TSRL_AES_RECORD, 192)
TSRL_AES_RECORDS(TSRL_AES_RECORD, 256)

}  // namespace

#define TSRL_AES_GETTER(k, mode, bl, ivl, flags, fn) \
  const EVP_CIPHER* EVP_aes_##k##_##mode(void) { return &kAes##k##_##mode; }

extern "C" {
TSRL_AES_RECORDS(TSRL_AES_GETTER, 128)
TSRL_AES_RECORDS(TSRL_AES_GETTER, 192)
TSRL_AES_RECORDS(TSRL_AES_GETTER, 256)

// The composite AES-CBC-HMAC-SHA ciphers are not part of this library: no record.
const EVP_CIPHER* EVP_aes_128_cbc_hmac_sha1(void) { return nullptr; }
const EVP_CIPHER* EVP_aes_256_cbc_hmac_sha1(void) { return nullptr; }
const EVP_CIPHER* EVP_aes_128_cbc_hmac_sha256(void) { return nullptr; }
const EVP_CIPHER* EVP_aes_256_cbc_hmac_sha256(void) { return nullptr; }
// Getters the interface keeps for AES records this build has never contained.
const EVP_CIPHER* EVP_aes_unavailable1(void) { return nullptr; }
const EVP_CIPHER* EVP_aes_unavailable2(void) { return nullptr; }
const EVP_CIPHER* EVP_absent_aes_cipher_1(void) { return nullptr; }
const EVP_CIPHER* EVP_absent_aes_cipher_2(void) { return nullptr; }
}
