// The SRP module's shared pieces: the group table and the SRP base64 coding.
#pragma once

#include <cstddef>

#include "tessrel/srp.h"

// SRP base64 of the alternative alphabet without padding; 1 on success.
[[nodiscard]] int srp_b64_encode(const unsigned char* src, size_t size, char* dst, size_t dstlen);
// Decoded byte count, or -1 for a text that does not decode (or would exceed 2500 bytes).
[[nodiscard]] int srp_b64_decode(const char* src, unsigned char* dst, size_t dstlen);
