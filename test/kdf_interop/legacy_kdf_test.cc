// The legacy provider's PBKDF1 (RFC 8018 section 5.1) and PVKKDF against libgcrypt's SHA-1, and
// their length rules.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

// Fixed inputs run through the PBKDF1 and PVKKDF algorithms, with expected values assembled from
// sha1 and cat. SetUp loads the legacy and default providers into the test's library context, and
// derive fetches from that context. Refusals are checked in two steps: derive must return
// "failed", and last_reason then reads the newest queued error, so no other failing call may come
// between the two.
Bytes sha1(const Bytes& d) {
  Bytes out(20);
  gcry_md_hash_buffer(GCRY_MD_SHA1, out.data(), d.data(), d.size());
  return out;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LegacyKdf : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    ASSERT_TRUE(gcry_check_version(nullptr));
    ASSERT_NE(legacy_ = TSRL_PROVIDER_load(ctx_, "legacy"), nullptr);
    ASSERT_NE(deflt_ = TSRL_PROVIDER_load(ctx_, "default"), nullptr);
  }
  // The providers are unloaded in reverse order of loading, and before the base class tears down
  // the context they were loaded into.
  void TearDown() override {
    TSRL_PROVIDER_unload(deflt_);
    TSRL_PROVIDER_unload(legacy_);
    LibCtxTest::TearDown();
  }
  // Derives n bytes into a buffer pre-filled with 0xee: the hex of the whole buffer, or "failed".
  std::string derive(const char* name, Params& p, size_t n, size_t buf) {
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, name, nullptr);
    EVP_KDF_CTX* c = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    // buf is the allocated size and n the requested length; with buf larger than n, bytes left
    // unwritten would appear as ee in the hex.
    Bytes out(buf, 0xee);
    const int ok = c != nullptr ? EVP_KDF_derive(c, out.data(), n, p.get()) : 0;
    EVP_KDF_CTX_free(c);
    return ok == 1 ? to_hex(out) : "failed";
  }
  // Peeking leaves the queue as it is, and taking the last entry means errors from earlier checks
  // do not get in the way.
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  TSRL_PROVIDER* legacy_ = nullptr;
  TSRL_PROVIDER* deflt_ = nullptr;
};

TEST_F(LegacyKdf, Pbkdf1) {
  const Bytes pass = bytes_of("password"), salt = bytes_of("saltsalt");
  // PBKDF1 rehashes its own digest, so t1 is the result of one iteration and t2 of two.
  const Bytes t1 = sha1(cat(pass, salt)), t2 = sha1(t1);
  // A count of 0 is expected to give t1, the same as a count of 1; 16 bytes are the digest's
  // leading bytes.
  for (uint64_t iter : {0, 1, 2}) {
    Params p;
    p.str("digest", "SHA1").oct("pass", pass).oct("salt", salt).u64("iter", iter);
    EXPECT_EQ(derive("PBKDF1", p, 16, 16),
              to_hex(Bytes((iter == 2 ? t2 : t1).begin(), (iter == 2 ? t2 : t1).begin() + 16)))
        << iter;
  }
  Params p;
  p.str("digest", "SHA1").oct("pass", pass).oct("salt", salt).u64("iter", 1);
  EXPECT_EQ(derive("PBKDF1", p, 20, 20), to_hex(t1));
  // PBKDF1 cannot stretch its output beyond one digest, so 20 bytes is the limit with SHA-1 and 21
  // must be refused.
  EXPECT_EQ(derive("PBKDF1", p, 21, 21), "failed");
  EXPECT_EQ(last_reason(), PROV_R_LENGTH_TOO_LARGE);
  Params np;
  np.oct("salt", salt);
  EXPECT_EQ(derive("PBKDF1", np, 16, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_PASS);
  ERR_clear_error();
}

TEST_F(LegacyKdf, Pvkkdf) {
  const Bytes pass = bytes_of("pvk-pass"), salt = Bytes(16, 0x5a);
  Params p;
  p.oct("pass", pass).oct("salt", salt);  // SHA-1 by default
  // The salt is hashed before the password, the reverse of PBKDF1.
  EXPECT_EQ(derive("PVKKDF", p, 20, 20), to_hex(sha1(cat(salt, pass))));
  // Only the digest size is a valid length: shorter and longer outputs are refused.
  EXPECT_EQ(derive("PVKKDF", p, 16, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_WRONG_OUTPUT_BUFFER_SIZE);
  EXPECT_EQ(derive("PVKKDF", p, 32, 32), "failed");
  EXPECT_EQ(last_reason(), PROV_R_WRONG_OUTPUT_BUFFER_SIZE);
  Params e;
  // A password that is set but empty is valid and leaves only the salt to hash; a salt that is not
  // set at all, as in ns below, is an error.
  e.oct("pass", {}).oct("salt", salt);
  EXPECT_EQ(derive("PVKKDF", e, 20, 20), to_hex(sha1(salt)));
  Params ns;
  ns.oct("pass", pass);
  EXPECT_EQ(derive("PVKKDF", ns, 20, 20), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_SALT);
  // The refusals above were provoked on purpose, and their errors should not stay queued for later
  // tests.
  ERR_clear_error();
}

}  // namespace
