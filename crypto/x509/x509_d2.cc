// The store's loading conveniences: a file, a hashed directory, a store URI, and the default
// locations.
#include "internal/x509_vfy.h"
#include "tessrel/err.h"

namespace {

// Returns -1 when the lookup cannot be added to the store, otherwise the result of the control
// call. The callers differ in which results they count as failure.
int load(X509_STORE* store, X509_LOOKUP_METHOD* m, int cmd, const char* arg, long argl,
         TSRL_LIB_CTX* libctx, const char* propq) {
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, m);
  if (lookup == nullptr) return -1;
  return X509_LOOKUP_ctrl_ex(lookup, cmd, arg, argl, nullptr, libctx, propq);
}

}  // namespace

extern "C" int X509_STORE_set_default_paths_ex(X509_STORE* ctx, TSRL_LIB_CTX* libctx,
                                               const char* propq) {
  // Missing default locations leave errors that are no failure here: removed, and only they.
  (void)ERR_set_mark();
  // A result of 0 is tolerated here, unlike in the explicit loaders below; only a negative one
  // fails. The chain stops at the first failure, so later locations are then not set up.
  const bool ok = load(ctx, X509_LOOKUP_file(), X509_L_FILE_LOAD, nullptr, X509_FILETYPE_DEFAULT,
                       libctx, propq) >= 0 &&
                  load(ctx, X509_LOOKUP_hash_dir(), X509_L_ADD_DIR, nullptr, X509_FILETYPE_DEFAULT,
                       libctx, propq) >= 0 &&
                  load(ctx, X509_LOOKUP_store(), X509_L_ADD_STORE, nullptr, 0, libctx, propq) >= 0;
  if (!ok) {
    (void)ERR_clear_last_mark();
    // Only the mark was dropped, so the errors that explain the failure stay in the queue for the
    // caller.
    return 0;
  }
  (void)ERR_pop_to_mark();
  return 1;
}

extern "C" int X509_STORE_set_default_paths(X509_STORE* ctx) {
  return X509_STORE_set_default_paths_ex(ctx, nullptr, nullptr);
}

extern "C" int X509_STORE_load_file_ex(X509_STORE* ctx, const char* file, TSRL_LIB_CTX* libctx,
                                       const char* propq) {
  // Null is refused because the caller must name a file; the default-locations call above passes
  // null on purpose, with a different file type.
  if (file == nullptr) return 0;
  return load(ctx, X509_LOOKUP_file(), X509_L_FILE_LOAD, file, X509_FILETYPE_PEM, libctx, propq) >
         0;
}

extern "C" int X509_STORE_load_file(X509_STORE* ctx, const char* file) {
  return X509_STORE_load_file_ex(ctx, file, nullptr, nullptr);
}

extern "C" int X509_STORE_load_path(X509_STORE* ctx, const char* path) {
  if (path == nullptr) return 0;
  // This call has no library context or property query to pass on, so load gets null for both.
  return load(ctx, X509_LOOKUP_hash_dir(), X509_L_ADD_DIR, path, X509_FILETYPE_PEM, nullptr,
              nullptr) > 0;
}

extern "C" int X509_STORE_load_store_ex(X509_STORE* ctx, const char* uri, TSRL_LIB_CTX* libctx,
                                        const char* propq) {
  if (uri == nullptr) return 0;
  const int r = load(ctx, X509_LOOKUP_store(), X509_L_ADD_STORE, uri, 0, libctx, propq);
  // Both 0 and -1 mean failure; -1 is also what load gives when the lookup could not be added.
  return r != 0 && r != -1;
}

extern "C" int X509_STORE_load_store(X509_STORE* ctx, const char* uri) {
  return X509_STORE_load_store_ex(ctx, uri, nullptr, nullptr);
}

extern "C" int X509_STORE_load_locations_ex(X509_STORE* ctx, const char* file, const char* path,
                                            TSRL_LIB_CTX* libctx, const char* propq) {
  // At least one location is required; a call with neither fails instead of succeeding with
  // nothing loaded.
  if (file == nullptr && path == nullptr) return 0;
  if (file != nullptr && !X509_STORE_load_file_ex(ctx, file, libctx, propq)) return 0;
  // The file is loaded first, and nothing here undoes that if the directory then fails, so a 0
  // result can leave the store changed.
  if (path != nullptr && !X509_STORE_load_path(ctx, path)) return 0;
  return 1;
}

extern "C" int X509_STORE_load_locations(X509_STORE* ctx, const char* file, const char* path) {
  return X509_STORE_load_locations_ex(ctx, file, path, nullptr, nullptr);
}
