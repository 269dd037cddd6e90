// The two 68k function tables, generated from the entry list and the slot list: the library
// base's (Open, Close, Expunge, a reserved entry and the slots up to 5467) and the extension
// base's (four empty words, then the slots from 5468 on).
#include "internal/m68k_entry.h"
#include "internal/opener_base.h"
#include "internal/ui.h"
#include "slot_functions.h"

namespace tsrl::m68k {
namespace {

using OpenFn = host::Library* (*)(host::Interface*, uint32_t);
using CloseFn = void* (*)(host::Interface*);
constexpr unsigned kManagerOpen = 4;
constexpr unsigned kManagerClose = 5;

host::Interface* manager_of(const unsigned char* regs) {
  const auto* base = reinterpret_cast<const unsigned char*>(reg(regs, host::kRegA6));
  const uint16_t pos_size = reinterpret_cast<const host::Library*>(base)->pos_size;
  return reinterpret_cast<const host::LibraryTail*>(base + pos_size)->manager;
}

// Open asks for version 0 whatever d0 holds: Open does not look at it.
Word open_entry(const unsigned char* regs) {
  host::Interface* manager = manager_of(regs);
  return reinterpret_cast<Word>(
      reinterpret_cast<OpenFn>(manager->vectors[kManagerOpen])(manager, 0));
}

Word close_entry(const unsigned char* regs) {
  host::Interface* manager = manager_of(regs);
  return reinterpret_cast<Word>(
      reinterpret_cast<CloseFn>(manager->vectors[kManagerClose])(manager));
}

// Expunge through a 68k vector does nothing; the entry after it is reserved. Each has a routine
// of its own, as has every removed entry's shared record; none reads a register.
Word expunge_entry(const unsigned char*) { return 0; }
Word reserved_entry(const unsigned char*) { return 0; }
Word removed_entry(const unsigned char*) { return 0; }

// The prompt-method entries call no slot: they hand 68k callers the 68k form of the built-in
// method, or the opener's default, which lies in the opener's data selected as a stub does.
Word ui_default_entry(const unsigned char* regs) {
  auto guard = frame::load_opener_base(main_of(regs));
  return reinterpret_cast<Word>(UI_get_default_method_68k());
}

Word ui_builtin_entry(const unsigned char*) {
  return reinterpret_cast<Word>(UI_builtin_method_68k());
}

}  // namespace

#include "m68k_tables.inc"

}  // namespace tsrl::m68k
