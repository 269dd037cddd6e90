// The name map. Lookups go to the lock-free read path of the RCU hash table; writers serialise
// on the map's lock, which also guards the lists of names per number.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/err_raise.h"
#include "internal/hashtable.h"
#include "internal/mem.h"
#include "internal/namemap.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/stack.h"
#include "internal/threads.h"
#include "tessrel/ameth.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/provider.h"

using tsrl::StackOf;

using Names = StackOf<char>;

struct tsrl_namemap_st {
  uint32_t stored;
  HT* namenum_ht;
  CRYPTO_RWLOCK* lock;
  StackOf<Names>* numnames;  // entry n-1 holds the names of number n
  int32_t max_number;
  // Set once the legacy import has gone through without a failure; until then each use of the
  // stored map tries it again (names already known change nothing).
  int32_t legacy_imported;
};

namespace {

constexpr size_t kKeyLen = 64;

// The first 63 bytes of the name, each with bit 0x20 cleared, zero-padded: ASCII letters match
// without regard to case.
struct NameKey {
  HT_KEY header;
  uint8_t buf[kKeyLen];

  // The key's length stops after its last non-zero byte: the same keys compare equal as over
  // the whole zero-filled buffer, and the hash and comparison run over the name, not 64 bytes.
  explicit NameKey(const char* name) : header{0, buf}, buf{} {
    if (name == nullptr) return;
    size_t used = 0;
    for (size_t i = 0; i < kKeyLen - 1 && name[i] != '\0'; ++i) {
      buf[i] = static_cast<uint8_t>(static_cast<unsigned char>(name[i]) & ~0x20u);
      if (buf[i] != 0) used = i + 1;
    }
    header.keysize = static_cast<uint32_t>(used);
  }
};

void* number_value(int number) { return reinterpret_cast<void*>(static_cast<uintptr_t>(number)); }

void free_name(void* name) { TSRL_free(name); }

void free_names(void* names) { tsrl::sk_pop_free(static_cast<Names*>(names), free_name); }

int name2num(const TSRL_NAMEMAP* namemap, const char* name) {
  if (name == nullptr) return 0;
  NameKey key(name);
  HT_VALUE* v = tsrl_ht_get(namemap->namenum_ht, &key.header);
  return v == nullptr ? 0 : static_cast<int>(reinterpret_cast<uintptr_t>(v->value));
}

// The caller holds the map's lock.
int namemap_add_name(TSRL_NAMEMAP* namemap, int number, const char* name) {
  if (int known = name2num(namemap, name); known != 0) return known;

  Names* names;
  const bool fresh = number <= 0;
  if (!fresh) {
    names = tsrl::sk_value(namemap->numnames, number - 1);
    if (names == nullptr) return 0;
  } else {
    names = tsrl::sk_new_null<char>();
    if (names == nullptr) return 0;
  }
  char* copy = TSRL_strdup(name);
  if (copy == nullptr || !tsrl::sk_push(names, copy)) {
    TSRL_free(copy);
    if (fresh) tsrl::sk_free(names);
    return 0;
  }
  if (fresh) {
    if (!tsrl::sk_push(namemap->numnames, names)) {
      free_names(names);
      return 0;
    }
    number = tsrl::sk_num(namemap->numnames);
  }
  // The highest number is the count of lists, whichever number the name joined.
  std::atomic_ref<int32_t>(namemap->max_number)
      .store(tsrl::sk_num(namemap->numnames), std::memory_order_release);

  NameKey key(name);
  HT_VALUE value{number_value(number), nullptr, HT_KEY{0, nullptr}};
  const int rc = tsrl_ht_insert(namemap->namenum_ht, &key.header, &value, nullptr);
  if (rc > 0) return number;
  // A name listed under its number but missing from the table would be listed again by the
  // next addition: the list goes back to what it was.
  TSRL_free(tsrl::sk_pop(names));
  if (fresh) {
    (void)tsrl::sk_pop(namemap->numnames);
    tsrl::sk_free(names);
    std::atomic_ref<int32_t>(namemap->max_number)
        .store(tsrl::sk_num(namemap->numnames), std::memory_order_release);
  }
  if (rc < 0) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_TOO_MANY_NAMES);
  return 0;
}

TSRL_NAMEMAP* namemap_stored_or_default(const TSRL_NAMEMAP* namemap) {
  return namemap != nullptr ? const_cast<TSRL_NAMEMAP*>(namemap) : tsrl_namemap_stored(nullptr);
}

// Adds, each under the number the previous one gave, the short and long names of the base
// object, the short and long names and the dotted form of the object, and the extra name (a
// name already known brings its own number; a missing name, none). Gives false when a name
// could not be added (an allocation failed); the names after it are left for a later import,
// since under a fresh number they would split the object in two.
bool import_names(TSRL_NAMEMAP* namemap, int base, int nid, const char* extra) {
  bool ok = true;
  auto add = [&](int num, const char* name) {
    if (!ok) return 0;
    const int got = tsrl_namemap_add_name(namemap, num, name);
    if (got == 0 && name != nullptr && *name != '\0') ok = false;
    return got;
  };
  int num = 0;
  if (base != 0) {
    num = add(num, OBJ_nid2sn(base));
    num = add(num, OBJ_nid2ln(base));
  }
  if (nid != 0) {
    num = add(num, OBJ_nid2sn(nid));
    num = add(num, OBJ_nid2ln(nid));
    if (const ASN1_OBJECT* obj = OBJ_nid2obj(nid); obj != nullptr && ok) {
      char txt[50];
      if (OBJ_obj2txt(txt, sizeof(txt), obj, 1) > 0) num = add(num, txt);
    }
  }
  if (extra != nullptr) (void)add(num, extra);
  return ok;
}

// The names of the legacy key-type methods in table order: each method's PEM name joins its
// object's names (an alias's, those of its base object; "DHX" joins X9.42 DH).
bool import_key_type_names(TSRL_NAMEMAP* namemap) {
  for (int i = 0; i < EVP_PKEY_asn1_get_count(); ++i) {
    int id = 0;
    int base = 0;
    int flags = 0;
    const char* pem = nullptr;
    if (!EVP_PKEY_asn1_get0_info(&id, &base, &flags, nullptr, &pem, EVP_PKEY_asn1_get0(i)) ||
        id == 0)
      continue;
    bool ok;
    if (!(flags & ASN1_PKEY_ALIAS)) {
      ok = (id != EVP_PKEY_DHX || import_names(namemap, 0, id, "DHX")) &&
           import_names(namemap, 0, id, pem);
    } else {
      ok = import_names(namemap, id == EVP_PKEY_SM2 ? 0 : base, id, pem);
    }
    if (!ok) return false;
  }
  return true;
}

struct LegacyImport {
  TSRL_NAMEMAP* namemap;
  int type;
  bool failed;
};

// After a failed addition the import stops: the map keeps what it has, and the error queue
// holds that one failure rather than one per remaining name.
void import_legacy_name(const OBJ_NAME* entry, void* data) {
  auto* li = static_cast<LegacyImport*>(data);
  if (li->failed) return;
  const char* rec = OBJ_NAME_get(entry->name, li->type);
  if (rec == nullptr) return;
  const int nid = li->type == OBJ_NAME_TYPE_CIPHER_METH
                      ? EVP_CIPHER_get_nid(reinterpret_cast<const EVP_CIPHER*>(rec))
                      : EVP_MD_get_type(reinterpret_cast<const EVP_MD*>(rec));
  if (nid != 0 && !import_names(li->namemap, 0, nid, nullptr)) li->failed = true;
}

}  // namespace

TSRL_NAMEMAP* tsrl_namemap_new(TSRL_LIB_CTX* libctx) {
  auto* namemap = static_cast<TSRL_NAMEMAP*>(TSRL_zalloc(sizeof(TSRL_NAMEMAP)));
  if (namemap == nullptr) return nullptr;
  const HT_CONFIG conf{libctx, nullptr, nullptr, 2048, 1, 1};
  namemap->lock = CRYPTO_THREAD_lock_new();
  namemap->numnames = tsrl::sk_new_null<Names>();
  namemap->namenum_ht = tsrl_ht_new(&conf);
  if (namemap->lock == nullptr || namemap->numnames == nullptr || namemap->namenum_ht == nullptr) {
    tsrl_namemap_free(namemap);
    return nullptr;
  }
  return namemap;
}

TSRL_NAMEMAP* tsrl_namemap_new_for_context(TSRL_LIB_CTX* libctx) {
  TSRL_NAMEMAP* namemap = tsrl_namemap_new(libctx);
  if (namemap != nullptr) namemap->stored = 1;
  return namemap;
}

void tsrl_namemap_free(TSRL_NAMEMAP* namemap) {
  if (namemap == nullptr || namemap->stored) return;
  tsrl::sk_pop_free(namemap->numnames, free_names);
  tsrl_ht_free(namemap->namenum_ht);
  CRYPTO_THREAD_lock_free(namemap->lock);
  TSRL_free(namemap);
}

void tsrl_namemap_free_for_context(TSRL_NAMEMAP* namemap) {
  if (namemap == nullptr) return;
  namemap->stored = 0;
  tsrl_namemap_free(namemap);
}

int tsrl_namemap_empty(TSRL_NAMEMAP* namemap) {
  if (namemap == nullptr) return 1;
  return std::atomic_ref<int32_t>(namemap->max_number).load(std::memory_order_acquire) == 0;
}

TSRL_NAMEMAP* tsrl_namemap_stored(TSRL_LIB_CTX* libctx) {
  auto* namemap =
      static_cast<TSRL_NAMEMAP*>(tsrl_lib_ctx_get_data(libctx, TSRL_LIB_CTX_NAMEMAP_INDEX));
  if (namemap == nullptr) return nullptr;
  std::atomic_ref<int32_t> imported(namemap->legacy_imported);
  if (!imported.load(std::memory_order_acquire)) {
    // The names of the static records join the map: first every cipher name, then every
    // digest name of the registry, each as the object names of its record's NID, then the
    // names of the legacy key types.
    TESSREL_init_crypto(TESSREL_INIT_ADD_ALL_CIPHERS | TESSREL_INIT_ADD_ALL_DIGESTS, nullptr);
    LegacyImport imp{namemap, OBJ_NAME_TYPE_CIPHER_METH, false};
    OBJ_NAME_do_all(OBJ_NAME_TYPE_CIPHER_METH, import_legacy_name, &imp);
    imp.type = OBJ_NAME_TYPE_MD_METH;
    if (!imp.failed) OBJ_NAME_do_all(OBJ_NAME_TYPE_MD_METH, import_legacy_name, &imp);
    if (!imp.failed && import_key_type_names(namemap)) imported.store(1, std::memory_order_release);
  }
  return namemap;
}

int tsrl_namemap_name2num(const TSRL_NAMEMAP* namemap, const char* name) {
  const TSRL_NAMEMAP* map = namemap_stored_or_default(namemap);
  return map == nullptr ? 0 : name2num(map, name);
}

int tsrl_namemap_name2num_n(const TSRL_NAMEMAP* namemap, const char* name, size_t name_len) {
  if (name == nullptr) return 0;
  char* tmp = TSRL_strndup(name, name_len);
  if (tmp == nullptr) return 0;
  const int number = tsrl_namemap_name2num(namemap, tmp);
  TSRL_free(tmp);
  return number;
}

const char* tsrl_namemap_num2name(const TSRL_NAMEMAP* namemap, int number, size_t idx) {
  if (namemap == nullptr || number <= 0 || idx > INT32_MAX) return nullptr;
  tsrl::ReadLock lk(namemap->lock);
  if (!lk) return nullptr;
  const char* name = nullptr;
  if (const Names* names = tsrl::sk_value(namemap->numnames, number - 1))
    name = tsrl::sk_value(names, static_cast<int>(idx));
  return name;
}

int tsrl_namemap_doall_names(const TSRL_NAMEMAP* namemap, int number,
                             void (*fn)(const char* name, void* data), void* data) {
  if (namemap == nullptr || number <= 0) return 0;
  // A copy, so that fn may use the map; names are never removed while it lives.
  Names* copy = nullptr;
  {
    tsrl::ReadLock lk(namemap->lock);
    if (!lk) return 0;
    if (const Names* names = tsrl::sk_value(namemap->numnames, number - 1))
      copy = tsrl::sk_dup(names);
  }
  if (copy == nullptr) return 0;
  const int n = tsrl::sk_num(copy);
  for (int i = 0; i < n; ++i) tsrl::bridge::call(fn, tsrl::sk_value(copy, i), data);
  tsrl::sk_free(copy);
  return n > 0;
}

int tsrl_namemap_add_name(TSRL_NAMEMAP* namemap, int number, const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  TSRL_NAMEMAP* map = namemap_stored_or_default(namemap);
  if (map == nullptr) return 0;
  tsrl::WriteLock lk(map->lock);
  if (!lk) return 0;
  return namemap_add_name(map, number, name);
}

int tsrl_namemap_add_names(TSRL_NAMEMAP* namemap, int number, const char* names,
                           const char separator) {
  if (namemap == nullptr || names == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  char* tmp = TSRL_strdup(names);
  if (tmp == nullptr) return 0;
  auto free_tmp = tsrl::scope_exit([&] { TSRL_free(tmp); });
  tsrl::WriteLock lk(namemap->lock);
  if (!lk) return 0;
  const char* const stop = tmp + std::strlen(tmp);

  // Every name is looked up before any is added, so a list that straddles two numbers adds
  // nothing. A separator at the very end closes the list.
  for (char* p = tmp; *p != '\0';) {
    char* q = std::strchr(p, separator);
    if (q != nullptr)
      *q++ = '\0';
    else
      q = p + std::strlen(p);
    if (*p == '\0') {
      return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_BAD_ALGORITHM_NAME);
    }
    const int this_number = name2num(namemap, p);
    if (number == 0) {
      number = this_number;
    } else if (this_number != 0 && this_number != number) {
      return TSRL_FAIL_DATA(0, ERR_LIB_CRYPTO, CRYPTO_R_CONFLICTING_NAMES,
                            "\"%s\" has an existing different identity %d (from \"%s\")", p,
                            this_number, names);
    }
    p = q;
  }

  for (const char* p = tmp; p < stop; p += std::strlen(p) + 1) {
    const int this_number = namemap_add_name(namemap, number, p);
    if (this_number == 0) return 0;
    if (number == 0) {
      number = this_number;
    } else if (this_number != number) {
      return TSRL_FAIL_DATA(0, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR,
                            "Got number %d when expecting %d", this_number, number);
    }
  }
  return number;
}
