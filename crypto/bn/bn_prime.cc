// Primality tests (trial division, then Miller-Rabin per FIPS 186-4 C.3.1 and C.3.2) and the
// generation of random primes and safe primes with a sieve over small-prime residues.
#include <array>
#include <cstdint>

#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"

namespace {

// Decides whether a number is prime and searches for random primes, with one table of small primes
// serving both. The public tests funnel into bn_is_prime_int, which settles tiny and even values,
// optionally divides by table primes, and leaves the rest to Miller-Rabin rounds. Generation draws
// a candidate, records its residues modulo the table primes, and steps a small delta until no
// residue rules it out, so that big-number arithmetic is spent on few candidates. The survivor
// then goes through the same test without trial division. Progress callbacks run along the way,
// and a zero from one stops the work as a failure.
constexpr int kNumPrimes = 2048;

// The first 2048 primes, 2 to 17863, by a sieve of Eratosthenes (cheap enough for any
// compiler's constant-evaluation limits).
constexpr uint32_t kSieveLimit = 17864;
constexpr std::array<uint16_t, kNumPrimes> make_primes() {
  std::array<bool, kSieveLimit> composite{};
  std::array<uint16_t, kNumPrimes> t{};
  int n = 0;
  for (uint32_t c = 2; c < kSieveLimit && n < kNumPrimes; ++c) {
    if (composite[c]) continue;
    t[n++] = static_cast<uint16_t>(c);
    // Striking starts at c * c because smaller multiples have a smaller prime factor and are
    // already struck. The largest square, 17863^2, still fits in 32 bits.
    for (uint32_t m = c * c; m < kSieveLimit; m += c) composite[m] = true;
  }
  return t;
}
constexpr auto kPrimes = make_primes();
static_assert(kPrimes[kNumPrimes - 1] == 17863);

// The product of the odd primes 3 to 751.
constexpr int kSmallFactorWords = 33;
constexpr std::array<BN_ULONG, kSmallFactorWords> make_small_factors() {
  std::array<BN_ULONG, kSmallFactorWords> w{};
  w[0] = 1;
  // Index 0 holds 2 and is skipped. kSmallFactors uses the full word count as its top without
  // trimming, so the limit 751 and kSmallFactorWords must change together.
  for (int i = 1; kPrimes[i] <= 751; ++i) {
    uint64_t carry = 0;
    for (auto& x : w) {
      const uint64_t v = static_cast<uint64_t>(x) * kPrimes[i] + carry;
      x = static_cast<BN_ULONG>(v);
      carry = v >> 32;
    }
  }
  return w;
}
constexpr auto kSmallFactorsWords = make_small_factors();
constexpr BIGNUM kSmallFactors = {const_cast<BN_ULONG*>(kSmallFactorsWords.data()),
                                  kSmallFactorWords, kSmallFactorWords, 0, BN_FLG_STATIC_DATA};

// The count includes the 2 at index 0, which the loops skip: 64 means the 63 odd primes from 3 to
// 311. Larger numbers get more primes because each Miller-Rabin round they avoid costs more.
int trial_primes(int bits) {
  if (bits <= 512) return 64;
  if (bits <= 1024) return 128;
  if (bits <= 2048) return 384;
  if (bits <= 4096) return 1024;
  return kNumPrimes;
}

// A round with a random base misses a composite with probability at most 1/4, so 64 rounds bound
// the error by 2^-128.
int min_checks(int bits) { return bits > 2048 ? 128 : 64; }

}  // namespace

// A result of 0 tells the caller to stop. No callback means carry on, and the version 1 form
// returns nothing, so it cannot stop the work.
extern "C" int BN_GENCB_call(BN_GENCB* cb, int a, int b) {
  if (cb == nullptr) return 1;
  switch (cb->ver) {
    case 1:
      if (cb->cb.cb_1 != nullptr) cb->cb.cb_1(a, b, cb->arg);
      return 1;
    case 2:
      return cb->cb.cb_2(a, b, cb);
    default:
      return 0;
  }
}

const BIGNUM* tsrl_bn_get0_small_factors() { return &kSmallFactors; }

// The pointer starts at 3 and refers to the static table, so it must not be freed. The count is
// 2047.
const uint16_t* tsrl_bn_get0_odd_primes(int* count) {
  *count = kNumPrimes - 1;
  return kPrimes.data() + 1;
}

// The return value says only whether the test ran; the verdict is in *status, which is set only on
// a return of 1. Even numbers and values up to 3 return 0, so callers must settle those first. A
// cancelled callback also gives 0.
int tsrl_bn_miller_rabin_is_prime(const BIGNUM* w, int iterations, BN_CTX* ctx, BN_GENCB* cb,
                                  int enhanced, int* status) {
  if (!BN_is_odd(w)) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* g = BN_CTX_get(ctx);
  BIGNUM* w1 = BN_CTX_get(ctx);
  BIGNUM* w3 = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* m = BN_CTX_get(ctx);
  BIGNUM* z = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BN_MONT_CTX* mont = nullptr;
  // Declared after frame, so it runs before it and the temporaries are cleared while still held.
  // It also runs when a BN_CTX_get failed, hence the null check.
  auto clean = tsrl::scope_exit([&] {
    for (BIGNUM* t : {g, w1, w3, x, m, z, b})
      if (t != nullptr) BN_clear(t);
    BN_MONT_CTX_free(mont);
  });
  // Testing b alone relies on BN_CTX_get continuing to fail once it has failed.
  if (b == nullptr || BN_copy(w1, w) == nullptr || !BN_sub_word(w1, 1) ||
      BN_copy(w3, w) == nullptr || !BN_sub_word(w3, 3))
    return 0;
  if (BN_is_zero(w3) || BN_is_negative(w3)) return 0;
  // Writes w - 1 as 2^a * m with m odd. Bit 0 of w1 is clear because w is odd, so the search
  // starts at 1. For w = 13, w1 = 12 gives a = 2 and m = 3.
  int a = 1;
  while (!BN_is_bit_set(w1, a)) ++a;
  if (!BN_rshift(m, w1, a)) return 0;
  mont = BN_MONT_CTX_new();
  if (mont == nullptr || !BN_MONT_CTX_set(mont, w, ctx)) return 0;
  if (iterations == 0) iterations = min_checks(BN_num_bits(w));

  for (int i = 0; i < iterations; ++i) {
    // The draw lies in 0 to w - 4, so b lies in 2 to w - 2. The bases 1 and w - 1 are left out
    // because they pass for every odd w.
    if (!BN_priv_rand_range_ex(b, w3, 0, ctx) || !BN_add_word(b, 2)) return 0;
    if (enhanced) {
      if (!BN_gcd(g, b, w, ctx)) return 0;
      if (!BN_is_one(g)) {
        *status = BN_PRIMETEST_COMPOSITE_WITH_FACTOR;
        return 1;
      }
    }
    if (!BN_mod_exp_mont(z, b, m, w, ctx, mont)) return 0;
    // For w = 13 and b = 2, z = 2^3 = 8 is neither 1 nor 12. The loop squares it once to 64 mod 13
    // = 12, which is w - 1, and the round passes.
    bool passed = BN_is_one(z) || BN_cmp(z, w1) == 0;
    bool composite = false;
    for (int j = 1; !passed && j < a; ++j) {
      if (BN_copy(x, z) == nullptr || !BN_mod_mul(z, x, x, w, ctx)) return 0;
      if (BN_cmp(z, w1) == 0)
        passed = true;
      else if (BN_is_one(z))
        composite = true;
      // Here x is a square root of 1 other than 1 and w - 1, which cannot exist modulo a prime. x
      // must keep this value for the gcd below.
      if (composite) break;
    }
    if (!passed) {
      if (!composite) {
        // The last squaring reaches b^(w-1). If that is 1, x stays as the root; otherwise x takes
        // the new value. For w = 15 and b = 2, z = 8 squares to 4, and gcd(4 - 1, 15) = 3 reveals
        // a factor.
        if (BN_copy(x, z) == nullptr || !BN_mod_mul(z, x, x, w, ctx)) return 0;
        if (!BN_is_one(z) && BN_copy(x, z) == nullptr) return 0;
      }
      if (enhanced) {
        if (!BN_sub_word(x, 1) || !BN_gcd(g, x, w, ctx)) return 0;
        *status = BN_is_one(g) ? BN_PRIMETEST_COMPOSITE_NOT_POWER_OF_PRIME
                               : BN_PRIMETEST_COMPOSITE_WITH_FACTOR;
      } else {
        *status = BN_PRIMETEST_COMPOSITE;
      }
      return 1;
    }
    if (!BN_GENCB_call(cb, 1, i)) return 0;
  }
  *status = BN_PRIMETEST_PROBABLY_PRIME;
  return 1;
}

// Returns 1 for probably prime, 0 for composite and -1 for an error or a cancelled callback, so
// the result must not be used as a plain truth value.
int bn_is_prime_int(const BIGNUM* w, int checks, BN_CTX* ctx, int do_trial_division, BN_GENCB* cb) {
  if (BN_cmp(w, BN_value_one()) <= 0) return 0;
  if (!BN_is_odd(w)) return BN_is_word(w, 2) ? 1 : 0;
  // 3 has to be answered here because the Miller-Rabin function refuses it: w - 3 leaves no range
  // for a base.
  if (BN_is_word(w, 3)) return 1;
  if (do_trial_division) {
    const int k = trial_primes(BN_num_bits(w));
    for (int i = 1; i < k; ++i) {
      const BN_ULONG r = BN_mod_word(w, kPrimes[i]);
      // A real remainder is below 17863, so the all-ones error value cannot be mistaken for one.
      if (r == static_cast<BN_ULONG>(-1)) return -1;
      // A zero remainder also occurs when w is the table prime itself: 5 is prime, while 9 is
      // rejected at 3.
      if (r == 0) return BN_is_word(w, kPrimes[i]) ? 1 : 0;
    }
    if (!BN_GENCB_call(cb, 1, -1)) return -1;
  }
  BN_CTX* own = nullptr;
  if (ctx == nullptr) {
    own = ctx = BN_CTX_new();
    if (ctx == nullptr) return -1;
  }
  // own stays null when the caller supplied ctx, so a borrowed context is never freed.
  auto release = tsrl::scope_exit([&] { BN_CTX_free(own); });
  int status = 0;
  if (!tsrl_bn_miller_rabin_is_prime(w, checks, ctx, cb, 0, &status)) return -1;
  return status == BN_PRIMETEST_PROBABLY_PRIME ? 1 : 0;
}

int tsrl_bn_check_prime(const BIGNUM* w, int checks, BN_CTX* ctx, int do_trial_division,
                        BN_GENCB* cb) {
  if (tsrl::bn::missing(w)) return -1;
  const int minc = min_checks(BN_num_bits(w));
  // Callers can ask for more rounds but not fewer: 5 checks on a 1024-bit number become 64.
  if (checks < minc) checks = minc;
  return bn_is_prime_int(w, checks, ctx, do_trial_division, cb);
}

// Unlike tsrl_bn_check_prime, this passes checks on without raising it; 0 selects the default for
// the size.
int tsrl_bn_check_generated_prime(const BIGNUM* w, int checks, BN_CTX* ctx, BN_GENCB* cb) {
  return bn_is_prime_int(w, checks, ctx, 1, cb);
}

extern "C" {

int BN_check_prime(const BIGNUM* p, BN_CTX* ctx, BN_GENCB* cb) {
  return tsrl_bn_check_prime(p, 0, ctx, 1, cb);
}

int BN_is_prime_fasttest_ex(const BIGNUM* w, int checks, BN_CTX* ctx, int do_trial_division,
                            BN_GENCB* cb) {
  return tsrl_bn_check_prime(w, checks, ctx, do_trial_division, cb);
}

int BN_is_prime_ex(const BIGNUM* w, int checks, BN_CTX* ctx, BN_GENCB* cb) {
  return tsrl_bn_check_prime(w, checks, ctx, 0, cb);
}

int BN_is_prime(const BIGNUM* w, int checks, void (*callback)(int, int, void*), BN_CTX* ctx,
                void* arg) {
  BN_GENCB cb;
  BN_GENCB_set_old(&cb, callback, arg);
  return tsrl_bn_check_prime(w, checks, ctx, 0, &cb);
}

int BN_is_prime_fasttest(const BIGNUM* w, int checks, void (*callback)(int, int, void*),
                         BN_CTX* ctx, void* arg, int do_trial_division) {
  BN_GENCB cb;
  BN_GENCB_set_old(&cb, callback, arg);
  return tsrl_bn_check_prime(w, checks, ctx, do_trial_division, &cb);
}

}  // extern "C"

namespace {

// Whether rnd + delta has a factor among the first k table primes (for a safe prime, whether
// it or (rnd + delta - 1) / 2 has one), from the residues of rnd in mods.
bool has_small_factor(const BIGNUM* rnd, int bits, int safe, const uint16_t* mods, int k,
                      BN_ULONG delta) {
  // Candidates are odd, so 2 is skipped. The square test inside also keeps small primes from being
  // rejected as multiples of themselves: 11 stops at 5, since 25 > 11.
  for (int i = 1; i < k; ++i) {
    // A single-word candidate has no factor above its square root.
    if (bits <= 31 && delta <= 0x7fffffff &&
        static_cast<BN_ULONG>(kPrimes[i]) * kPrimes[i] > BN_get_word(rnd) + delta)
      return false;
    const BN_ULONG r = (mods[i] + delta) % kPrimes[i];
    // For a safe prime, remainder 1 means the odd prime divides p - 1 and hence (p - 1) / 2. 31 is
    // rejected at 3 because 31 mod 3 = 1 and 15 is a multiple of 3.
    if (safe ? r <= 1 : r == 0) return true;
  }
  return false;
}

// The first delta in steps of step from 0 that passes the table primes; false when it would
// exceed maxdelta, and a new candidate is needed.
bool sieve_delta(const BIGNUM* rnd, int bits, int safe, const uint16_t* mods, int k, BN_ULONG step,
                 BN_ULONG maxdelta, BN_ULONG* delta) {
  *delta = 0;
  while (has_small_factor(rnd, bits, safe, mods, k, *delta)) {
    *delta += step;
    if (*delta > maxdelta) return false;
  }
  return true;
}

// A candidate of exactly bits bits with no factor among the first k table primes.
int probable_prime(BIGNUM* rnd, int bits, int safe, uint16_t* mods, BN_CTX* ctx) {
  const int k = trial_primes(bits);
  // Leaves room for a residue to be added to delta without wrapping 32 bits.
  const BN_ULONG maxdelta = 0xFFFFFFFFu - kPrimes[k - 1];
  for (;;) {
    if (!BN_priv_rand_ex(rnd, bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD, 0, ctx)) return 0;
    // With bits 0 and 1 set the candidate is 3 modulo 4, so (p - 1) / 2 is odd. The step of 4 used
    // for safe primes preserves this.
    if (safe && !BN_set_bit(rnd, 1)) return 0;
    for (int i = 1; i < k; ++i) {
      const BN_ULONG mod = BN_mod_word(rnd, kPrimes[i]);
      if (mod == static_cast<BN_ULONG>(-1)) return 0;
      mods[i] = static_cast<uint16_t>(mod);
    }
    BN_ULONG delta;
    if (!sieve_delta(rnd, bits, safe, mods, k, safe ? 4 : 2, maxdelta, &delta)) continue;
    if (!BN_add_word(rnd, delta)) return 0;
    // Adding delta can carry into a new top bit; such a candidate is dropped and a fresh one
    // drawn.
    if (BN_num_bits(rnd) == bits) return 1;
  }
}

// A candidate of the residue class rem modulo add.
int probable_prime_dh(BIGNUM* rnd, int bits, int safe, uint16_t* mods, const BIGNUM* add,
                      const BIGNUM* rem, BN_CTX* ctx) {
  const int k = trial_primes(bits);
  BN_ULONG maxdelta = 0xFFFFFFFFu - kPrimes[k - 1];
  const BN_ULONG addw = BN_get_word(add);
  // Keeps delta + addw from wrapping in sieve_delta. If add exceeds one word, BN_get_word gives
  // all ones and maxdelta becomes 0, so only delta 0 is tried before a new draw.
  if (0xFFFFFFFFu - addw < maxdelta) maxdelta = 0xFFFFFFFFu - addw;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* t1 = BN_CTX_get(ctx);
  if (t1 == nullptr) return 0;
  for (;;) {
    if (!BN_rand_ex(rnd, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD, 0, ctx)) return 0;
    // Rounds down to a multiple of add, then the remainder goes on top. With add = 10 and rem = 3,
    // a draw of 47 becomes 40 and then 43.
    if (!BN_mod(t1, rnd, add, ctx) || !BN_sub(rnd, rnd, t1)) return 0;
    if (rem == nullptr) {
      if (!BN_add_word(rnd, safe ? 3u : 1u)) return 0;
    } else if (!BN_add(rnd, rnd, rem)) {
      return 0;
    }
    // Rounding down can lose the top bit or leave a value too small to be useful. Adding add once
    // raises it without leaving the residue class.
    if (BN_num_bits(rnd) < bits || BN_get_word(rnd) < (safe ? 5u : 3u)) {
      if (!BN_add(rnd, rnd, add)) return 0;
    }
    for (int i = 1; i < k; ++i) {
      const BN_ULONG mod = BN_mod_word(rnd, kPrimes[i]);
      if (mod == static_cast<BN_ULONG>(-1)) return 0;
      mods[i] = static_cast<uint16_t>(mod);
    }
    BN_ULONG delta;
    if (!sieve_delta(rnd, bits, safe, mods, k, addw, maxdelta, &delta)) continue;
    return BN_add_word(rnd, delta) ? 1 : 0;
  }
}

}  // namespace

extern "C" {

int BN_generate_prime_ex2(BIGNUM* ret, int bits, int safe, const BIGNUM* add, const BIGNUM* rem,
                          BN_GENCB* cb, BN_CTX* ctx) {
  if (tsrl::bn::missing(ret)) return 0;
  // Without add, candidates have their two top bits set. The only safe primes of 4 and 5 bits are
  // 11 and 23, which lack the second bit, and 2 bits has none, so the search would never end.
  if (bits < 2 || (add == nullptr && safe && (bits == 2 || bits == 4 || bits == 5)))
    return TSRL_FAIL(0, ERR_LIB_BN, BN_R_BITS_TOO_SMALL);
  const int checks = min_checks(bits);
  auto* mods = static_cast<uint16_t*>(TSRL_zalloc(sizeof(uint16_t) * kNumPrimes));
  if (mods == nullptr) return 0;
  auto release = tsrl::scope_exit([&] { TSRL_free(mods); });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) return 0;
  int c = 0;
  for (;;) {
    const int got = add == nullptr ? probable_prime(ret, bits, safe, mods, ctx)
                                   : probable_prime_dh(ret, bits, safe, mods, add, rem, ctx);
    if (!got) return 0;
    if (!BN_GENCB_call(cb, 0, c++)) return 0;
    if (!safe) {
      // Trial division is off because the sieve has already covered the table primes.
      const int i = bn_is_prime_int(ret, checks, ctx, 0, cb);
      if (i == -1) return 0;
      if (i == 1) return 1;
      continue;
    }
    // Both p and (p-1)/2 pass each round before the next.
    if (!BN_rshift1(t, ret)) return 0;
    bool composite = false;
    // Each pass runs one round on ret and one on t, so a composite half is found early instead of
    // after all rounds on ret.
    for (int i = 0; i < checks; ++i) {
      int j = bn_is_prime_int(ret, 1, ctx, 0, cb);
      if (j == -1) return 0;
      if (j == 0) {
        composite = true;
        break;
      }
      j = bn_is_prime_int(t, 1, ctx, 0, cb);
      if (j == -1) return 0;
      if (j == 0) {
        composite = true;
        break;
      }
      // c was already advanced, so c - 1 is the number of the current candidate.
      if (!BN_GENCB_call(cb, 2, c - 1)) return 0;
    }
    if (!composite) return 1;
  }
}

int BN_generate_prime_ex(BIGNUM* ret, int bits, int safe, const BIGNUM* add, const BIGNUM* rem,
                         BN_GENCB* cb) {
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  const int r = BN_generate_prime_ex2(ret, bits, safe, add, rem, cb, ctx);
  BN_CTX_free(ctx);
  return r;
}

// With a null ret the result is newly allocated and belongs to the caller. On failure only that
// allocation is freed; a number passed in stays with its owner.
BIGNUM* BN_generate_prime(BIGNUM* ret, int bits, int safe, const BIGNUM* add, const BIGNUM* rem,
                          void (*callback)(int, int, void*), void* cb_arg) {
  BN_GENCB cb;
  BN_GENCB_set_old(&cb, callback, cb_arg);
  BIGNUM* rnd = ret != nullptr ? ret : BN_new();
  if (rnd == nullptr) return nullptr;
  if (!BN_generate_prime_ex(rnd, bits, safe, add, rem, &cb)) {
    if (rnd != ret) BN_free(rnd);
    return nullptr;
  }
  return rnd;
}

}  // extern "C"
