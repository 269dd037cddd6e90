// Stacks of attributes: search by type, read, delete, and add with or without the rule that a
// type occurs only once, which requests and PKCS#8 keys apply.
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/objects.h"

namespace {

// Does no range check of its own; callers pass an index they have already checked.
X509_ATTRIBUTE* attr_at(const TESSREL_STACK* x, int i) {
  return static_cast<X509_ATTRIBUTE*>(TESSREL_sk_value(x, i));
}

// Finds obj after lastpos; -1 when absent.
int find_obj(const TESSREL_STACK* x, const ASN1_OBJECT* obj, int lastpos) {
  // A missing stack counts as an empty one.
  if (x == nullptr) return -1;
  const int n = TESSREL_sk_num(x);
  // Any negative lastpos starts at index 0, otherwise the search goes on behind it: lastpos 2
  // starts at 3. Passing each result back in visits all the matches.
  for (int i = lastpos < 0 ? 0 : lastpos + 1; i < n; ++i)
    if (OBJ_cmp(attr_at(x, i)->object, obj) == 0) return i;
  return -1;
}

// Accepts a null stack, so the add functions can ask before the first attribute has created one.
bool holds_obj(const TESSREL_STACK* x, const ASN1_OBJECT* obj) {
  return x != nullptr && find_obj(x, obj, -1) >= 0;
}

// Adapts X509_ATTRIBUTE_free to the void* signature used when a whole stack is freed.
void attr_free(void* a) { X509_ATTRIBUTE_free(static_cast<X509_ATTRIBUTE*>(a)); }

const char* short_name(const ASN1_OBJECT* obj) { return OBJ_nid2sn(OBJ_obj2nid(obj)); }

// Adds a copy of the attribute built by make and frees the built one.
template <typename Make>
TESSREL_STACK* add_built(TESSREL_STACK** x, Make make) {
  // The built attribute is only a temporary: the stack gets a copy, so this one is freed whether
  // or not the add succeeds. No check for duplicates is made here.
  X509_ATTRIBUTE* attr = make();
  if (attr == nullptr) return nullptr;
  TESSREL_STACK* ret = tsrl_x509at_add1_attr(x, attr);
  X509_ATTRIBUTE_free(attr);
  return ret;
}

}  // namespace

extern "C" int X509at_get_attr_count(const TESSREL_STACK* x) { return TESSREL_sk_num(x); }

extern "C" int X509at_get_attr_by_OBJ(const TESSREL_STACK* x, const ASN1_OBJECT* obj, int lastpos) {
  return find_obj(x, obj, lastpos);
}

// Returns -2 when the NID has no object, as opposed to -1 for an attribute that is not in the
// stack. Callers should test for a negative result.
extern "C" int X509at_get_attr_by_NID(const TESSREL_STACK* x, int nid, int lastpos) {
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  if (obj == nullptr) return -2;
  return find_obj(x, obj, lastpos);
}

// The stack keeps ownership of the returned attribute, which must not be freed.
extern "C" X509_ATTRIBUTE* X509at_get_attr(const TESSREL_STACK* x, int loc) {
  if (x == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (loc < 0 || loc >= TESSREL_sk_num(x))
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_INVALID_ARGUMENT);
  return attr_at(x, loc);
}

// The lookup first checks stack and index and records the error. The removed attribute then
// belongs to the caller, and those behind it move down by one.
extern "C" X509_ATTRIBUTE* X509at_delete_attr(TESSREL_STACK* x, int loc) {
  if (X509at_get_attr(x, loc) == nullptr) return nullptr;
  return static_cast<X509_ATTRIBUTE*>(TESSREL_sk_delete(x, loc));
}

// Appends a copy without looking for duplicates; attr stays with the caller. A null *x gets a new
// stack, stored only after the push has succeeded, so on failure *x is still null.
TESSREL_STACK* tsrl_x509at_add1_attr(TESSREL_STACK** x, X509_ATTRIBUTE* attr) {
  if (x == nullptr || attr == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  TESSREL_STACK* sk = *x;
  const bool created = sk == nullptr;
  if (created && (sk = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  X509_ATTRIBUTE* copy = X509_ATTRIBUTE_dup(attr);
  if (copy == nullptr || TESSREL_sk_push(sk, copy) <= 0) {
    // Only a failed push is reported here; after a failed copy there is nothing in copy to push or
    // free.
    if (copy != nullptr) ERR_raise(ERR_LIB_X509, ERR_R_CRYPTO_LIB);
    X509_ATTRIBUTE_free(copy);
    if (created) TESSREL_sk_free(sk);
    return nullptr;
  }
  if (created) *x = sk;
  return sk;
}

// Adds the rule of one attribute per type to tsrl_x509at_add1_attr. The check comes before any
// copying, so a refused duplicate leaves the stack as it was.
extern "C" TESSREL_STACK* X509at_add1_attr(TESSREL_STACK** x, X509_ATTRIBUTE* attr) {
  if (x == nullptr || attr == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (holds_obj(*x, attr->object))
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509, X509_R_DUPLICATE_ATTRIBUTE, "name=%s",
                          short_name(attr->object));
  return tsrl_x509at_add1_attr(x, attr);
}

TESSREL_STACK* tsrl_x509at_add1_attr_by_OBJ(TESSREL_STACK** x, const ASN1_OBJECT* obj, int type,
                                            const unsigned char* bytes, int len) {
  if (x == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // The lambda captures by reference, which is sound because add_built runs it before returning.
  return add_built(x, [&] { return X509_ATTRIBUTE_create_by_OBJ(nullptr, obj, type, bytes, len); });
}

TESSREL_STACK* tsrl_x509at_add1_attr_by_NID(TESSREL_STACK** x, int nid, int type,
                                            const unsigned char* bytes, int len) {
  if (x == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return add_built(x, [&] { return X509_ATTRIBUTE_create_by_NID(nullptr, nid, type, bytes, len); });
}

TESSREL_STACK* tsrl_x509at_add1_attr_by_txt(TESSREL_STACK** x, const char* attrname, int type,
                                            const unsigned char* bytes, int len) {
  if (x == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return add_built(
      x, [&] { return X509_ATTRIBUTE_create_by_txt(nullptr, attrname, type, bytes, len); });
}

extern "C" TESSREL_STACK* X509at_add1_attr_by_OBJ(TESSREL_STACK** x, const ASN1_OBJECT* obj,
                                                  int type, const unsigned char* bytes, int len) {
  if (x == nullptr || obj == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // Checked before the attribute is built, so a duplicate is reported without allocating one.
  if (holds_obj(*x, obj))
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509, X509_R_DUPLICATE_ATTRIBUTE, "name=%s",
                          short_name(obj));
  return tsrl_x509at_add1_attr_by_OBJ(x, obj, type, bytes, len);
}

extern "C" TESSREL_STACK* X509at_add1_attr_by_NID(TESSREL_STACK** x, int nid, int type,
                                                  const unsigned char* bytes, int len) {
  if (x == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // With no stack yet there is nothing to compare against, and an unknown NID is left for the
  // creation step to handle.
  if (*x != nullptr) {
    // A NID without an object cannot be checked for a duplicate, so it is refused as one.
    const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
    if (obj == nullptr || holds_obj(*x, obj))
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509, X509_R_DUPLICATE_ATTRIBUTE, "name=%s",
                            OBJ_nid2sn(nid));
  }
  return tsrl_x509at_add1_attr_by_NID(x, nid, type, bytes, len);
}

extern "C" TESSREL_STACK* X509at_add1_attr_by_txt(TESSREL_STACK** x, const char* attrname, int type,
                                                  const unsigned char* bytes, int len) {
  if (x == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // The type is given as text and is known only once the attribute exists, so it is built first
  // and X509at_add1_attr then checks it for a duplicate. The temporary is freed on both outcomes.
  X509_ATTRIBUTE* attr = X509_ATTRIBUTE_create_by_txt(nullptr, attrname, type, bytes, len);
  if (attr == nullptr) return nullptr;
  TESSREL_STACK* ret = X509at_add1_attr(x, attr);
  X509_ATTRIBUTE_free(attr);
  return ret;
}

// Returns the first value of the matching attribute if it has the given ASN.1 type. The pointer
// belongs to the attribute and lives no longer than it does.
extern "C" void* X509at_get0_data_by_OBJ(const TESSREL_STACK* x, const ASN1_OBJECT* obj,
                                         int lastpos, int type) {
  const int i = find_obj(x, obj, lastpos);
  if (i == -1) return nullptr;
  // lastpos -2 asks for a unique attribute, -3 also for a single value.
  if (lastpos <= -2 && find_obj(x, obj, i) != -1) return nullptr;
  X509_ATTRIBUTE* at = attr_at(x, i);
  if (lastpos <= -3 && X509_ATTRIBUTE_count(at) != 1) return nullptr;
  return X509_ATTRIBUTE_get0_data(at, 0, type, nullptr);
}

// Makes a deep copy by adding each attribute in order to a new stack. An empty stack gives null,
// the same result as a failure.
TESSREL_STACK* tsrl_x509at_dup(const TESSREL_STACK* x) {
  const int n = TESSREL_sk_num(x);
  if (n <= 0) return nullptr;
  TESSREL_STACK* ret = nullptr;
  for (int i = 0; i < n; ++i) {
    // The first add creates the stack in ret. As this add refuses duplicates, a source that holds
    // one type twice cannot be copied, and the part already built is freed.
    if (X509at_add1_attr(&ret, attr_at(x, i)) == nullptr) {
      TESSREL_sk_pop_free(ret, attr_free);
      return nullptr;
    }
  }
  return ret;
}
