// Arithmetic in GF(2^m): polynomials over GF(2) as numbers (bit i the coefficient of x^i), reduced
// modulo an irreducible polynomial given as a number or as the exponents of its terms.
#include <cstring>
#include <utility>

#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"

namespace {

// Implements binary-field arithmetic in two layers. The forms taking p as an int array do the
// work; those taking p as a number convert it and pass the call on, except that inversion and
// division run on the number form. Addition is a plain XOR, while products and squares are built
// at double length in a context temporary and reduced by BN_GF2m_mod_arr. Division, powers, square
// roots and the quadratic solver are made from those pieces. The array lists exponents in falling
// order, ending with 0 and then -1, and the reduction loops rely on that 0 to stop.
constexpr int kMaxDegree = 661;
constexpr int kW = 32;

// Carry-less product of two words; the top two bits of a are handled apart so that the table
// entries (multiples of a1 by 0..7) never overflow a word.
void mul_1x1(BN_ULONG* r1, BN_ULONG* r0, BN_ULONG a, BN_ULONG b) {
  const BN_ULONG top2b = a >> 30;
  const BN_ULONG a1 = a & 0x3FFFFFFFu, a2 = a1 << 1, a4 = a2 << 1;
  const BN_ULONG tab[8] = {0, a1, a2, a1 ^ a2, a4, a1 ^ a4, a2 ^ a4, a1 ^ a2 ^ a4};
  // b is consumed three bits at a time from the bottom, each group picking a ready multiple of a1.
  // Ten groups cover bits 0 to 29, and the last two bits are handled after the loop.
  BN_ULONG l = tab[b & 7], h = 0;
  for (int pos = 3; pos < 30; pos += 3) {
    const BN_ULONG s = tab[(b >> pos) & 7];
    l ^= s << pos;
    // pos starts at 3, so this shift stays below the word width; group 0 has no overflow into h
    // and is loaded directly above.
    h ^= s >> (kW - pos);
  }
  const BN_ULONG s = tab[(b >> 30) & 3];
  l ^= s << 30;
  h ^= s >> 2;
  // Bit 30 of a adds b times x^30, which splits into b << 30 in the low word and b >> 2 in the
  // high word. Bit 31 does the same one place further up.
  if (top2b & 1) {
    l ^= b << 30;
    h ^= b >> 2;
  }
  if (top2b & 2) {
    l ^= b << 31;
    h ^= b >> 1;
  }
  *r1 = h;
  *r0 = l;
}

// Two words by two words, Karatsuba: three one-word products.
void mul_2x2(BN_ULONG* r, BN_ULONG a1, BN_ULONG a0, BN_ULONG b1, BN_ULONG b0) {
  BN_ULONG m1, m0;
  mul_1x1(r + 3, r + 2, a1, b1);
  mul_1x1(r + 1, r, a0, b0);
  mul_1x1(&m1, &m0, a0 ^ a1, b0 ^ b1);
  // The order matters: r[2] is completed first while r[1] still holds the high half of a0*b0. The
  // next line reads the new r[2], where the repeated r[3] and m1 cancel, leaving old r[2] ^ old
  // r[1] ^ r[0] ^ m0.
  r[2] ^= m1 ^ r[1] ^ r[3];
  r[1] = r[3] ^ r[2] ^ r[0] ^ m1 ^ m0;
}

// Each bit k of the 16-bit half moves to bit 2k.
BN_ULONG spread16(BN_ULONG w) {
  // Each step halves the size of the groups and opens a gap of equal width between them. For w = 6
  // (binary 110) the first two steps change nothing, the third gives 18 and the last gives 20
  // (binary 10100).
  w &= 0xFFFFu;
  w = (w | (w << 8)) & 0x00FF00FFu;
  w = (w | (w << 4)) & 0x0F0F0F0Fu;
  w = (w | (w << 2)) & 0x33333333u;
  w = (w | (w << 1)) & 0x55555555u;
  return w;
}

// The exponent array of p for the number forms: bits(p) + 1 entries.
struct PolyArray {
  int* arr = nullptr;
  int n = 0;
  ~PolyArray() { TSRL_free(arr); }
  bool load(const BIGNUM* p) {
    // The worst case is a polynomial with every coefficient set: one entry per bit plus the
    // closing -1.
    n = BN_num_bits(p) + 1;
    arr = static_cast<int*>(TSRL_malloc(sizeof(int) * static_cast<size_t>(n)));
    if (arr == nullptr) return false;
    const int ret = BN_GF2m_poly2arr(p, arr, n);
    if (ret == 0 || ret > n) return TSRL_FAIL(false, ERR_LIB_BN, BN_R_INVALID_LENGTH);
    return true;
  }
};

}  // namespace

extern "C" {

// Addition and subtraction are the same XOR here, as coefficients are modulo 2. r may be a or b,
// because each word is read before the same index is written.
int BN_GF2m_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (tsrl::bn::missing(r, a, b)) return 0;
  const BIGNUM *at = a, *bt = b;
  if (a->top < b->top) {
    at = b;
    bt = a;
  }
  if (bn_wexpand(r, at->top) == nullptr) return 0;
  int i = 0;
  for (; i < bt->top; ++i) r->d[i] = at->d[i] ^ bt->d[i];
  for (; i < at->top; ++i) r->d[i] = at->d[i];
  r->top = at->top;
  r->neg = 0;
  // Equal leading words cancel, so the sum can be much shorter than either input; a number added
  // to itself gives 0.
  bn_correct_top(r);
  return 1;
}

// Writes the exponents of the set bits from the highest down and returns the entries needed,
// including the final -1. For x^5 + x^2 + 1 (37) that is 5, 2, 0, -1 and a return of 4. A result
// above max means the array was too small and holds only the first max entries. An even or zero
// number gives 0, since the reduction needs the constant term.
int BN_GF2m_poly2arr(const BIGNUM* a, int p[], int max) {
  if (!BN_is_odd(a)) return 0;
  int k = 0;
  for (int i = a->top - 1; i >= 0; --i) {
    const BN_ULONG w = a->d[i];
    if (w == 0) continue;
    for (int j = kW - 1; j >= 0; --j) {
      if (w & (static_cast<BN_ULONG>(1) << j)) {
        if (k < max) p[k] = kW * i + j;
        ++k;
      }
    }
  }
  // The odd test above guarantees top >= 1, so the top word can be read here. The array may
  // already be filled when a too large degree is refused.
  if (kW * (a->top - 1) + BN_num_bits_word(a->d[a->top - 1]) - 1 > kMaxDegree) return 0;
  if (k < max) p[k] = -1;
  return k + 1;
}

// Needs the -1 terminator, but not sorted input. Bits are set rather than toggled, so a repeated
// exponent counts once.
int BN_GF2m_arr2poly(const int p[], BIGNUM* a) {
  BN_zero(a);
  for (int i = 0; p[i] != -1; ++i) {
    if (BN_set_bit(a, p[i]) == 0) return 0;
  }
  bn_correct_top(a);
  return 1;
}

// Reduces in place in r, using x^p[0] = the sum of the lower terms. Whole words above the one
// holding bit p[0] are folded down first, then the excess bits of that word. With p = x^5 + x^2 +
// 1 and a = x^6 (64), the second stage finds zz = 64 >> 5 = 2, clears the word, and XORs in 2 and
// 2 << 2, giving 10, that is x^3 + x.
int BN_GF2m_mod_arr(BIGNUM* r, const BIGNUM* a, const int p[]) {
  // Modulo the constant 1 everything is 0.
  if (p[0] == 0) {
    BN_zero(r);
    return 1;
  }
  if (a != r) {
    if (bn_wexpand(r, a->top) == nullptr) return 0;
    for (int j = 0; j < a->top; ++j) r->d[j] = a->d[j];
    r->top = a->top;
  }
  BN_ULONG* z = r->d;
  const int dN = p[0] / kW;
  // j moves on only once z[j] reads as zero: when p[0] - p[k] is under 32, the fold puts bits back
  // into the same word and it must be processed again.
  for (int j = r->top - 1; j > dN;) {
    const BN_ULONG zz = z[j];
    if (zz == 0) {
      --j;
      continue;
    }
    z[j] = 0;
    // Fold x^(32j) * zz down by p[0] - p[k] for every lower term.
    for (int k = 1; p[k] != 0; ++k) {
      const int n = p[0] - p[k];
      const int d0 = n % kW, d1 = kW - d0;
      const int w = n / kW;
      z[j - w] ^= zz >> d0;
      // The test avoids a shift by the full word width, which is undefined; with d0 = 0 the fold
      // lands in a single word.
      if (d0) z[j - w - 1] ^= zz << d1;
    }
    // The loop above stops at exponent 0, so the constant term is folded here, by the full
    // distance p[0].
    const int n = p[0];
    const int d0 = n % kW, d1 = kW - d0;
    const int w = n / kW;
    z[j - w] ^= zz >> d0;
    if (d0) z[j - w - 1] ^= zz << d1;
  }
  // The final word holding bits at and above p[0].
  while (dN < r->top) {
    const int d0 = p[0] % kW;
    const BN_ULONG zz = z[dN] >> d0;
    if (zz == 0) break;
    const int d1 = kW - d0;
    // Drops the bits at and above p[0] that zz has captured. With d0 = 0 the entire word is
    // excess, and the shift pair would again be by the full width.
    if (d0)
      z[dN] = (z[dN] << d1) >> d1;
    else
      z[dN] = 0;
    z[0] ^= zz;
    for (int k = 1; p[k] != 0; ++k) {
      const int n = p[k] / kW;
      const int s0 = p[k] % kW;
      z[n] ^= zz << s0;
      if (s0) {
        // Since p[k] < p[0], a nonzero overflow lands no higher than word dN. Testing tmp first
        // keeps the code from touching word dN + 1, which may not be allocated.
        const BN_ULONG tmp = zz >> (kW - s0);
        if (tmp) z[n + 1] ^= tmp;
      }
    }
  }
  r->neg = 0;
  bn_correct_top(r);
  return 1;
}

int BN_GF2m_mod(BIGNUM* r, const BIGNUM* a, const BIGNUM* p) {
  // Room for five terms and the terminator, so trinomials and pentanomials fit; a polynomial with
  // more terms is refused.
  int arr[6];
  const int ret = BN_GF2m_poly2arr(p, arr, 6);
  if (ret == 0 || ret > 6) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_INVALID_LENGTH);
  return BN_GF2m_mod_arr(r, a, arr);
}

// In characteristic 2 the cross terms of a square cancel, so squaring only moves bit i to bit 2i:
// 5 (101) becomes 17 (10001). The result is built in s, which lets r be a.
int BN_GF2m_mod_sqr_arr(BIGNUM* r, const BIGNUM* a, const int p[], BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* s = BN_CTX_get(ctx);
  if (s == nullptr || bn_wexpand(s, 2 * a->top) == nullptr) return 0;
  for (int i = a->top - 1; i >= 0; --i) {
    s->d[2 * i + 1] = spread16(a->d[i] >> 16);
    s->d[2 * i] = spread16(a->d[i]);
  }
  s->top = 2 * a->top;
  s->neg = 0;
  bn_correct_top(s);
  return BN_GF2m_mod_arr(r, s, p);
}

int BN_GF2m_mod_mul_arr(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const int p[], BN_CTX* ctx) {
  if (a == b) return BN_GF2m_mod_sqr_arr(r, a, p, ctx);
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* s = BN_CTX_get(ctx);
  // Products are four words wide and i + j + 3 can reach a->top + b->top + 1, so the spare words
  // keep the last writes in range.
  const int zlen = a->top + b->top + 4;
  if (s == nullptr || bn_wexpand(s, zlen) == nullptr) return 0;
  s->top = zlen;
  // The partial products are XORed in, so the buffer must start as zeros whatever it held before.
  std::memset(s->d, 0, sizeof(BN_ULONG) * static_cast<size_t>(zlen));
  for (int j = 0; j < b->top; j += 2) {
    const BN_ULONG y0 = b->d[j];
    // An odd word count is padded with a zero high word instead of reading past top.
    const BN_ULONG y1 = j + 1 == b->top ? 0 : b->d[j + 1];
    for (int i = 0; i < a->top; i += 2) {
      const BN_ULONG x0 = a->d[i];
      const BN_ULONG x1 = i + 1 == a->top ? 0 : a->d[i + 1];
      BN_ULONG zz[4];
      mul_2x2(zz, x1, x0, y1, y0);
      for (int k = 0; k < 4; ++k) s->d[i + j + k] ^= zz[k];
    }
  }
  s->neg = 0;
  bn_correct_top(s);
  return BN_GF2m_mod_arr(r, s, p);
}

int BN_GF2m_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* p, BN_CTX* ctx) {
  PolyArray arr;
  if (!arr.load(p)) return 0;
  return BN_GF2m_mod_mul_arr(r, a, b, arr.arr, ctx);
}

int BN_GF2m_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  PolyArray arr;
  if (!arr.load(p)) return 0;
  return BN_GF2m_mod_sqr_arr(r, a, arr.arr, ctx);
}

}  // extern "C"

namespace {

// The modified almost-inverse algorithm (Hankerson, Hernandez, Menezes); not constant time.
int mod_inv_vartime(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* c = BN_CTX_get(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  if (v == nullptr) return 0;
  // Passing through BN_GF2m_mod also limits p to five terms and makes sure it is odd, which the
  // halving step below needs.
  if (!BN_GF2m_mod(u, a, p)) return 0;
  if (BN_is_zero(u)) return 0;
  if (BN_copy(v, p) == nullptr) return 0;
  const int top = p->top;
  if (bn_wexpand(u, top) == nullptr || bn_wexpand(b, top) == nullptr ||
      bn_wexpand(c, top) == nullptr)
    return 0;
  // The loop works on a fixed width of top words for all four numbers, so words above the reduced
  // length must be real zeros.
  for (int i = u->top; i < top; ++i) u->d[i] = 0;
  u->top = top;
  // Two relations hold throughout modulo p: a * b = u and a * c = v, starting from u = a, b = 1, v
  // = p, c = 0. When u reaches 1, b is the inverse. For p = x^2 + x + 1 (7) and a = x (2), u is
  // even, b becomes (1 ^ 7) >> 1 = 3, u becomes 1, and the answer is x + 1.
  b->d[0] = 1;
  for (int i = 1; i < top; ++i) b->d[i] = 0;
  b->top = top;
  for (int i = 0; i < top; ++i) c->d[i] = 0;
  c->top = top;
  BN_ULONG* udp = u->d;
  BN_ULONG* bdp = b->d;
  BN_ULONG* vdp = v->d;
  BN_ULONG* cdp = c->d;
  int ubits = BN_num_bits(u), vbits = BN_num_bits(v);
  for (;;) {
    while (ubits && !(udp[0] & 1)) {
      BN_ULONG u0 = udp[0], b0 = bdp[0];
      // Dividing u by x requires dividing b by x too. If b has a constant term, p is added first;
      // p is odd, so the sum is divisible by x and unchanged modulo p.
      const BN_ULONG mask = static_cast<BN_ULONG>(0) - (b0 & 1);
      b0 ^= p->d[0] & mask;
      for (int i = 0; i < top - 1; ++i) {
        const BN_ULONG u1 = udp[i + 1];
        udp[i] = (u0 >> 1) | (u1 << (kW - 1));
        u0 = u1;
        const BN_ULONG b1 = bdp[i + 1] ^ (p->d[i + 1] & mask);
        bdp[i] = (b0 >> 1) | (b1 << (kW - 1));
        b0 = b1;
      }
      udp[top - 1] = u0 >> 1;
      bdp[top - 1] = b0 >> 1;
      --ubits;
    }
    // Only when u fits one word does udp[0] tell its whole value.
    if (ubits <= kW) {
      if (udp[0] == 0) return 0;  // the polynomial is reducible
      if (udp[0] == 1) break;
    }
    // Keeps u the longer of the two, so adding v cannot lengthen it. Only the pointers and lengths
    // change places. Both have a constant term at this point, so the XOR clears bit 0 and the next
    // round can shift again.
    if (ubits < vbits) {
      std::swap(ubits, vbits);
      std::swap(udp, vdp);
      std::swap(bdp, cdp);
    }
    for (int i = 0; i < top; ++i) {
      udp[i] ^= vdp[i];
      bdp[i] ^= cdp[i];
    }
    // Equal lengths cancel the leading bits, so the length is counted afresh; otherwise the longer
    // u keeps its length.
    if (ubits == vbits) {
      int utop = (ubits - 1) / kW;
      BN_ULONG ul;
      while ((ul = udp[utop]) == 0 && utop) --utop;
      ubits = utop * kW + BN_num_bits_word(ul);
    }
  }
  // bdp may point into c after the swaps.
  BIGNUM* res = bdp == b->d ? b : c;
  res->top = top;
  bn_correct_top(res);
  return BN_copy(r, res) != nullptr;
}

}  // namespace

extern "C" {

int BN_GF2m_mod_inv(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  if (BN_num_bits(p) <= 1) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  if (b == nullptr) return 0;
  // Blind the input: (a b)^-1 b = a^-1.
  do {
    // One bit fewer than p keeps b below the field degree, so it is already reduced. Zero is drawn
    // again because it has no inverse.
    if (!BN_priv_rand_ex(b, BN_num_bits(p) - 1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY, 0, ctx))
      return 0;
  } while (BN_is_zero(b));
  if (!BN_GF2m_mod_mul(r, a, b, p, ctx)) return 0;
  // Working in place is possible because the inverse is formed in temporaries and copied to r
  // last. A zero input makes the product zero and fails here.
  if (!mod_inv_vartime(r, r, p, ctx)) return 0;
  return BN_GF2m_mod_mul(r, r, b, p, ctx);
}

int BN_GF2m_mod_inv_arr(BIGNUM* r, const BIGNUM* xx, const int p[], BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* field = BN_CTX_get(ctx);
  if (field == nullptr || !BN_GF2m_arr2poly(p, field)) return 0;
  return BN_GF2m_mod_inv(r, xx, field, ctx);
}

int BN_GF2m_mod_div(BIGNUM* r, const BIGNUM* y, const BIGNUM* x, const BIGNUM* p, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* xinv = BN_CTX_get(ctx);
  if (xinv == nullptr || !BN_GF2m_mod_inv(xinv, x, p, ctx)) return 0;
  return BN_GF2m_mod_mul(r, y, xinv, p, ctx);
}

int BN_GF2m_mod_div_arr(BIGNUM* r, const BIGNUM* yy, const BIGNUM* xx, const int p[], BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* field = BN_CTX_get(ctx);
  if (field == nullptr || !BN_GF2m_arr2poly(p, field)) return 0;
  return BN_GF2m_mod_div(r, yy, xx, field, ctx);
}

// Square-and-multiply from the top bit down; starting with u = a accounts for that bit. For b = 5
// (101), u goes a, a^2, a^4, a^5. r is written last, so it may be the same number as a or b.
int BN_GF2m_mod_exp_arr(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const int p[], BN_CTX* ctx) {
  if (BN_is_zero(b)) return BN_set_word(r, 1);
  if (BN_abs_is_word(b, 1)) return BN_copy(r, a) != nullptr;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  if (u == nullptr || !BN_GF2m_mod_arr(u, a, p)) return 0;
  for (int i = BN_num_bits(b) - 2; i >= 0; --i) {
    if (!BN_GF2m_mod_sqr_arr(u, u, p, ctx)) return 0;
    if (BN_is_bit_set(b, i) && !BN_GF2m_mod_mul_arr(u, u, a, p, ctx)) return 0;
  }
  return BN_copy(r, u) != nullptr;
}

int BN_GF2m_mod_exp(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* p, BN_CTX* ctx) {
  PolyArray arr;
  if (!arr.load(p)) return 0;
  return BN_GF2m_mod_exp_arr(r, a, b, arr.arr, ctx);
}

int BN_GF2m_mod_sqrt_arr(BIGNUM* r, const BIGNUM* a, const int p[], BN_CTX* ctx) {
  if (p[0] == 0) {
    BN_zero(r);
    return 1;
  }
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  // Squaring m = p[0] times gives back any field element, so a^(2^(m-1)) is the root. For m = 5
  // the exponent is 16, which costs four squarings.
  if (u == nullptr || !BN_set_bit(u, p[0] - 1)) return 0;
  return BN_GF2m_mod_exp_arr(r, a, u, p, ctx);
}

int BN_GF2m_mod_sqrt(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  PolyArray arr;
  if (!arr.load(p)) return 0;
  return BN_GF2m_mod_sqrt_arr(r, a, arr.arr, ctx);
}

// z^2 + z = a by IEEE P1363 A.4.7 (odd m: the half-trace) and A.4.6.
int BN_GF2m_mod_solve_quad_arr(BIGNUM* r, const BIGNUM* a_, const int p[], BN_CTX* ctx) {
  if (p[0] == 0) {
    BN_zero(r);
    return 1;
  }
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* z = BN_CTX_get(ctx);
  BIGNUM* w = BN_CTX_get(ctx);
  if (w == nullptr || !BN_GF2m_mod_arr(a, a_, p)) return 0;
  if (BN_is_zero(a)) {
    BN_zero(r);
    return 1;
  }
  if (p[0] & 1) {
    if (BN_copy(z, a) == nullptr) return 0;
    // Builds a + a^4 + a^16 + ..., two squarings per term. For m = 5 two rounds give a^16 + a^4 +
    // a.
    for (int i = 1; i <= (p[0] - 1) / 2; ++i) {
      if (!BN_GF2m_mod_sqr_arr(z, z, p, ctx) || !BN_GF2m_mod_sqr_arr(z, z, p, ctx) ||
          !BN_GF2m_add(z, z, a))
        return 0;
    }
  } else {
    BIGNUM* rho = BN_CTX_get(ctx);
    BIGNUM* w2 = BN_CTX_get(ctx);
    BIGNUM* tmp = BN_CTX_get(ctx);
    if (tmp == nullptr) return 0;
    int count = 0;
    do {
      // Even m needs a rho whose trace is 1. The inner loop accumulates that trace in w while
      // building z; a trace of 0 makes z useless, so another rho is drawn.
      if (!BN_priv_rand_ex(rho, p[0], BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, 0, ctx) ||
          !BN_GF2m_mod_arr(rho, rho, p))
        return 0;
      BN_zero(z);
      if (BN_copy(w, rho) == nullptr) return 0;
      for (int j = 1; j <= p[0] - 1; ++j) {
        if (!BN_GF2m_mod_sqr_arr(z, z, p, ctx) || !BN_GF2m_mod_sqr_arr(w2, w, p, ctx) ||
            !BN_GF2m_mod_mul_arr(tmp, w2, a, p, ctx) || !BN_GF2m_add(z, z, tmp) ||
            !BN_GF2m_add(w, w2, rho))
          return 0;
      }
      ++count;
    } while (BN_is_zero(w) && count < 50);
    if (BN_is_zero(w)) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_TOO_MANY_ITERATIONS);
  }
  // Not every a has a solution, and the steps above yield a z regardless, so z^2 + z is compared
  // with a before r is written. When z is a solution, z + 1 is the other one.
  if (!BN_GF2m_mod_sqr_arr(w, z, p, ctx) || !BN_GF2m_add(w, z, w)) return 0;
  if (BN_ucmp(w, a) != 0) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_NO_SOLUTION);
  return BN_copy(r, z) != nullptr;
}

int BN_GF2m_mod_solve_quad(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  PolyArray arr;
  if (!arr.load(p)) return 0;
  return BN_GF2m_mod_solve_quad_arr(r, a, arr.arr, ctx);
}

}  // extern "C"
