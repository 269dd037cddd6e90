// IP address texts of the verification parameters: dotted IPv4 and RFC 4291 section 2.2 IPv6
// (with one "::" and an optional dotted IPv4 tail) to bytes, and bytes back to text.
#include <cstdio>
#include <cstring>

#include "crypto/x509/x509_checks.h"
#include "internal/mem.h"
#include "internal/o_str.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a.b.c.d" of exactly the given length into four bytes.
bool ipv4(unsigned char* out, const char* s, size_t len) {
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (pos >= len || s[pos++] != '.')) return false;
    unsigned v = 0;
    size_t digits = 0;
    while (pos < len && s[pos] >= '0' && s[pos] <= '9' && digits < 3) {
      v = v * 10 + static_cast<unsigned>(s[pos++] - '0');
      ++digits;
    }
    if (digits == 0 || v > 255) return false;
    out[part] = static_cast<unsigned char>(v);
  }
  return pos == len;
}

bool ipv6(unsigned char* out, const char* s, size_t len) {
  unsigned char head[16];
  unsigned char tail[16];
  size_t nhead = 0;
  size_t ntail = 0;
  bool gap = false;
  size_t pos = 0;
  if (len >= 2 && s[0] == ':' && s[1] == ':') {
    gap = true;
    pos = 2;
  } else if (len >= 1 && s[0] == ':') {
    return false;
  }
  while (pos < len) {
    unsigned char* dst = gap ? tail : head;
    size_t& n = gap ? ntail : nhead;
    size_t end = pos;
    while (end < len && s[end] != ':') ++end;
    const char* group = s + pos;
    const size_t glen = end - pos;
    if (glen == 0) return false;
    if (std::memchr(group, '.', glen) != nullptr) {
      // A dotted IPv4 tail ends the address.
      if (end != len || n + 4 > 16 || !ipv4(dst + n, group, glen)) return false;
      n += 4;
      pos = end;
      break;
    }
    if (glen > 4 || n + 2 > 16) return false;
    unsigned v = 0;
    for (size_t i = 0; i < glen; ++i) {
      const int h = hex_value(group[i]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<unsigned>(h);
    }
    dst[n++] = static_cast<unsigned char>(v >> 8);
    dst[n++] = static_cast<unsigned char>(v);
    pos = end;
    if (pos == len) break;
    ++pos;  // the ':'
    if (pos < len && s[pos] == ':') {
      if (gap) return false;
      gap = true;
      ++pos;
    } else if (pos == len) {
      return false;  // a single trailing ':'
    }
  }
  const size_t total = nhead + ntail;
  if (gap ? total > 14 : total != 16) return false;
  std::memset(out, 0, 16);
  std::memcpy(out, head, nhead);
  std::memcpy(out + 16 - ntail, tail, ntail);
  return true;
}

}  // namespace

int tsrl_a2i_ipadd(unsigned char* out, const char* text) {
  if (text == nullptr) return 0;
  const size_t len = std::strlen(text);
  if (std::strchr(text, ':') != nullptr) return ipv6(out, text, len) ? 16 : 0;
  return ipv4(out, text, len) ? 4 : 0;
}

char* tsrl_ipaddr_to_asc(const unsigned char* ip, int len) {
  char buf[40];
  if (len == 4) {
    std::snprintf(buf, sizeof(buf), "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  } else if (len == 16) {
    size_t n = 0;
    for (int i = 0; i < 16; i += 2) {
      n += static_cast<size_t>(std::snprintf(buf + n, sizeof(buf) - n, "%s%X", i > 0 ? ":" : "",
                                             (ip[i] << 8) | ip[i + 1]));
    }
  } else {
    return nullptr;
  }
  return TSRL_strdup(buf);
}
