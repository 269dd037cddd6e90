// libgcrypt as the peer of the differential cipher tests: its answer for one message. Header
// only, for the interop suites that link libgcrypt.
#pragma once

#include <gcrypt.h>
#include <gtest/gtest.h>

#include "support/bytes.h"

namespace tsrl::test::gcrypt {

inline void init() {
  static const bool done = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

// One encryption of `in` by cipher `algo` in `mode`; the iv is the counter when ctr_iv is set,
// none when empty.
inline Bytes encrypt(int algo, int mode, const Bytes& key, const Bytes& iv, const Bytes& in,
                     bool ctr_iv = false, unsigned flags = 0) {
  init();
  gcry_cipher_hd_t h;
  EXPECT_EQ(gcry_cipher_open(&h, algo, mode, flags), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
  if (ctr_iv) {
    EXPECT_EQ(gcry_cipher_setctr(h, iv.data(), iv.size()), 0u);
  } else if (!iv.empty()) {
    EXPECT_EQ(gcry_cipher_setiv(h, iv.data(), iv.size()), 0u);
  }
  Bytes out(in.size());
  EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size()), 0u);
  gcry_cipher_close(h);
  return out;
}

}  // namespace tsrl::test::gcrypt
