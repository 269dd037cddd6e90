// Points of E': -x^2 + y^2 = 1 - 39082 x^2 y^2, the curve 4-isogenous to Ed448 on which the
// arithmetic runs (Hamburg 2015): extended coordinates, additions with prepared ("niels")
// points, a constant-time comb over G', the variable-time windowed double multiplication of
// verification, and the encodings through the isogenies.
#include <cstring>

#include "internal/curve448.h"

namespace {

using Niels = c448_niels;
#include "base_tables.inc"

// Does the arithmetic on E'. A secret scalar goes through c448_precomputed_scalarmul, which reads
// its table by mask; public scalars go through c448_base_double_scalarmul_non_secret, which
// branches and indexes on their digits. Both keep the running point in extended coordinates with
// XY = ZT and add niels points to it. Additions read T while doublings do not, so a step followed
// by a doubling may leave T stale, which is what before_double announces. The decoder and encoders
// carry points between E' and the byte formats.
constexpr int kCombs = 5;     // combs in the table
constexpr int kTeeth = 5;     // bits per comb entry (four indexed, one implied)
constexpr int kSpacing = 18;  // rows
constexpr int kScalarBits = 446;
constexpr int kWnafFixedBits = 5;  // window of the G' table
constexpr int kWnafVarBits = 3;    // window of the table built for the second point

// (2^450 - 1) mod q: added before halving so that each bit of the comb scalar reads as +-1.
constexpr c448_scalar kCombAdjustment = {{0x4a7bb0cf, 0xc873d6d5, 0x23a70aad, 0xe933d8d7,
                                          0x129c96fd, 0xbb124b65, 0x335dc163, 0x00000008, 0, 0, 0,
                                          0, 0, 0}};

void gf_one(gf448& x) { gf448_set_word(x, 1); }

// -w * x for a small word w.
void gf_mulw_neg(gf448& out, const gf448& x, uint32_t w) {
  gf448 t, zero{};
  gf448_mulw(t, x, w);
  gf448_sub(out, zero, t);
}

void cond_neg_niels(c448_niels& n, c448_mask_t neg) {
  gf448_cond_swap(n.a, n.b, neg);
  gf448_cond_neg(n.c, neg);
}

// Stores Y - X, X + Y, 2dT with d = -39082 (78164 = 2 * 39082) and 2Z; the common factor 2 cancels
// projectively.
void pt_to_pniels(c448_pniels& b, const c448_point& a) {
  gf448_sub(b.n.a, a.y, a.x);
  gf448_add(b.n.b, a.x, a.y);
  gf_mulw_neg(b.n.c, a.t, 78164);
  gf448_add(b.z, a.z, a.z);
}

void pniels_to_pt(c448_point& e, const c448_pniels& d) {
  gf448 eu;
  gf448_add(eu, d.n.b, d.n.a);
  gf448_sub(e.y, d.n.b, d.n.a);
  gf448_mul(e.t, e.y, eu);
  gf448_mul(e.x, d.z, e.y);
  gf448_mul(e.y, d.z, eu);
  gf448_sqr(e.z, d.z);
}

// Reads b + a as y and b - a as x with Z = 1, so an entry has to hold the halves (y - x) / 2 and
// (x + y) / 2.
void niels_to_pt(c448_point& e, const c448_niels& n) {
  gf448_add(e.y, n.b, n.a);
  gf448_sub(e.x, n.b, n.a);
  gf448_mul(e.t, e.y, e.x);
  gf_one(e.z);
}

// Needs a current d.t on entry. d.x and d.y turn into scratch once read, so the order of the lines
// matters.
void add_niels_to_pt(c448_point& d, const c448_niels& e, bool before_double) {
  gf448 a, b, c;
  gf448_sub(b, d.y, d.x);
  gf448_mul(a, e.a, b);
  gf448_add(b, d.x, d.y);
  gf448_mul(d.y, e.b, b);
  gf448_mul(d.x, e.c, d.t);
  gf448_add(c, a, d.y);
  gf448_sub(b, d.y, a);
  gf448_sub(d.y, d.z, d.x);
  gf448_add(a, d.x, d.z);
  gf448_mul(d.z, a, d.y);
  gf448_mul(d.x, d.y, b);
  gf448_mul(d.y, a, c);
  if (!before_double) gf448_mul(d.t, b, c);
}

// Adds -e: a and b trade places, and so do Z + X and Z - X, which stands in for negating c.
void sub_niels_from_pt(c448_point& d, const c448_niels& e, bool before_double) {
  gf448 a, b, c;
  gf448_sub(b, d.y, d.x);
  gf448_mul(a, e.b, b);
  gf448_add(b, d.x, d.y);
  gf448_mul(d.y, e.a, b);
  gf448_mul(d.x, e.c, d.t);
  gf448_add(c, a, d.y);
  gf448_sub(b, d.y, a);
  gf448_add(d.y, d.z, d.x);
  gf448_sub(a, d.z, d.x);
  gf448_mul(d.z, a, d.y);
  gf448_mul(d.x, d.y, b);
  gf448_mul(d.y, a, c);
  if (!before_double) gf448_mul(d.t, b, c);
}

// The niels formula takes the addend's Z as 1, so pn.z is multiplied into p.z first.
void add_pniels_to_pt(c448_point& p, const c448_pniels& pn, bool before_double) {
  gf448 l0;
  gf448_mul(l0, p.z, pn.z);
  gf448_copy(p.z, l0);
  add_niels_to_pt(p, pn.n, before_double);
}

void sub_pniels_from_pt(c448_point& p, const c448_pniels& pn, bool before_double) {
  gf448 l0;
  gf448_mul(l0, p.z, pn.z);
  gf448_copy(p.z, l0);
  sub_niels_from_pt(p, pn.n, before_double);
}

// Entry idx of a comb, reading all sixteen.
void lookup_niels(c448_niels& out, const c448_niels* table, uint32_t idx) {
  out = c448_niels{};
  for (uint32_t m = 0; m < 16; ++m) {
    const gf448_word mask = static_cast<gf448_word>(
        static_cast<gf448_sword>(static_cast<int32_t>(tsrl::ct::eq_mask<uint32_t>(m, idx))));
    for (int i = 0; i < kGf448Limbs; ++i) {
      out.a.v[i] |= table[m].a.v[i] & mask;
      out.b.v[i] |= table[m].b.v[i] & mask;
      out.c.v[i] |= table[m].c.v[i] & mask;
    }
  }
}

struct SmvtControl {
  int power;
  int addend;
};

// The signed windowed non-adjacent form of a public scalar, highest power first; returns the
// number of entries before the end marker. Variable time.
int recode_wnaf(SmvtControl* control, const c448_scalar& scalar, unsigned table_bits) {
  // Gives 114 entries for a window of 3 and 77 for 5; the callers size their arrays by the same
  // formula. Digits come out lowest first, so the array fills from its end, beginning with the
  // marker of power -1.
  const unsigned table_size = kScalarBits / (table_bits + 1) + 3;
  int position = static_cast<int>(table_size) - 1;
  uint64_t current = scalar.limb[0] & 0xffff;
  const uint32_t mask = (1u << (table_bits + 1)) - 1;
  control[position].power = -1;
  control[position].addend = 0;
  --position;
  for (unsigned w = 1; w < (kScalarBits - 1) / 16 + 3; ++w) {
    if (w < (kScalarBits - 1) / 16 + 1) {
      // The next 16 bits sit above the 16 being recoded, because a digit starting at bit 15
      // reaches past them. The last two rounds load nothing and flush the carry.
      current += static_cast<uint32_t>((scalar.limb[w / 2] >> (16 * (w % 2))) << 16);
    }
    while ((current & 0xffff) != 0) {
      const unsigned pos = static_cast<unsigned>(__builtin_ctz(static_cast<uint32_t>(current)));
      const uint32_t odd = static_cast<uint32_t>(current) >> pos;
      // With table_bits 3, the value 23 has low bits 7 and bit 4 set, so delta is 7 - 16 = -9 and
      // current becomes 32. The next digit is 1 at bit 5, and 32 - 9 = 23.
      int32_t delta = static_cast<int32_t>(odd & mask);
      if ((odd & (1u << (table_bits + 1))) != 0)
        delta -= static_cast<int32_t>(1u << (table_bits + 1));
      current -= static_cast<uint64_t>(static_cast<int64_t>(delta) * (int64_t{1} << pos));
      control[position].power = static_cast<int>(pos + 16 * (w - 1));
      control[position].addend = delta;
      --position;
    }
    current >>= 16;
  }
  ++position;
  const int n = static_cast<int>(table_size) - position;
  for (int i = 0; i < n; ++i) control[i] = control[i + position];
  return n - 1;
}

// P, 3P, 5P, ... in projective niels form.
void prepare_wnaf_table(c448_pniels* output, const c448_point& working, unsigned tbits) {
  c448_point tmp;
  c448_pniels twop;
  pt_to_pniels(output[0], working);
  c448_point_double(tmp, working);
  pt_to_pniels(twop, tmp);
  add_pniels_to_pt(tmp, output[0], false);
  pt_to_pniels(output[1], tmp);
  for (unsigned i = 2; i < (1u << tbits); ++i) {
    add_pniels_to_pt(tmp, twop, false);
    pt_to_pniels(output[i], tmp);
  }
  c448_point_destroy(tmp);
}

}  // namespace

void c448_point_identity(c448_point& p) {
  p = c448_point{};
  gf_one(p.y);
  gf_one(p.z);
}

// Reads q for the last time before the first write to p, so both may be the same object.
void c448_point_double_internal(c448_point& p, const c448_point& q, bool before_double) {
  gf448 a, b, c, d, t, x, z;
  gf448_sqr(c, q.x);
  gf448_sqr(a, q.y);
  gf448_add(d, c, a);
  gf448_add(t, q.y, q.x);
  gf448_sqr(b, t);
  gf448_sub(b, b, d);
  gf448_sub(t, a, c);
  gf448_sqr(x, q.z);
  gf448_add(z, x, x);
  gf448_sub(a, z, t);
  gf448_mul(p.x, a, b);
  gf448_mul(p.z, t, a);
  gf448_mul(p.y, t, d);
  if (!before_double) gf448_mul(p.t, b, d);
}

void c448_point_double(c448_point& p, const c448_point& q) {
  c448_point_double_internal(p, q, false);
}

// r is converted before p is assigned, so p may also be r.
void c448_point_add(c448_point& p, const c448_point& q, const c448_point& r) {
  c448_pniels pn;
  pt_to_pniels(pn, r);
  p = q;
  add_pniels_to_pt(p, pn, false);
}

// Compares X/Y by cross-multiplication, so Z cancels without an inversion. By this test (x, y) and
// (-x, -y) are equal.
c448_mask_t c448_point_eq(const c448_point& p, const c448_point& q) {
  gf448 a, b;
  gf448_mul(a, p.y, q.x);
  gf448_mul(b, q.y, p.x);
  return gf448_eq(a, b);
}

// Tests XY = ZT, the curve equation scaled by Z^2, and Z nonzero.
c448_mask_t c448_point_valid(const c448_point& p) {
  gf448 a, b, c;
  gf448_mul(a, p.x, p.y);
  gf448_mul(b, p.z, p.t);
  c448_mask_t out = gf448_eq(a, b);
  gf448_sqr(a, p.x);
  gf448_sqr(b, p.y);
  gf448_sub(a, b, a);
  gf448_sqr(b, p.t);
  gf448_mulw(c, b, 39082);
  gf448_sqr(b, p.z);
  gf448_sub(b, b, c);
  out &= gf448_eq(a, b);
  gf448 zero{};
  out &= ~gf448_eq(p.z, zero);
  return out;
}

void c448_point_destroy(c448_point& p) { TESSREL_cleanse(&p, sizeof p); }

void c448_precomputed_scalarmul(c448_point& out, const c448_scalar& scalar) {
  c448_scalar scalar1x;
  c448_niels ni;
  // Twice scalar1x is scalar + 2^450 - 1 mod q, so the sum of (2b - 1) * 2^i over the 450 bits b
  // of scalar1x is scalar again. No digit is zero, so the sequence of additions is fixed.
  c448_scalar_add(scalar1x, scalar, kCombAdjustment);
  c448_scalar_halve(scalar1x, scalar1x);
  for (int i = kSpacing - 1; i >= 0; --i) {
    if (i != kSpacing - 1) c448_point_double_internal(out, out, false);
    for (int j = 0; j < kCombs; ++j) {
      uint32_t tab = 0;
      for (int k = 0; k < kTeeth; ++k) {
        const int bit = i + kSpacing * (k + j * kTeeth);
        // The comb spans 5 * 5 * 18 = 450 positions. Those from 446 up stay 0, and 448 and 449
        // would lie past the fourteen limbs.
        if (bit < kScalarBits) tab |= ((scalar1x.limb[bit / 32] >> (bit % 32)) & 1u) << k;
      }
      // A clear top tooth selects the negated complement: tab 01010 makes invert all ones, the
      // complement is 10101, and its low four bits pick entry 5, to be negated.
      const c448_mask_t invert = static_cast<c448_mask_t>((tab >> (kTeeth - 1)) - 1);
      tab ^= invert;
      tab &= (1u << (kTeeth - 1)) - 1;
      lookup_niels(ni, kCombTable + j * 16, tab);
      cond_neg_niels(ni, invert);
      if (i != kSpacing - 1 || j != 0) {
        // The last comb of a row skips T because a doubling follows, except in row 0, whose result
        // goes to the caller.
        add_niels_to_pt(out, ni, j == kCombs - 1 && i != 0);
      } else {
        niels_to_pt(out, ni);
      }
    }
  }
  TESSREL_cleanse(&ni, sizeof ni);
  c448_scalar_destroy(scalar1x);
}

void c448_base_double_scalarmul_non_secret(c448_point& combo, const c448_scalar& scalar1,
                                           const c448_point& base2, const c448_scalar& scalar2) {
  SmvtControl control_var[kScalarBits / (kWnafVarBits + 1) + 3];
  SmvtControl control_pre[kScalarBits / (kWnafFixedBits + 1) + 3];
  c448_pniels precmp_var[1 << kWnafVarBits];
  (void)recode_wnaf(control_pre, scalar1, kWnafFixedBits);
  (void)recode_wnaf(control_var, scalar2, kWnafVarBits);
  // This is the last read of base2, so combo may be the same object.
  prepare_wnaf_table(precmp_var, base2, kWnafVarBits);

  int contp = 0, contv = 0;
  int i = control_var[0].power;
  if (i < 0 && control_pre[0].power < 0) {
    c448_point_identity(combo);
    return;
  }
  if (i > control_pre[0].power) {
    // The leading digit is what was left of a non-negative scalar, so it is positive and needs no
    // sign test.
    pniels_to_pt(combo, precmp_var[control_var[0].addend >> 1]);
    ++contv;
  } else if (i == control_pre[0].power) {
    pniels_to_pt(combo, precmp_var[control_var[0].addend >> 1]);
    add_niels_to_pt(combo, kWnafTable[control_pre[0].addend >> 1], i != 0);
    ++contv;
    ++contp;
  } else {
    i = control_pre[0].power;
    niels_to_pt(combo, kWnafTable[control_pre[0].addend >> 1]);
    ++contp;
  }
  for (--i; i >= 0; --i) {
    const bool cv = i == control_var[contv].power, cp = i == control_pre[contp].power;
    // T is computed when an addition follows at this bit or when the loop ends here; otherwise
    // another doubling comes next.
    c448_point_double_internal(combo, combo, i != 0 && !(cv || cp));
    if (cv) {
      if (control_var[contv].addend > 0) {
        add_pniels_to_pt(combo, precmp_var[control_var[contv].addend >> 1], i != 0 && !cp);
      } else {
        sub_pniels_from_pt(combo, precmp_var[(-control_var[contv].addend) >> 1], i != 0 && !cp);
      }
      ++contv;
    }
    if (cp) {
      if (control_pre[contp].addend > 0) {
        add_niels_to_pt(combo, kWnafTable[control_pre[contp].addend >> 1], i != 0);
      } else {
        sub_niels_from_pt(combo, kWnafTable[(-control_pre[contp].addend) >> 1], i != 0);
      }
      ++contp;
    }
  }
}

// One inversion serves both coordinates: x = 2XY / (X^2 + Y^2) and y = (Y^2 - X^2) / (2Z^2 - Y^2 +
// X^2). At the end t holds the affine x, and the variable x holds the affine y.
void c448_point_encode_like_eddsa(unsigned char* enc, const c448_point& p) {
  gf448 x, y, z, t, u;
  gf448_sqr(x, p.x);
  gf448_sqr(t, p.y);
  gf448_add(u, x, t);
  gf448_add(z, p.y, p.x);
  gf448_sqr(y, z);
  gf448_sub(y, y, u);
  gf448_sub(z, t, x);
  gf448_sqr(x, p.z);
  gf448_add(t, x, x);
  gf448_sub(t, t, z);
  gf448_mul(x, t, y);
  gf448_mul(y, z, u);
  gf448_mul(z, u, t);
  gf448_invert(z, z);
  gf448_mul(t, x, z);
  gf448_mul(x, y, z);
  enc[56] = 0;
  gf448_serialize(enc, x);
  enc[56] |= static_cast<unsigned char>(0x80 & gf448_lobit(t));
  TESSREL_cleanse(&x, sizeof x);
  TESSREL_cleanse(&y, sizeof y);
  TESSREL_cleanse(&z, sizeof z);
  TESSREL_cleanse(&t, sizeof t);
  TESSREL_cleanse(&u, sizeof u);
}

// Failures are gathered in succ and p is written regardless, so the mask must be tested before p
// is used.
c448_mask_t c448_point_decode_like_eddsa(c448_point& p, const unsigned char* enc) {
  unsigned char enc2[57];
  std::memcpy(enc2, enc, 57);
  const c448_mask_t low = ~tsrl::ct::zero_mask<uint32_t>(enc2[56] & 0x80u);
  enc2[56] &= 0x7f;
  c448_mask_t succ = gf448_deserialize(p.y, enc2);
  succ &= tsrl::ct::zero_mask<uint32_t>(enc2[56]);
  gf448 one, num, den;
  gf_one(one);
  gf448_sqr(p.x, p.y);
  gf448_sub(num, one, p.x);  // 1 - y^2
  gf448_mulw(den, p.x, 39081);
  gf448_add(den, one, den);  // 1 + 39081 y^2
  gf448_mul(p.x, num, den);
  // With r = 1 / sqrt(num * den), num * r is sqrt(num / den), so no separate inversion is needed.
  succ &= gf448_isr(p.t, p.x);
  gf448_mul(p.x, p.t, num);
  gf448_cond_neg(p.x, gf448_lobit(p.x) ^ low);
  gf_one(p.z);
  // Onto E'.
  gf448 a, b, c, d;
  gf448_sqr(c, p.x);
  gf448_sqr(a, p.y);
  gf448_add(d, c, a);
  gf448_add(p.t, p.y, p.x);
  gf448_sqr(b, p.t);
  gf448_sub(b, b, d);
  gf448_sub(p.t, a, c);
  gf448_sqr(p.x, p.z);
  gf448_add(p.z, p.x, p.x);
  // Subtracts X^2 + Y^2 where c448_point_double_internal subtracts Y^2 - X^2, as x^2 has the
  // opposite sign on the curve being left.
  gf448_sub(a, p.z, d);
  gf448_mul(p.x, a, b);
  gf448_mul(p.z, p.t, a);
  gf448_mul(p.y, p.t, d);
  gf448_mul(p.t, b, d);
  TESSREL_cleanse(enc2, sizeof enc2);
  return succ;
}

void c448_point_encode_like_x448(unsigned char* out, const c448_point& p) {
  // Computes (Y/X)^2, in which Z cancels; the copy's fields serve as scratch.
  c448_point q = p;
  gf448_invert(q.t, q.x);
  gf448_mul(q.z, q.t, q.y);
  gf448_sqr(q.y, q.z);
  gf448_serialize(out, q.y);
  c448_point_destroy(q);
}
