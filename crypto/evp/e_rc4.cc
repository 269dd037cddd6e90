// The static RC4 and RC4-40 stream cipher records.
#include "internal/evp_legacy.h"
#include "tessrel/rc4.h"

namespace {

using namespace tsrl::evp_legacy;

// Keying fills the RC4 state held in the context, and each cipher call then advances that same
// keystream. Encryption and decryption therefore run the same code, and a message may be split
// over several calls.
struct Rc4State {
  RC4_KEY ks;
};

int rc4_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  const int len = EVP_CIPHER_CTX_get_key_length(ctx);
  // Refused before the state is touched, since RC4 needs at least one key byte.
  if (len <= 0) return 0;
  RC4_set_key(&state<Rc4State>(ctx)->ks, len, key);
  return 1;
}

int rc4_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  RC4_crypt(&state<Rc4State>(ctx)->ks, len, in, out);
  return 1;
}

constexpr EVP_CIPHER rc4(int nid, int key) {
  return evp_static_cipher(nid, 1, key, 0, EVP_CIPH_VARIABLE_LENGTH, rc4_init_key, rc4_cipher,
                           nullptr, sizeof(Rc4State), nullptr);
}

constexpr EVP_CIPHER kRc4 = rc4(5, 16);
// Shares all code with kRc4; the default key is 5 bytes, or 40 bits.
constexpr EVP_CIPHER kRc4_40 = rc4(97, 5);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_rc4(void) { return &kRc4; }
const EVP_CIPHER* EVP_rc4_40(void) { return &kRc4_40; }
}
