// Lists of CA names of contexts and connections: setters, getters, copies, and the loaders that
// take the subjects of PEM files, directories and object stores without repeating a name.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/runtime.h"
#include "internal/same_function.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/info.h"
#include "tessrel/pem.h"
#include "tessrel/store.h"
#include "tessrel/x509.h"

namespace {

// Size of the path buffer in SSL_add_dir_cert_subjects_to_stack, with the separator and the final
// NUL included.
constexpr size_t kMaxPathLen = 1024;

void free_name(void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); }
// Frees the names and the stack itself, so it suits only lists that own their names.
void free_names(TESSREL_STACK* names) { TESSREL_sk_pop_free(names, free_name); }

// Takes over the new list and frees the old one, so pointers got earlier from the getters die
// here. A null list clears the field.
void set0_names(TESSREL_STACK** dst, TESSREL_STACK* names) {
  free_names(*dst);
  *dst = names;
}

// Appends a copy of the certificate's subject, creating the list on first use. Unlike the loaders
// it does not look for repeats: adding the same certificate twice gives two entries.
int add_name(TESSREL_STACK** sk, const X509* x) {
  if (x == nullptr) return 0;
  if (*sk == nullptr) {
    *sk = TESSREL_sk_new_null();
    if (*sk == nullptr) return 0;
  }
  X509_NAME* name = X509_NAME_dup(X509_get_subject_name(x));
  if (name == nullptr) return 0;
  // Until the push succeeds the copy belongs to this function, so a failed push has to free it.
  if (TESSREL_sk_push(*sk, name) <= 0) {
    X509_NAME_free(name);
    return 0;
  }
  return 1;
}

// Names compared by their DER encodings: -2 when one cannot be encoded, else the length
// difference or the byte order.
int name_der_cmp(const X509_NAME* a, const X509_NAME* b) {
  // Starting from null makes the encoder allocate the buffers. One it did not fill stays null,
  // which the frees below accept.
  unsigned char* abuf = nullptr;
  unsigned char* bbuf = nullptr;
  const int alen = i2d_X509_NAME(a, &abuf);
  const int blen = i2d_X509_NAME(b, &bbuf);
  int ret;
  if (alen < 0 || blen < 0) {
    ret = -2;
  } else if (alen != blen) {
    // Shorter encodings sort first whatever their content: lengths 20 and 25 give -5. Lengths two
    // apart give -2 as well, so a caller can rely only on zero meaning equal.
    ret = alen - blen;
  } else {
    ret = memcmp(abuf, bbuf, static_cast<size_t>(alen));
  }
  TSRL_free(abuf);
  TSRL_free(bbuf);
  return ret;
}

// A stack hands its comparison function pointers to its elements, hence the extra dereference. The
// hash table passes the elements themselves, which is why name_cmp exists beside this.
int name_sk_cmp(const void* a, const void* b) {
  return name_der_cmp(*static_cast<const X509_NAME* const*>(a),
                      *static_cast<const X509_NAME* const*>(b));
}

// Names that name_cmp calls equal must hash alike, or the table would miss a repeat. Different
// names that share a hash are told apart by name_cmp.
unsigned long name_hash(const void* p) {
  int ok = 0;
  return X509_NAME_hash_ex(static_cast<const X509_NAME*>(p), nullptr, nullptr, &ok);
}
int name_cmp(const void* a, const void* b) {
  return name_der_cmp(static_cast<const X509_NAME*>(a), static_cast<const X509_NAME*>(b));
}

// The names already seen, for the loaders; it does not own them.
TESSREL_LHASH* name_table_of(const TESSREL_STACK* names) {
  TESSREL_LHASH* table = TESSREL_LH_new(name_hash, name_cmp);
  if (table == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  // A null stack has no positive count, so the loop does not run and the table comes out empty;
  // SSL_load_client_CA_file_ex starts that way.
  for (int i = 0; i < TESSREL_sk_num(names); i++)
    (void)TESSREL_LH_insert(table, TESSREL_sk_value(names, i));
  return table;
}

// Reads the PEM certificates of an open stream, appending each subject not yet seen to *names
// (made on the first certificate when absent). 1 at the end of the file, 0 on a failure.
int add_subjects_of(BIO* in, TESSREL_STACK** names, TESSREL_LHASH* seen, TSRL_LIB_CTX* libctx,
                    const char* propq) {
  X509* x = X509_new_ex(libctx, propq);
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_X509_LIB);
  // Captured by reference, because the read below is given &x and may change the pointer.
  auto free_x = tsrl::scope_exit([&x] { X509_free(x); });
  while (PEM_read_bio_X509(in, &x, nullptr, nullptr) != nullptr) {
    if (*names == nullptr) {
      *names = TESSREL_sk_new_null();
      if (*names == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
    }
    // The next read reuses x, so the list needs its own copy of the subject.
    X509_NAME* xn = X509_NAME_dup(X509_get_subject_name(x));
    if (xn == nullptr) return 0;
    // The table covers names that were in the list beforehand as well as those from earlier files,
    // as the directory loader passes one table to each file.
    if (TESSREL_LH_retrieve(seen, xn) != nullptr) {
      X509_NAME_free(xn);
      continue;
    }
    if (TESSREL_sk_push(*names, xn) <= 0) {
      X509_NAME_free(xn);
      return 0;
    }
    (void)TESSREL_LH_insert(seen, xn);
  }
  return 1;
}

// The stack must already exist: it is passed by value, so a list created further down would not
// reach the caller.
int add_file_subjects(TESSREL_STACK* stack, const char* file, TESSREL_LHASH* seen) {
  BIO* in = BIO_new(BIO_s_file());
  if (in == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_BIO_LIB);
  auto free_in = tsrl::scope_exit([in] { BIO_free(in); });
  if (BIO_read_filename(in, file) <= 0) return 0;
  if (!add_subjects_of(in, &stack, seen, nullptr, nullptr)) return 0;
  // The read loop ends on a read that fails, which leaves an error in the queue even when the file
  // was read to its end.
  ERR_clear_error();
  return 1;
}

// The certificate subjects of one store URI; a nested name is walked one level down.
int add_uris_recursive(TESSREL_STACK* stack, const char* uri, int depth) {
  TSRL_STORE_CTX* ctx =
      TSRL_STORE_open_ex(uri, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (ctx == nullptr) return 0;
  int ok = 1;
  while (!TSRL_STORE_eof(ctx) && !TSRL_STORE_error(ctx)) {
    TSRL_STORE_INFO* info = TSRL_STORE_load(ctx);
    // An entry that yields nothing is passed over, and the loop condition decides whether the
    // store has ended or failed.
    if (info == nullptr) continue;
    auto free_info = tsrl::scope_exit([info] { TSRL_STORE_INFO_free(info); });
    const int type = TSRL_STORE_INFO_get_type(info);
    if (type == TSRL_STORE_INFO_NAME) {
      // The outer call has depth 1, so a name found there is opened with depth 0, and names found
      // inside that one are ignored. This bounds the recursion.
      if (depth > 0) ok = add_uris_recursive(stack, TSRL_STORE_INFO_get0_NAME(info), depth - 1);
    } else if (type == TSRL_STORE_INFO_CERT) {
      // The certificate belongs to info, which is freed at the end of each round, so its subject
      // is copied.
      X509_NAME* xn = X509_NAME_dup(X509_get_subject_name(TSRL_STORE_INFO_get0_CERT(info)));
      if (xn == nullptr) {
        ok = 0;
        break;
      }
      // Finds a repeat only because SSL_add_store_cert_subjects_to_stack has installed
      // name_sk_cmp. Without a comparison by content, a fresh copy would never match an earlier
      // one.
      if (TESSREL_sk_find(stack, xn) >= 0) {
        X509_NAME_free(xn);
      } else if (TESSREL_sk_push(stack, xn) <= 0) {
        X509_NAME_free(xn);
        ok = 0;
        break;
      }
    }
  }
  ERR_clear_error();
  TSRL_STORE_close(ctx);
  return ok;
}

}  // namespace

TESSREL_STACK* SSL_CTX_get0_ca_names(const SSL_CTX* ctx) { return ctx->ca_names; }
TESSREL_STACK* SSL_CTX_get_client_ca_names(const SSL_CTX* ctx) { return ctx->client_ca_names; }

TESSREL_STACK* SSL_get0_ca_names(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  // A list set on the connection replaces the context's list and is not merged with it; even an
  // empty one hides it.
  return sc->ca_names != nullptr ? sc->ca_names : s->ctx->ca_names;
}

// The answer depends on the role: a client sees the names its peer sent, a server the names
// configured on the connection or else on its context.
TESSREL_STACK* SSL_get_client_ca_names(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  if (sc->server == 0) return sc->s3.peer_ca_names;
  return sc->client_ca_names != nullptr ? sc->client_ca_names : s->ctx->client_ca_names;
}

TESSREL_STACK* SSL_get0_peer_ca_names(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->s3.peer_ca_names : nullptr;
}

void SSL_CTX_set0_ca_names(SSL_CTX* ctx, TESSREL_STACK* name_list) {
  set0_names(&ctx->ca_names, name_list);
}
void SSL_CTX_set_client_ca_names(SSL_CTX* ctx, TESSREL_STACK* name_list) {
  set0_names(&ctx->client_ca_names, name_list);
}
void SSL_set0_ca_names(SSL* s, TESSREL_STACK* name_list) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  // Ownership passes only if there is a connection to hold the list; otherwise it is neither
  // stored nor freed here.
  if (sc != nullptr) set0_names(&sc->ca_names, name_list);
}
void SSL_set_client_ca_names(SSL* s, TESSREL_STACK* name_list) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc != nullptr) set0_names(&sc->client_ca_names, name_list);
}

int SSL_CTX_add1_ca_name(SSL_CTX* ctx, const X509* x) { return add_name(&ctx->ca_names, x); }
int SSL_CTX_add_client_ca_name(SSL_CTX* ctx, X509* x) { return add_name(&ctx->client_ca_names, x); }
// The first name added to a connection without a list of its own starts a new one, and from then
// on SSL_get0_ca_names no longer returns the context's names.
int SSL_add1_ca_name(SSL* s, const X509* x) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? add_name(&sc->ca_names, x) : 0;
}
int SSL_add_client_ca_name(SSL* s, X509* x) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? add_name(&sc->client_ca_names, x) : 0;
}

// The API knows these functions by a second set of names as well.
TESSREL_STACK* SSL_CTX_get0_CA_list(const SSL_CTX*) TSRL_SAME_FUNCTION_AS(SSL_CTX_get0_ca_names);
TESSREL_STACK* SSL_CTX_get_client_CA_list(const SSL_CTX*)
    TSRL_SAME_FUNCTION_AS(SSL_CTX_get_client_ca_names);
TESSREL_STACK* SSL_get0_CA_list(const SSL*) TSRL_SAME_FUNCTION_AS(SSL_get0_ca_names);
TESSREL_STACK* SSL_get_client_CA_list(const SSL*) TSRL_SAME_FUNCTION_AS(SSL_get_client_ca_names);
TESSREL_STACK* SSL_get0_peer_CA_list(const SSL*) TSRL_SAME_FUNCTION_AS(SSL_get0_peer_ca_names);
void SSL_CTX_set0_CA_list(SSL_CTX*, TESSREL_STACK*) TSRL_SAME_FUNCTION_AS(SSL_CTX_set0_ca_names);
void SSL_CTX_set_client_CA_list(SSL_CTX*, TESSREL_STACK*)
    TSRL_SAME_FUNCTION_AS(SSL_CTX_set_client_ca_names);
void SSL_set0_CA_list(SSL*, TESSREL_STACK*) TSRL_SAME_FUNCTION_AS(SSL_set0_ca_names);
void SSL_set_client_CA_list(SSL*, TESSREL_STACK*) TSRL_SAME_FUNCTION_AS(SSL_set_client_ca_names);
int SSL_CTX_add1_to_CA_list(SSL_CTX*, const X509*) TSRL_SAME_FUNCTION_AS(SSL_CTX_add1_ca_name);
int SSL_CTX_add_client_CA(SSL_CTX*, X509*) TSRL_SAME_FUNCTION_AS(SSL_CTX_add_client_ca_name);
int SSL_add1_to_CA_list(SSL*, const X509*) TSRL_SAME_FUNCTION_AS(SSL_add1_ca_name);
int SSL_add_client_CA(SSL*, X509*) TSRL_SAME_FUNCTION_AS(SSL_add_client_ca_name);

TESSREL_STACK* SSL_dup_CA_list(const TESSREL_STACK* sk) {
  const int num = TESSREL_sk_num(sk);
  // A negative count, as for a null list, is treated as zero, so the result is an empty list and
  // not null.
  TESSREL_STACK* ret = TESSREL_sk_new_reserve(nullptr, num > 0 ? num : 0);
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  for (int i = 0; i < num; i++) {
    X509_NAME* name = X509_NAME_dup(static_cast<const X509_NAME*>(TESSREL_sk_value(sk, i)));
    if (name == nullptr || TESSREL_sk_push(ret, name) <= 0) {
      // Covers both failures: name is null after a failed copy and still unowned after a failed
      // push. The partial list goes too, so the caller gets a full copy or nothing.
      X509_NAME_free(name);
      free_names(ret);
      return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_X509_LIB);
    }
  }
  return ret;
}

TESSREL_STACK* SSL_load_client_CA_file_ex(const char* file, TSRL_LIB_CTX* libctx,
                                          const char* propq) {
  TESSREL_LHASH* seen = name_table_of(nullptr);
  if (seen == nullptr) return nullptr;
  auto free_seen = tsrl::scope_exit([seen] { TESSREL_LH_free(seen); });
  BIO* in = BIO_new(BIO_s_file());
  if (in == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_BIO_LIB);
  auto free_in = tsrl::scope_exit([in] { BIO_free(in); });
  if (BIO_read_filename(in, file) <= 0) return nullptr;

  // The certificates decode in the given library context.
  TSRL_LIB_CTX* prev = TSRL_LIB_CTX_set0_default(libctx);
  auto restore = tsrl::scope_exit([prev] { (void)TSRL_LIB_CTX_set0_default(prev); });
  TESSREL_STACK* names = nullptr;
  if (!add_subjects_of(in, &names, seen, libctx, propq)) {
    free_names(names);
    return nullptr;
  }
  // A file without certificates gives null, and the error from the last read is then kept so the
  // caller can see why.
  if (names != nullptr) ERR_clear_error();
  return names;
}

TESSREL_STACK* SSL_load_client_CA_file(const char* file) {
  return SSL_load_client_CA_file_ex(file, nullptr, nullptr);
}

int SSL_add_file_cert_subjects_to_stack(TESSREL_STACK* stack, const char* file) {
  TESSREL_LHASH* seen = name_table_of(stack);
  if (seen == nullptr) return 0;
  const int ret = add_file_subjects(stack, file, seen);
  TESSREL_LH_free(seen);
  return ret;
}

// Opens each entry of the directory as a PEM file. The first one that fails ends the walk with 0,
// and the names added before it stay in the stack.
int SSL_add_dir_cert_subjects_to_stack(TESSREL_STACK* stack, const char* dir) {
  TESSREL_LHASH* seen = name_table_of(stack);
  if (seen == nullptr) return 0;
  auto free_seen = tsrl::scope_exit([seen] { TESSREL_LH_free(seen); });
  TESSREL_DIR_CTX* d = nullptr;
  // Captured by reference because d is still null here and is set by the first read. The guard
  // closes the directory on the early returns too.
  auto end_dir = tsrl::scope_exit([&d] {
    if (d != nullptr) (void)TESSREL_DIR_end(&d);
  });
  while (const char* filename = TESSREL_DIR_read(&d, dir)) {
    // The 2 counts the separator and the final NUL: "/etc/ca" and "a.pem" need 7 + 5 + 2 = 14
    // bytes. A path of exactly 1024 bytes still fits.
    if (strlen(dir) + strlen(filename) + 2 > kMaxPathLen)
      return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_PATH_TOO_LONG);
    char buf[kMaxPathLen];
    const size_t dlen = strlen(dir);
    memcpy(buf, dir, dlen);
    buf[dlen] = '/';
    memcpy(buf + dlen + 1, filename, strlen(filename) + 1);
    if (!add_file_subjects(stack, buf, seen)) return 0;
  }
  // The loop ends on a null name both after the last entry and on a read failure, and only the
  // error number tells them apart.
  const int err = tsrl::cmt::task_errno_get();
  if (err != 0) {
    ERR_raise_data(ERR_LIB_SYS, err, "calling TESSREL_dir_read(%s)", dir);
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SYS_LIB);
  }
  return 1;
}

int SSL_add_store_cert_subjects_to_stack(TESSREL_STACK* stack, const char* uri) {
  // The duplicate check in add_uris_recursive searches the stack itself, so it needs this
  // comparison for the length of the walk. The caller's own function is put back whether or not
  // the walk succeeds.
  const TESSREL_sk_compfunc old = TESSREL_sk_set_cmp_func(stack, name_sk_cmp);
  const int ret = add_uris_recursive(stack, uri, 1);
  (void)TESSREL_sk_set_cmp_func(stack, old);
  return ret;
}
