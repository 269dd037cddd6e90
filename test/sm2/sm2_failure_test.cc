// SM2 encryption and decryption when one step fails: a digest of no size, a digest whose final
// fails, a key derivation that refuses. Each call fails, leaves the caller's length alone and
// hands out no bytes: the buffer is zero or as it was.
#include <gtest/gtest.h>

#include "sm2/sm2_test_support.h"
#include "support/refusing_provider.h"

namespace tsrl::test::sm2 {
namespace {

class Sm2Failure : public RefusingTest {
 protected:
  // An SM2 key whose operations fetch with propq: a fresh one, or a copy of from.
  Key key(const char* propq, const EC_KEY* from = nullptr) {
    Key k(EC_KEY_new_by_curve_name_ex(ctx_, propq, NID_sm2));
    if (!k) return k;
    const bool ok = from == nullptr
                        ? EC_KEY_generate_key(k.get()) == 1
                        : EC_KEY_set_private_key(k.get(), EC_KEY_get0_private_key(from)) == 1 &&
                              EC_KEY_set_public_key(k.get(), EC_KEY_get0_public_key(from)) == 1;
    return ok ? std::move(k) : Key();
  }
  static bool nothing_handed_out(const Bytes& buf, unsigned char before) {
    for (unsigned char c : buf)
      if (c != 0 && c != before) return false;
    return true;
  }
};

TEST_F(Sm2Failure, EveryFailedStepFailsTheCall) {
  Md sm3(EVP_MD_fetch(ctx_, "SM3", nullptr));
  Md nosize(EVP_MD_fetch(ctx_, "REFUSE-NOSIZE", kRefusingProps));
  Md badfinal(EVP_MD_fetch(ctx_, "REFUSE-FINAL", kRefusingProps));
  ASSERT_TRUE(sm3 && nosize && badfinal);
  // The same key pair, its derivation fetched from the default provider or the refusing one.
  Key plain = key(nullptr);
  ASSERT_TRUE(plain);
  Key refusing = key(kRefusingProps, plain.get());
  ASSERT_TRUE(plain && refusing);
  const Bytes msg = bytes_of("encryption standard");
  size_t size = 0;
  ASSERT_EQ(tsrl_sm2_ciphertext_size(plain.get(), sm3.get(), msg.size(), &size), 1);
  Bytes ct(size);
  ASSERT_EQ(tsrl_sm2_encrypt(plain.get(), sm3.get(), msg.data(), msg.size(), ct.data(), &size), 1);
  ct.resize(size);
  // The controls: the ciphertext opens under the plain key with SM3.
  Bytes pt(msg.size(), 0xaa);
  size_t ptlen = pt.size();
  ASSERT_EQ(tsrl_sm2_decrypt(plain.get(), sm3.get(), ct.data(), ct.size(), pt.data(), &ptlen), 1);
  ASSERT_EQ(pt, msg);

  const struct {
    const char* name;
    const EC_KEY* key;
    const EVP_MD* md;
  } cases[] = {
      {"digest of no size", plain.get(), nosize.get()},
      {"digest whose final fails", plain.get(), badfinal.get()},
      {"derivation refuses", refusing.get(), sm3.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(300, 0xaa);
    size_t outlen = out.size();
    EXPECT_EQ(tsrl_sm2_encrypt(c.key, c.md, msg.data(), msg.size(), out.data(), &outlen), 0);
    EXPECT_EQ(outlen, out.size());
    EXPECT_TRUE(nothing_handed_out(out, 0xaa));

    Bytes back(msg.size() + 4, 0xaa);
    size_t backlen = back.size();
    EXPECT_EQ(tsrl_sm2_decrypt(c.key, c.md, ct.data(), ct.size(), back.data(), &backlen), 0);
    EXPECT_EQ(backlen, back.size());
    EXPECT_EQ(back, Bytes(back.size(), 0)) << "the plaintext buffer is cleared";
    ERR_clear_error();
  }
  EXPECT_GE(refusal_counts().kdf_derives, 2);
  EXPECT_GE(refusal_counts().digest_finals, 1);
}

}  // namespace
}  // namespace tsrl::test::sm2
