// Blinding values A = r^e and Ai = r^-1 modulo n for randomising private-key operations,
// refreshed by squaring after each use and regenerated every 32 uses.
#include <utility>

#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

struct bn_blinding_st {
  BIGNUM* A;
  BIGNUM* Ai;
  BIGNUM* e;
  BIGNUM* mod;
  CRYPTO_THREAD_ID tid;
  int counter;
  unsigned long flags;
  BN_MONT_CTX* m_ctx;
  int (*bn_mod_exp)(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                    BN_MONT_CTX* m_ctx);
  CRYPTO_RWLOCK* lock;
};

namespace {

constexpr int kBlindingCounter = 32;

// A value computed aside, cleared when freed: the blinding values are secret.
class Scratch {
 public:
  Scratch() = default;
  explicit Scratch(BIGNUM* bn) : bn_(bn) {}
  ~Scratch() { BN_clear_free(bn_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  [[nodiscard]] bool reset(BIGNUM* bn) {
    BN_clear_free(bn_);
    bn_ = bn;
    return bn_ != nullptr;
  }
  BIGNUM* get() const { return bn_; }
  // Puts the value into *slot, whose old value this one then holds (BN_swap allocates nothing).
  void store(BIGNUM** slot) {
    if (*slot == nullptr)
      std::swap(*slot, bn_);
    else
      BN_swap(*slot, bn_);
  }

 private:
  BIGNUM* bn_ = nullptr;
};

// A fresh number for the next value of v, carrying v's constant-time flag (BN_swap moves flags).
BIGNUM* fresh_like(const BIGNUM* v) {
  BIGNUM* r = BN_new();
  if (r != nullptr) BN_set_flags(r, BN_get_flags(v, BN_FLG_CONSTTIME));
  return r;
}

// Squares both values aside and stores them only together: a pair with one of them squared no
// longer matches, and every later blinded operation would come out wrong.
bool square_pair(BN_BLINDING* b, BN_CTX* ctx) {
  Scratch a(fresh_like(b->A)), ai(fresh_like(b->Ai));
  if (a.get() == nullptr || ai.get() == nullptr) return false;
  if (b->m_ctx != nullptr) {
    if (!bn_mul_mont_fixed_top(ai.get(), b->Ai, b->Ai, b->m_ctx, ctx) ||
        !bn_mul_mont_fixed_top(a.get(), b->A, b->A, b->m_ctx, ctx))
      return false;
  } else if (!BN_mod_mul(ai.get(), b->Ai, b->Ai, b->mod, ctx) ||
             !BN_mod_mul(a.get(), b->A, b->A, b->mod, ctx)) {
    return false;
  }
  ai.store(&b->Ai);
  a.store(&b->A);
  return true;
}

}  // namespace

extern "C" {

BN_BLINDING* BN_BLINDING_new(const BIGNUM* A, const BIGNUM* Ai, BIGNUM* mod) {
  if (tsrl::bn::missing(mod)) return nullptr;
  auto* ret = static_cast<BN_BLINDING*>(TSRL_zalloc(sizeof(BN_BLINDING)));
  if (ret == nullptr) return nullptr;
  ret->lock = CRYPTO_THREAD_lock_new();
  if (ret->lock == nullptr) {
    TSRL_free(ret);
    return TSRL_FAIL(nullptr, ERR_LIB_BN, ERR_R_CRYPTO_LIB);
  }
  BN_BLINDING_set_current_thread(ret);
  if ((A != nullptr && (ret->A = BN_dup(A)) == nullptr) ||
      (Ai != nullptr && (ret->Ai = BN_dup(Ai)) == nullptr) || (ret->mod = BN_dup(mod)) == nullptr) {
    BN_BLINDING_free(ret);
    return nullptr;
  }
  if (BN_get_flags(mod, BN_FLG_CONSTTIME) != 0) BN_set_flags(ret->mod, BN_FLG_CONSTTIME);
  // Fresh values need no update before their first use.
  ret->counter = -1;
  return ret;
}

void BN_BLINDING_free(BN_BLINDING* r) {
  if (r == nullptr) return;
  BN_free(r->A);
  BN_free(r->Ai);
  BN_free(r->e);
  BN_free(r->mod);
  CRYPTO_THREAD_lock_free(r->lock);
  TSRL_free(r);
}

int BN_BLINDING_update(BN_BLINDING* b, BN_CTX* ctx) {
  if (b->A == nullptr || b->Ai == nullptr) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_NOT_INITIALIZED);
  const int before = b->counter;
  if (b->counter == -1) b->counter = 0;
  int ret = 1;
  if (++b->counter == kBlindingCounter && b->e != nullptr &&
      !(b->flags & BN_BLINDING_NO_RECREATE)) {
    ret = BN_BLINDING_create_param(b, nullptr, nullptr, ctx, nullptr, nullptr) != nullptr;
  } else if (!(b->flags & BN_BLINDING_NO_UPDATE)) {
    ret = square_pair(b, ctx);
  }
  if (!ret) {
    // The pair is as it was: the next use tries the same step again (a regeneration is not
    // put off for another round).
    b->counter = before;
    return 0;
  }
  if (b->counter == kBlindingCounter) b->counter = 0;
  return 1;
}

int BN_BLINDING_convert_ex(BIGNUM* n, BIGNUM* r, BN_BLINDING* b, BN_CTX* ctx) {
  if (tsrl::bn::missing(n, b)) return 0;
  if (b->A == nullptr || b->Ai == nullptr) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_NOT_INITIALIZED);
  if (b->counter == -1)
    b->counter = 0;
  else if (!BN_BLINDING_update(b, ctx))
    return 0;
  if (r != nullptr && BN_copy(r, b->Ai) == nullptr) return 0;
  if (b->m_ctx != nullptr) return BN_mod_mul_montgomery(n, n, b->A, b->m_ctx, ctx);
  return BN_mod_mul(n, n, b->A, b->mod, ctx);
}

int BN_BLINDING_convert(BIGNUM* n, BN_BLINDING* b, BN_CTX* ctx) {
  return BN_BLINDING_convert_ex(n, nullptr, b, ctx);
}

int BN_BLINDING_invert_ex(BIGNUM* n, const BIGNUM* r, BN_BLINDING* b, BN_CTX* ctx) {
  if (r == nullptr && (r = b->Ai) == nullptr) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_NOT_INITIALIZED);
  if (b->m_ctx != nullptr) {
    // Widen n to r's fixed word count so that the product runs in constant time.
    if (n->dmax >= r->top) {
      for (int i = n->top; i < r->top; ++i) n->d[i] = 0;
      if (n->top < r->top) n->top = r->top;
    }
    if (!bn_mul_mont_fixed_top(n, n, r, b->m_ctx, ctx)) return 0;
    bn_correct_top_consttime(n);
    return 1;
  }
  return BN_mod_mul(n, n, r, b->mod, ctx);
}

int BN_BLINDING_invert(BIGNUM* n, BN_BLINDING* b, BN_CTX* ctx) {
  return BN_BLINDING_invert_ex(n, nullptr, b, ctx);
}

int BN_BLINDING_is_current_thread(BN_BLINDING* b) {
  return CRYPTO_THREAD_compare_id(CRYPTO_THREAD_get_current_id(), b->tid);
}

void BN_BLINDING_set_current_thread(BN_BLINDING* b) { b->tid = CRYPTO_THREAD_get_current_id(); }

int BN_BLINDING_lock(BN_BLINDING* b) { return CRYPTO_THREAD_write_lock(b->lock); }

int BN_BLINDING_unlock(BN_BLINDING* b) { return CRYPTO_THREAD_unlock(b->lock); }

unsigned long BN_BLINDING_get_flags(const BN_BLINDING* b) { return b->flags; }

void BN_BLINDING_set_flags(BN_BLINDING* b, unsigned long flags) { b->flags = flags; }

BN_BLINDING* BN_BLINDING_create_param(BN_BLINDING* b, const BIGNUM* e, BIGNUM* m, BN_CTX* ctx,
                                      int (*bn_mod_exp)(BIGNUM* r, const BIGNUM* a, const BIGNUM* p,
                                                        const BIGNUM* m, BN_CTX* ctx,
                                                        BN_MONT_CTX* m_ctx),
                                      BN_MONT_CTX* m_ctx) {
  BN_BLINDING* ret = b != nullptr ? b : BN_BLINDING_new(nullptr, nullptr, m);
  if (ret == nullptr) return nullptr;
  auto fail = [&]() -> BN_BLINDING* {
    if (ret != b) BN_BLINDING_free(ret);
    return nullptr;
  };
  // Everything is computed aside and stored only once all of it succeeded: a refresh refused
  // half-way keeps the object's pair, and what it was made with, as they were.
  Scratch new_e;
  if (e != nullptr && !new_e.reset(BN_dup(e))) return fail();
  const BIGNUM* exp = e != nullptr ? new_e.get() : ret->e;
  if (exp == nullptr) return fail();
  if (bn_mod_exp == nullptr) bn_mod_exp = ret->bn_mod_exp;
  if (m_ctx == nullptr) m_ctx = ret->m_ctx;
  Scratch A(BN_new()), Ai(BN_new());
  if (A.get() == nullptr || Ai.get() == nullptr) return fail();

  for (int retry = 0;; ++retry) {
    // The factor keeps the modulus' word length from its draw on: its own length is secret.
    if (!tsrl_bn_priv_rand_range_fixed_top(A.get(), ret->mod, 0, ctx)) return fail();
    int noinv = 0;
    if (int_bn_mod_inverse(Ai.get(), A.get(), ret->mod, ctx, &noinv) != nullptr) break;
    if (!noinv) return fail();
    if (retry == kBlindingCounter) return TSRL_FAIL(fail(), ERR_LIB_BN, BN_R_TOO_MANY_ITERATIONS);
  }
  if (bn_mod_exp == BN_mod_exp_mont && m_ctx != nullptr) {
    // The library's own exponentiation, keeping the secret r^e at the modulus' word length.
    if (!tsrl_bn_mod_exp_mont_consttime_fixed_top(A.get(), A.get(), exp, ret->mod, ctx, m_ctx))
      return fail();
  } else if (bn_mod_exp != nullptr && m_ctx != nullptr) {
    if (!bn_mod_exp(A.get(), A.get(), exp, ret->mod, ctx, m_ctx)) return fail();
  } else if (!BN_mod_exp(A.get(), A.get(), exp, ret->mod, ctx)) {
    return fail();
  }
  if (m_ctx != nullptr) {
    if (!bn_to_mont_fixed_top(Ai.get(), Ai.get(), m_ctx, ctx) ||
        !bn_to_mont_fixed_top(A.get(), A.get(), m_ctx, ctx))
      return fail();
  }
  if (e != nullptr) new_e.store(&ret->e);
  ret->bn_mod_exp = bn_mod_exp;
  ret->m_ctx = m_ctx;
  Ai.store(&ret->Ai);
  A.store(&ret->A);
  return ret;
}

}  // extern "C"
