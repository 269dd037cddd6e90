// Diffie-Hellman method tables made by callers, and the opener's default method.
#include "internal/dh.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"

namespace {

// Keeps the default DH method and lets callers build their own method tables. A table from
// DH_meth_new starts zeroed, takes its hooks through setters that just store the pointer, and is
// put to use with DH_set_default_method or DH_set_method. DH objects hold only a pointer to their
// table, so it must outlive each object that uses it. A table owns its name string but not its
// app_data.
TSRL_OPENER_STATIC(const DH_METHOD*, g_default_dh_method, nullptr);

}  // namespace

extern "C" {

const DH_METHOD* DH_get_default_method(void) {
  const DH_METHOD* m = *g_default_dh_method;
  return m != nullptr ? m : DH_builtin_method();
}

// Null brings back the built-in method. Existing keys keep their table, because the default is
// read only when a key is created.
void DH_set_default_method(const DH_METHOD* meth) { *g_default_dh_method = meth; }

DH_METHOD* DH_meth_new(const char* name, int flags) {
  auto* dhm = static_cast<DH_METHOD*>(TSRL_zalloc(sizeof(DH_METHOD)));
  if (dhm == nullptr) return nullptr;
  dhm->flags = flags;
  dhm->name = TSRL_strdup(name);
  if (dhm->name == nullptr) {
    TSRL_free(dhm);
    return nullptr;
  }
  return dhm;
}

void DH_meth_free(DH_METHOD* dhm) {
  if (dhm == nullptr) return;
  TSRL_free(dhm->name);
  TSRL_free(dhm);
}

DH_METHOD* DH_meth_dup(const DH_METHOD* dhm) {
  auto* ret = static_cast<DH_METHOD*>(TSRL_malloc(sizeof(DH_METHOD)));
  if (ret == nullptr) return nullptr;
  *ret = *dhm;
  // The structure copy left ret pointing at the source's name. It needs its own string, or freeing
  // both tables would free one string twice.
  ret->name = TSRL_strdup(dhm->name);
  if (ret->name == nullptr) {
    TSRL_free(ret);
    return nullptr;
  }
  return ret;
}

const char* DH_meth_get0_name(const DH_METHOD* dhm) { return dhm->name; }

// The new string is made before the old one is freed, so a failed allocation leaves the old name
// in place, and passing the table's current name works.
int DH_meth_set1_name(DH_METHOD* dhm, const char* name) {
  char* copy = TSRL_strdup(name);
  if (copy == nullptr) return 0;
  TSRL_free(dhm->name);
  dhm->name = copy;
  return 1;
}

int DH_meth_get_flags(const DH_METHOD* dhm) { return dhm->flags; }
int DH_meth_set_flags(DH_METHOD* dhm, int flags) {
  dhm->flags = flags;
  return 1;
}

void* DH_meth_get0_app_data(const DH_METHOD* dhm) { return dhm->app_data; }
// The pointer is only stored: DH_meth_free does not free it, and DH_meth_dup gives the copy the
// same pointer.
int DH_meth_set0_app_data(DH_METHOD* dhm, void* app_data) {
  dhm->app_data = static_cast<char*>(app_data);
  return 1;
}

int (*DH_meth_get_generate_key(const DH_METHOD* dhm))(DH*) { return dhm->generate_key; }
int DH_meth_set_generate_key(DH_METHOD* dhm, int (*generate_key)(DH*)) {
  dhm->generate_key = generate_key;
  return 1;
}

int (*DH_meth_get_compute_key(const DH_METHOD* dhm))(unsigned char*, const BIGNUM*, DH*) {
  return dhm->compute_key;
}
int DH_meth_set_compute_key(DH_METHOD* dhm,
                            int (*compute_key)(unsigned char*, const BIGNUM*, DH*)) {
  dhm->compute_key = compute_key;
  return 1;
}

int (*DH_meth_get_bn_mod_exp(const DH_METHOD* dhm))(const DH*, BIGNUM*, const BIGNUM*,
                                                    const BIGNUM*, const BIGNUM*, BN_CTX*,
                                                    BN_MONT_CTX*) {
  return dhm->bn_mod_exp;
}
int DH_meth_set_bn_mod_exp(DH_METHOD* dhm,
                           int (*bn_mod_exp)(const DH*, BIGNUM*, const BIGNUM*, const BIGNUM*,
                                             const BIGNUM*, BN_CTX*, BN_MONT_CTX*)) {
  dhm->bn_mod_exp = bn_mod_exp;
  return 1;
}

int (*DH_meth_get_init(const DH_METHOD* dhm))(DH*) { return dhm->init; }
int DH_meth_set_init(DH_METHOD* dhm, int (*init)(DH*)) {
  dhm->init = init;
  return 1;
}

int (*DH_meth_get_finish(const DH_METHOD* dhm))(DH*) { return dhm->finish; }
int DH_meth_set_finish(DH_METHOD* dhm, int (*finish)(DH*)) {
  dhm->finish = finish;
  return 1;
}

int (*DH_meth_get_generate_params(const DH_METHOD* dhm))(DH*, int, int, BN_GENCB*) {
  return dhm->generate_params;
}
int DH_meth_set_generate_params(DH_METHOD* dhm, int (*generate_params)(DH*, int, int, BN_GENCB*)) {
  dhm->generate_params = generate_params;
  return 1;
}

}  // extern "C"
