// ECDSA: Wycheproof's DER and P1363 signatures on every curve and digest listed there, RFC 6979's
// deterministic signatures exactly, the range and encoding rules of verification, the digest
// truncation, the key-method routes and the faults mended (a zero s takes the next RFC 6979
// candidate; a check that could not be made is -1; writers bound the caller's buffer).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "ecdsa_support.h"
#include "internal/deterministic_nonce.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/err.h"

namespace tsrl::test::ecdsa {
namespace {

constexpr int kNidP256 = 415;

class EcdsaTest : public OpenerTest {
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
  static Sig sig_of(const BIGNUM* r, const BIGNUM* s) {
    Sig sig(ECDSA_SIG_new());
    if (!sig || !ECDSA_SIG_set0(sig.get(), BN_dup(r), BN_dup(s))) return Sig();
    return sig;
  }
  static Bytes der_of(const ECDSA_SIG* sig) {
    unsigned char* p = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &p);
    if (n < 0) return {};
    Bytes b(p, p + n);
    CRYPTO_free(p, __FILE__, __LINE__);
    return b;
  }
};

// Every ecdsa_* file but the bitcoin one (whose policy also refuses a high s): DER files through
// ECDSA_verify, P1363 files split into r and s through ECDSA_do_verify.
TEST_F(EcdsaTest, Wycheproof) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/wycheproof"))
    files.insert(e.path().filename().string());
  std::set<std::string> curves, digests;
  int files_done = 0, valid = 0, invalid = 0;
  for (const std::string& f : files) {
    if (f.rfind("ecdsa_", 0) != 0 || f.find("_test.json") == std::string::npos ||
        f.find("bitcoin") != std::string::npos)
      continue;
    const bool p1363 = f.find("_p1363_") != std::string::npos;
    std::string error;
    auto doc = json::parse_file(dir + "/wycheproof/" + f, &error);
    ASSERT_TRUE(doc) << f << ": " << error;
    for (const json::Value& group : doc->find("testGroups")->array()) {
      const json::Value* pk = group.find("publicKey");
      const std::string curve = pk->str("curve");
      const int nid = curve_nid(curve);
      ASSERT_NE(nid, 0) << curve;
      Key key = key_from_point(nid, from_hex(pk->str("uncompressed")));
      ASSERT_TRUE(key) << f << " " << curve;
      const std::string sha = group.str("sha");
      curves.insert(curve);
      digests.insert(sha);
      const size_t half =
          (static_cast<size_t>(EC_GROUP_order_bits(EC_KEY_get0_group(key.get()))) + 7) / 8;
      for (const json::Value& t : group.find("tests")->array()) {
        const std::string id = f + " " + std::to_string(t.integer("tcId"));
        const Bytes dg = digest(sha, from_hex(t.str("msg")));
        ASSERT_FALSE(dg.empty()) << id << " " << sha;
        const Bytes sig = from_hex(t.str("sig"));
        int got;
        if (p1363) {
          if (sig.size() != 2 * half) {
            got = 0;  // no r and s of the order's length
          } else {
            Num r(BN_bin2bn(sig.data(), static_cast<int>(half), nullptr));
            Num s(BN_bin2bn(sig.data() + half, static_cast<int>(half), nullptr));
            Sig v = sig_of(r.get(), s.get());
            ASSERT_TRUE(v);
            got = ECDSA_do_verify(dg.data(), static_cast<int>(dg.size()), v.get(), key.get());
          }
        } else {
          got = ECDSA_verify(0, dg.data(), static_cast<int>(dg.size()), sig.data(),
                             static_cast<int>(sig.size()), key.get());
        }
        ERR_clear_error();
        const std::string result = t.str("result");
        if (result == "valid") {
          EXPECT_EQ(got, 1) << id;
          ++valid;
        } else if (result == "invalid") {
          EXPECT_NE(got, 1) << id << " " << t.str("comment");
          ++invalid;
        }
      }
    }
    ++files_done;
  }
  EXPECT_GE(files_done, 70);
  EXPECT_EQ(curves.size(), 16u);
  EXPECT_EQ(digests.size(), 10u);
  EXPECT_GT(valid, 1000);
  EXPECT_GT(invalid, 7000);
}

// RFC 6979 appendix A.2: the signatures through the deterministic signer, exactly, on the prime
// and the binary curves, and each verified with the published public key.
TEST_F(EcdsaTest, Rfc6979DeterministicSignatures) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string error;
  auto doc = json::parse_file(dir + "/standards/rfc6979.json", &error);
  ASSERT_TRUE(doc) << error;
  int done = 0;
  for (const json::Value& v : doc->find("vectors")->array()) {
    if (v.str("algorithm") != "ECDSA") continue;
    const int nid = curve_nid(v.str("curve_name"));
    ASSERT_NE(nid, 0) << v.str("curve_name");
    Key key = key_from_private(nid, v.str("x"));
    ASSERT_TRUE(key) << v.str("section");
    const EC_GROUP* g = EC_KEY_get0_group(key.get());
    Num ux = hex_num(v.str("Ux")), uy = hex_num(v.str("Uy"));
    EC_POINT* u = EC_POINT_new(g);
    ASSERT_EQ(EC_POINT_set_affine_coordinates(g, u, ux.get(), uy.get(), nullptr), 1);
    EXPECT_EQ(EC_POINT_cmp(g, u, EC_KEY_get0_public_key(key.get()), nullptr), 0);
    EC_POINT_free(u);
    for (const json::Value& s : v.find("signatures")->array()) {
      const std::string id = v.str("section") + " " + s.str("hash") + " " + s.str("message");
      const std::string msg = s.str("message");
      const Bytes dg = digest(s.str("hash"), Bytes(msg.begin(), msg.end()));
      const std::string mdname = digest_name(s.str("hash")).name;
      unsigned char out[160];
      unsigned int outlen = 0;
      ASSERT_EQ(tsrl_ecdsa_deterministic_sign(dg.data(), static_cast<int>(dg.size()), out, &outlen,
                                              sizeof out, key.get(), kEcdsaNonceRfc6979,
                                              mdname.c_str(), nullptr, nullptr),
                1)
          << id << " " << ERR_error_string(ERR_peek_error(), nullptr);
      const unsigned char* p = out;
      Sig sig(d2i_ECDSA_SIG(nullptr, &p, outlen));
      ASSERT_TRUE(sig) << id;
      EXPECT_EQ(num_hex(ECDSA_SIG_get0_r(sig.get())), num_hex(hex_num(s.str("r")).get())) << id;
      EXPECT_EQ(num_hex(ECDSA_SIG_get0_s(sig.get())), num_hex(hex_num(s.str("s")).get())) << id;
      EXPECT_EQ(ECDSA_verify(0, dg.data(), static_cast<int>(dg.size()), out,
                             static_cast<int>(outlen), key.get()),
                1)
          << id;
      ++done;
    }
  }
  EXPECT_EQ(done, 150);
}

TEST_F(EcdsaTest, SignAndVerifyOnPrimeAndBinaryCurves) {
  for (const char* curve : {"prime256v1", "secp384r1", "secp521r1", "secp256k1", "brainpoolP320r1",
                            "sect233k1", "sect283r1", "secp160r1"}) {
    SCOPED_TRACE(curve);
    Key key(EC_KEY_new_by_curve_name(OBJ_sn2nid(curve)));
    ASSERT_TRUE(key);
    ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
    const Bytes dg = digest("SHA-512", Bytes{'a', 'b', 'c'});
    const int max = ECDSA_size(key.get());
    Bytes out(static_cast<size_t>(max));
    unsigned int len = 0;
    ASSERT_EQ(ECDSA_sign(0, dg.data(), 64, out.data(), &len, key.get()), 1);
    ASSERT_LE(len, static_cast<unsigned int>(max));
    EXPECT_EQ(ECDSA_verify(0, dg.data(), 64, out.data(), static_cast<int>(len), key.get()), 1);
    Bytes other = dg;
    other[0] ^= 1;
    EXPECT_EQ(ECDSA_verify(0, other.data(), 64, out.data(), static_cast<int>(len), key.get()), 0);
    Sig sig(ECDSA_do_sign(dg.data(), 64, key.get()));
    ASSERT_TRUE(sig);
    EXPECT_EQ(ECDSA_do_verify(dg.data(), 64, sig.get(), key.get()), 1);
    // A hedged nonce is fresh each time; RFC 6979's is a function of key and digest.
    Sig again(ECDSA_do_sign(dg.data(), 64, key.get()));
    EXPECT_NE(BN_cmp(ECDSA_SIG_get0_r(sig.get()), ECDSA_SIG_get0_r(again.get())), 0);
    unsigned char d1[160], d2[160];
    unsigned int l1 = 0, l2 = 0;
    ASSERT_EQ(tsrl_ecdsa_deterministic_sign(dg.data(), 64, d1, &l1, sizeof d1, key.get(),
                                            kEcdsaNonceRfc6979, "SHA512", nullptr, nullptr),
              1);
    ASSERT_EQ(tsrl_ecdsa_deterministic_sign(dg.data(), 64, d2, &l2, sizeof d2, key.get(),
                                            kEcdsaNonceRfc6979, "SHA512", nullptr, nullptr),
              1);
    EXPECT_EQ(Bytes(d1, d1 + l1), Bytes(d2, d2 + l2));
    ASSERT_EQ(tsrl_ecdsa_deterministic_sign(dg.data(), 64, d2, &l2, sizeof d2, key.get(),
                                            kEcdsaNonceHedged, "SHA512", nullptr, nullptr),
              1);
    EXPECT_NE(Bytes(d1, d1 + l1), Bytes(d2, d2 + l2));
    EXPECT_EQ(ECDSA_verify(0, dg.data(), 64, d2, static_cast<int>(l2), key.get()), 1);
  }
}

TEST_F(EcdsaTest, LengthQueryAndSetupValues) {
  Key key(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
  unsigned int len = 0;
  const unsigned char dg[32] = {1, 2, 3};
  ASSERT_EQ(ECDSA_sign(0, dg, 32, nullptr, &len, key.get()), 1);
  EXPECT_EQ(len, 72u);
  // Precomputed k^-1 and r are used as given: the same pair twice gives the same signature.
  BIGNUM* kinv = nullptr;
  BIGNUM* r = nullptr;
  ASSERT_EQ(ECDSA_sign_setup(key.get(), nullptr, &kinv, &r), 1);
  Sig a(ECDSA_do_sign_ex(dg, 32, kinv, r, key.get()));
  Sig b(ECDSA_do_sign_ex(dg, 32, kinv, r, key.get()));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(BN_cmp(ECDSA_SIG_get0_r(a.get()), r), 0);
  EXPECT_EQ(BN_cmp(ECDSA_SIG_get0_s(a.get()), ECDSA_SIG_get0_s(b.get())), 0);
  EXPECT_EQ(ECDSA_do_verify(dg, 32, a.get(), key.get()), 1);
  unsigned char out[72];
  ASSERT_EQ(ECDSA_sign_ex(0, dg, 32, out, &len, kinv, r, key.get()), 1);
  EXPECT_EQ(ECDSA_verify(0, dg, 32, out, static_cast<int>(len), key.get()), 1);
  // With the pair given and no buffer, the length of this very signature is measured.
  unsigned int measured = 0;
  ASSERT_EQ(ECDSA_sign_ex(0, dg, 32, nullptr, &measured, kinv, r, key.get()), 1);
  EXPECT_EQ(measured, len);

  // k^-1 = 1 and r = 1 with m = n - d make m + r d = 0: s = 0 cannot be redrawn here.
  BN_clear_free(kinv);
  BN_clear_free(r);
  const BIGNUM* n = EC_GROUP_get0_order(EC_KEY_get0_group(key.get()));
  Num m(BN_new());
  ASSERT_TRUE(BN_sub(m.get(), n, EC_KEY_get0_private_key(key.get())));
  unsigned char mdg[32];
  ASSERT_EQ(BN_bn2binpad(m.get(), mdg, 32), 32);
  Num one = hex_num("1");
  EXPECT_EQ(ECDSA_do_sign_ex(mdg, 32, one.get(), one.get(), key.get()), nullptr);
  EXPECT_EQ(last_reason(), EC_R_NEED_NEW_SETUP_VALUES);
}

// The leftmost bits of the digest, as many as the order has.
TEST_F(EcdsaTest, DigestTruncation) {
  Key p256(EC_KEY_new_by_curve_name(kNidP256));
  Key p521(EC_KEY_new_by_curve_name(OBJ_sn2nid("secp521r1")));
  ASSERT_TRUE(p256 && p521);
  const BIGNUM* p256n = EC_GROUP_get0_order(EC_KEY_get0_group(p256.get()));
  const BIGNUM* p521n = EC_GROUP_get0_order(EC_KEY_get0_group(p521.get()));
  Bytes d66(66), d64(64);
  for (size_t i = 0; i < d66.size(); ++i) d66[i] = static_cast<unsigned char>(0x80 + i);
  for (size_t i = 0; i < d64.size(); ++i) d64[i] = static_cast<unsigned char>(0x80 + i);
  Num m(BN_new());
  int used = 0;
  // 64 bytes against 256 bits: the first 32.
  ASSERT_EQ(tsrl_ecdsa_digest_to_bn(m.get(), p256n, d64.data(), 64, &used), 1);
  EXPECT_EQ(used, 32);
  EXPECT_EQ(num_hex(m.get()), num_hex(Num(BN_bin2bn(d64.data(), 32, nullptr)).get()));
  // 64 bytes against 521 bits: whole.
  ASSERT_EQ(tsrl_ecdsa_digest_to_bn(m.get(), p521n, d64.data(), 64, &used), 1);
  EXPECT_EQ(used, 64);
  EXPECT_EQ(num_hex(m.get()), num_hex(Num(BN_bin2bn(d64.data(), 64, nullptr)).get()));
  // 66 bytes against 521 bits: 66 bytes shifted right by 7 bits.
  ASSERT_EQ(tsrl_ecdsa_digest_to_bn(m.get(), p521n, d66.data(), 66, &used), 1);
  EXPECT_EQ(used, 66);
  Num want(BN_bin2bn(d66.data(), 66, nullptr));
  ASSERT_TRUE(BN_rshift(want.get(), want.get(), 7));
  EXPECT_EQ(num_hex(m.get()), num_hex(want.get()));
  EXPECT_EQ(BN_num_bits(m.get()), 521);
}

// r or s of 0, n or above n is a bad signature (0); bad DER, trailing bytes and non-minimal
// INTEGERs are no signature to check (-1); so is a DER signature cut at any byte.
TEST_F(EcdsaTest, RangeAndEncodingRules) {
  Key key(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
  const unsigned char dg[32] = {9};
  Sig good(ECDSA_do_sign(dg, 32, key.get()));
  ASSERT_TRUE(good);
  const BIGNUM* n = EC_GROUP_get0_order(EC_KEY_get0_group(key.get()));
  Num zero = hex_num("0");
  Num n_plus(BN_dup(n));
  ASSERT_TRUE(BN_add_word(n_plus.get(), 1));
  Num neg(BN_dup(ECDSA_SIG_get0_r(good.get())));
  BN_set_negative(neg.get(), 1);
  const BIGNUM* r = ECDSA_SIG_get0_r(good.get());
  const BIGNUM* s = ECDSA_SIG_get0_s(good.get());
  const struct {
    const char* name;
    const BIGNUM* r;
    const BIGNUM* s;
  } bad[] = {{"r = 0", zero.get(), s},
             {"s = 0", r, zero.get()},
             {"r = n", n, s},
             {"s = n", r, n},
             {"r > n", n_plus.get(), s},
             {"s > n", r, n_plus.get()},
             {"negative r", neg.get(), s}};
  for (const auto& c : bad) {
    Sig sig = sig_of(c.r, c.s);
    EXPECT_EQ(ECDSA_do_verify(dg, 32, sig.get(), key.get()), 0) << c.name;
    EXPECT_EQ(last_reason(), EC_R_BAD_SIGNATURE) << c.name;
  }
  // r + n and s + n are the same residues, and still refused.
  Num rn(BN_dup(r));
  ASSERT_TRUE(BN_add(rn.get(), rn.get(), n));
  Sig shifted = sig_of(rn.get(), s);
  EXPECT_EQ(ECDSA_do_verify(dg, 32, shifted.get(), key.get()), 0);

  Bytes der = der_of(good.get());
  ASSERT_EQ(ECDSA_verify(0, dg, 32, der.data(), static_cast<int>(der.size()), key.get()), 1);
  Bytes longer = der;
  longer.push_back(0);
  EXPECT_EQ(ECDSA_verify(0, dg, 32, longer.data(), static_cast<int>(longer.size()), key.get()), -1);
  for (size_t cut = 0; cut < der.size(); ++cut)
    EXPECT_EQ(ECDSA_verify(0, dg, 32, der.data(), static_cast<int>(cut), key.get()), -1) << cut;
  // A superfluous leading zero in r: INTEGER length one more, SEQUENCE length one more.
  Bytes padded = {0x30, static_cast<unsigned char>(der[1] + 1), 0x02,
                  static_cast<unsigned char>(der[3] + 1), 0x00};
  padded.insert(padded.end(), der.begin() + 4, der.end());
  EXPECT_EQ(ECDSA_verify(0, dg, 32, padded.data(), static_cast<int>(padded.size()), key.get()), -1);
  ERR_clear_error();
}

// Checks that cannot be made are -1, not a bad signature: no public point, no values, and a
// curve method without the verification slot.
TEST_F(EcdsaTest, ErrorsInVerificationAreMinusOne) {
  Key key(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
  const unsigned char dg[32] = {5};
  Sig sig(ECDSA_do_sign(dg, 32, key.get()));
  ASSERT_TRUE(sig);
  Sig empty(ECDSA_SIG_new());
  EXPECT_EQ(ECDSA_do_verify(dg, 32, empty.get(), key.get()), -1);
  EXPECT_EQ(last_reason(), EC_R_MISSING_PARAMETERS);
  Key publess(EC_KEY_new_by_curve_name(kNidP256));
  EXPECT_EQ(ECDSA_do_verify(dg, 32, sig.get(), publess.get()), -1);
  EXPECT_EQ(last_reason(), EC_R_MISSING_PARAMETERS);

  EC_GROUP* group = key->group;
  const EC_METHOD* kept = group->meth;
  EC_METHOD without = *kept;
  without.ecdsa_verify_sig = nullptr;
  without.ecdsa_sign_sig = nullptr;
  without.ecdsa_sign_setup = nullptr;
  group->meth = &without;
  EXPECT_EQ(ECDSA_do_verify(dg, 32, sig.get(), key.get()), -1);
  EXPECT_EQ(last_reason(), EC_R_CURVE_DOES_NOT_SUPPORT_ECDSA);
  EXPECT_EQ(ECDSA_do_sign(dg, 32, key.get()), nullptr);
  EXPECT_EQ(last_reason(), EC_R_CURVE_DOES_NOT_SUPPORT_ECDSA);
  BIGNUM *kinv = nullptr, *r = nullptr;
  EXPECT_EQ(ECDSA_sign_setup(key.get(), nullptr, &kinv, &r), 0);
  EXPECT_EQ(last_reason(), EC_R_CURVE_DOES_NOT_SUPPORT_ECDSA);
  group->meth = kept;

  // A key without the private scalar cannot sign.
  Key pub_only(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_EQ(EC_KEY_set_public_key(pub_only.get(), EC_KEY_get0_public_key(key.get())), 1);
  EXPECT_EQ(ECDSA_do_sign(dg, 32, pub_only.get()), nullptr);
  ERR_clear_error();
}

// The key-method table: the built-in slots, the setters and getters, and a replaced slot used
// only by keys of the new table.
int g_sign_sig_calls = 0;
ECDSA_SIG* counting_sign_sig(const unsigned char* d, int l, const BIGNUM* k, const BIGNUM* r,
                             EC_KEY* key) {
  ++g_sign_sig_calls;
  return tsrl_ecdsa_sign_sig(d, l, k, r, key);
}
int always_bad(const unsigned char*, int, const ECDSA_SIG*, EC_KEY*) { return 0; }

TEST_F(EcdsaTest, KeyMethodSlots) {
  const EC_KEY_METHOD* builtin = EC_KEY_Tessrel();
  decltype(builtin->sign) sign = nullptr;
  decltype(builtin->sign_setup) setup = nullptr;
  decltype(builtin->sign_sig) sign_sig = nullptr;
  decltype(builtin->verify) verify = nullptr;
  decltype(builtin->verify_sig) verify_sig = nullptr;
  EC_KEY_METHOD_get_sign(builtin, &sign, &setup, &sign_sig);
  EC_KEY_METHOD_get_verify(builtin, &verify, &verify_sig);
  EXPECT_EQ(sign, &tsrl_ecdsa_sign);
  EXPECT_EQ(setup, &tsrl_ecdsa_sign_setup);
  EXPECT_EQ(sign_sig, &tsrl_ecdsa_sign_sig);
  EXPECT_EQ(verify, &tsrl_ecdsa_verify);
  EXPECT_EQ(verify_sig, &tsrl_ecdsa_verify_sig);
  EC_KEY_METHOD_get_sign(builtin, nullptr, nullptr, nullptr);
  EC_KEY_METHOD_get_verify(builtin, nullptr, nullptr);

  EC_KEY_METHOD* m = EC_KEY_METHOD_new(builtin);
  ASSERT_NE(m, nullptr);
  EC_KEY_METHOD_set_sign(m, sign, setup, counting_sign_sig);
  EC_KEY_METHOD_set_verify(m, verify, always_bad);
  Key key(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
  Key other(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_EQ(EC_KEY_copy(other.get(), key.get()), other.get());
  ASSERT_EQ(EC_KEY_set_method(key.get(), m), 1);
  const unsigned char dg[32] = {7};
  unsigned char out[72];
  unsigned int len = 0;
  g_sign_sig_calls = 0;
  // ECDSA_sign reaches the replaced sign_sig through the DER layer; ECDSA_verify the replaced
  // verify_sig.
  ASSERT_EQ(ECDSA_sign(0, dg, 32, out, &len, key.get()), 1);
  EXPECT_EQ(g_sign_sig_calls, 1);
  EXPECT_EQ(ECDSA_verify(0, dg, 32, out, static_cast<int>(len), key.get()), 0);
  EXPECT_EQ(ECDSA_verify(0, dg, 32, out, static_cast<int>(len), other.get()), 1);
  // Empty slots are "operation not supported"; verification then is -1.
  EC_KEY_METHOD_set_sign(m, nullptr, nullptr, nullptr);
  EC_KEY_METHOD_set_verify(m, nullptr, nullptr);
  EXPECT_EQ(ECDSA_sign(0, dg, 32, out, &len, key.get()), 0);
  EXPECT_EQ(last_reason(), EC_R_OPERATION_NOT_SUPPORTED);
  EXPECT_EQ(ECDSA_do_sign(dg, 32, key.get()), nullptr);
  EXPECT_EQ(last_reason(), EC_R_OPERATION_NOT_SUPPORTED);
  BIGNUM *kinv = nullptr, *r = nullptr;
  EXPECT_EQ(ECDSA_sign_setup(key.get(), nullptr, &kinv, &r), 0);
  EXPECT_EQ(last_reason(), EC_R_OPERATION_NOT_SUPPORTED);
  EXPECT_EQ(ECDSA_verify(0, dg, 32, out, static_cast<int>(len), key.get()), -1);
  EXPECT_EQ(last_reason(), EC_R_OPERATION_NOT_SUPPORTED);
  Sig sig(ECDSA_do_sign(dg, 32, other.get()));
  EXPECT_EQ(ECDSA_do_verify(dg, 32, sig.get(), key.get()), -1);
  EXPECT_EQ(last_reason(), EC_R_OPERATION_NOT_SUPPORTED);
  key.reset();
  EC_KEY_METHOD_free(m);
}

// A signer that reports a zero s for the first candidates: the deterministic signature is the
// one of the next RFC 6979 candidate (section 3.2 step h.3), not a failure.
int g_zero_s_left = 0;
ECDSA_SIG* zero_s_first(const unsigned char* d, int l, const BIGNUM* k, const BIGNUM* r,
                        EC_KEY* key) {
  if (g_zero_s_left > 0) {
    --g_zero_s_left;
    ERR_raise(ERR_LIB_EC, EC_R_NEED_NEW_SETUP_VALUES);
    return nullptr;
  }
  return tsrl_ecdsa_sign_sig(d, l, k, r, key);
}

TEST_F(EcdsaTest, ZeroSTakesTheNextRfc6979Candidate) {
  Key key = key_from_private(kNidP256,
                             "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  ASSERT_TRUE(key);
  const Bytes dg = digest("SHA-256", Bytes{'s', 'a', 'm', 'p', 'l', 'e'});
  const BIGNUM* n = EC_GROUP_get0_order(EC_KEY_get0_group(key.get()));
  // The signature expected from the second acceptable candidate.
  Num k2(BN_new());
  ASSERT_EQ(tsrl_gen_deterministic_nonce_rfc6979_next(k2.get(), n,
                                                      EC_KEY_get0_private_key(key.get()), dg.data(),
                                                      dg.size(), "SHA256", nullptr, nullptr, 1),
            1);
  bn_correct_top(k2.get());
  Num k1 = hex_num("A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60");
  EXPECT_NE(BN_cmp(k1.get(), k2.get()), 0);
  EC_POINT* kg = EC_POINT_new(EC_KEY_get0_group(key.get()));
  Num x(BN_new()), kinv(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_EQ(EC_POINT_mul(EC_KEY_get0_group(key.get()), kg, k2.get(), nullptr, nullptr, ctx), 1);
  ASSERT_EQ(
      EC_POINT_get_affine_coordinates(EC_KEY_get0_group(key.get()), kg, x.get(), nullptr, ctx), 1);
  ASSERT_TRUE(BN_nnmod(x.get(), x.get(), n, ctx));
  ASSERT_NE(BN_mod_inverse(kinv.get(), k2.get(), n, ctx), nullptr);
  Sig want(ECDSA_do_sign_ex(dg.data(), 32, kinv.get(), x.get(), key.get()));
  ASSERT_TRUE(want);
  EC_POINT_free(kg);
  BN_CTX_free(ctx);

  EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_Tessrel());
  EC_KEY_METHOD_set_sign(m, tsrl_ecdsa_sign, tsrl_ecdsa_sign_setup, zero_s_first);
  ASSERT_EQ(EC_KEY_set_method(key.get(), m), 1);
  unsigned char out[72];
  unsigned int len = 0;
  g_zero_s_left = 1;
  ASSERT_EQ(tsrl_ecdsa_deterministic_sign(dg.data(), 32, out, &len, sizeof out, key.get(),
                                          kEcdsaNonceRfc6979, "SHA256", nullptr, nullptr),
            1);
  EXPECT_EQ(ERR_peek_error(), 0u) << "the refused candidate left no error behind";
  EXPECT_EQ(Bytes(out, out + len), der_of(want.get()));
  // A signer that never stops reporting it ends the draws.
  g_zero_s_left = 1000;
  EXPECT_EQ(tsrl_ecdsa_deterministic_sign(dg.data(), 32, out, &len, sizeof out, key.get(),
                                          kEcdsaNonceRfc6979, "SHA256", nullptr, nullptr),
            0);
  EXPECT_EQ(last_reason(), EC_R_TOO_MANY_RETRIES);
  EXPECT_EQ(len, 0u);
  key.reset();
  EC_KEY_METHOD_free(m);
}

// The writers that fill a caller's buffer are bounded by its size.
ECDSA_SIG* oversized_sig(const unsigned char*, int, const BIGNUM*, const BIGNUM*, EC_KEY*) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_new();
  BIGNUM* s = BN_new();
  // Values of 300 bits: longer than any P-256 signature.
  if (!BN_set_bit(r, 300) || !BN_set_bit(s, 300)) return nullptr;
  ECDSA_SIG_set0(sig, r, s);
  return sig;
}

TEST_F(EcdsaTest, WritersCheckTheBufferSize) {
  Key key(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
  const unsigned char dg[32] = {3};
  unsigned char out[100];
  unsigned int len = 99;
  std::memset(out, 0xee, sizeof out);
  // Every DER signature of P-256 is at most 72 bytes: 10 are too few.
  EXPECT_EQ(tsrl_ecdsa_deterministic_sign(dg, 32, out, &len, 10, key.get(), kEcdsaNonceRfc6979,
                                          "SHA256", nullptr, nullptr),
            0);
  EXPECT_EQ(last_reason(), EC_R_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(out[0], 0xee);
  EXPECT_EQ(tsrl_ecdsa_deterministic_sign(dg, 32, nullptr, &len, 72, key.get(), kEcdsaNonceRfc6979,
                                          "SHA256", nullptr, nullptr),
            0);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(tsrl_ecdsa_deterministic_sign(dg, 32, out, &len, 72, key.get(), kEcdsaNonceRfc6979,
                                          nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(last_reason(), EC_R_INVALID_DIGEST);

  // A replaced signer's values that would not fit the ECDSA_size buffer are not written.
  EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_Tessrel());
  EC_KEY_METHOD_set_sign(m, tsrl_ecdsa_sign, tsrl_ecdsa_sign_setup, oversized_sig);
  ASSERT_EQ(EC_KEY_set_method(key.get(), m), 1);
  std::memset(out, 0xee, sizeof out);
  EXPECT_EQ(ECDSA_sign(0, dg, 32, out, &len, key.get()), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(out[0], 0xee);
  key.reset();
  EC_KEY_METHOD_free(m);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test::ecdsa
