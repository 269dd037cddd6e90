// Big-number speed: products and squares of 256 to 4096 bits, the byte conversions, modular
// exponentiation of 1024 to 4096 bits (constant time and not), prime generation and testing, with
// GMP's mpz_mul, mpz_powm, mpz_powm_sec, mpz_nextprime and mpz_probab_prime_p beside them when GMP
// is there. Every GMP loop's result is checked against ours once; the ratio tables printed at the
// end time both sides alternately in one run, on the thread's processor time, and take the median
// of the rounds' ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#if TESSREL_BENCH_GMP
#include <gmp.h>
#endif

#include "internal/bn.h"
#include "support/bench_opener.h"
#include "support/rounds.h"
#include "support/thread_time.h"

namespace {

// A number of exactly the given bit length with random words.
BIGNUM* random_number(int bits, std::mt19937& gen) {
  BIGNUM* a = BN_new();
  const int words = (bits + 31) / 32;
  // The words are written straight into d below, so the room for them has to be there first. For
  // 256 bits that is (256 + 31) / 32 = 8 words.
  if (a == nullptr || bn_wexpand(a, words) == nullptr) std::abort();
  for (int i = 0; i < words; ++i) a->d[i] = static_cast<BN_ULONG>(gen());
  a->top = words;
  // The high bit keeps the top word from being zero, which a BIGNUM's top must not point at,
  // whatever the generator returned.
  a->d[words - 1] |= 0x80000000u;
  return a;
}

// The operands, the result and the context are made once outside the loop, so that the loop
// measures the product and not the set-up. The fixed seed gives the same operands in each run, and
// BM_GmpMul uses the same seed for its products.
void BM_Mul(benchmark::State& state) {
  std::mt19937 gen(1);
  const int bits = static_cast<int>(state.range(0));
  BIGNUM* a = random_number(bits, gen);
  BIGNUM* b = random_number(bits, gen);
  BIGNUM* r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  for (auto _ : state) {
    if (!BN_mul(r, a, b, ctx)) state.SkipWithError("BN_mul failed");
    benchmark::DoNotOptimize(r->d);
  }
  state.SetItemsProcessed(state.iterations());
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(b);
  BN_free(a);
}

void BM_Sqr(benchmark::State& state) {
  // BM_GmpMul takes this seed too when it squares, so both sides square the same number.
  std::mt19937 gen(2);
  const int bits = static_cast<int>(state.range(0));
  BIGNUM* a = random_number(bits, gen);
  BIGNUM* r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  for (auto _ : state) {
    if (!BN_sqr(r, a, ctx)) state.SkipWithError("BN_sqr failed");
    benchmark::DoNotOptimize(r->d);
  }
  state.SetItemsProcessed(state.iterations());
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(a);
}

void BM_Bn2BinPad(benchmark::State& state) {
  std::mt19937 gen(3);
  const int bits = static_cast<int>(state.range(0));
  BIGNUM* a = random_number(bits, gen);
  // The sizes registered are multiples of 8 and the number has its top bit set, so it fills the
  // buffer exactly: 256 bits give 32 bytes and no leading zeros.
  std::vector<unsigned char> buf(static_cast<size_t>(bits / 8));
  for (auto _ : state) {
    benchmark::DoNotOptimize(BN_bn2binpad(a, buf.data(), static_cast<int>(buf.size())));
    // Tells the compiler that the buffer may be read here, so it cannot drop the stores into it.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buf.size()));
  BN_free(a);
}

void BM_Bin2Bn(benchmark::State& state) {
  std::mt19937 gen(4);
  const int bytes = static_cast<int>(state.range(0)) / 8;
  std::vector<unsigned char> buf(static_cast<size_t>(bytes));
  for (auto& c : buf) c = static_cast<unsigned char>(gen());
  BIGNUM* r = BN_new();
  for (auto _ : state) {
    // Passing r makes the call write into the existing number instead of returning a new one that
    // would have to be freed in each pass.
    benchmark::DoNotOptimize(BN_bin2bn(buf.data(), bytes, r));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  BN_free(r);
}

// An odd modulus, a base below it and a full-length exponent of the given size.
struct ExpOperands {
  BIGNUM* m;
  BIGNUM* a;
  BIGNUM* p;
  explicit ExpOperands(int bits) {
    // The seed is the size itself, so at a given size BM_ModExp, BM_GmpPowm and the ratio table
    // all work on the same three numbers.
    std::mt19937 gen(static_cast<unsigned>(bits));
    m = random_number(bits, gen);
    // Montgomery reduction needs an odd modulus. Setting the lowest bit leaves the length as it
    // is.
    m->d[0] |= 1;
    a = random_number(bits - 1, gen);
    p = random_number(bits, gen);
  }
  ~ExpOperands() {
    BN_free(m);
    BN_free(a);
    BN_free(p);
  }
};

void BM_ModExp(benchmark::State& state, bool consttime) {
  ExpOperands ops(static_cast<int>(state.range(0)));
  BIGNUM* r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  // The Montgomery values for the modulus are worked out once here and handed to each call, so the
  // loop does not include that set-up. mpz_powm and mpz_powm_sec take just the modulus and have no
  // such argument.
  if (!BN_MONT_CTX_set(mont, ops.m, ctx)) state.SkipWithError("Montgomery set-up failed");
  for (auto _ : state) {
    const int ok = consttime ? BN_mod_exp_mont_consttime(r, ops.a, ops.p, ops.m, ctx, mont)
                             : BN_mod_exp_mont(r, ops.a, ops.p, ops.m, ctx, mont);
    if (!ok) state.SkipWithError("exponentiation failed");
    benchmark::DoNotOptimize(r->d);
  }
  state.SetItemsProcessed(state.iterations());
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
  BN_free(r);
}

#if TESSREL_BENCH_GMP
void to_mpz(mpz_t out, const BIGNUM* a) {
  // Order -1 means least significant word first, as d is laid out; endianness 0 is the machine's
  // own and no bits of a word are left out. The value is copied, so the BIGNUM may be freed
  // afterwards.
  mpz_import(out, static_cast<size_t>(a->top), -1, sizeof(BN_ULONG), 0, 0, a->d);
}

// Our result against GMP's; a mismatch is reported and fails the benchmark.
bool same_as_gmp(const BIGNUM* ours, const mpz_t want) {
  mpz_t t;
  mpz_init(t);
  to_mpz(t, ours);
  const bool same = mpz_cmp(t, want) == 0;
  mpz_clear(t);
  return same;
}

// The GMP counterparts, each checked once against our result before the timed loop.
void BM_GmpPowm(benchmark::State& state, bool sec) {
  ExpOperands ops(static_cast<int>(state.range(0)));
  mpz_t m, a, p, r;
  // The lists given to mpz_inits and mpz_clears end with a null pointer; without it the calls
  // would read on past their arguments.
  mpz_inits(m, a, p, r, nullptr);
  to_mpz(m, ops.m);
  to_mpz(a, ops.a);
  to_mpz(p, ops.p);
  BIGNUM* ours = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  if (sec)
    mpz_powm_sec(r, a, p, m);
  else
    mpz_powm(r, a, p, m);
  // A null Montgomery context makes the call set up its own. The constant-time routine serves as
  // the reference for both GMP functions, since the power is the same number whichever way it is
  // computed. After SkipWithError the timed loop does not run.
  if (!BN_mod_exp_mont_consttime(ours, ops.a, ops.p, ops.m, ctx, nullptr) || !same_as_gmp(ours, r))
    state.SkipWithError("results differ");
  for (auto _ : state) {
    if (sec)
      mpz_powm_sec(r, a, p, m);
    else
      mpz_powm(r, a, p, m);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  BN_CTX_free(ctx);
  BN_free(ours);
  mpz_clears(m, a, p, r, nullptr);
}

void BM_GmpMul(benchmark::State& state, bool square) {
  std::mt19937 gen(square ? 2 : 1);
  const int bits = static_cast<int>(state.range(0));
  BIGNUM* x = random_number(bits, gen);
  // For a square y is the same object as x, so it is freed below only when the two differ.
  BIGNUM* y = square ? x : random_number(bits, gen);
  mpz_t a, b, r;
  mpz_inits(a, b, r, nullptr);
  to_mpz(a, x);
  to_mpz(b, y);
  BIGNUM* ours = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  mpz_mul(r, a, square ? a : b);
  if (!(square ? BN_sqr(ours, x, ctx) : BN_mul(ours, x, y, ctx)) || !same_as_gmp(ours, r))
    state.SkipWithError("results differ");
  for (auto _ : state) {
    mpz_mul(r, a, square ? a : b);  // GMP squares when both operands are the same
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  BN_CTX_free(ctx);
  BN_free(ours);
  if (y != x) BN_free(y);
  BN_free(x);
  mpz_clears(a, b, r, nullptr);
}

// Seconds per call of fn, over at least a twentieth of a second of processor time; the clock is
// read once per batch of calls, the batches doubling, so that reading it costs little beside a
// short call.
template <typename Fn>
double seconds_per_call(Fn fn) {
  // With a call of 1 ms the batches of 1, 2, 4, 8, 16 and 32 add up to 63 calls and 63 ms, which
  // passes the 50 ms limit. The clock has then been read seven times in all.
  long calls = 0;
  long batch = 1;
  const double start = tsrl::bench::thread_seconds();
  double spent = 0;
  do {
    for (long i = 0; i < batch; ++i) fn();
    calls += batch;
    batch *= 2;
    spent = tsrl::bench::thread_seconds() - start;
  } while (spent < 0.05);
  return spent / static_cast<double>(calls);
}

// Times two functions alternately for kRounds rounds; the ratio is the median of the rounds'
// ratios, so that a change in the machine's load falls on both sides of each ratio. The times
// are the medians of each side.
constexpr int kRounds = 11;

// ours and peer are seconds per call; ratio, low and high come from the rounds' own ratios. ratio
// need not equal ours / peer: times of 1, 2, 9 against 1, 4, 3 give ratios 1, 0.5 and 3 with
// median 1, while the medians 2 and 3 would give 0.67.
struct Pair {
  double ours, peer, ratio, low, high;
};

template <typename Ours, typename Peer>
Pair interleaved(Ours ours, Peer peer) {
  // Each round measures ours and then the peer with a whole seconds_per_call run, so one call of
  // interleaved() takes at least 11 * 2 * 0.05 = 1.1 seconds of processor time.
  const tsrl::bench::Rounds r = tsrl::bench::alternate(
      kRounds, [&] { return seconds_per_call(ours); }, [&] { return seconds_per_call(peer); });
  const tsrl::bench::Spread q = tsrl::bench::spread(r.ratio);
  return {tsrl::bench::spread(r.ours).median, tsrl::bench::spread(r.peer).median, q.median, q.lo,
          q.hi};
}

void print_load() {
  double load[3] = {};
  // getloadavg returns how many averages it could fetch, so the line is left out unless all three
  // are there.
  if (getloadavg(load, 3) == 3)
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

void print_gmp_ratios() {
  std::printf(
      "\nmodular exponentiation against GMP, %d interleaved rounds, processor time (ms),\n"
      "ratio ours/GMP: median of the rounds' ratios [lowest, highest]\n",
      kRounds);
  print_load();
  std::printf("%6s %9s %12s %19s %9s %9s %19s %s\n", "bits", "consttime", "mpz_powm_sec", "ratio",
              "mont", "mpz_powm", "ratio", "checked");
  for (int bits : {1024, 2048, 3072, 4096}) {
    ExpOperands ops(bits);
    BIGNUM* res = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    if (res == nullptr || ctx == nullptr || mont == nullptr || !BN_MONT_CTX_set(mont, ops.m, ctx))
      std::abort();
    mpz_t m, a, p, r;
    mpz_inits(m, a, p, r, nullptr);
    to_mpz(m, ops.m);
    to_mpz(a, ops.a);
    to_mpz(p, ops.p);
    // The checks come before the timing because the timed lambdas write to the same res and r and
    // ignore the return values. same is carried on with &&, so a later match cannot hide an
    // earlier difference.
    mpz_powm(r, a, p, m);
    bool same =
        BN_mod_exp_mont_consttime(res, ops.a, ops.p, ops.m, ctx, mont) == 1 && same_as_gmp(res, r);
    same = same && BN_mod_exp_mont(res, ops.a, ops.p, ops.m, ctx, mont) == 1 && same_as_gmp(res, r);
    // r is overwritten with the other GMP function's result, while res still holds ours from the
    // step before, so both GMP functions are compared with our numbers.
    mpz_powm_sec(r, a, p, m);
    same = same && same_as_gmp(res, r);
    const Pair ct =
        interleaved([&] { BN_mod_exp_mont_consttime(res, ops.a, ops.p, ops.m, ctx, mont); },
                    [&] { mpz_powm_sec(r, a, p, m); });
    const Pair mt = interleaved([&] { BN_mod_exp_mont(res, ops.a, ops.p, ops.m, ctx, mont); },
                                [&] { mpz_powm(r, a, p, m); });
    std::printf("%6d %9.3f %12.3f %5.2f [%4.2f, %4.2f] %9.3f %9.3f %5.2f [%4.2f, %4.2f] %s\n", bits,
                ct.ours * 1e3, ct.peer * 1e3, ct.ratio, ct.low, ct.high, mt.ours * 1e3,
                mt.peer * 1e3, mt.ratio, mt.low, mt.high, same ? "yes" : "RESULTS DIFFER");
    mpz_clears(m, a, p, r, nullptr);
    BN_MONT_CTX_free(mont);
    BN_CTX_free(ctx);
    BN_free(res);
  }

  std::printf(
      "\nproducts and squares against GMP mpz_mul, %d interleaved rounds, processor time (us),\n"
      "ratio ours/GMP: median of the rounds' ratios [lowest, highest]\n",
      kRounds);
  print_load();
  std::printf("%6s %9s %9s %19s %9s %11s %19s %s\n", "bits", "BN_mul", "mpz_mul", "ratio", "BN_sqr",
              "mpz_mul a a", "ratio", "checked");
  for (int bits : {256, 512, 1024, 2048, 3072, 4096}) {
    // As in ExpOperands the size is the seed, so the table's operands are the same from run to
    // run, though they differ from those of BM_Mul and BM_Sqr.
    std::mt19937 gen(static_cast<unsigned>(bits));
    BIGNUM* x = random_number(bits, gen);
    BIGNUM* y = random_number(bits, gen);
    BIGNUM* res = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    if (res == nullptr || ctx == nullptr) std::abort();
    mpz_t a, b, r;
    mpz_inits(a, b, r, nullptr);
    to_mpz(a, x);
    to_mpz(b, y);
    mpz_mul(r, a, b);
    bool same = BN_mul(res, x, y, ctx) == 1 && same_as_gmp(res, r);
    // Passing a twice gives GMP its squaring path, the fair counterpart of BN_sqr; the timed
    // lambda below does the same.
    mpz_mul(r, a, a);
    same = same && BN_sqr(res, x, ctx) == 1 && same_as_gmp(res, r);
    const Pair mul = interleaved([&] { BN_mul(res, x, y, ctx); }, [&] { mpz_mul(r, a, b); });
    const Pair sqr = interleaved([&] { BN_sqr(res, x, ctx); }, [&] { mpz_mul(r, a, a); });
    std::printf("%6d %9.3f %9.3f %5.2f [%4.2f, %4.2f] %9.3f %11.3f %5.2f [%4.2f, %4.2f] %s\n", bits,
                mul.ours * 1e6, mul.peer * 1e6, mul.ratio, mul.low, mul.high, sqr.ours * 1e6,
                sqr.peer * 1e6, sqr.ratio, sqr.low, sqr.high, same ? "yes" : "RESULTS DIFFER");
    mpz_clears(a, b, r, nullptr);
    BN_CTX_free(ctx);
    BN_free(res);
    BN_free(y);
    BN_free(x);
  }
}

// The median over runs of the seconds one call of fn takes (prime searches vary widely).
template <typename Fn>
double median_seconds(int runs, Fn fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    // Each call is timed on its own and not in batches, because the median has to be taken over
    // single searches.
    const double start = tsrl::bench::thread_seconds();
    fn();
    t.push_back(tsrl::bench::thread_seconds() - start);
  }
  std::sort(t.begin(), t.end());
  // The middle element after sorting: with 21 runs that is index 10, with ten times on either
  // side. runs must be at least 1, and an odd count gives a true median.
  return t[t.size() / 2];
}

// GMP's nearest counterpart of a prime search: the next prime after a random odd number of the
// full length; for a safe prime, the next primes q until 2q + 1 is prime too.
void gmp_random_start(mpz_t out, gmp_randstate_t rs, int bits) {
  // mpz_urandomb may return any value below 2^bits, so the top bit is set to get the full length
  // and the lowest bit to get an odd number.
  mpz_urandomb(out, rs, static_cast<mp_bitcnt_t>(bits));
  mpz_setbit(out, static_cast<mp_bitcnt_t>(bits - 1));
  mpz_setbit(out, 0);
}

void gmp_prime(mpz_t out, gmp_randstate_t rs, int bits) {
  gmp_random_start(out, rs, bits);
  mpz_nextprime(out, out);
}

void gmp_safe_prime(mpz_t out, gmp_randstate_t rs, int bits) {
  mpz_t q;
  mpz_init(q);
  // q is one bit shorter than the prime wanted, because 2q + 1 adds a bit: a q of 1023 bits gives
  // a result of 1024.
  gmp_random_start(q, rs, bits - 1);
  for (;;) {
    // The search goes on from the last q, so each pass tries the next larger prime and none is
    // tried twice.
    mpz_nextprime(q, q);
    mpz_mul_2exp(out, q, 1);
    mpz_add_ui(out, out, 1);
    // The result is 0 for a composite, and 1 or 2 for a probable or certain prime, hence the test
    // against 0.
    if (mpz_probab_prime_p(out, 64) != 0) break;
  }
  mpz_clear(q);
}

void print_prime_ratios() {
  gmp_randstate_t rs;
  gmp_randinit_mt(rs);
  // A fixed seed makes GMP's starting points, and so its searches, the same in each run.
  gmp_randseed_ui(rs, 1);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* p = BN_new();
  mpz_t g, check;
  mpz_inits(g, check, nullptr);
  std::printf(
      "\nprime generation, median over the runs (GMP: mpz_nextprime from a random start):\n");
  std::printf("%-16s %6s %12s %12s %8s %s\n", "", "runs", "ours (ms)", "gmp (ms)", "ratio",
              "ours confirmed by GMP");
  // safe is an int because it goes straight to BN_generate_prime_ex as its flag. The run counts
  // are odd for median_seconds().
  struct Row {
    const char* name;
    int bits, safe, runs;
  };
  for (const Row& row :
       {Row{"prime", 1024, 0, 21}, Row{"prime", 2048, 0, 11}, Row{"safe prime", 1024, 1, 5}}) {
    bool confirmed = true;
    const double ours = median_seconds(row.runs, [&] {
      if (!BN_generate_prime_ex(p, row.bits, row.safe, nullptr, nullptr, nullptr)) std::abort();
      to_mpz(check, p);
      // Our prime has to pass GMP's test and also have exactly the requested number of bits. One
      // bad run turns confirmed false for the whole row.
      confirmed = confirmed && mpz_probab_prime_p(check, 64) != 0 &&
                  mpz_sizeinbase(check, 2) == static_cast<size_t>(row.bits);
      if (row.safe) {
        // For a safe prime (p - 1) / 2 must be prime as well: 23 passes, as 11 is prime, and 13
        // would not, as 6 is not.
        mpz_sub_ui(check, check, 1);
        mpz_fdiv_q_2exp(check, check, 1);
        confirmed = confirmed && mpz_probab_prime_p(check, 64) != 0;
      }
    });
    const double gmp = median_seconds(row.runs, [&] {
      if (row.safe)
        gmp_safe_prime(g, rs, row.bits);
      else
        gmp_prime(g, rs, row.bits);
    });
    std::printf("%-10s %5d %6d %12.2f %12.2f %8.2f %s\n", row.name, row.bits, row.runs, ours * 1e3,
                gmp * 1e3, ours / gmp, confirmed ? "yes" : "NO");
  }

  // Testing a known 2048-bit prime: 64 Miller-Rabin rounds (the default at this size) against
  // mpz_probab_prime_p with 64 repetitions.
  if (!BN_generate_prime_ex(p, 2048, 0, nullptr, nullptr, nullptr)) std::abort();
  to_mpz(g, p);
  int ours_result = 0, gmp_result = 0;
  // The results are kept outside the lambdas so that they can be checked after the timing. The two
  // functions report differently: ours has to be 1, while GMP's may be 1 or 2.
  const double ours = seconds_per_call([&] { ours_result = BN_is_prime_ex(p, 0, ctx, nullptr); });
  const double gmp = seconds_per_call([&] { gmp_result = mpz_probab_prime_p(g, 64); });
  std::printf("\nBN_is_prime_ex on a 2048-bit prime against mpz_probab_prime_p(64):\n");
  std::printf("%12s %12s %8s\n", "ours (ms)", "gmp (ms)", "ratio");
  std::printf("%12.2f %12.2f %8.2f%s\n", ours * 1e3, gmp * 1e3, ours / gmp,
              ours_result == 1 && gmp_result != 0 ? "" : "  (results differ!)");
  mpz_clears(g, check, nullptr);
  BN_free(p);
  BN_CTX_free(ctx);
  gmp_randclear(rs);
}
#endif

// Each Arg is one benchmark and reaches the function as state.range(0).
void exp_sizes(benchmark::internal::Benchmark* b) {
  for (int bits : {1024, 2048, 3072, 4096}) b->Arg(bits);
  b->Unit(benchmark::kMillisecond);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int bits : {256, 512, 1024, 2048, 3072, 4096}) b->Arg(bits);
}

BENCHMARK(BM_Mul)->Apply(sizes);
BENCHMARK(BM_Sqr)->Apply(sizes);
BENCHMARK(BM_Bn2BinPad)->Apply(sizes);
BENCHMARK(BM_Bin2Bn)->Apply(sizes);
// The middle word becomes part of the benchmark's name and the last value is passed after state,
// so one function gives the rows BM_ModExp/mont/1024 and BM_ModExp/consttime/1024.
BENCHMARK_CAPTURE(BM_ModExp, mont, false)->Apply(exp_sizes);
BENCHMARK_CAPTURE(BM_ModExp, consttime, true)->Apply(exp_sizes);
#if TESSREL_BENCH_GMP
BENCHMARK_CAPTURE(BM_GmpPowm, sec, true)->Apply(exp_sizes);
BENCHMARK_CAPTURE(BM_GmpPowm, plain, false)->Apply(exp_sizes);
BENCHMARK_CAPTURE(BM_GmpMul, mul, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_GmpMul, sqr, true)->Apply(sizes);
#endif

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv by now, so whatever is left is a mistake
  // and stops the run before the long measurements.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#if TESSREL_BENCH_GMP
  // The tables do their own timing and do not depend on the benchmark library, so they can follow
  // Shutdown. They still call the library's functions, so opener has to stay in scope until they
  // are done.
  print_gmp_ratios();
  print_prime_ratios();
#endif
  return 0;
}
