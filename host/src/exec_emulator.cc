// The stand-in 68k emulator. The host has no 68k processor; this interpreter runs exactly the
// instructions of the library's call snippets (MOVEM.L to the stack, JSR/JMP through a5, stack
// release, RTS) and of the library's own 68k routines (MOVEQ, the address moves they use, JSR
// through the program counter or a6 to a base's vector, trap records), and enters host
// functions that tests registered as "68k code" when a jump reaches them. Registers and stack
// words are as wide as an address; memory words the routines read are the host's own.
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/exec.h"
#include "host/utility.h"
#include "state.h"

namespace host {
namespace fake {

Cpu68k::Word Cpu68k::arg(int i) const {
  const uint32_t at = sp + 4 + 4 * static_cast<uint32_t>(i);  // above the return address
  if (at % 4 != 0 || at / 4 >= std::size(stack)) std::abort();
  return stack[at / 4];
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

using Word = fake::Cpu68k::Word;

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

// The executable segments of the loaded images, sorted by start: a snapshot that the
// native-code test reads without a lock. An address in none of them (68k code, or code of an
// image loaded since) has the loader's counts of loads and unloads asked, and the snapshot is
// taken again only when they changed.
struct CodeRanges {
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
  // The largest segment, where most calls land (the library's own code): tried first.
  uintptr_t widest_start = 0, widest_size = 0;
  unsigned long long adds = 0, subs = 0;
  bool holds(uintptr_t a) const {
    if (a - widest_start < widest_size) return true;
    auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(a, UINTPTR_MAX));
    return it != ranges.begin() && a < std::prev(it)->second;
  }
};
std::atomic<const CodeRanges*> g_code_ranges{nullptr};

const CodeRanges* take_code_ranges() {
  static std::mutex lock;
  static std::vector<std::unique_ptr<const CodeRanges>> kept;  // readers may hold older ones
  std::lock_guard guard(lock);
  auto next = std::make_unique<CodeRanges>();
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* out) {
        auto* r = static_cast<CodeRanges*>(out);
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
          r->adds = info->dlpi_adds;
          r->subs = info->dlpi_subs;
        }
        return 1;  // the counts are the same in every record
      },
      next.get());
  const CodeRanges* current = g_code_ranges.load(std::memory_order_acquire);
  if (current && current->adds == next->adds && current->subs == next->subs) return current;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        auto* r = static_cast<CodeRanges*>(out);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
          const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          r->ranges.emplace_back(start, start + ph.p_memsz);
        }
        return 0;
      },
      next.get());
  std::sort(next->ranges.begin(), next->ranges.end());
  for (const auto& [start, end] : next->ranges) {
    if (end - start > next->widest_size) {
      next->widest_start = start;
      next->widest_size = end - start;
    }
  }
  g_code_ranges.store(next.get(), std::memory_order_release);
  kept.push_back(std::move(next));
  return kept.back().get();
}

void push(fake::Cpu68k& cpu, Word v) {
  if (cpu.sp < 4) fault("stack overflow", 0);
  cpu.sp -= 4;
  cpu.stack[cpu.sp / 4] = v;
}

Word pop(fake::Cpu68k& cpu) {
  if (cpu.sp / 4 >= std::size(cpu.stack)) fault("stack underflow", 0);
  const Word v = cpu.stack[cpu.sp / 4];
  cpu.sp += 4;
  return v;
}

// A 68k long at a stack displacement.
Word stack_at(const fake::Cpu68k& cpu, unsigned displacement) {
  const uint32_t at = cpu.sp + displacement;
  if (at % 4 != 0 || at / 4 >= std::size(cpu.stack)) fault("stack read out of range", 0);
  return cpu.stack[at / 4];
}

Word call_target(fake::Cpu68k& cpu, const detail::Emulated68k* target, uint32_t& calls_sp) {
  calls_sp = cpu.sp;
  return target->impl(cpu);
}

constexpr Word kReturnMarker = 0xFFFFFFF0u;
constexpr unsigned char kTrapWords[4] = {0x4E, 0xF8, 0x00, 0x00};

using Block = unsigned char[kRegs68k * sizeof(Word)];

void put_reg(Block& block, unsigned r, Word v) {
  for (size_t i = 0; i < sizeof v; ++i)
    block[r * sizeof v + i] = static_cast<unsigned char>(v >> (8 * (sizeof v - 1 - i)));
}

// A trap record: the routine gets the register block of big-endian words and must leave it as
// it was; its result is d0.
Word run_trap(const unsigned char* record, const Block& regs) {
  if (std::memcmp(record, kTrapWords, sizeof kTrapWords) != 0) fault("vector leads to no trap", 0);
  if ((unsigned{record[4]} << 8 | record[5]) != kTrapType68k) fault("trap of another type", 0);
  TrapRoutine routine;
  std::memcpy(&routine, record + 6, sizeof routine);
  Block block;
  std::memcpy(block, regs, sizeof block);
  const Word d0 = routine(block);
  if (std::memcmp(regs, block, sizeof block) != 0) fault("an entry routine wrote the registers", 0);
  return d0;
}

void block_of(const fake::Cpu68k& cpu, Block& block) {
  for (unsigned r = 0; r < 8; ++r) put_reg(block, r, cpu.d[r]);
  for (unsigned r = 0; r < 5; ++r) put_reg(block, 8 + r, cpu.a[r]);
  put_reg(block, 13, cpu.a5);
  put_reg(block, kRegA6, cpu.a6);
  put_reg(block, 15, 0);
}

Word& address_reg(fake::Cpu68k& cpu, unsigned r) {
  if (r < 5) return cpu.a[r];
  if (r == 5) return cpu.a5;
  if (r == 6) return cpu.a6;
  fault("address register outside a0-a6", r);
}

int16_t displacement(unsigned w) { return static_cast<int16_t>(static_cast<uint16_t>(w)); }

}  // namespace

// Asked before every indirect call of the library: it reads the snapshots and takes no lock
// while the code lies in an image. An address in a loaded image's code answers at once: the
// registered 68k entries are records on the heap, never in a code segment.
bool exec_is_native(Interface*, const void* code) {
  const auto a = reinterpret_cast<uintptr_t>(code);
  const CodeRanges* ranges = g_code_ranges.load(std::memory_order_acquire);
  if (ranges && ranges->holds(a)) return true;
  const detail::EmulatedSet* set = detail::state().emulated_set.load(std::memory_order_acquire);
  if (set && std::binary_search(set->addresses.begin(), set->addresses.end(), a)) return false;
  return take_code_ranges()->holds(a);
}

uintptr_t exec_emulate(Interface*, const void* entry, const TagItem* tags) {
  fake::Cpu68k cpu{};
  cpu.sp = sizeof(cpu.stack) / sizeof(Word) * 4;
  bool stack_call = false;
  const TagItem* state = tags;
  while (const TagItem* t = utility_next_tag(nullptr, &state)) {
    if (t->tag >= kEmuRegD0 && t->tag < kEmuRegD0 + 8) {
      cpu.d[t->tag - kEmuRegD0] = t->data;
    } else if (t->tag >= kEmuRegD0 + 8 && t->tag < kEmuRegD0 + 13) {
      cpu.a[t->tag - kEmuRegD0 - 8] = t->data;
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
  // Enters code at an address: a registered host function runs and returns at once (false);
  // 68k code is run from there on (true).
  auto enter = [&](uintptr_t target) {
    if (const auto* host_fn = find_emulated(target)) {
      cpu.d[0] = call_target(cpu, host_fn, sp_at_call);
      return false;
    }
    sp_at_call = cpu.sp;
    pc = reinterpret_cast<const uint8_t*>(target);
    return true;
  };
  auto jsr = [&](uintptr_t target) {
    push(cpu, reinterpret_cast<Word>(pc));
    if (!enter(target)) pc = reinterpret_cast<const uint8_t*>(pop(cpu));  // the target's RTS
  };
  // Returns to the caller: false at the emulator's caller, whose return address stays.
  auto rts = [&] {
    if (stack_at(cpu, 0) == kReturnMarker) return false;
    pc = reinterpret_cast<const uint8_t*>(pop(cpu));
    return true;
  };
  for (;;) {
    const uint8_t* at = pc;
    unsigned op = fetch();
    if (op == 0x4ED5) {           // JMP (a5)
      if (!enter(cpu.a5)) break;  // the target returned to our caller
    } else if (op == 0x48E7) {    // MOVEM.L list,-(sp): mask bit 15 is d0 in this mode
      unsigned mask = fetch();
      for (int r = 15; r >= 0; --r) {
        if (!(mask & (0x8000u >> r))) continue;
        push(cpu, r < 8 ? cpu.d[r] : (r < 13 ? cpu.a[r - 8] : 0));
      }
    } else if (op == 0x4E95) {  // JSR (a5)
      jsr(cpu.a5);
    } else if (op == 0x4EBA) {  // JSR d16(pc): the displacement counts from its own word
      const uint8_t* ext = pc;
      jsr(reinterpret_cast<uintptr_t>(ext + displacement(fetch())));
    } else if (op == 0x4EAE) {  // JSR d16(a6): a vector of the base in a6
      const int32_t offset = displacement(fetch());
      const void* record =
          fake::vector_68k_target(reinterpret_cast<const Library*>(cpu.a6), offset);
      if (!record) fault("JSR to no vector of a library base", op);
      jsr(reinterpret_cast<uintptr_t>(record));
    } else if (op == 0x4EF8 && std::memcmp(at, kTrapWords, sizeof kTrapWords) == 0) {
      Block block;  // a trap record: its routine, then back to the caller
      block_of(cpu, block);
      cpu.d[0] = run_trap(at, block);
      if (!rts()) break;
    } else if ((op & 0xF100) == 0x7000) {  // MOVEQ #imm,dn
      cpu.d[(op >> 9) & 7] = static_cast<uint32_t>(static_cast<int8_t>(op & 0xFF));
    } else if ((op & 0xFFF8) == 0x2F08) {  // MOVE.L an,-(sp)
      push(cpu, address_reg(cpu, op & 7));
    } else if ((op & 0xF1FF) == 0x205F) {  // MOVEA.L (sp)+,an
      address_reg(cpu, (op >> 9) & 7) = pop(cpu);
    } else if ((op & 0xF1F8) == 0x2040) {  // MOVEA.L dn,an
      address_reg(cpu, (op >> 9) & 7) = cpu.d[op & 7];
    } else if ((op & 0xF1F8) == 0x2050) {  // MOVEA.L (am),an: a word of the host's memory
      Word v;
      std::memcpy(&v, reinterpret_cast<const void*>(address_reg(cpu, op & 7)), sizeof v);
      address_reg(cpu, (op >> 9) & 7) = v;
    } else if ((op & 0xF1FF) == 0x206F) {  // MOVEA.L d16(sp),an
      const unsigned d = fetch();
      address_reg(cpu, (op >> 9) & 7) = stack_at(cpu, d);
    } else if (op == 0x588F || op == 0x508F) {  // ADDQ.L #4/#8,sp
      cpu.sp += op == 0x588F ? 4 : 8;
    } else if (op == 0xDEFC) {  // ADDA.W #imm,sp
      cpu.sp += fetch();
    } else if (op == 0x4E75) {  // RTS
      if (!rts()) break;
    } else {
      fault("instruction outside the emulated set", op);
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
  Block block;
  for (unsigned r = 0; r < 8; ++r) put_reg(block, r, regs.d[r]);
  for (unsigned r = 0; r < 6; ++r) put_reg(block, 8 + r, regs.a[r]);
  put_reg(block, kRegA6, reinterpret_cast<uintptr_t>(base));
  put_reg(block, 15, 0);
  const uintptr_t d0 = run_trap(record, block);
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  ++s.emulation.calls;
  return d0;
}

}  // namespace fake

}  // namespace host
