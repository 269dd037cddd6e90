// The AES routines in the block128_fn and cbc128_fn forms that the mode drivers call.
#pragma once

#include <cstddef>

namespace tsrl::aes {

void table_encrypt_block(const unsigned char in[16], unsigned char out[16], const void* key);
void table_decrypt_block(const unsigned char in[16], unsigned char out[16], const void* key);
void vector_encrypt_block(const unsigned char in[16], unsigned char out[16], const void* key);
void vector_decrypt_block(const unsigned char in[16], unsigned char out[16], const void* key);

}  // namespace tsrl::aes
