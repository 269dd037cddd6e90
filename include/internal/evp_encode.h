// The base64 coding context, for the library's own users (PEM, the base64 filter, SRP).
#pragma once

#include <cstdint>

#include "tessrel/evp_encode.h"

// The encoder writes no newline after a line.
inline constexpr unsigned EVP_ENCODE_CTX_FLAG_NO_NEWLINES = 0x1;
// Encoder and decoder use the alternative alphabet of the SRP conversions (digits first).
inline constexpr unsigned EVP_ENCODE_CTX_FLAG_SRP_ALPHABET = 0x2;

struct evp_Encode_Ctx_st {
  int32_t num;     // pending bytes (encoding) or characters (decoding) in enc_data
  int32_t length;  // raw bytes per output line: 48 after EVP_EncodeInit, 0 after EVP_DecodeInit
  unsigned char enc_data[80];
  int32_t line_count;
  uint32_t flags;
};

void evp_encode_ctx_set_flags(EVP_ENCODE_CTX* ctx, unsigned int flags);
