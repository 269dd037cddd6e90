// The last queued error as tests read it: its reason code and its text data.
#pragma once

#include <string>
#include <string_view>

#include "tessrel/err.h"

namespace tsrl::test {

inline int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

// The text data of the last error, empty when it has none.
inline std::string error_data() {
  const char* data = nullptr;
  int flags = 0;
  ERR_peek_last_error_data(&data, &flags);
  return data != nullptr && (flags & ERR_TXT_STRING) ? data : "";
}

// Whether an error's recorded source file is the tree's file `path` (e.g. "crypto/o_str.cc"). The
// compiler may spell the file with a prefix (a compiler cache rewrites absolute paths to ones
// relative to the build directory), so only the last whole components are compared.
inline bool raised_in(const char* recorded, std::string_view path) {
  if (recorded == nullptr) return false;
  const std::string_view file(recorded);
  if (file == path) return true;
  return file.size() > path.size() && file.substr(file.size() - path.size()) == path &&
         file[file.size() - path.size() - 1] == '/';
}

}  // namespace tsrl::test
