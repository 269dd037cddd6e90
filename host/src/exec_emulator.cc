// The stand-in 68k emulator. The host has no 68k processor; this interpreter runs exactly the
// instructions of the library's call snippets (MOVEM.L to the stack, JSR/JMP through a5, stack
// release, RTS) on an emulated register file and big-endian stack, and enters host functions that
// tests registered as "68k code" when a jump reaches them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/exec.h"
#include "host/utility.h"
#include "state.h"

namespace host {
namespace fake {

uint32_t Cpu68k::arg(int i) const {
  uint32_t at = sp + 4 + 4 * static_cast<uint32_t>(i);  // above the return address
  if (at + 4 > sizeof(stack)) std::abort();
  return uint32_t{stack[at]} << 24 | uint32_t{stack[at + 1]} << 16 | uint32_t{stack[at + 2]} << 8 |
         stack[at + 3];
}

const void* register_68k(Emulated68kFn impl) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.emulated.push_back(std::make_unique<detail::Emulated68k>(detail::Emulated68k{0x4AFC, impl}));
  auto set = std::make_unique<detail::EmulatedSet>();
  for (const auto& e : s.emulated) set->addresses.push_back(reinterpret_cast<uintptr_t>(e.get()));
  std::sort(set->addresses.begin(), set->addresses.end());
  s.emulated_set.store(set.get(), std::memory_order_release);
  s.emulated_sets.push_back(std::move(set));
  return s.emulated.back().get();
}

EmulationRecord last_emulation() {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  return s.emulation;
}

}  // namespace fake

namespace {

[[noreturn]] void fault(const char* what, unsigned op) {
  std::fprintf(stderr, "68k emulator: %s (opcode %04X)\n", what, op);
  std::abort();
}

const detail::Emulated68k* find_emulated(uintptr_t address) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  for (const auto& e : s.emulated)
    if (reinterpret_cast<uintptr_t>(e.get()) == address) return e.get();
  return nullptr;
}

void push(fake::Cpu68k& cpu, uint32_t v) {
  if (cpu.sp < 4) fault("stack overflow", 0);
  cpu.sp -= 4;
  for (int i = 0; i < 4; ++i) cpu.stack[cpu.sp + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t call_target(fake::Cpu68k& cpu, uint32_t& calls_sp) {
  const auto* target = find_emulated(cpu.a5);
  if (!target) fault("jump to an address holding no 68k code", 0);
  calls_sp = cpu.sp;
  return target->impl(cpu);
}

constexpr uint32_t kReturnMarker = 0xFFFFFFF0u;

}  // namespace

// Asked before every indirect call of the library: it reads the registration snapshot and takes
// no lock.
bool exec_is_native(Interface*, const void* code) {
  const detail::EmulatedSet* set = detail::state().emulated_set.load(std::memory_order_acquire);
  if (!set) return true;
  return !std::binary_search(set->addresses.begin(), set->addresses.end(),
                             reinterpret_cast<uintptr_t>(code));
}

uint32_t exec_emulate(Interface*, const void* entry, const TagItem* tags) {
  fake::Cpu68k cpu{};
  cpu.sp = sizeof(cpu.stack);
  bool stack_call = false;
  const TagItem* state = tags;
  while (const TagItem* t = utility_next_tag(nullptr, &state)) {
    if (t->tag >= kEmuRegD0 && t->tag < kEmuRegD0 + 8) {
      cpu.d[t->tag - kEmuRegD0] = static_cast<uint32_t>(t->data);
    } else if (t->tag >= kEmuRegD0 + 8 && t->tag < kEmuRegD0 + 13) {
      cpu.a[t->tag - kEmuRegD0 - 8] = static_cast<uint32_t>(t->data);
    } else if (t->tag == kEmuRegA5) {
      cpu.a5 = t->data;
    } else if (t->tag == kEmuStackCall) {
      stack_call = t->data == 1;
    }
  }
  if (!stack_call) fault("emulation call without the stack-call tag", 0);
  push(cpu, kReturnMarker);  // the emulator's caller
  const uint32_t start_sp = cpu.sp;
  uint32_t sp_at_call = 0;
  const auto* pc = static_cast<const uint8_t*>(entry);
  auto fetch = [&pc] {
    unsigned w = unsigned{pc[0]} << 8 | pc[1];
    pc += 2;
    return w;
  };
  for (;;) {
    unsigned op = fetch();
    if (op == 0x4ED5) {  // JMP (a5): the target returns to our caller
      cpu.d[0] = call_target(cpu, sp_at_call);
      break;
    } else if (op == 0x48E7) {  // MOVEM.L list,-(sp): mask bit 15 is d0 in this mode
      unsigned mask = fetch();
      for (int r = 15; r >= 0; --r) {
        if (!(mask & (0x8000u >> r))) continue;
        uint32_t v = r < 8 ? cpu.d[r] : (r < 13 ? cpu.a[r - 8] : 0);
        push(cpu, v);
      }
    } else if (op == 0x4E95) {  // JSR (a5)
      push(cpu, kReturnMarker - 4);
      cpu.d[0] = call_target(cpu, sp_at_call);
      cpu.sp += 4;                              // the target's RTS
    } else if (op == 0x588F || op == 0x508F) {  // ADDQ.L #4/#8,sp
      cpu.sp += op == 0x588F ? 4 : 8;
    } else if (op == 0xDEFC) {  // ADDA.W #imm,sp
      cpu.sp += fetch();
    } else if (op == 0x4E75) {  // RTS back to the emulator's caller
      break;
    } else {
      fault("instruction outside the call snippets", op);
    }
  }
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  ++s.emulation.calls;
  s.emulation.sp_at_start = start_sp;
  s.emulation.sp_at_call = sp_at_call;
  s.emulation.sp_at_end = cpu.sp;
  return cpu.d[0];
}

namespace fake {

const void* vector_68k_target(const Library* base, int32_t offset) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  auto it = s.created.find(base);
  if (it == s.created.end() || offset >= 0 || -offset % 6 != 0) return nullptr;
  const auto i = static_cast<uint32_t>(-offset / 6 - 1);
  if (i >= it->second.entries68k) return nullptr;
  const void* target = it->second.table68k[i];
  if (!target) return nullptr;
  // The vector itself: JMP (xxx).L with the record's address, or its low half on a wider host.
  const auto* v = reinterpret_cast<const unsigned char*>(base) + offset;
  const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
  const unsigned char want[6] = {0x4E,
                                 0xF9,
                                 static_cast<uint8_t>(low >> 24),
                                 static_cast<uint8_t>(low >> 16),
                                 static_cast<uint8_t>(low >> 8),
                                 static_cast<uint8_t>(low)};
  if (std::memcmp(v, want, sizeof want) != 0) std::abort();
  return target;
}

uintptr_t call_68k_vector(Library* base, int32_t offset, const Regs68k& regs) {
  const auto* record = static_cast<const unsigned char*>(vector_68k_target(base, offset));
  if (!record) {
    std::fprintf(stderr, "68k emulator: no vector at %d\n", static_cast<int>(offset));
    std::abort();
  }
  static constexpr unsigned char kTrap[4] = {0x4E, 0xF8, 0x00, 0x00};
  if (std::memcmp(record, kTrap, sizeof kTrap) != 0) fault("vector leads to no trap", 0);
  if ((unsigned{record[4]} << 8 | record[5]) != kTrapType68k) fault("trap of another type", 0);
  TrapRoutine routine;
  std::memcpy(&routine, record + 6, sizeof routine);
  unsigned char block[kRegs68k * sizeof(uintptr_t)];
  auto put = [&block](unsigned r, uintptr_t v) {
    for (size_t i = 0; i < sizeof v; ++i)
      block[r * sizeof v + i] = static_cast<unsigned char>(v >> (8 * (sizeof v - 1 - i)));
  };
  for (unsigned r = 0; r < 8; ++r) put(r, regs.d[r]);
  for (unsigned r = 0; r < 6; ++r) put(8 + r, regs.a[r]);
  put(kRegA6, reinterpret_cast<uintptr_t>(base));
  put(15, 0);
  unsigned char before[sizeof block];
  std::memcpy(before, block, sizeof block);
  const uintptr_t d0 = routine(block);
  if (std::memcmp(before, block, sizeof block) != 0)
    fault("an entry routine wrote the registers", 0);
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  ++s.emulation.calls;
  return d0;
}

}  // namespace fake

}  // namespace host
