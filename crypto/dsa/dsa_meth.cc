// DSA method tables made by callers, and the opener's default method.
#include "internal/dsa.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"

namespace {

// Holds the default DSA method and lets callers build method tables of their own. A table comes
// from DSA_meth_new or DSA_meth_dup, is filled through the set calls, and reaches keys through
// DSA_set_method or as the default. Keys keep a plain pointer to it, so it has to outlive them,
// and a changed slot takes effect in them at once.
TSRL_OPENER_STATIC(const DSA_METHOD*, g_default_dsa_method, nullptr);

}  // namespace

extern "C" {

const DSA_METHOD* DSA_get_default_method(void) {
  const DSA_METHOD* m = *g_default_dsa_method;
  // Null stands for the built-in table, so DSA_set_default_method(nullptr) restores it.
  return m != nullptr ? m : DSA_builtin_method();
}

// Records read the default when they are created, so existing keys keep their method.
void DSA_set_default_method(const DSA_METHOD* meth) { *g_default_dsa_method = meth; }

DSA_METHOD* DSA_meth_new(const char* name, int flags) {
  // Zeroing leaves the hooks null. Null paramgen and keygen slots lead to the built-in generators,
  // and null init and finish hooks are skipped.
  auto* dsam = static_cast<DSA_METHOD*>(TSRL_zalloc(sizeof(DSA_METHOD)));
  if (dsam == nullptr) return nullptr;
  dsam->flags = flags;
  dsam->name = TSRL_strdup(name);
  if (dsam->name == nullptr) {
    TSRL_free(dsam);
    return nullptr;
  }
  return dsam;
}

void DSA_meth_free(DSA_METHOD* dsam) {
  if (dsam == nullptr) return;
  // The name is the table's own copy; app_data is not freed here and stays with the caller.
  TSRL_free(dsam->name);
  TSRL_free(dsam);
}

DSA_METHOD* DSA_meth_dup(const DSA_METHOD* dsam) {
  auto* ret = static_cast<DSA_METHOD*>(TSRL_malloc(sizeof(DSA_METHOD)));
  if (ret == nullptr) return nullptr;
  *ret = *dsam;
  // The struct copy still shares the old name, and freeing both tables would then free one string
  // twice. app_data does stay shared.
  ret->name = TSRL_strdup(dsam->name);
  if (ret->name == nullptr) {
    TSRL_free(ret);
    return nullptr;
  }
  return ret;
}

const char* DSA_meth_get0_name(const DSA_METHOD* dsam) { return dsam->name; }

int DSA_meth_set1_name(DSA_METHOD* dsam, const char* name) {
  // Copying before freeing means that a failed allocation changes nothing, and that name may be
  // the table's own current name.
  char* copy = TSRL_strdup(name);
  if (copy == nullptr) return 0;
  TSRL_free(dsam->name);
  dsam->name = copy;
  return 1;
}

int DSA_meth_get_flags(const DSA_METHOD* dsam) { return dsam->flags; }
int DSA_meth_set_flags(DSA_METHOD* dsam, int flags) {
  dsam->flags = flags;
  return 1;
}

void* DSA_meth_get0_app_data(const DSA_METHOD* dsam) { return dsam->app_data; }
int DSA_meth_set0_app_data(DSA_METHOD* dsam, void* app_data) {
  dsam->app_data = app_data;
  return 1;
}

// The first parameter list belongs to the getter, the trailing one to the hook it returns; the
// getters below read the same way.
DSA_SIG* (*DSA_meth_get_sign(const DSA_METHOD* dsam))(const unsigned char*, int, DSA*) {
  return dsam->dsa_do_sign;
}
int DSA_meth_set_sign(DSA_METHOD* dsam, DSA_SIG* (*fn)(const unsigned char*, int, DSA*)) {
  dsam->dsa_do_sign = fn;
  return 1;
}

int (*DSA_meth_get_sign_setup(const DSA_METHOD* dsam))(DSA*, BN_CTX*, BIGNUM**, BIGNUM**) {
  return dsam->dsa_sign_setup;
}
int DSA_meth_set_sign_setup(DSA_METHOD* dsam, int (*fn)(DSA*, BN_CTX*, BIGNUM**, BIGNUM**)) {
  dsam->dsa_sign_setup = fn;
  return 1;
}

int (*DSA_meth_get_verify(const DSA_METHOD* dsam))(const unsigned char*, int, DSA_SIG*, DSA*) {
  return dsam->dsa_do_verify;
}
int DSA_meth_set_verify(DSA_METHOD* dsam, int (*fn)(const unsigned char*, int, DSA_SIG*, DSA*)) {
  dsam->dsa_do_verify = fn;
  return 1;
}

int (*DSA_meth_get_mod_exp(const DSA_METHOD* dsam))(DSA*, BIGNUM*, const BIGNUM*, const BIGNUM*,
                                                    const BIGNUM*, const BIGNUM*, const BIGNUM*,
                                                    BN_CTX*, BN_MONT_CTX*) {
  return dsam->dsa_mod_exp;
}
int DSA_meth_set_mod_exp(DSA_METHOD* dsam,
                         int (*fn)(DSA*, BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*,
                                   const BIGNUM*, const BIGNUM*, BN_CTX*, BN_MONT_CTX*)) {
  dsam->dsa_mod_exp = fn;
  return 1;
}

int (*DSA_meth_get_bn_mod_exp(const DSA_METHOD* dsam))(DSA*, BIGNUM*, const BIGNUM*, const BIGNUM*,
                                                       const BIGNUM*, BN_CTX*, BN_MONT_CTX*) {
  return dsam->bn_mod_exp;
}
// Built-in key generation does not pass through this hook: tsrl_dsa_generate_public_key calls
// BN_mod_exp directly.
int DSA_meth_set_bn_mod_exp(DSA_METHOD* dsam, int (*fn)(DSA*, BIGNUM*, const BIGNUM*, const BIGNUM*,
                                                        const BIGNUM*, BN_CTX*, BN_MONT_CTX*)) {
  dsam->bn_mod_exp = fn;
  return 1;
}

int (*DSA_meth_get_init(const DSA_METHOD* dsam))(DSA*) { return dsam->init; }
// The hook runs at the end of record creation, where 0 makes creation fail, and again when
// DSA_set_method installs the table.
int DSA_meth_set_init(DSA_METHOD* dsam, int (*fn)(DSA*)) {
  dsam->init = fn;
  return 1;
}

int (*DSA_meth_get_finish(const DSA_METHOD* dsam))(DSA*) { return dsam->finish; }
// The hook also runs when init has just returned 0, since that path ends in DSA_free, so it must
// cope with a partly prepared key.
int DSA_meth_set_finish(DSA_METHOD* dsam, int (*fn)(DSA*)) {
  dsam->finish = fn;
  return 1;
}

int (*DSA_meth_get_paramgen(const DSA_METHOD* dsam))(DSA*, int, const unsigned char*, int, int*,
                                                     unsigned long*, BN_GENCB*) {
  return dsam->dsa_paramgen;
}
// The hook has to store the domain in the record and fill the counter and h outputs itself.
int DSA_meth_set_paramgen(DSA_METHOD* dsam, int (*fn)(DSA*, int, const unsigned char*, int, int*,
                                                      unsigned long*, BN_GENCB*)) {
  dsam->dsa_paramgen = fn;
  return 1;
}

int (*DSA_meth_get_keygen(const DSA_METHOD* dsam))(DSA*) { return dsam->dsa_keygen; }
// DSA_generate_key returns this hook's result directly, without validating the domain or raising
// dirty_cnt.
int DSA_meth_set_keygen(DSA_METHOD* dsam, int (*fn)(DSA*)) {
  dsam->dsa_keygen = fn;
  return 1;
}

}  // extern "C"
