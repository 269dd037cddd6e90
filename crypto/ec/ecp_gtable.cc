// The fixed-base product of the generator: the scalar in signed digits, each adding one table
// entry chosen by masks over its whole row, in projective coordinates with the complete mixed
// formulas of Renes, Costello and Batina (2016), so that no sum (the point at infinity, a
// doubling) takes another way; a zero digit's sum is dropped under a mask. The result is made
// affine here, by the limb layer's inversion.
#include "crypto/ec/ecp_gtable.h"

#include <cstddef>
#include <cstring>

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

constexpr int kMaxWidth = 6;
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

// out = x then y (W 32-bit words each) of entry mag (1 .. entries) of a row, or zeros for mag 0:
// every entry is read and kept or dropped by its mask, into a local array that the compiler keeps
// apart from the table. With W known when compiling, the loop over an entry's words becomes a few
// vector operations; kept out of line, where the sums stay in registers.
template <int W>
[[gnu::noinline]] void pick(uint32_t* out, const uint32_t* row, int entries, Limb mag) {
  uint32_t acc[2 * W] = {};
  for (int j = 0; j < entries; ++j) {
    const uint32_t m =
        static_cast<uint32_t>(0 - (tsrl::ct::eq_mask<Limb>(mag, static_cast<Limb>(j + 1)) & 1));
    const uint32_t* e = row + static_cast<size_t>(2 * W) * j;
#pragma GCC unroll 34
    for (int i = 0; i < 2 * W; ++i) acc[i] |= e[i] & m;
  }
  std::memcpy(out, acc, sizeof(acc));
  TESSREL_cleanse(acc, sizeof(acc));
}

// Every table's word count; a table of another length is a fault in the generator.
bool pick_entry(uint32_t* out, const uint32_t* row, int entries, int words, Limb mag) {
  switch (words) {
    case 8:
      pick<8>(out, row, entries, mag);
      return true;
    case 12:
      pick<12>(out, row, entries, mag);
      return true;
    case 17:
      pick<17>(out, row, entries, mag);
      return true;
    default:
      return false;
  }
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
    if (w != f.words() || bits > t.width * (t.digits - 1) || t.digits > kMaxDigits ||
        t.width > kMaxWidth)
      continue;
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
  // Digits in [-h, h] for h = 2^(width - 1): a window above h becomes its value - 2h and
  // carries one. A window may straddle two words; the word above is always there.
  const int width = t->width;
  const unsigned half = 1u << (width - 1);
  tsrl::Wiped<int, kMaxDigits> d;
  unsigned carry = 0;
  for (int i = 0; i + 1 < t->digits; ++i) {
    const int at = width * i;
    const uint64_t pair = k->d[at / 32] | static_cast<uint64_t>(k->d[at / 32 + 1]) << 32;
    const unsigned v = (static_cast<unsigned>(pair >> (at % 32)) & (2 * half - 1)) + carry;
    carry = (v + half - 1) >> width;
    d[i] = static_cast<int>(v) - static_cast<int>(carry << width);
  }
  d[t->digits - 1] = static_cast<int>(carry);

  tsrl::Wiped<proj::Point, 2> st;
  proj::Point& acc = st[0];
  proj::Point& sum = st[1];
  tsrl::Wiped<proj::Affine, 1> entry;
  proj::Affine& q = entry[0];
  tsrl::Wiped<BN_ULONG, 2 * fe::kMaxWords> picked;
  const int entries = static_cast<int>(half);
  proj::Curve c(f, group);
  // The accumulator starts at the point at infinity (0 : l : 0) for a random l.
  if (!proj::draw_factor(f, acc.y, group, ctx)) return 0;
  const Fe zero{};
  acc.x = zero;
  acc.z = zero;

  for (int pos = t->spread - 1; pos >= 0; --pos) {
    if (pos != t->spread - 1) c.dbl_times(acc, width);
    for (int row = 0; row < t->rows; ++row) {
      const int i = row * t->spread + pos;
      if (i >= t->digits) continue;
      const unsigned u = static_cast<unsigned>(d[i]);
      const unsigned sign = 0u - (u >> 31);
      const Limb mag = (u ^ sign) - sign;
      const Limb neg = 0 - static_cast<Limb>(u >> 31);
      // The entry's words (x then y) chosen under masks, then brought into limbs once.
      if (!pick_entry(picked.data(), t->data + static_cast<size_t>(row) * entries * 2 * w, entries,
                      w, mag))
        return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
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
