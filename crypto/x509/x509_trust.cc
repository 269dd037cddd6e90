// Trust settings: whether a certificate from the trust store is trusted for a use, from its
// trust and reject lists and, for some settings, the blanket trust of self-signed certificates.
// The opener holds its own copy of the eight built-in settings and a table of added ones.
#include <array>

#include "crypto/x509/x509_checks.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/stack.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509_vfy.h"

namespace {

// Decides whether a certificate is trusted, rejected or neither for one use. X509_check_trust
// turns an id into a record and calls that record's check function; the checks declared here read
// the certificate's own lists and its self-signed flag. Built-in and added records share one
// running index, which X509_TRUST_get_by_id produces and X509_TRUST_get0 resolves. X509_TRUST_add
// replaces a record or appends one, and X509_TRUST_cleanup drops the appended ones. The
// declarations come first because the built-in table takes these addresses.
int trust_compat(X509_TRUST* trust, X509* x, int flags);
int trust_one_oid(X509_TRUST* trust, X509* x, int flags);
int trust_one_oid_or_any(X509_TRUST* trust, X509* x, int flags);
int trust_aux_oid(int nid, X509* x, int flags);

using Builtin = std::array<X509_TRUST, 8>;

// A built-in setting with the extended key usage it trusts for (RFC 5280 section 4.2.1.12).
constexpr X509_TRUST row(int id, int (*check)(X509_TRUST*, X509*, int), const char* name,
                         int use_nid) {
  // Flags of 0 say that neither the record nor its name is on the heap, so the literal behind the
  // const_cast is not freed.
  return {id, 0, check, const_cast<char*>(name), use_nid, nullptr};
}

struct TrustState {
  Builtin builtin;
  TESSREL_STACK* added;  // of X509_TRUST, by id; null until the first addition
  // Asked about ids that match no record.
  int (*default_trust)(int, X509*, int);
};

// X509_TRUST_get_by_id computes the index as id - X509_TRUST_MIN, so the rows must follow their
// ids in order and without gaps.
constexpr Builtin kBuiltin = {row(1, trust_compat, "compatible", NID_undef),
                              row(2, trust_one_oid_or_any, "SSL Client", NID_clientAuth),
                              row(3, trust_one_oid_or_any, "SSL Server", NID_serverAuth),
                              row(4, trust_one_oid_or_any, "S/MIME email", NID_emailProtection),
                              row(5, trust_one_oid_or_any, "Object Signer", NID_codeSigning),
                              row(6, trust_one_oid, "OCSP responder", NID_OCSPSigning),
                              row(7, trust_one_oid, "OCSP request", NID_OCSP),
                              row(8, trust_one_oid_or_any, "TSA server", NID_timeStamping)};

// A writable copy, because X509_TRUST_add may overwrite a built-in row; kBuiltin remains the
// source from which X509_TRUST_cleanup restores names.
TSRL_OPENER_STATIC(TrustState, g_trust, TrustState{kBuiltin, nullptr, trust_aux_oid});

Builtin& builtin() { return g_trust->builtin; }

// Compares nothing but the id, so a search key needs no other field set.
int id_cmp(const X509_TRUST* const* a, const X509_TRUST* const* b) {
  return (*a)->trust - (*b)->trust;
}
constexpr auto kIdCmp = tsrl::sk_compare<X509_TRUST, id_cmp>;

int trust_compat(X509_TRUST*, X509* x, int flags) {
  // Fills the extension cache that says whether x is self-signed.
  if (tsrl_x509v3_cache_extensions(x) != 1) return X509_TRUST_UNTRUSTED;
  if ((flags & X509_TRUST_NO_SS_COMPAT) == 0 && (x->ex_flags & kExflagSs) != 0)
    return X509_TRUST_TRUSTED;
  return X509_TRUST_UNTRUSTED;
}

// NID_anyExtendedKeyUsage in a list stands for the use only under X509_TRUST_OK_ANY_EKU, unless it
// is the very NID asked for.
bool names_use(const TESSREL_STACK* objs, int nid, int flags) {
  for (int i = 0; i < TESSREL_sk_num(objs); ++i) {
    const int onid = OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(objs, i)));
    if (onid == nid || (onid == NID_anyExtendedKeyUsage && (flags & X509_TRUST_OK_ANY_EKU) != 0))
      return true;
  }
  return false;
}

// The reject list is read first, so a use named in both lists is rejected. If the trust list holds
// only NID_emailProtection, a check for NID_serverAuth gives X509_TRUST_REJECTED, not
// X509_TRUST_UNTRUSTED. The self-signed rule is reached only without a trust list.
int trust_aux_oid(int nid, X509* x, int flags) {
  const X509_CERT_AUX* aux = x->aux;
  if (aux != nullptr && aux->reject != nullptr && names_use(aux->reject, nid, flags))
    return X509_TRUST_REJECTED;
  // Explicit trust data that does not name the use is a rejection.
  if (aux != nullptr && aux->trust != nullptr)
    return names_use(aux->trust, nid, flags) ? X509_TRUST_TRUSTED : X509_TRUST_REJECTED;
  if ((flags & X509_TRUST_DO_SS_COMPAT) == 0) return X509_TRUST_UNTRUSTED;
  return trust_compat(nullptr, x, flags);
}

// The strict form clears both flags even if the caller set them: a self-signed certificate with no
// trust data stays untrusted.
int trust_one_oid(X509_TRUST* trust, X509* x, int flags) {
  return trust_aux_oid(trust->use_nid, x,
                       flags & ~(X509_TRUST_DO_SS_COMPAT | X509_TRUST_OK_ANY_EKU));
}

// The lenient form sets both flags, yet a caller can still switch off the self-signed rule with
// X509_TRUST_NO_SS_COMPAT, which trust_compat tests.
int trust_one_oid_or_any(X509_TRUST* trust, X509* x, int flags) {
  return trust_aux_oid(trust->use_nid, x, flags | X509_TRUST_DO_SS_COMPAT | X509_TRUST_OK_ANY_EKU);
}

// The name goes first, since its pointer lives in the record. The flags are separate because a
// replaced built-in row has a heap name in a static record.
void free_record(X509_TRUST* t) {
  if ((t->flags & X509_TRUST_DYNAMIC_NAME) != 0) TSRL_free(t->name);
  if ((t->flags & X509_TRUST_DYNAMIC) != 0) TSRL_free(t);
}

}  // namespace

extern "C" int X509_check_trust(X509* x, int id, int flags) {
  if (x == nullptr)
    return TSRL_FAIL(X509_TRUST_UNTRUSTED, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (id == X509_TRUST_DEFAULT)
    return trust_aux_oid(NID_anyExtendedKeyUsage, x, flags | X509_TRUST_DO_SS_COMPAT);
  const int idx = X509_TRUST_get_by_id(id);
  // The id is passed on unchanged, and the initial handler, trust_aux_oid, takes it as the NID of
  // the use.
  if (idx < 0) return g_trust->default_trust(id, x, flags);
  X509_TRUST* t = X509_TRUST_get0(idx);
  return t->check_trust(t, x, flags);
}

// Returns the previous handler, so that a caller can put it back later.
extern "C" int (*X509_TRUST_set_default(int (*trust)(int, X509*, int)))(int, X509*, int) {
  int (*old)(int, X509*, int) = g_trust->default_trust;
  g_trust->default_trust = trust;
  return old;
}

extern "C" int X509_TRUST_get_count(void) {
  const int n = static_cast<int>(kBuiltin.size());
  return g_trust->added != nullptr ? n + TESSREL_sk_num(g_trust->added) : n;
}

extern "C" X509_TRUST* X509_TRUST_get0(int idx) {
  const int n = static_cast<int>(kBuiltin.size());
  if (idx < 0) return nullptr;
  if (idx < n) return &builtin()[static_cast<size_t>(idx)];
  // Added records follow the eight built-in ones, so index 8 is position 0 of the added table.
  return static_cast<X509_TRUST*>(TESSREL_sk_value(g_trust->added, idx - n));
}

extern "C" int X509_TRUST_get_by_id(int id) {
  const int n = static_cast<int>(kBuiltin.size());
  if (id >= X509_TRUST_MIN && id <= X509_TRUST_MAX) return id - X509_TRUST_MIN;
  if (g_trust->added == nullptr) return -1;
  X509_TRUST key{};
  key.trust = id;
  // The result is a position, not a lasting handle: an addition or clean-up can change which
  // record it names.
  const int idx = TESSREL_sk_find(g_trust->added, &key);
  return idx < 0 ? -1 : idx + n;
}

extern "C" int X509_TRUST_set(int* t, int trust) {
  if (X509_TRUST_get_by_id(trust) < 0) return TSRL_FAIL(0, ERR_LIB_X509, X509_R_INVALID_TRUST);
  *t = trust;
  return 1;
}

extern "C" int X509_TRUST_add(int id, int flags, int (*ck)(X509_TRUST*, X509*, int),
                              const char* name, int use_nid, void* app_data) {
  // The caller cannot choose the ownership bits: one depends on how the record was allocated, and
  // the other is set because the name is copied below.
  flags &= ~X509_TRUST_DYNAMIC;
  flags |= X509_TRUST_DYNAMIC_NAME;
  const int idx = X509_TRUST_get_by_id(id);
  X509_TRUST* t = nullptr;
  if (idx < 0) {
    t = static_cast<X509_TRUST*>(TSRL_zalloc(sizeof(X509_TRUST)));
    if (t == nullptr) return 0;
    // The name flag is not set yet, so the free below passes over a new record's null name.
    t->flags = X509_TRUST_DYNAMIC;
  } else {
    t = X509_TRUST_get0(idx);
  }
  if ((t->flags & X509_TRUST_DYNAMIC_NAME) != 0) TSRL_free(t->name);
  t->name = TSRL_strdup(name);
  if (t->name == nullptr) {
    // A new record is in no table yet and would leak; an existing one still belongs to its table.
    if (idx < 0) TSRL_free(t);
    return 0;
  }
  // Keeps the record's own allocation bit, so replacing a built-in row does not mark static
  // storage for freeing.
  t->flags = (t->flags & X509_TRUST_DYNAMIC) | flags;
  t->trust = id;
  t->check_trust = ck;
  t->use_nid = use_nid;
  t->app_data = app_data;
  if (idx >= 0) return 1;
  // The stack is created on the first addition and owns t once the push succeeds; until then t
  // must be released here.
  if ((g_trust->added == nullptr && (g_trust->added = TESSREL_sk_new(kIdCmp)) == nullptr) ||
      !TESSREL_sk_push(g_trust->added, t)) {
    free_record(t);
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  }
  return 1;
}

extern "C" void X509_TRUST_cleanup(void) {
  TESSREL_sk_pop_free(g_trust->added, [](void* p) { free_record(static_cast<X509_TRUST*>(p)); });
  // Null again, so that lookups pass over the table and the next addition creates a new one.
  g_trust->added = nullptr;
  // A replaced built-in setting owns its name copy: freed here, so that no clean-up leaves it
  // behind, and the setting gets its own name back.
  for (size_t i = 0; i < kBuiltin.size(); ++i) {
    X509_TRUST& t = g_trust->builtin[i];
    if ((t.flags & X509_TRUST_DYNAMIC_NAME) == 0) continue;
    TSRL_free(t.name);
    t.name = kBuiltin[i].name;
    t.flags &= ~X509_TRUST_DYNAMIC_NAME;
  }
}

extern "C" int X509_TRUST_get_flags(const X509_TRUST* xp) { return xp->flags; }

// The record's own string, which a later X509_TRUST_add for the same id or a clean-up can free.
extern "C" char* X509_TRUST_get0_name(const X509_TRUST* xp) { return xp->name; }

extern "C" int X509_TRUST_get_trust(const X509_TRUST* xp) { return xp->trust; }
