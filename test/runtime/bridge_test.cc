// The call bridge: native targets are called directly, 68k code runs through the emulator with
// its arguments on the emulated stack.
#include "internal/bridge.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "host/exec.h"
#include "host/fake.h"
#include "support/opener_fixture.h"
#include "tessrel/modes.h"

namespace {

using tsrl::test::OpenerTest;
class Bridge : public OpenerTest {};

int g_native_calls = 0;
uint32_t native_target(uint32_t a, uint32_t b) {
  ++g_native_calls;
  return a * 10 + b;
}

uintptr_t emulated_zero(const host::fake::Cpu68k& cpu) { return 0x1234u + cpu.d[0] * 0; }

std::array<uint32_t, 13> g_args;
uintptr_t emulated_thirteen(const host::fake::Cpu68k& cpu) {
  for (int i = 0; i < 13; ++i) g_args[i] = cpu.arg(i);
  return g_args[0] + g_args[12];
}

template <typename Fn>
Fn as_function(const void* code) {
  return reinterpret_cast<Fn>(const_cast<void*>(code));
}

TEST_F(Bridge, NativeTargetIsCalledDirectly) {
  int emulations = host::fake::last_emulation().calls;
  EXPECT_EQ(tsrl::bridge::call(native_target, 4u, 2u), 42u);
  EXPECT_EQ(g_native_calls, 1);
  EXPECT_EQ(host::fake::last_emulation().calls, emulations);
}

TEST_F(Bridge, ZeroArgumentTargetIsEnteredByThePlainJump) {
  auto fn = as_function<uint32_t (*)()>(host::fake::register_68k(emulated_zero));
  EXPECT_FALSE(tsrl::bridge::is_native_code(reinterpret_cast<const void*>(fn)));
  EXPECT_EQ(tsrl::bridge::call(fn), 0x1234u);
  auto rec = host::fake::last_emulation();
  EXPECT_EQ(rec.sp_at_call, rec.sp_at_start);  // nothing pushed: the jump returns to the caller
}

TEST_F(Bridge, ThirteenArgumentsArriveInOrderOnTheStack) {
  using Fn13 = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                            uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  auto fn = as_function<Fn13>(host::fake::register_68k(emulated_thirteen));
  uint32_t r = tsrl::bridge::call(fn, 101u, 102u, 103u, 104u, 105u, 106u, 107u, 108u, 109u, 110u,
                                  111u, 112u, 113u);
  EXPECT_EQ(r, 214u);
  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(g_args[i], 101 + i);  // argument 1 lowest
  auto rec = host::fake::last_emulation();
  EXPECT_EQ(rec.sp_at_call, rec.sp_at_start - 52 - 4);  // 13 words and the return address
  EXPECT_EQ(rec.sp_at_end, rec.sp_at_start);            // released by 52 bytes afterwards
}

uintptr_t emulated_sum(const host::fake::Cpu68k& cpu) {
  uint32_t s = 0;
  for (int i = 0; i < 3; ++i) s = s * 100 + cpu.arg(i);
  return s;
}

TEST_F(Bridge, EverySnippetSizeReleasesItsArguments) {
  using Fn3 = uint32_t (*)(uint32_t, uint32_t, uint32_t);
  auto fn = as_function<Fn3>(host::fake::register_68k(emulated_sum));
  EXPECT_EQ(tsrl::bridge::call(fn, 1u, 2u, 3u), 10203u);
  auto rec = host::fake::last_emulation();
  EXPECT_EQ(rec.sp_at_start - rec.sp_at_call, 16u);
  EXPECT_EQ(rec.sp_at_end, rec.sp_at_start);
}

// An address passes whole in one stack word and comes back whole in d0; an integer passes as its
// 32-bit value.
uintptr_t emulated_deref(const host::fake::Cpu68k& cpu) {
  const auto* p = reinterpret_cast<const int*>(cpu.arg(0));
  return *p == 77 && cpu.arg(1) == 0xFFFFFFFFu ? cpu.arg(0) : 0;
}

TEST_F(Bridge, AddressesPassWhole) {
  using Fn = const int* (*)(const int*, int);
  auto fn = as_function<Fn>(host::fake::register_68k(emulated_deref));
  const auto held = std::make_unique<int>(77);
  EXPECT_EQ(tsrl::bridge::call(fn, held.get(), -1), held.get());
}

// Code outside the images' executable segments (here in writable memory) is 68k code, which
// the emulator runs.
TEST_F(Bridge, CodeOutsideTheImagesRunsInTheEmulator) {
  alignas(2) unsigned char code[] = {0x70, 0xFF, 0x4E, 0x75};  // MOVEQ #-1,d0; RTS
  auto fn = as_function<int (*)(int)>(code);
  EXPECT_FALSE(tsrl::bridge::is_native_code(code));
  EXPECT_TRUE(tsrl::bridge::is_native_code(reinterpret_cast<const void*>(native_target)));
  const int before = host::fake::last_emulation().calls;
  EXPECT_EQ(tsrl::bridge::call(fn, 5), -1);
  EXPECT_EQ(host::fake::last_emulation().calls, before + 1);
  const auto rec = host::fake::last_emulation();
  EXPECT_EQ(rec.sp_at_end, rec.sp_at_start);
}

// The native-code test reads a snapshot of the registrations without a lock: each new
// registration is seen at once, earlier ones stay 68k code, and native code stays native while
// other tasks register more.
TEST_F(Bridge, NativeCodeTestFollowsEveryRegistration) {
  std::vector<const void*> registered;
  for (int i = 0; i < 5; ++i) {
    registered.push_back(host::fake::register_68k(emulated_zero));
    for (const void* code : registered) EXPECT_FALSE(tsrl::bridge::is_native_code(code));
    EXPECT_TRUE(tsrl::bridge::is_native_code(reinterpret_cast<const void*>(native_target)));
  }
  std::atomic<bool> stop{false}, wrong{false};
  // The readers ask the system directly: they are tasks without an opener's data.
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (!host::exec_is_native(nullptr, reinterpret_cast<const void*>(native_target)) ||
            host::exec_is_native(nullptr, registered[0]))
          wrong = true;
      }
    });
  std::vector<const void*> more;
  for (int i = 0; i < 50; ++i) more.push_back(host::fake::register_68k(emulated_sum));
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_FALSE(wrong.load());
  for (const void* code : more) EXPECT_FALSE(tsrl::bridge::is_native_code(code));
}

// A block function that is 68k code runs through the emulator once per block of a mode driver,
// the runs of whole blocks included; a native one never does.
uintptr_t emulated_block(const host::fake::Cpu68k&) { return 0; }
void native_block(const unsigned char* in, unsigned char* out, const void*) {
  for (int i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(in[i] + 1);
}

TEST_F(Bridge, ModeDriversRunA68kBlockFunctionThroughTheEmulator) {
  const auto block = as_function<block128_fn>(host::fake::register_68k(emulated_block));
  unsigned char in[112] = {}, out[112], iv[16] = {}, ecount[16] = {};
  unsigned num = 0;
  const int before = host::fake::last_emulation().calls;
  CRYPTO_ctr128_encrypt(in, out, sizeof in, nullptr, iv, ecount, &num, block);
  EXPECT_EQ(host::fake::last_emulation().calls - before, 7);
  EXPECT_EQ(iv[15], 7);  // the counter still advances once per block
  const int native_before = host::fake::last_emulation().calls;
  CRYPTO_ctr128_encrypt(in, out, sizeof in, nullptr, iv, ecount, &num, native_block);
  EXPECT_EQ(host::fake::last_emulation().calls, native_before);
  // Each byte of the counter block plus one, XOR 0: counters 7 to 13.
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[15], 8);
  EXPECT_EQ(out[16 * 6 + 15], 14);
}

}  // namespace
