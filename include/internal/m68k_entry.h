// The 68k entries: the trap records of the two 68k function tables and the trampolines behind
// them. A trampoline takes the base from a6, finds the main interface in the base's tail, takes
// the slot's arguments from the emulated registers its register list names and calls the slot,
// whose stub selects the opener's data; it adds nothing of its own.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "host/system.h"

namespace tsrl::m68k {

using Word = uintptr_t;  // one emulated register: an address of the build, 32 bits on the platform

// A trap record: the trap instruction, the trap type and the routine, packed, so that the
// records lie one after the other at even addresses.
struct [[gnu::packed]] TrapRecord {
  unsigned char trap[4];
  unsigned char type[2];
  host::TrapRoutine routine;
};
static_assert(sizeof(TrapRecord) == 6 + sizeof(void*));

#define TSRL_M68K_RECORD(...) \
  { {0x4E, 0xF8, 0x00, 0x00}, {0x00, 0x04}, (__VA_ARGS__) }

inline constexpr unsigned kTable1Entries = 5461;
inline constexpr unsigned kTable1Records = 4845;
inline constexpr unsigned kTable2Entries = 1325;
inline constexpr unsigned kTable2Records = 1321;

// Each table's words (the end word last) followed directly by its records.
struct Table1 {
  const void* words[kTable1Entries + 1];
  TrapRecord records[kTable1Records];
};
struct Table2 {
  const void* words[kTable2Entries + 1];
  TrapRecord records[kTable2Records];
};
extern const Table1 table1;
extern const Table2 table2;

// How a parameter is taken from the registers: a code of form << 8 | first << 4 | second, the
// registers numbered d0-d7 = 0-7 and a0-a7 = 8-15.
enum Form : uint16_t { kWhole = 0, kByte = 1, kHalf = 2, kPair = 3, kDouble = 4 };
constexpr uint16_t code(Form f, unsigned r, unsigned r2 = 0) {
  return static_cast<uint16_t>(f << 8 | r << 4 | r2);
}

inline Word reg(const unsigned char* regs, unsigned r) {
  Word v = 0;
  for (size_t i = 0; i < sizeof(Word); ++i) v = v << 8 | regs[r * sizeof(Word) + i];
  return v;
}

inline host::Interface* main_of(const unsigned char* regs) {
  const auto* base = reinterpret_cast<const unsigned char*>(reg(regs, host::kRegA6));
  const uint16_t pos_size = reinterpret_cast<const host::Library*>(base)->pos_size;
  return reinterpret_cast<const host::LibraryTail*>(base + pos_size)->main;
}

template <typename T>
inline constexpr bool kInteger = std::is_integral_v<T> || std::is_enum_v<T>;

// A 64-bit integer of the platform: one that takes a register pair.
template <typename T>
inline constexpr bool kWide = kInteger<T> && sizeof(T) == 8 &&
                              (sizeof(long) == 4 ||
                               !(std::is_same_v<T, long> || std::is_same_v<T, unsigned long>));

template <typename T>
constexpr bool signed_integer() {
  if constexpr (std::is_enum_v<T>)
    return std::is_signed_v<std::underlying_type_t<T>>;
  else
    return std::is_signed_v<T>;
}

template <typename T, uint16_t Code>
T take(const unsigned char* regs) {
  constexpr unsigned kForm = Code >> 8, kR = (Code >> 4) & 15, kR2 = Code & 15;
  const Word w = reg(regs, kR);
  const auto low = static_cast<uint32_t>(w);
  if constexpr (kForm == kWhole) {
    static_assert(std::is_pointer_v<T> || kInteger<T>, "a whole register holds a word");
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<T>(w);
    } else if constexpr (signed_integer<T>()) {
      return static_cast<T>(static_cast<int32_t>(low));  // a 32-bit integer, widened as its type
    } else {
      return static_cast<T>(low);
    }
  } else if constexpr (kForm == kByte || kForm == kHalf) {
    static_assert(kInteger<T>, "the low part of a register holds an integer");
    return static_cast<T>(kForm == kByte ? low & 0xFF : low & 0xFFFF);
  } else {
    const uint64_t v = uint64_t{low} << 32 | static_cast<uint32_t>(reg(regs, kR2));
    if constexpr (kForm == kDouble) {
      static_assert(std::is_same_v<T, double>, "a double pair holds a double");
      return std::bit_cast<double>(v);
    } else {
      static_assert(kInteger<T> && sizeof(T) == 8, "a register pair holds a 64-bit integer");
      return static_cast<T>(v);
    }
  }
}

// The first result word, which the trap puts into d0: the high word of a 64-bit result.
template <bool High, typename R>
Word result_word(R v) {
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<Word>(v);
  } else {
    static_assert(kInteger<R>, "a slot returns a word");
    if constexpr (High) return static_cast<Word>(static_cast<uint64_t>(v) >> 32);
    return static_cast<Word>(v);
  }
}

template <unsigned Slot, typename Stub, bool High, uint16_t... Codes>
struct Trampoline;

template <unsigned Slot, typename R, typename... A, bool High, uint16_t... Codes>
struct Trampoline<Slot, R (*)(host::Interface*, A...), High, Codes...> {
  static_assert(sizeof...(A) == sizeof...(Codes), "one register item per parameter");
  static Word entry(const unsigned char* regs) {
    host::Interface* main = main_of(regs);
    auto fn = reinterpret_cast<R (*)(host::Interface*, A...)>(main->vectors[Slot]);
    if constexpr (std::is_void_v<R>) {
      fn(main, take<A, Codes>(regs)...);
      return 0;
    } else {
      return result_word<High>(fn(main, take<A, Codes>(regs)...));
    }
  }
};

// The register rule: addresses take a0-a3, integers d0-d7 (a byte or a 16-bit integer the low
// part), a 64-bit integer the next even pair, a double d0:d1 with the integers from d2 on; once
// a0-a3 are taken an address takes a data register, and after d7 a word takes a4.
template <typename... A>
constexpr std::array<uint16_t, sizeof...(A)> rule_codes() {
  std::array<uint16_t, sizeof...(A)> out{};
  constexpr bool kHasDouble = (std::is_floating_point_v<A> || ...);
  unsigned next_a = 8, next_d = kHasDouble ? 2 : 0;
  size_t i = 0;
  auto word = [&](Form f) {
    if (next_d < 8) return code(f, next_d++);
    return code(f, next_a++);
  };
  (
      [&] {
        if constexpr (std::is_pointer_v<A>) {
          out[i++] = next_a < 12 ? code(kWhole, next_a++) : word(kWhole);
        } else if constexpr (std::is_floating_point_v<A>) {
          out[i++] = code(kDouble, 0, 1);
        } else if constexpr (kWide<A>) {
          next_d += next_d & 1;
          out[i++] = code(kPair, next_d, next_d + 1);
          next_d += 2;
        } else {
          out[i++] = word(sizeof(A) == 1 ? kByte : sizeof(A) == 2 ? kHalf : kWhole);
        }
      }(),
      ...);
  (void)word;
  (void)i;
  return out;
}

template <unsigned Slot, typename Stub, bool High>
struct RuleTrampoline;

template <unsigned Slot, typename R, typename... A, bool High>
struct RuleTrampoline<Slot, R (*)(host::Interface*, A...), High> {
  static constexpr auto kCodes = rule_codes<A...>();
  template <size_t... I>
  static Word call(const unsigned char* regs, std::index_sequence<I...>) {
    return Trampoline<Slot, R (*)(host::Interface*, A...), High, kCodes[I]...>::entry(regs);
  }
  static Word entry(const unsigned char* regs) {
    return call(regs, std::index_sequence_for<A...>{});
  }
};

}  // namespace tsrl::m68k
