// The provider's SM2 cipher through EVP_PKEY_encrypt and EVP_PKEY_decrypt: round trips, the
// size queries and the buffers below them, and the "digest" parameter.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "asym_cipher_fixture.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::test::asym {
namespace {

// Encrypts and decrypts under an SM2 key that is obtained before each test and released before the
// base fixture is torn down. Plaintexts come from a fixed byte pattern, so a test can rebuild the
// expected message instead of keeping it. Where lengths matter, a call with a null output comes
// first and its answer sizes the buffer for the real call on the same context. Refusals are
// checked by return value, and for short buffers also by the newest queued error.
class Sm2CipherTest : public AsymCipherTest {
 protected:
  void SetUp() override {
    AsymCipherTest::SetUp();
    key_ = sm2_generated();
    ASSERT_TRUE(key_);
  }
  void TearDown() override {
    key_.reset();
    AsymCipherTest::TearDown();
  }
  static std::string digest_of(EVP_PKEY_CTX* c) {
    // The preset text differs from an empty digest name, so a get that succeeds without writing
    // anything still shows up.
    char buf[64] = "unset";
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("digest", buf, sizeof(buf)),
                      TSRL_PARAM_construct_end()};
    EXPECT_EQ(EVP_PKEY_CTX_get_params(c, p), 1);
    return buf;
  }
  // Peeks without removing, so an old error stays visible until ERR_clear_error.
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  static Bytes message(size_t n) {
    Bytes m(n);
    // Gives 3, 10, 17 and so on, wrapping modulo 256.
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(i * 7 + 3);
    return m;
  }
  PkeyPtr key_;
};

TEST_F(Sm2CipherTest, RoundTripsWithTheDefaultAndAChosenDigest) {
  for (const char* md : {static_cast<const char*>(nullptr), "SHA2-256", "SM3"}) {
    const TSRL_PARAM chosen[] = {utf8("digest", md != nullptr ? md : ""),
                                 TSRL_PARAM_construct_end()};
    // With no digest chosen, a null array is passed, so the parameter is absent rather than empty.
    const TSRL_PARAM* params = md != nullptr ? chosen : nullptr;
    for (size_t n : {size_t{1}, size_t{19}, size_t{333}}) {
      SCOPED_TRACE(std::string(md != nullptr ? md : "default") + " " + std::to_string(n));
      const Bytes msg = message(n);
      const Outcome enc = once(key_.get(), true, msg, params);
      ASSERT_EQ(enc.result, 1);
      const Outcome dec = once(key_.get(), false, enc.out, params);
      ASSERT_EQ(dec.result, 1);
      EXPECT_EQ(dec.out, msg);
    }
  }
  // A ciphertext made with SHA-256 does not decrypt under the default SM3.
  const TSRL_PARAM sha256[] = {utf8("digest", "SHA2-256"), TSRL_PARAM_construct_end()};
  const Outcome enc = once(key_.get(), true, message(20), sha256);
  ASSERT_EQ(enc.result, 1);
  EXPECT_NE(once(key_.get(), false, enc.out).result, 1);
}

TEST_F(Sm2CipherTest, SizeQueriesBoundTheOutput) {
  PctxPtr e = started(key_.get(), true);
  ASSERT_TRUE(e);
  EXPECT_EQ(digest_of(e.get()), "");
  const Bytes msg = message(40);
  size_t need = 0;
  ASSERT_EQ(EVP_PKEY_encrypt(e.get(), nullptr, &need, msg.data(), msg.size()), 1);
  // The largest DER form: two 33-byte INTEGERs, a 32-byte C3 and the 40-byte message inside a
  // SEQUENCE whose 146 content bytes take a three-byte header.
  EXPECT_EQ(need, 3u + 2 * 35 + 34 + 42);
  // No digest was ever set here: the size query alone settles the default.
  EXPECT_EQ(digest_of(e.get()), "SM3");
  Bytes ct(need);
  size_t len = ct.size();
  ASSERT_EQ(EVP_PKEY_encrypt(e.get(), ct.data(), &len, msg.data(), msg.size()), 1);
  // DER drops leading zero bytes of an INTEGER, so a draw with small coordinates comes out below
  // the 149-byte bound.
  EXPECT_LE(len, need);
  ct.resize(len);
  PctxPtr d = started(key_.get(), false);
  ASSERT_TRUE(d);
  size_t pt_need = 0;
  ASSERT_EQ(EVP_PKEY_decrypt(d.get(), nullptr, &pt_need, ct.data(), ct.size()), 1);
  EXPECT_EQ(pt_need, msg.size());
  // A ciphertext that does not parse has no size.
  EXPECT_EQ(EVP_PKEY_decrypt(d.get(), nullptr, &pt_need, ct.data(), ct.size() - 1), 0);
}

TEST_F(Sm2CipherTest, BuffersBelowTheSizeQueryAreRefusedUntouched) {
  const Bytes msg = message(25);
  PctxPtr e = started(key_.get(), true);
  ASSERT_TRUE(e);
  size_t need = 0;
  ASSERT_EQ(EVP_PKEY_encrypt(e.get(), nullptr, &need, msg.data(), msg.size()), 1);
  // The limit is the bound, not the length a particular draw would need. The 0x5a fill exposes any
  // write.
  Bytes out(need - 1, 0x5a);
  size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_encrypt(e.get(), out.data(), &len, msg.data(), msg.size()), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(out, Bytes(out.size(), 0x5a));
  EXPECT_EQ(len, out.size());
  // Both refusals carry the same reason, so a leftover error could satisfy the decryption check
  // below.
  ERR_clear_error();
  // The refused call must leave the context usable.
  const Outcome enc = run(e.get(), true, msg);
  ASSERT_EQ(enc.result, 1);
  PctxPtr d = started(key_.get(), false);
  ASSERT_TRUE(d);
  Bytes pt(msg.size() - 1, 0x5a);
  len = pt.size();
  EXPECT_EQ(EVP_PKEY_decrypt(d.get(), pt.data(), &len, enc.out.data(), enc.out.size()), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(pt, Bytes(pt.size(), 0x5a));
}

TEST_F(Sm2CipherTest, DuplicatesKeepTheDigest) {
  const TSRL_PARAM sha256[] = {utf8("digest", "SHA2-256"), TSRL_PARAM_construct_end()};
  const Outcome enc = once(key_.get(), true, message(9), sha256);
  ASSERT_EQ(enc.result, 1);
  PctxPtr d = started(key_.get(), false, sha256);
  ASSERT_TRUE(d);
  PctxPtr copy(EVP_PKEY_CTX_dup(d.get()));
  ASSERT_TRUE(copy);
  // Freed before the copy is used, so the copy cannot lean on its source.
  d.reset();
  EXPECT_EQ(digest_of(copy.get()), "SHA2-256");
  // Succeeds only if the copy really decrypts with SHA-256, as the default SM3 would fail.
  EXPECT_EQ(run(copy.get(), false, enc.out).out, message(9));
  // An unknown digest fails the set.
  EXPECT_EQ(
      EVP_PKEY_CTX_set_params(
          copy.get(), std::array{utf8("digest", "NO-SUCH"), TSRL_PARAM_construct_end()}.data()),
      0);
}

}  // namespace
}  // namespace tsrl::test::asym
