// One parameter record from text, by a table of known parameters.
#include "params_test_util.h"
#include "tessrel/crypto.h"
#include "tessrel/params.h"

namespace tsrl::test::params {
namespace {

constexpr uint32_t INT = TSRL_PARAM_INTEGER;
constexpr uint32_t UINT = TSRL_PARAM_UNSIGNED_INTEGER;

// Here data_size is the width wanted: a fixed number of bytes, or 0 for as many as the value
// needs. The data pointers are null because these records only describe parameters.
const TSRL_PARAM kTable[] = {
    {"int0", INT, nullptr, 0, 0},
    {"int1", INT, nullptr, 1, 0},
    {"int4", INT, nullptr, 4, 0},
    {"uint0", UINT, nullptr, 0, 0},
    {"uint8", UINT, nullptr, 8, 0},
    {"text", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
    {"salt", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {"real", TSRL_PARAM_REAL, nullptr, 8, 0},
    {nullptr, 0, nullptr, 0, 0},
};

class FromText : public ParamsTest {};

// A "hex" prefix on the key selects the plain entry and hexadecimal digits, so hexint4 with "-10"
// is -16. With width 0 a signed value keeps room for its sign: 127 and -128 take one byte, 255 and
// -129 take two, while 255 as unsigned takes one.
TEST_F(FromText, ValuesByTheTypeOfTheirRecord) {
  struct Row {
    const char* key;
    const char* value;
    // For octet strings this count decides the length, so "ab\0cd" with 5 keeps its inner zero.
    // For text it is an upper bound: "hello" with 99 still gives 5 bytes.
    size_t value_n;
    const char* want_key;
    Bytes want;  // the value in the host's order
  } rows[] = {
      {"int4", "-1", 2, "int4", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"int4", "1000", 4, "int4", native_int(1000, 4)},
      {"int0", "255", 3, "int0", native_int(255, 2)},  // room for the sign
      {"int0", "127", 3, "int0", native_int(127, 1)},
      {"int0", "0", 1, "int0", {0x00}},
      {"int0", "-128", 4, "int0", native_int(-128, 1)},
      {"int0", "-129", 4, "int0", native_int(-129, 2)},
      {"int0", "-9223372036854775808", 20, "int0", native_int(INT64_MIN, 8)},
      {"int0", "0x7f", 4, "int0", native_int(127, 1)},
      {"int0", "-0X80", 5, "int0", native_int(-128, 1)},
      {"int1", "-128", 4, "int1", {0x80}},
      {"hexint0", "ff", 2, "int0", native_int(255, 2)},
      {"hexint4", "-10", 3, "int4", native_int(-16, 4)},
      {"uint0", "255", 3, "uint0", {0xFF}},
      {"uint0", "65536", 5, "uint0", native_int(65536, 3)},
      {"uint8", "18446744073709551615", 20, "uint8", native_int(UINT64_MAX, 8)},
      {"uint8", "1", 1, "uint8", native_int(1, 8)},
      {"hexuint0", "0102030405060708090a", 20, "uint0",
       native_from_be(unhex("0102030405060708090A"))},
      {"text", "hello", 99, "text", {'h', 'e', 'l', 'l', 'o'}},
      {"salt", "ab\0cd", 5, "salt", {'a', 'b', 0, 'c', 'd'}},
      {"hexsalt", "01ff", 4, "salt", {0x01, 0xFF}},
      {"hexsalt", "", 0, "salt", {}},
      // Separators between pairs: the size is that of the decoded bytes.
      {"hexsalt", "01:ab:FF", 8, "salt", {0x01, 0xAB, 0xFF}},
      {"real", "1.5", 3, "real", {}},  // other types carry no value
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.key) + "=" + r.value);
    TSRL_PARAM out{};
    // Starts at a value the call does not produce, so the check for 1 proves that it was written.
    int found = -1;
    ASSERT_EQ(TSRL_PARAM_allocate_from_text(&out, kTable, r.key, r.value, r.value_n, &found), 1);
    EXPECT_EQ(found, 1);
    const TSRL_PARAM* def = TSRL_PARAM_locate_const(kTable, r.want_key);
    // The addresses are compared, so the new record borrows its key and the table must outlive it.
    EXPECT_EQ(out.key, def->key);  // the table's key
    EXPECT_EQ(out.data_type, def->data_type);
    EXPECT_EQ(out.return_size, TSRL_PARAM_UNMODIFIED);
    // Even a value of size 0, such as the empty salt or the real, comes with a block that the
    // caller has to free.
    ASSERT_NE(out.data, nullptr);
    EXPECT_EQ(hex(bytes_of(out.data, out.data_size)), hex(r.want));
    if (out.data_type == TSRL_PARAM_UTF8_STRING) {
      // The terminator lies one past data_size and is not counted in it.
      EXPECT_EQ(static_cast<char*>(out.data)[out.data_size], '\0');
    }
    EXPECT_TRUE(no_errors());
    CRYPTO_free(out.data, __FILE__, __LINE__);
  }
}

// The values sit on both sides of the points where one more byte is needed, so a lost sign bit
// would show when the number is read back.
TEST_F(FromText, ParsedNumbersReadBackThroughTheGetters) {
  for (const char* v : {"0", "1", "-1", "127", "128", "-128", "-129", "32767", "-32768",
                        "2147483647", "-2147483648", "9223372036854775807"}) {
    SCOPED_TRACE(v);
    TSRL_PARAM out{};
    // A length of 0 is enough for a number, and the found pointer may be null.
    ASSERT_TRUE(TSRL_PARAM_allocate_from_text(&out, kTable, "int0", v, 0, nullptr));
    int64_t got = 0;
    ASSERT_TRUE(TSRL_PARAM_get_int64(&out, &got));
    EXPECT_EQ(got, std::stoll(v));
    CRYPTO_free(out.data, __FILE__, __LINE__);
  }
}

// A fixed width is a hard limit: int1 ends at 127 and -128, and 2^64 would need a ninth byte in
// uint8.
TEST_F(FromText, Refusals) {
  struct Row {
    const char* key;
    const char* value;
    int reason;  // 0: refused without an error entry
  } rows[] = {
      {"uint0", "-1", CRYPTO_R_INVALID_NEGATIVE_VALUE},
      {"int1", "128", CRYPTO_R_TOO_SMALL_BUFFER},
      {"int1", "-129", CRYPTO_R_TOO_SMALL_BUFFER},
      {"int4", "2147483648", CRYPTO_R_TOO_SMALL_BUFFER},
      {"uint8", "18446744073709551616", CRYPTO_R_TOO_SMALL_BUFFER},
      {"hextext", "41", ERR_R_PASSED_INVALID_ARGUMENT},
      {"hexsalt", "012", CRYPTO_R_ODD_NUMBER_OF_DIGITS},
      {"hexsalt", "01:2", CRYPTO_R_ODD_NUMBER_OF_DIGITS},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.key) + "=" + r.value);
    TSRL_PARAM out{};
    int found = 0;
    EXPECT_EQ(TSRL_PARAM_allocate_from_text(&out, kTable, r.key, r.value, 0, &found), 0);
    // The key was recognised although its value was refused, which lets a caller tell a bad value
    // from an unknown name.
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(raised(r.reason, "prepare_from_text"));
    EXPECT_EQ(out.data, nullptr);
  }
  TSRL_PARAM out{};
  // Digits the decoder refuses fail after the size was worked out.
  EXPECT_EQ(TSRL_PARAM_allocate_from_text(&out, kTable, "hexsalt", "0g", 2, nullptr), 0);
  EXPECT_EQ(take_errors().size(), 1u);
  // Two digits make an even count, but the separator splits the pair, so this one also fails in
  // the decoder.
  EXPECT_EQ(TSRL_PARAM_allocate_from_text(&out, kTable, "hexsalt", "0:1", 2, nullptr), 0);
  EXPECT_EQ(take_errors().size(), 1u);
  // Not numbers at all.
  EXPECT_EQ(TSRL_PARAM_allocate_from_text(&out, kTable, "int4", "abc", 3, nullptr), 0);
  // Empties the queue, so that the no_errors() check further down speaks for the calls after this
  // point.
  take_errors();
  // Unknown keys and missing arguments give no error entry.
  int found = 1;
  EXPECT_EQ(TSRL_PARAM_allocate_from_text(&out, kTable, "nokey", "1", 1, &found), 0);
  EXPECT_EQ(found, 0);
  // The bare prefix names no parameter, so it is treated like an unknown key.
  EXPECT_EQ(TSRL_PARAM_allocate_from_text(&out, kTable, "hex", "01", 2, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(TSRL_PARAM_allocate_from_text(nullptr, kTable, "int4", "1", 1, nullptr), 0);
  EXPECT_EQ(TSRL_PARAM_allocate_from_text(&out, nullptr, "int4", "1", 1, nullptr), 0);
  EXPECT_TRUE(no_errors());
  // The same record went through the refusals above and still holds no block, so there is nothing
  // to free.
  EXPECT_EQ(out.data, nullptr);
}

}  // namespace
}  // namespace tsrl::test::params
