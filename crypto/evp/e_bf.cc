// The static Blowfish cipher records in ECB, CBC, CFB and OFB over Blowfish's own mode
// routines; the key length is variable, and zero is a valid length.
#include "internal/evp_legacy.h"
#include "tessrel/blowfish.h"

namespace {

using namespace tsrl::evp_legacy;

struct BfState {
  BF_KEY ks;
};

int bf_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  const int len = EVP_CIPHER_CTX_get_key_length(ctx);
  if (len < 0) return 0;
  BF_set_key(&state<BfState>(ctx)->ks, len, key);
  return 1;
}

constexpr EVP_CIPHER bf(int nid, int block, int iv, unsigned long mode, LegacyCipherDo fn) {
  return evp_with_asn1_iv(evp_static_cipher(nid, block, 16, iv, mode | EVP_CIPH_VARIABLE_LENGTH,
                                            bf_init_key, fn, nullptr, sizeof(BfState), nullptr));
}

constexpr EVP_CIPHER kBfCbc = bf(91, 8, 8, EVP_CIPH_CBC_MODE, chunk_cbc<BfState, BF_cbc_encrypt>);
constexpr EVP_CIPHER kBfEcb = bf(92, 8, 0, EVP_CIPH_ECB_MODE, chunk_ecb<BfState, BF_ecb_encrypt>);
constexpr EVP_CIPHER kBfCfb = bf(93, 1, 8, EVP_CIPH_CFB_MODE, chunk_cfb<BfState, BF_cfb64_encrypt>);
constexpr EVP_CIPHER kBfOfb = bf(94, 1, 8, EVP_CIPH_OFB_MODE, chunk_ofb<BfState, BF_ofb64_encrypt>);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_bf_cbc(void) { return &kBfCbc; }
const EVP_CIPHER* EVP_bf_ecb(void) { return &kBfEcb; }
const EVP_CIPHER* EVP_bf_cfb(void) { return &kBfCfb; }
const EVP_CIPHER* EVP_bf_ofb(void) { return &kBfOfb; }
}
