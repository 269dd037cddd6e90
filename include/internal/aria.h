// The ARIA block cipher (RFC 5794): encryption and decryption key schedules and one block
// function that serves both directions (decryption is encryption with the decryption schedule).
#pragma once

#include <cstdint>

inline constexpr int kAriaMaxRounds = 16;

struct ARIA_KEY {
  uint32_t round_keys[kAriaMaxRounds + 1][4];  // each 128-bit key as four big-endian words
  uint32_t rounds;                             // 12, 14 or 16
};

// -1 for a null key or record, -2 for a length other than 128, 192 or 256 bits (the record is
// then untouched), else 0.
int tsrl_aria_set_encrypt_key(const unsigned char* user_key, int bits, ARIA_KEY* key);
int tsrl_aria_set_decrypt_key(const unsigned char* user_key, int bits, ARIA_KEY* key);

// One block in the argument order of block128_fn; does nothing for a null argument or a record
// whose round count is not 12, 14 or 16. Input and output may be the same buffer.
void tsrl_aria_encrypt(const unsigned char* in, unsigned char* out, const void* key);
