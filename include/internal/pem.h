// Helpers of the PEM module shared with the typed readers and the key-file formats.
#pragma once

#include <cstddef>

#include "tessrel/pem.h"

// When label is at least two characters longer than suffix, ends with it and has a blank right
// before it, the number of characters before that blank (at least 1); otherwise 0.
[[nodiscard]] int tsrl_pem_check_suffix(const char* label, const char* suffix);

// Reads blocks until one's label matches `name`, decrypts its body when the header asks for it
// and hands over the body (and the block's own label when pnm is given).
[[nodiscard]] int tsrl_pem_bytes_read_bio_flags(unsigned char** pdata, long* plen, char** pnm,
                                                const char* name, BIO* bp, pem_password_cb* cb,
                                                void* u, unsigned int flags);

// Whether the cipher has a name and an IV of 1 to 16 bytes, and its DEK-Info header fits the
// writers' header buffer.
[[nodiscard]] bool tsrl_pem_cipher_fits_header(const EVP_CIPHER* enc);

typedef struct tsrl_encoder_ctx_st TSRL_ENCODER_CTX;

// Settles the pass phrase of a key writer: without a pass phrase or a callback, non-null user
// data is the pass phrase (a string), else the default prompt is the callback.
void tsrl_pem_writer_passphrase(const unsigned char** kstr, int* klen, pem_password_cb** cb,
                                void* u);
// Puts a cipher with the pass phrase (or else the callback) on an encoder context; 1 without a
// cipher.
[[nodiscard]] int tsrl_pem_encoder_encryption(TSRL_ENCODER_CTX* ctx, const EVP_CIPHER* enc,
                                              const unsigned char* kstr, int klen,
                                              pem_password_cb* cb, void* u);
// Decrypts an EncryptedPrivateKeyInfo with a pass phrase asked from cb (the default prompt
// when null).
PKCS8_PRIV_KEY_INFO* tsrl_pem_decrypt_pkcs8(const X509_SIG* p8, pem_password_cb* cb, void* u);
