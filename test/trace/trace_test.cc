// The tracing interface: category names and numbers, the calls that record nothing, and the
// bounded, masked string printer.
#include "tessrel/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"

namespace tsrl::test {
namespace {

using Trace = OpenerTest;

// The position of a name in the array is its expected category number, so the order of the list is
// part of the test. The loop checks both directions, number to name and name to number.
TEST_F(Trace, CategoryNamesAndNumbers) {
  const char* const names[] = {"ALL",
                               "TRACE",
                               "INIT",
                               "TLS",
                               "TLS_CIPHER",
                               "CONF",
                               "ENGINE_TABLE",
                               "ENGINE_REF_COUNT",
                               "PKCS5V2",
                               "PKCS12_KEYGEN",
                               "PKCS12_DECRYPT",
                               "X509V3_POLICY",
                               "BN_CTX",
                               "CMP",
                               "STORE",
                               "DECODER",
                               "ENCODER",
                               "REF_COUNT",
                               "HTTP"};
  // Adding a category without extending the list stops the build here, which also keeps the loop
  // below from reading past the array.
  static_assert(sizeof names / sizeof names[0] == TSRL_TRACE_CATEGORY_NUM);
  for (int i = 0; i < TSRL_TRACE_CATEGORY_NUM; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(TSRL_trace_get_category_name(i), names[i]);
    EXPECT_EQ(TSRL_trace_get_category_num(names[i]), i);
  }
  // The look-up by name ignores case, but the whole name has to match: "TLS_" is only the start of
  // "TLS_CIPHER" and gives -1.
  EXPECT_EQ(TSRL_trace_get_category_num("tls_cipher"), TSRL_TRACE_CATEGORY_TLS_CIPHER);
  EXPECT_EQ(TSRL_trace_get_category_num("Engine_Ref_Count"), 7);
  EXPECT_EQ(TSRL_trace_get_category_num("nothing"), -1);
  EXPECT_EQ(TSRL_trace_get_category_num("TLS_"), -1);
  EXPECT_EQ(TSRL_trace_get_category_num(nullptr), -1);
  // With 19 names the valid numbers are 0 to 18, so 19 is the first one out of range.
  EXPECT_EQ(TSRL_trace_get_category_name(19), nullptr);
  EXPECT_EQ(TSRL_trace_get_category_name(-1), nullptr);
}

// Channel, prefix, suffix and callback are all refused with 0, and begin hands out no BIO. Since
// no channel is accepted, the BIO stays with the test, which frees it at the end.
TEST_F(Trace, NothingIsEverRecorded) {
  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_NE(out, nullptr);
  for (int c = 0; c < TSRL_TRACE_CATEGORY_NUM; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(TSRL_trace_set_channel(c, out), 0);
    EXPECT_EQ(TSRL_trace_set_prefix(c, "p"), 0);
    EXPECT_EQ(TSRL_trace_set_suffix(c, "s"), 0);
    EXPECT_EQ(TSRL_trace_set_callback(
                  c, [](const char*, size_t n, int, int, void*) { return n; }, nullptr),
              0);
    EXPECT_EQ(TSRL_trace_enabled(c), 0);
    EXPECT_EQ(TSRL_trace_begin(c), nullptr);
    // The end call gets the null that begin returns, so a begin/end pair has to work without a
    // check between.
    TSRL_trace_end(c, nullptr);
  }
  EXPECT_EQ(BIO_ctrl_pending(out), 0u);
  BIO_free(out);
}

// Sends data through the printer into a fresh memory BIO and returns what arrived. The pending
// count sizes the string before the read, and data goes by pointer and length, so zero bytes
// survive.
std::string printed(int text, int full, const std::string& data) {
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_NE(out, nullptr);
  const int r = TSRL_trace_string(out, text, full,
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string got(BIO_ctrl_pending(out), '\0');
  if (!got.empty()) {
    EXPECT_EQ(BIO_read(out, got.data(), static_cast<int>(got.size())),
              static_cast<int>(got.size()));
  }
  EXPECT_GT(r, 0);
  BIO_free(out);
  return got;
}

TEST_F(Trace, StringsAreBoundedAndMasked) {
  const std::string hundred(100, 'x');
  struct Row {
    const char* name;
    int text, full;
    std::string data, want;
  };
  // Without full, output stops at 80 bytes and a length note is put in front. Without text,
  // control bytes and 0x7F turn into spaces, line feeds stay, and the output ends in a single line
  // feed. In the "masked and limited" row, 79 + 1 + 4 = 84 bytes are cut to 80, so the control
  // byte is the last one kept and prints as a space.
  const Row rows[] = {
      {"limited text", 1, 0, hundred, "[len 100 limited to 80]: " + std::string(80, 'x')},
      {"full text", 1, 1, hundred, hundred},
      {"80 bytes are not limited", 1, 0, std::string(80, 'y'), std::string(80, 'y')},
      {"text kept as is", 1, 0, std::string("a\tb"), std::string("a\tb")},
      {"masked controls", 0, 0, std::string("a\tb"), "a b\n"},
      {"masked keeps line feeds", 0, 0, std::string("a\nb\r\n"), "a\nb \n"},
      {"masked empty", 0, 0, std::string(), "\n"},
      {"masked zero byte", 0, 1, std::string("a\0b", 3), "a b\n"},
      {"masked and limited", 0, 0, std::string(79, 'z') + "\x01" + "tail",
       "[len 84 limited to 80]: " + std::string(79, 'z') + " \n"},
      {"masked long and full", 0, 1, std::string(200, '\x7f'), std::string(200, ' ') + "\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(printed(r.text, r.full, r.data), r.want);
  }
}

}  // namespace
}  // namespace tsrl::test
