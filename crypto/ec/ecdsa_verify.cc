// ECDSA verification (SEC 1 section 4.1.4). Three outcomes: 1 valid, 0 invalid (r or s out of
// range, or the x-coordinate differs), -1 when the check could not be made. Everything here is
// public: the variable-time paths are used.
#include <algorithm>
#include <cstdint>

#include "crypto/ec/ec_local.h"
#include "crypto/ec/ecp_dmul.h"
#include "crypto/ec/ecp_field_limbs.h"
#include "internal/bn.h"
#include "internal/ecdsa.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"

namespace {

bool in_range(const BIGNUM* v, const BIGNUM* order) {
  return !BN_is_zero(v) && !BN_is_negative(v) && BN_ucmp(v, order) < 0;
}

// s^-1 mod n for the public s of a signature, by the binary extended Euclid: its running time
// follows s, which is public here. Words of W bits with D as the double word; the numbers are
// loaded through little-endian bytes, so every word size gives the same result. L words hold n;
// a fixed L lets the compiler keep each pass in line.
template <typename W, typename D, int L>
class PublicInverse {
 public:
  static constexpr int kBits = static_cast<int>(sizeof(W) * 8);

  // 1 with out = a^-1 mod n, 0 where a shares a factor with n; both odd n and a in [1, n - 1].
  static int run(const W* n, const W* a, W* out) {
    PublicInverse p;
    std::copy_n(n, L, p.n_);
    std::copy_n(n, L, p.v_);
    std::copy_n(a, L, p.u_);
    p.x1_[0] = 1;
    // -n^-1 mod 2^kBits by Newton's iteration, each step doubling the bits right (3 at first).
    W inv = n[0];
    for (int bits = 3; bits < kBits; bits *= 2) inv *= static_cast<W>(2 - n[0] * inv);
    p.ninv_ = static_cast<W>(0 - inv);
    // Invariants: x1 a = u and x2 a = v (mod n), u and v odd after their halvings.
    while (!is_one(p.u_) && !is_one(p.v_)) {
      if (is_zero(p.u_) || is_zero(p.v_)) return 0;
      p.strip(p.u_, p.x1_);
      p.strip(p.v_, p.x2_);
      if (!less(p.u_, p.v_)) {
        sub(p.u_, p.v_);
        if (sub(p.x1_, p.x2_) != 0) add(p.x1_, p.n_);
      } else {
        sub(p.v_, p.u_);
        if (sub(p.x2_, p.x1_) != 0) add(p.x2_, p.n_);
      }
    }
    std::copy_n(is_one(p.u_) ? p.x1_ : p.x2_, L, out);
    return 1;
  }

 private:
  static bool is_zero(const W* w) {
    W any = 0;
    for (int i = 0; i < L; ++i) any |= w[i];
    return any == 0;
  }
  static bool is_one(const W* w) {
    W any = w[0] ^ 1;
    for (int i = 1; i < L; ++i) any |= w[i];
    return any == 0;
  }
  static bool less(const W* a, const W* b) {
    for (int i = L - 1; i >= 0; --i)
      if (a[i] != b[i]) return a[i] < b[i];
    return false;
  }
  // a += b, the carry out returned.
  static W add(W* a, const W* b) {
    W c = 0;
    for (int i = 0; i < L; ++i) {
      const W s = a[i] + b[i];
      const W t = s + c;
      c = static_cast<W>(s < b[i]) | static_cast<W>(t < s);
      a[i] = t;
    }
    return c;
  }
  // a -= b, the borrow out returned.
  static W sub(W* a, const W* b) {
    W c = 0;
    for (int i = 0; i < L; ++i) {
      const W d = a[i] - b[i];
      const W t = d - c;
      c = static_cast<W>(a[i] < b[i]) | static_cast<W>(d < c);
      a[i] = t;
    }
    return c;
  }
  // a = (top | a) >> k for 0 < k < kBits, top (below 2^k) being the word above a's.
  static void shr(W* a, int k, W top) {
    for (int i = 0; i < L - 1; ++i) a[i] = static_cast<W>((a[i] >> k) | (a[i + 1] << (kBits - k)));
    a[L - 1] = static_cast<W>((a[L - 1] >> k) | (top << (kBits - k)));
  }
  // x / 2^k mod n for x below n and 0 < k < kBits: x + m n with m = -x n^-1 mod 2^k is a
  // multiple of 2^k below 2^k n, so the quotient is below n.
  void halve(W* x, int k) const {
    const W m = static_cast<W>(x[0] * ninv_) & static_cast<W>((W{1} << k) - 1);
    D carry = 0;
    for (int i = 0; i < L; ++i) {
      const D t = static_cast<D>(m) * n_[i] + x[i] + carry;
      x[i] = static_cast<W>(t);
      carry = t >> kBits;
    }
    shr(x, k, static_cast<W>(carry));
  }
  // w's trailing zero bits shifted out (w not zero), x halved mod n as often.
  void strip(W* w, W* x) const {
    while ((w[0] & 1) == 0) {
      int k = 1;
      while (k < kBits - 1 && ((w[0] >> k) & 1) == 0) ++k;
      shr(w, k, 0);
      halve(x, k);
    }
  }

  W n_[L] = {};
  W u_[L] = {};
  W v_[L] = {};
  W x1_[L] = {};
  W x2_[L] = {};
  W ninv_ = 0;
};

// The fixed-length field's limbs: 64 bits where the host has a 128-bit product.
using InvWord = tsrl::ec::fe::Limb;
using InvDouble = tsrl::ec::fe::Wide;
constexpr int kInvWordBytes = static_cast<int>(sizeof(InvWord));
// The longest order served: 576 bits (the named curves' longest is 521).
constexpr int kInvMaxWords = 72 / kInvWordBytes;

// res = a^-1 mod n by PublicInverse: 1, or 0 where there is none; -1 where that path does not
// serve (n even or too long, a not in [1, n - 1]) or res could not be set.
int public_inverse(BIGNUM* res, const BIGNUM* a, const BIGNUM* n) {
  const int bits = BN_num_bits(n);
  if (!BN_is_odd(n) || BN_is_negative(n) || BN_is_negative(a) || BN_is_zero(a) ||
      BN_ucmp(a, n) >= 0 || bits > kInvMaxWords * kInvWordBytes * 8)
    return -1;
  const int len = (bits <= 256 ? 32 : bits <= 384 ? 48 : 72) / kInvWordBytes;
  unsigned char bytes[kInvMaxWords * kInvWordBytes];
  InvWord w[3][kInvMaxWords] = {};
  for (int k = 0; k < 2; ++k) {
    if (BN_bn2lebinpad(k == 0 ? n : a, bytes, len * kInvWordBytes) < 0) return -1;
    for (int i = 0; i < len; ++i)
      for (int j = kInvWordBytes - 1; j >= 0; --j)
        w[k][i] = static_cast<InvWord>((w[k][i] << 8) | bytes[i * kInvWordBytes + j]);
  }
  constexpr int l256 = 32 / kInvWordBytes, l384 = 48 / kInvWordBytes;
  const int found = len == l256 ? PublicInverse<InvWord, InvDouble, l256>::run(w[0], w[1], w[2])
                    : len == l384
                        ? PublicInverse<InvWord, InvDouble, l384>::run(w[0], w[1], w[2])
                        : PublicInverse<InvWord, InvDouble, kInvMaxWords>::run(w[0], w[1], w[2]);
  if (found <= 0) return found;
  for (int i = 0; i < len; ++i)
    for (int j = 0; j < kInvWordBytes; ++j)
      bytes[i * kInvWordBytes + j] = static_cast<unsigned char>(w[2][i] >> (8 * j));
  return BN_lebin2bn(bytes, len * kInvWordBytes, res) != nullptr ? 1 : -1;
}

}  // namespace

int tsrl_ecdsa_simple_verify_sig(const unsigned char* dgst, int dgst_len, const ECDSA_SIG* sig,
                                 EC_KEY* eckey) {
  if (eckey == nullptr || eckey->group == nullptr || eckey->pub_key == nullptr || sig == nullptr ||
      sig->r == nullptr || sig->s == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_EC, EC_R_MISSING_PARAMETERS);
  const EC_GROUP* group = eckey->group;
  if (!EC_KEY_can_sign(eckey))
    return TSRL_FAIL(-1, ERR_LIB_EC, EC_R_CURVE_DOES_NOT_SUPPORT_SIGNING);
  BN_CTX* ctx = BN_CTX_new_ex(eckey->libctx);
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
  EC_POINT* point = nullptr;
  auto release = tsrl::scope_exit([&] {
    EC_POINT_free(point);
    BN_CTX_free(ctx);
  });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* u1 = BN_CTX_get(ctx);
  BIGNUM* u2 = BN_CTX_get(ctx);
  BIGNUM* m = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  if (x == nullptr) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (order == nullptr) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!in_range(sig->r, order) || !in_range(sig->s, order))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BAD_SIGNATURE);
  // w = s^-1, u1 = m w, u2 = r w; the group's own inversion where the public one does not serve
  if (public_inverse(u2, sig->s, order) <= 0) {
    if (!tsrl_ec_group_do_inverse_ord(group, u2, sig->s, ctx))
      return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
    bn_correct_top(u2);  // the inverse of the public s, left at the order's width
  }
  if (!tsrl_ecdsa_digest_to_bn(m, order, dgst, dgst_len, nullptr)) return -1;
  if (!BN_mod_mul(u1, m, u2, order, ctx) || !BN_mod_mul(u2, sig->r, u2, order, ctx))
    return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
  if ((point = EC_POINT_new(group)) == nullptr) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_EC_LIB);
  // u1 G + u2 Q on the limb layer where it serves the group, its x compared there with r;
  // else on the number path.
  if (tsrl::ec::public_mul_applies(group)) {
    if (!tsrl::ec::public_double_mul(group, point, u1, eckey->pub_key, u2, ctx))
      return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_EC_LIB);
    const int match = tsrl::ec::x_mod_order_is(group, point, sig->r, ctx);
    if (match < 0) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_EC_LIB);
    return match;
  }
  if (!EC_POINT_mul(group, point, u1, eckey->pub_key, u2, ctx) ||
      !EC_POINT_get_affine_coordinates(group, point, x, nullptr, ctx))
    return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!BN_nnmod(u1, x, order, ctx)) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
  return BN_ucmp(u1, sig->r) == 0 ? 1 : 0;
}
