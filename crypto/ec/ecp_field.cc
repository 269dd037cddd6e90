// The fixed-length field layer: Montgomery products over the modulus's limbs; for P-256 the
// product formed first and reduced by Montgomery steps of one product (over 64-bit limbs) or
// none; for P-384 plain residues, the product's high half folded down by 2^384 = 2^384 - p
// mod p; and for p = 2^521 - 1 the product reduced by
// folding and then multiplied by R^-1 = 2^-544 = 2^498 mod p, a rotation of the 521 bits.
#include "crypto/ec/ecp_field.h"

#include <algorithm>
#include <type_traits>

#include "internal/constant_time.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace tsrl::ec::fe {

namespace {

using Core = tsrl::bn::mont::Core<Limb, Wide>;
using namespace limbs;  // the routines the reductions here share with the header

// The Montgomery product and square at a length known when compiling, the columns of the
// product and of the quotient's multiple of m formed together as in the number library's
// routine, every loop unrolled whole. t is scratch of 2N limbs (q, then the result); r may be
// a or b. Out of line, like the P-384 routines below: inside the shared switch their registers
// were allocated around the other cases, and small changes there moved their speed.
template <int N>
[[gnu::flatten, gnu::noinline]] void mul_fixed(Limb* r, const Limb* a, const Limb* b, const Limb* m,
                                               Limb n0, Limb* t) {
  Limb* q = t;
  Limb* u = t + N;
  tsrl::bn::Column<Limb, Wide> c;
#pragma GCC unroll 20
  for (int i = 0; i < N; ++i) {
#pragma GCC unroll 20
    for (int j = 0; j < i; ++j) {
      c.add(static_cast<Wide>(a[j]) * b[i - j]);
      c.add(static_cast<Wide>(q[j]) * m[i - j]);
    }
    c.add(static_cast<Wide>(a[i]) * b[0]);
    q[i] = c.low() * n0;
    c.add(static_cast<Wide>(q[i]) * m[0]);
    static_cast<void>(c.take());  // zero
  }
#pragma GCC unroll 20
  for (int i = N; i < 2 * N - 1; ++i) {
#pragma GCC unroll 20
    for (int j = i - N + 1; j < N; ++j) {
      c.add(static_cast<Wide>(a[j]) * b[i - j]);
      c.add(static_cast<Wide>(q[j]) * m[i - j]);
    }
    u[i - N] = c.take();
  }
  u[N - 1] = c.take();
  subtract_if_above<N>(r, u, c.take(), m);
}

template <int N>
[[gnu::flatten, gnu::noinline]] void sqr_fixed(Limb* r, const Limb* a, const Limb* m, Limb n0,
                                               Limb* t) {
  Limb* q = t;
  Limb* u = t + N;
  tsrl::bn::Column<Limb, Wide> c;
#pragma GCC unroll 20
  for (int i = 0; i < N; ++i) {
    add_square_column(c, a, i, 0);
#pragma GCC unroll 20
    for (int j = 0; j < i; ++j) c.add(static_cast<Wide>(q[j]) * m[i - j]);
    q[i] = c.low() * n0;
    c.add(static_cast<Wide>(q[i]) * m[0]);
    static_cast<void>(c.take());  // zero
  }
#pragma GCC unroll 20
  for (int i = N; i < 2 * N - 1; ++i) {
    const int s = i - N + 1;
    add_square_column(c, a, i, s);
#pragma GCC unroll 20
    for (int j = s; j < N; ++j) c.add(static_cast<Wide>(q[j]) * m[i - j]);
    u[i - N] = c.take();
  }
  u[N - 1] = c.take();
  subtract_if_above<N>(r, u, c.take(), m);
}

// P-384 (FIPS 186-4 D.1.2.4) as limbs, p = 2^384 - 2^128 - 2^96 + 2^32 - 1: products reduced
// by folding (the reduction of FIPS 186-4 D.2.4, in whole limbs), the conversions from Montgomery
// form by Montgomery steps without products; its inverse an addition chain.
#if TSRL_BN_WIDE_MONT
constexpr Limb kP384[] = {0xFFFFFFFF, 0xFFFFFFFF00000000, ~Limb{1}, ~Limb{0}, ~Limb{0}, ~Limb{0}};
#else
constexpr Limb kP384[] = {~Limb{0}, 0,        0,        ~Limb{0}, ~Limb{1}, ~Limb{0},
                          ~Limb{0}, ~Limb{0}, ~Limb{0}, ~Limb{0}, ~Limb{0}, ~Limb{0}};
#endif
constexpr int kP384Limbs = 384 / kL;
static_assert(sizeof(kP384) / sizeof(Limb) == kP384Limbs);

#if TSRL_BN_WIDE_MONT
// One Montgomery step on P-384 over 64-bit limbs. p = 2^32 - 1 mod 2^64, so the quotient limb
// is q = u[0] (2^32 + 1) mod 2^64 (then q p = -u[0] mod 2^64), and
// q p = q 2^384 + q (2^32 - 1) - q (2^96 + 2^128) is shifts of q: its seven limbs by one borrow
// chain, then added to u by one carry chain. Below 2^385 before and after, u[6] the top.
[[gnu::always_inline]] inline void p384_step(Limb* u) {
  using tsrl::bn::add_carry;
  using tsrl::bn::sub_borrow;
  const Limb q = u[0] + (u[0] << 32);
  const Limb q_lo = q << 32;
  const Limb q_hi = q >> 32;
  // q (2^32 - 1) = q_hi 2^64 + q_lo - q, below 2^96.
  Limb qp[kP384Limbs + 1];
  tsrl::bn::Carry b = sub_borrow<Limb>(0, q_lo, q, &qp[0]);
  const Limb a1 = q_hi - b;
  // q (2^96 + 2^128) as limbs 1 to 3: q_lo, q_hi + q and its carry.
  Limb b2;
  const Limb b3 = add_carry<Limb>(0, q_hi, q, &b2);
  b = sub_borrow<Limb>(0, a1, q_lo, &qp[1]);
  b = sub_borrow<Limb>(b, 0, b2, &qp[2]);
  b = sub_borrow<Limb>(b, 0, b3, &qp[3]);
  b = sub_borrow<Limb>(b, 0, 0, &qp[4]);
  b = sub_borrow<Limb>(b, 0, 0, &qp[5]);
  qp[6] = q - b;
  // u + q p: the low limb cancels; the rest moves down one limb.
  Limb zero;
  tsrl::bn::Carry c = add_carry<Limb>(0, u[0], qp[0], &zero);
#pragma GCC unroll 6
  for (int k = 1; k <= kP384Limbs; ++k) c = add_carry<Limb>(c, u[k], qp[k], &u[k - 1]);
  u[kP384Limbs] = c;
}
#else
// One Montgomery step on P-384 over 32-bit limbs, where p = -1 mod 2^32 as well: q = u[0],
// (u - q) / 2^32 is u shifted down, and q (p + 1) / 2^32 = q (2^352 - 2^96 - 2^64 + 1) adds q
// at the new limbs 0 and 11 and takes it from limbs 2 and 3: no product; the sum is carried
// signed. Below 2^385 before and after, u[12] the top.
[[gnu::always_inline]] inline void p384_step(Limb* u) {
  const Limb q = u[0];
  int64_t c = 0;
#pragma GCC unroll 12
  for (int k = 0; k < kP384Limbs; ++k) {
    c += u[k + 1];
    if (k == 0 || k == 11) c += q;
    if (k == 2 || k == 3) c -= q;
    u[k] = static_cast<Limb>(c);
    c >>= kL;
  }
  u[kP384Limbs] = static_cast<Limb>(c);
}
#endif

// acc (Len limbs) += v (K limbs) placed At limbs up, or -= it, the carry run to the top.
template <int Len, int At, int K, bool Sub = false>
[[gnu::always_inline]] inline void add_at(Limb* acc, const Limb* v) {
  tsrl::bn::Carry c = 0;
#pragma GCC unroll 20
  for (int j = At; j < Len; ++j) {
    const Limb x = j - At < K ? v[j - At] : 0;
    if constexpr (Sub) {
      c = tsrl::bn::sub_borrow<Limb>(c, acc[j], x, &acc[j]);
    } else {
      c = tsrl::bn::add_carry<Limb>(c, acc[j], x, &acc[j]);
    }
  }
}
template <int Len, int At, int K>
[[gnu::always_inline]] inline void sub_at(Limb* acc, const Limb* v) {
  add_at<Len, At, K, true>(acc, v);
}

// The limbs of lo + hi (2^384 - p) for lo of kP384Limbs limbs and hi of M: 2^384 - p =
// 2^128 + 2^96 - 2^32 + 1, and hi (2^96 - 2^32) = s 2^64 - s for s = hi 2^32, so the sum is
// lo + hi, hi two words of 64 bits up and s one word up, less s: four carry chains. The sum is
// never negative, so the last chain ends without a borrow.
template <int M>
constexpr int p384_fold_limbs() {
  constexpr int kTop = std::max({kP384Limbs - 1, M - 1 + 128 / kL, M + 64 / kL});
  return kTop + 2;
}

template <int M>
[[gnu::always_inline]] inline void p384_fold(Limb* out, const Limb* lo, const Limb* hi) {
  constexpr int kLen = p384_fold_limbs<M>();
  Limb s[M + 1];
  if constexpr (kL == 64) {
    constexpr int kHalf = kL / 2;  // 32, a shift the 32-bit build can spell too
    s[0] = hi[0] << kHalf;
#pragma GCC unroll 12
    for (int j = 1; j < M; ++j) s[j] = (hi[j] << kHalf) | (hi[j - 1] >> kHalf);
    s[M] = hi[M - 1] >> kHalf;
  } else {
    s[0] = 0;
#pragma GCC unroll 12
    for (int j = 1; j <= M; ++j) s[j] = hi[j - 1];
  }
#pragma GCC unroll 20
  for (int j = 0; j < kLen; ++j) out[j] = j < kP384Limbs ? lo[j] : 0;
  add_at<kLen, 0, M>(out, hi);
  add_at<kLen, 128 / kL, M>(out, hi);
  add_at<kLen, 64 / kL, M + 1>(out, s);
  sub_at<kLen, 0, M + 1>(out, s);
}

// r = t mod p for t < 2^768 of 2 kP384Limbs limbs, in plain form: the high half folded down
// (below 2^513), then the part above 2^384 (below 2^130) once more, which leaves less than
// 2^384 + 2^259 < 2p: one masked subtraction.
[[gnu::always_inline]] inline void reduce_p384(Limb* r, const Limb* t) {
  constexpr int kN = kP384Limbs;
  constexpr int kOnce = p384_fold_limbs<kN>();
  constexpr int kHigh = kOnce - kN;
  static_assert(p384_fold_limbs<kHigh>() == kN + 1);
  Limb x[kOnce];
  p384_fold<kN>(x, t, t + kN);
  Limb y[kN + 1];
  p384_fold<kHigh>(y, x, x + kN);
  subtract_if_above<kN>(r, y, y[kN], kP384);
}

// The product and square on P-384.
[[gnu::noinline]] void mul_p384(Limb* r, const Limb* a, const Limb* b) {
  Limb t[2 * kP384Limbs];
  product<kP384Limbs>(t, a, b);
  reduce_p384(r, t);
}
[[gnu::noinline]] void sqr_p384(Limb* r, const Limb* a) {
  Limb t[2 * kP384Limbs];
  square<kP384Limbs>(t, a);
  reduce_p384(r, t);
}

bool same_limbs(const Limb* m, int n, const Limb* want, int count) {
  if (n != count) return false;
  Limb diff = 0;
  for (int j = 0; j < n; ++j) diff |= m[j] ^ want[j];
  return diff == 0;
}

// Limbs of 2^521 - 1.
constexpr int kP521Limbs = (521 + kL - 1) / kL;

// r = a + b mod m over n limbs, u scratch of n limbs; the reduction is a masked subtraction.
[[gnu::always_inline]] inline void add_limbs(Limb* r, const Limb* a, const Limb* b, const Limb* m,
                                             Limb* u, int n) {
  tsrl::bn::Carry c = 0;
#pragma GCC unroll 9
  for (int j = 0; j < n; ++j) c = tsrl::bn::add_carry(c, a[j], b[j], &u[j]);
  Core::final_subtract(r, u, c, m, n);
}

// r = a - b mod m over n limbs: a borrow adds m back, under a mask.
[[gnu::always_inline]] inline void sub_limbs(Limb* r, const Limb* a, const Limb* b, const Limb* m,
                                             Limb* u, int n) {
  tsrl::bn::Carry borrow = 0;
#pragma GCC unroll 9
  for (int j = 0; j < n; ++j) borrow = tsrl::bn::sub_borrow(borrow, a[j], b[j], &u[j]);
  const Limb mask = 0 - static_cast<Limb>(borrow);
  tsrl::bn::Carry c = 0;
#pragma GCC unroll 9
  for (int j = 0; j < n; ++j) c = tsrl::bn::add_carry<Limb>(c, u[j], m[j] & mask, &r[j]);
}

// 2^521 - 1 as words: sixteen all-ones words and 0x1FF.
bool is_p521(const BIGNUM* p) {
  if (p->top != 17 || p->d[16] != 0x1FF) return false;
  for (int i = 0; i < 16; ++i)
    if (p->d[i] != tsrl::bn::kMask) return false;
  return true;
}

}  // namespace

Field::~Field() {
  TESSREL_cleanse(t_, sizeof(t_));
  TESSREL_cleanse(u_, sizeof(u_));
}

bool Field::init_modulus(const BN_MONT_CTX* mont) {
  words_ = mont->N.top;
  if (words_ < 2 || words_ > kMaxWords) return false;
  n_ = (words_ + kWordsPerLimb - 1) / kWordsPerLimb;
  kind_ = words_ % kWordsPerLimb == 0 ? Kind::kWhole : Kind::kOdd;
  if (is_p521(&mont->N)) kind_ = Kind::kP521;
#if TSRL_BN_WIDE_MONT
  n0_ = tsrl::bn::mont::limb_n0(mont->n0);
#else
  n0_ = mont->n0[0];
#endif
  Fe m;
  load(m, &mont->N);
  for (int i = 0; i < n_; ++i) m_[i] = m.v[i];
  if (same_limbs(m_, n_, kP256, kP256Limbs)) kind_ = Kind::kP256;
  if (same_limbs(m_, n_, kP384, kP384Limbs)) kind_ = Kind::kP384;
  return true;
}

bool Field::init(const EC_GROUP* group) {
  if (group->meth->field_encode != tsrl_ec_GFp_mont_field_encode) return false;
  const auto* mont = static_cast<const BN_MONT_CTX*>(group->field_data1);
  const auto* one = static_cast<const BIGNUM*>(group->field_data2);
  if (mont == nullptr || one == nullptr || !init_modulus(mont)) return false;
  load(one_, one);
  return true;
}

bool Field::init_order(const EC_GROUP* group, Fe& rr, BN_CTX* ctx) {
  if (group->meth->field_type != kNidPrimeField) return false;
  const BN_MONT_CTX* mont = group->mont_data;
  if (mont == nullptr || !init_modulus(mont)) return false;
  if (kind_ == Kind::kOdd) {
    // R = 2^(64 l) instead of the context's 2^(32 w): the whole-limb products, unrolled at
    // the common lengths, cost a fraction of the half-limb ones. R^2 mod n from n, public.
    tsrl::bn::CtxFrame frame(ctx);
    BIGNUM* t = BN_CTX_get(ctx);
    if (t == nullptr || !BN_set_bit(t, 2 * kLimbBits * n_) || !BN_mod(t, t, &mont->N, ctx))
      return false;
    kind_ = Kind::kWhole;
    load(rr, t);
  } else {
    load(rr, &mont->RR);
  }
  // R mod n as the Montgomery product of R^2 mod n and 1.
  Fe plain_one = {};
  plain_one.v[0] = 1;
  mul(one_, rr, plain_one);
  return true;
}

void Field::load_words(Fe& r, const BN_ULONG* w, int count) const {
  for (Limb& v : r.v) v = 0;
  const int top = count < words_ ? count : words_;
  for (int i = 0; i < top; ++i)
    r.v[i / kWordsPerLimb] |= static_cast<Limb>(w[i]) << (tsrl::bn::kBits * (i % kWordsPerLimb));
  if (kind_ == Kind::kP384) {
    // x R^-1 by the Montgomery steps alone.
    tsrl::Wiped<Limb, 2 * kP384Limbs> t;
    for (int j = 0; j < kP384Limbs; ++j) {
      t[j] = r.v[j];
      t[kP384Limbs + j] = 0;
    }
    reduce_steps<kP384Limbs, p384_step>(r.v, t.data(), kP384);
  }
}

Fe Field::inv_r() const {
  // The number 1 taken as a value in Montgomery form.
  constexpr BN_ULONG kOne = 1;
  Fe r;
  load_words(r, &kOne, 1);
  return r;
}

bool Field::store(BIGNUM* r, const Fe& a) const {
  if (bn_wexpand(r, words_) == nullptr) return false;
  tsrl::Wiped<Fe, 1> mont;
  const Limb* v = a.v;
  if (kind_ == Kind::kP384) {
    // x R = x 2^384 mod p by the fold.
    tsrl::Wiped<Limb, 2 * kP384Limbs> t;
    for (int j = 0; j < kP384Limbs; ++j) {
      t[j] = 0;
      t[kP384Limbs + j] = a.v[j];
    }
    reduce_p384(mont[0].v, t.data());
    v = mont[0].v;
  }
  for (int i = 0; i < words_; ++i)
    r->d[i] =
        static_cast<BN_ULONG>(v[i / kWordsPerLimb] >> (tsrl::bn::kBits * (i % kWordsPerLimb)));
  r->top = words_;
  r->neg = 0;
  return true;
}

void Field::mul_other(Fe& r, const Fe& a, const Fe& b) const {
  switch (kind_) {
    case Kind::kP384:
      return mul_p384(r.v, a.v, b.v);
    case Kind::kWhole:
      switch (n_) {
#if TSRL_BN_WIDE_MONT
        case 4:
          return mul_fixed<4>(r.v, a.v, b.v, m_, n0_, t_);
        case 6:
          return mul_fixed<6>(r.v, a.v, b.v, m_, n0_, t_);
        case kP521Limbs:
          return mul_fixed<kP521Limbs>(r.v, a.v, b.v, m_, n0_, t_);
#else
        case 8:
          return mul_fixed<8>(r.v, a.v, b.v, m_, n0_, t_);
        case 12:
          return mul_fixed<12>(r.v, a.v, b.v, m_, n0_, t_);
#endif
        default:
          return Core::mul(r.v, a.v, b.v, m_, n0_, n_, t_);
      }
    case Kind::kOdd:
#if TSRL_BN_WIDE_MONT
      for (int i = 0; i < n_; ++i) u_[i] = a.v[i];
      tsrl::bn::mont::mul_odd_limbs(r.v, u_, b.v, m_, n0_, n_, t_, false);
#endif
      return;
    case Kind::kP256: {
      Limb t[2 * kP256Limbs];
      product<kP256Limbs>(t, a.v, b.v);
      return reduce_steps<kP256Limbs, p256_step>(r.v, t, kP256);
    }
    case Kind::kP521:
      product<kP521Limbs>(t_, a.v, b.v);
      reduce_p521(r, t_);
      return;
  }
}

void Field::sqr_other(Fe& r, const Fe& a) const {
  switch (kind_) {
    case Kind::kP384:
      return sqr_p384(r.v, a.v);
    case Kind::kWhole:
      switch (n_) {
#if TSRL_BN_WIDE_MONT
        case 4:
          return sqr_fixed<4>(r.v, a.v, m_, n0_, t_);
        case 6:
          return sqr_fixed<6>(r.v, a.v, m_, n0_, t_);
        case kP521Limbs:
          return sqr_fixed<kP521Limbs>(r.v, a.v, m_, n0_, t_);
#else
        case 8:
          return sqr_fixed<8>(r.v, a.v, m_, n0_, t_);
        case 12:
          return sqr_fixed<12>(r.v, a.v, m_, n0_, t_);
#endif
        default:
          return Core::sqr(r.v, a.v, m_, n0_, n_, t_);
      }
    case Kind::kOdd:
#if TSRL_BN_WIDE_MONT
      for (int i = 0; i < n_; ++i) u_[i] = a.v[i];
      tsrl::bn::mont::mul_odd_limbs(r.v, u_, u_, m_, n0_, n_, t_, true);
#endif
      return;
    case Kind::kP256: {
      Limb t[2 * kP256Limbs];
#if TSRL_BN_WIDE_MONT
      square4(t, a.v);
#else
      square<kP256Limbs>(t, a.v);
#endif
      return reduce_steps<kP256Limbs, p256_step>(r.v, t, kP256);
    }
    case Kind::kP521:
      square<kP521Limbs>(t_, a.v);
      reduce_p521(r, t_);
      return;
  }
}

// t is a product of two residues below 2^521 - 1 (2n limbs). Folding 2^521 = 1 twice leaves at
// most 2^521, one subtraction of p the residue x, and R^-1 x = 2^498 x the rotation of x's 521
// bits by 23 to the right. The lengths are constants, so every loop unrolls; x goes to t's low
// limbs once they have been read.
void Field::reduce_p521(Fe& r, Limb* t) const {
  constexpr int kN = kP521Limbs;
  constexpr int kTop = 521 / kL;    // the limb holding bit 521
  constexpr int kShift = 521 % kL;  // 9
  constexpr Limb kTopMask = (Limb{1} << kShift) - 1;
  static_assert(kTop + 1 == kN);
  Limb* s = u_;
  tsrl::bn::Carry c = 0;
#pragma GCC unroll 20
  for (int j = 0; j < kN; ++j) {
    const Limb high = (t[kTop + j] >> kShift) | (t[kTop + j + 1] << (kL - kShift));
    const Limb low = j < kTop ? t[j] : t[j] & kTopMask;
    c = tsrl::bn::add_carry(c, low, high, &s[j]);
  }
  // s < 2^522: fold its bit 521 back in.
  const Limb fold = s[kTop] >> kShift;
  s[kTop] &= kTopMask;
  c = 0;
#pragma GCC unroll 20
  for (int j = 0; j < kN; ++j) c = tsrl::bn::add_carry<Limb>(c, s[j], j == 0 ? fold : 0, &s[j]);
  // s <= 2^521 < 2p.
  Limb* x = t;
  subtract_if_above<kN>(x, s, 0, m_);
  constexpr int kRot = 23;  // 544 - 521
  constexpr int kAt = 521 - kRot;
  static_assert(kAt % kL != 0);
  const Limb low_bits = x[0] & ((Limb{1} << kRot) - 1);
#pragma GCC unroll 20
  for (int j = 0; j < kN; ++j) {
    const Limb next = j + 1 < kN ? x[j + 1] : 0;
    r.v[j] = (x[j] >> kRot) | (next << (kL - kRot));
  }
  r.v[kAt / kL] |= low_bits << (kAt % kL);
  if constexpr (kAt / kL + 1 < kN) r.v[kAt / kL + 1] |= low_bits >> (kL - kAt % kL);
}

namespace {

// Calls f with the common field lengths as a constant, so that their loops unroll, and with 0
// for any other length.
template <typename F>
void at_length(int n, F&& f) {
  switch (n) {
    case 256 / kL:
      return f(std::integral_constant<int, 256 / kL>{});
    case 384 / kL:
      return f(std::integral_constant<int, 384 / kL>{});
    case kP521Limbs:
      return f(std::integral_constant<int, kP521Limbs>{});
    default:
      return f(std::integral_constant<int, 0>{});
  }
}

}  // namespace

void Field::add_other(Fe& r, const Fe& a, const Fe& b) const {
  at_length(n_, [&](auto k) {
    if constexpr (k() == 0)
      add_limbs(r.v, a.v, b.v, m_, u_, n_);
    else
      add_fixed<k()>(r.v, a.v, b.v, m_);
  });
}

void Field::sub_other(Fe& r, const Fe& a, const Fe& b) const {
  at_length(n_, [&](auto k) {
    if constexpr (k() == 0)
      sub_limbs(r.v, a.v, b.v, m_, u_, n_);
    else
      sub_fixed<k()>(r.v, a.v, b.v, m_);
  });
}

namespace {

// r = a^(2^k - 1) from x = a^(2^j - 1) and y = a^(2^(k - j) - 1): x^(2^(k - j)) y.
void join_ones(const Field& f, Fe& r, const Fe& x, int shift, const Fe& y) {
  f.sqr(r, x);
  for (int i = 1; i < shift; ++i) f.sqr(r, r);
  f.mul(r, r, y);
}

// a^(p - 2) for p = 2^521 - 1: p - 2 = (2^519 - 1) 4 + 1, and a^(2^519 - 1) by doubling runs
// of ones, 13 products where the 4-bit windows take 145.
void inv_p521(const Field& f, Fe& r, const Fe& a) {
  tsrl::Wiped<Fe, 4> st;
  Fe& x = st[0];  // a^(2^(2^i) - 1)
  Fe& x3 = st[1];
  Fe& x7 = st[2];
  Fe& t = st[3];
  join_ones(f, x, a, 1, a);    // 2 ones
  join_ones(f, x3, x, 1, a);   // 3
  join_ones(f, t, x, 2, x);    // 4
  join_ones(f, x7, t, 3, x3);  // 7
  for (int ones = 4; ones < 512; ones *= 2) {
    join_ones(f, x, t, ones, t);
    t = x;
  }
  join_ones(f, x, t, 7, x7);  // 519
  f.sqr(x, x);
  f.sqr(x, x);
  f.mul(r, x, a);  // last, as r may be a
}

// a^(p - 2) for P-256 and P-384 from the top of p - 2 down: runs of ones appended as pieces
// a^(2^k - 1) of the lengths below (a step shifts the power by its shift and multiplies in
// its piece), zeros as shifts. 12 and 18 products where the 4-bit windows take about 54 and 94.
constexpr int kPieces[] = {1, 2, 3, 6, 12, 15, 30, 31, 32};
constexpr int kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
struct ChainStep {
  int shift;
  int piece;  // a length of kPieces
};
// p - 2 = 32 ones, 31 zeros, a one, 96 zeros, 94 ones, a zero and a one.
constexpr ChainStep kP256Chain[] = {{0, 32}, {32, 1}, {128, 32}, {32, 32}, {30, 30}, {2, 1}};
// p - 2 = 255 ones, a zero, 32 ones, 64 zeros, 30 ones, a zero and a one.
constexpr ChainStep kP384Chain[] = {{0, 32},  {32, 32}, {32, 32}, {32, 32}, {32, 32}, {32, 32},
                                    {32, 32}, {31, 31}, {33, 32}, {94, 30}, {2, 1}};

constexpr int piece_slot(int length) {
  for (int i = 0; i < kPieceCount; ++i)
    if (kPieces[i] == length) return i;
  return -1;
}

template <size_t N>
constexpr bool chain_fits(const ChainStep (&chain)[N], int bits) {
  int total = chain[0].piece;
  for (size_t i = 1; i < N; ++i) {
    if (piece_slot(chain[i].piece) < 0 || chain[i].shift < chain[i].piece) return false;
    total += chain[i].shift;
  }
  return piece_slot(chain[0].piece) >= 0 && total == bits;
}
static_assert(chain_fits(kP256Chain, 256) && chain_fits(kP384Chain, 384));

template <size_t N>
void inv_chain(const Field& f, Fe& r, const Fe& a, const ChainStep (&chain)[N]) {
  tsrl::Wiped<Fe, kPieceCount + 1> st;
  Fe* x = st.data();  // x[i] = a^(2^kPieces[i] - 1)
  Fe& acc = st[kPieceCount];
  x[0] = a;
  join_ones(f, x[1], x[0], 1, x[0]);   // 2
  join_ones(f, x[2], x[1], 1, x[0]);   // 3
  join_ones(f, x[3], x[2], 3, x[2]);   // 6
  join_ones(f, x[4], x[3], 6, x[3]);   // 12
  join_ones(f, x[5], x[4], 3, x[2]);   // 15
  join_ones(f, x[6], x[5], 15, x[5]);  // 30
  join_ones(f, x[7], x[6], 1, x[0]);   // 31
  join_ones(f, x[8], x[7], 1, x[0]);   // 32
  acc = x[piece_slot(chain[0].piece)];
  for (size_t i = 1; i + 1 < N; ++i)
    join_ones(f, acc, acc, chain[i].shift, x[piece_slot(chain[i].piece)]);
  join_ones(f, r, acc, chain[N - 1].shift, x[piece_slot(chain[N - 1].piece)]);
}

}  // namespace

void Field::inv(Fe& r, const Fe& a) const {
  if (kind_ == Kind::kP521) return inv_p521(*this, r, a);
  if (kind_ == Kind::kP256) return inv_chain(*this, r, a, kP256Chain);
  if (kind_ == Kind::kP384) return inv_chain(*this, r, a, kP384Chain);
  // p - 2, a public exponent, in sliding windows of up to 5 bits from its top bit: the squarings
  // and the odd power each window multiplies in follow from the exponent alone.
  Limb e[kMaxLimbs];
  Limb borrow = 2;
  for (int j = 0; j < n_; ++j) {
    e[j] = m_[j] - borrow;
    borrow = m_[j] < borrow ? 1 : 0;
  }
  auto bit = [&](int i) { return static_cast<unsigned>(e[i / kL] >> (i % kL)) & 1; };
  constexpr int kWidth = 5;
  tsrl::Wiped<Fe, (1 << (kWidth - 1)) + 2> st;
  Fe* odd = st.data();  // odd[i] = a^(2 i + 1)
  Fe& a2 = st[1 << (kWidth - 1)];
  Fe& acc = st[(1 << (kWidth - 1)) + 1];
  odd[0] = a;
  sqr(a2, a);
  for (int i = 1; i < (1 << (kWidth - 1)); ++i) mul(odd[i], odd[i - 1], a2);
  int top = n_ * kL - 1;
  while (top >= 0 && bit(top) == 0) --top;
  acc = one_;
  bool started = false;
  for (int i = top; i >= 0;) {
    if (bit(i) == 0) {
      sqr(acc, acc);
      --i;
      continue;
    }
    // The longest window from bit i down, at most kWidth bits, that ends in a one.
    int low = i - kWidth + 1 < 0 ? 0 : i - kWidth + 1;
    while (bit(low) == 0) ++low;
    unsigned value = 0;
    for (int j = i; j >= low; --j) value = (value << 1) | bit(j);
    if (started) {
      for (int j = i; j >= low; --j) sqr(acc, acc);
      mul(acc, acc, odd[value >> 1]);
    } else {
      acc = odd[value >> 1];
      started = true;
    }
    i = low - 1;
  }
  r = acc;
}

Limb Field::zero_mask(const Fe& a) const {
  Limb acc = 0;
  for (int j = 0; j < n_; ++j) acc |= a.v[j];
  return tsrl::ct::zero_mask(acc);
}

namespace {

template <int N>
void cmov_fixed(Limb* r, const Limb* a, Limb mask) {
#pragma GCC unroll 20
  for (int j = 0; j < N; ++j) r[j] = tsrl::ct::select(mask, a[j], r[j]);
}

}  // namespace

void Field::cmov(Fe& r, const Fe& a, Limb mask) const {
  at_length(n_, [&](auto k) {
    if constexpr (k() == 0) {
      for (int j = 0; j < n_; ++j) r.v[j] = tsrl::ct::select(mask, a.v[j], r.v[j]);
    } else {
      cmov_fixed<k()>(r.v, a.v, mask);
    }
  });
}

}  // namespace tsrl::ec::fe
