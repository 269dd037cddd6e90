// The final steps of the older sign and verify calls: the digest context's hash signed or
// checked with a key through a public-key operation context.
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/evp.h"

namespace {

// Finishes the digest into md. A context marked for in-place finalisation is finished itself;
// otherwise a copy is, so the caller may go on updating (the caller's context only when the
// copy fails).
bool final_digest(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* mdlen) {
  if (EVP_MD_CTX_test_flags(ctx, EVP_MD_CTX_FLAG_FINALISE))
    return EVP_DigestFinal_ex(ctx, md, mdlen) != 0;
  EVP_MD_CTX* tmp = EVP_MD_CTX_new();
  if (tmp == nullptr) return TSRL_FAIL(false, ERR_LIB_EVP, ERR_R_EVP_LIB);
  auto free_tmp = tsrl::scope_exit([&] { EVP_MD_CTX_free(tmp); });
  EVP_MD_CTX* target = EVP_MD_CTX_copy_ex(tmp, ctx) ? tmp : ctx;
  return EVP_DigestFinal_ex(target, md, mdlen) != 0;
}

// A public-key context for the key, started by init and given the digest context's digest.
EVP_PKEY_CTX* started(EVP_MD_CTX* ctx, EVP_PKEY* pkey, TSRL_LIB_CTX* libctx, const char* propq,
                      int (*init)(EVP_PKEY_CTX*)) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(libctx, pkey, propq);
  if (pctx != nullptr && init(pctx) > 0 &&
      EVP_PKEY_CTX_set_signature_md(pctx, EVP_MD_CTX_get0_md(ctx)) > 0)
    return pctx;
  EVP_PKEY_CTX_free(pctx);
  return nullptr;
}

}  // namespace

extern "C" int EVP_SignFinal_ex(EVP_MD_CTX* ctx, unsigned char* sigret, unsigned int* siglen,
                                EVP_PKEY* pkey, TSRL_LIB_CTX* libctx, const char* propq) {
  *siglen = 0;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> m;
  unsigned int m_len = 0;
  if (!final_digest(ctx, m, &m_len)) return 0;
  const int size = EVP_PKEY_get_size(pkey);
  if (size <= 0) return 0;
  EVP_PKEY_CTX* pctx = started(ctx, pkey, libctx, propq, EVP_PKEY_sign_init);
  if (pctx == nullptr) return 0;
  auto free_pctx = tsrl::scope_exit([&] { EVP_PKEY_CTX_free(pctx); });
  auto sltmp = static_cast<size_t>(size);
  if (EVP_PKEY_sign(pctx, sigret, &sltmp, m, m_len) <= 0) return 0;
  *siglen = static_cast<unsigned int>(sltmp);
  return 1;
}

extern "C" int EVP_SignFinal(EVP_MD_CTX* ctx, unsigned char* sigret, unsigned int* siglen,
                             EVP_PKEY* pkey) {
  return EVP_SignFinal_ex(ctx, sigret, siglen, pkey, nullptr, nullptr);
}

extern "C" int EVP_VerifyFinal_ex(EVP_MD_CTX* ctx, const unsigned char* sigbuf, unsigned int siglen,
                                  EVP_PKEY* pkey, TSRL_LIB_CTX* libctx, const char* propq) {
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> m;
  unsigned int m_len = 0;
  if (!final_digest(ctx, m, &m_len)) return 0;
  EVP_PKEY_CTX* pctx = started(ctx, pkey, libctx, propq, EVP_PKEY_verify_init);
  if (pctx == nullptr) return -1;
  const int r = EVP_PKEY_verify(pctx, sigbuf, siglen, m, m_len);
  EVP_PKEY_CTX_free(pctx);
  return r;
}

extern "C" int EVP_VerifyFinal(EVP_MD_CTX* ctx, const unsigned char* sigbuf, unsigned int siglen,
                               EVP_PKEY* pkey) {
  return EVP_VerifyFinal_ex(ctx, sigbuf, siglen, pkey, nullptr, nullptr);
}
