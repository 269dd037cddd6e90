// Shared pieces of the cipher front-end tests: fetched ciphers and contexts with owners, and
// one-call runs of a whole message through update and final with cut points.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/aes_support.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace tsrl::test::evp {

using aes::Bytes;
using aes::hex;
using aes::to_hex;

struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER, CipherFree>;
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

inline Cipher fetch(const std::string& name) {
  return Cipher(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
}
inline Ctx new_ctx() { return Ctx(EVP_CIPHER_CTX_new()); }

// The data through EVP_CipherUpdate cut at the given lengths (the rest last), then final;
// false when a call fails.
inline bool run(EVP_CIPHER_CTX* c, const Bytes& in, Bytes& out,
                const std::vector<size_t>& cuts = {}) {
  out.assign(in.size() + 64, 0);
  size_t pos = 0;
  int written = 0, n = 0;
  for (size_t cut : cuts) {
    if (cut > in.size() - pos) break;
    if (!EVP_CipherUpdate(c, out.data() + written, &n, in.data() + pos, static_cast<int>(cut)))
      return false;
    pos += cut;
    written += n;
  }
  if (!EVP_CipherUpdate(c, out.data() + written, &n, in.data() + pos,
                        static_cast<int>(in.size() - pos)))
    return false;
  written += n;
  if (!EVP_CipherFinal_ex(c, out.data() + written, &n)) return false;
  out.resize(static_cast<size_t>(written + n));
  return true;
}

// The reason of the newest error entry (0 when none); the queue is cleared.
inline int last_reason() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  return e == 0 ? 0 : ERR_GET_REASON(e);
}

// Update split patterns reaching every buffering case (as the provider tests use).
inline std::vector<std::vector<size_t>> split_patterns(size_t len) {
  std::vector<std::vector<size_t>> out = {{}};
  out.push_back(std::vector<size_t>(len, 1));
  for (size_t first : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{32}})
    if (first < len) out.push_back({first});
  out.push_back({0, 16, 0, 16});
  out.push_back({5, 11, 16, 3});
  out.push_back({7, 25, 1});
  out.push_back({16, 16, 16, 16, 16});
  return out;
}

}  // namespace tsrl::test::evp
