// "PBKDF2" with HMAC-SHA256 against nettle's `nettle-pbkdf2` tool (nettle-bin) over random
// binary passwords, salts, iteration counts and lengths.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::random_data;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

// Random PBKDF2 inputs are computed by the provider in-process and by an external command-line
// tool, and the outputs must match byte for byte. The fixture's ours returns hex or "failed",
// while the test runs the tool, checks that it succeeded, and converts its raw output to hex for
// the comparison. Where the tool cannot be found, the test is skipped.
class NettlePbkdf2 : public tsrl::test::LibCtxTest {
 protected:
  std::string ours(const Bytes& pass, const Bytes& salt, uint64_t iter, size_t n) {
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, "PBKDF2", nullptr);
    EVP_KDF_CTX* c = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    Params p;
    p.str("digest", "SHA256").oct("pass", pass).oct("salt", salt).u64("iter", iter);
    Bytes out(n);
    const int ok = c != nullptr ? EVP_KDF_derive(c, out.data(), n, p.get()) : 0;
    EVP_KDF_CTX_free(c);
    return ok == 1 ? to_hex(out) : "failed";
  }
};

TEST_F(NettlePbkdf2, RandomInputs) {
  const std::string tool = tsrl::test::find_tool("nettle-pbkdf2");
  if (tool.empty()) GTEST_SKIP() << "nettle-pbkdf2 (nettle-bin) is not installed";
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 40; ++round) {
    // The password is the tool's standard input as it stands, NUL bytes and newlines included.
    const Bytes pass = random_data(rng, static_cast<size_t>(rng() % 65));
    // The salt is handed over in hex because a command-line argument cannot contain NUL bytes; it
    // may be empty.
    const Bytes salt = random_data(rng, static_cast<size_t>(rng() % 65));
    // Every eighth round, starting with round 0, allows up to 5000 iterations; the others stay at
    // 100 or below to keep the run short.
    const uint64_t iter = 1 + rng() % (round % 8 == 0 ? 5000 : 100);
    const size_t n = 1 + static_cast<size_t>(rng() % 100);
    const tsrl::test::ToolResult r =
        tsrl::test::run_tool({tool, "-i", std::to_string(iter), "-l", std::to_string(n), "--raw",
                              "--hex-salt", to_hex(salt)},
                             std::string(pass.begin(), pass.end()));
    ASSERT_EQ(r.status, 0);
    // With --raw the tool writes bare key bytes, so its output must be exactly n bytes long. Both
    // assertions stop the test before unusable output is compared.
    ASSERT_EQ(r.out.size(), n);
    EXPECT_EQ(ours(pass, salt, iter, n), to_hex(Bytes(r.out.begin(), r.out.end())))
        << "pass " << to_hex(pass) << " salt " << to_hex(salt) << " iter " << iter << " n " << n;
  }
}

}  // namespace
