// Octet encodings of points on characteristic-two curves (SEC 1 section 2.3.3 and 2.3.4): the
// selecting bit of the compressed and hybrid forms is the lowest bit of y/x, and decompression
// solves z^2 + z = x + a + b/x^2 instead of taking a square root.
#include <cstring>

#include "crypto/ec/ec2_local.h"
#include "crypto/ec/ec_local.h"
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"

namespace {

using tsrl::bn::CtxFrame;

// Converts affine points to a form octet followed by fixed-width big-endian coordinates, and back.
// The form values are even, so the low bit of the first octet is free for the y bit: 2 or 3 is
// compressed, 6 or 7 hybrid. Encoding works out the length before touching coordinates; decoding
// checks form and exact length first, then leaves compressed input to the routine that solves for
// y.
constexpr int kCompressed = 2, kUncompressed = 4, kHybrid = 6;

// For degree 163 a coordinate takes 21 bytes, so the compressed form has 22 and the other two have
// 43.
size_t encoded_length(int form, size_t field_len) {
  return form == kCompressed ? 1 + field_len : 1 + 2 * field_len;
}

// Writes v right-aligned in field_len bytes; false (internal error) when it does not fit, as a
// coordinate stored without reduction can have more than m bits.
bool put_coordinate(const BIGNUM* v, unsigned char* out, size_t field_len) {
  const size_t n = static_cast<size_t>(BN_num_bits(v) + 7) / 8;
  // The lengths are unsigned, so a wider value must leave here before field_len - n wraps.
  if (n > field_len) return false;
  std::memset(out, 0, field_len - n);
  return static_cast<size_t>(BN_bn2bin(v, out + field_len - n)) == n;
}

}  // namespace

size_t tsrl_ec_GF2m_simple_point2oct(const EC_GROUP* group, const EC_POINT* point,
                                     point_conversion_form_t form, unsigned char* buf, size_t len,
                                     BN_CTX* ctx_in) {
  if (form != kCompressed && form != kUncompressed && form != kHybrid)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_FORM);
  // Infinity is a single zero octet whichever valid form was asked for.
  if (EC_POINT_is_at_infinity(group, point)) {
    if (buf == nullptr) return 1;
    if (len < 1) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
    buf[0] = 0;
    return 1;
  }
  const size_t field_len = static_cast<size_t>(EC_GROUP_get_degree(group) + 7) / 8;
  const size_t ret = encoded_length(form, field_len);
  // A null buffer is a length query, answered before any temporaries are taken.
  if (buf == nullptr) return ret;
  if (len < ret) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
  tsrl::ec::Pool pool(ctx_in, nullptr);
  BN_CTX* ctx = pool.get();
  if (ctx == nullptr) return 0;
  CtxFrame frame(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* yxi = BN_CTX_get(ctx);
  if (yxi == nullptr || !EC_POINT_get_affine_coordinates(group, point, x, y, ctx)) return 0;
  buf[0] = static_cast<unsigned char>(form);
  // y/x does not exist for x = 0, so the bit stays 0; the decoder refuses a hybrid encoding that
  // sets it there.
  if (form != kUncompressed && !BN_is_zero(x)) {
    if (!group->meth->field_div(group, yxi, y, x, ctx)) return 0;
    if (BN_is_odd(yxi)) buf[0]++;
  }
  size_t i = 1;
  if (!put_coordinate(x, buf + i, field_len)) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  i += field_len;
  if (form != kCompressed) {
    if (!put_coordinate(y, buf + i, field_len))
      return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
    i += field_len;
  }
  if (i != ret) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  return ret;
}

int tsrl_ec_GF2m_simple_oct2point(const EC_GROUP* group, EC_POINT* point, const unsigned char* buf,
                                  size_t len, BN_CTX* ctx_in) {
  if (len == 0) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
  // An octet of 3 splits into bit 1 and form 2, and 7 into bit 1 and form 6.
  const int y_bit = buf[0] & 1;
  const int form = buf[0] & ~1;
  if (form != 0 && form != kCompressed && form != kUncompressed && form != kHybrid)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_ENCODING);
  // Infinity and the uncompressed form carry no y bit, so 1 and 5 are refused.
  if ((form == 0 || form == kUncompressed) && y_bit)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_ENCODING);
  if (form == 0) {
    if (len != 1) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_ENCODING);
    return EC_POINT_set_to_infinity(group, point);
  }
  const int m = EC_GROUP_get_degree(group);
  const size_t field_len = static_cast<size_t>(m + 7) / 8;
  // Exact equality rejects trailing bytes and keeps both coordinate reads below inside buf.
  if (len != encoded_length(form, field_len))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_ENCODING);
  tsrl::ec::Pool pool(ctx_in, nullptr);
  BN_CTX* ctx = pool.get();
  if (ctx == nullptr) return 0;
  CtxFrame frame(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* yxi = BN_CTX_get(ctx);
  if (yxi == nullptr) return 0;
  const int flen = static_cast<int>(field_len);
  if (BN_bin2bn(buf + 1, flen, x) == nullptr) return 0;
  // Whole bytes can hold more than m bits: 21 bytes leave 5 spare bits at degree 163. They must be
  // zero, so an unreduced coordinate is refused rather than reduced.
  if (BN_num_bits(x) > m) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_ENCODING);
  if (form == kCompressed) return EC_POINT_set_compressed_coordinates(group, point, x, y_bit, ctx);
  if (BN_bin2bn(buf + 1 + field_len, flen, y) == nullptr) return 0;
  if (BN_num_bits(y) > m) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_ENCODING);
  // The hybrid form carries the bit as well as y, so the two have to agree.
  if (form == kHybrid) {
    if (BN_is_zero(x)) {
      if (y_bit) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_ENCODING);
    } else {
      if (!group->meth->field_div(group, yxi, y, x, ctx)) return 0;
      if (y_bit != BN_is_odd(yxi)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_ENCODING);
    }
  }
  // The setter rejects a point off the curve.
  return EC_POINT_set_affine_coordinates(group, point, x, y, ctx);
}

int tsrl_ec_GF2m_simple_set_compressed_coordinates(const EC_GROUP* group, EC_POINT* point,
                                                   const BIGNUM* x_in, int y_bit, BN_CTX* ctx_in) {
  tsrl::ec::Pool pool(ctx_in, nullptr);
  BN_CTX* ctx = pool.get();
  if (ctx == nullptr) return 0;
  // Any non-zero bit counts as 1, since it is compared with the 0 or 1 of BN_is_odd further down.
  y_bit = y_bit != 0 ? 1 : 0;
  CtxFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* z = BN_CTX_get(ctx);
  if (z == nullptr || !BN_GF2m_mod_arr(x, x_in, group->poly)) return 0;
  if (BN_is_zero(x)) {
    // x = 0: y^2 = b has the one solution sqrt(b), whatever the bit.
    if (!BN_GF2m_mod_sqrt_arr(y, group->b, group->poly, ctx)) return 0;
    return EC_POINT_set_affine_coordinates(group, point, x, y, ctx);
  }
  // With y = xz the curve equation becomes z^2 + z = x + a + b/x^2.
  if (!group->meth->field_sqr(group, t, x, ctx) ||
      !group->meth->field_div(group, t, group->b, t, ctx) || !BN_GF2m_add(t, group->a, t) ||
      !BN_GF2m_add(t, x, t))
    return 0;
  // An x with no point on the curve is an ordinary input failure. The mark lets that one bignum
  // error be replaced by an EC error, while other failures keep theirs in the queue.
  ERR_set_mark();
  if (!BN_GF2m_mod_solve_quad_arr(z, t, group->poly, ctx)) {
    const unsigned long err = ERR_peek_last_error();
    if (ERR_GET_LIB(err) == ERR_LIB_BN && ERR_GET_REASON(err) == BN_R_NO_SOLUTION) {
      ERR_pop_to_mark();
      return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_COMPRESSED_POINT);
    }
    ERR_clear_last_mark();
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  }
  ERR_clear_last_mark();
  // The other solution z + 1 gives y + x.
  if (!group->meth->field_mul(group, y, x, z, ctx)) return 0;
  // z is y/x, and z and z + 1 differ just in the lowest bit, so exactly one of them matches y_bit.
  // With z even and y_bit 1, adding x turns xz into x(z + 1).
  if (BN_is_odd(z) != y_bit && !BN_GF2m_add(y, y, x)) return 0;
  return EC_POINT_set_affine_coordinates(group, point, x, y, ctx);
}
