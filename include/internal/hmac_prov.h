// The constant-time MAC of CBC-protected TLS and SSLv3 records, shared by the HMAC provider's
// TLS mode and the SSLv3 record MAC.
#pragma once

#include <cstddef>

#include "tessrel/evp.h"

// The record MAC over header and the first data_size bytes of data (data_size secret), in time
// that depends only on total (data, MAC and padding, all readable at data), the header length
// and the digest. TLS form: a 13-byte header and the HMAC key; SSLv3 form (is_sslv3): the header
// is secret || pad1 || sequence || type || length, and the secret serves the outer hash.
// 1, or 0 for an unsupported digest (output size 0), a total above 0xFFFFF or a bad length.
[[nodiscard]] int tsrl_cbc_record_digest(const EVP_MD* md, unsigned char* md_out,
                                         size_t* md_out_size, const unsigned char* header,
                                         const unsigned char* data, size_t data_size, size_t total,
                                         const unsigned char* mac_secret, size_t mac_secret_length,
                                         bool is_sslv3);
