// The parameter lists of the DH and ECDH exchanges, which share the engine's rows of the key
// derivation: each list by name and type, in its order.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

using Typed = std::vector<std::pair<std::string, unsigned>>;

// Only the key and the data type of each entry are kept, so buffers and sizes play no part in the
// comparison. The walk stops at the entry with a null key, and a null list gives an empty vector,
// which then shows up as a mismatch with the expected row.
Typed typed(const TSRL_PARAM* list) {
  Typed out;
  for (; list != nullptr && list->key != nullptr; ++list)
    out.emplace_back(list->key, list->data_type);
  return out;
}

constexpr unsigned kInt = TSRL_PARAM_INTEGER;
constexpr unsigned kSize = TSRL_PARAM_UNSIGNED_INTEGER;
constexpr unsigned kUtf8 = TSRL_PARAM_UTF8_STRING;
constexpr unsigned kOctets = TSRL_PARAM_OCTET_STRING;
constexpr unsigned kOctetPtr = TSRL_PARAM_OCTET_PTR;

class ExchangeLists : public tsrl::test::LibCtxTest {};

TEST_F(ExchangeLists, DhAndEcdhListTheirParametersInOrder) {
  // Vectors compare element by element, so a moved entry fails just as a missing one does. The two
  // lists of a row differ on purpose: "pad" and "kdf-digest-props" can be set but not read back,
  // and "kdf-ukm" is set as octets but read as a pointer.
  const struct {
    const char* name;
    Typed settable;
    Typed gettable;
  } kRows[] = {
      {"DH",
       {{"pad", kInt},
        {"kdf-type", kUtf8},
        {"kdf-digest", kUtf8},
        {"kdf-digest-props", kUtf8},
        {"kdf-outlen", kSize},
        {"kdf-ukm", kOctets},
        {"cekalg", kUtf8}},
       {{"kdf-type", kUtf8},
        {"kdf-digest", kUtf8},
        {"kdf-outlen", kSize},
        {"kdf-ukm", kOctetPtr},
        {"cekalg", kUtf8}}},
      {"ECDH",
       {{"ecdh-cofactor-mode", kInt},
        {"kdf-type", kUtf8},
        {"kdf-digest", kUtf8},
        {"kdf-digest-props", kUtf8},
        {"kdf-outlen", kSize},
        {"kdf-ukm", kOctets}},
       {{"ecdh-cofactor-mode", kInt},
        {"kdf-type", kUtf8},
        {"kdf-digest", kUtf8},
        {"kdf-outlen", kSize},
        {"kdf-ukm", kOctetPtr}}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EVP_KEYEXCH* exch = EVP_KEYEXCH_fetch(ctx_, row.name, nullptr);
    ASSERT_NE(exch, nullptr);
    EXPECT_EQ(typed(EVP_KEYEXCH_settable_ctx_params(exch)), row.settable);
    EXPECT_EQ(typed(EVP_KEYEXCH_gettable_ctx_params(exch)), row.gettable);
    // Released only after both comparisons, since the lists were obtained through this method
    // object.
    EVP_KEYEXCH_free(exch);
  }
}

}  // namespace
