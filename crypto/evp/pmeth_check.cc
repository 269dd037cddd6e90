// Key checks on a public-key context: the key management's validation of the context's key on
// the provider path, the legacy method's check slots otherwise.
#include "internal/asn1_ameth.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"

namespace {

constexpr int kFullCheck = 0;
constexpr int kQuickCheck = 1;

using LegacyCheck = int (*EVP_PKEY_METHOD::*)(EVP_PKEY*);
using AmethCheck = int (*EVP_PKEY_ASN1_METHOD::*)(const EVP_PKEY*);

// -1 sends a legacy context to the legacy path.
int try_provided_check(EVP_PKEY_CTX* ctx, int selection, int checktype) {
  if (ctx->keymgmt == nullptr) return -1;
  EVP_KEYMGMT* km = ctx->keymgmt;
  void* keydata = evp_pkey_export_to_provider(ctx->pkey, ctx->libctx, &km, ctx->propquery);
  if (keydata == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  // A key management that cannot validate offers no check for its keys.
  if (km->validate == nullptr)
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  return evp_keymgmt_validate(km, keydata, selection, checktype);
}

int run_check(EVP_PKEY_CTX* ctx, int selection, int checktype, LegacyCheck slot, AmethCheck aslot) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_KEY_SET);
  if (const int r = try_provided_check(ctx, selection, checktype); r != -1) return r;
  // The legacy path: the operation method's check, else the key's ASN.1 method's.
  const EVP_PKEY* pk = ctx->pkey;
  if (slot != nullptr && pk->type != EVP_PKEY_NONE) {
    if (ctx->pmeth != nullptr && ctx->pmeth->*slot != nullptr)
      return tsrl::bridge::call(ctx->pmeth->*slot, ctx->pkey);
    if (pk->asn1_method != nullptr && pk->asn1_method->*aslot != nullptr)
      return tsrl::bridge::call(pk->asn1_method->*aslot, pk);
  }
  return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
}

}  // namespace

int evp_pkey_public_check_combined(EVP_PKEY_CTX* ctx, int checktype) {
  return run_check(ctx, EVP_SEL_PUBLIC, checktype, &EVP_PKEY_METHOD::public_check,
                   &EVP_PKEY_ASN1_METHOD::pkey_public_check);
}

int evp_pkey_param_check_combined(EVP_PKEY_CTX* ctx, int checktype) {
  return run_check(ctx, EVP_SEL_ALL_PARAMS, checktype, &EVP_PKEY_METHOD::param_check,
                   &EVP_PKEY_ASN1_METHOD::pkey_param_check);
}

extern "C" {

int EVP_PKEY_check(EVP_PKEY_CTX* ctx) {
  return run_check(ctx, EVP_SEL_KEYPAIR, kFullCheck, &EVP_PKEY_METHOD::check,
                   &EVP_PKEY_ASN1_METHOD::pkey_check);
}
int EVP_PKEY_pairwise_check(EVP_PKEY_CTX* ctx) { return EVP_PKEY_check(ctx); }
int EVP_PKEY_public_check(EVP_PKEY_CTX* ctx) {
  return evp_pkey_public_check_combined(ctx, kFullCheck);
}
int EVP_PKEY_public_check_quick(EVP_PKEY_CTX* ctx) {
  return evp_pkey_public_check_combined(ctx, kQuickCheck);
}
int EVP_PKEY_param_check(EVP_PKEY_CTX* ctx) {
  return evp_pkey_param_check_combined(ctx, kFullCheck);
}
int EVP_PKEY_param_check_quick(EVP_PKEY_CTX* ctx) {
  return evp_pkey_param_check_combined(ctx, kQuickCheck);
}
int EVP_PKEY_private_check(EVP_PKEY_CTX* ctx) {
  return run_check(ctx, EVP_SEL_PRIVATE, kFullCheck, nullptr, nullptr);
}

}  // extern "C"
