// A probe interface: every filled slot of the main interface replaced by a probe of the slot's
// own type that records the slot, the interface and each argument, and returns a value made from
// the slot number.
#pragma once

#include <cstdint>
#include <vector>

#include "host/system.h"

namespace m68k_test {

struct ProbeArg {
  char kind;  // 'p' an address, 'i' an integer, 'f' a double
  unsigned size;
  bool is_signed;
  uint64_t bits;  // an integer widened as its type
};

struct ProbeCall {
  int slot = -1;
  host::Interface* self = nullptr;
  std::vector<ProbeArg> args;
  ProbeArg result{};  // what the probe returned ('v' for nothing)
};

ProbeCall& last_probe();
extern const host::Vector probe_vectors[];

}  // namespace m68k_test
