// The generic 128-bit modes: the records behind the opaque public types and the helpers the
// mode drivers and the block ciphers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/bridge.h"
#include "internal/byte_order.h"
#include "tessrel/modes.h"

// The 4-bit GHASH routines, for POLYVAL built on them. A block is the pair (high, low) of its
// first and last eight bytes read big-endian; Xi is the 16-byte accumulator in byte order.
struct tsrl_u128 {
  uint64_t hi, lo;
};
extern "C" {
void tsrl_gcm_init_4bit(tsrl_u128 Htable[16], const uint64_t H[2]);
void tsrl_gcm_gmult_4bit(uint64_t Xi[2], const tsrl_u128 Htable[16]);
void tsrl_gcm_ghash_4bit(uint64_t Xi[2], const tsrl_u128 Htable[16], const unsigned char* inp,
                         size_t len);
}

struct gcm128_context {
  union Block {
    uint64_t u[2];
    uint32_t d[4];
    unsigned char c[16];
  };
  Block Yi, EKi, EK0;
  struct {
    uint64_t u[2];  // bytes of associated data, bytes of message
  } len;
  Block Xi, H;
  tsrl_u128 Htable[32];  // what the GHASH routines precompute from H
  struct {
    void (*ginit)(tsrl_u128* Htable, const uint64_t H[2]);
    void (*ghash)(uint64_t Xi[2], const tsrl_u128* Htable, const unsigned char* inp, size_t len);
    void (*gmult)(uint64_t Xi[2], const tsrl_u128* Htable);
  } funcs;
  unsigned int mres, ares;
  block128_fn block;
  void* key;
  bool block_native;  // settled once, when block is set
  unsigned char Xn[48];
};

struct ocb128_context {
  block128_fn encrypt;
  block128_fn decrypt;
  void* keyenc;
  void* keydec;
  ocb128_fn stream;
  size_t l_index;
  size_t max_l_index;
  unsigned char l_star[16];
  unsigned char l_dollar[16];
  unsigned char (*l)[16];
  // The per-message part, zeroed by CRYPTO_ocb128_setiv.
  struct {
    uint64_t blocks_hashed;
    uint64_t blocks_processed;
    unsigned char offset_aad[16];
    unsigned char sum[16];
    unsigned char offset[16];
    unsigned char checksum[16];
  } sess;
};

namespace tsrl::modes {

// The largest message GCM accepts: 2^36 - 32 bytes (SP 800-38D section 5.2.1.1).
inline constexpr uint64_t kGcmMaxMessage = (uint64_t{1} << 36) - 32;
inline constexpr uint64_t kGcmMaxAad = uint64_t{1} << 61;
inline constexpr size_t kGhashChunk = 3 * 1024;

using tsrl::bytes::load_be32;
using tsrl::bytes::load_be64;
using tsrl::bytes::store_be32;
using tsrl::bytes::store_be64;

// out = a XOR b over 16 bytes; any alignment, and out may be a or b.
inline void xor16(unsigned char* out, const unsigned char* a, const unsigned char* b) {
  uint64_t x[2], y[2];
  std::memcpy(x, a, 16);
  std::memcpy(y, b, 16);
  x[0] ^= y[0];
  x[1] ^= y[1];
  std::memcpy(out, x, 16);
}

// A caller's block function with its key. Whether the routine is native is settled once per
// driver call, so the bridge's look-up is not paid per block.
class Cipher {
 public:
  Cipher(block128_fn fn, const void* key) noexcept
      : Cipher(fn, key, bridge::is_native_code(reinterpret_cast<const void*>(fn))) {}
  // For a caller that settled once whether fn is native.
  Cipher(block128_fn fn, const void* key, bool native) noexcept
      : fn_(fn), key_(key), native_(native) {}
  void operator()(const unsigned char* in, unsigned char* out) const {
    if (native_)
      fn_(in, out, key_);
    else
      bridge::call(fn_, in, out, key_);
  }

 private:
  block128_fn fn_;
  const void* key_;
  bool native_;
};

// GHASH over the byte permute of the vector unit: the table set-up, the product by H and the
// hash of whole blocks, for a context's routines when the capability word has the vector bit.
void gcm_init_vperm(tsrl_u128* Htable, const uint64_t H[2]);
void gcm_gmult_vperm(uint64_t Xi[2], const tsrl_u128* Htable);
void gcm_ghash_vperm(uint64_t Xi[2], const tsrl_u128* Htable, const unsigned char* inp, size_t len);

// The CBC and CTR drivers over a block function whose nativeness the caller settled; the
// public CRYPTO_cbc128_* and CRYPTO_ctr128_encrypt settle it per call and run these.
void cbc128_encrypt(const unsigned char* in, unsigned char* out, size_t len, const Cipher& cipher,
                    unsigned char ivec[16]);
void cbc128_decrypt(const unsigned char* in, unsigned char* out, size_t len, const Cipher& cipher,
                    unsigned char ivec[16]);
void ctr128_encrypt(const unsigned char* in, unsigned char* out, size_t len, const Cipher& cipher,
                    unsigned char ivec[16], unsigned char ecount_buf[16], unsigned int* num);

}  // namespace tsrl::modes

// SIV (RFC 5297) over the CMAC core on a CBC cipher context and a CTR cipher context, and XTS
// with the tweak multiplication of GB/T 17964.
#include "internal/cmac.h"
#include "tessrel/evp.h"

struct SIV128_CONTEXT {
  alignas(8) unsigned char d[16];  // the S2V accumulator D
  unsigned char synthetic_iv[16];  // V: computed by encryption, or the expected tag
  unsigned char d0[16];            // CMAC of the zero block: every message's D starts here
  EVP_CIPHER_CTX* ctr_ctx;         // keyed with the second key half
  EVP_CIPHER_CTX* cbc_ctx;         // the CMAC's cipher, keyed with the first half; null: no key
  tsrl::cmac::Core cmac;           // the CMAC subkeys over cbc_ctx
  unsigned char cbc_chain[16];     // cbc_ctx's own chaining value: its last output block
  unsigned char cbc_iv[16];        // the IV the CMAC core set, applied to the next block
  int cbc_iv_pending;
  int final_result;  // -1 until an operation succeeds, then 0
  int ops_left;      // 1 after key set-up; negative (speed mode) never runs out
};

[[nodiscard]] int tsrl_siv128_init(SIV128_CONTEXT* ctx, const unsigned char* key, int klen,
                                   const EVP_CIPHER* cbc, const EVP_CIPHER* ctr,
                                   TSRL_LIB_CTX* libctx, const char* propq);
[[nodiscard]] SIV128_CONTEXT* tsrl_siv128_new(const unsigned char* key, int klen,
                                              const EVP_CIPHER* cbc, const EVP_CIPHER* ctr,
                                              TSRL_LIB_CTX* libctx, const char* propq);
[[nodiscard]] int tsrl_siv128_copy_ctx(SIV128_CONTEXT* dest, const SIV128_CONTEXT* src);
[[nodiscard]] int tsrl_siv128_aad(SIV128_CONTEXT* ctx, const unsigned char* aad, size_t len);
// Both answer 1 on success (an empty message included) and 0 on failure; a tag mismatch wipes
// the output.
[[nodiscard]] int tsrl_siv128_encrypt(SIV128_CONTEXT* ctx, const unsigned char* in,
                                      unsigned char* out, size_t len);
[[nodiscard]] int tsrl_siv128_decrypt(SIV128_CONTEXT* ctx, const unsigned char* in,
                                      unsigned char* out, size_t len);
[[nodiscard]] int tsrl_siv128_finish(const SIV128_CONTEXT* ctx);
[[nodiscard]] int tsrl_siv128_set_tag(SIV128_CONTEXT* ctx, const unsigned char* tag, size_t len);
[[nodiscard]] int tsrl_siv128_get_tag(const SIV128_CONTEXT* ctx, unsigned char* tag, size_t len);
int tsrl_siv128_cleanup(SIV128_CONTEXT* ctx);
int tsrl_siv128_speed(SIV128_CONTEXT* ctx, int arg);

// One data unit; -1 when the length is below 16, else 0.
int tsrl_xts128gb_encrypt(const XTS128_CONTEXT* ctx, const unsigned char iv[16],
                          const unsigned char* in, unsigned char* out, size_t len, int enc);
