// The public-key methods an engine hands out beyond the per-NID queries: the ASN.1 methods found
// by PEM name, and the freeing of both kinds of method when the engine goes.
#include <cstring>

#include "internal/asn1_ameth.h"
#include "internal/bridge.h"
#include "internal/engine.h"
#include "internal/threads.h"
#include "tessrel/ameth.h"
#include "tessrel/evp.h"
#include "tessrel/o_str.h"

namespace {

// The engine's ASN.1 method for a NID, asked of its selector without recording an error.
const EVP_PKEY_ASN1_METHOD* asn1_meth_of(ENGINE* e, int nid) {
  EVP_PKEY_ASN1_METHOD* m = nullptr;
  if (e->pkey_asn1_meths == nullptr) return nullptr;
  if (!tsrl::bridge::call(e->pkey_asn1_meths, e, &m, static_cast<const int**>(nullptr), nid))
    return nullptr;
  return m;
}

// A PEM name of exactly len characters equal to str regardless of case.
bool pem_name_is(const EVP_PKEY_ASN1_METHOD* m, const char* str, int len) {
  return m != nullptr && m->pem_str != nullptr &&
         static_cast<int>(std::strlen(m->pem_str)) == len &&
         TESSREL_strncasecmp(m->pem_str, str, static_cast<size_t>(len)) == 0;
}

struct FindStr {
  const char* str;
  int len;
  ENGINE* e;
  const EVP_PKEY_ASN1_METHOD* ameth;
};

void find_str_in_pile(int nid, TESSREL_STACK* engines, ENGINE* /*def*/, void* arg) {
  auto* f = static_cast<FindStr*>(arg);
  if (f->ameth != nullptr) return;
  for (int i = 0; i < TESSREL_sk_num(engines); i++) {
    auto* e = static_cast<ENGINE*>(TESSREL_sk_value(engines, i));
    const EVP_PKEY_ASN1_METHOD* m = asn1_meth_of(e, nid);
    if (pem_name_is(m, f->str, f->len)) {
      f->e = e;
      f->ameth = m;
      return;
    }
  }
}

// Asks a selector for its NID list and frees every object it hands out for them.
template <typename Obj, typename Sel, typename Free>
void free_handed_out(ENGINE* e, Sel sel, Free free_fn) {
  if (sel == nullptr) return;
  const int* nids = nullptr;
  const int n = tsrl::bridge::call(sel, e, static_cast<Obj**>(nullptr), &nids, 0);
  for (int i = 0; i < n; i++) {
    Obj* obj = nullptr;
    if (tsrl::bridge::call(sel, e, &obj, static_cast<const int**>(nullptr), nids[i]) &&
        obj != nullptr)
      free_fn(obj);
  }
}

}  // namespace

void engine_pkey_meths_free(ENGINE* e) {
  free_handed_out<EVP_PKEY_METHOD>(e, e->pkey_meths, EVP_PKEY_meth_free);
}

void engine_pkey_asn1_meths_free(ENGINE* e) {
  free_handed_out<EVP_PKEY_ASN1_METHOD>(e, e->pkey_asn1_meths, EVP_PKEY_asn1_free);
}

extern "C" {

const EVP_PKEY_ASN1_METHOD* ENGINE_get_pkey_asn1_meth_str(ENGINE* e, const char* str, int len) {
  if (e == nullptr || str == nullptr || e->pkey_asn1_meths == nullptr) return nullptr;
  if (len == -1) len = static_cast<int>(std::strlen(str));
  const int* nids = nullptr;
  const int n = tsrl::bridge::call(e->pkey_asn1_meths, e,
                                   static_cast<EVP_PKEY_ASN1_METHOD**>(nullptr), &nids, 0);
  for (int i = 0; i < n; i++) {
    const EVP_PKEY_ASN1_METHOD* m = asn1_meth_of(e, nids[i]);
    if (pem_name_is(m, str, len)) return m;
  }
  return nullptr;
}

const EVP_PKEY_ASN1_METHOD* ENGINE_pkey_asn1_find_str(ENGINE** pe, const char* str, int len) {
  if (pe != nullptr) *pe = nullptr;
  CRYPTO_RWLOCK* lock = engine_lock_init();
  if (lock == nullptr) return nullptr;
  if (str == nullptr) return nullptr;
  if (len == -1) len = static_cast<int>(std::strlen(str));
  FindStr f{str, len, nullptr, nullptr};
  {
    tsrl::ReadLock lk(lock);
    if (!lk) return nullptr;
    engine_table_doall(engine_pkey_asn1_meths_table(), find_str_in_pile, &f);
    if (f.e != nullptr) tsrl::refcount_add(&f.e->struct_ref, 1);
  }
  if (pe != nullptr) *pe = f.e;
  return f.ameth;
}

}  // extern "C"
