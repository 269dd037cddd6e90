// Whole arrays: the deep copy and its layout, the sorted merge, and the octet-string collectors.

#include "alloc_probe.h"
#include "host/fake.h"
#include "internal/params.h"
#include "params_test_util.h"
#include "support/err_peek.h"

namespace tsrl::test::params {
namespace {

// Installs its own allocation hooks, so it can tell how many blocks a copy takes and how big they
// are. The copy has to be one block: the records first, then the values, each part rounded up to 8
// bytes.
TEST(DupLayout, OneTextRecordTakesTheRecordsAndOneBlock) {
  tsrl::test::Opener op;
  tsrl::frame::DataBaseGuard guard(op.data());
  ASSERT_EQ(CRYPTO_set_mem_functions(probe_malloc, probe_realloc, probe_free), 1);
  // Blocks that are already live are counted first, and the later checks look at the difference
  // from this count.
  const size_t live = g_sizes.size();
  char text[] = "abc";
  TSRL_PARAM src[] = {TSRL_PARAM_construct_utf8_string("t", text, 0), TSRL_PARAM_construct_end()};
  TSRL_PARAM* d = TSRL_PARAM_dup(src);
  ASSERT_TRUE(d);
  EXPECT_EQ(g_sizes.size(), live + 1);  // one allocation
  // "abc" and its terminator take 4 bytes, rounded up to 8. With 40-byte records, as on a usual
  // 64-bit target, the block is 80 + 8 = 88 bytes.
  EXPECT_EQ(g_sizes[d], round8(2 * sizeof(TSRL_PARAM)) + 8);
  EXPECT_EQ(static_cast<char*>(d[0].data),
            reinterpret_cast<char*>(d) + round8(2 * sizeof(TSRL_PARAM)));
  EXPECT_STREQ(static_cast<char*>(d[0].data), "abc");
  // The end record of a copy carries its own type, where TSRL_PARAM_construct_end gives 0.
  EXPECT_EQ(d[1].data_type, static_cast<uint32_t>(TSRL_PARAM_ALLOCATED_END));
  EXPECT_EQ(d[1].data, nullptr);
  EXPECT_EQ(d[1].data_size, 0u);
  // The value lies inside the same block as the records, so this single call releases both, and
  // d[0].data must not be freed by itself.
  TSRL_PARAM_free(d);
  EXPECT_EQ(g_sizes.size(), live);
}

class Arrays : public ParamsTest {};

TEST_F(Arrays, DupCopiesValuesButNotWhatPointersPointAt) {
  int32_t i = -9;
  uint64_t u = 77;
  unsigned char oct[5] = {1, 2, 3, 4, 5};
  const char* target = "elsewhere";
  void* optr = oct;
  TSRL_PARAM src[] = {
      TSRL_PARAM_construct_int32("i", &i),
      TSRL_PARAM_construct_uint64("u", &u),
      TSRL_PARAM_construct_octet_string("o", oct, 5),
      TSRL_PARAM_construct_utf8_ptr("up", const_cast<char**>(&target), 9),
      TSRL_PARAM_construct_octet_ptr("op", &optr, 5),
      TSRL_PARAM_construct_octet_string("query", nullptr, 0),
      TSRL_PARAM_construct_end(),
  };
  src[1].return_size = 8;  // copied as it is
  TSRL_PARAM* d = TSRL_PARAM_dup(src);
  ASSERT_TRUE(d);
  // The end record is left out of the loop, because its type differs between source and copy.
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    // This compares addresses, not text: the copy shares the key strings, which therefore have to
    // outlive it.
    EXPECT_EQ(d[k].key, src[k].key);
    EXPECT_EQ(d[k].data_type, src[k].data_type);
    EXPECT_EQ(d[k].data_size, src[k].data_size);
    EXPECT_EQ(d[k].return_size, src[k].return_size);
    if (src[k].data != nullptr) {
      EXPECT_NE(d[k].data, src[k].data);
      // The 5-byte octet string must not push the value after it off an 8-byte boundary.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(d[k].data) % 8, 0u);
    }
  }
  int32_t gi = 0;
  ASSERT_TRUE(TSRL_PARAM_get_int32(&d[0], &gi));
  EXPECT_EQ(gi, -9);
  EXPECT_EQ(bytes_of(d[2].data, 5), bytes_of(oct, 5));
  const char* gp = nullptr;
  ASSERT_TRUE(TSRL_PARAM_get_utf8_ptr(&d[3], &gp));
  EXPECT_EQ(gp, target);  // the pointer, not a copy of the text
  const void* go = nullptr;
  ASSERT_TRUE(TSRL_PARAM_get_octet_ptr(&d[4], &go, nullptr));
  EXPECT_EQ(go, oct);
  EXPECT_EQ(d[5].data, nullptr);  // a size query stays one
  // The copy is independent of the original.
  ASSERT_TRUE(TSRL_PARAM_set_int32(&d[0], 5));
  EXPECT_EQ(i, -9);
  TSRL_PARAM_free(d);

  EXPECT_EQ(TSRL_PARAM_dup(nullptr), nullptr);
  const char* file = nullptr;
  int line = 0;
  // Peeking leaves the entry in the queue, so the raised() check below still finds it.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error_line(&file, &line)), ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_TRUE(tsrl::test::raised_in(file, "crypto/params_dup.cc")) << file;
  EXPECT_TRUE(raised(ERR_R_PASSED_NULL_PARAMETER));
  TSRL_PARAM_free(nullptr);
}

// Keys that differ only in case count as the same key. "B", "a" merged with "A", "c" gives A, B,
// c: three records from four, with "a" dropped in favour of the second array's "A".
TEST_F(Arrays, MergeSortsWithoutCaseAndTheSecondArrayWins) {
  // Separate variables let the test tell by address which array a merged record came from.
  int b = 1, a = 2, A = 3, c = 4;
  TSRL_PARAM p1[] = {TSRL_PARAM_construct_int("B", &b), TSRL_PARAM_construct_int("a", &a),
                     TSRL_PARAM_construct_end()};
  TSRL_PARAM p2[] = {TSRL_PARAM_construct_int("A", &A), TSRL_PARAM_construct_int("c", &c),
                     TSRL_PARAM_construct_end()};
  TSRL_PARAM* m = TSRL_PARAM_merge(p1, p2);
  ASSERT_TRUE(m);
  EXPECT_STREQ(m[0].key, "A");
  EXPECT_EQ(m[0].data, &A);  // shallow: the inputs' values
  EXPECT_STREQ(m[1].key, "B");
  EXPECT_STREQ(m[2].key, "c");
  EXPECT_EQ(m[3].key, nullptr);
  // This frees the merged array but not the values, which are still the stack variables above.
  TSRL_PARAM_free(m);

  // One null array is allowed; the result is then a sorted copy of the other.
  m = TSRL_PARAM_merge(nullptr, p1);
  ASSERT_TRUE(m);
  EXPECT_STREQ(m[0].key, "a");
  EXPECT_STREQ(m[1].key, "B");
  TSRL_PARAM_free(m);

  EXPECT_EQ(TSRL_PARAM_merge(nullptr, nullptr), nullptr);
  EXPECT_TRUE(raised(ERR_R_PASSED_NULL_PARAMETER));
  TSRL_PARAM empty[] = {TSRL_PARAM_construct_end()};
  // Arrays without records are a different failure from two null arrays, and one empty array
  // beside a null one counts as having nothing to merge.
  EXPECT_EQ(TSRL_PARAM_merge(empty, empty), nullptr);
  EXPECT_TRUE(raised(CRYPTO_R_NO_PARAMS_TO_MERGE));
  EXPECT_EQ(TSRL_PARAM_merge(empty, nullptr), nullptr);
  EXPECT_TRUE(raised(CRYPTO_R_NO_PARAMS_TO_MERGE));
}

TEST_F(Arrays, MergeTakesAtMost128RecordsOfEach) {
  std::vector<std::string> keys;
  // The numbers run from 1000 to 1199, so the keys have equal length and text order is the same as
  // insertion order.
  for (int k = 0; k < 200; ++k) keys.push_back("k" + std::to_string(1000 + k));
  std::vector<TSRL_PARAM> big;
  int v = 0;
  // The c_str() pointers are taken after keys has stopped growing; a reallocation of the vector
  // could leave them dangling.
  for (const auto& k : keys) big.push_back(TSRL_PARAM_construct_int(k.c_str(), &v));
  big.push_back(TSRL_PARAM_construct_end());
  TSRL_PARAM* m = TSRL_PARAM_merge(big.data(), nullptr);
  ASSERT_TRUE(m);
  size_t n = 0;
  while (m[n].key != nullptr) ++n;
  // The other 72 records are dropped and the call still succeeds. The last key being k1127 shows
  // that the first 128 were kept.
  EXPECT_EQ(n, 128u);
  EXPECT_STREQ(m[127].key, "k1127");
  TSRL_PARAM_free(m);
}

// The result has three values: 1 for a value delivered, 0 for a failure and -1 for a key that is
// not in the array.
TEST_F(Arrays, Get1OctetStringReplacesTheCallersBuffer) {
  unsigned char v[3] = {7, 8, 9};
  int notoct = 0;
  TSRL_PARAM arr[] = {TSRL_PARAM_construct_octet_string("key", v, 3),
                      TSRL_PARAM_construct_octet_string("empty", v, 0),
                      TSRL_PARAM_construct_int("int", &notoct), TSRL_PARAM_construct_end()};
  // The starting buffer comes from CRYPTO_malloc because the call takes it over and puts another
  // in its place.
  auto* out = static_cast<unsigned char*>(CRYPTO_malloc(4, __FILE__, __LINE__));
  size_t len = 4;
  EXPECT_EQ(tsrl_param_get1_octet_string(arr, "key", &out, &len), 1);
  EXPECT_EQ(bytes_of(out, len), Bytes({7, 8, 9}));
  EXPECT_EQ(tsrl_param_get1_octet_string(arr, "absent", &out, &len), -1);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(tsrl_param_get1_octet_string(arr, "int", &out, &len), 0);
  EXPECT_TRUE(raised(CRYPTO_R_PARAM_OF_INCOMPATIBLE_TYPE));
  EXPECT_EQ(len, 3u);  // left alone on failure
  EXPECT_EQ(tsrl_param_get1_octet_string(arr, "empty", &out, &len), 1);
  // An empty value leaves a null pointer here, so there is no buffer to free at the end. The
  // concatenating call below differs: it hands out a real block.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST_F(Arrays, Get1ConcatJoinsEveryRecordOfTheKey) {
  unsigned char a[2] = {1, 2}, b[1] = {0}, c[3] = {3, 4, 5};
  int x = 0;
  TSRL_PARAM arr[] = {TSRL_PARAM_construct_octet_string("info", a, 2),
                      TSRL_PARAM_construct_octet_string("other", b, 1),
                      TSRL_PARAM_construct_octet_string("info", b, 0),
                      TSRL_PARAM_construct_octet_string("info", c, 3), TSRL_PARAM_construct_end()};
  unsigned char* out = nullptr;
  size_t len = 0;
  // The last argument limits the total length, and 0 means no limit. The total is 2 + 0 + 3 = 5,
  // so a limit of 4 refuses and a limit of 5 passes.
  EXPECT_EQ(tsrl_param_get1_concat_octet_string(arr, "info", &out, &len, 0), 1);
  EXPECT_EQ(bytes_of(out, len), Bytes({1, 2, 3, 4, 5}));
  EXPECT_EQ(tsrl_param_get1_concat_octet_string(arr, "info", &out, &len, 4), 0);
  EXPECT_TRUE(no_errors());
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(tsrl_param_get1_concat_octet_string(arr, "info", &out, &len, 5), 1);
  EXPECT_EQ(tsrl_param_get1_concat_octet_string(arr, "nothing", &out, &len, 0), -1);

  TSRL_PARAM empties[] = {TSRL_PARAM_construct_octet_string("e", b, 0),
                          TSRL_PARAM_construct_octet_string("e", nullptr, 0),
                          TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_param_get1_concat_octet_string(empties, "e", &out, &len, 0), 1);
  ASSERT_NE(out, nullptr);  // a buffer of one zero byte
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(len, 0u);

  TSRL_PARAM mixed[] = {TSRL_PARAM_construct_octet_string("m", a, 2),
                        TSRL_PARAM_construct_int("m", &x), TSRL_PARAM_construct_end()};
  // The second record has the wrong type, so the whole join fails. The buffer from the call before
  // must survive that, since it is freed next.
  EXPECT_EQ(tsrl_param_get1_concat_octet_string(mixed, "m", &out, &len, 0), 0);
  CRYPTO_clear_free(out, len, __FILE__, __LINE__);
}

// A single record of the size already held is copied over it; several records of that total
// are joined as before.
TEST_F(Arrays, Get1ConcatOfTheHeldSizeReusesTheBuffer) {
  unsigned char a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  TSRL_PARAM one[] = {TSRL_PARAM_construct_octet_string("i", a, 3), TSRL_PARAM_construct_end()};
  TSRL_PARAM other[] = {TSRL_PARAM_construct_octet_string("i", b, 3), TSRL_PARAM_construct_end()};
  TSRL_PARAM split[] = {TSRL_PARAM_construct_octet_string("i", a, 1),
                        TSRL_PARAM_construct_octet_string("i", b, 2), TSRL_PARAM_construct_end()};
  unsigned char* out = nullptr;
  size_t len = 0;
  ASSERT_EQ(tsrl_param_get1_concat_octet_string(one, "i", &out, &len, 0), 1);
  // The address is kept to show that the second call writes into the same block.
  const unsigned char* block = out;
  ASSERT_EQ(tsrl_param_get1_concat_octet_string(other, "i", &out, &len, 0), 1);
  EXPECT_EQ(out, block);
  EXPECT_EQ(bytes_of(out, len), Bytes({4, 5, 6}));
  ASSERT_EQ(tsrl_param_get1_concat_octet_string(split, "i", &out, &len, 0), 1);
  EXPECT_EQ(bytes_of(out, len), Bytes({1, 4, 5}));
  CRYPTO_clear_free(out, len, __FILE__, __LINE__);
}

}  // namespace
}  // namespace tsrl::test::params
