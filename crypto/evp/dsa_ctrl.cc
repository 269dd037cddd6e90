// DSA parameter-generation settings on a public-key context.
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "tessrel/params.h"

namespace {

// Returns 1 to go on, -2 when the context is null or not set up for a generation operation, and -1
// when its method is for another key type. A context without a method passes the key type test.
int dsa_paramgen_check(const EVP_PKEY_CTX* ctx) {
  if (ctx == nullptr || (ctx->operation & EVP_PKEY_OP_CLASS_GEN) == 0)
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  if (ctx->pmeth != nullptr && ctx->pmeth->pkey_id != EVP_PKEY_DSA) return -1;
  return 1;
}

// The check's code is returned unchanged, so callers can see -2 or -1. An omitted p1 is an end
// marker, which ends the list after p0.
int set_params(EVP_PKEY_CTX* ctx, TSRL_PARAM p0, TSRL_PARAM p1 = TSRL_PARAM_construct_end()) {
  if (const int ok = dsa_paramgen_check(ctx); ok != 1) return ok;
  TSRL_PARAM params[] = {p0, p1, TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(ctx, params);
}

}  // namespace

extern "C" {

int EVP_PKEY_CTX_set_dsa_paramgen_bits(EVP_PKEY_CTX* ctx, int nbits) {
  // Going through unsigned keeps the value within the width of int: with a 32-bit int, -1 becomes
  // 4294967295, not the largest size_t.
  size_t bits = static_cast<size_t>(static_cast<unsigned>(nbits));
  return set_params(ctx, TSRL_PARAM_construct_size_t("pbits", &bits));
}

int EVP_PKEY_CTX_set_dsa_paramgen_q_bits(EVP_PKEY_CTX* ctx, int qbits) {
  size_t bits = static_cast<size_t>(static_cast<unsigned>(qbits));
  return set_params(ctx, TSRL_PARAM_construct_size_t("qbits", &bits));
}

int EVP_PKEY_CTX_set_dsa_paramgen_md_props(EVP_PKEY_CTX* ctx, const char* md_name,
                                           const char* md_properties) {
  TSRL_PARAM digest = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(md_name), 0);
  // Without properties the entry is left out altogether, so no null string is passed on.
  if (md_properties == nullptr) return set_params(ctx, digest);
  return set_params(
      ctx, digest,
      TSRL_PARAM_construct_utf8_string("properties", const_cast<char*>(md_properties), 0));
}

int EVP_PKEY_CTX_set_dsa_paramgen_type(EVP_PKEY_CTX* ctx, const char* name) {
  return set_params(ctx, TSRL_PARAM_construct_utf8_string("type", const_cast<char*>(name), 0));
}

int EVP_PKEY_CTX_set_dsa_paramgen_gindex(EVP_PKEY_CTX* ctx, int gindex) {
  // The parameter points at this function's own argument, which lives until the call returns.
  return set_params(ctx, TSRL_PARAM_construct_int("gindex", &gindex));
}

int EVP_PKEY_CTX_set_dsa_paramgen_seed(EVP_PKEY_CTX* ctx, const unsigned char* seed,
                                       size_t seedlen) {
  return set_params(
      ctx, TSRL_PARAM_construct_octet_string("seed", const_cast<unsigned char*>(seed), seedlen));
}

int EVP_PKEY_CTX_set_dsa_paramgen_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  // Uses the numbered control instead of set_params, so dsa_paramgen_check does not run; the key
  // type and operation are passed along as arguments.
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN, 4099, 0,
                           const_cast<EVP_MD*>(md));
}

}  // extern "C"
