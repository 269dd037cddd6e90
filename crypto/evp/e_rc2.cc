// The static RC2 cipher records in ECB, CBC, CFB and OFB, and the 40- and 64-bit CBC records,
// over RC2's own mode routines. The effective key bits live in the state: the INIT control
// sets them from the key length, the RC2 key-bits control changes them before the key.
#include "internal/evp_legacy.h"
#include "tessrel/asn1.h"
#include "tessrel/rc2.h"

namespace {

using namespace tsrl::evp_legacy;

struct Rc2State {
  int key_bits;
  RC2_KEY ks;
};

int rc2_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  Rc2State* s = state<Rc2State>(ctx);
  RC2_set_key(&s->ks, EVP_CIPHER_CTX_get_key_length(ctx), key, s->key_bits);
  return 1;
}

int rc2_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  Rc2State* s = state<Rc2State>(ctx);
  switch (type) {
    case EVP_CTRL_INIT:
      s->key_bits = EVP_CIPHER_CTX_get_key_length(ctx) * 8;
      return 1;
    case EVP_CTRL_GET_RC2_KEY_BITS:
      *static_cast<int*>(ptr) = s->key_bits;
      return 1;
    case EVP_CTRL_SET_RC2_KEY_BITS:
      if (arg <= 0) return 0;
      s->key_bits = arg;
      return 1;
    default:
      return -1;
  }
}

// RFC 2268 section 6 versions of the effective key bits.
constexpr struct {
  int bits;
  long version;
} kRc2Versions[] = {{128, 58}, {64, 120}, {40, 160}};

// The AlgorithmIdentifier parameters RC2-CBC-Parameter (RFC 8018 appendix B.2.3): the version
// of the effective key bits (0 for key bits without one) and the initial IV.
int rc2_set_asn1_type_and_iv(EVP_CIPHER_CTX* ctx, ASN1_TYPE* type) {
  if (type == nullptr) return 0;
  int bits = 0;
  long version = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GET_RC2_KEY_BITS, 0, &bits) > 0)
    for (const auto& v : kRc2Versions)
      if (v.bits == bits) version = v.version;
  const int n = EVP_CIPHER_CTX_get_iv_length(ctx);
  if (n < 0 || n > EVP_MAX_IV_LENGTH) return 0;
  return ASN1_TYPE_set_int_octetstring(type, version, ctx->oiv, n);
}

int rc2_magic_to_meth(long version) {
  for (const auto& v : kRc2Versions)
    if (v.version == version) return v.bits;
  return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNSUPPORTED_KEY_SIZE);
}

int rc2_get_asn1_type_and_iv(EVP_CIPHER_CTX* ctx, ASN1_TYPE* type) {
  if (type == nullptr) return 0;
  const int l = EVP_CIPHER_CTX_get_iv_length(ctx);
  if (l < 0 || l > EVP_MAX_IV_LENGTH) return -1;
  long version;
  unsigned char iv[EVP_MAX_IV_LENGTH];
  if (ASN1_TYPE_get_int_octetstring(type, &version, iv, l) != l) return -1;
  const int bits = rc2_magic_to_meth(version);
  if (bits == 0) return -1;
  if (l > 0 && !EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1)) return -1;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, bits, nullptr) <= 0) return -1;
  if (EVP_CIPHER_CTX_set_key_length(ctx, bits / 8) <= 0) return -1;
  return l;
}

constexpr unsigned long kRc2Flags = EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_CTRL_INIT;

constexpr EVP_CIPHER rc2(int nid, int block, int key, int iv, unsigned long mode,
                         LegacyCipherDo fn) {
  return evp_with_asn1(evp_static_cipher(nid, block, key, iv, mode | kRc2Flags, rc2_init_key, fn,
                                         nullptr, sizeof(Rc2State), rc2_ctrl),
                       rc2_set_asn1_type_and_iv, rc2_get_asn1_type_and_iv);
}

constexpr LegacyCipherDo kRc2Cbc = chunk_cbc<Rc2State, RC2_cbc_encrypt>;

constexpr EVP_CIPHER kRc2CbcRec = rc2(37, 8, 16, 8, EVP_CIPH_CBC_MODE, kRc2Cbc);
constexpr EVP_CIPHER kRc2EcbRec =
    rc2(38, 8, 16, 0, EVP_CIPH_ECB_MODE, chunk_ecb<Rc2State, RC2_ecb_encrypt>);
constexpr EVP_CIPHER kRc2CfbRec =
    rc2(39, 1, 16, 8, EVP_CIPH_CFB_MODE, chunk_cfb<Rc2State, RC2_cfb64_encrypt>);
constexpr EVP_CIPHER kRc2OfbRec =
    rc2(40, 1, 16, 8, EVP_CIPH_OFB_MODE, chunk_ofb<Rc2State, RC2_ofb64_encrypt>);
constexpr EVP_CIPHER kRc2_64CbcRec = rc2(166, 8, 8, 8, EVP_CIPH_CBC_MODE, kRc2Cbc);
constexpr EVP_CIPHER kRc2_40CbcRec = rc2(98, 8, 5, 8, EVP_CIPH_CBC_MODE, kRc2Cbc);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_rc2_cbc(void) { return &kRc2CbcRec; }
const EVP_CIPHER* EVP_rc2_ecb(void) { return &kRc2EcbRec; }
const EVP_CIPHER* EVP_rc2_cfb(void) { return &kRc2CfbRec; }
const EVP_CIPHER* EVP_rc2_ofb(void) { return &kRc2OfbRec; }
const EVP_CIPHER* EVP_rc2_64_cbc(void) { return &kRc2_64CbcRec; }
const EVP_CIPHER* EVP_rc2_40_cbc(void) { return &kRc2_40CbcRec; }
}
