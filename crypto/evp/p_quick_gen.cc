// Generation by name: the group of a parameter or key generation, and one-call key generation.
#include <cstdarg>
#include <cstddef>

#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/scope_exit.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"

namespace {

// Either operation bit passes, so a parameter or key generation has to be initialised on the
// context before the group name can be set or read.
bool is_gen_op(const EVP_PKEY_CTX* ctx) {
  return (ctx->operation & (EVP_PKEY_OP_PARAMGEN | EVP_PKEY_OP_KEYGEN)) != 0;
}

bool named(const char* type, const char* name) { return TESSREL_strcasecmp(type, name) == 0; }

// The key types that take no further argument.
constexpr const char* kPlainTypes[] = {"ED25519", "X25519", "ED448", "X448", "SM2"};

}  // namespace

extern "C" {

int EVP_PKEY_CTX_set_group_name(EVP_PKEY_CTX* ctx, const char* name) {
  if (ctx == nullptr || !is_gen_op(ctx))
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  // A missing name gives -1 with no error raised here, distinct from the -2 of a context that is
  // not generating.
  if (name == nullptr) return -1;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(name), 0),
                         TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(ctx, params);
}

int EVP_PKEY_CTX_get_group_name(EVP_PKEY_CTX* ctx, char* name, size_t namelen) {
  if (ctx == nullptr || !is_gen_op(ctx))
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  if (name == nullptr) return -1;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("group", name, namelen),
                         TSRL_PARAM_construct_end()};
  // A provider that does not report the group leaves the parameter untouched: that is no answer.
  return EVP_PKEY_CTX_get_params(ctx, params) > 0 && TSRL_PARAM_modified(&params[0]) ? 1 : -1;
}

// The type decides what is read from args: one size_t for RSA, one char* for EC, nothing for the
// plain types. The caller must pass exactly that type, so an RSA size is written as size_t{2048};
// a bare 2048 is an int, which va_arg must not read as a size_t.
EVP_PKEY* EVP_PKEY_Q_vkeygen(TSRL_LIB_CTX* libctx, const char* propq, const char* type,
                             va_list args) {
  if (type == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(libctx, type, propq);
  if (ctx == nullptr) return nullptr;
  const auto free_ctx = tsrl::scope_exit([ctx] { EVP_PKEY_CTX_free(ctx); });
  if (EVP_PKEY_keygen_init(ctx) <= 0) return nullptr;
  // Declared outside the RSA branch because the parameter keeps its address, which is read only at
  // EVP_PKEY_CTX_set_params below.
  size_t bits = 0;
  // Both entries start as terminators, so a plain type sends an empty list and the other two
  // overwrite only the first.
  TSRL_PARAM params[] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  if (named(type, "RSA")) {
    bits = va_arg(args, size_t);
    params[0] = TSRL_PARAM_construct_size_t("bits", &bits);
  } else if (named(type, "EC")) {
    params[0] = TSRL_PARAM_construct_utf8_string("group", va_arg(args, char*), 0);
  } else {
    bool plain = false;
    for (const char* t : kPlainTypes) plain = plain || named(type, t);
    // An unknown type that still got a context is refused here; free_ctx releases the context on
    // this and every later return.
    if (!plain) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_PASSED_INVALID_ARGUMENT);
  }
  EVP_PKEY* pkey = nullptr;
  // The parameters must be set after the keygen init and before the generation that uses them.
  if (EVP_PKEY_CTX_set_params(ctx, params) <= 0 || EVP_PKEY_generate(ctx, &pkey) <= 0)
    return nullptr;
  return pkey;
}

EVP_PKEY* EVP_PKEY_Q_keygen(TSRL_LIB_CTX* libctx, const char* propq, const char* type, ...) {
  va_list args;
  va_start(args, type);
  EVP_PKEY* pkey = EVP_PKEY_Q_vkeygen(libctx, propq, type, args);
  va_end(args);
  return pkey;
}

}  // extern "C"
