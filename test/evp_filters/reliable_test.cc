// The reliable filter: what it writes reads back whole in any piece size; a changed byte stops
// the reader with its check failed; a stream cut after the signature delivers nothing; and the
// filter works in a chain with the base64 filter over a file.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

class Reliable : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  static std::string frame(const std::string& data, std::mt19937_64& rng) {
    BIO* mem = BIO_new(BIO_s_mem());
    BIO* ok = BIO_new(BIO_f_reliable());
    EXPECT_EQ(BIO_set_md(ok, EVP_sha256()), 1);
    BIO_push(ok, mem);
    for (size_t off = 0; off < data.size();) {
      const size_t n = std::min<size_t>(data.size() - off, 1 + rng() % 6000);
      EXPECT_EQ(BIO_write(ok, data.data() + off, static_cast<int>(n)), static_cast<int>(n));
      off += n;
    }
    EXPECT_EQ(BIO_flush(ok), 1);
    EXPECT_EQ(BIO_ctrl(ok, BIO_CTRL_INFO, 0, nullptr), 1);
    char* p = nullptr;
    const long len = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
    std::string out(p, static_cast<size_t>(len));
    BIO_free_all(ok);
    return out;
  }
  // Reads the framed text back; *intact receives the check state afterwards.
  static std::string unframe(const std::string& framed, int piece, long* intact) {
    BIO* mem = BIO_new_mem_buf(framed.data(), static_cast<int>(framed.size()));
    BIO* ok = BIO_new(BIO_f_reliable());
    EXPECT_EQ(BIO_set_md(ok, EVP_sha256()), 1);
    BIO_push(ok, mem);
    std::string out;
    std::string buf(static_cast<size_t>(piece), '\0');
    int n;
    while ((n = BIO_read(ok, buf.data(), piece)) > 0)
      out.append(buf.data(), static_cast<size_t>(n));
    *intact = BIO_ctrl(ok, BIO_CTRL_INFO, 0, nullptr);
    BIO_free_all(ok);
    return out;
  }
};

TEST_F(Reliable, RoundTripsInAnyPieces) {
  std::mt19937_64 rng(tsrl::test::test_seed());
  for (size_t len : {0u, 1u, 4095u, 4096u, 4097u, 12289u}) {
    SCOPED_TRACE(len);
    const tsrl::test::Bytes raw = tsrl::test::random_data(rng, len);
    const std::string data(raw.begin(), raw.end());
    const std::string framed = frame(data, rng);
    // Signature (2 x 32), then per block a 4-byte length and a 32-byte check.
    const size_t blocks = (len + 4095) / 4096;
    EXPECT_EQ(framed.size(), 64 + len + blocks * 36);
    for (int piece : {1, 100, 4096, 9000}) {
      long intact = -1;
      EXPECT_TRUE(unframe(framed, piece, &intact) == data) << piece;
      EXPECT_EQ(intact, 1);
    }
  }
}

TEST_F(Reliable, DamageStopsTheReader) {
  std::mt19937_64 rng(tsrl::test::test_seed());
  const tsrl::test::Bytes raw = tsrl::test::random_data(rng, 9000);
  const std::string data(raw.begin(), raw.end());
  const std::string framed = frame(data, rng);
  long intact = -1;
  // A changed byte in the signature, the first block's payload or check, the third block.
  for (size_t at :
       {size_t{3}, size_t{40}, size_t{64 + 4 + 10}, size_t{64 + 4 + 4096 + 5}, framed.size() - 1}) {
    SCOPED_TRACE(at);
    std::string bad = framed;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    const std::string got = unframe(bad, 1000, &intact);
    EXPECT_EQ(intact, 0);
    EXPECT_LT(got.size(), data.size());
    EXPECT_EQ(data.compare(0, got.size(), got), 0);  // what was delivered had passed its check
  }
  // A length field beyond one block is a failed check too.
  std::string bad = framed;
  bad[64] = 0x7f;
  EXPECT_EQ(unframe(bad, 1000, &intact), "");
  EXPECT_EQ(intact, 0);
  // Cut after the signature: nothing to deliver, nothing found wrong.
  EXPECT_EQ(unframe(framed.substr(0, 64), 1000, &intact), "");
  EXPECT_EQ(intact, 1);
}

TEST_F(Reliable, NeedsADigestFirst) {
  BIO* mem = BIO_new(BIO_s_mem());
  BIO* ok = BIO_new(BIO_f_reliable());
  BIO_push(ok, mem);
  char buf[8];
  // Not initialised before a digest is set: nothing is framed or read.
  EXPECT_LE(BIO_write(ok, "abc", 3), 0);
  EXPECT_LE(BIO_read(ok, buf, sizeof(buf)), 0);
  char* p = nullptr;
  EXPECT_EQ(BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p), 0);
  const EVP_MD* md = nullptr;
  EXPECT_EQ(BIO_get_md(ok, &md), 0);
  BIO_free_all(ok);
}

TEST_F(Reliable, ChainWithBase64OverAFile) {
  std::mt19937_64 rng(tsrl::test::test_seed());
  const tsrl::test::Bytes raw = tsrl::test::random_data(rng, 7000);
  const std::string data(raw.begin(), raw.end());
  tsrl::test::TempDir dir;
  const std::string path = dir.path() + "/framed.b64";
  {
    BIO* file = BIO_new_file(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* ok = BIO_new(BIO_f_reliable());
    BIO_set_md(ok, EVP_sha1());
    BIO* chain = BIO_push(ok, BIO_push(b64, file));
    EXPECT_EQ(BIO_write(chain, data.data(), static_cast<int>(data.size())),
              static_cast<int>(data.size()));
    EXPECT_EQ(BIO_flush(chain), 1);
    BIO_free_all(chain);
  }
  BIO* file = BIO_new_file(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* ok = BIO_new(BIO_f_reliable());
  BIO_set_md(ok, EVP_sha1());
  BIO* chain = BIO_push(ok, BIO_push(b64, file));
  std::string got;
  char buf[500];
  int n;
  while ((n = BIO_read(chain, buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
  EXPECT_TRUE(got == data);
  EXPECT_EQ(BIO_ctrl(ok, BIO_CTRL_INFO, 0, nullptr), 1);
  BIO_free_all(chain);
}

}  // namespace
