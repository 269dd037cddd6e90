// The object table: lookups by NID, content octets and names over the built-in table, and the
// table of objects added at run time.
#include <cstring>

#include "internal/asn1.h"
#include "internal/bsearch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/objects.h"
#include "internal/opener_static.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/lhash.h"
#include "tessrel/o_str.h"

namespace {

#include "obj_tables.inc"

// Translates between object identifiers, short and long names and numeric NIDs. A search tries the
// built-in tables first, without a lock, and then g_obj's hash table of run-time objects under its
// lock, which obj_lock_ready has to prepare. New objects come in through tsrl_obj_add_object,
// which takes a duplicate from OBJ_dup and has insert_entries file it under up to four keys. Added
// objects stay until tsrl_obj_cleanup_int, so pointers handed out by the lookups outlive the lock.
enum AddedType : int { kContent = 0, kShortName = 1, kLongName = 2, kNid = 3, kSuperseded = -1 };

// One object is filed under up to four of these entries, one for each kind of key it has, and all
// of them point at the same obj. The type tells the hash and the comparison which field of obj is
// the key.
struct AddedObj {
  int type;
  ASN1_OBJECT* obj;
};

struct ObjState {
  TESSREL_LHASH* added;
  CRYPTO_RWLOCK* lock;
  CRYPTO_ONCE lock_once;
  int lock_ok;
  int next_nid;
};

// Run-time numbers start at kNumNid, so is_used_row turns them down by range and OBJ_nid2obj goes
// on to the added table.
TSRL_OPENER_STATIC(ObjState, g_obj,
                   ObjState{nullptr, nullptr, CRYPTO_ONCE_STATIC_INIT, 0, kNumNid});

void do_lock_init() {
  g_obj->lock = CRYPTO_THREAD_lock_new();
  g_obj->lock_ok = g_obj->lock != nullptr;
}

// Loads the configuration first, so that objects it defines exist before they are looked up.
bool obj_lock_ready() {
  if (!TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr)) return false;
  // The once call only tells that do_lock_init ran; lock_ok tells whether it got a lock. A failed
  // allocation is remembered, so later calls fail too until cleanup resets lock_once.
  return CRYPTO_THREAD_run_once(&g_obj->lock_once, do_lock_init) && g_obj->lock_ok;
}

// The top two bits hold the entry type and the other thirty a hash of the key field: NID 5 gives
// 0xC0000005, since kNid is 3. Content bytes are folded in at shifts 0, 3, 6 up to 21, then from 0
// again, with the length at bit 20. The bytes 0x2A 0x03 give 0x200000 ^ 0x2A ^ 0x18 = 0x200032.
unsigned long added_obj_hash(const void* p) {
  const auto* ca = static_cast<const AddedObj*>(p);
  const ASN1_OBJECT* a = ca->obj;
  uint32_t ret = 0;
  switch (ca->type) {
    case kContent:
      ret = static_cast<uint32_t>(a->length) << 20;
      for (int i = 0; i < a->length; ++i)
        ret ^= static_cast<uint32_t>(a->data[i]) << ((i * 3) % 24);
      break;
    case kShortName:
      ret = static_cast<uint32_t>(TESSREL_LH_strhash(a->sn));
      break;
    case kLongName:
      ret = static_cast<uint32_t>(TESSREL_LH_strhash(a->ln));
      break;
    case kNid:
      ret = static_cast<uint32_t>(a->nid);
      break;
    default:
      return 0;
  }
  ret &= 0x3fffffffU;
  ret |= static_cast<uint32_t>(ca->type) << 30;
  return ret;
}

int added_obj_cmp(const void* pa, const void* pb) {
  const auto* ca = static_cast<const AddedObj*>(pa);
  const auto* cb = static_cast<const AddedObj*>(pb);
  // Entries of different types never compare equal, which also keeps a superseded entry from
  // matching a live key.
  int i = ca->type - cb->type;
  if (i) return i;
  const ASN1_OBJECT* a = ca->obj;
  const ASN1_OBJECT* b = cb->obj;
  switch (ca->type) {
    case kContent:
      i = a->length - b->length;
      if (i) return i;
      return memcmp(a->data, b->data, static_cast<size_t>(a->length));
    case kShortName:
      if (a->sn == nullptr) return -1;
      if (b->sn == nullptr) return 1;
      return strcmp(a->sn, b->sn);
    case kLongName:
      if (a->ln == nullptr) return -1;
      if (b->ln == nullptr) return 1;
      return strcmp(a->ln, b->ln);
    case kNid:
      return a->nid - b->nid;
    default:
      return 0;
  }
}

// Looks an entry up in the added-object table; the caller holds the lock.
ASN1_OBJECT* added_lookup(int type, const ASN1_OBJECT* key) {
  if (g_obj->added == nullptr) return nullptr;
  AddedObj ad{type, const_cast<ASN1_OBJECT*>(key)};
  auto* found = static_cast<AddedObj*>(TESSREL_LH_retrieve(g_obj->added, &ad));
  return found != nullptr ? found->obj : nullptr;
}

int der_cmp(const void* key, const void* elem) {
  const auto* a = static_cast<const ASN1_OBJECT*>(key);
  const ASN1_OBJECT& b = kObjNidTable[*static_cast<const unsigned int*>(elem)];
  // Length decides before the bytes do, so a three-byte content sorts before a five-byte one.
  // kObjDerIndex has to be sorted in just this order.
  const int j = a->length - b.length;
  if (j) return j;
  if (a->length == 0) return 0;
  return memcmp(a->data, b.data, static_cast<size_t>(a->length));
}

int sn_cmp(const void* key, const void* elem) {
  return strcmp(static_cast<const ASN1_OBJECT*>(key)->sn,
                kObjNidTable[*static_cast<const unsigned int*>(elem)].sn);
}

int ln_cmp(const void* key, const void* elem) {
  return strcmp(static_cast<const ASN1_OBJECT*>(key)->ln,
                kObjNidTable[*static_cast<const unsigned int*>(elem)].ln);
}

// The index holds row numbers of kObjNidTable and must be sorted by the order that cmp defines.
// The comparators get the key as an object and the element as a row number, so their two arguments
// cannot be swapped.
template <size_t N>
int index_lookup(const ASN1_OBJECT* key, const unsigned int (&index)[N],
                 int (*cmp)(const void*, const void*)) {
  const auto* op = static_cast<const unsigned int*>(
      tsrl_bsearch(key, index, static_cast<int>(N), sizeof(index[0]), cmp, 0));
  return op != nullptr ? kObjNidTable[*op].nid : NID_undef;
}

// The key is an otherwise empty object with just the wanted name set. Built-in names are searched
// first, so a run-time object with the same name cannot hide a built-in one. An unknown name gives
// NID_undef and raises no error here.
int name2nid(const char* s, int type) {
  ASN1_OBJECT o{};
  if (type == kShortName) {
    o.sn = s;
    if (const int nid = index_lookup(&o, kObjSnIndex, sn_cmp); nid != NID_undef) return nid;
  } else {
    o.ln = s;
    if (const int nid = index_lookup(&o, kObjLnIndex, ln_cmp); nid != NID_undef) return nid;
  }
  if (!obj_lock_ready()) return TSRL_FAIL(NID_undef, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_READ_LOCK);
  tsrl::ReadLock lk(g_obj->lock);
  if (!lk) return TSRL_FAIL(NID_undef, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_READ_LOCK);
  const ASN1_OBJECT* found = added_lookup(type, &o);
  return found != nullptr ? found->nid : NID_undef;
}

// Rows are indexed by NID, and an unused number is a row whose nid is 0.
bool is_used_row(int n) { return n > 0 && n < kNumNid && kObjNidTable[n].nid != 0; }

// Inserts the entries of one added object, the kinds in the order content, short name, long
// name, NID; an entry with the same key is superseded. On a failure of the table the entries
// inserted so far are taken out again and the superseded ones restored. The caller holds the
// lock.
bool insert_entries(AddedObj* (&ao)[4], ASN1_OBJECT* o) {
  if (g_obj->added == nullptr &&
      (g_obj->added = TESSREL_LH_new(added_obj_hash, added_obj_cmp)) == nullptr)
    return TSRL_FAIL(false, ERR_LIB_OBJ, ERR_R_CRYPTO_LIB);
  AddedObj* superseded[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int i = kContent; i <= kNid; ++i) {
    if (ao[i] == nullptr) continue;
    ao[i]->type = i;
    ao[i]->obj = o;
    // The old entry has to be found while its type still matches. Turning it to kSuperseded then
    // makes the comparison fail, so the insertion adds a second entry instead of replacing the old
    // one, which stays in the table for cleanup to free.
    superseded[i] = static_cast<AddedObj*>(TESSREL_LH_retrieve(g_obj->added, ao[i]));
    if (superseded[i] != nullptr) superseded[i]->type = kSuperseded;
    TESSREL_LH_insert(g_obj->added, ao[i]);
    if (TESSREL_LH_error(g_obj->added)) {
      if (superseded[i] != nullptr) superseded[i]->type = i;
      // Each new entry is deleted before its predecessor gets its type back; with the type
      // restored first, both would match the key and the deletion could take out the wrong one.
      for (int k = i - 1; k >= kContent; --k) {
        if (ao[k] == nullptr) continue;
        TESSREL_LH_delete(g_obj->added, ao[k]);
        if (superseded[k] != nullptr) superseded[k]->type = k;
      }
      return TSRL_FAIL(false, ERR_LIB_OBJ, ERR_R_CRYPTO_LIB);
    }
  }
  return true;
}

// Frees the objects of the added-object table at cleanup. An object reachable through several
// entries is freed once: its NID first counts the entries that refer to it.
void cleanup1(void* p) {
  auto* a = static_cast<AddedObj*>(p);
  a->obj->nid = 0;
  // tsrl_obj_add_object cleared these flags to keep the object from being freed; they are set
  // again so that cleanup3 can free it completely.
  a->obj->flags |=
      ASN1_OBJECT_FLAG_DYNAMIC | ASN1_OBJECT_FLAG_DYNAMIC_STRINGS | ASN1_OBJECT_FLAG_DYNAMIC_DATA;
}
// Needs a pass of its own, after all the NIDs were set to zero. An object with content, both names
// and a NID is counted up to 4, and cleanup3 frees it when the fourth entry brings the count back
// to 0.
void cleanup2(void* p) { static_cast<AddedObj*>(p)->obj->nid++; }
void cleanup3(void* p) {
  auto* a = static_cast<AddedObj*>(p);
  if (--a->obj->nid == 0) ASN1_OBJECT_free(a->obj);
  TSRL_free(a);
}

}  // namespace

// The lock argument is 0 for a caller that already holds the lock, as OBJ_create does. A NID
// stored in the object is returned without a search; an object with neither NID nor content gives
// NID_undef.
int tsrl_obj_obj2nid(const ASN1_OBJECT* a, int lock) {
  if (a == nullptr) return NID_undef;
  if (a->nid != NID_undef) return a->nid;
  if (a->length == 0) return NID_undef;
  if (const int nid = index_lookup(a, kObjDerIndex, der_cmp); nid != NID_undef) return nid;
  // Row 0 is in the content index too, but a key with content never matches it.
  if (lock) {
    if (!obj_lock_ready()) return TSRL_FAIL(NID_undef, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_READ_LOCK);
    tsrl::ReadLock lk(g_obj->lock);
    if (!lk) return TSRL_FAIL(NID_undef, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_READ_LOCK);
    const ASN1_OBJECT* found = added_lookup(kContent, a);
    return found != nullptr ? found->nid : NID_undef;
  }
  const ASN1_OBJECT* found = added_lookup(kContent, a);
  return found != nullptr ? found->nid : NID_undef;
}

extern "C" int OBJ_obj2nid(const ASN1_OBJECT* a) { return tsrl_obj_obj2nid(a, 1); }

// NID_undef yields row 0, a real object, while null means an unknown number or a lock failure. The
// result belongs to the table and is not a copy.
extern "C" ASN1_OBJECT* OBJ_nid2obj(int n) {
  if (n == NID_undef) return const_cast<ASN1_OBJECT*>(&kObjNidTable[0]);
  if (is_used_row(n)) return const_cast<ASN1_OBJECT*>(&kObjNidTable[n]);
  if (!obj_lock_ready()) return TSRL_FAIL(nullptr, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_READ_LOCK);
  tsrl::ReadLock lk(g_obj->lock);
  if (!lk) return TSRL_FAIL(nullptr, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_READ_LOCK);
  ASN1_OBJECT key{};
  key.nid = n;
  ASN1_OBJECT* found = added_lookup(kNid, &key);
  if (found == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_OBJ, OBJ_R_UNKNOWN_NID);
  return found;
}

extern "C" const char* OBJ_nid2sn(int n) {
  const ASN1_OBJECT* ob = OBJ_nid2obj(n);
  return ob == nullptr ? nullptr : ob->sn;
}

extern "C" const char* OBJ_nid2ln(int n) {
  const ASN1_OBJECT* ob = OBJ_nid2obj(n);
  return ob == nullptr ? nullptr : ob->ln;
}

// A null name is no name: NID_undef, as for an unknown one.
extern "C" int OBJ_sn2nid(const char* s) {
  return s != nullptr ? name2nid(s, kShortName) : NID_undef;
}
extern "C" int OBJ_ln2nid(const char* s) {
  return s != nullptr ? name2nid(s, kLongName) : NID_undef;
}

// With no_name zero the text is tried as a short name, then as a long name, then as dotted
// numbers; otherwise only as numbers. A name yields the table's own object, numbers a newly
// decoded one.
extern "C" ASN1_OBJECT* OBJ_txt2obj(const char* s, int no_name) {
  if (s == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_OBJ, ERR_R_PASSED_NULL_PARAMETER);
  if (!no_name) {
    int nid;
    if ((nid = OBJ_sn2nid(s)) != NID_undef || (nid = OBJ_ln2nid(s)) != NID_undef)
      return OBJ_nid2obj(nid);
    if (!tsrl_ascii_isdigit(static_cast<unsigned char>(*s)))
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_OBJ, OBJ_R_UNKNOWN_OBJECT_NAME, "name=%s", s);
  }
  // The first call has no buffer and only yields the content length; the second writes the content
  // behind the header. For "1.2.840" the content is 2A 86 48, so i is 3, j is 5 and buf ends up as
  // 06 03 2A 86 48.
  const int i = a2d_ASN1_OBJECT(nullptr, 0, s, -1);
  if (i <= 0) return nullptr;
  const int j = ASN1_object_size(0, i, V_ASN1_OBJECT);
  if (j < 0) return nullptr;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(j)));
  if (buf == nullptr) return nullptr;
  auto cleanup = tsrl::scope_exit([&] { TSRL_free(buf); });
  unsigned char* p = buf;
  ASN1_put_object(&p, 0, i, V_ASN1_OBJECT, V_ASN1_UNIVERSAL);
  if (a2d_ASN1_OBJECT(p, i, s, -1) != i) return nullptr;
  const unsigned char* cp = buf;
  return d2i_ASN1_OBJECT(nullptr, &cp, j);
}

extern "C" int OBJ_txt2nid(const char* s) {
  ASN1_OBJECT* obj = OBJ_txt2obj(s, 0);
  const int nid = OBJ_obj2nid(obj);
  ASN1_OBJECT_free(obj);
  return nid;
}

extern "C" size_t OBJ_length(const ASN1_OBJECT* obj) {
  return obj == nullptr ? 0 : static_cast<size_t>(obj->length);
}

extern "C" const unsigned char* OBJ_get0_data(const ASN1_OBJECT* obj) {
  return obj == nullptr ? nullptr : obj->data;
}

// A null object orders before every object.
extern "C" int OBJ_cmp(const ASN1_OBJECT* a, const ASN1_OBJECT* b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  const int ret = a->length - b->length;
  if (ret) return ret;
  if (a->length == 0) return 0;
  return memcmp(a->data, b->data, static_cast<size_t>(a->length));
}

// An object without the dynamic flag is shared, not copied: the same pointer comes back. Otherwise
// content and names are duplicated, and the guard frees the partial copy if an allocation fails.
extern "C" ASN1_OBJECT* OBJ_dup(const ASN1_OBJECT* o) {
  if (o == nullptr) return nullptr;
  if (!(o->flags & ASN1_OBJECT_FLAG_DYNAMIC)) return const_cast<ASN1_OBJECT*>(o);
  ASN1_OBJECT* r = ASN1_OBJECT_new();
  if (r == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_OBJ, ERR_R_ASN1_LIB);
  // All three flags first, so that a partial copy is freed completely.
  r->flags = o->flags | ASN1_OBJECT_FLAG_DYNAMIC | ASN1_OBJECT_FLAG_DYNAMIC_STRINGS |
             ASN1_OBJECT_FLAG_DYNAMIC_DATA;
  auto fail = tsrl::scope_exit([&] { ASN1_OBJECT_free(r); });
  if (o->length > 0 && (r->data = static_cast<unsigned char*>(
                            TSRL_memdup(o->data, static_cast<size_t>(o->length)))) == nullptr)
    return nullptr;
  r->length = o->length;
  r->nid = o->nid;
  if (o->ln != nullptr && (r->ln = TSRL_strdup(o->ln)) == nullptr) return nullptr;
  if (o->sn != nullptr && (r->sn = TSRL_strdup(o->sn)) == nullptr) return nullptr;
  fail.release();
  return r;
}

extern "C" const void* OBJ_bsearch_ex(const void* key, const void* base, int num, int size,
                                      int (*cmp)(const void*, const void*), int flags) {
  return tsrl_bsearch(key, base, num, size, cmp, flags);
}

extern "C" const void* OBJ_bsearch(const void* key, const void* base, int num, int size,
                                   int (*cmp)(const void*, const void*)) {
  return OBJ_bsearch_ex(key, base, num, size, cmp, 0);
}

extern "C" int OBJ_new_nid(int num) {
  // Returns the first number of a block of num and moves the counter past it: at 2000, a request
  // for 3 returns 2000 and leaves 2003. The addition is atomic, so this works with or without the
  // lock held.
  return __atomic_fetch_add(&g_obj->next_nid, num, __ATOMIC_RELAXED);
}

int tsrl_obj_add_object(const ASN1_OBJECT* obj, int lock) {
  ASN1_OBJECT* o = OBJ_dup(obj);
  if (o == nullptr) return NID_undef;
  AddedObj* ao[4] = {nullptr, nullptr, nullptr, nullptr};
  // Owns the duplicate and its entries until the insertion has succeeded. When insert_entries
  // fails it has taken its entries out of the table again, so no freed entry is left in there.
  auto fail = tsrl::scope_exit([&] {
    for (AddedObj* a : ao) TSRL_free(a);
    ASN1_OBJECT_free(o);
  });
  if ((ao[kNid] = static_cast<AddedObj*>(TSRL_malloc(sizeof(AddedObj)))) == nullptr) return 0;
  if (o->length != 0 && obj->data != nullptr &&
      (ao[kContent] = static_cast<AddedObj*>(TSRL_malloc(sizeof(AddedObj)))) == nullptr)
    return 0;
  if (o->sn != nullptr &&
      (ao[kShortName] = static_cast<AddedObj*>(TSRL_malloc(sizeof(AddedObj)))) == nullptr)
    return 0;
  if (o->ln != nullptr &&
      (ao[kLongName] = static_cast<AddedObj*>(TSRL_malloc(sizeof(AddedObj)))) == nullptr)
    return 0;
  if (lock) {
    if (!obj_lock_ready()) return TSRL_FAIL(0, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
    tsrl::WriteLock lk(g_obj->lock);
    if (!lk) return TSRL_FAIL(0, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
    if (!insert_entries(ao, o)) return 0;
  } else if (!insert_entries(ao, o)) {
    return 0;
  }
  // From here on the object belongs to the table: with the flags clear, OBJ_dup returns this same
  // pointer and a caller's ASN1_OBJECT_free leaves it in place.
  o->flags &= ~(ASN1_OBJECT_FLAG_DYNAMIC | ASN1_OBJECT_FLAG_DYNAMIC_STRINGS |
                ASN1_OBJECT_FLAG_DYNAMIC_DATA);
  fail.release();
  return o->nid;
}

extern "C" int OBJ_add_object(const ASN1_OBJECT* obj) { return tsrl_obj_add_object(obj, 1); }

extern "C" int OBJ_create(const char* oid, const char* sn, const char* ln) {
  if (oid == nullptr && sn == nullptr && ln == nullptr)
    return TSRL_FAIL(0, ERR_LIB_OBJ, ERR_R_PASSED_INVALID_ARGUMENT);
  // These lookups take the read lock themselves, so they have to come before the write lock below.
  if ((sn != nullptr && OBJ_sn2nid(sn) != NID_undef) ||
      (ln != nullptr && OBJ_ln2nid(ln) != NID_undef))
    return TSRL_FAIL(0, ERR_LIB_OBJ, OBJ_R_OID_EXISTS);
  ASN1_OBJECT* tmpoid;
  if (oid != nullptr) {
    if ((tmpoid = OBJ_txt2obj(oid, 1)) == nullptr) return 0;
  } else if ((tmpoid = ASN1_OBJECT_new()) == nullptr) {
    return TSRL_FAIL(0, ERR_LIB_OBJ, ERR_R_ASN1_LIB);
  }
  auto free_tmp = tsrl::scope_exit([&] { ASN1_OBJECT_free(tmpoid); });
  if (!obj_lock_ready()) return TSRL_FAIL(0, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
  tsrl::WriteLock lk(g_obj->lock);
  if (!lk) return TSRL_FAIL(0, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
  // Runs under the write lock that also covers the insertion, so no other thread can add the same
  // identifier in between.
  if (oid != nullptr && tsrl_obj_obj2nid(tmpoid, 0) != NID_undef)
    return TSRL_FAIL(0, ERR_LIB_OBJ, OBJ_R_OID_EXISTS);
  tmpoid->nid = OBJ_new_nid(1);
  if (tmpoid->nid == NID_undef) return 0;
  // The names are only borrowed from the caller. They are cleared again before free_tmp runs, so
  // that the caller's strings are not freed with tmpoid.
  tmpoid->sn = sn;
  tmpoid->ln = ln;
  const int ok = tsrl_obj_add_object(tmpoid, 0);
  tmpoid->sn = nullptr;
  tmpoid->ln = nullptr;
  return ok;
}

extern "C" int OBJ_create_objects(BIO* in) {
  char buf[512];
  int num = 0;
  for (;;) {
    const int i = BIO_gets(in, buf, sizeof(buf));
    if (i <= 0) return num;
    buf[i] = '\0';
    // Only a trailing newline is cut: the last line of a stream may end without one.
    if (buf[i - 1] == '\n') buf[i - 1] = '\0';
    if (!tsrl_isalnum(static_cast<unsigned char>(buf[0]))) return num;
    char* o = buf;
    char* s = buf;
    while (tsrl_ascii_isdigit(static_cast<unsigned char>(*s)) || *s == '.') ++s;
    char* l = nullptr;
    if (*s != '\0') {
      *s++ = '\0';
      while (tsrl_isspace(static_cast<unsigned char>(*s))) ++s;
      if (*s == '\0') {
        s = nullptr;
      } else {
        l = s;
        while (*l != '\0' && !tsrl_isspace(static_cast<unsigned char>(*l))) ++l;
        if (*l != '\0') {
          *l++ = '\0';
          while (tsrl_isspace(static_cast<unsigned char>(*l))) ++l;
          if (*l == '\0') l = nullptr;
        } else {
          l = nullptr;
        }
      }
    } else {
      s = nullptr;
    }
    // A line that starts with a letter gets here with its first character overwritten, because s
    // never moved, so its identifier is empty.
    if (*o == '\0') return num;
    if (!OBJ_create(o, s, l)) return num;
    ++num;
  }
}

void tsrl_obj_cleanup_int() {
  OBJ_sigid_free();
  OBJ_NAME_cleanup(-1);
  ObjState& st = *g_obj;
  if (st.added != nullptr) {
    TESSREL_LH_set_down_load(st.added, 0);
    // The entries of one object are scattered over the table, so each pass has to finish before
    // the next begins. No lock is taken: other threads must be done with the table.
    TESSREL_LH_doall(st.added, cleanup1);
    TESSREL_LH_doall(st.added, cleanup2);
    TESSREL_LH_doall(st.added, cleanup3);
    TESSREL_LH_free(st.added);
    st.added = nullptr;
  }
  CRYPTO_THREAD_lock_free(st.lock);
  st.lock = nullptr;
  // With the once reset, a later lookup makes a new lock. next_nid is left as it is, so numbers
  // given out afterwards do not start over.
  st.lock_once = CRYPTO_ONCE_STATIC_INIT;
  st.lock_ok = 0;
}
