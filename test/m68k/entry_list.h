// The entry list and the slot names as the suite reads them, independently of the generator.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/fake.h"
#include "host/system.h"

namespace m68k_test {

struct Entry {
  int table = 0;
  int entry = 0;
  int slot = -1;  // -1: no slot
  std::string kind;
  std::vector<std::string> regs;
};

const std::vector<Entry>& entries();
// The entry of the slot of the function of this name in the slot names.
const Entry& entry_of(const std::string& function);
const Entry& entry_of_slot(int slot);

inline int32_t offset_of(int entry) { return -6 * (entry + 1); }

// A 68k call of an entry on a base.
uintptr_t call(host::Library* base, const Entry& e, const host::fake::Regs68k& regs);

// The register rule for parameters of these kinds ('p' an address, 'i' an integer of up to 32
// bits, 'b' a byte, 'h' a 16-bit integer, 'q' a 64-bit integer, 'f' a double), in the notation
// of the entry list.
std::vector<std::string> rule(const std::string& kinds);

// Registers built from argument values in the order of the entry's list (or of the rule for
// these kinds when the entry follows the rule): an address or an integer a word, a 64-bit value
// its register pair.
host::fake::Regs68k place(const Entry& e, const std::vector<uint64_t>& words,
                          const std::string& kinds = "");
template <typename T>
uint64_t word(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

}  // namespace m68k_test
