// The static CAST-128 cipher records in ECB, CBC, CFB and OFB over CAST's own mode routines;
// the key length is variable (1 to 16 bytes used).
#include "internal/evp_legacy.h"
#include "tessrel/cast.h"

namespace {

using namespace tsrl::evp_legacy;

// Offers CAST-128 as constant EVP records that differ in mode. Init expands the key into the
// context's schedule, and the chunk_* adapters, instantiated with CAST's own mode routines,
// process data with it.
struct CastState {
  CAST_KEY ks;
};

int cast_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  const int len = EVP_CIPHER_CTX_get_key_length(ctx);
  // Zero is refused along with negative lengths, so CAST_set_key gets at least one key byte.
  if (len <= 0) return 0;
  CAST_set_key(&state<CastState>(ctx)->ks, len, key);
  return 1;
}

// 16 is the default key length in bytes. The CFB and OFB records pass a block size of 1 because
// those modes accept any number of bytes.
constexpr EVP_CIPHER cast(int nid, int block, int iv, unsigned long mode, LegacyCipherDo fn) {
  return evp_with_asn1_iv(evp_static_cipher(nid, block, 16, iv, mode | EVP_CIPH_VARIABLE_LENGTH,
                                            cast_init_key, fn, nullptr, sizeof(CastState),
                                            nullptr));
}

constexpr EVP_CIPHER kCastCbc =
    cast(108, 8, 8, EVP_CIPH_CBC_MODE, chunk_cbc<CastState, CAST_cbc_encrypt>);
constexpr EVP_CIPHER kCastEcb =
    cast(109, 8, 0, EVP_CIPH_ECB_MODE, chunk_ecb<CastState, CAST_ecb_encrypt>);
constexpr EVP_CIPHER kCastCfb =
    cast(110, 1, 8, EVP_CIPH_CFB_MODE, chunk_cfb<CastState, CAST_cfb64_encrypt>);
constexpr EVP_CIPHER kCastOfb =
    cast(111, 1, 8, EVP_CIPH_OFB_MODE, chunk_ofb<CastState, CAST_ofb64_encrypt>);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_cast5_cbc(void) { return &kCastCbc; }
const EVP_CIPHER* EVP_cast5_ecb(void) { return &kCastEcb; }
const EVP_CIPHER* EVP_cast5_cfb(void) { return &kCastCfb; }
const EVP_CIPHER* EVP_cast5_ofb(void) { return &kCastOfb; }
}
