/*
 * Converts between word vectors, hex text and owned BIGNUMs, and draws random operands. from_u64,
 * from_hex and Rng::number all end in from_words, which writes d, top and neg directly and yields
 * an empty pointer when allocation fails. Reading back goes through the same fields, so to_hex and
 * normalised judge the record itself.
 */
#include "bn_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "support/seed.h"

namespace tsrl::test::bn {

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bn from_words(const std::vector<BN_ULONG>& words, bool neg) {
  Bn a(BN_new());
  if (!a) return a;
  const int n = static_cast<int>(words.size());
  if (n > 0 && bn_wexpand(a.get(), n) == nullptr) return nullptr;
  for (int i = 0; i < n; ++i) a->d[i] = words[static_cast<size_t>(i)];
  a->top = n;
  // An empty vector drops the sign, but {0} with neg set becomes a negative zero with top 1.
  a->neg = (neg && n > 0) ? 1 : 0;
  return a;
}

Bn from_u64(uint64_t v, bool neg) {
  std::vector<BN_ULONG> w;
  while (v) {
    w.push_back(static_cast<BN_ULONG>(v));
    v >>= 32;
  }
  return from_words(w, neg);
}

Bn from_hex(const std::string& hex) {
  bool neg = false;
  size_t i = 0;
  if (!hex.empty() && hex[0] == '-') {
    neg = true;
    i = 1;
  }
  std::vector<BN_ULONG> w;
  int shift = 0;
  BN_ULONG cur = 0;
  // Reads from the last digit, eight digits to a word: "123456789" gives {0x23456789, 1}. A lone
  // "-" gives plain zero.
  for (size_t k = hex.size(); k > i; --k) {
    const int v = hexval(hex[k - 1]);
    if (v < 0) return nullptr;
    cur |= static_cast<BN_ULONG>(v) << shift;
    shift += 4;
    if (shift == 32) {
      w.push_back(cur);
      cur = 0;
      shift = 0;
    }
  }
  if (shift) w.push_back(cur);
  while (!w.empty() && w.back() == 0) w.pop_back();
  return from_words(w, neg);
}

std::string to_hex(const BIGNUM* a) {
  int top = a->top;
  while (top > 0 && a->d[top - 1] == 0) --top;
  // "-0" keeps a negative zero visible in comparisons.
  if (top == 0) return a->neg ? "-0" : "0";
  std::string s = a->neg ? "-" : "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", a->d[top - 1]);
  s += buf;
  for (int i = top - 2; i >= 0; --i) {
    // Lower words need their zero padding: {5, 1} prints as "100000005".
    std::snprintf(buf, sizeof buf, "%08x", a->d[i]);
    s += buf;
  }
  return s;
}

std::vector<BN_ULONG> words_of(const BIGNUM* a) { return {a->d, a->d + a->top}; }

bool normalised(const BIGNUM* a) {
  if (a->top < 0 || a->top > a->dmax) return false;
  if (a->top == 0) return a->neg == 0;
  return a->d[a->top - 1] != 0;
}

Rng::Rng() {
  seed_ = tsrl::test::test_seed();
  gen_.seed(seed_);
}

uint32_t Rng::word() {
  // Half of the draws, cases 4 to 7, take a fresh random word.
  switch (gen_() % 8) {
    case 0:
      return 0;
    case 1:
      return 0xFFFFFFFFu;
    case 2:
      return 0x80000000u;
    case 3:
      return 1;
    default:
      return static_cast<uint32_t>(gen_());
  }
}

std::vector<BN_ULONG> Rng::words(int n) {
  std::vector<BN_ULONG> w(static_cast<size_t>(n));
  for (auto& x : w) x = word();
  // word() may return zero, so the top word is redrawn; back() needs a non-empty vector.
  if (n > 0) {
    while (w.back() == 0) w.back() = static_cast<uint32_t>(gen_());
  }
  return w;
}

Bn Rng::number(int n, bool random_sign) { return from_words(words(n), random_sign && coin()); }

void BnTest::SetUp() {
  OpenerTest::SetUp();
  ctx_.reset(BN_CTX_new());
  ASSERT_NE(ctx_, nullptr);
}

void BnTest::TearDown() {
  ctx_.reset();
  OpenerTest::TearDown();
}

}  // namespace tsrl::test::bn
