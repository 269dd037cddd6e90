// The raw block without padding.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/rsa.h"

// Copies a block that must already fill the output exactly when encoding, and right-aligns it
// behind zero bytes when decoding.
extern "C" int RSA_padding_add_none(unsigned char* to, int tlen, const unsigned char* from,
                                    int flen) {
  if (flen > tlen) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  if (flen < tlen) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DATA_TOO_SMALL_FOR_KEY_SIZE);
  if (flen > 0) std::memcpy(to, from, static_cast<size_t>(flen));
  return 1;
}

extern "C" int RSA_padding_check_none(unsigned char* to, int tlen, const unsigned char* from,
                                      int flen, int) {
  // Must precede the memset, whose size would wrap if tlen - flen were negative.
  if (flen > tlen) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE);
  std::memset(to, 0, static_cast<size_t>(tlen - flen));
  if (flen > 0) std::memcpy(to + tlen - flen, from, static_cast<size_t>(flen));
  // The zeros count too: flen 254 in tlen 256 returns 256.
  return tlen;
}
