// IP address texts: dotted IPv4 and RFC 4291 section 2.2 IPv6 (with one "::" and an optional
// dotted IPv4 tail) to bytes, bytes back to text, and the OCTET STRING forms of addresses and
// of address-and-mask pairs.
#include <cstdio>
#include <cstring>

#include "crypto/x509/x509_checks.h"
#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/conf.h"
#include "tessrel/x509v3.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a.b.c.d" of exactly len characters: decimal numbers 0 to 255 without leading zeros.
bool ipv4_from_asc(unsigned char* out, const char* s, size_t len) {
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (pos >= len || s[pos++] != '.')) return false;
    const size_t start = pos;
    unsigned v = 0;
    // Reading at most four digits keeps v small and still makes a long number fail: 1234 is over
    // 255, and 0255 is refused for its leading zero.
    while (pos < len && s[pos] >= '0' && s[pos] <= '9' && pos - start < 4) {
      v = v * 10 + static_cast<unsigned>(s[pos++] - '0');
    }
    const size_t digits = pos - start;
    if (digits == 0 || v > 255 || (digits > 1 && s[start] == '0')) return false;
    out[part] = static_cast<unsigned char>(v);
  }
  return pos == len;
}

// The state ipv6_cb keeps between elements while CONF_parse_list splits the text at each colon.
struct Ipv6Stat {
  unsigned char tmp[16];
  int total = 0;      // bytes written
  int zero_pos = -1;  // where the "::" gap is, in bytes
  int zero_cnt = 0;   // empty elements seen
};

int ipv6_cb(const char* elem, int len, void* usr) {
  auto* s = static_cast<Ipv6Stat*>(usr);
  // All sixteen bytes are written, so a further element of any kind, even an empty one, is refused
  // before it can write past tmp.
  if (s->total == 16) return 0;
  if (len == 0) {
    // Empty elements side by side leave total unchanged and count as one gap. Once bytes have been
    // written since, another empty element is a second gap.
    if (s->zero_pos == -1) {
      s->zero_pos = s->total;
    } else if (s->zero_pos != s->total) {
      return 0;  // a second gap
    }
    ++s->zero_cnt;
    return 1;
  }
  if (len > 4) {
    // A dotted IPv4 tail: the last element, with room for its four bytes.
    if (s->total > 12 || elem[len] != '\0') return 0;
    if (!ipv4_from_asc(s->tmp + s->total, elem, static_cast<size_t>(len))) return 0;
    s->total += 4;
    return 1;
  }
  // At most four digits get here, so v fits in 16 bits. It is stored high byte first: "db8"
  // becomes 0x0D 0xB8.
  unsigned v = 0;
  for (int i = 0; i < len; ++i) {
    const int h = hex_value(elem[i]);
    if (h < 0) return 0;
    v = (v << 4) | static_cast<unsigned>(h);
  }
  s->tmp[s->total] = static_cast<unsigned char>(v >> 8);
  s->tmp[s->total + 1] = static_cast<unsigned char>(v);
  s->total += 2;
  return 1;
}

bool ipv6_from_asc(unsigned char* out, const char* text) {
  Ipv6Stat s;
  if (CONF_parse_list(text, ':', 0, ipv6_cb, &s) <= 0) return false;
  if (s.zero_pos == -1) {
    if (s.total != 16) return false;
  } else {
    // The number of empty elements tells where the gap is: "1::2" gives one, "::1" and "1::" give
    // two, "::" gives three. ":1" gives one at the very start and is refused below. A gap must
    // also stand for something, so sixteen written bytes rule it out.
    if (s.total == 16 || s.zero_cnt > 3) return false;
    const bool at_start = s.zero_pos == 0;
    const bool at_end = s.zero_pos == s.total;
    if (s.zero_cnt == 3) {
      if (s.total > 0) return false;  // only "::" itself
    } else if (s.zero_cnt == 2) {
      // A lone ":" also splits into two empty elements; it is no address.
      if ((!at_start && !at_end) || s.total == 0) return false;
    } else if (at_start || at_end) {
      return false;
    }
  }
  std::memset(out, 0, 16);
  if (s.zero_pos == -1) {
    std::memcpy(out, s.tmp, 16);
    return true;
  }
  // The bytes before the gap go to the front and the rest to the end, over zeros. For "1::2", tmp
  // holds 00 01 00 02 with the gap at 2, so 00 01 goes to out[0] and 00 02 to out[14].
  const size_t before = static_cast<size_t>(s.zero_pos);
  const size_t after = static_cast<size_t>(s.total - s.zero_pos);
  std::memcpy(out, s.tmp, before);
  std::memcpy(out + 16 - after, s.tmp + before, after);
  return true;
}

ASN1_OCTET_STRING* octets(const unsigned char* data, int len) {
  ASN1_OCTET_STRING* ret = ASN1_OCTET_STRING_new();
  if (ret == nullptr) return nullptr;
  if (!ASN1_OCTET_STRING_set(ret, data, len)) {
    ASN1_OCTET_STRING_free(ret);
    return nullptr;
  }
  return ret;
}

}  // namespace

// Returns the number of bytes written, 4 or 16, or 0 for no address. Any colon selects IPv6, so
// out needs room for 16 bytes even where IPv4 is expected.
int tsrl_a2i_ipadd(unsigned char* out, const char* text) {
  if (text == nullptr) return 0;
  if (std::strchr(text, ':') != nullptr) return ipv6_from_asc(out, text) ? 16 : 0;
  return ipv4_from_asc(out, text, std::strlen(text)) ? 4 : 0;
}

char* tsrl_ipaddr_to_asc(const unsigned char* ip, int len) {
  // Forty bytes hold the longest IPv6 text: eight groups of four digits, seven colons and the
  // terminator. Zero runs are written out, not shortened to "::". The caller frees the returned
  // copy.
  char buf[40];
  if (len == 4) {
    std::snprintf(buf, sizeof(buf), "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  } else if (len == 16) {
    size_t n = 0;
    for (int i = 0; i < 16 && n < sizeof(buf); i += 2) {
      const int w =
          std::snprintf(buf + n, sizeof(buf) - n, i < 14 ? "%X:" : "%X", (ip[i] << 8) | ip[i + 1]);
      if (w < 0) break;
      n += static_cast<size_t>(w);
    }
  } else {
    std::snprintf(buf, sizeof(buf), "<invalid length=%d>", len);
  }
  return TSRL_strdup(buf);
}

extern "C" ASN1_OCTET_STRING* a2i_IPADDRESS(const char* text) {
  unsigned char ip[16];
  const int len = tsrl_a2i_ipadd(ip, text);
  if (len == 0) return nullptr;
  return octets(ip, len);
}

extern "C" ASN1_OCTET_STRING* a2i_IPADDRESS_NC(const char* text) {
  const char* slash = text != nullptr ? std::strchr(text, '/') : nullptr;
  if (slash == nullptr) return nullptr;
  char* addr = TSRL_strndup(text, static_cast<size_t>(slash - text));
  if (addr == nullptr) return nullptr;
  // Room for two IPv6 addresses: the mask is parsed right behind the address before their lengths
  // are compared.
  unsigned char both[32];
  const int alen = tsrl_a2i_ipadd(both, addr);
  TSRL_free(addr);
  if (alen == 0) return nullptr;
  const int mlen = tsrl_a2i_ipadd(both + alen, slash + 1);
  if (mlen != alen) return nullptr;
  return octets(both, alen + mlen);
}
