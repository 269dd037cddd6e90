// Typed parameters: construction, lookup, the converting integer and real getters and setters,
// strings, pointers and big numbers.
#include "tessrel/params.h"

#include <cmath>
#include <limits>

#include "params_test_util.h"
#include "tessrel/bn.h"

namespace tsrl::test::params {
namespace {

using i128 = Wide;  // 128-bit expected values without a compiler extension
// Expected values such as 2^64 do not fit in 64 bits, hence the wide type.
constexpr i128 P2(int n) { return Wide::pow2(n); }

// The bytes of a double exactly as they lie in memory.
Bytes D(double d) { return bytes_of(&d, sizeof d); }
// The value v as w bytes in the host's order, with negative values in two's complement.
Bytes I(i128 v, size_t w) { return native_int(v, w); }

// A record over data; an empty value still has storage.
TSRL_PARAM record(uint32_t type, Bytes& data) {
  // Static, because the record still points at this byte after the function has returned. A null
  // pointer would not do, as the getters treat missing storage as an error, not as an empty value.
  static unsigned char none;
  // The record borrows the vector's storage, so the vector must outlive it and must not be resized
  // meanwhile.
  return TSRL_PARAM{"k", type, data.empty() ? &none : data.data(), data.size(),
                    TSRL_PARAM_UNMODIFIED};
}

// ---- construction and lookup ----

class Construct : public ParamsTest {};

// The variables stay uninitialised on purpose of the checks: the constructors are given addresses
// and sizes, and the test compares just those.
TEST_F(Construct, GivesTypeSizeAndUnmodifiedMark) {
  int i;
  unsigned u;
  long l;
  unsigned long ul;
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  size_t sz;
  time_t t;
  double d;
  // Seventeen matches no integer type, which shows that the size of a big number is passed through
  // as given.
  unsigned char bn[17];
  // For a UTF-8 string, size 0 asks the constructor to measure the text, so "hello" gives 5, while
  // an explicit 3 is kept. A null string with size 0 stays at 0.
  char text[] = "hello";
  // In a pointer record, data is the address of the pointer variable, not of the text it points
  // at, and the size is that of the text.
  char* tp = text;
  void* vp = nullptr;
  struct Row {
    TSRL_PARAM p;
    uint32_t type;
    void* data;
    size_t size;
  } rows[] = {
      {TSRL_PARAM_construct_int("a", &i), TSRL_PARAM_INTEGER, &i, sizeof i},
      {TSRL_PARAM_construct_uint("a", &u), TSRL_PARAM_UNSIGNED_INTEGER, &u, sizeof u},
      {TSRL_PARAM_construct_long("a", &l), TSRL_PARAM_INTEGER, &l, sizeof l},
      {TSRL_PARAM_construct_ulong("a", &ul), TSRL_PARAM_UNSIGNED_INTEGER, &ul, sizeof ul},
      {TSRL_PARAM_construct_int32("a", &i32), TSRL_PARAM_INTEGER, &i32, 4},
      {TSRL_PARAM_construct_uint32("a", &u32), TSRL_PARAM_UNSIGNED_INTEGER, &u32, 4},
      {TSRL_PARAM_construct_int64("a", &i64), TSRL_PARAM_INTEGER, &i64, 8},
      {TSRL_PARAM_construct_uint64("a", &u64), TSRL_PARAM_UNSIGNED_INTEGER, &u64, 8},
      {TSRL_PARAM_construct_size_t("a", &sz), TSRL_PARAM_UNSIGNED_INTEGER, &sz, sizeof sz},
      {TSRL_PARAM_construct_time_t("a", &t), TSRL_PARAM_INTEGER, &t, sizeof t},
      {TSRL_PARAM_construct_double("a", &d), TSRL_PARAM_REAL, &d, 8},
      {TSRL_PARAM_construct_BN("a", bn, sizeof bn), TSRL_PARAM_UNSIGNED_INTEGER, bn, 17},
      {TSRL_PARAM_construct_utf8_string("a", text, 0), TSRL_PARAM_UTF8_STRING, text, 5},
      {TSRL_PARAM_construct_utf8_string("a", text, 3), TSRL_PARAM_UTF8_STRING, text, 3},
      {TSRL_PARAM_construct_utf8_string("a", nullptr, 0), TSRL_PARAM_UTF8_STRING, nullptr, 0},
      {TSRL_PARAM_construct_utf8_ptr("a", &tp, 5), TSRL_PARAM_UTF8_PTR, &tp, 5},
      {TSRL_PARAM_construct_octet_string("a", bn, 4), TSRL_PARAM_OCTET_STRING, bn, 4},
      {TSRL_PARAM_construct_octet_ptr("a", &vp, 9), TSRL_PARAM_OCTET_PTR, &vp, 9},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(&r - rows);
    EXPECT_STREQ(r.p.key, "a");
    EXPECT_EQ(r.p.data_type, r.type);
    EXPECT_EQ(r.p.data, r.data);
    EXPECT_EQ(r.p.data_size, r.size);
    EXPECT_EQ(r.p.return_size, TSRL_PARAM_UNMODIFIED);
    // The unmodified mark in return_size is what tells a fresh record from one a setter has
    // written.
    EXPECT_FALSE(TSRL_PARAM_modified(&r.p));
  }
  const TSRL_PARAM end = TSRL_PARAM_construct_end();
  EXPECT_EQ(end.key, nullptr);
  EXPECT_EQ(end.data_type, 0u);
  EXPECT_EQ(end.data, nullptr);
  EXPECT_EQ(end.data_size, 0u);
  // The end record has 0 here, not the unmodified mark.
  EXPECT_EQ(end.return_size, 0u);
}

TEST_F(Construct, LocateMatchesExactlyAndTheFirstWins) {
  int a = 1, b = 2, c = 3;
  TSRL_PARAM arr[] = {TSRL_PARAM_construct_int("alpha", &a), TSRL_PARAM_construct_int("beta", &b),
                      TSRL_PARAM_construct_int("beta", &c), TSRL_PARAM_construct_end()};
  EXPECT_EQ(TSRL_PARAM_locate(arr, "alpha"), &arr[0]);
  // Two records share this key with different variables behind them; the lookup stops at the
  // earlier one.
  EXPECT_EQ(TSRL_PARAM_locate(arr, "beta"), &arr[1]);
  EXPECT_EQ(TSRL_PARAM_locate_const(arr, "beta"), &arr[1]);
  EXPECT_EQ(TSRL_PARAM_locate(arr, "Alpha"), nullptr);  // case matters
  EXPECT_EQ(TSRL_PARAM_locate(arr, "alph"), nullptr);
  // A null key or a null array counts as not found and puts no entry in the error queue.
  EXPECT_EQ(TSRL_PARAM_locate(arr, nullptr), nullptr);
  EXPECT_EQ(TSRL_PARAM_locate(nullptr, "alpha"), nullptr);
  EXPECT_EQ(TSRL_PARAM_locate_const(nullptr, "alpha"), nullptr);
  EXPECT_TRUE(no_errors());

  EXPECT_FALSE(TSRL_PARAM_modified(nullptr));
  // A setter marks the record as modified by storing a size in return_size, and its neighbours
  // keep their mark.
  ASSERT_TRUE(TSRL_PARAM_set_int(&arr[1], 9));
  EXPECT_EQ(b, 9);
  EXPECT_TRUE(TSRL_PARAM_modified(&arr[1]));
  EXPECT_FALSE(TSRL_PARAM_modified(&arr[0]));
  arr[3].return_size = 77;  // the terminator is not touched
  // Resets the records before the null key, so the odd value planted in the end record must
  // survive.
  TSRL_PARAM_set_all_unmodified(arr);
  EXPECT_FALSE(TSRL_PARAM_modified(&arr[1]));
  EXPECT_EQ(arr[3].return_size, 77u);
  TSRL_PARAM_set_all_unmodified(nullptr);
}

// ---- integer and real reads ----

struct Expect {
  int reason;  // 0: success with the value
  // One type holds the expected value for signed, unsigned and real destinations alike. The
  // largest, 2^64-1, needs 64 significant bits to be exact.
  long double value;
};
// Success with this value.
constexpr Expect V(long double v) { return {0, v}; }
// Failure with this reason; the value is then unused.
constexpr Expect R(int r) { return {r, 0}; }
constexpr int kNull = ERR_R_PASSED_NULL_PARAMETER;
constexpr int kTooSmallBuffer = CRYPTO_R_TOO_SMALL_BUFFER;
constexpr int kNotExact = CRYPTO_R_PARAM_CANNOT_BE_REPRESENTED_EXACTLY;
constexpr int kNegativeToUnsigned = CRYPTO_R_PARAM_UNSIGNED_INTEGER_NEGATIVE_VALUE_UNSUPPORTED;
constexpr int kTooLarge = CRYPTO_R_PARAM_VALUE_TOO_LARGE_FOR_DESTINATION;
constexpr int kNoRoomForNul = CRYPTO_R_NO_SPACE_FOR_TERMINATING_NULL;
constexpr int kIncompatibleType = CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE;
constexpr int kUnsupportedReal = CRYPTO_R_PARAM_UNSUPPORTED_FLOATING_POINT_FORMAT;

// One stored record and what comes out of it through five getters. The same row serves for the
// other getters too, picked by the width of their type.
struct ReadCase {
  const char* name;
  uint32_t type;
  Bytes data;
  Expect i32, u32, i64, u64, dbl;
};

constexpr uint32_t INT = TSRL_PARAM_INTEGER;
constexpr uint32_t UINT = TSRL_PARAM_UNSIGNED_INTEGER;
constexpr uint32_t REAL = TSRL_PARAM_REAL;

// A double has 53 significant bits. The conversions between integers and reals accept magnitudes
// strictly below 2^53, so 2^53-1 passes and 2^53 is refused although a double could hold it.
const long double kTwo53 = 9007199254740992.0L;

// The names give the type, the width in bytes and the value. Integers of 4 and 8 bytes convert to
// every destination in range, while other widths reach the integer getters but not the double one.
// The widths tried run from 0 to 16 bytes, and a record of no bytes at all reads as 0.
std::vector<ReadCase> read_cases() {
  // NaN is neither integral nor in range, so the integer getters have to refuse it while the
  // double getter passes it on.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // What counts is the value and not the width: -3 stored in 16 bytes reads as int32, while 2^64
  // in the same width fits nowhere. The reasons differ by destination. A real that cannot become
  // an int32 is reported as too large, even 3.5, where the other integer getters call it not
  // exact. A negative integer read as unsigned has a reason of its own, but a negative real read
  // as unsigned is again not exact.
  return {
      {"int4 -5", INT, I(-5, 4), V(-5), R(kNegativeToUnsigned), V(-5), R(kNegativeToUnsigned),
       V(-5)},
      {"int8 2^31", INT, I(P2(31), 8), R(kTooLarge), V(2147483648.0L), V(2147483648.0L),
       V(2147483648.0L), V(2147483648.0L)},
      {"int8 -1", INT, I(-1, 8), V(-1), R(kNegativeToUnsigned), V(-1), R(kNegativeToUnsigned),
       V(-1)},
      {"int8 2^32", INT, I(P2(32), 8), R(kTooLarge), R(kTooLarge), V(4294967296.0L),
       V(4294967296.0L), V(4294967296.0L)},
      {"int8 2^53", INT, I(P2(53), 8), R(kTooLarge), R(kTooLarge), V(kTwo53), V(kTwo53),
       R(kNotExact)},
      {"int8 2^53-1", INT, I(P2(53) - 1, 8), R(kTooLarge), R(kTooLarge), V(kTwo53 - 1),
       V(kTwo53 - 1), V(kTwo53 - 1)},
      {"int8 -2^53", INT, I(-P2(53), 8), R(kTooLarge), R(kNegativeToUnsigned), V(-kTwo53),
       R(kNegativeToUnsigned), R(kNotExact)},
      {"int8 min", INT, I(-P2(63), 8), R(kTooLarge), R(kNegativeToUnsigned),
       V(-9223372036854775808.0L), R(kNegativeToUnsigned), R(kNotExact)},
      {"uint4 2^31", UINT, I(P2(31), 4), R(kTooLarge), V(2147483648.0L), V(2147483648.0L),
       V(2147483648.0L), V(2147483648.0L)},
      {"uint8 7", UINT, I(7, 8), V(7), V(7), V(7), V(7), V(7)},
      {"uint8 2^63", UINT, I(P2(63), 8), R(kTooLarge), R(kTooLarge), R(kTooLarge),
       V(9223372036854775808.0L), R(kNotExact)},
      {"uint8 2^53", UINT, I(P2(53), 8), R(kTooLarge), R(kTooLarge), V(kTwo53), V(kTwo53),
       R(kNotExact)},
      {"uint8 2^53-1", UINT, I(P2(53) - 1, 8), R(kTooLarge), R(kTooLarge), V(kTwo53 - 1),
       V(kTwo53 - 1), V(kTwo53 - 1)},
      // Other widths go through the general conversion.
      {"int2 -2", INT, I(-2, 2), V(-2), R(kNegativeToUnsigned), V(-2), R(kNegativeToUnsigned),
       R(kIncompatibleType)},
      {"int2 32767", INT, I(32767, 2), V(32767), V(32767), V(32767), V(32767),
       R(kIncompatibleType)},
      {"int16 -3", INT, I(-3, 16), V(-3), R(kNegativeToUnsigned), V(-3), R(kNegativeToUnsigned),
       R(kIncompatibleType)},
      {"int16 2^64", INT, I(P2(64), 16), R(kTooLarge), R(kTooLarge), R(kTooLarge), R(kTooLarge),
       R(kIncompatibleType)},
      {"int9 2^63", INT, I(P2(63), 9), R(kTooLarge), R(kTooLarge), R(kTooLarge),
       V(9223372036854775808.0L), R(kIncompatibleType)},
      {"int0", INT, Bytes{}, V(0), V(0), V(0), V(0), R(kIncompatibleType)},
      {"uint1 200", UINT, I(200, 1), V(200), V(200), V(200), V(200), R(kIncompatibleType)},
      {"uint3 max", UINT, I(0xFFFFFF, 3), V(0xFFFFFF), V(0xFFFFFF), V(0xFFFFFF), V(0xFFFFFF),
       R(kIncompatibleType)},
      {"uint9 2^64-1", UINT, I(P2(64) - 1, 9), R(kTooLarge), R(kTooLarge), R(kTooLarge),
       V(18446744073709551615.0L), R(kIncompatibleType)},
      {"uint16 2^64", UINT, I(P2(64), 16), R(kTooLarge), R(kTooLarge), R(kTooLarge), R(kTooLarge),
       R(kIncompatibleType)},
      // Reals convert only when integral and in range.
      {"real 3.5", REAL, D(3.5), R(kTooLarge), R(kNotExact), R(kNotExact), R(kNotExact), V(3.5)},
      {"real -1", REAL, D(-1), V(-1), R(kNotExact), V(-1), R(kNotExact), V(-1)},
      {"real 2^31", REAL, D(2147483648.0), R(kTooLarge), V(2147483648.0L), V(2147483648.0L),
       V(2147483648.0L), V(2147483648.0L)},
      {"real -2^31", REAL, D(-2147483648.0), V(-2147483648.0L), R(kNotExact), V(-2147483648.0L),
       R(kNotExact), V(-2147483648.0L)},
      {"real 2^32", REAL, D(4294967296.0), R(kTooLarge), R(kNotExact), V(4294967296.0L),
       V(4294967296.0L), V(4294967296.0L)},
      {"real 2^63", REAL, D(9223372036854775808.0), R(kTooLarge), R(kNotExact), R(kNotExact),
       V(9223372036854775808.0L), V(9223372036854775808.0L)},
      {"real -2^63", REAL, D(-9223372036854775808.0), R(kTooLarge), R(kNotExact),
       V(-9223372036854775808.0L), R(kNotExact), V(-9223372036854775808.0L)},
      {"real 2^64", REAL, D(18446744073709551616.0), R(kTooLarge), R(kNotExact), R(kNotExact),
       R(kNotExact), V(18446744073709551616.0L)},
      {"real nan", REAL, D(nan), R(kTooLarge), R(kNotExact), R(kNotExact), R(kNotExact), V(nan)},
      {"real4", REAL, Bytes(4), R(kUnsupportedReal), R(kUnsupportedReal), R(kUnsupportedReal),
       R(kUnsupportedReal), R(kUnsupportedReal)},
      {"int8 as text", TSRL_PARAM_UTF8_STRING, I(1, 8), R(kIncompatibleType), R(kIncompatibleType),
       R(kIncompatibleType), R(kIncompatibleType), R(kIncompatibleType)},
      {"octets", TSRL_PARAM_OCTET_STRING, I(1, 4), R(kIncompatibleType), R(kIncompatibleType),
       R(kIncompatibleType), R(kIncompatibleType), R(kIncompatibleType)},
  };
}

// Runs one getter on one row and checks the result, the variable, the error queue and that the
// record is unchanged. F is deduced from the getter, while T has to be named by the caller.
template <typename T, typename F>
void check_read(const ReadCase& c, const char* fn, F getter, const Expect& e) {
  SCOPED_TRACE(std::string(c.name) + " via " + fn);
  // The record needs writable storage, so it gets a copy; the row keeps the untouched bytes for
  // the comparison at the end.
  Bytes data = c.data;
  TSRL_PARAM p = record(c.type, data);
  // A recognisable start value that no row expects, so a getter that writes nothing cannot pass as
  // a success, nor one that writes on failure go unnoticed.
  T v = static_cast<T>(42);
  const int r = getter(&p, &v);
  if (e.reason == 0) {
    EXPECT_EQ(r, 1);
    // NaN is unequal even to itself, so the plain comparison would fail for a correct result.
    if (std::isnan(static_cast<double>(e.value)))
      EXPECT_TRUE(std::isnan(static_cast<double>(v)));
    else
      EXPECT_EQ(static_cast<long double>(v), e.value);
    EXPECT_TRUE(no_errors());
  } else {
    EXPECT_EQ(r, 0);
    EXPECT_EQ(v, static_cast<T>(42));  // a failed read leaves the variable alone
    EXPECT_TRUE(raised(e.reason));
  }
  EXPECT_EQ(data, c.data);  // getters never change the record
  EXPECT_EQ(p.return_size, TSRL_PARAM_UNMODIFIED);
}

class Read : public ParamsTest {};

TEST_F(Read, ConvertsWithinRangeAndReportsEachFailure) {
  // The temporary vector lives until the loop ends, so the references into it stay valid.
  for (const ReadCase& c : read_cases()) {
    check_read<int32_t>(c, "int32", TSRL_PARAM_get_int32, c.i32);
    check_read<uint32_t>(c, "uint32", TSRL_PARAM_get_uint32, c.u32);
    check_read<int64_t>(c, "int64", TSRL_PARAM_get_int64, c.i64);
    check_read<uint64_t>(c, "uint64", TSRL_PARAM_get_uint64, c.u64);
    check_read<double>(c, "double", TSRL_PARAM_get_double, c.dbl);
  }
}

// Getters named after C types must behave like the fixed-width getter of the same size. A long has
// 8 bytes on common 64-bit Unix systems and 4 on Windows, so the expected column is chosen at run
// time from sizeof.
TEST_F(Read, PerTypeEntriesFollowTheWidthOfTheirType) {
  for (const ReadCase& c : read_cases()) {
    const Expect& sgn = sizeof(long) == 8 ? c.i64 : c.i32;
    const Expect& uns = sizeof(unsigned long) == 8 ? c.u64 : c.u32;
    // This pairing takes int and unsigned to have 4 bytes.
    check_read<int>(c, "int", TSRL_PARAM_get_int, c.i32);
    check_read<unsigned>(c, "uint", TSRL_PARAM_get_uint, c.u32);
    check_read<long>(c, "long", TSRL_PARAM_get_long, sgn);
    check_read<unsigned long>(c, "ulong", TSRL_PARAM_get_ulong, uns);
    check_read<size_t>(c, "size_t", TSRL_PARAM_get_size_t, sizeof(size_t) == 8 ? c.u64 : c.u32);
    check_read<time_t>(c, "time_t", TSRL_PARAM_get_time_t, sizeof(time_t) == 8 ? c.i64 : c.i32);
  }
}

// The function recorded with an error shows which path the value took. The 2-byte and 16-byte
// integers go through shared helpers, which report under their own names, while a real is handled
// in the getter itself.
TEST_F(Read, ErrorsNameTheFunctionThatFoundThem) {
  Bytes neg2 = I(-2, 2), big = I(P2(64), 16), real = D(3.5);
  TSRL_PARAM p = record(INT, neg2);
  uint32_t u;
  int64_t i64;
  int i;
  EXPECT_FALSE(TSRL_PARAM_get_uint32(&p, &u));
  EXPECT_TRUE(raised(kNegativeToUnsigned, "unsigned_from_signed"));
  p = record(INT, big);
  EXPECT_FALSE(TSRL_PARAM_get_int64(&p, &i64));
  EXPECT_TRUE(raised(kTooLarge, "copy_integer"));
  p = record(REAL, real);
  EXPECT_FALSE(TSRL_PARAM_get_int(&p, &i));
  // The entry is recorded for the per-type getter that was called, not for the int32 one.
  EXPECT_TRUE(raised(kTooLarge, "TSRL_PARAM_get_int"));
}

TEST_F(Read, NullRecordVariableOrStorage) {
  Bytes data = I(1, 4);
  TSRL_PARAM p = record(INT, data);
  // Claims 4 bytes but has no storage. For the getters that is an error; the setters take missing
  // storage as a question about the size.
  TSRL_PARAM nodata = TSRL_PARAM{"k", INT, nullptr, 4, TSRL_PARAM_UNMODIFIED};
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  double d;
  EXPECT_FALSE(TSRL_PARAM_get_int32(nullptr, &i32));
  EXPECT_TRUE(raised(kNull, "TSRL_PARAM_get_int32"));
  EXPECT_FALSE(TSRL_PARAM_get_uint32(&p, nullptr));
  EXPECT_TRUE(raised(kNull));
  EXPECT_FALSE(TSRL_PARAM_get_int64(&nodata, &i64));
  EXPECT_TRUE(raised(kNull));
  EXPECT_FALSE(TSRL_PARAM_get_uint64(&nodata, &u64));
  EXPECT_TRUE(raised(kNull));
  EXPECT_FALSE(TSRL_PARAM_get_double(&nodata, &d));
  EXPECT_TRUE(raised(kNull));
  EXPECT_FALSE(TSRL_PARAM_get_long(&p, nullptr));
  // The null check is also made in the named entry, so the entry carries that name.
  EXPECT_TRUE(raised(kNull, "TSRL_PARAM_get_long"));
  (void)u32;
}

// ---- integer and real writes ----

enum class Setter { I32, U32, I64, U64, DBL };

// Lets one table drive five setters of different signatures. The value is cast to the setter's own
// type, so a row must hold a value that type can represent: converting an out-of-range real to an
// integer is undefined.
int call_setter(Setter s, TSRL_PARAM* p, long double v) {
  switch (s) {
    case Setter::I32:
      return TSRL_PARAM_set_int32(p, static_cast<int32_t>(v));
    case Setter::U32:
      return TSRL_PARAM_set_uint32(p, static_cast<uint32_t>(v));
    case Setter::I64:
      return TSRL_PARAM_set_int64(p, static_cast<int64_t>(v));
    case Setter::U64:
      return TSRL_PARAM_set_uint64(p, static_cast<uint64_t>(v));
    case Setter::DBL:
      return TSRL_PARAM_set_double(p, static_cast<double>(v));
  }
  // The enumerators above all return, so this serves an invalid one. It equals neither 0 nor 1,
  // the two results the tests expect.
  return -1;
}

struct WriteCase {
  Setter setter;
  long double value;
  uint32_t type;
  size_t size;
  int reason;  // 0: success
  // Checked on failure as well. A value that does not fit reports the size of the setter's own
  // type, so 128 from an int32 into one byte gives 4. A type that cannot take the value at all
  // gives 0, except that the double setter still reports 8 for an integer record of an unsupported
  // width.
  size_t return_size;
  Bytes stored;  // checked on success
};

// Limits of the record are met from both sides, for example 2^32-1 and 2^32 in 4 unsigned bytes. A
// signed record must keep its top bit clear for positive values: 40000 is 0x9C40, so it fails in 2
// signed bytes and fits in 2 unsigned ones, and 2^64-1 needs 9 signed bytes.
std::vector<WriteCase> write_cases() {
  using S = Setter;
  // Long double literals, so that sums such as t64 - 1 are worked out in that type before
  // call_setter casts them.
  const long double t31 = 2147483648.0L, t32 = 4294967296.0L, t63 = 9223372036854775808.0L;
  const long double t64 = 18446744073709551616.0L;
  // A negative value written to an unsigned record is a type mismatch here, unlike the reading
  // side with its own reason. From a double, a value past the end of a 4-byte record is too large,
  // but at the limit of an 8-byte record, such as 2^64 unsigned or 2^63 signed, it is reported as
  // not exact.
  return {
      {S::I32, -1, INT, 1, 0, 1, {0xFF}},
      {S::I32, 128, INT, 1, kTooLarge, 4, {}},
      {S::I32, -5, INT, 4, 0, 4, I(-5, 4)},
      {S::I32, -5, INT, 8, 0, 8, I(-5, 8)},  // sign-extended
      {S::I32, 5, UINT, 4, 0, 4, I(5, 4)},
      {S::I32, -1, UINT, 4, kIncompatibleType, 0, {}},
      {S::I32, -1, UINT, 2, kIncompatibleType, 0, {}},
      {S::I32, 7, REAL, 8, 0, 8, D(7)},
      {S::I32, 7, REAL, 4, kUnsupportedReal, 8, {}},
      {S::I32, 7, TSRL_PARAM_UTF8_STRING, 8, kIncompatibleType, 0, {}},
      {S::I32, -2, INT, 2, 0, 2, I(-2, 2)},
      {S::I32, 40000, INT, 2, kTooLarge, 4, {}},
      {S::U32, t31, INT, 4, kTooLarge, 4, {}},
      {S::U32, t31, INT, 8, 0, 8, I(P2(31), 8)},
      {S::U32, 7, UINT, 8, 0, 8, I(7, 8)},
      {S::U32, 40000, INT, 2, kTooLarge, 4, {}},  // the sign bit of a signed record must stay clear
      {S::U32, 40000, UINT, 2, 0, 2, I(40000, 2)},
      {S::U32, 9, REAL, 8, 0, 8, D(9)},
      {S::U32, 9, TSRL_PARAM_OCTET_PTR, 8, kIncompatibleType, 0, {}},
      {S::I64, t31, INT, 4, kTooLarge, 8, {}},
      {S::I64, -t31, INT, 4, 0, 4, I(-P2(31), 4)},
      {S::I64, t32 - 1, UINT, 4, 0, 4, I(P2(32) - 1, 4)},
      {S::I64, t32, UINT, 4, kTooLarge, 8, {}},
      {S::I64, -1, UINT, 8, kIncompatibleType, 0, {}},
      {S::I64, -5, UINT, 3, kIncompatibleType, 0, {}},
      {S::I64, 5, UINT, 3, 0, 3, I(5, 3)},
      {S::I64, -1, INT, 16, 0, 16, I(-1, 16)},
      {S::I64, kTwo53, REAL, 8, kNotExact, 8, {}},
      {S::I64, -(kTwo53 - 1), REAL, 8, 0, 8, D(-9007199254740991.0)},
      {S::I64, 1, REAL, 2, kUnsupportedReal, 8, {}},
      {S::U64, t63, INT, 8, kTooLarge, 8, {}},
      {S::U64, t63 - 1, INT, 8, 0, 8, I(P2(63) - 1, 8)},
      {S::U64, t31, INT, 4, kTooLarge, 8, {}},
      {S::U64, t31 - 1, INT, 4, 0, 4, I(P2(31) - 1, 4)},
      {S::U64, t32, UINT, 4, kTooLarge, 8, {}},
      {S::U64, t32 - 1, UINT, 4, 0, 4, I(P2(32) - 1, 4)},
      {S::U64, t64 - 1, INT, 9, 0, 9, I(P2(64) - 1, 9)},
      {S::U64, t64 - 1, UINT, 5, kTooLarge, 8, {}},
      {S::U64, kTwo53, REAL, 8, kNotExact, 8, {}},
      {S::U64, kTwo53 - 1, REAL, 8, 0, 8, D(9007199254740991.0)},
      {S::DBL, 2.5, REAL, 8, 0, 8, D(2.5)},
      {S::DBL, 2.5, REAL, 4, kUnsupportedReal, 8, {}},
      {S::DBL, 3, UINT, 4, 0, 4, I(3, 4)},
      {S::DBL, 3.5, UINT, 4, kNotExact, 8, {}},
      {S::DBL, -1, UINT, 4, kNotExact, 8, {}},
      {S::DBL, t32, UINT, 4, kTooLarge, 8, {}},
      {S::DBL, t63, UINT, 8, 0, 8, I(P2(63), 8)},
      {S::DBL, t64, UINT, 8, kNotExact, 8, {}},
      {S::DBL, 1, UINT, 2, kIncompatibleType, 8, {}},
      {S::DBL, -t31, INT, 4, 0, 4, I(-P2(31), 4)},
      {S::DBL, t31, INT, 4, kTooLarge, 8, {}},
      {S::DBL, -t63, INT, 8, 0, 8, I(-P2(63), 8)},
      {S::DBL, t63, INT, 8, kNotExact, 8, {}},
      {S::DBL, 0.5, INT, 8, kNotExact, 8, {}},
      {S::DBL, 1, INT, 2, kIncompatibleType, 8, {}},
      {S::DBL, 1, TSRL_PARAM_OCTET_STRING, 8, kIncompatibleType, 0, {}},
  };
}

class Write : public ParamsTest {};

TEST_F(Write, StoresConvertedValuesAndReportsTheSizeNeeded) {
  int row = 0;
  for (const WriteCase& c : write_cases()) {
    SCOPED_TRACE(row++);
    // The filler makes unwritten bytes visible: -5 stored into 8 bytes must replace the whole
    // record with its sign extension, not just the lower half.
    Bytes data(c.size, 0xAA);
    TSRL_PARAM p = record(c.type, data);
    const int r = call_setter(c.setter, &p, c.value);
    // Stands before the branch because the size is part of the contract for failures too; the
    // caller learns from it how much room to provide.
    EXPECT_EQ(p.return_size, c.return_size);
    if (c.reason == 0) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(hex(data), hex(c.stored));
      EXPECT_TRUE(no_errors());
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_TRUE(raised(c.reason));
    }
  }
}

// A 2-byte record is no width the setters handle themselves, so the error comes from the shared
// copying helper, whichever setter was called.
TEST_F(Write, GeneralWritesNameTheirFunction) {
  Bytes two(2);
  TSRL_PARAM p = record(INT, two);
  EXPECT_FALSE(TSRL_PARAM_set_int32(&p, 40000));
  EXPECT_TRUE(raised(kTooLarge, "copy_integer"));
  EXPECT_FALSE(TSRL_PARAM_set_uint(&p, 40000));
  EXPECT_TRUE(raised(kTooLarge, "copy_integer"));
  EXPECT_FALSE(TSRL_PARAM_set_size_t(nullptr, 1));
  // A null record is caught in the entry itself, before there is a type or width to look at.
  EXPECT_TRUE(raised(kNull, "TSRL_PARAM_set_size_t"));
}

// One signed 4-byte and one unsigned 8-byte record take values from setters of both wider and
// narrower types. A write into p8 has to fill the upper bytes as well.
TEST_F(Write, PerTypeEntriesFollowTheWidthOfTheirType) {
  Bytes four(4), eight(8);
  TSRL_PARAM p4 = record(INT, four), p8 = record(UINT, eight);
  ASSERT_TRUE(TSRL_PARAM_set_int(&p4, -7));
  EXPECT_EQ(four, I(-7, 4));
  ASSERT_TRUE(TSRL_PARAM_set_long(&p4, -8));
  // Where long has 8 bytes this is a narrowing write, allowed because -8 fits in 4 bytes.
  EXPECT_EQ(four, I(-8, 4));
  // The size reported on success is the record's, not that of the value's type.
  EXPECT_EQ(p4.return_size, 4u);
  ASSERT_TRUE(TSRL_PARAM_set_time_t(&p4, 1700000000));
  EXPECT_EQ(four, I(1700000000, 4));
  ASSERT_TRUE(TSRL_PARAM_set_uint(&p8, 9u));
  EXPECT_EQ(eight, I(9, 8));
  EXPECT_EQ(p8.return_size, 8u);
  ASSERT_TRUE(TSRL_PARAM_set_size_t(&p8, SIZE_MAX));
  // Where size_t has 4 bytes the upper half of the record must become zero.
  EXPECT_EQ(eight, I(SIZE_MAX, 8));
  ASSERT_TRUE(TSRL_PARAM_set_ulong(&p8, 11ul));
  EXPECT_EQ(eight, I(11, 8));
  // A value of a 64-bit type beyond 32 bits does not fit a 4-byte record.
  EXPECT_FALSE(TSRL_PARAM_set_int64(&p4, int64_t{1} << 40));
  EXPECT_TRUE(raised(kTooLarge, "TSRL_PARAM_set_int64"));
  // With a 4-byte long the cast would cut 2^40 down to 0, which fits, so the refusal can be tested
  // just where long has 8 bytes.
  if constexpr (sizeof(long) == 8) {
    EXPECT_FALSE(TSRL_PARAM_set_long(&p4, static_cast<long>(int64_t{1} << 40)));
    EXPECT_TRUE(raised(kTooLarge, "TSRL_PARAM_set_long"));
  }
}

// A record with null data is a size query: the setter stores nothing, returns 1 and leaves the
// size in return_size. A caller can then allocate that much and call again. The size depends on
// the record's type as well as on the value: an int32 asks for 4 bytes in an integer record and 8
// in a real one.
TEST_F(Write, WithoutStorageEverySetterReportsTheSizeItNeeds) {
  auto query = [](uint32_t type) {
    return TSRL_PARAM{"k", type, nullptr, 0, TSRL_PARAM_UNMODIFIED};
  };
  BIGNUM* bn = BN_new();
  // 255 fills one unsigned byte but needs a second one for the sign, so the two big-number rows
  // expect 1 and 2.
  ASSERT_TRUE(bn && BN_set_word(bn, 255));
  unsigned char octets[9] = {};
  struct Row {
    uint32_t type;
    // Lambdas without captures convert to this plain function pointer, so the octets and the
    // number are passed in as arguments and rows ignore what they do not use.
    int (*set)(TSRL_PARAM*, const void*, BIGNUM*);
    size_t size;
  } rows[] = {
      {INT, [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_int32(p, 1); }, 4},
      {UINT, [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_int32(p, 1); }, 4},
      {REAL, [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_int32(p, 1); }, 8},
      {INT, [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_uint32(p, 1); }, 4},
      {REAL, [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_uint32(p, 1); }, 8},
      {INT, [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_int64(p, 1); }, 8},
      {UINT, [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_uint64(p, 1); }, 8},
      {INT, [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_double(p, 1); }, 8},
      {REAL, [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_double(p, 1); }, 8},
      {TSRL_PARAM_UTF8_STRING,
       [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_utf8_string(p, "hello"); },
       5},
      // The query answers before the type is checked.
      {TSRL_PARAM_OCTET_STRING,
       [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_utf8_string(p, "hello"); },
       5},
      {TSRL_PARAM_OCTET_STRING,
       [](TSRL_PARAM* p, const void* o, BIGNUM*) { return TSRL_PARAM_set_octet_string(p, o, 9); },
       9},
      {INT, [](TSRL_PARAM* p, const void*, BIGNUM* b) { return TSRL_PARAM_set_BN(p, b); }, 2},
      {UINT, [](TSRL_PARAM* p, const void*, BIGNUM* b) { return TSRL_PARAM_set_BN(p, b); }, 1},
      {TSRL_PARAM_UTF8_PTR,
       [](TSRL_PARAM* p, const void*, BIGNUM*) { return TSRL_PARAM_set_utf8_ptr(p, "abc"); }, 3},
      {TSRL_PARAM_OCTET_PTR,
       [](TSRL_PARAM* p, const void* o, BIGNUM*) {
         return TSRL_PARAM_set_octet_ptr(p, const_cast<void*>(o), 9);
       },
       9},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(&r - rows);
    TSRL_PARAM p = query(r.type);
    // Success is expected even where the record's type does not match the setter, as in the text
    // written to an octet record.
    EXPECT_EQ(r.set(&p, octets, bn), 1);
    EXPECT_EQ(p.return_size, r.size);
    EXPECT_TRUE(no_errors());
  }
  // A negative value has no size in an unsigned record.
  TSRL_PARAM p = query(UINT);
  // The query is refused here because no size would make the value fit; asking for more room
  // cannot help.
  EXPECT_FALSE(TSRL_PARAM_set_int32(&p, -1));
  EXPECT_TRUE(raised(kIncompatibleType));
  BN_free(bn);
}

// ---- strings and pointers ----

class Strings : public ParamsTest {};

// The last argument is the size of the caller's buffer. The getter must check it both against the
// stored size and for the terminator, and the two failures have different reasons.
TEST_F(Strings, Utf8ReadTerminatesWithinTheCallersBuffer) {
  char data[5] = {'a', 'b', 'c', 0, 0};
  TSRL_PARAM p = TSRL_PARAM_construct_utf8_string("s", data, 5);
  char buf[8];
  char* out = buf;
  // A non-zero filler, so the terminator seen below must have been written by the getter.
  std::memset(buf, 'x', sizeof buf);
  // The record has 5 bytes but its text ends after 3, so the terminator goes to index 3 and a
  // 5-byte buffer is enough.
  ASSERT_TRUE(TSRL_PARAM_get_utf8_string(&p, &out, 5));
  EXPECT_STREQ(buf, "abc");  // the text found within the first 5 bytes

  std::memcpy(data, "abcde", 5);
  // All 5 bytes are text now. They fit in the buffer, but the terminator would be the sixth.
  EXPECT_FALSE(TSRL_PARAM_get_utf8_string(&p, &out, 5));
  EXPECT_TRUE(raised(kNoRoomForNul, "TSRL_PARAM_get_utf8_string"));
  ASSERT_TRUE(TSRL_PARAM_get_utf8_string(&p, &out, 6));
  EXPECT_STREQ(buf, "abcde");
  // Four bytes cannot even hold the value, so the shared copy step refuses before the terminator
  // matters.
  EXPECT_FALSE(TSRL_PARAM_get_utf8_string(&p, &out, 4));
  EXPECT_TRUE(raised(kTooSmallBuffer, "get_string_internal"));

  char* alloc = nullptr;
  // A null pointer in alloc asks the getter to allocate. The size 0 is then no limit, and the
  // block belongs to the caller.
  ASSERT_TRUE(TSRL_PARAM_get_utf8_string(&p, &alloc, 0));
  EXPECT_STREQ(alloc, "abcde");
  CRYPTO_free(alloc, __FILE__, __LINE__);
  EXPECT_TRUE(no_errors());
}

TEST_F(Strings, ReadsCheckTypeAndArguments) {
  unsigned char bytes[3] = {1, 2, 3};
  TSRL_PARAM oct = TSRL_PARAM_construct_octet_string("o", bytes, 3);
  char* out = nullptr;
  EXPECT_FALSE(TSRL_PARAM_get_utf8_string(&oct, &out, 0));
  EXPECT_TRUE(raised(kIncompatibleType, "get_string_internal"));
  EXPECT_FALSE(TSRL_PARAM_get_utf8_string(nullptr, &out, 0));
  EXPECT_TRUE(raised(kNull, "get_string_internal"));
  // The record is also of the wrong type, yet the null argument is what gets reported, so that
  // check comes first.
  EXPECT_FALSE(TSRL_PARAM_get_utf8_string(&oct, nullptr, 0));
  EXPECT_TRUE(raised(kNull));

  // The length is reported even when the copy then fails.
  size_t len = 0;
  unsigned char small[2];
  void* sp = small;
  // With a non-null pointer in sp the getter copies into that buffer, up to the 2 bytes it is told
  // about, and does not allocate.
  EXPECT_FALSE(TSRL_PARAM_get_octet_string(&oct, &sp, sizeof small, &len));
  EXPECT_TRUE(raised(kTooSmallBuffer));
  EXPECT_EQ(len, 3u);
  len = 0;
  ASSERT_TRUE(TSRL_PARAM_get_octet_string(&oct, nullptr, 0, &len));  // length only
  EXPECT_EQ(len, 3u);
  void* copy = nullptr;
  len = 0;
  ASSERT_TRUE(TSRL_PARAM_get_octet_string(&oct, &copy, 0, &len));
  EXPECT_EQ(bytes_of(copy, 3), Bytes({1, 2, 3}));
  CRYPTO_free(copy, __FILE__, __LINE__);

  // The record states 4 bytes without storage. The call fails, but the stated length still reaches
  // the caller.
  TSRL_PARAM nodata = TSRL_PARAM_construct_octet_string("o", nullptr, 4);
  len = 0;
  EXPECT_FALSE(TSRL_PARAM_get_octet_string(&nodata, nullptr, 0, &len));
  EXPECT_TRUE(raised(kNull));
  EXPECT_EQ(len, 4u);

  // An empty value still gets a buffer of its own.
  TSRL_PARAM empty = TSRL_PARAM_construct_octet_string("o", bytes, 0);
  // The block from the earlier read has been freed; without this reset the getter would take the
  // stale pointer for a buffer to fill.
  copy = nullptr;
  ASSERT_TRUE(TSRL_PARAM_get_octet_string(&empty, &copy, 0, &len));
  // A caller can treat an empty value like a full one and free the block in both cases.
  EXPECT_NE(copy, nullptr);
  EXPECT_EQ(len, 0u);
  CRYPTO_free(copy, __FILE__, __LINE__);
}

// The terminator is an extra: it is written if a byte is left over and is not counted in
// return_size. A value that exactly fills the record is still a success.
TEST_F(Strings, WritesCopyAndTerminateWhenRoomRemains) {
  char buf[6];
  std::memset(buf, 'x', sizeof buf);
  TSRL_PARAM p = TSRL_PARAM_construct_utf8_string("s", buf, 6);
  ASSERT_TRUE(TSRL_PARAM_set_utf8_string(&p, "abc"));
  EXPECT_EQ(p.return_size, 3u);
  // The string is built with an explicit length because of the zero inside. The two x after it
  // show that nothing is written beyond the terminator.
  EXPECT_EQ(std::string(buf, 6), std::string("abc\0xx", 6));
  // Shrinks the record while the buffer keeps its 6 bytes, so a write past the record would show
  // in the comparison.
  p.data_size = 3;
  std::memset(buf, 'x', sizeof buf);
  ASSERT_TRUE(TSRL_PARAM_set_utf8_string(&p, "abc"));  // exactly full: no terminator
  EXPECT_EQ(std::string(buf, 6), "abcxxx");
  EXPECT_FALSE(TSRL_PARAM_set_utf8_string(&p, "abcd"));
  EXPECT_TRUE(raised(kTooSmallBuffer, "set_string_internal"));
  EXPECT_EQ(p.return_size, 4u);  // the size the caller must provide
  EXPECT_FALSE(TSRL_PARAM_set_utf8_string(&p, nullptr));
  EXPECT_TRUE(raised(kNull, "TSRL_PARAM_set_utf8_string"));

  unsigned char oct[4] = {};
  TSRL_PARAM o = TSRL_PARAM_construct_octet_string("o", oct, 4);
  const unsigned char v[3] = {7, 8, 9};
  ASSERT_TRUE(TSRL_PARAM_set_octet_string(&o, v, 3));
  EXPECT_EQ(bytes_of(oct, 4), Bytes({7, 8, 9, 0}));
  EXPECT_EQ(o.return_size, 3u);
  EXPECT_FALSE(TSRL_PARAM_set_utf8_string(&o, "ab"));
  EXPECT_TRUE(raised(kIncompatibleType, "set_string_internal"));
  // A null source is refused even with length 0, so an empty octet string has to be written from a
  // real pointer.
  EXPECT_FALSE(TSRL_PARAM_set_octet_string(&o, nullptr, 0));
  EXPECT_TRUE(raised(kNull));
}

// Setting a pointer record stores the address and copies no text, so what it points at must
// outlive its use.
TEST_F(Strings, PointersAreStoredAndReadBack) {
  const char* text_ptr = nullptr;
  // The setter writes through data into text_ptr. The size 0 does not hinder that; the length goes
  // to return_size.
  TSRL_PARAM up = {"u", TSRL_PARAM_UTF8_PTR, &text_ptr, 0, TSRL_PARAM_UNMODIFIED};
  ASSERT_TRUE(TSRL_PARAM_set_utf8_ptr(&up, "hello"));
  EXPECT_STREQ(text_ptr, "hello");
  EXPECT_EQ(up.return_size, 5u);
  // Null is a legal pointer value here, with length 0, while the copying string setter refuses it.
  ASSERT_TRUE(TSRL_PARAM_set_utf8_ptr(&up, nullptr));
  EXPECT_EQ(up.return_size, 0u);
  EXPECT_EQ(text_ptr, nullptr);
  text_ptr = "xyz";
  up.data_size = 3;
  const char* got = nullptr;
  ASSERT_TRUE(TSRL_PARAM_get_utf8_ptr(&up, &got));
  EXPECT_EQ(got, text_ptr);

  unsigned char bytes[4] = {1, 2, 3, 4};
  void* ptr = nullptr;
  TSRL_PARAM op = TSRL_PARAM_construct_octet_ptr("o", &ptr, 0);
  ASSERT_TRUE(TSRL_PARAM_set_octet_ptr(&op, bytes, 4));
  EXPECT_EQ(ptr, bytes);
  EXPECT_EQ(op.return_size, 4u);
  // The reader takes the length from data_size, while the setter reported it in return_size, so
  // the test carries it over before reading.
  op.data_size = 4;
  const void* gp = nullptr;
  size_t len = 0;
  ASSERT_TRUE(TSRL_PARAM_get_octet_ptr(&op, &gp, &len));
  EXPECT_EQ(gp, bytes);
  EXPECT_EQ(len, 4u);

  EXPECT_FALSE(TSRL_PARAM_set_utf8_ptr(&op, "x"));
  EXPECT_TRUE(raised(kIncompatibleType, "set_ptr_internal"));
  // The size was recorded before the type was checked, so a refused write still shows the length
  // of "x". The integer setters leave 0 on a mismatch.
  EXPECT_EQ(op.return_size, 1u);
  EXPECT_FALSE(TSRL_PARAM_get_octet_ptr(&up, &gp, &len));
  EXPECT_TRUE(raised(kIncompatibleType, "get_ptr_internal"));
  EXPECT_FALSE(TSRL_PARAM_get_utf8_ptr(&up, nullptr));
  EXPECT_TRUE(raised(kNull, "get_ptr_internal"));
  EXPECT_FALSE(TSRL_PARAM_set_octet_ptr(nullptr, bytes, 1));
  EXPECT_TRUE(raised(kNull, "TSRL_PARAM_set_octet_ptr"));
}

// These getters hand out an address inside the caller's data and copy nothing. For a pointer
// record that is the stored pointer; for a string record it is the storage itself.
TEST_F(Strings, StringPointerReadsAcceptBothForms) {
  const char* text = "hello";
  TSRL_PARAM up = {"u", TSRL_PARAM_UTF8_PTR, &text, 5, TSRL_PARAM_UNMODIFIED};
  char inplace[] = "world";
  TSRL_PARAM us = TSRL_PARAM_construct_utf8_string("u", inplace, 0);
  const char* got = nullptr;
  ASSERT_TRUE(TSRL_PARAM_get_utf8_string_ptr(&up, &got));
  EXPECT_EQ(got, text);
  ASSERT_TRUE(TSRL_PARAM_get_utf8_string_ptr(&us, &got));
  EXPECT_EQ(got, inplace);
  EXPECT_TRUE(no_errors());  // the failed pointer attempt left nothing behind

  unsigned char bytes[3] = {1, 2, 3};
  const void* bp = bytes;
  TSRL_PARAM op = {"o", TSRL_PARAM_OCTET_PTR, &bp, 3, TSRL_PARAM_UNMODIFIED};
  TSRL_PARAM os = TSRL_PARAM_construct_octet_string("o", bytes, 2);
  const void* gv = nullptr;
  size_t len = 0;
  ASSERT_TRUE(TSRL_PARAM_get_octet_string_ptr(&op, &gv, &len));
  EXPECT_EQ(gv, bytes);
  // The lengths 3 and 2 come from the records, not from the 3-byte array both of them refer to.
  EXPECT_EQ(len, 3u);
  ASSERT_TRUE(TSRL_PARAM_get_octet_string_ptr(&os, &gv, &len));
  EXPECT_EQ(gv, bytes);
  EXPECT_EQ(len, 2u);
  EXPECT_TRUE(no_errors());

  // Neither form: one error, from the string attempt.
  EXPECT_FALSE(TSRL_PARAM_get_utf8_string_ptr(&os, &got));
  EXPECT_TRUE(raised(kIncompatibleType, "get_string_ptr_internal"));
  EXPECT_FALSE(TSRL_PARAM_get_octet_string_ptr(&us, &gv, &len));
  EXPECT_TRUE(raised(kIncompatibleType, "get_string_ptr_internal"));
}

// ---- big numbers ----

class BigNumbers : public ParamsTest {
 protected:
  // Makes a number the fixture owns, so a test can write bn(5) inside a call without freeing it.
  // BN_set_word takes an unsigned magnitude, so the sign is set separately. INT64_MIN must not be
  // passed, since negating it overflows.
  BIGNUM* bn(int64_t v) {
    BIGNUM* b = BN_new();
    EXPECT_TRUE(b && BN_set_word(b, static_cast<BN_ULONG>(v < 0 ? -v : v)));
    if (v < 0) BN_set_negative(b, 1);
    owned_.push_back(b);
    return b;
  }
  void TearDown() override {
    for (BIGNUM* b : owned_) BN_free(b);
    // The override replaces the base version, so it has to be called explicitly.
    ParamsTest::TearDown();
  }
  std::vector<BIGNUM*> owned_;
};

// Spare bytes are filled to match the sign: -2 in 3 bytes is extended with 0xFF, and 0x0102 in 4
// bytes with zeros. 255 does not fit one signed byte, because 0xFF would read back as -1, and the
// reported size is then 2. A negative number in an unsigned record reports 0, whereas the real
// record is refused with 8, its own size, already reported.
TEST_F(BigNumbers, SetPadsToTheWholeRecordInHostOrder) {
  struct Row {
    int64_t value;
    uint32_t type;
    size_t size;
    int reason;
    size_t return_size;
    Bytes stored;
  } rows[] = {
      {0, INT, 4, 0, 4, I(0, 4)},
      {0x0102, UINT, 4, 0, 4, I(0x0102, 4)},
      {255, INT, 2, 0, 2, I(255, 2)},
      {255, INT, 1, kTooSmallBuffer, 2, {}},  // a sign byte is needed
      {255, UINT, 1, 0, 1, {0xFF}},
      {-2, INT, 3, 0, 3, I(-2, 3)},
      {-129, INT, 2, 0, 2, I(-129, 2)},
      {-2, UINT, 4, kIncompatibleType, 0, {}},
      {5, REAL, 8, kIncompatibleType, 8, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(&r - rows);
    // Stale filler left in the padding would make the comparison fail.
    Bytes data(r.size, 0xAA);
    TSRL_PARAM p = record(r.type, data);
    const int ok = TSRL_PARAM_set_BN(&p, bn(r.value));
    EXPECT_EQ(p.return_size, r.return_size);
    if (r.reason == 0) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(hex(data), hex(r.stored));
      EXPECT_TRUE(no_errors());
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_TRUE(raised(r.reason, "TSRL_PARAM_set_BN"));
    }
  }
  EXPECT_FALSE(TSRL_PARAM_set_BN(nullptr, bn(1)));
  EXPECT_TRUE(raised(kNull));
}

// The record's type decides how the bytes are read: the unsigned one as a plain magnitude with
// leading zeros, the signed one as two's complement, where -300 is 0xFED4 in 2 bytes.
TEST_F(BigNumbers, GetReadsMagnitudeOrTwosComplement) {
  Bytes u = I(0x010203, 5), s = I(-300, 2);
  TSRL_PARAM pu = record(UINT, u), ps = record(INT, s);
  // A null pointer asks the getter to create the number, which the caller then frees.
  BIGNUM* out = nullptr;
  ASSERT_TRUE(TSRL_PARAM_get_BN(&pu, &out));
  EXPECT_EQ(BN_cmp(out, bn(0x010203)), 0);
  BIGNUM* reused = out;
  ASSERT_TRUE(TSRL_PARAM_get_BN(&ps, &out));
  EXPECT_EQ(out, reused);  // the number already there is reused
  EXPECT_EQ(BN_cmp(out, bn(-300)), 0);
  BN_free(out);

  Bytes d = D(1);
  TSRL_PARAM pr = record(REAL, d);
  out = nullptr;
  EXPECT_FALSE(TSRL_PARAM_get_BN(&pr, &out));
  auto errs = take_errors();
  // The cause is recorded first, followed by a second entry for the big-number failure, so
  // raised() with its one reason is not used here.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].reason, kIncompatibleType);
  EXPECT_EQ(errs[1].reason, ERR_R_BN_LIB);
  // A failed read creates no number, so nothing has to be freed on this path.
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(TSRL_PARAM_get_BN(&pu, nullptr));
  EXPECT_TRUE(raised(kNull, "TSRL_PARAM_get_BN"));
}

// Tries the values in signed records of 1 to 12 bytes. Narrow ones may refuse, as 128 needs 2
// bytes and 0xFFFFFFFF needs 5 because of the sign; that is skipped here, and what was accepted
// must read back unchanged.
TEST_F(BigNumbers, RoundTripThroughRecordsOfEveryWidth) {
  for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{127}, int64_t{-128}, int64_t{128},
                    int64_t{0xFFFFFFFF}, -int64_t{0xFFFFFFFF}}) {
    for (size_t width = 1; width <= 12; ++width) {
      SCOPED_TRACE(testing::Message() << v << " in " << width);
      Bytes data(width);
      TSRL_PARAM p = record(INT, data);
      const bool fits = TSRL_PARAM_set_BN(&p, bn(v)) == 1;
      // Drops the entry left by a refused width, so it does not build up over the loop.
      take_errors();
      if (!fits) continue;
      // Checks the stored bytes as well, since a setter and a getter with the same mistake in byte
      // order would still agree with each other.
      EXPECT_EQ(data, I(v, width));
      BIGNUM* back = nullptr;
      ASSERT_TRUE(TSRL_PARAM_get_BN(&p, &back));
      EXPECT_EQ(BN_cmp(back, bn(v)), 0);
      BN_free(back);
      int64_t i64;
      // Up to 8 bytes the integer getter must agree with the big-number one; the wider records are
      // compared as big numbers.
      if (width <= 8) {
        ASSERT_TRUE(TSRL_PARAM_get_int64(&p, &i64));
        EXPECT_EQ(i64, v);
      }
    }
  }
}

}  // namespace
// A real 0.0 (and -0.0, which is at least 0 too) reads as zero through every integer getter; the
// largest real below 2^64 still reads as an unsigned 64-bit integer.
TEST_F(Read, RealZeroAndTheTopOfTheUnsigned64Range) {
  // Doubles just below 2^64 are 2^11 apart, so 2^64-2048 is the last one an unsigned 64-bit
  // integer can take; the next is 2^64 itself. The sign of -0.0 is not checked, because it
  // compares equal to 0.
  const ReadCase cases[] = {
      {"real 0.0", REAL, D(0.0), V(0), V(0), V(0), V(0), V(0)},
      {"real -0.0", REAL, D(-0.0), V(0), V(0), V(0), V(0), V(0)},
      {"real 2^64-2^11", REAL, D(18446744073709549568.0), R(kTooLarge), R(kNotExact), R(kNotExact),
       V(18446744073709549568.0L), V(18446744073709549568.0L)},
  };
  for (const ReadCase& c : cases) {
    check_read<int32_t>(c, "int32", TSRL_PARAM_get_int32, c.i32);
    check_read<uint32_t>(c, "uint32", TSRL_PARAM_get_uint32, c.u32);
    check_read<int64_t>(c, "int64", TSRL_PARAM_get_int64, c.i64);
    check_read<uint64_t>(c, "uint64", TSRL_PARAM_get_uint64, c.u64);
    check_read<double>(c, "double", TSRL_PARAM_get_double, c.dbl);
  }
}

}  // namespace tsrl::test::params
