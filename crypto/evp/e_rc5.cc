// The static RC5-32 cipher records in ECB, CBC, CFB and OFB over RC5's own mode routines. The
// round count lives in the state: 12 after the INIT control, 8, 12 or 16 by the rounds control.
#include "internal/evp_legacy.h"
#include "tessrel/rc5.h"

namespace {

using namespace tsrl::evp_legacy;

struct Rc5State {
  int rounds;
  RC5_KEY ks;
};

int r_32_12_16_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  Rc5State* s = state<Rc5State>(ctx);
  const int len = EVP_CIPHER_CTX_get_key_length(ctx);
  // Taken as unsigned: a negative length is refused too.
  if (static_cast<unsigned int>(len) >= 256) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_BAD_KEY_LENGTH);
  return RC5_set_key(&s->ks, len, key, s->rounds);
}

int rc5_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  Rc5State* s = state<Rc5State>(ctx);
  switch (type) {
    case EVP_CTRL_INIT:
      s->rounds = RC5_12_ROUNDS;
      return 1;
    case EVP_CTRL_GET_RC5_ROUNDS:
      *static_cast<int*>(ptr) = s->rounds;
      return 1;
    case EVP_CTRL_SET_RC5_ROUNDS:
      if (arg != RC5_8_ROUNDS && arg != RC5_12_ROUNDS && arg != RC5_16_ROUNDS)
        return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_NUMBER_OF_ROUNDS);
      s->rounds = arg;
      return 1;
    default:
      return -1;
  }
}

constexpr unsigned long kRc5Flags = EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_CTRL_INIT;

constexpr EVP_CIPHER rc5(int nid, int block, int iv, unsigned long mode, LegacyCipherDo fn) {
  return evp_static_cipher(nid, block, 16, iv, mode | kRc5Flags, r_32_12_16_init_key, fn, nullptr,
                           sizeof(Rc5State), rc5_ctrl);
}

constexpr EVP_CIPHER kRc5Cbc =
    rc5(120, 8, 8, EVP_CIPH_CBC_MODE, chunk_cbc<Rc5State, RC5_cbc_encrypt>);
constexpr EVP_CIPHER kRc5Ecb =
    rc5(121, 8, 0, EVP_CIPH_ECB_MODE, chunk_ecb<Rc5State, RC5_ecb_encrypt>);
constexpr EVP_CIPHER kRc5Cfb =
    rc5(122, 1, 8, EVP_CIPH_CFB_MODE, chunk_cfb<Rc5State, RC5_cfb64_encrypt>);
constexpr EVP_CIPHER kRc5Ofb =
    rc5(123, 1, 8, EVP_CIPH_OFB_MODE, chunk_ofb<Rc5State, RC5_ofb64_encrypt>);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_rc5_cbc(void) { return &kRc5Cbc; }
const EVP_CIPHER* EVP_rc5_ecb(void) { return &kRc5Ecb; }
const EVP_CIPHER* EVP_rc5_cfb(void) { return &kRc5Cfb; }
const EVP_CIPHER* EVP_rc5_ofb(void) { return &kRc5Ofb; }
}
