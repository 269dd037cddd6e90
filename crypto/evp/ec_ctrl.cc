// Elliptic-curve settings on a public-key context: the curve and encoding of generation, and the
// ECDH derivation parameters.
#include <climits>

#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "tessrel/params.h"

namespace {

// ECDH settings take two paths. Cofactor mode, KDF output length and UKM pass ecdh_check() and
// travel as named parameters through the strict calls; curve, encoding, KDF type and digest go as
// numbered controls to EVP_PKEY_CTX_ctrl(), along with the key type and operation they apply to.
// On the parameter path -2 means an unsupported command or, in two setters, a value out of range.
int ecdh_check(const EVP_PKEY_CTX* ctx) {
  if (ctx == nullptr || (ctx->operation & EVP_PKEY_OP_DERIVE) == 0)
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  // The key type is compared only for a context that has a method table and no keymgmt.
  if (ctx->keymgmt == nullptr && ctx->pmeth != nullptr && ctx->pmeth->pkey_id != EVP_PKEY_EC)
    return -1;
  return 1;
}

int not_supported(int ret) { return TSRL_FAIL(ret, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED); }

int set_strict(EVP_PKEY_CTX* ctx, TSRL_PARAM param) {
  // The array and the value it points to live on the stack, which is enough because they are used
  // only during this call.
  TSRL_PARAM params[] = {param, TSRL_PARAM_construct_end()};
  const int ret = evp_pkey_ctx_set_params_strict(ctx, params);
  return ret == -2 ? not_supported(-2) : ret;
}

}  // namespace

extern "C" {

int EVP_PKEY_CTX_set_ecdh_cofactor_mode(EVP_PKEY_CTX* ctx, int mode) {
  if (const int ok = ecdh_check(ctx); ok != 1) return ok;
  if (mode < -1 || mode > 1) return -2;
  return set_strict(ctx, TSRL_PARAM_construct_int("ecdh-cofactor-mode", &mode));
}

int EVP_PKEY_CTX_get_ecdh_cofactor_mode(EVP_PKEY_CTX* ctx) {
  if (const int ok = ecdh_check(ctx); ok != 1) return ok;
  // Stays -1, and so reads as failure, if the call succeeds without writing a mode.
  int mode = -1;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_int("ecdh-cofactor-mode", &mode),
                         TSRL_PARAM_construct_end()};
  const int ret = evp_pkey_ctx_get_params_strict(ctx, params);
  if (ret == -2) return not_supported(-2);
  // The setter accepts -1 as a mode, but here -1 is always a failure: an answer of -1 or 2 ends up
  // the same.
  return ret == 1 && (mode == 0 || mode == 1) ? mode : -1;
}

int EVP_PKEY_CTX_set_ecdh_kdf_outlen(EVP_PKEY_CTX* ctx, int len) {
  if (const int ok = ecdh_check(ctx); ok != 1) return ok;
  if (len <= 0) return -2;
  size_t outlen = static_cast<size_t>(len);
  return set_strict(ctx, TSRL_PARAM_construct_size_t("kdf-outlen", &outlen));
}

int EVP_PKEY_CTX_get_ecdh_kdf_outlen(EVP_PKEY_CTX* ctx, int* plen) {
  if (const int ok = ecdh_check(ctx); ok != 1) return ok;
  // SIZE_MAX is above INT_MAX, so a length that was never filled in fails the range check below
  // and *plen is left alone.
  size_t outlen = SIZE_MAX;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("kdf-outlen", &outlen),
                         TSRL_PARAM_construct_end()};
  const int ret = evp_pkey_ctx_get_params_strict(ctx, params);
  if (ret == -2) return not_supported(-2);
  if (ret != 1 || outlen > static_cast<size_t>(INT_MAX)) return -1;
  *plen = static_cast<int>(outlen);
  return 1;
}

// Takes the caller's buffer on success: the provider keeps a copy of its own.
int EVP_PKEY_CTX_set0_ecdh_kdf_ukm(EVP_PKEY_CTX* ctx, unsigned char* ukm, int len) {
  if (const int ok = ecdh_check(ctx); ok != 1) return ok;
  if (len < 0) return -1;
  const int ret =
      set_strict(ctx, TSRL_PARAM_construct_octet_string("kdf-ukm", ukm, static_cast<size_t>(len)));
  // On any other result the buffer still belongs to the caller. Since it is released here, it must
  // come from the matching allocator.
  if (ret == 1) TSRL_free(ukm);
  return ret;
}

int EVP_PKEY_CTX_get0_ecdh_kdf_ukm(EVP_PKEY_CTX* ctx, unsigned char** pukm) {
  if (const int ok = ecdh_check(ctx); ok != 1) return ok;
  void* p = nullptr;
  // Asks for a pointer instead of a copy, so the caller borrows the bytes and must not free them.
  TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_ptr("kdf-ukm", &p, 0),
                         TSRL_PARAM_construct_end()};
  const int ret = evp_pkey_ctx_get_params_strict(ctx, params);
  if (ret == -2) return not_supported(-2);
  // The length is the return value, and one above INT_MAX would not fit the int.
  if (ret != 1 || params[0].return_size > static_cast<size_t>(INT_MAX)) return -1;
  *pukm = static_cast<unsigned char*>(p);
  return static_cast<int>(params[0].return_size);
}

// The control wrappers.
int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX* ctx, int nid) {
  // The SM2 constant serves as both curve and key type; any other nid is sent as an EC curve.
  const int keytype = nid == EVP_PKEY_SM2 ? EVP_PKEY_SM2 : EVP_PKEY_EC;
  return EVP_PKEY_CTX_ctrl(ctx, keytype, EVP_PKEY_OP_CLASS_GEN, 4097, nid, nullptr);
}
int EVP_PKEY_CTX_set_ec_param_enc(EVP_PKEY_CTX* ctx, int param_enc) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_OP_CLASS_GEN, 4098, param_enc, nullptr);
}
int EVP_PKEY_CTX_set_ecdh_kdf_type(EVP_PKEY_CTX* ctx, int kdf) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_OP_DERIVE, 4100, kdf, nullptr);
}
int EVP_PKEY_CTX_get_ecdh_kdf_type(EVP_PKEY_CTX* ctx) {
  // Uses the setter's control number, with -2 in place of a KDF type as the query.
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_OP_DERIVE, 4100, -2, nullptr);
}
int EVP_PKEY_CTX_set_ecdh_kdf_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_OP_DERIVE, 4101, 0, const_cast<EVP_MD*>(md));
}
int EVP_PKEY_CTX_get_ecdh_kdf_md(EVP_PKEY_CTX* ctx, const EVP_MD** pmd) {
  // Unlike the KDF type, the digest has a control number of its own for reading.
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_OP_DERIVE, 4102, 0, pmd);
}

}  // extern "C"
