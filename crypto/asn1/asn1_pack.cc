// Packing an item value into an OCTET STRING and back, and the OCTET STRING shorthands.
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"

// Encodes a value into the content of a string object and decodes it back, with thin OCTET STRING
// wrappers over the general string calls. Packing fills the caller's string or creates one, and
// stores a new one through oct only once encoding has succeeded. Unpacking reports a decode error
// and returns null.
extern "C" ASN1_STRING* ASN1_item_pack(void* obj, const ASN1_ITEM* it, ASN1_STRING** oct) {
  ASN1_STRING* octmp;
  if (oct == nullptr || *oct == nullptr) {
    octmp = ASN1_STRING_new();
    if (octmp == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  } else {
    octmp = *oct;
  }
  auto fail = [&](int reason) -> ASN1_STRING* {
    ERR_raise(ERR_LIB_ASN1, reason);
    // Frees just a string created here; a caller's own string survives, though its old content is
    // already gone.
    if (oct == nullptr || *oct == nullptr) ASN1_STRING_free(octmp);
    return nullptr;
  };
  TSRL_free(octmp->data);
  // A null pointer makes the encoder allocate the buffer itself.
  octmp->data = nullptr;
  octmp->length = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(obj), &octmp->data, it);
  if (octmp->length <= 0) {
    octmp->length = 0;
    return fail(ASN1_R_ENCODE_ERROR);
  }
  if (octmp->data == nullptr) return fail(ERR_R_ASN1_LIB);
  if (oct != nullptr && *oct == nullptr) *oct = octmp;
  return octmp;
}

extern "C" void* ASN1_item_unpack_ex(const ASN1_STRING* oct, const ASN1_ITEM* it,
                                     TSRL_LIB_CTX* libctx, const char* propq) {
  // Decoding advances this copy, so the string keeps its own data pointer.
  const unsigned char* p = oct->data;
  ASN1_VALUE* ret = ASN1_item_d2i_ex(nullptr, &p, oct->length, it, libctx, propq);
  if (ret == nullptr) ERR_raise(ERR_LIB_ASN1, ASN1_R_DECODE_ERROR);
  return ret;
}

extern "C" void* ASN1_item_unpack(const ASN1_STRING* oct, const ASN1_ITEM* it) {
  return ASN1_item_unpack_ex(oct, it, nullptr, nullptr);
}

extern "C" ASN1_OCTET_STRING* ASN1_OCTET_STRING_dup(const ASN1_OCTET_STRING* x) {
  return ASN1_STRING_dup(x);
}

extern "C" int ASN1_OCTET_STRING_cmp(const ASN1_OCTET_STRING* a, const ASN1_OCTET_STRING* b) {
  return ASN1_STRING_cmp(a, b);
}

extern "C" int ASN1_OCTET_STRING_set(ASN1_OCTET_STRING* x, const unsigned char* d, int len) {
  return ASN1_STRING_set(x, d, len);
}
