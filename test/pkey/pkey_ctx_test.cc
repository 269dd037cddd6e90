// The operation context: the path chosen at creation, names used for fetching, duplication and
// release; the legacy path through an application's method record.
#include "pkey_fixture.h"
#include "tessrel/objects.h"

namespace pkeytest {
namespace {

TEST_F(PkeyTest, NamesWithANumberAreFetchedByTheirShortName) {
  // The keytype column is the name the context ends up with. "EC" has a number, so it turns into
  // the short name "id-ecPublicKey"; "TOY-ALIAS" has none and stays as given, with -1 as its
  // legacy type.
  struct Case {
    const char* name;
    const char* keytype;
    int legacy;
  };
  const Case cases[] = {
      {"EC", "id-ecPublicKey", EVP_PKEY_EC},
      {"RSA", "rsaEncryption", EVP_PKEY_RSA},
      {"TOY-ALIAS", "TOY-ALIAS", -1},
  };
  for (const Case& c : cases) {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, c.name, "provider=alpha");
    ASSERT_NE(pctx, nullptr) << c.name;
    EXPECT_STREQ(pctx->keytype, c.keytype);
    EXPECT_EQ(pctx->legacy_keytype, c.legacy);
    // No legacy method and a key management present: this is how a context on the provider path
    // looks.
    EXPECT_EQ(pctx->pmeth, nullptr);
    ASSERT_NE(pctx->keymgmt, nullptr);
    EXPECT_TRUE(EVP_PKEY_CTX_is_a(pctx, c.name));
    EXPECT_STREQ(EVP_PKEY_CTX_get0_propq(pctx), "provider=alpha");
    EXPECT_EQ(EVP_PKEY_CTX_get0_libctx(pctx), ctx_);
    EXPECT_EQ(EVP_PKEY_CTX_get_operation(pctx), EVP_PKEY_OP_UNDEFINED);
    EXPECT_EQ(EVP_PKEY_CTX_get0_provider(pctx), nullptr);  // no operation yet
    EVP_PKEY_CTX_free(pctx);
  }
  EVP_PKEY_CTX* toy = EVP_PKEY_CTX_new_from_name(ctx_, "TOY", nullptr);
  ASSERT_NE(toy, nullptr);
  // The context was made as "TOY", so matching the alias shows the comparison uses all names of
  // the fetched method, not the string it was created with.
  EXPECT_TRUE(EVP_PKEY_CTX_is_a(toy, "TOY-ALIAS"));
  EXPECT_FALSE(EVP_PKEY_CTX_is_a(toy, "EC"));
  EVP_PKEY_CTX_free(toy);
  EVP_PKEY_CTX_free(nullptr);
}

TEST_F(PkeyTest, CreationFailures) {
  ERR_clear_error();
  // With neither a key nor a name there is no type to choose a method for.
  EXPECT_EQ(EVP_PKEY_CTX_new(nullptr, nullptr), nullptr);
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_ALGORITHM);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_new_from_name(ctx_, "NO-SUCH-KEY", nullptr), nullptr);
  // Checks only that some error was queued, leaving the reason open.
  EXPECT_NE(ERR_peek_last_error(), 0u);
  ERR_clear_error();
  // No provider of the default context has a key management for GOST R 34.10-2001 keys.
  EXPECT_EQ(EVP_PKEY_CTX_new_id(811, nullptr), nullptr);
  EXPECT_NE(ERR_peek_last_error(), 0u);
  ERR_clear_error();
}

TEST_F(PkeyTest, ContextFromAProviderKeyBorrowsItsKeymgmt) {
  EVP_PKEY* pk = import("RSA", "beta", toy::make_key("g1", 1));
  ASSERT_NE(pk, nullptr);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr);
  ASSERT_NE(pctx, nullptr);
  // Both hold the same pointer: the method comes from the key, with no fetch that could pick
  // another provider.
  EXPECT_EQ(pctx->keymgmt, pk->keymgmt);
  EXPECT_STREQ(pctx->keytype, "rsaEncryption");
  EXPECT_EQ(pctx->legacy_keytype, EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_CTX_get0_pkey(pctx), pk);
  EXPECT_EQ(EVP_PKEY_CTX_get0_peerkey(pctx), nullptr);
  // One reference is the test's and one the context's; releasing both contexts further down must
  // bring the count back to 1.
  EXPECT_EQ(pk->references, 2);
  int marker = 0;
  EVP_PKEY_CTX_set_app_data(pctx, &marker);
  EXPECT_EQ(EVP_PKEY_CTX_get_app_data(pctx), &marker);
  EVP_PKEY_CTX_set_data(pctx, &marker);
  EXPECT_EQ(EVP_PKEY_CTX_get_data(pctx), &marker);
  EVP_PKEY_CTX_set_data(pctx, nullptr);

  // The copy shares the key and its key management instead of duplicating them, and freeing it
  // must leave the original context usable.
  EVP_PKEY_CTX* dup = EVP_PKEY_CTX_dup(pctx);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->keymgmt, pk->keymgmt);
  EXPECT_EQ(dup->pkey, pk);
  EXPECT_STREQ(dup->keytype, "rsaEncryption");
  EVP_PKEY_CTX_free(dup);
  EVP_PKEY_CTX_free(pctx);
  EXPECT_EQ(pk->references, 1);
  EVP_PKEY_free(pk);
}

TEST_F(PkeyTest, DupFailsWithoutKeyAndDuringGeneration) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, "EC", "provider=alpha");
  ASSERT_NE(pctx, nullptr);
  // There is no key and no operation yet, so there is nothing the copy could be based on.
  EXPECT_EQ(EVP_PKEY_CTX_dup(pctx), nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(pctx), 1);
  // Starting an operation is what makes a provider visible; before it, the getter returns null
  // even though a key management is set.
  EXPECT_EQ(EVP_PKEY_CTX_get0_provider(pctx), alpha_);
  EXPECT_EQ(evp_pkey_ctx_state(pctx), EVP_PKEY_STATE_PROVIDER);
  EXPECT_EQ(EVP_PKEY_CTX_dup(pctx), nullptr);
  EVP_PKEY_CTX_free(pctx);
  ERR_clear_error();
}

// An application's method record for a key type sends contexts of that type down the legacy
// path, which calls the record's slots.
struct LegacyCalls {
  // How often each slot of the record ran since SetUp.
  int inits = 0, cleanups = 0, copies = 0, keygen_inits = 0, keygens = 0;
  // What l_init returns; a test sets it to 0 to make the creation of a context fail.
  int init_result = 1;
};
// Global because the slots are plain functions with no argument for test data. SetUp resets it so
// counts don't carry over between tests.
LegacyCalls g_calls;

int l_init(EVP_PKEY_CTX*) {
  ++g_calls.inits;
  return g_calls.init_result;
}
void l_cleanup(EVP_PKEY_CTX*) { ++g_calls.cleanups; }
// Reports success without copying anything, as the toy method keeps no state in the context; a 0
// here would make duplication fail.
int l_copy(EVP_PKEY_CTX*, const EVP_PKEY_CTX*) {
  ++g_calls.copies;
  return 1;
}
int l_keygen_init(EVP_PKEY_CTX*) {
  ++g_calls.keygen_inits;
  return 1;
}
int l_keygen(EVP_PKEY_CTX*, EVP_PKEY*) {
  ++g_calls.keygens;
  return 0;  // the toy method cannot make keys
}

// Registers an application method for X25519 for the length of one test, which moves contexts of
// that type off the provider path. The registry keeps the pointer itself, as the lookup test
// shows, so the record must stay alive until it is removed.
class LegacyMethodTest : public PkeyTest {
 protected:
  void SetUp() override {
    PkeyTest::SetUp();
    g_calls = {};
    meth_ = EVP_PKEY_meth_new(EVP_PKEY_X25519, 0);
    ASSERT_NE(meth_, nullptr);
    EVP_PKEY_meth_set_init(meth_, l_init);
    EVP_PKEY_meth_set_cleanup(meth_, l_cleanup);
    EVP_PKEY_meth_set_copy(meth_, l_copy);
    EVP_PKEY_meth_set_keygen(meth_, l_keygen_init, l_keygen);
    ASSERT_EQ(EVP_PKEY_meth_add0(meth_), 1);
  }
  void TearDown() override {
    // Removal comes before the free, or the registry would be left holding a dangling pointer.
    EVP_PKEY_meth_remove(meth_);
    EVP_PKEY_meth_free(meth_);
    PkeyTest::TearDown();
  }
  EVP_PKEY_METHOD* meth_ = nullptr;
};

TEST_F(LegacyMethodTest, RegistryFindsTheApplicationRecord) {
  EXPECT_EQ(EVP_PKEY_meth_find(EVP_PKEY_X25519), meth_);
  EXPECT_EQ(EVP_PKEY_meth_find(0), nullptr);
  EXPECT_EQ(EVP_PKEY_meth_find(1089), nullptr);
  // The application record follows the built-in ones.
  const size_t count = EVP_PKEY_meth_get_count();
  ASSERT_GE(count, 1u);
  EXPECT_EQ(EVP_PKEY_meth_get0(count - 1), meth_);
  // One past the end gives null instead of reading beyond the list.
  EXPECT_EQ(EVP_PKEY_meth_get0(count), nullptr);
  int id = 0, flags = 0;
  EVP_PKEY_meth_get0_info(&id, &flags, meth_);
  EXPECT_EQ(id, EVP_PKEY_X25519);
  // The record was created with flags 0, so this bit was added by EVP_PKEY_meth_new.
  EXPECT_EQ(flags, 0x1);  // dynamic
  EVP_PKEY_METHOD* other = EVP_PKEY_meth_new(5000, 0x2);
  ASSERT_NE(other, nullptr);
  // Copies the slots but leaves the target's identity alone: the id stays 5000 and the flags stay
  // 0x2 plus the dynamic bit, 0x3.
  EVP_PKEY_meth_copy(other, meth_);
  EVP_PKEY_meth_get0_info(&id, &flags, other);
  EXPECT_EQ(id, 5000);
  EXPECT_EQ(flags, 0x3);
  int (*kinit)(EVP_PKEY_CTX*) = nullptr;
  int (*kgen)(EVP_PKEY_CTX*, EVP_PKEY*) = nullptr;
  EVP_PKEY_meth_get_keygen(other, &kinit, &kgen);
  EXPECT_EQ(kinit, l_keygen_init);
  EXPECT_EQ(kgen, l_keygen);
  EVP_PKEY_meth_get_keygen(other, nullptr, &kgen);  // null out pointers are skipped
  // This record was never added, so removal reports 0 and it is still the test's to free.
  EXPECT_EQ(EVP_PKEY_meth_remove(other), 0);
  EVP_PKEY_meth_free(other);
}

TEST_F(LegacyMethodTest, LegacyPathCallsTheRecord) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  ASSERT_NE(pctx, nullptr);
  EXPECT_EQ(pctx->pmeth, meth_);
  EXPECT_EQ(pctx->keymgmt, nullptr);
  // The init slot runs while the context is being created, not at the first operation.
  EXPECT_EQ(g_calls.inits, 1);
  EXPECT_TRUE(EVP_PKEY_CTX_is_a(pctx, "X25519"));
  EVP_PKEY_CTX* dup = EVP_PKEY_CTX_dup(pctx);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(g_calls.copies, 1);
  EVP_PKEY_CTX_free(dup);
  // Freeing the copy runs cleanup once for it; the original's own cleanup brings the count to 2 at
  // the end.
  EXPECT_EQ(g_calls.cleanups, 1);

  ASSERT_EQ(EVP_PKEY_keygen_init(pctx), 1);
  EXPECT_EQ(g_calls.keygen_inits, 1);
  EXPECT_EQ(evp_pkey_ctx_state(pctx), EVP_PKEY_STATE_LEGACY);
  EVP_PKEY* pk = nullptr;
  // l_keygen returns 0, and the caller passed a null key, so the key allocated for the call has to
  // be released and the pointer left null.
  EXPECT_EQ(EVP_PKEY_generate(pctx, &pk), 0);
  EXPECT_EQ(g_calls.keygens, 1);
  EXPECT_EQ(pk, nullptr);  // the key made for the call is gone again
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_paramgen_init(pctx), -2);  // no paramgen slot
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  // A refused init also ends the keygen operation that was active before it.
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(pctx), EVP_PKEY_OP_UNDEFINED);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_check(pctx), 0);  // no key
  EXPECT_EQ(last_reason(), EVP_R_NO_KEY_SET);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_fromdata_init(pctx), -2);  // import needs a key management
  ERR_clear_error();
  EVP_PKEY_CTX_free(pctx);
  EXPECT_EQ(g_calls.cleanups, 2);
}

TEST_F(LegacyMethodTest, RefusedInitLeavesNoContext) {
  g_calls.init_result = 0;
  EXPECT_EQ(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), nullptr);
  EXPECT_EQ(g_calls.inits, 1);
  // Cleanup does not follow a refused init, so an init slot that fails has to release whatever it
  // took itself.
  EXPECT_EQ(g_calls.cleanups, 0);
}

}  // namespace
}  // namespace pkeytest
