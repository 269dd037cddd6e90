// Punycode decoding (RFC 3492) and the conversion of A-labels to U-labels in dotted names.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes enc_len bytes of Punycode into code points; *out_len is the capacity on entry and the
// number of code points written on success. 1 on success, 0 on any failure.
[[nodiscard]] int tsrl_punycode_decode(const char* encoded, size_t enc_len, uint32_t* decoded,
                                       unsigned int* out_len);

// Writes the UTF-8 form of the name, every "xn--" label decoded, NUL-terminated into out.
// 1 when it fits, 0 when the buffer is too short, -1 for a bad argument or label.
[[nodiscard]] int tsrl_a2ulabel(const char* in, char* out, size_t outlen);
