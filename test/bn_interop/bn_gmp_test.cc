// Differential runs against GMP (python3-gmpy2): Kronecker symbols and square roots.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bn_rand_double.h"
#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

// Answers one line per input line, in order. Operands are signed hex; the symbols and yes/no
// answers are decimal, so they compare directly with std::to_string, while nextprime answers in
// hex for from_hex. Zero counts as a square because its Legendre symbol is 0, not 1. An unknown op
// exits with an error, which gmp_eval reports as false.
constexpr const char* kGmp = R"PY(
import sys, gmpy2
def h(s):
    return -int(s[1:], 16) if s.startswith('-') else int(s, 16)
for line in sys.stdin:
    f = line.split()
    op = f[0]
    if op == 'kron':
        print(int(gmpy2.kronecker(h(f[1]), h(f[2]))))
    elif op == 'isqr':  # is a a square modulo the prime p
        a, p = h(f[1]) % h(f[2]), h(f[2])
        print(1 if a == 0 or gmpy2.legendre(a, p) == 1 else 0)
    elif op == 'isprime':
        print(1 if gmpy2.is_prime(h(f[1]), 50) else 0)
    elif op == 'nextprime':
        print(format(int(gmpy2.next_prime(h(f[1]))), 'x'))
    else:
        raise SystemExit('unknown op ' + op)
)PY";

// Runs the script once over the whole batch through files in a fresh directory. False means that
// the directory could not be made, the command failed or the number of answers differs from the
// number of lines; after true, out[i] belongs to lines[i].
bool gmp_eval(const std::vector<std::string>& lines, std::vector<std::string>* out) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char dir[] = "/tmp/tessrel_gmp_XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string base(dir);
  {
    std::ofstream(base + "/gmp.py") << kGmp;
    // Closing the stream at the end of this block flushes the input before Python reads it.
    std::ofstream in(base + "/in.txt");
    for (const auto& l : lines) in << l << '\n';
  }
  const std::string cmd = std::string(TSRL_GMP_PYTHON) + " " + base + "/gmp.py < " + base +
                          "/in.txt > " + base + "/out.txt";
  bool ok = std::system(cmd.c_str()) == 0;
  if (ok) {
    std::ifstream res(base + "/out.txt");
    std::string l;
    out->clear();
    while (std::getline(res, l)) out->push_back(l);
    ok = out->size() == lines.size();
  }
  // rmdir removes only an empty directory, so the files go first, also after a failed run.
  for (const char* f : {"/gmp.py", "/in.txt", "/out.txt"}) std::remove((base + f).c_str());
  rmdir(dir);
  return ok;
}

using BnGmp = BnTest;

TEST_F(BnGmp, KroneckerRandomPairs) {
  Rng rng;
  std::vector<std::string> lines, got;
  for (int i = 0; i < 2000; ++i) {
    Bn a = rng.number(1 + static_cast<int>(rng.below(8)));
    Bn b = rng.number(1 + static_cast<int>(rng.below(8)));
    // Extra factors of two, up to 2^4, in every fifth b and every seventh a: the symbol treats 2
    // apart from the odd part.
    const int sb = i % 5 == 0 ? static_cast<int>(rng.below(5)) : 0;
    const int sa = i % 7 == 0 ? static_cast<int>(rng.below(5)) : 0;
    ASSERT_TRUE(BN_lshift(b.get(), b.get(), sb));
    ASSERT_TRUE(BN_lshift(a.get(), a.get(), sa));
    if (i % 3 == 0) BN_set_negative(a.get(), 1);
    if (i % 13 == 0) BN_set_negative(b.get(), 1);
    // The Kronecker symbol is defined for b = 0 too: 1 when a is 1 or -1, otherwise 0.
    if (i % 11 == 0) BN_zero(b.get());
    lines.push_back("kron " + to_hex(a.get()) + " " + to_hex(b.get()));
    got.push_back(std::to_string(BN_kronecker(a.get(), b.get(), ctx())));
  }
  std::vector<std::string> want;
  ASSERT_TRUE(gmp_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

// Primes p = 3 mod 4, 5 mod 8 and 1 mod 16 from GMP's next_prime over random starting points.
std::vector<Bn> primes_of_class(Rng& rng, BN_ULONG mod, BN_ULONG rem, int count, int words) {
  std::vector<Bn> out;
  // Draws batches of 40 until enough primes fit. About one odd prime in eight is 1 mod 16, so a
  // batch yields some five of that class. If GMP fails, the short list is returned and the
  // caller's size check catches it.
  while (static_cast<int>(out.size()) < count) {
    std::vector<std::string> lines, want;
    std::vector<Bn> starts;
    for (int i = 0; i < 40; ++i) {
      Bn s = rng.number(words, false);
      lines.push_back("nextprime " + to_hex(s.get()));
    }
    if (!gmp_eval(lines, &want)) return out;
    for (const auto& w : want) {
      // The prime can be a word longer than its start: 0xFFFFFFFF leads to 2^32 + 15.
      Bn p = from_hex(w);
      if (BN_mod_word(p.get(), mod) == rem && static_cast<int>(out.size()) < count)
        out.push_back(std::move(p));
    }
  }
  return out;
}

TEST_F(BnGmp, SquareRootsByPrimeClass) {
  RandDouble rnd;
  Rng rng;
  struct Class {
    BN_ULONG mod, rem;
  };
  // In these classes p - 1 has exactly one, exactly two and at least four factors of two, which
  // decides how a square root modulo p can be computed.
  for (const Class cl : {Class{4, 3}, Class{8, 5}, Class{16, 1}}) {
    for (int words : {1, 3, 8}) {
      std::vector<Bn> ps = primes_of_class(rng, cl.mod, cl.rem, 4, words);
      ASSERT_EQ(ps.size(), 4u);
      std::vector<std::string> lines, want;
      std::vector<int> got;
      for (const Bn& p : ps) {
        for (int i = 0; i < 10; ++i) {
          // One word more than the starting points and of either sign, so a is often not reduced.
          // That is why r^2 is compared with BN_nnmod's result in [0, p) and not with a itself.
          Bn a = rng.number(words + 1);
          Bn r(BN_new()), chk(BN_new()), am(BN_new());
          // Empties the queue so that the reason checked below comes from this call.
          ERR_clear_error();
          const bool ok = BN_mod_sqrt(r.get(), a.get(), p.get(), ctx()) != nullptr;
          if (ok) {
            ASSERT_TRUE(BN_mod_sqr(chk.get(), r.get(), p.get(), ctx()));
            ASSERT_TRUE(BN_nnmod(am.get(), a.get(), p.get(), ctx()));
            EXPECT_EQ(BN_cmp(chk.get(), am.get()), 0);
            EXPECT_LT(BN_cmp(r.get(), p.get()), 0);
          } else {
            EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_NOT_A_SQUARE);
          }
          lines.push_back("isqr " + to_hex(a.get()) + " " + to_hex(p.get()));
          got.push_back(ok ? 1 : 0);
          // A square always has a root.
          Bn sq(BN_new());
          // About half of the random values have no root; squaring a first makes sure that the
          // successful path runs for every prime.
          ASSERT_TRUE(BN_mod_sqr(sq.get(), a.get(), p.get(), ctx()));
          ASSERT_NE(BN_mod_sqrt(r.get(), sq.get(), p.get(), ctx()), nullptr) << to_hex(p.get());
        }
      }
      ASSERT_TRUE(gmp_eval(lines, &want));
      for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(std::to_string(got[i]), want[i]) << lines[i];
    }
  }
  // Non-squares leave their errors queued, so clear them for whatever runs next.
  ERR_clear_error();
}

TEST_F(BnGmp, PrimesAgreeWithGmp) {
  RandDouble rnd;
  Rng rng;
  std::vector<std::string> lines;
  std::vector<int> got;
  // Generated primes and safe primes (p and (p-1)/2), then random odd numbers and products.
  for (int bits : {16, 64, 160, 512}) {
    for (int safe = 0; safe < 2; ++safe) {
      Bn p(BN_new()), q(BN_new());
      ASSERT_TRUE(BN_generate_prime_ex2(p.get(), bits, safe, nullptr, nullptr, nullptr, ctx()));
      lines.push_back("isprime " + to_hex(p.get()));
      got.push_back(1);
      if (safe) {
        // p is odd, so the shift gives (p - 1) / 2: 23 becomes 11.
        ASSERT_TRUE(BN_rshift1(q.get(), p.get()));
        lines.push_back("isprime " + to_hex(q.get()));
        got.push_back(1);
      }
    }
  }
  for (int i = 0; i < 600; ++i) {
    Bn w = rng.number(1 + static_cast<int>(rng.below(6)), false);
    if (i % 3 == 0) {
      // Products of two primes: composites with no small factor.
      Bn a(BN_new()), b(BN_new());
      // Each factor has 20 to 59 bits, so the smallest prime factor is above 2^19.
      ASSERT_TRUE(BN_generate_prime_ex2(a.get(), 20 + static_cast<int>(rng.below(40)), 0, nullptr,
                                        nullptr, nullptr, ctx()));
      ASSERT_TRUE(BN_generate_prime_ex2(b.get(), 20 + static_cast<int>(rng.below(40)), 0, nullptr,
                                        nullptr, nullptr, ctx()));
      ASSERT_TRUE(BN_mul(w.get(), a.get(), b.get(), ctx()));
    }
    // Makes random numbers odd; a product of two odd primes stays as it is.
    BN_set_bit(w.get(), 0);
    // Odd i asks for trial division first, even i does not. Products come at every third i and so
    // meet both settings.
    const int r = BN_is_prime_fasttest_ex(w.get(), 0, ctx(), static_cast<int>(i & 1), nullptr);
    // -1 reports an error, not a verdict, and has to be ruled out before the comparison with GMP.
    ASSERT_GE(r, 0);
    lines.push_back("isprime " + to_hex(w.get()));
    got.push_back(r);
  }
  std::vector<std::string> want;
  ASSERT_TRUE(gmp_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(std::to_string(got[i]), want[i]) << lines[i];
}

}  // namespace
}  // namespace tsrl::test::bn
