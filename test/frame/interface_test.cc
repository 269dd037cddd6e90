// The main interface: each slot runs its function on the data of the opener that owns the
// interface, reserved slots answer 0, and the table ends with the end marker.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>

#include "host/fake.h"
#include "host/loader.h"
#include "internal/interface_stub.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

constexpr uint32_t kBnNew = 369;
constexpr uint32_t kBnFree = 404;
constexpr uint32_t kBnDiv = 384;
constexpr uint32_t kErrPeekError = 666;
constexpr uint32_t kErrClearError = 672;

TEST(InterfaceSlots, RunOnTheirOpenersData) {
  std::string why;
  auto image = host::Image::load(nullptr, &why);
  ASSERT_TRUE(image) << why;
  host::Interface* a = host::Image::main_interface(image->open());
  host::Interface* b = host::Image::main_interface(image->open());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->num_vectors, tsrl::iface::kMainSlots);
  EXPECT_EQ(a->vectors[tsrl::iface::kMainSlots], HOST_VECTOR_END);

  BIGNUM* x = host::call_slot<BIGNUM*>(a, kBnNew);
  BIGNUM* zero = host::call_slot<BIGNUM*>(a, kBnNew);
  ASSERT_TRUE(x && zero);
  EXPECT_EQ(host::call_slot<int>(a, kBnDiv, x, static_cast<BIGNUM*>(nullptr), x, zero,
                                 static_cast<BN_CTX*>(nullptr)),
            0);
  // The failure is on the queue of opener a only.
  unsigned long e = host::call_slot<unsigned long>(a, kErrPeekError);
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_BN);
  EXPECT_EQ(ERR_GET_REASON(e), BN_R_DIV_BY_ZERO);
  EXPECT_EQ(host::call_slot<unsigned long>(b, kErrPeekError), 0u);
  host::call_slot<void>(a, kErrClearError);
  host::call_slot<void>(a, kBnFree, x);
  host::call_slot<void>(a, kBnFree, zero);

  // A removed function keeps its slot and answers 0.
  EXPECT_EQ(host::call_slot<uintptr_t>(a, 9, uintptr_t{1}, uintptr_t{2}), 0u);
  EXPECT_EQ(host::call_slot<uint32_t>(a, 0), 0u);  // obtain counts nothing
  EXPECT_EQ(a->vectors[2], nullptr);
  image->close(a->library);
  image->close(b->library);
  EXPECT_NE(image->expunge(), nullptr);
}

TEST(InterfaceSlots, VariableArgumentEntries) {
  std::string why;
  auto image = host::Image::load(nullptr, &why);
  ASSERT_TRUE(image) << why;
  host::Interface* a = host::Image::main_interface(image->open());
  char buf[64];
  // Slot 353: three integer arguments formatted in order.
  int n = host::call_slot<int>(a, 353, buf, sizeof buf, "%d-%d-%d", 7, 8, 9);
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(buf, "7-8-9");
  // Slot 5667 records an error with a formatted text, slot 681 appends to it.
  host::call_slot<void>(a, kErrClearError);
  host::call_slot<void>(a, 5664);                              // ERR_new
  host::call_slot<void>(a, 5665, "crypto/x.c", 3, "my_func");  // ERR_set_debug
  host::call_slot<void>(a, 5667, ERR_LIB_BN, BN_R_DIV_BY_ZERO, "at %s", "step 3");
  host::call_slot<void>(a, 681, 2, "; seen ", "twice");
  const char* data = nullptr;
  unsigned long e = host::call_slot<unsigned long>(a, 5723, &data, static_cast<int*>(nullptr));
  EXPECT_STREQ(data, "at step 3; seen twice");
  EXPECT_EQ(ERR_GET_REASON(e), BN_R_DIV_BY_ZERO);
  host::call_slot<void>(a, kErrClearError);
  image->close(a->library);
  EXPECT_NE(image->expunge(), nullptr);
}

// A caller's argument list, handed to the slots that take one.
int vsnprintf_slot(host::Interface* a, char* buf, size_t n, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = host::call_slot<int>(a, 352, buf, n, format, args);
  va_end(args);
  return r;
}

void add_error_vdata_slot(host::Interface* a, int num, ...) {
  va_list args;
  va_start(args, num);
  host::call_slot<void>(a, 680, num, args);
  va_end(args);
}

void vset_error_slot(host::Interface* a, int lib, int reason, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  host::call_slot<void>(a, 5666, lib, reason, fmt, args);
  va_end(args);
}

TEST(InterfaceSlots, SpecialStubsAddTheirFixedArguments) {
  std::string why;
  auto image = host::Image::load(nullptr, &why);
  ASSERT_TRUE(image) << why;
  host::Interface* a = host::Image::main_interface(image->open());
  ASSERT_TRUE(a);

  // Slot 283 draws from the BIO class (12) of the shared counter behind slot 537.
  const auto no_new = static_cast<CRYPTO_EX_new*>(nullptr);
  const auto no_dup = static_cast<CRYPTO_EX_dup*>(nullptr);
  const auto no_free = static_cast<CRYPTO_EX_free*>(nullptr);
  const int i1 =
      host::call_slot<int>(a, 283, 0L, static_cast<void*>(nullptr), no_new, no_dup, no_free);
  const int i2 = host::call_slot<int>(a, 537, CRYPTO_EX_INDEX_BIO, 0L, static_cast<void*>(nullptr),
                                      no_new, no_dup, no_free);
  EXPECT_GE(i1, 0);
  EXPECT_EQ(i2, i1 + 1);

  // Copies recorded at the glue's place: 470 strdup, 3332 strndup, 3326 memdup.
  char* s = host::call_slot<char*>(a, 470, "tessrel");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "tessrel");
  char* t = host::call_slot<char*>(a, 3332, "tessrel", size_t{4});
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "tess");
  EXPECT_EQ(host::call_slot<char*>(a, 3332, static_cast<const char*>(nullptr), size_t{4}), nullptr);
  const unsigned char bytes[3] = {1, 0, 2};
  void* m = host::call_slot<void*>(a, 3326, static_cast<const void*>(bytes), sizeof bytes);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::memcmp(m, bytes, sizeof bytes), 0);
  EXPECT_EQ(host::call_slot<void*>(a, 3326, static_cast<const void*>(nullptr), size_t{3}), nullptr);
  EXPECT_EQ(host::call_slot<void*>(a, 3326, static_cast<const void*>(bytes), size_t{2147483647}),
            nullptr);
  for (void* p : {static_cast<void*>(s), static_cast<void*>(t), m})
    host::call_slot<void>(a, 578, p, "", 0);

  // The initialisation options: 491, 685 and 822 to 825 all succeed.
  for (const uint32_t slot : {491u, 685u, 822u, 823u, 824u, 825u})
    EXPECT_EQ(host::call_slot<int>(a, slot), 1) << slot;

  // 661 records library, reason, file and line under its own name, without text.
  host::call_slot<void>(a, kErrClearError);
  host::call_slot<void>(a, 661, ERR_LIB_BN, 77, BN_R_DIV_BY_ZERO, "old.c", 12);
  const char *file = nullptr, *func = nullptr, *data = nullptr;
  int line = 0, flags = 0;
  unsigned long e = host::call_slot<unsigned long>(a, 5718, &file, &line, &func, &data, &flags);
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_BN);
  EXPECT_EQ(ERR_GET_REASON(e), BN_R_DIV_BY_ZERO);
  EXPECT_STREQ(file, "old.c");
  EXPECT_EQ(line, 12);
  EXPECT_STREQ(func, "LIB_OBSOLETE_ERR_put_error");
  EXPECT_STREQ(data, "");

  // The argument-list forms take the caller's list: 352, 5666 and 680.
  char buf[32];
  EXPECT_EQ(vsnprintf_slot(a, buf, sizeof buf, "%s=%d", "n", 42), 4);
  EXPECT_STREQ(buf, "n=42");
  host::call_slot<void>(a, 5664);  // ERR_new
  vset_error_slot(a, ERR_LIB_BN, BN_R_DIV_BY_ZERO, "at %d", 5);
  add_error_vdata_slot(a, 2, "; and ", "more");
  e = host::call_slot<unsigned long>(a, 5723, &data, static_cast<int*>(nullptr));
  EXPECT_STREQ(data, "at 5; and more");
  host::call_slot<void>(a, kErrClearError);

  // Plain slots: 3442 is never a service, 3448 does nothing, 6532 sleeps, 4524 is filled.
  EXPECT_EQ(host::call_slot<int>(a, 3442), 0);
  host::call_slot<void>(a, 3448);
  host::call_slot<void>(a, 6532, uint64_t{0});
  EXPECT_NE(a->vectors[4524], nullptr);
  EXPECT_NE(a->vectors[350], nullptr);
  image->close(a->library);
  EXPECT_NE(image->expunge(), nullptr);
}

}  // namespace
