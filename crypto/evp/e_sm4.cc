// The static SM4 cipher records in ECB, CBC, CFB, OFB and CTR over the generic 128-bit mode
// drivers.
#include "internal/evp_legacy.h"
#include "internal/sm4.h"

namespace {

using namespace tsrl::evp_legacy;

// Init stores the key schedule together with the block function to run on it, and the generic
// drivers take both from this state. The direction is thus fixed at init by the choice of
// function, while the schedule is set up the same way for both.
struct Sm4State {
  SM4_KEY ks;
  block128_fn block;
  cbc128_fn stream;  // none: CBC runs through the generic mode
};

int sm4_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int enc) {
  Sm4State* s = state<Sm4State>(ctx);
  // Only ECB and CBC decryption need the inverse cipher. CFB, OFB and CTR XOR data with encrypted
  // blocks, so they run the forward function in both directions.
  s->block = decrypt_schedule(ctx, enc) ? tsrl_sm4_decrypt : tsrl_sm4_encrypt;
  s->stream = nullptr;
  (void)tsrl_sm4_set_key(key, &s->ks);
  return 1;
}

constexpr EVP_CIPHER sm4(int nid, int block, int iv, unsigned long flags, LegacyCipherDo fn) {
  return evp_static_cipher(nid, block, 16, iv, flags, sm4_init_key, fn, nullptr, sizeof(Sm4State),
                           nullptr);
}

constexpr EVP_CIPHER kSm4Ecb = sm4(1133, 16, 0, EVP_CIPH_ECB_MODE, block_ecb<Sm4State>);
constexpr EVP_CIPHER kSm4Cbc = sm4(1134, 16, 16, EVP_CIPH_CBC_MODE, block_cbc<Sm4State>);
constexpr EVP_CIPHER kSm4Ofb = sm4(1135, 1, 16, EVP_CIPH_OFB_MODE, block_ofb<Sm4State>);
constexpr EVP_CIPHER kSm4Cfb = sm4(1137, 1, 16, EVP_CIPH_CFB_MODE, block_cfb<Sm4State>);
// The 16-byte IV is the whole initial counter block.
constexpr EVP_CIPHER kSm4Ctr = sm4(1139, 1, 16, EVP_CIPH_CTR_MODE, block_ctr<Sm4State>);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_sm4_ecb(void) { return &kSm4Ecb; }
const EVP_CIPHER* EVP_sm4_cbc(void) { return &kSm4Cbc; }
const EVP_CIPHER* EVP_sm4_ofb(void) { return &kSm4Ofb; }
const EVP_CIPHER* EVP_sm4_cfb(void) { return &kSm4Cfb; }
const EVP_CIPHER* EVP_sm4_ctr(void) { return &kSm4Ctr; }
}
