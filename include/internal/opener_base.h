// The first step of every exported entry: make the data block of the opener that owns the
// interface current for the entry's scope.
#pragma once

#include "host/system.h"
#include "internal/opener_static.h"

namespace tsrl::frame {

[[nodiscard]] inline DataBaseGuard load_opener_base(const host::Interface* iface) noexcept {
  return DataBaseGuard(iface->data);
}

}  // namespace tsrl::frame
