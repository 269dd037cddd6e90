// The extra primes of a multi-prime key (RFC 8017 section 3.2): their records, the products
// of the primes before each one, and the largest prime count for a modulus size.
#include "internal/bn.h"
#include "internal/mem.h"
#include "internal/rsa.h"

RSA_PRIME_INFO* tsrl_rsa_multip_info_new() {
  auto* pinfo = static_cast<RSA_PRIME_INFO*>(TSRL_zalloc(sizeof(RSA_PRIME_INFO)));
  if (pinfo == nullptr) return nullptr;
  if ((pinfo->r = BN_secure_new()) == nullptr || (pinfo->d = BN_secure_new()) == nullptr ||
      (pinfo->t = BN_secure_new()) == nullptr || (pinfo->pp = BN_secure_new()) == nullptr) {
    tsrl_rsa_multip_info_free(pinfo);
    return nullptr;
  }
  return pinfo;
}

void tsrl_rsa_multip_info_free_ex(RSA_PRIME_INFO* pinfo) {
  if (pinfo == nullptr) return;
  // The prime, its exponent and coefficient belong to the caller.
  BN_clear_free(pinfo->pp);
  TSRL_free(pinfo);
}

void tsrl_rsa_multip_info_free(RSA_PRIME_INFO* pinfo) {
  if (pinfo == nullptr) return;
  BN_clear_free(pinfo->r);
  BN_clear_free(pinfo->d);
  BN_clear_free(pinfo->t);
  tsrl_rsa_multip_info_free_ex(pinfo);
}

int tsrl_rsa_multip_calc_product(RSA* rsa) {
  int ex_primes = tsrl::sk_num(rsa->prime_infos);
  if (ex_primes <= 0) return 0;
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  const BIGNUM* p1 = rsa->p;
  const BIGNUM* p2 = rsa->q;
  int ret = 1;
  for (int i = 0; ret && i < ex_primes; ++i) {
    RSA_PRIME_INFO* pinfo = tsrl::sk_value(rsa->prime_infos, i);
    if (pinfo->pp == nullptr && (pinfo->pp = BN_secure_new()) == nullptr) ret = 0;
    if (ret && !BN_mul(pinfo->pp, p1, p2, ctx)) ret = 0;
    p1 = pinfo->pp;
    p2 = pinfo->r;
  }
  BN_CTX_free(ctx);
  return ret;
}

int tsrl_rsa_multip_cap(int bits) {
  if (bits < 1024) return 2;
  if (bits < 4096) return 3;
  if (bits < 8192) return 4;
  return 5;
}
