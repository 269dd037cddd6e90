// The big-number module's interface inside the library: the records, the word-array routines
// and the fixed-length operations of the constant-time callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/constant_time.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"

struct bignum_st {
  BN_ULONG* d;  // magnitude, least significant word first
  int top;      // words in use
  int dmax;     // words allocated
  int neg;
  int flags;
};

struct bn_gencb_st {
  unsigned int ver;  // 1 old style, 2 new style
  void* arg;
  union {
    void (*cb_1)(int, int, void*);
    int (*cb_2)(int, int, BN_GENCB*);
  } cb;
};

struct bn_recp_ctx_st {
  BIGNUM N;   // the divisor
  BIGNUM Nr;  // floor(2^shift / N)
  int num_bits;
  int shift;  // 0 until a reciprocal has been computed
  int flags;
};

struct bn_mont_ctx_st {
  int ri;          // bit length of R
  BIGNUM RR;       // R^2 mod N at N's word length
  BIGNUM N;        // the modulus
  BIGNUM Ni;       // not computed here; copied and freed with the context
  BN_ULONG n0[2];  // -N^-1 mod 2^64, low word first
  int flags;
};

// The temporary pool: numbers in blocks of 16, handed out in frames.
inline constexpr int kBnCtxPoolSize = 16;
inline constexpr unsigned kBnCtxStartFrames = 32;

struct bignum_pool_item {
  BIGNUM vals[kBnCtxPoolSize];
  bignum_pool_item* prev;
  bignum_pool_item* next;
};

struct BN_POOL {
  bignum_pool_item* head;
  bignum_pool_item* current;
  bignum_pool_item* tail;
  unsigned used;
  unsigned size;
};

struct BN_STACK {
  unsigned* indexes;
  unsigned depth;
  unsigned size;
};

struct bignum_ctx {
  BN_POOL pool;
  BN_STACK stack;
  unsigned used;
  int err_stack;
  int too_many;
  int flags;
  TSRL_LIB_CTX* libctx;
};

namespace tsrl::bn {

inline constexpr int kBits = 32;
inline constexpr BN_ULONG kMask = 0xFFFFFFFFu;
// The largest word count for which 4 * 32 * words still fits a signed int.
inline constexpr int kMaxWords = 0xFFFFFF;

// The constant-time masks over words (internal/constant_time.h).
constexpr BN_ULONG nonzero_mask(BN_ULONG w) { return ct::nonzero_mask(w); }
constexpr BN_ULONG lt_mask(BN_ULONG a, BN_ULONG b) { return ct::lt_mask(a, b); }
using ct::int_neg_mask;

// True, with the null-parameter error recorded, when an operand is missing: the arithmetic entry
// points refuse what an unchecked BN_new or conversion hands them.
template <typename... P>
[[nodiscard]] bool missing(const P*... operands) {
  if (((operands != nullptr) && ...)) return false;
  ERR_raise(ERR_LIB_BN, ERR_R_PASSED_NULL_PARAMETER);
  return true;
}

// Opens a frame on a BN_CTX for a scope.
class CtxFrame {
 public:
  explicit CtxFrame(BN_CTX* ctx) : ctx_(ctx) { BN_CTX_start(ctx_); }
  ~CtxFrame() { BN_CTX_end(ctx_); }
  CtxFrame(const CtxFrame&) = delete;
  CtxFrame& operator=(const CtxFrame&) = delete;

 private:
  BN_CTX* ctx_;
};

}  // namespace tsrl::bn

// Records and growth.
void bn_init(BIGNUM* a);
[[nodiscard]] BIGNUM* bn_wexpand(BIGNUM* a, int words);
[[nodiscard]] BIGNUM* bn_expand2(BIGNUM* a, int words);
// Grows to hold the given number of bits; null, with no error entry, above 2^31 - 32 bits.
[[nodiscard]] BIGNUM* bn_expand(BIGNUM* a, int bits);
void bn_correct_top(BIGNUM* a);
void bn_correct_top_consttime(BIGNUM* a);
inline const BN_ULONG* bn_get_words(const BIGNUM* a) { return a->d; }
[[nodiscard]] int tsrl_bn_is_word_fixed_top(const BIGNUM* a, BN_ULONG w);
[[nodiscard]] int tsrl_bn_mask_bits_fixed_top(BIGNUM* a, int n);
inline int bn_mask_bits_fixed_top(BIGNUM* a, int n) { return tsrl_bn_mask_bits_fixed_top(a, n); }

// Word arrays, least significant word first; counts of 0 do nothing.
BN_ULONG bn_mul_add_words(BN_ULONG* rp, const BN_ULONG* ap, int num, BN_ULONG w);
BN_ULONG bn_mul_words(BN_ULONG* rp, const BN_ULONG* ap, int num, BN_ULONG w);
void bn_sqr_words(BN_ULONG* rp, const BN_ULONG* ap, int num);
BN_ULONG bn_div_words(BN_ULONG h, BN_ULONG l, BN_ULONG d);
BN_ULONG bn_add_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, int num);
BN_ULONG bn_sub_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, int num);
void bn_mul_comba4(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b);
void bn_mul_comba8(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b);
void bn_mul_comba16(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b);
void bn_sqr_comba4(BN_ULONG* r, const BN_ULONG* a);
void bn_sqr_comba8(BN_ULONG* r, const BN_ULONG* a);
void bn_sqr_comba16(BN_ULONG* r, const BN_ULONG* a);
[[nodiscard]] int bn_cmp_words(const BN_ULONG* a, const BN_ULONG* b, int n);
[[nodiscard]] int bn_cmp_part_words(const BN_ULONG* a, const BN_ULONG* b, int cl, int dl);
BN_ULONG bn_sub_part_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int cl, int dl);
// The Karatsuba step: r (4n words) holds the products L (words 0 .. 2n) and H (2n .. 4n), m (2n
// words) the middle product; r becomes r + (L + H - m) 2^(32 n) when subtract is set, else
// r + (L + H + m) 2^(32 n), modulo 2^(128 n). m must not overlap r.
void bn_add_middle_words(BN_ULONG* r, const BN_ULONG* m, int n, bool subtract);
#if defined(__SIZEOF_INT128__)
// Where the host multiplies 64 x 64 -> 128 bits: the schoolbook product and square over 64-bit
// limbs for even word counts, storing the words the word routines store.
#define TSRL_BN_WIDE_WORDS 1
// r (na + nb words) = a b for even na and nb, nb > 0; r must not overlap a or b.
void bn_mul_normal_limbs(BN_ULONG* r, const BN_ULONG* a, int na, const BN_ULONG* b, int nb);
// r (2n words) = a^2 for an even n > 0; r must not overlap a.
void bn_sqr_normal_limbs(BN_ULONG* r, const BN_ULONG* a, int n);
#else
#define TSRL_BN_WIDE_WORDS 0
#endif

// Fixed-length shifts: the result keeps a length that depends only on the operand's length.
[[nodiscard]] int bn_lshift_fixed_top(BIGNUM* r, const BIGNUM* a, int n);
[[nodiscard]] int bn_rshift_fixed_top(BIGNUM* r, const BIGNUM* a, int n);

// Products.
[[nodiscard]] int bn_mul_fixed_top(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
[[nodiscard]] int bn_sqr_fixed_top(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx);
void bn_mul_normal(BN_ULONG* r, const BN_ULONG* a, int na, const BN_ULONG* b, int nb);
void bn_mul_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n2, int dna, int dnb,
                      BN_ULONG* t);
void bn_mul_part_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n, int tna,
                           int tnb, BN_ULONG* t);
void bn_mul_low_normal(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n);
void bn_mul_low_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n2, BN_ULONG* t);
void bn_sqr_normal(BN_ULONG* r, const BN_ULONG* a, int n, BN_ULONG* tmp);
void bn_sqr_recursive(BN_ULONG* r, const BN_ULONG* a, int n2, BN_ULONG* t);

// Division and fixed-length modular sums.
[[nodiscard]] int bn_div_fixed_top(BIGNUM* dv, BIGNUM* rm, const BIGNUM* num, const BIGNUM* divisor,
                                   BN_CTX* ctx);
[[nodiscard]] int bn_mod_add_fixed_top(BIGNUM* r, const BIGNUM* a, const BIGNUM* b,
                                       const BIGNUM* m);
[[nodiscard]] int bn_mod_sub_fixed_top(BIGNUM* r, const BIGNUM* a, const BIGNUM* b,
                                       const BIGNUM* m);

// Montgomery arithmetic with results of N's word length.
[[nodiscard]] int bn_mul_mont_fixed_top(BIGNUM* r, const BIGNUM* a, const BIGNUM* b,
                                        BN_MONT_CTX* mont, BN_CTX* ctx);
[[nodiscard]] int bn_to_mont_fixed_top(BIGNUM* r, const BIGNUM* a, BN_MONT_CTX* mont, BN_CTX* ctx);
[[nodiscard]] int bn_from_mont_fixed_top(BIGNUM* r, const BIGNUM* a, BN_MONT_CTX* mont,
                                         BN_CTX* ctx);
[[nodiscard]] int bn_from_montgomery_word(BIGNUM* ret, BIGNUM* r, BN_MONT_CTX* mont);
[[nodiscard]] int bn_mul_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp,
                              const BN_ULONG* np, const BN_ULONG* n0, int num);
[[nodiscard]] int tsrl_bn_mont_ctx_set(BN_MONT_CTX* ctx, const BIGNUM* modulus, int ri,
                                       const unsigned char* rr, size_t rrlen, uint32_t nlo,
                                       uint32_t nhi);
[[nodiscard]] int tsrl_bn_mont_ctx_eq(const BN_MONT_CTX* m1, const BN_MONT_CTX* m2);

// Exponentiation helpers.
[[nodiscard]] int tsrl_bn_mod_exp_mont_pair(BIGNUM* rr1, const BIGNUM* a1, const BIGNUM* p1,
                                            const BIGNUM* m1, BN_MONT_CTX* in_mont1, BIGNUM* rr2,
                                            const BIGNUM* a2, const BIGNUM* p2, const BIGNUM* m2,
                                            BN_MONT_CTX* in_mont2, BN_CTX* ctx);
// BN_mod_exp_mont_consttime with the result left at m's word length, for a secret result.
[[nodiscard]] int tsrl_bn_mod_exp_mont_consttime_fixed_top(BIGNUM* rr, const BIGNUM* a,
                                                           const BIGNUM* p, const BIGNUM* m,
                                                           BN_CTX* ctx, BN_MONT_CTX* in_mont);
BN_ULONG bn_get_bits(const BIGNUM* a, int bitpos);

// The inverse core: *noinv is set to 1 when there is no inverse; raises no "no inverse". With a
// constant-time operand or modulus and an odd modulus the result keeps the modulus' word length.
BIGNUM* int_bn_mod_inverse(BIGNUM* in, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx, int* noinv);

// Width-w non-adjacent form and word helpers.
signed char* bn_compute_wNAF(const BIGNUM* scalar, int w, size_t* ret_len);
inline int bn_get_top(const BIGNUM* a) { return a->top; }
inline int bn_get_dmax(const BIGNUM* a) { return a->dmax; }
void bn_set_all_zero(BIGNUM* a);
[[nodiscard]] int bn_copy_words(BN_ULONG* out, const BIGNUM* in, int size);
void bn_set_static_words(BIGNUM* a, const BN_ULONG* words, int size);
[[nodiscard]] int bn_set_words(BIGNUM* a, const BN_ULONG* words, int num_words);

// The MODP primes of RFC 3526 and the FFDHE primes of RFC 7919, as read-only numbers.
extern const BIGNUM tsrl_bignum_modp_1536_p;
extern const BIGNUM tsrl_bignum_modp_2048_p;
extern const BIGNUM tsrl_bignum_modp_3072_p;
extern const BIGNUM tsrl_bignum_modp_4096_p;
extern const BIGNUM tsrl_bignum_modp_6144_p;
extern const BIGNUM tsrl_bignum_modp_8192_p;
extern const BIGNUM tsrl_bignum_ffdhe2048_p;
extern const BIGNUM tsrl_bignum_ffdhe3072_p;
extern const BIGNUM tsrl_bignum_ffdhe4096_p;
extern const BIGNUM tsrl_bignum_ffdhe6144_p;
extern const BIGNUM tsrl_bignum_ffdhe8192_p;
// Their subgroup orders (p - 1) / 2.
extern const BIGNUM tsrl_bignum_modp_1536_q;
extern const BIGNUM tsrl_bignum_modp_2048_q;
extern const BIGNUM tsrl_bignum_modp_3072_q;
extern const BIGNUM tsrl_bignum_modp_4096_q;
extern const BIGNUM tsrl_bignum_modp_6144_q;
extern const BIGNUM tsrl_bignum_modp_8192_q;
extern const BIGNUM tsrl_bignum_ffdhe2048_q;
extern const BIGNUM tsrl_bignum_ffdhe3072_q;
extern const BIGNUM tsrl_bignum_ffdhe4096_q;
extern const BIGNUM tsrl_bignum_ffdhe6144_q;
extern const BIGNUM tsrl_bignum_ffdhe8192_q;

// The source of random bytes of the draws (priv 1: the private generator); returns > 0 on
// success. Installs fn (null: the default, the library context's generators) and returns the
// previous source.
using tsrl_bn_rand_source_fn = int (*)(TSRL_LIB_CTX* libctx, unsigned char* buf, size_t len,
                                       unsigned int strength, int priv);
tsrl_bn_rand_source_fn tsrl_bn_set_rand_source(tsrl_bn_rand_source_fn fn);
// Uniform below range from the private generator, constant-time flag set, the word count of range.
[[nodiscard]] int tsrl_bn_priv_rand_range_fixed_top(BIGNUM* r, const BIGNUM* range,
                                                    unsigned int strength, BN_CTX* ctx);

// Primality: 1 probably prime, 0 composite, -1 error or stopped by the callback.
inline constexpr int BN_PRIMETEST_COMPOSITE = 0;
inline constexpr int BN_PRIMETEST_COMPOSITE_WITH_FACTOR = 1;
inline constexpr int BN_PRIMETEST_COMPOSITE_NOT_POWER_OF_PRIME = 2;
inline constexpr int BN_PRIMETEST_PROBABLY_PRIME = 3;
int bn_is_prime_int(const BIGNUM* w, int checks, BN_CTX* ctx, int do_trial_division, BN_GENCB* cb);
int tsrl_bn_check_prime(const BIGNUM* w, int checks, BN_CTX* ctx, int do_trial_division,
                        BN_GENCB* cb);
int tsrl_bn_check_generated_prime(const BIGNUM* w, int checks, BN_CTX* ctx, BN_GENCB* cb);
// Returns 1 with the status set when the test ran, 0 on error; ctx must not be null.
[[nodiscard]] int tsrl_bn_miller_rabin_is_prime(const BIGNUM* w, int iterations, BN_CTX* ctx,
                                                BN_GENCB* cb, int enhanced, int* status);
// The product of the odd primes 3 to 751.
const BIGNUM* tsrl_bn_get0_small_factors();
// The odd primes from 3 up, in order (2047 of them, to 17863), for sieving candidates.
const uint16_t* tsrl_bn_get0_odd_primes(int* count);

// A signature nonce below range from SHA-512 over the private key, the message and fresh private
// random bytes; constant-time flag set, the word count of range.
[[nodiscard]] int tsrl_bn_gen_dsa_nonce_fixed_top(BIGNUM* out, const BIGNUM* range,
                                                  const BIGNUM* priv, const unsigned char* message,
                                                  size_t message_len, BN_CTX* ctx);

// The pool's library context.
[[nodiscard]] TSRL_LIB_CTX* tsrl_bn_get_libctx(BN_CTX* ctx);

// Byte strings: endianness 0 big, 1 little; signedness 0 two's complement, 1 unsigned.
[[nodiscard]] int bn2binpad(const BIGNUM* a, unsigned char* to, int tolen, int endianness,
                            int signedness);
BIGNUM* bin2bn(const unsigned char* s, int len, BIGNUM* ret, int endianness, int signedness);
