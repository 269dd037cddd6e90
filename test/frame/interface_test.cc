// The main interface: each slot runs its function on the data of the opener that owns the
// interface, reserved slots answer 0, and the table ends with the end marker.
#include <gtest/gtest.h>

#include "host/fake.h"
#include "host/loader.h"
#include "internal/interface_stub.h"
#include "tessrel/bn.h"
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
  host::call_slot<void>(a, 5664);                                  // ERR_new
  host::call_slot<void>(a, 5665, "crypto/x.c", 3, "my_func");      // ERR_set_debug
  host::call_slot<void>(a, 5667, ERR_LIB_BN, BN_R_DIV_BY_ZERO, "at %s", "step 3");
  host::call_slot<void>(a, 681, 2, "; seen ", "twice");
  const char* data = nullptr;
  unsigned long e =
      host::call_slot<unsigned long>(a, 5723, &data, static_cast<int*>(nullptr));
  EXPECT_STREQ(data, "at step 3; seen twice");
  EXPECT_EQ(ERR_GET_REASON(e), BN_R_DIV_BY_ZERO);
  host::call_slot<void>(a, kErrClearError);
  image->close(a->library);
  EXPECT_NE(image->expunge(), nullptr);
}

}  // namespace
