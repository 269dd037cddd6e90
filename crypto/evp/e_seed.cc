// The static SEED cipher records in ECB, CBC, CFB and OFB over SEED's own mode routines.
#include "internal/evp_legacy.h"
#include "tessrel/seed.h"

namespace {

using namespace tsrl::evp_legacy;

// Init expands the key into one schedule in the context, and the mode routine picked by the record
// reads it from there. Init ignores the direction, because SEED uses the same schedule to encrypt
// and decrypt.
struct SeedState {
  SEED_KEY_SCHEDULE ks;
};

int seed_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  SEED_set_key(key, &state<SeedState>(ctx)->ks);
  return 1;
}

constexpr EVP_CIPHER seed(int nid, int block, int iv, unsigned long flags, LegacyCipherDo fn) {
  return evp_static_cipher(nid, block, 16, iv, flags, seed_init_key, fn, nullptr, sizeof(SeedState),
                           nullptr);
}

constexpr EVP_CIPHER kSeedEcb =
    seed(776, 16, 0, EVP_CIPH_ECB_MODE, chunk_ecb<SeedState, SEED_ecb_encrypt>);
constexpr EVP_CIPHER kSeedCbc =
    seed(777, 16, 16, EVP_CIPH_CBC_MODE, chunk_cbc<SeedState, SEED_cbc_encrypt>);
// A block size of 1 marks a stream mode: 5 bytes in give 5 bytes out, with no padding. The IV
// keeps the cipher's full 16-byte block, as it is the first input to the block function.
constexpr EVP_CIPHER kSeedOfb =
    seed(778, 1, 16, EVP_CIPH_OFB_MODE, chunk_ofb<SeedState, SEED_ofb128_encrypt>);
constexpr EVP_CIPHER kSeedCfb =
    seed(779, 1, 16, EVP_CIPH_CFB_MODE, chunk_cfb<SeedState, SEED_cfb128_encrypt>);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_seed_ecb(void) { return &kSeedEcb; }
const EVP_CIPHER* EVP_seed_cbc(void) { return &kSeedCbc; }
const EVP_CIPHER* EVP_seed_ofb(void) { return &kSeedOfb; }
const EVP_CIPHER* EVP_seed_cfb(void) { return &kSeedCfb; }
}
