// EC parameters and keys in DER: the RFC 5915 private-key layout typed from the RFC with the
// RFC 6979 A.2.5 key, named and explicit parameters of every built-in curve, the explicit
// parameter rules over a table of bad encodings, truncated DER, the public point octets, and
// the caller's key left untouched by a failed d2i_ECParameters.
#include "internal/ec_asn1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/ec/ec_local.h"
#include "support/alloc_sweep.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

// One deleter for all the handle types below: overload resolution picks the release function from
// the pointer's type, so a new handle type needs its own overload here.
struct Free {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  void operator()(BIGNUM* a) const { BN_free(a); }
  void operator()(ECPARAMETERS* p) const { ECPARAMETERS_free(p); }
  void operator()(ECPKPARAMETERS* p) const { ECPKPARAMETERS_free(p); }
};
using Key = std::unique_ptr<EC_KEY, Free>;
using Group = std::unique_ptr<EC_GROUP, Free>;
using Num = std::unique_ptr<BIGNUM, Free>;
using Params = std::unique_ptr<ECPARAMETERS, Free>;

constexpr int kNidP256 = 415;
constexpr int kNidSecp256k1 = 714;

// RFC 6979 A.2.5: the P-256 key.
constexpr char kRfc6979D[] = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
constexpr char kRfc6979Ux[] = "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6";
constexpr char kRfc6979Uy[] = "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";

// BN_hex2bn allocates the number because a starts as null, and returns 0 on failure, which becomes
// an empty Num.
Num hex_num(const char* hex) {
  BIGNUM* a = nullptr;
  return BN_hex2bn(&a, hex) != 0 ? Num(a) : Num();
}

// Builds the key from the constants above, private number first and then the point. A failing step
// gives an empty Key, so the tests check the result before using it.
Key rfc6979_key() {
  Key k(EC_KEY_new_by_curve_name(kNidP256));
  Num d = hex_num(kRfc6979D);
  if (!k || !d || !EC_KEY_set_private_key(k.get(), d.get())) return Key();
  Num x = hex_num(kRfc6979Ux), y = hex_num(kRfc6979Uy);
  if (!EC_KEY_set_public_key_affine_coordinates(k.get(), x.get(), y.get())) return Key();
  return k;
}

template <typename F>
Bytes encode(F f) {
  // A null start makes the encoder allocate the buffer and leave out at its beginning. With a
  // caller's buffer the pointer would end up past the last byte, and could be neither copied from
  // nor freed. A result of zero or less gives empty Bytes.
  unsigned char* out = nullptr;
  const int n = f(&out);
  Bytes b;
  if (n > 0) b.assign(out, out + n);
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

Bytes group_der(const EC_GROUP* g) {
  return encode([&](unsigned char** o) { return i2d_ECPKParameters(g, o); });
}

Group group_from(const Bytes& der) {
  // The decoder advances this local pointer, so callers cannot see how much was read; tests that
  // check the advance call the d2i function themselves.
  const unsigned char* p = der.data();
  return Group(d2i_ECPKParameters(nullptr, &p, static_cast<long>(der.size())));
}

std::vector<int> all_curves() {
  // The first call, with no array, returns the number of curves, which sizes the array for the
  // second.
  const size_t n = EC_get_builtin_curves(nullptr, 0);
  std::vector<EC_builtin_curve> c(n);
  EC_get_builtin_curves(c.data(), n);
  std::vector<int> nids;
  for (const auto& e : c) nids.push_back(e.nid);
  return nids;
}

class EcAsn1Test : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // Starts the test with an empty queue, so that a reason read later comes from the test's own
    // calls.
    ERR_clear_error();
  }
  void TearDown() override {
    // Errors that a test provoked on purpose are dropped before the base class tears down.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  static int last_reason() {
    // Takes the newest error, which is the one the outermost function queued last, and then
    // empties the queue. A second call without a new failure therefore gives 0.
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return e == 0 ? 0 : ERR_GET_REASON(e);
  }
};

TEST_F(EcAsn1Test, PrivateKeyLayoutFollowsRfc5915) {
  Key k = rfc6979_key();
  ASSERT_TRUE(k);
  const std::string point = std::string("04") + kRfc6979Ux + kRfc6979Uy;
  // The lengths add up from the inside: version 3 bytes, private number 2 + 32 = 34, parameters 2
  // + 10 = 12, public key 2 + 68 = 70. That makes 119 = 0x77, and 121 with the outer header. The
  // public key's 68 bytes are a bit string header, a zero count of unused bits and the 65-byte
  // point.
  const Bytes full = from_hex(std::string("307702010104 20") + kRfc6979D +
                              "A00A06082A8648CE3D030107" + "A144034200" + point);
  EXPECT_EQ(encode([&](unsigned char** o) { return i2d_ECPrivateKey(k.get(), o); }), full);
  EXPECT_EQ(i2d_ECPrivateKey(k.get(), nullptr), 121);

  // Dropping the 12 bytes of parameters leaves 119 - 12 = 107 = 0x6B.
  EC_KEY_set_enc_flags(k.get(), EC_PKEY_NO_PARAMETERS);
  EXPECT_EQ(encode([&](unsigned char** o) { return i2d_ECPrivateKey(k.get(), o); }),
            from_hex(std::string("306B0201010420") + kRfc6979D + "A144034200" + point));
  // The new flags replace the old ones, so the parameters return while the public key goes: 119 -
  // 70 = 49 = 0x31.
  EC_KEY_set_enc_flags(k.get(), EC_PKEY_NO_PUBKEY);
  EXPECT_EQ(encode([&](unsigned char** o) { return i2d_ECPrivateKey(k.get(), o); }),
            from_hex(std::string("30310201010420") + kRfc6979D + "A00A06082A8648CE3D030107"));

  // The full form reads back to the same key; the caller's buffer advances by the length.
  const unsigned char* p = full.data();
  Key back(d2i_ECPrivateKey(nullptr, &p, static_cast<long>(full.size())));
  ASSERT_TRUE(back);
  EXPECT_EQ(p, full.data() + full.size());
  EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(back.get()), EC_KEY_get0_private_key(k.get())), 0);
  const EC_GROUP* g = EC_KEY_get0_group(back.get());
  EXPECT_EQ(EC_GROUP_get_curve_name(g), kNidP256);
  EXPECT_EQ(EC_GROUP_get_asn1_flag(g), TSRL_EC_NAMED_CURVE);
  EXPECT_EQ(
      EC_POINT_cmp(g, EC_KEY_get0_public_key(back.get()), EC_KEY_get0_public_key(k.get()), nullptr),
      0);
  // The buffer has exactly the encoded size. Given a non-null pointer the encoder writes into it
  // and moves w to the end, and the bytes must match the input, so decoding lost nothing.
  unsigned char buf[121];
  unsigned char* w = buf;
  EXPECT_EQ(i2d_ECPrivateKey(back.get(), &w), 121);
  EXPECT_EQ(w, buf + 121);
  EXPECT_EQ(Bytes(buf, buf + 121), full);
}

TEST_F(EcAsn1Test, PrivateKeyWithoutPublicKeyComputesItAndStaysWithout) {
  const Bytes der =
      from_hex(std::string("30310201010420") + kRfc6979D + "A00A06082A8648CE3D030107");
  const unsigned char* p = der.data();
  // The input has no public key, so the decoder has to compute the point from the private number.
  // It is compared with the RFC's coordinates.
  Key k(d2i_ECPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(k);
  Num x(BN_new()), y(BN_new());
  ASSERT_EQ(
      EC_POINT_get_affine_coordinates(EC_KEY_get0_group(k.get()), EC_KEY_get0_public_key(k.get()),
                                      x.get(), y.get(), nullptr),
      1);
  EXPECT_EQ(BN_cmp(x.get(), hex_num(kRfc6979Ux).get()), 0);
  EXPECT_EQ(BN_cmp(y.get(), hex_num(kRfc6979Uy).get()), 0);
  // The computed point must not slip into the output: the key still encodes to the 51 bytes it was
  // read from.
  EXPECT_EQ(encode([&](unsigned char** o) { return i2d_ECPrivateKey(k.get(), o); }), der);
}

TEST_F(EcAsn1Test, TruncatedDerIsRefusedAtEveryLength) {
  Key k = rfc6979_key();
  ASSERT_TRUE(k);
  const Bytes priv = encode([&](unsigned char** o) { return i2d_ECPrivateKey(k.get(), o); });
  Group explicit_group(EC_GROUP_new_by_curve_name(kNidP256));
  // Explicit parameters are nested several levels deep, which gives far more places to cut than
  // the ten bytes of the curve's name.
  EC_GROUP_set_asn1_flag(explicit_group.get(), TSRL_EC_EXPLICIT_CURVE);
  const Bytes params = group_der(explicit_group.get());
  ASSERT_FALSE(priv.empty());
  ASSERT_FALSE(params.empty());
  // Only the length passed in shrinks, while the buffer behind it stays whole. A decoder that
  // followed an inner length beyond n would find valid data and succeed, which this loop would
  // catch. The caller's pointer must also stay where it was.
  for (size_t n = 0; n < priv.size(); ++n) {
    const unsigned char* p = priv.data();
    EXPECT_EQ(d2i_ECPrivateKey(nullptr, &p, static_cast<long>(n)), nullptr) << n;
    EXPECT_EQ(p, priv.data());
  }
  for (size_t n = 0; n < params.size(); ++n) {
    const unsigned char* p = params.data();
    EXPECT_EQ(d2i_ECPKParameters(nullptr, &p, static_cast<long>(n)), nullptr) << n;
    EXPECT_EQ(p, params.data());
  }
  ERR_clear_error();
}

// Named and explicit parameters of every built-in curve read back to the same group; explicit
// values are recognised as the curve and written explicitly again.
TEST_F(EcAsn1Test, EveryCurveRoundTripsNamedAndExplicit) {
  // Counts the curves that come back under their own number and so reach the byte comparison.
  int explicit_checked = 0;
  for (int nid : all_curves()) {
    SCOPED_TRACE(OBJ_nid2sn(nid));
    Group g(EC_GROUP_new_by_curve_name(nid));
    ASSERT_TRUE(g);
    // Curves without an object identifier (the Oakley rows) are written explicitly.
    if (EC_GROUP_get_asn1_flag(g.get()) == TSRL_EC_NAMED_CURVE) {
      const Bytes named = group_der(g.get());
      ASSERT_FALSE(named.empty());
      // The first byte tells the two forms apart: 0x06 is the tag of an object identifier, and
      // 0x30, expected further down, that of a sequence.
      EXPECT_EQ(named[0], 0x06);
      Group back = group_from(named);
      ASSERT_TRUE(back);
      EXPECT_EQ(EC_GROUP_get_curve_name(back.get()), nid);
      EXPECT_EQ(EC_GROUP_get_asn1_flag(back.get()), TSRL_EC_NAMED_CURVE);
      EXPECT_EQ(back->decoded_from_explicit_params, 0);
    }

    EC_GROUP_set_asn1_flag(g.get(), TSRL_EC_EXPLICIT_CURVE);
    const Bytes expl = group_der(g.get());
    ASSERT_FALSE(expl.empty());
    EXPECT_EQ(expl[0], 0x30);
    Group eback = group_from(expl);
    ASSERT_TRUE(eback);
    // Rows that share their values (the WTLS curves) are recognised as the first such row.
    Group same_values(EC_GROUP_dup(eback.get())), original(EC_GROUP_dup(g.get()));
    // Twin rows differ in name, so the names are cleared on copies and the comparison rests on the
    // values. The groups themselves keep their names for the checks that follow.
    EC_GROUP_set_curve_name(same_values.get(), 0);
    EC_GROUP_set_curve_name(original.get(), 0);
    EXPECT_EQ(EC_GROUP_cmp(same_values.get(), original.get(), nullptr), 0);
    EXPECT_NE(EC_GROUP_get_curve_name(eback.get()), 0);
    EXPECT_EQ(EC_GROUP_get_asn1_flag(eback.get()), TSRL_EC_EXPLICIT_CURVE);
    EXPECT_EQ(eback->decoded_from_explicit_params, 1);
    // A curve recognised as its twin has another number, so identical bytes are asked only of
    // those that kept their own.
    if (EC_GROUP_get_curve_name(eback.get()) == nid) {
      EXPECT_EQ(group_der(eback.get()), expl);
      ++explicit_checked;
    }
    // Without a seed the parameters come back without one.
    if (EC_GROUP_get_seed_len(g.get()) > 0) {
      ASSERT_EQ(EC_GROUP_set_seed(g.get(), nullptr, 0), 1u);
      const Bytes unseeded = group_der(g.get());
      Group uback = group_from(unseeded);
      ASSERT_TRUE(uback);
      EXPECT_EQ(EC_GROUP_get_seed_len(uback.get()), 0u);
      EXPECT_EQ(group_der(uback.get()), unseeded);
    }
  }
  // Keeps the loop from passing emptily: if most curves came back under another number, the byte
  // comparison above would be skipped without a failure.
  EXPECT_GT(explicit_checked, 60);
}

// Explicit parameters altered one field at a time, with the outcome each must have.
struct BadParams {
  const char* name;
  // The curve must have the kind of field that change writes to, since the field values share a
  // union: a trinomial for sect233k1, a pentanomial for sect163k1, a prime for prime256v1.
  const char* curve;
  // Edits the decoded structure in memory, so the rules are tested on the values and no DER is
  // parsed after the change.
  std::function<void(ECPARAMETERS*)> change;
  int reason;  // 0: the group is made
};

// Replaces the order with 2^(bits - 1), the smallest number of that length; 257 gives 2^256. The
// value is written into the ASN1_INTEGER that p already owns.
void set_order_bits(ECPARAMETERS* p, int bits) {
  Num n(BN_new());
  ASSERT_TRUE(BN_set_bit(n.get(), bits - 1));
  ASSERT_NE(BN_to_ASN1_INTEGER(n.get(), p->order), nullptr);
}

TEST_F(EcAsn1Test, ExplicitParameterRules) {
  // Two limits are tried from both sides. The prime of P-256 has 256 bits, so an order of 257 bits
  // passes and one of 258 is refused. Degree 662 is too large, and CharTwoDegree661IsNotTooLarge
  // takes the value just below.
  const BadParams cases[] = {
      {"m 662", "sect233k1", [](ECPARAMETERS* p) { p->fieldID->p.char_two->m = 662; },
       EC_R_FIELD_TOO_LARGE},
      {"trinomial k = m", "sect233k1",
       [](ECPARAMETERS* p) { ASN1_INTEGER_set(p->fieldID->p.char_two->p.tpBasis, 233); },
       EC_R_INVALID_TRINOMIAL_BASIS},
      {"trinomial k = 0", "sect233k1",
       [](ECPARAMETERS* p) { ASN1_INTEGER_set(p->fieldID->p.char_two->p.tpBasis, 0); },
       EC_R_INVALID_TRINOMIAL_BASIS},
      {"pentanomial k1 = k2", "sect163k1",
       [](ECPARAMETERS* p) {
         auto* pp = p->fieldID->p.char_two->p.ppBasis;
         // The exponents must rise strictly; two equal terms would cancel in characteristic 2 and
         // leave no pentanomial.
         pp->k1 = pp->k2;
       },
       EC_R_INVALID_PENTANOMIAL_BASIS},
      {"onBasis", "sect163k1",
       [](ECPARAMETERS* p) {
         X9_62_CHARACTERISTIC_TWO* two = p->fieldID->p.char_two;
         // The old basis is freed before the union member is overwritten, or its pointer would be
         // lost. The type changes along with it, because it decides which member is read and later
         // freed.
         X9_62_PENTANOMIAL_free(two->p.ppBasis);
         two->p.onBasis = ASN1_NULL_new();
         ASN1_OBJECT_free(two->type);
         two->type = OBJ_nid2obj(681);
       },
       EC_R_NOT_IMPLEMENTED},
      {"empty seed", "prime256v1", [](ECPARAMETERS* p) { ASN1_STRING_set(p->curve->seed, "", 0); },
       EC_R_ASN1_ERROR},
      {"empty base", "prime256v1", [](ECPARAMETERS* p) { ASN1_STRING_set(p->base, "", 0); },
       EC_R_ASN1_ERROR},
      {"order one bit longer than p", "prime256v1", [](ECPARAMETERS* p) { set_order_bits(p, 257); },
       0},
      {"order two bits longer than p", "prime256v1",
       [](ECPARAMETERS* p) { set_order_bits(p, 258); }, EC_R_INVALID_GROUP_ORDER},
      {"zero order", "prime256v1", [](ECPARAMETERS* p) { ASN1_INTEGER_set(p->order, 0); },
       EC_R_INVALID_GROUP_ORDER},
      {"negative p", "prime256v1",
       [](ECPARAMETERS* p) { ASN1_INTEGER_set(p->fieldID->p.prime, -5); }, EC_R_INVALID_FIELD},
      {"unknown field type", "prime256v1",
       [](ECPARAMETERS* p) {
         // The value follows its type: the prime becomes an ANY holding it.
         ASN1_TYPE* any = ASN1_TYPE_new();
         // ASN1_TYPE_set takes over the prime without copying it, so the prime is not freed here.
         // It has to be read before the next line stores the ANY in the same union.
         ASN1_TYPE_set(any, V_ASN1_INTEGER, p->fieldID->p.prime);
         p->fieldID->p.other = any;
         ASN1_OBJECT_free(p->fieldID->fieldType);
         p->fieldID->fieldType = OBJ_nid2obj(672);  // sha256
       },
       EC_R_INVALID_FIELD},
  };
  for (const BadParams& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh group and fresh parameters for each case, so that one change cannot carry over into
    // the next.
    Group g(EC_GROUP_new_by_curve_name(OBJ_sn2nid(c.curve)));
    ASSERT_TRUE(g);
    Params p(EC_GROUP_get_ecparameters(g.get(), nullptr));
    ASSERT_TRUE(p);
    c.change(p.get());
    Group made(EC_GROUP_new_from_ecparameters(p.get()));
    if (c.reason == 0) {
      EXPECT_TRUE(made);
      // The changed order matches no built-in curve, so the group is made without a name.
      EXPECT_EQ(EC_GROUP_get_curve_name(made.get()), 0);
    } else {
      EXPECT_FALSE(made);
      // The reason the rule names is queued (callers may add their own after it).
      bool seen = false;
      // Reads the queue to its end, oldest error first, because the expected reason may lie below
      // others.
      for (unsigned long e; (e = ERR_get_error()) != 0;)
        seen = seen || ERR_GET_REASON(e) == c.reason;
      EXPECT_TRUE(seen);
    }
    ERR_clear_error();
  }
}

TEST_F(EcAsn1Test, CharTwoDegree661IsNotTooLarge) {
  Group g(EC_GROUP_new_by_curve_name(OBJ_sn2nid("sect233k1")));
  Params p(EC_GROUP_get_ecparameters(g.get(), nullptr));
  ASSERT_TRUE(p);
  // Only the degree changes, and the other values stay those of the 233-bit field. The group is
  // still refused, but its size must not be among the reasons.
  p->fieldID->p.char_two->m = 661;
  EXPECT_EQ(EC_GROUP_new_from_ecparameters(p.get()), nullptr);
  for (unsigned long e; (e = ERR_get_error()) != 0;)
    EXPECT_NE(ERR_GET_REASON(e), EC_R_FIELD_TOO_LARGE);
}

TEST_F(EcAsn1Test, ImplicitlyCaGivesNoGroupAndNoError) {
  // A DER NULL, the choice that leaves the curve to be implied. The null result comes with an
  // empty error queue, so a caller cannot tell this case by looking for an error.
  const Bytes der = {0x05, 0x00};
  EXPECT_FALSE(group_from(der));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(EcAsn1Test, FailedParametersDecodeLeavesTheCallersKeyAlone) {
  Key k(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_TRUE(k);
  const EC_GROUP* before = EC_KEY_get0_group(k.get());
  // The key's change counter: it must stay put after the failed decode and rise by one after the
  // successful one below.
  const int changes = k->dirty_cnt;
  const Bytes bad = {0x06, 0x03, 0x2A, 0x03, 0x04};  // an OID that names no curve
  const unsigned char* p = bad.data();
  EC_KEY* slot = k.get();
  EXPECT_EQ(d2i_ECParameters(&slot, &p, static_cast<long>(bad.size())), nullptr);
  EXPECT_EQ(slot, k.get());
  EXPECT_EQ(EC_KEY_get0_group(k.get()), before);
  EXPECT_EQ(k->dirty_cnt, changes);
  EXPECT_EQ(p, bad.data());
  ERR_clear_error();

  const Bytes secp256k1 = from_hex("06052B8104000A");
  p = secp256k1.data();
  // On success the same key object is returned with its group replaced, P-256 by secp256k1.
  EXPECT_EQ(d2i_ECParameters(&slot, &p, static_cast<long>(secp256k1.size())), k.get());
  EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(k.get())), kNidSecp256k1);
  EXPECT_EQ(k->dirty_cnt, changes + 1);
  EXPECT_EQ(encode([&](unsigned char** o) { return i2d_ECParameters(k.get(), o); }), secp256k1);
  EXPECT_EQ(i2d_ECParameters(nullptr, nullptr), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
}

TEST_F(EcAsn1Test, PublicPointOctets) {
  Key k = rfc6979_key();
  ASSERT_TRUE(k);
  const Bytes uncompressed = from_hex(std::string("04") + kRfc6979Ux + kRfc6979Uy);
  // One form byte and two 32-byte coordinates: 1 + 32 + 32 = 65.
  EXPECT_EQ(i2o_ECPublicKey(k.get(), nullptr), 65);
  EXPECT_EQ(encode([&](unsigned char** o) { return i2o_ECPublicKey(k.get(), o); }), uncompressed);
  EC_KEY_set_conv_form(k.get(), POINT_CONVERSION_COMPRESSED);
  // Uy is odd: prefix 03.
  EXPECT_EQ(encode([&](unsigned char** o) { return i2o_ECPublicKey(k.get(), o); }),
            from_hex(std::string("03") + kRfc6979Ux));

  // The octets do not say which curve they belong to, so the receiving key must already have its
  // group.
  Key other(EC_KEY_new_by_curve_name(kNidP256));
  EC_KEY* slot = other.get();
  const unsigned char* p = uncompressed.data();
  EXPECT_EQ(o2i_ECPublicKey(&slot, &p, static_cast<long>(uncompressed.size())), other.get());
  EXPECT_EQ(p, uncompressed.data() + uncompressed.size());
  EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(k.get()), EC_KEY_get0_public_key(other.get()),
                         EC_KEY_get0_public_key(k.get()), nullptr),
            0);
  Bytes off = uncompressed;
  // Byte 64 is the last of y, so this flips its lowest bit while x stays. For that x only y and p
  // - y are on the curve, and the decoder must refuse the point without moving p.
  off[64] ^= 1;  // y moved off the curve
  p = off.data();
  EXPECT_EQ(o2i_ECPublicKey(&slot, &p, static_cast<long>(off.size())), nullptr);
  EXPECT_EQ(p, off.data());
  // With no key in the slot there is no group to decode against, so the call must fail.
  EC_KEY* none = nullptr;
  EXPECT_EQ(o2i_ECPublicKey(&none, &p, 1), nullptr);
  ERR_clear_error();
}

TEST_F(EcAsn1Test, NamedCurveWithoutObjectIsRefused) {
  // An explicit group that is no built-in curve cannot be written as a name.
  Group g(EC_GROUP_new_by_curve_name(kNidP256));
  Params p(EC_GROUP_get_ecparameters(g.get(), nullptr));
  ASSERT_TRUE(p);
  // Uses the one altered order that the rules accept, which yields a usable group with no curve
  // number.
  set_order_bits(p.get(), 257);
  Group odd(EC_GROUP_new_from_ecparameters(p.get()));
  ASSERT_TRUE(odd);
  EC_GROUP_set_asn1_flag(odd.get(), TSRL_EC_NAMED_CURVE);
  EXPECT_EQ(i2d_ECPKParameters(odd.get(), nullptr), 0);
  // The newest error is the one compared, so this is the reason queued last, by the outer encoding
  // step.
  EXPECT_EQ(last_reason(), EC_R_GROUP2PKPARAMETERS_FAILURE);
}

TEST_F(EcAsn1Test, AllocationFailuresLeakNothing) {
  Key k = rfc6979_key();
  ASSERT_TRUE(k);
  // The reference encodings are made before the sweeps, while allocation still works, and their
  // lengths decide below whether an encoding was complete.
  const Bytes der = encode([&](unsigned char** o) { return i2d_ECPrivateKey(k.get(), o); });
  // A binary curve with explicit parameters, so the sweeps also pass through the pentanomial basis
  // structures.
  Group g(EC_GROUP_new_by_curve_name(OBJ_sn2nid("sect163k1")));
  EC_GROUP_set_asn1_flag(g.get(), TSRL_EC_EXPLICIT_CURVE);
  const Bytes params = group_der(g.get());
  SweepOptions options;
  // An empty check, so these sweeps make no demand on the errors queued by a failed run.
  options.check_errors = [] {};
  alloc_sweep(
      [&] {
        // Reset on each run and released before the result is judged, so a failed encoding goes
        // through the same release as a complete one.
        unsigned char* out = nullptr;
        const int n = i2d_ECPrivateKey(k.get(), &out);
        CRYPTO_free(out, __FILE__, __LINE__);
        return n == static_cast<int>(der.size());
      },
      options);
  alloc_sweep(
      [&] {
        const unsigned char* p = der.data();
        EC_KEY* r = d2i_ECPrivateKey(nullptr, &p, static_cast<long>(der.size()));
        // The decoded key is released inside the run, so that whatever remains allocated
        // afterwards is a leak of the decoder.
        EC_KEY_free(r);
        return r != nullptr;
      },
      options);
  alloc_sweep(
      [&] {
        const unsigned char* p = params.data();
        EC_GROUP* r = d2i_ECPKParameters(nullptr, &p, static_cast<long>(params.size()));
        EC_GROUP_free(r);
        return r != nullptr;
      },
      options);
  alloc_sweep(
      [&] {
        unsigned char* out = nullptr;
        const int n = i2d_ECPKParameters(g.get(), &out);
        CRYPTO_free(out, __FILE__, __LINE__);
        return n == static_cast<int>(params.size());
      },
      options);
}

}  // namespace
}  // namespace tsrl::test
