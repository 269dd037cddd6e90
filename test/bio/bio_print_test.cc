// Formatted output: a differential table against the host's printf for the conversions both
// share, then the places where the engine deliberately differs.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "crypto/bio/print_local.h"
#include "internal/mem.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"

// Deviant and dynamic formats are the point of these tests.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat-security"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace tsrl::test {
namespace {

using Arg = std::variant<int, unsigned, long, unsigned long, long long, unsigned long long, double,
                         const char*, void*>;

struct Case {
  std::string format;
  Arg arg;
};

std::string describe(const Case& c) {
  std::string s = "format \"" + c.format + "\" with ";
  std::visit(
      [&](auto v) {
        if constexpr (std::is_same_v<decltype(v), const char*>)
          s += v ? std::string("\"") + v + "\"" : "null";
        else if constexpr (std::is_same_v<decltype(v), void*>)
          s += std::to_string(reinterpret_cast<uintptr_t>(v));
        else
          s += std::to_string(v);
      },
      c.arg);
  return s;
}

std::string ours(const std::string& format, const Arg& arg, int* ret = nullptr) {
  char buf[512];
  std::memset(buf, 'Z', sizeof buf);
  const int r =
      std::visit([&](auto v) { return BIO_snprintf(buf, sizeof buf, format.c_str(), v); }, arg);
  if (ret) *ret = r;
  return buf;
}

std::string host_printf(const std::string& format, const Arg& arg) {
  char buf[512];
  std::visit([&](auto v) { std::snprintf(buf, sizeof buf, format.c_str(), v); }, arg);
  return buf;
}

std::string fmt(const char* format, ...) {
  char buf[256];
  std::memset(buf, 'Z', sizeof buf);
  va_list args;
  va_start(args, format);
  const int r = BIO_vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  EXPECT_GE(r, 0) << format;
  EXPECT_EQ(static_cast<size_t>(r), std::strlen(buf)) << format;
  return buf;
}

bool has(const std::string& flags, char f) { return flags.find(f) != std::string::npos; }

// Integer conversions: the engine zero-pads even with a precision or '-', prints one digit for
// zero at precision 0, keeps '#' prefixes on zero and writes the X prefix in lower case.
void add_int_cases(std::vector<Case>& cases) {
  const std::vector<std::string> flagsets = {"", "-", "+", " ", "#", "0", "+0", "- ", "#0", "-#"};
  const std::vector<std::string> widths = {"", "1", "8", "25"};
  const std::vector<int> precisions = {-1, 0, 3, 12};
  const std::vector<int> values = {0, 1, -1, 42, -42, 255, 8, INT_MAX, INT_MIN};
  for (const char conv : std::string("diuxXo"))
    for (const auto& flags : flagsets)
      for (const auto& width : widths)
        for (const int prec : precisions)
          for (const int v : values) {
            const bool is_unsigned = conv != 'd' && conv != 'i';
            if (has(flags, '0') && (prec >= 0 || has(flags, '-'))) continue;
            if (prec == 0 && v == 0) continue;
            if (has(flags, '#') && (v == 0 || conv == 'X' || conv == 'o')) continue;
            std::string f = "[%" + flags + width + (prec >= 0 ? "." + std::to_string(prec) : "");
            f += conv;
            f += "]";
            if (is_unsigned)
              cases.push_back({f, static_cast<unsigned>(v)});
            else
              cases.push_back({f, v});
          }
  // '#' with octal where the precision does not already give a leading zero.
  for (const int v : {1, 8, 511}) cases.push_back({"%#o", static_cast<unsigned>(v)});
  cases.push_back({"%#10o", 8u});
}

void add_modifier_cases(std::vector<Case>& cases) {
  cases.push_back({"%ld", LONG_MIN});
  cases.push_back({"%ld", LONG_MAX});
  cases.push_back({"%li", -5L});
  cases.push_back({"%lu", ULONG_MAX});
  cases.push_back({"%lx", static_cast<unsigned long>(0x123456789abcdefULL)});  // all of a long
  cases.push_back({"%lld", LLONG_MIN});
  cases.push_back({"%lld", LLONG_MAX});
  cases.push_back({"%llu", ULLONG_MAX});
  cases.push_back({"%llo", ULLONG_MAX});
  cases.push_back({"%llX", 0xFEDCBA9876543210ULL});
  cases.push_back({"%jd", static_cast<long long>(INT64_MIN)});
  cases.push_back({"%ju", static_cast<unsigned long long>(UINT64_MAX)});
  cases.push_back({"%zu", static_cast<unsigned long>(SIZE_MAX)});
  cases.push_back({"%zx", static_cast<unsigned long>(0xabcdef)});
  cases.push_back({"%zd", -7L});
  cases.push_back({"%hd", 65535});
  cases.push_back({"%hd", 32768});
  cases.push_back({"%hu", 65536u});
  cases.push_back({"%hx", 0x12345u});
  cases.push_back({"%+hd", -32768});
}

// Float conversions with precisions up to 9 (the engine's limit), values that round the same
// in decimal and binary arithmetic and whose mantissas do not round up to 10.
void add_float_cases(std::vector<Case>& cases) {
  const std::vector<std::string> flagsets = {"", "-", "+", " ", "0", "+0", "-+", " 0"};
  const std::vector<std::string> widths = {"", "1", "12", "20"};
  const std::vector<int> precisions = {-1, 0, 1, 3, 6, 9};
  const std::vector<double> values = {0.0,      1.0,          1.5,          3.14159, 123.456,
                                      0.001234, 56789.4321,   2700000000.0, -2.75,   -7.0626,
                                      1e-5,     4294967295.0, 1e300};
  for (const char conv : std::string("feEgG"))
    for (const auto& flags : flagsets)
      for (const auto& width : widths)
        for (const int prec : precisions)
          for (const double v : values) {
            if ((conv == 'g' || conv == 'G') && v < 0) continue;  // negatives take E form
            if (conv == 'f' && std::fabs(v) >= 4294967296.0) continue;
            std::string f = "<%" + flags + width + (prec >= 0 ? "." + std::to_string(prec) : "");
            f += conv;
            f += ">";
            cases.push_back({f, v});
          }
}

void add_string_char_pointer_cases(std::vector<Case>& cases) {
  for (const char* flags : {"", "-"})
    for (const char* width : {"", "3", "10"})
      for (const char* prec : {"", ".0", ".2", ".10"})
        for (const char* v : {"", "abc", "hello world"})
          cases.push_back({std::string("|%") + flags + width + prec + "s|", v});
  for (const char* v : {"A", "%", "~"})
    cases.push_back({"(%c)", static_cast<int>(static_cast<unsigned char>(v[0]))});
  for (const uintptr_t p : {uintptr_t{0x1234}, uintptr_t{0xdeadbeef}, uintptr_t{1}})
    for (const char* f : {"%p", "%20p", "%-20p"}) cases.push_back({f, reinterpret_cast<void*>(p)});
  cases.push_back({"100%% of %d", 7});
  cases.push_back({"plain text, no conversion %d", 0});
}

class FormatTest : public OpenerTest {};

TEST_F(FormatTest, AgreesWithHostPrintfOnSharedConversions) {
  std::vector<Case> cases;
  add_int_cases(cases);
  add_modifier_cases(cases);
  add_float_cases(cases);
  add_string_char_pointer_cases(cases);
  int failures = 0;
  for (const auto& c : cases) {
    int ret = 0;
    const std::string got = ours(c.format, c.arg, &ret);
    const std::string want = host_printf(c.format, c.arg);
    if (got != want || ret != static_cast<int>(want.size())) {
      ADD_FAILURE() << describe(c) << ": got \"" << got << "\" (" << ret << "), host printf \""
                    << want << "\"";
      if (++failures > 30) break;
    }
  }
  EXPECT_GT(cases.size(), 10000u);
}

struct Expect {
  const char* what;
  std::string got;
  const char* want;
};

TEST_F(FormatTest, IntegerEdgeCases) {
  const Expect table[] = {
      {"%05d -42", fmt("%05d", -42), "-0042"},
      {"%-5d|", fmt("%-5d|", 42), "42   |"},
      {"%+d", fmt("%+d", 5), "+5"},
      {"%x", fmt("%x", 255), "ff"},
      {"%#x", fmt("%#x", 255), "0xff"},
      {"%#X keeps a lower-case prefix", fmt("%#X", 255), "0xFF"},
      {"%#o", fmt("%#o", 8), "010"},
      {"%.0d of 0 prints a digit", fmt("%.0d", 0), "0"},
      {"%#x of 0 keeps the prefix", fmt("%#x", 0), "0x0"},
      {"%lld min", fmt("%lld", LLONG_MIN), "-9223372036854775808"},
      {"%jd min", fmt("%jd", static_cast<intmax_t>(INT64_MIN)), "-9223372036854775808"},
      {"%qd", fmt("%qd", -3LL), "-3"},
      {"%hd of 65535", fmt("%hd", 65535), "-1"},
      {"%hu of 65536", fmt("%hu", 65536), "0"},
      {"zero flag wins over -", fmt("[%-05d]", 42), "[00042]"},
      {"zero flag with a precision: zeros for the width less the precision", fmt("[%08.3d]", 42),
       "[0000042]"},
      {"%*d with a negative width", fmt("[%*d]", -6, 42), "[42]"},
      {"%.*d with a negative precision", fmt("[%.*d]", -1, 7), "[7]"},
      {"%hhd: the second h is no conversion", fmt("%hhd", 5), "d"},
  };
  for (const auto& e : table) EXPECT_EQ(e.got, e.want) << e.what;
}

TEST_F(FormatTest, PointerStringAndCharEdgeCases) {
  const Expect table[] = {
      {"%p", fmt("%p", reinterpret_cast<void*>(0x1234)), "0x1234"},
      {"%p of null", fmt("%p", static_cast<void*>(nullptr)), "0x0"},
      {"%s of null", fmt("%s", static_cast<const char*>(nullptr)), "<NULL>"},
      {"%.3s", fmt("%.3s", "abcdef"), "abc"},
      {"%5s", fmt("%5s", "ab"), "   ab"},
      {"%-5s|", fmt("%-5s|", "ab"), "ab   |"},
      {"%*s with width -3", fmt("[%*s]", -3, "ab"), "[ab]"},
      {"%c ignores the width", fmt("[%5c]", 'x'), "[x]"},
  };
  for (const auto& e : table) EXPECT_EQ(e.got, e.want) << e.what;
}

TEST_F(FormatTest, FloatEdgeCases) {
  const Expect table[] = {
      {"%.f keeps six decimals", fmt("%.f", 1.25), "1.250000"},
      {"%.0f of 2.5", fmt("%.0f", 2.5), "3"},
      {"%.0f of 0.5", fmt("%.0f", 0.5), "1"},
      {"%.2f of 0.125 rounds half up", fmt("%.2f", 0.125), "0.13"},
      {"%f of 1.5", fmt("%f", 1.5), "1.500000"},
      {"%e of 0", fmt("%e", 0.0), "0.000000e+00"},
      {"%e of 1", fmt("%e", 1.0), "1.000000e+00"},
      {"%E", fmt("%E", 12345.678), "1.234568E+04"},
      {"%g of 100000", fmt("%g", 100000.0), "100000"},
      {"%g of 0.5", fmt("%g", 0.5), "0.5"},
      {"%g of 1000000 keeps a mantissa of 10", fmt("%g", 1000000.0), "10e+05"},
      {"%e of -2", fmt("%e", -2.0), "-2.000000e+00"},
      {"%g of -2 takes E form", fmt("%g", -2.0), "-2e+00"},
      {"%Lf reads a long double", fmt("%Lf", 2.25L), "2.250000"},
      {"precision above 9 is cut", fmt("%.12f", 1.5), "1.500000000"},
      {"%#.0f prints the point", fmt("%#.0f", 3.0), "3."},
      {"%f just below 2^32 carries", fmt("%.1f", 4294967295.96), "4294967296.0"},
      {"%e of a tiny value", fmt("%e", 1.5e-300), "1.500000e-300"},
      {"nan", fmt("[%f]", std::nan("")), "[nan]"},
      {"NAN padded", fmt("[%6G]", std::nan("")), "[   NAN]"},
      {"nan left-justified", fmt("[%-5e]", std::nan("")), "[nan  ]"},
  };
  for (const auto& e : table) EXPECT_EQ(e.got, e.want) << e.what;
}

TEST_F(FormatTest, FloatFailuresEndTheTextAndReturnMinusOne) {
  char buf[64];
  EXPECT_EQ(BIO_snprintf(buf, sizeof buf, "v=%f", 5000000000.0), -1);
  EXPECT_STREQ(buf, "v=");
  EXPECT_EQ(BIO_snprintf(buf, sizeof buf, "%f", -4294967296.0), -1);
  EXPECT_EQ(BIO_snprintf(buf, sizeof buf, "a%fb", HUGE_VAL), -1);
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(BIO_snprintf(buf, sizeof buf, "%e", -HUGE_VAL), -1);
  EXPECT_EQ(BIO_snprintf(buf, sizeof buf, "%g", HUGE_VAL), -1);
  // %e holds only the mantissa, so large values work there.
  EXPECT_EQ(BIO_snprintf(buf, sizeof buf, "%e", 5000000000.0), 12);
  EXPECT_STREQ(buf, "5.000000e+09");
}

TEST_F(FormatTest, TruncationAndSmallBuffers) {
  char buf[16];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(BIO_snprintf(buf, 10, "hello world"), -1);
  EXPECT_STREQ(buf, "hello wor");
  EXPECT_EQ(buf[10], 'Z');

  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(BIO_snprintf(buf, 0, "x"), -1);
  EXPECT_EQ(buf[0], 'Z');

  // Exactly n - 1 characters fit; n characters are a truncation.
  EXPECT_EQ(BIO_snprintf(buf, 6, "%s", "abcde"), 5);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(BIO_snprintf(buf, 6, "%d", 123456), -1);
  EXPECT_STREQ(buf, "12345");
  EXPECT_EQ(BIO_snprintf(buf, 1, "abc"), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(BIO_snprintf(buf, 1, ""), 0);
  EXPECT_EQ(BIO_snprintf(buf, sizeof buf, "%s", ""), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(FormatTest, CountUnknownAndSkippedConversions) {
  int count = -1;
  EXPECT_EQ(fmt("abc%ndef", &count), "abcdef");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(fmt("%d%n", 12345, &count), "12345");
  EXPECT_EQ(count, 5);
  EXPECT_EQ(fmt("a%yb"), "ab");
  EXPECT_EQ(fmt("a%wxb"), "ab");
  EXPECT_EQ(fmt("a%w"), "a");
  EXPECT_EQ(fmt("a%"), "a");
  EXPECT_EQ(fmt("%5%"), "%");
  // The arguments after an unknown conversion stay in step.
  EXPECT_EQ(fmt("%y%d", 9), "9");
}

// The growable form: output starts in the caller's buffer and moves to the heap, 1024 bytes at a
// time, when it outgrows it.
TEST_F(FormatTest, GrowableOutputMovesToTheHeap) {
  auto run = [](char* stack, size_t size, const char* format, ...) {
    struct Result {
      int ok;
      char* sbuffer;
      char* buffer;
      size_t maxlen;
      size_t len;
    } r{};
    r.sbuffer = stack;
    r.maxlen = size;
    int truncated = 0;
    va_list args;
    va_start(args, format);
    r.ok = bio::_dopr(&r.sbuffer, &r.buffer, &r.maxlen, &r.len, &truncated, format, args);
    va_end(args);
    return r;
  };

  char stack[16];
  auto small = run(stack, sizeof stack, "%s-%d", "ab", 7);
  EXPECT_EQ(small.ok, 1);
  EXPECT_EQ(small.sbuffer, stack);
  EXPECT_EQ(small.buffer, nullptr);
  EXPECT_EQ(small.len, 4u);
  EXPECT_STREQ(stack, "ab-7");

  // Sixteen characters and the NUL: one step past the stack buffer.
  auto edge = run(stack, sizeof stack, "%s", "0123456789abcdef");
  ASSERT_EQ(edge.ok, 1);
  EXPECT_EQ(edge.sbuffer, nullptr);
  ASSERT_NE(edge.buffer, nullptr);
  EXPECT_EQ(edge.maxlen, 16u + 1024u);
  EXPECT_EQ(edge.len, 16u);
  EXPECT_STREQ(edge.buffer, "0123456789abcdef");
  TSRL_free(edge.buffer);

  const std::string long_text(5000, 'q');
  auto big = run(stack, sizeof stack, "<%s>%d", long_text.c_str(), 42);
  ASSERT_EQ(big.ok, 1);
  ASSERT_NE(big.buffer, nullptr);
  EXPECT_EQ(big.maxlen, 16u + 5 * 1024u);
  EXPECT_EQ(big.len, 5004u);
  EXPECT_EQ(std::string(big.buffer), "<" + long_text + ">42");
  TSRL_free(big.buffer);

  // A string precision is unbounded when the buffer can grow.
  auto wide = run(stack, sizeof stack, "%3000s", "x");
  ASSERT_EQ(wide.ok, 1);
  EXPECT_EQ(wide.len, 3000u);
  TSRL_free(wide.buffer);

  // A float failure keeps the text so far, terminated.
  auto failed = run(stack, sizeof stack, "ok %f", 1e20);
  EXPECT_EQ(failed.ok, 0);
  EXPECT_STREQ(stack, "ok ");
  TSRL_free(failed.buffer);
}

// A null buffer with a positive size stores nothing and fails, whatever the format, as a size of
// 0 does.
TEST(BioSnprintf, NullBufferWithAPositiveSizeFails) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{4096}}) {
    EXPECT_EQ(BIO_snprintf(nullptr, n, "abc"), -1) << n;
    EXPECT_EQ(BIO_snprintf(nullptr, n, ""), -1) << n;
    EXPECT_EQ(BIO_snprintf(nullptr, n, "%d%s", 42, "x"), -1) << n;
  }
}

}  // namespace
}  // namespace tsrl::test
