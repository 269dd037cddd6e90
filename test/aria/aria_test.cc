// ARIA: the RFC 5794 appendix A examples with the encryption and decryption schedules through
// the one block function, the key set-up's refusals, the block function's no-op cases, in-place
// use, crypto++'s aria.txt (ECB, CBC, CTR) through the cipher front end and aria.dat, and the
// front end's feedback and counter modes against the block function chained by hand.
#include "internal/aria.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/cryptopp_testdata.h"
#include "support/cryptopp_vectors.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace cpp = tsrl::test::cryptopp;

class Aria : public tsrl::test::OpenerTest {};

struct Example {
  const char* key;
  const char* cipher;
  uint32_t rounds;
};
// RFC 5794 appendix A; the plaintext is 00112233445566778899aabbccddeeff in each.
constexpr Example kRfc5794[] = {
    {"000102030405060708090a0b0c0d0e0f", "d718fbd6ab644c739da95f3be6451778", 12},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "26449c1805dbe7aa25a468ce263a9e79", 14},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "f92bd7c79fb72e2f2b8f80c1972d24fc", 16},
};

TEST_F(Aria, Rfc5794Examples) {
  const Bytes pt = from_hex("00112233445566778899aabbccddeeff");
  for (const Example& e : kRfc5794) {
    SCOPED_TRACE(e.key);
    const Bytes key = from_hex(e.key);
    const int bits = static_cast<int>(key.size() * 8);
    ARIA_KEY enc, dec;
    ASSERT_EQ(tsrl_aria_set_encrypt_key(key.data(), bits, &enc), 0);
    ASSERT_EQ(tsrl_aria_set_decrypt_key(key.data(), bits, &dec), 0);
    EXPECT_EQ(enc.rounds, e.rounds);
    EXPECT_EQ(dec.rounds, e.rounds);
    Bytes out(16), back(16);
    tsrl_aria_encrypt(pt.data(), out.data(), &enc);
    EXPECT_EQ(to_hex(out), e.cipher);
    tsrl_aria_encrypt(out.data(), back.data(), &dec);
    EXPECT_EQ(back, pt);
    // In place.
    Bytes buf = pt;
    tsrl_aria_encrypt(buf.data(), buf.data(), &enc);
    EXPECT_EQ(to_hex(buf), e.cipher);
    tsrl_aria_encrypt(buf.data(), buf.data(), &dec);
    EXPECT_EQ(buf, pt);
  }
}

TEST_F(Aria, KeySetupRefusalsLeaveTheRecord) {
  const Bytes key(32, 7);
  ARIA_KEY ks;
  std::memset(&ks, 0x5a, sizeof(ks));
  ARIA_KEY before;
  std::memcpy(&before, &ks, sizeof(ks));
  for (auto set : {tsrl_aria_set_encrypt_key, tsrl_aria_set_decrypt_key}) {
    EXPECT_EQ(set(nullptr, 128, &ks), -1);
    EXPECT_EQ(set(key.data(), 128, nullptr), -1);
    for (int bits : {0, 64, 127, 160, 512}) EXPECT_EQ(set(key.data(), bits, &ks), -2) << bits;
  }
  EXPECT_EQ(std::memcmp(&ks, &before, sizeof(ks)), 0);
}

TEST_F(Aria, BlockFunctionIgnoresBadRecordsAndArguments) {
  ARIA_KEY zero;
  std::memset(&zero, 0, sizeof(zero));
  const Bytes in(16, 0x11);
  Bytes out(16, 0xee);
  tsrl_aria_encrypt(in.data(), out.data(), &zero);
  EXPECT_EQ(out, Bytes(16, 0xee));
  ARIA_KEY ks;
  ASSERT_EQ(tsrl_aria_set_encrypt_key(in.data(), 128, &ks), 0);
  ks.rounds = 13;
  tsrl_aria_encrypt(in.data(), out.data(), &ks);
  EXPECT_EQ(out, Bytes(16, 0xee));
  ks.rounds = 12;
  tsrl_aria_encrypt(nullptr, out.data(), &ks);
  tsrl_aria_encrypt(in.data(), nullptr, &ks);
  tsrl_aria_encrypt(in.data(), out.data(), nullptr);
  EXPECT_EQ(out, Bytes(16, 0xee));
}

TEST_F(Aria, CryptoppTestData) {
  bool ok = false;
  const auto cases = cpp::load_triples("aria.dat", &ok);
  TSRL_NEED_CRYPTOPP(ok, "aria.dat");
  for (const auto& t : cases) {
    SCOPED_TRACE("aria.dat case " + std::to_string(t.line));
    const int bits = static_cast<int>(t.key.size() * 8);
    ARIA_KEY enc, dec;
    ASSERT_EQ(tsrl_aria_set_encrypt_key(t.key.data(), bits, &enc), 0);
    ASSERT_EQ(tsrl_aria_set_decrypt_key(t.key.data(), bits, &dec), 0);
    Bytes out(16), back(16);
    tsrl_aria_encrypt(t.plain.data(), out.data(), &enc);
    EXPECT_EQ(to_hex(out), to_hex(t.cipher));
    tsrl_aria_encrypt(t.cipher.data(), back.data(), &dec);
    EXPECT_EQ(back, t.plain);
  }
  EXPECT_EQ(cases.size(), 45u);
}

// One message through the front end, no padding, in two updates.
bool run_evp(const std::string& name, int enc, const Bytes& key, const Bytes& iv, const Bytes& in,
             Bytes* out) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  if (c == nullptr) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok =
      EVP_CipherInit_ex2(ctx, c, key.data(), iv.empty() ? nullptr : iv.data(), enc, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  out->assign(in.size() + 16, 0);
  int n = 0, m = 0, f = 0;
  const int cut = static_cast<int>(in.size() / 3);
  ok = ok && EVP_CipherUpdate(ctx, out->data(), &n, in.data(), cut) == 1;
  ok = ok && EVP_CipherUpdate(ctx, out->data() + n, &m, in.data() + cut,
                              static_cast<int>(in.size()) - cut) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, out->data() + n + m, &f) == 1;
  out->resize(static_cast<size_t>(n + m + f));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  return ok;
}

TEST_F(Aria, CryptoppTestVectorsThroughTheFrontEnd) {
  bool ok = false;
  const auto recs = cpp::load("aria.txt", &ok);
  TSRL_NEED_CRYPTOPP(ok, "aria.txt");
  size_t n = 0;
  for (const auto& r : recs) {
    SCOPED_TRACE(r.where());
    const std::string mode = r.text("Name").substr(5);  // "ARIA/ECB" -> "ECB"
    const Bytes key = r.bytes("Key"), pt = r.bytes("Plaintext"), ct = r.bytes("Ciphertext");
    const Bytes iv = r.has("IV") ? r.bytes("IV") : Bytes{};
    const std::string name = "ARIA-" + std::to_string(key.size() * 8) + "-" + mode;
    Bytes out;
    ASSERT_TRUE(run_evp(name, 1, key, iv, pt, &out)) << name;
    EXPECT_EQ(to_hex(out), to_hex(ct));
    ASSERT_TRUE(run_evp(name, 0, key, iv, ct, &out)) << name;
    EXPECT_EQ(out, pt);
    ++n;
  }
  EXPECT_EQ(n, 12u);
}

// The feedback and counter modes through the front end against their definitions, chained by
// hand over the block function: OFB iterates E on the IV, CFB feeds back whole ciphertext
// blocks, CFB8 one byte, CTR counts the block as a 128-bit big-endian number.
TEST_F(Aria, StreamModesFollowTheirDefinitions) {
  auto rng = tsrl::test::seeded_rng();
  for (size_t keylen : {16, 24, 32}) {
    Bytes key(keylen), iv(16), msg(16 * 6 + 5);
    for (auto* v : {&key, &iv, &msg})
      for (auto& b : *v) b = static_cast<unsigned char>(rng());
    iv[15] = 0xfe;  // the counter carries into the next byte within the message
    iv[14] = 0xff;
    ARIA_KEY ks;
    ASSERT_EQ(tsrl_aria_set_encrypt_key(key.data(), static_cast<int>(keylen * 8), &ks), 0);
    const std::string bits = std::to_string(keylen * 8);
    for (const char* mode : {"OFB", "CFB", "CFB8", "CTR"}) {
      SCOPED_TRACE(bits + " " + mode);
      const std::string m = mode;
      Bytes want(msg.size()), reg = iv, e(16);
      for (size_t i = 0; i < msg.size(); ++i) {
        if (m == "CFB8") {
          tsrl_aria_encrypt(reg.data(), e.data(), &ks);
          want[i] = msg[i] ^ e[0];
          reg.erase(reg.begin());
          reg.push_back(want[i]);
          continue;
        }
        if (i % 16 == 0) {
          tsrl_aria_encrypt(reg.data(), e.data(), &ks);
          if (m == "OFB") reg = e;
          if (m == "CTR")
            for (int j = 15; j >= 0 && ++reg[static_cast<size_t>(j)] == 0; --j) {
            }
        }
        want[i] = msg[i] ^ e[i % 16];
        if (m == "CFB") reg[i % 16] = want[i];
      }
      const std::string name = "ARIA-" + bits + "-" + m;
      Bytes out, back;
      ASSERT_TRUE(run_evp(name, 1, key, iv, msg, &out));
      EXPECT_EQ(to_hex(out), to_hex(want));
      ASSERT_TRUE(run_evp(name, 0, key, iv, out, &back));
      EXPECT_EQ(back, msg);
    }
  }
}

}  // namespace
