// The operations through the key's method, and the blinding objects of the private operations:
// the one of the task that made it, used without locks, and the one every other task shares.
#include "internal/bn.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/rsa.h"
#include "internal/threads.h"

extern "C" int RSA_public_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                                  int padding) {
  return tsrl::bridge::call(rsa->meth->rsa_pub_enc, flen, from, to, rsa, padding);
}
extern "C" int RSA_private_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                                   int padding) {
  return tsrl::bridge::call(rsa->meth->rsa_priv_enc, flen, from, to, rsa, padding);
}
extern "C" int RSA_public_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                                  int padding) {
  return tsrl::bridge::call(rsa->meth->rsa_pub_dec, flen, from, to, rsa, padding);
}
extern "C" int RSA_private_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                                   int padding) {
  return tsrl::bridge::call(rsa->meth->rsa_priv_dec, flen, from, to, rsa, padding);
}

extern "C" BN_BLINDING* RSA_setup_blinding(RSA* rsa, BN_CTX* in_ctx) {
  BN_CTX* ctx = in_ctx != nullptr ? in_ctx : BN_CTX_new_ex(rsa->libctx);
  if (ctx == nullptr) return nullptr;
  BN_BLINDING* ret = nullptr;
  BIGNUM* e_computed = nullptr;
  {
    tsrl::bn::CtxFrame frame(ctx);
    BIGNUM* r1 = BN_CTX_get(ctx);
    const BIGNUM* e = rsa->e;
    if (r1 == nullptr) {
      ERR_raise(ERR_LIB_RSA, ERR_R_BN_LIB);
    } else if (e == nullptr && (rsa->d == nullptr || rsa->p == nullptr || rsa->q == nullptr)) {
      ERR_raise(ERR_LIB_RSA, RSA_R_NO_PUBLIC_EXPONENT);
    } else {
      bool ok = true;
      if (e == nullptr) {
        // e' = d^-1 mod (p - 1)(q - 1) stands in for a missing public exponent.
        BIGNUM* r2 = BN_CTX_get(ctx);
        ok = r2 != nullptr && BN_sub(r1, rsa->p, BN_value_one()) &&
             BN_sub(r2, rsa->q, BN_value_one()) && BN_mul(r1, r1, r2, ctx) &&
             (e_computed = BN_mod_inverse(nullptr, rsa->d, r1, ctx)) != nullptr;
        e = e_computed;
      }
      if (ok) {
        tsrl::rsa::CtView n(rsa->n);
        ret =
            BN_BLINDING_create_param(nullptr, e, n.get(), ctx, rsa->meth->bn_mod_exp, rsa->mont_n);
        if (ret == nullptr)
          ERR_raise(ERR_LIB_RSA, ERR_R_BN_LIB);
        else
          BN_BLINDING_set_current_thread(ret);
      }
    }
  }
  BN_free(e_computed);
  if (in_ctx == nullptr) BN_CTX_free(ctx);
  return ret;
}

namespace {

// Creates *slot under the key's write lock when it is still missing; the caller holds no lock.
BN_BLINDING* ensure_blinding(RSA* rsa, BN_BLINDING** slot, BN_CTX* ctx) {
  tsrl::WriteLock lk(rsa->lock);
  if (!lk) return nullptr;
  if (*slot == nullptr) *slot = RSA_setup_blinding(rsa, ctx);
  return *slot;
}

}  // namespace

BN_BLINDING* rsa_get_blinding(RSA* rsa, int* local, BN_CTX* ctx) {
  BN_BLINDING* b;
  BN_BLINDING* mt;
  {
    tsrl::ReadLock lk(rsa->lock);
    if (!lk) return nullptr;
    b = rsa->blinding;
    mt = rsa->mt_blinding;
  }
  if (b == nullptr && (b = ensure_blinding(rsa, &rsa->blinding, ctx)) == nullptr) return nullptr;
  if (BN_BLINDING_is_current_thread(b)) {
    *local = 1;
    return b;
  }
  *local = 0;
  if (mt == nullptr) mt = ensure_blinding(rsa, &rsa->mt_blinding, ctx);
  return mt;
}

extern "C" int RSA_blinding_on(RSA* rsa, BN_CTX* ctx) {
  // The new object first: one that cannot be made must not leave the key without blinding.
  BN_BLINDING* b = RSA_setup_blinding(rsa, ctx);
  if (b == nullptr) return 0;
  BN_BLINDING_free(rsa->blinding);
  rsa->blinding = b;
  rsa->flags |= RSA_FLAG_BLINDING;
  rsa->flags &= ~RSA_FLAG_NO_BLINDING;
  return 1;
}

extern "C" void RSA_blinding_off(RSA* rsa) {
  BN_BLINDING_free(rsa->blinding);
  rsa->blinding = nullptr;
  rsa->flags &= ~RSA_FLAG_BLINDING;
  rsa->flags |= RSA_FLAG_NO_BLINDING;
}
