// Algorithm tables of the built-in providers: rows are offered only once their implementation
// exists, and rows with a run-time condition are filtered once per opener.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "tessrel/core.h"

// An algorithm row with a run-time condition; a null condition means always offered.
struct TSRL_ALGORITHM_CAPABLE {
  TSRL_ALGORITHM alg;
  int (*capable)(void);
};

namespace tsrl::prov {

// A row without an implementation is not offered: fetching it finds nothing, so no row can lead
// to a placeholder. Rows are switched on by naming their dispatch table.
template <typename Row>
constexpr const TSRL_DISPATCH* implementation_of(const Row& r) {
  if constexpr (requires { r.alg; })
    return r.alg.implementation;
  else
    return r.implementation;
}

// Whether a row names a table. GCC's null-pointer sanitizer makes the comparison of an object's
// address with null non-constant; such an address is a table.
template <typename Row>
constexpr bool offered_row(const Row& r) {
  if (__builtin_constant_p(implementation_of(r) != nullptr)) return implementation_of(r) != nullptr;
  return true;
}

template <typename Row, std::size_t N>
constexpr std::size_t count_offered(const Row (&rows)[N]) {
  std::size_t n = 0;
  for (const Row& r : rows) n += offered_row(r) ? 1 : 0;
  return n;
}

// The rows that have an implementation, in table order, then the terminating row.
template <const auto& Rows>
constexpr auto offered() {
  using Row = std::remove_cvref_t<decltype(Rows[0])>;
  std::array<Row, count_offered(Rows) + 1> out{};
  std::size_t i = 0;
  for (const Row& r : Rows)
    if (offered_row(r)) out[i++] = r;
  return out;
}

}  // namespace tsrl::prov

// Copies, once, the rows whose condition holds; out must have room for every row of in.
void tsrl_prov_filter_algorithms(const TSRL_ALGORITHM_CAPABLE* in, TSRL_ALGORITHM* out);
