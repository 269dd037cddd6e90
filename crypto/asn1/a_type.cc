// ASN1_TYPE: a value of any type, with its type read, set, copied and compared.
#include "internal/asn1.h"
#include "tessrel/objects.h"

// A BOOLEAN or NULL is complete without a pointer; for the other types a null pointer means no
// value is set, reported as 0. a must not be null.
extern "C" int ASN1_TYPE_get(const ASN1_TYPE* a) {
  if (a->type == V_ASN1_BOOLEAN || a->type == V_ASN1_NULL || a->value.ptr != nullptr)
    return a->type;
  return 0;
}

// Takes ownership of value, except for a BOOLEAN, where the pointer is only tested for null. The
// old value is freed first, so value must not be the pointer a already holds.
extern "C" void ASN1_TYPE_set(ASN1_TYPE* a, int type, void* value) {
  if (a->type != V_ASN1_BOOLEAN && a->type != V_ASN1_NULL && a->value.ptr != nullptr) {
    ASN1_TYPE** tmp_a = &a;
    tsrl_asn1_primitive_free(reinterpret_cast<ASN1_VALUE**>(tmp_a), nullptr, 0);
  }
  a->type = type;
  if (type == V_ASN1_BOOLEAN) {
    a->value.ptr = nullptr;
    a->value.boolean = value != nullptr ? 0xff : 0;
  } else {
    a->value.ptr = static_cast<char*>(value);
  }
}

extern "C" int ASN1_TYPE_set1(ASN1_TYPE* a, int type, const void* value) {
  // Neither case has anything to copy: a null clears the value, and a BOOLEAN only needs to know
  // whether the pointer is null.
  if (value == nullptr || type == V_ASN1_BOOLEAN) {
    ASN1_TYPE_set(a, type, const_cast<void*>(value));
    return 1;
  }
  void* copy;
  // Every type other than OBJECT is copied as an ASN1_STRING, so value must point to one. The copy
  // is made before a is touched, so a failure leaves the old value in place.
  if (type == V_ASN1_OBJECT)
    copy = OBJ_dup(static_cast<const ASN1_OBJECT*>(value));
  else
    copy = ASN1_STRING_dup(static_cast<const ASN1_STRING*>(value));
  if (copy == nullptr) return 0;
  ASN1_TYPE_set(a, type, copy);
  return 1;
}

extern "C" int ASN1_TYPE_cmp(const ASN1_TYPE* a, const ASN1_TYPE* b) {
  // This -1 means only "not equal" and gives no order.
  if (a == nullptr || b == nullptr || a->type != b->type) return -1;
  switch (a->type) {
    case V_ASN1_OBJECT:
      return OBJ_cmp(a->value.object, b->value.object);
    case V_ASN1_BOOLEAN:
      return a->value.boolean - b->value.boolean;
    case V_ASN1_NULL:
      return 0;
    default:
      return ASN1_STRING_cmp(a->value.asn1_string, b->value.asn1_string);
  }
}

extern "C" ASN1_TYPE* ASN1_TYPE_pack_sequence(const ASN1_ITEM* it, void* s, ASN1_TYPE** t) {
  ASN1_OCTET_STRING* oct = ASN1_item_pack(s, it, nullptr);
  if (oct == nullptr) return nullptr;
  ASN1_TYPE* rt;
  if (t != nullptr && *t != nullptr) {
    rt = *t;
  } else {
    rt = ASN1_TYPE_new();
    if (rt == nullptr) {
      // Nothing else holds oct yet; after ASN1_TYPE_set below, rt owns it.
      ASN1_OCTET_STRING_free(oct);
      return nullptr;
    }
    if (t != nullptr) *t = rt;
  }
  ASN1_TYPE_set(rt, V_ASN1_SEQUENCE, oct);
  return rt;
}

extern "C" void* ASN1_TYPE_unpack_sequence(const ASN1_ITEM* it, const ASN1_TYPE* t) {
  if (t == nullptr || t->type != V_ASN1_SEQUENCE || t->value.sequence == nullptr) return nullptr;
  return ASN1_item_unpack(t->value.sequence, it);
}
