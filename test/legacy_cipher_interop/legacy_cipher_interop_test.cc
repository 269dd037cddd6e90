// The legacy provider's ciphers through the cipher front end against independent peers, in
// every mode: libgcrypt for Blowfish, CAST5, IDEA, RC2 (its effective bits are the key's
// length in bits) and RC4; python3-pycryptodome for Blowfish, CAST (short keys with their 12
// rounds included) and ARC2 with effective key bits apart from the key length. Random keys,
// IVs, lengths and update splits; seeds logged.
#include <gcrypt.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/cipher_pieces.h"
#include "support/gcrypt_peer.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

constexpr int kRounds = 25;

Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

class LegacyInterop : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    ASSERT_TRUE(gcry_check_version(nullptr));
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    ASSERT_NE(legacy_ = TSRL_PROVIDER_load(ctx_, "legacy"), nullptr);
  }
  void TearDown() override {
    TSRL_PROVIDER_unload(legacy_);
    LibCtxTest::TearDown();
  }

  // One direction through the front end in random pieces, with the key length and the RC2
  // effective bits (0: the cipher's own) set before the key.
  Bytes evp(std::mt19937_64& rng, const std::string& name, int enc, const Bytes& key,
            const Bytes& iv, const Bytes& in, size_t keybits = 0) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(ctx_, name.c_str(), nullptr);
    EXPECT_NE(c, nullptr) << name;
    if (c == nullptr) return {};
    EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_CipherInit_ex2(x, c, nullptr, nullptr, enc, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(x, static_cast<int>(key.size())), 1) << name;
    if (keybits != 0) {
      TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("keybits", &keybits),
                        TSRL_PARAM_construct_end()};
      EXPECT_EQ(EVP_CIPHER_CTX_set_params(x, p), 1);
    }
    EXPECT_EQ(
        EVP_CipherInit_ex2(x, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc, nullptr),
        1)
        << name;
    EVP_CIPHER_CTX_set_padding(x, 0);
    Bytes out(in.size() + 16);
    int total = 0, n = 0;
    size_t at = 0;
    for (size_t p : tsrl::test::random_pieces(rng, in.size(), 40)) {
      EXPECT_EQ(EVP_CipherUpdate(x, out.data() + total, &n, in.data() + at, static_cast<int>(p)),
                1);
      total += n;
      at += p;
    }
    EXPECT_EQ(EVP_CipherFinal_ex(x, out.data() + total, &n), 1);
    out.resize(static_cast<size_t>(total + n));
    EVP_CIPHER_CTX_free(x);
    EVP_CIPHER_free(c);
    return out;
  }

  TSRL_PROVIDER* legacy_ = nullptr;
};

Bytes gcrypt(int algo, int mode, const Bytes& key, const Bytes& iv, const Bytes& in) {
  return tsrl::test::gcrypt::encrypt(algo, mode, key, iv, in);
}

struct Mode {
  const char* suffix;
  int gcry_mode;
  bool whole_blocks;
};
constexpr Mode kModes[] = {
    {"ECB", GCRY_CIPHER_MODE_ECB, true},
    {"CBC", GCRY_CIPHER_MODE_CBC, true},
    {"OFB", GCRY_CIPHER_MODE_OFB, false},
    {"CFB", GCRY_CIPHER_MODE_CFB, false},
};

TEST_F(LegacyInterop, BlockCiphersAgainstLibgcrypt) {
  auto rng = tsrl::test::seeded_rng();
  struct Family {
    const char* prefix;
    int algo;
    size_t min_key, max_key;
    bool rc2;  // effective bits = key length in bits, as libgcrypt sets them
  };
  const Family kFamilies[] = {
      {"BF", GCRY_CIPHER_BLOWFISH, 1, 72, false},
      {"CAST5", GCRY_CIPHER_CAST5, 16, 16, false},
      {"IDEA", GCRY_CIPHER_IDEA, 16, 16, false},
      // libgcrypt passes PITABLE over L[0] once more before the reduction, which shows only
      // when the effective bits are 1024 (RFC 2268 section 2 replaces L[0] once): its 128-byte
      // keys are left to pycryptodome.
      {"RC2", GCRY_CIPHER_RFC2268_128, 5, 127, true},
  };
  for (const Family& f : kFamilies) {
    for (const Mode& m : kModes) {
      const std::string name = std::string(f.prefix) + "-" + m.suffix;
      SCOPED_TRACE(name);
      for (int round = 0; round < kRounds; ++round) {
        const size_t kl = f.min_key + static_cast<size_t>(rng() % (f.max_key - f.min_key + 1));
        const size_t len =
            m.whole_blocks ? 8 * static_cast<size_t>(rng() % 20) : static_cast<size_t>(rng() % 160);
        const Bytes key = random_bytes(rng, kl), in = random_bytes(rng, len);
        const Bytes iv = m.gcry_mode == GCRY_CIPHER_MODE_ECB ? Bytes{} : random_bytes(rng, 8);
        const size_t bits = f.rc2 ? 8 * kl : 0;
        const Bytes want = gcrypt(f.algo, m.gcry_mode, key, iv, in);
        const Bytes got = evp(rng, name, 1, key, iv, in, bits);
        ASSERT_EQ(to_hex(got), to_hex(want)) << "key " << to_hex(key) << " len " << len;
        ASSERT_EQ(to_hex(evp(rng, name, 0, key, iv, want, bits)), to_hex(in));
      }
    }
  }
}

// The fixed forms: RC2-40-CBC and RC2-64-CBC with their 5- and 8-byte keys, RC4 and RC4-40.
TEST_F(LegacyInterop, FixedFormsAndRc4AgainstLibgcrypt) {
  auto rng = tsrl::test::seeded_rng();
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& [name, kl] : {std::pair<const char*, size_t>{"RC2-40-CBC", 5},
                                   {"RC2-64-CBC", 8},
                                   {"RC2-40", 5},
                                   {"RC2-64", 8}}) {
      const Bytes key = random_bytes(rng, kl), iv = random_bytes(rng, 8),
                  in = random_bytes(rng, 8 * static_cast<size_t>(rng() % 20));
      const Bytes want = gcrypt(GCRY_CIPHER_RFC2268_128, GCRY_CIPHER_MODE_CBC, key, iv, in);
      ASSERT_EQ(to_hex(evp(rng, name, 1, key, iv, in)), to_hex(want)) << name;
      ASSERT_EQ(to_hex(evp(rng, name, 0, key, iv, want)), to_hex(in)) << name;
    }
    for (const char* name : {"RC4", "RC4-40", "RC4-HMAC-MD5"}) {
      // RC4-HMAC-MD5 takes its key length from the key alone, so through the front end it
      // keeps its 16 bytes.
      const std::string n = name;
      const size_t kl = n == "RC4-40"         ? 5
                        : n == "RC4-HMAC-MD5" ? 16
                                              : 5 + static_cast<size_t>(rng() % 60);
      const Bytes key = random_bytes(rng, kl), in = random_bytes(rng, rng() % 600);
      const Bytes want = gcrypt(GCRY_CIPHER_ARCFOUR, GCRY_CIPHER_MODE_STREAM, key, {}, in);
      ASSERT_EQ(to_hex(evp(rng, name, 1, key, {}, in)), to_hex(want)) << name << " " << kl;
      ASSERT_EQ(to_hex(evp(rng, name, 0, key, {}, want)), to_hex(in)) << name;
    }
  }
}

// One batch of requests to the pycryptodome peer; its answers in order.
std::vector<Bytes> pycryptodome(const std::string& requests) {
  const tsrl::test::ToolResult r =
      tsrl::test::run_tool({TSRL_PYCRYPTODOME_PYTHON, TSRL_PYCRYPTODOME_PEER}, requests);
  EXPECT_EQ(r.status, 0);
  std::vector<Bytes> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) out.push_back(from_hex(line));
  return out;
}

TEST_F(LegacyInterop, BlowfishCastAndArc2AgainstPycryptodome) {
  if (std::string(TSRL_PYCRYPTODOME_PYTHON).empty()) GTEST_SKIP() << "no python3-pycryptodome";
  auto rng = tsrl::test::seeded_rng();
  struct Family {
    const char* peer;
    const char* prefix;
    size_t min_key, max_key;
    bool rc2;
  };
  const Family kFamilies[] = {
      {"BF", "BF", 4, 56, false}, {"CAST", "CAST5", 5, 16, false}, {"RC2", "RC2", 5, 128, true}};
  struct Case {
    std::string name;
    Bytes key, iv, in;
    size_t bits;
  };
  std::vector<Case> cases;
  std::ostringstream req;
  auto field = [](const Bytes& b) { return b.empty() ? std::string("-") : to_hex(b); };
  for (const Family& f : kFamilies) {
    for (const Mode& m : kModes) {
      for (int round = 0; round < kRounds; ++round) {
        // The first ARC2 case of each mode has a 128-byte key and 1024 effective bits.
        const bool full = f.rc2 && round == 0;
        const size_t kl =
            full ? 128 : f.min_key + static_cast<size_t>(rng() % (f.max_key - f.min_key + 1));
        const size_t len = m.whole_blocks ? 8 * (1 + static_cast<size_t>(rng() % 20))
                                          : 1 + static_cast<size_t>(rng() % 160);
        Case c{std::string(f.prefix) + "-" + m.suffix, random_bytes(rng, kl),
               m.gcry_mode == GCRY_CIPHER_MODE_ECB ? Bytes{} : random_bytes(rng, 8),
               random_bytes(rng, len),
               full    ? 1024
               : f.rc2 ? 40 + static_cast<size_t>(rng() % 985)
                       : 0};
        req << f.peer << " " << m.suffix << " " << field(c.key) << " " << field(c.iv) << " "
            << (f.rc2 ? c.bits : 0) << " " << field(c.in) << "\n";
        cases.push_back(std::move(c));
      }
    }
  }
  const std::vector<Bytes> want = pycryptodome(req.str());
  ASSERT_EQ(want.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name + " key " + to_hex(c.key) + " bits " + std::to_string(c.bits));
    ASSERT_EQ(to_hex(evp(rng, c.name, 1, c.key, c.iv, c.in, c.bits)), to_hex(want[i]));
    ASSERT_EQ(to_hex(evp(rng, c.name, 0, c.key, c.iv, want[i], c.bits)), to_hex(c.in));
  }
}

}  // namespace
