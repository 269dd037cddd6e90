// The SM2 ciphertext structure of GB/T 32918.4: the point C1 as two integers, the check value
// C3 and the masked text C2.
#include <cstddef>

#include "internal/sm2.h"
#include "tessrel/asn1t.h"

namespace {

// The order of the rows is the order on the wire, so C3 comes before C2. Each offset ties a row to
// its member of SM2_Ciphertext; a row added here also needs the count of 4 in kItem raised.
constexpr ASN1_TEMPLATE kCiphertextFields[] = {
    {0, 0, offsetof(SM2_Ciphertext, C1x), "C1x", BIGNUM_it},
    {0, 0, offsetof(SM2_Ciphertext, C1y), "C1y", BIGNUM_it},
    {0, 0, offsetof(SM2_Ciphertext, C3), "C3", ASN1_OCTET_STRING_it},
    {0, 0, offsetof(SM2_Ciphertext, C2), "C2", ASN1_OCTET_STRING_it},
};

}  // namespace

extern "C" const ASN1_ITEM* SM2_Ciphertext_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,    V_ASN1_SEQUENCE, kCiphertextFields, 4, nullptr,
      sizeof(SM2_Ciphertext), "SM2_Ciphertext"};
  return &kItem;
}

extern "C" SM2_Ciphertext* SM2_Ciphertext_new(void) {
  return reinterpret_cast<SM2_Ciphertext*>(ASN1_item_new(SM2_Ciphertext_it()));
}

extern "C" void SM2_Ciphertext_free(SM2_Ciphertext* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), SM2_Ciphertext_it());
}

// The item functions work on ASN1_VALUE, so the casts hold only while kItem describes
// SM2_Ciphertext exactly. The parser moves *in past what it read, which callers use to detect
// trailing bytes.
extern "C" SM2_Ciphertext* d2i_SM2_Ciphertext(SM2_Ciphertext** a, const unsigned char** in,
                                              long len) {
  return reinterpret_cast<SM2_Ciphertext*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, SM2_Ciphertext_it()));
}

extern "C" int i2d_SM2_Ciphertext(const SM2_Ciphertext* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, SM2_Ciphertext_it());
}
