// The parameter builder: layout of the one allocation, every kind of entry, secure values, reuse
// and the build-or-set helpers.
#include "tessrel/param_build.h"

#include "alloc_probe.h"
#include "host/fake.h"
#include "internal/params.h"
#include "internal/runtime.h"
#include "internal/stack.h"
#include "params_test_util.h"
#include "support/err_peek.h"
#include "tessrel/bn.h"

namespace tsrl::test::params {
namespace {

// An opener whose allocations go through the probe, so that block sizes can be checked.
class SizedAllocations : public ::testing::Test {
 protected:
  // The probe functions are installed before the task registers, so that allocations from that
  // point on are recorded with their sizes. The guard needs the opener's data, hence the opener
  // comes first.
  void SetUp() override {
    opener_.emplace();
    guard_.emplace(opener_->data());
    ASSERT_EQ(CRYPTO_set_mem_functions(probe_malloc, probe_realloc, probe_free), 1);
    ASSERT_EQ(opener_->register_task(), 0u);
  }
  // Runs in the reverse order of SetUp: the guard refers to the opener's data and has to go before
  // the opener itself.
  void TearDown() override {
    opener_->release_task();
    guard_.reset();
    opener_.reset();
    host::fake::reset();
  }
  // Gives the size that was requested for a live block, or 0 for an address the probe does not
  // know, which then fails the comparison with any real size.
  static size_t size_of(const void* p) {
    auto it = g_sizes.find(const_cast<void*>(p));
    return it == g_sizes.end() ? 0 : it->second;
  }

 private:
  // Both are optional so that SetUp and TearDown decide when they start and end, and not the
  // construction of the fixture.
  std::optional<tsrl::test::Opener> opener_;
  std::optional<tsrl::frame::DataBaseGuard> guard_;
};

TEST_F(SizedAllocations, EmptyBuilderGivesTheTerminatorAlone) {
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  ASSERT_TRUE(bld);
  TSRL_PARAM* p = TSRL_PARAM_BLD_to_param(bld);
  ASSERT_TRUE(p);
  EXPECT_EQ(size_of(p), round8(sizeof(TSRL_PARAM)));
  EXPECT_EQ(p[0].key, nullptr);
  EXPECT_EQ(p[0].data_type, static_cast<uint32_t>(TSRL_PARAM_ALLOCATED_END));
  // The terminator's data and size fields describe the block for secure values, so they are empty
  // when there is none.
  EXPECT_EQ(p[0].data, nullptr);
  EXPECT_EQ(p[0].data_size, 0u);
  EXPECT_EQ(p[0].return_size, 0u);
  TSRL_PARAM_free(p);
  TSRL_PARAM_BLD_free(bld);
}

TEST_F(SizedAllocations, TextValuesTakeWholeBlocksWithTheirTerminator) {
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  ASSERT_TRUE(TSRL_PARAM_BLD_push_utf8_string(bld, "a", "ab", 0));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_utf8_string(bld, "b", "abcdefgh", 0));
  TSRL_PARAM* p = TSRL_PARAM_BLD_to_param(bld);
  ASSERT_TRUE(p);
  // Three records: the two entries and the terminator. The values follow them in the same
  // allocation.
  const size_t records = round8(3 * sizeof(TSRL_PARAM));
  EXPECT_EQ(size_of(p), records + 8 + 16);  // 3 bytes in one block, 9 bytes in two
  auto* base = reinterpret_cast<unsigned char*>(p);
  // Values are laid out in push order straight after the records, each starting on an 8-byte
  // boundary, so the second one begins 8 bytes behind the first.
  EXPECT_EQ(static_cast<unsigned char*>(p[0].data), base + records);
  EXPECT_EQ(static_cast<unsigned char*>(p[1].data), base + records + 8);
  EXPECT_STREQ(static_cast<char*>(p[0].data), "ab");
  EXPECT_STREQ(static_cast<char*>(p[1].data), "abcdefgh");
  // The size of a text leaves out the terminator, although room for it was allocated and it is
  // written.
  EXPECT_EQ(p[0].data_size, 2u);
  EXPECT_EQ(p[1].data_size, 8u);
  EXPECT_EQ(p[1].data_type, static_cast<uint32_t>(TSRL_PARAM_UTF8_STRING));
  EXPECT_EQ(p[1].return_size, TSRL_PARAM_UNMODIFIED);
  TSRL_PARAM_free(p);
  TSRL_PARAM_BLD_free(bld);
}

// Fixture that owns a builder, the last array made with build() and the numbers made with bn().
// Tests that free any of these themselves must reset the pointer or clear the list, or TearDown
// frees them again.
class Builder : public ParamsTest {
 protected:
  void SetUp() override {
    ParamsTest::SetUp();
    bld = TSRL_PARAM_BLD_new();
    ASSERT_TRUE(bld);
  }
  void TearDown() override {
    TSRL_PARAM_free(params);
    TSRL_PARAM_BLD_free(bld);
    // The numbers are released after the builder, so a BIGNUM that was pushed stays valid for as
    // long as the builder exists.
    for (BIGNUM* b : bns) BN_free(b);
    ParamsTest::TearDown();
  }
  // Frees the array of the call before, so a result is valid just until the next build(). A test
  // that needs two arrays at once calls TSRL_PARAM_BLD_to_param directly for one of them.
  TSRL_PARAM* build() {
    TSRL_PARAM_free(params);
    params = TSRL_PARAM_BLD_to_param(bld);
    return params;
  }
  // Sets the magnitude first and the sign afterwards, as BN_set_word takes an unsigned word. The
  // smallest int64_t cannot be passed, since its negation overflows. The fixture keeps ownership
  // of the result.
  BIGNUM* bn(int64_t v, bool secure = false) {
    BIGNUM* b = secure ? BN_secure_new() : BN_new();
    EXPECT_TRUE(b && BN_set_word(b, static_cast<BN_ULONG>(v < 0 ? -v : v)));
    if (v < 0) BN_set_negative(b, 1);
    bns.push_back(b);
    return b;
  }
  TSRL_PARAM_BLD* bld = nullptr;
  TSRL_PARAM* params = nullptr;
  std::vector<BIGNUM*> bns;
};

// The limits of each type are pushed, so a value that passed through a narrower or differently
// signed type on the way would come out changed.
TEST_F(Builder, FixedSizeNumbersKeepTheirTypeAndWidth) {
  ASSERT_TRUE(TSRL_PARAM_BLD_push_int(bld, "int", -1));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_uint(bld, "uint", 7u));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_long(bld, "long", -70000L));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_ulong(bld, "ulong", 70000UL));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_int32(bld, "i32", INT32_MIN));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_uint32(bld, "u32", UINT32_MAX));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_int64(bld, "i64", INT64_MIN));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_uint64(bld, "u64", UINT64_MAX));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_size_t(bld, "size", SIZE_MAX));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_time_t(bld, "time", 1700000000));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_double(bld, "dbl", 1.5));
  TSRL_PARAM* p = build();
  ASSERT_TRUE(p);
  struct Row {
    const char* key;
    uint32_t type;
    size_t size;
    Bytes value;
  } rows[] = {
      {"int", TSRL_PARAM_INTEGER, sizeof(int), native_int(-1, sizeof(int))},
      {"uint", TSRL_PARAM_UNSIGNED_INTEGER, sizeof(unsigned), native_int(7, sizeof(unsigned))},
      {"long", TSRL_PARAM_INTEGER, sizeof(long), native_int(-70000, sizeof(long))},
      {"ulong", TSRL_PARAM_UNSIGNED_INTEGER, sizeof(unsigned long),
       native_int(70000, sizeof(long))},
      {"i32", TSRL_PARAM_INTEGER, 4, native_int(INT32_MIN, 4)},
      {"u32", TSRL_PARAM_UNSIGNED_INTEGER, 4, native_int(UINT32_MAX, 4)},
      {"i64", TSRL_PARAM_INTEGER, 8, native_int(INT64_MIN, 8)},
      {"u64", TSRL_PARAM_UNSIGNED_INTEGER, 8, native_int(UINT64_MAX, 8)},
      {"size", TSRL_PARAM_UNSIGNED_INTEGER, sizeof(size_t), native_int(SIZE_MAX, sizeof(size_t))},
      {"time", TSRL_PARAM_INTEGER, sizeof(time_t), native_int(1700000000, sizeof(time_t))},
  };
  int i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_STREQ(p[i].key, r.key);  // push order
    EXPECT_EQ(p[i].data_type, r.type);
    ASSERT_EQ(p[i].data_size, r.size);
    // Narrow values start on an 8-byte boundary as well; a 4-byte integer thus occupies a whole
    // block while its data_size stays 4.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p[i].data) % 8, 0u);
    EXPECT_EQ(bytes_of(p[i].data, r.size), r.value);
    ++i;
  }
  double d = 0;
  // The double has no row in the table above and is read back through its getter instead.
  ASSERT_TRUE(TSRL_PARAM_get_double(TSRL_PARAM_locate(p, "dbl"), &d));
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(TSRL_PARAM_locate(p, "dbl")->data_type, static_cast<uint32_t>(TSRL_PARAM_REAL));
  // Eleven entries were pushed, so index 11 must be the terminator.
  EXPECT_EQ(p[11].key, nullptr);
}

TEST_F(Builder, BigNumbersTakeTheirByteLengthOrThePaddedSize) {
  // Sizes follow the magnitude. Zero still takes one byte, and a negative number gets one byte
  // more than its magnitude, so -1 is FF FF and -0x8000 takes three bytes. 0x80000001 is pushed as
  // unsigned and stays at four bytes despite its high bit.
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld, "zero", bn(0)));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld, "minus1", bn(-1)));
  // A null number is accepted as an entry without data, whereas the padded form turns it into
  // zeros of the requested size.
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld, "null", nullptr));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld, "big", bn(0x80000001)));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld, "neg", bn(-0x8000)));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN_pad(bld, "pad", bn(1), 32));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN_pad(bld, "nullpad", nullptr, 12));
  TSRL_PARAM* p = build();
  ASSERT_TRUE(p);
  struct Row {
    uint32_t type;
    Bytes value;
  } rows[] = {
      {TSRL_PARAM_UNSIGNED_INTEGER, {0x00}},
      {TSRL_PARAM_INTEGER, {0xFF, 0xFF}},
      {TSRL_PARAM_UNSIGNED_INTEGER, {}},
      {TSRL_PARAM_UNSIGNED_INTEGER, native_int(0x80000001, 4)},
      {TSRL_PARAM_INTEGER, native_int(-0x8000, 3)},
      {TSRL_PARAM_UNSIGNED_INTEGER, native_int(1, 32)},
      {TSRL_PARAM_UNSIGNED_INTEGER, Bytes(12, 0)},
  };
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(p[i].key);
    EXPECT_EQ(p[i].data_type, rows[i].type);
    ASSERT_EQ(p[i].data_size, rows[i].value.size());
    EXPECT_EQ(bytes_of(p[i].data, p[i].data_size), rows[i].value);
  }
  // 31 zero bytes and then 1, most significant first.
  Bytes be(31, 0);
  be.push_back(1);
  // Compares the padded number with a value converted from big-endian bytes, so that the check
  // holds for either byte order of the platform.
  EXPECT_EQ(bytes_of(p[5].data, 32), native_from_be(be));
  // Starting from null makes the getter allocate the number, which then belongs to the test and is
  // freed below.
  BIGNUM* back = nullptr;
  ASSERT_TRUE(TSRL_PARAM_get_BN(&p[4], &back));
  EXPECT_EQ(BN_cmp(back, bn(-0x8000)), 0);
  BN_free(back);
}

TEST_F(Builder, BigNumberPushFailures) {
  EXPECT_FALSE(TSRL_PARAM_BLD_push_BN_pad(bld, "k", bn(1), 0));
  EXPECT_TRUE(raised(CRYPTO_R_TOO_SMALL_BUFFER));
  // 0x10000 needs three bytes, one more than the size given.
  EXPECT_FALSE(TSRL_PARAM_BLD_push_BN_pad(bld, "k", bn(0x10000), 2));
  EXPECT_TRUE(raised(CRYPTO_R_TOO_SMALL_BUFFER));
  // The padded form refuses a negative number instead of writing a two's-complement value of
  // some other size.
  EXPECT_FALSE(TSRL_PARAM_BLD_push_BN_pad(bld, "k", bn(-5), 8));
  auto errs = take_errors();
  // Exactly one error is expected, so a second one from a layer further down would fail the test.
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].reason, ERR_R_UNSUPPORTED);
  EXPECT_EQ(errs[0].data, "Negative big numbers are unsupported for TSRL_PARAM_UNSIGNED_INTEGER");
  // Failed pushes leave nothing behind.
  TSRL_PARAM* p = build();
  ASSERT_TRUE(p);
  EXPECT_EQ(p[0].key, nullptr);
}

TEST_F(Builder, StringsAndPointers) {
  char text[] = "pointed";
  unsigned char octets[] = {1, 2, 3};
  // The explicit length cuts the text to "hello"; a length of 0, as used for "up" below, stands
  // for the whole string, giving 7 for "pointed".
  ASSERT_TRUE(TSRL_PARAM_BLD_push_utf8_string(bld, "s", "hello world", 5));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_octet_string(bld, "o", octets, 3));
  // An octet string without data is allowed and comes out as 10 zero bytes.
  ASSERT_TRUE(TSRL_PARAM_BLD_push_octet_string(bld, "zeros", nullptr, 10));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_utf8_ptr(bld, "up", text, 0));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_octet_ptr(bld, "op", octets, 3));
  octets[0] = 9;  // strings are copied when the array is made
  TSRL_PARAM* p = build();
  ASSERT_TRUE(p);
  EXPECT_EQ(std::string(static_cast<char*>(p[0].data)), "hello");
  EXPECT_EQ(p[0].data_size, 5u);
  EXPECT_EQ(bytes_of(p[1].data, 3), Bytes({9, 2, 3}));
  EXPECT_EQ(bytes_of(p[2].data, 10), Bytes(10, 0));
  const char* up = nullptr;
  ASSERT_TRUE(TSRL_PARAM_get_utf8_ptr(&p[3], &up));
  // Pointer entries hand back the original address and copy nothing, so the caller's text must
  // outlive the array.
  EXPECT_EQ(up, text);
  EXPECT_EQ(p[3].data_size, 7u);
  const void* op = nullptr;
  size_t len = 0;
  ASSERT_TRUE(TSRL_PARAM_get_octet_ptr(&p[4], &op, &len));
  EXPECT_EQ(op, octets);
  EXPECT_EQ(len, 3u);
}

TEST_F(Builder, SecureNumbersGoToTheirOwnBlock) {
  // The fixture's builder is freed first so that its blocks are not part of the starting count
  // that the test returns to at the end.
  TSRL_PARAM_BLD_free(bld);
  const size_t before = host::fake::pool_live_blocks(tsrl::cmt::opener_pool());
  bld = TSRL_PARAM_BLD_new();
  ASSERT_TRUE(TSRL_PARAM_BLD_push_int(bld, "plain", 5));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld, "secret", bn(0x123456, true)));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN_pad(bld, "secret2", bn(7, true), 20));
  TSRL_PARAM* p = build();
  ASSERT_TRUE(p);
  const TSRL_PARAM& end = p[3];
  EXPECT_EQ(end.data_type, static_cast<uint32_t>(TSRL_PARAM_ALLOCATED_END));
  ASSERT_NE(end.data, nullptr);
  // 3 bytes are rounded up to 8 and 20 to 24. The terminator carries the address and size of this
  // block, which lets TSRL_PARAM_free find it from the array alone.
  EXPECT_EQ(end.data_size, 8u + 24u);
  auto* sec = static_cast<unsigned char*>(end.data);
  EXPECT_EQ(p[1].data, sec);
  EXPECT_EQ(p[2].data, sec + 8);
  EXPECT_EQ(bytes_of(p[1].data, 3), native_int(0x123456, 3));
  EXPECT_EQ(bytes_of(p[2].data, 20), native_int(7, 20));
  auto* base = reinterpret_cast<unsigned char*>(p);
  // The plain integer stays in the main allocation, directly after the four records.
  EXPECT_EQ(p[0].data, base + round8(4 * sizeof(TSRL_PARAM)));
  // Everything is released by hand before the count is compared, and the pointers and the list are
  // reset so that TearDown does not free them a second time.
  TSRL_PARAM_free(p);
  params = nullptr;
  for (BIGNUM* b : bns) BN_free(b);
  bns.clear();
  TSRL_PARAM_BLD_free(bld);
  bld = nullptr;
  EXPECT_EQ(host::fake::pool_live_blocks(tsrl::cmt::opener_pool()), before);
}

TEST_F(Builder, IsEmptiedByEachArrayAndReusable) {
  ASSERT_TRUE(TSRL_PARAM_BLD_push_int(bld, "a", 1));
  // Made without build(), because the fixture's next build() would free it; the first array has to
  // survive the second one.
  TSRL_PARAM* first = TSRL_PARAM_BLD_to_param(bld);
  ASSERT_TRUE(first);
  ASSERT_TRUE(TSRL_PARAM_BLD_push_uint(bld, "b", 2));
  TSRL_PARAM* second = build();
  ASSERT_TRUE(second);
  EXPECT_STREQ(first[0].key, "a");
  EXPECT_EQ(first[1].key, nullptr);
  EXPECT_STREQ(second[0].key, "b");
  EXPECT_EQ(second[1].key, nullptr);
  TSRL_PARAM_free(first);
}

TEST_F(Builder, AFailedAllocationLeavesTheBuilderAsItWas) {
  ASSERT_TRUE(TSRL_PARAM_BLD_push_int(bld, "a", 1));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_utf8_string(bld, "s", "text", 0));
  host::fake::fail_pool_alloc_after(0);
  // The entries stay in the builder when the array cannot be allocated, so the caller can retry
  // without pushing them again.
  EXPECT_EQ(TSRL_PARAM_BLD_to_param(bld), nullptr);
  host::fake::fail_pool_alloc_after(-1);
  take_errors();
  TSRL_PARAM* p = build();
  ASSERT_TRUE(p);
  EXPECT_STREQ(p[0].key, "a");
  EXPECT_STREQ(static_cast<char*>(p[1].data), "text");
}

TEST_F(Builder, AFailedNumberPushIsAnAllocationFailureNotANullParameter) {
  // Earlier errors are cleared so that the reason found below can come just from this push.
  take_errors();
  host::fake::fail_pool_alloc_after(0);
  EXPECT_FALSE(TSRL_PARAM_BLD_push_int(bld, "a", 1));
  host::fake::fail_pool_alloc_after(-1);
  // The reason tells the caller that memory ran out; a null-parameter error would wrongly blame
  // the arguments.
  EXPECT_TRUE(raised(ERR_R_MALLOC_FAILURE));
}

TEST_F(Builder, NullBuilder) {
  EXPECT_FALSE(TSRL_PARAM_BLD_push_int(nullptr, "a", 1));
  EXPECT_TRUE(raised(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_FALSE(TSRL_PARAM_BLD_push_BN(nullptr, "a", bn(1)));
  EXPECT_TRUE(raised(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(TSRL_PARAM_BLD_to_param(nullptr), nullptr);
  EXPECT_TRUE(raised(ERR_R_PASSED_NULL_PARAMETER));
  // Freeing a null builder is allowed and needs no check by the caller.
  TSRL_PARAM_BLD_free(nullptr);
}

// ---- build-or-set helpers ----

TEST_F(Builder, BuildSetPushesIntoABuilder) {
  unsigned char oct[2] = {5, 6};
  // With a builder given, the helper pushes a new entry and the array argument may be null. The
  // test below uses the opposite combination.
  ASSERT_TRUE(tsrl_param_build_set_int(bld, nullptr, "i", -3));
  ASSERT_TRUE(tsrl_param_build_set_long(bld, nullptr, "l", 4));
  ASSERT_TRUE(tsrl_param_build_set_utf8_string(bld, nullptr, "s", "str"));
  ASSERT_TRUE(tsrl_param_build_set_octet_string(bld, nullptr, "o", oct, 2));
  ASSERT_TRUE(tsrl_param_build_set_bn(bld, nullptr, "b", bn(300)));
  ASSERT_TRUE(tsrl_param_build_set_bn_pad(bld, nullptr, "p", bn(300), 6));
  TSRL_PARAM* p = build();
  ASSERT_TRUE(p);
  int i = 0;
  ASSERT_TRUE(TSRL_PARAM_get_int(&p[0], &i));
  EXPECT_EQ(i, -3);
  EXPECT_EQ(p[1].data_size, sizeof(long));
  EXPECT_STREQ(static_cast<char*>(p[2].data), "str");
  EXPECT_EQ(bytes_of(p[3].data, 2), Bytes({5, 6}));
  // 300 is 0x012C and takes two bytes unpadded, while the padded form below keeps all 6.
  EXPECT_EQ(bytes_of(p[4].data, p[4].data_size), native_int(300, 2));
  EXPECT_EQ(bytes_of(p[5].data, p[5].data_size), native_int(300, 6));
}

TEST_F(Builder, BuildSetWritesIntoAnArray) {
  int i = 0;
  long l = 0;
  char s[8] = {};
  unsigned char o[4] = {}, b[4] = {}, pad[8];
  // The pattern shows how far the padded write goes: five bytes of the number, and pad[5] still
  // 0xAA.
  std::memset(pad, 0xAA, sizeof pad);
  TSRL_PARAM arr[] = {TSRL_PARAM_construct_int("i", &i),
                      TSRL_PARAM_construct_long("l", &l),
                      TSRL_PARAM_construct_utf8_string("s", s, sizeof s),
                      TSRL_PARAM_construct_octet_string("o", o, sizeof o),
                      TSRL_PARAM_construct_BN("b", b, sizeof b),
                      TSRL_PARAM_construct_BN("p", pad, sizeof pad),
                      TSRL_PARAM_construct_end()};
  const unsigned char oct[2] = {5, 6};
  ASSERT_TRUE(tsrl_param_build_set_int(nullptr, arr, "i", -3));
  ASSERT_TRUE(tsrl_param_build_set_long(nullptr, arr, "l", 4));
  ASSERT_TRUE(tsrl_param_build_set_utf8_string(nullptr, arr, "s", "str"));
  ASSERT_TRUE(tsrl_param_build_set_octet_string(nullptr, arr, "o", oct, 2));
  ASSERT_TRUE(tsrl_param_build_set_bn(nullptr, arr, "b", bn(300)));
  ASSERT_TRUE(tsrl_param_build_set_bn_pad(nullptr, arr, "p", bn(300), 5));
  EXPECT_EQ(i, -3);
  EXPECT_EQ(l, 4);
  EXPECT_STREQ(s, "str");
  // Two bytes are copied; the zeros behind them were there before.
  EXPECT_EQ(bytes_of(o, 4), Bytes({5, 6, 0, 0}));
  // The unpadded setter fills the whole 4-byte record, in contrast to the padded one, which
  // narrows the record to the size asked for.
  EXPECT_EQ(bytes_of(b, 4), native_int(300, 4));
  // Narrowed to exactly the size asked for and padded to it.
  EXPECT_EQ(arr[5].data_size, 5u);
  EXPECT_EQ(bytes_of(pad, 5), native_int(300, 5));
  EXPECT_EQ(pad[5], 0xAA);

  // A key the array lacks is success and changes nothing.
  ASSERT_TRUE(tsrl_param_build_set_bn_pad(nullptr, arr, "absent", bn(1), 64));
  ASSERT_TRUE(tsrl_param_build_set_int(nullptr, arr, "absent", 1));
  EXPECT_TRUE(no_errors());
  // A record smaller than the padded size fails.
  EXPECT_FALSE(tsrl_param_build_set_bn_pad(nullptr, arr, "b", bn(1), 5));
  const char* file = nullptr;
  int line = 0;
  // The error is peeked at first, so that it is still in the queue for raised() below. The file
  // name shows that the helper itself noticed the size and not the setter it would have called.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error_line(&file, &line)), CRYPTO_R_TOO_SMALL_BUFFER);
  EXPECT_TRUE(tsrl::test::raised_in(file, "crypto/param_build_set.cc")) << file;
  EXPECT_TRUE(raised(CRYPTO_R_TOO_SMALL_BUFFER));
  // The setter's own failure comes through.
  EXPECT_FALSE(tsrl_param_build_set_utf8_string(nullptr, arr, "o", "x"));
  EXPECT_TRUE(raised(CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE));
}

TEST_F(Builder, MultiKeyPairsNamesWithNumbers) {
  auto* stk = tsrl::sk_new_null<const BIGNUM>();
  ASSERT_TRUE(stk);
  // The stack merely borrows the numbers: freeing it at the end leaves them to the fixture, which
  // owns what bn() returns.
  ASSERT_GT(tsrl::sk_push(stk, static_cast<const BIGNUM*>(bn(11))), 0);
  ASSERT_GT(tsrl::sk_push(stk, static_cast<const BIGNUM*>(nullptr)), 0);  // skipped
  ASSERT_GT(tsrl::sk_push(stk, static_cast<const BIGNUM*>(bn(33))), 0);
  ASSERT_GT(tsrl::sk_push(stk, static_cast<const BIGNUM*>(bn(44))), 0);
  // Names and numbers are matched by position: n1 gets 11, n2 meets the null number and is
  // skipped, n3 gets 33. The fourth name is null, so 44 is not stored and "n5" is not reached.
  const char* names[] = {"n1", "n2", "n3", nullptr, "n5"};  // the list ends at its null name
  ASSERT_TRUE(tsrl_param_build_set_multi_key_bn(bld, nullptr, names, stk));
  TSRL_PARAM* p = build();
  ASSERT_TRUE(p);
  EXPECT_STREQ(p[0].key, "n1");
  EXPECT_STREQ(p[1].key, "n3");
  EXPECT_EQ(p[2].key, nullptr);
  EXPECT_EQ(bytes_of(p[1].data, 1), Bytes({33}));

  unsigned char n1[2] = {}, n3[2] = {};
  // The records are in a different order from the names, so this passes only if each one is looked
  // up by its key.
  TSRL_PARAM arr[] = {TSRL_PARAM_construct_BN("n3", n3, 2), TSRL_PARAM_construct_BN("n1", n1, 2),
                      TSRL_PARAM_construct_end()};
  ASSERT_TRUE(tsrl_param_build_set_multi_key_bn(nullptr, arr, names, stk));
  EXPECT_EQ(bytes_of(n1, 2), native_int(11, 2));
  EXPECT_EQ(bytes_of(n3, 2), native_int(33, 2));
  // arr[0] is the record "n3". The walk still stores n1 first and then stops, so a failed call can
  // leave part of the array filled in.
  arr[0].data_size = 0;  // too small for 33: the first failure ends the walk
  EXPECT_FALSE(tsrl_param_build_set_multi_key_bn(nullptr, arr, names, stk));
  EXPECT_TRUE(raised(CRYPTO_R_TOO_SMALL_BUFFER));
  tsrl::sk_free(stk);
}

}  // namespace
}  // namespace tsrl::test::params
