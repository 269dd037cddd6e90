// Property definitions and queries from outside text: the first byte chooses the reader and the
// rest is the text. Parsed lists are matched, merged and printed, and the printed form is
// checked for consistency between a short and a long buffer.
#include "internal/property.h"

#include <cstring>
#include <vector>

#include "support/fuzz_opener.h"
#include "tessrel/err.h"

namespace {

void print_check(const TSRL_PROPERTY_LIST* pl) {
  const size_t need = tsrl_property_list_text(nullptr, pl, nullptr, 0);
  if (need == 0) return;
  std::vector<char> full(need);
  if (tsrl_property_list_text(nullptr, pl, full.data(), full.size()) != need)
    tsrl::fuzz::fail("text length differs between the sizing and the printing call");
  if (std::strlen(full.data()) + 1 != need) tsrl::fuzz::fail("text length is not the size");
  // A short buffer gets a terminated prefix of the same text, and the same size is reported.
  char small[8];
  if (tsrl_property_list_text(nullptr, pl, small, sizeof(small)) != need)
    tsrl::fuzz::fail("a short buffer changes the size reported");
  if (std::strncmp(small, full.data(), std::strlen(small)) != 0)
    tsrl::fuzz::fail("a short buffer holds other text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1) return 0;
  const std::string text = tsrl::fuzz::as_text(data + 1, size - 1);
  TSRL_PROPERTY_LIST* defn = nullptr;
  TSRL_PROPERTY_LIST* query = nullptr;
  switch (data[0] % 3) {
    case 0:
      defn = tsrl_parse_property(nullptr, text.c_str());
      break;
    case 1:
      query = tsrl_parse_query(nullptr, text.c_str(), data[0] & 0x10);
      break;
    default: {
      // Two texts split at the first '|': a query and a definition.
      const size_t bar = text.find('|');
      const std::string q = text.substr(0, bar);
      const std::string d = bar == std::string::npos ? std::string() : text.substr(bar + 1);
      query = tsrl_parse_query(nullptr, q.c_str(), 1);
      defn = tsrl_parse_property(nullptr, d.c_str());
      break;
    }
  }
  print_check(defn);
  print_check(query);
  if (query != nullptr) (void)tsrl_property_list_has_optional(query);
  if (query != nullptr && defn != nullptr) {
    (void)tsrl_property_query_score(query, defn);
    TSRL_PROPERTY_LIST* merged = tsrl_property_list_merge(query, defn);
    print_check(merged);
    tsrl_property_free(merged);
  }
  for (const TSRL_PROPERTY_LIST* pl : {defn, query}) {
    if (pl == nullptr) continue;
    for (int i = 0; i < pl->num_properties; ++i) {
      const TSRL_PROPERTY_DEFINITION* p = &pl->properties()[i];
      if (tsrl_property_type(p) == TSRL_PROPERTY_TYPE_STRING)
        (void)tsrl_property_string_value(nullptr, p);
      else
        (void)tsrl_property_number_value(p);
    }
  }
  tsrl_property_free(defn);
  tsrl_property_free(query);
  ERR_clear_error();
  return 0;
}
