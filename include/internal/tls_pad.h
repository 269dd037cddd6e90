// Removal of TLS and SSLv3 CBC record padding and extraction of the record's MAC, in constant
// time with respect to everything but the public record length. A bad padding is not reported:
// the MAC handed back is then random, so the MAC comparison that follows fails as usual.
#pragma once

#include <cstddef>

#include "tessrel/core.h"
#include "tessrel/crypto.h"

// The largest MAC the extraction handles.
inline constexpr size_t kTlsCbcMaxMac = 64;

// TLS 1.0 to 1.2 padding (each padding byte holds the padding length). *reclen is the decrypted
// length after any explicit IV, origreclen the length before any change. The MAC is either a
// pointer into the record (*alloced 0) or a new allocation the caller frees (*alloced 1).
// 0 means the record is invalid on public grounds.
[[nodiscard]] int tsrl_tls_cbc_unpad_and_mac(size_t* reclen, size_t origreclen,
                                             unsigned char* recdata, unsigned char** mac,
                                             int* alloced, size_t block_size, size_t mac_size,
                                             int aead, TSRL_LIB_CTX* libctx);
// SSLv3 padding (only the last byte is defined and the padding is shorter than a block).
[[nodiscard]] int tsrl_ssl3_cbc_unpad_and_mac(size_t* reclen, size_t origreclen,
                                              unsigned char* recdata, unsigned char** mac,
                                              int* alloced, size_t block_size, size_t mac_size,
                                              TSRL_LIB_CTX* libctx);

namespace tsrl::tls {

// The same two with the source of the replacement MAC bytes given: fills n bytes, 1 on success.
using RandomSource = int (*)(void* arg, unsigned char* buf, size_t n);

[[nodiscard]] int cbc_unpad_and_mac(size_t* reclen, size_t origreclen, unsigned char* recdata,
                                    unsigned char** mac, int* alloced, size_t block_size,
                                    size_t mac_size, int aead, RandomSource rnd, void* arg);
[[nodiscard]] int ssl3_cbc_unpad_and_mac(size_t* reclen, size_t origreclen, unsigned char* recdata,
                                         unsigned char** mac, int* alloced, size_t block_size,
                                         size_t mac_size, RandomSource rnd, void* arg);

}  // namespace tsrl::tls
