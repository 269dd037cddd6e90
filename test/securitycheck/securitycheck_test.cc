// Digest numbers of fetched digests and the key-strength thresholds, each at and beside its
// boundary.
#include "internal/securitycheck.h"

#include <gtest/gtest.h>

#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/proverr.h"

namespace tsrl::test {
namespace {

class SecurityCheck : public OpenerTest {
 protected:
  // Refused checks leave entries in the error queue. They are cleared while the opener is still
  // open, before the base class closes it.
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

// A number of exactly the given bit length.
BIGNUM* of_bits(int bits) {
  // The top bit fixes the length and bit 0 makes the number odd: of_bits(2048) is 2^2047 + 1. The
  // caller owns the result, which is null if an allocation failed.
  BIGNUM* b = BN_new();
  if (b != nullptr && (!BN_set_bit(b, bits - 1) || !BN_set_bit(b, 0))) {
    BN_free(b);
    return nullptr;
  }
  return b;
}

TEST_F(SecurityCheck, DigestNumbersByName) {
  struct Case {
    const char* name;
    int standard;
    int rsa_sign;
  };
  // The RSA signing lookup takes in more than the standard one: MD5, for instance, gives 0 in the
  // first column but 4 in the second. SHAKE128 has a number in neither.
  const Case cases[] = {
      {"SHA1", 64, 64},         {"SHA2-256", 672, 672}, {"SHA2-512/224", 1094, 1094},
      {"SHA3-512", 1099, 1099}, {"MD5", 0, 4},          {"MD5-SHA1", 0, 114},
      {"RIPEMD160", 0, 117},    {"SM3", 0, 1143},       {"SHAKE128", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EVP_MD* md = EVP_MD_fetch(nullptr, c.name, nullptr);
    if (md == nullptr) {
      // The failed fetch may have queued an error, which must not carry over into the next row.
      ERR_clear_error();
      continue;  // a digest the provider set in use does not carry
    }
    EXPECT_EQ(tsrl_digest_standard_nid(md), c.standard);
    EXPECT_EQ(tsrl_digest_rsa_sign_nid(md), c.rsa_sign);
    EVP_MD_free(md);
  }
  // Names are asked of the digest: an alias finds the same entry.
  EVP_MD* alias = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  ASSERT_NE(alias, nullptr);
  // The same number as the SHA2-256 row above, so the lookup cannot be comparing one fixed
  // spelling.
  EXPECT_EQ(tsrl_digest_standard_nid(alias), 672);
  EVP_MD_free(alias);
  // A null digest answers 0, just like a digest without a number, so callers need no check of
  // their own.
  EXPECT_EQ(tsrl_digest_standard_nid(nullptr), 0);
  EXPECT_EQ(tsrl_digest_rsa_sign_nid(nullptr), 0);
}

TEST_F(SecurityCheck, RsaOperationsAndSizes) {
  RSA* rsa = RSA_new();
  ASSERT_NE(rsa, nullptr);
  struct Case {
    int op;
    int protect;
    bool pss_refused;
  };
  // Protect is 1 for operations that create protection (sign, encrypt, encapsulate) and 0 for
  // those that work on existing data. A PSS key is limited to signing and verifying, with recovery
  // refused too.
  const Case cases[] = {
      {EVP_PKEY_OP_SIGN, 1, false},         {EVP_PKEY_OP_SIGNMSG, 1, false},
      {EVP_PKEY_OP_VERIFY, 0, false},       {EVP_PKEY_OP_VERIFYMSG, 0, false},
      {EVP_PKEY_OP_ENCRYPT, 1, true},       {EVP_PKEY_OP_ENCAPSULATE, 1, true},
      {EVP_PKEY_OP_VERIFYRECOVER, 0, true}, {EVP_PKEY_OP_DECRYPT, 0, true},
      {EVP_PKEY_OP_DECAPSULATE, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // Starts at a value that is neither answer, so an output left unwritten is noticed.
    int protect = -1;
    // One key object serves all rows, so the PSS type set at the end of the previous round has to
    // be removed first.
    RSA_clear_flags(rsa, RSA_FLAG_TYPE_MASK);
    ASSERT_EQ(tsrl_rsa_key_op_get_protect(rsa, c.op, &protect), 1);
    EXPECT_EQ(protect, c.protect);
    RSA_set_flags(rsa, RSA_FLAG_TYPE_RSASSAPSS);
    ERR_clear_error();
    EXPECT_EQ(tsrl_rsa_key_op_get_protect(rsa, c.op, &protect), c.pss_refused ? 0 : 1);
    if (c.pss_refused) {
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()),
                PROV_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    }
  }
  int protect = 0;
  ERR_clear_error();
  // Key derivation is no RSA operation. It is refused with an internal error, unlike the key type
  // error a PSS key gives.
  EXPECT_EQ(tsrl_rsa_key_op_get_protect(rsa, EVP_PKEY_OP_DERIVE, &protect), 0);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_PROV);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_INTERNAL_ERROR);

  struct Size {
    int bits;
    int unprotected;
    int protected_;
  };
  // Each limit is tried from both sides: 1024 bits is the least for unprotected use, 2048 for
  // protected use, and sizes between them pass only the first.
  for (const Size s : {Size{1023, 0, 0}, Size{1024, 1, 0}, Size{2047, 1, 0}, Size{2048, 1, 1}}) {
    SCOPED_TRACE(s.bits);
    RSA* key = RSA_new();
    ASSERT_NE(key, nullptr);
    BIGNUM* e = BN_new();
    ASSERT_TRUE(BN_set_word(e, 65537));
    // The key takes over the modulus and e, so RSA_free releases them. A public key is enough,
    // since only the size is judged.
    ASSERT_EQ(RSA_set0_key(key, of_bits(s.bits), e, nullptr), 1);
    EXPECT_EQ(tsrl_rsa_key_size_allowed(key, 0), s.unprotected);
    EXPECT_EQ(tsrl_rsa_key_size_allowed(key, 1), s.protected_);
    RSA_free(key);
  }
  RSA_free(rsa);
}

TEST_F(SecurityCheck, KdfAndMacKeyLengths) {
  // Taken as bytes, 13 and 14 lie on either side of 112 bits: 13 * 8 = 104 is refused and 14 * 8 =
  // 112 is allowed.
  for (size_t len : {size_t{0}, size_t{13}}) {
    EXPECT_EQ(tsrl_kdf_key_size_allowed(len), 0) << len;
    EXPECT_EQ(tsrl_mac_key_size_allowed(len), 0) << len;
  }
  for (size_t len : {size_t{14}, size_t{64}, size_t{1} << 20}) {
    EXPECT_EQ(tsrl_kdf_key_size_allowed(len), 1) << len;
    EXPECT_EQ(tsrl_mac_key_size_allowed(len), 1) << len;
  }
}

TEST_F(SecurityCheck, EcCurvesAndStrength) {
  struct Case {
    const char* curve;
    int allowed;
    int unprotected;
    int protected_;
  };
  // Strength is half the bit length of the order, with limits of 80 unprotected and 112 protected:
  // P-192 gives 96 and passes only the first. The curve list is a separate question, so secp256k1
  // is strong enough yet not allowed.
  const Case cases[] = {
      {"prime256v1", 1, 1, 1},  // P-256: 128-bit strength
      {"secp224r1", 1, 1, 1},   // P-224: 112
      {"prime192v1", 1, 1, 0},  // P-192: 96
      {"secp256k1", 0, 1, 1},   // no NIST name
      {"secp160r1", 0, 1, 0},   // 161-bit order: 80
      {"secp112r1", 0, 0, 0},   // 56
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curve);
    EC_GROUP* g = EC_GROUP_new_by_curve_name_ex(nullptr, nullptr, OBJ_sn2nid(c.curve));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(tsrl_ec_curve_allowed(g), c.allowed);
    EXPECT_EQ(tsrl_ec_strength_allowed(g, 0), c.unprotected);
    EXPECT_EQ(tsrl_ec_strength_allowed(g, 1), c.protected_);
    EC_GROUP_free(g);
  }
}

TEST_F(SecurityCheck, DsaAndDhSizes) {
  struct Case {
    int L;
    int N;
    int verify;
    int sign;
    int dh;
  };
  // The first two rows are one bit below 512 and 160. 1024/160 may still verify but not sign, 3072
  // goes only with 256, and DH accepts just the two 2048-bit rows with q of 224 or 256.
  const Case cases[] = {
      {511, 160, 0, 0, 0},  {512, 159, 0, 0, 0},  {1024, 160, 1, 0, 0},
      {2048, 160, 1, 0, 0}, {2048, 224, 1, 1, 1}, {2048, 256, 1, 1, 1},
      {3072, 256, 1, 1, 0}, {3072, 224, 0, 0, 0}, {4096, 256, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.L) + "/" + std::to_string(c.N));
    DSA* dsa = DSA_new();
    ASSERT_NE(dsa, nullptr);
    BIGNUM* g = BN_new();
    ASSERT_TRUE(BN_set_word(g, 2));
    // The DSA key takes over p, q and g, which is why fresh numbers are made for the DH key below.
    ASSERT_EQ(DSA_set0_pqg(dsa, of_bits(c.L), of_bits(c.N), g), 1);
    EXPECT_EQ(tsrl_dsa_key_allowed(dsa, 0), c.verify);
    EXPECT_EQ(tsrl_dsa_key_allowed(dsa, 1), c.sign);
    DSA_free(dsa);
    DH* dh = DH_new();
    ASSERT_NE(dh, nullptr);
    g = BN_new();
    ASSERT_TRUE(BN_set_word(g, 2));
    ASSERT_EQ(DH_set0_pqg(dh, of_bits(c.L), of_bits(c.N), g), 1);
    EXPECT_EQ(tsrl_dh_key_allowed(dh), c.dh);
    DH_free(dh);
  }
  // A named safe-prime group is allowed at any size from 2048 bits; without q nothing is.
  DH* named = DH_new_by_nid(OBJ_sn2nid("ffdhe4096"));
  ASSERT_NE(named, nullptr);
  // The 4096/256 row above was refused, so it is the named group that is recognised here, not the
  // size.
  EXPECT_EQ(tsrl_dh_key_allowed(named), 1);
  DH_free(named);
  DSA* empty = DSA_new();
  // A key without parameters is refused like a null one, so the check has to cope with p and q
  // being absent.
  EXPECT_EQ(tsrl_dsa_key_allowed(empty, 0), 0);
  DSA_free(empty);
  EXPECT_EQ(tsrl_dsa_key_allowed(nullptr, 0), 0);
  EXPECT_EQ(tsrl_dh_key_allowed(nullptr), 0);
}

}  // namespace
}  // namespace tsrl::test
