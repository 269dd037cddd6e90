// Groups and keys as parameter arrays, the group checks over a table of bad groups, the key
// check over a table of bad keys, key copies by selection and the name tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "crypto/ec/ec_local.h"
#include "internal/ec_backend.h"
#include "support/alloc_sweep.h"
#include "support/ec_test_curves.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/param_build.h"

namespace tsrl::test {
namespace {

// One deleter with an overload per type, so that every alias below shares it and the pointer's
// type picks the free function. A unique_ptr does not call its deleter on null, so an empty handle
// frees nothing.
struct Free {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  void operator()(BIGNUM* a) const { BN_free(a); }
  void operator()(TSRL_PARAM* p) const { TSRL_PARAM_free(p); }
  void operator()(TSRL_PARAM_BLD* b) const { TSRL_PARAM_BLD_free(b); }
};
using Key = std::unique_ptr<EC_KEY, Free>;
using Group = std::unique_ptr<EC_GROUP, Free>;
using Point = std::unique_ptr<EC_POINT, Free>;
using Num = std::unique_ptr<BIGNUM, Free>;
using Params = std::unique_ptr<TSRL_PARAM, Free>;
using Builder = std::unique_ptr<TSRL_PARAM_BLD, Free>;

// Numbers in the form that EC_GROUP_get_curve_name reports. The tests below use 0 for a group that
// has no curve name.
constexpr int kNidP256 = 415;
constexpr int kNidSecp256k1 = 714;

// The pointer starts null so that the parser allocates the number, which the returned handle then
// owns. Text that cannot be parsed gives an empty handle.
Num hex_num(const char* hex) {
  BIGNUM* a = nullptr;
  return BN_hex2bn(&a, hex) != 0 ? Num(a) : Num();
}

class EcParamsTest : public OpenerTest {
 protected:
  // The queue is emptied after the base fixture is up, so errors raised during its set-up cannot
  // be mistaken for those of the test.
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
  }
  // The reverse of SetUp: the queue is emptied while the base fixture still stands.
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Returns the newest error's reason, or 0 for an empty queue. It clears the whole queue as it
  // reads, so a second call in a row gives 0. Call it straight after the call under test, and
  // print any error text before it.
  static int last_reason() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return e == 0 ? 0 : ERR_GET_REASON(e);
  }
};

// The explicit P-256 values (FIPS 186-4 D.1.2.3) as a parameter array.
Params p256_explicit(const char* field_type = "prime-field", const char* encoding = nullptr,
                     const char* order_hex = ec::kP256.n) {
  // The numbers and the generator bytes stay in scope until the array is built in the last
  // statement. The array holds no cofactor and no seed.
  Builder bld(TSRL_PARAM_BLD_new());
  Num p = hex_num(ec::kP256.p), a = hex_num(ec::kP256.a), b = hex_num(ec::kP256.b);
  Num n = hex_num(order_hex);
  // An uncompressed point is the byte 04 followed by x and y, here 1 + 32 + 32 = 65 bytes. The
  // loop below reads 130 hex digits, so the two coordinates must supply 128 between them, leading
  // zeros included.
  const std::string gen = std::string("04") + ec::kP256.x + ec::kP256.y;
  unsigned char g[65];
  // Byte i comes from digits 2i and 2i + 1: i = 0 reads "04" and i = 1 reads the first two digits
  // of x.
  for (size_t i = 0; i < 65; ++i)
    g[i] = static_cast<unsigned char>(std::stoi(gen.substr(2 * i, 2), nullptr, 16));
  // The pushes stop at the first failure, and the caller then gets an empty handle, which it can
  // test before using the array.
  if (!TSRL_PARAM_BLD_push_utf8_string(bld.get(), "field-type", field_type, 0) ||
      !TSRL_PARAM_BLD_push_BN(bld.get(), "p", p.get()) ||
      !TSRL_PARAM_BLD_push_BN(bld.get(), "a", a.get()) ||
      !TSRL_PARAM_BLD_push_BN(bld.get(), "b", b.get()) ||
      !TSRL_PARAM_BLD_push_BN(bld.get(), "order", n.get()) ||
      !TSRL_PARAM_BLD_push_octet_string(bld.get(), "generator", g, sizeof(g)))
    return Params();
  // The entry is left out altogether when no encoding is given, so callers can also test how a
  // group is read without it.
  if (encoding != nullptr && !TSRL_PARAM_BLD_push_utf8_string(bld.get(), "encoding", encoding, 0))
    return Params();
  return Params(TSRL_PARAM_BLD_to_param(bld.get()));
}

TEST_F(EcParamsTest, GroupFromNamedAndExplicitParameters) {
  // No count is passed with the array, so the closing entry is what ends it.
  const TSRL_PARAM named[] = {
      TSRL_PARAM_construct_utf8_string("group", const_cast<char*>("P-256"), 0),
      TSRL_PARAM_construct_end()};
  Group g(EC_GROUP_new_from_params(named, nullptr, nullptr));
  ASSERT_TRUE(g);
  EXPECT_EQ(EC_GROUP_get_curve_name(g.get()), kNidP256);

  Params expl = p256_explicit();
  ASSERT_TRUE(expl);
  Group e(EC_GROUP_new_from_params(expl.get(), nullptr, nullptr));
  ASSERT_TRUE(e);
  // The array has no "group" entry, so this name can only come from matching the values against
  // the built-in curves. The explicit flag checked next stays set in spite of the match, so the
  // group still remembers how it is to be written.
  EXPECT_EQ(EC_GROUP_get_curve_name(e.get()), kNidP256);
  EXPECT_EQ(EC_GROUP_get_asn1_flag(e.get()), TSRL_EC_EXPLICIT_CURVE);
  EXPECT_EQ(e->decoded_from_explicit_params, 1);
  // No seed was in the array, so the group must not report one, even though its values were
  // matched to a named curve.
  EXPECT_EQ(EC_GROUP_get_seed_len(e.get()), 0u);

  // Field type in capitals is accepted.
  Params caps = p256_explicit("PRIME-FIELD");
  // The temporary handle is tested as a bool and frees the group at the end of the statement.
  EXPECT_TRUE(Group(EC_GROUP_new_from_params(caps.get(), nullptr, nullptr)));
  Params other = p256_explicit("odd-field");
  EXPECT_FALSE(Group(EC_GROUP_new_from_params(other.get(), nullptr, nullptr)));
  EXPECT_EQ(last_reason(), EC_R_UNSUPPORTED_FIELD);

  // Values of no built-in curve (the order changed) cannot be called a named curve.
  const char* odd_order = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632553";
  // The order ends in 2553 where P-256's ends in 2551, so it is larger by 2 and the values match
  // no built-in curve. Asking for the named encoding then has no name to refer to, and the array
  // is refused.
  Params odd_named = p256_explicit("prime-field", "named_curve", odd_order);
  EXPECT_FALSE(Group(EC_GROUP_new_from_params(odd_named.get(), nullptr, nullptr)));
  EXPECT_EQ(last_reason(), EC_R_INVALID_ENCODING);
  // The same values are accepted once the encoding is explicit. Building a group does not prove
  // that the generator has the stated order; GroupCheckOverBadGroups expects EC_GROUP_check to
  // find that out.
  Params odd = p256_explicit("prime-field", "explicit", odd_order);
  Group og(EC_GROUP_new_from_params(odd.get(), nullptr, nullptr));
  ASSERT_TRUE(og);
  EXPECT_EQ(EC_GROUP_get_curve_name(og.get()), 0);
}

TEST_F(EcParamsTest, PrimeOf662BitsIsTooLarge) {
  Builder bld(TSRL_PARAM_BLD_new());
  Num p(BN_new());
  // Bit 661 is the top bit, counted from 0, so 2^661 + 1 is 662 bits long. Adding 1 makes the
  // number odd, as a field prime of this size would be.
  ASSERT_TRUE(BN_set_bit(p.get(), 661) && BN_add_word(p.get(), 1));
  Num one(BN_new());
  ASSERT_TRUE(BN_set_word(one.get(), 1));
  // Neither order nor generator is pushed. The reason expected below therefore also shows that the
  // size of the prime is judged before those entries are missed.
  ASSERT_TRUE(TSRL_PARAM_BLD_push_utf8_string(bld.get(), "field-type", "prime-field", 0));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "p", p.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "a", one.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "b", one.get()));
  Params params(TSRL_PARAM_BLD_to_param(bld.get()));
  EXPECT_FALSE(Group(EC_GROUP_new_from_params(params.get(), nullptr, nullptr)));
  EXPECT_EQ(last_reason(), EC_R_FIELD_TOO_LARGE);
}

TEST_F(EcParamsTest, GroupExportNamedAndExplicit) {
  Group g(EC_GROUP_new_by_curve_name(kNidP256));
  Params out(EC_GROUP_to_params(g.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(out);
  const char* name = nullptr;
  ASSERT_TRUE(TSRL_PARAM_get_utf8_string_ptr(TSRL_PARAM_locate_const(out.get(), "group"), &name));
  // The export uses the short name, although "P-256" is accepted as a name on input.
  EXPECT_STREQ(name, "prime256v1");
  // A named group is exported by its name alone when the library builds the array itself; the
  // values appear only on request, as in the next step.
  EXPECT_EQ(TSRL_PARAM_locate_const(out.get(), "p"), nullptr);
  EXPECT_EQ(TSRL_PARAM_locate_const(out.get(), "seed"), nullptr);

  // An array that asks for "p" and "group" gets both.
  char group_buf[32] = {};
  // P-256's prime takes 32 bytes, so 40 leave room to spare.
  unsigned char p_buf[40] = {};
  char form_buf[16] = {};
  // Here the caller makes the array: each entry names a wanted value and supplies the buffer that
  // receives it.
  TSRL_PARAM ask[] = {TSRL_PARAM_construct_utf8_string("group", group_buf, sizeof(group_buf)),
                      TSRL_PARAM_construct_BN("p", p_buf, sizeof(p_buf)),
                      TSRL_PARAM_construct_utf8_string("point-format", form_buf, sizeof(form_buf)),
                      TSRL_PARAM_construct_end()};
  // Receives a buffer that the callee may allocate for the generator. It starts null and is freed
  // here after the call, whether or not it was filled.
  unsigned char* gen = nullptr;
  BN_CTX* ctx = BN_CTX_new();
  // The builder argument is null and the array is given, so the values go straight into the
  // entries of ask.
  EXPECT_EQ(tsrl_ec_group_todata(g.get(), nullptr, ask, nullptr, nullptr, ctx, &gen), 1);
  BN_CTX_free(ctx);
  CRYPTO_free(gen, __FILE__, __LINE__);
  EXPECT_STREQ(group_buf, "prime256v1");
  EXPECT_STREQ(form_buf, "uncompressed");
  BIGNUM* p = nullptr;
  // Index 1 is the "p" entry. The number is allocated by the call because p starts null, and is
  // freed below.
  ASSERT_TRUE(TSRL_PARAM_get_BN(&ask[1], &p));
  EXPECT_EQ(BN_cmp(p, hex_num(ec::kP256.p).get()), 0);
  BN_free(p);

  // An explicit group exports its values and reads back as the curve.
  Params expl = p256_explicit();
  Group e(EC_GROUP_new_from_params(expl.get(), nullptr, nullptr));
  // Reading the values gave this group P-256's name. Without clearing it the export would have a
  // name to write, and the value path would not be tested.
  EC_GROUP_set_curve_name(e.get(), 0);
  Params eout(EC_GROUP_to_params(e.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(eout);
  EXPECT_EQ(TSRL_PARAM_locate_const(eout.get(), "group"), nullptr);
  EXPECT_NE(TSRL_PARAM_locate_const(eout.get(), "generator"), nullptr);
  Group again(EC_GROUP_new_from_params(eout.get(), nullptr, nullptr));
  // The error is only peeked at, so the message does not disturb the queue.
  ASSERT_TRUE(again) << ERR_reason_error_string(ERR_peek_last_error());
  // The name was cleared before the export, so it has been found again from the values.
  EXPECT_EQ(EC_GROUP_get_curve_name(again.get()), kNidP256);
}

TEST_F(EcParamsTest, SetParamsChangesFormEncodingAndSeed) {
  Group g(EC_GROUP_new_by_curve_name(kNidP256));
  unsigned char seed[3] = {1, 2, 3};
  // One call changes three independent settings. The capitals show that the form's name is matched
  // without regard to case.
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("point-format", const_cast<char*>("COMPRESSED"), 0),
      TSRL_PARAM_construct_utf8_string("encoding", const_cast<char*>("explicit"), 0),
      TSRL_PARAM_construct_octet_string("seed", seed, sizeof(seed)), TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_ec_group_set_params(g.get(), params), 1);
  EXPECT_EQ(EC_GROUP_get_point_conversion_form(g.get()), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(EC_GROUP_get_asn1_flag(g.get()), TSRL_EC_EXPLICIT_CURVE);
  EXPECT_EQ(EC_GROUP_get_seed_len(g.get()), 3u);
  // An unknown form must make the whole call fail with 0 and leave its own reason in the queue.
  const TSRL_PARAM bad[] = {
      TSRL_PARAM_construct_utf8_string("point-format", const_cast<char*>("sideways"), 0),
      TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_ec_group_set_params(g.get(), bad), 0);
  EXPECT_EQ(last_reason(), EC_R_INVALID_FORM);
}

// A group made from P-256's values with one of them spoiled.
struct BadGroup {
  const char* name;
  // Hex digits, like the three fields that follow. The prime and the coefficient a are not part of
  // a case; they stay P-256's throughout.
  const char* b;
  const char* gx;
  const char* gy;
  const char* order;
  // The expected reason, or 0 for a group that must pass. The 0 is also what last_reason returns
  // for an empty queue, so one comparison serves both outcomes.
  int reason;
};

TEST_F(EcParamsTest, GroupCheckOverBadGroups) {
  const auto& c = ec::kP256;
  // With a = -3 and b = 2 the discriminant term 4a^3 + 27b^2 is -108 + 108 = 0. The generator (1,
  // 0) does lie on that curve, since 1 - 3 + 2 = 0, so only the discriminant is at fault. The
  // point (0, 2) would need b = 4. The last order is P-256's plus 2, so multiplying the generator
  // by it does not give infinity.
  const BadGroup cases[] = {
      {"valid", c.b, c.x, c.y, c.n, 0},
      {"a = -3, b = 2: zero discriminant", "2", "1", "0", c.n, EC_R_DISCRIMINANT_IS_ZERO},
      {"generator off the curve", c.b, "0", "2", c.n, EC_R_POINT_IS_NOT_ON_CURVE},
      {"generator without the stated order", c.b, c.x, c.y,
       "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632553",
       EC_R_INVALID_GROUP_ORDER},
  };
  for (const BadGroup& bg : cases) {
    SCOPED_TRACE(bg.name);
    Num p = hex_num(c.p), a = hex_num(c.a), b = hex_num(bg.b);
    Group g(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr));
    // Even the curve with a zero discriminant must be built without complaint, because it is
    // EC_GROUP_check that has to reject it.
    ASSERT_TRUE(g);
    Point gen(EC_POINT_new(g.get()));
    Num x = hex_num(bg.gx), y = hex_num(bg.gy), n = hex_num(bg.order), h = hex_num("1");
    // The coordinates are set in projective form, so that a point off the curve is kept.
    Num one = hex_num("1");
    // With Z = 1 the projective X and Y equal the affine x and y, so the table can hold plain
    // coordinates.
    ASSERT_TRUE(EC_POINT_set_Jprojective_coordinates_GFp(g.get(), gen.get(), x.get(), y.get(),
                                                         one.get(), nullptr));
    ASSERT_TRUE(EC_GROUP_set_generator(g.get(), gen.get(), n.get(), h.get()));
    // Errors from the set-up are dropped, so the reason read below belongs to the check alone.
    ERR_clear_error();
    EXPECT_EQ(EC_GROUP_check(g.get(), nullptr), bg.reason == 0 ? 1 : 0);
    EXPECT_EQ(last_reason(), bg.reason);
  }
  // A null group is answered with 0 like a bad one.
  EXPECT_EQ(EC_GROUP_check(nullptr, nullptr), 0);
}

TEST_F(EcParamsTest, NamedCurveCheck) {
  Group k1(EC_GROUP_new_by_curve_name(kNidSecp256k1));
  Group p256(EC_GROUP_new_by_curve_name(kNidP256));
  // The second argument limits the answer to NIST curves. secp256k1 is not one of them, so it is
  // found with 0 and refused with 1, while P-256 passes under the limit.
  EXPECT_EQ(EC_GROUP_check_named_curve(k1.get(), 0, nullptr), kNidSecp256k1);
  EXPECT_EQ(EC_GROUP_check_named_curve(k1.get(), 1, nullptr), 0);
  EXPECT_EQ(EC_GROUP_check_named_curve(p256.get(), 1, nullptr), kNidP256);
  Params expl = p256_explicit();
  Group e(EC_GROUP_new_from_params(expl.get(), nullptr, nullptr));
  // With the name gone, the check can only succeed by comparing values with the built-in curves.
  EC_GROUP_set_curve_name(e.get(), 0);
  EXPECT_EQ(EC_GROUP_check_named_curve(e.get(), 1, nullptr), kNidP256);
}

// Builds a whole key pair from a chosen private scalar, so that tests have fixed keys with a
// matching public point. Gives an empty handle if a step fails.
Key p256_key(const char* d_hex) {
  Key k(EC_KEY_new_by_curve_name(kNidP256));
  Num d = hex_num(d_hex);
  if (!EC_KEY_set_private_key(k.get(), d.get())) return Key();
  Point q(EC_POINT_new(EC_KEY_get0_group(k.get())));
  // The scalar is passed in the generator's place and the other point and scalar are null, so the
  // result is d times the generator.
  if (!EC_POINT_mul(EC_KEY_get0_group(k.get()), q.get(), d.get(), nullptr, nullptr, nullptr) ||
      !EC_KEY_set_public_key(k.get(), q.get()))
    return Key();
  return k;
}

TEST_F(EcParamsTest, KeyCheckOverBadKeys) {
  struct Case {
    const char* name;
    // Damages a valid key in place. A plain function pointer is enough because the lambdas in the
    // table capture nothing.
    void (*spoil)(EC_KEY*);
    int reason;
  };
  // Each case breaks one property and leaves the others as they were. Adding 1 to the scalar keeps
  // it in range but parts it from the public point, while a scalar equal to the order is outside 1
  // to n - 1.
  const Case cases[] = {
      {"valid", [](EC_KEY*) {}, 0},
      {"public point off the curve",
       [](EC_KEY* k) {
         // The point (1, 2) would need 4 = 1 - 3 + b, that is b = 6, which is not P-256's b. Z = 1
         // makes these the affine coordinates.
         Num one = hex_num("1"), two = hex_num("2");
         ASSERT_TRUE(EC_POINT_set_Jprojective_coordinates_GFp(k->group, k->pub_key, one.get(),
                                                              two.get(), one.get(), nullptr));
       },
       EC_R_POINT_IS_NOT_ON_CURVE},
      {"public point at infinity",
       [](EC_KEY* k) { ASSERT_TRUE(EC_POINT_set_to_infinity(k->group, k->pub_key)); },
       EC_R_POINT_AT_INFINITY},
      {"private scalar not the public point's",
       [](EC_KEY* k) { ASSERT_TRUE(BN_add_word(k->priv_key, 1)); }, EC_R_INVALID_PRIVATE_KEY},
      {"private scalar equal to the order",
       [](EC_KEY* k) { ASSERT_TRUE(BN_copy(k->priv_key, EC_GROUP_get0_order(k->group))); },
       EC_R_INVALID_PRIVATE_KEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh key for every case, because spoil changes it in place.
    Key k = p256_key("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    ASSERT_TRUE(k);
    // A failed ASSERT inside spoil leaves only the lambda, so the checks below still run for that
    // case.
    c.spoil(k.get());
    EXPECT_EQ(EC_KEY_check_key(k.get()), c.reason == 0 ? 1 : 0);
    EXPECT_EQ(last_reason(), c.reason);
  }
}

TEST_F(EcParamsTest, KeyFromDataAndOtherSettings) {
  Key k(EC_KEY_new_by_curve_name(kNidP256));
  // With the scalar 1 the public point is the generator itself, which makes the pair easy to state
  // in the array.
  Key src = p256_key("01");
  unsigned char* pub = nullptr;
  const size_t pub_len = EC_KEY_key2buf(src.get(), POINT_CONVERSION_COMPRESSED, &pub, nullptr);
  // A compressed point is one form byte and the 32 bytes of x.
  ASSERT_EQ(pub_len, 33u);
  // A number of one byte reads the same in either byte order.
  unsigned char one = 1;
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("pub", pub, pub_len),
                               TSRL_PARAM_construct_BN("priv", &one, 1),
                               TSRL_PARAM_construct_end()};
  // The last argument says whether the private scalar is wanted. With 0 the "priv" entry is passed
  // over though it is present, and with 1 the same array fills it in.
  EXPECT_EQ(tsrl_ec_key_fromdata(k.get(), params, 0), 1);
  EXPECT_EQ(EC_KEY_get0_private_key(k.get()), nullptr);
  EXPECT_EQ(tsrl_ec_key_fromdata(k.get(), params, 1), 1);
  EXPECT_TRUE(BN_is_one(EC_KEY_get0_private_key(k.get())));
  EXPECT_EQ(EC_KEY_check_key(k.get()), 1);
  CRYPTO_free(pub, __FILE__, __LINE__);

  int zero = 0;
  // The integer entry holds the address of zero, so that variable must outlive the call.
  const TSRL_PARAM other[] = {
      TSRL_PARAM_construct_int("include-public", &zero),
      TSRL_PARAM_construct_utf8_string("point-format", const_cast<char*>("Hybrid"), 0),
      TSRL_PARAM_construct_utf8_string("group-check", const_cast<char*>("named-nist"), 0),
      TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_ec_key_otherparams_fromdata(k.get(), other), 1);
  // The flag is the opposite of the parameter: "include-public" set to 0 turns the no-public-key
  // bit on. The unsigned constant keeps both sides of the comparison of one signedness.
  EXPECT_EQ(EC_KEY_get_enc_flags(k.get()) & EC_PKEY_NO_PUBKEY, unsigned{EC_PKEY_NO_PUBKEY});
  EXPECT_EQ(EC_KEY_get_conv_form(k.get()), POINT_CONVERSION_HYBRID);
  // The group check kind is kept in a few bits of the key's flags, so the mask must come first.
  EXPECT_EQ(EC_KEY_get_flags(k.get()) & kEcFlagCheckGroupMask, kEcFlagCheckNamedNist);
  const TSRL_PARAM bad[] = {
      TSRL_PARAM_construct_utf8_string("point-format", const_cast<char*>("flat"), 0),
      TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_ec_key_otherparams_fromdata(k.get(), bad), 0);
  EXPECT_EQ(last_reason(), EC_R_INVALID_FORM);
}

TEST_F(EcParamsTest, CofactorModeAndNames) {
  Key k(EC_KEY_new_by_curve_name(kNidP256));
  // Flags and change count are saved here to show later that a call which succeeded changed
  // nothing.
  const int flags = EC_KEY_get_flags(k.get());
  const int changes = k->dirty_cnt;
  // Modes are 0 and 1 here, so 2 is refused.
  EXPECT_EQ(tsrl_ec_set_ecdh_cofactor_mode(k.get(), 2), 0);
  // P-256's cofactor is 1, so multiplying by it has no effect. The call reports success but leaves
  // the flags and the change count alone.
  EXPECT_EQ(tsrl_ec_set_ecdh_cofactor_mode(k.get(), 1), 1);
  EXPECT_EQ(EC_KEY_get_flags(k.get()), flags);
  EXPECT_EQ(k->dirty_cnt, changes);
  Key b(EC_KEY_new_by_curve_name(OBJ_sn2nid("sect163k1")));  // cofactor 2
  EXPECT_EQ(tsrl_ec_set_ecdh_cofactor_mode(b.get(), 1), 1);
  // With a cofactor other than 1 the mode does reach the flags, and mode 0 takes it away again.
  EXPECT_NE(EC_KEY_get_flags(b.get()) & EC_FLAG_COFACTOR_ECDH, 0);
  EXPECT_EQ(tsrl_ec_set_ecdh_cofactor_mode(b.get(), 0), 1);
  EXPECT_EQ(EC_KEY_get_flags(b.get()) & EC_FLAG_COFACTOR_ECDH, 0);

  EXPECT_EQ(tsrl_ec_pt_format_name2id("COMPRESSED"), 2);
  // A null name means the default, which is 4, uncompressed. An unknown name gives -1 instead, so
  // the two can be told apart.
  EXPECT_EQ(tsrl_ec_pt_format_name2id(nullptr), 4);
  EXPECT_EQ(tsrl_ec_pt_format_name2id("sideways"), -1);
  // The default encoding is the named curve, 1. Explicit is 0, so a result of 0 is a valid answer
  // here and not a failure.
  EXPECT_EQ(tsrl_ec_encoding_name2id(nullptr), 1);
  EXPECT_EQ(tsrl_ec_encoding_name2id("Explicit"), 0);
  EXPECT_STREQ(tsrl_ec_pt_format_id2name(6), "hybrid");
  EXPECT_STREQ(tsrl_ec_check_group_type_id2name(0x2000), "named");
  EXPECT_EQ(tsrl_ec_set_check_group_type_from_name(k.get(), "bogus"), 0);
  int id = 0;
  // The entry has the right key but holds an integer where a name is expected, so the conversion
  // must fail.
  const TSRL_PARAM wrong_type = TSRL_PARAM_construct_int("point-format", &id);
  EXPECT_EQ(tsrl_ec_pt_format_param2id(&wrong_type, &id), 0);
}

TEST_F(EcParamsTest, KeyCopiesBySelection) {
  Key k = p256_key("05");
  ASSERT_TRUE(k);
  EXPECT_EQ(tsrl_ec_key_dup(k.get(), 0x02), nullptr);  // no group without the domain bit
  ERR_clear_error();
  // 0x06 joins the public bit 0x02 with the domain bit 0x04. The private bit is not set, so the
  // copy must come without a scalar.
  Key pub(tsrl_ec_key_dup(k.get(), 0x06));
  ASSERT_TRUE(pub);
  EXPECT_NE(EC_KEY_get0_public_key(pub.get()), nullptr);
  EXPECT_EQ(EC_KEY_get0_private_key(pub.get()), nullptr);
  Key all(EC_KEY_dup(k.get()));
  ASSERT_TRUE(all);
  EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(all.get()), EC_KEY_get0_private_key(k.get())), 0);
  EXPECT_EQ(EC_KEY_check_key(all.get()), 1);
  EXPECT_EQ(tsrl_ec_key_is_foreign(k.get()), 0);

  // A key method with a copy hook copies only whole key pairs.
  EC_KEY_METHOD* meth = EC_KEY_METHOD_new(EC_KEY_Tessrel());
  // The lambda sits in the copy slot and reports success without touching either key, so the
  // outcomes below depend on the selection alone.
  EC_KEY_METHOD_set_init(
      meth, nullptr, nullptr, [](EC_KEY*, const EC_KEY*) { return 1; }, nullptr, nullptr, nullptr);
  ASSERT_TRUE(EC_KEY_set_method(k.get(), meth));
  // 0x84 holds the domain bit but neither half of the key pair. 0x87 adds 0x01 and 0x02, the
  // private and public halves, and is accepted.
  EXPECT_EQ(tsrl_ec_key_dup(k.get(), 0x84), nullptr);
  Key pair(tsrl_ec_key_dup(k.get(), 0x87));
  EXPECT_TRUE(pair);
  EXPECT_EQ(tsrl_ec_key_is_foreign(k.get()), 1);
  // Both keys use meth, so they are released before it is freed. Left to the end of the scope, the
  // handles would act after the method had gone. The earlier copies were made before meth was set.
  pair.reset();
  k.reset();
  EC_KEY_METHOD_free(meth);
}

TEST_F(EcParamsTest, AllocationFailuresLeakNothing) {
  // The inputs are made before the sweeps begin, so the failures fall on the calls under test and
  // not on this set-up.
  Params expl = p256_explicit();
  Group named(EC_GROUP_new_by_curve_name(OBJ_sn2nid("sect163k1")));
  // Without a name the export has to write out the values, here those of a binary curve, which
  // takes more allocations than a name would.
  EC_GROUP_set_curve_name(named.get(), 0);
  Key k = p256_key("0123456789");
  SweepOptions options;
  // The empty hook means that nothing is asserted about which errors a failed run leaves behind.
  options.check_errors = [] {};
  alloc_sweep(
      [&] {
        // Each body frees its result within the run, null or not, so anything still allocated
        // belongs to the call under test. The returned bool tells the sweep whether the call got
        // through.
        EC_GROUP* g = EC_GROUP_new_from_params(expl.get(), nullptr, nullptr);
        EC_GROUP_free(g);
        return g != nullptr;
      },
      options);
  alloc_sweep(
      [&] {
        TSRL_PARAM* out = EC_GROUP_to_params(named.get(), nullptr, nullptr, nullptr);
        TSRL_PARAM_free(out);
        return out != nullptr;
      },
      options);
  alloc_sweep(
      [&] {
        EC_KEY* d = EC_KEY_dup(k.get());
        EC_KEY_free(d);
        return d != nullptr;
      },
      options);
}

// Keys from the parameters of an X.509 algorithm identifier: a curve's OID or explicit values.
TEST_F(EcParamsTest, KeysFromAlgorithmIdentifiers) {
  // The identifier takes over pval, so freeing the identifier also frees what was passed in.
  auto algor = [](int ptype, void* pval) {
    X509_ALGOR* a = X509_ALGOR_new();
    EXPECT_EQ(X509_ALGOR_set0(a, OBJ_nid2obj(408), ptype, pval), 1);  // id-ecPublicKey
    return a;
  };
  // The parameter here is a curve's object identifier. Curve 1172 is expected to count as SM2, and
  // a key made from it carries the SM2 range flag.
  X509_ALGOR* named = algor(V_ASN1_OBJECT, OBJ_nid2obj(1172));
  EXPECT_EQ(tsrl_x509_algor_is_sm2(named), 1);
  Key sm2(tsrl_ec_key_param_from_x509_algor(named, nullptr, nullptr));
  ASSERT_TRUE(sm2);
  EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(sm2.get())), 1172);
  EXPECT_NE(EC_KEY_get_flags(sm2.get()) & EC_FLAG_SM2_RANGE, 0);
  X509_ALGOR_free(named);

  Group g(EC_GROUP_new_by_curve_name(kNidP256));
  // The flag must be set before encoding, because it makes the output a SEQUENCE of values instead
  // of an identifier.
  EC_GROUP_set_asn1_flag(g.get(), TSRL_EC_EXPLICIT_CURVE);
  unsigned char* der = nullptr;
  const int len = i2d_ECPKParameters(g.get(), &der);
  ASSERT_GT(len, 0);
  ASN1_STRING* seq = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  // Ownership passes along a chain: seq takes the der buffer, then the identifier takes seq, so
  // the single X509_ALGOR_free below releases all three.
  ASN1_STRING_set0(seq, der, len);
  X509_ALGOR* expl = algor(V_ASN1_SEQUENCE, seq);
  EXPECT_EQ(tsrl_x509_algor_is_sm2(expl), 0);
  Key k(tsrl_ec_key_param_from_x509_algor(expl, nullptr, nullptr));
  ASSERT_TRUE(k);
  EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(k.get())), kNidP256);
  // The curve is recognised by its values, yet the key still records that they arrived in explicit
  // form.
  EXPECT_EQ(EC_KEY_decoded_from_explicit_params(k.get()), 1);
  X509_ALGOR_free(expl);

  // An identifier without a parameter offers neither an object identifier nor a sequence, so no
  // key can be made from it.
  X509_ALGOR* bare = algor(V_ASN1_UNDEF, nullptr);
  EXPECT_EQ(tsrl_ec_key_param_from_x509_algor(bare, nullptr, nullptr), nullptr);
  EXPECT_EQ(last_reason(), EC_R_DECODE_ERROR);
  EXPECT_EQ(tsrl_x509_algor_is_sm2(bare), 0);
  X509_ALGOR_free(bare);
}

}  // namespace
}  // namespace tsrl::test
