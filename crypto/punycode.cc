// Punycode decoder of RFC 3492 (section 6.2) and the A-label to U-label conversion of dotted
// names. Only decoding exists: names in certificates are compared in their UTF-8 form.
#include "internal/punycode.h"

#include <cstring>

#include "internal/packet.h"

namespace {

// RFC 3492 section 5.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTmin = 1;
constexpr uint32_t kTmax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 0x80;
constexpr uint32_t kMaxInt = 0xFFFFFFFFu;
constexpr char kDelimiter = '-';
constexpr unsigned kLabelMax = 512;

// The digit value of a character, or kBase when it is none.
constexpr uint32_t digit_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return kBase;
}

// RFC 3492 section 6.1.
uint32_t adapt(uint32_t delta, uint32_t numpoints, bool firsttime) {
  delta = firsttime ? delta / kDamp : delta / 2;
  delta += delta / numpoints;
  uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + ((kBase - kTmin + 1) * delta) / (delta + kSkew);
}

// Appends one code point in UTF-8 (RFC 3629); the caller has checked the range.
bool put_utf8(WPACKET* pkt, uint32_t cp) {
  if (cp <= 0x7F) return WPACKET_put_bytes(pkt, cp, 1);
  if (cp <= 0x7FF)
    return WPACKET_put_bytes(pkt, 0xC0 | (cp >> 6), 1) &&
           WPACKET_put_bytes(pkt, 0x80 | (cp & 0x3F), 1);
  if (cp <= 0xFFFF)
    return WPACKET_put_bytes(pkt, 0xE0 | (cp >> 12), 1) &&
           WPACKET_put_bytes(pkt, 0x80 | ((cp >> 6) & 0x3F), 1) &&
           WPACKET_put_bytes(pkt, 0x80 | (cp & 0x3F), 1);
  return WPACKET_put_bytes(pkt, 0xF0 | (cp >> 18), 1) &&
         WPACKET_put_bytes(pkt, 0x80 | ((cp >> 12) & 0x3F), 1) &&
         WPACKET_put_bytes(pkt, 0x80 | ((cp >> 6) & 0x3F), 1) &&
         WPACKET_put_bytes(pkt, 0x80 | (cp & 0x3F), 1);
}

}  // namespace

int tsrl_punycode_decode(const char* encoded, size_t enc_len, uint32_t* decoded,
                         unsigned int* out_len) {
  const auto* in = reinterpret_cast<const unsigned char*>(encoded);
  const unsigned int capacity = *out_len;
  unsigned int written = 0;

  // The basic code points are those before the last delimiter, if it is not the first byte.
  size_t basic_len = 0;
  for (size_t j = enc_len; j > 0; --j)
    if (in[j - 1] == kDelimiter) {
      basic_len = j - 1;
      break;
    }
  if (basic_len > capacity) return 0;
  for (size_t j = 0; j < basic_len; ++j) {
    if (in[j] >= 0x80) return 0;
    decoded[written++] = in[j];
  }

  uint32_t n = kInitialN;
  uint32_t i = 0;
  uint32_t bias = kInitialBias;
  for (size_t pos = basic_len > 0 ? basic_len + 1 : 0; pos < enc_len;) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (pos >= enc_len) return 0;
      const uint32_t digit = digit_value(in[pos++]);
      if (digit >= kBase) return 0;
      if (digit > (kMaxInt - i) / w) return 0;
      i += digit * w;
      const uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return 0;
      w *= kBase - t;
    }
    const uint32_t points = written + 1;
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMaxInt - n) return 0;
    n += i / points;
    i %= points;
    if (written >= capacity) return 0;
    std::memmove(decoded + i + 1, decoded + i, (written - i) * sizeof *decoded);
    decoded[i++] = n;
    ++written;
  }
  *out_len = written;
  return 1;
}

int tsrl_a2ulabel(const char* in, char* out, size_t outlen) {
  if (out == nullptr || outlen == 0) return -1;
  WPACKET pkt;
  if (!WPACKET_init_static_len(&pkt, reinterpret_cast<unsigned char*>(out), outlen, 0)) return -1;

  // A write that does not fit makes the result 0, but the name is still checked to its end.
  int result = 1;
  for (const char* label = in;;) {
    const char* dot = std::strchr(label, '.');
    const size_t len = dot != nullptr ? static_cast<size_t>(dot - label) : std::strlen(label);
    if (std::strncmp(label, "xn--", 4) != 0) {
      if (!WPACKET_memcpy(&pkt, label, len)) result = 0;
    } else {
      uint32_t points[kLabelMax];
      unsigned int count = kLabelMax;
      if (!tsrl_punycode_decode(label + 4, len - 4, points, &count)) {
        result = -1;
        break;
      }
      bool bad = false;
      for (unsigned int j = 0; j < count && !bad; ++j) {
        if (points[j] > 0x10FFFF)
          bad = true;
        else if (!put_utf8(&pkt, points[j]))
          result = 0;
      }
      if (bad) {
        result = -1;
        break;
      }
    }
    if (dot == nullptr) {
      if (!WPACKET_put_bytes(&pkt, 0, 1)) result = 0;
      break;
    }
    if (!WPACKET_put_bytes(&pkt, '.', 1)) result = 0;
    label = dot + 1;
  }
  WPACKET_cleanup(&pkt);
  return result;
}
