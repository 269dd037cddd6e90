// Microsoft key blobs and PVK files against a model of the published layout built on
// pycryptodome (its RSA and DSA keys, SHA-1 and ARC4): blobs read into keys with the model's
// numbers and written back byte for byte; PVK files of every encryption level in both
// directions.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "internal/pvk.h"
#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

constexpr char kPass[] = "pvk pass phrase";
constexpr char kSalt[] = "000102030405060708090a0b0c0d0e0f";

std::vector<std::string> peer_lines(const std::vector<std::string>& args,
                                    const std::string& input = {}) {
  std::vector<std::string> argv = {TSRL_PEER_PYTHON, TSRL_BLOB_PEER};
  argv.insert(argv.end(), args.begin(), args.end());
  const tsrl::test::ToolResult r = tsrl::test::run_tool(argv, input);
  EXPECT_EQ(r.status, 0) << args[0];
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// A key from the peer: its numbers (hex) and its public and private blobs.
struct PeerKey {
  std::vector<std::string> numbers;
  Bytes pub, priv;
};

PeerKey peer_key(const char* kind) {
  const std::vector<std::string> lines = peer_lines({kind, "1024"});
  PeerKey k;
  if (lines.size() != 3) return k;
  std::istringstream nums(lines[0]);
  for (std::string n; nums >> n;) k.numbers.push_back(n);
  k.pub = from_hex(lines[1]);
  k.priv = from_hex(lines[2]);
  return k;
}

std::string hex_of(const BIGNUM* b) {
  if (b == nullptr) return "(none)";
  char* h = BN_bn2hex(b);
  std::string s = h;
  CRYPTO_free(h, __FILE__, __LINE__);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The peer prints numbers without leading zeros.
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? "0" : s.substr(first);
}

std::vector<std::string> rsa_numbers(const RSA* rsa) {
  const BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
  RSA_get0_key(rsa, &n, &e, &d);
  RSA_get0_factors(rsa, &p, &q);
  RSA_get0_crt_params(rsa, &dmp1, &dmq1, &iqmp);
  return {hex_of(n), hex_of(e),    hex_of(d),    hex_of(p),
          hex_of(q), hex_of(dmp1), hex_of(dmq1), hex_of(iqmp)};
}

std::vector<std::string> dsa_numbers(const DSA* dsa) {
  const BIGNUM *p, *q, *g, *y, *x;
  DSA_get0_pqg(dsa, &p, &q, &g);
  DSA_get0_key(dsa, &y, &x);
  return {hex_of(p), hex_of(q), hex_of(g), hex_of(y), hex_of(x)};
}

Bytes write_blob(const RSA* rsa, const DSA* dsa, int ispub) {
  unsigned char* buf = nullptr;
  const int n = tsrl_i2b_key(&buf, rsa, dsa, ispub);
  if (n < 0) return {};
  Bytes out(buf, buf + n);
  CRYPTO_clear_free(buf, static_cast<size_t>(n), __FILE__, __LINE__);
  return out;
}

class KeyBlob : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    default_ = TSRL_PROVIDER_load(nullptr, "default");
  }
  void TearDown() override {
    ERR_clear_error();
    if (legacy_ != nullptr) TSRL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) TSRL_PROVIDER_unload(default_);
    OpenerTest::TearDown();
  }

  static void* read_blob(const Bytes& blob, int* isdss, int* ispub) {
    const unsigned char* p = blob.data();
    void* key = tsrl_b2i_key(&p, static_cast<unsigned>(blob.size()), isdss, ispub);
    EXPECT_EQ(p, blob.data());  // the cursor stays
    return key;
  }

  static std::string write_pvk(const RSA* rsa, const DSA* dsa, int level) {
    BIO* out = BIO_new(BIO_s_mem());
    const int n = tsrl_i2b_PVK_key_bio(out, rsa, dsa, level, nullptr, const_cast<char*>(kPass),
                                       nullptr, nullptr);
    std::string text = tsrl::test::bio::pending_text(out);
    EXPECT_EQ(n, static_cast<int>(text.size()));
    BIO_free(out);
    return text;
  }

  static void* read_pvk(const Bytes& file, const char* pass, int* isdss) {
    BIO* in = BIO_new_mem_buf(file.data(), static_cast<int>(file.size()));
    int ispub = 0;
    void* key =
        tsrl_b2i_PVK_key_bio(in, nullptr, const_cast<char*>(pass), isdss, &ispub, nullptr, nullptr);
    BIO_free(in);
    return key;
  }

  TSRL_PROVIDER* legacy_ = nullptr;
  TSRL_PROVIDER* default_ = nullptr;
};

TEST_F(KeyBlob, RsaBlobsBothWays) {
  const PeerKey k = peer_key("rsa");
  ASSERT_EQ(k.numbers.size(), 8u);
  EXPECT_EQ(k.pub.size(), 148u);
  EXPECT_EQ(k.priv.size(), 596u);
  int isdss = -1;
  int ispub = -1;
  auto* rsa = static_cast<RSA*>(read_blob(k.priv, &isdss, &ispub));
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(isdss, 0);
  EXPECT_EQ(ispub, 0);
  EXPECT_EQ(rsa_numbers(rsa), k.numbers);
  EXPECT_EQ(write_blob(rsa, nullptr, 0), k.priv);
  EXPECT_EQ(write_blob(rsa, nullptr, 1), k.pub);
  EXPECT_EQ(tsrl_i2b_key(nullptr, rsa, nullptr, 0), 596);
  RSA_free(rsa);

  isdss = -1;
  ispub = -1;
  rsa = static_cast<RSA*>(read_blob(k.pub, &isdss, &ispub));
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(ispub, 1);
  const std::vector<std::string> nums = rsa_numbers(rsa);
  EXPECT_EQ(nums[0], k.numbers[0]);
  EXPECT_EQ(nums[1], k.numbers[1]);
  EXPECT_EQ(nums[2], "(none)");
  EXPECT_EQ(write_blob(rsa, nullptr, 1), k.pub);
  // A public key has no private blob.
  EXPECT_TRUE(write_blob(rsa, nullptr, 0).empty());
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_UNSUPPORTED_KEY_COMPONENTS);
  RSA_free(rsa);
}

TEST_F(KeyBlob, DsaBlobsBothWays) {
  const PeerKey k = peer_key("dsa");
  ASSERT_EQ(k.numbers.size(), 5u);
  ASSERT_EQ(k.priv.size(), 336u);
  EXPECT_EQ(Bytes(k.priv.end() - 24, k.priv.end()), Bytes(24, 0xFF));
  int isdss = -1;
  int ispub = -1;
  auto* dsa = static_cast<DSA*>(read_blob(k.priv, &isdss, &ispub));
  ASSERT_NE(dsa, nullptr);
  EXPECT_EQ(isdss, 1);
  // y is not in the private blob: it is computed from g, x and p.
  EXPECT_EQ(dsa_numbers(dsa), k.numbers);
  EXPECT_EQ(write_blob(nullptr, dsa, 0), k.priv);
  EXPECT_EQ(write_blob(nullptr, dsa, 1), k.pub);
  DSA_free(dsa);
}

TEST_F(KeyBlob, PvkFilesBothWays) {
  const PeerKey rk = peer_key("rsa");
  const PeerKey dk = peer_key("dsa");
  ASSERT_EQ(rk.numbers.size(), 8u);
  ASSERT_EQ(dk.numbers.size(), 5u);
  for (int level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    // The peer's files, read here.
    const Bytes rfile =
        from_hex(peer_lines({"pvk", std::to_string(level), kPass, kSalt, "1"}, to_hex(rk.priv))[0]);
    const Bytes dfile =
        from_hex(peer_lines({"pvk", std::to_string(level), kPass, kSalt, "2"}, to_hex(dk.priv))[0]);
    int isdss = -1;
    auto* rsa = static_cast<RSA*>(read_pvk(rfile, kPass, &isdss));
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(isdss, 0);
    EXPECT_EQ(rsa_numbers(rsa), rk.numbers);
    isdss = -1;
    auto* dsa = static_cast<DSA*>(read_pvk(dfile, kPass, &isdss));
    ASSERT_NE(dsa, nullptr);
    EXPECT_EQ(isdss, 1);
    EXPECT_EQ(dsa_numbers(dsa), dk.numbers);

    // Our files, read by the peer.
    const std::string ours = write_pvk(rsa, nullptr, level);
    EXPECT_EQ(ours.size(), 24u + (level ? 16u : 0u) + 596u);
    EXPECT_EQ(peer_lines({"unpvk", std::to_string(level), kPass},
                         to_hex(Bytes(ours.begin(), ours.end())))[0],
              to_hex(rk.priv));
    const std::string dours = write_pvk(nullptr, dsa, level);
    EXPECT_EQ(peer_lines({"unpvk", std::to_string(level), kPass},
                         to_hex(Bytes(dours.begin(), dours.end())))[0],
              to_hex(dk.priv));
    // The header: magic, key type 1 for RSA and 2 otherwise, encrypted flag, salt length.
    EXPECT_EQ(to_hex(Bytes(ours.begin(), ours.begin() + 20)),
              std::string("1ef1b5b00000000001000000") +
                  (level ? "0100000010000000" : "0000000000000000"));
    EXPECT_EQ(dours[8], 2);
    RSA_free(rsa);
    DSA_free(dsa);

    if (level != 0) {
      isdss = -1;
      EXPECT_EQ(read_pvk(rfile, "wrong", &isdss), nullptr);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_BAD_DECRYPT);
      ERR_clear_error();
    }
    // A DSA file is no RSA key.
    BIO* in = BIO_new_mem_buf(dfile.data(), static_cast<int>(dfile.size()));
    EXPECT_EQ(b2i_RSA_PVK_bio(in, nullptr, const_cast<char*>(kPass)), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), PEM_R_EXPECTING_RSA_KEY_BLOB);
    ERR_clear_error();
    BIO_free(in);
    in = BIO_new_mem_buf(dfile.data(), static_cast<int>(dfile.size()));
    DSA* typed = b2i_DSA_PVK_bio(in, nullptr, const_cast<char*>(kPass));
    EXPECT_NE(typed, nullptr);
    DSA_free(typed);
    BIO_free(in);
  }
}

TEST_F(KeyBlob, StreamBlob) {
  const PeerKey k = peer_key("rsa");
  BIO* in = BIO_new_mem_buf(k.priv.data(), static_cast<int>(k.priv.size()));
  int isdss = -1;
  int ispub = -1;
  auto* rsa = static_cast<RSA*>(tsrl_b2i_key_bio(in, &isdss, &ispub));
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(rsa_numbers(rsa), k.numbers);
  RSA_free(rsa);
  BIO_free(in);
  // One byte short.
  in = BIO_new_mem_buf(k.priv.data(), static_cast<int>(k.priv.size() - 1));
  isdss = ispub = -1;
  EXPECT_EQ(tsrl_b2i_key_bio(in, &isdss, &ispub), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_KEYBLOB_TOO_SHORT);
  BIO_free(in);
}

}  // namespace
