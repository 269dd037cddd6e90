// SM2 signatures of the default provider both ways against botan (which computes Z from the
// identifier itself and hashes the message) and libgcrypt (which signs and verifies a ready
// e = SM3(Z || M), Z from botan): digest-sign and digest-verify, plain sign and plain verify,
// on keys made by the provider and by botan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prov_eddsa_sm2_sig/sm2_sig_support.h"
#include "sm2_interop/sm2_peer_support.h"

namespace tsrl::test::sm2 {
namespace {

namespace pg = peer::gcrypt;
namespace pb = peer::botan;
using sm2sig::Pkey;

// Supplies keys, messages and the peers' own value of e, so that the provider's Z and hashing are
// checked against results it did not compute.
class Sm2SigPeerTest : public Sm2Test {
 protected:
  // A provider key and a botan key, each as numbers and as a provider key.
  std::vector<std::pair<peer::KeyBytes, Pkey>> keys() {
    std::vector<std::pair<peer::KeyBytes, Pkey>> out;
    Pkey ours = sm2sig::generated_sm2_pkey(nullptr);
    EXPECT_TRUE(ours);
    // Just the numbers of the generated key are kept; the provider key beside them stays null
    // until the loop below fills it in.
    if (ours) out.emplace_back(peer::bytes_of_key(static_cast<EC_KEY*>(ours->keydata)), nullptr);
    out.emplace_back(pb::generated_key(), nullptr);
    for (auto& [kb, pk] : out) {
      // Both keys are imported from their numbers in the same way, so each peer and the provider
      // work from identical key material. The binding is a reference, so this fills the vector's
      // own entry.
      pk = sm2sig::sm2_pkey(nullptr, kb.d, kb.point());
      EXPECT_TRUE(pk);
    }
    return out;
  }
  static std::vector<Bytes> messages() {
    return {Bytes(), bytes_of("message digest"), Bytes(300, 0x33)};
  }
  // e = SM3(Z || M), Z from botan and the digest from libgcrypt.
  static Bytes peer_e(const peer::KeyBytes& kb, const std::string& id, const Bytes& msg) {
    pb::Pub pub;
    pb::public_key(pub, kb);
    Bytes z(32);
    size_t zlen = z.size();
    // The identifier is passed as a C string, so it must not contain a zero byte.
    EXPECT_EQ(botan_pubkey_sm2_compute_za(z.data(), &zlen, id.c_str(), "SM3", pub.get()), 0);
    Bytes in = z;
    // Z goes in front of the message, the order in which SM2 hashes them.
    in.insert(in.end(), msg.begin(), msg.end());
    Bytes e(32);
    gcry_md_hash_buffer(GCRY_MD_SM3, e.data(), in.data(), in.size());
    return e;
  }
  // The DER signature's r and s as 32-byte strings.
  static std::pair<Bytes, Bytes> r_s(const Bytes& der) {
    // The decoder advances the pointer it is given, so it gets a copy and not the buffer's own.
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(sig, nullptr);
    if (sig == nullptr) return {};
    // The get0 calls return numbers that sig still owns, so they are turned into bytes before sig
    // is freed. The fixed width of 32 matches the lengths given to libgcrypt later.
    auto out =
        std::pair{num_bytes(ECDSA_SIG_get0_r(sig), 32), num_bytes(ECDSA_SIG_get0_s(sig), 32)};
    ECDSA_SIG_free(sig);
    return out;
  }
};

// Two lengths, 16 and 18 bytes, since Z covers the identifier's length as well as its bytes.
// Neither holds a comma, which separates the identifier from the hash name in the string given to
// botan.
const char* const kIds[] = {"1234567812345678", "ALICE123@YAHOO.COM"};

TEST_F(Sm2SigPeerTest, DigestSignBotanVerifies) {
  for (const auto& [kb, pk] : keys()) {
    ASSERT_TRUE(pk);
    pb::Pub pub;
    pb::public_key(pub, kb);
    for (const std::string id : kIds) {
      for (const Bytes& msg : messages()) {
        // The provider receives the message in two halves and botan receives it whole, so the
        // split must not affect the result.
        const auto sig = sm2sig::digest_sign(nullptr, pk.get(), &id, msg);
        ASSERT_TRUE(sig);
        pb::Verify op;
        // botan works out Z from the public key and this identifier. The DER flag is needed
        // because the provider's signatures are DER, not r and s side by side.
        ASSERT_EQ(botan_pk_op_verify_create(op.put(), pub.get(), (id + ",SM3").c_str(),
                                            BOTAN_PUBKEY_DER_FORMAT_SIGNATURE),
                  0);
        ASSERT_EQ(botan_pk_op_verify_update(op.get(), msg.data(), msg.size()), 0);
        EXPECT_EQ(botan_pk_op_verify_finish(op.get(), sig->data(), sig->size()), 0) << id;
      }
    }
  }
}

TEST_F(Sm2SigPeerTest, BotanSignsDigestVerifyAccepts) {
  pb::Rng rng;
  pb::rng(rng);
  for (const auto& [kb, pk] : keys()) {
    ASSERT_TRUE(pk);
    pb::Priv priv;
    pb::private_key(priv, kb);
    for (const std::string id : kIds) {
      for (const Bytes& msg : messages()) {
        pb::Sign op;
        ASSERT_EQ(botan_pk_op_sign_create(op.put(), priv.get(), (id + ",SM3").c_str(),
                                          BOTAN_PUBKEY_DER_FORMAT_SIGNATURE),
                  0);
        ASSERT_EQ(botan_pk_op_sign_update(op.get(), msg.data(), msg.size()), 0);
        // 80 bytes are enough for the longest DER signature on this curve, 72 bytes. len passes
        // the capacity in and the actual size out.
        Bytes der(80);
        size_t len = der.size();
        ASSERT_EQ(botan_pk_op_sign_finish(op.get(), rng.get(), der.data(), &len), 0);
        der.resize(len);
        EXPECT_EQ(sm2sig::digest_verify(nullptr, pk.get(), &id, msg, der), 1) << id;
        // The plain path over the peers' e accepts it too; another identifier does not.
        EXPECT_EQ(sm2sig::verify_digest(nullptr, pk.get(), peer_e(kb, id, msg), der), 1) << id;
        // One extra character changes Z and so e; the result must be 0, a mismatch and not an
        // error.
        const std::string other = id + "X";
        EXPECT_EQ(sm2sig::digest_verify(nullptr, pk.get(), &other, msg, der), 0) << id;
      }
    }
  }
}

TEST_F(Sm2SigPeerTest, PlainSignGcryptVerifies) {
  pg::init();
  for (const auto& [kb, pk] : keys()) {
    ASSERT_TRUE(pk);
    pg::Sexp pub;
    pg::public_key(pub, kb);
    for (const std::string id : kIds) {
      for (const Bytes& msg : messages()) {
        const Bytes e = peer_e(kb, id, msg);
        // Both signatures are checked against the same peer-made e. The first tests signing alone;
        // the second also tests the provider's Z and message hash.
        for (const auto& sig : {sm2sig::sign_digest(nullptr, pk.get(), e),
                                sm2sig::digest_sign(nullptr, pk.get(), &id, msg)}) {
          ASSERT_TRUE(sig);
          const auto [r, s] = r_s(*sig);
          pg::Sexp data, sv;
          // Each %b takes a length and a pointer. The value is marked as a finished SM3 hash, so
          // libgcrypt uses e as it is and adds no Z of its own.
          ASSERT_EQ(gcry_sexp_build(data.put(), nullptr, "(data (flags sm2) (hash sm3 %b))", 32,
                                    e.data()),
                    0u);
          ASSERT_EQ(gcry_sexp_build(sv.put(), nullptr, "(sig-val (sm2 (r %b) (s %b)))", 32,
                                    r.data(), 32, s.data()),
                    0u);
          // 0 is libgcrypt's code for success.
          EXPECT_EQ(gcry_pk_verify(sv.get(), data.get(), pub.get()), 0u) << "id \"" << id << "\"";
        }
      }
    }
  }
}

TEST_F(Sm2SigPeerTest, GcryptSignsPlainAndDigestVerifyAccept) {
  pg::init();
  for (const auto& [kb, pk] : keys()) {
    ASSERT_TRUE(pk);
    pg::Sexp priv;
    pg::private_key(priv, kb);
    for (const std::string id : kIds) {
      for (const Bytes& msg : messages()) {
        const Bytes e = peer_e(kb, id, msg);
        pg::Sexp data, sv;
        ASSERT_EQ(
            gcry_sexp_build(data.put(), nullptr, "(data (flags sm2) (hash sm3 %b))", 32, e.data()),
            0u);
        ASSERT_EQ(gcry_pk_sign(sv.put(), data.get(), priv.get()), 0u);
        // Both numbers are converted below by their own sizes, without assuming 32 bytes.
        const Bytes r = sv.data("r"), s = sv.data("s");
        ECDSA_SIG* sig = ECDSA_SIG_new();
        // On success sig takes ownership of both numbers, so freeing sig is enough.
        ASSERT_EQ(ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                                 BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr)),
                  1);
        unsigned char* der = nullptr;
        // With der null the encoder allocates the buffer itself, so it is copied into d and then
        // released with TSRL_free.
        const int n = i2d_ECDSA_SIG(sig, &der);
        ECDSA_SIG_free(sig);
        ASSERT_GT(n, 0);
        const Bytes d(der, der + n);
        TSRL_free(der);
        // The plain path checks the signature over the peers' e; the digest path below must arrive
        // at the same e from the identifier and the message.
        EXPECT_EQ(sm2sig::verify_digest(nullptr, pk.get(), e, d), 1) << "id \"" << id << "\"";
        EXPECT_EQ(sm2sig::digest_verify(nullptr, pk.get(), &id, msg, d), 1)
            << "id \"" << id << "\"";
      }
    }
  }
}

}  // namespace
}  // namespace tsrl::test::sm2
