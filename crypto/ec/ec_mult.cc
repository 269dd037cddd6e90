// Scalar multiplication: the constant-time Montgomery ladder for a single secret product, and
// interleaved width-w NAFs (with the generator's precomputed table) for everything else.
#include <algorithm>
#include <cstring>

#include "crypto/ec/ec_local.h"
#include "crypto/ec/ecp_gtable.h"
#include "crypto/ec/ecp_window.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"

namespace {

using tsrl::bn::CtxFrame;

constexpr size_t kBlockSize = 8;

// Window width of a scalar of the given bit length.
constexpr int window_bits(int b) {
  return b >= 2000 ? 6 : b >= 800 ? 5 : b >= 300 ? 4 : b >= 70 ? 3 : b >= 20 ? 2 : 1;
}
static_assert(window_bits(256) == 3 && window_bits(300) == 4 && window_bits(19) == 1);

// X, Y and Z of the two running points exchanged under a secret mask.
void point_swap(BN_ULONG cond, EC_POINT* a, EC_POINT* b, int words) {
  BN_consttime_swap(cond, a->X, b->X, words);
  BN_consttime_swap(cond, a->Y, b->Y, words);
  BN_consttime_swap(cond, a->Z, b->Z, words);
  const int mask = static_cast<int>(0 - (cond & 1));
  const int t = (a->Z_is_one ^ b->Z_is_one) & mask;
  a->Z_is_one ^= t;
  b->Z_is_one ^= t;
}

// Bit i of a number's words, without a branch.
BN_ULONG word_bit(const BIGNUM* a, int i) {
  return (a->d[i / tsrl::bn::kBits] >> (i % tsrl::bn::kBits)) & 1;
}

// Zero words up to a fixed length (the number must hold that many), without correcting top.
void pad_words(BIGNUM* a, int words) {
  for (int i = a->top; i < words; ++i) a->d[i] = 0;
  a->top = words;
}

// A scalar outside [0, 2^bits) is reduced modulo the cardinality first: the one step that
// depends on the scalar, and only for such unusual input. The range test itself reads every
// word and branches once, here.
[[nodiscard]] bool reduce_out_of_range_scalar(BIGNUM* k, const BIGNUM* cardinality, int bits,
                                              BN_CTX* ctx) {
  BN_ULONG high = 0;
  for (int i = 0; i < k->top; ++i) {
    const int lo = i * tsrl::bn::kBits;
    if (lo >= bits)
      high |= k->d[i];
    else if (lo + tsrl::bn::kBits > bits)
      high |= k->d[i] >> (bits - lo);
  }
  if (high == 0 && !BN_is_negative(k)) return true;
  return BN_nnmod(k, k, cardinality, ctx) != 0;
}

bool expand_point(EC_POINT* p, int words) {
  return bn_wexpand(p->X, words) != nullptr && bn_wexpand(p->Y, words) != nullptr &&
         bn_wexpand(p->Z, words) != nullptr;
}

// The owned state of one interleaved multiplication, released together.
struct WnafState {
  size_t total = 0;
  size_t* wsize = nullptr;
  size_t* wnaf_len = nullptr;
  signed char** wnaf = nullptr;  // total + 1 entries, null-terminated
  EC_POINT*** val_sub = nullptr;
  EC_POINT** val = nullptr;  // the own tables, null-terminated
  EC_POINT* tmp = nullptr;

  ~WnafState() {
    EC_POINT_free(tmp);
    TSRL_free(wsize);
    TSRL_free(wnaf_len);
    if (wnaf != nullptr) {
      for (signed char** w = wnaf; *w != nullptr; ++w) TSRL_free(*w);
      TSRL_free(wnaf);
    }
    if (val != nullptr) {
      for (EC_POINT** v = val; *v != nullptr; ++v) EC_POINT_clear_free(*v);
      TSRL_free(val);
    }
    TSRL_free(val_sub);
  }
};

[[nodiscard]] int internal_error() { return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR); }

}  // namespace

int tsrl_ec_scalar_mul_ladder(const EC_GROUP* group, EC_POINT* r, const BIGNUM* scalar,
                              const EC_POINT* point, BN_CTX* ctx) {
  if (point != nullptr && EC_POINT_is_at_infinity(group, point))
    return EC_POINT_set_to_infinity(group, r);
  if (BN_is_zero(group->order)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_UNKNOWN_ORDER);
  if (BN_is_zero(group->cofactor)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_UNKNOWN_COFACTOR);
  CtxFrame frame(ctx);
  EC_POINT* p = EC_POINT_new(group);
  EC_POINT* s = EC_POINT_new(group);
  auto release = tsrl::scope_exit([&] {
    EC_POINT_free(p);
    EC_POINT_clear_free(s);
  });
  if (p == nullptr || s == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!EC_POINT_copy(p, point != nullptr ? point : group->generator))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  for (EC_POINT* q : {p, r, s}) {
    BN_set_flags(q->X, BN_FLG_CONSTTIME);
    BN_set_flags(q->Y, BN_FLG_CONSTTIME);
    BN_set_flags(q->Z, BN_FLG_CONSTTIME);
  }
  BIGNUM* cardinality = BN_CTX_get(ctx);
  BIGNUM* lambda = BN_CTX_get(ctx);
  BIGNUM* k = BN_CTX_get(ctx);
  if (k == nullptr || !BN_mul(cardinality, group->order, group->cofactor, ctx))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  // The scalar is brought to a fixed bit length above the cardinality's, so that the ladder
  // always runs cardinality_bits steps below a set top bit.
  const int cardinality_bits = BN_num_bits(cardinality);
  const int group_top = bn_get_top(cardinality);
  if (bn_wexpand(k, group_top + 2) == nullptr || bn_wexpand(lambda, group_top + 2) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  if (BN_copy(k, scalar) == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  BN_set_flags(k, BN_FLG_CONSTTIME);
  if (!reduce_out_of_range_scalar(k, cardinality, cardinality_bits, ctx))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  // k G on a named curve with a generator table: a fixed sequence of table additions.
  if (point == nullptr) {
    if (const tsrl::ec::GTable* table = tsrl::ec::generator_table(group, cardinality_bits)) {
      // Explicit parameters with a built-in curve and generator but a shorter order find the
      // table too, which reads the scalar at the curve's length.
      const int words = std::max(group_top + 2, table->words + 2);
      if (bn_wexpand(k, words) == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
      pad_words(k, words);
      if (!tsrl::ec::generator_table_mul(group, table, r, k, ctx)) return 0;
      for (BIGNUM* v : {r->X, r->Y, r->Z}) bn_correct_top_consttime(v);
      return 1;
    }
  }
  // k P (or k G without a table) on a prime-order curve the limb layer serves: signed fixed
  // windows with complete additions in place of the ladder's steps.
  if (tsrl::ec::window_mul_applies(group)) {
    pad_words(k, group_top + 2);
    if (!tsrl::ec::window_mul(group, r, k, cardinality_bits, p, ctx)) return 0;
    for (BIGNUM* v : {r->X, r->Y, r->Z}) bn_correct_top_consttime(v);
    return 1;
  }
  // lambda = k + cardinality and k = lambda + cardinality over a fixed word count; whichever
  // has bit cardinality_bits set is the ladder's scalar.
  const int words = group_top + 2;
  if (bn_wexpand(cardinality, words) == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  pad_words(k, words);
  pad_words(cardinality, words);
  bn_add_words(lambda->d, k->d, cardinality->d, words);
  bn_add_words(k->d, lambda->d, cardinality->d, words);
  lambda->top = k->top = words;
  BN_set_flags(lambda, BN_FLG_CONSTTIME);
  const BN_ULONG kbit = word_bit(lambda, cardinality_bits);
  BN_consttime_swap(kbit, k, lambda, words);

  const int group_top_field = bn_get_top(group->field);
  if (!expand_point(s, group_top_field) || !expand_point(r, group_top_field) ||
      !expand_point(p, group_top_field))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  if (!p->Z_is_one &&
      (group->meth->make_affine == nullptr || !group->meth->make_affine(group, p, ctx)))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);

  const bool pre_ok = group->meth->ladder_pre != nullptr
                          ? group->meth->ladder_pre(group, r, s, p, ctx) != 0
                          : (EC_POINT_copy(s, p) && EC_POINT_dbl(group, r, s, ctx));
  if (!pre_ok) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_LADDER_PRE_FAILURE);

  BN_ULONG pbit = 1;
  for (int i = cardinality_bits - 1; i >= 0; --i) {
    const BN_ULONG bit = word_bit(k, i) ^ pbit;
    point_swap(bit, r, s, group_top_field);
    const bool step_ok =
        group->meth->ladder_step != nullptr
            ? group->meth->ladder_step(group, r, s, p, ctx) != 0
            : (EC_POINT_add(group, s, r, s, ctx) && EC_POINT_dbl(group, r, r, ctx));
    if (!step_ok) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_LADDER_STEP_FAILURE);
    pbit ^= bit;
  }
  point_swap(pbit, r, s, group_top_field);
  if (group->meth->ladder_post != nullptr && !group->meth->ladder_post(group, r, s, p, ctx))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_LADDER_POST_FAILURE);
  // The steps may leave leading zero words; the result leaves normalised.
  for (BIGNUM* v : {r->X, r->Y, r->Z}) bn_correct_top_consttime(v);
  return 1;
}

int tsrl_ec_wNAF_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* scalar, size_t num,
                     const EC_POINT* points[], const BIGNUM* scalars[], BN_CTX* ctx) {
  if (!BN_is_zero(group->order) && !BN_is_zero(group->cofactor)) {
    // A single product that is not the group's own order object goes to the ladder; n Q with
    // the order object itself (the public-key check) stays on the variable-time path.
    if (scalar != nullptr && scalar != group->order && num == 0)
      return tsrl_ec_scalar_mul_ladder(group, r, scalar, nullptr, ctx);
    if (scalar == nullptr && num == 1 && scalars[0] != group->order)
      return tsrl_ec_scalar_mul_ladder(group, r, scalars[0], points[0], ctx);
  }

  // Variable time from here: the scalars are public.
  const EC_PRE_COMP* pre = nullptr;
  size_t numblocks = 0;
  size_t pre_points_per_block = 0;
  const EC_POINT* generator = nullptr;
  size_t num_scalar = 0;  // the scalar as a term of its own (1) or served by the table (0)
  if (scalar != nullptr) {
    generator = group->generator;
    if (generator == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_UNDEFINED_GENERATOR);
    if (group->pre_comp_type == kPctEc) pre = group->pre_comp;
    if (pre != nullptr && pre->numblocks != 0 &&
        EC_POINT_cmp(group, generator, pre->points[0], ctx) == 0) {
      numblocks = static_cast<size_t>(BN_num_bits(scalar)) / 8 + 1;
      if (numblocks > pre->numblocks) numblocks = pre->numblocks;
      pre_points_per_block = size_t{1} << (pre->w - 1);
      if (pre->num != pre->numblocks * pre_points_per_block) return internal_error();
    } else {
      pre = nullptr;
      numblocks = 1;
      num_scalar = 1;
    }
  }

  WnafState st;
  size_t totalnum = num + numblocks;
  st.wsize = static_cast<size_t*>(TSRL_zalloc(totalnum * sizeof(size_t) + 1));
  st.wnaf_len = static_cast<size_t*>(TSRL_zalloc(totalnum * sizeof(size_t) + 1));
  st.wnaf = static_cast<signed char**>(TSRL_zalloc((totalnum + 1) * sizeof(signed char*)));
  st.val_sub = static_cast<EC_POINT***>(TSRL_zalloc(totalnum * sizeof(EC_POINT**) + 1));
  if (st.wsize == nullptr || st.wnaf_len == nullptr || st.wnaf == nullptr || st.val_sub == nullptr)
    return 0;

  size_t num_val = 0;
  size_t max_len = 0;
  for (size_t i = 0; i < num + num_scalar; ++i) {
    const BIGNUM* k = i < num ? scalars[i] : scalar;
    const int bits = BN_num_bits(k);
    st.wsize[i] = static_cast<size_t>(window_bits(bits));
    num_val += size_t{1} << (st.wsize[i] - 1);
    st.wnaf[i] = bn_compute_wNAF(k, static_cast<int>(st.wsize[i]), &st.wnaf_len[i]);
    if (st.wnaf[i] == nullptr) return 0;
    if (st.wnaf_len[i] > max_len) max_len = st.wnaf_len[i];
  }

  if (numblocks != 0 && pre != nullptr) {
    // The scalar through the generator's table.
    size_t len = 0;
    signed char* digits = bn_compute_wNAF(scalar, static_cast<int>(pre->w), &len);
    if (digits == nullptr) return 0;
    if (len <= max_len) {
      // Not longer than the other terms: one term over the first block's table.
      totalnum = num + 1;
      st.wnaf[num] = digits;
      st.wnaf[num + 1] = nullptr;
      st.wnaf_len[num] = len;
      st.wsize[num] = pre->w;
      st.val_sub[num] = pre->points;
    } else {
      // Cut into blocks of 8 digits, each a term over its own block of the table.
      if (len < numblocks * kBlockSize) numblocks = (len + kBlockSize - 1) / kBlockSize;
      if (numblocks > pre->numblocks) {
        TSRL_free(digits);
        return internal_error();
      }
      totalnum = num + numblocks;
      const signed char* pp = digits;
      size_t remaining = len;
      for (size_t i = num; i < totalnum; ++i) {
        if (i < totalnum - 1) {
          st.wnaf_len[i] = kBlockSize;
          if (remaining < kBlockSize) {
            TSRL_free(digits);
            return internal_error();
          }
          remaining -= kBlockSize;
        } else {
          st.wnaf_len[i] = remaining;
        }
        st.wsize[i] = pre->w;
        st.wnaf[i + 1] = nullptr;
        st.wnaf[i] = static_cast<signed char*>(TSRL_malloc(st.wnaf_len[i] + 1));
        if (st.wnaf[i] == nullptr) {
          TSRL_free(digits);
          return 0;
        }
        std::memcpy(st.wnaf[i], pp, st.wnaf_len[i]);
        if (st.wnaf_len[i] > max_len) max_len = st.wnaf_len[i];
        pp += st.wnaf_len[i];
        const size_t start = (i - num) * pre_points_per_block;
        if (start >= pre->num) {
          TSRL_free(digits);
          return internal_error();
        }
        st.val_sub[i] = pre->points + start;
      }
      TSRL_free(digits);
    }
  }

  st.val = static_cast<EC_POINT**>(TSRL_zalloc((num_val + 1) * sizeof(EC_POINT*)));
  if (st.val == nullptr) return 0;
  EC_POINT** v = st.val;
  for (size_t i = 0; i < num + num_scalar; ++i) {
    st.val_sub[i] = v;
    for (size_t j = 0; j < (size_t{1} << (st.wsize[i] - 1)); ++j) {
      *v = EC_POINT_new(group);
      if (*v == nullptr) return 0;
      ++v;
    }
  }
  if (v != st.val + num_val) return internal_error();
  st.tmp = EC_POINT_new(group);
  if (st.tmp == nullptr) return 0;

  // The odd multiples P, 3P, 5P, ... of each own term.
  for (size_t i = 0; i < num + num_scalar; ++i) {
    const EC_POINT* base = i < num ? points[i] : generator;
    if (!EC_POINT_copy(st.val_sub[i][0], base)) return 0;
    if (st.wsize[i] > 1) {
      if (!EC_POINT_dbl(group, st.tmp, st.val_sub[i][0], ctx)) return 0;
      for (size_t j = 1; j < (size_t{1} << (st.wsize[i] - 1)); ++j)
        if (!EC_POINT_add(group, st.val_sub[i][j], st.val_sub[i][j - 1], st.tmp, ctx)) return 0;
    }
  }
  if (group->meth->points_make_affine == nullptr ||
      !group->meth->points_make_affine(group, num_val, st.val, ctx))
    return 0;

  bool r_is_at_infinity = true;
  bool r_is_inverted = false;
  for (size_t k = max_len; k-- > 0;) {
    if (!r_is_at_infinity && !EC_POINT_dbl(group, r, r, ctx)) return 0;
    for (size_t i = 0; i < totalnum; ++i) {
      if (st.wnaf_len[i] <= k) continue;
      int digit = st.wnaf[i][k];
      if (digit == 0) continue;
      const bool is_neg = digit < 0;
      if (is_neg) digit = -digit;
      if (is_neg != r_is_inverted) {
        if (!r_is_at_infinity && !EC_POINT_invert(group, r, ctx)) return 0;
        r_is_inverted = !r_is_inverted;
      }
      const EC_POINT* entry = st.val_sub[i][digit >> 1];
      if (r_is_at_infinity) {
        if (!EC_POINT_copy(r, entry)) return 0;
        if (!tsrl_ec_point_blind_coordinates(group, r, ctx))
          return TSRL_FAIL(0, ERR_LIB_EC, EC_R_POINT_COORDINATES_BLIND_FAILURE);
        r_is_at_infinity = false;
      } else if (!EC_POINT_add(group, r, r, entry, ctx)) {
        return 0;
      }
    }
  }
  if (r_is_at_infinity) return EC_POINT_set_to_infinity(group, r);
  if (r_is_inverted) return EC_POINT_invert(group, r, ctx);
  return 1;
}

int tsrl_ec_wNAF_precompute_mult(EC_GROUP* group, BN_CTX* ctx) {
  EC_pre_comp_free(group);
  auto* pre = static_cast<EC_PRE_COMP*>(TSRL_zalloc(sizeof(EC_PRE_COMP)));
  if (pre == nullptr) return 0;
  pre->group = group;
  pre->blocksize = kBlockSize;
  pre->w = 4;
  pre->references = 1;
  EC_POINT** points = nullptr;
  size_t made = 0;
  EC_POINT* tmp = nullptr;
  EC_POINT* base = nullptr;
  BN_CTX* own = nullptr;
  bool done = false;
  auto release = tsrl::scope_exit([&] {
    EC_POINT_free(tmp);
    EC_POINT_free(base);
    BN_CTX_free(own);
    if (done) return;
    EC_ec_pre_comp_free(pre);
    for (size_t i = 0; i < made; ++i) EC_POINT_free(points[i]);
    TSRL_free(points);
  });
  const EC_POINT* generator = group->generator;
  if (generator == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_UNDEFINED_GENERATOR);
  if (ctx == nullptr) {
    own = ctx = BN_CTX_new();
    if (ctx == nullptr) return 0;
  }
  CtxFrame frame(ctx);
  if (group->order == nullptr || BN_is_zero(group->order))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_UNKNOWN_ORDER);
  const int bits = BN_num_bits(group->order);
  const size_t w = bits >= 2000 ? 6 : bits >= 800 ? 5 : 4;
  const size_t numblocks = (static_cast<size_t>(bits) + 7) / 8;
  const size_t per_block = size_t{1} << (w - 1);
  const size_t num = numblocks * per_block;
  points = static_cast<EC_POINT**>(TSRL_zalloc((num + 1) * sizeof(EC_POINT*)));
  if (points == nullptr) return 0;
  for (; made < num; ++made) {
    points[made] = EC_POINT_new(group);
    if (points[made] == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  }
  tmp = EC_POINT_new(group);
  base = EC_POINT_new(group);
  if (tmp == nullptr || base == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!EC_POINT_copy(base, generator)) return 0;
  EC_POINT** var = points;
  for (size_t i = 0; i < numblocks; ++i) {
    // The odd multiples of 2^(8 i) G.
    if (!EC_POINT_dbl(group, tmp, base, ctx) || !EC_POINT_copy(*var++, base)) return 0;
    for (size_t j = 1; j < per_block; ++j, ++var)
      if (!EC_POINT_add(group, *var, tmp, *(var - 1), ctx)) return 0;
    if (i < numblocks - 1) {
      if (!EC_POINT_dbl(group, base, tmp, ctx)) return 0;
      for (size_t j = 2; j < kBlockSize; ++j)
        if (!EC_POINT_dbl(group, base, base, ctx)) return 0;
    }
  }
  if (group->meth->points_make_affine == nullptr ||
      !group->meth->points_make_affine(group, num, points, ctx))
    return 0;
  pre->numblocks = static_cast<uint32_t>(numblocks);
  pre->w = static_cast<uint32_t>(w);
  pre->points = points;
  pre->num = static_cast<uint32_t>(num);
  group->pre_comp_type = kPctEc;
  group->pre_comp = pre;
  done = true;
  return 1;
}

int tsrl_ec_wNAF_have_precompute_mult(const EC_GROUP* group) {
  return group->pre_comp_type == kPctEc && group->pre_comp != nullptr;
}
