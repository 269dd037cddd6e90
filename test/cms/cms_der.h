// A small DER writer for hand-built CMS fixtures: one tag-length-value at a time.
#pragma once

#include <initializer_list>

#include "support/hex.h"

namespace tsrl::test::cms {

// Builds DER from the inside out: each helper returns finished bytes, which the caller wraps as
// the body of the next element or joins to others with cat. The length is taken from the finished
// body, so nesting needs no later patching. A body may hold at most 65535 bytes, as two length
// bytes are the longest form written.
inline Bytes tlv(unsigned char tag, const Bytes& body) {
  Bytes out{tag};
  const size_t n = body.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    // DER requires the shortest length form, so 128 to 255 take one byte after 0x81: 200 gives 81
    // c8.
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(),
               {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Object identifiers by their DER contents.
inline const Bytes kOidData = from_hex("2a864886f70d010701");
inline const Bytes kOidSigned = from_hex("2a864886f70d010702");
inline const Bytes kOidEnveloped = from_hex("2a864886f70d010703");
inline const Bytes kOidAuthData = from_hex("2a864886f70d0109100102");
inline const Bytes kOidCompressed = from_hex("2a864886f70d0109100109");
inline const Bytes kOidZlib = from_hex("2a864886f70d0109100308");
inline const Bytes kOidAes128Cbc = from_hex("608648016503040102");
inline const Bytes kOidHmacSha256 = from_hex("2a864886f70d0209");

inline Bytes oid(const Bytes& contents) { return tlv(0x06, contents); }
inline Bytes content_info(const Bytes& type, const Bytes& content) {
  return tlv(0x30, cat({oid(type), tlv(0xa0, content)}));
}
inline Bytes encap_data(const Bytes& text) {
  // For the single byte 'z' this yields 30 10, the 11-byte identifier, then a0 03 04 01 7a.
  return tlv(0x30, cat({oid(kOidData), tlv(0xa0, tlv(0x04, text))}));
}

}  // namespace tsrl::test::cms
