// ECDSA against botan through its C interface: DER signatures made here verify there and
// botan's verify here, on the NIST and brainpool curves with SHA-2 (botan hashes the message
// itself; we hash it with the library's digests), and a changed message fails on both sides.
#include <botan/ffi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../ecdsa/ecdsa_support.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/err.h"

namespace tsrl::test::ecdsa {
namespace {

using Bytes = std::vector<uint8_t>;

// Each row names one curve and one hash as each library knows them. The two hash columns must stay
// in step: our side signs a digest, botan hashes the message itself, and signatures only cross if
// both reach the same value.
struct Case {
  const char* our_curve;
  const char* botan_curve;
  const char* digest;         // our fetch name
  const char* botan_padding;  // botan's signature scheme over the same hash
};
constexpr Case kCases[] = {
    {"prime256v1", "secp256r1", "SHA256", "EMSA1(SHA-256)"},
    {"secp384r1", "secp384r1", "SHA384", "EMSA1(SHA-384)"},
    {"secp521r1", "secp521r1", "SHA512", "EMSA1(SHA-512)"},
    {"brainpoolP256r1", "brainpool256r1", "SHA256", "EMSA1(SHA-256)"},
};

// Big-endian with no leading zeros. The bit count rounds up, so 521 bits give (521 + 7) / 8 = 66
// bytes, and zero gives an empty vector.
Bytes num_bytes(const BIGNUM* a) {
  Bytes out(static_cast<size_t>((BN_num_bits(a) + 7) / 8));
  BN_bn2bin(a, out.data());
  return out;
}

// A botan multiple-precision integer from our number.
struct Mp {
  explicit Mp(const BIGNUM* a) {
    botan_mp_init(&mp);
    const Bytes b = num_bytes(a);
    botan_mp_from_bin(mp, b.data(), b.size());
  }
  ~Mp() { botan_mp_destroy(mp); }
  // The destructor destroys the handle, so a copy would destroy it twice.
  Mp(const Mp&) = delete;
  Mp& operator=(const Mp&) = delete;
  botan_mp_t mp = nullptr;
};

// The result is empty if the fetch or the digest fails, and the caller asserts on that before
// signing.
Bytes our_digest(const char* name, const Bytes& msg) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool ok = md != nullptr && EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr);
  EVP_MD_free(md);
  return ok ? Bytes(out, out + len) : Bytes();
}

class EcdsaBotan : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

TEST_F(EcdsaBotan, DerSignaturesVerifyBothWays) {
  // The seed fixes only the messages. Keys come from the library's own generator, so they differ
  // between runs even with the same seed.
  std::mt19937_64 rnd = seeded_rng();
  botan_rng_t rng = nullptr;
  ASSERT_EQ(botan_rng_init(&rng, "system"), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.our_curve);
    Key key(EC_KEY_new_by_curve_name(OBJ_sn2nid(c.our_curve)));
    ASSERT_TRUE(key);
    ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
    const EC_GROUP* g = EC_KEY_get0_group(key.get());
    Num x(BN_new()), y(BN_new());
    // botan loads a public key from its two affine coordinates, not from an encoded point.
    ASSERT_EQ(EC_POINT_get_affine_coordinates(g, EC_KEY_get0_public_key(key.get()), x.get(),
                                              y.get(), nullptr),
              1);
    Mp bd(EC_KEY_get0_private_key(key.get())), bx(x.get()), by(y.get());
    botan_privkey_t priv = nullptr;
    botan_pubkey_t pub = nullptr;
    ASSERT_EQ(botan_privkey_load_ecdsa(&priv, bd.mp, c.botan_curve), 0);
    ASSERT_EQ(botan_pubkey_load_ecdsa(&pub, bx.mp, by.mp, c.botan_curve), 0);

    // From 1 to 200 bytes and never empty, because the changed pass below flips a bit of m[0].
    Bytes msg(1 + rnd() % 200);
    for (auto& b : msg) b = static_cast<uint8_t>(rnd());
    const Bytes dgst = our_digest(c.digest, msg);
    ASSERT_FALSE(dgst.empty());

    // Ours, verified by botan.
    Bytes sig(static_cast<size_t>(ECDSA_size(key.get())));
    unsigned int siglen = 0;
    ASSERT_EQ(
        ECDSA_sign(0, dgst.data(), static_cast<int>(dgst.size()), sig.data(), &siglen, key.get()),
        1);
    // ECDSA_size is an upper bound, and a DER signature is shorter when r or s has leading zeros,
    // so the unused tail is cut off.
    sig.resize(siglen);
    // Pass 0 checks the message as signed, pass 1 the same signature with one message bit flipped.
    // Each pass makes its own operation.
    for (int changed = 0; changed < 2; ++changed) {
      Bytes m = msg;
      if (changed != 0) m[0] ^= 1;
      botan_pk_op_verify_t vop = nullptr;
      ASSERT_EQ(
          botan_pk_op_verify_create(&vop, pub, c.botan_padding, BOTAN_PUBKEY_DER_FORMAT_SIGNATURE),
          0);
      ASSERT_EQ(botan_pk_op_verify_update(vop, m.data(), m.size()), 0);
      const int rc = botan_pk_op_verify_finish(vop, sig.data(), sig.size());
      botan_pk_op_verify_destroy(vop);
      EXPECT_EQ(rc == 0, changed == 0) << "botan verify returned " << rc;
    }

    // Botan's, verified here.
    botan_pk_op_sign_t sop = nullptr;
    ASSERT_EQ(
        botan_pk_op_sign_create(&sop, priv, c.botan_padding, BOTAN_PUBKEY_DER_FORMAT_SIGNATURE), 0);
    ASSERT_EQ(botan_pk_op_sign_update(sop, msg.data(), msg.size()), 0);
    size_t blen = 0;
    // This length is a capacity. The finish call replaces blen with the bytes written, and the
    // buffer is then cut to that.
    botan_pk_op_sign_output_length(sop, &blen);
    Bytes bsig(blen);
    ASSERT_EQ(botan_pk_op_sign_finish(sop, rng, bsig.data(), &blen), 0);
    botan_pk_op_sign_destroy(sop);
    bsig.resize(blen);
    EXPECT_EQ(ECDSA_verify(0, dgst.data(), static_cast<int>(dgst.size()), bsig.data(),
                           static_cast<int>(bsig.size()), key.get()),
              1);
    Bytes other = dgst;
    other[0] ^= 1;
    // ECDSA_verify returns 0 for a signature that does not match and -1 for an error, so comparing
    // with 0 demands a real refusal, not a failure to parse.
    EXPECT_EQ(ECDSA_verify(0, other.data(), static_cast<int>(other.size()), bsig.data(),
                           static_cast<int>(bsig.size()), key.get()),
              0);
    botan_privkey_destroy(priv);
    botan_pubkey_destroy(pub);
  }
  botan_rng_destroy(rng);
}

}  // namespace
}  // namespace tsrl::test::ecdsa
