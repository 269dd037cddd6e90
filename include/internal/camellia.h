// The Camellia block cipher core (RFC 3713): key expansion into a table of 68 32-bit words and
// the block encryption and decryption over it, for 3 grand rounds (128-bit keys) or 4 (192- and
// 256-bit keys). The argument checks are the callers'.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kCamelliaTableWords = 68;

// Fills the key table from a 128-, 192- or 256-bit key (any other length is taken as 256) and
// returns the grand-round count: 3 for 128 bits, else 4.
int tsrl_camellia_keygen(int key_bits, const unsigned char* key,
                         uint32_t table[kCamelliaTableWords]);

// One block; input and output may be the same buffer.
void tsrl_camellia_encrypt_rounds(int grand_rounds, const unsigned char in[16],
                                  const uint32_t table[kCamelliaTableWords], unsigned char out[16]);
void tsrl_camellia_decrypt_rounds(int grand_rounds, const unsigned char in[16],
                                  const uint32_t table[kCamelliaTableWords], unsigned char out[16]);

// CBC encryption of whole blocks; iv is the chaining value in and out. in and out may be the
// same buffer.
void tsrl_camellia_cbc_encrypt_rounds(int grand_rounds, const unsigned char* in, unsigned char* out,
                                      size_t blocks, const uint32_t table[kCamelliaTableWords],
                                      unsigned char iv[16]);

// As above with the grand-round count of the key length: 3 for 128, 4 for anything else.
void tsrl_camellia_encrypt_block(int key_bits, const unsigned char in[16],
                                 const uint32_t table[kCamelliaTableWords], unsigned char out[16]);
void tsrl_camellia_decrypt_block(int key_bits, const unsigned char in[16],
                                 const uint32_t table[kCamelliaTableWords], unsigned char out[16]);
