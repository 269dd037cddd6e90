// The two AES implementations and the choice between them. The table-driven routines are the
// exported AES_* functions; the vector-permutation routines (AltiVec on PowerPC, SSSE3 on x86)
// fill the same AES_KEY record in a representation of their own, so a key stays with the family
// that set it.
#pragma once

#include <cstddef>

#include "tessrel/aes.h"
#include "tessrel/modes.h"

extern "C" {
// Vector-permutation AES. The setters answer -1 for a null pointer and -2 for a key length
// other than 128, 192 or 256 bits, as the table-driven ones do.
[[nodiscard]] int vpaes_set_encrypt_key(const unsigned char* userKey, int bits, AES_KEY* key);
[[nodiscard]] int vpaes_set_decrypt_key(const unsigned char* userKey, int bits, AES_KEY* key);
void vpaes_encrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key);
void vpaes_decrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key);
// CBC over the length rounded down to whole blocks; a length under 16 touches nothing.
void vpaes_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                       const AES_KEY* key, unsigned char* ivec, int enc);
}

namespace tsrl::aes {

// One AES family in the forms the mode drivers take. `cbc` follows the generic drivers' rule
// for a partial last block in both families (zero-padded and written whole when encrypting,
// written partially when decrypting), so the two families agree on every length.
struct Impl {
  int (*set_encrypt_key)(const unsigned char* userKey, int bits, AES_KEY* key);
  int (*set_decrypt_key)(const unsigned char* userKey, int bits, AES_KEY* key);
  block128_fn encrypt;
  block128_fn decrypt;
  cbc128_fn cbc;
  const char* name;
};

const Impl& table_impl();
const Impl& vector_impl();
// The family the processor-capability word selects: the vector routines with its vector bit.
const Impl& impl();

}  // namespace tsrl::aes
