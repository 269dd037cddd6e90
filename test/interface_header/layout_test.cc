// The interface structure a platform program includes lies over the main interface as the host
// lays it out: every member at its slot's offset, reading the slot's own entry, and a call
// through a member or through a function's own name reaches that slot's function.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/loader.h"
#include "internal/interface_stub.h"
#include "support/opener_fixture.h"

#define TESSREL_INTERFACE_POINTER g_iface
struct TessrelIFace* g_iface = nullptr;
#include "tessrel/interface_calls.h"

extern "C" int tessrel_test_ctrl_calls(TessrelIFace* iface);

namespace {

struct Member {
  uint32_t slot;
  size_t offset;
  bool declared;
};

#define TESSREL_MEMBER(n, name, typed) {n, offsetof(TessrelIFace, name), typed},
constexpr Member kMembers[] = {
#include "interface_members.inc"
};
#undef TESSREL_MEMBER

static_assert(sizeof(TessrelSlot) == sizeof(host::Vector));
static_assert(sizeof(TessrelTagItem) == sizeof(host::TagItem));
static_assert(offsetof(TessrelTagItem, data) == offsetof(host::TagItem, data));

class InterfaceHeader : public ::testing::Test {
 protected:
  tsrl::test::Opener opener_;
  host::Interface* iface_ = opener_.main();
};

TEST_F(InterfaceHeader, EveryMemberSitsAtItsSlot) {
  ASSERT_EQ(std::size(kMembers), size_t{tsrl::iface::kMainSlots});
  ASSERT_EQ(iface_->num_vectors, uint32_t{tsrl::iface::kMainSlots});
  EXPECT_EQ(uint32_t{TESSREL_INTERFACE_SLOTS}, iface_->num_vectors);
  const auto* base = reinterpret_cast<const char*>(iface_);
  const auto* view = reinterpret_cast<const TessrelIFace*>(iface_);
  for (uint32_t n = 0; n < iface_->num_vectors; ++n) {
    ASSERT_EQ(kMembers[n].slot, n);
    const auto at = static_cast<size_t>(reinterpret_cast<const char*>(&iface_->vectors[n]) - base);
    EXPECT_EQ(kMembers[n].offset, at) << "slot " << n;
    host::Vector member;
    std::memcpy(&member, reinterpret_cast<const char*>(view) + kMembers[n].offset, sizeof member);
    EXPECT_EQ(member, iface_->vectors[n]) << "slot " << n;
  }
  EXPECT_EQ(sizeof(TessrelIFace),
            sizeof(host::Interface) + iface_->num_vectors * sizeof(host::Vector));
  EXPECT_EQ(offsetof(TessrelIFace, Data.data), offsetof(host::Interface, data));
  EXPECT_EQ(offsetof(TessrelIFace, Data.vectors), offsetof(host::Interface, vectors));
  EXPECT_EQ(offsetof(TessrelIFace, Data.num_vectors), offsetof(host::Interface, num_vectors));
}

TEST_F(InterfaceHeader, MostSlotsAreTypedFromTheirDeclarations) {
  // A function that loses its public declaration loses its typed member and its call by name.
  size_t typed = 0;
  for (const Member& m : kMembers) typed += m.declared ? 1 : 0;
  EXPECT_GT(typed, size_t{5500});
}

TEST_F(InterfaceHeader, CallsByNameReachTheirSlots) {
  g_iface = reinterpret_cast<TessrelIFace*>(iface_);
  int32_t task_errno = 0;
  TessrelIFace* handed = nullptr;
  const TessrelTagItem tags[] = {
      {TESSREL_TAG_ERRNO_PTR, reinterpret_cast<uintptr_t>(&task_errno)},
      {TESSREL_TAG_OUT_MAIN_IFACE, reinterpret_cast<uintptr_t>(&handed)},
      {TESSREL_TAG_DONE, 0},
  };
  ASSERT_EQ(g_iface->task_register(g_iface, tags), 0u);
  EXPECT_EQ(handed, g_iface);
  BIGNUM* x = BN_new();
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(BN_dec2bn(&x, "340282366920938463463374607431768211456"), 39);
  EXPECT_EQ(BN_num_bits(x), 129);
  BN_free(x);
  // A failure recorded through one slot reads back through another.
  EXPECT_EQ(ERR_peek_error(), 0ul);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* zero = BN_new();
  BIGNUM* one = BN_new();
  ASSERT_TRUE(ctx && zero && one);
  ASSERT_EQ(BN_set_word(one, 1), 1);
  EXPECT_EQ(BN_div(one, nullptr, one, zero, ctx), 0);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_BN);
  ERR_clear_error();
  BN_free(zero);
  BN_free(one);
  BN_CTX_free(ctx);
  EXPECT_EQ(g_iface->task_release(g_iface), 0u);
}

TEST_F(InterfaceHeader, ControlMacrosCallThroughTheInterface) {
  // The version bounds, mode and host-name macros from a C11 unit, each expanding to a control
  // call by name that goes through its slot.
  g_iface = reinterpret_cast<TessrelIFace*>(iface_);
  int32_t task_errno = 0;
  const TessrelTagItem tags[] = {
      {TESSREL_TAG_ERRNO_PTR, reinterpret_cast<uintptr_t>(&task_errno)},
      {TESSREL_TAG_DONE, 0},
  };
  ASSERT_EQ(g_iface->task_register(g_iface, tags), 0u);
  EXPECT_EQ(tessrel_test_ctrl_calls(g_iface), 0) << "the number of the failed check";
  EXPECT_EQ(g_iface->task_release(g_iface), 0u);
}

}  // namespace
