// The signature-scheme table: the built-in rows against the digest table and the default
// lists, a context's copy with the rows it cannot use disabled, the lookups and the strength
// each row counts.
#include <gtest/gtest.h>

#include <set>

#include "ssl/ssl_cipher.h"
#include "ssl/ssl_sigalgs.h"
#include "support/opener_fixture.h"
#include "tessrel/object_ids.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

// Two tables are compared: the built-in rows, reached through the tls1_builtin functions, and the
// copy each context keeps in sigalg_lookup_cache. The built-in rows are all marked enabled, while
// the context's copy clears that mark on rows it cannot use. Lookups by code point go through the
// context and hide such rows, whereas lookups by name use the built-in table and still find them.
// A context is all these tests need, so no connection is created.
class SigalgTable : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    SSL_CTX_free(ctx_);
    OpenerTest::TearDown();
  }
  SSL_CTX* ctx_ = nullptr;
};

TEST_F(SigalgTable, BuiltinRowsAgreeWithTheDigestTableAndTheDefaultList) {
  size_t n = 0, ndef = 0;
  const TLS_SIGALG_ENTRY* rows = tls1_builtin_sigalgs(&n);
  const uint16_t* defaults = tls1_default_sigalg_codes(&ndef);
  ASSERT_EQ(n, 31u);
  ASSERT_EQ(ndef, 31u);
  std::set<uint16_t> codes;
  for (size_t i = 0; i < n; ++i) {
    const TLS_SIGALG_ENTRY& lu = rows[i];
    // The insertion reports false for a code point already seen, so two rows sharing one would
    // fail here.
    EXPECT_TRUE(codes.insert(lu.sigalg).second) << lu.name;
    // A row without a digest carries index -1; the others must carry the position of their digest
    // in the cipher code's digest table.
    EXPECT_EQ(lu.hash_idx, lu.hash == 0 ? -1 : ssl_get_md_idx(lu.hash)) << lu.name;
    EXPECT_EQ(lu.enabled, 1) << lu.name;
    EXPECT_LT(lu.sig_idx, 9) << lu.name;
  }
  // Sets ignore order, so this proves equal contents only. As both counts are 31 and the table's
  // codes are distinct, the default list cannot hold a duplicate either.
  EXPECT_EQ(codes, std::set<uint16_t>(defaults, defaults + ndef));
  const TLS_SIGALG_ENTRY* legacy = tls1_legacy_rsa_sigalg();
  EXPECT_STREQ(legacy->name, "rsa_pkcs1_md5_sha1");
  // The legacy row stands outside the table and has no code point of its own, hence 0.
  EXPECT_EQ(legacy->sigalg, 0);
  EXPECT_EQ(legacy->hash_idx, ssl_get_md_idx(NID_MD5_SHA1));
  EXPECT_EQ(tls1_slot_default_sigalg_code(0), 0x0201);
  // A result of 0 means that the slot has no default scheme. Slot 9 is one past the last and gives
  // 0 as well.
  EXPECT_EQ(tls1_slot_default_sigalg_code(1), 0);
  EXPECT_EQ(tls1_slot_default_sigalg_code(4), 0xEDED);
  EXPECT_EQ(tls1_slot_default_sigalg_code(8), 0);
  EXPECT_EQ(tls1_slot_default_sigalg_code(9), 0);
}

TEST_F(SigalgTable, LookupsByNameAndByHashAndSignatureTakeTheFirstRow) {
  struct Case {
    const char* name;
    uint16_t code;
  };
  for (const Case& c : {Case{"ecdsa_secp256r1_sha256", 0x0403}, Case{"ed448", 0x0808},
                        Case{"rsa_pss_pss_sha512", 0x080B}, Case{"gost2012_256", 0x0840},
                        Case{"gost2012_512", 0x0841}, Case{"gost2001_gost94", 0xEDED}}) {
    const TLS_SIGALG_ENTRY* lu = tls1_builtin_sigalg_by_name(c.name);
    ASSERT_NE(lu, nullptr) << c.name;
    EXPECT_EQ(lu->sigalg, c.code) << c.name;
  }
  // Names must match exactly, including case.
  EXPECT_EQ(tls1_builtin_sigalg_by_name("RSA_PKCS1_SHA256"), nullptr);
  EXPECT_EQ(tls1_builtin_sigalg_by_name("rsa_pkcs1_md5_sha1"), nullptr);
  // RSA-PSS with SHA-256 is the RSAE form, never the PSS-key form.
  EXPECT_EQ(tls1_builtin_sigalg_by_hash_sig(NID_SHA256, NID_RSASSA_PSS)->sigalg, 0x0804);
  EXPECT_EQ(tls1_builtin_sigalg_by_hash_sig(NID_SHA256, NID_rsaEncryption)->sigalg, 0x0401);
  EXPECT_EQ(tls1_builtin_sigalg_by_hash_sig(NID_SHA256, NID_id_ecPublicKey)->sigalg, 0x0403);
  EXPECT_EQ(tls1_builtin_sigalg_by_hash_sig(NID_MD5, NID_rsaEncryption), nullptr);
}

TEST_F(SigalgTable, AContextDisablesTheRowsItCannotSignWith) {
  ASSERT_EQ(ctx_->sigalg_lookup_cache_len, 31u);
  ASSERT_EQ(ctx_->tls12_sigalgs_len, 31u);
  size_t ndef = 0;
  const uint16_t* defaults = tls1_default_sigalg_codes(&ndef);
  // Here the order counts too: the context's list has to repeat the defaults position by position.
  for (size_t i = 0; i < ndef; ++i) EXPECT_EQ(ctx_->tls12_sigalgs[i], defaults[i]);
  // No GOST digests or keys are built in; everything else is.
  for (size_t i = 0; i < ctx_->sigalg_lookup_cache_len; ++i) {
    const TLS_SIGALG_ENTRY& lu = ctx_->sigalg_lookup_cache[i];
    const bool gost = lu.sig_idx >= 4 && lu.sig_idx <= 6;
    EXPECT_EQ(lu.enabled, gost ? 0 : 1) << lu.name;
    const TLS_SIGALG_ENTRY* found = tls1_lookup_sigalg(ctx_, lu.sigalg);
    // The comparison is by address: an enabled scheme must be found as the context's own row, not
    // as a built-in one.
    EXPECT_EQ(found, gost ? nullptr : &lu) << lu.name;
  }
  // Zero is the code of the legacy row, yet the lookup must not return it.
  EXPECT_EQ(tls1_lookup_sigalg(ctx_, 0x0000), nullptr);
  EXPECT_EQ(tls1_lookup_sigalg(ctx_, 0x0904), nullptr);
}

TEST_F(SigalgTable, DigestAndStrengthOfARow) {
  const EVP_MD* md = nullptr;
  const TLS_SIGALG_ENTRY* ed25519 = tls1_lookup_sigalg(ctx_, 0x0807);
  ASSERT_NE(ed25519, nullptr);
  // Starting from a real digest shows that the call itself stores null. For Ed25519 a null digest
  // is a success, whereas a null row is a failure.
  md = EVP_sha256();
  EXPECT_EQ(tls1_sigalg_digest(ctx_, ed25519, &md), 1);
  EXPECT_EQ(md, nullptr);
  EXPECT_EQ(tls1_sigalg_digest(ctx_, nullptr, &md), 0);
  const TLS_SIGALG_ENTRY* pss384 = tls1_lookup_sigalg(ctx_, 0x0805);
  ASSERT_EQ(tls1_sigalg_digest(ctx_, pss384, &md), 1);
  EXPECT_EQ(EVP_MD_get_type(md), NID_SHA384);
  // The GOST rows of the context have no digest to fetch.
  EXPECT_EQ(tls1_sigalg_digest(ctx_, &ctx_->sigalg_lookup_cache[26], nullptr), 0);

  struct Case {
    uint16_t code;
    int bits;
  };
  // For SHA-2 schemes the strength is half the digest length, so SHA-384 gives 192. SHA-1 counts
  // as 64, less than half of its 160 bits, and the two Edwards-curve schemes have fixed values
  // because they name no digest.
  for (const Case& c : {Case{0x0401, 128}, Case{0x0503, 192}, Case{0x0603, 256}, Case{0x0303, 112},
                        Case{0x0201, 64}, Case{0x0203, 64}, Case{0x0807, 128}, Case{0x0808, 224}}) {
    const TLS_SIGALG_ENTRY* lu = tls1_lookup_sigalg(ctx_, c.code);
    ASSERT_NE(lu, nullptr) << std::hex << c.code;
    EXPECT_EQ(tls1_sigalg_secbits(ctx_, lu), c.bits) << std::hex << c.code;
  }
  // The MD5 and SHA-1 pair also counts far below half of its 288 bits.
  EXPECT_EQ(tls1_sigalg_secbits(ctx_, tls1_legacy_rsa_sigalg()), 67);
}

}  // namespace
}  // namespace tsrl::test
