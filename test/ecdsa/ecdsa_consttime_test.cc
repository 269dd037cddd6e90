// Constant time under memcheck: the private scalar, the nonce and its inverse are marked
// undefined (and random bytes come from a source that marks them so), so a branch or memory
// index that depends on them is reported. Covered: the RFC 6979 nonce, the inversion of k, the
// signature's s, key generation and ECDH. The parent test runs the child tests under valgrind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ecdsa_support.h"
#include "internal/deterministic_nonce.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"

namespace tsrl::test::ecdsa {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_ECDSA_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_ECDSA_CT_LEAK";

// Branches whose outcome is public, or the same for every value in range (the reduction test
// ahead of the inversion). Otherwise: whether a draw or an RFC 6979 candidate is accepted (below
// the order, not zero), whether a result is zero (a signature value, a drawn scalar); the EC
// multiplication's own outcomes are shared. Secrets (the drawn scalar, k^-1, the shared x) keep a
// fixed width, so no normalisation of theirs is allowed; the values that become public (the x of
// kG behind r, and s) are normalised each at its one call site, so that a new one is reported.
constexpr const char* kSuppressions = R"(
{
   public-acceptance-of-a-candidate-below-the-order
   Memcheck:Cond
   fun:BN_ucmp
   fun:*tsrl_gen_deterministic_nonce_rfc6979_next*
}
{
   public-acceptance-of-a-non-trivial-candidate
   Memcheck:Cond
   fun:*tsrl_bn_is_word_fixed_top*
}
{
   public-acceptance-of-an-rfc6979-candidate
   Memcheck:Cond
   fun:*tsrl_gen_deterministic_nonce_rfc6979_next*
}
{
   outcome-fixed-for-a-scalar-below-the-order-its-reduction-test
   Memcheck:Cond
   fun:*mod_exp_mont_consttime*
   fun:*tsrl_ec_group_do_inverse_ord*
}
{
   public-acceptance-of-a-hedged-nonce
   Memcheck:Cond
   fun:*tsrl_bn_gen_dsa_nonce_fixed_top*
}
{
   public-nonce-is-not-zero
   Memcheck:Cond
   fun:*draw_nonzero_k*
   fun:*sign_setup*
}
{
   public-reduction-of-x-to-r
   Memcheck:Cond
   ...
   fun:BN_nnmod
   fun:*sign_setup*
}
{
   public-reduction-of-x-to-r-index
   Memcheck:Value8
   ...
   fun:BN_nnmod
   fun:*sign_setup*
}
{
   public-reduction-of-x-to-r-index4
   Memcheck:Value4
   ...
   fun:BN_nnmod
   fun:*sign_setup*
}
{
   public-acceptance-of-a-non-zero-binary-field-factor
   Memcheck:Cond
   fun:*draw_gf2m_factor*
}
{
   public-binary-product-at-infinity
   Memcheck:Cond
   fun:*ec_GF2m_simple_ladder_post*
}
{
   public-acceptance-of-a-non-zero-blinding-factor
   Memcheck:Cond
   fun:*draw_factor*
}
{
   public-acceptance-of-a-key-draw
   Memcheck:Cond
   fun:*bnrand_range*
}
{
   public-acceptance-of-a-key-draw-below-the-order
   Memcheck:Cond
   fun:BN_cmp
   fun:*bnrand_range*
}
{
   public-fit-of-the-shared-x-in-the-field-width
   Memcheck:Cond
   fun:*bn2binpad*
   fun:*tsrl_ecdh_simple_compute_key*
}
{
   public-length-of-the-signature-value-s
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:*tsrl_ecdsa_simple_sign_sig*
}
{
   public-length-of-the-x-of-r-decoded-from-the-prime-field
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_from_montgomery
   fun:*field_decode*
   fun:*tsrl_ec_GFp_simple_point_get_affine_coordinates*
   fun:*sign_setup*
}
{
   public-zero-test-of-a-drawn-scalar
   Memcheck:Cond
   fun:*tsrl_ec_key_simple_generate_key*
}
{
   public-zero-test-of-the-signature
   Memcheck:Cond
   fun:*tsrl_ecdsa_simple_sign_sig*
}
)";

int secret_source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
  static uint64_t state = 0xecd5aecd5aecd5aULL;
  for (size_t i = 0; i < len; ++i) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    buf[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
  mc::secret(buf, len);
  return 1;
}

void secret(const BIGNUM* a) { mc::secret(a->d, static_cast<size_t>(a->top) * sizeof(BN_ULONG)); }
void reveal(const BIGNUM* a) {
  mc::reveal(&a->top, sizeof(a->top));
  mc::reveal(&a->neg, sizeof(a->neg));
  mc::reveal(a->d, static_cast<size_t>(a->dmax) * sizeof(BN_ULONG));
}
void reveal(const EC_POINT* p) {
  for (const BIGNUM* a : {p->X, p->Y, p->Z}) reveal(a);
  mc::reveal(&p->Z_is_one, sizeof(p->Z_is_one));
}

TEST(EcdsaConstTime, SigningKeysAndEcdhUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run = mc::run_self(std::string(kChildEnv) + "=1", "EcdsaConstTimeChild.*",
                                   std::string(kSuppressions) + mc::kEcMultiplicationOutcomes);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 4 tests"), std::string::npos) << run.log;
}

// One whole operation per curve family, each family a run of its own to stay within the
// suite's time: signing, key generation and ECDH.
TEST(EcdsaConstTime, WholeSignaturePerCurveFamilyUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run = mc::run_self(std::string(kChildEnv) + "=1",
                                   "Families/EcdsaFamilyConstTimeChild.WholeSignature/*",
                                   std::string(kSuppressions) + mc::kEcMultiplicationOutcomes);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 6 tests"), std::string::npos) << run.log;
  // The control: a branch on the private scalar's low bit, planted in the child, is caught.
  const mc::Run leak = mc::run_self(std::string(kChildEnv) + "=1 " + kLeakEnv + "=1",
                                    "Families/EcdsaFamilyConstTimeChild.WholeSignature/0",
                                    std::string(kSuppressions) + mc::kEcMultiplicationOutcomes);
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the secret branch\n" << leak.log;
}

TEST(EcdsaConstTime, KeyGenerationAndEcdhPerCurveFamilyUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run = mc::run_self(std::string(kChildEnv) + "=1",
                                   "Families/EcdsaFamilyConstTimeChild.KeyGenerationAndEcdh/*",
                                   std::string(kSuppressions) + mc::kEcMultiplicationOutcomes);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 6 tests"), std::string::npos) << run.log;
}

class EcdsaConstTimeChild : public OpenerTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    OpenerTest::SetUp();
    set_up_ = true;
  }
  void TearDown() override {
    if (set_up_) OpenerTest::TearDown();
  }
  bool set_up_ = false;
};

constexpr const char* kPriv = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";

// The nonce of a secret key, and its inverse modulo the order.
TEST_F(EcdsaConstTimeChild, NonceAndItsInverse) {
  Key key = key_from_private(p256_nid(), kPriv);
  ASSERT_TRUE(key);
  const EC_GROUP* g = EC_KEY_get0_group(key.get());
  const BIGNUM* n = EC_GROUP_get0_order(g);
  const Bytes dg = digest("SHA-256", Bytes{'s', 'a', 'm', 'p', 'l', 'e'});
  Num k(BN_new());
  secret(EC_KEY_get0_private_key(key.get()));
  ASSERT_EQ(tsrl_gen_deterministic_nonce_rfc6979_next(k.get(), n,
                                                      EC_KEY_get0_private_key(key.get()), dg.data(),
                                                      dg.size(), "SHA256", nullptr, nullptr, 0),
            1);
  Num kinv(BN_new());
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  ASSERT_EQ(tsrl_ec_group_do_inverse_ord(g, kinv.get(), k.get(), nullptr), 1);
  reveal(k.get());
  reveal(kinv.get());
  reveal(EC_KEY_get0_private_key(key.get()));
  bn_correct_top(k.get());
  // RFC 6979 A.2.5, SHA-256, "sample".
  EXPECT_EQ(num_hex(k.get()), "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60");
  Num one(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_TRUE(BN_mod_mul(one.get(), k.get(), kinv.get(), n, ctx));
  BN_CTX_free(ctx);
  EXPECT_TRUE(BN_is_one(one.get()));
}

// s = k^-1 (m + r d) with k^-1 and d secret.
TEST_F(EcdsaConstTimeChild, SignatureValue) {
  Key key = key_from_private(p256_nid(), kPriv);
  ASSERT_TRUE(key);
  const Bytes dg = digest("SHA-256", Bytes{'s', 'a', 'm', 'p', 'l', 'e'});
  Num kinv = hex_num("A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60");
  const BIGNUM* n = EC_GROUP_get0_order(EC_KEY_get0_group(key.get()));
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_NE(BN_mod_inverse(kinv.get(), kinv.get(), n, ctx), nullptr);
  BN_CTX_free(ctx);
  Num r = hex_num("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716");
  secret(kinv.get());
  secret(EC_KEY_get0_private_key(key.get()));
  ECDSA_SIG* sig = tsrl_ecdsa_simple_sign_sig(dg.data(), 32, kinv.get(), r.get(), key.get());
  ASSERT_NE(sig, nullptr);
  reveal(ECDSA_SIG_get0_s(sig));
  reveal(EC_KEY_get0_private_key(key.get()));
  EXPECT_EQ(num_hex(ECDSA_SIG_get0_s(sig)),
            "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
  ECDSA_SIG_free(sig);
}

// A key drawn from secret random bytes: the scalar and the product with the generator.
TEST_F(EcdsaConstTimeChild, KeyGeneration) {
  Key key(EC_KEY_new_by_curve_name(p256_nid()));
  ASSERT_TRUE(key);
  const tsrl_bn_rand_source_fn prev = tsrl_bn_set_rand_source(&secret_source);
  const int ok = EC_KEY_generate_key(key.get());
  tsrl_bn_set_rand_source(prev);
  ASSERT_EQ(ok, 1);
  reveal(EC_KEY_get0_private_key(key.get()));
  reveal(EC_KEY_get0_public_key(key.get()));
  EXPECT_EQ(EC_KEY_check_key(key.get()), 1);
}

// The shared x-coordinate of a secret scalar and a peer's point.
TEST_F(EcdsaConstTimeChild, Ecdh) {
  Key a = key_from_private(p256_nid(), kPriv);
  Key b = key_from_private(p256_nid(),
                           "0F00000000000000000000000000000000000000000000000000000000000001");
  ASSERT_TRUE(a && b);
  unsigned char want[32], got[32];
  ASSERT_EQ(ECDH_compute_key(want, sizeof want, EC_KEY_get0_public_key(b.get()), a.get(), nullptr),
            32);
  secret(EC_KEY_get0_private_key(a.get()));
  const int n =
      ECDH_compute_key(got, sizeof got, EC_KEY_get0_public_key(b.get()), a.get(), nullptr);
  mc::reveal(got, sizeof got);
  reveal(EC_KEY_get0_private_key(a.get()));
  ASSERT_EQ(n, 32);
  EXPECT_EQ(Bytes(got, got + 32), Bytes(want, want + 32));
}

// A curve of each family with a private scalar below its order: the NIST prime curves at even
// and odd word counts, secp256k1 (a = 0), a brainpool curve whose 320-bit field takes the
// field layer's general lengths, and a Koblitz curve over GF(2^283).
struct Family {
  const char* curve;
  const char* priv;
};
constexpr Family kFamilies[] = {
    {"prime256v1", "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"},
    {"secp384r1",
     "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2E"
     "DF5"},
    {"secp521r1",
     "0FAD06DAA62BA3B25D2FB40133DA757205DE67F5BB0018FEE8C86E1B68C7E75CAA896EB32F1F47C70855836A6D16F"
     "CC1466F6D8FBEC67DB89EC0C08B0E996B83538"},
    {"secp256k1", "1E99423A4ED27608A15A2616A2B0E9E52CED330AC530EDCC32C8FFC6A526AEDD"},
    {"brainpoolP320r1",
     "3F6A2A9B1C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F"},
    {"sect283k1", "6A0777356E87B89BA1ED3A3D845357BE332173C8F7A65BDC7DB4FABA2A4F3A7F1D8D7E2"},
};

class EcdsaFamilyConstTimeChild : public EcdsaConstTimeChild,
                                  public ::testing::WithParamInterface<Family> {};

// A whole ECDSA_do_sign: the nonce from secret draws, the product, the inversion and s, with the
// private scalar secret. The signature must verify.
TEST_P(EcdsaFamilyConstTimeChild, WholeSignature) {
  const int nid = OBJ_sn2nid(GetParam().curve);
  ASSERT_NE(nid, 0) << GetParam().curve;
  Key key = key_from_private(nid, GetParam().priv);
  ASSERT_TRUE(key);
  const Bytes dg = digest("SHA-256", Bytes{'s', 'a', 'm', 'p', 'l', 'e'});
  const BIGNUM* d = EC_KEY_get0_private_key(key.get());
  Sig sig;
  {
    mc::SecretDraws draws(static_cast<uint64_t>(nid));
    secret(d);
    if (std::getenv(kLeakEnv) != nullptr && (d->d[0] & 1) != 0) {
      volatile int v = 1;  // the control: a branch on a secret bit
      (void)v;
    }
    sig.reset(ECDSA_do_sign(dg.data(), 32, key.get()));
    reveal(d);
  }
  ASSERT_TRUE(sig);
  reveal(ECDSA_SIG_get0_r(sig.get()));
  reveal(ECDSA_SIG_get0_s(sig.get()));
  EXPECT_EQ(ECDSA_do_verify(dg.data(), 32, sig.get(), key.get()), 1);
}

// A key drawn from secret bytes, then the shared x-coordinate of that fresh secret with the
// family's fixed key, which must be what the fixed key computes with the fresh public point.
TEST_P(EcdsaFamilyConstTimeChild, KeyGenerationAndEcdh) {
  const int nid = OBJ_sn2nid(GetParam().curve);
  Key fixed = key_from_private(nid, GetParam().priv);
  Key fresh(EC_KEY_new_by_curve_name(nid));
  ASSERT_TRUE(fixed && fresh);
  const int len = (EC_GROUP_get_degree(EC_KEY_get0_group(fresh.get())) + 7) / 8;
  Bytes got(static_cast<size_t>(len)), want(static_cast<size_t>(len));
  int n = 0;
  {
    mc::SecretDraws draws(static_cast<uint64_t>(nid) + 1);
    ASSERT_EQ(EC_KEY_generate_key(fresh.get()), 1);
    n = ECDH_compute_key(got.data(), got.size(), EC_KEY_get0_public_key(fixed.get()), fresh.get(),
                         nullptr);
  }
  mc::reveal(&n, sizeof n);
  mc::reveal(got.data(), got.size());
  reveal(EC_KEY_get0_private_key(fresh.get()));
  reveal(EC_KEY_get0_public_key(fresh.get()));
  EXPECT_EQ(EC_KEY_check_key(fresh.get()), 1);
  ASSERT_EQ(n, len);
  ASSERT_EQ(ECDH_compute_key(want.data(), want.size(), EC_KEY_get0_public_key(fresh.get()),
                             fixed.get(), nullptr),
            len);
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Families, EcdsaFamilyConstTimeChild, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) {
                           return std::to_string(info.index);
                         });

}  // namespace
}  // namespace tsrl::test::ecdsa
