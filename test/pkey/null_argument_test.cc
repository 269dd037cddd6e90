// Null arguments to the key entry points: each call refuses as its siblings do, with its usual
// failure result and "passed a null parameter" on the queue, instead of following the pointer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace {

// One refused call and the outcome it must have. The calls share a signature so that lambdas
// without captures convert to a plain function pointer; each uses the good objects it needs and
// ignores the rest.
struct NullCall {
  const char* name;
  // The result is a long so that it can carry int results as they are and pointers reduced by
  // ptr().
  long (*call)(EVP_PKEY* key, EVP_PKEY_CTX* sign_ctx, BIO* out);
  long expected;
  // The library that must have raised the error, which differs between the X509, PEM and EVP
  // calls.
  int lib;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const NullCall& c, std::ostream* os) { *os << c.name; }

// Reduces a returned pointer to 1 or 0, so an expected 0 means the call returned null.
long ptr(const void* p) { return p != nullptr ? 1 : 0; }

// Each call has one null where a sibling call refuses it; the other arguments are good.
const NullCall kCalls[] = {
    {"d2i_PUBKEY",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) { return ptr(d2i_PUBKEY(nullptr, nullptr, 0)); }, 0,
     ERR_LIB_X509},
    {"EVP_PKEY_get_raw_private_key",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) -> long {
       // A null buffer with a valid length pointer is the usual way to ask for the size, so the
       // null key is what gets refused.
       size_t len = 0;
       return EVP_PKEY_get_raw_private_key(nullptr, nullptr, &len);
     },
     0, ERR_LIB_EVP},
    {"EVP_PKEY_get_raw_public_key",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) -> long {
       size_t len = 0;
       return EVP_PKEY_get_raw_public_key(nullptr, nullptr, &len);
     },
     0, ERR_LIB_EVP},
    {"EVP_PKEY_get_id",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) -> long { return EVP_PKEY_get_id(nullptr); }, EVP_PKEY_NONE,
     ERR_LIB_EVP},
    {"EVP_PKEY_get0_type_name",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) { return ptr(EVP_PKEY_get0_type_name(nullptr)); }, 0,
     ERR_LIB_EVP},
    {"EVP_PKEY_up_ref",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) -> long { return EVP_PKEY_up_ref(nullptr); }, 0,
     ERR_LIB_EVP},
    {"EVP_PKEY_check",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) -> long { return EVP_PKEY_check(nullptr); }, 0,
     ERR_LIB_EVP},
    {"EVP_PKEY_public_check",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) -> long { return EVP_PKEY_public_check(nullptr); }, 0,
     ERR_LIB_EVP},
    {"EVP_PKEY_param_check",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) -> long { return EVP_PKEY_param_check(nullptr); }, 0,
     ERR_LIB_EVP},
    {"EVP_PKEY_print_private",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO* out) -> long {
       // The output is a good memory BIO; the test body then checks that nothing was written
       // before the refusal.
       return EVP_PKEY_print_private(out, nullptr, 0, nullptr);
     },
     0, ERR_LIB_EVP},
    {"EVP_DigestSignInit",
     [](EVP_PKEY* key, EVP_PKEY_CTX*, BIO*) -> long {
       return EVP_DigestSignInit(nullptr, nullptr, EVP_sha256(), nullptr, key);
     },
     0, ERR_LIB_EVP},
    {"X509_verify",
     [](EVP_PKEY* key, EVP_PKEY_CTX*, BIO*) -> long { return X509_verify(nullptr, key); }, -1,
     ERR_LIB_X509},
    {"EVP_PKEY_sign",
     [](EVP_PKEY*, EVP_PKEY_CTX* ctx, BIO*) -> long {
       // The context is ready for signing and the input is 32 bytes, the size of a SHA-256 digest.
       // A null signature buffer alone would be a length query, but here the length pointer is
       // null too, so there is nowhere to put the answer.
       const unsigned char tbs[32] = {};
       return EVP_PKEY_sign(ctx, nullptr, nullptr, tbs, sizeof tbs);
     },
     -1, ERR_LIB_EVP},
    {"b2i_PrivateKey",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) { return ptr(b2i_PrivateKey(nullptr, 10)); }, 0,
     ERR_LIB_PEM},
    {"EVP_PKEY_get0_RSA",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) { return ptr(EVP_PKEY_get0_RSA(nullptr)); }, 0,
     ERR_LIB_EVP},
    {"EVP_PKEY_copy_parameters",
     [](EVP_PKEY*, EVP_PKEY_CTX*, BIO*) -> long {
       return EVP_PKEY_copy_parameters(nullptr, nullptr);
     },
     0, ERR_LIB_EVP},
};

// Supplies the good arguments: an Ed25519 key, and a signing context over a P-256 key. With these
// valid, a refusal can be put down to the null.
class NullArgument : public tsrl::test::OpenerTest, public ::testing::WithParamInterface<NullCall> {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr);
    ASSERT_NE(gen, nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(gen), 1);
    ASSERT_EQ(EVP_PKEY_generate(gen, &key_), 1);
    EVP_PKEY_CTX_free(gen);
    gen = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    ASSERT_NE(gen, nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(gen), 1);
    // The curve has to be set after keygen_init, which starts the operation it belongs to, and
    // before the key is generated.
    ASSERT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(gen, NID_X9_62_prime256v1), 1);
    ASSERT_EQ(EVP_PKEY_generate(gen, &ec_), 1);
    EVP_PKEY_CTX_free(gen);
    sign_ = EVP_PKEY_CTX_new(ec_, nullptr);
    ASSERT_NE(sign_, nullptr);
    // Without this, EVP_PKEY_sign could fail because the operation was not initialized, and the
    // null check would go untested.
    ASSERT_EQ(EVP_PKEY_sign_init(sign_), 1);
    out_ = BIO_new(BIO_s_mem());
    ASSERT_NE(out_, nullptr);
    // The test reads the oldest queued error, so anything left by the setup must go first.
    ERR_clear_error();
  }
  // Also runs when an assertion in SetUp stopped it halfway; the members start as null, so objects
  // not made yet are freed as null.
  void TearDown() override {
    BIO_free(out_);
    EVP_PKEY_CTX_free(sign_);
    EVP_PKEY_free(ec_);
    EVP_PKEY_free(key_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  EVP_PKEY* key_ = nullptr;
  EVP_PKEY* ec_ = nullptr;
  EVP_PKEY_CTX* sign_ = nullptr;
  BIO* out_ = nullptr;
};

TEST_P(NullArgument, RefusedWithPassedANullParameter) {
  const NullCall& c = GetParam();
  EXPECT_EQ(c.call(key_, sign_, out_), c.expected);
  // Peeks at the earliest entry, so the null complaint must be the first error raised, not one
  // added after another failure.
  const unsigned long e = ERR_peek_error();
  EXPECT_EQ(ERR_GET_LIB(e), c.lib);
  EXPECT_EQ(ERR_GET_REASON(e), ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(BIO_pending(out_), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, NullArgument, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<NullCall>& info) {
                           // The name becomes part of the test's name, so entries in kCalls need
                           // unique names made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
