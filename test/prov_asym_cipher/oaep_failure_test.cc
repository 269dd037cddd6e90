// RSA-OAEP when its digest fails (a final that fails, or no size), as the label's digest or as
// the mask generator's: encryption and decryption fail, the caller's length is left alone and
// its buffer holds neither ciphertext nor plaintext. The same set-up with SHA-256 works.
#include <gtest/gtest.h>

#include <memory>

#include "support/bytes.h"
#include "support/refusing_provider.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

using tsrl::test::Bytes;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PctxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

class OaepFailure : public tsrl::test::RefusingTest {
 protected:
  // Sets OAEP with the digest as the label digest (mgf = false) or the mask's.
  static bool set_oaep(EVP_PKEY_CTX* c, const char* md, bool mgf, const char* props) {
    TSRL_PARAM p[] = {
        TSRL_PARAM_construct_utf8_string("pad-mode", const_cast<char*>("oaep"), 0),
        TSRL_PARAM_construct_utf8_string(mgf ? "mgf1-digest" : "digest", const_cast<char*>(md), 0),
        TSRL_PARAM_construct_utf8_string(mgf ? "mgf1-properties" : "digest-props",
                                         const_cast<char*>(props), 0),
        TSRL_PARAM_construct_end()};
    return EVP_PKEY_CTX_set_params(c, p) == 1;
  }
};

TEST_F(OaepFailure, FailingDigestGivesNoOutput) {
  EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(ctx_, "RSA", nullptr);
  ASSERT_NE(g, nullptr);
  EVP_PKEY* k = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(g), 1);
  ASSERT_EQ(EVP_PKEY_generate(g, &k), 1);
  EVP_PKEY_CTX_free(g);
  PkeyPtr key(k, EVP_PKEY_free);
  const Bytes msg = tsrl::test::bytes_of("a message to wrap");
  // The ciphertext every decryption below is given: OAEP with SHA-256 throughout.
  PctxPtr e(EVP_PKEY_CTX_new_from_pkey(ctx_, key.get(), nullptr), EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_encrypt_init(e.get()), 1);
  ASSERT_TRUE(set_oaep(e.get(), "SHA2-256", false, "provider=default"));
  Bytes ct(256);
  size_t ctlen = ct.size();
  ASSERT_EQ(EVP_PKEY_encrypt(e.get(), ct.data(), &ctlen, msg.data(), msg.size()), 1);
  ct.resize(ctlen);

  const struct {
    const char* md;
    bool mgf;
  } cases[] = {{"REFUSE-FINAL", false},
               {"REFUSE-FINAL", true},
               {"REFUSE-NOSIZE", false},
               {"REFUSE-NOSIZE", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.md) + (c.mgf ? " as the mask's digest" : " as the label's"));
    PctxPtr enc(EVP_PKEY_CTX_new_from_pkey(ctx_, key.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_encrypt_init(enc.get()), 1);
    ASSERT_TRUE(set_oaep(enc.get(), c.md, c.mgf, tsrl::test::kRefusingProps));
    Bytes out(256, 0x5a);
    size_t outlen = out.size();
    EXPECT_LE(EVP_PKEY_encrypt(enc.get(), out.data(), &outlen, msg.data(), msg.size()), 0);
    EXPECT_EQ(outlen, 256u);
    EXPECT_EQ(out, Bytes(256, 0x5a));
    PctxPtr dec(EVP_PKEY_CTX_new_from_pkey(ctx_, key.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_decrypt_init(dec.get()), 1);
    ASSERT_TRUE(set_oaep(dec.get(), c.md, c.mgf, tsrl::test::kRefusingProps));
    out.assign(256, 0x5a);
    outlen = out.size();
    EXPECT_LE(EVP_PKEY_decrypt(dec.get(), out.data(), &outlen, ct.data(), ct.size()), 0);
    EXPECT_EQ(outlen, 256u);
    for (size_t i = 0; i + msg.size() <= out.size(); ++i)
      ASSERT_FALSE(std::equal(msg.begin(), msg.end(), out.begin() + static_cast<long>(i)))
          << "the plaintext is in the buffer at " << i;
    ERR_clear_error();
  }
}

}  // namespace
