// The static RC4-HMAC-MD5 record: RC4 with an HMAC-MD5 (RFC 2104) record MAC, for the TLS
// record layer. A record announced by the TLS AAD control is MACed and encrypted (or decrypted
// and checked) in one call: payload, then the 16-byte MAC, all under RC4.
#include <cstring>

#include "internal/evp_legacy.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"
#include "tessrel/md5.h"
#include "tessrel/rc4.h"

namespace {

using namespace tsrl::evp_legacy;

constexpr size_t kNoPayload = ~size_t{0};
constexpr size_t kMacLen = 16;
constexpr int kTlsAadLen = 13;

struct Rc4HmacMd5State {
  RC4_KEY ks;
  MD5_CTX head;  // after the inner pad
  MD5_CTX tail;  // after the outer pad
  MD5_CTX md;    // the running inner hash
  size_t payload_length;
};

int rc4_hmac_md5_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*,
                          int) {
  Rc4HmacMd5State* s = state<Rc4HmacMd5State>(ctx);
  const int len = EVP_CIPHER_CTX_get_key_length(ctx);
  if (len <= 0) return 0;
  RC4_set_key(&s->ks, len, key);
  (void)MD5_Init(&s->head);
  s->tail = s->head;
  s->md = s->head;
  s->payload_length = kNoPayload;
  return 1;
}

int rc4_hmac_md5_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  Rc4HmacMd5State* s = state<Rc4HmacMd5State>(ctx);
  switch (type) {
    case EVP_CTRL_AEAD_SET_MAC_KEY: {
      if (arg < 0) return 0;
      tsrl::Wiped<unsigned char, 64> block;
      std::memset(block.data(), 0, 64);
      const auto len = static_cast<size_t>(arg);
      if (len > 64)
        (void)MD5(static_cast<const unsigned char*>(ptr), len, block.data());
      else if (len > 0)
        std::memcpy(block.data(), ptr, len);
      for (size_t i = 0; i < 64; ++i) block[i] ^= 0x36;
      (void)MD5_Init(&s->head);
      (void)MD5_Update(&s->head, block.data(), 64);
      for (size_t i = 0; i < 64; ++i) block[i] ^= 0x36 ^ 0x5c;
      (void)MD5_Init(&s->tail);
      (void)MD5_Update(&s->tail, block.data(), 64);
      return 1;
    }
    case EVP_CTRL_AEAD_TLS1_AAD: {
      if (arg != kTlsAadLen) return -1;
      // The MAC covers the AAD with the payload length: corrected on a copy, so that the
      // caller's AAD stays as given.
      unsigned char aad[kTlsAadLen];
      std::memcpy(aad, ptr, kTlsAadLen);
      size_t len = static_cast<size_t>(aad[11]) << 8 | aad[12];
      if (!ctx->encrypt) {
        if (len < kMacLen) return -1;
        len -= kMacLen;
        aad[11] = static_cast<unsigned char>(len >> 8);
        aad[12] = static_cast<unsigned char>(len);
      }
      s->payload_length = len;
      s->md = s->head;
      (void)MD5_Update(&s->md, aad, kTlsAadLen);
      return static_cast<int>(kMacLen);
    }
    default:
      return -1;
  }
}

// The outer HMAC step over the inner digest at `mac`, in place.
void finish_mac(Rc4HmacMd5State* s, unsigned char* mac) {
  (void)MD5_Final(mac, &s->md);
  s->md = s->tail;
  (void)MD5_Update(&s->md, mac, kMacLen);
  (void)MD5_Final(mac, &s->md);
}

int rc4_hmac_md5_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                        size_t len) {
  Rc4HmacMd5State* s = state<Rc4HmacMd5State>(ctx);
  const bool tls = s->payload_length != kNoPayload;
  if (tls && len != s->payload_length + kMacLen) return 0;
  const size_t plen = tls ? s->payload_length : len;
  if (ctx->encrypt) {
    (void)MD5_Update(&s->md, in, plen);
    if (tls) {
      if (in != out) std::memcpy(out, in, plen);
      finish_mac(s, out + plen);
      RC4_crypt(&s->ks, len, out, out);
    } else {
      RC4_crypt(&s->ks, len, in, out);
    }
  } else {
    RC4_crypt(&s->ks, len, in, out);
    (void)MD5_Update(&s->md, out, plen);
    if (tls) {
      tsrl::Wiped<unsigned char, kMacLen> mac;
      finish_mac(s, mac.data());
      if (CRYPTO_memcmp(mac.data(), out + plen, kMacLen) != 0) {
        // No plaintext of a forged record is left behind.
        TESSREL_cleanse(out, len);
        return 0;
      }
    }
  }
  s->payload_length = kNoPayload;
  return 1;
}

constexpr EVP_CIPHER kRc4HmacMd5 = evp_static_cipher(
    915, 1, 16, 0, EVP_CIPH_STREAM_CIPHER | EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_FLAG_AEAD_CIPHER,
    rc4_hmac_md5_init_key, rc4_hmac_md5_cipher, nullptr, sizeof(Rc4HmacMd5State),
    rc4_hmac_md5_ctrl);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_rc4_hmac_md5(void) { return &kRc4HmacMd5; }
}
