// What the DH and ECDH exchanges share: the settings of the key derivation they can run over
// the raw secret inside derive, and the call of that derivation.
#pragma once

#include <cstddef>

#include "internal/counted_ref.h"
#include "internal/secret_buf.h"
#include "tessrel/core.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::exch {

// Names given as parameters are read into buffers of this size.
inline constexpr size_t kNameBuf = 80;

// Reads a UTF-8 parameter into buf (fewer than kNameBuf characters).
[[nodiscard]] bool read_name(const TSRL_PARAM* p, char (&buf)[kNameBuf]);

// "kdf-digest" with optional "kdf-digest-props": md (dropped first) becomes the named digest;
// an extendable-output digest is refused (and stays held). Absent: true, unchanged.
[[nodiscard]] bool set_kdf_digest(TSRL_LIB_CTX* libctx, tsrl::MdRef& md, const TSRL_PARAM params[]);

// Runs the KDF of that name over params into out[0..outlen): 1 or 0.
[[nodiscard]] int run_kdf(TSRL_LIB_CTX* libctx, const char* name, const TSRL_PARAM params[],
                          unsigned char* out, size_t outlen);

}  // namespace tsrl::exch
