// Helpers of the S/MIME tests: memory streams from text and back, and the last error.
#pragma once

#include <string>

#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace tsrl::test {

// A read-only memory stream over the text (the text must outlive it: no temporaries).
BIO* mem_in(std::string&&) = delete;
inline BIO* mem_in(const std::string& text) {
  return BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
}

// Everything the stream holds unread, consumed.
inline std::string drain_text(BIO* b) {
  std::string out;
  char buf[512];
  int n;
  while ((n = BIO_read(b, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

inline int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

inline std::string last_data() {
  const char* data = nullptr;
  int flags = 0;
  ERR_peek_last_error_data(&data, &flags);
  return (flags & ERR_TXT_STRING) != 0 && data != nullptr ? data : "";
}

}  // namespace tsrl::test
