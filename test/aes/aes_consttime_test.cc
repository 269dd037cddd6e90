// Constant time of the vector-permutation AES under memcheck: the key and the block are marked
// secret, so a branch or a table index on them is reported. The table-driven AES indexes its
// tables by secret bytes; run the same way it must be caught, which shows the check can fail.
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/aes_support.h"
#include "support/memcheck.h"

namespace tsrl::test::aes {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_AES_CT_CHILD";
constexpr const char* kTableEnv = "TESSREL_AES_CT_TABLE";

// FIPS 197 appendix C.1 to C.3: one plaintext under 128-, 192- and 256-bit keys.
struct Case {
  const char* key;
  const char* cipher;
};
constexpr const char* kPlain = "00112233445566778899aabbccddeeff";
constexpr Case kCases[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

class AesConstTimeChild : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    uint32_t& cap = *tsrl::TESSREL_ppccap_P;
    cap = std::getenv(kTableEnv) != nullptr ? (cap & ~kPpcCapAltivec) : (cap | kPpcCapAltivec);
  }
};

TEST_F(AesConstTimeChild, KeyScheduleAndBlocksNeverBranchOnOrIndexBySecrets) {
  const tsrl::aes::Impl& f = tsrl::aes::impl();
  for (const Case& c : kCases) {
    const Bytes key = hex(c.key), plain = hex(kPlain), want = hex(c.cipher);
    const int bits = static_cast<int>(key.size() * 8);
    Bytes k = key, in = plain;
    mc::secret(k.data(), k.size());
    mc::secret(in.data(), in.size());
    AES_KEY enc, dec;
    ASSERT_EQ(f.set_encrypt_key(k.data(), bits, &enc), 0);
    ASSERT_EQ(f.set_decrypt_key(k.data(), bits, &dec), 0);
    unsigned char out[16], back[16];
    f.encrypt(in.data(), out, &enc);
    f.decrypt(out, back, &dec);
    mc::reveal(out, sizeof out);
    mc::reveal(back, sizeof back);
    EXPECT_EQ(to_hex(out, 16), to_hex(want)) << bits;
    EXPECT_EQ(to_hex(back, 16), to_hex(plain)) << bits;
    // CBC decryption of a run of four blocks and a single one, against the block routine.
    Bytes cipher(80), got(80), iv(16, 0);
    for (size_t i = 0; i < cipher.size(); ++i)
      cipher[i] = static_cast<unsigned char>(i * 29 + bits);
    mc::secret(cipher.data(), cipher.size());
    f.cbc(cipher.data(), got.data(), cipher.size(), &dec, iv.data(), 0);
    mc::reveal(got.data(), got.size());
    for (size_t b = 0; b < 5; ++b) {
      f.decrypt(cipher.data() + 16 * b, back, &dec);
      mc::reveal(back, sizeof back);
      for (size_t i = 0; i < 16; ++i) back[i] ^= b ? cipher[16 * (b - 1) + i] : 0;
      mc::reveal(back, sizeof back);
      EXPECT_EQ(to_hex(got.data() + 16 * b, 16), to_hex(back, 16)) << bits << " block " << b;
    }
  }
}

TEST(AesConstTime, VectorAesUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  if (!have_vector_unit()) GTEST_SKIP() << "the processor has no vector permute unit";
  const std::string child = std::string(kChildEnv) + "=1";
  const mc::Run vec = mc::run_self(child, "AesConstTimeChild.*");
  EXPECT_EQ(vec.status, 0) << "memcheck saw the vector AES depend on a secret\n" << vec.log;
  EXPECT_NE(vec.log.find("[  PASSED  ] 1 test"), std::string::npos) << vec.log;
  const mc::Run table = mc::run_self(child + " " + kTableEnv + "=1", "AesConstTimeChild.*");
  EXPECT_EQ(table.status, 99) << "memcheck did not catch the table lookups\n" << table.log;
}

}  // namespace
}  // namespace tsrl::test::aes
