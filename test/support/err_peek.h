// The last queued error as tests read it: its reason code and its text data.
#pragma once

#include <string>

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

}  // namespace tsrl::test
