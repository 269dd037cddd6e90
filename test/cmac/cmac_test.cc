// CMAC over AES with both AES families: RFC 4493 section 4 and SP 800-38B appendix D.1 to D.3
// (AES-128, -192 and -256), the Wycheproof AES-CMAC file, and the contract of the core (held
// last block, split updates, restart, resume, copy, refusal before a key).
#include "internal/cmac.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/aes_support.h"
#include "support/bytes.h"
#include "support/json.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace cmac = tsrl::cmac;

// AES in CBC with its chaining in the object, as the cipher context keeps it.
struct AesCbc {
  AES_KEY key;
  // Carries the chain from one aes_cbc call to the next, so a copy of this struct copies the
  // position in the chain as well as the key.
  unsigned char iv[16];
};
int aes_cbc(void* c, unsigned char* out, const unsigned char* in, size_t len) {
  auto* a = static_cast<AesCbc*>(c);
  // The callback takes out before in, the AES function in before out. The last argument, 1,
  // selects encryption, the only direction CMAC uses.
  tsrl::aes::impl().cbc(in, out, len, &a->key, a->iv, 1);
  return 1;
}
int aes_set_iv(void* c, const unsigned char* iv) {
  std::memcpy(static_cast<AesCbc*>(c)->iv, iv, 16);
  return 1;
}
constexpr cmac::CipherOps kAes = {aes_cbc, aes_set_iv};

// A core and the cipher it drives. The core calls get the cipher as an argument, so the state of
// one MAC is split over both members.
struct Mac {
  AesCbc cipher{};
  cmac::Core core{};
  bool keyed = false;
  explicit Mac(const Bytes& key) {
    // The schedule wants bits: 16 bytes become 128. A key of a length AES does not take leaves
    // keyed false, which the tests can check before they update.
    if (tsrl::aes::impl().set_encrypt_key(key.data(), static_cast<int>(key.size() * 8),
                                          &cipher.key) != 0)
      return;
    // derive encrypts through the cipher to get the subkeys, so the key schedule has to be in
    // place first.
    keyed = cmac::derive(core, kAes, &cipher, 16) == 1;
  }
  bool update(const Bytes& b) { return cmac::update(core, kAes, &cipher, 16, b.data(), b.size()); }
  std::string final() {
    unsigned char out[16];
    // The word can never equal a hex tag, so a failed final shows up in the comparison.
    if (!cmac::final(core, kAes, &cipher, 16, out)) return "refused";
    return to_hex(out, 16);
  }
};

class Cmac : public tsrl::test::aes::AesFamily {};
TSRL_AES_FAMILIES(Cmac);

const char kMessage[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// Lengths 0 and 40 end in a partial block, which is padded; 16 and 64 end in a whole one, so both
// subkeys are used.
TEST_P(Cmac, Sp800_38bExamples) {
  struct Case {
    const char* key;
    const char* tags[4];  // messages of 0, 16, 40 and 64 bytes
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       {"bb1d6929e95937287fa37d129b756746", "070a16b46b4d4144f79bdd9dd04a287c",
        "dfa66747de9ae63030ca32611497c827", "51f0bebf7e3b9d92fc49741779363cfe"}},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       {"d17ddf46adaacde531cac483de7a9367", "9e99a7bf31e710900662f65e617c5184",
        "8a1de5be2eb31aad089a82e6ee908b0e", "a1d5df0eed790f794d77589659f39a11"}},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       {"028962f61b7bf89efc6b551f4667d983", "28a7023f452e8f82bd4bf28d8c37c35c",
        "aaf3d8f1de5640c232f5b169b9c911e6", "e1992190549f6ed5696a2c056c315410"}},
  };
  const Bytes msg = from_hex(kMessage);
  const size_t lens[4] = {0, 16, 40, 64};
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(std::string(c.key) + " length " + std::to_string(lens[i]));
      const Bytes m(msg.begin(), msg.begin() + static_cast<long>(lens[i]));
      Mac whole(from_hex(c.key));
      ASSERT_TRUE(whole.keyed);
      ASSERT_TRUE(whole.update(m));
      EXPECT_EQ(whole.final(), c.tags[i]);
      // The same in pieces of 1, 15 and 24 bytes.
      Mac pieces(from_hex(c.key));
      size_t off = 0;
      for (size_t n : {1u, 15u, 24u, 64u}) {
        // Clipped to what is left: 16 bytes go in as 1, 15, 0, 0 and 64 bytes as 1, 15, 24, 24.
        // Empty updates must change nothing.
        const size_t take = std::min(n, m.size() - off);
        ASSERT_TRUE(pieces.update(
            Bytes(m.begin() + static_cast<long>(off), m.begin() + static_cast<long>(off + take))));
        off += take;
      }
      EXPECT_EQ(pieces.final(), c.tags[i]);
    }
  }
}

TEST_P(Cmac, WholeBlockIsHeldForFinal) {
  Mac m(from_hex("2b7e151628aed2a6abf7158809cf4f3c"));
  ASSERT_TRUE(m.update(from_hex("6bc1bee22e409f96e93d7e117393172a")));
  // Whether a full block is the last one is known only at final, which masks it, so update keeps
  // all 16 bytes back.
  EXPECT_EQ(m.core.nlast_block, 16);
  EXPECT_EQ(to_hex(m.core.tbl, 16), std::string(32, '0'));  // nothing encrypted yet
  EXPECT_EQ(m.final(), "070a16b46b4d4144f79bdd9dd04a287c");
}

TEST_P(Cmac, RestartResumeAndCopy) {
  const Bytes msg = from_hex(kMessage);
  const Bytes first(msg.begin(), msg.begin() + 20), rest(msg.begin() + 20, msg.begin() + 40);
  Mac m(from_hex("2b7e151628aed2a6abf7158809cf4f3c"));
  ASSERT_TRUE(m.update(first));
  // A copy taken mid-message is independent of its source.
  Mac c(from_hex("2b7e151628aed2a6abf7158809cf4f3c"));
  // copy sees the two cores only; the cipher with its chain has to be carried over separately.
  cmac::copy(c.core, m.core, 16);
  c.cipher = m.cipher;
  const std::string tag20 = m.final();
  // Resume after final continues the same message: the MAC of all 40 bytes.
  ASSERT_TRUE(cmac::resume(m.core, kAes, &m.cipher));
  ASSERT_TRUE(m.update(rest));
  EXPECT_EQ(m.final(), "dfa66747de9ae63030ca32611497c827");
  ASSERT_TRUE(c.update(rest));
  EXPECT_EQ(c.final(), "dfa66747de9ae63030ca32611497c827");
  // Restart under the same key: the same data gives the same MAC again.
  ASSERT_TRUE(cmac::restart(m.core, kAes, &m.cipher, 16));
  ASSERT_TRUE(m.update(first));
  EXPECT_EQ(m.final(), tag20);
}

// The callbacks return 1 whatever they are given, so each 0 here comes from the core itself,
// before a key was derived.
TEST_P(Cmac, UnkeyedCoreRefusesEverything) {
  cmac::Core core{};
  cmac::cleanup(core);
  AesCbc cipher{};
  unsigned char out[16] = {};
  const unsigned char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(cmac::update(core, kAes, &cipher, 16, data, 4), 0);
  EXPECT_EQ(cmac::final(core, kAes, &cipher, 16, out), 0);
  EXPECT_EQ(cmac::resume(core, kAes, &cipher), 0);
  EXPECT_EQ(cmac::restart(core, kAes, &cipher, 16), 0);
}

TEST_P(Cmac, Wycheproof) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  std::string why;
  auto doc = tsrl::test::json::parse_file(dir + "/wycheproof/aes_cmac_test.json", &why);
  ASSERT_TRUE(doc) << why;
  size_t n = 0;
  for (const auto& g : doc->find("testGroups")->array()) {
    const size_t tag_bytes = static_cast<size_t>(g.integer("tagSize")) / 8;
    for (const auto& t : g.find("tests")->array()) {
      SCOPED_TRACE("tcId " + std::to_string(t.integer("tcId")));
      Mac m(from_hex(t.str("key")));
      // A key size AES does not take counts as a rejection, and the short circuit keeps the
      // unkeyed core away from update.
      bool ok = m.keyed && m.update(from_hex(t.str("msg")));
      const std::string tag = ok ? m.final() : "";
      // Tags are compared as hex, two characters a byte, so a short tag is checked as a prefix of
      // the full one.
      ok = ok && tag.substr(0, 2 * tag_bytes) == t.str("tag");
      EXPECT_EQ(ok, t.str("result") == "valid");
      ++n;
    }
  }
  // Keeps a file with no tests in it from passing.
  EXPECT_GT(n, 100u);
}

}  // namespace
