// The static RC4-HMAC-MD5 record: RC4 with an HMAC-MD5 (RFC 2104) record MAC, for the TLS
// record layer. The record rules are the shared TLS record module's; this face maps them onto
// the numbered controls.
#include "internal/evp_legacy.h"
#include "internal/tls_record.h"

namespace {

using namespace tsrl::evp_legacy;
namespace rec = tsrl::tls_record;

// Three entry points work on one rec::Rc4HmacMd5 state in the context: init sets the RC4 key, the
// controls supply the MAC key and then each record's AAD, and the cipher call processes the
// record. The AAD control and the cipher call both read ctx->encrypt, so the direction must be
// settled before either runs.
int rc4_hmac_md5_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*,
                          int) {
  const int len = EVP_CIPHER_CTX_get_key_length(ctx);
  if (len <= 0) return 0;
  rec::rc4_hmac_md5_set_key(state<rec::Rc4HmacMd5>(ctx), key, len);
  return 1;
}

int rc4_hmac_md5_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  rec::Rc4HmacMd5* s = state<rec::Rc4HmacMd5>(ctx);
  switch (type) {
    case EVP_CTRL_AEAD_SET_MAC_KEY:
      // The cast below would turn a negative length into a huge size_t; zero is let through.
      if (arg < 0) return 0;
      rec::rc4_hmac_md5_set_mac_key(s, static_cast<const unsigned char*>(ptr),
                                    static_cast<size_t>(arg));
      return 1;
    case EVP_CTRL_AEAD_TLS1_AAD:
      if (arg < 0 || !rec::rc4_hmac_md5_take_aad(s, static_cast<const unsigned char*>(ptr),
                                                 static_cast<size_t>(arg), ctx->encrypt != 0))
        return -1;
      // Success yields the tag length, not 1, so a caller must test for a positive result. A
      // refused AAD gives -1, the same as an unknown control.
      return static_cast<int>(rec::kTagLen);
    default:
      return -1;
  }
}

int rc4_hmac_md5_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                        size_t len) {
  return rec::rc4_hmac_md5_cipher(state<rec::Rc4HmacMd5>(ctx), ctx->encrypt != 0, out, in, len) ? 1
                                                                                                : 0;
}

constexpr EVP_CIPHER kRc4HmacMd5 = evp_static_cipher(
    915, 1, 16, 0, EVP_CIPH_STREAM_CIPHER | EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_FLAG_AEAD_CIPHER,
    rc4_hmac_md5_init_key, rc4_hmac_md5_cipher, nullptr, sizeof(rec::Rc4HmacMd5),
    rc4_hmac_md5_ctrl);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_rc4_hmac_md5(void) { return &kRc4HmacMd5; }
}
