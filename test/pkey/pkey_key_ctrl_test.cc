// The DH, DSA and EC settings: which contexts and operations each serves, and where the
// control wrappers deliver.
#include <vector>

#include "pkey_fixture.h"

namespace pkeytest {
namespace {

// Runs the typed DH, DSA and EC settings against a context with no operation, a provider context
// under parameter generation, and a legacy context served by the fixture's own method. That
// method's control callback appends what it receives to g_seen, which separates a setting turned
// down on the way from one that was delivered. The fixture empties g_seen and registers the method
// before a test creates its context, and takes the method out again afterwards.
std::vector<std::pair<int, int>> g_seen;  // (control, integer)

int rec_ctrl(EVP_PKEY_CTX*, int cmd, int p1, void*) {
  g_seen.emplace_back(cmd, p1);
  return 1;
}
int gen_init(EVP_PKEY_CTX*) { return 1; }
// No test in this file goes on to generate, so gen need not produce a key; the tests stop after
// the init calls, which gen_init answers with 1.
int gen(EVP_PKEY_CTX*, EVP_PKEY*) { return 0; }

class KeyCtrlTest : public PkeyTest {
 protected:
  void SetUp() override {
    PkeyTest::SetUp();
    g_seen.clear();
    meth_ = EVP_PKEY_meth_new(EVP_PKEY_EC, 0);
    ASSERT_NE(meth_, nullptr);
    EVP_PKEY_meth_set_ctrl(meth_, rec_ctrl, nullptr);
    EVP_PKEY_meth_set_keygen(meth_, gen_init, gen);
    EVP_PKEY_meth_set_paramgen(meth_, gen_init, gen);
    // Registration has to come before EVP_PKEY_CTX_new_id, which finds the method by the key type
    // given to EVP_PKEY_meth_new.
    ASSERT_EQ(EVP_PKEY_meth_add0(meth_), 1);
  }
  void TearDown() override {
    // Removed before it is freed, so that the registry does not keep a pointer to a released
    // method.
    EVP_PKEY_meth_remove(meth_);
    EVP_PKEY_meth_free(meth_);
    PkeyTest::TearDown();
  }
  EVP_PKEY_METHOD* meth_ = nullptr;
};

TEST_F(PkeyTest, SettersRefuseContextsTheyDoNotServe) {
  EVP_PKEY_CTX* fresh = EVP_PKEY_CTX_new_from_name(ctx_, "EC", "provider=alpha");
  ASSERT_NE(fresh, nullptr);
  using Setter = int (*)(EVP_PKEY_CTX*);
  // Lambdas without captures convert to a plain function pointer, so wrappers with different
  // arguments fit one table. The last entry is a getter, held to the same refusal.
  const Setter setters[] = {
      [](EVP_PKEY_CTX* c) { return EVP_PKEY_CTX_set_dh_paramgen_prime_len(c, 2048); },
      [](EVP_PKEY_CTX* c) { return EVP_PKEY_CTX_set_dh_paramgen_generator(c, 2); },
      [](EVP_PKEY_CTX* c) { return EVP_PKEY_CTX_set_dh_pad(c, 1); },
      [](EVP_PKEY_CTX* c) { return EVP_PKEY_CTX_set_dh_kdf_outlen(c, 32); },
      [](EVP_PKEY_CTX* c) { return EVP_PKEY_CTX_set_dsa_paramgen_bits(c, 2048); },
      [](EVP_PKEY_CTX* c) { return EVP_PKEY_CTX_set_ecdh_cofactor_mode(c, 1); },
      [](EVP_PKEY_CTX* c) { return EVP_PKEY_CTX_get_ecdh_cofactor_mode(c); },
  };
  for (Setter s : setters) {
    // Cleared on each round, so that a reason left by the previous setter cannot satisfy the check
    // below.
    ERR_clear_error();
    EXPECT_EQ(s(nullptr), -2);
    EXPECT_EQ(s(fresh), -2);  // no operation
    EXPECT_EQ(last_reason(), EVP_R_COMMAND_NOT_SUPPORTED);
  }
  ERR_clear_error();
  EVP_PKEY_CTX_free(fresh);
}

TEST_F(PkeyTest, GenerationSettersOnAProviderContext) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx_, "EC", "provider=alpha");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(EVP_PKEY_paramgen_init(c), 1);
  // The DH setters are strict: the key management does not list "pbits".
  EXPECT_EQ(EVP_PKEY_CTX_set_dh_paramgen_prime_len(c, 2048), -2);
  // The DSA setters hand the parameters on as they are.
  EXPECT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_bits(c, 2048), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_md_props(c, "SHA256", "provider=default"), 1);
  // ECDH settings need a derivation.
  EXPECT_EQ(EVP_PKEY_CTX_set_ecdh_kdf_outlen(c, 16), -2);
  ERR_clear_error();
  EVP_PKEY_CTX_free(c);
}

TEST_F(KeyCtrlTest, LegacyContextsOfAnotherTypeAreRefusedQuietly) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
  ASSERT_NE(c, nullptr);
  // Confirms that the context runs on the fixture's method; the -1 answers below are those of the
  // legacy route, where a provider context gives -2.
  ASSERT_EQ(c->pmeth, meth_);
  ASSERT_EQ(EVP_PKEY_paramgen_init(c), 1);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_set_dh_paramgen_generator(c, 2), -1);
  EXPECT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_gindex(c, 1), -1);
  EXPECT_EQ(EVP_PKEY_CTX_set_dh_paramgen_type(c, 1), -1);  // a DH control
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  EVP_PKEY_CTX_free(c);
}

TEST_F(KeyCtrlTest, ControlWrappersReachTheLegacyMethod) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(c), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(c, 415), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_ec_param_enc(c, 1), 1);
  // The SM2 curve addresses key type SM2, which this method is not.
  EXPECT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(c, EVP_PKEY_SM2), -1);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_set_ecdh_kdf_type(c, 2), -1);  // not a derivation
  EXPECT_EQ(last_reason(), EVP_R_INVALID_OPERATION);
  ERR_clear_error();
  // Two of the four calls arrive: curve 415 as (4097, 415) and encoding 1 as (4098, 1). The SM2
  // curve and the ECDH setting leave no entry, so they were refused before the callback, which
  // would have answered 1.
  EXPECT_EQ(g_seen, (std::vector<std::pair<int, int>>{{4097, 415}, {4098, 1}}));
  EVP_PKEY_CTX_free(c);
}

}  // namespace
}  // namespace pkeytest
