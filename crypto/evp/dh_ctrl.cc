// Diffie-Hellman settings on a public-key context: parameter-generation and derivation
// parameters, and the control wrappers of the legacy method.
#include <climits>

#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "tessrel/params.h"

namespace {

// Operation mask shared by the setters that go through set_one and by EVP_PKEY_CTX_set_dh_nid.
constexpr int kGen = EVP_PKEY_OP_CLASS_GEN;

// 1: go on; -2: not an operation this setter serves; -1: a legacy context of another key type.
int dh_check(const EVP_PKEY_CTX* ctx, int operations) {
  // One shared bit is enough to pass, so a mask covering several operations accepts a context set
  // up for any one of them. A null context takes the same -2 exit, which keeps the dereferences
  // below valid.
  if (ctx == nullptr || (ctx->operation & operations) == 0)
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  // The key type is compared only when there is no keymgmt but there is a pmeth. A context with a
  // keymgmt passes whatever its key type, and its parameters are judged later by the strict call.
  if (ctx->keymgmt == nullptr && ctx->pmeth != nullptr && ctx->pmeth->pkey_id != EVP_PKEY_DH &&
      ctx->pmeth->pkey_id != EVP_PKEY_DHX)
    return -1;
  return 1;
}

// Sends a single parameter once dh_check agrees. The parameter refers to the caller's variable by
// address, so that variable must live until this returns; the setters below meet this by passing
// the address of their own argument or local.
int set_one(EVP_PKEY_CTX* ctx, int operations, TSRL_PARAM param) {
  if (const int ok = dh_check(ctx, operations); ok != 1) return ok;
  // The end marker is what terminates the array, since no element count is passed along.
  TSRL_PARAM params[] = {param, TSRL_PARAM_construct_end()};
  return evp_pkey_ctx_set_params_strict(ctx, params);
}

int not_supported(int ret) { return TSRL_FAIL(ret, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED); }

}  // namespace

extern "C" {

int EVP_PKEY_CTX_set_dh_paramgen_generator(EVP_PKEY_CTX* ctx, int gen) {
  return set_one(ctx, kGen, TSRL_PARAM_construct_int("safeprime-generator", &gen));
}

int EVP_PKEY_CTX_set_dh_paramgen_gindex(EVP_PKEY_CTX* ctx, int gindex) {
  return set_one(ctx, kGen, TSRL_PARAM_construct_int("gindex", &gindex));
}

int EVP_PKEY_CTX_set_dh_paramgen_seed(EVP_PKEY_CTX* ctx, const unsigned char* seed,
                                      size_t seedlen) {
  // The cast only fits the constructor's non-const pointer type. The seed must stay readable for
  // the whole call.
  return set_one(
      ctx, kGen,
      TSRL_PARAM_construct_octet_string("seed", const_cast<unsigned char*>(seed), seedlen));
}

int EVP_PKEY_CTX_set_dh_paramgen_prime_len(EVP_PKEY_CTX* ctx, int pbits) {
  // Going through unsigned avoids sign extension: with a 32-bit int and 64-bit size_t, -1 becomes
  // 4294967295 rather than SIZE_MAX, while 2048 stays 2048.
  size_t bits = static_cast<size_t>(static_cast<unsigned>(pbits));
  return set_one(ctx, kGen, TSRL_PARAM_construct_size_t("pbits", &bits));
}

int EVP_PKEY_CTX_set_dh_paramgen_subprime_len(EVP_PKEY_CTX* ctx, int qbits) {
  size_t bits = static_cast<size_t>(static_cast<unsigned>(qbits));
  return set_one(ctx, kGen, TSRL_PARAM_construct_size_t("qbits", &bits));
}

int EVP_PKEY_CTX_set_dh_pad(EVP_PKEY_CTX* ctx, int pad) {
  // Tests only the operation, not the legacy key type that dh_check would also compare.
  if (ctx == nullptr || (ctx->operation & EVP_PKEY_OP_DERIVE) == 0) return not_supported(-2);
  unsigned upad = static_cast<unsigned>(pad);
  TSRL_PARAM params[] = {TSRL_PARAM_construct_uint("pad", &upad), TSRL_PARAM_construct_end()};
  return evp_pkey_ctx_set_params_strict(ctx, params);
}

int EVP_PKEY_CTX_set_dh_kdf_outlen(EVP_PKEY_CTX* ctx, int len) {
  if (const int ok = dh_check(ctx, EVP_PKEY_OP_DERIVE); ok != 1) return ok;
  // Zero and negative lengths give -2 without raising an error here, and never reach the
  // conversion to size_t.
  if (len <= 0) return -2;
  size_t outlen = static_cast<size_t>(len);
  TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("kdf-outlen", &outlen),
                         TSRL_PARAM_construct_end()};
  const int ret = evp_pkey_ctx_set_params_strict(ctx, params);
  return ret == -2 ? not_supported(-2) : ret;
}

int EVP_PKEY_CTX_get_dh_kdf_outlen(EVP_PKEY_CTX* ctx, int* len) {
  if (const int ok = dh_check(ctx, EVP_PKEY_OP_DERIVE); ok != 1) return ok;
  // Starts above INT_MAX so that a call which reports success but leaves the value untouched fails
  // the range check below instead of returning a made-up length.
  size_t outlen = SIZE_MAX;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("kdf-outlen", &outlen),
                         TSRL_PARAM_construct_end()};
  const int ret = evp_pkey_ctx_get_params_strict(ctx, params);
  // A -2 from the strict call becomes -1 here, whereas the setter keeps -2. A -2 from this getter
  // therefore comes from dh_check.
  if (ret == -2) return not_supported(-1);
  if (ret != 1 || outlen > static_cast<size_t>(INT_MAX)) return -1;
  *len = static_cast<int>(outlen);
  return 1;
}

// Takes the caller's buffer on success: the provider keeps a copy of its own.
int EVP_PKEY_CTX_set0_dh_kdf_ukm(EVP_PKEY_CTX* ctx, unsigned char* ukm, int len) {
  // Comes before the cast to size_t, where -1 would turn into SIZE_MAX.
  if (len < 0) return -1;
  if (const int ok = dh_check(ctx, EVP_PKEY_OP_DERIVE); ok != 1) return ok;
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string("kdf-ukm", ukm, static_cast<size_t>(len)),
      TSRL_PARAM_construct_end()};
  const int ret = evp_pkey_ctx_set_params_strict(ctx, params);
  if (ret == -2) return not_supported(-2);
  // Ownership moves only when the result is 1, and the caller's pointer is dangling from then on.
  // After any other result the caller still owns the buffer and must free it.
  if (ret == 1) TSRL_free(ukm);
  return ret;
}

// Returns the length and stores the pointer in *pukm. Zero is therefore a successful empty result,
// failures are negative, and *pukm is left unwritten on failure.
int EVP_PKEY_CTX_get0_dh_kdf_ukm(EVP_PKEY_CTX* ctx, unsigned char** pukm) {
  if (const int ok = dh_check(ctx, EVP_PKEY_OP_DERIVE); ok != 1) return ok;
  void* p = nullptr;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_ptr("kdf-ukm", &p, 0),
                         TSRL_PARAM_construct_end()};
  const int ret = evp_pkey_ctx_get_params_strict(ctx, params);
  if (ret == -2) return not_supported(-1);
  // The length has to fit the int return value; a larger one would not survive the cast.
  if (ret != 1 || params[0].return_size > static_cast<size_t>(INT_MAX)) return -1;
  *pukm = static_cast<unsigned char*>(p);
  return static_cast<int>(params[0].return_size);
}

// The control wrappers.
int EVP_PKEY_CTX_set_dh_paramgen_type(EVP_PKEY_CTX* ctx, int typ) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN, 4101, typ, nullptr);
}
// Accepts the wider kGen mask, while the type wrapper above is limited to parameter generation.
int EVP_PKEY_CTX_set_dh_nid(EVP_PKEY_CTX* ctx, int nid) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, kGen, 4111, nid, nullptr);
}
int EVP_PKEY_CTX_set_dh_rfc5114(EVP_PKEY_CTX* ctx, int gen) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DHX, EVP_PKEY_OP_PARAMGEN, 4099, gen, nullptr);
}
int EVP_PKEY_CTX_set_dhx_rfc5114(EVP_PKEY_CTX* ctx, int gen) {
  return EVP_PKEY_CTX_set_dh_rfc5114(ctx, gen);
}
int EVP_PKEY_CTX_set_dh_kdf_type(EVP_PKEY_CTX* ctx, int kdf) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DHX, EVP_PKEY_OP_DERIVE, 4102, kdf, nullptr);
}
// Uses the same command number as the setter, with -2 in place of a type to mark a query. Passing
// -2 to the setter would make this identical call.
int EVP_PKEY_CTX_get_dh_kdf_type(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DHX, EVP_PKEY_OP_DERIVE, 4102, -2, nullptr);
}
int EVP_PKEY_CTX_set0_dh_kdf_oid(EVP_PKEY_CTX* ctx, ASN1_OBJECT* oid) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DHX, EVP_PKEY_OP_DERIVE, 4109, 0, oid);
}
int EVP_PKEY_CTX_get0_dh_kdf_oid(EVP_PKEY_CTX* ctx, ASN1_OBJECT** oid) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DHX, EVP_PKEY_OP_DERIVE, 4110, 0, oid);
}
// The control call takes a plain void pointer, so const has to be cast away. The getter needs no
// cast because pmd itself points to a writable pointer.
int EVP_PKEY_CTX_set_dh_kdf_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DHX, EVP_PKEY_OP_DERIVE, 4103, 0, const_cast<EVP_MD*>(md));
}
int EVP_PKEY_CTX_get_dh_kdf_md(EVP_PKEY_CTX* ctx, const EVP_MD** pmd) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DHX, EVP_PKEY_OP_DERIVE, 4104, 0, pmd);
}

}  // extern "C"
