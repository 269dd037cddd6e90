// Identifier and length octets of DER and BER elements, read over the message reader.
#include "internal/der_header.h"

namespace {

constexpr unsigned kConstructedBit = 0x20;
constexpr unsigned kTagBits = 0x1f;  // all ones: the tag number follows in base 128
constexpr unsigned kMoreOctets = 0x80;
// Five base-128 octets hold every tag number up to 2^31 - 1, the largest an int tag takes.
constexpr int kMaxTagOctets = 5;
constexpr uint32_t kMaxTag = 0x7fffffff;
constexpr size_t kMaxLengthOctets = 8;

// The tag number of the high-tag form (X.690 8.1.2.4): octets of 7 bits each, the top bit set
// on every octet but the last.
TsrlDerRead read_high_tag(PACKET* pkt, uint32_t* tag) {
  uint64_t value = 0;
  for (int i = 0; i < kMaxTagOctets; ++i) {
    unsigned int octet;
    if (!PACKET_get_1(pkt, &octet)) return TsrlDerRead::kShort;
    value = (value << 7) | (octet & 0x7f);
    if ((octet & kMoreOctets) == 0) {
      if (value > kMaxTag) return TsrlDerRead::kBad;
      *tag = static_cast<uint32_t>(value);
      return TsrlDerRead::kOk;
    }
  }
  return TsrlDerRead::kBad;
}

}  // namespace

TsrlDerRead tsrl_der_read_length(PACKET* pkt, const TsrlDerHeaderRules& rules, bool constructed,
                                 bool* indefinite, uint64_t* length) {
  PACKET tmp = *pkt;
  unsigned int first;
  if (!PACKET_get_1(&tmp, &first)) return TsrlDerRead::kShort;
  uint64_t value = 0;
  bool open = false;
  if ((first & kMoreOctets) == 0) {
    value = first;  // the short form (8.1.3.4)
  } else {
    const size_t n = first & 0x7f;
    if (n == 0) {
      // The indefinite form (8.1.3.6) is for constructed elements only.
      if (!rules.indefinite_ok || !constructed) return TsrlDerRead::kBad;
      open = true;
    } else {
      // The long form (8.1.3.5); 0xFF, 127 octets, is reserved and beyond every limit here.
      if (n > rules.max_length_octets || n > kMaxLengthOctets) return TsrlDerRead::kBad;
      for (size_t i = 0; i < n; ++i) {
        unsigned int octet;
        if (!PACKET_get_1(&tmp, &octet)) return TsrlDerRead::kShort;
        value = (value << 8) | octet;
      }
    }
  }
  *indefinite = open;
  *length = value;
  *pkt = tmp;
  return TsrlDerRead::kOk;
}

TsrlDerRead tsrl_der_read_header(PACKET* pkt, const TsrlDerHeaderRules& rules, TsrlDerHeader* out) {
  PACKET tmp = *pkt;
  const size_t start = PACKET_remaining(&tmp);
  unsigned int identifier;
  if (!PACKET_get_1(&tmp, &identifier)) return TsrlDerRead::kShort;
  uint32_t tag = identifier & kTagBits;
  if (tag == kTagBits) {
    const TsrlDerRead r = read_high_tag(&tmp, &tag);
    if (r != TsrlDerRead::kOk) return r;
  }
  const bool constructed = (identifier & kConstructedBit) != 0;
  bool indefinite = false;
  uint64_t length = 0;
  const TsrlDerRead r = tsrl_der_read_length(&tmp, rules, constructed, &indefinite, &length);
  if (r != TsrlDerRead::kOk) return r;
  *out = TsrlDerHeader{identifier, tag,    constructed,
                       indefinite, length, start - PACKET_remaining(&tmp)};
  *pkt = tmp;
  return TsrlDerRead::kOk;
}
