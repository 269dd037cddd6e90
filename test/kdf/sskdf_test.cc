// "SSKDF" and "X963KDF" parameter rules: the secret and info entries, the KMAC sizes, the
// limits and the missing inputs. (Values against models of the formulas are in
// test/kdf_interop.)
#include <gtest/gtest.h>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

// More than one KDF is tested here, so each test picks its own with make and may call it again to
// get a context with nothing held; derive and last_reason serve whichever is current.
class Sskdf : public tsrl::test::LibCtxTest {
 protected:
  void TearDown() override {
    EVP_KDF_CTX_free(kctx);
    LibCtxTest::TearDown();
  }
  // The old context is let go only after the fetch succeeded, and the new one outlives the
  // caller's reference to the KDF. A failed ASSERT leaves this function, not the calling test.
  void make(const char* name) {
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, name, nullptr);
    ASSERT_NE(kdf, nullptr);
    EVP_KDF_CTX_free(kctx);
    kctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    ASSERT_NE(kctx, nullptr);
  }
  std::string derive(Params& p, size_t n) {
    // The extra byte keeps data() non-null for n = 0, so a refusal of that length does not come
    // from a null buffer.
    Bytes out(n + 1);
    if (EVP_KDF_derive(kctx, out.data(), n, p.get()) != 1) return "failed";
    return to_hex(out.data(), n);
  }
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  EVP_KDF_CTX* kctx = nullptr;
};

TEST_F(Sskdf, SecretInfoAndLimits) {
  make("SSKDF");
  Params a;
  // "secret" wins over "key" when both are given: the next list passes z as "key" alone and gets
  // the same bytes.
  a.str("digest", "SHA256")
      .oct("secret", bytes_of("z"))
      .oct("key", bytes_of("other"))
      .oct("info", bytes_of("abcdef"));
  const std::string want = derive(a, 50);
  ASSERT_NE(want, "failed");
  Params b;
  b.oct("key", bytes_of("z")).oct("info", bytes_of("abc")).oct("info", bytes_of("def"));
  EXPECT_EQ(derive(b, 50), want);  // "key" without "secret", and two info entries
  // Passing the same info entries again replaces the held value; appending would make abcdefabcdef
  // and change the output.
  EXPECT_EQ(derive(b, 30), want.substr(0, 60));
  Params none;
  ERR_clear_error();
  // The digest, secret and info are still held, so the length 0 alone causes this failure, and it
  // queues no error.
  EXPECT_EQ(derive(none, 0), "failed");
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), 32u);
  Params empty;
  // An empty secret displaces the held z instead of leaving it in place.
  empty.oct("secret", {});
  EXPECT_EQ(derive(empty, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_SECRET);
  // A new context, because the old one still holds SHA-256 and could not show the missing digest.
  make("SSKDF");
  Params nod;
  nod.oct("secret", bytes_of("z"));
  EXPECT_EQ(derive(nod, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_MESSAGE_DIGEST);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), 0u);
  Params x;
  x.str("digest", "SHAKE256");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, x.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  Params cmac;
  cmac.str("mac", "CMAC").str("cipher", "AES-128-CBC");
  EXPECT_EQ(derive(cmac, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_UNSUPPORTED_MAC_TYPE);
  ERR_clear_error();
}

TEST_F(Sskdf, Kmac) {
  make("SSKDF");
  Params k;
  k.str("mac", "KMAC128").oct("secret", bytes_of("z")).oct("info", bytes_of("i"));
  const std::string big = derive(k, 100);  // one MAC of 100 bytes
  EXPECT_NE(big, "failed");
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), SIZE_MAX);
  Params m32;
  m32.u64("maclen", 32);
  const std::string blocks = derive(m32, 100);  // four 32-byte MACs
  EXPECT_NE(blocks, "failed");
  // KMAC takes the requested length into its input, so a 32-byte MAC is not the start of a
  // 100-byte one.
  EXPECT_NE(blocks, big);
  EXPECT_EQ(derive(m32, 32), blocks.substr(0, 64));
  Params m40;
  m40.u64("maclen", 40);
  EXPECT_EQ(derive(m40, 32), "failed");
  Params m0;
  m0.u64("maclen", 0);
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, m0.get()), 0);
  // Once a KMAC was chosen the size stays unbounded, even with HMAC selected later.
  Params h;
  h.str("mac", "HMAC").str("digest", "SHA256");
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, h.get()), 1);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), SIZE_MAX);
  ERR_clear_error();
}

TEST_F(Sskdf, X963Rules) {
  make("X942KDF-CONCAT");
  Params none;
  EXPECT_EQ(derive(none, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_SECRET);
  Params s;
  s.oct("secret", bytes_of("z"));
  EXPECT_EQ(derive(s, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_MESSAGE_DIGEST);
  Params mac;
  // The secret is held and the digest comes with this list, so the named MAC is what remains to be
  // refused: this KDF hashes directly.
  mac.str("mac", "HMAC").str("digest", "SHA256");
  EXPECT_EQ(derive(mac, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_NOT_SUPPORTED);
  make("X963KDF");
  Params ok;
  ok.str("digest", "SHA256").oct("secret", bytes_of("z"));
  const std::string a = derive(ok, 40);
  EXPECT_NE(a, "failed");
  EVP_KDF_CTX* copy = EVP_KDF_CTX_dup(kctx);
  ASSERT_NE(copy, nullptr);
  // 40 bytes span two SHA-256 blocks, 32 + 8, so the copy has to match beyond the first one.
  unsigned char out[40];
  EXPECT_EQ(EVP_KDF_derive(copy, out, sizeof(out), nullptr), 1);
  EXPECT_EQ(to_hex(out, sizeof(out)), a);
  EVP_KDF_CTX_free(copy);
  ERR_clear_error();
}

}  // namespace
