/*
 * Cuts an input into random lengths and pushes it through a cipher context one piece at a time,
 * joining the outputs. The lengths come from the caller's generator, so the same generator state
 * gives the same cuts.
 */
#include "support/cipher_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/wipe_check.h"
#include "tessrel/evp.h"

namespace tsrl::test {

std::vector<size_t> random_pieces(std::mt19937_64& rng, size_t n, size_t max_piece) {
  std::vector<size_t> out;
  size_t left = n;
  while (left) {
    // The remainder lies in 0 to max_piece - 1, so 16 gives pieces of 0 to 15 bytes. max_piece
    // must be at least 2: with 1 each piece is empty and the loop never ends, and 0 divides by
    // zero.
    const size_t p = std::min<size_t>(left, static_cast<size_t>(rng() % max_piece));
    out.push_back(p);
    left -= p;
  }
  return out;
}

Bytes evp_in_pieces(std::mt19937_64& rng, const std::string& name, int enc, const Bytes& key,
                    const Bytes& iv, const Bytes& in, bool pad, size_t max_piece) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  EXPECT_NE(c, nullptr) << name;
  if (c == nullptr) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  track_key_bytes(key);
  EXPECT_EQ(EVP_CipherInit_ex2(ctx, c, key.data(), iv.empty() ? nullptr : iv.data(), enc, nullptr),
            1);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  // The spare bytes leave room for the block that padding can add; the final resize cuts the
  // buffer to what was written.
  Bytes out(in.size() + 32);
  int total = 0, n = 0;
  size_t at = 0;
  for (size_t p : random_pieces(rng, in.size(), max_piece)) {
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

}  // namespace tsrl::test
