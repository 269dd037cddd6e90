// The SM4 block cipher of GB/T 32907-2016: key expansion and one-block encryption and
// decryption in the argument order of block128_fn.
#pragma once

#include <cstdint>

struct SM4_KEY {
  uint32_t rk[32];
};

int tsrl_sm4_set_key(const unsigned char* key, SM4_KEY* ks);
void tsrl_sm4_encrypt(const unsigned char* in, unsigned char* out, const void* ks);
void tsrl_sm4_decrypt(const unsigned char* in, unsigned char* out, const void* ks);
