// One attribute: an object identifier with a SET OF values of any type, as certificate requests,
// PKCS#8 keys and the message formats carry them; its item, creation and value access.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/objects.h"

namespace {

// The order is the encoding order: the type first, then the values. ASN1_ANY lets each value carry
// its own tag, so the set may mix types.
constexpr ASN1_TEMPLATE kAttributeFields[] = {
    {0, 0, offsetof(X509_ATTRIBUTE, object), "object", ASN1_OBJECT_it},
    {ASN1_TFLG_SET_OF, 0, offsetof(X509_ATTRIBUTE, set), "set", ASN1_ANY_it},
};

}  // namespace

extern "C" const ASN1_ITEM* X509_ATTRIBUTE_it(void) {
  // The 2 is the number of templates in kAttributeFields and has to change with that table.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,    V_ASN1_SEQUENCE, kAttributeFields, 2, nullptr,
      sizeof(X509_ATTRIBUTE), "X509_ATTRIBUTE"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(X509_ATTRIBUTE)

extern "C" X509_ATTRIBUTE* X509_ATTRIBUTE_dup(const X509_ATTRIBUTE* a) {
  return static_cast<X509_ATTRIBUTE*>(ASN1_item_dup(X509_ATTRIBUTE_it(), a));
}

// Builds an attribute with exactly one value and takes over value itself instead of copying it.
extern "C" X509_ATTRIBUTE* X509_ATTRIBUTE_create(int nid, int atrtype, void* value) {
  X509_ATTRIBUTE* ret = X509_ATTRIBUTE_new();
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_ASN1_LIB);
  ASN1_TYPE* val = ASN1_TYPE_new();
  if (val == nullptr) {
    X509_ATTRIBUTE_free(ret);
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_ASN1_LIB);
  }
  ret->object = OBJ_nid2obj(nid);
  // Until the push succeeds val belongs to neither container, so the failure path frees it
  // separately; afterwards freeing ret would free it too.
  if (TESSREL_sk_push(ret->set, val) <= 0) {
    ASN1_TYPE_free(val);
    X509_ATTRIBUTE_free(ret);
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  }
  // Ownership of value passes in this last step, after everything that can fail with a null
  // return. A caller that gets null therefore still owns value.
  ASN1_TYPE_set(val, atrtype, value);
  return ret;
}

// The attribute keeps the result of OBJ_dup and obj stays with the caller. If duplicating fails, 0
// is returned and the attribute is left without an object.
extern "C" int X509_ATTRIBUTE_set1_object(X509_ATTRIBUTE* attr, const ASN1_OBJECT* obj) {
  if (attr == nullptr || obj == nullptr)
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  ASN1_OBJECT_free(attr->object);
  attr->object = OBJ_dup(obj);
  return attr->object != nullptr;
}

// Appends one value and leaves existing ones alone: an attribute holding two values has three
// afterwards. The data argument is read in three ways: as text to convert when attrtype has
// MBSTRING_FLAG, as a ready ASN.1 value when len is -1, and otherwise as len content bytes.
extern "C" int X509_ATTRIBUTE_set1_data(X509_ATTRIBUTE* attr, int attrtype, const void* data,
                                        int len) {
  if (attr == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  ASN1_STRING* stmp = nullptr;
  // Frees stmp on each return path. The capture is by reference, so setting stmp to null later
  // cancels the free.
  auto drop_string = tsrl::scope_exit([&] { ASN1_STRING_free(stmp); });
  int atype = 0;
  if ((attrtype & MBSTRING_FLAG) != 0) {
    // The attribute's object decides which string types and lengths are allowed, so the object
    // must be set before the data.
    stmp = ASN1_STRING_set_by_NID(nullptr, static_cast<const unsigned char*>(data), len, attrtype,
                                  OBJ_obj2nid(attr->object));
    if (stmp == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_ASN1_LIB);
    // The conversion picks the string type, so the type comes from the result; attrtype is just an
    // input encoding here.
    atype = stmp->type;
  } else if (len != -1) {
    stmp = ASN1_STRING_type_new(attrtype);
    if (stmp == nullptr || !ASN1_STRING_set(stmp, data, len))
      return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_ASN1_LIB);
    atype = attrtype;
  }
  // Type 0 adds no value: some attribute types are an empty SET.
  if (attrtype == 0) return 1;
  ASN1_TYPE* ttmp = ASN1_TYPE_new();
  if (ttmp == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_ASN1_LIB);
  if (len == -1 && (attrtype & MBSTRING_FLAG) == 0) {
    // The set1 form copies, so the caller keeps its value. Text input never comes here even with
    // len -1, since it was already converted into stmp.
    if (!ASN1_TYPE_set1(ttmp, attrtype, data)) {
      ASN1_TYPE_free(ttmp);
      return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_ASN1_LIB);
    }
  } else if (atype == V_ASN1_NULL || atype == V_ASN1_BOOLEAN) {
    // An ANY of these types holds no string: keep the truth value and let the string go.
    ASN1_TYPE_set(ttmp, V_ASN1_NULL, nullptr);
    // The type was first set to NULL to empty the value and is now corrected by hand. For a
    // BOOLEAN, content 00 or no content gives 0, and content 01 gives 0xff.
    ttmp->type = atype;
    if (atype == V_ASN1_BOOLEAN)
      ttmp->value.boolean = stmp->length > 0 && stmp->data[0] != 0 ? 0xff : 0;
  } else {
    ASN1_TYPE_set(ttmp, atype, stmp);
    // ttmp owns the string now; leaving the pointer set would make drop_string free it a second
    // time.
    stmp = nullptr;
  }
  if (TESSREL_sk_push(attr->set, ttmp) <= 0) {
    ASN1_TYPE_free(ttmp);
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  }
  return 1;
}

// Fills the attribute in *attr when there is one, otherwise creates it. Reuse replaces the object
// but adds to the values, because X509_ATTRIBUTE_set1_data appends.
extern "C" X509_ATTRIBUTE* X509_ATTRIBUTE_create_by_OBJ(X509_ATTRIBUTE** attr,
                                                        const ASN1_OBJECT* obj, int atrtype,
                                                        const void* data, int len) {
  X509_ATTRIBUTE* ret = attr != nullptr ? *attr : nullptr;
  // Remembers who owns ret: on failure only an attribute made here is freed, never the caller's.
  const bool created = ret == nullptr;
  if (created && (ret = X509_ATTRIBUTE_new()) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_ASN1_LIB);
  if (!X509_ATTRIBUTE_set1_object(ret, obj) || !X509_ATTRIBUTE_set1_data(ret, atrtype, data, len)) {
    if (created) X509_ATTRIBUTE_free(ret);
    return nullptr;
  }
  // The result is stored after both steps have succeeded, so a failed call leaves an empty *attr
  // empty.
  if (attr != nullptr && *attr == nullptr) *attr = ret;
  return ret;
}

extern "C" X509_ATTRIBUTE* X509_ATTRIBUTE_create_by_NID(X509_ATTRIBUTE** attr, int nid, int atrtype,
                                                        const void* data, int len) {
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  if (obj == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_UNKNOWN_NID);
  return X509_ATTRIBUTE_create_by_OBJ(attr, obj, atrtype, data, len);
}

extern "C" X509_ATTRIBUTE* X509_ATTRIBUTE_create_by_txt(X509_ATTRIBUTE** attr, const char* atrname,
                                                        int type, const unsigned char* bytes,
                                                        int len) {
  ASN1_OBJECT* obj = OBJ_txt2obj(atrname, 0);
  if (obj == nullptr)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509, X509_R_INVALID_FIELD_NAME, "name=%s", atrname);
  X509_ATTRIBUTE* ret = X509_ATTRIBUTE_create_by_OBJ(attr, obj, type, bytes, len);
  // The attribute holds its own duplicate, so the object made from the text is released on success
  // and on failure.
  ASN1_OBJECT_free(obj);
  return ret;
}

extern "C" int X509_ATTRIBUTE_count(const X509_ATTRIBUTE* attr) {
  return attr == nullptr ? 0 : TESSREL_sk_num(attr->set);
}

extern "C" ASN1_OBJECT* X509_ATTRIBUTE_get0_object(X509_ATTRIBUTE* attr) {
  if (attr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return attr->object;
}

extern "C" ASN1_TYPE* X509_ATTRIBUTE_get0_type(X509_ATTRIBUTE* attr, int idx) {
  if (attr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return static_cast<ASN1_TYPE*>(TESSREL_sk_value(attr->set, idx));
}

// Returns the value's own pointer, which stays owned by the attribute. The type must match
// exactly: asking for a UTF8String when a PrintableString is stored fails with X509_R_WRONG_TYPE.
extern "C" void* X509_ATTRIBUTE_get0_data(X509_ATTRIBUTE* attr, int idx, int atrtype, void*) {
  ASN1_TYPE* ttmp = X509_ATTRIBUTE_get0_type(attr, idx);
  if (ttmp == nullptr) return nullptr;
  // BOOLEAN and NULL values have no data pointer to hand out.
  if (atrtype == V_ASN1_BOOLEAN || atrtype == V_ASN1_NULL || atrtype != ASN1_TYPE_get(ttmp))
    return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_WRONG_TYPE);
  return ttmp->value.ptr;
}
