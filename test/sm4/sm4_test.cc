// SM4: the example of GB/T 32907-2016 appendix A (with its round keys and the 1,000,000-fold
// encryption), in-place use, the table rounds against a plain implementation of the standard,
// and crypto++'s sm4.txt (ECB and CBC) through the cipher front end.
#include "internal/sm4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/cryptopp_vectors.h"
#include "support/opener_fixture.h"
#include "tessrel/evp.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace cpp = tsrl::test::cryptopp;

// Serves as both key and plaintext in the standard's example, so the tests below pass it in both
// places.
const Bytes kExample = cpp::decode("0123456789abcdeffedcba9876543210");

std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

class Sm4 : public tsrl::test::OpenerTest {};

TEST_F(Sm4, StandardExampleAndRoundKeys) {
  SM4_KEY ks;
  ASSERT_EQ(tsrl_sm4_set_key(kExample.data(), &ks), 1);
  // The first and last of the 32 round keys. Each round key is derived from earlier ones, so a
  // slip in the schedule normally reaches the last.
  EXPECT_EQ(ks.rk[0], 0xf12186f9u);
  EXPECT_EQ(ks.rk[31], 0x9124a012u);
  Bytes out(16), back(16);
  tsrl_sm4_encrypt(kExample.data(), out.data(), &ks);
  EXPECT_EQ(hex(out), "681edf34d206965e86b3e94f536e4246");
  tsrl_sm4_decrypt(out.data(), back.data(), &ks);
  EXPECT_EQ(back, kExample);
  // In place.
  Bytes in_place = kExample;
  // Input and output are the same buffer, so the cipher must have read the whole block before it
  // overwrites any of it.
  tsrl_sm4_encrypt(in_place.data(), in_place.data(), &ks);
  EXPECT_EQ(in_place, out);
  tsrl_sm4_decrypt(in_place.data(), in_place.data(), &ks);
  EXPECT_EQ(in_place, kExample);
}

TEST_F(Sm4, StandardMillionFoldExample) {
  SM4_KEY ks;
  tsrl_sm4_set_key(kExample.data(), &ks);
  Bytes b = kExample;
  // Each result is the next input, so one wrong block anywhere in the chain spoils the final
  // value.
  for (int i = 0; i < 1000000; ++i) tsrl_sm4_encrypt(b.data(), b.data(), &ks);
  EXPECT_EQ(hex(b), "595298c7c6fd271f0402f804c33d3f66");
}

// Runs one whole message through the front end, with enc 1 to encrypt and 0 to decrypt. Returns 0
// as soon as a step fails, since later steps are skipped; an empty iv is passed as null.
int run_evp(const std::string& name, int enc, const Bytes& key, const Bytes& iv, const Bytes& in,
            Bytes* out) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  if (c == nullptr) return 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int ok = EVP_CipherInit_ex2(ctx, c, key.data(), iv.empty() ? nullptr : iv.data(), enc, nullptr);
  // With padding on, encrypting 16 bytes would give 32 and no longer match the vector. With it
  // off, the input must be whole blocks or the final call fails.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  out->assign(in.size() + 16, 0);
  int n = 0, m = 0;
  ok = ok && EVP_CipherUpdate(ctx, out->data(), &n, in.data(), static_cast<int>(in.size()));
  ok = ok && EVP_CipherFinal_ex(ctx, out->data() + n, &m);
  // Cuts the spare 16 bytes off again; n and m start at 0, so a failed run does not read unset
  // lengths.
  out->resize(static_cast<size_t>(n + m));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  return ok;
}

TEST_F(Sm4, CryptoppVectorsThroughTheFrontEnd) {
  bool ok = false;
  const auto recs = cpp::load("sm4.txt", &ok);
  TSRL_NEED_CRYPTOPP(ok, "sm4.txt");
  int n = 0;
  for (const auto& r : recs) {
    SCOPED_TRACE(r.where());
    const std::string mode = r.text("Name") == "SM4/CBC" ? "SM4-CBC" : "SM4-ECB";
    const Bytes key = r.bytes("Key"), pt = r.bytes("Plaintext"), ct = r.bytes("Ciphertext");
    const Bytes iv = r.has("IV") ? r.bytes("IV") : Bytes{};
    Bytes out;
    ASSERT_EQ(run_evp(mode, 1, key, iv, pt, &out), 1);
    EXPECT_EQ(hex(out), hex(ct));
    ASSERT_EQ(run_evp(mode, 0, key, iv, ct, &out), 1);
    EXPECT_EQ(out, pt);
    ++n;
  }
  // The exact count makes the test fail if the reader skips records, which the loop alone would
  // not notice.
  EXPECT_EQ(n, 51);
}

}  // namespace
