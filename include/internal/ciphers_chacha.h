// The default provider's ChaCha20 and ChaCha20-Poly1305 ciphers (RFC 8439, with the TLS record
// mode of RFC 7905): contexts and hardware tables.
#pragma once

#include <cstdint>

#include "internal/ciphercommon.h"
#include "internal/poly1305.h"

struct PROV_CHACHA20_CTX {
  PROV_CIPHER_CTX base;
  uint32_t key_words[8];
  uint32_t counter[4];  // block counter, then the nonce
  unsigned char keystream[64];
  unsigned int partial_len;  // keystream bytes used of the open block; 0: none open
};

struct PROV_CIPHER_HW_CHACHA20 {
  PROV_CIPHER_HW base;
  int (*initiv)(PROV_CIPHER_CTX* ctx);
};

struct PROV_CHACHA20_POLY1305_CTX {
  PROV_CIPHER_CTX base;
  PROV_CHACHA20_CTX chacha;
  POLY1305 poly1305;
  uint32_t nonce[3];
  unsigned char tag[16];
  unsigned char tls_aad[16];
  uint64_t aad_len, text_len;
  unsigned int aad_open : 1;
  unsigned int mac_started : 1;
  size_t tag_len;
  size_t tls_payload_len;  // SIZE_MAX: no TLS record pending
  size_t tls_aad_pad_size;
};

struct PROV_CIPHER_HW_CHACHA20_POLY1305 {
  PROV_CIPHER_HW base;
  int (*aead_cipher)(PROV_CIPHER_CTX* ctx, unsigned char* out, size_t* outl,
                     const unsigned char* in, size_t len);
  int (*initiv)(PROV_CIPHER_CTX* ctx);
  int (*tls_init)(PROV_CIPHER_CTX* ctx, unsigned char* aad, size_t alen);
  int (*tls_iv_set_fixed)(PROV_CIPHER_CTX* ctx, unsigned char* fixed, size_t flen);
};

const PROV_CIPHER_HW* tsrl_prov_cipher_hw_chacha20(size_t keybits);
const PROV_CIPHER_HW* tsrl_prov_cipher_hw_chacha20_poly1305(size_t keybits);

void tsrl_chacha20_initctx(PROV_CHACHA20_CTX* ctx);
int tsrl_chacha20_encrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                               const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]);
int tsrl_chacha20_decrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                               const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]);
// The stream over the context's counter; any split of the input gives the same output.
int tsrl_chacha20_hw_cipher(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                            size_t len);

extern const TSRL_DISPATCH tsrl_chacha20_functions[];
extern const TSRL_DISPATCH tsrl_chacha20_poly1305_functions[];
