// Ciphertext stealing for CBC: the plain convention, which always exchanges the last two blocks
// (CS3 of the SP 800-38A addendum), and the NIST convention, which keeps their order (CS1).
// Each comes with a block function or with a whole-buffer CBC routine.
#include <cstring>

#include "internal/modes.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

using tsrl::modes::Cipher;

namespace {

// The caller's CBC routine, through the bridge.
void run_cbc(cbc128_fn cbc, const unsigned char* in, unsigned char* out, size_t len,
             const void* key, unsigned char* ivec, int enc) {
  tsrl::bridge::call(cbc, in, out, len, key, ivec, enc);
}

union Work {
  size_t align;
  unsigned char c[32];
};

// The two last blocks through the block function: `full` is the whole ciphertext block Yn,
// `part` the `residue` bytes of the shortened Y(n-1); the 16 + residue bytes of plaintext go to
// out, which may be where the ciphertext is, and ivec ends as Yn.
void decrypt_tail_block(const unsigned char* full, const unsigned char* part, size_t residue,
                        unsigned char* out, unsigned char ivec[16], const Cipher& cipher) {
  tsrl::WipedValue<Work> tmp;
  cipher(full, tmp->c + 16);  // D(Yn) = Y(n-1) XOR the padded last block
  std::memcpy(tmp->c, tmp->c + 16, 16);
  std::memcpy(tmp->c, part, residue);  // rebuilds Y(n-1)
  unsigned char yn[16], tail[16];      // the ciphertext the output may overwrite
  std::memcpy(yn, full, 16);
  std::memcpy(tail, part, residue);
  cipher(tmp->c, tmp->c);
  for (size_t n = 0; n < 16; ++n) out[n] = tmp->c[n] ^ ivec[n];
  std::memcpy(ivec, yn, 16);
  for (size_t k = 0; k < residue; ++k) out[16 + k] = tmp->c[16 + k] ^ tail[k];
}

// The two last blocks through a CBC routine: `full` is the whole ciphertext block Yn, `part` the
// `residue` bytes of the shortened Y(n-1); the 16 + residue bytes of plaintext go to out.
void decrypt_tail(const unsigned char* full, const unsigned char* part, size_t residue,
                  unsigned char* out, const void* key, unsigned char ivec[16], cbc128_fn cbc) {
  tsrl::WipedValue<Work> tmp{};
  // With a zero IV the routine leaves D(Yn) in the first half and Yn in the second.
  run_cbc(cbc, full, tmp->c, 16, key, tmp->c + 16, 0);
  std::memcpy(tmp->c, part, residue);
  run_cbc(cbc, tmp->c, tmp->c, 32, key, ivec, 0);
  std::memcpy(out, tmp->c, 16 + residue);
}

}  // namespace

extern "C" {

size_t CRYPTO_cts128_encrypt_block(const unsigned char* in, unsigned char* out, size_t len,
                                   const void* key, unsigned char ivec[16], block128_fn block) {
  if (len <= 16) return 0;
  size_t residue = len % 16;
  if (residue == 0) residue = 16;
  len -= residue;
  CRYPTO_cbc128_encrypt(in, out, len, key, ivec, block);
  in += len;
  out += len;
  for (size_t n = 0; n < residue; ++n) ivec[n] ^= in[n];
  Cipher(block, key)(ivec, ivec);
  std::memcpy(out, out - 16, residue);
  std::memcpy(out - 16, ivec, 16);
  return len + residue;
}

size_t CRYPTO_nistcts128_encrypt_block(const unsigned char* in, unsigned char* out, size_t len,
                                       const void* key, unsigned char ivec[16], block128_fn block) {
  if (len < 16) return 0;
  const size_t residue = len % 16;
  len -= residue;
  CRYPTO_cbc128_encrypt(in, out, len, key, ivec, block);
  if (residue == 0) return len;
  in += len;
  out += len;
  for (size_t n = 0; n < residue; ++n) ivec[n] ^= in[n];
  Cipher(block, key)(ivec, ivec);
  std::memcpy(out - 16 + residue, ivec, 16);
  return len + residue;
}

size_t CRYPTO_cts128_encrypt(const unsigned char* in, unsigned char* out, size_t len,
                             const void* key, unsigned char ivec[16], cbc128_fn cbc) {
  if (len <= 16) return 0;
  size_t residue = len % 16;
  if (residue == 0) residue = 16;
  len -= residue;
  run_cbc(cbc, in, out, len, key, ivec, 1);
  in += len;
  out += len;
  tsrl::WipedValue<Work> tmp{};
  std::memcpy(tmp->c, in, residue);
  std::memcpy(out, out - 16, residue);
  run_cbc(cbc, tmp->c, out - 16, 16, key, ivec, 1);
  return len + residue;
}

size_t CRYPTO_nistcts128_encrypt(const unsigned char* in, unsigned char* out, size_t len,
                                 const void* key, unsigned char ivec[16], cbc128_fn cbc) {
  if (len < 16) return 0;
  const size_t residue = len % 16;
  len -= residue;
  run_cbc(cbc, in, out, len, key, ivec, 1);
  if (residue == 0) return len;
  in += len;
  out += len;
  tsrl::WipedValue<Work> tmp{};
  std::memcpy(tmp->c, in, residue);
  run_cbc(cbc, tmp->c, out - 16 + residue, 16, key, ivec, 1);
  return len + residue;
}

size_t CRYPTO_cts128_decrypt_block(const unsigned char* in, unsigned char* out, size_t len,
                                   const void* key, unsigned char ivec[16], block128_fn block) {
  if (len <= 16) return 0;
  size_t residue = len % 16;
  if (residue == 0) residue = 16;
  len -= 16 + residue;
  if (len) {
    CRYPTO_cbc128_decrypt(in, out, len, key, ivec, block);
    in += len;
    out += len;
  }
  decrypt_tail_block(in, in + 16, residue, out, ivec, Cipher(block, key));
  return len + 16 + residue;
}

size_t CRYPTO_nistcts128_decrypt_block(const unsigned char* in, unsigned char* out, size_t len,
                                       const void* key, unsigned char ivec[16], block128_fn block) {
  if (len < 16) return 0;
  size_t residue = len % 16;
  if (residue == 0) {
    CRYPTO_cbc128_decrypt(in, out, len, key, ivec, block);
    return len;
  }
  len -= 16 + residue;
  if (len) {
    CRYPTO_cbc128_decrypt(in, out, len, key, ivec, block);
    in += len;
    out += len;
  }
  decrypt_tail_block(in + residue, in, residue, out, ivec, Cipher(block, key));
  return len + 16 + residue;
}

size_t CRYPTO_cts128_decrypt(const unsigned char* in, unsigned char* out, size_t len,
                             const void* key, unsigned char ivec[16], cbc128_fn cbc) {
  if (len <= 16) return 0;
  size_t residue = len % 16;
  if (residue == 0) residue = 16;
  len -= 16 + residue;
  if (len) {
    run_cbc(cbc, in, out, len, key, ivec, 0);
    in += len;
    out += len;
  }
  decrypt_tail(in, in + 16, residue, out, key, ivec, cbc);
  return 16 + len + residue;
}

size_t CRYPTO_nistcts128_decrypt(const unsigned char* in, unsigned char* out, size_t len,
                                 const void* key, unsigned char ivec[16], cbc128_fn cbc) {
  if (len < 16) return 0;
  const size_t residue = len % 16;
  if (residue == 0) {
    run_cbc(cbc, in, out, len, key, ivec, 0);
    return len;
  }
  len -= 16 + residue;
  if (len) {
    run_cbc(cbc, in, out, len, key, ivec, 0);
    in += len;
    out += len;
  }
  decrypt_tail(in + residue, in, residue, out, key, ivec, cbc);
  return 16 + len + residue;
}

}  // extern "C"
