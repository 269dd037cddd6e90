// Constant time under memcheck: the private values' words are marked undefined, so any branch or
// memory index that depends on them (or on the nonce derived from them) is reported. The parent
// test runs this program's child tests under valgrind; they do nothing outside it.
#include <cstdlib>

#include "ffc_test_support.h"
#include "support/memcheck.h"

namespace tsrl::test::ffc {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_FFC_CT_CHILD";

// Public events derived from secrets: the acceptance of a drawn nonce or blind (0 is redrawn), r
// (g^k mod p, normalised and reduced modulo q) and s as they are finished, their test for zero,
// and the outcome of the shared secret's degeneracy check (a failure is reported either way).
// The rules marked "unoptimised" are the same sites as an -O0 build stacks them (the reduction
// of r not folded into its caller).
constexpr const char* kSuppressions = R"(
{
   public-acceptance-of-a-nonce
   Memcheck:Cond
   fun:*tsrl_bn_gen_dsa_nonce_fixed_top*
}
{
   public-acceptance-of-a-deterministic-nonce
   Memcheck:Cond
   fun:*tsrl_gen_deterministic_nonce_rfc6979_next*
   fun:*tsrl_gen_deterministic_nonce_rfc6979*
}
{
   public-nonce-is-not-zero
   Memcheck:Cond
   fun:*draw_nonce*
   fun:*dsa_sign_setup*
}
{
   public-acceptance-of-a-blind
   Memcheck:Cond
   fun:*tsrl_bn_priv_rand_range_fixed_top*
   fun:*draw_blind*
}
{
   public-acceptance-of-a-private-value
   Memcheck:Cond
   fun:*tsrl_bn_priv_rand_range_fixed_top*
   fun:*tsrl_ffc_generate_private_key*
}
{
   public-blind-is-not-zero
   Memcheck:Cond
   fun:*draw_blind*
   fun:*blinded_s*
}
{
   public-normalisation-of-g-to-the-k
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_from_montgomery
   ...
   fun:BN_mod_exp_mont
   fun:*dsa_sign_setup*
}
{
   public-r-reduction
   Memcheck:Cond
   fun:*bn_div_fixed_top*
   fun:BN_div
   fun:*dsa_sign_setup*
}
{
   public-r-reduction-unoptimised
   Memcheck:Cond
   fun:*bn_div_fixed_top*
   fun:BN_div
   fun:BN_mod
   fun:*dsa_sign_setup*
}
{
   public-r-reduction-quotient-word-unoptimised
   Memcheck:Cond
   fun:*bn_div_words*
   fun:*bn_div_fixed_top*
   fun:BN_div
   fun:BN_mod
   fun:*dsa_sign_setup*
}
{
   public-normalisation-of-r-unoptimised
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_div
   fun:BN_mod
   fun:*dsa_sign_setup*
}
{
   public-normalisation-of-r
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_div
   fun:*dsa_sign_setup*
}
{
   public-normalisation-of-s
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:*blinded_s*
}
{
   public-signature-is-not-zero
   Memcheck:Cond
   fun:BN_is_zero
   fun:*tsrl_dsa_do_sign_int*
}
{
   public-length-of-the-unpadded-secret
   Memcheck:Cond
   fun:*mem*
   fun:DH_compute_key
}
{
   public-length-of-the-unpadded-secret-address
   Memcheck:Value8
   fun:*mem*
   fun:DH_compute_key
}
{
   public-outcome-of-the-secret-check
   Memcheck:Cond
   fun:*tsrl_dh_compute_key*
}
)";

TEST(FfcConstTime, SecretsUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run =
      mc::run_self(std::string(kChildEnv) + "=1", "FfcConstTimeChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 4 tests"), std::string::npos) << run.log;
}

class FfcConstTimeChild : public OpenerTest {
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
  static void secret(const BIGNUM* a) {
    mc::secret(a->d, static_cast<size_t>(a->top) * sizeof(BN_ULONG));
  }
  static void reveal(const BIGNUM* a) {
    mc::reveal(&a->top, sizeof(a->top));
    mc::reveal(&a->neg, sizeof(a->neg));
    mc::reveal(a->d, static_cast<size_t>(a->dmax) * sizeof(BN_ULONG));
  }
  // A DSA key over the RFC 5114 2048-bit domain with its 256-bit subgroup.
  static Dsa dsa_over_rfc5114() {
    const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(3);
    Dsa key(DSA_new());
    EXPECT_EQ(
        DSA_set0_pqg(key.get(), BN_dup(tsrl_ffc_named_group_get_p(g)),
                     BN_dup(tsrl_ffc_named_group_get_q(g)), BN_dup(tsrl_ffc_named_group_get_g(g))),
        1);
    EXPECT_EQ(DSA_generate_key(key.get()), 1);
    return key;
  }
  bool set_up_ = false;
};

TEST_F(FfcConstTimeChild, DsaSigningWithDerivedNonce) {
  Dsa key = dsa_over_rfc5114();
  const Bytes dgst(32, 0x42);
  mc::SecretDraws draws;
  secret(key->priv_key);
  Sig sig(DSA_do_sign(dgst.data(), 32, key.get()));
  reveal(key->priv_key);
  ASSERT_NE(sig, nullptr);
  reveal(sig->r);
  reveal(sig->s);
  EXPECT_EQ(DSA_do_verify(dgst.data(), 32, sig.get(), key.get()), 1);
}

TEST_F(FfcConstTimeChild, DsaSigningWithDeterministicNonce) {
  Dsa key = dsa_over_rfc5114();
  const Bytes dgst(32, 0x17);
  mc::SecretDraws draws;
  secret(key->priv_key);
  Sig sig(tsrl_dsa_do_sign_int(dgst.data(), 32, key.get(), DSA_NONCE_DETERMINISTIC, "SHA-256",
                               nullptr, nullptr));
  reveal(key->priv_key);
  ASSERT_NE(sig, nullptr);
  reveal(sig->r);
  reveal(sig->s);
  EXPECT_EQ(DSA_do_verify(dgst.data(), 32, sig.get(), key.get()), 1);
}

TEST_F(FfcConstTimeChild, DhPrivateExponentiation) {
  Dh a(DH_new_by_nid(1126)), b(DH_new_by_nid(1126));
  ASSERT_EQ(DH_generate_key(a.get()), 1);
  ASSERT_EQ(DH_generate_key(b.get()), 1);
  Bytes sa(256), sb(256);
  ASSERT_EQ(DH_compute_key_padded(sb.data(), DH_get0_pub_key(a.get()), b.get()), 256);
  Bn y(BN_new());
  secret(a->priv_key);
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_TRUE(tsrl_dh_generate_public_key(ctx, a.get(), a->priv_key, y.get()));
  BN_CTX_free(ctx);
  const int n = DH_compute_key_padded(sa.data(), DH_get0_pub_key(b.get()), a.get());
  reveal(a->priv_key);
  mc::reveal(sa.data(), sa.size());
  reveal(y.get());
  EXPECT_EQ(n, 256);
  EXPECT_EQ(sa, sb);
  EXPECT_EQ(BN_cmp(y.get(), DH_get0_pub_key(a.get())), 0);
}

// Key generation over two RFC 7919 groups with every draw secret, then the
// unpadded shared secret, which says its own length (its leading zero bytes) by the API's
// definition and nothing else: the check reveals only that length.
TEST_F(FfcConstTimeChild, DhKeyGenerationAndUnpaddedSecret) {
  for (int nid : {1126, 1127}) {  // ffdhe2048, ffdhe3072
    Dh a(DH_new_by_nid(nid)), b(DH_new_by_nid(nid));
    ASSERT_TRUE(a && b) << nid;
    ASSERT_EQ(DH_generate_key(b.get()), 1);
    const int size = DH_size(b.get());
    Bytes sa(static_cast<size_t>(size)), sb(static_cast<size_t>(size));
    int n = 0;
    {
      mc::SecretDraws draws(static_cast<uint64_t>(nid));
      ASSERT_EQ(DH_generate_key(a.get()), 1);
      n = DH_compute_key(sa.data(), DH_get0_pub_key(b.get()), a.get());
      reveal(a->priv_key);
      reveal(a->pub_key);
    }
    mc::reveal(&n, sizeof n);
    mc::reveal(sa.data(), sa.size());
    ASSERT_EQ(DH_compute_key_padded(sb.data(), DH_get0_pub_key(a.get()), b.get()), size);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, size);
    // The unpadded secret is the padded one without its leading zero bytes.
    size_t zeros = 0;
    while (zeros < sb.size() && sb[zeros] == 0) ++zeros;
    EXPECT_EQ(static_cast<size_t>(n), sb.size() - zeros);
    EXPECT_EQ(Bytes(sa.begin(), sa.begin() + n), Bytes(sb.begin() + zeros, sb.end()));
  }
}

}  // namespace
}  // namespace tsrl::test::ffc
