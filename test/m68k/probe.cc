/*
 * A probe is a static function with the signature of its slot, so arguments arrive as they would
 * for a real function of that type. It overwrites the one record behind last_probe with the slot,
 * the interface and the widened arguments, then returns a value derived from the slot number. To
 * detect that no probe ran, a test must reset that record before the call.
 */
#include "probe.h"

#include <bit>
#include <type_traits>

#include "slot_functions.h"

namespace m68k_test {
namespace {

template <typename T>
ProbeArg describe(T v) {
  if constexpr (std::is_pointer_v<T>) {
    return {'p', sizeof(T), false, reinterpret_cast<uintptr_t>(v)};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {'f', sizeof(T), true, std::bit_cast<uint64_t>(static_cast<double>(v))};
  } else if constexpr (std::is_enum_v<T>) {
    using U = std::underlying_type_t<T>;
    // Widened through the underlying type, so a signed -1 becomes 64 one bits.
    return {'i', sizeof(T), std::is_signed_v<U>,
            static_cast<uint64_t>(static_cast<int64_t>(static_cast<U>(v)))};
  } else {
    return {'i', sizeof(T), std::is_signed_v<T>,
            std::is_signed_v<T> ? static_cast<uint64_t>(static_cast<int64_t>(v))
                                : static_cast<uint64_t>(v)};
  }
}

// A value the caller can tell apart: the slot number, with a high half of its own when the
// result is 64 bits wide.
template <typename R>
R made_result(unsigned n) {
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(static_cast<uintptr_t>(0x40000000u + n * 16));
  } else if constexpr (sizeof(R) == 8) {
    // Slot 5 gives 0x00000005 high and 0x8000000F low, so swapped or lost halves show.
    return static_cast<R>(uint64_t{n} << 32 | (0x80000000u + n * 3));
  } else {
    return static_cast<R>(0x80000000u + n * 3);
  }
}

template <unsigned N, typename Stub>
struct Probe;

// Matches function pointers whose first parameter is the interface; another shape finds no
// definition and does not compile.
template <unsigned N, typename R, typename... A>
struct Probe<N, R (*)(host::Interface*, A...)> {
  static R call(host::Interface* self, A... args) {
    ProbeCall& c = last_probe();
    c.slot = static_cast<int>(N);
    c.self = self;
    c.args = {describe(args)...};
    if constexpr (std::is_void_v<R>) {
      c.result = {'v', 0, false, 0};
    } else {
      R r = made_result<R>(N);
      c.result = describe(r);
      return r;
    }
  }
};

}  // namespace

ProbeCall& last_probe() {
  static ProbeCall c;
  return c;
}

#define TSRL_M68K_PROBE(n, ...) reinterpret_cast<::host::Vector>(&Probe<n, __VA_ARGS__>::call)

const host::Vector probe_vectors[] = {
#include "m68k_probes.inc"
};

}  // namespace m68k_test
