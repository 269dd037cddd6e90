// Method tables: creation, copying and the accessors of each slot.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/rsa.h"

// Hands out zeroed RSA_METHOD records, so a slot that was never set reads as null, and lets a
// caller fill them one slot at a time. A record owns its name: creation, copying and renaming each
// store a private duplicate, which is released with the record. Function pointers and app_data are
// held as plain values that are copied but not freed here.
extern "C" RSA_METHOD* RSA_meth_new(const char* name, int flags) {
  auto* meth = static_cast<RSA_METHOD*>(TSRL_zalloc(sizeof(RSA_METHOD)));
  if (meth == nullptr) return nullptr;
  meth->flags = flags;
  meth->name = TSRL_strdup(name);
  if (meth->name == nullptr) {
    TSRL_free(meth);
    return nullptr;
  }
  return meth;
}

// Frees the name before the record that points to it. The app_data pointer is left alone, so its
// owner must release it.
extern "C" void RSA_meth_free(RSA_METHOD* meth) {
  if (meth == nullptr) return;
  TSRL_free(meth->name);
  TSRL_free(meth);
}

extern "C" RSA_METHOD* RSA_meth_dup(const RSA_METHOD* meth) {
  auto* ret = static_cast<RSA_METHOD*>(TSRL_malloc(sizeof(RSA_METHOD)));
  if (ret == nullptr) return nullptr;
  std::memcpy(ret, meth, sizeof(*ret));
  // The byte copy above also copied the source's name pointer. It is replaced at once, since two
  // records sharing one string would free it twice.
  ret->name = TSRL_strdup(meth->name);
  if (ret->name == nullptr) {
    TSRL_free(ret);
    return nullptr;
  }
  return ret;
}

extern "C" const char* RSA_meth_get0_name(const RSA_METHOD* meth) { return meth->name; }

extern "C" int RSA_meth_set1_name(RSA_METHOD* meth, const char* name) {
  // Duplicating before the free keeps the old name intact on failure, and lets name point into the
  // current one.
  char* tmp = TSRL_strdup(name);
  if (tmp == nullptr) return 0;
  TSRL_free(meth->name);
  meth->name = tmp;
  return 1;
}

extern "C" int RSA_meth_get_flags(const RSA_METHOD* meth) { return meth->flags; }
extern "C" int RSA_meth_set_flags(RSA_METHOD* meth, int flags) {
  meth->flags = flags;
  return 1;
}
extern "C" void* RSA_meth_get0_app_data(const RSA_METHOD* meth) { return meth->app_data; }
extern "C" int RSA_meth_set0_app_data(RSA_METHOD* meth, void* app_data) {
  meth->app_data = app_data;
  return 1;
}

// Expands to one getter and setter pair: pub_enc gives RSA_meth_get_pub_enc and
// RSA_meth_set_pub_enc on rsa_pub_enc.
#define TSRL_RSA_METH_SLOT(Name, field, Type)                                         \
  extern "C" Type RSA_meth_get_##Name(const RSA_METHOD* meth) { return meth->field; } \
  extern "C" int RSA_meth_set_##Name(RSA_METHOD* meth, Type fn) {                     \
    meth->field = fn;                                                                 \
    return 1;                                                                         \
  }

TSRL_RSA_METH_SLOT(pub_enc, rsa_pub_enc, RSA_meth_crypt_fn)
TSRL_RSA_METH_SLOT(pub_dec, rsa_pub_dec, RSA_meth_crypt_fn)
TSRL_RSA_METH_SLOT(priv_enc, rsa_priv_enc, RSA_meth_crypt_fn)
TSRL_RSA_METH_SLOT(priv_dec, rsa_priv_dec, RSA_meth_crypt_fn)
TSRL_RSA_METH_SLOT(mod_exp, rsa_mod_exp, RSA_meth_mod_exp_fn)
TSRL_RSA_METH_SLOT(bn_mod_exp, bn_mod_exp, RSA_meth_bn_mod_exp_fn)
TSRL_RSA_METH_SLOT(init, init, RSA_meth_key_fn)
TSRL_RSA_METH_SLOT(finish, finish, RSA_meth_key_fn)
TSRL_RSA_METH_SLOT(sign, rsa_sign, RSA_meth_sign_fn)
TSRL_RSA_METH_SLOT(verify, rsa_verify, RSA_meth_verify_fn)
TSRL_RSA_METH_SLOT(keygen, rsa_keygen, RSA_meth_keygen_fn)
TSRL_RSA_METH_SLOT(multi_prime_keygen, rsa_multi_prime_keygen, RSA_meth_multi_prime_keygen_fn)
