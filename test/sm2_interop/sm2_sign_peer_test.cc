// SM2 signatures both ways against botan (identifier and SM3 given to it, DER signatures) and
// libgcrypt (which signs a ready e: Z from botan, e = SM3(Z || M) from libgcrypt), on keys made
// here and by botan; and Z itself against botan's for empty and non-empty identifiers.
#include <gtest/gtest.h>

#include <string>

#include "sm2_peer_support.h"

namespace tsrl::test::sm2 {
namespace {

namespace pg = peer::gcrypt;
namespace pb = peer::botan;

struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

// Identifiers reach botan as C strings but our functions with an explicit length, so an entry must
// not contain a zero byte or the two sides would hash different identifiers.
const char* const kIds[] = {"", "1234567812345678", "ALICE123@YAHOO.COM"};

class Sm2SignPeerTest : public Sm2Test {
 protected:
  // Generates new keys on each call, so every test works on its own pair. A failure may depend on
  // the key drawn.
  std::vector<peer::KeyBytes> keys() {
    Key ours = generated_sm2_key();
    EXPECT_TRUE(ours);
    return {peer::bytes_of_key(ours.get()), pb::generated_key()};
  }
  static std::vector<Bytes> messages() {
    // No bytes, 14 bytes and 300 bytes. Behind the 32 bytes of Z the longest gives 332 bytes of
    // hash input, five full 64-byte SM3 blocks and 12 bytes more.
    return {Bytes(), bytes_of("message digest"), Bytes(300, 0x33)};
  }
  // e = SM3(Z || M), Z from botan and the digest from libgcrypt.
  static Bytes peer_e(const peer::KeyBytes& kb, const std::string& id, const Bytes& msg) {
    // Nothing here comes from our own SM2 or SM3 code, so a test that uses this e checks our
    // result against an independent one.
    pb::Pub pub;
    pb::public_key(pub, kb);
    Bytes z(32);
    // In and out: the room in the buffer before the call, the bytes written after it.
    size_t zlen = z.size();
    EXPECT_EQ(botan_pubkey_sm2_compute_za(z.data(), &zlen, id.c_str(), "SM3", pub.get()), 0);
    Bytes in = z;
    in.insert(in.end(), msg.begin(), msg.end());
    Bytes e(32);
    gcry_md_hash_buffer(GCRY_MD_SM3, e.data(), in.data(), in.size());
    return e;
  }
};

TEST_F(Sm2SignPeerTest, ZMatchesBotan) {
  for (const peer::KeyBytes& kb : keys()) {
    Key key = peer::key_of_bytes(kb);
    pb::Pub pub;
    pb::public_key(pub, kb);
    for (const std::string id : kIds) {
      Bytes want(32);
      size_t len = want.size();
      ASSERT_EQ(botan_pubkey_sm2_compute_za(want.data(), &len, id.c_str(), "SM3", pub.get()), 0);
      Bytes z(32);
      // Z covers the public key as well as the identifier, so equality also shows that key and pub
      // hold the same point.
      ASSERT_EQ(tsrl_sm2_compute_z_digest(z.data(), sm3(),
                                          reinterpret_cast<const unsigned char*>(id.data()),
                                          id.size(), key.get()),
                1);
      EXPECT_EQ(z, want) << "id \"" << id << "\"";
    }
  }
}

TEST_F(Sm2SignPeerTest, WeSignBotanVerifies) {
  for (const peer::KeyBytes& kb : keys()) {
    Key key = peer::key_of_bytes(kb);
    pb::Pub pub;
    pb::public_key(pub, kb);
    for (const std::string id : {"1234567812345678", "ALICE123@YAHOO.COM"}) {
      for (const Bytes& msg : messages()) {
        // Takes the plain message and the identifier; Z and e are worked out inside the call, as
        // botan does on its side.
        Sig sig(tsrl_sm2_do_sign(key.get(), sm3(),
                                 reinterpret_cast<const unsigned char*>(id.data()), id.size(),
                                 msg.data(), msg.size()));
        ASSERT_TRUE(sig);
        unsigned char* der = nullptr;
        // With der null the encoder allocates the buffer itself. It is copied into d and released
        // at once, before any later assertion can leave the test.
        const int n = i2d_ECDSA_SIG(sig.get(), &der);
        ASSERT_GT(n, 0);
        const Bytes d(der, der + n);
        TSRL_free(der);
        pb::Verify op;
        // botan takes identifier and hash as one parameter string, such as "1234567812345678,SM3",
        // and puts Z in front of the message itself. That is why the update below passes msg
        // alone.
        ASSERT_EQ(botan_pk_op_verify_create(op.put(), pub.get(), (id + ",SM3").c_str(),
                                            BOTAN_PUBKEY_DER_FORMAT_SIGNATURE),
                  0);
        ASSERT_EQ(botan_pk_op_verify_update(op.get(), msg.data(), msg.size()), 0);
        // Returns 0 for a valid signature and a non-zero code for an invalid one.
        EXPECT_EQ(botan_pk_op_verify_finish(op.get(), d.data(), d.size()), 0) << id;
      }
    }
  }
}

TEST_F(Sm2SignPeerTest, BotanSignsWeVerify) {
  pb::Rng rng;
  pb::rng(rng);
  for (const peer::KeyBytes& kb : keys()) {
    Key key = peer::key_of_bytes(kb);
    pb::Priv priv;
    pb::private_key(priv, kb);
    for (const std::string id : {"1234567812345678", "ALICE123@YAHOO.COM"}) {
      for (const Bytes& msg : messages()) {
        pb::Sign op;
        ASSERT_EQ(botan_pk_op_sign_create(op.put(), priv.get(), (id + ",SM3").c_str(),
                                          BOTAN_PUBKEY_DER_FORMAT_SIGNATURE),
                  0);
        ASSERT_EQ(botan_pk_op_sign_update(op.get(), msg.data(), msg.size()), 0);
        // Two 256-bit integers take at most 2 + 2 * (2 + 33) = 72 bytes in DER, so 80 is enough.
        // len comes back as the true size and the buffer is cut to it before parsing.
        Bytes der(80);
        size_t len = der.size();
        ASSERT_EQ(botan_pk_op_sign_finish(op.get(), rng.get(), der.data(), &len), 0);
        der.resize(len);
        // The parser advances the pointer it is given, so it gets a copy.
        const unsigned char* p = der.data();
        Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_TRUE(sig);
        const auto* idp = reinterpret_cast<const unsigned char*>(id.data());
        EXPECT_EQ(
            tsrl_sm2_do_verify(key.get(), sm3(), sig.get(), idp, id.size(), msg.data(), msg.size()),
            1);
        // The DER entry with e from the peers.
        const Bytes e = peer_e(kb, id, msg);
        // The same signature is checked a second time, now as DER bytes and against a digest
        // computed outside our code. Both calls accept it only if our own Z and e agree with the
        // peers'.
        EXPECT_EQ(tsrl_sm2_internal_verify(e.data(), 32, der.data(), static_cast<int>(der.size()),
                                           key.get()),
                  1);
      }
    }
  }
}

TEST_F(Sm2SignPeerTest, WeSignGcryptVerifies) {
  pg::init();
  for (const peer::KeyBytes& kb : keys()) {
    Key key = peer::key_of_bytes(kb);
    pg::Sexp pub;
    pg::public_key(pub, kb);
    for (const std::string id : kIds) {
      for (const Bytes& msg : messages()) {
        const Bytes e = peer_e(kb, id, msg);
        // ECDSA_size is the upper bound for the DER form. The actual length comes back in len, and
        // only that many bytes are parsed below.
        Bytes der(static_cast<size_t>(ECDSA_size(key.get())));
        unsigned int len = 0;
        ASSERT_EQ(tsrl_sm2_internal_sign(e.data(), 32, der.data(), der.size(), &len, key.get()), 1);
        const unsigned char* p = der.data();
        Sig sig(d2i_ECDSA_SIG(nullptr, &p, len));
        ASSERT_TRUE(sig);
        // Fixed at 32 bytes because the expression below states 32 as the length of r and s; a
        // value with a leading zero byte must keep it.
        const Bytes r = num_bytes(ECDSA_SIG_get0_r(sig.get()), 32);
        const Bytes s = num_bytes(ECDSA_SIG_get0_s(sig.get()), 32);
        pg::Sexp data, sv;
        // The hash form hands libgcrypt a finished digest, so it adds neither Z nor the
        // identifier. Both must already be in e.
        ASSERT_EQ(
            gcry_sexp_build(data.put(), nullptr, "(data (flags sm2) (hash sm3 %b))", 32, e.data()),
            0u);
        ASSERT_EQ(gcry_sexp_build(sv.put(), nullptr, "(sig-val (sm2 (r %b) (s %b)))", 32, r.data(),
                                  32, s.data()),
                  0u);
        EXPECT_EQ(gcry_pk_verify(sv.get(), data.get(), pub.get()), 0u) << "id \"" << id << "\"";
      }
    }
  }
}

TEST_F(Sm2SignPeerTest, GcryptSignsWeVerify) {
  pg::init();
  for (const peer::KeyBytes& kb : keys()) {
    Key key = peer::key_of_bytes(kb);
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
        // The sizes are taken from the data, not assumed to be 32, so a shorter value still
        // converts to the right number.
        const Bytes r = sv.data("r"), s = sv.data("s");
        Sig sig(ECDSA_SIG_new());
        ASSERT_EQ(
            ECDSA_SIG_set0(sig.get(), BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                           BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr)),
            1);
        const auto* idp = reinterpret_cast<const unsigned char*>(id.data());
        // libgcrypt signed e, but this call gets identifier and message and derives e itself, so
        // it passes only if both digests are equal.
        EXPECT_EQ(
            tsrl_sm2_do_verify(key.get(), sm3(), sig.get(), idp, id.size(), msg.data(), msg.size()),
            1)
            << "id \"" << id << "\"";
      }
    }
  }
}

}  // namespace
}  // namespace tsrl::test::sm2
