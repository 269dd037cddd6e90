// A distinguished name's entries: counting, finding and reading them, adding and deleting them
// with the RDN numbers kept contiguous, and building and changing single entries.
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/objects.h"

namespace {

// Does no range check: callers pass an index already known to lie within the list. The entry stays
// with the name.
X509_NAME_ENTRY* entry_at(const X509_NAME* name, int i) {
  return static_cast<X509_NAME_ENTRY*>(TESSREL_sk_value(name->entries, i));
}

// A change to an entry that belongs to a name makes the name's kept encodings stale.
void mark_owner(X509_NAME_ENTRY* ne) {
  // owner is null for an entry that stands alone, such as a newly built one or one taken out of
  // its name.
  if (ne->owner != nullptr) ne->owner->modified = 1;
}

// Copies the first matching value as a C string. Returns -1 when there is none, and with a null
// buf the value's length without the NUL, so a caller needs a buffer of that length plus one.
int text_of(const X509_NAME* name, const ASN1_OBJECT* obj, char* buf, int len) {
  const int i = X509_NAME_get_index_by_OBJ(name, obj, -1);
  if (i < 0) return -1;
  const ASN1_STRING* data = entry_at(name, i)->value;
  if (buf == nullptr) return data->length;
  // Without room for even the NUL, buf is left untouched.
  if (len <= 0) return 0;
  // One byte is kept for the NUL: a 10-byte value with len 5 gives n = 4, and buf[4] ends the
  // text. The result is the count copied, so truncation shows only against the full length.
  const int n = data->length < len - 1 ? data->length : len - 1;
  if (n > 0) memcpy(buf, data->data, static_cast<size_t>(n));
  buf[n] = '\0';
  return n;
}

// Adds a copy of the entry that make builds and frees the built one; 0 when it cannot be built.
template <typename Make>
int add_built(X509_NAME* name, int loc, int set, Make make) {
  X509_NAME_ENTRY* ne = make();
  if (ne == nullptr) return 0;
  // X509_NAME_add_entry stores a copy, so the built entry is freed whether or not the insertion
  // worked.
  const int ret = X509_NAME_add_entry(name, ne, loc, set);
  X509_NAME_ENTRY_free(ne);
  return ret;
}

}  // namespace

extern "C" int X509_NAME_entry_count(const X509_NAME* name) {
  return name == nullptr ? 0 : TESSREL_sk_num(name->entries);
}

extern "C" X509_NAME_ENTRY* X509_NAME_get_entry(const X509_NAME* name, int loc) {
  if (name == nullptr || loc < 0 || loc >= TESSREL_sk_num(name->entries)) return nullptr;
  return entry_at(name, loc);
}

extern "C" int X509_NAME_get_index_by_OBJ(const X509_NAME* name, const ASN1_OBJECT* obj,
                                          int lastpos) {
  if (name == nullptr) return -1;
  const int n = TESSREL_sk_num(name->entries);
  // Any negative lastpos starts at the first entry, while lastpos 2 starts at index 3. Feeding the
  // result back in walks through all matches.
  for (int i = lastpos < 0 ? 0 : lastpos + 1; i < n; ++i)
    if (OBJ_cmp(entry_at(name, i)->object, obj) == 0) return i;
  return -1;
}

extern "C" int X509_NAME_get_index_by_NID(const X509_NAME* name, int nid, int lastpos) {
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  // -2 sets an unknown nid apart from -1, which means that the name has no such entry.
  if (obj == nullptr) return -2;
  return X509_NAME_get_index_by_OBJ(name, obj, lastpos);
}

extern "C" int X509_NAME_get_text_by_OBJ(const X509_NAME* name, const ASN1_OBJECT* obj, char* buf,
                                         int len) {
  return text_of(name, obj, buf, len);
}

extern "C" int X509_NAME_get_text_by_NID(const X509_NAME* name, int nid, char* buf, int len) {
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  // Here an unknown nid and a missing entry both give -1.
  if (obj == nullptr) return -1;
  return text_of(name, obj, buf, len);
}

extern "C" int X509_NAME_add_entry(X509_NAME* name, const X509_NAME_ENTRY* ne, int loc, int set) {
  if (name == nullptr) return 0;
  const int n = TESSREL_sk_num(name->entries);
  // A loc outside 0..n means append.
  if (loc > n || loc < 0) loc = n;
  name->modified = 1;
  // Decided from the caller's set before that variable is reused for the RDN number. 0 starts a
  // new RDN at loc, -1 joins the RDN of the entry before, and other values join the RDN now at
  // loc. With RDN numbers 0,1,2 and loc 1, the results are 0,1,2,3 for set 0, 0,0,1,2 for -1, and
  // 0,1,1,2 for 1.
  bool inc = set == 0;
  if (set == -1) {
    // In front of the first entry there is no RDN to join, so -1 acts like a new RDN and the rest
    // shift up.
    if (loc == 0) {
      set = 0;
      inc = true;
    } else {
      set = entry_at(name, loc - 1)->set;
    }
  } else {
    // At the end there is no entry at loc to take a number from, so the new entry gets the last
    // number plus one, or 0 in an empty name.
    set = loc < n ? entry_at(name, loc)->set : (n == 0 ? 0 : entry_at(name, n - 1)->set + 1);
  }
  X509_NAME_ENTRY* copy = X509_NAME_ENTRY_dup(ne);
  if (copy == nullptr) return 0;
  copy->set = set;
  if (!TESSREL_sk_insert(name->entries, copy, loc)) {
    // The list did not take the copy, so it is still ours to free.
    X509_NAME_ENTRY_free(copy);
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  }
  // From now on changes to the entry mark this name as stale.
  copy->owner = name;
  if (inc) {
    // n is the count before the insertion, so n + 1 is the length of the list now.
    for (int i = loc + 1; i < n + 1; ++i) entry_at(name, i)->set += 1;
  }
  return 1;
}

extern "C" X509_NAME_ENTRY* X509_NAME_delete_entry(X509_NAME* name, int loc) {
  if (name == nullptr || loc < 0 || loc >= TESSREL_sk_num(name->entries)) return nullptr;
  auto* ret = static_cast<X509_NAME_ENTRY*>(TESSREL_sk_delete(name->entries, loc));
  // The entry passes to the caller, and cutting the link keeps later changes to it from marking a
  // name it has left.
  ret->owner = nullptr;
  name->modified = 1;
  const int n = TESSREL_sk_num(name->entries);
  // The last entry was removed, so nothing follows that would need a new number.
  if (loc == n) return ret;
  // At the front there is no previous entry, so the number just below the removed one stands in
  // for it. With 0,1,2, removing index 1 gives prev 0 and next 2, a gap, and the 2 becomes 1. With
  // 0,1,1,2 the same removal gives next 1, and nothing moves.
  const int prev = loc == 0 ? ret->set - 1 : entry_at(name, loc - 1)->set;
  const int next = entry_at(name, loc)->set;
  // The removed entry was alone in its RDN: the following RDNs move down by one.
  if (next > prev + 1) {
    for (int i = loc; i < n; ++i) entry_at(name, i)->set -= 1;
  }
  return ret;
}

extern "C" int X509_NAME_add_entry_by_OBJ(X509_NAME* name, const ASN1_OBJECT* obj, int type,
                                          const unsigned char* bytes, int len, int loc, int set) {
  return add_built(name, loc, set,
                   [&] { return X509_NAME_ENTRY_create_by_OBJ(nullptr, obj, type, bytes, len); });
}

extern "C" int X509_NAME_add_entry_by_NID(X509_NAME* name, int nid, int type,
                                          const unsigned char* bytes, int len, int loc, int set) {
  return add_built(name, loc, set,
                   [&] { return X509_NAME_ENTRY_create_by_NID(nullptr, nid, type, bytes, len); });
}

extern "C" int X509_NAME_add_entry_by_txt(X509_NAME* name, const char* field, int type,
                                          const unsigned char* bytes, int len, int loc, int set) {
  return add_built(name, loc, set,
                   [&] { return X509_NAME_ENTRY_create_by_txt(nullptr, field, type, bytes, len); });
}

extern "C" X509_NAME_ENTRY* X509_NAME_ENTRY_create_by_OBJ(X509_NAME_ENTRY** pne,
                                                          const ASN1_OBJECT* obj, int type,
                                                          const unsigned char* bytes, int len) {
  // An entry supplied through pne is changed in place; otherwise a new one is made.
  X509_NAME_ENTRY* ret = pne == nullptr || *pne == nullptr ? X509_NAME_ENTRY_new() : *pne;
  if (ret == nullptr) return nullptr;
  // The object has to be set first, because X509_NAME_ENTRY_set_data looks up its nid for
  // multibyte types.
  if (!X509_NAME_ENTRY_set_object(ret, obj) || !X509_NAME_ENTRY_set_data(ret, type, bytes, len)) {
    // Frees just an entry made here. One supplied by the caller stays theirs, possibly with its
    // object already changed.
    if (pne == nullptr || ret != *pne) X509_NAME_ENTRY_free(ret);
    return nullptr;
  }
  if (pne != nullptr && *pne == nullptr) *pne = ret;
  return ret;
}

extern "C" X509_NAME_ENTRY* X509_NAME_ENTRY_create_by_NID(X509_NAME_ENTRY** pne, int nid, int type,
                                                          const unsigned char* bytes, int len) {
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  if (obj == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_UNKNOWN_NID);
  return X509_NAME_ENTRY_create_by_OBJ(pne, obj, type, bytes, len);
}

extern "C" X509_NAME_ENTRY* X509_NAME_ENTRY_create_by_txt(X509_NAME_ENTRY** pne, const char* field,
                                                          int type, const unsigned char* bytes,
                                                          int len) {
  // The 0 admits short and long names as well as dotted numbers.
  ASN1_OBJECT* obj = OBJ_txt2obj(field, 0);
  if (obj == nullptr)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509, X509_R_INVALID_FIELD_NAME, "name=%s", field);
  X509_NAME_ENTRY* ret = X509_NAME_ENTRY_create_by_OBJ(pne, obj, type, bytes, len);
  // The entry holds its own copy of the object, so this one is released on success and failure
  // alike.
  ASN1_OBJECT_free(obj);
  return ret;
}

extern "C" int X509_NAME_ENTRY_set_object(X509_NAME_ENTRY* ne, const ASN1_OBJECT* obj) {
  if (ne == nullptr || obj == nullptr)
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // Copied before the old object is freed, so obj may be the entry's own.
  ASN1_OBJECT* copy = OBJ_dup(obj);
  if (copy == nullptr) return 0;
  ASN1_OBJECT_free(ne->object);
  ne->object = copy;
  mark_owner(ne);
  return 1;
}

extern "C" int X509_NAME_ENTRY_set_data(X509_NAME_ENTRY* ne, int type, const unsigned char* bytes,
                                        int len) {
  if (ne == nullptr || (bytes == nullptr && len != 0)) return 0;
  // Marked before the change, so the name is encoded afresh even if a later step fails.
  mark_owner(ne);
  // The test for a positive type is needed because negative ones such as -2 have the flag bit set
  // too. The nid lets the string routine apply the rules for that field.
  if (type > 0 && (type & MBSTRING_FLAG) != 0)
    return ASN1_STRING_set_by_NID(&ne->value, bytes, len, type, OBJ_obj2nid(ne->object)) != nullptr;
  // A negative len means NUL-terminated text; the check at the top has ruled out a null bytes
  // here.
  if (len < 0) len = static_cast<int>(strlen(reinterpret_cast<const char*>(bytes)));
  if (!ASN1_STRING_set(ne->value, bytes, len)) return 0;
  // V_ASN1_UNDEF keeps the string's present type, and -2 picks one from the characters that occur.
  if (type != V_ASN1_UNDEF) {
    ne->value->type = type == -2 ? ASN1_PRINTABLE_type(bytes, len) : type;
  }
  return 1;
}

extern "C" ASN1_OBJECT* X509_NAME_ENTRY_get_object(const X509_NAME_ENTRY* ne) {
  return ne == nullptr ? nullptr : ne->object;
}

extern "C" ASN1_STRING* X509_NAME_ENTRY_get_data(const X509_NAME_ENTRY* ne) {
  return ne == nullptr ? nullptr : ne->value;
}

// Returns the entry's RDN number; neighbours with the same number form one multi-valued RDN.
extern "C" int X509_NAME_ENTRY_set(const X509_NAME_ENTRY* ne) { return ne->set; }
