// The parameter lists and operations of the finite-field key managements ("DH", "DHX", "DSA"),
// which share one engine: every list, by name and type, as each table publishes it, so that a
// change to the shared code cannot move one table's list toward another's.
#include <string>
#include <utility>

#include "keymgmt_fixture.h"
#include "tessrel/core_dispatch.h"

namespace kmtest {
namespace {

using Typed = std::vector<std::pair<std::string, unsigned>>;

constexpr unsigned kBn = TSRL_PARAM_UNSIGNED_INTEGER;
constexpr unsigned kInt = TSRL_PARAM_INTEGER;
constexpr unsigned kUtf8 = TSRL_PARAM_UTF8_STRING;
constexpr unsigned kOctets = TSRL_PARAM_OCTET_STRING;

Typed typed(const TSRL_PARAM* list) {
  Typed out;
  for (; list != nullptr && list->key != nullptr; ++list)
    out.emplace_back(list->key, list->data_type);
  return out;
}

Typed cat(Typed a, const Typed& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Typed kKeys = {{"pub", kBn}, {"priv", kBn}};
const Typed kFfcDomain = {{"p", kBn},       {"q", kBn},         {"g", kBn},      {"j", kBn},
                          {"gindex", kInt}, {"pcounter", kInt}, {"hindex", kInt}};
const Typed kDhDomain = cat(kFfcDomain, {{"priv_len", kInt}, {"seed", kOctets}, {"group", kUtf8}});
const Typed kDsaDomain = cat(kFfcDomain, {{"seed", kOctets}});
const Typed kSizes = {{"bits", kInt}, {"security-bits", kInt}, {"max-size", kInt}};
const Typed kDhGen = {{"type", kUtf8},
                      {"group", kUtf8},
                      {"priv_len", kInt},
                      {"pbits", kBn},
                      {"safeprime-generator", kInt}};
const Typed kDhxGen = {{"type", kUtf8},       {"group", kUtf8}, {"priv_len", kInt},
                       {"pbits", kBn},        {"qbits", kBn},   {"digest", kUtf8},
                       {"properties", kUtf8}, {"gindex", kInt}, {"seed", kOctets},
                       {"pcounter", kInt},    {"hindex", kInt}};
const Typed kDsaGen = {{"type", kUtf8},   {"pbits", kBn},        {"qbits", kBn},
                       {"digest", kUtf8}, {"properties", kUtf8}, {"gindex", kInt},
                       {"seed", kOctets}, {"pcounter", kInt},    {"hindex", kInt}};

struct TableLists {
  const char* type;
  Typed domain;
  Typed gettable;
  bool settable;  // the encoded public value is settable
  Typed gen_settable;
  bool gen_gettable;           // the empty list of generation getters is published
  const char* operation_name;  // the answer for every operation
};

const TableLists kTables[] = {
    {"DH", kDhDomain, cat(cat(cat(kSizes, {{"encoded-pub-key", kOctets}}), kDhDomain), kKeys), true,
     kDhGen, false, "DH"},
    {"DHX", kDhDomain, cat(cat(cat(kSizes, {{"encoded-pub-key", kOctets}}), kDhDomain), kKeys),
     true, kDhxGen, false, "DH"},
    {"DSA", kDsaDomain, cat(cat(cat(kSizes, {{"default-digest", kUtf8}}), kDsaDomain), kKeys),
     false, kDsaGen, true, "DSA"},
};

class FfcLists : public KeymgmtTest {};

TEST_F(FfcLists, EachTablePublishesItsOwnListsByNameAndType) {
  for (const TableLists& t : kTables) {
    SCOPED_TRACE(t.type);
    EVP_KEYMGMT* km = keymgmt(t.type);
    ASSERT_NE(km, nullptr);
    // Import and export by index: a key part adds the key list, any of the domain and other
    // parameters the domain list before it.
    const struct {
      int selection;
      Typed want;
    } kByIndex[] = {{0, {}},
                    {kDomain, t.domain},
                    {kOther, t.domain},
                    {kPub, kKeys},
                    {kPriv, kKeys},
                    {kKeypair | kDomain, cat(t.domain, kKeys)},
                    {kPub | kOther, cat(t.domain, kKeys)}};
    for (const auto& row : kByIndex) {
      SCOPED_TRACE(row.selection);
      EXPECT_EQ(typed(evp_keymgmt_import_types(km, row.selection)), row.want);
      EXPECT_EQ(typed(evp_keymgmt_export_types(km, row.selection)), row.want);
    }
    EXPECT_EQ(evp_keymgmt_import_types(km, 0), nullptr);
    EXPECT_EQ(typed(EVP_KEYMGMT_gettable_params(km)), t.gettable);
    if (t.settable)
      EXPECT_EQ(typed(EVP_KEYMGMT_settable_params(km)), (Typed{{"encoded-pub-key", kOctets}}));
    else
      EXPECT_EQ(EVP_KEYMGMT_settable_params(km), nullptr);
    EXPECT_EQ(typed(EVP_KEYMGMT_gen_settable_params(km)), t.gen_settable);
    const TSRL_PARAM* gen_gettable = EVP_KEYMGMT_gen_gettable_params(km);
    if (t.gen_gettable) {
      ASSERT_NE(gen_gettable, nullptr);
      EXPECT_EQ(gen_gettable->key, nullptr);
    } else {
      EXPECT_EQ(gen_gettable, nullptr);
    }
    for (int op : {TSRL_OP_KEYEXCH, TSRL_OP_SIGNATURE, TSRL_OP_KEYMGMT})
      EXPECT_STREQ(evp_keymgmt_util_query_operation_name(km, op), t.operation_name);
  }
}

}  // namespace
}  // namespace kmtest
