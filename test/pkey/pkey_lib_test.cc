// The key object: life cycle, typing, identity, size figures and duplication.
#include <set>
#include <string>

#include "pkey_fixture.h"

namespace pkeytest {
namespace {

// Takes key objects through creation, typing, queries, duplication and release, without
// registering a legacy method. Keys start blank from EVP_PKEY_new, or come from the fixture's
// import, which puts a toy key into the alpha or beta provider. Many getters answer failure with a
// plain 0 or null, so the tests also look at the error queue: it is cleared before a call whose
// reason matters, and again at the end so that expected errors do not reach the next test.
TEST_F(PkeyTest, ReferencesCountUpAndDown) {
  EVP_PKEY_free(nullptr);
  EVP_PKEY* pk = EVP_PKEY_new();
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(pk), EVP_PKEY_NONE);
  EXPECT_EQ(EVP_PKEY_up_ref(pk), 1);
  EVP_PKEY_free(pk);  // only drops the extra reference
  // The object may still be read after the free above because up_ref took the count from 1 to 2
  // and that free brought it back to 1. The next free releases it.
  EXPECT_EQ(pk->references, 1);
  EVP_PKEY_free(pk);
}

TEST_F(PkeyTest, BlankKeyHasNoFigures) {
  EVP_PKEY* pk = EVP_PKEY_new();
  ERR_clear_error();
  // The three figures all report failure as 0. The queue is not cleared between them, so each
  // getter has to add its own reason for the checks to pass.
  EXPECT_EQ(EVP_PKEY_get_bits(pk), 0);
  EXPECT_EQ(last_reason(), EVP_R_UNKNOWN_BITS);
  EXPECT_EQ(EVP_PKEY_get_security_bits(pk), 0);
  EXPECT_EQ(last_reason(), EVP_R_UNKNOWN_SECURITY_BITS);
  EXPECT_EQ(EVP_PKEY_get_size(pk), 0);
  EXPECT_EQ(last_reason(), EVP_R_UNKNOWN_MAX_SIZE);
  EXPECT_EQ(EVP_PKEY_get0_description(pk), nullptr);
  EXPECT_EQ(EVP_PKEY_type_names_do_all(
                pk, [](const char*, void*) {}, nullptr),
            0);
  // A null key is accepted by both queries: it is of no type, and it counts as missing nothing.
  EXPECT_EQ(EVP_PKEY_is_a(nullptr, "EC"), 0);
  EXPECT_EQ(EVP_PKEY_missing_parameters(nullptr), 0);
  EVP_PKEY_free(pk);
  ERR_clear_error();
}

// A number or name without a legacy method types no key on its own.
TEST_F(PkeyTest, TypeSettersWithoutKeyManagementAreUnsupported) {
  EVP_PKEY* pk = EVP_PKEY_new();
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_set_type(pk, 999999), 0);
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_ALGORITHM);
  EXPECT_EQ(EVP_PKEY_set_type_str(pk, "NO-SUCH-TYPE", -1), 0);
  // Two failed attempts leave the key blank, not half typed, so it could still be given a type.
  EXPECT_TRUE(evp_pkey_is_blank(pk));
  EVP_PKEY_free(pk);
  ERR_clear_error();
}

TEST_F(PkeyTest, TypeNameTable) {
  // The lookup ignores case and takes more than one name for a number: "x9.42 dh" and "DHX" both
  // give EVP_PKEY_DHX. The way back yields a single name, "X9.42 DH", so a name need not survive
  // the round trip.
  EXPECT_EQ(evp_pkey_name2type("x9.42 dh"), EVP_PKEY_DHX);
  EXPECT_EQ(evp_pkey_name2type("DHX"), EVP_PKEY_DHX);
  EXPECT_EQ(evp_pkey_name2type("rsa-pss"), EVP_PKEY_RSA_PSS);
  EXPECT_EQ(evp_pkey_name2type("sm2"), EVP_PKEY_SM2);
  EXPECT_STREQ(evp_pkey_type2name(EVP_PKEY_DHX), "X9.42 DH");
  EXPECT_STREQ(evp_pkey_type2name(EVP_PKEY_ED448), "ED448");
  EXPECT_EQ(evp_pkey_name2type("no-such-key-type"), 0);
}

TEST_F(PkeyTest, ProviderKeyIdentityAndFigures) {
  EVP_PKEY* pk = import("EC", "alpha", toy::make_key("g1", 3));
  ASSERT_NE(pk, nullptr);
  EXPECT_TRUE(evp_pkey_is_provided(pk));
  EXPECT_TRUE(EVP_PKEY_is_a(pk, "EC"));
  EXPECT_TRUE(EVP_PKEY_is_a(pk, "id-ecPublicKey"));
  EXPECT_FALSE(EVP_PKEY_is_a(pk, "RSA"));
  EXPECT_EQ(EVP_PKEY_get_bits(pk), 128);
  EXPECT_EQ(EVP_PKEY_get_security_bits(pk), 64);
  EXPECT_EQ(EVP_PKEY_get_size(pk), 16);
  EXPECT_STREQ(EVP_PKEY_get0_description(pk), "alpha toy EC");
  EXPECT_EQ(EVP_PKEY_get0(pk), nullptr);  // no legacy object
  EXPECT_EQ(EVP_PKEY_missing_parameters(pk), 0);
  // A set makes the comparison independent of the order in which names are visited. It travels
  // through the void pointer because the callback cannot capture.
  std::set<std::string> names;
  EXPECT_EQ(
      EVP_PKEY_type_names_do_all(
          pk, [](const char* n, void* s) { static_cast<std::set<std::string>*>(s)->insert(n); },
          &names),
      1);
  // The provider's two names, and the object's dotted form that the legacy key-type names
  // bring to the same number.
  EXPECT_EQ(names, (std::set<std::string>{"EC", "id-ecPublicKey", "1.2.840.10045.2.1"}));
  EVP_PKEY_free(pk);
}

TEST_F(PkeyTest, KeyOfATypeWithoutLegacyNumber) {
  EVP_PKEY* pk = import("TOY", "alpha", toy::make_key("g1", 3));
  ASSERT_NE(pk, nullptr);
  // A provider key without a legacy number gives -1, which keeps it apart from a blank key, whose
  // identifier is EVP_PKEY_NONE.
  EXPECT_EQ(EVP_PKEY_get_id(pk), -1);
  EXPECT_EQ(EVP_PKEY_get_base_id(pk), 0);
  EXPECT_EQ(EVP_PKEY_save_parameters(pk, 0), 0);  // neither DSA nor EC
  EVP_PKEY_free(pk);
}

TEST_F(PkeyTest, KeyWithoutParametersIsMissingThem) {
  toy::Key k = toy::make_key("g1", 4);
  // The mask takes the domain bits out of the public key selection, so the public part is imported
  // without its group even though k has one.
  EVP_PKEY* pk = import("EC", "alpha", k, EVP_PKEY_PUBLIC_KEY & ~EVP_SEL_DOMAIN);
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(EVP_PKEY_missing_parameters(pk), 1);
  EVP_PKEY_free(pk);
}

TEST_F(PkeyTest, SaveParametersOnlyForDsaAndEc) {
  EVP_PKEY_CTX* gctx = EVP_PKEY_CTX_new_from_name(ctx_, "EC", "provider=alpha");
  ASSERT_NE(gctx, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(gctx), 1);
  EVP_PKEY* ec = nullptr;
  ASSERT_EQ(EVP_PKEY_generate(gctx, &ec), 1);
  EVP_PKEY_CTX_free(gctx);
  EXPECT_EQ(EVP_PKEY_get_id(ec), EVP_PKEY_EC);
  // The call returns the setting held before it, and -1 changes nothing. Hence 1 is read, 1 comes
  // back while 0 is stored, and the last read gives 0.
  EXPECT_EQ(EVP_PKEY_save_parameters(ec, -1), 1);  // reads only
  EXPECT_EQ(EVP_PKEY_save_parameters(ec, 0), 1);
  EXPECT_EQ(EVP_PKEY_save_parameters(ec, -1), 0);
  EVP_PKEY_free(ec);
}

TEST_F(PkeyTest, TypingByKeymgmtEmptiesTheKey) {
  EVP_PKEY* pk = import("EC", "alpha", toy::make_key("g1", 5));
  ASSERT_NE(pk, nullptr);
  // The export to beta puts one entry in the key's operation cache, so that the typing below has
  // both key data and a cached copy to drop.
  ASSERT_NE(evp_keymgmt_util_export_to_provider(pk, keymgmt("EC", "beta"), EVP_SEL_ALL), nullptr);
  EXPECT_EQ(cache_size(pk), 1);
  EVP_KEYMGMT* rsa = keymgmt("RSA", "alpha");
  ASSERT_EQ(EVP_PKEY_set_type_by_keymgmt(pk, rsa), 1);
  EXPECT_EQ(pk->keymgmt, rsa);
  // Typing sets the key management only. The key answers to RSA from here on but holds no key
  // data.
  EXPECT_EQ(pk->keydata, nullptr);
  EXPECT_EQ(pk->op_cache, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(pk, "RSA"));
  EVP_PKEY_free(pk);
}

TEST_F(PkeyTest, DupOfBlankAndProviderKeys) {
  EVP_PKEY* blank = EVP_PKEY_new();
  EVP_PKEY* d = EVP_PKEY_dup(blank);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(evp_pkey_is_blank(d));
  EVP_PKEY_free(d);
  EVP_PKEY_free(blank);

  EVP_PKEY* pk = import("RSA", "beta", toy::make_key("g2", 6));
  ASSERT_NE(pk, nullptr);
  d = EVP_PKEY_dup(pk);
  ASSERT_NE(d, nullptr);
  // The duplicate refers to the same key management object but has key data of its own, so either
  // key can be freed without touching the other's data.
  EXPECT_EQ(d->keymgmt, pk->keymgmt);
  EXPECT_NE(d->keydata, pk->keydata);  // a copy made by the key management
  EXPECT_EQ(EVP_PKEY_eq(d, pk), 1);
  EXPECT_EQ(EVP_PKEY_get_bits(d), 128);
  EVP_PKEY_free(pk);
  EVP_PKEY_free(d);

  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_dup(nullptr), nullptr);
  // ERR_GET_REASON brings the constant to the bare reason that last_reason returns, so that the
  // two can be compared.
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
}

// An attribute stack that exists but is empty is the same as no attributes.
TEST_F(PkeyTest, DupWithEmptyAttributeStack) {
  EVP_PKEY* pk = import("EC", "alpha", toy::make_key("g1", 7));
  ASSERT_NE(pk, nullptr);
  // The pointer is set but the stack has no elements; having nothing to copy must not count as a
  // failed copy.
  pk->attributes = TESSREL_sk_new_null();
  ASSERT_NE(pk->attributes, nullptr);
  EVP_PKEY* d = EVP_PKEY_dup(pk);
  EXPECT_NE(d, nullptr);
  EVP_PKEY_free(d);
  EVP_PKEY_free(pk);
}

TEST_F(PkeyTest, ExDataSlots) {
  // No callbacks are given for the slot, so the library treats the value as a plain pointer. The
  // duplicate returns the same address, and freeing either key leaves the local variable alone.
  const int idx =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_EVP_PKEY, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(idx, 0);
  EVP_PKEY* pk = EVP_PKEY_new();
  int value = 0;
  EXPECT_EQ(EVP_PKEY_set_ex_data(pk, idx, &value), 1);
  EXPECT_EQ(EVP_PKEY_get_ex_data(pk, idx), &value);
  EVP_PKEY* d = EVP_PKEY_dup(pk);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(EVP_PKEY_get_ex_data(d, idx), &value);
  EVP_PKEY_free(d);
  EVP_PKEY_free(pk);
}

}  // namespace
}  // namespace pkeytest
