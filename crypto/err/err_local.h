// Shared between the files of the error module only.
#pragma once

#include <array>
#include <cstddef>

#include "tessrel/err.h"

// Frees the string lock and table and lets them be set up afresh.
void err_strings_cleanup();

namespace tsrl::err {

// The rows of the data files under crypto/err/reasons: a reason, or in the library-name table
// a library, with its text.
struct ReasonRow {
  unsigned long number;
  const char* text;
};
struct CommonReasonRow {
  unsigned long reason;
  unsigned long rflags;
  const char* text;
};

// A registrable table: the rows with their packed codes and the terminating row.
template <size_t N>
constexpr std::array<ERR_STRING_DATA, N + 1> reason_table(int lib, const ReasonRow (&rows)[N]) {
  std::array<ERR_STRING_DATA, N + 1> table{};
  for (size_t i = 0; i < N; ++i) table[i] = {ERR_PACK(lib, 0, rows[i].number), rows[i].text};
  return table;
}

}  // namespace tsrl::err
