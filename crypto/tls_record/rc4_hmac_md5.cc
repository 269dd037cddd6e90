// RC4-HMAC-MD5 TLS records: RC4 with the HMAC-MD5 (RFC 2104) record MAC computed by the cipher.
// A record announced by its header is MACed and encrypted (or decrypted and checked) in one
// call: payload, then the 16-byte MAC, all under RC4.
#include <cstring>

#include "internal/tls_record.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace tsrl::tls_record {

namespace {

constexpr size_t kMd5Block = 64;

// The outer HMAC step over the inner digest at `mac`, in place.
void finish_mac(Rc4HmacMd5* s, unsigned char* mac) {
  (void)MD5_Final(mac, &s->mac);
  s->mac = s->outer;
  (void)MD5_Update(&s->mac, mac, kTagLen);
  (void)MD5_Final(mac, &s->mac);
}

}  // namespace

void rc4_hmac_md5_set_key(Rc4HmacMd5* s, const unsigned char* key, int len) {
  RC4_set_key(&s->ks, len, key);
  (void)MD5_Init(&s->inner);
  s->outer = s->inner;
  s->mac = s->inner;
  s->payload_len = kNoRecord;
}

void rc4_hmac_md5_set_mac_key(Rc4HmacMd5* s, const unsigned char* key, size_t len) {
  Wiped<unsigned char, kMd5Block> block;
  std::memset(block.data(), 0, kMd5Block);
  if (len > kMd5Block)
    (void)MD5(key, len, block.data());
  else if (len > 0)
    std::memcpy(block.data(), key, len);
  for (size_t i = 0; i < kMd5Block; ++i) block[i] ^= 0x36;
  (void)MD5_Init(&s->inner);
  (void)MD5_Update(&s->inner, block.data(), kMd5Block);
  for (size_t i = 0; i < kMd5Block; ++i) block[i] ^= 0x36 ^ 0x5c;
  (void)MD5_Init(&s->outer);
  (void)MD5_Update(&s->outer, block.data(), kMd5Block);
}

bool rc4_hmac_md5_take_aad(Rc4HmacMd5* s, const unsigned char* aad, size_t aad_len, bool enc) {
  if (aad == nullptr || aad_len != kAadLen) return false;
  // Corrected on a copy, so that the caller's header stays as given.
  unsigned char header[kAadLen];
  size_t len;
  if (!take_aad(header, aad, 0, kTagLen, enc, &len)) return false;
  s->payload_len = len;
  s->mac = s->inner;
  (void)MD5_Update(&s->mac, header, kAadLen);
  return true;
}

bool rc4_hmac_md5_cipher(Rc4HmacMd5* s, bool enc, unsigned char* out, const unsigned char* in,
                         size_t len) {
  const size_t plen = s->payload_len;
  if (plen == kNoRecord) {
    RC4_crypt(&s->ks, len, in, out);
    return true;
  }
  if (len != plen + kTagLen) return false;
  if (enc) {
    (void)MD5_Update(&s->mac, in, plen);
    if (in != out) std::memmove(out, in, plen);
    finish_mac(s, out + plen);
    RC4_crypt(&s->ks, len, out, out);
    s->payload_len = kNoRecord;
    return true;
  }
  RC4_crypt(&s->ks, len, in, out);
  (void)MD5_Update(&s->mac, out, plen);
  Wiped<unsigned char, kTagLen> mac;
  finish_mac(s, mac.data());
  if (CRYPTO_memcmp(mac.data(), out + plen, kTagLen) != 0) {
    // No plaintext of a forged record is left behind.
    TESSREL_cleanse(out, len);
    return false;
  }
  s->payload_len = kNoRecord;
  return true;
}

}  // namespace tsrl::tls_record
