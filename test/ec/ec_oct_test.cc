// Point encodings (SEC 1 section 2.3.3 and 2.3.4): the three forms and their round trips on
// every method, the reading rules, and the buffer, hexadecimal and number forms.
#include <cctype>
#include <string>

#include "ec_test_support.h"
#include "support/hex.h"

namespace tsrl::test::ec {
namespace {

using OctTest = EcTest;

// Encodes in two calls: the first, with a null buffer, asks for the length, the second must write
// just that many octets. A failure of either call gives an empty result, so callers check the size
// before they index into it.
Bytes encode(const EC_GROUP* g, const EC_POINT* p, point_conversion_form_t form, BN_CTX* ctx) {
  const size_t len = EC_POINT_point2oct(g, p, form, nullptr, 0, ctx);
  Bytes out(len);
  if (len == 0 || EC_POINT_point2oct(g, p, form, out.data(), out.size(), ctx) != len) return {};
  return out;
}

TEST_F(OctTest, FormsRoundTripOnEveryMethod) {
  const EC_METHOD* (*const methods[])() = {EC_GFp_simple_method, EC_GFp_mont_method,
                                           EC_GFp_nist_method};
  for (const TestCurve* c : kTestCurves) {
    for (auto m : methods) {
      // The NIST method works on its fixed primes, so curves without the nist flag skip it.
      if (m == EC_GFp_nist_method && !c->nist) continue;
      Group g = make_group(*c, m(), ctx());
      ASSERT_TRUE(g);
      // Octets in one field element, rounded up from bits: a 521-bit prime gives (521 + 7) / 8 =
      // 66, hence 67 octets compressed and 133 in the two longer forms.
      const size_t f = (static_cast<size_t>(BN_num_bits(EC_GROUP_get0_field(g.get()))) + 7) / 8;
      Point p(EC_POINT_new(g.get())), back(EC_POINT_new(g.get()));
      for (const char* k : {"1", "2", "3", "123456789"}) {
        Num kn = hex_num(k);
        // The scalar stands in the generator's place and the point and its scalar are null, so p =
        // k G, with k read as hexadecimal.
        ASSERT_EQ(EC_POINT_mul(g.get(), p.get(), kn.get(), nullptr, nullptr, ctx()), 1);
        Num y(BN_new());
        ASSERT_EQ(EC_POINT_get_affine_coordinates(g.get(), p.get(), nullptr, y.get(), ctx()), 1);
        // The parity of y goes into the low bit of the first octet: 2 or 3 for compressed, 6 or 7
        // for hybrid. The uncompressed form carries no parity and is always 4.
        const int odd = BN_is_odd(y.get());
        struct Form {
          point_conversion_form_t form;
          size_t len;
          int first;
        };
        const Form forms[] = {{POINT_CONVERSION_COMPRESSED, 1 + f, 2 + odd},
                              {POINT_CONVERSION_UNCOMPRESSED, 1 + 2 * f, 4},
                              {POINT_CONVERSION_HYBRID, 1 + 2 * f, 6 + odd}};
        for (const Form& form : forms) {
          Bytes b = encode(g.get(), p.get(), form.form, ctx());
          ASSERT_EQ(b.size(), form.len) << c->name;
          EXPECT_EQ(b[0], form.first);
          // No context is passed here, which covers the call without a caller's BN_CTX. The point
          // back is reused, so each decoding must overwrite the one before.
          ASSERT_EQ(EC_POINT_oct2point(g.get(), back.get(), b.data(), b.size(), nullptr), 1)
              << c->name << " " << form.form;
          EXPECT_EQ(EC_POINT_cmp(g.get(), back.get(), p.get(), ctx()), 0);
        }
      }
    }
  }
}

TEST_F(OctTest, PointAtInfinityIsOneZeroOctet) {
  Group g = make_group(kP256, nullptr, ctx());
  Point inf(EC_POINT_new(g.get()));
  for (auto form :
       {POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_UNCOMPRESSED, POINT_CONVERSION_HYBRID}) {
    // A null buffer is a length query and succeeds with 1 whatever the form.
    EXPECT_EQ(EC_POINT_point2oct(g.get(), inf.get(), form, nullptr, 0, ctx()), 1u);
    // Filled with 0xff so that the zero found below must have been written by the call.
    unsigned char b[2] = {0xff, 0xff};
    // A buffer that is present but has length 0 is an error, unlike the null buffer above.
    EXPECT_EQ(EC_POINT_point2oct(g.get(), inf.get(), form, b, 0, ctx()), 0u);
    EXPECT_EQ(last_reason(), EC_R_BUFFER_TOO_SMALL);
    // A buffer longer than needed is accepted; the result is the count written, 1, not the
    // buffer's size.
    ASSERT_EQ(EC_POINT_point2oct(g.get(), inf.get(), form, b, 2, ctx()), 1u);
    EXPECT_EQ(b[0], 0);
  }
  // 5 is none of the three forms 2, 4 and 6. It is refused even for infinity, whose encoding does
  // not depend on the form.
  EXPECT_EQ(EC_POINT_point2oct(g.get(), inf.get(), static_cast<point_conversion_form_t>(5), nullptr,
                               0, ctx()),
            0u);
  EXPECT_EQ(last_reason(), EC_R_INVALID_FORM);
  EXPECT_EQ(EC_POINT_point2oct(g.get(), nullptr, POINT_CONVERSION_COMPRESSED, nullptr, 0, ctx()),
            0u);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
  // Starts from the generator, since a new point is already at infinity and would pass the check
  // without any decoding.
  Point p(EC_POINT_dup(EC_GROUP_get0_generator(g.get()), g.get()));
  const unsigned char zero = 0;
  ASSERT_EQ(EC_POINT_oct2point(g.get(), p.get(), &zero, 1, ctx()), 1);
  EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), p.get()), 1);
  // The number forms: zero is the point at infinity and back.
  Num z(BN_new());
  BN_zero(z.get());
  // With a null target the call creates the point, and the test must free it. The same holds for
  // the number from EC_POINT_point2bn.
  EC_POINT* from_zero = EC_POINT_bn2point(g.get(), z.get(), nullptr, ctx());
  ASSERT_NE(from_zero, nullptr);
  EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), from_zero), 1);
  BIGNUM* back =
      EC_POINT_point2bn(g.get(), from_zero, POINT_CONVERSION_UNCOMPRESSED, nullptr, ctx());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(BN_is_zero(back));
  BN_free(back);
  EC_POINT_free(from_zero);
}

TEST_F(OctTest, ReadingRulesOfSec1) {
  Group g = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(g);
  const EC_POINT* gen = EC_GROUP_get0_generator(g.get());
  const Bytes u = encode(g.get(), gen, POINT_CONVERSION_UNCOMPRESSED, ctx());
  const Bytes c = encode(g.get(), gen, POINT_CONVERSION_COMPRESSED, ctx());
  const Bytes h = encode(g.get(), gen, POINT_CONVERSION_HYBRID, ctx());
  // One form octet and two coordinates of 32 octets: x starts at offset 1, y at offset 33.
  ASSERT_EQ(u.size(), 65u);
  Bytes p_bytes = from_hex(kP256.p);
  // The three helpers take their input by value, so u, c and h stay intact for the later cases.
  auto with_first = [](Bytes b, unsigned char first) {
    b[0] = first;
    return b;
  };
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  // Overwrites octets from position at without changing the length; the loop stops at the end of b
  // if part is longer.
  auto splice = [](Bytes b, size_t at, const Bytes& part) {
    for (size_t i = 0; i < part.size() && at + i < b.size(); ++i) b[at + i] = part[i];
    return b;
  };
  // Coordinates must be below p. The value p is congruent to 0, so a reader that merely reduced it
  // would give one point several encodings.
  const Bytes x_is_p = splice(c, 1, p_bytes);
  const Bytes y_is_p = splice(u, 33, p_bytes);
  Bytes off_curve = u;
  // Flips the low bit of y. The form and length remain valid and the curve equation is what fails.
  off_curve[64] ^= 1;
  // x = 1 gives x^3 - 3x + b = b - 2, a non-residue modulo p (checked below).
  Bytes non_square(33, 0);
  non_square[0] = 2;
  non_square[32] = 1;
  struct Case {
    const char* name;
    Bytes in;
    int reason;
  };
  // Each case breaks one rule, so the reason shows which check refused it. 5 and 1 are the
  // uncompressed and infinity octets with the parity bit set, which neither form allows; 8 is no
  // form at all. Lengths must match exactly, one octet less or more being refused.
  const Case cases[] = {
      {"empty", {}, EC_R_BUFFER_TOO_SMALL},
      {"first byte 0x05", with_first(u, 5), EC_R_INVALID_ENCODING},
      {"first byte 0x01", Bytes{1}, EC_R_INVALID_ENCODING},
      {"first byte 0x08", with_first(u, 8), EC_R_INVALID_ENCODING},
      {"0x00 and more", Bytes{0, 0}, EC_R_INVALID_ENCODING},
      {"uncompressed short", cut(u, 64), EC_R_INVALID_ENCODING},
      {"compressed long",
       [&] {
         Bytes b = c;
         b.push_back(0);
         return b;
       }(),
       EC_R_INVALID_ENCODING},
      {"x = p", x_is_p, EC_R_INVALID_ENCODING},
      {"y = p", y_is_p, EC_R_INVALID_ENCODING},
      {"hybrid parity flipped", with_first(h, static_cast<unsigned char>(h[0] ^ 1)),
       EC_R_INVALID_ENCODING},
      {"off the curve", off_curve, EC_R_POINT_IS_NOT_ON_CURVE},
      {"x without a root", non_square, EC_R_INVALID_COMPRESSED_POINT},
  };
  Point p(EC_POINT_new(g.get()));
  for (const Case& cs : cases) {
    EXPECT_EQ(EC_POINT_oct2point(g.get(), p.get(), cs.in.data(), cs.in.size(), ctx()), 0)
        << cs.name;
    // The number library's "not a square" is replaced, not left beneath.
    const unsigned long first = ERR_peek_error();
    EXPECT_EQ(last_reason(), cs.reason) << cs.name;
    if (cs.reason == EC_R_INVALID_COMPRESSED_POINT) {
      EXPECT_EQ(ERR_GET_LIB(first), ERR_LIB_EC);
    }
  }
  Num pn = hex_num(kP256.p), rhs(BN_new()), t(BN_new());
  Num b = hex_num(kP256.b), two = hex_num("2");
  // Proves the premise of the non_square case: a Kronecker symbol of -1 for b - 2 means that no y
  // exists for x = 1.
  ASSERT_TRUE(BN_mod_sub(rhs.get(), b.get(), two.get(), pn.get(), ctx()));
  EXPECT_EQ(BN_kronecker(rhs.get(), pn.get(), ctx()), -1);
}

TEST_F(OctTest, CompressionOfARootZero) {
  // y^2 = x^3 + x + 2 over GF(23) has the root x = 22 with y = 0.
  Group g(EC_GROUP_new(EC_GFp_mont_method()));
  // hex_num reads hexadecimal: "17" is 23 and "16" is 22.
  Num p = hex_num("17"), a = hex_num("1"), b = hex_num("2"), x = hex_num("16"), y(BN_new());
  ASSERT_EQ(EC_GROUP_set_curve(g.get(), p.get(), a.get(), b.get(), ctx()), 1);
  Point pt(EC_POINT_new(g.get()));
  // y = 0 is even, so parity bit 0 selects it.
  ASSERT_EQ(EC_POINT_set_compressed_coordinates(g.get(), pt.get(), x.get(), 0, ctx()), 1);
  ASSERT_EQ(EC_POINT_get_affine_coordinates(g.get(), pt.get(), nullptr, y.get(), ctx()), 1);
  EXPECT_TRUE(BN_is_zero(y.get()));
  // Zero is its own negative, so there is no second, odd root for parity bit 1 to choose, and the
  // request must fail.
  EXPECT_EQ(EC_POINT_set_compressed_coordinates(g.get(), pt.get(), x.get(), 1, ctx()), 0);
  // (22 | 23) = (-1 | 23) = -1, since 23 = 3 mod 4.
  EXPECT_EQ(last_reason(), EC_R_INVALID_COMPRESSED_POINT);
}

TEST_F(OctTest, HexAndBufferForms) {
  Group g = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(g);
  const EC_POINT* gen = EC_GROUP_get0_generator(g.get());
  char* hexs = EC_POINT_point2hex(g.get(), gen, POINT_CONVERSION_UNCOMPRESSED, ctx());
  ASSERT_NE(hexs, nullptr);
  EXPECT_EQ(std::string(hexs), std::string("04") + kP256.x + kP256.y);
  EC_POINT* back = EC_POINT_hex2point(g.get(), hexs, nullptr, ctx());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EC_POINT_cmp(g.get(), back, gen, ctx()), 0);
  // Lower case is read too; an odd digit count or a separator is not.
  std::string lower(hexs);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // With a target given, the result is that same pointer, so back remains the one object to free.
  EXPECT_EQ(EC_POINT_hex2point(g.get(), lower.c_str(), back, ctx()), back);
  // Dropping the first of 130 digits leaves 129, which cannot be split into octets.
  EXPECT_EQ(EC_POINT_hex2point(g.get(), lower.substr(1).c_str(), nullptr, ctx()), nullptr);
  EXPECT_EQ(EC_POINT_hex2point(g.get(), ("04:" + lower.substr(2)).c_str(), nullptr, ctx()),
            nullptr);
  // The refused strings are not checked for a reason, so the queue is emptied before the next
  // calls.
  ERR_clear_error();
  CRYPTO_free(hexs, __FILE__, __LINE__);
  unsigned char* buf = nullptr;
  // The call allocates the buffer and stores it in buf; the test releases it with CRYPTO_free at
  // the end.
  const size_t n = EC_POINT_point2buf(g.get(), gen, POINT_CONVERSION_COMPRESSED, &buf, ctx());
  ASSERT_EQ(n, 33u);
  BIGNUM* num = EC_POINT_point2bn(g.get(), gen, POINT_CONVERSION_COMPRESSED, nullptr, ctx());
  ASSERT_NE(num, nullptr);
  // The number is the encoding read as a big-endian integer. The first octet is 2 or 3, not zero,
  // so no leading octet is lost and the digits match.
  EXPECT_EQ(hex(num), to_hex(Bytes(buf, buf + n), true));
  EC_POINT* from_num = EC_POINT_bn2point(g.get(), num, nullptr, ctx());
  ASSERT_NE(from_num, nullptr);
  EXPECT_EQ(EC_POINT_cmp(g.get(), from_num, gen, ctx()), 0);
  EC_POINT_free(from_num);
  BN_free(num);
  CRYPTO_free(buf, __FILE__, __LINE__);
  EC_POINT_free(back);
}

}  // namespace
}  // namespace tsrl::test::ec
