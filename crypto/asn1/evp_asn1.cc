// ANY values that hold an OCTET STRING, or a SEQUENCE of an INTEGER and an OCTET STRING in
// either order: the shapes of the cipher AlgorithmIdentifier parameters (an IV alone; the RC2
// version and IV of RFC 2268 section 6; the GCM nonce and tag length of RFC 5084 section 3.2).
#include <algorithm>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "tessrel/err.h"

namespace {

// The pair in both orders; the integer is held as a signed 32-bit value in the structure.
struct IntOct {
  int32_t num;
  ASN1_OCTET_STRING* oct;
};
struct OctInt {
  ASN1_OCTET_STRING* oct;
  int32_t num;
};

constexpr ASN1_TEMPLATE kIntOctFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(IntOct, num), "num", INT32_it},
    {0, 0, offsetof(IntOct, oct), "oct", ASN1_OCTET_STRING_it},
};
constexpr ASN1_TEMPLATE kOctIntFields[] = {
    {0, 0, offsetof(OctInt, oct), "oct", ASN1_OCTET_STRING_it},
    {ASN1_TFLG_EMBED, 0, offsetof(OctInt, num), "num", INT32_it},
};

const ASN1_ITEM* asn1_int_oct_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kIntOctFields, 2, nullptr,
      sizeof(IntOct),      "asn1_int_oct"};
  return &kItem;
}
const ASN1_ITEM* asn1_oct_int_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kOctIntFields, 2, nullptr,
      sizeof(OctInt),      "asn1_oct_int"};
  return &kItem;
}

// Copies min(max_len, length of oct) bytes into data (when given) and returns the length.
int copy_out(const ASN1_OCTET_STRING* oct, unsigned char* data, int max_len) {
  const int ret = ASN1_STRING_length(oct);
  const int n = std::min(ret, max_len);
  if (data != nullptr && n > 0) memcpy(data, ASN1_STRING_get0_data(oct), static_cast<size_t>(n));
  return ret;
}

// Packs the pair with the OCTET STRING borrowed from the caller's bytes.
template <typename Pair>
int set_pair(const ASN1_ITEM* it, ASN1_TYPE* a, long num, const unsigned char* data, int len) {
  if (a == nullptr || len < 0 || (data == nullptr && len > 0)) return 0;
  ASN1_OCTET_STRING oct{};
  oct.type = V_ASN1_OCTET_STRING;
  oct.data = const_cast<unsigned char*>(data);
  oct.length = len;
  Pair pair{};
  pair.num = static_cast<int32_t>(num);
  pair.oct = &oct;
  return ASN1_TYPE_pack_sequence(it, &pair, &a) != nullptr ? 1 : 0;
}

template <typename Pair>
int get_pair(const ASN1_ITEM* it, const ASN1_TYPE* a, long* num, unsigned char* data, int max_len) {
  Pair* pair = nullptr;
  if (a != nullptr && a->type == V_ASN1_SEQUENCE && a->value.sequence != nullptr)
    pair = static_cast<Pair*>(ASN1_TYPE_unpack_sequence(it, a));
  if (pair == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_DATA_IS_WRONG);
  if (num != nullptr) *num = pair->num;
  const int ret = copy_out(pair->oct, data, max_len);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(pair), it);
  return ret;
}

}  // namespace

extern "C" int ASN1_TYPE_set_octetstring(ASN1_TYPE* a, const unsigned char* data, int len) {
  if (a == nullptr) return 0;
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  if (os == nullptr) return 0;
  if (!ASN1_STRING_set(os, data, len)) {
    ASN1_OCTET_STRING_free(os);
    return 0;
  }
  ASN1_TYPE_set(a, V_ASN1_OCTET_STRING, os);
  return 1;
}

extern "C" int ASN1_TYPE_get_octetstring(const ASN1_TYPE* a, unsigned char* data, int max_len) {
  if (a == nullptr || a->type != V_ASN1_OCTET_STRING || a->value.octet_string == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_DATA_IS_WRONG);
  return copy_out(a->value.octet_string, data, max_len);
}

extern "C" int ASN1_TYPE_set_int_octetstring(ASN1_TYPE* a, long num, const unsigned char* data,
                                             int len) {
  return set_pair<IntOct>(asn1_int_oct_it(), a, num, data, len);
}

extern "C" int ASN1_TYPE_get_int_octetstring(const ASN1_TYPE* a, long* num, unsigned char* data,
                                             int max_len) {
  return get_pair<IntOct>(asn1_int_oct_it(), a, num, data, max_len);
}

int tsrl_asn1_type_set_octetstring_int(ASN1_TYPE* a, long num, const unsigned char* data, int len) {
  return set_pair<OctInt>(asn1_oct_int_it(), a, num, data, len);
}

int tsrl_asn1_type_get_octetstring_int(const ASN1_TYPE* a, long* num, unsigned char* data,
                                       int max_len) {
  return get_pair<OctInt>(asn1_oct_int_it(), a, num, data, max_len);
}
