// The extension layer's list reader: name and name:value items separated by commas, trimmed,
// with no quoting; the last item runs to the end of the text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using ParseList = OpenerTest;

void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

TEST_F(ParseList, ItemsAndFailures) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* line;
    Pairs pairs;  // "<none>" for an item without value
    int reason;   // 0: success
  };
  const Case cases[] = {
      {"a:1, b ,c:x:y", {{"a", "1"}, {"b", "<none>"}, {"c", "x:y"}}, 0},
      {"a:1\nb:2", {{"a", "1\nb:2"}}, 0},
      {"  min : 0x10 ,max:64", {{"min", "0x10"}, {"max", "64"}}, 0},
      {"single", {{"single", "<none>"}}, 0},
      {"a:", {}, X509V3_R_INVALID_NULL_VALUE},
      {"a: ,b:1", {}, X509V3_R_INVALID_NULL_VALUE},
      {",a", {}, X509V3_R_INVALID_EMPTY_NAME},
      {"", {}, X509V3_R_INVALID_EMPTY_NAME},
      {"a,", {}, X509V3_R_INVALID_EMPTY_NAME},
      {" :1", {}, X509V3_R_INVALID_EMPTY_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ERR_clear_error();
    TESSREL_STACK* list = X509V3_parse_list(c.line);
    if (c.reason != 0) {
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
      continue;
    }
    ASSERT_NE(list, nullptr);
    Pairs got;
    for (int i = 0; i < TESSREL_sk_num(list); ++i) {
      const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(list, i));
      got.emplace_back(v->name, v->value != nullptr ? v->value : "<none>");
    }
    EXPECT_EQ(got, c.pairs);
    TESSREL_sk_pop_free(list, conf_free);
  }
}

}  // namespace
}  // namespace tsrl::test
