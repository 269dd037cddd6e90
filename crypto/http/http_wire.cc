// The checks on texts that the client writes into request and header lines.
#include "crypto/http/http_local.h"

namespace tsrl::http {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

bool is_wire_token(const char* s) {
  for (; *s != '\0'; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    if (is_control(c) || c == ' ') return false;
  }
  return true;
}

bool is_header_name(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    if (is_control(c) || c == ' ' || c == ':') return false;
  }
  return true;
}

bool is_header_value(const char* s) {
  for (; *s != '\0'; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    if (is_control(c) && c != '\t') return false;
  }
  return true;
}

}  // namespace tsrl::http
