// The fixed-base product of the generator: the scalar in signed 4-bit digits, each adding one
// table entry chosen by masks over its whole row, in projective coordinates with the complete
// mixed formulas of Renes, Costello and Batina (2016), so that no sum (the point at infinity, a
// doubling) takes another way; a zero digit's sum is dropped under a mask. The result is made
// affine here, by the limb layer's inversion.
#include "crypto/ec/ecp_gtable.h"

#include <cstddef>

#include "crypto/ec/ecp_field.h"
#include "crypto/ec/ecp_proj.h"
#include "internal/constant_time.h"
#include "internal/err_raise.h"
#include "internal/wiped.h"

namespace tsrl::ec {
namespace {

#include "ec_gtables.inc"

using fe::Fe;
using fe::Field;
using fe::Limb;

constexpr int kEntries = 8;
constexpr int kMaxDigits = 136;

// A public number equals count table words.
bool same(const BIGNUM* a, const uint32_t* w, int count) {
  if (a->neg) return false;
  for (int i = 0; i < a->top || i < count; ++i) {
    const BN_ULONG have = i < a->top ? a->d[i] : 0;
    const BN_ULONG want = i < count ? w[i] : 0;
    if (have != want) return false;
  }
  return true;
}

}  // namespace

const GTable* generator_table(const EC_GROUP* group, int bits) {
  const EC_POINT* g = group->generator;
  if (g == nullptr || !g->Z_is_one) return nullptr;
  Field f;
  if (!f.init(group)) return nullptr;
  // By value, so that a group given by explicit parameters finds its table too.
  for (const GTable& t : kGTables) {
    const int w = t.words;
    if (w != f.words() || bits > 4 * (t.digits - 1) || t.digits > kMaxDigits) continue;
    if (same(group->field, t.curve, w) && same(group->a, t.curve + w, w) &&
        same(group->b, t.curve + 2 * w, w) && same(g->X, t.data, w) && same(g->Y, t.data + w, w))
      return &t;
  }
  return nullptr;
}

int generator_table_mul(const EC_GROUP* group, const GTable* t, EC_POINT* r, const BIGNUM* k,
                        BN_CTX* ctx) {
  Field f;
  if (!f.init(group)) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  const int w = t->words;
  // Digits in [-8, 8]: a window of 9 or more becomes its value - 16 and carries one.
  tsrl::Wiped<int, kMaxDigits> d;
  unsigned carry = 0;
  for (int i = 0; i + 1 < t->digits; ++i) {
    const unsigned v = ((k->d[4 * i / 32] >> (4 * i % 32)) & 15) + carry;
    carry = (v + 7) >> 4;
    d[i] = static_cast<int>(v) - static_cast<int>(carry << 4);
  }
  d[t->digits - 1] = static_cast<int>(carry);

  tsrl::Wiped<proj::Point, 2> st;
  proj::Point& acc = st[0];
  proj::Point& sum = st[1];
  tsrl::Wiped<proj::Affine, 1> entry;
  proj::Affine& q = entry[0];
  tsrl::Wiped<BN_ULONG, 2 * fe::kMaxWords> picked;
  proj::Curve c(f, group);
  // The accumulator starts at the point at infinity (0 : l : 0) for a random l.
  if (!proj::draw_factor(f, acc.y, group, ctx)) return 0;
  const Fe zero{};
  acc.x = zero;
  acc.z = zero;

  for (int pos = t->spread - 1; pos >= 0; --pos) {
    if (pos != t->spread - 1) c.dbl_times(acc, 4);
    for (int row = 0; row < t->rows; ++row) {
      const int i = row * t->spread + pos;
      if (i >= t->digits) continue;
      const unsigned u = static_cast<unsigned>(d[i]);
      const unsigned sign = 0u - (u >> 31);
      const Limb mag = (u ^ sign) - sign;
      const Limb neg = 0 - static_cast<Limb>(u >> 31);
      // The entry's words (x then y) chosen under masks, then brought into limbs once.
      const uint32_t* entries = t->data + static_cast<size_t>(row) * kEntries * 2 * w;
      for (int i = 0; i < 2 * w; ++i) picked[i] = 0;
      for (int j = 0; j < kEntries; ++j) {
        const auto m =
            static_cast<uint32_t>(tsrl::ct::eq_mask<Limb>(mag, static_cast<Limb>(j + 1)));
        const uint32_t* e = entries + 2 * j * w;
        for (int i = 0; i < 2 * w; ++i) picked[i] = tsrl::ct::select(m, e[i], picked[i]);
      }
      f.load_words(q.x, picked.data(), w);
      f.load_words(q.y, picked.data() + w, w);
      c.cneg(q, neg);
      c.add_affine(sum, acc, q);
      c.cmov(acc, sum, tsrl::ct::nonzero_mask<Limb>(mag));
    }
  }

  return c.store_affine(r, acc);
}

}  // namespace tsrl::ec
