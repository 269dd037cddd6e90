// The public ECDSA entries, which go through the key's method table, and the built-in table's
// entries: the DER layers of sign and verify, and the routes to the curve method's arithmetic.
#include <cstring>

#include "crypto/ec/ec_local.h"
#include "internal/bridge.h"
#include "internal/ecdsa.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"

// Signs and verifies ECDSA through two tables in turn. ECDSA_sign enters the key's method table;
// the built-in entry there, tsrl_ecdsa_sign, calls ECDSA_do_sign_ex, which goes through the key's
// table again and reaches the curve method by way of tsrl_ecdsa_sign_sig. Verification follows the
// same path. Because the DER layer calls the public entry, a key whose table replaces only
// sign_sig or verify_sig still gets the DER handling.
int tsrl_ecdsa_sign_setup(EC_KEY* eckey, BN_CTX* ctx, BIGNUM** kinvp, BIGNUM** rp) {
  if (eckey->group->meth->ecdsa_sign_setup == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_CURVE_DOES_NOT_SUPPORT_ECDSA);
  return eckey->group->meth->ecdsa_sign_setup(eckey, ctx, kinvp, rp);
}

ECDSA_SIG* tsrl_ecdsa_sign_sig(const unsigned char* dgst, int dlen, const BIGNUM* in_kinv,
                               const BIGNUM* in_r, EC_KEY* eckey) {
  if (eckey->group->meth->ecdsa_sign_sig == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_CURVE_DOES_NOT_SUPPORT_ECDSA);
  return eckey->group->meth->ecdsa_sign_sig(dgst, dlen, in_kinv, in_r, eckey);
}

int tsrl_ecdsa_verify_sig(const unsigned char* dgst, int dgst_len, const ECDSA_SIG* sig,
                          EC_KEY* eckey) {
  // A curve without ECDSA could not check the signature: an error, not a bad signature.
  if (eckey->group->meth->ecdsa_verify_sig == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_EC, EC_R_CURVE_DOES_NOT_SUPPORT_ECDSA);
  return eckey->group->meth->ecdsa_verify_sig(dgst, dgst_len, sig, eckey);
}

int tsrl_ecdsa_sign(int /*type*/, const unsigned char* dgst, int dlen, unsigned char* sig,
                    unsigned int* siglen, const BIGNUM* kinv, const BIGNUM* r, EC_KEY* eckey) {
  // The nonce counts as the caller's only when both halves are given.
  const bool caller_nonce = kinv != nullptr && r != nullptr;
  // A null sig without a caller's nonce is a size query: it reports the ECDSA_size upper bound and
  // signs nothing. With a nonce the signature is really computed, and a null sig then yields its
  // exact length.
  if (sig == nullptr && !caller_nonce) {
    *siglen = static_cast<unsigned int>(ECDSA_size(eckey));
    return 1;
  }
  ECDSA_SIG* s = ECDSA_do_sign_ex(dgst, dlen, kinv, r, eckey);
  if (s == nullptr) {
    *siglen = 0;
    return 0;
  }
  auto release = tsrl::scope_exit([&] { ECDSA_SIG_free(s); });
  // The caller's buffer holds ECDSA_size bytes; a replaced signer's values that would not fit
  // are refused rather than written past it.
  const int len = sig == nullptr
                      ? i2d_ECDSA_SIG(s, nullptr)
                      : tsrl_ecdsa_sig_to_der(s, sig, static_cast<size_t>(ECDSA_size(eckey)));
  // Negative when encoding fails or the result exceeds the buffer; the length is zeroed so that
  // the caller does not use a stale one.
  if (len < 0) {
    *siglen = 0;
    return 0;
  }
  *siglen = static_cast<unsigned int>(len);
  return 1;
}

// Returns -1 for a signature that cannot be parsed or is not exact DER, and otherwise passes on
// the result of ECDSA_do_verify.
int tsrl_ecdsa_verify(int /*type*/, const unsigned char* dgst, int dgst_len,
                      const unsigned char* sigbuf, int sig_len, EC_KEY* eckey) {
  ECDSA_SIG* s = ECDSA_SIG_new();
  if (s == nullptr) return -1;
  unsigned char* der = nullptr;
  int derlen = -1;
  // Captured by reference, so it frees what s and der hold at exit, including changes the decoder
  // makes to s.
  auto release = tsrl::scope_exit([&] {
    ECDSA_SIG_free(s);
    if (der != nullptr) TSRL_free(der);
  });
  // The decoder advances the pointer it is given, so it works on a copy and sigbuf stays at the
  // start for the comparison.
  const unsigned char* p = sigbuf;
  if (sig_len < 0 || d2i_ECDSA_SIG(&s, &p, sig_len) == nullptr) return -1;
  // Only the exact DER encoding, with nothing after it, is accepted.
  derlen = i2d_ECDSA_SIG(s, &der);
  // A 72-byte signature with one extra byte has sig_len 73 but derlen 72 and is refused. Since
  // sig_len is not negative here, a failed encoding also differs from it, and memcmp never sees a
  // negative length.
  if (derlen != sig_len || std::memcmp(sigbuf, der, static_cast<size_t>(derlen)) != 0) return -1;
  return ECDSA_do_verify(dgst, dgst_len, s, eckey);
}

extern "C" {

ECDSA_SIG* ECDSA_do_sign(const unsigned char* dgst, int dlen, EC_KEY* eckey) {
  return ECDSA_do_sign_ex(dgst, dlen, nullptr, nullptr, eckey);
}

// Null kinv and rp, as ECDSA_do_sign passes them, mean that no precomputed nonce is supplied.
ECDSA_SIG* ECDSA_do_sign_ex(const unsigned char* dgst, int dlen, const BIGNUM* kinv,
                            const BIGNUM* rp, EC_KEY* eckey) {
  if (eckey->meth->sign_sig == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_OPERATION_NOT_SUPPORTED);
  return tsrl::bridge::call(eckey->meth->sign_sig, dgst, dlen, kinv, rp, eckey);
}

int ECDSA_sign(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
               unsigned int* siglen, EC_KEY* eckey) {
  return ECDSA_sign_ex(type, dgst, dlen, sig, siglen, nullptr, nullptr, eckey);
}

int ECDSA_sign_ex(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
                  unsigned int* siglen, const BIGNUM* kinv, const BIGNUM* rp, EC_KEY* eckey) {
  if (eckey->meth->sign == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_OPERATION_NOT_SUPPORTED);
  return tsrl::bridge::call(eckey->meth->sign, type, dgst, dlen, sig, siglen, kinv, rp, eckey);
}

// Yields the kinv and rp pair that the _ex signing calls accept; each pair must serve one
// signature only, because reusing a nonce for another digest reveals the private key.
int ECDSA_sign_setup(EC_KEY* eckey, BN_CTX* ctx, BIGNUM** kinv, BIGNUM** rp) {
  if (eckey->meth->sign_setup == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_OPERATION_NOT_SUPPORTED);
  return tsrl::bridge::call(eckey->meth->sign_setup, eckey, ctx, kinv, rp);
}

// An unsupported operation gives -1, which keeps it apart from 0, the answer for a signature that
// does not match.
int ECDSA_do_verify(const unsigned char* dgst, int dgst_len, const ECDSA_SIG* sig, EC_KEY* eckey) {
  if (eckey->meth->verify_sig == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_EC, EC_R_OPERATION_NOT_SUPPORTED);
  return tsrl::bridge::call(eckey->meth->verify_sig, dgst, dgst_len, sig, eckey);
}

// Callers have to test for 1, since -1 is also true as a condition.
int ECDSA_verify(int type, const unsigned char* dgst, int dgst_len, const unsigned char* sigbuf,
                 int sig_len, EC_KEY* eckey) {
  if (eckey->meth->verify == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_EC, EC_R_OPERATION_NOT_SUPPORTED);
  return tsrl::bridge::call(eckey->meth->verify, type, dgst, dgst_len, sigbuf, sig_len, eckey);
}

}  // extern "C"
