// The hashed-directory lookup: a subject's certificates are the files <dir>/<hash>.<n> and an
// issuer's revocation lists the files <dir>/<hash>.r<n>, named by the name hash and numbered from
// 0 without gaps, read only when a search asks for that name (lists only once each).
#include <cstdio>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/info.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/runtime.h"
#include "internal/stack.h"
#include "internal/threads.h"
#include "internal/x509_vfy.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"

namespace {

// Owns both dir and hashes; free_entry releases them together with the entry.
struct DirEntry {
  char* dir;
  int dir_type;
  TESSREL_STACK* hashes;  // of DirHash, sorted by hash: the CRL files already read
};

// The next CRL file number to read for one name hash of a directory.
struct DirHash {
  unsigned long hash;
  // Also the count of files read so far: after .r0, .r1 and .r2 it is 3.
  int suffix;
};

// The stack hands over pointers to its elements, hence the double indirection. The hashes are
// compared, not subtracted, because an unsigned long difference need not fit an int. The suffix
// plays no part in the order.
int hash_cmp(const DirHash* const* a, const DirHash* const* b) {
  if ((*a)->hash == (*b)->hash) return 0;
  return (*a)->hash > (*b)->hash ? 1 : -1;
}
constexpr auto kHashCmp = tsrl::sk_compare<DirHash, hash_cmp>;

void free_hash(void* p) { TSRL_free(p); }

// One per lookup, kept in its method_data. The lock guards the hashes stacks inside the directory
// entries.
struct ByDir {
  BUF_MEM* buffer;
  TESSREL_STACK* dirs;  // of DirEntry, in the order added
  CRYPTO_RWLOCK* lock;
};

// Also used on a half-built entry, whose dir or hashes may still be null.
void free_entry(void* p) {
  auto* e = static_cast<DirEntry*>(p);
  TESSREL_sk_pop_free(e->hashes, free_hash);
  TSRL_free(e->dir);
  TSRL_free(e);
}

int new_dir(X509_LOOKUP* lu) {
  // Zeroed memory lets the common cleanup below run whichever allocation failed. dirs stays null
  // until the first directory is added.
  auto* a = static_cast<ByDir*>(TSRL_zalloc(sizeof(ByDir)));
  if (a == nullptr) return 0;
  if ((a->buffer = BUF_MEM_new()) == nullptr) {
    ERR_raise(ERR_LIB_X509, ERR_R_BUF_LIB);
  } else if ((a->lock = CRYPTO_THREAD_lock_new()) == nullptr) {
    ERR_raise(ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  } else {
    lu->method_data = a;
    return 1;
  }
  BUF_MEM_free(a->buffer);
  TSRL_free(a);
  return 0;
}

void free_dir(X509_LOOKUP* lu) {
  auto* a = static_cast<ByDir*>(lu->method_data);
  if (a == nullptr) return;
  TESSREL_sk_pop_free(a->dirs, free_entry);
  BUF_MEM_free(a->buffer);
  CRYPTO_THREAD_lock_free(a->lock);
  TSRL_free(a);
  // Cleared so that a second call finds null and returns at once.
  lu->method_data = nullptr;
}

// Splits the list at semicolons: "a;;b;a" adds a and b, passing over the empty piece and the
// repeat. A directory already present keeps its first type, whatever type is given now. If a later
// piece fails, the directories added before it stay.
int add_cert_dir(ByDir* ctx, const char* list, int type) {
  if (list == nullptr || *list == '\0') return TSRL_FAIL(0, ERR_LIB_X509, X509_R_INVALID_DIRECTORY);
  const char* s = list;
  while (true) {
    const char* end = std::strchr(s, ';');
    const size_t len = end != nullptr ? static_cast<size_t>(end - s) : std::strlen(s);
    bool known = len == 0;
    for (int j = 0; !known && j < TESSREL_sk_num(ctx->dirs); ++j) {
      const auto* e = static_cast<const DirEntry*>(TESSREL_sk_value(ctx->dirs, j));
      // The piece at s ends at a semicolon, not at a terminator, so the lengths are compared too;
      // otherwise "certs" would match the start of "certs2".
      known = std::strlen(e->dir) == len && std::strncmp(e->dir, s, len) == 0;
    }
    if (!known) {
      if (ctx->dirs == nullptr && (ctx->dirs = TESSREL_sk_new_null()) == nullptr)
        return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
      auto* e = static_cast<DirEntry*>(TSRL_zalloc(sizeof(DirEntry)));
      if (e == nullptr) return 0;
      e->dir_type = type;
      e->hashes = TESSREL_sk_new(kHashCmp);
      e->dir = TSRL_strndup(s, len);
      if (e->dir == nullptr || e->hashes == nullptr) {
        free_entry(e);
        return 0;
      }
      if (!TESSREL_sk_push(ctx->dirs, e)) {
        free_entry(e);
        return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
      }
    }
    if (end == nullptr) return 1;
    s = end + 1;
  }
}

int dir_ctrl(X509_LOOKUP* lu, int cmd, const char* argp, long argl, char**) {
  auto* ld = static_cast<ByDir*>(lu->method_data);
  if (cmd != X509_L_ADD_DIR) return 0;
  // Any other argl is itself the file type and argp the directory list. With the default value
  // argp is ignored: the list comes from the environment variable or else the built-in path, and
  // the type is PEM.
  if (argl != X509_FILETYPE_DEFAULT) return add_cert_dir(ld, argp, static_cast<int>(argl));
  const char* dir = tsrl_safe_getenv(X509_get_default_cert_dir_env());
  const int ret =
      add_cert_dir(ld, dir != nullptr ? dir : X509_get_default_cert_dir(), X509_FILETYPE_PEM);
  if (!ret) ERR_raise(ERR_LIB_X509, X509_R_LOADING_CERT_DIR);
  return ret;
}

// The first cache entry of that kind and name, under the store's lock; null when none.
X509_OBJECT* cached(X509_STORE* store, X509_LOOKUP_TYPE type, const X509_NAME* name) {
  tsrl::WriteLock lk(store->lock);
  if (!lk) return nullptr;
  return X509_OBJECT_retrieve_by_subject(store->objs, type, name);
}

// Loading puts objects into the store's cache, not into ret; the answer is then looked up there by
// full name, since different names can share a hash. Directories are tried in the order added, and
// the first one after which the cache holds a match ends the search.
int get_cert_by_subject_ex(X509_LOOKUP* xl, X509_LOOKUP_TYPE type, const X509_NAME* name,
                           X509_OBJECT* ret, TSRL_LIB_CTX* libctx, const char* propq) {
  if (name == nullptr) return 0;
  if (type != X509_LU_X509 && type != X509_LU_CRL)
    return TSRL_FAIL(0, ERR_LIB_X509, X509_R_WRONG_LOOKUP_TYPE);
  const bool crls = type == X509_LU_CRL;
  BUF_MEM* b = BUF_MEM_new();
  if (b == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_BUF_LIB);
  auto* ctx = static_cast<ByDir*>(xl->method_data);
  int ok = 0;
  // Empty or malformed files leave errors; a search that succeeds removes those, and only those.
  (void)ERR_set_mark();
  // Every return after the mark is set must go through here, or the mark and the buffer would be
  // left behind. On failure only the mark is dropped and the errors stay for the caller. Loading
  // may have left the store's objects unsorted, so they are sorted under the store's lock.
  const auto finish = [&] {
    if (ok)
      (void)ERR_pop_to_mark();
    else
      (void)ERR_clear_last_mark();
    {
      tsrl::WriteLock lk(xl->store_ctx->lock);
      if (lk && !TESSREL_sk_is_sorted(xl->store_ctx->objs)) TESSREL_sk_sort(xl->store_ctx->objs);
    }
    BUF_MEM_free(b);
    return ok;
  };
  int hash_ok = 0;
  // Failure is reported through hash_ok because every hash value, zero included, can be genuine.
  const unsigned long h = X509_NAME_hash_ex(name, libctx, propq, &hash_ok);
  if (!hash_ok) return finish();
  for (int i = 0; i < TESSREL_sk_num(ctx->dirs); ++i) {
    const auto* ent = static_cast<const DirEntry*>(TESSREL_sk_value(ctx->dirs, i));
    // Room for 17 bytes after the directory: slash, eight hex digits, dot, "r" and terminator take
    // 12, leaving five digits for a list's number.
    const size_t j = std::strlen(ent->dir) + 1 + 8 + 6 + 1 + 1;
    if (BUF_MEM_grow(b, j) == 0) {
      ERR_raise(ERR_LIB_X509, ERR_R_BUF_LIB);
      return finish();
    }
    DirHash key{h, 0};
    int k = 0;
    bool known = false;
    if (crls) {
      // CRL files are read once: a later search goes on at the first number not yet read.
      tsrl::ReadLock lk(ctx->lock);
      // If the lock cannot be taken, the name counts as unknown and reading starts again at 0.
      const int idx = lk ? TESSREL_sk_find(ent->hashes, &key) : -1;
      if (idx >= 0) {
        k = static_cast<const DirHash*>(TESSREL_sk_value(ent->hashes, idx))->suffix;
        known = true;
      }
    }
    const int start = k;
    while (true) {
      // For hash 0x1a2b and k 0 this gives <dir>/00001a2b.0, or <dir>/00001a2b.r0 for a list. The
      // mask keeps the hash to eight digits where unsigned long is wider.
      std::snprintf(b->data, b->max, "%s/%08lx.%s%d", ent->dir, h & 0xffffffffUL, crls ? "r" : "",
                    k);
      bool is_dir = false;
      if (!tsrl::cmt::file_status(b->data, &is_dir)) break;
      const int loaded = crls ? X509_load_crl_file(xl, b->data, ent->dir_type)
                              : X509_load_cert_file_ex(xl, b->data, ent->dir_type, libctx, propq);
      // k stays at the number that failed, so a list file that could not be loaded is tried again
      // by the next search.
      if (loaded == 0) break;
      ++k;
    }
    // Zero means this directory has given nothing for the name, now or earlier. A list search that
    // finds no new file but has a recorded number still goes on to the cache.
    if (k == 0) continue;
    if (crls && (k > start || !known)) {
      tsrl::WriteLock lk(ctx->lock);
      if (!lk) return finish();
      // Searched again because another thread may have added the entry since the read lock was
      // released.
      const int idx = TESSREL_sk_find(ent->hashes, &key);
      if (idx < 0) {
        auto* hent = static_cast<DirHash*>(TSRL_malloc(sizeof(DirHash)));
        if (hent == nullptr) return finish();
        *hent = {h, k};
        if (!TESSREL_sk_push(ent->hashes, hent)) {
          TSRL_free(hent);
          ERR_raise(ERR_LIB_X509, ERR_R_CRYPTO_LIB);
          return finish();
        }
        // Sorted at once, so that searches under the read lock never reorder it.
        TESSREL_sk_sort(ent->hashes);
      } else {
        auto* hent = static_cast<DirHash*>(TESSREL_sk_value(ent->hashes, idx));
        // Only ever raised: if another thread has recorded 5 meanwhile, one that got to 3 must not
        // set it back, or files would be read twice.
        if (hent->suffix < k) hent->suffix = k;
      }
    }
    X509_OBJECT* tmp = cached(xl->store_ctx, type, name);
    if (tmp != nullptr) {
      ret->type = tmp->type;
      ret->data.ptr = tmp->data.ptr;
      ok = 1;
      return finish();
    }
  }
  return finish();
}

int get_cert_by_subject(X509_LOOKUP* xl, X509_LOOKUP_TYPE type, const X509_NAME* name,
                        X509_OBJECT* ret) {
  return get_cert_by_subject_ex(xl, type, name, ret, nullptr, nullptr);
}

// Filled by position: the null slots are operations this lookup does not offer, such as searches
// by issuer and serial number, fingerprint or alias.
TSRL_OPENER_STATIC(X509_LOOKUP_METHOD, g_hash_dir,
                   X509_LOOKUP_METHOD{const_cast<char*>("Load certs from files in a directory"),
                                      new_dir, free_dir, nullptr, nullptr, dir_ctrl,
                                      get_cert_by_subject, nullptr, nullptr, nullptr,
                                      get_cert_by_subject_ex, nullptr});

}  // namespace

extern "C" X509_LOOKUP_METHOD* X509_LOOKUP_hash_dir(void) { return &*g_hash_dir; }
