// The trust store: its object cache sorted by kind and name, its lookups, its settings and
// callbacks, and the searches a verification context makes in it. Appends leave the cache
// unsorted; each ordered search sorts it first under the write lock.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "internal/x509.h"
#include "internal/x509_vfy.h"
#include "tessrel/err.h"

namespace {

// Certificates order by subject; entries of the same kind and name form one run.
int object_cmp(const X509_OBJECT* const* pa, const X509_OBJECT* const* pb) {
  const X509_OBJECT* a = *pa;
  const X509_OBJECT* b = *pb;
  // Kinds are grouped first, so the certificates and the lists of one name are separate runs.
  // Lists order by issuer through X509_CRL_cmp; objects of other kinds all compare equal.
  if (a->type != b->type) return a->type - b->type;
  if (a->type == X509_LU_X509)
    return X509_NAME_cmp(a->data.x509->cert_info.subject, b->data.x509->cert_info.subject);
  if (a->type == X509_LU_CRL) return X509_CRL_cmp(a->data.crl, b->data.crl);
  return 0;
}
constexpr auto kObjectCmp = tsrl::sk_compare<X509_OBJECT, object_cmp>;

void free_object(void* p) { X509_OBJECT_free(static_cast<X509_OBJECT*>(p)); }

X509_OBJECT* object_at(const TESSREL_STACK* h, int i) {
  return static_cast<X509_OBJECT*>(TESSREL_sk_value(h, i));
}

// A search key carrying nothing but the name: the cache order reads no other field.
struct NameKey {
  X509 cert{};
  X509_CRL crl{};
  X509_OBJECT obj{};
  NameKey(X509_LOOKUP_TYPE type, const X509_NAME* name) {
    obj.type = type;
    if (type == X509_LU_CRL) {
      crl.crl.issuer = const_cast<X509_NAME*>(name);
      obj.data.crl = &crl;
    } else {
      cert.cert_info.subject = const_cast<X509_NAME*>(name);
      obj.data.x509 = &cert;
    }
  }
};

// The first index of the run of that kind and name (-1 when none) and its length.
int find_run(TESSREL_STACK* h, X509_LOOKUP_TYPE type, const X509_NAME* name, int* pnum) {
  if (type != X509_LU_X509 && type != X509_LU_CRL) return -1;
  NameKey key(type, name);
  return TESSREL_sk_find_all(h, &key.obj, pnum);
}

// Sorts the cache when appends left it unsorted; the caller holds the write lock.
void sort_cache(X509_STORE* store) {
  // A sort moves entries, so an index found before it means nothing afterwards; search and use
  // belong under one lock.
  if (!TESSREL_sk_is_sorted(store->objs)) TESSREL_sk_sort(store->objs);
}

X509* cert_at(TESSREL_STACK* h, int i) { return object_at(h, i)->data.x509; }

// Drops the reference but leaves type and pointer as they were. The caller has to overwrite or
// free the object next.
void release_held(X509_OBJECT* a) {
  if (a->type == X509_LU_X509)
    X509_free(a->data.x509);
  else if (a->type == X509_LU_CRL)
    X509_CRL_free(a->data.crl);
}

// Adds a certificate or list to the cache with a reference of its own; an object already held
// is not added again.
int store_add(X509_STORE* xs, X509_LOOKUP_TYPE type, void* object) {
  if (object == nullptr) return 0;
  X509_OBJECT* obj = X509_OBJECT_new();
  if (obj == nullptr) return 0;
  obj->type = type;
  obj->data.ptr = object;
  // No reference was gained when this fails, so the wrapper alone is freed; X509_OBJECT_free would
  // drop a reference that belongs to the caller.
  if (!X509_OBJECT_up_ref_count(obj)) {
    TSRL_free(obj);
    return 0;
  }
  int ret = 0;
  {
    tsrl::WriteLock lk(xs->lock);
    if (lk) {
      // The test and the push happen under one lock, so two threads adding the same object cannot
      // both find it missing. A duplicate counts as success, and freeing the wrapper gives back
      // the extra reference.
      if (X509_OBJECT_retrieve_match(xs->objs, obj) != nullptr) {
        X509_OBJECT_free(obj);
        return 1;
      }
      ret = TESSREL_sk_push(xs->objs, obj) > 0;
    }
  }
  // Reached with ret 0 when either the lock or the push failed; the reference taken above goes
  // with the wrapper.
  if (!ret) X509_OBJECT_free(obj);
  return ret;
}

}  // namespace

extern "C" X509_OBJECT* X509_OBJECT_new(void) {
  // The memory is zeroed, so an object that is freed before anything was put in it has no pointer
  // to release.
  return static_cast<X509_OBJECT*>(TSRL_zalloc(sizeof(X509_OBJECT)));
}

extern "C" void X509_OBJECT_free(X509_OBJECT* a) {
  if (a == nullptr) return;
  release_held(a);
  TSRL_free(a);
}

extern "C" int X509_OBJECT_up_ref_count(X509_OBJECT* a) {
  if (a->type == X509_LU_X509) return X509_up_ref(a->data.x509);
  if (a->type == X509_LU_CRL) return X509_CRL_up_ref(a->data.crl);
  // An object of another kind has nothing to count, and that is a success.
  return 1;
}

extern "C" X509_LOOKUP_TYPE X509_OBJECT_get_type(const X509_OBJECT* a) { return a->type; }

extern "C" X509* X509_OBJECT_get0_X509(const X509_OBJECT* a) {
  if (a == nullptr || a->type != X509_LU_X509) return nullptr;
  return a->data.x509;
}

extern "C" int X509_OBJECT_set1_X509(X509_OBJECT* a, X509* obj) {
  // The new reference is taken before the old one is dropped. Setting the certificate already held
  // therefore cannot destroy it midway, and a failure leaves the object unchanged.
  if (a == nullptr || !X509_up_ref(obj)) return 0;
  release_held(a);
  a->type = X509_LU_X509;
  a->data.x509 = obj;
  return 1;
}

extern "C" X509_CRL* X509_OBJECT_get0_X509_CRL(const X509_OBJECT* a) {
  if (a == nullptr || a->type != X509_LU_CRL) return nullptr;
  return a->data.crl;
}

extern "C" int X509_OBJECT_set1_X509_CRL(X509_OBJECT* a, X509_CRL* obj) {
  if (a == nullptr || !X509_CRL_up_ref(obj)) return 0;
  release_held(a);
  a->type = X509_LU_CRL;
  a->data.crl = obj;
  return 1;
}

extern "C" int X509_OBJECT_idx_by_subject(TESSREL_STACK* h, X509_LOOKUP_TYPE type,
                                          const X509_NAME* name) {
  int num = 0;
  // The count is thrown away; the result is the first index of the run, or -1. Neither a lock nor
  // a sort happens here, so both are up to the caller.
  return find_run(h, type, name, &num);
}

extern "C" X509_OBJECT* X509_OBJECT_retrieve_by_subject(TESSREL_STACK* h, X509_LOOKUP_TYPE type,
                                                        const X509_NAME* name) {
  const int idx = X509_OBJECT_idx_by_subject(h, type, name);
  // The object still belongs to the stack, and no reference is added for the caller.
  return idx < 0 ? nullptr : object_at(h, idx);
}

extern "C" X509_OBJECT* X509_OBJECT_retrieve_match(TESSREL_STACK* h, X509_OBJECT* x) {
  const int idx = TESSREL_sk_find(h, x);
  // The search finds the first entry equal in kind and name; the loop below then compares
  // contents, since several certificates can share a subject. Another name ends the run.
  if (idx < 0) return nullptr;
  if (x->type != X509_LU_X509 && x->type != X509_LU_CRL) return object_at(h, idx);
  // On an unsorted cache the scan starts at the first entry of the name in stack order; a
  // repeated entry further on is tolerated by every search.
  for (int i = idx; i < TESSREL_sk_num(h); ++i) {
    X509_OBJECT* obj = object_at(h, i);
    if (object_cmp(&obj, &x) != 0) return nullptr;
    if (x->type == X509_LU_X509 ? X509_cmp(obj->data.x509, x->data.x509) == 0
                                : X509_CRL_match(obj->data.crl, x->data.crl) == 0)
      return obj;
  }
  return nullptr;
}

extern "C" X509_STORE* X509_STORE_new(void) {
  auto* store = static_cast<X509_STORE*>(TSRL_zalloc(sizeof(X509_STORE)));
  if (store == nullptr) return nullptr;
  // The memory is zeroed, so the cleanup at the end can run after a failure at any step: members
  // not yet made are null.
  store->cache = 1;
  store->references = 1;
  if ((store->objs = TESSREL_sk_new(kObjectCmp)) == nullptr ||
      (store->get_cert_methods = TESSREL_sk_new_null()) == nullptr) {
    ERR_raise(ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  } else if ((store->param = X509_VERIFY_PARAM_new()) == nullptr) {
    ERR_raise(ERR_LIB_X509, ERR_R_X509_LIB);
  } else if (!CRYPTO_new_ex_data(CRYPTO_EX_INDEX_X509_STORE, store, &store->ex_data) ||
             (store->lock = CRYPTO_THREAD_lock_new()) == nullptr) {
    ERR_raise(ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  } else {
    return store;
  }
  // Each failed step above has put its error on the queue and falls through to here.
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_X509_STORE, store, &store->ex_data);
  X509_VERIFY_PARAM_free(store->param);
  TESSREL_sk_free(store->get_cert_methods);
  TESSREL_sk_free(store->objs);
  TSRL_free(store);
  return nullptr;
}

extern "C" void X509_STORE_free(X509_STORE* xs) {
  // refcount_add returns the new count, so only the call that brings it to zero goes on to free
  // the store.
  if (xs == nullptr || tsrl::refcount_add(&xs->references, -1) > 0) return;
  // Lookups are shut down and freed first, while the store they point back to through store_ctx is
  // still whole.
  for (int i = 0; i < TESSREL_sk_num(xs->get_cert_methods); ++i) {
    auto* lu = static_cast<X509_LOOKUP*>(TESSREL_sk_value(xs->get_cert_methods, i));
    (void)X509_LOOKUP_shutdown(lu);
    X509_LOOKUP_free(lu);
  }
  TESSREL_sk_free(xs->get_cert_methods);
  TESSREL_sk_pop_free(xs->objs, free_object);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_X509_STORE, xs, &xs->ex_data);
  X509_VERIFY_PARAM_free(xs->param);
  CRYPTO_THREAD_lock_free(xs->lock);
  TSRL_free(xs);
}

extern "C" int X509_STORE_up_ref(X509_STORE* xs) {
  // The count after adding must be at least 2; a 1 would mean the store had no owner left when the
  // call came.
  return tsrl::refcount_add(&xs->references, 1) > 1 ? 1 : 0;
}

// Takes the same lock that the searches and additions take. A caller holding it must not call
// X509_STORE_add_cert or a search, which would wait for it again.
extern "C" int X509_STORE_lock(X509_STORE* xs) { return CRYPTO_THREAD_write_lock(xs->lock); }

extern "C" int X509_STORE_unlock(X509_STORE* xs) { return CRYPTO_THREAD_unlock(xs->lock); }

extern "C" int X509_STORE_add_cert(X509_STORE* xs, X509* x) {
  // The store takes a reference of its own, so the caller keeps and later frees x. A null x fails
  // as well, and a certificate already in the store is a success.
  if (!store_add(xs, X509_LU_X509, x)) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_X509_LIB);
  return 1;
}

extern "C" int X509_STORE_add_crl(X509_STORE* xs, X509_CRL* x) {
  if (!store_add(xs, X509_LU_CRL, x)) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_X509_LIB);
  return 1;
}

// Hands out the live stack, not a copy. It can be sorted or grown by other threads, so the caller
// should hold X509_STORE_lock while walking it, or use X509_STORE_get1_objects.
extern "C" TESSREL_STACK* X509_STORE_get0_objects(const X509_STORE* xs) { return xs->objs; }

extern "C" TESSREL_STACK* X509_STORE_get1_objects(X509_STORE* xs) {
  if (xs == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // A read lock is enough because the cache is copied in its present order and not sorted.
  tsrl::ReadLock lk(xs->lock);
  if (!lk) return nullptr;
  TESSREL_STACK* out = TESSREL_sk_new(kObjectCmp);
  if (out == nullptr) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(xs->objs); ++i) {
    const X509_OBJECT* src = object_at(xs->objs, i);
    X509_OBJECT* copy = X509_OBJECT_new();
    // The plain copy shares the pointer without owning it. Until the count is raised, a failure
    // must free just the wrapper with TSRL_free; after that, X509_OBJECT_free is the right call
    // because it also drops the reference.
    if (copy != nullptr) *copy = *src;
    if (copy == nullptr || !X509_OBJECT_up_ref_count(copy)) {
      TSRL_free(copy);
      TESSREL_sk_pop_free(out, free_object);
      return nullptr;
    }
    if (!TESSREL_sk_push(out, copy)) {
      X509_OBJECT_free(copy);
      TESSREL_sk_pop_free(out, free_object);
      return nullptr;
    }
  }
  return out;
}

extern "C" TESSREL_STACK* X509_STORE_get1_all_certs(X509_STORE* xs) {
  if (xs == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // The write lock is needed because sort_cache reorders the stack. The certificates come out
  // grouped by subject.
  tsrl::WriteLock lk(xs->lock);
  if (!lk) return nullptr;
  sort_cache(xs);
  TESSREL_STACK* out = TESSREL_sk_new_null();
  if (out == nullptr) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(xs->objs); ++i) {
    const X509_OBJECT* obj = object_at(xs->objs, i);
    // Lists and other kinds are passed over. Each certificate gains a reference for the new stack,
    // so the caller frees the stack together with its elements.
    if (obj->type == X509_LU_X509 && !X509_add_cert(out, obj->data.x509, X509_ADD_FLAG_UP_REF)) {
      TESSREL_sk_pop_free(out, [](void* p) { X509_free(static_cast<X509*>(p)); });
      return nullptr;
    }
  }
  return out;
}

extern "C" int X509_STORE_set_flags(X509_STORE* xs, unsigned long flags) {
  if (xs == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return X509_VERIFY_PARAM_set_flags(xs->param, flags);
}

extern "C" int X509_STORE_set_depth(X509_STORE* xs, int depth) {
  if (xs == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  X509_VERIFY_PARAM_set_depth(xs->param, depth);
  return 1;
}

extern "C" int X509_STORE_set_purpose(X509_STORE* xs, int purpose) {
  if (xs == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return X509_VERIFY_PARAM_set_purpose(xs->param, purpose);
}

extern "C" int X509_STORE_set_trust(X509_STORE* xs, int trust) {
  if (xs == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return X509_VERIFY_PARAM_set_trust(xs->param, trust);
}

extern "C" int X509_STORE_set1_param(X509_STORE* xs, const X509_VERIFY_PARAM* pm) {
  if (xs == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // Works on the store's own parameters, which X509_STORE_new created; pm stays with the caller.
  return X509_VERIFY_PARAM_set1(xs->param, pm);
}

extern "C" X509_VERIFY_PARAM* X509_STORE_get0_param(const X509_STORE* xs) {
  if (xs == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return xs->param;
}

// The twelve callbacks: one setter and one getter each.
#define TSRL_STORE_CALLBACK(field, type)                                              \
  extern "C" void X509_STORE_set_##field(X509_STORE* xs, type fn) { xs->field = fn; } \
  extern "C" type X509_STORE_get_##field(const X509_STORE* xs) { return xs->field; }
// This line, for instance, defines X509_STORE_set_verify and X509_STORE_get_verify. Neither takes
// the store lock, so callbacks belong in the setup, before other threads use the store.
TSRL_STORE_CALLBACK(verify, X509_STORE_CTX_verify_fn)
TSRL_STORE_CALLBACK(verify_cb, X509_STORE_CTX_verify_cb)
TSRL_STORE_CALLBACK(get_issuer, X509_STORE_CTX_get_issuer_fn)
TSRL_STORE_CALLBACK(check_issued, X509_STORE_CTX_check_issued_fn)
TSRL_STORE_CALLBACK(check_revocation, X509_STORE_CTX_check_revocation_fn)
TSRL_STORE_CALLBACK(get_crl, X509_STORE_CTX_get_crl_fn)
TSRL_STORE_CALLBACK(check_crl, X509_STORE_CTX_check_crl_fn)
TSRL_STORE_CALLBACK(cert_crl, X509_STORE_CTX_cert_crl_fn)
TSRL_STORE_CALLBACK(check_policy, X509_STORE_CTX_check_policy_fn)
TSRL_STORE_CALLBACK(lookup_certs, X509_STORE_CTX_lookup_certs_fn)
TSRL_STORE_CALLBACK(lookup_crls, X509_STORE_CTX_lookup_crls_fn)
TSRL_STORE_CALLBACK(cleanup, X509_STORE_CTX_cleanup_fn)
#undef TSRL_STORE_CALLBACK

extern "C" int X509_STORE_set_ex_data(X509_STORE* xs, int idx, void* data) {
  return CRYPTO_set_ex_data(&xs->ex_data, idx, data);
}

extern "C" void* X509_STORE_get_ex_data(const X509_STORE* xs, int idx) {
  return CRYPTO_get_ex_data(&xs->ex_data, idx);
}

extern "C" X509_LOOKUP* X509_STORE_add_lookup(X509_STORE* xs, X509_LOOKUP_METHOD* m) {
  // There is one lookup for each method: asking again returns the one already there. The store
  // owns it and frees it in X509_STORE_free, so the caller must not.
  TESSREL_STACK* sk = xs->get_cert_methods;
  for (int i = 0; i < TESSREL_sk_num(sk); ++i) {
    auto* lu = static_cast<X509_LOOKUP*>(TESSREL_sk_value(sk, i));
    if (lu->method == m) return lu;
  }
  X509_LOOKUP* lu = X509_LOOKUP_new(m);
  if (lu == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_X509_LIB);
  // The back pointer takes no reference. Counting it would form a cycle, and the store could never
  // reach zero.
  lu->store_ctx = xs;
  if (!TESSREL_sk_push(sk, lu)) {
    X509_LOOKUP_free(lu);
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  }
  return lu;
}

extern "C" X509_LOOKUP* X509_LOOKUP_new(X509_LOOKUP_METHOD* method) {
  auto* lu = static_cast<X509_LOOKUP*>(TSRL_zalloc(sizeof(X509_LOOKUP)));
  if (lu == nullptr) return nullptr;
  lu->method = method;
  // A method whose new_item refuses has nothing to clean up, so its free hook is not called and
  // only the memory is returned. A null method is accepted, but such a lookup fails every call
  // made through it.
  if (method != nullptr && method->new_item != nullptr && method->new_item(lu) == 0) {
    TSRL_free(lu);
    return nullptr;
  }
  return lu;
}

extern "C" void X509_LOOKUP_free(X509_LOOKUP* ctx) {
  if (ctx == nullptr) return;
  if (ctx->method != nullptr && ctx->method->free != nullptr) ctx->method->free(ctx);
  TSRL_free(ctx);
}

extern "C" int X509_LOOKUP_init(X509_LOOKUP* ctx) {
  if (ctx->method == nullptr) return 0;
  // A missing hook means there is nothing to do and counts as success; only a lookup without a
  // method gives 0. X509_LOOKUP_shutdown follows the same rule.
  return ctx->method->init != nullptr ? ctx->method->init(ctx) : 1;
}

extern "C" int X509_LOOKUP_shutdown(X509_LOOKUP* ctx) {
  if (ctx->method == nullptr) return 0;
  return ctx->method->shutdown != nullptr ? ctx->method->shutdown(ctx) : 1;
}

extern "C" int X509_LOOKUP_ctrl_ex(X509_LOOKUP* ctx, int cmd, const char* argc, long argl,
                                   char** ret, TSRL_LIB_CTX* libctx, const char* propq) {
  if (ctx->method == nullptr) return -1;
  // The extended hook is preferred because it alone receives libctx and propq; the older one is
  // called without them. With neither, the command counts as done and gives 1, while a lookup
  // without a method gives -1.
  if (ctx->method->ctrl_ex != nullptr)
    return ctx->method->ctrl_ex(ctx, cmd, argc, argl, ret, libctx, propq);
  if (ctx->method->ctrl != nullptr) return ctx->method->ctrl(ctx, cmd, argc, argl, ret);
  return 1;
}

extern "C" int X509_LOOKUP_ctrl(X509_LOOKUP* ctx, int cmd, const char* argc, long argl,
                                char** ret) {
  return X509_LOOKUP_ctrl_ex(ctx, cmd, argc, argl, ret, nullptr, nullptr);
}

extern "C" int X509_LOOKUP_by_subject_ex(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type,
                                         const X509_NAME* name, X509_OBJECT* ret,
                                         TSRL_LIB_CTX* libctx, const char* propq) {
  // A lookup marked skip finds nothing but is no error. As with the control call, the extended
  // hook goes first, and a method with neither hook finds nothing.
  if (ctx->skip || ctx->method == nullptr) return 0;
  if (ctx->method->get_by_subject_ex != nullptr)
    return ctx->method->get_by_subject_ex(ctx, type, name, ret, libctx, propq);
  if (ctx->method->get_by_subject != nullptr)
    return ctx->method->get_by_subject(ctx, type, name, ret);
  return 0;
}

extern "C" int X509_LOOKUP_by_subject(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type,
                                      const X509_NAME* name, X509_OBJECT* ret) {
  return X509_LOOKUP_by_subject_ex(ctx, type, name, ret, nullptr, nullptr);
}

extern "C" int X509_LOOKUP_by_issuer_serial(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type,
                                            const X509_NAME* name, const ASN1_INTEGER* serial,
                                            X509_OBJECT* ret) {
  // Searches by serial, fingerprint and alias are optional for a method; a missing hook reads as
  // "not found".
  if (ctx->method == nullptr || ctx->method->get_by_issuer_serial == nullptr) return 0;
  return ctx->method->get_by_issuer_serial(ctx, type, name, serial, ret);
}

extern "C" int X509_LOOKUP_by_fingerprint(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type,
                                          const unsigned char* bytes, int len, X509_OBJECT* ret) {
  if (ctx->method == nullptr || ctx->method->get_by_fingerprint == nullptr) return 0;
  return ctx->method->get_by_fingerprint(ctx, type, bytes, len, ret);
}

extern "C" int X509_LOOKUP_by_alias(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type, const char* str,
                                    int len, X509_OBJECT* ret) {
  if (ctx->method == nullptr || ctx->method->get_by_alias == nullptr) return 0;
  return ctx->method->get_by_alias(ctx, type, str, len, ret);
}

extern "C" int X509_LOOKUP_set_method_data(X509_LOOKUP* ctx, void* data) {
  ctx->method_data = data;
  return 1;
}

extern "C" void* X509_LOOKUP_get_method_data(const X509_LOOKUP* ctx) { return ctx->method_data; }

extern "C" X509_STORE* X509_LOOKUP_get_store(const X509_LOOKUP* ctx) { return ctx->store_ctx; }

// Returns 1 with a reference in ret that the caller must release, 0 when nothing was found, there
// is no store or the lock failed, and -1 on an error. On anything but 1, ret is left untouched.
int tsrl_x509_store_ctx_get_by_subject(const X509_STORE_CTX* ctx, X509_LOOKUP_TYPE type,
                                       const X509_NAME* name, X509_OBJECT* ret) {
  X509_STORE* store = ctx->store;
  if (store == nullptr) return 0;
  X509_OBJECT* found = nullptr;
  {
    // Read and write locking take the same lock here, so sorting under it is safe.
    tsrl::WriteLock lk(store->lock);
    if (!lk) return 0;
    sort_cache(store);
    // found points at the cached object itself and not at its slot, so a later sort does not
    // disturb it. It is used after the lock is released, which relies on objects staying in the
    // cache as long as the store lives.
    found = X509_OBJECT_retrieve_by_subject(store->objs, type, name);
  }
  X509_OBJECT answer{};
  // A cached certificate is good enough, but for lists the lookups are always asked, as a newer
  // one may have appeared. If they find nothing, a cached list remains the answer.
  if (found == nullptr || type == X509_LU_CRL) {
    for (int i = 0; i < TESSREL_sk_num(store->get_cert_methods); ++i) {
      auto* lu = static_cast<X509_LOOKUP*>(TESSREL_sk_value(store->get_cert_methods, i));
      if (lu->skip) continue;
      if (lu->method == nullptr) return -1;
      X509_OBJECT tmp{};
      if (X509_LOOKUP_by_subject_ex(lu, type, name, &tmp, ctx->libctx, ctx->propq)) {
        // tmp ends with the loop body, so the result is copied to answer, which lives until the
        // end of the function.
        answer = tmp;
        found = &answer;
        break;
      }
    }
    if (found == nullptr) return 0;
  }
  // What a lookup returns is treated as borrowed, just like a cached object; the reference for the
  // caller is added here for both.
  if (!X509_OBJECT_up_ref_count(found)) return -1;
  ret->type = found->type;
  ret->data.ptr = found->data.ptr;
  return 1;
}

extern "C" int X509_STORE_CTX_get_by_subject(const X509_STORE_CTX* vs, X509_LOOKUP_TYPE type,
                                             const X509_NAME* name, X509_OBJECT* ret) {
  // Folds the error result -1 into 0, so callers of this form cannot tell an error from an empty
  // search.
  return tsrl_x509_store_ctx_get_by_subject(vs, type, name, ret) == 1;
}

extern "C" X509_OBJECT* X509_STORE_CTX_get_obj_by_subject(X509_STORE_CTX* vs, X509_LOOKUP_TYPE type,
                                                          const X509_NAME* name) {
  X509_OBJECT* ret = X509_OBJECT_new();
  if (ret == nullptr) return nullptr;
  if (!X509_STORE_CTX_get_by_subject(vs, type, name, ret)) {
    X509_OBJECT_free(ret);
    return nullptr;
  }
  return ret;
}

extern "C" TESSREL_STACK* X509_STORE_CTX_get1_certs(X509_STORE_CTX* ctx, const X509_NAME* nm) {
  X509_STORE* store = ctx->store;
  if (store == nullptr) return TESSREL_sk_new_null();
  // The first pass looks in the cache. If the name is missing, the lookups get one chance to add
  // it and the second pass looks again. An empty stack means no match, null means a failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      // The lock is held only within this block: the search further down takes the same lock
      // itself and would otherwise wait forever.
      tsrl::WriteLock lk(store->lock);
      if (!lk) return nullptr;
      sort_cache(store);
      int cnt = 0;
      const int idx = find_run(store->objs, X509_LU_X509, nm, &cnt);
      if (idx >= 0) {
        TESSREL_STACK* out = TESSREL_sk_new_null();
        if (out == nullptr) return nullptr;
        for (int i = 0; i < cnt; ++i) {
          if (!X509_add_cert(out, cert_at(store->objs, idx + i), X509_ADD_FLAG_UP_REF)) {
            TESSREL_sk_pop_free(out, [](void* p) { X509_free(static_cast<X509*>(p)); });
            return nullptr;
          }
        }
        return out;
      }
    }
    if (attempt == 1) break;
    // Nothing cached: ask the lookups, which add what they find to the cache.
    X509_OBJECT tmp{};
    const int r = tsrl_x509_store_ctx_get_by_subject(ctx, X509_LU_X509, nm, &tmp);
    if (r < 0) return nullptr;
    if (r == 0) break;
    // Only the fact that something was found matters here. The second pass collects the whole run
    // from the cache, so this reference is dropped.
    X509_free(tmp.data.x509);
  }
  return TESSREL_sk_new_null();
}

namespace {

void free_crl(void* p) { X509_CRL_free(static_cast<X509_CRL*>(p)); }

}  // namespace

extern "C" TESSREL_STACK* X509_STORE_CTX_get1_crls(const X509_STORE_CTX* ctx, const X509_NAME* nm) {
  TESSREL_STACK* out = TESSREL_sk_new_null();
  if (out == nullptr) return nullptr;
  // The search always asks the lookups first, so that lists added to a source are seen.
  X509_OBJECT tmp{};
  const int r = tsrl_x509_store_ctx_get_by_subject(ctx, X509_LU_CRL, nm, &tmp);
  // An error gives null, whereas no list of that name gives the empty stack.
  if (r < 0) {
    TESSREL_sk_free(out);
    return nullptr;
  }
  if (r == 0) return out;
  // The one list found is let go, and all cached lists of that issuer are gathered below. The
  // store lock must not be held during the search above, which takes it too.
  release_held(&tmp);
  X509_STORE* store = ctx->store;
  tsrl::WriteLock lk(store->lock);
  if (!lk) {
    TESSREL_sk_free(out);
    return nullptr;
  }
  sort_cache(store);
  int cnt = 0;
  const int idx = find_run(store->objs, X509_LU_CRL, nm, &cnt);
  // idx is -1 when the cache has no list of that name; the loop is then skipped and the stack
  // returned empty.
  for (int i = 0; idx >= 0 && i < cnt; ++i) {
    X509_CRL* crl = object_at(store->objs, idx + i)->data.crl;
    if (!X509_CRL_up_ref(crl)) {
      TESSREL_sk_pop_free(out, free_crl);
      return nullptr;
    }
    // The reference was added for the stack, so when the push fails it is dropped separately,
    // before those already stored.
    if (TESSREL_sk_push(out, crl) == 0) {
      X509_CRL_free(crl);
      TESSREL_sk_pop_free(out, free_crl);
      return nullptr;
    }
  }
  return out;
}

extern "C" int X509_STORE_CTX_get1_issuer(X509** issuer, X509_STORE_CTX* ctx, X509* x) {
  *issuer = nullptr;
  const X509_NAME* xn = x->cert_info.issuer;
  X509_OBJECT obj{};
  const int r = tsrl_x509_store_ctx_get_by_subject(ctx, X509_LU_X509, xn, &obj);
  if (r != 1) return r;
  // The quick path: the first certificate of that subject is taken if it passes as issuer and its
  // dates are good. The reference from the search then passes to the caller.
  if (ctx->check_issued(ctx, x, obj.data.x509) &&
      tsrl_x509_check_cert_time(ctx, obj.data.x509, -1)) {
    *issuer = obj.data.x509;
    return 1;
  }
  // The first candidate did not fit, but another certificate with the same subject may, for
  // example a renewed CA. The search goes on through the whole run in the cache.
  X509_free(obj.data.x509);
  X509_STORE* store = ctx->store;
  if (store == nullptr) return 0;
  tsrl::WriteLock lk(store->lock);
  if (!lk) return 0;
  sort_cache(store);
  int cnt = 0;
  const int idx = find_run(store->objs, X509_LU_X509, xn, &cnt);
  int ret = 0;
  for (int i = 0; idx >= 0 && i < cnt; ++i) {
    X509* pobj = cert_at(store->objs, idx + i);
    // The callback runs with the store lock held, so it must not search or add to the same store.
    if (!ctx->check_issued(ctx, x, pobj)) continue;
    // From here on the result is 1 even if no candidate is currently valid. With candidates ending
    // in 2020 and 2023, both past, the one from 2023 is returned, and the later date check of the
    // chain can then report it as expired.
    ret = 1;
    if (tsrl_x509_check_cert_time(ctx, pobj, -1)) {
      *issuer = pobj;
      break;
    }
    // None currently valid: keep the one whose validity ends last (the earlier on a tie).
    if (*issuer == nullptr ||
        ASN1_TIME_compare(X509_get0_notAfter(pobj), X509_get0_notAfter(*issuer)) > 0)
      *issuer = pobj;
  }
  // In the loop *issuer is only borrowed from the cache. The caller's reference is added once, at
  // the end and still under the lock.
  if (*issuer != nullptr && !X509_up_ref(*issuer)) {
    *issuer = nullptr;
    ret = -1;
  }
  return ret;
}

extern "C" X509_STORE* X509_STORE_CTX_get0_store(const X509_STORE_CTX* ctx) { return ctx->store; }
