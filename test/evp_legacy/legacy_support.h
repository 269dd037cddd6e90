// Shared pieces of the static-record suites: owners for records, contexts and digests, copies
// of a static record that run its own operations, and whole-message runs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace tsrl::test::legacy {

using Bytes = std::vector<unsigned char>;

struct MethFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_meth_free(c); }
};
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdMethFree {
  void operator()(EVP_MD* m) const { EVP_MD_meth_free(m); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Meth = std::unique_ptr<EVP_CIPHER, MethFree>;
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
using MdMeth = std::unique_ptr<EVP_MD, MdMethFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

inline Bytes hex(const std::string& s) { return from_hex(s); }
inline std::string hexs(const Bytes& b) { return to_hex(b.data(), b.size()); }
inline Ctx new_ctx() { return Ctx(EVP_CIPHER_CTX_new()); }

// A copy of a static record: the front end runs its own operations.
inline Meth dup(const EVP_CIPHER* c) { return Meth(EVP_CIPHER_meth_dup(c)); }

inline Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// The message through update (cut at the given lengths, the rest last) and final; empty
// optional-like failure through ok.
inline Bytes crypt(const EVP_CIPHER* c, int enc, const Bytes& key, const Bytes& iv, const Bytes& in,
                   const std::vector<size_t>& cuts, bool* ok, bool pad = true) {
  *ok = false;
  Ctx ctx = new_ctx();
  if (EVP_CipherInit_ex(ctx.get(), c, nullptr, nullptr, nullptr, enc) != 1) return {};
  if (EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1) return {};
  if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                        enc) != 1)
    return {};
  if (!pad) EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(in.size() + 64);
  size_t pos = 0;
  int total = 0, n = 0;
  for (size_t cut : cuts) {
    if (cut > in.size() - pos) break;
    if (EVP_CipherUpdate(ctx.get(), out.data() + total, &n, in.data() + pos,
                         static_cast<int>(cut)) != 1)
      return {};
    total += n;
    pos += cut;
  }
  if (EVP_CipherUpdate(ctx.get(), out.data() + total, &n, in.data() + pos,
                       static_cast<int>(in.size() - pos)) != 1)
    return {};
  total += n;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + total, &n) != 1) return {};
  total += n;
  out.resize(static_cast<size_t>(total));
  *ok = true;
  return out;
}

class LegacyTest : public OpenerTest {};

}  // namespace tsrl::test::legacy
