// Shared pieces of the differential cipher tests: libgcrypt's answer for one message, the
// cipher front end in random update pieces, and an AEAD check (GCM and CCM) of one cipher.
#pragma once

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/aes_support.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::test::cipher2 {

using aes::Bytes;
using aes::to_hex;

inline void gcrypt_init() {
  static const bool done = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

inline Bytes gcrypt_encrypt(int algo, int mode, const Bytes& key, const Bytes& iv, const Bytes& in,
                            bool ctr_iv = false) {
  gcrypt_init();
  gcry_cipher_hd_t h;
  EXPECT_EQ(gcry_cipher_open(&h, algo, mode, 0), 0u);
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

inline std::vector<size_t> pieces(std::mt19937_64& rng, size_t n) {
  std::vector<size_t> out;
  size_t left = n;
  while (left) {
    const size_t p = std::min<size_t>(left, rng() % 40);
    out.push_back(p);
    left -= p;
  }
  return out;
}

// One direction through the front end in random pieces.
inline Bytes evp(std::mt19937_64& rng, const std::string& name, int enc, const Bytes& key,
                 const Bytes& iv, const Bytes& in, bool pad) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  EXPECT_NE(c, nullptr) << name;
  if (c == nullptr) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex2(ctx, c, key.data(), iv.empty() ? nullptr : iv.data(), enc, nullptr),
            1);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  Bytes out(in.size() + 32);
  int total = 0, n = 0;
  size_t at = 0;
  for (size_t p : pieces(rng, in.size())) {
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data() + total, &n, in.data() + at, static_cast<int>(p)),
              1);
    total += n;
    at += p;
  }
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + total, &n), 1);
  out.resize(static_cast<size_t>(total + n));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  return out;
}

// GCM or CCM of `name` against libgcrypt's `algo` over random lengths, both directions.
void aead_against_gcrypt(std::mt19937_64& rng, const std::string& name, int algo, size_t kb,
                         bool ccm, int rounds);

}  // namespace tsrl::test::cipher2
