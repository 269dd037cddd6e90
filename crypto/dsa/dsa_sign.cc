// The built-in DSA method: signing with a blinded s and a fixed-length nonce exponent, the nonce
// sources (random, derived from the key and message, RFC 6979), and verification (FIPS 186-4
// section 4.7).
#include <cstring>
#include <memory>

#include "internal/bn.h"
#include "internal/bridge.h"
#include "internal/constant_time.h"
#include "internal/deterministic_nonce.h"
#include "internal/dsa.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"

namespace {

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct MontFree {
  void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};
using CtxPtr = std::unique_ptr<BN_CTX, CtxFree>;

constexpr int kMaxSignAttempts = 10;

// The subgroup sizes of FIPS 186-4 section 4.2, for signing and verifying alike.
bool fips186_q_bits(int qbits) { return qbits == 160 || qbits == 224 || qbits == 256; }

int dsa_init(DSA* dsa) {
  dsa->flags |= DSA_FLAG_CACHE_MONT_P;
  dsa->dirty_cnt++;
  return 1;
}

int dsa_finish(DSA* dsa) {
  BN_MONT_CTX_free(dsa->method_mont_p);
  dsa->method_mont_p = nullptr;
  return 1;
}

int dsa_sign_setup_no_digest(DSA* dsa, BN_CTX* ctx_in, BIGNUM** kinvp, BIGNUM** rp);
DSA_SIG* dsa_do_sign(const unsigned char* dgst, int dlen, DSA* dsa);
int dsa_do_verify(const unsigned char* dgst, int dgst_len, DSA_SIG* sig, DSA* dsa);

constexpr DSA_METHOD kDsaBuiltin = {
    const_cast<char*>("Tessrel DSA method"),
    dsa_do_sign,
    dsa_sign_setup_no_digest,
    dsa_do_verify,
    nullptr,
    nullptr,
    dsa_init,
    dsa_finish,
    DSA_FLAG_FIPS_METHOD,
    nullptr,
    nullptr,
    nullptr,
};

// k in [1, q) from the chosen source, at q's word length.
[[nodiscard]] bool draw_nonce(DSA* dsa, BIGNUM* k, BN_CTX* ctx, const unsigned char* dgst, int dlen,
                              unsigned int nonce_type, const char* digestname, TSRL_LIB_CTX* libctx,
                              const char* propq) {
  const BIGNUM* q = dsa->params.q;
  do {
    if (dgst == nullptr) {
      if (!tsrl_bn_priv_rand_range_fixed_top(k, q, 0, ctx)) return false;
    } else if (nonce_type == DSA_NONCE_DETERMINISTIC) {
      if (!tsrl_gen_deterministic_nonce_rfc6979(
              k, q, dsa->priv_key, dgst, static_cast<size_t>(dlen), digestname, libctx, propq))
        return false;
    } else if (!tsrl_bn_gen_dsa_nonce_fixed_top(k, q, dsa->priv_key, dgst,
                                                static_cast<size_t>(dlen), ctx)) {
      return false;
    }
  } while (tsrl_bn_is_word_fixed_top(k, 0));
  return true;
}

// k^-1 = k^(q-2) mod q (Fermat) by square-and-multiply in Montgomery form: the branches follow
// the public exponent's bits only, and every product has q's word length, unlike a Euclidean
// inverse. The inverse keeps q's word length too: its own length would tell its top word.
[[nodiscard]] bool fermat_inverse(BIGNUM* kinv, const BIGNUM* k, const BIGNUM* q, BN_CTX* ctx) {
  std::unique_ptr<BN_MONT_CTX, MontFree> mont(BN_MONT_CTX_new());
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* e = BN_CTX_get(ctx);
  BIGNUM* km = BN_CTX_get(ctx);
  if (km == nullptr || mont == nullptr || !BN_MONT_CTX_set(mont.get(), q, ctx) ||
      BN_copy(e, q) == nullptr || !BN_sub_word(e, 2) ||
      !bn_to_mont_fixed_top(km, k, mont.get(), ctx) ||
      !bn_to_mont_fixed_top(kinv, BN_value_one(), mont.get(), ctx))
    return false;
  BN_set_flags(kinv, BN_FLG_CONSTTIME);
  for (int i = BN_num_bits(e) - 1; i >= 0; --i) {
    if (!bn_mul_mont_fixed_top(kinv, kinv, kinv, mont.get(), ctx)) return false;
    if (BN_is_bit_set(e, i) && !bn_mul_mont_fixed_top(kinv, kinv, km, mont.get(), ctx))
      return false;
  }
  return bn_from_mont_fixed_top(kinv, kinv, mont.get(), ctx) != 0;
}

// Pads a to words words with zeros (words is public; a's own length is q's).
[[nodiscard]] bool pad_words(BIGNUM* a, int words) {
  if (bn_wexpand(a, words) == nullptr) return false;
  for (int i = a->top; i < words; ++i) a->d[i] = 0;
  a->top = words;
  return true;
}

int dsa_sign_setup(DSA* dsa, BN_CTX* ctx_in, BIGNUM** kinvp, BIGNUM** rp, const unsigned char* dgst,
                   int dlen, unsigned int nonce_type, const char* digestname, TSRL_LIB_CTX* libctx,
                   const char* propq) {
  const BIGNUM* p = dsa->params.p;
  const BIGNUM* q = dsa->params.q;
  const BIGNUM* g = dsa->params.g;
  if (p == nullptr || q == nullptr || g == nullptr)
    return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_MISSING_PARAMETERS);
  if (BN_is_zero(p) || BN_is_negative(p) || BN_is_zero(q) || BN_is_negative(q) || BN_is_zero(g) ||
      BN_is_negative(g))
    return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_INVALID_PARAMETERS);
  if (dsa->priv_key == nullptr) return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_MISSING_PRIVATE_KEY);
  const int q_bits = BN_num_bits(q);
  if (!fips186_q_bits(q_bits)) return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_BAD_Q_VALUE);

  BIGNUM* k = BN_new();
  BIGNUM* l = BN_new();
  BIGNUM* r = BN_new();
  BIGNUM* kinv = nullptr;
  CtxPtr own_ctx;
  BN_CTX* ctx = ctx_in;
  if (ctx == nullptr) {
    own_ctx.reset(BN_CTX_new_ex(nullptr));
    ctx = own_ctx.get();
  }
  auto cleanup = tsrl::scope_exit([&] {
    BN_clear_free(k);
    BN_clear_free(l);
    BN_clear_free(r);
    BN_clear_free(kinv);
  });
  const int q_words = q->top;
  bool ok = k != nullptr && l != nullptr && r != nullptr && ctx != nullptr &&
            bn_wexpand(k, q_words + 2) != nullptr && bn_wexpand(l, q_words + 2) != nullptr &&
            draw_nonce(dsa, k, ctx, dgst, dlen, nonce_type, digestname, libctx, propq);
  if (ok) {
    // k^-1 from k itself, below q, before it is widened.
    BN_set_flags(k, BN_FLG_CONSTTIME);
    kinv = BN_new();
    ok = kinv != nullptr && fermat_inverse(kinv, k, q, ctx);
  }
  BIGNUM* qpad = nullptr;
  if (ok) {
    BN_set_flags(l, BN_FLG_CONSTTIME);
    // k + q or k + 2q, whichever has q_bits + 1 bits: the same exponent length for every k, and
    // still k modulo q.
    tsrl::bn::CtxFrame frame(ctx);
    qpad = BN_CTX_get(ctx);
    ok = qpad != nullptr && BN_copy(qpad, q) != nullptr && pad_words(qpad, q_words + 2) &&
         pad_words(k, q_words + 2) && pad_words(l, q_words + 2);
    if (ok) {
      bn_add_words(l->d, k->d, qpad->d, q_words + 2);
      bn_add_words(k->d, l->d, qpad->d, q_words + 2);
      const BN_ULONG bit =
          (l->d[q_bits / tsrl::bn::kBits] >> (q_bits % tsrl::bn::kBits)) & BN_ULONG{1};
      BN_consttime_swap(bit, k, l, q_words + 2);
    }
  }
  BN_MONT_CTX* mont = nullptr;
  if (ok && (dsa->flags & DSA_FLAG_CACHE_MONT_P) != 0) {
    mont = BN_MONT_CTX_set_locked(&dsa->method_mont_p, dsa->lock, p, ctx);
    ok = mont != nullptr;
  }
  if (ok) {
    // r = (g^k mod p) mod q
    if (dsa->meth->bn_mod_exp != nullptr)
      ok = tsrl::bridge::call(dsa->meth->bn_mod_exp, dsa, r, g, k, p, ctx, mont) != 0;
    else
      ok = BN_mod_exp_mont(r, g, k, p, ctx, mont) != 0;
    ok = ok && BN_mod(r, r, q, ctx);
  }
  if (!ok) return TSRL_FAIL(0, ERR_LIB_DSA, ERR_R_BN_LIB);
  BN_clear_free(*kinvp);
  *kinvp = kinv;
  kinv = nullptr;
  BN_clear_free(*rp);
  *rp = r;
  r = nullptr;
  return 1;
}

// The method's set-up, which DSA_sign_setup hands the caller's k^-1: a number like any other.
int dsa_sign_setup_no_digest(DSA* dsa, BN_CTX* ctx_in, BIGNUM** kinvp, BIGNUM** rp) {
  if (!dsa_sign_setup(dsa, ctx_in, kinvp, rp, nullptr, 0, DSA_NONCE_RANDOM, nullptr, nullptr,
                      nullptr))
    return 0;
  bn_correct_top(*kinvp);
  return 1;
}

DSA_SIG* dsa_do_sign(const unsigned char* dgst, int dlen, DSA* dsa) {
  return tsrl_dsa_do_sign_int(dgst, dlen, dsa, DSA_NONCE_RANDOM, nullptr, nullptr, nullptr);
}

// A blind in [1, q) at q's word length, which its own length would otherwise tell; a draw of 0
// is drawn again (a public event).
[[gnu::noinline]] bool draw_blind(BIGNUM* blind, const BIGNUM* q, BN_CTX* ctx) {
  do {
    if (!tsrl_bn_priv_rand_range_fixed_top(blind, q, 0, ctx)) return false;
  } while (tsrl_bn_is_word_fixed_top(blind, 0));
  return true;
}

// s = k^-1 (m + x r) mod q with m and x multiplied only by a random blind, in Montgomery form
// modulo q so that every product has q's word length; the blind is inverted as k is.
[[nodiscard]] bool blinded_s(DSA* dsa, BN_CTX* ctx, BIGNUM* s, const BIGNUM* r, const BIGNUM* kinv,
                             const unsigned char* dgst, int dlen) {
  const BIGNUM* q = dsa->params.q;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* m = BN_CTX_get(ctx);
  BIGNUM* blind = BN_CTX_get(ctx);
  BIGNUM* blindm = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* aux = BN_CTX_get(ctx);
  if (aux == nullptr) return false;
  std::unique_ptr<BN_MONT_CTX, MontFree> mont(BN_MONT_CTX_new());
  if (mont == nullptr || !BN_MONT_CTX_set(mont.get(), q, ctx)) return false;
  // The leftmost min(dlen, |q|) bytes of the digest (FIPS 186-4 section 4.6).
  const int qbytes = ffc_num_bytes(q);
  if (BN_bin2bn(dgst, dlen < qbytes ? dlen : qbytes, m) == nullptr || !BN_nnmod(m, m, q, ctx))
    return false;
  if (!draw_blind(blind, q, ctx)) return false;
  BN_set_flags(blind, BN_FLG_CONSTTIME);
  BN_set_flags(blindm, BN_FLG_CONSTTIME);
  BN_set_flags(tmp, BN_FLG_CONSTTIME);
  BN_set_flags(aux, BN_FLG_CONSTTIME);
  // tmp = blind x r R^-1, blindm = blind m R^-1, s = blind (m + x r) k^-1 R^-1
  return bn_mul_mont_fixed_top(tmp, blind, dsa->priv_key, mont.get(), ctx) &&
         bn_to_mont_fixed_top(aux, r, mont.get(), ctx) &&
         bn_mul_mont_fixed_top(tmp, tmp, aux, mont.get(), ctx) &&
         bn_mul_mont_fixed_top(blindm, blind, m, mont.get(), ctx) &&
         bn_mod_add_fixed_top(s, tmp, blindm, q) &&
         bn_to_mont_fixed_top(aux, kinv, mont.get(), ctx) &&
         bn_mul_mont_fixed_top(s, s, aux, mont.get(), ctx) &&
         // s R = blind (m + x r) k^-1; times blind^-1 R R^-1 removes the blind.
         bn_to_mont_fixed_top(s, s, mont.get(), ctx) && fermat_inverse(blindm, blind, q, ctx) &&
         bn_to_mont_fixed_top(aux, blindm, mont.get(), ctx) &&
         bn_mul_mont_fixed_top(s, s, aux, mont.get(), ctx) && (bn_correct_top(s), true);
}

int dsa_do_verify(const unsigned char* dgst, int dgst_len, DSA_SIG* sig, DSA* dsa) {
  const BIGNUM* p = dsa->params.p;
  const BIGNUM* q = dsa->params.q;
  const BIGNUM* g = dsa->params.g;
  if (p == nullptr || q == nullptr || g == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_DSA, DSA_R_MISSING_PARAMETERS);
  const int q_bits = BN_num_bits(q);
  if (!fips186_q_bits(q_bits)) return TSRL_FAIL(-1, ERR_LIB_DSA, DSA_R_BAD_Q_VALUE);
  if (BN_num_bits(p) > TESSREL_DSA_MAX_MODULUS_BITS)
    return TSRL_FAIL(-1, ERR_LIB_DSA, DSA_R_MODULUS_TOO_LARGE);
  if (dsa->pub_key == nullptr) return TSRL_FAIL(-1, ERR_LIB_DSA, DSA_R_MISSING_PUBLIC_KEY);
  if (sig == nullptr || sig->r == nullptr || sig->s == nullptr) return 0;
  CtxPtr ctx(BN_CTX_new_ex(nullptr));
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_DSA, ERR_R_BN_LIB);
  tsrl::bn::CtxFrame frame(ctx.get());
  BIGNUM* u1 = BN_CTX_get(ctx.get());
  BIGNUM* u2 = BN_CTX_get(ctx.get());
  BIGNUM* t1 = BN_CTX_get(ctx.get());
  if (t1 == nullptr) return TSRL_FAIL(-1, ERR_LIB_DSA, ERR_R_BN_LIB);
  const BIGNUM* r = sig->r;
  const BIGNUM* s = sig->s;
  // 0 < r < q and 0 < s < q
  if (BN_is_zero(r) || BN_is_negative(r) || BN_ucmp(r, q) >= 0 || BN_is_zero(s) ||
      BN_is_negative(s) || BN_ucmp(s, q) >= 0)
    return 0;
  if (BN_mod_inverse(u2, s, q, ctx.get()) == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_DSA, ERR_R_BN_LIB);
  const int qbytes = q_bits / 8;
  if (BN_bin2bn(dgst, dgst_len < qbytes ? dgst_len : qbytes, u1) == nullptr ||
      !BN_mod_mul(u1, u1, u2, q, ctx.get()) || !BN_mod_mul(u2, r, u2, q, ctx.get()))
    return TSRL_FAIL(-1, ERR_LIB_DSA, ERR_R_BN_LIB);
  BN_MONT_CTX* mont = nullptr;
  if ((dsa->flags & DSA_FLAG_CACHE_MONT_P) != 0) {
    mont = BN_MONT_CTX_set_locked(&dsa->method_mont_p, dsa->lock, p, ctx.get());
    if (mont == nullptr) return TSRL_FAIL(-1, ERR_LIB_DSA, ERR_R_BN_LIB);
  }
  int ok;
  if (dsa->meth->dsa_mod_exp != nullptr)
    ok = tsrl::bridge::call(dsa->meth->dsa_mod_exp, dsa, t1, g, u1, dsa->pub_key, u2, p, ctx.get(),
                            mont);
  else
    ok = BN_mod_exp2_mont(t1, g, u1, dsa->pub_key, u2, p, ctx.get(), mont);
  if (!ok || !BN_mod(u1, t1, q, ctx.get())) return TSRL_FAIL(-1, ERR_LIB_DSA, ERR_R_BN_LIB);
  return BN_ucmp(u1, r) == 0;
}

}  // namespace

DSA_SIG* tsrl_dsa_do_sign_int(const unsigned char* dgst, int dlen, DSA* dsa,
                              unsigned int nonce_type, const char* digestname, TSRL_LIB_CTX* libctx,
                              const char* propq) {
  if (dsa->params.p == nullptr || dsa->params.q == nullptr || dsa->params.g == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_DSA, DSA_R_MISSING_PARAMETERS);
  if (dsa->priv_key == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_DSA, DSA_R_MISSING_PRIVATE_KEY);
  if (dlen < 0) return TSRL_FAIL(nullptr, ERR_LIB_DSA, ERR_R_PASSED_INVALID_ARGUMENT);
  DSA_SIG* ret = DSA_SIG_new();
  CtxPtr ctx(BN_CTX_new_ex(dsa->libctx));
  BIGNUM* kinv = nullptr;
  auto cleanup = tsrl::scope_exit([&] { BN_clear_free(kinv); });
  if (ret == nullptr || ctx == nullptr || (ret->s = BN_new()) == nullptr) {
    DSA_SIG_free(ret);
    return TSRL_FAIL(nullptr, ERR_LIB_DSA, ERR_R_BN_LIB);
  }
  for (int attempt = 0; attempt < kMaxSignAttempts; ++attempt) {
    if (!dsa_sign_setup(dsa, ctx.get(), &kinv, &ret->r, dgst, dlen, nonce_type, digestname, libctx,
                        propq) ||
        !blinded_s(dsa, ctx.get(), ret->s, ret->r, kinv, dgst, dlen)) {
      DSA_SIG_free(ret);
      return TSRL_FAIL(nullptr, ERR_LIB_DSA, ERR_R_BN_LIB);
    }
    // r = 0 or s = 0 makes a signature anyone could forge: try another k.
    if (!BN_is_zero(ret->r) && !BN_is_zero(ret->s)) return ret;
  }
  DSA_SIG_free(ret);
  return TSRL_FAIL(nullptr, ERR_LIB_DSA, DSA_R_TOO_MANY_RETRIES);
}

const DSA_METHOD* DSA_builtin_method(void) { return &kDsaBuiltin; }

int tsrl_dsa_sign_int(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
                      unsigned int* siglen, DSA* dsa, unsigned int nonce_type,
                      const char* digestname, TSRL_LIB_CTX* libctx, const char* propq) {
  (void)type;
  if (sig == nullptr) {
    *siglen = static_cast<unsigned int>(DSA_size(dsa));
    return 1;
  }
  DSA_SIG* s;
  if (dsa->meth == DSA_builtin_method()) {
    s = tsrl_dsa_do_sign_int(dgst, dlen, dsa, nonce_type, digestname,
                             libctx != nullptr ? libctx : dsa->libctx, propq);
  } else if (nonce_type == DSA_NONCE_DETERMINISTIC) {
    // A replaced method knows nothing of deterministic nonces: refused rather than ignored.
    *siglen = 0;
    return TSRL_FAIL(0, ERR_LIB_DSA, ERR_R_UNSUPPORTED);
  } else {
    s = DSA_do_sign(dgst, dlen, dsa);
  }
  if (s == nullptr) {
    *siglen = 0;
    return 0;
  }
  const int len = i2d_DSA_SIG(s, &sig);
  DSA_SIG_free(s);
  if (len < 0) {
    *siglen = 0;
    return 0;
  }
  *siglen = static_cast<unsigned int>(len);
  return 1;
}

extern "C" {

DSA_SIG* DSA_do_sign(const unsigned char* dgst, int dlen, DSA* dsa) {
  return tsrl::bridge::call(dsa->meth->dsa_do_sign, dgst, dlen, dsa);
}

int DSA_sign_setup(DSA* dsa, BN_CTX* ctx_in, BIGNUM** kinvp, BIGNUM** rp) {
  return tsrl::bridge::call(dsa->meth->dsa_sign_setup, dsa, ctx_in, kinvp, rp);
}

int DSA_do_verify(const unsigned char* dgst, int dgst_len, DSA_SIG* sig, DSA* dsa) {
  return tsrl::bridge::call(dsa->meth->dsa_do_verify, dgst, dgst_len, sig, dsa);
}

int DSA_sign(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
             unsigned int* siglen, DSA* dsa) {
  return tsrl_dsa_sign_int(type, dgst, dlen, sig, siglen, dsa, DSA_NONCE_RANDOM, nullptr, nullptr,
                           nullptr);
}

int DSA_verify(int type, const unsigned char* dgst, int dgst_len, const unsigned char* sigbuf,
               int siglen, DSA* dsa) {
  (void)type;
  DSA_SIG* s = DSA_SIG_new();
  if (s == nullptr) return -1;
  unsigned char* der = nullptr;
  int derlen = -1;
  auto cleanup = tsrl::scope_exit([&] {
    DSA_SIG_free(s);
    if (der != nullptr) TSRL_clear_free(der, static_cast<size_t>(derlen));
  });
  const unsigned char* p = sigbuf;
  if (siglen < 0 || d2i_DSA_SIG(&s, &p, siglen) == nullptr) return -1;
  // Only the exact DER encoding, with nothing after it, is accepted.
  derlen = i2d_DSA_SIG(s, &der);
  if (derlen != siglen || std::memcmp(sigbuf, der, static_cast<size_t>(derlen)) != 0) return -1;
  return DSA_do_verify(dgst, dgst_len, s, dsa);
}

}  // extern "C"
