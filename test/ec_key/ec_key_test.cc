// The EC key object, its method table and ECDH: RFC 5903 and Wycheproof shared secrets through
// ECDH_compute_key, the truncation and derivation-callback contract, cofactor mode against a
// small-order point, the key checks over a table of bad keys, and the octet forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "crypto/ec/ec_local.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/crypto.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

struct KeyFree {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
using Key = std::unique_ptr<EC_KEY, KeyFree>;
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;
struct NumFree {
  void operator()(BIGNUM* a) const { BN_free(a); }
};
using Num = std::unique_ptr<BIGNUM, NumFree>;

constexpr int kNidP256 = 415;
constexpr int kNidP521 = 716;
int sect233k1() { return OBJ_sn2nid("sect233k1"); }

Num hex_num(const std::string& hex) {
  BIGNUM* a = nullptr;
  if (BN_hex2bn(&a, hex.c_str()) == 0) return Num();
  return Num(a);
}

class EcKeyTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
  }
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  static int last_reason() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return e == 0 ? 0 : ERR_GET_REASON(e);
  }
  // A key on the curve with the private scalar given in hex, its public point computed.
  static Key key_from_private(int nid, const std::string& priv_hex) {
    Key k(EC_KEY_new_by_curve_name(nid));
    Num d = hex_num(priv_hex);
    if (!k || !d || !EC_KEY_set_private_key(k.get(), d.get())) return Key();
    Point q(EC_POINT_new(EC_KEY_get0_group(k.get())));
    if (!q ||
        !EC_POINT_mul(EC_KEY_get0_group(k.get()), q.get(), d.get(), nullptr, nullptr, nullptr) ||
        !EC_KEY_set_public_key(k.get(), q.get()))
      return Key();
    return k;
  }
  static Point point_xy(const EC_GROUP* g, const std::string& x, const std::string& y) {
    Point p(EC_POINT_new(g));
    Num bx = hex_num(x), by = hex_num(y);
    if (!p || !EC_POINT_set_affine_coordinates(g, p.get(), bx.get(), by.get(), nullptr))
      return Point();
    return p;
  }
};

TEST_F(EcKeyTest, Rfc5903SharedSecretsBothWays) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string error;
  auto doc = json::parse_file(dir + "/standards/rfc5903.json", &error);
  ASSERT_TRUE(doc) << error;
  int done = 0;
  for (const json::Value& v : doc->find("vectors")->array()) {
    const int nid = OBJ_sn2nid(v.str("curve").c_str());
    ASSERT_NE(nid, 0) << v.str("curve");
    Key i = key_from_private(nid, v.str("i"));
    Key r = key_from_private(nid, v.str("r"));
    ASSERT_TRUE(i && r);
    const EC_GROUP* g = EC_KEY_get0_group(i.get());
    // The public values of the RFC match the ones derived from the private keys.
    Point gi = point_xy(g, v.str("gix"), v.str("giy"));
    Point gr = point_xy(g, v.str("grx"), v.str("gry"));
    ASSERT_TRUE(gi && gr);
    EXPECT_EQ(EC_POINT_cmp(g, gi.get(), EC_KEY_get0_public_key(i.get()), nullptr), 0);
    EXPECT_EQ(EC_KEY_check_key(i.get()), 1);
    unsigned char a[80], b[80];
    const int la = ECDH_compute_key(a, sizeof a, gr.get(), i.get(), nullptr);
    const int lb = ECDH_compute_key(b, sizeof b, gi.get(), r.get(), nullptr);
    ASSERT_GT(la, 0);
    ASSERT_EQ(la, lb);
    EXPECT_EQ(to_hex(a, static_cast<size_t>(la), true), v.str("girx")) << v.str("section");
    EXPECT_EQ(to_hex(b, static_cast<size_t>(lb), true), v.str("girx")) << v.str("section");
    ++done;
  }
  EXPECT_GE(done, 3);
}

// RFC 7027 appendix A: the brainpool key pairs give their public points, and the shared point's
// x-coordinate is the secret both ways.
TEST_F(EcKeyTest, Rfc7027BrainpoolSecrets) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string error;
  auto doc = json::parse_file(dir + "/standards/rfc7027.json", &error);
  ASSERT_TRUE(doc) << error;
  int done = 0;
  for (const json::Value& v : doc->find("vectors")->array()) {
    SCOPED_TRACE(v.str("section"));
    const int nid = OBJ_sn2nid(v.str("curve").c_str());
    ASSERT_NE(nid, 0) << v.str("curve");
    Key a = key_from_private(nid, v.str("dA"));
    Key b = key_from_private(nid, v.str("dB"));
    ASSERT_TRUE(a && b);
    const EC_GROUP* g = EC_KEY_get0_group(a.get());
    Point qa = point_xy(g, v.str("x_qA"), v.str("y_qA"));
    Point qb = point_xy(g, v.str("x_qB"), v.str("y_qB"));
    ASSERT_TRUE(qa && qb);
    EXPECT_EQ(EC_POINT_cmp(g, qa.get(), EC_KEY_get0_public_key(a.get()), nullptr), 0);
    EXPECT_EQ(EC_POINT_cmp(g, qb.get(), EC_KEY_get0_public_key(b.get()), nullptr), 0);
    unsigned char za[80], zb[80];
    const int la = ECDH_compute_key(za, sizeof za, qb.get(), a.get(), nullptr);
    const int lb = ECDH_compute_key(zb, sizeof zb, qa.get(), b.get(), nullptr);
    ASSERT_GT(la, 0);
    ASSERT_EQ(la, lb);
    EXPECT_EQ(to_hex(za, static_cast<size_t>(la), true), v.str("x_Z"));
    EXPECT_EQ(to_hex(zb, static_cast<size_t>(lb), true), v.str("x_Z"));
    ++done;
  }
  EXPECT_EQ(done, 3);
}

// Wycheproof's uncompressed and compressed peer points: the invalid ones are refused on
// decoding, and every valid one gives the listed secret through ECDH_compute_key.
TEST_F(EcKeyTest, WycheproofEcpointSecrets) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  constexpr struct {
    const char* file;
    int nid;
  } kFiles[] = {{"ecdh_secp256r1_ecpoint_test.json", 415},
                {"ecdh_secp384r1_ecpoint_test.json", 715},
                {"ecdh_secp521r1_ecpoint_test.json", 716}};
  for (const auto& f : kFiles) {
    std::string error;
    auto doc = json::parse_file(dir + "/wycheproof/" + f.file, &error);
    ASSERT_TRUE(doc) << error;
    int matched = 0, refused = 0;
    for (const json::Value& group : doc->find("testGroups")->array()) {
      for (const json::Value& t : group.find("tests")->array()) {
        const std::string id = std::string(f.file) + " " + std::to_string(t.integer("tcId"));
        const std::string result = t.str("result");
        Key k(EC_KEY_new_by_curve_name(f.nid));
        ASSERT_TRUE(k);
        const EC_GROUP* g = EC_KEY_get0_group(k.get());
        Num d = hex_num(t.str("private"));
        ASSERT_EQ(EC_KEY_set_private_key(k.get(), d.get()), 1) << id;
        const Bytes pub = from_hex(t.str("public"));
        Point q(EC_POINT_new(g));
        if (!EC_POINT_oct2point(g, q.get(), pub.data(), pub.size(), nullptr)) {
          EXPECT_EQ(result, "invalid") << id;
          ERR_clear_error();
          ++refused;
          continue;
        }
        unsigned char out[80];
        const int n = ECDH_compute_key(out, sizeof out, q.get(), k.get(), nullptr);
        if (result == "invalid") {
          EXPECT_EQ(n, 0) << id;
          ERR_clear_error();
          continue;
        }
        ASSERT_GT(n, 0) << id;
        EXPECT_EQ(to_hex(out, static_cast<size_t>(n)), t.str("shared")) << id;
        ++matched;
      }
    }
    EXPECT_GT(matched, 5) << f.file;
    EXPECT_GT(refused, 5) << f.file;
  }
}

void* kdf_twenty(const void*, size_t, void* out, size_t* outlen) {
  memset(out, 0xA5, 20);
  *outlen = 20;
  return out;
}
void* kdf_fails(const void*, size_t, void* out, size_t* outlen) {
  memset(out, 0x5A, *outlen);  // leaves junk behind, as a broken derivation might
  return nullptr;
}

TEST_F(EcKeyTest, ComputeKeyLengthAndCallbackContract) {
  Key a = key_from_private(kNidP256,
                           "C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433");
  Key b = key_from_private(kNidP256,
                           "C6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53");
  ASSERT_TRUE(a && b);
  const EC_POINT* peer = EC_KEY_get0_public_key(b.get());
  unsigned char full[64], part[10];
  ASSERT_EQ(ECDH_compute_key(full, sizeof full, peer, a.get(), nullptr), 32);
  ASSERT_EQ(ECDH_compute_key(part, sizeof part, peer, a.get(), nullptr), 10);
  EXPECT_EQ(memcmp(full, part, 10), 0);
  unsigned char out[40];
  EXPECT_EQ(ECDH_compute_key(out, sizeof out, peer, a.get(), kdf_twenty), 20);
  EXPECT_EQ(out[19], 0xA5);
  // A failed derivation is a failure, and leaves no bytes behind.
  memset(out, 0x11, sizeof out);
  EXPECT_EQ(ECDH_compute_key(out, sizeof out, peer, a.get(), kdf_fails), 0);
  for (unsigned char c : out) EXPECT_EQ(c, 0);
  EXPECT_EQ(ECDH_compute_key(out, size_t{1} << 31, peer, a.get(), nullptr), 0);
  EXPECT_EQ(last_reason(), EC_R_INVALID_OUTPUT_LENGTH);
  // No private scalar, and a peer at infinity.
  Key pub_only(EC_KEY_new_by_curve_name(kNidP256));
  EXPECT_EQ(ECDH_compute_key(out, sizeof out, peer, pub_only.get(), nullptr), 0);
  EXPECT_EQ(last_reason(), EC_R_MISSING_PRIVATE_KEY);
  Point inf(EC_POINT_new(EC_KEY_get0_group(a.get())));
  ASSERT_EQ(EC_POINT_set_to_infinity(EC_KEY_get0_group(a.get()), inf.get()), 1);
  EXPECT_EQ(ECDH_compute_key(out, sizeof out, inf.get(), a.get(), nullptr), 0);
  EXPECT_EQ(last_reason(), EC_R_POINT_ARITHMETIC_FAILURE);
}

// sect233k1 has cofactor 4 and b = 1, so (0, 1) is a point of order 2. Plain ECDH with an odd
// scalar hands out its x-coordinate (all zeros); cofactor mode multiplies it away and fails.
TEST_F(EcKeyTest, CofactorModeKillsSmallOrderPoints) {
  Key k = key_from_private(sect233k1(), "1234567");
  ASSERT_TRUE(k);
  const EC_GROUP* g = EC_KEY_get0_group(k.get());
  Point small = point_xy(g, "0", "1");
  ASSERT_TRUE(small);
  unsigned char out[40];
  ASSERT_EQ(ECDH_compute_key(out, sizeof out, small.get(), k.get(), nullptr), 30);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i], 0);
  EC_KEY_set_flags(k.get(), EC_FLAG_COFACTOR_ECDH);
  EXPECT_EQ(ECDH_compute_key(out, sizeof out, small.get(), k.get(), nullptr), 0);
  EXPECT_EQ(last_reason(), EC_R_POINT_ARITHMETIC_FAILURE);
  // On a generator multiple cofactor mode equals plain ECDH with 4·d.
  Key peer = key_from_private(sect233k1(), "ABCDEF0123456789");
  Key four_d = key_from_private(sect233k1(), "48D159C");
  unsigned char with_h[40], plain[40];
  ASSERT_EQ(
      ECDH_compute_key(with_h, sizeof with_h, EC_KEY_get0_public_key(peer.get()), k.get(), nullptr),
      30);
  ASSERT_EQ(ECDH_compute_key(plain, sizeof plain, EC_KEY_get0_public_key(peer.get()), four_d.get(),
                             nullptr),
            30);
  EXPECT_EQ(memcmp(with_h, plain, 30), 0);
  // A point of order 2 is refused by the full public check, which runs n·Q here.
  EXPECT_EQ(EC_KEY_set_public_key(k.get(), small.get()), 1);
  BN_CTX* ctx = BN_CTX_new();
  EXPECT_EQ(tsrl_ec_key_public_check(k.get(), ctx), 0);
  EXPECT_EQ(last_reason(), EC_R_WRONG_ORDER);
  BN_CTX_free(ctx);
}

struct BadKey {
  const char* name;
  const char* priv;  // hex, or null for a public key only
  bool mismatched;   // the public point is that of another scalar
  int reason;
};

TEST_F(EcKeyTest, CheckKeyRefusesBadKeys) {
  // P-256's order n.
  const std::string n = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
  const BadKey kCases[] = {
      {"zero scalar", "0", false, EC_R_INVALID_PRIVATE_KEY},
      {"scalar n", n.c_str(), false, EC_R_INVALID_PRIVATE_KEY},
      {"scalar n+1", "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632552", false,
       EC_R_INVALID_PRIVATE_KEY},
      {"pair mismatch", "2", true, EC_R_INVALID_PRIVATE_KEY},
  };
  Key other = key_from_private(kNidP256, "3");
  for (const BadKey& c : kCases) {
    Key k(EC_KEY_new_by_curve_name(kNidP256));
    Num d = hex_num(c.priv);
    ASSERT_EQ(EC_KEY_set_private_key(k.get(), d.get()), 1) << c.name;
    Point q(EC_POINT_new(EC_KEY_get0_group(k.get())));
    const BIGNUM* m = c.mismatched ? BN_value_one() : d.get();
    ASSERT_EQ(EC_POINT_mul(EC_KEY_get0_group(k.get()), q.get(), m, nullptr, nullptr, nullptr), 1);
    if (EC_POINT_is_at_infinity(EC_KEY_get0_group(k.get()), q.get()))
      q.reset(EC_POINT_dup(EC_KEY_get0_public_key(other.get()), EC_KEY_get0_group(k.get())));
    ASSERT_EQ(EC_KEY_set_public_key(k.get(), q.get()), 1);
    EXPECT_EQ(EC_KEY_check_key(k.get()), 0) << c.name;
    EXPECT_EQ(last_reason(), c.reason) << c.name;
  }
  // The point at infinity, and no point at all.
  Key k(EC_KEY_new_by_curve_name(kNidP256));
  EXPECT_EQ(EC_KEY_check_key(k.get()), 0);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
  Point inf(EC_POINT_new(EC_KEY_get0_group(k.get())));
  ASSERT_EQ(EC_POINT_set_to_infinity(EC_KEY_get0_group(k.get()), inf.get()), 1);
  ASSERT_EQ(EC_KEY_set_public_key(k.get(), inf.get()), 1);
  EXPECT_EQ(EC_KEY_check_key(k.get()), 0);
  EXPECT_EQ(last_reason(), EC_R_POINT_AT_INFINITY);
  // A good generated key passes.
  Key good(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_EQ(EC_KEY_generate_key(good.get()), 1);
  EXPECT_EQ(EC_KEY_check_key(good.get()), 1);
}

TEST_F(EcKeyTest, AffineCoordinatesAboveThePrimeAreOutOfRange) {
  Key k(EC_KEY_new_by_curve_name(kNidP256));
  const std::string gx = "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296";
  const std::string gy = "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";
  const std::string p = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";
  Num x = hex_num(gx), y = hex_num(gy), pn = hex_num(p);
  Num xp(BN_new());
  ASSERT_EQ(BN_add(xp.get(), x.get(), pn.get()), 1);
  EXPECT_EQ(EC_KEY_set_public_key_affine_coordinates(k.get(), xp.get(), y.get()), 0);
  EXPECT_EQ(last_reason(), EC_R_COORDINATES_OUT_OF_RANGE);
  EXPECT_EQ(EC_KEY_set_public_key_affine_coordinates(k.get(), x.get(), y.get()), 1);
}

TEST_F(EcKeyTest, PrivateOctetsAndPointForms) {
  Key k(EC_KEY_new_by_curve_name(kNidP521));
  EXPECT_EQ(EC_KEY_priv2oct(k.get(), nullptr, 0), 0u);  // no scalar yet
  ASSERT_EQ(EC_KEY_set_private_key(k.get(), BN_value_one()), 1);
  unsigned char buf[66];
  ASSERT_EQ(EC_KEY_priv2oct(k.get(), nullptr, 0), 66u);
  ASSERT_EQ(EC_KEY_priv2oct(k.get(), buf, sizeof buf), 66u);
  for (int i = 0; i < 65; ++i) EXPECT_EQ(buf[i], 0);
  EXPECT_EQ(buf[65], 1);
  EXPECT_EQ(EC_KEY_priv2oct(k.get(), buf, 65), 0u);
  const unsigned char two[] = {0x00, 0x02};
  ASSERT_EQ(EC_KEY_oct2priv(k.get(), two, sizeof two), 1);
  EXPECT_EQ(BN_get_word(EC_KEY_get0_private_key(k.get())), 2u);
  unsigned char* copy = nullptr;
  ASSERT_EQ(EC_KEY_priv2buf(k.get(), &copy), 66u);
  EXPECT_EQ(copy[65], 2);
  CRYPTO_free(copy, __FILE__, __LINE__);
  // A null scalar removes the stored one and reports 0.
  EXPECT_EQ(EC_KEY_set_private_key(k.get(), nullptr), 0);
  EXPECT_EQ(EC_KEY_get0_private_key(k.get()), nullptr);

  Key p(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_EQ(EC_KEY_generate_key(p.get()), 1);
  unsigned char* enc = nullptr;
  const size_t len = EC_KEY_key2buf(p.get(), POINT_CONVERSION_COMPRESSED, &enc, nullptr);
  ASSERT_EQ(len, 33u);
  Key q(EC_KEY_new_by_curve_name(kNidP256));
  EXPECT_EQ(EC_KEY_get_conv_form(q.get()), POINT_CONVERSION_UNCOMPRESSED);
  ASSERT_EQ(EC_KEY_oct2key(q.get(), enc, len, nullptr), 1);
  EXPECT_EQ(EC_KEY_get_conv_form(q.get()), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(p.get()), EC_KEY_get0_public_key(p.get()),
                         EC_KEY_get0_public_key(q.get()), nullptr),
            0);
  CRYPTO_free(enc, __FILE__, __LINE__);
}

// Draws whose two leading bytes are zero: a P-521 scalar drawn so has its top word zero (one draw
// in 512 does), which the generated key keeps at the order's width.
int leading_zero_source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
  static uint64_t state = 0x0521052105210521ULL;
  for (size_t i = 0; i < len; ++i) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    buf[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
  if (len >= 2) buf[0] = buf[1] = 0;
  return 1;
}

// A generated scalar whose top word is zero: held at the order's width, it passes the checks,
// its public point is that of its value, it signs, agrees in ECDH and encodes like any other.
TEST_F(EcKeyTest, GeneratedScalarWithAZeroTopWord) {
  Key k(EC_KEY_new_by_curve_name(kNidP521));
  ASSERT_TRUE(k);
  const tsrl_bn_rand_source_fn prev = tsrl_bn_set_rand_source(&leading_zero_source);
  const int generated = EC_KEY_generate_key(k.get());
  tsrl_bn_set_rand_source(prev);
  ASSERT_EQ(generated, 1);
  const EC_GROUP* g = EC_KEY_get0_group(k.get());
  const BIGNUM* d = EC_KEY_get0_private_key(k.get());
  ASSERT_EQ(d->top, EC_GROUP_get0_order(g)->top);
  EXPECT_EQ(d->d[d->top - 1], 0u);
  EXPECT_EQ(EC_KEY_check_key(k.get()), 1);

  char* hex = BN_bn2hex(d);
  ASSERT_NE(hex, nullptr);
  Key same = key_from_private(kNidP521, hex);
  CRYPTO_free(hex, __FILE__, __LINE__);
  ASSERT_TRUE(same);
  EXPECT_LT(EC_KEY_get0_private_key(same.get())->top, d->top);
  EXPECT_EQ(
      EC_POINT_cmp(g, EC_KEY_get0_public_key(k.get()), EC_KEY_get0_public_key(same.get()), nullptr),
      0);

  unsigned char dg[32] = {1, 2, 3};
  ECDSA_SIG* sig = ECDSA_do_sign(dg, sizeof dg, k.get());
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(ECDSA_do_verify(dg, sizeof dg, sig, same.get()), 1);
  ECDSA_SIG_free(sig);

  Key peer = key_from_private(kNidP521, "1234567890ABCDEF");
  ASSERT_TRUE(peer);
  unsigned char ours[66], theirs[66];
  ASSERT_EQ(
      ECDH_compute_key(ours, sizeof ours, EC_KEY_get0_public_key(peer.get()), k.get(), nullptr),
      66);
  ASSERT_EQ(
      ECDH_compute_key(theirs, sizeof theirs, EC_KEY_get0_public_key(k.get()), peer.get(), nullptr),
      66);
  EXPECT_EQ(Bytes(ours, ours + 66), Bytes(theirs, theirs + 66));

  unsigned char* der = nullptr;
  const int len = i2d_ECPrivateKey(k.get(), &der);
  unsigned char* der_same = nullptr;
  ASSERT_EQ(i2d_ECPrivateKey(same.get(), &der_same), len);
  EXPECT_EQ(Bytes(der, der + len), Bytes(der_same, der_same + len));
  CRYPTO_free(der, __FILE__, __LINE__);
  CRYPTO_free(der_same, __FILE__, __LINE__);
}

TEST_F(EcKeyTest, CopyUpRefAndChangeCounter) {
  Key a(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_EQ(EC_KEY_generate_key(a.get()), 1);
  const int before = a->dirty_cnt;
  EC_KEY_set_flags(a.get(), EC_FLAG_COFACTOR_ECDH);
  EXPECT_GT(a->dirty_cnt, before);
  Key b(EC_KEY_new());
  ASSERT_EQ(EC_KEY_copy(b.get(), a.get()), b.get());
  EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(a.get()), EC_KEY_get0_private_key(b.get())), 0);
  EXPECT_EQ(EC_KEY_get_flags(b.get()), EC_FLAG_COFACTOR_ECDH);
  EXPECT_EQ(EC_KEY_check_key(b.get()), 1);
  EXPECT_EQ(EC_KEY_copy(nullptr, a.get()), nullptr);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(EC_KEY_up_ref(a.get()), 1);
  EC_KEY_free(a.get());  // drops the extra reference only
  EXPECT_EQ(EC_KEY_check_key(a.get()), 1);
}

TEST_F(EcKeyTest, Sm2CurveSelectsTheSm2ScalarRange) {
  Key k(EC_KEY_new_by_curve_name(1172));
  if (!k) GTEST_SKIP() << "no SM2 curve";
  EXPECT_EQ(EC_KEY_get_flags(k.get()) & EC_FLAG_SM2_RANGE, EC_FLAG_SM2_RANGE);
  Key other(EC_KEY_new_by_curve_name(kNidP256));
  EXPECT_EQ(EC_KEY_get_flags(other.get()) & EC_FLAG_SM2_RANGE, 0);
  const int before = other->dirty_cnt;
  ASSERT_EQ(EC_KEY_set_group(other.get(), EC_KEY_get0_group(k.get())), 1);
  EXPECT_EQ(EC_KEY_get_flags(other.get()) & EC_FLAG_SM2_RANGE, EC_FLAG_SM2_RANGE);
  EXPECT_GT(other->dirty_cnt, before);
  ASSERT_EQ(EC_KEY_generate_key(other.get()), 1);
  EXPECT_EQ(EC_KEY_check_key(other.get()), 1);
}

int g_calls = 0;
int counting_compute_key(unsigned char** psec, size_t* pseclen, const EC_POINT* pub,
                         const EC_KEY* key) {
  ++g_calls;
  return tsrl_ecdh_compute_key(psec, pseclen, pub, key);
}

TEST_F(EcKeyTest, MethodTables) {
  EXPECT_EQ(EC_KEY_get_default_method(), EC_KEY_Tessrel());
  EC_KEY_METHOD_free(const_cast<EC_KEY_METHOD*>(EC_KEY_Tessrel()));  // does nothing
  EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_Tessrel());
  ASSERT_NE(m, nullptr);
  int (*keygen)(EC_KEY*) = nullptr;
  EC_KEY_METHOD_get_keygen(m, &keygen);
  EXPECT_EQ(keygen, tsrl_ec_key_gen);
  EXPECT_EQ(m->flags & kEcKeyMethodDynamic, kEcKeyMethodDynamic);
  EC_KEY_METHOD_set_compute_key(m, counting_compute_key);
  Key a(EC_KEY_new_by_curve_name(kNidP256));
  Key b(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_EQ(EC_KEY_generate_key(a.get()), 1);
  ASSERT_EQ(EC_KEY_generate_key(b.get()), 1);
  ASSERT_EQ(EC_KEY_set_method(b.get(), m), 1);
  EXPECT_EQ(EC_KEY_get_method(b.get()), m);
  unsigned char x[32], y[32];
  g_calls = 0;
  ASSERT_EQ(ECDH_compute_key(x, 32, EC_KEY_get0_public_key(b.get()), a.get(), nullptr), 32);
  EXPECT_EQ(g_calls, 0);
  ASSERT_EQ(ECDH_compute_key(y, 32, EC_KEY_get0_public_key(a.get()), b.get(), nullptr), 32);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(memcmp(x, y, 32), 0);
  // A default set to the new table reaches new keys only; null restores the built-in one.
  EC_KEY_set_default_method(m);
  Key c(EC_KEY_new());
  EXPECT_EQ(EC_KEY_get_method(c.get()), m);
  EXPECT_EQ(EC_KEY_get_method(a.get()), EC_KEY_Tessrel());
  EC_KEY_set_default_method(nullptr);
  EXPECT_EQ(EC_KEY_get_default_method(), EC_KEY_Tessrel());
  // Without compute_key the legacy entry is not supported.
  EC_KEY_METHOD_set_compute_key(m, nullptr);
  EXPECT_EQ(ECDH_compute_key(y, 32, EC_KEY_get0_public_key(a.get()), b.get(), nullptr), 0);
  EXPECT_EQ(last_reason(), EC_R_OPERATION_NOT_SUPPORTED);
  b.reset();
  c.reset();
  EC_KEY_METHOD_free(m);
}

struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;

// P-256's curve and generator as explicit parameters with another order and cofactor 1. Such
// parameters are accepted from outside: the generator's order is not checked.
Group p256_with_order(unsigned long order) {
  Group named(EC_GROUP_new_by_curve_name(kNidP256));
  if (!named) return Group();
  Num p(BN_new()), a(BN_new()), b(BN_new()), n(BN_new());
  if (!p || !a || !b || !n ||
      !EC_GROUP_get_curve(named.get(), p.get(), a.get(), b.get(), nullptr) ||
      !BN_set_word(n.get(), order))
    return Group();
  Group g(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr));
  if (!g || !EC_GROUP_set_generator(g.get(), EC_GROUP_get0_generator(named.get()), n.get(),
                                    BN_value_one()))
    return Group();
  return g;
}

// Generation draws a scalar in [1, n - 1] ([1, n - 2] in the SM2 range): a range without one
// fails at once instead of drawing for ever; the smallest ranges that hold one give the scalar 1.
TEST_F(EcKeyTest, GenerationFailsWhenTheRangeHoldsNoKey) {
  struct Case {
    unsigned long order;
    bool sm2_range;
    bool generates;
  };
  constexpr Case kCases[] = {
      {1, false, false}, {1, true, false}, {2, true, false}, {2, false, true}, {3, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "order " << c.order << (c.sm2_range ? ", SM2" : ""));
    Group g = p256_with_order(c.order);
    ASSERT_TRUE(g);
    Key k(EC_KEY_new());
    ASSERT_TRUE(k);
    ASSERT_EQ(EC_KEY_set_group(k.get(), g.get()), 1);
    if (c.sm2_range) EC_KEY_set_flags(k.get(), EC_FLAG_SM2_RANGE);
    if (!c.generates) {
      EXPECT_EQ(EC_KEY_generate_key(k.get()), 0);
      EXPECT_EQ(last_reason(), EC_R_INVALID_GROUP_ORDER);
      continue;
    }
    // (The public point is not G: the ladder counts on n·G being infinity, which this
    // generator's true order does not give.)
    ASSERT_EQ(EC_KEY_generate_key(k.get()), 1);
    EXPECT_TRUE(BN_is_one(EC_KEY_get0_private_key(k.get())));
  }
}

// A peer's public key with such parameters, decoded, and an ephemeral key made from them.
TEST_F(EcKeyTest, EphemeralKeyFromAPeersParametersOfOrderOne) {
  Group g = p256_with_order(1);
  ASSERT_TRUE(g);
  Key peer(EC_KEY_new());
  ASSERT_EQ(EC_KEY_set_group(peer.get(), g.get()), 1);
  ASSERT_EQ(EC_KEY_set_public_key(peer.get(), EC_GROUP_get0_generator(g.get())), 1);
  EVP_PKEY* wrapped = EVP_PKEY_new();
  ASSERT_EQ(EVP_PKEY_set1_EC_KEY(wrapped, peer.get()), 1);
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(wrapped, &der);
  EVP_PKEY_free(wrapped);
  ASSERT_GT(len, 0);
  const unsigned char* q = der;
  EVP_PKEY* pub = d2i_PUBKEY(nullptr, &q, len);
  CRYPTO_free(der, __FILE__, __LINE__);
  ASSERT_NE(pub, nullptr);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EVP_PKEY* eph = nullptr;
  EXPECT_LE(EVP_PKEY_generate(ctx, &eph), 0);
  EXPECT_EQ(eph, nullptr);
  EVP_PKEY_free(eph);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pub);
}

// Explicit parameters whose cofactor does not fit Hasse's bound with the order fail the
// parameter and the public-key checks; the true cofactor passes both.
TEST_F(EcKeyTest, CofactorOutsideHassesBoundFailsTheChecks) {
  Group named(EC_GROUP_new_by_curve_name(kNidP256));
  ASSERT_TRUE(named);
  Num big(BN_new());
  ASSERT_TRUE(big && BN_set_bit(big.get(), 4095));  // a 4096-bit cofactor
  Num two(BN_new());
  ASSERT_TRUE(two && BN_set_word(two.get(), 2));
  struct Case {
    const char* name;
    const BIGNUM* cofactor;
    bool passes;
  };
  const Case cases[] = {
      {"1", BN_value_one(), true}, {"2", two.get(), false}, {"2^4095", big.get(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Num p(BN_new()), a(BN_new()), b(BN_new());
    ASSERT_TRUE(p && a && b);
    ASSERT_EQ(EC_GROUP_get_curve(named.get(), p.get(), a.get(), b.get(), nullptr), 1);
    Group g(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr));
    ASSERT_TRUE(g);
    // 2G has G's order but makes parameters no built-in curve has, which an import would
    // otherwise turn into P-256 with its own cofactor.
    Point two_g(EC_POINT_new(named.get()));
    ASSERT_TRUE(two_g);
    ASSERT_EQ(EC_POINT_dbl(named.get(), two_g.get(), EC_GROUP_get0_generator(named.get()), nullptr),
              1);
    ASSERT_EQ(
        EC_GROUP_set_generator(g.get(), two_g.get(), EC_GROUP_get0_order(named.get()), c.cofactor),
        1);
    EXPECT_EQ(EC_GROUP_check(g.get(), nullptr), c.passes ? 1 : 0);
    if (!c.passes) {
      EXPECT_EQ(last_reason(), EC_R_INVALID_COFACTOR);
    }
    ERR_clear_error();

    Key k(EC_KEY_new());
    ASSERT_EQ(EC_KEY_set_group(k.get(), g.get()), 1);
    ASSERT_EQ(EC_KEY_set_public_key(k.get(), EC_GROUP_get0_generator(g.get())), 1);
    EVP_PKEY* pk = EVP_PKEY_new();
    ASSERT_EQ(EVP_PKEY_set1_EC_KEY(pk, k.get()), 1);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pk, nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(EVP_PKEY_param_check(ctx), c.passes ? 1 : 0);
    EXPECT_EQ(EVP_PKEY_public_check(ctx), c.passes ? 1 : 0);
    if (!c.passes) {
      EXPECT_EQ(last_reason(), EC_R_INVALID_COFACTOR);
    }
    ERR_clear_error();
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pk);
  }
}

}  // namespace
}  // namespace tsrl::test
