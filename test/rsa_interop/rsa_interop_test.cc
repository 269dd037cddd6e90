// RSA against independent peers: signatures both ways with nettle and libgcrypt, OAEP and
// PKCS#1 v1.5 encryption both ways with libgcrypt, keys read by certtool and botan and
// certtool's keys read here, generated primes and exponents checked with GMP, and the
// implicit-rejection output modelled over pycryptodome's HMAC.
#include <gcrypt.h>
#include <gmp.h>
#include <gtest/gtest.h>
#include <nettle/rsa.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "rsa_support.h"
#include "support/peer_tool.h"
#include "support/seed.h"

namespace tsrl::test::rsa {
namespace {

// The plain hex, with no prefix or separators, goes as it is between the # marks of libgcrypt's
// S-expressions and onto the peer script's command line.
std::string hex_of(const BIGNUM* b) { return to_hex(bytes_of(b)); }

void mpz_from(mpz_t out, const BIGNUM* b) {
  Bytes v = bytes_of(b);
  // Most significant byte first, in one-byte words with no spare bits. The target must already be
  // initialised, since mpz_import sets a value and does not set up the mpz_t.
  mpz_import(out, v.size(), 1, 1, 1, 0, v.data());
}

// The value as exactly len big-endian bytes, zero-padded on the left: 0x0102 with len 4 gives 00
// 00 01 02. A value too wide for len comes back as zeros instead of being cut, so a comparison or
// a verification with it fails.
Bytes mpz_bytes(const mpz_t v, size_t len) {
  Bytes out(len, 0);
  size_t count = 0;
  // Rounded up to whole bytes plus one to spare. For zero, mpz_sizeinbase gives 1 and mpz_export a
  // count of 0, so nothing is copied and the result stays zero.
  Bytes raw((mpz_sizeinbase(v, 2) + 7) / 8 + 1);
  mpz_export(raw.data(), &count, 1, 1, 1, 0, v);
  if (count <= len) std::copy(raw.begin(), raw.begin() + count, out.end() - count);
  return out;
}

// nettle's view of one of our keys.
class NettleKey {
 public:
  // nettle's a, b and c are d mod (p - 1), d mod (q - 1) and q^-1 mod p, the same convention as
  // dmp1, dmq1 and iqmp, so the primes keep their order here, unlike in GcryKeys.
  explicit NettleKey(const RSA* r) {
    rsa_public_key_init(&pub_);
    rsa_private_key_init(&priv_);
    mpz_from(pub_.n, RSA_get0_n(r));
    mpz_from(pub_.e, RSA_get0_e(r));
    mpz_from(priv_.d, RSA_get0_d(r));
    mpz_from(priv_.p, RSA_get0_p(r));
    mpz_from(priv_.q, RSA_get0_q(r));
    mpz_from(priv_.a, RSA_get0_dmp1(r));
    mpz_from(priv_.b, RSA_get0_dmq1(r));
    mpz_from(priv_.c, RSA_get0_iqmp(r));
    // This must follow the imports: prepare works out the key's size in octets from the numbers
    // just set, and returns 0 for a key too small to use. A constructor cannot ASSERT, so the
    // result is kept for the test to check through ok().
    ok_ = rsa_public_key_prepare(&pub_) && rsa_private_key_prepare(&priv_);
  }
  ~NettleKey() {
    rsa_public_key_clear(&pub_);
    rsa_private_key_clear(&priv_);
  }
  // A copy would share the limbs of the mpz_t members, and both destructors would then free them.
  NettleKey(const NettleKey&) = delete;
  NettleKey& operator=(const NettleKey&) = delete;
  bool ok() const { return ok_; }
  const rsa_public_key* pub() const { return &pub_; }
  const rsa_private_key* priv() const { return &priv_; }

 private:
  rsa_public_key pub_;
  rsa_private_key priv_;
  bool ok_;
};

// nettle's randomness for blinding and salts: the test's seeded generator.
void nettle_random(void* ctx, size_t len, uint8_t* dst) {
  // nettle hands back the context pointer untyped, so callers must pass a std::mt19937_64, as the
  // tests do with &rng_. Each output byte uses up one 64-bit draw and keeps its low 8 bits.
  auto* rng = static_cast<std::mt19937_64*>(ctx);
  for (size_t i = 0; i < len; ++i) dst[i] = static_cast<uint8_t>((*rng)());
}

class RsaInteropTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // Reseeding for each test makes its draws repeat for the same seed, whichever tests ran before
    // it.
    rng_.seed(test_seed());
  }
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng_());
    return b;
  }
  Bytes sha256(const Bytes& m) { return Md("SHA2-256").digest(m); }
  // The probable primes derived from random X and auxiliary primes for the exponent ev, against
  // GMP's walk of the same candidates.
  void derive_against_gmp(unsigned long ev);
  // Shared by random_bytes and nettle's blinding, so one more draw anywhere in a test changes the
  // random values that follow it.
  std::mt19937_64 rng_;
};

TEST_F(RsaInteropTest, NettleSignaturesBothWays) {
  for (int round = 0; round < 3; ++round) {
    // One 2048-bit key, then two of 1024 bits, each from its own seed so that the rounds do not
    // repeat a key.
    RsaPtr key = generated_key(round == 0 ? 2048 : 1024, 2, test_seed() + round);
    ASSERT_TRUE(key);
    NettleKey nk(key.get());
    ASSERT_TRUE(nk.ok());
    int num = RSA_size(key.get());
    Bytes digest = sha256(random_bytes(40)), sig(static_cast<size_t>(num));
    unsigned int siglen = 0;
    ASSERT_EQ(RSA_sign(672, digest.data(), 32, sig.data(), &siglen, key.get()), 1);
    mpz_t s;
    mpz_init(s);
    mpz_import(s, siglen, 1, 1, 1, 0, sig.data());
    EXPECT_EQ(rsa_sha256_verify_digest(nk.pub(), digest.data(), s), 1);
    // rsa_pkcs1_verify takes the DigestInfo itself.
    Bytes info = from_hex("3031300d060960864801650304020105000420");
    // The 19 prefix bytes and the 32-byte digest make a 51-byte DigestInfo. Passing it whole
    // checks the encoding apart from nettle's own SHA-256 wrapper, which was given the bare
    // digest.
    info.insert(info.end(), digest.begin(), digest.end());
    EXPECT_EQ(rsa_pkcs1_verify(nk.pub(), info.size(), info.data(), s), 1);
    // Theirs verify here.
    ASSERT_EQ(
        rsa_sha256_sign_digest_tr(nk.pub(), nk.priv(), &rng_, nettle_random, digest.data(), s), 1);
    // An integer loses its leading zero bytes, but RSA_verify wants a signature exactly as long as
    // the modulus, so the width is restored here.
    Bytes theirs = mpz_bytes(s, static_cast<size_t>(num));
    EXPECT_EQ(
        RSA_verify(672, digest.data(), 32, theirs.data(), static_cast<unsigned>(num), key.get()),
        1);
    // The random blinding cancels out of nettle's result, so both signatures must agree byte for
    // byte, not merely verify.
    EXPECT_EQ(theirs, Bytes(sig.begin(), sig.begin() + siglen));  // deterministic scheme

    // PSS with SHA-256 and a 32-byte salt, both ways.
    Bytes em(static_cast<size_t>(num)), pss(static_cast<size_t>(num));
    ASSERT_EQ(
        RSA_padding_add_PKCS1_PSS(key.get(), em.data(), digest.data(), Md("SHA2-256").get(), 32),
        1);
    // The padding was added in the step before, so the private operation runs raw on a block of
    // exactly num bytes.
    ASSERT_EQ(RSA_private_encrypt(num, em.data(), pss.data(), key.get(), RSA_NO_PADDING), num);
    mpz_import(s, pss.size(), 1, 1, 1, 0, pss.data());
    EXPECT_EQ(rsa_pss_sha256_verify_digest(nk.pub(), 32, digest.data(), s), 1);
    // PSS signatures depend on the salt, so theirs is not compared with ours; each side just
    // verifies the other's.
    Bytes salt = random_bytes(32);
    ASSERT_EQ(rsa_pss_sha256_sign_digest_tr(nk.pub(), nk.priv(), &rng_, nettle_random, 32,
                                            salt.data(), digest.data(), s),
              1);
    theirs = mpz_bytes(s, static_cast<size_t>(num));
    // The raw public operation recovers the full encoded block, leading zeros included, which
    // RSA_verify_PKCS1_PSS then checks for a salt of exactly 32 bytes.
    ASSERT_EQ(RSA_public_decrypt(num, theirs.data(), em.data(), key.get(), RSA_NO_PADDING), num);
    Md md("SHA2-256");
    EXPECT_EQ(RSA_verify_PKCS1_PSS(key.get(), digest.data(), md.get(), em.data(), 32), 1);
    mpz_clear(s);
  }
}

// libgcrypt's key from ours, as an S-expression.
struct GcryKeys {
  // Both start null so that the destructor can run even if parsing fails; gcry_sexp_release
  // ignores null.
  gcry_sexp_t pub = nullptr;
  gcry_sexp_t priv = nullptr;
  explicit GcryKeys(const RSA* r) {
    // libgcrypt wants the version check before its other calls, and secure memory has to be
    // settled before initialisation is declared finished.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    // libgcrypt's u is p^-1 mod q with p < q: swap the primes.
    std::string n = hex_of(RSA_get0_n(r)), e = hex_of(RSA_get0_e(r)), d = hex_of(RSA_get0_d(r)),
                p = hex_of(RSA_get0_q(r)), q = hex_of(RSA_get0_p(r)), u = hex_of(RSA_get0_iqmp(r));
    std::string spub = "(public-key (rsa (n #" + n + "#) (e #" + e + "#)))";
    // With our p = 11 and q = 7, iqmp is 7^-1 mod 11 = 8. Written as p = 7, q = 11 and u = 8, it
    // is p^-1 mod q as libgcrypt expects. Swapping the primes without u, or u without the primes,
    // would break its CRT step.
    std::string spriv = "(private-key (rsa (n #" + n + "#) (e #" + e + "#) (d #" + d + "#) (p #" +
                        p + "#) (q #" + q + "#) (u #" + u + "#)))";
    // EXPECT, because gtest's fatal assertions cannot be used in a constructor. The last argument
    // lets libgcrypt detect the format of the text.
    EXPECT_EQ(gcry_sexp_new(&pub, spub.data(), spub.size(), 1), 0u);
    EXPECT_EQ(gcry_sexp_new(&priv, spriv.data(), spriv.size(), 1), 0u);
  }
  ~GcryKeys() {
    gcry_sexp_release(pub);
    gcry_sexp_release(priv);
  }
  GcryKeys(const GcryKeys&) = delete;
  GcryKeys& operator=(const GcryKeys&) = delete;
};

// Finds the list that starts with token and returns its second element, so "s" in (sig-val (rsa (s
// #..#))) gives the signature bytes. A missing token gives an empty result.
Bytes sexp_value(gcry_sexp_t s, const char* token) {
  gcry_sexp_t l = gcry_sexp_find_token(s, token, 0);
  if (l == nullptr) return {};
  size_t len = 0;
  const char* data = gcry_sexp_nth_data(l, 1, &len);
  // Copied before the release, because data points into l.
  Bytes out(data, data + len);
  gcry_sexp_release(l);
  return out;
}

// Brings a peer's number up to the modulus length, since it may come without its leading zero
// bytes. Input that is already n bytes or longer is returned unchanged.
Bytes left_pad(Bytes b, size_t n) {
  if (b.size() < n) b.insert(b.begin(), n - b.size(), 0);
  return b;
}

TEST_F(RsaInteropTest, LibgcryptSignaturesAndEncryptionBothWays) {
  RsaPtr key = generated_key(2048, 2, test_seed() ^ 0x9c);
  ASSERT_TRUE(key);
  GcryKeys gk(key.get());
  ASSERT_NE(gk.priv, nullptr);
  int num = RSA_size(key.get());
  auto n = static_cast<size_t>(num);
  for (int round = 0; round < 3; ++round) {
    Bytes digest = sha256(random_bytes(33)), sig(n);
    unsigned int siglen = 0;
    ASSERT_EQ(RSA_sign(672, digest.data(), 32, sig.data(), &siglen, key.get()), 1);
    // The bare digest goes in with the hash name; libgcrypt builds the DigestInfo and the padding
    // itself from the pkcs1 flag.
    std::string data = "(data (flags pkcs1) (hash sha256 #" + to_hex(digest) + "#))";
    gcry_sexp_t sdata = nullptr, ssig = nullptr;
    ASSERT_EQ(gcry_sexp_new(&sdata, data.data(), data.size(), 1), 0u);
    std::string sigs = "(sig-val (rsa (s #" + to_hex(sig) + "#)))";
    ASSERT_EQ(gcry_sexp_new(&ssig, sigs.data(), sigs.size(), 1), 0u);
    EXPECT_EQ(gcry_pk_verify(ssig, sdata, gk.pub), 0u);
    // gcry_pk_sign overwrites the pointer, so our signature has to be released before ssig is
    // reused for theirs.
    gcry_sexp_release(ssig);
    ASSERT_EQ(gcry_pk_sign(&ssig, sdata, gk.priv), 0u);
    Bytes theirs = left_pad(sexp_value(ssig, "s"), n);
    EXPECT_EQ(
        RSA_verify(672, digest.data(), 32, theirs.data(), static_cast<unsigned>(num), key.get()),
        1);
    gcry_sexp_release(ssig);
    gcry_sexp_release(sdata);

    // OAEP (SHA-1) and PKCS#1 v1.5 encryption, both ways.
    for (int padding : {RSA_PKCS1_OAEP_PADDING, RSA_PKCS1_PADDING}) {
      const char* flags = padding == RSA_PKCS1_OAEP_PADDING ? "oaep" : "pkcs1";
      // 1 to 40 bytes, which fits either padding: a 256-byte modulus leaves 214 bytes under OAEP
      // with SHA-1 and 245 under PKCS#1 v1.5.
      Bytes msg = random_bytes(1 + rng_() % 40), ct(n), out(n);
      ASSERT_EQ(RSA_public_encrypt(static_cast<int>(msg.size()), msg.data(), ct.data(), key.get(),
                                   padding),
                num);
      // The flags travel inside the ciphertext expression and tell libgcrypt which padding to
      // remove, so the value that comes back is the bare message.
      std::string enc =
          std::string("(enc-val (flags ") + flags + ") (rsa (a #" + to_hex(ct) + "#)))";
      gcry_sexp_t senc = nullptr, splain = nullptr;
      ASSERT_EQ(gcry_sexp_new(&senc, enc.data(), enc.size(), 1), 0u);
      ASSERT_EQ(gcry_pk_decrypt(&splain, senc, gk.priv), 0u) << flags;
      EXPECT_EQ(sexp_value(splain, "value"), msg) << flags;
      // Both handles change roles below: splain becomes the input and senc the output, so the old
      // expressions must go first.
      gcry_sexp_release(senc);
      gcry_sexp_release(splain);
      std::string plain = std::string("(data (flags ") + flags + ") (value #" + to_hex(msg) + "#))";
      ASSERT_EQ(gcry_sexp_new(&splain, plain.data(), plain.size(), 1), 0u);
      ASSERT_EQ(gcry_pk_encrypt(&senc, splain, gk.pub), 0u);
      Bytes theirs_ct = left_pad(sexp_value(senc, "a"), n);
      int len = RSA_private_decrypt(num, theirs_ct.data(), out.data(), key.get(), padding);
      // Fatal, because len bounds the range copied next and a failed decryption returns -1. Both
      // paddings are randomised, so the round trip is compared, not the ciphertexts.
      ASSERT_EQ(len, static_cast<int>(msg.size())) << flags;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + len), msg) << flags;
      gcry_sexp_release(senc);
      gcry_sexp_release(splain);
    }
  }
}

// Runs the peer script with a mode word ("primes", "key" or "implicit") and its hex arguments.
// Trailing line ends are stripped so that callers can compare the answer exactly; a non-zero exit
// is reported here along with the output.
std::string run_py(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TSRL_PEER_PYTHON, TSRL_RSA_PEER_PY};
  argv.insert(argv.end(), args.begin(), args.end());
  ToolResult r = run_tool(argv);
  EXPECT_EQ(r.status, 0) << r.out;
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

TEST_F(RsaInteropTest, GeneratedPrimesAndExponentsAgreeWithGmp) {
  struct Case {
    int bits;
    int primes;
  };
  constexpr Case kCases[] = {{1024, 2}, {1024, 3}, {4096, 4}};
  for (const Case& c : kCases) {
    RsaPtr key = generated_key(c.bits, c.primes, test_seed() + static_cast<uint64_t>(c.primes));
    ASSERT_TRUE(key);
    std::vector<std::string> args = {"primes", hex_of(RSA_get0_p(key.get())),
                                     hex_of(RSA_get0_q(key.get()))};
    // Must hold every factor beyond p and q, as the getter fills in the whole set: the four-prime
    // case needs two of the three slots. The call is skipped for two primes, where there are none
    // and it returns 0.
    const BIGNUM* extra[3] = {};
    if (c.primes > 2) {
      ASSERT_EQ(RSA_get0_multi_prime_factors(key.get(), extra), 1);
    }
    for (int i = 0; i < c.primes - 2; ++i) args.push_back(hex_of(extra[i]));
    std::string want;
    // One "1" per prime, so a three-prime key expects "1 1 1".
    for (int i = 0; i < c.primes; ++i) want += i == 0 ? "1" : " 1";
    EXPECT_EQ(run_py(args), want) << c.bits << "/" << c.primes;
  }
  // X9.31 and SP 800-56B keys: d modulo lcm(p - 1, q - 1) and |p - q| large.
  SeededDraws draws(test_seed() ^ 0x931);
  RsaPtr x931(RSA_new());
  BnPtr e(BN_new());
  ASSERT_TRUE(BN_set_word(e.get(), 65537));
  ASSERT_EQ(RSA_X931_generate_key_ex(x931.get(), 1024, e.get(), nullptr), 1);
  RsaPtr sp(RSA_new());
  ASSERT_EQ(RSA_generate_key_ex(sp.get(), 2048, e.get(), nullptr), 1);
  for (const RSA* k : {x931.get(), sp.get()}) {
    EXPECT_EQ(run_py({"primes", hex_of(RSA_get0_p(k)), hex_of(RSA_get0_q(k))}), "1 1");
    std::string out = run_py({"key", hex_of(RSA_get0_n(k)), hex_of(RSA_get0_e(k)),
                              hex_of(RSA_get0_d(k)), hex_of(RSA_get0_p(k)), hex_of(RSA_get0_q(k))});
    // The answer reads as a word and a number. If either is missing, kind or diff_bits keeps a
    // value that fails the checks below.
    std::istringstream in(out);
    std::string kind;
    int diff_bits = 0;
    in >> kind >> diff_bits;
    EXPECT_EQ(kind, "lcm") << out;
    // For 1024 bits the difference must have more than 412 bits, for 2048 bits more than 924.
    EXPECT_GT(diff_bits, RSA_bits(k) / 2 - 100) << out;
  }
}

// The probable prime of FIPS 186-4 B.3.6 from a given X and auxiliary primes r1, r2 is the first
// Y = X + ((R - X) mod 2 r1 r2) + k 2 r1 r2 with gcd(Y - 1, e) = 1 that is prime, R being 1 mod
// 2 r1 and -1 mod r2: GMP walks the same sequence (mpz_probab_prime_p) for random X and aux
// primes, and for a tiny X whose first candidate, 19, is itself one of the small primes; with
// e = 65537 and with e = 3 5 7 11 13, with which most candidates share a factor.
TEST_F(RsaInteropTest, DerivedProbablePrimesAgreeWithGmp) {
  for (const unsigned long ev : {65537ul, 15015ul}) {
    SCOPED_TRACE(ev);
    derive_against_gmp(ev);
    // A fatal assertion returns just from the helper it fires in, so the loop has to look for it
    // before going on.
    if (HasFatalFailure()) return;
  }
}

void RsaInteropTest::derive_against_gmp(unsigned long ev) {
  BnPtr e(BN_new());
  ASSERT_TRUE(BN_set_word(e.get(), ev));
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_NE(ctx, nullptr);
  mpz_t x, r1, r2, r1x2, step, rr, t, y, y1;
  mpz_inits(x, r1, r2, r1x2, step, rr, t, y, y1, nullptr);
  struct Case {
    Bytes x, r1, r2;
  };
  std::vector<Case> cases;
  // Enough draws that a sieve wrong for its larger primes shows: were each prime from 2^14 to
  // 2^16 taken for a factor at a wrong place, about one walk in eight would pass its first prime.
  for (int i = 0; i < 10; ++i) {
    BnPtr p1(BN_new()), p2(BN_new());
    ASSERT_TRUE(BN_generate_prime_ex(p1.get(), 141, 0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(BN_generate_prime_ex(p2.get(), 141, 0, nullptr, nullptr, nullptr));
    Bytes xb = random_bytes(128);
    // With the top two bits set, X is at least 1.5 times 2^1023, and sqrt(2) is about 1.414.
    xb[0] |= 0xc0;  // above sqrt(2) 2^1023
    cases.push_back({xb, bytes_of(p1.get()), bytes_of(p2.get())});
  }
  // (Its candidates are all 1 mod 3, so only an exponent prime to 3 finds one.)
  if (ev % 3 != 0) cases.push_back({{0x01}, {0x03}, {0x05}});
  for (const Case& c : cases) {
    BnPtr bx(bn(c.x)), b1(bn(c.r1)), b2(bn(c.r2)), got(BN_new()), xout(BN_new());
    // A 2048-bit modulus means 1024-bit primes, the same bound that ends GMP's walk below.
    const int ok = tsrl_bn_rsa_fips186_4_derive_prime(got.get(), xout.get(), bx.get(), b1.get(),
                                                      b2.get(), 2048, e.get(), ctx, nullptr);
    mpz_import(x, c.x.size(), 1, 1, 1, 0, c.x.data());
    mpz_import(r1, c.r1.size(), 1, 1, 1, 0, c.r1.data());
    mpz_import(r2, c.r2.size(), 1, 1, 1, 0, c.r2.data());
    mpz_mul_2exp(r1x2, r1, 1);
    mpz_mul(step, r1x2, r2);
    // R = (r2^-1 mod 2r1) r2 - (2r1^-1 mod r2) 2r1, made positive modulo 2 r1 r2.
    ASSERT_NE(mpz_invert(rr, r2, r1x2), 0);
    mpz_mul(rr, rr, r2);
    ASSERT_NE(mpz_invert(t, r1x2, r2), 0);
    mpz_mul(t, t, r1x2);
    mpz_sub(rr, rr, t);
    // For X = 1, r1 = 3 and r2 = 5, step is 30 and R = 5 * 5 - 1 * 6 = 19, which is 1 mod 6 and -1
    // mod 5. Then (19 - 1) mod 30 = 18, and the first candidate is 1 + 18 = 19.
    mpz_sub(t, rr, x);
    // mpz_mod never returns a negative result, even when R is below X, so Y starts at the first
    // value of the right residue that is not below X.
    mpz_mod(t, t, step);
    mpz_add(y, x, t);
    bool found = false;
    while (mpz_sizeinbase(y, 2) <= 1024) {
      mpz_sub_ui(y1, y, 1);
      // The cheap gcd comes first and spares the primality test for candidates that e rules out.
      // mpz_probab_prime_p returns 1 for probably prime and 2 for certainly prime, so both count.
      if (mpz_gcd_ui(nullptr, y1, ev) == 1 && mpz_probab_prime_p(y, 30) != 0) {
        found = true;
        break;
      }
      mpz_add(y, y, step);
    }
    // A walk that leaves 1024 bits without a prime is a valid outcome too, and the library must
    // then report 0.
    ASSERT_EQ(ok, found ? 1 : 0) << to_hex(c.x);
    if (found) {
      EXPECT_EQ(bytes_of(got.get()), mpz_bytes(y, (mpz_sizeinbase(y, 2) + 7) / 8));
    }
  }
  mpz_clears(x, r1, r2, r1x2, step, rr, t, y, y1, nullptr);
  BN_CTX_free(ctx);
}

TEST_F(RsaInteropTest, ImplicitRejectionMatchesTheModel) {
  RsaPtr key = generated_key(1024, 2, test_seed() ^ 0x1e);
  ASSERT_TRUE(key);
  int num = RSA_size(key.get());
  for (int round = 0; round < 8; ++round) {
    Bytes ct(static_cast<size_t>(num)), out(static_cast<size_t>(num));
    if (round % 2 == 0) {
      // A well-formed block.
      Bytes msg = random_bytes(round + 1);
      // Rounds 0, 2, 4 and 6 encrypt 1, 3, 5 and 7 bytes, where the model has to return the real
      // message.
      ASSERT_EQ(RSA_public_encrypt(static_cast<int>(msg.size()), msg.data(), ct.data(), key.get(),
                                   RSA_PKCS1_PADDING),
                num);
    } else {
      // Random ciphertexts below n (a leading zero byte), almost never PKCS#1.
      ct = random_bytes(static_cast<size_t>(num));
      // The modulus fills all num bytes, so its top byte is not zero and this value is smaller.
      ct[0] = 0;
    }
    int len = RSA_private_decrypt(num, ct.data(), out.data(), key.get(), RSA_PKCS1_PADDING);
    // Under implicit rejection bad padding still yields a message, made up from the key and the
    // ciphertext. Its length may be 0, so just a negative result counts as failure.
    ASSERT_GE(len, 0);
    // A queued error would tell rejected padding from a real message, so the queue must be empty
    // in the odd rounds as well.
    EXPECT_EQ(ERR_peek_error(), 0u);
    std::string want = run_py(
        {"implicit", hex_of(RSA_get0_n(key.get())), hex_of(RSA_get0_d(key.get())), to_hex(ct)});
    EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + len)), want) << round;
  }
}

class RsaToolTest : public RsaInteropTest {
 protected:
  // With a null output pointer i2d_RSAPrivateKey allocates the buffer itself, and it must be freed
  // here once copied. A failed encoding gives an empty result.
  Bytes der(const RSA* r) {
    unsigned char* out = nullptr;
    int len = i2d_RSAPrivateKey(r, &out);
    if (len <= 0) return {};
    Bytes b(out, out + len);
    CRYPTO_free(out, __FILE__, __LINE__);
    return b;
  }
};

TEST_F(RsaToolTest, CerttoolReadsOursAndWeReadCerttools) {
  std::string certtool = find_tool("certtool");
  if (certtool.empty()) GTEST_SKIP() << "certtool is not installed";
  RsaPtr key = generated_key(2048, 2, test_seed() ^ 0xce);
  ASSERT_TRUE(key);
  TempDir dir;
  Bytes d = der(key.get());
  std::string path = dir.write("key.der", std::string(d.begin(), d.end()));
  ToolResult info = run_tool({certtool, "--key-info", "--inder", "--infile", path});
  ASSERT_EQ(info.status, 0) << info.out;
  // certtool prints the modulus as colon-separated hex; compare without the separators.
  std::string flat;
  // Letters a to f from the surrounding words are kept too, which does no harm: the digits of the
  // modulus still stand next to each other, and the search below is for a substring.
  for (char ch : info.out)
    if (std::isxdigit(static_cast<unsigned char>(ch))) flat += static_cast<char>(std::tolower(ch));
  EXPECT_NE(flat.find(to_hex(bytes_of(RSA_get0_n(key.get())))), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("2048"), std::string::npos);

  std::string gen = dir.path() + "/theirs.der";
  ToolResult made = run_tool({certtool, "--generate-privkey", "--key-type", "rsa", "--bits", "2048",
                              "--outder", "--outfile", gen});
  ASSERT_EQ(made.status, 0) << made.out;
  FILE* f = std::fopen(gen.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Bytes theirs;
  // ch is an int so that a 0xff byte in the DER is not taken for EOF.
  for (int ch; (ch = std::fgetc(f)) != EOF;) theirs.push_back(static_cast<unsigned char>(ch));
  std::fclose(f);
  Bytes inner = pkcs8_private_key(theirs);
  // Accepts either form of file: the key inside a PKCS#8 wrapper if one was found, otherwise the
  // bytes as they are.
  RsaPtr read = private_key_der(inner.empty() ? theirs : inner);
  ASSERT_TRUE(read);
  EXPECT_EQ(RSA_bits(read.get()), 2048);
  EXPECT_EQ(RSA_check_key(read.get()), 1);
  Bytes msg = {'c', 'e', 'r', 't'}, ct(256), out(256);
  // The generated key is also put to use: 256 bytes is the modulus length of 2048 bits, and the
  // four-byte message must survive the round trip.
  ASSERT_EQ(RSA_public_encrypt(4, msg.data(), ct.data(), read.get(), RSA_PKCS1_OAEP_PADDING), 256);
  ASSERT_EQ(RSA_private_decrypt(256, ct.data(), out.data(), read.get(), RSA_PKCS1_OAEP_PADDING), 4);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), msg);
}

TEST_F(RsaToolTest, BotanReadsOurKey) {
  std::string botan = find_tool("botan");
  if (botan.empty()) GTEST_SKIP() << "botan is not installed";
  RsaPtr key = generated_key(1024, 2, test_seed() ^ 0xb0);
  ASSERT_TRUE(key);
  // PKCS#8 around our RSAPrivateKey: version 0, rsaEncryption with NULL, the key octets.
  Bytes inner = der(key.get());
  // DER length octets. Below 128 the length is its own single byte; above, the big-endian bytes
  // follow a count with the top bit set, so 300 becomes 82 01 2c.
  auto der_len = [](size_t n) {
    Bytes l;
    if (n < 128) return Bytes{static_cast<unsigned char>(n)};
    for (size_t v = n; v > 0; v >>= 8) l.insert(l.begin(), static_cast<unsigned char>(v));
    l.insert(l.begin(), static_cast<unsigned char>(0x80 | l.size()));
    return l;
  };
  Bytes body = from_hex("020100300d06092a864886f70d0101010500");
  body.push_back(0x04);
  Bytes ol = der_len(inner.size());
  body.insert(body.end(), ol.begin(), ol.end());
  body.insert(body.end(), inner.begin(), inner.end());
  // Built from the inside out, because each header holds the length of what it encloses: the outer
  // SEQUENCE can be written only once body is complete.
  Bytes pkcs8 = {0x30};
  Bytes sl = der_len(body.size());
  pkcs8.insert(pkcs8.end(), sl.begin(), sl.end());
  pkcs8.insert(pkcs8.end(), body.begin(), body.end());
  TempDir dir;
  std::string path = dir.write("key.der", std::string(pkcs8.begin(), pkcs8.end()));
  ToolResult r = run_tool({botan, "pkcs8", "--pub-out", "--der-out", path});
  ASSERT_EQ(r.status, 0) << r.out;
  // The SubjectPublicKeyInfo ends with our RSAPublicKey.
  unsigned char* pub = nullptr;
  int publen = i2d_RSAPublicKey(key.get(), &pub);
  ASSERT_GT(publen, 0);
  // The length is given explicitly because DER contains zero bytes, at which a C string would end.
  std::string want(reinterpret_cast<char*>(pub), static_cast<size_t>(publen));
  CRYPTO_free(pub, __FILE__, __LINE__);
  // Checked first, since a shorter output would make the subtraction below wrap and substr throw.
  ASSERT_GE(r.out.size(), want.size());
  EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
}

}  // namespace
}  // namespace tsrl::test::rsa
