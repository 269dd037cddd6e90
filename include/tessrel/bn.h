/* Arbitrary-precision integers: the number object, its temporary pool, arithmetic and
 * conversions. */
#ifndef TESSREL_BN_H
#define TESSREL_BN_H

#include <stddef.h>
#include <stdint.h>

#include "tessrel/bio.h"
#include "tessrel/crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The word of which numbers are made: 32 bits on every host, since the word size shows in
 * results (word counts, the value BN_get_word gives for large numbers). */
typedef uint32_t BN_ULONG;

/* These structs are declared here without their fields, so callers can hold pointers but cannot
   use sizeof or put a record on the stack. Records come from the matching _new functions. */
typedef struct bignum_st BIGNUM;
typedef struct bignum_ctx BN_CTX;
typedef struct bn_gencb_st BN_GENCB;
typedef struct bn_blinding_st BN_BLINDING;
typedef struct bn_mont_ctx_st BN_MONT_CTX;
typedef struct bn_recp_ctx_st BN_RECP_CTX;

/* Record flags. */
#define BN_FLG_MALLOCED 0x01
/* Each flag is a separate bit, so flags combine with |; for example, 0x01 | 0x04 gives 0x05. */
#define BN_FLG_STATIC_DATA 0x02
/* Marks a number as secret without changing its value. Exponentiation and inversion look at it to
   choose a path whose timing does not depend on the bits, so set it before the number is used. */
#define BN_FLG_CONSTTIME 0x04
#define BN_FLG_SECURE 0x08

/* Reasons of library 3 (ERR_LIB_BN). */
#include "tessrel/bn_reasons.h"

/* Creation and release. */
BIGNUM *BN_new(void);
BIGNUM *BN_secure_new(void);
void BN_free(BIGNUM *a);
/* Wipes the words before releasing them, so use this instead of BN_free for keys, nonces and other
   secrets. */
void BN_clear_free(BIGNUM *a);
void BN_clear(BIGNUM *a);
void BN_zero(BIGNUM *a);

/* Copying and views. */
BIGNUM *BN_copy(BIGNUM *a, const BIGNUM *b);
BIGNUM *BN_dup(const BIGNUM *b);
/* Exchanges the contents of the two records. The caller's pointers keep their places, so each
   record is still released once, through its own pointer. */
void BN_swap(BIGNUM *a, BIGNUM *b);
/* Swaps when condition is nonzero, touching the same memory either way so that a secret condition
   does not show in timing. Both numbers need room for nwords words, because the exchange covers
   that many whatever their current lengths. */
void BN_consttime_swap(BN_ULONG condition, BIGNUM *a, BIGNUM *b, int nwords);
/* Makes dest a view that shares the words of b and adds flags, which lets a const number be
   treated as BN_FLG_CONSTTIME without writing to it. Use a fresh dest, do not modify it, and
   release it before b. */
void BN_with_flags(BIGNUM *dest, const BIGNUM *b, int flags);

/* Values and flags. */
int BN_set_word(BIGNUM *a, BN_ULONG w);
/* A magnitude that needs more than one word gives 0xFFFFFFFF, which is also the result for 2^32 -
   1 itself, so that result alone does not prove the number fits. The sign is not reported. */
BN_ULONG BN_get_word(const BIGNUM *a);
/* A shared constant: callers must neither modify nor free it. */
const BIGNUM *BN_value_one(void);
/* Any nonzero b asks for a negative number, but zero stays non-negative, so there is no separate
   minus zero to compare against. */
void BN_set_negative(BIGNUM *a, int b);
int BN_is_zero(const BIGNUM *a);
int BN_is_one(const BIGNUM *a);
int BN_is_word(const BIGNUM *a, BN_ULONG w);
/* Ignores the sign: -5 matches 5 here, but not in BN_is_word. */
int BN_abs_is_word(const BIGNUM *a, BN_ULONG w);
int BN_is_odd(const BIGNUM *a);
int BN_is_negative(const BIGNUM *a);
void BN_set_flags(BIGNUM *a, int n);
int BN_get_flags(const BIGNUM *a, int n);

/* Bits and comparisons. */
int BN_num_bits_word(BN_ULONG w);
/* Counts up to the highest set bit: 0 gives 0, 255 gives 8 and 256 gives 9. The byte length is
   (bits + 7) / 8, so 256 takes 2 bytes. */
int BN_num_bits(const BIGNUM *a);
int BN_is_bit_set(const BIGNUM *a, int n);
int BN_set_bit(BIGNUM *a, int n);
int BN_clear_bit(BIGNUM *a, int n);
/* Keeps the lowest n bits in place: 22 (binary 10110) with n = 3 becomes 6 (binary 110). */
int BN_mask_bits(BIGNUM *a, int n);
int BN_ucmp(const BIGNUM *a, const BIGNUM *b);
/* Takes signs into account, unlike BN_ucmp: for -5 and 3 this gives -1, while BN_ucmp compares 5
   with 3 and gives 1. */
int BN_cmp(const BIGNUM *a, const BIGNUM *b);

/* Security strength and tuning parameters. */
int BN_security_bits(int L, int N);
void BN_set_params(int mult, int high, int low, int mont);
int BN_get_params(int which);

/* Progress callbacks of prime and parameter generation. */
BN_GENCB *BN_GENCB_new(void);
void BN_GENCB_free(BN_GENCB *cb);
void BN_GENCB_set_old(BN_GENCB *gencb, void (*callback)(int, int, void *), void *cb_arg);
/* The callback can stop the generation by returning 0, which the void callback of BN_GENCB_set_old
   cannot do. It receives the BN_GENCB itself and fetches cb_arg through BN_GENCB_get_arg. */
void BN_GENCB_set(BN_GENCB *gencb, int (*callback)(int, int, BN_GENCB *), void *cb_arg);
void *BN_GENCB_get_arg(BN_GENCB *cb);

/* Addition, subtraction, shifts and single-word operations. */
int BN_uadd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
/* Works on magnitudes and needs |a| >= |b|; otherwise it fails. BN_sub handles either order and
   signs. */
int BN_usub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
int BN_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
int BN_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
int BN_lshift1(BIGNUM *r, const BIGNUM *a);
int BN_rshift1(BIGNUM *r, const BIGNUM *a);
int BN_lshift(BIGNUM *r, const BIGNUM *a, int n);
int BN_rshift(BIGNUM *r, const BIGNUM *a, int n);
int BN_add_word(BIGNUM *a, BN_ULONG w);
int BN_sub_word(BIGNUM *a, BN_ULONG w);
int BN_mul_word(BIGNUM *a, BN_ULONG w);
/* Replaces a with the quotient and returns the remainder: a = 100 with w = 7 leaves 14 in a and
   returns 2. BN_mod_word gives the same remainder and leaves a unchanged. */
BN_ULONG BN_div_word(BIGNUM *a, BN_ULONG w);
BN_ULONG BN_mod_word(const BIGNUM *a, BN_ULONG w);

/* Multiplication and squaring. */
int BN_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
int BN_sqr(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx);

/* Division and reductions. */
int BN_div(BIGNUM *dv, BIGNUM *rm, const BIGNUM *num, const BIGNUM *divisor, BN_CTX *ctx);
int BN_mod(BIGNUM *rem, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);
/* The result lies in 0 to |m| - 1, whereas BN_mod keeps the sign of the dividend: -7 by 3 gives -1
   from BN_mod and 2 here. */
int BN_nnmod(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);
int BN_mod_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx);
/* Needs a and b already in 0 to m - 1, because one conditional subtraction replaces the division:
   5 + 6 modulo 7 is 11 - 7 = 4. That is why it takes no BN_CTX. */
int BN_mod_add_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m);
int BN_mod_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx);
/* Has the same precondition as BN_mod_add_quick; a negative difference is corrected by adding m,
   so 2 - 5 modulo 7 is -3 + 7 = 4. */
int BN_mod_sub_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m);
int BN_mod_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx);
int BN_mod_sqr(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);
int BN_mod_lshift1(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);
int BN_mod_lshift1_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *m);
int BN_mod_lshift(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m, BN_CTX *ctx);
int BN_mod_lshift_quick(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m);

/* Reciprocal division. */
BN_RECP_CTX *BN_RECP_CTX_new(void);
void BN_RECP_CTX_init(BN_RECP_CTX *recp);
void BN_RECP_CTX_free(BN_RECP_CTX *recp);
int BN_RECP_CTX_set(BN_RECP_CTX *recp, const BIGNUM *d, BN_CTX *ctx);
/* Computes 2^len / m rounded down, the factor that lets later divisions by m use multiplications
   and shifts; len = 8 and m = 5 give 51. */
int BN_reciprocal(BIGNUM *r, const BIGNUM *m, int len, BN_CTX *ctx);
int BN_div_recp(BIGNUM *dv, BIGNUM *rem, const BIGNUM *m, BN_RECP_CTX *recp, BN_CTX *ctx);
int BN_mod_mul_reciprocal(BIGNUM *r, const BIGNUM *x, const BIGNUM *y, BN_RECP_CTX *recp,
                          BN_CTX *ctx);

/* Montgomery arithmetic. */
BN_MONT_CTX *BN_MONT_CTX_new(void);
void BN_MONT_CTX_init(BN_MONT_CTX *mont);
void BN_MONT_CTX_free(BN_MONT_CTX *mont);
/* Must run before the context is used for conversions or products. Montgomery reduction needs an
   odd modulus, since it relies on an inverse modulo a power of two. */
int BN_MONT_CTX_set(BN_MONT_CTX *mont, const BIGNUM *mod, BN_CTX *ctx);
BN_MONT_CTX *BN_MONT_CTX_copy(BN_MONT_CTX *to, BN_MONT_CTX *from);
/* Builds the context on first use and stores it in *pmont under the lock; later calls return the
   stored one. The stored context is not compared with mod, so a given pmont must stay tied to one
   modulus. */
BN_MONT_CTX *BN_MONT_CTX_set_locked(BN_MONT_CTX **pmont, CRYPTO_RWLOCK *lock, const BIGNUM *mod,
                                    BN_CTX *ctx);
/* Gives a * R mod m, where R is 2^32 for a one-word modulus. With m = 7, R mod m is 4, so 3
   becomes 12 mod 7 = 5. */
int BN_to_montgomery(BIGNUM *r, const BIGNUM *a, BN_MONT_CTX *mont, BN_CTX *ctx);
int BN_from_montgomery(BIGNUM *r, const BIGNUM *a, BN_MONT_CTX *mont, BN_CTX *ctx);
/* Computes a * b / R mod m, so two operands in Montgomery form give a product in that form. With m
   = 7, 3 and 2 are held as 5 and 1; the result 3 is the form of 6. If just one operand is in that
   form, the result is the ordinary product. */
int BN_mod_mul_montgomery(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_MONT_CTX *mont,
                          BN_CTX *ctx);

/* Exponentiation. */
int BN_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx);
int BN_mod_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx);
/* Needs an odd m. Passing a prepared m_ctx saves its setup when the same modulus is used
   repeatedly; with null, one is built for the call. */
int BN_mod_exp_mont(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                    BN_MONT_CTX *m_ctx);
/* Two exponentiations as BN_mod_exp_mont_consttime; 1 only when both succeed. */
int BN_mod_exp_mont_consttime_x2(BIGNUM *rr1, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *m1,
                                 BN_MONT_CTX *in_mont1, BIGNUM *rr2, const BIGNUM *a2,
                                 const BIGNUM *p2, const BIGNUM *m2, BN_MONT_CTX *in_mont2,
                                 BN_CTX *ctx);
/* Meant for secret exponents: table entries are fetched in a pattern that does not follow the
   exponent bits. It needs an odd m. */
int BN_mod_exp_mont_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                              BN_CTX *ctx, BN_MONT_CTX *in_mont);
int BN_mod_exp_mont_word(BIGNUM *r, BN_ULONG a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                         BN_MONT_CTX *m_ctx);
int BN_mod_exp_recp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx);
int BN_mod_exp_simple(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx);
/* Computes a1^p1 * a2^p2 mod m in one pass that shares the squarings: 2^3 * 3^2 modulo 5 is 72 mod
   5 = 2. */
int BN_mod_exp2_mont(BIGNUM *r, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *a2,
                     const BIGNUM *p2, const BIGNUM *m, BN_CTX *ctx, BN_MONT_CTX *m_ctx);

/* Greatest common divisor and inverse. */
BIGNUM *BN_mod_inverse(BIGNUM *in, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx);
int BN_gcd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
int BN_are_coprime(BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);

/* Random numbers. */
#define BN_RAND_TOP_ANY -1
#define BN_RAND_TOP_ONE 0
/* Sets the two highest bits, so a product of two such n-bit numbers has the full 2n bits. With n =
   4 the smallest product is 12 * 12 = 144, 8 bits; with one top bit set, 8 * 8 = 64 has only 7. */
#define BN_RAND_TOP_TWO 1
#define BN_RAND_BOTTOM_ANY 0
#define BN_RAND_BOTTOM_ODD 1
int BN_rand_ex(BIGNUM *rnd, int bits, int top, int bottom, unsigned int strength, BN_CTX *ctx);
int BN_rand(BIGNUM *rnd, int bits, int top, int bottom);
int BN_pseudo_rand(BIGNUM *rnd, int bits, int top, int bottom);
int BN_bntest_rand(BIGNUM *rnd, int bits, int top, int bottom);
int BN_priv_rand_ex(BIGNUM *rnd, int bits, int top, int bottom, unsigned int strength, BN_CTX *ctx);
int BN_priv_rand(BIGNUM *rnd, int bits, int top, int bottom);
int BN_rand_range_ex(BIGNUM *r, const BIGNUM *range, unsigned int strength, BN_CTX *ctx);
/* Picks uniformly from 0 to range - 1; zero is possible, so callers that need a nonzero value must
   test for it. */
int BN_rand_range(BIGNUM *r, const BIGNUM *range);
int BN_pseudo_rand_range(BIGNUM *r, const BIGNUM *range);
int BN_priv_rand_range_ex(BIGNUM *r, const BIGNUM *range, unsigned int strength, BN_CTX *ctx);
int BN_priv_rand_range(BIGNUM *r, const BIGNUM *range);
/* Mixes the private key and the message with random bytes, so the nonce does not rest on the
   random generator alone. */
int BN_generate_dsa_nonce(BIGNUM *out, const BIGNUM *range, const BIGNUM *priv,
                          const unsigned char *message, size_t message_len, BN_CTX *ctx);

/* Prime testing and generation. */
int BN_GENCB_call(BN_GENCB *cb, int a, int b);
/* Has three outcomes: 1 for probably prime, 0 for composite and -1 for an error. A plain truth
   test would take the error for a prime. */
int BN_check_prime(const BIGNUM *p, BN_CTX *ctx, BN_GENCB *cb);
int BN_is_prime_ex(const BIGNUM *p, int nchecks, BN_CTX *ctx, BN_GENCB *cb);
int BN_is_prime_fasttest_ex(const BIGNUM *p, int nchecks, BN_CTX *ctx, int do_trial_division,
                            BN_GENCB *cb);
int BN_is_prime(const BIGNUM *p, int nchecks, void (*callback)(int, int, void *), BN_CTX *ctx,
                void *cb_arg);
int BN_is_prime_fasttest(const BIGNUM *p, int nchecks, void (*callback)(int, int, void *),
                         BN_CTX *ctx, void *cb_arg, int do_trial_division);
/* With safe set, (ret - 1) / 2 is prime too. A non-null add makes ret mod add equal rem: add = 12
   and rem = 11 admit 23, which is also safe because 11 is prime. */
int BN_generate_prime_ex2(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                          BN_GENCB *cb, BN_CTX *ctx);
int BN_generate_prime_ex(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                         BN_GENCB *cb);
BIGNUM *BN_generate_prime(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                          void (*callback)(int, int, void *), void *cb_arg);

/* RSA prime derivation by ANSI X9.31. */
int BN_X931_derive_prime_ex(BIGNUM *p, BIGNUM *p1, BIGNUM *p2, const BIGNUM *Xp, const BIGNUM *Xp1,
                            const BIGNUM *Xp2, const BIGNUM *e, BN_CTX *ctx, BN_GENCB *cb);
int BN_X931_generate_Xpq(BIGNUM *Xp, BIGNUM *Xq, int nbits, BN_CTX *ctx);
int BN_X931_generate_prime_ex(BIGNUM *p, BIGNUM *p1, BIGNUM *p2, BIGNUM *Xp1, BIGNUM *Xp2,
                              const BIGNUM *Xp, const BIGNUM *e, BN_CTX *ctx, BN_GENCB *cb);

/* Blinding of private-key operations. */
#define BN_BLINDING_NO_UPDATE 0x00000001
#define BN_BLINDING_NO_RECREATE 0x00000002
BN_BLINDING *BN_BLINDING_new(const BIGNUM *A, const BIGNUM *Ai, BIGNUM *mod);
void BN_BLINDING_free(BN_BLINDING *b);
int BN_BLINDING_update(BN_BLINDING *b, BN_CTX *ctx);
/* Multiplies n by the blinding factor before the private operation, and BN_BLINDING_invert removes
   it afterwards. For RSA with modulus 33, e = 3, d = 7 and r = 2, input 4 becomes 4 * 8 = 32; 32^7
   gives 32, and multiplying by 17, the inverse of 2, gives 16, which is 4^7 mod 33. */
int BN_BLINDING_convert(BIGNUM *n, BN_BLINDING *b, BN_CTX *ctx);
int BN_BLINDING_invert(BIGNUM *n, BN_BLINDING *b, BN_CTX *ctx);
/* Also hands the unblinding factor out in r, to be passed to BN_BLINDING_invert_ex. The caller can
   then release a shared blinding during the private operation even if another thread updates it. */
int BN_BLINDING_convert_ex(BIGNUM *n, BIGNUM *r, BN_BLINDING *b, BN_CTX *ctx);
int BN_BLINDING_invert_ex(BIGNUM *n, const BIGNUM *r, BN_BLINDING *b, BN_CTX *ctx);
int BN_BLINDING_is_current_thread(BN_BLINDING *b);
void BN_BLINDING_set_current_thread(BN_BLINDING *b);
int BN_BLINDING_lock(BN_BLINDING *b);
int BN_BLINDING_unlock(BN_BLINDING *b);
unsigned long BN_BLINDING_get_flags(const BN_BLINDING *b);
void BN_BLINDING_set_flags(BN_BLINDING *b, unsigned long flags);
BN_BLINDING *BN_BLINDING_create_param(BN_BLINDING *b, const BIGNUM *e, BIGNUM *m, BN_CTX *ctx,
                                      int (*bn_mod_exp)(BIGNUM *r, const BIGNUM *a, const BIGNUM *p,
                                                        const BIGNUM *m, BN_CTX *ctx,
                                                        BN_MONT_CTX *m_ctx),
                                      BN_MONT_CTX *m_ctx);

/* Kronecker symbol and square roots modulo a prime. */
int BN_kronecker(const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
/* Needs a prime p and returns null when a has no root. Either of two roots may come back: for a =
   2 and p = 7, both 3 and 4 are valid. */
BIGNUM *BN_mod_sqrt(BIGNUM *in, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx);

/* The NIST prime-field moduli and their fast reductions. */
const BIGNUM *BN_get0_nist_prime_192(void);
const BIGNUM *BN_get0_nist_prime_224(void);
const BIGNUM *BN_get0_nist_prime_256(void);
const BIGNUM *BN_get0_nist_prime_384(void);
const BIGNUM *BN_get0_nist_prime_521(void);
int BN_nist_mod_192(BIGNUM *r, const BIGNUM *a, const BIGNUM *field, BN_CTX *ctx);
int BN_nist_mod_224(BIGNUM *r, const BIGNUM *a, const BIGNUM *field, BN_CTX *ctx);
int BN_nist_mod_256(BIGNUM *r, const BIGNUM *a, const BIGNUM *field, BN_CTX *ctx);
int BN_nist_mod_384(BIGNUM *r, const BIGNUM *a, const BIGNUM *field, BN_CTX *ctx);
int BN_nist_mod_521(BIGNUM *r, const BIGNUM *a, const BIGNUM *field, BN_CTX *ctx);
/* Returns the reduction function that matches p, or null when p is not one of these primes, so
   test the result before calling it. */
int (*BN_nist_mod_func(const BIGNUM *p))(BIGNUM *r, const BIGNUM *a, const BIGNUM *field,
                                         BN_CTX *ctx);

/* Arithmetic in GF(2^m): polynomials as numbers, the modulus as a number or an exponent array. */
int BN_GF2m_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
int BN_GF2m_mod(BIGNUM *r, const BIGNUM *a, const BIGNUM *p);
/* Bit i stands for x^i and addition is XOR. With p = 11 (x^3 + x + 1), 6 times 3 is x^3 + x, which
   reduces to 1; hence BN_GF2m_mod_inv of 6 is 3. */
int BN_GF2m_mod_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *p, BN_CTX *ctx);
int BN_GF2m_mod_sqr(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx);
int BN_GF2m_mod_inv(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx);
int BN_GF2m_mod_div(BIGNUM *r, const BIGNUM *y, const BIGNUM *x, const BIGNUM *p, BN_CTX *ctx);
int BN_GF2m_mod_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *p, BN_CTX *ctx);
int BN_GF2m_mod_sqrt(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx);
/* Finds r with r^2 + r = a. Not every a has a solution, so failure can be a property of the input. */
int BN_GF2m_mod_solve_quad(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx);
int BN_GF2m_mod_arr(BIGNUM *r, const BIGNUM *a, const int p[]);
int BN_GF2m_mod_mul_arr(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const int p[], BN_CTX *ctx);
int BN_GF2m_mod_sqr_arr(BIGNUM *r, const BIGNUM *a, const int p[], BN_CTX *ctx);
int BN_GF2m_mod_inv_arr(BIGNUM *r, const BIGNUM *a, const int p[], BN_CTX *ctx);
int BN_GF2m_mod_div_arr(BIGNUM *r, const BIGNUM *y, const BIGNUM *x, const int p[], BN_CTX *ctx);
int BN_GF2m_mod_exp_arr(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const int p[], BN_CTX *ctx);
int BN_GF2m_mod_sqrt_arr(BIGNUM *r, const BIGNUM *a, const int p[], BN_CTX *ctx);
int BN_GF2m_mod_solve_quad_arr(BIGNUM *r, const BIGNUM *a, const int p[], BN_CTX *ctx);
/* Lists the exponents of the set bits from highest to lowest and ends with -1: 11 (binary 1011)
   becomes {3, 1, 0, -1}. max is the capacity of p and must leave room for the terminator. */
int BN_GF2m_poly2arr(const BIGNUM *a, int p[], int max);
int BN_GF2m_arr2poly(const int p[], BIGNUM *a);

/* Text and MPI forms. */
char *BN_bn2hex(const BIGNUM *a);
char *BN_bn2dec(const BIGNUM *a);
int BN_hex2bn(BIGNUM **bn, const char *a);
int BN_dec2bn(BIGNUM **bn, const char *a);
/* Accepts a leading minus and a 0x prefix for hexadecimal, otherwise decimal: "-0x1F" and "-31"
   give the same number. A null *bn is replaced by a new number that the caller owns. */
int BN_asc2bn(BIGNUM **bn, const char *a);
/* Writes a 4-byte big-endian length and then the magnitude, with the sign in its top bit. A
   magnitude that already uses that bit gets an extra byte: 128 is 00 00 00 02 00 80 and -128 is 00
   00 00 02 80 80. A null to returns just the size. */
int BN_bn2mpi(const BIGNUM *a, unsigned char *to);
BIGNUM *BN_mpi2bn(const unsigned char *s, int len, BIGNUM *ret);
int BN_print(BIO *bp, const BIGNUM *a);
const char *BN_options(void);

/* Built-in primes. */
BIGNUM *BN_get_rfc2409_prime_768(BIGNUM *bn);
BIGNUM *BN_get_rfc2409_prime_1024(BIGNUM *bn);
BIGNUM *BN_get_rfc3526_prime_1536(BIGNUM *bn);
BIGNUM *BN_get_rfc3526_prime_2048(BIGNUM *bn);
BIGNUM *BN_get_rfc3526_prime_3072(BIGNUM *bn);
BIGNUM *BN_get_rfc3526_prime_4096(BIGNUM *bn);
BIGNUM *BN_get_rfc3526_prime_6144(BIGNUM *bn);
BIGNUM *BN_get_rfc3526_prime_8192(BIGNUM *bn);

/* The temporary-number pool. */
BN_CTX *BN_CTX_new_ex(TSRL_LIB_CTX *ctx);
BN_CTX *BN_CTX_new(void);
BN_CTX *BN_CTX_secure_new_ex(TSRL_LIB_CTX *ctx);
BN_CTX *BN_CTX_secure_new(void);
void BN_CTX_free(BN_CTX *c);
void BN_CTX_start(BN_CTX *ctx);
/* Call between BN_CTX_start and BN_CTX_end. The number belongs to the pool, so do not free it or
   use it after the matching end. Once a get fails, later ones in that frame fail too, so checking
   the last result covers the earlier ones. */
BIGNUM *BN_CTX_get(BN_CTX *ctx);
void BN_CTX_end(BN_CTX *ctx);

/* Byte strings. */
int BN_bn2bin(const BIGNUM *a, unsigned char *to);
/* Fills exactly tolen bytes, adding leading zeros, and returns -1 if the number does not fit:
   0x0102 with tolen = 4 gives 00 00 01 02. BN_bn2bin drops leading zeros, so its length varies
   with the value. */
int BN_bn2binpad(const BIGNUM *a, unsigned char *to, int tolen);
int BN_bn2lebinpad(const BIGNUM *a, unsigned char *to, int tolen);
int BN_bn2nativepad(const BIGNUM *a, unsigned char *to, int tolen);
/* Writes two's complement, so the top bit must be left for the sign: -2 in 2 bytes is FF FE, and
   128 needs 2 bytes, 00 80. */
int BN_signed_bn2bin(const BIGNUM *a, unsigned char *to, int tolen);
int BN_signed_bn2lebin(const BIGNUM *a, unsigned char *to, int tolen);
int BN_signed_bn2native(const BIGNUM *a, unsigned char *to, int tolen);
BIGNUM *BN_bin2bn(const unsigned char *s, int len, BIGNUM *ret);
BIGNUM *BN_lebin2bn(const unsigned char *s, int len, BIGNUM *ret);
BIGNUM *BN_native2bn(const unsigned char *s, int len, BIGNUM *ret);
/* Reads two's complement: the single byte FF is -1 here and 255 in BN_bin2bn, so pair it with the
   signed writer. */
BIGNUM *BN_signed_bin2bn(const unsigned char *s, int len, BIGNUM *ret);
BIGNUM *BN_signed_lebin2bn(const unsigned char *s, int len, BIGNUM *ret);
BIGNUM *BN_signed_native2bn(const unsigned char *s, int len, BIGNUM *ret);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_BN_H */
