// The static ARIA cipher records in ECB, CBC, CFB, CFB1, CFB8, OFB and CTR over the generic
// 128-bit mode drivers. Every mode runs the ARIA encryption routine: the direction of ECB and
// CBC decryption lies in the key schedule.
#include "internal/aria.h"
#include "internal/evp_legacy.h"
#include "internal/object_ids.h"

namespace {

using namespace tsrl::evp_legacy;

struct AriaState {
  ARIA_KEY ks;
  block128_fn block;
  cbc128_fn stream;  // none: CBC runs through the generic mode
};

int aria_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int enc) {
  AriaState* s = state<AriaState>(ctx);
  const int bits = EVP_CIPHER_CTX_get_key_length(ctx) * 8;
  const int ret = decrypt_schedule(ctx, enc) ? tsrl_aria_set_decrypt_key(key, bits, &s->ks)
                                             : tsrl_aria_set_encrypt_key(key, bits, &s->ks);
  s->block = tsrl_aria_encrypt;
  s->stream = nullptr;
  if (ret < 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_ARIA_KEY_SETUP_FAILED);
  return 1;
}

// ECB, CBC, CFB and OFB write their IV as the AlgorithmIdentifier parameters (RFC 5794 has
// no parameters for the 1- and 8-bit CFB or CTR records).
constexpr EVP_CIPHER aria(int nid, int block, int key, int iv, unsigned long flags,
                          LegacyCipherDo fn, bool asn1_iv) {
  const EVP_CIPHER c = evp_static_cipher(nid, block, key, iv, flags, aria_init_key, fn, nullptr,
                                         sizeof(AriaState), nullptr);
  return asn1_iv ? evp_with_asn1_iv(c) : c;
}

// (key bits, mode, block size, IV length, flags, driver) for each record of a key size.
#define TSRL_ARIA_RECORDS(X, k)                                      \
  X(k, ecb, 16, 0, EVP_CIPH_ECB_MODE, block_ecb<AriaState>, true)    \
  X(k, cbc, 16, 16, EVP_CIPH_CBC_MODE, block_cbc<AriaState>, true)   \
  X(k, cfb, 1, 16, EVP_CIPH_CFB_MODE, block_cfb<AriaState>, true)    \
  X(k, ofb, 1, 16, EVP_CIPH_OFB_MODE, block_ofb<AriaState>, true)    \
  X(k, ctr, 1, 16, EVP_CIPH_CTR_MODE, block_ctr<AriaState>, false)   \
  X(k, cfb1, 1, 16, EVP_CIPH_CFB_MODE, block_cfb1<AriaState>, false) \
  X(k, cfb8, 1, 16, EVP_CIPH_CFB_MODE, block_cfb8<AriaState>, false)

// NIDs of the object table by key size and mode.
constexpr int kNid128ecb = NID_ARIA_128_ECB, kNid128cbc = NID_ARIA_128_CBC,
              kNid128cfb = NID_ARIA_128_CFB, kNid128ofb = NID_ARIA_128_OFB,
              kNid128ctr = NID_ARIA_128_CTR, kNid128cfb1 = NID_ARIA_128_CFB1,
              kNid128cfb8 = NID_ARIA_128_CFB8;
constexpr int kNid192ecb = NID_ARIA_192_ECB, kNid192cbc = NID_ARIA_192_CBC,
              kNid192cfb = NID_ARIA_192_CFB, kNid192ofb = NID_ARIA_192_OFB,
              kNid192ctr = NID_ARIA_192_CTR, kNid192cfb1 = NID_ARIA_192_CFB1,
              kNid192cfb8 = NID_ARIA_192_CFB8;
constexpr int kNid256ecb = NID_ARIA_256_ECB, kNid256cbc = NID_ARIA_256_CBC,
              kNid256cfb = NID_ARIA_256_CFB, kNid256ofb = NID_ARIA_256_OFB,
              kNid256ctr = NID_ARIA_256_CTR, kNid256cfb1 = NID_ARIA_256_CFB1,
              kNid256cfb8 = NID_ARIA_256_CFB8;

#define TSRL_ARIA_RECORD(k, mode, bl, ivl, flags, fn, asn1_iv) \
  constexpr EVP_CIPHER kAria##k##_##mode = aria(kNid##k##mode, bl, k / 8, ivl, flags, fn, asn1_iv);
TSRL_ARIA_RECORDS(TSRL_ARIA_RECORD, 128)
TSRL_ARIA_RECORDS(TSRL_ARIA_RECORD, 192)
TSRL_ARIA_RECORDS(TSRL_ARIA_RECORD, 256)

}  // namespace

#define TSRL_ARIA_GETTER(k, mode, bl, ivl, flags, fn, asn1_iv) \
  const EVP_CIPHER* EVP_aria_##k##_##mode(void) { return &kAria##k##_##mode; }

extern "C" {
TSRL_ARIA_RECORDS(TSRL_ARIA_GETTER, 128)
TSRL_ARIA_RECORDS(TSRL_ARIA_GETTER, 192)
TSRL_ARIA_RECORDS(TSRL_ARIA_GETTER, 256)
}
