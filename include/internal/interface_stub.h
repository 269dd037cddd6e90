// The shape of every slot of the main interface: make the data block of the opener that owns the
// interface current, call the function with the caller's arguments, restore the caller's block.
#pragma once

#include "host/system.h"
#include "internal/opener_base.h"

namespace tsrl::iface {

template <auto Fn>
struct Slot;

template <typename R, typename... A, R (*Fn)(A...)>
struct Slot<Fn> {
  static R call(host::Interface* self, A... args) {
    auto guard = frame::load_opener_base(self);
    return Fn(args...);
  }
};

// The frame's own entries take the interface they were called through.
template <auto Fn>
struct SelfSlot;

template <typename R, typename... A, R (*Fn)(host::Interface*, A...)>
struct SelfSlot<Fn> {
  static R call(host::Interface* self, A... args) {
    auto guard = frame::load_opener_base(self);
    return Fn(self, args...);
  }
};

// The main interface's vector table: slot N at index N, then the end marker.
inline constexpr unsigned kMainSlots = 6791;
extern const host::Vector main_vector_table[kMainSlots + 1];

}  // namespace tsrl::iface

// Vector tables hold function addresses cast to the slot type; the casts keep the compiler from
// treating them as constants, so the tables are placed with the relocated read-only data
// explicitly (they are statically initialised; nothing writes them).
#define TSRL_RELRO [[gnu::section(".data.rel.ro.tsrl")]]

#define TSRL_SLOT(fn) reinterpret_cast<::host::Vector>(&::tsrl::iface::Slot<&fn>::call)
#define TSRL_SELF_SLOT(fn) reinterpret_cast<::host::Vector>(&::tsrl::iface::SelfSlot<&fn>::call)
