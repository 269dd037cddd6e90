// The wipe and the constant-time comparison.
#include <gtest/gtest.h>
#include <unistd.h>
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/memcheck.h"
#include "tessrel/crypto.h"

namespace tsrl::test {
namespace {

TEST(Cleanse, ZeroesExactlyTheRangeAtEveryAlignment) {
  unsigned char buf[64];
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t len = 0; len <= 40; ++len) {
      std::memset(buf, 0xA5, sizeof buf);
      TESSREL_cleanse(buf + offset, len);
      for (size_t i = 0; i < sizeof buf; ++i) {
        const bool inside = i >= offset && i < offset + len;
        ASSERT_EQ(buf[i], inside ? 0 : 0xA5)
            << "offset " << offset << " len " << len << " at " << i;
      }
    }
  }
  // The two cases named for the short and the word paths: 6 and 13 bytes at odd addresses.
  alignas(8) unsigned char odd[32];
  std::memset(odd, 0xFF, sizeof odd);
  TESSREL_cleanse(odd + 1, 6);
  TESSREL_cleanse(odd + 9, 13);
  const unsigned char want[32] = {0xFF, 0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0,   0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   0,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(odd, want, sizeof odd), 0);
  TESSREL_cleanse(nullptr, 0);
}

// A secret in a local buffer that dies right after the wipe. A store to a local just before it
// goes out of scope is dead, so an optimiser drops a plain memset there; the wipe must stay.
constexpr size_t kSecretSize = 64;
unsigned char g_secret[kSecretSize];

[[gnu::noinline]] uintptr_t wipe_before_return(const unsigned char* source) {
  unsigned char secret[kSecretSize];
  std::memcpy(secret, source, sizeof secret);
  asm volatile("" : : "r"(secret) : "memory");  // the secret is in memory here
  TESSREL_cleanse(secret, sizeof secret);
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

[[gnu::noinline]] uintptr_t memset_before_return(const unsigned char* source) {
  unsigned char secret[kSecretSize];
  std::memcpy(secret, source, sizeof secret);
  asm volatile("" : : "r"(secret) : "memory");
  std::memset(secret, 0, sizeof secret);
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

// Looks for the secret in the dead frame, before anything else can reuse that stack.
[[gnu::noinline, gnu::no_sanitize_address]] bool secret_left_in_frame(
    uintptr_t (*fn)(const unsigned char*)) {
  for (size_t i = 0; i < kSecretSize; ++i) g_secret[i] = static_cast<unsigned char>(0xA0 ^ (i * 7));
  const uintptr_t frame = fn(g_secret);
  const auto* low = reinterpret_cast<const volatile unsigned char*>(frame - 512);
  for (size_t at = 0; at + kSecretSize <= 512 + 16; ++at) {
    size_t same = 0;
    while (same < kSecretSize && low[at + same] == g_secret[same]) ++same;
    if (same == kSecretSize) return true;
  }
  return false;
}

TEST(Cleanse, SurvivesTheDeadStoreOptimisation) {
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "reads a dead stack frame on purpose";
  EXPECT_FALSE(secret_left_in_frame(wipe_before_return));
  // For comparison only: whether the optimiser dropped the plain memset.
  RecordProperty("memset_left_the_secret", secret_left_in_frame(memset_before_return) ? 1 : 0);
}

TEST(ConstantTimeCompare, Results) {
  unsigned char a[16], b[16];
  for (int i = 0; i < 16; ++i) a[i] = b[i] = static_cast<unsigned char>(i * 17);
  EXPECT_EQ(CRYPTO_memcmp(a, b, 16), 0);
  b[15] ^= 0x01;
  EXPECT_EQ(CRYPTO_memcmp(a, b, 16), 1);
  b[15] ^= 0x81;
  EXPECT_EQ(CRYPTO_memcmp(a, b, 16), 1);
  b[15] = a[15];
  b[0] = 0xFF;
  EXPECT_EQ(CRYPTO_memcmp(a, b, 16), 1);
  EXPECT_EQ(CRYPTO_memcmp(a, b, 0), 0);
  EXPECT_EQ(CRYPTO_memcmp(nullptr, nullptr, 0), 0);
}

// An early-exit comparison: what the tooling must catch.
[[gnu::noinline]] int leaky_compare(const unsigned char* a, const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return 1;
  return 0;
}

// Under valgrind: the inputs are marked undefined, so any branch on them is reported.
void compare_secrets(bool leaky) {
  unsigned char a[64], b[64];
  for (int i = 0; i < 64; ++i) a[i] = b[i] = static_cast<unsigned char>(i);
  b[40] = 0;
  VALGRIND_MAKE_MEM_UNDEFINED(a, sizeof a);
  VALGRIND_MAKE_MEM_UNDEFINED(b, sizeof b);
  int r = leaky ? leaky_compare(a, b, sizeof a) : CRYPTO_memcmp(a, b, sizeof a);
  VALGRIND_MAKE_MEM_DEFINED(&r, sizeof r);
  EXPECT_EQ(r, 1);
}

TEST(ConstantTimeCompareChild, UnderValgrind) {
  if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "run by ConstantTimeCompare.NoBranchOnTheData";
  compare_secrets(std::getenv("TESSREL_CT_LEAKY") != nullptr);
}

// Runs this program's child test under memcheck: once with CRYPTO_memcmp, which must raise no
// error, and once with the early-exit comparison, which must (so the check can fail).
TEST(ConstantTimeCompare, NoBranchOnTheData) {
  if (tsrl::test::memcheck::running()) GTEST_SKIP();
  if (const std::string why = tsrl::test::memcheck::unavailable(); !why.empty())
    GTEST_SKIP() << why;
  const char* filter = "ConstantTimeCompareChild.UnderValgrind";
  const auto clean = tsrl::test::memcheck::run_self("", filter);
  EXPECT_EQ(clean.status, 0) << "memcheck saw a branch on the compared bytes\n" << clean.log;
  const auto leaky = tsrl::test::memcheck::run_self("TESSREL_CT_LEAKY=1", filter);
  EXPECT_EQ(leaky.status, 99) << "memcheck did not catch the early-exit comparison\n" << leaky.log;
}

}  // namespace
}  // namespace tsrl::test
