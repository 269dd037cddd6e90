// Key generation: the front end, the generator of keys with two to five primes, the CRT
// values of a multi-prime key, and the old entry point with a word exponent.
#include "internal/bn.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"

namespace {

// Searches for the primes of a new key one at a time, multiplies them into n as it goes, then
// computes d and the CRT values from the finished set. The factors, exponents and coefficients
// travel between the search and the derivation on three stacks in prime order, with p and q first,
// and the key takes them off from the front. The public entry points decide whether the key's
// method, the SP 800-56B generator or this search does the work. Stacks that held secrets are
// released by wiping their numbers.
void clear_free_stack(BignumStack* st) {
  if (st == nullptr) return;
  while (tsrl::sk_num(st) > 0) BN_clear_free(tsrl::sk_pop(st));
  tsrl::sk_free(st);
}

// A new secure constant-time number for a field that is missing.
bool ensure_secret(BIGNUM*& field) {
  // A number already in the field is kept, and it gets the constant-time flag just like a new one.
  if (field == nullptr && (field = BN_secure_new()) == nullptr) return false;
  BN_set_flags(field, BN_FLG_CONSTTIME);
  return true;
}

bool ensure_plain(BIGNUM*& field) { return field != nullptr || (field = BN_new()) != nullptr; }

// Maps a prime's position to its place in the key: 0 is p, 1 is q, and 2 is the first entry of
// prime_infos. The entries must exist before an index above 1 is used.
BIGNUM* prime_slot(RSA* rsa, int i) {
  if (i == 0) return rsa->p;
  if (i == 1) return rsa->q;
  return tsrl::sk_value(rsa->prime_infos, i - 2)->r;
}

// Writes straight into the key, so a failure can leave it partly filled. A result of 0 means the
// key must not be used.
int rsa_multiprime_keygen(RSA* rsa, int bits, int primes, BIGNUM* e_value, BN_GENCB* cb) {
  if (bits < 512) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_KEY_SIZE_TOO_SMALL);
  if (e_value == nullptr) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_BAD_E_VALUE);
  // An even e would share the factor 2 with p - 1 for every odd prime, and the search below would
  // never accept one.
  if (!tsrl_rsa_check_public_exponent(e_value))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_PUB_EXPONENT_OUT_OF_RANGE);
  if (primes < 2 || primes > tsrl_rsa_multip_cap(bits))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_KEY_PRIME_NUM_INVALID);

  BignumStack* factors = tsrl::sk_new_null<BIGNUM>();
  BignumStack* exps = tsrl::sk_new_null<BIGNUM>();
  BignumStack* coeffs = tsrl::sk_new_null<BIGNUM>();
  BN_CTX* ctx = BN_CTX_new_ex(rsa->libctx);
  bool started = false;
  auto done = tsrl::scope_exit([&] {
    clear_free_stack(factors);
    clear_free_stack(exps);
    clear_free_stack(coeffs);
    // The frame may be closed only if it was opened, and a failed allocation gets here before
    // BN_CTX_start.
    if (started) BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  });
  if (factors == nullptr || exps == nullptr || coeffs == nullptr || ctx == nullptr) return 0;
  BN_CTX_start(ctx);
  started = true;
  // From here every failure is the number library's.
  auto fail = [] { return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_BN_LIB); };
  BIGNUM* r0 = BN_CTX_get(ctx);
  BIGNUM* r1 = BN_CTX_get(ctx);
  BIGNUM* r2 = BN_CTX_get(ctx);
  if (r2 == nullptr) return fail();

  int bitsr[RSA_MAX_PRIME_NUM];
  int quo = bits / primes, rmd = bits % primes;
  // The first primes take the remainder: 2048 bits over 3 primes gives 683, 683 and 682.
  for (int i = 0; i < primes; ++i) bitsr[i] = i < rmd ? quo + 1 : quo;
  ++rsa->dirty_cnt;
  if (!ensure_plain(rsa->n) || !ensure_plain(rsa->e) || !ensure_secret(rsa->d) ||
      !ensure_secret(rsa->p) || !ensure_secret(rsa->q))
    return fail();
  if (primes > 2) {
    auto* infos = tsrl::sk_new_reserve<RSA_PRIME_INFO>(nullptr, primes - 2);
    if (infos == nullptr) return fail();
    if (rsa->prime_infos != nullptr) {
      for (int i = 0; i < tsrl::sk_num(rsa->prime_infos); ++i)
        tsrl_rsa_multip_info_free(tsrl::sk_value(rsa->prime_infos, i));
      tsrl::sk_free(rsa->prime_infos);
    }
    // The key owns the new stack before it is filled, so entries already pushed are released with
    // the key if a later step fails.
    rsa->prime_infos = infos;
    rsa->version = RSA_ASN1_VERSION_MULTI;
    for (int i = 2; i < primes; ++i) {
      RSA_PRIME_INFO* pinfo = tsrl_rsa_multip_info_new();
      if (pinfo == nullptr) return fail();
      if (!tsrl::sk_push(infos, pinfo)) {
        tsrl_rsa_multip_info_free(pinfo);
        return fail();
      }
    }
  }
  if (BN_copy(rsa->e, e_value) == nullptr) return fail();

  int bitse = 0;
  int rejections = 0;
  for (int i = 0; i < primes; ++i) {
    int adj = 0, retries = 0;
    BIGNUM* prime = prime_slot(rsa, i);
    bool accepted = false;
    while (!accepted) {
      BN_set_flags(prime, BN_FLG_CONSTTIME);
      if (!BN_generate_prime_ex2(prime, bitsr[i] + adj, 0, nullptr, nullptr, cb, ctx))
        return fail();
      bool repeated = false;
      // A repeated prime would make the modulus divisible by its square, so the candidate is
      // dropped and another drawn.
      for (int j = 0; j < i; ++j)
        if (BN_cmp(prime, prime_slot(rsa, j)) == 0) repeated = true;
      if (repeated) continue;
      if (!BN_sub(r2, prime, BN_value_one())) return fail();
      // A missing inverse is an expected outcome here, and the mark lets its error be taken off
      // the queue without touching older ones.
      ERR_set_mark();
      BN_set_flags(r2, BN_FLG_CONSTTIME);
      // The inverse exists only when prime - 1 and e are coprime. With e = 3, the prime 7 is
      // rejected since 6 mod 3 = 0, while 5 passes since 4 mod 3 = 1.
      if (BN_mod_inverse(r1, r2, rsa->e, ctx) == nullptr) {
        unsigned long error = ERR_peek_last_error();
        if (ERR_GET_LIB(error) == ERR_LIB_BN && ERR_GET_REASON(error) == BN_R_NO_INVERSE) {
          ERR_pop_to_mark();
          if (!BN_GENCB_call(cb, 2, rejections++)) return fail();
          continue;
        }
        // Another error is a real failure: only the mark goes, and the error stays for the caller.
        ERR_clear_last_mark();
        return fail();
      }
      ERR_pop_to_mark();
      bitse += bitsr[i];
      if (i == 0) {
        accepted = true;
        break;
      }
      if (!BN_mul(r1, i == 1 ? rsa->p : rsa->n, i == 1 ? rsa->q : prime, ctx)) return fail();
      // The product must keep the top bits 1001 to 1111 so n has exactly the bits asked for.
      if (!BN_rshift(r2, r1, bitse - 4)) return fail();
      // The word is the product without all but its top 4 expected bits. For two 5-bit primes
      // bitse is 10: 17 * 31 = 527 gives 527 >> 6 = 8 and is refused, 29 * 31 = 899 gives 14 and
      // is kept.
      BN_ULONG bitst = BN_get_word(r2);
      if (bitst < 0x9 || bitst > 0xF) {
        bitse -= bitsr[i];
        if (!BN_GENCB_call(cb, 2, rejections++)) return fail();
        if (primes > 4) {
          // With five primes the length of the next candidate moves by one bit towards the target
          // instead of the search starting over.
          adj += bitst < 0x9 ? 1 : -1;
        } else if (retries == 4) {
          // Start again from the first prime.
          i = -1;
          bitse = 0;
          while (tsrl::sk_num(factors) > 0) BN_clear_free(tsrl::sk_pop(factors));
          // Leaves the loop with accepted still false; the outer loop then raises i from -1 to 0
          // and begins with p again.
          break;
        } else {
          ++retries;
        }
        continue;
      }
      // pp is the product of the primes before this one, so it must be saved before n takes in the
      // new prime.
      if (i >= 2 && BN_copy(tsrl::sk_value(rsa->prime_infos, i - 2)->pp, rsa->n) == nullptr)
        return fail();
      if (BN_copy(rsa->n, r1) == nullptr) return fail();
      accepted = true;
    }
    if (!accepted) continue;  // restarting
    if (!BN_GENCB_call(cb, 3, i)) return fail();
    BIGNUM* copy = BN_dup(prime);
    if (copy == nullptr || !tsrl::sk_push(factors, copy)) {
      BN_clear_free(copy);
      return fail();
    }
  }
  // Keeps p the larger prime. The copies in factors are swapped too, because the derivation reads
  // p and q from positions 0 and 1.
  if (BN_cmp(rsa->p, rsa->q) < 0) {
    BIGNUM* tmp = rsa->p;
    rsa->p = rsa->q;
    rsa->q = tmp;
    BIGNUM* f0 = tsrl::sk_value(factors, 0);
    tsrl::sk_set(factors, 0, tsrl::sk_value(factors, 1));
    tsrl::sk_set(factors, 1, f0);
  }
  // d = e^-1 mod (p - 1)(q - 1)(r_i - 1)...
  if (!BN_sub(r1, rsa->p, BN_value_one()) || !BN_sub(r2, rsa->q, BN_value_one()) ||
      !BN_mul(r0, r1, r2, ctx))
    return fail();
  for (int i = 2; i < primes; ++i) {
    if (!BN_sub(r1, tsrl::sk_value(rsa->prime_infos, i - 2)->r, BN_value_one()) ||
        !BN_mul(r0, r0, r1, ctx))
      return fail();
  }
  {
    tsrl::rsa::CtView pr0(r0);
    if (BN_mod_inverse(rsa->d, rsa->e, pr0.get(), ctx) == nullptr) return fail();
  }
  if (!tsrl_rsa_multiprime_derive(rsa, bits, primes, e_value, factors, exps, coeffs)) return fail();
  // The key already holds p and q, so their copies go, which leaves the extra primes at the front
  // of the stack.
  BN_clear_free(tsrl::sk_shift(factors));
  BN_clear_free(tsrl::sk_shift(factors));
  BN_clear_free(rsa->dmp1);
  BN_clear_free(rsa->dmq1);
  BN_clear_free(rsa->iqmp);
  // The shifts depend on the order of the derivation: d mod p - 1, d mod q - 1, then one exponent
  // per extra prime, while the coefficients begin with the inverse of q.
  rsa->dmp1 = tsrl::sk_shift(exps);
  rsa->dmq1 = tsrl::sk_shift(exps);
  rsa->iqmp = tsrl::sk_shift(coeffs);
  for (int i = 2; i < primes; ++i) {
    RSA_PRIME_INFO* pinfo = tsrl::sk_value(rsa->prime_infos, i - 2);
    BIGNUM* f = tsrl::sk_shift(factors);
    BIGNUM* ex = tsrl::sk_shift(exps);
    BIGNUM* co = tsrl::sk_shift(coeffs);
    bool ok = BN_copy(pinfo->r, f) && BN_copy(pinfo->d, ex) && BN_copy(pinfo->t, co);
    BN_clear_free(f);
    BN_clear_free(ex);
    BN_clear_free(co);
    if (!ok) return fail();
  }
  return 1;
}

}  // namespace

// Appends to exps and coeffs and only reads factors. It needs e and d set in the key, and factors
// with p and q in front. On failure the stacks may be partly filled, and the caller still frees
// them.
int tsrl_rsa_multiprime_derive(RSA* rsa, int, int primes, BIGNUM*, BignumStack* factors,
                               BignumStack* exps, BignumStack* coeffs) {
  BN_CTX* ctx = BN_CTX_new_ex(rsa->libctx);
  if (ctx == nullptr) return 0;
  BignumStack* pplist = tsrl::sk_new_null<BIGNUM>();
  auto done = tsrl::scope_exit([&] {
    clear_free_stack(pplist);
    BN_CTX_free(ctx);
  });
  if (pplist == nullptr) return 0;
  BIGNUM* p = tsrl::sk_value(factors, 0);
  BIGNUM* q = tsrl::sk_value(factors, 1);
  BIGNUM* p1 = BN_secure_new();
  BIGNUM* q1 = BN_secure_new();
  BIGNUM* inv = BN_secure_new();
  auto done_tmp = tsrl::scope_exit([&] {
    BN_clear_free(p1);
    BN_clear_free(q1);
    BN_clear_free(inv);
  });
  if (p1 == nullptr || q1 == nullptr || inv == nullptr) return 0;
  BN_set_flags(p1, BN_FLG_CONSTTIME);
  BN_set_flags(q1, BN_FLG_CONSTTIME);
  if (!BN_sub(p1, p, BN_value_one()) || !BN_sub(q1, q, BN_value_one())) return 0;
  // p - 1 must be coprime to e.
  if (BN_mod_inverse(inv, p1, rsa->e, ctx) == nullptr) return 0;
  const BIGNUM* prev = nullptr;
  // Running products: entry 0 is p * q, entry 1 is p * q * r_3. The coefficient of factor i
  // therefore uses entry i - 2.
  for (int i = 1; i < primes; ++i) {
    BIGNUM* prod = BN_new();
    if (prod == nullptr) return 0;
    bool ok =
        i == 1 ? BN_mul(prod, p, q, ctx) : BN_mul(prod, prev, tsrl::sk_value(factors, i), ctx);
    if (!ok || !tsrl::sk_push(pplist, prod)) {
      BN_free(prod);
      return 0;
    }
    prev = prod;
  }
  // The stack owns the number once the push succeeds; before that, a failure must wipe it here.
  auto push_mod = [&](BignumStack* st, const BIGNUM* a, const BIGNUM* m) {
    BIGNUM* v = BN_secure_new();
    if (v == nullptr) return false;
    BN_set_flags(v, BN_FLG_CONSTTIME);
    if (!BN_mod(v, a, m, ctx) || !tsrl::sk_push(st, v)) {
      BN_clear_free(v);
      return false;
    }
    return true;
  };
  if (!push_mod(exps, rsa->d, p1) || !push_mod(exps, rsa->d, q1)) return 0;
  for (int i = 2; i < primes; ++i) {
    BIGNUM* r1 = BN_secure_new();
    if (r1 == nullptr) return 0;
    bool ok = BN_sub(r1, tsrl::sk_value(factors, i), BN_value_one()) && push_mod(exps, rsa->d, r1);
    BN_clear_free(r1);
    if (!ok) return 0;
  }
  auto push_inverse = [&](BignumStack* st, const BIGNUM* a, const BIGNUM* m) {
    BIGNUM* v = BN_secure_new();
    if (v == nullptr) return false;
    BN_set_flags(v, BN_FLG_CONSTTIME);
    if (BN_mod_inverse(v, a, m, ctx) == nullptr || !tsrl::sk_push(st, v)) {
      BN_clear_free(v);
      return false;
    }
    return true;
  };
  // The inverse of q modulo p goes first, since the caller takes coeffs[0] as iqmp.
  if (!push_inverse(coeffs, q, p)) return 0;
  for (int i = 2; i < primes; ++i)
    if (!push_inverse(coeffs, tsrl::sk_value(pplist, i - 2), tsrl::sk_value(factors, i))) return 0;
  return 1;
}

// The method's own multi-prime generator comes first. A method with only the two-prime one refuses
// other counts. Otherwise e = 65537, which has 17 bits, goes to the SP 800-56B generator at 2048
// bits and two primes, while e = 3 goes to the search above.
extern "C" int RSA_generate_multi_prime_key(RSA* rsa, int bits, int primes, BIGNUM* e_value,
                                            BN_GENCB* cb) {
  if (rsa->meth->rsa_multi_prime_keygen != nullptr)
    return tsrl::bridge::call(rsa->meth->rsa_multi_prime_keygen, rsa, bits, primes, e_value, cb);
  if (rsa->meth->rsa_keygen != nullptr) {
    if (primes != 2) return 0;
    return tsrl::bridge::call(rsa->meth->rsa_keygen, rsa, bits, e_value, cb);
  }
  // Exponents of at most 16 bits (3, 17) stay with the multi-prime generator: SP 800-56B
  // requires e > 2^16.
  if (primes == 2 && bits >= 2048 && (e_value == nullptr || BN_num_bits(e_value) > 16))
    return tsrl_rsa_sp800_56b_generate_key(rsa, bits, e_value, cb);
  return rsa_multiprime_keygen(rsa, bits, primes, e_value, cb);
}

// Asks for the two-prime generator of the method first, the reverse of the order in the
// multi-prime entry point.
extern "C" int RSA_generate_key_ex(RSA* rsa, int bits, BIGNUM* e_value, BN_GENCB* cb) {
  if (rsa->meth->rsa_keygen != nullptr)
    return tsrl::bridge::call(rsa->meth->rsa_keygen, rsa, bits, e_value, cb);
  return RSA_generate_multi_prime_key(rsa, bits, 2, e_value, cb);
}

extern "C" RSA* RSA_generate_key(int bits, unsigned long e_value, void (*callback)(int, int, void*),
                                 void* cb_arg) {
  BN_GENCB* cb = BN_GENCB_new();
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  // The key is not released here because on success it goes to the caller; each failure path frees
  // it itself.
  auto done = tsrl::scope_exit([&] {
    BN_free(e);
    BN_GENCB_free(cb);
  });
  if (cb == nullptr || rsa == nullptr || e == nullptr) {
    RSA_free(rsa);
    return nullptr;
  }
  for (int i = 0; i < 32; ++i)
    if ((e_value >> i) & 1 && !BN_set_bit(e, i)) {
      RSA_free(rsa);
      return nullptr;
    }
  BN_GENCB_set_old(cb, callback, cb_arg);
  if (!RSA_generate_key_ex(rsa, bits, e, cb)) {
    RSA_free(rsa);
    return nullptr;
  }
  return rsa;
}
