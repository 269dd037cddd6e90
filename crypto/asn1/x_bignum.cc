// BIGNUM and CBIGNUM items: INTEGER fields held as big numbers, the sensitive one in secure
// memory with the constant-time flag. These carry non-negative numbers; no sign is encoded.
#include "internal/asn1.h"
#include "tessrel/bn.h"

namespace {

// Connects BIGNUM objects to the template codec through two function tables, one plain and one for
// sensitive numbers. Both share the encoding, printing and release functions, and differ in how a
// number is allocated and decoded. The kSensitive bit in the item's size word tells the shared
// bn_free which kind it has, so table and flag must be set together.
constexpr int32_t kSensitive = 1;

int bn_new(ASN1_VALUE** pval, const ASN1_ITEM*) {
  *pval = reinterpret_cast<ASN1_VALUE*>(BN_new());
  return *pval != nullptr;
}

int bn_secure_new(ASN1_VALUE** pval, const ASN1_ITEM*) {
  *pval = reinterpret_cast<ASN1_VALUE*>(BN_secure_new());
  return *pval != nullptr;
}

void bn_free(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  if (*pval == nullptr) return;
  // Sensitive numbers are wiped before their memory is released.
  if (it->size & kSensitive)
    BN_clear_free(reinterpret_cast<BIGNUM*>(*pval));
  else
    BN_free(reinterpret_cast<BIGNUM*>(*pval));
  *pval = nullptr;
}

int bn_i2c(const ASN1_VALUE** pval, unsigned char* cont, int*, const ASN1_ITEM*) {
  // -1 marks the field as absent, which differs from a present zero.
  if (*pval == nullptr) return -1;
  const auto* bn = reinterpret_cast<const BIGNUM*>(*pval);
  // A leading zero octet keeps the top bit clear when the bit count is a multiple of 8.
  const int pad = (BN_num_bits(bn) & 7) == 0 ? 1 : 0;
  // 127 has 7 bits and takes one octet; 128 has 8 bits and becomes 00 80. Zero has 0 bits, so the
  // pad alone gives the single octet 00.
  const int len = pad + (BN_num_bits(bn) + 7) / 8;
  if (cont != nullptr) {
    if (pad) *cont++ = 0;
    BN_bn2bin(bn, cont);
  }
  return len;
}

int bn_c2i(ASN1_VALUE** pval, const unsigned char* cont, int len, int, char*, const ASN1_ITEM* it) {
  if (*pval == nullptr && !bn_new(pval, it)) return 0;
  if (BN_bin2bn(cont, len, reinterpret_cast<BIGNUM*>(*pval)) == nullptr) {
    // Clearing *pval as well prevents a second release of the number.
    bn_free(pval, it);
    return 0;
  }
  return 1;
}

int bn_secure_c2i(ASN1_VALUE** pval, const unsigned char* cont, int len, int utype, char* free_cont,
                  const ASN1_ITEM* it) {
  // Allocation must happen here, because bn_c2i would fill an empty slot from ordinary memory.
  if (*pval == nullptr && !bn_secure_new(pval, it)) return 0;
  if (!bn_c2i(pval, cont, len, utype, free_cont, it)) return 0;
  // Set after decoding, so that later arithmetic on the number takes the constant-time paths.
  BN_set_flags(reinterpret_cast<BIGNUM*>(*pval), BN_FLG_CONSTTIME);
  return 1;
}

int bn_print(BIO* out, const ASN1_VALUE** pval, const ASN1_ITEM*, int, const ASN1_PCTX*) {
  if (!BN_print(out, reinterpret_cast<const BIGNUM*>(*pval))) return 0;
  return BIO_printf(out, "\n") > 0;
}

constexpr ASN1_PRIMITIVE_FUNCS kBignumPf = {nullptr, 0,      bn_new, bn_free,
                                            nullptr, bn_c2i, bn_i2c, bn_print};
constexpr ASN1_PRIMITIVE_FUNCS kCbignumPf = {nullptr,       0,      bn_secure_new, bn_free, nullptr,
                                             bn_secure_c2i, bn_i2c, bn_print};

}  // namespace

extern "C" const ASN1_ITEM* BIGNUM_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_PRIMITIVE, V_ASN1_INTEGER, nullptr, 0, &kBignumPf, 0, "BIGNUM"};
  return &kItem;
}

extern "C" const ASN1_ITEM* CBIGNUM_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, V_ASN1_INTEGER, nullptr,  0,
                                      &kCbignumPf,          kSensitive,     "CBIGNUM"};
  return &kItem;
}
