// SRP computations of RFC 5054 section 2.6 with SHA-1: u, k, x, A, B and the premaster secrets
// of client and server, and the checks of received values.
#include <cstring>
#include <memory>

#include "crypto/srp/srp_local.h"
#include "internal/bn.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "internal/srp.h"
#include "tessrel/evp.h"

namespace {

constexpr int kShaLen = 20;

struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<BN_CTX, CtxFree>;

// SHA1(PAD(x) || PAD(y)), both padded to the length of N. x and y must lie below N; k hashes N
// itself, which only that caller may pass (allow_n).
BIGNUM* srp_Calc_xy(const BIGNUM* x, const BIGNUM* y, const BIGNUM* N, TSRL_LIB_CTX* libctx,
                    const char* propq, bool allow_n) {
  if (x == nullptr || y == nullptr || N == nullptr) return nullptr;
  const int cx = BN_ucmp(x, N);
  const int cy = BN_ucmp(y, N);
  if (cx > 0 || cy > 0 || (!allow_n && (cx == 0 || cy == 0)) || BN_is_negative(x) ||
      BN_is_negative(y))
    return nullptr;
  const int numN = ffc_num_bytes(N);
  auto* tmp = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(numN) * 2));
  if (tmp == nullptr) return nullptr;
  std::unique_ptr<EVP_MD, MdFree> sha1(EVP_MD_fetch(libctx, "SHA1", propq));
  unsigned char digest[kShaLen];
  BIGNUM* res = nullptr;
  if (sha1 != nullptr && BN_bn2binpad(x, tmp, numN) >= 0 &&
      BN_bn2binpad(y, tmp + numN, numN) >= 0 &&
      EVP_Digest(tmp, static_cast<size_t>(numN) * 2, digest, nullptr, sha1.get(), nullptr))
    res = BN_bin2bn(digest, sizeof(digest), nullptr);
  TSRL_free(tmp);
  return res;
}

BIGNUM* srp_Calc_k(const BIGNUM* N, const BIGNUM* g, TSRL_LIB_CTX* libctx, const char* propq) {
  return srp_Calc_xy(N, g, N, libctx, propq, true);
}

// A non-owning constant-time view of a secret exponent.
struct CtView {
  explicit CtView(const BIGNUM* a) : bn(BN_new()) {
    if (bn != nullptr) BN_with_flags(bn, a, BN_FLG_CONSTTIME);
  }
  ~CtView() { BN_free(bn); }
  CtView(const CtView&) = delete;
  CtView& operator=(const CtView&) = delete;
  BIGNUM* bn;
};

struct MontFree {
  void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};
using MontPtr = std::unique_ptr<BN_MONT_CTX, MontFree>;

// Words of a SHA-1 value as a number: x and u lie below 2^160.
constexpr int kWordBits = static_cast<int>(sizeof(BN_ULONG) * 8);
constexpr int kShaWords = (kShaLen * 8 + kWordBits - 1) / kWordBits;

// The width of x: a SHA-1 value's, or x's own for a caller's larger x.
int x_width(const BIGNUM* x) { return x->top > kShaWords ? x->top : kShaWords; }

// r = a at exactly the given number of words (a must fit), so that the operations that follow
// take a time that depends on that width only, not on a's leading zero words.
bool set_width(BIGNUM* r, const BIGNUM* a, int words) {
  if (a->top > words || bn_wexpand(r, words) == nullptr) return false;
  for (int i = 0; i < words; ++i) r->d[i] = i < a->top ? a->d[i] : 0;
  r->top = words;
  r->neg = 0;
  BN_set_flags(r, BN_FLG_CONSTTIME);
  return true;
}

// r = a + u x at a width set by the lengths of a and u alone, for a secret exponent.
bool secret_exponent(BIGNUM* r, const BIGNUM* a, const BIGNUM* u, const BIGNUM* x, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* xw = BN_CTX_get(ctx);
  BIGNUM* ux = BN_CTX_get(ctx);
  BIGNUM* aw = BN_CTX_get(ctx);
  BIGNUM* uxw = BN_CTX_get(ctx);
  if (uxw == nullptr || !set_width(xw, x, x_width(x)) || !bn_mul_fixed_top(ux, u, xw, ctx))
    return false;
  // One more word than either term takes the carry of the sum.
  const int words = (a->top > ux->top ? a->top : ux->top) + 1;
  if (!set_width(aw, a, words) || !set_width(uxw, ux, words) || !set_width(r, aw, words))
    return false;
  bn_add_words(r->d, aw->d, uxw->d, words);
  BN_clear(xw);
  BN_clear(ux);
  BN_clear(aw);
  BN_clear(uxw);
  return true;
}

}  // namespace

BIGNUM* tsrl_srp_calc_x_width(const BIGNUM* s, size_t width, const char* user, const char* pass,
                              TSRL_LIB_CTX* libctx, const char* propq) {
  if (s == nullptr || user == nullptr || pass == nullptr) return nullptr;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctxt(EVP_MD_CTX_new());
  std::unique_ptr<EVP_MD, MdFree> sha1(EVP_MD_fetch(libctx, "SHA1", propq));
  if (ctxt == nullptr || sha1 == nullptr) return nullptr;
  const size_t own = static_cast<size_t>(ffc_num_bytes(s));
  const size_t slen = width > own ? width : own;
  auto* cs = static_cast<unsigned char*>(TSRL_malloc(slen > 0 ? slen : 1));
  if (cs == nullptr) return nullptr;
  unsigned char dig[kShaLen];
  BIGNUM* res = nullptr;
  // x = SHA1(s || SHA1(I || ":" || P))
  if (EVP_DigestInit_ex(ctxt.get(), sha1.get(), nullptr) &&
      EVP_DigestUpdate(ctxt.get(), user, std::strlen(user)) &&
      EVP_DigestUpdate(ctxt.get(), ":", 1) &&
      EVP_DigestUpdate(ctxt.get(), pass, std::strlen(pass)) &&
      EVP_DigestFinal_ex(ctxt.get(), dig, nullptr) &&
      EVP_DigestInit_ex(ctxt.get(), sha1.get(), nullptr) &&
      BN_bn2binpad(s, cs, static_cast<int>(slen)) >= 0 && EVP_DigestUpdate(ctxt.get(), cs, slen) &&
      EVP_DigestUpdate(ctxt.get(), dig, sizeof(dig)) &&
      EVP_DigestFinal_ex(ctxt.get(), dig, nullptr))
    res = BN_bin2bn(dig, sizeof(dig), nullptr);
  TSRL_free(cs);
  return res;
}

extern "C" {

BIGNUM* SRP_Calc_u_ex(const BIGNUM* A, const BIGNUM* B, const BIGNUM* N, TSRL_LIB_CTX* libctx,
                      const char* propq) {
  // A or B of 0 (mod N) would fix the premaster secret whatever the password.
  if (A == nullptr || B == nullptr || N == nullptr || !SRP_Verify_A_mod_N(A, N) ||
      !SRP_Verify_B_mod_N(B, N))
    return nullptr;
  return srp_Calc_xy(A, B, N, libctx, propq, false);
}

BIGNUM* SRP_Calc_u(const BIGNUM* A, const BIGNUM* B, const BIGNUM* N) {
  return SRP_Calc_u_ex(A, B, N, nullptr, nullptr);
}

BIGNUM* SRP_Calc_server_key(const BIGNUM* A, const BIGNUM* v, const BIGNUM* u, const BIGNUM* b,
                            const BIGNUM* N) {
  if (u == nullptr || A == nullptr || v == nullptr || b == nullptr || N == nullptr) return nullptr;
  if (!SRP_Verify_A_mod_N(A, N)) return nullptr;
  CtxPtr bn_ctx(BN_CTX_new());
  MontPtr mont(BN_MONT_CTX_new());
  BIGNUM* vu = BN_new();
  BIGNUM* base = BN_new();
  BIGNUM* An = BN_new();
  BIGNUM* Am = BN_new();
  BIGNUM* S = BN_new();
  CtView bv(b);
  CtView vv(v);
  // S = (A v^u)^b mod N, with v^u and the product at N's width: v is as secret as b.
  bool ok = bn_ctx != nullptr && mont != nullptr && vu != nullptr && base != nullptr &&
            An != nullptr && Am != nullptr && S != nullptr && bv.bn != nullptr &&
            vv.bn != nullptr && BN_MONT_CTX_set(mont.get(), N, bn_ctx.get()) &&
            BN_nnmod(An, A, N, bn_ctx.get()) &&
            bn_to_mont_fixed_top(Am, An, mont.get(), bn_ctx.get()) &&
            tsrl_bn_mod_exp_mont_consttime_fixed_top(vu, vv.bn, u, N, bn_ctx.get(), mont.get()) &&
            bn_mul_mont_fixed_top(base, vu, Am, mont.get(), bn_ctx.get());
  if (ok) {
    BN_set_flags(base, BN_FLG_CONSTTIME);
    ok = BN_mod_exp_mont_consttime(S, base, bv.bn, N, bn_ctx.get(), mont.get());
  }
  BN_clear_free(vu);
  BN_clear_free(base);
  BN_free(An);
  BN_free(Am);
  if (!ok) {
    BN_clear_free(S);
    return nullptr;
  }
  return S;
}

BIGNUM* SRP_Calc_B_ex(const BIGNUM* b, const BIGNUM* N, const BIGNUM* g, const BIGNUM* v,
                      TSRL_LIB_CTX* libctx, const char* propq) {
  if (b == nullptr || N == nullptr || g == nullptr || v == nullptr) return nullptr;
  CtxPtr bn_ctx(BN_CTX_new_ex(libctx));
  if (bn_ctx == nullptr) return nullptr;
  BIGNUM* gb = BN_new();
  BIGNUM* kv = BN_new();
  BIGNUM* B = BN_new();
  BIGNUM* k = nullptr;
  CtView bv(b);
  // B = k v + g^b mod N
  bool ok = gb != nullptr && kv != nullptr && B != nullptr && bv.bn != nullptr &&
            BN_mod_exp(gb, g, bv.bn, N, bn_ctx.get()) &&
            (k = srp_Calc_k(N, g, libctx, propq)) != nullptr &&
            BN_mod_mul(kv, v, k, N, bn_ctx.get()) && BN_mod_add(B, gb, kv, N, bn_ctx.get());
  BN_free(k);
  BN_clear_free(gb);
  BN_clear_free(kv);
  if (!ok) {
    BN_free(B);
    return nullptr;
  }
  return B;
}

BIGNUM* SRP_Calc_B(const BIGNUM* b, const BIGNUM* N, const BIGNUM* g, const BIGNUM* v) {
  return SRP_Calc_B_ex(b, N, g, v, nullptr, nullptr);
}

BIGNUM* SRP_Calc_x_ex(const BIGNUM* s, const char* user, const char* pass, TSRL_LIB_CTX* libctx,
                      const char* propq) {
  return tsrl_srp_calc_x_width(s, 0, user, pass, libctx, propq);
}

BIGNUM* SRP_Calc_x(const BIGNUM* s, const char* user, const char* pass) {
  return SRP_Calc_x_ex(s, user, pass, nullptr, nullptr);
}

BIGNUM* SRP_Calc_A(const BIGNUM* a, const BIGNUM* N, const BIGNUM* g) {
  if (a == nullptr || N == nullptr || g == nullptr) return nullptr;
  CtxPtr bn_ctx(BN_CTX_new());
  BIGNUM* A = BN_new();
  CtView av(a);
  if (bn_ctx == nullptr || A == nullptr || av.bn == nullptr ||
      !BN_mod_exp(A, g, av.bn, N, bn_ctx.get())) {
    BN_free(A);
    return nullptr;
  }
  return A;
}

BIGNUM* SRP_Calc_client_key_ex(const BIGNUM* N, const BIGNUM* B, const BIGNUM* g, const BIGNUM* x,
                               const BIGNUM* a, const BIGNUM* u, TSRL_LIB_CTX* libctx,
                               const char* propq) {
  if (u == nullptr || B == nullptr || N == nullptr || g == nullptr || x == nullptr || a == nullptr)
    return nullptr;
  if (!SRP_Verify_B_mod_N(B, N)) return nullptr;
  CtxPtr bn_ctx(BN_CTX_new_ex(libctx));
  MontPtr mont(BN_MONT_CTX_new());
  if (bn_ctx == nullptr || mont == nullptr || !BN_MONT_CTX_set(mont.get(), N, bn_ctx.get()))
    return nullptr;
  BIGNUM* gx = BN_new();
  BIGNUM* km = BN_new();
  BIGNUM* kgx = BN_new();
  BIGNUM* base = BN_new();
  BIGNUM* xw = BN_new();
  BIGNUM* e = BN_new();
  BIGNUM* Bn = BN_new();
  BIGNUM* K = BN_new();
  BIGNUM* k = nullptr;
  // S = (B - k g^x) ^ (a + u x) mod N. The values made from x and a keep N's width and the
  // exponent a width set by a and u, so neither time nor memory access follows the secrets.
  bool ok = gx != nullptr && km != nullptr && kgx != nullptr && base != nullptr && xw != nullptr &&
            e != nullptr && Bn != nullptr && K != nullptr && set_width(xw, x, x_width(x)) &&
            tsrl_bn_mod_exp_mont_consttime_fixed_top(gx, g, xw, N, bn_ctx.get(), mont.get()) &&
            (k = srp_Calc_k(N, g, libctx, propq)) != nullptr &&
            bn_to_mont_fixed_top(km, k, mont.get(), bn_ctx.get()) &&
            bn_mul_mont_fixed_top(kgx, gx, km, mont.get(), bn_ctx.get()) &&
            BN_nnmod(Bn, B, N, bn_ctx.get()) && bn_mod_sub_fixed_top(base, Bn, kgx, N) &&
            secret_exponent(e, a, u, x, bn_ctx.get());
  if (ok) {
    BN_set_flags(base, BN_FLG_CONSTTIME);
    ok = BN_mod_exp_mont_consttime(K, base, e, N, bn_ctx.get(), mont.get());
  }
  BN_free(k);
  BN_free(Bn);
  BN_free(km);
  for (BIGNUM* t : {gx, kgx, base, xw, e}) BN_clear_free(t);
  if (!ok) {
    BN_clear_free(K);
    return nullptr;
  }
  return K;
}

BIGNUM* SRP_Calc_client_key(const BIGNUM* N, const BIGNUM* B, const BIGNUM* g, const BIGNUM* x,
                            const BIGNUM* a, const BIGNUM* u) {
  return SRP_Calc_client_key_ex(N, B, g, x, a, u, nullptr, nullptr);
}

int SRP_Verify_B_mod_N(const BIGNUM* B, const BIGNUM* N) {
  CtxPtr bn_ctx(BN_CTX_new());
  BIGNUM* r = BN_new();
  int ret = 0;
  if (bn_ctx != nullptr && r != nullptr && BN_nnmod(r, B, N, bn_ctx.get())) ret = !BN_is_zero(r);
  BN_free(r);
  return ret;
}

int SRP_Verify_A_mod_N(const BIGNUM* A, const BIGNUM* N) { return SRP_Verify_B_mod_N(A, N); }

}  // extern "C"
