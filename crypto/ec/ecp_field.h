// The fixed-length prime-field layer of the Montgomery method: field elements as arrays of limbs
// of the modulus's length, in the Montgomery form of the group's context (x R mod p with
// R = 2^(32 w) for w words of p), so that values stay in limbs across a whole ladder step, point
// addition or doubling instead of passing through numbers and the pool for every product.
// P-384 alone keeps plain residues inside, where its products reduce by folding at a fraction of
// the Montgomery steps' cost; its loads and stores convert, so that the numbers in and out are
// in Montgomery form like every other field's.
// 64-bit limbs with 128-bit products where the compiler has them, 32-bit limbs elsewhere (the
// 32-bit target). Every operation runs the same instructions for every value of its operands;
// P-256, P-384 and 2^521 - 1 have their own reductions.
#pragma once

#include <cstdint>

#include "crypto/bn/mont_local.h"
#include "crypto/ec/ec_local.h"
#include "crypto/ec/ecp_field_limbs.h"

namespace tsrl::ec::fe {

inline constexpr int kWordsPerLimb = kLimbBits / tsrl::bn::kBits;
// Fields up to 640 bits (every named prime curve); wider ones keep the number path.
inline constexpr int kMaxWords = 20;
inline constexpr int kMaxLimbs = kMaxWords / kWordsPerLimb;

struct Fe {
  Limb v[kMaxLimbs];
};

// The field of one group, set up from its Montgomery context. An object lives for one operation
// on the caller's stack; it wipes its product scratch when it goes.
class Field {
 public:
  Field() = default;
  ~Field();
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  // False when the group is not on the Montgomery method, has no context yet, or its field is
  // wider than kMaxWords.
  [[nodiscard]] bool init(const EC_GROUP* group);
  // The same for arithmetic modulo the order of a group over a prime field, from the order's
  // Montgomery context (present when the order is odd), with rr = R^2 mod n for the layer's R:
  // the context's, or 2^(64 l) for l limbs where the order has an odd number of words (its
  // limbs then take the whole-limb products). False without the context, for a length init
  // refuses, or when a number operation fails.
  [[nodiscard]] bool init_order(const EC_GROUP* group, Fe& rr, BN_CTX* ctx);

  // P-256's operations inline; the other fields' behind a call.
  void mul(Fe& r, const Fe& a, const Fe& b) const {
    if (kind_ != Kind::kP256) return mul_other(r, a, b);
    Limb t[2 * limbs::kP256Limbs];
    limbs::product<limbs::kP256Limbs>(t, a.v, b.v);
    limbs::reduce_steps<limbs::kP256Limbs, limbs::p256_step>(r.v, t, limbs::kP256);
  }
  void sqr(Fe& r, const Fe& a) const {
    if (kind_ != Kind::kP256) return sqr_other(r, a);
    Limb t[2 * limbs::kP256Limbs];
#if TSRL_BN_WIDE_MONT
    limbs::square4(t, a.v);
#else
    limbs::square<limbs::kP256Limbs>(t, a.v);
#endif
    limbs::reduce_steps<limbs::kP256Limbs, limbs::p256_step>(r.v, t, limbs::kP256);
  }
  void add(Fe& r, const Fe& a, const Fe& b) const {
    if (kind_ != Kind::kP256) return add_other(r, a, b);
    limbs::add_fixed<limbs::kP256Limbs>(r.v, a.v, b.v, limbs::kP256);
  }
  void sub(Fe& r, const Fe& a, const Fe& b) const {
    if (kind_ != Kind::kP256) return sub_other(r, a, b);
    limbs::sub_fixed<limbs::kP256Limbs>(r.v, a.v, b.v, limbs::kP256);
  }
  void dbl(Fe& r, const Fe& a) const { add(r, a, a); }
  // r = a^-1 (in Montgomery form, of a in Montgomery form) as a^(p - 2); 0 for 0.
  void inv(Fe& r, const Fe& a) const;
  // All ones when a is zero, else zero.
  [[nodiscard]] Limb zero_mask(const Fe& a) const;
  // r = a when mask is all ones, unchanged when it is zero.
  void cmov(Fe& r, const Fe& a, Limb mask) const;
  const Fe& one() const { return one_; }
  // R^-1, by which a product takes one factor R away: the limbs of 1 on the Montgomery fields.
  [[nodiscard]] Fe inv_r() const;

  // A number below p (any top up to the field's words) into limbs, and back at the field's
  // word count (the top is fixed: leading zero words stay). On P-384 each takes one reduction.
  void load(Fe& r, const BIGNUM* a) const { load_words(r, a->d, a->top); }
  // The same from count words (a constant table's), least significant first.
  void load_words(Fe& r, const BN_ULONG* w, int count) const;
  [[nodiscard]] bool store(BIGNUM* r, const Fe& a) const;
  int words() const { return words_; }
  int limbs() const { return n_; }

 private:
  enum class Kind { kWhole, kOdd, kP256, kP384, kP521 };
  void mul_other(Fe& r, const Fe& a, const Fe& b) const;
  void sqr_other(Fe& r, const Fe& a) const;
  void add_other(Fe& r, const Fe& a, const Fe& b) const;
  void sub_other(Fe& r, const Fe& a, const Fe& b) const;
  void reduce_p521(Fe& r, Limb* t) const;
  // The limbs, length and kind of the context's modulus; false for one of the wrong length.
  [[nodiscard]] bool init_modulus(const BN_MONT_CTX* mont);

  int words_ = 0;
  int n_ = 0;  // limbs
  Kind kind_ = Kind::kWhole;
  Limb n0_ = 0;
  Limb m_[kMaxLimbs] = {};
  Fe one_ = {};
  mutable Limb t_[2 * kMaxLimbs + 2] = {};
  mutable Limb u_[kMaxLimbs] = {};
};

}  // namespace tsrl::ec::fe
