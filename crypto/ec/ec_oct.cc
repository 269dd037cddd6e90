// The point encodings: the generic entries, which hand the work to the routines of the
// group's field type, and the buffer, hexadecimal and big-number forms built on them.
#include <cstring>

#include "crypto/ec/ec2_local.h"
#include "crypto/ec/ec_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/o_str.h"

namespace {

// Raised when the group's method neither sets the default-encoding flag nor fills the slot asked
// for. The caller gets 0, which the size_t entries also use for failure.
[[nodiscard]] int no_slot() { return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED); }

// With this flag set, the built-in routines are used even if the method also fills its own
// encoding slots.
bool default_oct(const EC_GROUP* group) { return (group->meth->flags & kEcFlagsDefaultOct) != 0; }
// The dispatchers treat a field type other than prime as binary, so a false answer here leads to
// the GF2m routines.
bool prime_field(const EC_GROUP* group) { return group->meth->field_type == kNidPrimeField; }

}  // namespace

extern "C" {

// The same dispatch order holds in EC_POINT_point2oct and EC_POINT_oct2point. It first checks that
// some routine exists, then that point and group belong together, and only then picks the method's
// slot or a built-in routine. The slot is called without a further null test, because the first
// check already rejected a null slot without the flag.
int EC_POINT_set_compressed_coordinates(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                        int y_bit, BN_CTX* ctx) {
  if (group->meth->point_set_compressed_coordinates == nullptr && !default_oct(group))
    return no_slot();
  if (!tsrl_ec_point_is_compat(point, group))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS);
  if (!default_oct(group))
    return group->meth->point_set_compressed_coordinates(group, point, x, y_bit, ctx);
  if (prime_field(group))
    return tsrl_ec_GFp_simple_set_compressed_coordinates(group, point, x, y_bit, ctx);
  return tsrl_ec_GF2m_simple_set_compressed_coordinates(group, point, x, y_bit, ctx);
}

// The suffix does not restrict the field: the group alone decides which routine runs, here and in
// the GF2m form.
int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                            int y_bit, BN_CTX* ctx) {
  return EC_POINT_set_compressed_coordinates(group, point, x, y_bit, ctx);
}
int EC_POINT_set_compressed_coordinates_GF2m(const EC_GROUP* group, EC_POINT* point,
                                             const BIGNUM* x, int y_bit, BN_CTX* ctx) {
  return EC_POINT_set_compressed_coordinates(group, point, x, y_bit, ctx);
}

size_t EC_POINT_point2oct(const EC_GROUP* group, const EC_POINT* point,
                          point_conversion_form_t form, unsigned char* buf, size_t len,
                          BN_CTX* ctx) {
  if (point == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  if (group->meth->point2oct == nullptr && !default_oct(group)) return no_slot();
  if (!tsrl_ec_point_is_compat(point, group))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS);
  if (!default_oct(group)) return group->meth->point2oct(group, point, form, buf, len, ctx);
  if (prime_field(group)) return tsrl_ec_GFp_simple_point2oct(group, point, form, buf, len, ctx);
  return tsrl_ec_GF2m_simple_point2oct(group, point, form, buf, len, ctx);
}

int EC_POINT_oct2point(const EC_GROUP* group, EC_POINT* point, const unsigned char* buf, size_t len,
                       BN_CTX* ctx) {
  if (group->meth->oct2point == nullptr && !default_oct(group)) return no_slot();
  if (!tsrl_ec_point_is_compat(point, group))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS);
  if (!default_oct(group)) return group->meth->oct2point(group, point, buf, len, ctx);
  if (prime_field(group)) return tsrl_ec_GFp_simple_oct2point(group, point, buf, len, ctx);
  return tsrl_ec_GF2m_simple_oct2point(group, point, buf, len, ctx);
}

// Encodes in two passes: a null buffer asks for the length, then a buffer of exactly that size is
// filled. On success the caller owns *pbuf; on failure 0 is returned and *pbuf is left as it was.
size_t EC_POINT_point2buf(const EC_GROUP* group, const EC_POINT* point,
                          point_conversion_form_t form, unsigned char** pbuf, BN_CTX* ctx) {
  const size_t len = EC_POINT_point2oct(group, point, form, nullptr, 0, nullptr);
  if (len == 0) return 0;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(len));
  if (buf == nullptr) return 0;
  if (EC_POINT_point2oct(group, point, form, buf, len, ctx) == 0) {
    TSRL_free(buf);
    return 0;
  }
  *pbuf = buf;
  return len;
}

char* EC_POINT_point2hex(const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form,
                         BN_CTX* ctx) {
  unsigned char* buf = nullptr;
  const size_t len = EC_POINT_point2buf(group, point, form, &buf, ctx);
  if (len == 0) return nullptr;
  auto release = tsrl::scope_exit([&] { TSRL_free(buf); });
  // Two digits for each byte plus the terminator, with one byte to spare: a 65-byte encoding gives
  // 130 digits in a buffer of 132.
  auto* hex = static_cast<char*>(TSRL_malloc(2 * len + 2));
  if (hex == nullptr) return nullptr;
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < len; ++i) {
    // High nibble first, so the byte 0x4A becomes "4A".
    hex[2 * i] = kDigits[buf[i] >> 4];
    hex[2 * i + 1] = kDigits[buf[i] & 0x0f];
  }
  hex[2 * len] = '\0';
  return hex;
}

EC_POINT* EC_POINT_hex2point(const EC_GROUP* group, const char* hex, EC_POINT* point, BN_CTX* ctx) {
  if (group == nullptr || hex == nullptr) return nullptr;
  // Set only when the point is allocated here, so the failure path frees that one and leaves a
  // caller's point alone.
  EC_POINT* made = nullptr;
  if (point == nullptr) {
    point = made = EC_POINT_new(group);
    if (point == nullptr) return nullptr;
  }
  const size_t cap = std::strlen(hex) / 2;
  // An empty string still asks for one byte, so a null pointer can only mean that the allocation
  // failed.
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(cap > 0 ? cap : 1));
  size_t len = 0;
  const bool ok = buf != nullptr && TESSREL_hexstr2buf_ex(buf, cap, &len, hex, '\0') &&
                  EC_POINT_oct2point(group, point, buf, len, ctx);
  if (buf != nullptr) TSRL_clear_free(buf, cap > 0 ? cap : 1);
  if (!ok) {
    EC_POINT_clear_free(made);
    return nullptr;
  }
  return point;
}

// Reads the encoding as one big-endian integer. The point at infinity encodes as a single zero
// byte and so becomes the number 0, which EC_POINT_bn2point turns back into that byte.
BIGNUM* EC_POINT_point2bn(const EC_GROUP* group, const EC_POINT* point,
                          point_conversion_form_t form, BIGNUM* ret, BN_CTX* ctx) {
  unsigned char* buf = nullptr;
  const size_t len = EC_POINT_point2buf(group, point, form, &buf, ctx);
  if (len == 0) return nullptr;
  ret = BN_bin2bn(buf, static_cast<int>(len), ret);
  TSRL_free(buf);
  return ret;
}

EC_POINT* EC_POINT_bn2point(const EC_GROUP* group, const BIGNUM* bn, EC_POINT* point, BN_CTX* ctx) {
  int len = (BN_num_bits(bn) + 7) / 8;
  // Zero has no significant bytes, yet the decoder needs the one-byte encoding of infinity. No
  // other standard encoding starts with a zero byte, so the byte count taken from the number loses
  // nothing.
  if (len == 0) len = 1;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len)));
  if (buf == nullptr) return nullptr;
  auto release = tsrl::scope_exit([&] { TSRL_free(buf); });
  if (BN_bn2binpad(bn, buf, len) < 0) return nullptr;
  EC_POINT* made = nullptr;
  if (point == nullptr) {
    // As in EC_POINT_hex2point, only a point made here is freed when decoding fails.
    point = made = EC_POINT_new(group);
    if (point == nullptr) return nullptr;
  }
  if (!EC_POINT_oct2point(group, point, buf, static_cast<size_t>(len), ctx)) {
    EC_POINT_clear_free(made);
    return nullptr;
  }
  return point;
}

}  // extern "C"
