// Parameter arrays inside the library: the block arithmetic of allocated arrays, the octet-string
// collectors of the providers and the helpers that either push into a builder or set an array.
#pragma once

#include <cstddef>

#include "internal/stack.h"
#include "tessrel/crypto.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

// Allocated arrays are laid out in 8-byte blocks.
inline constexpr size_t kTsrlParamAlign = 8;
inline constexpr size_t tsrl_param_bytes_to_blocks(size_t bytes) {
  return (bytes + kTsrlParamAlign - 1) / kTsrlParamAlign;
}

// A copy of the value of the key's octet-string record replaces *out (the old buffer is
// clear-freed with its length *out_len). 1 on success, 0 on failure, -1 when the key is absent.
[[nodiscard]] int tsrl_param_get1_octet_string(const TSRL_PARAM* params, const char* name,
                                               unsigned char** out, size_t* out_len);
// The same with the values of every record of that key concatenated in array order; a total
// above a non-zero maxsize fails.
[[nodiscard]] int tsrl_param_get1_concat_octet_string(const TSRL_PARAM* params, const char* name,
                                                      unsigned char** out, size_t* out_len,
                                                      size_t maxsize);

// Push into the builder when there is one, else set the key's record of the array (a key the
// array lacks is success).
[[nodiscard]] int tsrl_param_build_set_int(TSRL_PARAM_BLD* bld, TSRL_PARAM* p, const char* key,
                                           int num);
[[nodiscard]] int tsrl_param_build_set_long(TSRL_PARAM_BLD* bld, TSRL_PARAM* p, const char* key,
                                            long num);
[[nodiscard]] int tsrl_param_build_set_utf8_string(TSRL_PARAM_BLD* bld, TSRL_PARAM* p,
                                                   const char* key, const char* buf);
[[nodiscard]] int tsrl_param_build_set_octet_string(TSRL_PARAM_BLD* bld, TSRL_PARAM* p,
                                                    const char* key, const unsigned char* data,
                                                    size_t data_len);
[[nodiscard]] int tsrl_param_build_set_bn(TSRL_PARAM_BLD* bld, TSRL_PARAM* p, const char* key,
                                          const BIGNUM* bn);
[[nodiscard]] int tsrl_param_build_set_bn_pad(TSRL_PARAM_BLD* bld, TSRL_PARAM* p, const char* key,
                                              const BIGNUM* bn, size_t sz);
// Pairs of names (a null name ends the list) and numbers of the stack; null numbers are skipped.
[[nodiscard]] int tsrl_param_build_set_multi_key_bn(TSRL_PARAM_BLD* bld, TSRL_PARAM* p,
                                                    const char* names[],
                                                    const tsrl::StackOf<const BIGNUM>* stk);
