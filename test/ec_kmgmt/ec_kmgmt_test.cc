// The default provider's EC and SM2 key managers through EVP_PKEY: fromdata and export of every
// selection, generation with each generation parameter, match, validate, the per-key answers,
// the operation names and the parameter lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crypto/ec/ec_local.h"
#include "internal/ec_backend.h"
#include "internal/evp_pkey.h"
#include "support/ec_test_curves.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/param_build.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::test {
namespace {

// One deleter serves all the owning pointers below: overload resolution picks the free function
// from the pointer type. A new handle type needs its own overload here before it can have an
// alias.
struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_KEYMGMT* m) const { EVP_KEYMGMT_free(m); }
  void operator()(TSRL_PARAM* p) const { TSRL_PARAM_free(p); }
  void operator()(TSRL_PARAM_BLD* b) const { TSRL_PARAM_BLD_free(b); }
  void operator()(BIGNUM* a) const { BN_free(a); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Free>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, Free>;
using Keymgmt = std::unique_ptr<EVP_KEYMGMT, Free>;
using Params = std::unique_ptr<TSRL_PARAM, Free>;
using Builder = std::unique_ptr<TSRL_PARAM_BLD, Free>;
using Num = std::unique_ptr<BIGNUM, Free>;

// RFC 6979 A.2.5: a P-256 key whose public point is typed from the RFC.
constexpr char kD[] = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
// 65 octets in uncompressed form: 04, then X and Y of 32 octets each. The leading 04 matters in
// SetParams, where the point's first octet carries a form of its own.
constexpr char kQ[] =
    "0460FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";

// BN_hex2bn allocates the number because a starts as null, and returns 0 on failure. The caller
// then gets an empty Num, so bad hex shows up as a null pointer and not as the value zero.
Num hex_num(const char* hex) {
  BIGNUM* a = nullptr;
  return BN_hex2bn(&a, hex) != 0 ? Num(a) : Num();
}

// The helpers reach a key in two ways. fromdata, exported and the get_ functions go through the
// key manager, while ec_of hands out the EC_KEY behind it, so that a test can inspect the key or
// put it into a state directly.
class EcKmgmtTest : public LibCtxTest {
 protected:
  void SetUp() override {
    // The base fixture sets up first; clearing the queue after it means that an error reason read
    // in a test does not stem from the setup.
    LibCtxTest::SetUp();
    ERR_clear_error();
  }

  // Any failing step gives an empty Pkey, which is how the tests see a refused import; the reason
  // stays in the error queue for the caller to read or clear. The cast is there because
  // EVP_PKEY_fromdata takes a non-const array.
  Pkey fromdata(const char* type, int selection, const TSRL_PARAM* params) {
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* pk = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pk, selection, const_cast<TSRL_PARAM*>(params)) != 1)
      return Pkey();
    return Pkey(pk);
  }

  // The RFC 6979 key with the private scalar given (leading zero bytes allowed).
  Params key_params(const char* group, const char* d_hex, bool with_pub = true) {
    Builder bld(TSRL_PARAM_BLD_new());
    Num d = hex_num(d_hex);
    // The public point is kQ whatever scalar is passed, so it fits kD on P-256 and nothing else.
    // Calls with another scalar or curve must pass with_pub as false, or they would describe a
    // mismatched pair.
    const Bytes q = from_hex(kQ);
    if (!TSRL_PARAM_BLD_push_utf8_string(bld.get(), "group", group, 0) ||
        !TSRL_PARAM_BLD_push_BN(bld.get(), "priv", d.get()) ||
        (with_pub && !TSRL_PARAM_BLD_push_octet_string(bld.get(), "pub", q.data(), q.size())))
      return Params();
    return Params(TSRL_PARAM_BLD_to_param(bld.get()));
  }

  // The result is borrowed from pk and must not be freed or outlive it. The cast holds for the EC
  // and SM2 keys made here, whose keydata is an EC_KEY.
  static EC_KEY* ec_of(EVP_PKEY* pk) { return static_cast<EC_KEY*>(pk->keydata); }

  // Two different marks keep failures apart: -9999 means that the query itself failed, -12345 that
  // it succeeded but left the value unwritten. Neither is an answer expected by a test.
  static int get_int(EVP_PKEY* pk, const char* key) {
    int v = -12345;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_int(key, &v), TSRL_PARAM_construct_end()};
    if (evp_keymgmt_get_params(pk->keymgmt, pk->keydata, p) != 1) return -9999;
    return v;
  }
  static std::string get_text(EVP_PKEY* pk, const char* key) {
    // Zero-filled, so an answer shorter than the buffer ends in a NUL and an unwritten one reads
    // as the empty string, distinct from "<fail>".
    char buf[64] = {};
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string(key, buf, sizeof(buf)),
                      TSRL_PARAM_construct_end()};
    if (evp_keymgmt_get_params(pk->keymgmt, pk->keydata, p) != 1) return "<fail>";
    return buf;
  }
  // The length comes from return_size, which the query fills in, so the result has the size of the
  // answer and not of the buffer. A failed query also gives an empty result; a caller that needs
  // to tell it from an empty answer must look at the error queue.
  static Bytes get_octets(EVP_PKEY* pk, const char* key) {
    unsigned char buf[200];
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string(key, buf, sizeof(buf)),
                      TSRL_PARAM_construct_end()};
    if (evp_keymgmt_get_params(pk->keymgmt, pk->keydata, p) != 1) return {};
    return Bytes(buf, buf + p[0].return_size);
  }

  // Everything a key exports under a selection, as a parameter array (null on refusal).
  static Params exported(EVP_PKEY* pk, int selection) {
    TSRL_PARAM* out = nullptr;
    // The array handed to the callback belongs to the exporter, so it is duplicated before the
    // callback returns. The lambda captures nothing, which lets it convert to a plain function
    // pointer; the destination travels through arg instead.
    auto cb = [](const TSRL_PARAM params[], void* arg) {
      *static_cast<TSRL_PARAM**>(arg) = TSRL_PARAM_dup(params);
      return 1;
    };
    if (evp_keymgmt_export(pk->keymgmt, pk->keydata, selection, cb, &out) != 1) return Params();
    return Params(out);
  }

  // Collecting into a set makes the comparison blind to order and repetition. The walk stops at
  // the entry with a null key, and a null array gives an empty set.
  static std::set<std::string> keys_of(const TSRL_PARAM* p) {
    std::set<std::string> s;
    for (; p != nullptr && p->key != nullptr; ++p) s.insert(p->key);
    return s;
  }
};

TEST_F(EcKmgmtTest, FromdataAndEveryExportSelection) {
  Params in = key_params("P-256", kD);
  Pkey pk = fromdata("EC", EVP_PKEY_KEYPAIR, in.get());
  ASSERT_TRUE(pk);
  EXPECT_EQ(EC_KEY_check_key(ec_of(pk.get())), 1);

  // These names appear in every export that succeeds below, since each accepted selection has the
  // domain bit 0x04. Rows list just what comes on top.
  const std::set<std::string> domain = {"point-format", "encoding", "decoded-from-explicit",
                                        "group"};
  struct Row {
    int selection;
    bool ok;
    std::set<std::string> extra;
  };
  // Selections are sums of bits: 0x01 private key, 0x02 public key, 0x04 domain parameters, 0x80
  // other parameters. So 0x06 asks for the domain and the public key, and 0x87 for all four.
  const Row rows[] = {
      {0x04, true, {}},
      {0x06, true, {"pub"}},
      {0x07, true, {"pub", "priv"}},
      {0x05, false, {}},  // a private key leaves only with its public key
      {0x03, false, {}},  // no domain parameters
      {0x84, true, {"group-check", "use-cofactor-flag"}},
      {0x87, true, {"pub", "priv", "group-check", "use-cofactor-flag"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.selection);
    Params out = exported(pk.get(), r.selection);
    EXPECT_EQ(out != nullptr, r.ok);
    // A refused export has nothing to compare or import back, so the row ends here once the
    // refusal itself has been checked.
    if (!out) continue;
    std::set<std::string> want = domain;
    want.insert(r.extra.begin(), r.extra.end());
    if ((r.selection & 0x80) != 0) want.insert("point-format");
    EXPECT_EQ(keys_of(out.get()), want);
    // What was exported imports back to an equal key.
    Pkey back = fromdata("EC", r.selection | 0x04, out.get());
    ASSERT_TRUE(back);
    // The mask drops the bit of the other parameters, which are settings and not key material:
    // 0x84 is matched as 0x04 and 0x87 as 0x07.
    EXPECT_EQ(evp_keymgmt_match(pk->keymgmt, pk->keydata, back->keydata, r.selection & 0x07), 1);
  }
}

// The scalar A5 fits in one byte, but its exported form must have the width of the group order, so
// that the length does not reveal how small the scalar is.
TEST_F(EcKmgmtTest, PrivateScalarIsPaddedToTheOrderLength) {
  Params in = key_params("P-256",
                         "00000000000000000000000000000000000000000000000000000000000000A5", false);
  Pkey pk = fromdata("EC", EVP_PKEY_KEYPAIR, in.get());
  ASSERT_TRUE(pk);
  // With no public point given none is exported; add it for the full selection.
  ASSERT_EQ(EC_KEY_generate_key(ec_of(pk.get())), 1);
  // Generation left a random scalar and its point in the key. Both are replaced, first the scalar
  // by A5 and then the point by A5 times the generator, so that the pair belongs together again
  // when it is exported.
  Num d = hex_num("A5");
  ASSERT_EQ(EC_KEY_set_private_key(ec_of(pk.get()), d.get()), 1);
  EC_POINT* q = EC_POINT_new(EC_KEY_get0_group(ec_of(pk.get())));
  // The third argument multiplies the generator; the null point and scalar after it leave out the
  // second term, so q = A5 * G.
  ASSERT_EQ(EC_POINT_mul(EC_KEY_get0_group(ec_of(pk.get())), q, d.get(), nullptr, nullptr, nullptr),
            1);
  ASSERT_EQ(EC_KEY_set_public_key(ec_of(pk.get()), q), 1);
  EC_POINT_free(q);
  Params out = exported(pk.get(), 0x07);
  ASSERT_TRUE(out);
  const TSRL_PARAM* priv = TSRL_PARAM_locate_const(out.get(), "priv");
  ASSERT_NE(priv, nullptr);
  // The P-256 order has 256 bits, hence 32 bytes; a minimal encoding of A5 would have a data_size
  // of 1.
  EXPECT_EQ(priv->data_size, 32u);
}

TEST_F(EcKmgmtTest, ImportRules) {
  Params in = key_params("P-256", kD);
  // 0x03 asks for both key halves without 0x04. The group is present in the array, yet the import
  // must fail, because the selection decides and not what the array happens to hold.
  EXPECT_FALSE(fromdata("EC", 0x03, in.get()));  // no domain bit
  ERR_clear_error();
  EXPECT_FALSE(fromdata("SM2", EVP_PKEY_KEYPAIR, in.get()));  // P-256 is not the SM2 curve
  ERR_clear_error();
  // The same array is refused by the EC manager and accepted by the SM2 one. Together with the
  // refusal of P-256 above, this shows the two types keeping their curves apart in both
  // directions.
  const TSRL_PARAM sm2_group[] = {
      TSRL_PARAM_construct_utf8_string("group", const_cast<char*>("SM2"), 0),
      TSRL_PARAM_construct_end()};
  EXPECT_FALSE(fromdata("EC", EVP_PKEY_KEY_PARAMETERS, sm2_group));
  ERR_clear_error();
  Pkey sm2 = fromdata("SM2", EVP_PKEY_KEY_PARAMETERS, sm2_group);
  ASSERT_TRUE(sm2);
  EXPECT_EQ(get_text(sm2.get(), "default-digest"), "SM3");
}

TEST_F(EcKmgmtTest, PerKeyAnswers) {
  Params in = key_params("P-256", kD);
  Pkey pk = fromdata("EC", EVP_PKEY_KEYPAIR, in.get());
  ASSERT_TRUE(pk);
  EXPECT_EQ(get_int(pk.get(), "bits"), 256);
  EXPECT_EQ(get_int(pk.get(), "security-bits"), 128);
  // The largest DER signature for a 256-bit order: each INTEGER has up to 33 content bytes, with a
  // zero in front when the top bit is set, plus 2 of header. Two of them make 70, and the SEQUENCE
  // header brings 72.
  EXPECT_EQ(get_int(pk.get(), "max-size"), 72);
  EXPECT_EQ(get_text(pk.get(), "default-digest"), "SHA256");
  EXPECT_EQ(get_text(pk.get(), "group"), "prime256v1");
  EXPECT_EQ(get_int(pk.get(), "decoded-from-explicit"), 0);
  // With the form switched to compressed, the two public-key answers part: encoded-pub-key stays
  // uncompressed and still equals kQ, while pub follows the form and shrinks to 1 + 32 = 33
  // octets.
  EC_KEY_set_conv_form(ec_of(pk.get()), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(get_octets(pk.get(), "encoded-pub-key"), from_hex(kQ));
  EXPECT_EQ(get_octets(pk.get(), "pub").size(), 33u);
  EXPECT_EQ(get_text(pk.get(), "point-format"), "compressed");

  struct Bits {
    const char* curve;
    int bits;
    int security;
  };
  // The strength is half the order's bits, as in 384 to 192, except for two rows: P-521 gives 256
  // and not 260, and P-192 gives 80 and not 96. A plain division by two would fail on those.
  const Bits table[] = {{"P-384", 384, 192},
                        {"P-521", 521, 256},
                        {"P-224", 224, 112},
                        {"P-192", 192, 80},
                        {"secp128r1", 128, 64}};
  for (const Bits& b : table) {
    SCOPED_TRACE(b.curve);
    const TSRL_PARAM g[] = {
        TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(b.curve), 0),
        TSRL_PARAM_construct_end()};
    Pkey k = fromdata("EC", EVP_PKEY_KEY_PARAMETERS, g);
    ASSERT_TRUE(k);
    EXPECT_EQ(get_int(k.get(), "bits"), b.bits);
    EXPECT_EQ(get_int(k.get(), "security-bits"), b.security);
  }

  // A key without a public point answers the encoded form with an error.
  const TSRL_PARAM g[] = {TSRL_PARAM_construct_utf8_string("group", const_cast<char*>("P-256"), 0),
                          TSRL_PARAM_construct_end()};
  Pkey params_only = fromdata("EC", EVP_PKEY_KEY_PARAMETERS, g);
  ASSERT_TRUE(params_only);
  // get_octets returns nothing both for a failed query and for an empty answer, so the reason
  // checked next is what proves that the query was refused.
  EXPECT_TRUE(get_octets(params_only.get(), "encoded-pub-key").empty());
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_NOT_A_PUBLIC_KEY);
  ERR_clear_error();

  // Characteristic-two fields answer their basis.
  const TSRL_PARAM b[] = {
      TSRL_PARAM_construct_utf8_string("group", const_cast<char*>("sect233k1"), 0),
      TSRL_PARAM_construct_end()};
  Pkey k233 = fromdata("EC", EVP_PKEY_KEY_PARAMETERS, b);
  ASSERT_TRUE(k233);
  // The field polynomial of sect233k1 is x^233 + x^74 + 1. Its degree is the answer for m, and its
  // single middle term makes it a trinomial basis with tp 74.
  EXPECT_EQ(get_int(k233.get(), "m"), 233);
  EXPECT_EQ(get_text(k233.get(), "basis-type"), "tpBasis");
  EXPECT_EQ(get_int(k233.get(), "tp"), 74);
}

TEST_F(EcKmgmtTest, SetParams) {
  Params in = key_params("P-256", kD);
  Pkey pk = fromdata("EC", EVP_PKEY_KEYPAIR, in.get());
  ASSERT_TRUE(pk);
  int zero = 0;
  const Bytes q = from_hex(kQ);
  // The point starts with 04 and stands after point-format in the array. If entries took effect in
  // array order, the point would switch the form back to uncompressed; the check below expects
  // compressed all the same.
  const TSRL_PARAM set[] = {
      TSRL_PARAM_construct_utf8_string("point-format", const_cast<char*>("compressed"), 0),
      TSRL_PARAM_construct_int("include-public", &zero),
      TSRL_PARAM_construct_octet_string("encoded-pub-key", const_cast<unsigned char*>(q.data()),
                                        q.size()),
      TSRL_PARAM_construct_end()};
  EXPECT_EQ(evp_keymgmt_set_params(pk->keymgmt, pk->keydata, set), 1);
  // The point sets the form from its first octet, and the key's settings come after it.
  EXPECT_EQ(EC_KEY_get_conv_form(ec_of(pk.get())), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(get_int(pk.get(), "include-public"), 0);
  // An unknown format name has to fail the whole call instead of being passed over.
  const TSRL_PARAM bad[] = {
      TSRL_PARAM_construct_utf8_string("point-format", const_cast<char*>("round"), 0),
      TSRL_PARAM_construct_end()};
  EXPECT_EQ(evp_keymgmt_set_params(pk->keymgmt, pk->keydata, bad), 0);
  ERR_clear_error();
}

TEST_F(EcKmgmtTest, ValidateAndMatch) {
  Params in = key_params("P-256", kD);
  Pkey pk = fromdata("EC", EVP_PKEY_KEYPAIR, in.get());
  ASSERT_TRUE(pk);
  // Each selection is validated under both check types, 0 and 1. Selection 0x00 asks for no part
  // of the key, and an empty question is answered with success.
  for (int sel : {0x00, 0x01, 0x02, 0x04, 0x07, 0x87})
    for (int check : {0, 1})
      EXPECT_EQ(evp_keymgmt_validate(pk->keymgmt, pk->keydata, sel, check), 1);
  // A private scalar that is not the public point's fails the pair check only.
  Num d = hex_num("05");
  // 5 is within the scalar range, so the private part passes alone and fails only when 0x02 is
  // added and it is compared with the point. pk keeps scalar 5 beside kQ for the rest of the test,
  // which the match checks at the end build on.
  ASSERT_EQ(EC_KEY_set_private_key(ec_of(pk.get()), d.get()), 1);
  EXPECT_EQ(evp_keymgmt_validate(pk->keymgmt, pk->keydata, 0x01, 0), 1);
  EXPECT_EQ(evp_keymgmt_validate(pk->keymgmt, pk->keydata, 0x03, 0), 0);
  ERR_clear_error();

  // A group-check policy of "named" refuses explicit values of no built-in curve.
  Builder bld(TSRL_PARAM_BLD_new());
  const auto& c = ec::kP256;
  // The curve is spelled out by its values without a group name, so the import and the "named"
  // policy have to find out for themselves that this is P-256.
  Num p = hex_num(c.p), a = hex_num(c.a), b = hex_num(c.b), n = hex_num(c.n);
  const Bytes gen = from_hex(std::string("04") + c.x + c.y);
  ASSERT_TRUE(TSRL_PARAM_BLD_push_utf8_string(bld.get(), "field-type", "prime-field", 0));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "p", p.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "a", a.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "b", b.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "order", n.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_octet_string(bld.get(), "generator", gen.data(), gen.size()));
  Num h = hex_num("1");
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "cofactor", h.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_utf8_string(bld.get(), "group-check", "named", 0));
  Params expl(TSRL_PARAM_BLD_to_param(bld.get()));
  Pkey e = fromdata("EC", EVP_PKEY_KEY_PARAMETERS, expl.get());
  ASSERT_TRUE(e);
  EXPECT_EQ(evp_keymgmt_validate(e->keymgmt, e->keydata, 0x04, 0), 1);  // it is P-256
  // With the stored name erased, validation can pass only by comparing the values with the
  // built-in curves, not by trusting the recorded number. The const_cast is needed because the key
  // lends its group as const.
  EC_GROUP_set_curve_name(const_cast<EC_GROUP*>(EC_KEY_get0_group(ec_of(e.get()))), 0);
  EXPECT_EQ(evp_keymgmt_validate(e->keymgmt, e->keydata, 0x04, 0), 1);  // still matches
  // Spoil b: the values no longer name a curve.
  EC_GROUP* eg = const_cast<EC_GROUP*>(EC_KEY_get0_group(ec_of(e.get())));
  Num b2 = hex_num("07");
  // p and a stay and b becomes 7. The erased name would not give the change away, and the values
  // match no built-in curve. e stays spoiled, which the last match of this test uses.
  ASSERT_EQ(EC_GROUP_set_curve(eg, p.get(), a.get(), b2.get(), nullptr), 1);
  EXPECT_EQ(evp_keymgmt_validate(e->keymgmt, e->keydata, 0x04, 0), 0);
  ERR_clear_error();

  // Match: public points decide; without them the scalars; groups for bit 4.
  Pkey other = fromdata("EC", EVP_PKEY_KEYPAIR, in.get());
  // pk still holds scalar 5 while other has the original one. The match succeeds because both have
  // the point kQ, and that decides.
  EXPECT_EQ(evp_keymgmt_match(other->keymgmt, other->keydata, pk->keydata, 0x02), 1);
  EXPECT_EQ(evp_keymgmt_match(other->keymgmt, other->keydata, pk->keydata, 0x04), 1);
  // Here e has the spoiled b, so its group differs from P-256 even though the other values are the
  // same.
  EXPECT_EQ(evp_keymgmt_match(other->keymgmt, other->keydata, e->keydata, 0x04), 0);
}

// Without public points the scalars decide by value: a generated scalar is held at the order's
// width, its top word possibly zero, and still matches the same value set from outside.
TEST_F(EcKmgmtTest, MatchOfScalarsIsByValueWhateverTheirWidth) {
  // A P-521 scalar below 2^512: its top word is zero when held at the order's width.
  const std::string hex = "7" + std::string(127, 'C');
  // 128 hex digits starting with 7 make 511 bits. With 64-bit words that is eight words, while the
  // 521-bit order takes nine.
  const char* v = hex.c_str();
  // The parameter array is a temporary that lives until the end of the full statement, which is
  // long enough for the import to read it.
  Pkey a = fromdata("EC", EVP_PKEY_KEYPAIR, key_params("P-521", v, false).get());
  Pkey b = fromdata("EC", EVP_PKEY_KEYPAIR, key_params("P-521", "05", false).get());
  ASSERT_TRUE(a && b);
  // With a public point in the keys the match would be decided by the points, and the scalar
  // comparison below would not be reached.
  ASSERT_EQ(EC_KEY_get0_public_key(ec_of(a.get())), nullptr);
  EXPECT_EQ(evp_keymgmt_match(a->keymgmt, a->keydata, b->keydata, 0x01), 0);
  // The same value set from outside at its own length.
  const BIGNUM* order = EC_GROUP_get0_order(EC_KEY_get0_group(ec_of(a.get())));
  // The copy is widened by hand: bn_wexpand provides room for the order's words without changing
  // top, the loop zeroes the new words, and only then does top move. Raising top first would make
  // the loop run zero times and leave those words undefined.
  Num wide(BN_dup(EC_KEY_get0_private_key(ec_of(a.get()))));
  ASSERT_TRUE(wide && bn_wexpand(wide.get(), order->top) != nullptr);
  for (int i = wide->top; i < order->top; ++i) wide->d[i] = 0;
  wide->top = order->top;
  ASSERT_EQ(EC_KEY_set_private_key(ec_of(a.get()), wide.get()), 1);
  Num plain = hex_num(v);
  ASSERT_EQ(EC_KEY_set_private_key(ec_of(b.get()), plain.get()), 1);
  // Proves that the setup worked: one scalar is held wider than the other. Had setting the key
  // trimmed the zero word, the two matches below would compare equal widths and show nothing.
  ASSERT_LT(EC_KEY_get0_private_key(ec_of(b.get()))->top,
            EC_KEY_get0_private_key(ec_of(a.get()))->top);
  // Checked in both directions, so that neither the wider nor the narrower scalar may decide the
  // result by being the first operand.
  EXPECT_EQ(evp_keymgmt_match(a->keymgmt, a->keydata, b->keydata, 0x01), 1);
  EXPECT_EQ(evp_keymgmt_match(b->keymgmt, b->keydata, a->keydata, 0x01), 1);
  // The magnitude is unchanged and just the sign differs, so a comparison by words alone would
  // wrongly report a match.
  BN_set_negative(plain.get(), 1);
  ASSERT_EQ(EC_KEY_set_private_key(ec_of(b.get()), plain.get()), 1);
  EXPECT_EQ(evp_keymgmt_match(a->keymgmt, a->keydata, b->keydata, 0x01), 0);
}

TEST_F(EcKmgmtTest, GenerationWithEachParameter) {
  struct Gen {
    const char* type;
    std::vector<std::pair<std::string, std::string>> text;
    int cofactor_mode;  // -2: not set
    const char* expect_curve;
    int expect_form;
    int expect_flag;
  };
  // The form is 4 for uncompressed and 2 for compressed; the flag is 1 for a named curve and 0 for
  // explicit parameters. The SM2 row gives no group at all, since that type can generate without
  // being told its curve.
  const Gen rows[] = {
      {"EC", {{"group", "P-384"}}, -2, "secp384r1", 4, 1},
      {"EC",
       {{"group", "prime256v1"}, {"point-format", "compressed"}, {"encoding", "explicit"}},
       -2,
       "prime256v1",
       2,
       0},
      {"EC", {{"group", "sect163k1"}, {"group-check", "named-nist"}}, 1, "sect163k1", 4, 1},
      {"SM2", {}, -2, "SM2", 4, 1},
  };
  for (const Gen& g : rows) {
    SCOPED_TRACE(g.expect_curve);
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, g.type, nullptr));
    ASSERT_TRUE(ctx);
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    // The entries point into the strings of rows and at mode below, not at copies, so all of them
    // have to stay alive until EVP_PKEY_CTX_set_params has been called.
    std::vector<TSRL_PARAM> params;
    for (const auto& [k, v] : g.text)
      params.push_back(
          TSRL_PARAM_construct_utf8_string(k.c_str(), const_cast<char*>(v.c_str()), 0));
    // The parameter needs the address of a writable int, and g is const, so the value goes through
    // a local.
    int mode = g.cofactor_mode;
    // The value -2 stands for leaving the parameter out altogether, which differs from sending a
    // mode.
    if (mode != -2) params.push_back(TSRL_PARAM_construct_int("use-cofactor-flag", &mode));
    params.push_back(TSRL_PARAM_construct_end());
    ASSERT_EQ(EVP_PKEY_CTX_set_params(ctx.get(), params.data()), 1);
    EVP_PKEY* out = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &out), 1);
    Pkey pk(out);
    const EC_KEY* key = ec_of(pk.get());
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(key)), OBJ_sn2nid(g.expect_curve));
    EXPECT_EQ(EC_KEY_check_key(key), 1);
    EXPECT_EQ(static_cast<int>(EC_GROUP_get_point_conversion_form(EC_KEY_get0_group(key))),
              g.expect_form);
    EXPECT_EQ(EC_GROUP_get_asn1_flag(EC_KEY_get0_group(key)), g.expect_flag);
    // This is the sect163k1 row, whose cofactor is 2. The mask singles out the group-check bits,
    // because the flags word also carries the cofactor bit tested just before.
    if (g.cofactor_mode == 1) {
      EXPECT_NE(EC_KEY_get_flags(key) & EC_FLAG_COFACTOR_ECDH, 0);
      EXPECT_EQ(EC_KEY_get_flags(key) & kEcFlagCheckGroupMask, kEcFlagCheckNamedNist);
    }
  }
}

// A context generates key after key on the group of its parameters, and a change of any of them
// (the group, or only the point format) shows in the next key.
TEST_F(EcKmgmtTest, GenerationFollowsTheContextsParameters) {
  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  ASSERT_TRUE(ctx);
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  // Sends a single parameter per call, so whatever earlier calls set has to be remembered by the
  // context.
  auto set = [&](const char* key, const char* value) {
    const TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string(key, const_cast<char*>(value), 0),
                            TSRL_PARAM_construct_end()};
    return EVP_PKEY_CTX_set_params(ctx.get(), p);
  };
  auto generate = [&] {
    EVP_PKEY* out = nullptr;
    return EVP_PKEY_keygen(ctx.get(), &out) == 1 ? Pkey(out) : Pkey();
  };
  struct Step {
    const char* key;
    const char* value;
    int curve;
    int form;
  };
  // Settings accumulate from row to row. The third step changes only the format and must keep
  // P-384; the fourth changes only the group and must keep the compressed form, hence curve P-521
  // with form 2.
  const Step steps[] = {{"group", "P-256", NID_X9_62_prime256v1, 4},
                        {"group", "P-384", NID_secp384r1, 4},
                        {"point-format", "compressed", NID_secp384r1, 2},
                        {"group", "P-521", NID_secp521r1, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    ASSERT_EQ(set(s.key, s.value), 1);
    // Two keys per step show that the first generation does not use up the context's parameters:
    // the second key must land on the same curve and form.
    Pkey k1 = generate(), k2 = generate();
    ASSERT_TRUE(k1 && k2);
    for (const Pkey* k : {&k1, &k2}) {
      const EC_KEY* key = ec_of(k->get());
      EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(key)), s.curve);
      EXPECT_EQ(static_cast<int>(EC_GROUP_get_point_conversion_form(EC_KEY_get0_group(key))),
                s.form);
      EXPECT_EQ(EC_KEY_check_key(key), 1);
    }
    // Equal scalars would mean that the context handed out the same key again.
    EXPECT_NE(
        BN_cmp(EC_KEY_get0_private_key(ec_of(k1.get())), EC_KEY_get0_private_key(ec_of(k2.get()))),
        0);
  }
}

// RFC 9180 DeriveKeyPair through generation: the first P-256 and P-521 suites of the HPKE test
// vectors, ikmE to skEm and pkEm.
TEST_F(EcKmgmtTest, GenerationFromDhkemKeyingMaterial) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  std::string err;
  auto doc = json::parse_file(vectors_dir() + "/hpke/test-vectors.json", &err);
  ASSERT_TRUE(doc) << err;
  // The numbers are the KEM identifiers of RFC 9180 in decimal: 16 is 0x0010, DHKEM on P-256, and
  // 18 is 0x0012, DHKEM on P-521.
  for (const auto& [kem, group] : {std::pair<int, const char*>{16, "P-256"}, {18, "P-521"}}) {
    SCOPED_TRACE(group);
    const json::Value* v = nullptr;
    // The search stops at the first entry for the KEM. v points into doc, so it is valid only
    // while the parsed document lives.
    for (const json::Value& t : doc->array())
      if (t.integer("kem_id") == kem) {
        v = &t;
        break;
      }
    ASSERT_NE(v, nullptr);
    const Bytes ikm = from_hex(v->str("ikmE"));
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    // With keying material given, the key is derived and not random, which is what makes a
    // comparison with fixed vectors possible.
    TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(group), 0),
                           TSRL_PARAM_construct_octet_string(
                               "dhkem-ikm", const_cast<unsigned char*>(ikm.data()), ikm.size()),
                           TSRL_PARAM_construct_end()};
    ASSERT_EQ(EVP_PKEY_CTX_set_params(ctx.get(), params), 1);
    EVP_PKEY* out = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &out), 1);
    Pkey pk(out);
    const EC_KEY* key = ec_of(pk.get());
    const BIGNUM* d = EC_KEY_get0_private_key(key);
    // Rounds the order's bits up to bytes: (256 + 7) / 8 = 32 and (521 + 7) / 8 = 66. The scalar
    // is written at that full width because the vectors keep leading zeros.
    std::vector<unsigned char> sk(
        (static_cast<size_t>(BN_num_bits(EC_GROUP_get0_order(EC_KEY_get0_group(key)))) + 7) / 8);
    ASSERT_EQ(BN_bn2binpad(d, sk.data(), static_cast<int>(sk.size())), static_cast<int>(sk.size()));
    EXPECT_EQ(to_hex(sk.data(), sk.size()), v->str("skEm"));
    unsigned char* pub = nullptr;
    // EC_KEY_key2buf allocates the buffer and the test owns it, which is why it is released after
    // the comparison.
    const size_t publen = EC_KEY_key2buf(key, POINT_CONVERSION_UNCOMPRESSED, &pub, nullptr);
    ASSERT_GT(publen, 0u);
    EXPECT_EQ(to_hex(pub, publen), v->str("pkEm"));
    CRYPTO_free(pub, __FILE__, __LINE__);
  }
}

TEST_F(EcKmgmtTest, GenerationOnExplicitValuesAndTemplates) {
  const auto& c = ec::kP256;
  Num p = hex_num(c.p), a = hex_num(c.a), b = hex_num(c.b), n = hex_num(c.n), h = hex_num("1");
  const Bytes gen = from_hex(std::string("04") + c.x + c.y);
  const Bytes seed = from_hex("C49D360886E704936A6678E1139D26B7819F7E90");  // X9.62's P-256 seed
  Builder bld(TSRL_PARAM_BLD_new());
  ASSERT_TRUE(TSRL_PARAM_BLD_push_utf8_string(bld.get(), "field-type", "prime-field", 0));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "p", p.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "a", a.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "b", b.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "order", n.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld.get(), "cofactor", h.get()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_octet_string(bld.get(), "generator", gen.data(), gen.size()));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_octet_string(bld.get(), "seed", seed.data(), seed.size()));
  // The parameter is present with length 0, which is a different case from leaving it out: it must
  // not be derived from as if it were real material.
  ASSERT_TRUE(TSRL_PARAM_BLD_push_octet_string(bld.get(), "dhkem-ikm", "", 0));
  Params params(TSRL_PARAM_BLD_to_param(bld.get()));

  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(ctx.get(), params.get()), 1);
  EVP_PKEY* out = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &out), 1);  // empty keying material: a random key
  Pkey pk(out);
  const EC_GROUP* g = EC_KEY_get0_group(ec_of(pk.get()));
  // No name was given, so 415, the number of P-256, must have been found from the values. The
  // explicit flag checked next shows that recognising the curve does not turn its encoding into
  // the named form.
  EXPECT_EQ(EC_GROUP_get_curve_name(g), 415);
  EXPECT_EQ(EC_GROUP_get_asn1_flag(g), TSRL_EC_EXPLICIT_CURVE);
  EXPECT_EQ(EC_GROUP_get_seed_len(g), seed.size());
  EXPECT_EQ(EC_KEY_check_key(ec_of(pk.get())), 1);

  // Parameters alone, then a key on that template.
  Ctx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  ASSERT_EQ(EVP_PKEY_paramgen_init(pctx.get()), 1);
  const TSRL_PARAM named[] = {
      TSRL_PARAM_construct_utf8_string("group", const_cast<char*>("secp256k1"), 0),
      TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_CTX_set_params(pctx.get(), named), 1);
  EVP_PKEY* par = nullptr;
  ASSERT_EQ(EVP_PKEY_paramgen(pctx.get(), &par), 1);
  Pkey tmpl(par);
  // Parameter generation yields a key object with a group and no scalar; that is what makes it a
  // template.
  EXPECT_EQ(EC_KEY_get0_private_key(ec_of(tmpl.get())), nullptr);
  // The context is built from the template and no parameter is set on it, so the group of the new
  // key can come only from there.
  Ctx kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, tmpl.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(kctx.get()), 1);
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(kctx.get(), &key), 1);
  Pkey k(key);
  EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(ec_of(k.get()))), 714);
  EXPECT_NE(EC_KEY_get0_private_key(ec_of(k.get())), nullptr);

  // No group at all: nothing to generate on.
  Ctx empty(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(empty.get()), 1);
  EVP_PKEY* none = nullptr;
  // Anything but 1 counts as failure, since EVP calls may report one as zero or as a negative
  // value.
  EXPECT_NE(EVP_PKEY_keygen(empty.get(), &none), 1);
  EVP_PKEY_free(none);
  ERR_clear_error();
}

TEST_F(EcKmgmtTest, OperationNamesAndParameterLists) {
  Keymgmt ec(EVP_KEYMGMT_fetch(nullptr, "EC", nullptr));
  Keymgmt sm2(EVP_KEYMGMT_fetch(nullptr, "SM2", nullptr));
  ASSERT_TRUE(ec && sm2);
  // An operation for which the manager names no algorithm is answered with null, not with a
  // default name. SM2 keys therefore name a signature but no key agreement.
  EXPECT_STREQ(ec->query_operation_name(11), "ECDH");
  EXPECT_STREQ(ec->query_operation_name(12), "ECDSA");
  EXPECT_EQ(ec->query_operation_name(10), nullptr);
  EXPECT_STREQ(sm2->query_operation_name(12), "SM2");
  EXPECT_EQ(sm2->query_operation_name(11), nullptr);

  // Unlike keys_of, this keeps order and repetitions, so the comparisons below pin the exact
  // layout of each list. A null list reads as an empty one.
  auto names = [](const TSRL_PARAM* p) {
    std::vector<std::string> v;
    for (; p != nullptr && p->key != nullptr; ++p) v.push_back(p->key);
    return v;
  };
  const std::vector<std::string> domain = {
      "group", "encoding",  "point-format", "field-type", "p",    "a",
      "b",     "generator", "order",        "cofactor",   "seed", "decoded-from-explicit"};
  // Builds the expected list in a fixed order: the key parts, then the domain names, then the
  // other parameters. For 0x87 that is 2 + 12 + 2 = 16 names. head is taken by value, so appending
  // leaves the caller's list alone.
  auto with = [&](std::vector<std::string> head, bool dom, bool other) {
    if (dom) head.insert(head.end(), domain.begin(), domain.end());
    if (other) {
      head.push_back("use-cofactor-flag");
      head.push_back("include-public");
    }
    return head;
  };
  EXPECT_TRUE(names(evp_keymgmt_import_types(ec.get(), 0)).empty());
  EXPECT_EQ(names(evp_keymgmt_import_types(ec.get(), 0x01)), with({"priv"}, false, false));
  EXPECT_EQ(names(evp_keymgmt_export_types(ec.get(), 0x06)), with({"pub"}, true, false));
  EXPECT_EQ(names(evp_keymgmt_import_types(ec.get(), 0x87)), with({"priv", "pub"}, true, true));
  EXPECT_EQ(names(evp_keymgmt_import_types(sm2.get(), 0x80)), with({}, false, true));
  EXPECT_EQ(names(EVP_KEYMGMT_settable_params(sm2.get())),
            std::vector<std::string>{"encoded-pub-key"});
  EXPECT_EQ(names(EVP_KEYMGMT_settable_params(ec.get())),
            (std::vector<std::string>{"use-cofactor-flag", "encoded-pub-key", "encoding",
                                      "point-format", "seed", "include-public", "group-check"}));
  EXPECT_EQ(names(EVP_KEYMGMT_gen_settable_params(ec.get())),
            (std::vector<std::string>{"group", "use-cofactor-flag", "encoding", "point-format",
                                      "field-type", "p", "a", "b", "generator", "order", "cofactor",
                                      "seed", "dhkem-ikm"}));
  EXPECT_TRUE(names(EVP_KEYMGMT_gen_gettable_params(ec.get())).empty());
  const auto g = names(EVP_KEYMGMT_gettable_params(ec.get()));
  // Only membership is tested here, so the gettable list may hold further names and have another
  // order without failing.
  for (const char* k : {"bits", "max-size", "encoded-pub-key", "m", "basis-type", "tp", "k3", "qx",
                        "qy", "priv", "include-public"})
    EXPECT_NE(std::find(g.begin(), g.end(), k), g.end()) << k;
  const auto s = names(EVP_KEYMGMT_gettable_params(sm2.get()));
  // The SM2 curve lies over a prime field, so the answers on a characteristic-two basis have no
  // place in its list.
  EXPECT_EQ(std::find(s.begin(), s.end(), "m"), s.end());
}

TEST_F(EcKmgmtTest, Sm2KeysAndTheirQueries) {
  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  EVP_PKEY* out = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &out), 1);
  Pkey pk(out);
  EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(ec_of(pk.get()))), 1172);
  EXPECT_EQ(evp_keymgmt_validate(pk->keymgmt, pk->keydata, 0x87, 0), 1);
  // The key is random, and about one x in 256 has a zero top byte. The size is dependably 32 only
  // if the answer is padded to the field's width.
  EXPECT_EQ(get_octets(pk.get(), "qx").size(), 32u);
  // The SM2 scalar range ends at n - 2.
  Num d(BN_dup(EC_GROUP_get0_order(EC_KEY_get0_group(ec_of(pk.get())))));
  // n - 1 is the first value past the end of the range. SM2 signing inverts 1 + d modulo n, and
  // for d = n - 1 that sum is zero.
  ASSERT_TRUE(BN_sub_word(d.get(), 1));
  EC_KEY* key = ec_of(pk.get());
  // The value is copied straight into the key's own number, past the setter, so that validation is
  // the step that has to refuse it.
  BN_copy(key->priv_key, d.get());
  EXPECT_EQ(evp_keymgmt_validate(pk->keymgmt, pk->keydata, 0x01, 0), 0);
}

}  // namespace
}  // namespace tsrl::test
