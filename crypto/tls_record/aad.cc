// The record header's length fix-up shared by every TLS record cipher: the length field of the
// header covers what is sent (explicit nonce, payload, tag); the MAC or tag covers the header
// with the payload's length.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/tls_record.h"

namespace tsrl::tls_record {

bool take_aad(unsigned char saved[kAadLen], const unsigned char* aad, size_t explicit_len,
              size_t tag_len, bool enc, size_t* payload_len) {
  std::memcpy(saved, aad, kAadLen);
  size_t len = bytes::load_be16(saved + kAadLen - 2);
  if (len < explicit_len) return false;
  len -= explicit_len;
  if (!enc) {
    if (len < tag_len) return false;
    len -= tag_len;
  }
  bytes::store_be16(saved + kAadLen - 2, static_cast<uint16_t>(len));
  *payload_len = len;
  return true;
}

}  // namespace tsrl::tls_record
