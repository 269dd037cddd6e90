// Lookup method records made by applications: a name and the operation slots, each with its
// setter and getter.
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/x509_vfy.h"

// Builds a zeroed lookup method record around a private copy of its name, then lets the
// application fill the operation slots one by one through generated setters and read them back
// through the matching getters. A slot that was not set reads back as null. The caller owns the
// record and ends it with X509_LOOKUP_meth_free, which releases the name copy too.
extern "C" X509_LOOKUP_METHOD* X509_LOOKUP_meth_new(const char* name) {
  auto* m = static_cast<X509_LOOKUP_METHOD*>(TSRL_zalloc(sizeof(X509_LOOKUP_METHOD)));
  if (m == nullptr) return nullptr;
  // A record is not handed out without its name: if the copy fails, the record is freed again.
  if ((m->name = TSRL_strdup(name)) == nullptr) {
    TSRL_free(m);
    return nullptr;
  }
  return m;
}

extern "C" void X509_LOOKUP_meth_free(X509_LOOKUP_METHOD* method) {
  if (method == nullptr) return;
  TSRL_free(method->name);
  TSRL_free(method);
}

// The slot name is pasted into both function names; m must not be null, and setting a slot again
// replaces its function.
#define TSRL_METH_SLOT(slot, type)                                             \
  extern "C" int X509_LOOKUP_meth_set_##slot(X509_LOOKUP_METHOD* m, type fn) { \
    m->slot = fn;                                                              \
    return 1;                                                                  \
  }                                                                            \
  extern "C" type X509_LOOKUP_meth_get_##slot(const X509_LOOKUP_METHOD* m) { return m->slot; }
TSRL_METH_SLOT(new_item, X509_LOOKUP_new_item_fn)
TSRL_METH_SLOT(free, X509_LOOKUP_free_fn)
TSRL_METH_SLOT(init, X509_LOOKUP_init_fn)
TSRL_METH_SLOT(shutdown, X509_LOOKUP_shutdown_fn)
TSRL_METH_SLOT(ctrl, X509_LOOKUP_ctrl_fn)
TSRL_METH_SLOT(get_by_subject, X509_LOOKUP_get_by_subject_fn)
TSRL_METH_SLOT(get_by_issuer_serial, X509_LOOKUP_get_by_issuer_serial_fn)
TSRL_METH_SLOT(get_by_fingerprint, X509_LOOKUP_get_by_fingerprint_fn)
TSRL_METH_SLOT(get_by_alias, X509_LOOKUP_get_by_alias_fn)
#undef TSRL_METH_SLOT
