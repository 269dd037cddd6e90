// The provider's RSA signatures against independent peers: PKCS#1 v1.5 and PSS signatures made
// through the EVP calls verified by nettle and by botan, and theirs verified here.
#include <gmp.h>
#include <gtest/gtest.h>
#include <nettle/rsa.h>
#include <nettle/sha2.h>

#include <random>
#include <string>

#include "rsa_sig_support.h"
#include "rsa_support.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"

namespace tsrl::test::rsasig {
namespace {

using rsa::RsaPtr;

// Reads the number as big-endian bytes, most significant first, with no skipped bits, so the bytes
// 01 00 01 become 65537. The target must already be initialised, because mpz_import assigns to an
// existing mpz_t.
void mpz_from(mpz_t out, const BIGNUM* b) {
  const Bytes v = rsa::bytes_of(b);
  mpz_import(out, v.size(), 1, 1, 1, 0, v.data());
}

// Writes v big-endian, right-aligned in exactly len bytes with zeros in front: 0x0102 with len 4
// gives 00 00 01 02. A value wider than len is not truncated; the result then stays all zeros.
Bytes mpz_bytes(const mpz_t v, size_t len) {
  Bytes out(len, 0);
  size_t count = 0;
  // Bit length rounded up to whole bytes, plus one spare, so that mpz_export cannot overrun the
  // buffer. For zero it exports nothing and count stays 0.
  Bytes tmp((mpz_sizeinbase(v, 2) + 7) / 8 + 1);
  mpz_export(tmp.data(), &count, 1, 1, 1, 0, v);
  if (count <= len)
    std::copy(tmp.begin(), tmp.begin() + static_cast<long>(count),
              out.end() - static_cast<long>(count));
  return out;
}

// nettle's view of one of our keys.
class NettleKey {
 public:
  // Both structs are initialised before any import, since their numbers are mpz_t fields. The
  // names a, b and c are nettle's for d mod (p-1), d mod (q-1) and the inverse of q mod p, in the
  // same order as dmp1, dmq1 and iqmp.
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
    // The prepare calls work out the modulus size in bytes, which the sign and verify functions
    // rely on, and return 0 for a key they cannot use. They must therefore run after the imports.
    ok_ = rsa_public_key_prepare(&pub_) && rsa_private_key_prepare(&priv_);
  }
  ~NettleKey() {
    rsa_public_key_clear(&pub_);
    rsa_private_key_clear(&priv_);
  }
  // A copy would share the mpz_t storage, and both destructors would then clear it.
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

// Random callback for nettle's signing calls; ctx must point to a std::mt19937_64. It takes the
// low byte of one draw per output byte, so it also advances the generator that supplies the
// messages and salts.
void nettle_random(void* ctx, size_t len, uint8_t* dst) {
  auto* rng = static_cast<std::mt19937_64*>(ctx);
  for (size_t i = 0; i < len; ++i) dst[i] = static_cast<uint8_t>((*rng)());
}

// nettle's own SHA-256 and SHA-512 of a message.
Bytes nettle_sha256(const Bytes& m) {
  sha256_ctx c;
  sha256_init(&c);
  sha256_update(&c, m.size(), m.data());
  Bytes d(SHA256_DIGEST_SIZE);
  sha256_digest(&c, d.size(), d.data());
  return d;
}
Bytes nettle_sha512(const Bytes& m) {
  sha512_ctx c;
  sha512_init(&c);
  sha512_update(&c, m.size(), m.data());
  Bytes d(SHA512_DIGEST_SIZE);
  sha512_digest(&c, d.size(), d.data());
  return d;
}

TSRL_PARAM utf8(const char* key, const char* value) {
  return TSRL_PARAM_construct_utf8_string(key, const_cast<char*>(value), 0);
}

class RsaSigInteropTest : public LibCtxTest {
 protected:
  void SetUp() override {
    // The base class is set up first and torn down last, because the key in pk_ is built in ctx_.
    LibCtxTest::SetUp();
    seed_ = test_seed();
    rng_.seed(seed_);
  }
  void TearDown() override {
    EVP_PKEY_free(pk_);
    LibCtxTest::TearDown();
  }
  // The fixture owns the returned key, so callers must not free it. Each call frees the previous
  // key, which leaves earlier returned pointers dangling. Only n, e and d are handed over, not the
  // primes or CRT values.
  EVP_PKEY* pkey_of(const RSA* r) {
    EVP_PKEY_free(pk_);
    pk_ = rsa_pkey(ctx_, "RSA", rsa::bytes_of(RSA_get0_n(r)), rsa::bytes_of(RSA_get0_e(r)),
                   rsa::bytes_of(RSA_get0_d(r)));
    return pk_;
  }
  Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng_());
    return b;
  }
  uint64_t seed_ = 0;
  std::mt19937_64 rng_;
  EVP_PKEY* pk_ = nullptr;
};

TEST_F(RsaSigInteropTest, NettleBothWays) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RsaPtr key = rsa::generated_key(round == 0 ? 2048 : 3072, 2, seed_ + round);
    ASSERT_TRUE(key);
    NettleKey nk(key.get());
    ASSERT_TRUE(nk.ok());
    EVP_PKEY* pk = pkey_of(key.get());
    ASSERT_NE(pk, nullptr);
    // Modulus length in bytes, 256 in the first round and 384 in the second; every RSA signature
    // has exactly this length.
    const size_t k = static_cast<size_t>(RSA_size(key.get()));
    const Bytes msg = random_bytes(50 + static_cast<size_t>(round));
    mpz_t s;
    mpz_init(s);

    // PKCS#1 v1.5, ours to nettle and nettle's here.
    Bytes sig = digest_sign(ctx_, pk, "SHA2-256", msg);
    ASSERT_EQ(sig.size(), k);
    // nettle takes a signature as an integer, so leading zero bytes vanish here and have to be put
    // back on the return trip.
    mpz_import(s, sig.size(), 1, 1, 1, 0, sig.data());
    EXPECT_EQ(rsa_sha256_verify_digest(nk.pub(), nettle_sha256(msg).data(), s), 1);
    sig = digest_sign(ctx_, pk, "SHA2-512", msg);
    mpz_import(s, sig.size(), 1, 1, 1, 0, sig.data());
    EXPECT_EQ(rsa_sha512_verify_digest(nk.pub(), nettle_sha512(msg).data(), s), 1);
    // The randomness only blinds the private-key operation; a PKCS#1 v1.5 signature is still
    // determined by key and digest.
    ASSERT_EQ(rsa_sha256_sign_digest_tr(nk.pub(), nk.priv(), &rng_, nettle_random,
                                        nettle_sha256(msg).data(), s),
              1);
    // Padding to k matters when the signature integer is small enough to begin with a zero byte;
    // an unpadded export would be too short.
    EXPECT_TRUE(digest_verify(ctx_, pk, "SHA2-256", msg, mpz_bytes(s, k)));
    Bytes other = msg;
    // A one-bit change to the message must make the same signature fail. The change is made on a
    // copy because msg is signed again below.
    other[0] ^= 1;
    EXPECT_FALSE(digest_verify(ctx_, pk, "SHA2-256", other, mpz_bytes(s, k)));

    // PSS with MGF1 over the same digest and salts of the digest length and of 0 bytes.
    struct Pss {
      const char* md;
      int salt;
    };
    for (const Pss& c : {Pss{"SHA2-256", 32}, Pss{"SHA2-256", 0}, Pss{"SHA2-512", 64}}) {
      SCOPED_TRACE(std::string(c.md) + " salt " + std::to_string(c.salt));
      // The parameter holds a pointer to a non-const int, so this copy has to outlive each use of
      // p in the loop body.
      int salt = c.salt;
      TSRL_PARAM p[] = {utf8("pad-mode", "pss"), TSRL_PARAM_construct_int("saltlen", &salt),
                        TSRL_PARAM_construct_end()};
      const bool is256 = std::string(c.md) == "SHA2-256";
      const Bytes h = is256 ? nettle_sha256(msg) : nettle_sha512(msg);
      sig = digest_sign(ctx_, pk, c.md, msg, p);
      ASSERT_EQ(sig.size(), k);
      mpz_import(s, sig.size(), 1, 1, 1, 0, sig.data());
      EXPECT_EQ(
          is256 ? rsa_pss_sha256_verify_digest(nk.pub(), static_cast<size_t>(c.salt), h.data(), s)
                : rsa_pss_sha512_verify_digest(nk.pub(), static_cast<size_t>(c.salt), h.data(), s),
          1);
      // nettle has the caller supply the PSS salt. With a length of 0 the vector is empty and the
      // signature depends on the digest and key alone.
      const Bytes saltbytes = random_bytes(static_cast<size_t>(c.salt));
      ASSERT_EQ(
          is256 ? rsa_pss_sha256_sign_digest_tr(nk.pub(), nk.priv(), &rng_, nettle_random,
                                                saltbytes.size(), saltbytes.data(), h.data(), s)
                : rsa_pss_sha512_sign_digest_tr(nk.pub(), nk.priv(), &rng_, nettle_random,
                                                saltbytes.size(), saltbytes.data(), h.data(), s),
          1);
      EXPECT_TRUE(digest_verify(ctx_, pk, c.md, msg, mpz_bytes(s, k), p));
      // Checks the same signature without stating its salt length, which the verifier then has to
      // recover from the encoded message.
      TSRL_PARAM any[] = {utf8("pad-mode", "pss"), utf8("saltlen", "auto"),
                          TSRL_PARAM_construct_end()};
      EXPECT_TRUE(digest_verify(ctx_, pk, c.md, msg, mpz_bytes(s, k), any));
    }
    mpz_clear(s);
  }
}

// A base64 coder for botan's signature files, written here so that it is not ours under test.
std::string base64(const Bytes& b) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Packs up to three bytes into 24 bits and emits four characters, with '=' for each missing
  // byte. The single byte 0x4D gives indexes 19 and 16, hence "TQ==".
  for (size_t i = 0; i < b.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(b[i]) << 16;
    if (i + 1 < b.size()) v |= static_cast<uint32_t>(b[i + 1]) << 8;
    if (i + 2 < b.size()) v |= b[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < b.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < b.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}
Bytes unbase64(const std::string& s) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    // Skips newlines and '=' padding, so line-wrapped tool output decodes unchanged.
    if (v < 0) continue;
    // Old bits fall off the top harmlessly, as at most 12 are still needed. For "TQ==", 19 then 16
    // makes 1232 with 12 bits held; shifting right by 4 yields 0x4D, and the 4 leftover bits are
    // dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// botan's key, its signatures checked here and ours checked by botan, PKCS#1 v1.5 ("EMSA3")
// and PSS with MGF1 and a salt of the digest length ("EMSA4").
TEST_F(RsaSigInteropTest, BotanBothWays) {
  const std::string botan = find_tool("botan");
  if (botan.empty()) GTEST_SKIP() << "botan is not installed";
  TempDir dir;
  ToolResult gen = run_tool({botan, "keygen", "--algo=RSA", "--params=2048"});
  ASSERT_EQ(gen.status, 0) << gen.out;
  const std::string key = dir.write("key.pem", gen.out);
  // The same key is needed in three forms: PEM for botan to sign with, DER for loading here, and a
  // public PEM for botan to verify with.
  ToolResult der = run_tool({botan, "pkcs8", "--der-out", key});
  ASSERT_EQ(der.status, 0);
  ToolResult pub = run_tool({botan, "pkcs8", "--pub-out", key});
  ASSERT_EQ(pub.status, 0);
  const std::string pubfile = dir.write("pub.pem", pub.out);
  RsaPtr rsa = rsa::private_key_der(rsa::pkcs8_private_key(Bytes(der.out.begin(), der.out.end())));
  ASSERT_TRUE(rsa);
  EVP_PKEY* pk = pkey_of(rsa.get());
  ASSERT_NE(pk, nullptr);
  const Bytes msg = random_bytes(77);
  const std::string msgfile = dir.write("msg", std::string(msg.begin(), msg.end()));
  struct Case {
    const char* emsa;
    const char* botan_hash;
    const char* md;
    bool pss;
  };
  for (const Case& c :
       {Case{"EMSA3", "SHA-256", "SHA2-256", false}, Case{"EMSA3", "SHA-512", "SHA2-512", false},
        Case{"EMSA4", "SHA-256", "SHA2-256", true}, Case{"EMSA4", "SHA-384", "SHA2-384", true}}) {
    SCOPED_TRACE(std::string(c.emsa) + " " + c.botan_hash);
    TSRL_PARAM pss[] = {utf8("pad-mode", "pss"), utf8("saltlen", "digest"),
                        TSRL_PARAM_construct_end()};
    // With no parameters the signature uses the default PKCS#1 v1.5 padding, matching EMSA3.
    const TSRL_PARAM* p = c.pss ? pss : nullptr;
    const std::string hash = std::string("--hash=") + c.botan_hash;
    const std::string emsa = std::string("--emsa=") + c.emsa;
    ToolResult theirs = run_tool({botan, "sign", hash, emsa, key, msgfile});
    ASSERT_EQ(theirs.status, 0) << theirs.out;
    EXPECT_TRUE(digest_verify(ctx_, pk, c.md, msg, unbase64(theirs.out), p));
    const Bytes ours = digest_sign(ctx_, pk, c.md, msg, p);
    // A 2048-bit modulus gives 256 bytes, which also keeps index 100 below in range.
    ASSERT_EQ(ours.size(), 256u);
    const std::string sigfile = dir.write("sig", base64(ours) + "\n");
    ToolResult v = run_tool({botan, "verify", hash, emsa, pubfile, msgfile, sigfile});
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_NE(v.out.find("Signature is valid"), std::string::npos) << v.out;
    Bytes bad = ours;
    // Flips a single bit, leaving length and base64 form valid, so botan has to reject the
    // signature on its value.
    bad[100] ^= 4;
    const std::string badfile = dir.write("bad", base64(bad) + "\n");
    ToolResult vb = run_tool({botan, "verify", hash, emsa, pubfile, msgfile, badfile});
    EXPECT_EQ(vb.out.find("Signature is valid"), std::string::npos) << vb.out;
  }
}

}  // namespace
}  // namespace tsrl::test::rsasig
