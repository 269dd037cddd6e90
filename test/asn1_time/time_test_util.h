// Shared pieces of the time-value tests: owned time values made from text, the broken-down
// fields as one line of text, and reading the oracle.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tessrel/asn1.h"

namespace tsrl::test {

struct StringFree {
  void operator()(ASN1_STRING* s) const { ASN1_STRING_free(s); }
};
using TimePtr = std::unique_ptr<ASN1_STRING, StringFree>;

// A new time value of the given type holding the text as it stands.
TimePtr make_time(const std::string& text, int type, long flags = 0);

// "Y M D h m s" (full year, month 1-12) of a broken-down time.
std::string fields_of(const std::tm& tm);
// The same followed by " wday yday".
std::string fields_and_days_of(const std::tm& tm);

// The oracle's answers to the lines; fails the test (and returns false) when it cannot run.
bool ask_oracle(const std::vector<std::string>& lines, std::vector<std::string>* out);

// The text with every character that a test name cannot hold made '_'.
std::string test_name_of(const std::string& text);

// The text a time value holds.
std::string text_of(const ASN1_STRING* s);

}  // namespace tsrl::test
