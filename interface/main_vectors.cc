// The main interface's vector table, generated from the slot list.
#include "slot_functions.h"

namespace tsrl::iface {
namespace {

// Obtain and release of the main interface count nothing.
uint32_t zero_slot(host::Interface*) { return 0; }

void noop_slot(host::Interface* self) { auto guard = frame::load_opener_base(self); }

// A removed function keeps its place so that later slot numbers stay valid.
uintptr_t reserved_slot(host::Interface* self) {
  auto guard = frame::load_opener_base(self);
  return 0;
}

}  // namespace

TSRL_RELRO const host::Vector main_vector_table[kMainSlots + 1] = {
#include "main_vectors.inc"
};

}  // namespace tsrl::iface
