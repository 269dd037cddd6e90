// RSA OAEP and PKCS#1 v1.5, and SM2 encryption, both ways against libgcrypt through the
// EVP_PKEY front end: what libgcrypt encrypts decrypts here, and what is encrypted here
// libgcrypt decrypts.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <string>

#include "asym_cipher_fixture.h"
#include "internal/mem.h"
#include "internal/sm2.h"
#include "support/gcrypt_peer.h"
#include "tessrel/objects.h"

namespace tsrl::test::asym {
namespace {

class Sexp {
 public:
  Sexp() = default;
  ~Sexp() { gcry_sexp_release(s_); }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  gcry_sexp_t get() const { return s_; }
  gcry_sexp_t* put() { return &s_; }
  // The data of the first list named `token`'s first element.
  Bytes data(const char* token) const {
    gcry_sexp_t l = gcry_sexp_find_token(s_, token, 0);
    if (l == nullptr) return {};
    size_t n = 0;
    const char* p = gcry_sexp_nth_data(l, 1, &n);
    Bytes out = p != nullptr ? Bytes(p, p + n) : Bytes();
    gcry_sexp_release(l);
    return out;
  }
  void parse(const std::string& text) {
    ASSERT_EQ(gcry_sexp_new(&s_, text.data(), text.size(), 1), 0u) << text;
  }

 private:
  gcry_sexp_t s_ = nullptr;
};

std::string hex_of(const BIGNUM* b) { return to_hex(rsa::bytes_of(b)); }
Bytes left_pad(Bytes b, size_t n) {
  if (b.size() < n) b.insert(b.begin(), n - b.size(), 0);
  return b;
}

struct RsaCase {
  const char* what;
  const char* flags;    // libgcrypt's encoding flag
  const char* gcry_md;  // libgcrypt's hash-algo (OAEP, its MGF1 digest as well)
  const char* our_md;   // our digest name for "digest" and "mgf1-digest"
  size_t label_len;
};
constexpr RsaCase kRsaCases[] = {
    {"PKCS#1 v1.5", "pkcs1", nullptr, nullptr, 0},
    {"OAEP SHA-1", "oaep", "sha1", "SHA1", 0},
    {"OAEP SHA-256 with a label", "oaep", "sha256", "SHA2-256", 12},
    {"OAEP SHA-512 with a label", "oaep", "sha512", "SHA2-512", 33},
};

class GcryptCipherTest : public AsymCipherTest {
 protected:
  void SetUp() override {
    AsymCipherTest::SetUp();
    gcrypt::init();
  }
};

TEST_F(GcryptCipherTest, RsaBothWays) {
  RsaPtr r = rsa::generated_key(2048, 2, test_seed() ^ 0x51c);
  ASSERT_TRUE(r);
  PkeyPtr key = rsa_pkey(r.get());
  ASSERT_TRUE(key);
  const size_t num = static_cast<size_t>(RSA_size(r.get()));
  // libgcrypt's u is p^-1 mod q with p < q: the primes swap places.
  Sexp pub, priv;
  const std::string n = hex_of(RSA_get0_n(r.get())), e = hex_of(RSA_get0_e(r.get()));
  pub.parse("(public-key (rsa (n #" + n + "#) (e #" + e + "#)))");
  priv.parse("(private-key (rsa (n #" + n + "#) (e #" + e + "#) (d #" +
             hex_of(RSA_get0_d(r.get())) + "#) (p #" + hex_of(RSA_get0_q(r.get())) + "#) (q #" +
             hex_of(RSA_get0_p(r.get())) + "#) (u #" + hex_of(RSA_get0_iqmp(r.get())) + "#)))");
  std::mt19937_64 rng(test_seed());
  for (const RsaCase& rc : kRsaCases) {
    SCOPED_TRACE(rc.what);
    const Bytes label = random_data(rng, rc.label_len);
    std::vector<TSRL_PARAM> params = {utf8("pad-mode", rc.flags)};
    std::string gparams = std::string("(flags ") + rc.flags + ")";
    if (rc.our_md != nullptr) {
      params.push_back(utf8("digest", rc.our_md));
      params.push_back(utf8("mgf1-digest", rc.our_md));
      gparams += std::string(" (hash-algo ") + rc.gcry_md + ")";
    }
    if (!label.empty()) {
      params.push_back(octets("oaep-label", label));
      gparams += " (label #" + to_hex(label) + "#)";
    }
    params.push_back(TSRL_PARAM_construct_end());
    for (size_t len : {size_t{1}, size_t{20}, size_t{60}}) {
      const Bytes msg = random_data(rng, len);
      // Ours to theirs.
      const Outcome enc = once(key.get(), true, msg, params.data());
      ASSERT_EQ(enc.result, 1);
      Sexp senc, splain;
      senc.parse("(enc-val " + gparams + " (rsa (a #" + to_hex(enc.out) + "#)))");
      ASSERT_EQ(gcry_pk_decrypt(splain.put(), senc.get(), priv.get()), 0u);
      EXPECT_EQ(splain.data("value"), msg);
      // Theirs to ours.
      Sexp sdata, theirs;
      sdata.parse("(data " + gparams + " (value #" + to_hex(msg) + "#))");
      ASSERT_EQ(gcry_pk_encrypt(theirs.put(), sdata.get(), pub.get()), 0u);
      const Outcome dec = once(key.get(), false, left_pad(theirs.data("a"), num), params.data());
      ASSERT_EQ(dec.result, 1);
      EXPECT_EQ(dec.out, msg);
    }
  }
}

// libgcrypt 1.10 keeps a draw whose key stream t is all zero, so C2 = M (one in 256 for a
// one-byte message), where the standard has the encrypter draw again and the decrypter
// refuse; it also hashes the shared point d·C1 = (x2, y2) without the leading zero bytes of
// its coordinates, where the standard uses 32 bytes each (about one draw in 128). Its cases
// draw again on either.
bool shared_point_is_full_width(const EC_KEY* key, const BIGNUM* c1x, const BIGNUM* c1y) {
  const EC_GROUP* g = EC_KEY_get0_group(key);
  EC_POINT* c1 = EC_POINT_new(g);
  EC_POINT* shared = EC_POINT_new(g);
  BIGNUM* x2 = BN_new();
  BIGNUM* y2 = BN_new();
  bool ok = EC_POINT_set_affine_coordinates(g, c1, c1x, c1y, nullptr) == 1 &&
            EC_POINT_mul(g, shared, nullptr, c1, EC_KEY_get0_private_key(key), nullptr) == 1 &&
            EC_POINT_get_affine_coordinates(g, shared, x2, y2, nullptr) == 1;
  EXPECT_TRUE(ok);
  ok = ok && BN_num_bits(x2) > 248 && BN_num_bits(y2) > 248;
  BN_free(x2);
  BN_free(y2);
  EC_POINT_free(c1);
  EC_POINT_free(shared);
  return ok;
}
constexpr int kDraws = 64;  // a short coordinate 64 times running is a fault, not bad luck

// The DER ciphertext of libgcrypt's C1 = 04 || x || y (a), C3 (b) and C2 (c).
Bytes der_of(const Bytes& a, const Bytes& b, const Bytes& c) {
  EXPECT_EQ(a.size(), 65u);
  if (a.size() != 65) return {};
  SM2_Ciphertext ct = {BN_bin2bn(a.data() + 1, 32, nullptr), BN_bin2bn(a.data() + 33, 32, nullptr),
                       ASN1_OCTET_STRING_new(), ASN1_OCTET_STRING_new()};
  EXPECT_EQ(ASN1_OCTET_STRING_set(ct.C3, b.data(), static_cast<int>(b.size())), 1);
  EXPECT_EQ(ASN1_OCTET_STRING_set(ct.C2, c.data(), static_cast<int>(c.size())), 1);
  unsigned char* der = nullptr;
  const int n = i2d_SM2_Ciphertext(&ct, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  TSRL_free(der);
  BN_free(ct.C1x);
  BN_free(ct.C1y);
  ASN1_OCTET_STRING_free(ct.C3);
  ASN1_OCTET_STRING_free(ct.C2);
  return out;
}

Bytes num_bytes(const BIGNUM* b, size_t n) {
  Bytes out(n);
  EXPECT_EQ(BN_bn2binpad(b, out.data(), static_cast<int>(n)), static_cast<int>(n));
  return out;
}

TEST_F(GcryptCipherTest, Sm2BothWays) {
  // A key made here and one libgcrypt made.
  std::vector<PkeyPtr> keys;
  keys.push_back(sm2_generated());
  Sexp parms, made;
  parms.parse("(genkey (ecc (curve sm2p256v1)))");
  ASSERT_EQ(gcry_pk_genkey(made.put(), parms.get()), 0u);
  keys.push_back(sm2_pkey(made.data("d"), made.data("q")));
  std::mt19937_64 rng(test_seed());
  for (const PkeyPtr& key : keys) {
    ASSERT_TRUE(key);
    const EC_KEY* ec = ec_of(key.get());
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    ASSERT_EQ(EC_POINT_get_affine_coordinates(EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec), x,
                                              y, nullptr),
              1);
    Bytes q{0x04};
    for (const BIGNUM* c : {x, y}) {
      const Bytes b = num_bytes(c, 32);
      q.insert(q.end(), b.begin(), b.end());
    }
    BN_free(x);
    BN_free(y);
    const std::string d = to_hex(num_bytes(EC_KEY_get0_private_key(ec), 32));
    Sexp pub, priv;
    pub.parse("(public-key (ecc (curve sm2p256v1) (q #" + to_hex(q) + "#)))");
    priv.parse("(private-key (ecc (curve sm2p256v1) (q #" + to_hex(q) + "#) (d #" + d + "#)))");
    for (size_t len : {size_t{1}, size_t{19}, size_t{200}}) {
      // libgcrypt hands back the SM2 plaintext as a signed integer: a first byte with its top
      // bit set gains a zero byte in front, and leading zeros are lost. The messages start
      // with a byte in [1, 0x7f].
      Bytes msg = random_data(rng, len);
      msg[0] = static_cast<unsigned char>((msg[0] & 0x7f) | 1);
      // Ours to theirs.
      for (int draw = 0;; ++draw) {
        ASSERT_LT(draw, kDraws);
        const Outcome enc = once(key.get(), true, msg);
        ASSERT_EQ(enc.result, 1);
        const unsigned char* p = enc.out.data();
        SM2_Ciphertext* ct = d2i_SM2_Ciphertext(nullptr, &p, static_cast<long>(enc.out.size()));
        ASSERT_NE(ct, nullptr);
        if (!shared_point_is_full_width(ec, ct->C1x, ct->C1y)) {
          SM2_Ciphertext_free(ct);
          continue;
        }
        Bytes a{0x04};
        for (const BIGNUM* c : {ct->C1x, ct->C1y}) {
          const Bytes b = num_bytes(c, 32);
          a.insert(a.end(), b.begin(), b.end());
        }
        const Bytes c3(ASN1_STRING_get0_data(ct->C3),
                       ASN1_STRING_get0_data(ct->C3) + ASN1_STRING_length(ct->C3));
        const Bytes c2(ASN1_STRING_get0_data(ct->C2),
                       ASN1_STRING_get0_data(ct->C2) + ASN1_STRING_length(ct->C2));
        SM2_Ciphertext_free(ct);
        Sexp senc, splain;
        senc.parse("(enc-val (flags sm2) (sm2 (a #" + to_hex(a) + "#) (b #" + to_hex(c3) +
                   "#) (c #" + to_hex(c2) + "#)))");
        ASSERT_EQ(gcry_pk_decrypt(splain.put(), senc.get(), priv.get()), 0u);
        EXPECT_EQ(splain.data("value"), msg);
        break;
      }
      // Theirs to ours.
      Sexp sdata;
      sdata.parse("(data (flags sm2) (hash-algo sm3) (value #" + to_hex(msg) + "#))");
      for (int draw = 0;; ++draw) {
        ASSERT_LT(draw, kDraws);
        Sexp enc;
        ASSERT_EQ(gcry_pk_encrypt(enc.put(), sdata.get(), pub.get()), 0u);
        const Bytes a = enc.data("a");
        ASSERT_EQ(a.size(), 65u);
        rsa::BnPtr cx(BN_bin2bn(a.data() + 1, 32, nullptr)),
            cy(BN_bin2bn(a.data() + 33, 32, nullptr));
        if (!shared_point_is_full_width(ec, cx.get(), cy.get()) || enc.data("c") == msg) continue;
        const Outcome dec = once(key.get(), false, der_of(a, enc.data("b"), enc.data("c")));
        ASSERT_EQ(dec.result, 1);
        EXPECT_EQ(dec.out, msg);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace tsrl::test::asym
