// The main interface's vector table, generated from the slot list.
#include <cstdint>

#include "internal/interface_stub.h"
#include "internal/task_record.h"
#include "tessrel/crypto.h"

namespace tsrl::iface {
namespace {

uintptr_t zero_slot(host::Interface*) { return 0; }

void noop_slot(host::Interface* self) { frame::DataBaseGuard guard(self->data); }

// A removed function keeps its place so that later slot numbers stay valid.
uintptr_t reserved_slot(host::Interface* self) {
  frame::DataBaseGuard guard(self->data);
  return 0;
}

}  // namespace

TSRL_RELRO const host::Vector main_vector_table[kMainSlots + 1] = {
#include "main_vectors.inc"
};

}  // namespace tsrl::iface
