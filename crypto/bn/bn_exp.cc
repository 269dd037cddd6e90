// Exponentiation: plain powers, the sliding-window methods (Montgomery, reciprocal, plain), the
// one-word-base Montgomery method, and the constant-time fixed-window method for secret
// exponents.
#include <cstring>

#include "crypto/bn/mont_local.h"
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/err.h"

using tsrl::bn::kBits;
using tsrl::bn::kMask;
using tsrl::bn::nonzero_mask;

namespace {

constexpr int kTableSize = 32;
// Beyond this many words the power table's size would overflow an int.
constexpr int kConstTimeMaxWords = 2097151;
constexpr int kPowerBufStackLimit = 3072;
constexpr int kCacheLine = 64;

bool is_ct(const BIGNUM* a) { return BN_get_flags(a, BN_FLG_CONSTTIME) != 0; }

int window_bits(int b) {
  if (b >= 672) return 6;
  if (b >= 240) return 5;
  if (b >= 80) return 4;
  if (b >= 24) return 3;
  return 1;
}

int window_bits_consttime(int b) {
  if (b >= 938) return 6;
  if (b >= 307) return 5;
  if (b >= 90) return 4;
  if (b >= 23) return 3;
  return 1;
}

// x^0 mod m: 0 when |m| is 1, else 1.
int zero_exponent(BIGNUM* r, const BIGNUM* m) {
  if (BN_abs_is_word(m, 1)) {
    BN_zero(r);
    return 1;
  }
  return BN_set_word(r, 1);
}

bool copy_bn(BIGNUM* r, const BIGNUM* x) { return BN_copy(r, x) != nullptr; }

// The scan shared by the sliding-window methods; acc starts as one and val[i] holds a^(2i+1).
// The first window's product with one is a copy (set), one product fewer.
template <typename Num, typename Mul, typename Set>
int window_scan(Num* acc, Num* const* val, const BIGNUM* p, int bits, int window, Mul mul,
                Set set) {
  bool start = true;
  int wstart = bits - 1;
  for (;;) {
    if (!BN_is_bit_set(p, wstart)) {
      if (!start && !mul(acc, acc, acc)) return 0;
      if (wstart == 0) break;
      --wstart;
      continue;
    }
    // The longest run of at most window bits from wstart down that ends in a set bit.
    int wvalue = 1;
    int wend = 0;
    for (int i = 1; i < window; ++i) {
      if (wstart - i < 0) break;
      if (BN_is_bit_set(p, wstart - i)) {
        wvalue <<= (i - wend);
        wvalue |= 1;
        wend = i;
      }
    }
    if (!start) {
      for (int i = 0; i <= wend; ++i) {
        if (!mul(acc, acc, acc)) return 0;
      }
    }
    if (!(start ? set(acc, val[wvalue >> 1]) : mul(acc, acc, val[wvalue >> 1]))) return 0;
    wstart -= wend + 1;
    start = false;
    if (wstart < 0) break;
  }
  return 1;
}

// Builds val[1..2^(window-1)-1] from val[0] with d = val[0]^2 as scratch.
template <typename Mul>
int build_table(BIGNUM** val, BIGNUM* d, int window, BN_CTX* ctx, Mul mul) {
  if (window <= 1) return 1;
  if (!mul(d, val[0], val[0])) return 0;
  const int j = 1 << (window - 1);
  for (int i = 1; i < j; ++i) {
    val[i] = BN_CTX_get(ctx);
    if (val[i] == nullptr || !mul(val[i], val[i - 1], d)) return 0;
  }
  return 1;
}

// R mod m in Montgomery form: 2^(32 top) - m when m's top bit is set, else the conversion of 1.
int mont_one(BIGNUM* r, const BIGNUM* m, BN_MONT_CTX* mont, BN_CTX* ctx) {
  const int top = m->top;
  if (m->d[top - 1] & 0x80000000u) {
    if (bn_wexpand(r, top) == nullptr) return 0;
    r->d[0] = (0 - m->d[0]) & kMask;
    for (int i = 1; i < top; ++i) r->d[i] = (~m->d[i]) & kMask;
    r->top = top;
    r->neg = 0;
    return 1;
  }
  return bn_to_mont_fixed_top(r, BN_value_one(), mont, ctx);
}

// Holds a Montgomery context: the caller's, or one set up here and freed at the end.
class MontHolder {
 public:
  MontHolder(BN_MONT_CTX* given) : mont_(given) {}
  ~MontHolder() {
    if (owned_) BN_MONT_CTX_free(mont_);
  }
  MontHolder(const MontHolder&) = delete;
  MontHolder& operator=(const MontHolder&) = delete;
  [[nodiscard]] bool ready(const BIGNUM* m, BN_CTX* ctx) {
    if (mont_ != nullptr) return true;
    mont_ = BN_MONT_CTX_new();
    if (mont_ == nullptr) return false;
    owned_ = true;
    return BN_MONT_CTX_set(mont_, m, ctx) != 0;
  }
  BN_MONT_CTX* get() const { return mont_; }

 private:
  BN_MONT_CTX* mont_;
  bool owned_ = false;
};

// The power table: word i of power k at i * 2^window + k.
void mod_exp_ctime_copy_to_prebuf(const BIGNUM* b, int top, BN_ULONG* table, int idx, int window) {
  const int width = 1 << window;
  const int j = b->top < top ? b->top : top;
  for (int i = 0; i < j; ++i) table[i * width + idx] = b->d[i];
}

// The gather reads every entry of every row, whatever idx is.
int mod_exp_ctime_copy_from_prebuf(BIGNUM* b, int top, const BN_ULONG* table, int idx, int window) {
  const int width = 1 << window;
  if (bn_wexpand(b, top) == nullptr) return 0;
  const auto eq = [](int x, int y) { return ~nonzero_mask(static_cast<BN_ULONG>(x ^ y)); };
  if (window <= 3) {
    for (int i = 0; i < top; ++i, table += width) {
      BN_ULONG acc = 0;
      for (int j = 0; j < width; ++j) acc |= table[j] & eq(j, idx);
      b->d[i] = acc;
    }
  } else {
    const int xstride = 1 << (window - 2);
    const int quarter = idx >> (window - 2);
    const int inner = idx & (xstride - 1);
    const BN_ULONG y0 = eq(quarter, 0);
    const BN_ULONG y1 = eq(quarter, 1);
    const BN_ULONG y2 = eq(quarter, 2);
    const BN_ULONG y3 = eq(quarter, 3);
    for (int i = 0; i < top; ++i, table += width) {
      BN_ULONG acc = 0;
      for (int j = 0; j < xstride; ++j) {
        acc |= ((table[j] & y0) | (table[j + xstride] & y1) | (table[j + 2 * xstride] & y2) |
                (table[j + 3 * xstride] & y3)) &
               eq(j, inner);
      }
      b->d[i] = acc;
    }
  }
  b->top = top;
  return 1;
}

#if TSRL_BN_WIDE_MONT
using tsrl::bn::mont::Limb;
using tsrl::bn::mont::LimbCore;

// The exponentiations run over 64-bit limbs for moduli of an even word count from 4 words up to
// twice this many limbs (8192 bits), which bounds the stack they take.
constexpr int kWideMaxLimbs = 128;

bool takes_limbs(int top) { return top % 2 == 0 && top >= 4 && top <= 2 * kWideMaxLimbs; }

// The modulus in limbs and the scratch of one product, for a whole exponentiation; the scratch
// is wiped once, when the exponentiation ends.
class LimbMont {
 public:
  explicit LimbMont(const BN_MONT_CTX* mont)
      : n_(mont->N.top / 2),
        n0_(tsrl::bn::mont::limb_n0(mont->n0)),
        scratch_(2 * static_cast<size_t>(n_)) {
    tsrl::bn::mont::limbs_from_words(m_, mont->N.d, n_);
  }
  int limbs() const { return n_; }
  // r = x y / R mod m, a square when x and y are the same array; r may be x or y.
  void mul(Limb* r, const Limb* x, const Limb* y) {
    // The moduli of 1024 and 2048 bits (RSA's primes and moduli, the common groups) take the
    // unrolled forms.
    if (n_ == 16)
      fixed<16>(r, x, y);
    else if (n_ == 32)
      fixed<32>(r, x, y);
    else if (x == y)
      LimbCore::sqr(r, x, m_, n0_, n_, scratch_);
    else
      LimbCore::mul(r, x, y, m_, n0_, n_, scratch_);
  }
  // A number of the modulus's word length, in limbs.
  void load(Limb* out, const BIGNUM* a) const { tsrl::bn::mont::limbs_from_words(out, a->d, n_); }
  void store(BIGNUM* out, const Limb* v) const {
    tsrl::bn::mont::words_from_limbs(out->d, v, n_);
    out->top = 2 * n_;
    out->neg = 0;
  }

 private:
  template <int N>
  void fixed(Limb* r, const Limb* x, const Limb* y) {
    if (x == y)
      LimbCore::sqr_fixed<N>(r, x, m_, n0_, scratch_);
    else
      LimbCore::mul_fixed<N>(r, x, y, m_, n0_, scratch_);
  }

  int n_;
  Limb n0_;
  Limb m_[kWideMaxLimbs];
  tsrl::WipedPrefix<Limb, 2 * kWideMaxLimbs> scratch_;
};

// The constant-time power table in limbs, power by power: power k at k * n.
void scatter_limbs(Limb* table, const Limb* v, int n, int k) {
  std::memcpy(table + static_cast<size_t>(k) * n, v, sizeof(Limb) * n);
}

// Two limbs at once: the compiler's generic vectors, which become plain pairs of limb operations
// where the host has no vector unit.
using LimbPair = Limb __attribute__((vector_size(16)));

// out = power k of the table. Every limb of every power is read; the power is picked by a mask
// per power, the masks formed once per gather without a branch on k. The powers are taken in
// order and eight limbs of the result at a time are kept in registers, two to a vector.
void gather_limbs(Limb* out, const Limb* table, int n, int k, int window, Limb* masks) {
  const int width = 1 << window;
  for (int j = 0; j < width; ++j) masks[j] = tsrl::ct::zero_mask<Limb>(static_cast<Limb>(j ^ k));
  constexpr int kBlock = 8;
  int i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    LimbPair acc[kBlock / 2] = {};
    const Limb* row = table + i;
    for (int j = 0; j < width; ++j, row += n) {
      const LimbPair mask = {masks[j], masks[j]};
#pragma GCC unroll 4
      for (int h = 0; h < kBlock / 2; ++h) {
        LimbPair v;
        std::memcpy(&v, row + 2 * h, sizeof(v));
        acc[h] |= v & mask;
      }
    }
    std::memcpy(out + i, acc, sizeof(acc));
  }
  for (; i < n; ++i) {
    Limb acc = 0;
    const Limb* row = table + i;
    for (int j = 0; j < width; ++j, row += n) acc |= *row & masks[j];
    out[i] = acc;
  }
}
// The Montgomery sliding window over limbs: base is a in Montgomery form at the modulus's word
// length, plain_base a itself below m, acc a temporary for one in Montgomery form and for the
// result before its conversion. The table of odd powers lives in one allocation, wiped when it is
// released.
int mod_exp_mont_limbs(BIGNUM* rr, const BIGNUM* plain_base, const BIGNUM* base, const BIGNUM* p,
                       int bits, int window, const BIGNUM* m, BN_MONT_CTX* mont, BIGNUM* acc_num,
                       BN_CTX* ctx) {
  LimbMont lm(mont);
  const auto n = static_cast<size_t>(lm.limbs());
  const int entries = 1 << (window - 1);
  const size_t len = sizeof(Limb) * n * (static_cast<size_t>(entries) + 2);
  auto* area = static_cast<Limb*>(TSRL_malloc(len));
  if (area == nullptr) return 0;
  auto wipe_area = tsrl::scope_exit([=] {
    TESSREL_cleanse(area, len);
    TSRL_free(area);
  });
  Limb* acc = area;
  Limb* square = area + n;
  Limb* val[kTableSize] = {};
  for (int i = 0; i < entries; ++i) val[i] = area + (2 + static_cast<size_t>(i)) * n;
  lm.load(val[0], base);
  if (window == 1 && BN_is_odd(p) && bits > 1) {
    // A short odd exponent (e = 65537 above all) by square and multiply, its last product taken
    // with the plain base: (a^(p - 1) R) a / R = a^p, already out of Montgomery form.
    Limb* plain = square;
    std::memset(plain, 0, sizeof(Limb) * n);
    for (int i = 0; i < plain_base->top; ++i)
      plain[i / 2] |= static_cast<Limb>(plain_base->d[i]) << (32 * (i % 2));
    std::memcpy(acc, val[0], sizeof(Limb) * n);
    for (int i = bits - 2; i > 0; --i) {
      lm.mul(acc, acc, acc);
      if (BN_is_bit_set(p, i)) lm.mul(acc, acc, val[0]);
    }
    lm.mul(acc, acc, acc);
    lm.mul(acc, acc, plain);
    if (bn_wexpand(rr, 2 * lm.limbs()) == nullptr) return 0;
    lm.store(rr, acc);
    bn_correct_top(rr);
    return 1;
  }
  if (window > 1) {
    lm.mul(square, val[0], val[0]);
    for (int i = 1; i < entries; ++i) lm.mul(val[i], val[i - 1], square);
  }
  if (!mont_one(acc_num, m, mont, ctx)) return 0;
  lm.load(acc, acc_num);
  const auto mul = [&lm](Limb* r, const Limb* x, const Limb* y) {
    lm.mul(r, x, y);
    return true;
  };
  const auto set = [n](Limb* r, const Limb* x) {
    std::memcpy(r, x, sizeof(Limb) * n);
    return true;
  };
  if (!window_scan(acc, val, p, bits, window, mul, set)) return 0;
  lm.store(acc_num, acc);
  return BN_from_montgomery(rr, acc_num, mont, ctx);
}
#endif

// The part the reciprocal and the plain exponentiations share, inside the caller's frame on ctx:
// val[0] takes a mod m, the odd powers are tabled with mul (scratch is a temporary), and the
// exponent's bits are scanned into r.
template <typename Mul>
int plain_exp(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, int bits, const BIGNUM* m, BN_CTX* ctx,
              BIGNUM* (&val)[kTableSize], BIGNUM* scratch, BIGNUM* acc, Mul mul) {
  if (!BN_nnmod(val[0], a, m, ctx)) return 0;
  if (BN_is_zero(val[0])) {
    BN_zero(r);
    return 1;
  }
  const int window = window_bits(bits);
  if (!build_table(val, scratch, window, ctx, mul)) return 0;
  if (r == p) {
    BIGNUM* tp = BN_CTX_get(ctx);
    if (tp == nullptr || BN_copy(tp, p) == nullptr) return 0;
    p = tp;
  }
  if (!BN_set_word(acc, 1)) return 0;
  if (!window_scan(acc, val, p, bits, window, mul, copy_bn)) return 0;
  return BN_copy(r, acc) != nullptr;
}

// The result out of Montgomery form, at m's word length when the caller keeps it secret.
int from_mont(BIGNUM* r, const BIGNUM* a, BN_MONT_CTX* mont, BN_CTX* ctx, bool fixed_top) {
  return fixed_top ? bn_from_mont_fixed_top(r, a, mont, ctx) : BN_from_montgomery(r, a, mont, ctx);
}

// Constant time in the exponent: the exponent is read a fixed window at a time, every gather
// reads the whole power table, and the number of products depends only on the exponent's word
// count.
int mod_exp_mont_consttime(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m,
                           BN_CTX* ctx, BN_MONT_CTX* in_mont, bool fixed_top) {
  if (!BN_is_odd(m)) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS);
  const int top = m->top;
  if (top > kConstTimeMaxWords) return BN_mod_exp_mont(rr, a, p, m, ctx, in_mont);
  int bits = p->top * kBits;
  if (bits == 0) return zero_exponent(rr, m);

  tsrl::bn::CtxFrame frame(ctx);
  MontHolder mont(in_mont);
  if (!mont.ready(m, ctx)) return 0;
  BN_MONT_CTX* mc = mont.get();
  // The Montgomery conversion takes any a below R: a constant-time a of m's length is not
  // compared with m, which would branch on it.
  if (a->neg || a->top > top || (!is_ct(a) && BN_ucmp(a, m) >= 0)) {
    BIGNUM* reduced = BN_CTX_get(ctx);
    if (reduced == nullptr || !BN_nnmod(reduced, a, m, ctx)) return 0;
    a = reduced;
  }

  const int window = window_bits_consttime(bits);
  const int num_powers = 1 << window;
  const int extra = 2 * top > num_powers ? 2 * top : num_powers;
  const size_t buf_len = sizeof(BN_ULONG) * (static_cast<size_t>(top) * num_powers + extra);
  alignas(kCacheLine) unsigned char stack_buf[kPowerBufStackLimit + kCacheLine];
  unsigned char* allocated = nullptr;
  unsigned char* area = stack_buf;
  if (buf_len >= kPowerBufStackLimit) {
    allocated = static_cast<unsigned char*>(TSRL_malloc(buf_len + kCacheLine));
    if (allocated == nullptr) return 0;
    area = allocated;
  }
  auto* base =
      reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(area) + (kCacheLine - 1)) &
                                       ~static_cast<uintptr_t>(kCacheLine - 1));
  auto wipe_buffer = tsrl::scope_exit([=] {
    TESSREL_cleanse(base, buf_len);
    TSRL_free(allocated);
  });
  std::memset(base, 0, buf_len);
  auto* table = reinterpret_cast<BN_ULONG*>(base);

  // tmp and am are fixed-length views into the buffer after the table.
  BIGNUM tmp;
  BIGNUM am;
  bn_init(&tmp);
  bn_init(&am);
  tmp.d = table + static_cast<size_t>(top) * num_powers;
  am.d = tmp.d + top;
  tmp.dmax = am.dmax = top;
  tmp.flags = am.flags = BN_FLG_STATIC_DATA;

  if (!mont_one(&tmp, m, mc, ctx)) return 0;
  if (!bn_to_mont_fixed_top(&am, a, mc, ctx)) return 0;
#if TSRL_BN_WIDE_MONT
  if (takes_limbs(top) && mc->N.top == top) {
    // The same steps over limbs: the operands are packed once here, and the table holds limbs.
    LimbMont lm(mc);
    const int n = lm.limbs();
    tsrl::WipedPrefix<Limb, kWideMaxLimbs> acc(static_cast<size_t>(n));
    tsrl::WipedPrefix<Limb, kWideMaxLimbs> power(static_cast<size_t>(n));
    tsrl::Wiped<Limb, 1 << 6> masks;
    Limb* ltable = reinterpret_cast<Limb*>(base);
    lm.load(acc, &tmp);
    lm.load(power, &am);
    scatter_limbs(ltable, acc, n, 0);
    scatter_limbs(ltable, power, n, 1);
    if (window > 1) {
      lm.mul(acc, power, power);
      scatter_limbs(ltable, acc, n, 2);
      for (int i = 3; i < num_powers; ++i) {
        lm.mul(acc, power, acc);
        scatter_limbs(ltable, acc, n, i);
      }
    }
    const int window0 = (bits - 1) % window + 1;
    bits -= window0;
    BN_ULONG wvalue = bn_get_bits(p, bits) & ((static_cast<BN_ULONG>(1) << window0) - 1);
    gather_limbs(acc, ltable, n, static_cast<int>(wvalue), window, masks);
    const BN_ULONG wmask = (static_cast<BN_ULONG>(1) << window) - 1;
    while (bits > 0) {
      for (int i = 0; i < window; ++i) lm.mul(acc, acc, acc);
      bits -= window;
      wvalue = bn_get_bits(p, bits) & wmask;
      gather_limbs(power, ltable, n, static_cast<int>(wvalue), window, masks);
      lm.mul(acc, acc, power);
    }
    lm.store(&tmp, acc);
    return from_mont(rr, &tmp, mc, ctx, fixed_top);
  }
#endif
  mod_exp_ctime_copy_to_prebuf(&tmp, top, table, 0, window);
  mod_exp_ctime_copy_to_prebuf(&am, top, table, 1, window);
  if (window > 1) {
    if (!bn_mul_mont_fixed_top(&tmp, &am, &am, mc, ctx)) return 0;
    mod_exp_ctime_copy_to_prebuf(&tmp, top, table, 2, window);
    for (int i = 3; i < num_powers; ++i) {
      if (!bn_mul_mont_fixed_top(&tmp, &am, &tmp, mc, ctx)) return 0;
      mod_exp_ctime_copy_to_prebuf(&tmp, top, table, i, window);
    }
  }

  const int window0 = (bits - 1) % window + 1;
  bits -= window0;
  BN_ULONG wvalue = bn_get_bits(p, bits) & ((static_cast<BN_ULONG>(1) << window0) - 1);
  if (!mod_exp_ctime_copy_from_prebuf(&tmp, top, table, static_cast<int>(wvalue), window)) return 0;
  const BN_ULONG wmask = (static_cast<BN_ULONG>(1) << window) - 1;
  while (bits > 0) {
    for (int i = 0; i < window; ++i) {
      if (!bn_mul_mont_fixed_top(&tmp, &tmp, &tmp, mc, ctx)) return 0;
    }
    bits -= window;
    wvalue = bn_get_bits(p, bits) & wmask;
    if (!mod_exp_ctime_copy_from_prebuf(&am, top, table, static_cast<int>(wvalue), window))
      return 0;
    if (!bn_mul_mont_fixed_top(&tmp, &tmp, &am, mc, ctx)) return 0;
  }
  return from_mont(rr, &tmp, mc, ctx, fixed_top);
}

}  // namespace

BN_ULONG bn_get_bits(const BIGNUM* a, int bitpos) {
  int wordpos = bitpos / kBits;
  bitpos %= kBits;
  BN_ULONG ret = 0;
  if (wordpos >= 0 && wordpos < a->top) {
    ret = a->d[wordpos];
    if (bitpos) {
      ret >>= bitpos;
      if (++wordpos < a->top) ret |= a->d[wordpos] << (kBits - bitpos);
    }
  }
  return ret;
}

int tsrl_bn_mod_exp_mont_pair(BIGNUM* rr1, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* m1,
                              BN_MONT_CTX* in_mont1, BIGNUM* rr2, const BIGNUM* a2,
                              const BIGNUM* p2, const BIGNUM* m2, BN_MONT_CTX* in_mont2,
                              BN_CTX* ctx) {
  const int ret1 = mod_exp_mont_consttime(rr1, a1, p1, m1, ctx, in_mont1, true);
  const int ret2 = mod_exp_mont_consttime(rr2, a2, p2, m2, ctx, in_mont2, true);
  return ret1 & ret2;
}

extern "C" {

int BN_exp(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a, p)) return 0;
  if (is_ct(a) || is_ct(p)) return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* rr = (r == a || r == p) ? BN_CTX_get(ctx) : r;
  BIGNUM* v = BN_CTX_get(ctx);
  if (rr == nullptr || v == nullptr) return 0;
  if (BN_copy(v, a) == nullptr) return 0;
  const int bits = BN_num_bits(p);
  if (BN_is_odd(p)) {
    if (BN_copy(rr, a) == nullptr) return 0;
  } else if (!BN_set_word(rr, 1)) {
    return 0;
  }
  for (int i = 1; i < bits; ++i) {
    if (!BN_sqr(v, v, ctx)) return 0;
    if (BN_is_bit_set(p, i) && !BN_mul(rr, rr, v, ctx)) return 0;
  }
  if (r != rr && BN_copy(r, rr) == nullptr) return 0;
  return 1;
}

int BN_mod_exp(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a, p, m)) return 0;
  if (BN_is_odd(m)) {
    if (a->top == 1 && !a->neg && !is_ct(p) && !is_ct(a) && !is_ct(m))
      return BN_mod_exp_mont_word(r, a->d[0], p, m, ctx, nullptr);
    return BN_mod_exp_mont(r, a, p, m, ctx, nullptr);
  }
  return BN_mod_exp_recp(r, a, p, m, ctx);
}

int BN_mod_exp_mont(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                    BN_MONT_CTX* in_mont) {
  if (!BN_is_odd(m)) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS);
  if (m->top <= kConstTimeMaxWords && (is_ct(p) || is_ct(a) || is_ct(m)))
    return BN_mod_exp_mont_consttime(rr, a, p, m, ctx, in_mont);
  const int bits = BN_num_bits(p);
  if (bits == 0) return zero_exponent(rr, m);

  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* acc = BN_CTX_get(ctx);
  BIGNUM* val[kTableSize] = {};
  val[0] = BN_CTX_get(ctx);
  if (val[0] == nullptr) return 0;
  MontHolder mont(in_mont);
  if (!mont.ready(m, ctx)) return 0;
  BN_MONT_CTX* mc = mont.get();
  const BIGNUM* aa = a;
  if (a->neg || BN_ucmp(a, m) >= 0) {
    // Into d, which is scratch only later: the limb path reads the reduced base again.
    if (!BN_nnmod(d, a, m, ctx)) return 0;
    aa = d;
  }
  if (!bn_to_mont_fixed_top(val[0], aa, mc, ctx)) return 0;
  auto mul = [&](BIGNUM* r, const BIGNUM* x, const BIGNUM* y) {
    return bn_mul_mont_fixed_top(r, x, y, mc, ctx);
  };
  const int window = window_bits(bits);
#if TSRL_BN_WIDE_MONT
  // The result is written only at the end, so an exponent that is the result needs no copy.
  if (takes_limbs(mc->N.top) && val[0]->top == mc->N.top)
    return mod_exp_mont_limbs(rr, aa, val[0], p, bits, window, m, mc, acc, ctx);
#endif
  if (!build_table(val, d, window, ctx, mul)) return 0;
  if (rr == p) {
    BIGNUM* tp = BN_CTX_get(ctx);
    if (tp == nullptr || BN_copy(tp, p) == nullptr) return 0;
    p = tp;
  }
  if (!mont_one(acc, m, mc, ctx)) return 0;
  if (!window_scan(acc, val, p, bits, window, mul, copy_bn)) return 0;
  return BN_from_montgomery(rr, acc, mc, ctx);
}

int BN_mod_exp_mont_consttime(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m,
                              BN_CTX* ctx, BN_MONT_CTX* in_mont) {
  return mod_exp_mont_consttime(rr, a, p, m, ctx, in_mont, false);
}

// Both are always computed, so the time does not depend on whether the first one failed.
int BN_mod_exp_mont_consttime_x2(BIGNUM* rr1, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* m1,
                                 BN_MONT_CTX* in_mont1, BIGNUM* rr2, const BIGNUM* a2,
                                 const BIGNUM* p2, const BIGNUM* m2, BN_MONT_CTX* in_mont2,
                                 BN_CTX* ctx) {
  const int first = BN_mod_exp_mont_consttime(rr1, a1, p1, m1, ctx, in_mont1);
  const int second = BN_mod_exp_mont_consttime(rr2, a2, p2, m2, ctx, in_mont2);
  return first & second;
}

}  // extern "C"

int tsrl_bn_mod_exp_mont_consttime_fixed_top(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p,
                                             const BIGNUM* m, BN_CTX* ctx, BN_MONT_CTX* in_mont) {
  return mod_exp_mont_consttime(rr, a, p, m, ctx, in_mont, true);
}

extern "C" {

int BN_mod_exp_recp(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx) {
  if (is_ct(a) || is_ct(p) || is_ct(m))
    return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  const int bits = BN_num_bits(p);
  if (bits == 0) return zero_exponent(r, m);

  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* aa = BN_CTX_get(ctx);
  BIGNUM* acc = BN_CTX_get(ctx);
  BIGNUM* val[kTableSize] = {};
  val[0] = BN_CTX_get(ctx);
  if (val[0] == nullptr) return 0;
  BN_RECP_CTX recp;
  BN_RECP_CTX_init(&recp);
  auto free_recp = tsrl::scope_exit([&recp] { BN_RECP_CTX_free(&recp); });
  if (m->neg) {
    if (BN_copy(aa, m) == nullptr) return 0;
    aa->neg = 0;
    if (BN_RECP_CTX_set(&recp, aa, ctx) <= 0) return 0;
  } else if (BN_RECP_CTX_set(&recp, m, ctx) <= 0) {
    return 0;
  }
  return plain_exp(r, a, p, bits, m, ctx, val, aa, acc,
                   [&](BIGNUM* res, const BIGNUM* x, const BIGNUM* y) {
                     return BN_mod_mul_reciprocal(res, x, y, &recp, ctx);
                   });
}

int BN_mod_exp_simple(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx) {
  if (is_ct(a) || is_ct(p) || is_ct(m))
    return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  if (r == m) return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_PASSED_INVALID_ARGUMENT);
  const int bits = BN_num_bits(p);
  if (bits == 0) return zero_exponent(r, m);

  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* acc = BN_CTX_get(ctx);
  BIGNUM* val[kTableSize] = {};
  val[0] = BN_CTX_get(ctx);
  if (val[0] == nullptr) return 0;
  return plain_exp(
      r, a, p, bits, m, ctx, val, d, acc,
      [&](BIGNUM* res, const BIGNUM* x, const BIGNUM* y) { return BN_mod_mul(res, x, y, m, ctx); });
}

int BN_mod_exp_mont_word(BIGNUM* rr, BN_ULONG a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                         BN_MONT_CTX* in_mont) {
  if (is_ct(p) || is_ct(m)) return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  if (!BN_is_odd(m)) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS);
  if (m->top == 1) a %= m->d[0];
  const int bits = BN_num_bits(p);
  if (bits == 0) return zero_exponent(rr, m);
  if (a == 0) {
    BN_zero(rr);
    return 1;
  }

  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  if (r == nullptr) return 0;
  MontHolder mont(in_mont);
  if (!mont.ready(m, ctx)) return 0;
  BN_MONT_CTX* mc = mont.get();

  // The power is acc * w, acc in Montgomery form (absent while it stands for one).
  bool acc_is_one = true;
  auto fold = [&](BN_ULONG w) -> bool {
    if (acc_is_one) {
      acc_is_one = false;
      return BN_set_word(r, w) && BN_to_montgomery(r, r, mc, ctx);
    }
    if (!BN_mul_word(r, w) || !BN_mod(d, r, m, ctx)) return false;
    BN_swap(r, d);
    return true;
  };
  BN_ULONG w = a;
  for (int b = bits - 2; b >= 0; --b) {
    BN_ULONG next_w = w * w;
    if (next_w / w != w) {  // the square overflowed a word
      if (!fold(w)) return 0;
      next_w = 1;
    }
    w = next_w;
    if (!acc_is_one && !BN_mod_mul_montgomery(r, r, r, mc, ctx)) return 0;
    if (BN_is_bit_set(p, b)) {
      next_w = w * a;
      if (next_w / a != w) {
        if (!fold(w)) return 0;
        next_w = a;
      }
      w = next_w;
    }
  }
  if (w != 1 && !fold(w)) return 0;
  if (acc_is_one) return BN_set_word(rr, 1);
  return BN_from_montgomery(rr, r, mc, ctx);
}

}  // extern "C"
