// AES in infinite garble extension (IGE) and bi-directional IGE. IGE chains every block to the
// previous ciphertext and plaintext blocks: y_i = E(x_i ^ y_{i-1}) ^ x_{i-1}. bi-IGE runs one
// IGE pass forwards and a second backwards, so every output block depends on every input block.
#include <cstdint>
#include <cstring>

#include "internal/wiped.h"
#include "tessrel/aes.h"
#include "tessrel/varkel.h"

namespace {

constexpr size_t N = AES_BLOCK_SIZE;

// A precondition the caller must meet: its failure stops the task.
#define IGE_REQUIRE(cond) \
  ((cond) ? void(0) : TESSREL_die("assertion failed: " #cond, "crypto/aes/aes_ige", __LINE__))

void xor_block(unsigned char* out, const unsigned char* a, const unsigned char* b) {
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

// Four 32-bit words of a block in the caller's buffer, read and written in place.
struct Words {
  uint32_t w[4];
  void load(const unsigned char* p) { std::memcpy(w, p, N); }
  void store(unsigned char* p) const { std::memcpy(p, w, N); }
  void xor_with(const unsigned char* p) {
    uint32_t o[4];
    std::memcpy(o, p, N);
    for (int i = 0; i < 4; ++i) w[i] ^= o[i];
  }
};

bool aligned4(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// The direct path: distinct buffers, the previous blocks referenced where they lie.
void ige_direct(const unsigned char* in, unsigned char* out, size_t n, const AES_KEY* key,
                unsigned char* ivec, int enc) {
  // Encrypting, (prev_out, prev_in) are (y, x); decrypting, (x, y).
  const unsigned char* prev_out = enc ? ivec : ivec + N;
  const unsigned char* prev_in = enc ? ivec + N : ivec;
  Words t;
  for (size_t i = 0; i < n; ++i, in += N, out += N) {
    t.load(in);
    t.xor_with(prev_out);
    t.store(out);
    if (enc)
      AES_encrypt(out, out, key);
    else
      AES_decrypt(out, out, key);
    t.load(out);
    t.xor_with(prev_in);
    t.store(out);
    prev_out = out;
    prev_in = in;
  }
  // The chain continues from (last ciphertext, last plaintext) in both directions.
  tsrl::Wiped<unsigned char, 2 * N> last;
  std::memcpy(last, enc ? prev_out : prev_in, N);
  std::memcpy(last + N, enc ? prev_in : prev_out, N);
  std::memcpy(ivec, last, 2 * N);
}

// One IGE pass over the n blocks at `in`, forwards or backwards, from the chaining pair
// (prev_out, prev_in). Every input block is copied before its output is written, so in and out
// may be the same buffer, and any alignment works. With `last`, the pass leaves there the pair
// (last ciphertext block, last plaintext block) that continues the chain.
void ige_pass(const unsigned char* in, unsigned char* out, size_t n, bool backwards,
              const AES_KEY* key, const unsigned char* iv_out, const unsigned char* iv_in, int enc,
              unsigned char* last = nullptr) {
  tsrl::Wiped<unsigned char, N> prev_out, prev_in, cur, t;
  std::memcpy(prev_out, iv_out, N);
  std::memcpy(prev_in, iv_in, N);
  for (size_t k = 0; k < n; ++k) {
    const size_t at = N * (backwards ? n - 1 - k : k);
    std::memcpy(cur, in + at, N);
    xor_block(t, cur, prev_out);
    if (enc)
      AES_encrypt(t, t, key);
    else
      AES_decrypt(t, t, key);
    xor_block(t, t, prev_in);
    std::memcpy(out + at, t, N);
    std::memcpy(prev_out, t, N);
    std::memcpy(prev_in, cur, N);
  }
  if (last != nullptr) {
    std::memcpy(last, enc ? prev_out : prev_in, N);
    std::memcpy(last + N, enc ? prev_in : prev_out, N);
  }
}

}  // namespace

extern "C" {

void AES_ige_encrypt(const unsigned char* in, unsigned char* out, size_t length, const AES_KEY* key,
                     unsigned char* ivec, const int enc) {
  if (length == 0) return;
  IGE_REQUIRE(in && out && key && ivec);
  IGE_REQUIRE((AES_ENCRYPT == enc) || (AES_DECRYPT == enc));
  IGE_REQUIRE((length % AES_BLOCK_SIZE) == 0);
  const size_t n = length / N;
  if (in != out && aligned4(in) && aligned4(out) && aligned4(ivec))
    ige_direct(in, out, n, key, ivec, enc);
  else
    ige_pass(in, out, n, false, key, enc ? ivec : ivec + N, enc ? ivec + N : ivec, enc, ivec);
}

void AES_bi_ige_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                        const AES_KEY* key, const AES_KEY* /*key2: accepted, not read*/,
                        const unsigned char* ivec, const int enc) {
  IGE_REQUIRE(in && out && key && ivec);
  IGE_REQUIRE((AES_ENCRYPT == enc) || (AES_DECRYPT == enc));
  IGE_REQUIRE((length % AES_BLOCK_SIZE) == 0);
  const size_t n = length / N;
  if (enc) {
    ige_pass(in, out, n, false, key, ivec, ivec + N, 1);
    ige_pass(out, out, n, true, key, ivec + 2 * N, ivec + 3 * N, 1);
  } else {
    // Decrypting, the previous output is the plaintext half (x) and the previous input the
    // ciphertext half (y).
    ige_pass(in, out, n, true, key, ivec + 3 * N, ivec + 2 * N, 0);
    ige_pass(out, out, n, false, key, ivec + N, ivec, 0);
  }
}

}  // extern "C"
