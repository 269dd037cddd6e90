// The static Camellia cipher records in ECB, CBC, CFB, CFB1, CFB8, OFB and CTR over the generic
// 128-bit mode drivers, with Camellia's own CBC routine in CBC mode.
#include "internal/evp_legacy.h"
#include "internal/object_ids.h"
#include "tessrel/camellia.h"

namespace {

using namespace tsrl::evp_legacy;

// Connects Camellia to the EVP record interface. Init expands the key into the context state and
// stores there a one-block function and, for CBC, a whole-buffer routine; the block_* drivers are
// instantiated on this state type to do the work of each mode. A single macro list of modes is
// expanded for each key size, first into constant records and later into the getters that return
// their addresses, so the two sets cannot drift apart.
struct CamelliaState {
  CAMELLIA_KEY ks;
  block128_fn block;
  cbc128_fn stream;
};

// This wrapper and the two after it exist because the function types stored in the state take an
// untyped key. Calling the Camellia routines through a cast function pointer would be undefined
// behaviour.
void camellia_encrypt(const unsigned char* in, unsigned char* out, const void* key) {
  CAMELLIA_encrypt(in, out, static_cast<const CAMELLIA_KEY*>(key));
}
void camellia_decrypt(const unsigned char* in, unsigned char* out, const void* key) {
  CAMELLIA_decrypt(in, out, static_cast<const CAMELLIA_KEY*>(key));
}
void camellia_cbc(const unsigned char* in, unsigned char* out, size_t len, const void* key,
                  unsigned char* ivec, int enc) {
  CAMELLIA_cbc_encrypt(in, out, len, static_cast<const CAMELLIA_KEY*>(key), ivec, enc);
}

int camellia_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*,
                      int enc) {
  CamelliaState* s = state<CamelliaState>(ctx);
  // The context holds the key length in bytes and Camellia wants bits, so 24 becomes 192. On
  // failure the two function pointers are left as they were.
  if (CAMELLIA_set_key(key, EVP_CIPHER_CTX_get_key_length(ctx) * 8, &s->ks) < 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_CAMELLIA_KEY_SETUP_FAILED);
  // CFB, OFB and CTR run the block cipher forwards even when decrypting, so the direction alone
  // cannot decide; the context is passed too.
  s->block = decrypt_schedule(ctx, enc) ? camellia_decrypt : camellia_encrypt;
  // Assigned on each successful init, so that outside CBC the field is null rather than stale.
  s->stream = (ctx->cipher->flags & EVP_CIPH_MODE) == EVP_CIPH_CBC_MODE ? camellia_cbc : nullptr;
  return 1;
}

constexpr EVP_CIPHER camellia(int nid, int block, int key, int iv, unsigned long flags,
                              LegacyCipherDo fn) {
  return evp_static_cipher(nid, block, key, iv, flags, camellia_init_key, fn, nullptr,
                           sizeof(CamelliaState), nullptr);
}

// (key bits, mode, block size, IV length, flags, driver) for each record of a key size.
#define TSRL_CAMELLIA_RECORDS(X, k)                               \
  X(k, ecb, 16, 0, EVP_CIPH_ECB_MODE, block_ecb<CamelliaState>)   \
  X(k, cbc, 16, 16, EVP_CIPH_CBC_MODE, block_cbc<CamelliaState>)  \
  X(k, ofb, 1, 16, EVP_CIPH_OFB_MODE, block_ofb<CamelliaState>)   \
  X(k, cfb, 1, 16, EVP_CIPH_CFB_MODE, block_cfb<CamelliaState>)   \
  X(k, cfb1, 1, 16, EVP_CIPH_CFB_MODE, block_cfb1<CamelliaState>) \
  X(k, cfb8, 1, 16, EVP_CIPH_CFB_MODE, block_cfb8<CamelliaState>) \
  X(k, ctr, 1, 16, EVP_CIPH_CTR_MODE, block_ctr<CamelliaState>)

// NIDs of the object table by key size and mode.
constexpr int kNid128ecb = NID_CAMELLIA_128_ECB, kNid128cbc = NID_CAMELLIA_128_CBC,
              kNid128ofb = NID_CAMELLIA_128_OFB, kNid128cfb = NID_CAMELLIA_128_CFB,
              kNid128cfb1 = NID_CAMELLIA_128_CFB1, kNid128cfb8 = NID_CAMELLIA_128_CFB8,
              kNid128ctr = NID_CAMELLIA_128_CTR;
constexpr int kNid192ecb = NID_CAMELLIA_192_ECB, kNid192cbc = NID_CAMELLIA_192_CBC,
              kNid192ofb = NID_CAMELLIA_192_OFB, kNid192cfb = NID_CAMELLIA_192_CFB,
              kNid192cfb1 = NID_CAMELLIA_192_CFB1, kNid192cfb8 = NID_CAMELLIA_192_CFB8,
              kNid192ctr = NID_CAMELLIA_192_CTR;
constexpr int kNid256ecb = NID_CAMELLIA_256_ECB, kNid256cbc = NID_CAMELLIA_256_CBC,
              kNid256ofb = NID_CAMELLIA_256_OFB, kNid256cfb = NID_CAMELLIA_256_CFB,
              kNid256cfb1 = NID_CAMELLIA_256_CFB1, kNid256cfb8 = NID_CAMELLIA_256_CFB8,
              kNid256ctr = NID_CAMELLIA_256_CTR;

// k / 8 turns key bits into key bytes. The pasted names mean that a mode added to the list also
// needs a kNid constant for each key size.
#define TSRL_CAMELLIA_RECORD(k, mode, bl, ivl, flags, fn) \
  constexpr EVP_CIPHER kCamellia##k##_##mode = camellia(kNid##k##mode, bl, k / 8, ivl, flags, fn);
TSRL_CAMELLIA_RECORDS(TSRL_CAMELLIA_RECORD, 128)
TSRL_CAMELLIA_RECORDS(TSRL_CAMELLIA_RECORD, 192)
TSRL_CAMELLIA_RECORDS(TSRL_CAMELLIA_RECORD, 256)

}  // namespace

#define TSRL_CAMELLIA_GETTER(k, mode, bl, ivl, flags, fn) \
  const EVP_CIPHER* EVP_camellia_##k##_##mode(void) { return &kCamellia##k##_##mode; }

extern "C" {
TSRL_CAMELLIA_RECORDS(TSRL_CAMELLIA_GETTER, 128)
TSRL_CAMELLIA_RECORDS(TSRL_CAMELLIA_GETTER, 192)
TSRL_CAMELLIA_RECORDS(TSRL_CAMELLIA_GETTER, 256)
}
