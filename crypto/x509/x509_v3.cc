// Extension lists and their entries: finding, adding and removing extensions, the accessors of
// one extension, and the same operations on the extension lists of a certificate, a revocation
// list and a revocation-list entry.
#include <algorithm>

#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// Stacks hold untyped pointers, so the cast back happens here. The result is borrowed from the
// stack, not a copy.
X509_EXTENSION* ext_at(const TESSREL_STACK* x, int i) {
  return static_cast<X509_EXTENSION*>(TESSREL_sk_value(x, i));
}

// The first index after lastpos (from 0 when negative) whose extension satisfies match.
template <typename Match>
int find_from(const TESSREL_STACK* x, int lastpos, Match match) {
  // A null list counts as an empty one, so searching an object without extensions gives -1 instead
  // of touching the stack.
  if (x == nullptr) return -1;
  const int n = TESSREL_sk_num(x);
  // The scan starts just past lastpos, so feeding a result back in finds the next match: with
  // matches at 1 and 3, lastpos -1 gives 1, then 1 gives 3, then 3 gives -1. The clamp makes
  // values below -1 start at the front as well.
  for (int i = std::max(lastpos + 1, 0); i < n; ++i)
    if (match(ext_at(x, i))) return i;
  return -1;
}

void ext_free(void* p) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(p)); }

// The mutable overloads return the address of the list field, because adding may have to create
// the list and store it there. The const ones return the list itself, which may be null. Both go
// straight through x, so x must not be null.
TESSREL_STACK** cert_exts(X509* x) { return &x->cert_info.extensions; }
const TESSREL_STACK* cert_exts(const X509* x) { return x->cert_info.extensions; }
TESSREL_STACK** crl_exts(X509_CRL* x) { return &x->crl.extensions; }
const TESSREL_STACK* crl_exts(const X509_CRL* x) { return x->crl.extensions; }
TESSREL_STACK** revoked_exts(X509_REVOKED* x) { return &x->extensions; }
const TESSREL_STACK* revoked_exts(const X509_REVOKED* x) { return x->extensions; }

// A revocation list whose extensions change re-encodes its body: its kept encoding is stale.
void crl_modified(X509_CRL* x) { x->crl.enc.modified = 1; }
// An entry is encoded within its list's body; the list's own setters mark it.
void revoked_modified(X509_REVOKED*) {}

// Removes entry loc and, if something was there to remove, calls mark on the owner. The removed
// extension passes to the caller, who frees it; an index out of range gives null and leaves the
// owner unmarked.
template <typename T>
X509_EXTENSION* delete_marking(T* x, TESSREL_STACK** list, int loc, void (*mark)(T*)) {
  X509_EXTENSION* ex = X509v3_delete_ext(*list, loc);
  if (ex != nullptr) mark(x);
  return ex;
}

// The owner is marked after the insertion has succeeded, so a failure returns 0 with the list and
// the mark as they were. The list receives a copy, and ex stays the caller's.
template <typename T>
int add_marking(T* x, TESSREL_STACK** list, X509_EXTENSION* ex, int loc, void (*mark)(T*)) {
  if (X509v3_add_ext(list, ex, loc) == nullptr) return 0;
  mark(x);
  return 1;
}

// Lets X509V3_add1_i2d place value in the list as flags direct, and passes its result on unchanged
// so that callers can tell the failure codes apart.
template <typename T>
int add1_marking(T* x, TESSREL_STACK** list, int nid, void* value, int crit, unsigned long flags,
                 void (*mark)(T*)) {
  const int ret = X509V3_add1_i2d(list, nid, value, crit, flags);
  // Compared with 1 because a plain truth test would also take a negative result for success and
  // mark an unchanged owner.
  if (ret == 1) mark(x);
  return ret;
}

}  // namespace

extern "C" {

int X509v3_get_ext_count(const TESSREL_STACK* x) { return x == nullptr ? 0 : TESSREL_sk_num(x); }

// Turns nid into its object and searches by that. The answer -2 means that the nid has no object,
// which keeps it apart from -1, no such extension; a caller testing for >= 0 covers both.
int X509v3_get_ext_by_NID(const TESSREL_STACK* x, int nid, int lastpos) {
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  if (obj == nullptr) return -2;
  return X509v3_get_ext_by_OBJ(x, obj, lastpos);
}

int X509v3_get_ext_by_OBJ(const TESSREL_STACK* x, const ASN1_OBJECT* obj, int lastpos) {
  return find_from(x, lastpos,
                   [obj](const X509_EXTENSION* ex) { return OBJ_cmp(ex->object, obj) == 0; });
}

int X509v3_get_ext_by_critical(const TESSREL_STACK* x, int crit, int lastpos) {
  // X509_EXTENSION_get_critical answers 0 or 1, so crit is reduced to the same two values before
  // they are compared: a crit of 5 finds critical extensions just as 1 does.
  const int want = crit != 0;
  return find_from(x, lastpos, [want](const X509_EXTENSION* ex) {
    return X509_EXTENSION_get_critical(ex) == want;
  });
}

// Returns the list's own extension, not a copy: the caller must not free it, and it stays the
// list's until it is deleted from there.
X509_EXTENSION* X509v3_get_ext(const TESSREL_STACK* x, int loc) {
  if (x == nullptr || loc < 0 || loc >= TESSREL_sk_num(x)) return nullptr;
  return ext_at(x, loc);
}

// Takes the entry out without freeing it, so ownership passes to the caller. Later entries move
// down by one, which makes indexes found earlier beyond loc stale.
X509_EXTENSION* X509v3_delete_ext(TESSREL_STACK* x, int loc) {
  if (x == nullptr || loc < 0 || loc >= TESSREL_sk_num(x)) return nullptr;
  return static_cast<X509_EXTENSION*>(TESSREL_sk_delete(x, loc));
}

// Inserts a copy of ex at position loc and returns the list. A negative loc or one past the end
// appends: with 3 entries, -1 and 7 both become 3, while 1 puts the copy between the first two. If
// *x is null a list is created, and *x receives it once the insertion has succeeded.
TESSREL_STACK* X509v3_add_ext(TESSREL_STACK** x, X509_EXTENSION* ex, int loc) {
  if (x == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  TESSREL_STACK* list = *x;
  const bool made = list == nullptr;
  if (made && (list = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  const int n = TESSREL_sk_num(list);
  if (loc < 0 || loc > n) loc = n;
  X509_EXTENSION* copy = X509_EXTENSION_dup(ex);
  // The null test comes first, so a failed copy is not inserted as an empty entry.
  if (copy == nullptr || !TESSREL_sk_insert(list, copy, loc)) {
    ERR_raise(ERR_LIB_X509, copy == nullptr ? ERR_R_ASN1_LIB : ERR_R_CRYPTO_LIB);
    X509_EXTENSION_free(copy);
    // A list made here has not reached *x and is still empty, so freeing the stack alone is
    // enough. A caller's list is kept.
    if (made) TESSREL_sk_free(list);
    return nullptr;
  }
  *x = list;
  return list;
}

// Merges exts into *target with replacement: a target of A, B and an exts of B2, C give A, B2, C.
// If exts holds the same object twice, the later one remains. A failure returns null midway, and
// the replacements made so far stay. exts must be a different list from *target, since entries of
// *target are freed during the merge.
TESSREL_STACK* X509v3_add_extensions(TESSREL_STACK** target, const TESSREL_STACK* exts) {
  if (target == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    X509_EXTENSION* ex = ext_at(exts, i);
    // Every extension of the same object goes before the copy is appended.
    for (int at; (at = X509v3_get_ext_by_OBJ(*target, ex->object, -1)) >= 0;)
      ext_free(X509v3_delete_ext(*target, at));
    if (X509v3_add_ext(target, ex, -1) == nullptr) return nullptr;
  }
  return *target;
}

X509_EXTENSION* X509_EXTENSION_create_by_NID(X509_EXTENSION** ex, int nid, int crit,
                                             ASN1_OCTET_STRING* data) {
  ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  if (obj == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_UNKNOWN_NID);
  X509_EXTENSION* ret = X509_EXTENSION_create_by_OBJ(ex, obj, crit, data);
  // X509_EXTENSION_set_object stores a duplicate, so obj can be released whether or not the
  // creation succeeded.
  ASN1_OBJECT_free(obj);
  return ret;
}

// Fills in the extension at *ex, or a new one when ex or *ex is null. A new one is also stored in
// *ex if ex is given; the return value and *ex are then the same object, to be freed once. obj and
// data are copied and remain the caller's.
X509_EXTENSION* X509_EXTENSION_create_by_OBJ(X509_EXTENSION** ex, const ASN1_OBJECT* obj, int crit,
                                             ASN1_OCTET_STRING* data) {
  const bool callers = ex != nullptr && *ex != nullptr;
  X509_EXTENSION* ret = callers ? *ex : X509_EXTENSION_new();
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_ASN1_LIB);
  if (!X509_EXTENSION_set_object(ret, obj) || !X509_EXTENSION_set_critical(ret, crit) ||
      !X509_EXTENSION_set_data(ret, data)) {
    // A caller's extension is not freed on failure, though fields set before the failing step keep
    // their new values.
    if (!callers) X509_EXTENSION_free(ret);
    return nullptr;
  }
  if (ex != nullptr && *ex == nullptr) *ex = ret;
  return ret;
}

int X509_EXTENSION_set_object(X509_EXTENSION* ex, const ASN1_OBJECT* obj) {
  if (ex == nullptr || obj == nullptr) return 0;
  // Copying before the old object is freed leaves ex unchanged if the copy fails, and lets obj be
  // the object that ex already holds.
  ASN1_OBJECT* copy = OBJ_dup(obj);
  if (copy == nullptr) return 0;
  ASN1_OBJECT_free(ex->object);
  ex->object = copy;
  return 1;
}

int X509_EXTENSION_set_critical(X509_EXTENSION* ex, int crit) {
  if (ex == nullptr) return 0;
  // True is stored as 0xFF, the byte DER prescribes for it, so a crit of 1 and a crit of 7 encode
  // alike.
  ex->critical = crit ? 0xFF : 0;
  return 1;
}

int X509_EXTENSION_set_data(X509_EXTENSION* ex, ASN1_OCTET_STRING* data) {
  if (ex == nullptr || data == nullptr) return 0;
  // The bytes are copied, so data stays the caller's and may be freed afterwards.
  return ASN1_OCTET_STRING_set(&ex->value, data->data, data->length);
}

ASN1_OBJECT* X509_EXTENSION_get_object(X509_EXTENSION* ex) {
  return ex == nullptr ? nullptr : ex->object;
}

// value is embedded in the extension, so the result points into ex: it is not to be freed and
// lasts no longer than ex.
ASN1_OCTET_STRING* X509_EXTENSION_get_data(X509_EXTENSION* ex) {
  return ex == nullptr ? nullptr : &ex->value;
}

int X509_EXTENSION_get_critical(const X509_EXTENSION* ex) {
  // The test is > 0, so a negative field value counts as not critical, as does a null ex.
  return ex != nullptr && ex->critical > 0 ? 1 : 0;
}

int X509_get_ext_count(const X509* x) { return X509v3_get_ext_count(cert_exts(x)); }

int X509_get_ext_by_NID(const X509* x, int nid, int lastpos) {
  return X509v3_get_ext_by_NID(cert_exts(x), nid, lastpos);
}

int X509_get_ext_by_OBJ(const X509* x, const ASN1_OBJECT* obj, int lastpos) {
  return X509v3_get_ext_by_OBJ(cert_exts(x), obj, lastpos);
}

int X509_get_ext_by_critical(const X509* x, int crit, int lastpos) {
  return X509v3_get_ext_by_critical(cert_exts(x), crit, lastpos);
}

X509_EXTENSION* X509_get_ext(const X509* x, int loc) { return X509v3_get_ext(cert_exts(x), loc); }

// The caller frees the returned extension. The certificate is marked as modified when an entry was
// really removed.
X509_EXTENSION* X509_delete_ext(X509* x, int loc) {
  return delete_marking(x, cert_exts(x), loc, tsrl_x509_mark_modified);
}

int X509_add_ext(X509* x, X509_EXTENSION* ex, int loc) {
  return add_marking(x, cert_exts(x), ex, loc, tsrl_x509_mark_modified);
}

void* X509_get_ext_d2i(const X509* x, int nid, int* crit, int* idx) {
  // cert_exts goes through x, so a null x has to be caught before the call.
  if (x == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return X509V3_get_d2i(cert_exts(x), nid, crit, idx);
}

int X509_add1_ext_i2d(X509* x, int nid, void* value, int crit, unsigned long flags) {
  return add1_marking(x, cert_exts(x), nid, value, crit, flags, tsrl_x509_mark_modified);
}

int X509_CRL_get_ext_count(const X509_CRL* x) { return X509v3_get_ext_count(crl_exts(x)); }

int X509_CRL_get_ext_by_NID(const X509_CRL* x, int nid, int lastpos) {
  return X509v3_get_ext_by_NID(crl_exts(x), nid, lastpos);
}

int X509_CRL_get_ext_by_OBJ(const X509_CRL* x, const ASN1_OBJECT* obj, int lastpos) {
  return X509v3_get_ext_by_OBJ(crl_exts(x), obj, lastpos);
}

int X509_CRL_get_ext_by_critical(const X509_CRL* x, int crit, int lastpos) {
  return X509v3_get_ext_by_critical(crl_exts(x), crit, lastpos);
}

X509_EXTENSION* X509_CRL_get_ext(const X509_CRL* x, int loc) {
  return X509v3_get_ext(crl_exts(x), loc);
}

X509_EXTENSION* X509_CRL_delete_ext(X509_CRL* x, int loc) {
  return delete_marking(x, crl_exts(x), loc, crl_modified);
}

int X509_CRL_add_ext(X509_CRL* x, X509_EXTENSION* ex, int loc) {
  return add_marking(x, crl_exts(x), ex, loc, crl_modified);
}

void* X509_CRL_get_ext_d2i(const X509_CRL* x, int nid, int* crit, int* idx) {
  if (x == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return X509V3_get_d2i(crl_exts(x), nid, crit, idx);
}

int X509_CRL_add1_ext_i2d(X509_CRL* x, int nid, void* value, int crit, unsigned long flags) {
  return add1_marking(x, crl_exts(x), nid, value, crit, flags, crl_modified);
}

int X509_REVOKED_get_ext_count(const X509_REVOKED* x) {
  return X509v3_get_ext_count(revoked_exts(x));
}

int X509_REVOKED_get_ext_by_NID(const X509_REVOKED* x, int nid, int lastpos) {
  return X509v3_get_ext_by_NID(revoked_exts(x), nid, lastpos);
}

int X509_REVOKED_get_ext_by_OBJ(const X509_REVOKED* x, const ASN1_OBJECT* obj, int lastpos) {
  return X509v3_get_ext_by_OBJ(revoked_exts(x), obj, lastpos);
}

int X509_REVOKED_get_ext_by_critical(const X509_REVOKED* x, int crit, int lastpos) {
  return X509v3_get_ext_by_critical(revoked_exts(x), crit, lastpos);
}

X509_EXTENSION* X509_REVOKED_get_ext(const X509_REVOKED* x, int loc) {
  return X509v3_get_ext(revoked_exts(x), loc);
}

// Unlike certificates and lists, an entry gets no flag set here: the function receives no pointer
// to a list holding it, and the mark handed on does nothing.
X509_EXTENSION* X509_REVOKED_delete_ext(X509_REVOKED* x, int loc) {
  return delete_marking(x, revoked_exts(x), loc, revoked_modified);
}

int X509_REVOKED_add_ext(X509_REVOKED* x, X509_EXTENSION* ex, int loc) {
  return add_marking(x, revoked_exts(x), ex, loc, revoked_modified);
}

void* X509_REVOKED_get_ext_d2i(const X509_REVOKED* x, int nid, int* crit, int* idx) {
  return X509V3_get_d2i(revoked_exts(x), nid, crit, idx);
}

int X509_REVOKED_add1_ext_i2d(X509_REVOKED* x, int nid, void* value, int crit,
                              unsigned long flags) {
  return add1_marking(x, revoked_exts(x), nid, value, crit, flags, revoked_modified);
}

}  // extern "C"
