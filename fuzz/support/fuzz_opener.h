// Every harness runs on one opener of its own image, opened once before the first input, with
// the task registered and the opener's data block current for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tsrl::fuzz {

// Opens the library on first call; later calls do nothing. Exits the process when it cannot.
void open_library();

// The input as a NUL-terminated string (bytes after an embedded NUL are kept but unseen by
// text readers, as for any C string).
inline std::string as_text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Aborts with a message: a consistency check of a harness failed.
[[noreturn]] void fail(const char* what);

}  // namespace tsrl::fuzz
