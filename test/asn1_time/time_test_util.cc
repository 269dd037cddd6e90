/*
 * Builds owned ASN.1 time values from raw text and turns results back into plain strings, which
 * tests can compare with the calendar oracle's answers.
 */
#include "time_test_util.h"

#include "internal/asn1.h"
#include "time_oracle.h"

namespace tsrl::test {

TimePtr make_time(const std::string& text, int type, long flags) {
  TimePtr t(ASN1_STRING_type_new(type));
  // When setting the text fails, returning nullptr also frees the new value through its TimePtr.
  if (t == nullptr || !ASN1_STRING_set(t.get(), text.data(), static_cast<int>(text.size())))
    return nullptr;
  t->flags |= flags;
  return t;
}

std::string fields_of(const std::tm& tm) {
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 1 give "2024 2", without zero padding.
  return std::to_string(tm.tm_year + 1900) + " " + std::to_string(tm.tm_mon + 1) + " " +
         std::to_string(tm.tm_mday) + " " + std::to_string(tm.tm_hour) + " " +
         std::to_string(tm.tm_min) + " " + std::to_string(tm.tm_sec);
}

std::string fields_and_days_of(const std::tm& tm) {
  return fields_of(tm) + " " + std::to_string(tm.tm_wday) + " " + std::to_string(tm.tm_yday);
}

bool ask_oracle(const std::vector<std::string>& lines, std::vector<std::string>* out) {
  const bool ok = time_oracle(lines, out);
  EXPECT_TRUE(ok) << "python3 with datetime and calendar is needed as the calendar oracle";
  return ok;
}

std::string test_name_of(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Different texts can collide: "+1" and "-1" both become "_1".
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    out += alnum ? c : '_';
  }
  return out;
}

std::string text_of(const ASN1_STRING* s) {
  if (s == nullptr) return "<null>";
  // Passing the length keeps any embedded NUL bytes.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

}  // namespace tsrl::test
