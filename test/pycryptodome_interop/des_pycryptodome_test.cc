// DES and Triple DES through the cipher front end against python3-pycryptodome: single DES
// (legacy provider), three-key and two-key EDE in ECB and CBC (with and without padding), OFB,
// CFB and CFB8, over random keys, IVs and lengths drawn by the case generator from the test's
// seed (logged), and random update splits here.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/evp.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

constexpr int kCasesPerCipher = 30;

struct Case {
  std::string name;
  bool pad = false;
  Bytes key, iv, pt, ct;
};

Bytes field(const std::string& s) { return s == "-" ? Bytes{} : from_hex(s); }

std::vector<Case> peer_cases(uint64_t seed) {
  const tsrl::test::ToolResult r = tsrl::test::run_tool(
      {TSRL_PEER_PYTHON, TSRL_DES_CASES, std::to_string(seed), std::to_string(kCasesPerCipher)});
  std::vector<Case> out;
  if (r.status != 0) return out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    Case c;
    std::string pad, key, iv, pt, ct;
    if (!(f >> c.name >> pad >> key >> iv >> pt >> ct)) continue;
    c.pad = pad == "1";
    c.key = field(key);
    c.iv = field(iv);
    c.pt = field(pt);
    c.ct = field(ct);
    out.push_back(std::move(c));
  }
  return out;
}

// One direction through the front end in random update pieces; empty on any failure.
Bytes run(std::mt19937_64& rng, const Case& c, int enc) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, c.name.c_str(), nullptr);
  if (cipher == nullptr) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const Bytes& in = enc ? c.pt : c.ct;
  Bytes out(in.size() + 16);
  int total = 0, n = 0;
  bool ok = EVP_CipherInit_ex2(ctx, cipher, c.key.data(), c.iv.empty() ? nullptr : c.iv.data(), enc,
                               nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, c.pad ? 1 : 0) == 1;
  for (size_t at = 0; ok && at < in.size();) {
    const size_t p = std::min<size_t>(in.size() - at, static_cast<size_t>(rng() % 30));
    ok = EVP_CipherUpdate(ctx, out.data() + total, &n, in.data() + at, static_cast<int>(p)) == 1;
    total += n;
    at += p;
  }
  ok = ok && EVP_CipherFinal_ex(ctx, out.data() + total, &n) == 1;
  out.resize(ok ? static_cast<size_t>(total + n) : 0);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return ok ? out : Bytes{0xEE};
}

class DesPycryptodome : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    deflt_ = TSRL_PROVIDER_load(nullptr, "default");
    ASSERT_NE(legacy_, nullptr);
    ASSERT_NE(deflt_, nullptr);
  }
  void TearDown() override {
    if (legacy_ != nullptr) TSRL_PROVIDER_unload(legacy_);
    if (deflt_ != nullptr) TSRL_PROVIDER_unload(deflt_);
    tsrl::test::OpenerTest::TearDown();
  }
  TSRL_PROVIDER* legacy_ = nullptr;
  TSRL_PROVIDER* deflt_ = nullptr;
};

TEST_F(DesPycryptodome, EveryModeAgainstThePeer) {
  const uint64_t seed = tsrl::test::test_seed();
  auto rng = tsrl::test::seeded_rng();
  const std::vector<Case> cases = peer_cases(seed % 1000000007u);
  // 14 ciphers, and padded runs of the 3 CBC ones.
  ASSERT_EQ(cases.size(), static_cast<size_t>(17 * kCasesPerCipher));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.pad ? " padded" : "") + " key " + to_hex(c.key) + " iv " +
                 to_hex(c.iv) + " pt " + to_hex(c.pt));
    ASSERT_EQ(to_hex(run(rng, c, 1)), to_hex(c.ct));
    ASSERT_EQ(to_hex(run(rng, c, 0)), to_hex(c.pt));
  }
}

}  // namespace
