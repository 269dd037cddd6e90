// Key-management methods: which dispatch tables are accepted, the wrappers' results for missing
// slots, fetching and the legacy numbers of fetched methods.
#include <string>
#include <vector>

#include "pkey_fixture.h"

namespace pkeytest {
namespace {

// Stands in for slots that are checked for presence only; it takes no arguments, so it must not be
// called through a slot's real type.
void fn() {}
// Two functions of one signature at different addresses, so a test can tell which of two entries
// was stored.
void* new_a(void*) { return nullptr; }
void* new_b(void*) { return nullptr; }
// Table entries hold a generic function pointer, so a function of another signature needs this
// cast to go into one.
#define F(f) reinterpret_cast<void (*)()>(f)

// One row of the acceptance test: the slot numbers to put in a table and whether a method may be
// built from it.
struct TableCase {
  const char* what;
  // Terminator left out: the test appends the zero entry itself.
  std::vector<int> ids;  // each with a dummy function
  bool accepted;
};

// Rejected rows mostly leave out one member of a group that has to come together. For example {10,
// 21, 2, 6, 7} passes without slot 1 because gen (6) has gen_init (2) and gen_cleanup (7), while
// dropping 7 makes the table invalid. A new row should break one rule at a time, or a failure
// won't show which rule was missed.
const TableCase kTables[] = {
    {"new, free and has", {1, 10, 21}, true},
    {"only load, free and has", {8, 10, 21}, true},
    {"no free", {1, 21}, false},
    {"no has", {1, 10}, false},
    {"neither new, gen nor load", {10, 21}, false},
    {"get_params without gettable_params", {1, 10, 21, 11}, false},
    {"get_params with gettable_params", {1, 10, 21, 11, 12}, true},
    {"set_params without settable_params", {1, 10, 21, 13}, false},
    {"gen_set_params without its descriptors", {1, 10, 21, 2, 6, 7, 4}, false},
    {"gen_get_params without its descriptors", {1, 10, 21, 2, 6, 7, 15}, false},
    {"import, import_types and import_types_ex", {1, 10, 21, 40, 41, 45}, true},
    {"import with import_types_ex only", {1, 10, 21, 40, 45}, true},
    {"import_types without import", {1, 10, 21, 41}, false},
    {"import without type information", {1, 10, 21, 40}, false},
    {"export with export_types", {1, 10, 21, 42, 43}, true},
    {"export_types_ex without export", {1, 10, 21, 46}, false},
    {"gen without gen_cleanup", {10, 21, 2, 6}, false},
    {"gen without gen_init", {10, 21, 6, 7}, false},
    {"gen with gen_init and gen_cleanup", {10, 21, 2, 6, 7}, true},
    {"unknown numbers are ignored", {1, 10, 21, 9, 99}, true},
};

class KeymgmtTableTest : public tsrl::test::OpenerTest,
                         public ::testing::WithParamInterface<TableCase> {};

TEST_P(KeymgmtTableTest, AcceptsOnlyCompleteTables) {
  const TableCase& c = GetParam();
  std::vector<TSRL_DISPATCH> table;
  for (int id : c.ids) table.push_back({id, fn});
  // Id 0 ends the table. It must go in before data() is taken below, since push_back may move the
  // storage.
  table.push_back({0, nullptr});
  const TSRL_ALGORITHM alg{"TEST-KM", "", table.data(), "desc"};
  // An error left by an earlier call would otherwise satisfy the reason check below.
  ERR_clear_error();
  auto* km = static_cast<EVP_KEYMGMT*>(evp_keymgmt_from_algorithm(1, &alg, nullptr));
  EXPECT_EQ(km != nullptr, c.accepted) << c.what;
  // A null result alone could have another cause; the reason ties the refusal to the slots in the
  // table.
  if (!c.accepted) {
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_INVALID_PROVIDER_FUNCTIONS) << c.what;
  }
  // Runs for rejected rows too, where km is null.
  EVP_KEYMGMT_free(km);
  ERR_clear_error();
}

INSTANTIATE_TEST_SUITE_P(Tables, KeymgmtTableTest, ::testing::ValuesIn(kTables));

// Builds a method straight from a hand-written table with a null provider, so the wrappers can be
// tried without loading one. The table and the algorithm record are members, which keeps the
// memory they point to alive while the test uses the method; a second make() replaces both.
class KeymgmtWrapperTest : public tsrl::test::OpenerTest {
 protected:
  EVP_KEYMGMT* make(std::vector<TSRL_DISPATCH> table) {
    // The argument is a copy, so callers list just the real entries and the terminator is added
    // here.
    table.push_back({0, nullptr});
    table_ = table;
    // Points into the member copy, not the parameter, which is gone after the return. The names
    // are separated by a colon, and the first one becomes the type name.
    alg_ = {"TEST-KM:ALIAS", "", table_.data(), "desc"};
    return static_cast<EVP_KEYMGMT*>(evp_keymgmt_from_algorithm(1, &alg_, nullptr));
  }
  std::vector<TSRL_DISPATCH> table_;
  TSRL_ALGORITHM alg_{};
};

TEST_F(KeymgmtWrapperTest, FirstEntryOfANumberWins) {
  // Slot 1 appears twice with different functions; the check on new_fn shows the later entry
  // doesn't replace the earlier.
  EVP_KEYMGMT* km = make({{1, F(new_a)}, {1, F(new_b)}, {10, fn}, {21, fn}});
  ASSERT_NE(km, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(km->new_fn), reinterpret_cast<void*>(new_a));
  EXPECT_STREQ(EVP_KEYMGMT_get0_name(km), "TEST-KM");
  EXPECT_STREQ(EVP_KEYMGMT_get0_description(km), "desc");
  EXPECT_EQ(evp_keymgmt_get_legacy_alg(km), 0);  // no provider: no names to look up
  EVP_KEYMGMT_free(km);
}

// The table holds just the required slots, so each wrapper called with km here finds its slot
// empty. Defaults differ by meaning: validate, the template setter and the plain parameter calls
// report success, whereas match, import, export and the generation calls report failure. The
// dummy's address serves as key data and is not read by a slot, as none is there to call.
TEST_F(KeymgmtWrapperTest, MissingOptionalSlotsGiveTheirDefaults) {
  EVP_KEYMGMT* km = make({{1, F(new_a)}, {10, fn}, {21, fn}});
  ASSERT_NE(km, nullptr);
  int dummy = 0;
  EXPECT_EQ(evp_keymgmt_validate(km, &dummy, 3, 0), 1);
  EXPECT_EQ(evp_keymgmt_match(km, &dummy, &dummy, 3), 0);
  EXPECT_EQ(evp_keymgmt_gen_set_template(km, &dummy, &dummy), 1);
  EXPECT_EQ(evp_keymgmt_gen_set_params(km, &dummy, nullptr), 0);
  EXPECT_EQ(evp_keymgmt_gen_get_params(km, &dummy, nullptr), 0);
  EXPECT_EQ(evp_keymgmt_gen_init(km, 3, nullptr), nullptr);
  EXPECT_EQ(evp_keymgmt_gen(km, &dummy, nullptr, nullptr), nullptr);
  EXPECT_EQ(evp_keymgmt_get_params(km, &dummy, nullptr), 1);
  EXPECT_EQ(evp_keymgmt_set_params(km, &dummy, nullptr), 1);
  EXPECT_EQ(evp_keymgmt_import(km, &dummy, 3, nullptr), 0);
  EXPECT_EQ(evp_keymgmt_export(km, &dummy, 3, nullptr, nullptr), 0);
  EXPECT_EQ(evp_keymgmt_import_types(km, 3), nullptr);
  EXPECT_EQ(evp_keymgmt_dup(km, &dummy, 3), nullptr);
  EXPECT_EQ(evp_keymgmt_has_load(km), 0);
  EXPECT_EQ(evp_keymgmt_has_load(nullptr), 0);
  EXPECT_EQ(evp_keymgmt_load(nullptr, &dummy, 1), nullptr);
  // Compares pointers, not text: without a query slot the answer is the method's own type_name
  // string.
  EXPECT_EQ(evp_keymgmt_util_query_operation_name(km, 12), km->type_name);
  EXPECT_EQ(evp_keymgmt_util_query_operation_name(nullptr, 12), nullptr);
  // A method without a provider has no names to visit, which counts as success with no callbacks.
  int calls = 0;
  EXPECT_EQ(EVP_KEYMGMT_names_do_all(
                km, [](const char*, void* n) { ++*static_cast<int*>(n); }, &calls),
            1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(EVP_KEYMGMT_is_a(nullptr, "TEST-KM"), 0);
  EVP_KEYMGMT_free(km);
}

TEST_F(PkeyTest, FetchedMethodsCarryTheirLegacyNumbersAndNames) {
  // The fixture holds these three references and drops them in TearDown, so the test must not free
  // them.
  EVP_KEYMGMT* ec = keymgmt("EC", "alpha");
  EVP_KEYMGMT* rsa = keymgmt("rsaEncryption", "beta");
  EVP_KEYMGMT* toy = keymgmt("TOY-ALIAS", "alpha");
  ASSERT_NE(ec, nullptr);
  ASSERT_NE(rsa, nullptr);
  ASSERT_NE(toy, nullptr);
  EXPECT_EQ(evp_keymgmt_get_legacy_alg(ec), EVP_PKEY_EC);
  EXPECT_EQ(evp_keymgmt_get_legacy_alg(rsa), EVP_PKEY_RSA);
  // The toy type has no legacy number, which reads as 0 here.
  EXPECT_EQ(evp_keymgmt_get_legacy_alg(toy), 0);
  EXPECT_EQ(EVP_KEYMGMT_get0_provider(ec), alpha_);
  EXPECT_EQ(EVP_KEYMGMT_get0_provider(rsa), beta_);
  EXPECT_STREQ(EVP_KEYMGMT_get0_description(rsa), "beta toy RSA");
  EXPECT_TRUE(EVP_KEYMGMT_is_a(ec, "id-ecPublicKey"));
  EXPECT_FALSE(EVP_KEYMGMT_is_a(ec, "RSA"));
  std::vector<std::string> names;
  EXPECT_EQ(
      EVP_KEYMGMT_names_do_all(
          toy,
          [](const char* n, void* v) { static_cast<std::vector<std::string>*>(v)->push_back(n); },
          &names),
      1);
  // The toy type was fetched by its alias, yet both of its names are visited.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_NE(EVP_KEYMGMT_gettable_params(ec), nullptr);
  EXPECT_EQ(EVP_KEYMGMT_settable_params(ec), nullptr);
  EXPECT_NE(EVP_KEYMGMT_gen_settable_params(ec), nullptr);
  EXPECT_EQ(EVP_KEYMGMT_gen_gettable_params(ec), nullptr);
  int count = 0;
  EVP_KEYMGMT_do_all_provided(
      ctx_, [](EVP_KEYMGMT*, void* n) { ++*static_cast<int*>(n); }, &count);
  // The total covers both loaded providers, so adding a key management to either changes it.
  EXPECT_EQ(count, 8);
  // Unlike the fixture's helper, this hands the reference to the test, which frees it below.
  EVP_KEYMGMT* direct = evp_keymgmt_fetch_from_prov(beta_, "EC", nullptr);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(EVP_KEYMGMT_get0_provider(direct), beta_);
  EVP_KEYMGMT_free(direct);
}

}  // namespace
}  // namespace pkeytest
