// PrivateKeyInfo (RFC 5208 section 5) and its version-2 form, the OneAsymmetricKey of RFC 5958
// with the public key after the attributes: the item, whose key octets are wiped before they are
// released, and its field accessors.
#include <cstddef>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "item_functions.h"
#include "tessrel/asn1t.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

// Describes PrivateKeyInfo to the ASN.1 item code and gives access to its fields. The item code
// calls this function through kPkeyAux; before a structure is released, while its fields are still
// intact, it overwrites the key octets, and other operations pass through with 1. The accessors
// lend out or fill in the fields, and two checks compare the optional public key with one the
// caller has computed.
int pkey_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  if (operation == ASN1_OP_FREE_PRE) {
    auto* key = reinterpret_cast<PKCS8_PRIV_KEY_INFO*>(*pval);
    if (key->pkey != nullptr && key->pkey->data != nullptr)
      TESSREL_cleanse(key->pkey->data, static_cast<size_t>(key->pkey->length));
  }
  return 1;
}

constexpr ASN1_AUX kPkeyAux = {nullptr, 0, 0, 0, pkey_cb, 0, nullptr};

// attributes has the implicit tag 0 and pubkey the implicit tag 1. Both are optional and null when
// absent, so code that uses them has to allow for null.
constexpr ASN1_TEMPLATE kPkeyFields[] = {
    {0, 0, offsetof(PKCS8_PRIV_KEY_INFO, version), "version", ASN1_INTEGER_it},
    {0, 0, offsetof(PKCS8_PRIV_KEY_INFO, pkeyalg), "pkeyalg", X509_ALGOR_it},
    {0, 0, offsetof(PKCS8_PRIV_KEY_INFO, pkey), "pkey", ASN1_OCTET_STRING_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SET_OF | ASN1_TFLG_OPTIONAL, 0,
     offsetof(PKCS8_PRIV_KEY_INFO, attributes), "attributes", X509_ATTRIBUTE_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 1, offsetof(PKCS8_PRIV_KEY_INFO, pubkey), "pubkey",
     ASN1_BIT_STRING_it},
};

}  // namespace

extern "C" const ASN1_ITEM* PKCS8_PRIV_KEY_INFO_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,         V_ASN1_SEQUENCE,      kPkeyFields, 5, &kPkeyAux,
      sizeof(PKCS8_PRIV_KEY_INFO), "PKCS8_PRIV_KEY_INFO"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(PKCS8_PRIV_KEY_INFO)

extern "C" int PKCS8_pkey_set0(PKCS8_PRIV_KEY_INFO* priv, ASN1_OBJECT* aobj, int version, int ptype,
                               void* pval, unsigned char* penc, int penclen) {
  // A negative version leaves the present one in place.
  if (version >= 0 && !ASN1_INTEGER_set(priv->version, version)) return 0;
  if (!X509_ALGOR_set0(priv->pkeyalg, aobj, ptype, pval)) return 0;
  // Only here does priv take over penc, without copying it. After a return of 0 above, penc still
  // belongs to the caller. A null penc keeps the present key octets.
  if (penc != nullptr) ASN1_STRING_set0(priv->pkey, penc, penclen);
  return 1;
}

// The pointers given out belong to p8 and last no longer than it does; the caller must not free
// them.
extern "C" int PKCS8_pkey_get0(const ASN1_OBJECT** ppkalg, const unsigned char** pk, int* ppklen,
                               const X509_ALGOR** pa, const PKCS8_PRIV_KEY_INFO* p8) {
  if (ppkalg != nullptr) *ppkalg = p8->pkeyalg->algorithm;
  // Each output is written only when asked for: a caller may want the bytes or the length alone.
  if (pk != nullptr) *pk = ASN1_STRING_get0_data(p8->pkey);
  if (ppklen != nullptr) *ppklen = ASN1_STRING_length(p8->pkey);
  if (pa != nullptr) *pa = p8->pkeyalg;
  return 1;
}

// An absent public key counts as a match, since there is nothing to contradict. Only a mismatch
// raises an error.
int tsrl_pkcs8_pubkey_matches(const PKCS8_PRIV_KEY_INFO* p8, const unsigned char* pub,
                              size_t publen) {
  const ASN1_BIT_STRING* given = p8->pubkey;
  if (given == nullptr) return 1;
  // When the flag is set, the low three bits of flags count the unused bits of the last octet. A
  // key of whole octets has 0 there; 3 unused bits, for example, make it a mismatch.
  const bool whole_octets =
      (given->flags & ASN1_STRING_FLAG_BITS_LEFT) == 0 || (given->flags & 0x07) == 0;
  // The lengths are compared first, so memcmp never reads past the shorter buffer.
  if (!whole_octets || given->length < 0 || static_cast<size_t>(given->length) != publen ||
      (publen > 0 && std::memcmp(given->data, pub, publen) != 0))
    return TSRL_FAIL(0, ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH);
  return 1;
}

// For keys whose BIT STRING holds a DER INTEGER: a value of 5 is compared as the three octets 02
// 01 05, tag and length included.
int tsrl_pkcs8_pubkey_matches_integer(const PKCS8_PRIV_KEY_INFO* p8, const BIGNUM* pub) {
  if (p8->pubkey == nullptr) return 1;
  ASN1_INTEGER* num = BN_to_ASN1_INTEGER(pub, nullptr);
  unsigned char* der = nullptr;
  // A failed conversion or encoding leaves len at 0 or below, which ends in 0 and not in a match.
  const int len = num != nullptr ? i2d_ASN1_INTEGER(num, &der) : 0;
  ASN1_INTEGER_free(num);
  const int ok = len > 0 && tsrl_pkcs8_pubkey_matches(p8, der, static_cast<size_t>(len));
  TSRL_free(der);
  return ok;
}

extern "C" const TESSREL_STACK* PKCS8_pkey_get0_attrs(const PKCS8_PRIV_KEY_INFO* p8) {
  return p8->attributes;
}

// Passing the address of the field lets the call create the list when it is still null.
extern "C" int PKCS8_pkey_add1_attr_by_NID(PKCS8_PRIV_KEY_INFO* p8, int nid, int type,
                                           const unsigned char* bytes, int len) {
  return X509at_add1_attr_by_NID(&p8->attributes, nid, type, bytes, len) != nullptr;
}

extern "C" int PKCS8_pkey_add1_attr_by_OBJ(PKCS8_PRIV_KEY_INFO* p8, const ASN1_OBJECT* obj,
                                           int type, const unsigned char* bytes, int len) {
  return X509at_add1_attr_by_OBJ(&p8->attributes, obj, type, bytes, len) != nullptr;
}

extern "C" int PKCS8_pkey_add1_attr(PKCS8_PRIV_KEY_INFO* p8, X509_ATTRIBUTE* attr) {
  return X509at_add1_attr(&p8->attributes, attr) != nullptr;
}
