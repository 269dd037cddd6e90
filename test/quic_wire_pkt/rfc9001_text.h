// Values of the RFC 9001 / RFC 9000 appendix file, read in the RFCs' own layout: named values
// ("sample = ...", "hp  = HKDF-Expand-Label(...)\n    = ...") and hex blocks between "~~~" lines.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/hex.h"
#include "support/vectors.h"

namespace tsrl::test {

class Rfc9001Text {
 public:
  // Empty when the shared vectors are not there.
  static std::string path() {
    const std::string dir = vectors_dir();
    return dir.empty() ? std::string() : dir + "/standards/rfc9001.txt";
  }

  explicit Rfc9001Text(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    std::stringstream ss;
    ss << in.rdbuf();
    text_ = ss.str();
  }

  const std::string& text() const { return text_; }

  // Where a section's heading or a sentence starts.
  size_t at(std::string_view marker, size_t from = 0) const {
    const size_t pos = text_.find(marker, from);
    if (pos == std::string::npos)
      throw std::runtime_error("missing in rfc9001.txt: " + std::string(marker));
    return pos;
  }

  // The hex value named by key after from: on the key's line after '=', or on the first
  // following line that starts with '=', with its indented continuation lines.
  Bytes value(std::string_view key, size_t from = 0) const {
    size_t pos = at(key, from);
    if (text_[pos] == '\n') ++pos;
    for (;;) {
      const size_t eol = line_end(pos);
      std::string_view line(text_.data() + pos, eol - pos);
      const size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        const std::string_view rest = trim(line.substr(eq + 1));
        if (is_hex(rest)) return collect(rest, eol);
      }
      if (eol >= text_.size()) break;
      pos = eol + 1;
      if (trim(std::string_view(text_.data() + pos, line_end(pos) - pos)).substr(0, 1) != "=")
        break;
    }
    throw std::runtime_error("no hex value for " + std::string(key));
  }

  // The first "~~~" block after the marker, as bytes.
  Bytes block(std::string_view marker) const {
    const size_t open = at("~~~\n", at(marker)) + 4;
    const size_t close = at("~~~", open);
    return from_hex(std::string_view(text_.data() + open, close - open));
  }

 private:
  static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
      s.remove_suffix(1);
    return s;
  }
  static bool is_hex(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
        return false;
    return true;
  }
  size_t line_end(size_t pos) const {
    const size_t eol = text_.find('\n', pos);
    return eol == std::string::npos ? text_.size() : eol;
  }
  Bytes collect(std::string_view first, size_t eol) const {
    std::string hex(first);
    while (eol < text_.size()) {
      const size_t next = eol + 1;
      const size_t next_eol = line_end(next);
      const std::string_view line(text_.data() + next, next_eol - next);
      // Continuation lines are indented and hold hex alone.
      if (line.empty() || line.front() != ' ' || !is_hex(trim(line))) break;
      hex += trim(line);
      eol = next_eol;
    }
    return from_hex(hex);
  }

  std::string text_;
};

}  // namespace tsrl::test
