// Prime-field points as octet strings (SEC 1 section 2.3.3 and 2.3.4) and point decompression.
#include "crypto/ec/ec_local.h"
#include "internal/err_raise.h"

namespace {

using tsrl::bn::CtxFrame;
using tsrl::ec::Pool;

[[nodiscard]] int bad_encoding() { return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_ENCODING); }

// Bytes for one coordinate, rounded up: 256 bits give 32, and 521 bits give (521 + 7) / 8 = 66.
size_t field_len(const EC_GROUP* group) {
  return static_cast<size_t>((BN_num_bits(group->field) + 7) / 8);
}

// x^3 + a x + b for the plain x (and x' = x mod p), in plain residues.
[[nodiscard]] bool curve_rhs(const EC_GROUP* group, BIGNUM* t1, BIGNUM* t2, const BIGNUM* x,
                             const BIGNUM* xr, BN_CTX* ctx) {
  // t1 collects the sum and t2 is scratch, so they must be distinct from each other and from x and
  // xr. The quick additions below need both operands in 0 to p - 1, which is why the linear term
  // uses xr and not x.
  const BIGNUM* p = group->field;
  const bool encoded = group->meth->field_decode != nullptr;
  // An encoding method's field_mul would divide the product of plain values by R, so here the
  // plain BN routines are used and a and b are decoded first.
  if (encoded) {
    if (!BN_mod_sqr(t2, x, p, ctx) || !BN_mod_mul(t1, t2, x, p, ctx)) return false;
  } else if (!group->meth->field_sqr(group, t2, x, ctx) ||
             !group->meth->field_mul(group, t1, t2, x, ctx)) {
    return false;
  }
  // For a = -3 the term a x is taken off as 2x + x, which saves a product and the decoding of a.
  if (group->a_is_minus3) {
    if (!BN_mod_lshift1_quick(t2, xr, p) || !BN_mod_add_quick(t2, t2, xr, p) ||
        !BN_mod_sub_quick(t1, t1, t2, p))
      return false;
  } else {
    if (encoded) {
      if (!group->meth->field_decode(group, t2, group->a, ctx) || !BN_mod_mul(t2, t2, xr, p, ctx))
        return false;
    } else if (!group->meth->field_mul(group, t2, group->a, xr, ctx)) {
      return false;
    }
    if (!BN_mod_add_quick(t1, t1, t2, p)) return false;
  }
  if (encoded) {
    if (!group->meth->field_decode(group, t2, group->b, ctx)) return false;
    return BN_mod_add_quick(t1, t1, t2, p) != 0;
  }
  return BN_mod_add_quick(t1, t1, group->b, p) != 0;
}

}  // namespace

// Recovers y from x and the parity of y: computes the right side of the curve equation, takes a
// square root, and picks the root whose low bit is y_bit. A nonzero y_bit counts as 1.
int tsrl_ec_GFp_simple_set_compressed_coordinates(const EC_GROUP* group, EC_POINT* point,
                                                  const BIGNUM* x_in, int y_bit, BN_CTX* ctx) {
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  BN_CTX* c = pool.get();
  y_bit = y_bit != 0 ? 1 : 0;
  CtxFrame frame(c);
  BIGNUM* t1 = BN_CTX_get(c);
  BIGNUM* t2 = BN_CTX_get(c);
  BIGNUM* x = BN_CTX_get(c);
  BIGNUM* y = BN_CTX_get(c);
  // BN_CTX_get keeps failing once it has failed, so testing the last value covers the earlier
  // three.
  if (y == nullptr || !BN_nnmod(x, x_in, group->field, c)) return 0;
  if (!curve_rhs(group, t1, t2, x_in, x, c)) return 0;
  // The mark lets a missing root, which just means that x is on no point, be reported as one EC
  // error with the BN errors removed. Other failures keep their BN errors on the queue, under the
  // EC one.
  ERR_set_mark();
  if (BN_mod_sqrt(y, t1, group->field, c) == nullptr) {
    const unsigned long err = ERR_peek_last_error();
    if (ERR_GET_LIB(err) == ERR_LIB_BN && ERR_GET_REASON(err) == BN_R_NOT_A_SQUARE) {
      ERR_pop_to_mark();
      return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_COMPRESSED_POINT);
    }
    ERR_clear_last_mark();
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  }
  ERR_clear_last_mark();
  if (y_bit != BN_is_odd(y)) {
    if (BN_is_zero(y)) {
      // The only root is 0: the bit 1 names no point.
      const int kron = BN_kronecker(x, group->field, c);
      if (kron == -2) return 0;
      return TSRL_FAIL(0, ERR_LIB_EC,
                       kron == 1 ? EC_R_INVALID_COMPRESSION_BIT : EC_R_INVALID_COMPRESSED_POINT);
    }
    // The roots are y and p - y, and as p is odd one is even and the other odd. On y^2 = x^3 + x +
    // 1 mod 23, x = 3 gives y^2 = 8 with roots 10 and 13; if 10 was found and y_bit is 1, 23 - 10
    // = 13 is used.
    if (!BN_usub(y, group->field, y)) return 0;
  }
  if (y_bit != BN_is_odd(y)) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  return EC_POINT_set_affine_coordinates(group, point, x, y, c);
}

// Returns the number of bytes written, or 0 on failure. With a null buf it returns the length
// needed and writes nothing: on a 256-bit field that is 33 compressed, 65 uncompressed or hybrid,
// and 1 for infinity in any form.
size_t tsrl_ec_GFp_simple_point2oct(const EC_GROUP* group, const EC_POINT* point,
                                    point_conversion_form_t form, unsigned char* buf, size_t len,
                                    BN_CTX* ctx) {
  if (form != POINT_CONVERSION_COMPRESSED && form != POINT_CONVERSION_UNCOMPRESSED &&
      form != POINT_CONVERSION_HYBRID)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_FORM);
  if (EC_POINT_is_at_infinity(group, point)) {
    if (buf == nullptr) return 1;
    if (len < 1) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
    buf[0] = 0;
    return 1;
  }
  const size_t flen = field_len(group);
  const size_t ret = form == POINT_CONVERSION_COMPRESSED ? 1 + flen : 1 + 2 * flen;
  if (buf == nullptr) return ret;
  if (len < ret) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  BN_CTX* c = pool.get();
  CtxFrame frame(c);
  BIGNUM* x = BN_CTX_get(c);
  BIGNUM* y = BN_CTX_get(c);
  if (y == nullptr || !EC_POINT_get_affine_coordinates(group, point, x, y, c)) return 0;
  // The first byte is the form, plus 1 for an odd y where the form carries parity: 2 or 3
  // compressed, 4 uncompressed, 6 or 7 hybrid.
  buf[0] = static_cast<unsigned char>(form);
  if (form != POINT_CONVERSION_UNCOMPRESSED && BN_is_odd(y))
    buf[0] = static_cast<unsigned char>(form + 1);
  const int iflen = static_cast<int>(flen);
  // Pads with zero bytes on the left to the full field length, so that the position of y does not
  // depend on the size of x.
  if (BN_bn2binpad(x, buf + 1, iflen) != iflen)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  if (form != POINT_CONVERSION_COMPRESSED && BN_bn2binpad(y, buf + 1 + flen, iflen) != iflen)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  return ret;
}

// Splits the first byte into a parity bit and a form, then demands the exact length for that form;
// short input and trailing bytes both fail.
int tsrl_ec_GFp_simple_oct2point(const EC_GROUP* group, EC_POINT* point, const unsigned char* buf,
                                 size_t len, BN_CTX* ctx) {
  if (len == 0) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
  const int y_bit = buf[0] & 1;
  const int form = buf[0] & ~1;
  if (form != 0 && form != POINT_CONVERSION_COMPRESSED && form != POINT_CONVERSION_UNCOMPRESSED &&
      form != POINT_CONVERSION_HYBRID)
    return bad_encoding();
  // Infinity and the uncompressed form carry no parity, so first bytes 1 and 5 are refused here
  // although their form part is a valid one.
  if ((form == 0 || form == POINT_CONVERSION_UNCOMPRESSED) && y_bit) return bad_encoding();
  if (form == 0) {
    if (len != 1) return bad_encoding();
    return EC_POINT_set_to_infinity(group, point);
  }
  const size_t flen = field_len(group);
  const size_t want = form == POINT_CONVERSION_COMPRESSED ? 1 + flen : 1 + 2 * flen;
  if (len != want) return bad_encoding();
  Pool pool(ctx, group->libctx);
  if (pool.get() == nullptr) return 0;
  BN_CTX* c = pool.get();
  CtxFrame frame(c);
  BIGNUM* x = BN_CTX_get(c);
  BIGNUM* y = BN_CTX_get(c);
  const int iflen = static_cast<int>(flen);
  if (y == nullptr || BN_bin2bn(buf + 1, iflen, x) == nullptr) return 0;
  // A coordinate of p or more is refused rather than reduced, otherwise x and x + p would be two
  // encodings of one point.
  if (BN_ucmp(x, group->field) >= 0) return bad_encoding();
  if (form == POINT_CONVERSION_COMPRESSED)
    return EC_POINT_set_compressed_coordinates(group, point, x, y_bit, c);
  if (BN_bin2bn(buf + 1 + flen, iflen, y) == nullptr) return 0;
  if (BN_ucmp(y, group->field) >= 0) return bad_encoding();
  // The hybrid form gives y in full and its parity as well, and the two have to agree.
  if (form == POINT_CONVERSION_HYBRID && y_bit != BN_is_odd(y)) return bad_encoding();
  return EC_POINT_set_affine_coordinates(group, point, x, y, c);
}
