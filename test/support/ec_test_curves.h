// Prime curves typed from their standards, as explicit parameters for groups built with the
// public constructors: P-256, P-384, P-521 (FIPS 186-4 appendix D.1.2, SEC 2 section 2.4),
// secp256k1 (SEC 2 section 2.4.1) and brainpoolP256r1 (RFC 5639 section 3.4).
#pragma once

#include <memory>
#include <string>

#include "tessrel/bn.h"
#include "tessrel/ec.h"

namespace tsrl::test::ec {

// One curve y^2 = x^3 + ax + b over the integers modulo p. The numbers are hexadecimal text
// without a prefix, in the form hex_num parses; adjacent literals in the longer entries join into
// one number. The strings are literals, so nothing here is owned or freed.
struct TestCurve {
  const char* name;
  const char* p;
  // For the three NIST curves this is p - 3, which is why it differs from p only in the last digit
  // (F becomes C).
  const char* a;
  const char* b;
  const char* x;  // the generator
  const char* y;
  const char* n;  // its order
  // It is 1 for every curve below, so the generator's order n is also the number of points on the
  // curve.
  const char* h;  // the cofactor
  // make_group does not read this; a caller that passes the NIST method has to test it first.
  bool nist;      // one of the primes of the NIST method
};

inline constexpr TestCurve kP256 = {
    "P-256",
    "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
    "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
    "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
    "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
    "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
    "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551",
    "1",
    true,
};

inline constexpr TestCurve kP384 = {
    "P-384",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFF"
    "FFFF",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFF"
    "FFFC",
    "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC"
    "2AEF",
    "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E387276"
    "0AB7",
    "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA"
    "0E5F",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC5"
    "2973",
    "1",
    true,
};

// The field has 521 bits, 65 whole bytes and one bit more, so p starts with the byte 01. Leading
// zeros, as in b and the coordinates, do not change the parsed value.
inline constexpr TestCurve kP521 = {
    "P-521",
    "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
    "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC",
    "0051953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF109E156193951EC7E937B1652C0BD"
    "3BB1BF073573DF883D2C34F1EF451FD46B503F00",
    "00C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D3DBAA14B5E77EFE75928FE1DC127"
    "A2FFA8DE3348B3C1856A429BF97E7E31C2E5BD66",
    "011839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E662C97EE72995EF42640C550B901"
    "3FAD0761353C7086A272C24088BE94769FD16650",
    "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA51868783BF2F966B7FCC0148F"
    "709A5D03BB5C9B8899C47AEBB6FB71E91386409",
    "1",
    true,
};

// With a = 0 the curve is y^2 = x^3 + 7, so shortcuts in point doubling that assume a = p - 3 do
// not apply to it.
inline constexpr TestCurve kSecp256k1 = {
    "secp256k1",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F",
    "0",
    "7",
    "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798",
    "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141",
    "1",
    false,
};

// Here a is neither 0 nor p - 3, so this entry needs the general doubling formula. Note that p and
// n share their first 31 digits and then part (2 against 1), which makes them easy to mix up.
inline constexpr TestCurve kBrainpoolP256r1 = {
    "brainpoolP256r1",
    "A9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5377",
    "7D5A0975FC2C3057EEF67530417AFFE7FB8055C126DC5C6CE94A4B44F330B5D9",
    "26DC5C6CE94A4B44F330B5D9BBD77CBF958416295CF7E1CE6BCCDC18FF8C07B6",
    "8BD2AEB9CB7E57CB2C4B482FFC81B7AFB9DE27E1E3BD23C23A4453BD9ACE3262",
    "547EF835C3DAC4FD97F8461A14611DC9C27745132DED8E545C1D54C72F046997",
    "A9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7",
    "1",
    false,
};

// A loop over this table sees only the curves listed in it, so a new curve must be added here as
// well as defined above.
inline constexpr const TestCurve* kTestCurves[] = {&kP256, &kP384, &kP521, &kSecp256k1,
                                                   &kBrainpoolP256r1};

// Library objects must go back through the library's own free functions, not delete; these
// deleters let make_group return early at any step without leaking.
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;
struct NumFree {
  void operator()(BIGNUM* a) const { BN_free(a); }
};
using Num = std::unique_ptr<BIGNUM, NumFree>;

// The pointer starts as null so that BN_hex2bn allocates the number. The call returns the count of
// digits parsed and 0 on failure, so the text "0" (secp256k1's a) counts as a success with value
// zero.
inline Num hex_num(const char* hex) {
  BIGNUM* a = nullptr;
  if (BN_hex2bn(&a, hex) == 0) return Num();
  return Num(a);
}

// The curve on the given method (null: the Montgomery method through EC_GROUP_new_curve_GFp),
// with its generator, order and cofactor; null when any step fails.
inline Group make_group(const TestCurve& c, const EC_METHOD* meth = nullptr,
                        BN_CTX* ctx = nullptr) {
  Num p = hex_num(c.p), a = hex_num(c.a), b = hex_num(c.b), x = hex_num(c.x), y = hex_num(c.y),
      n = hex_num(c.n), h = hex_num(c.h);
  // One test covers all seven numbers; those that did parse are released by their Num owners on
  // return.
  if (!p || !a || !b || !x || !y || !n || !h) return Group();
  // The two constructors leave different states: EC_GROUP_new_curve_GFp already has p, a and b,
  // while EC_GROUP_new knows only its method and gets the curve in the next step. That must happen
  // before the generator's coordinates are set, as they have meaning only on a known curve.
  Group g(meth == nullptr ? EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx)
                          : EC_GROUP_new(meth));
  if (!g) return g;
  if (meth != nullptr && !EC_GROUP_set_curve(g.get(), p.get(), a.get(), b.get(), ctx))
    return Group();
  Point gen(EC_POINT_new(g.get()));
  // gen is tested first, so the later calls never see a null point. The point and the numbers are
  // freed when this function returns while the group lives on, so the group must keep copies of
  // its own.
  if (!gen || !EC_POINT_set_affine_coordinates(g.get(), gen.get(), x.get(), y.get(), ctx) ||
      !EC_GROUP_set_generator(g.get(), gen.get(), n.get(), h.get()))
    return Group();
  return g;
}

}  // namespace tsrl::test::ec
