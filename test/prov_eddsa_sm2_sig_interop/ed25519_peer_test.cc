// Ed25519 and Ed25519ph of the default provider both ways against botan: keys made by botan,
// messages of several lengths, botan's "Pure" and "Ed25519ph" modes against the one-shot
// digest-sign and the "ED25519ph" message form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prov_eddsa_sm2_sig/sm2_sig_support.h"
#include "sm2_interop/sm2_peer_support.h"

namespace tsrl::test::sm2 {
namespace {

namespace pb = peer::botan;
using sm2sig::Pkey;

// Puts the provider's two API routes behind one ph flag, so that the test can run the same steps
// against botan in either mode.
class Ed25519PeerTest : public Sm2Test {
 protected:
  // Imports a key pair from the 32-byte seed alone; the public half is not supplied.
  static Pkey ed25519(const Bytes& priv) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr);
    // The constructor takes a non-const pointer, hence the cast. The array refers to the bytes of
    // priv without copying them, so priv must stay alive until the import is done.
    TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string(
                               "priv", const_cast<unsigned char*>(priv.data()), priv.size()),
                           TSRL_PARAM_construct_end()};
    EVP_PKEY* pk = nullptr;
    if (c != nullptr && EVP_PKEY_fromdata_init(c) == 1)
      (void)EVP_PKEY_fromdata(c, &pk, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(c);
    return Pkey(pk);
  }
  // Ours: the one-shot digest-sign (pure) or the "ED25519ph" message form.
  static Bytes sign(EVP_PKEY* pk, bool ph, const Bytes& msg) {
    Bytes sig(64);
    size_t len = sig.size();
    if (ph) {
      EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, pk, nullptr);
      // The variant is chosen by fetching its signature algorithm by name. The sign call then
      // takes the message itself, not a digest made by the caller.
      EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(nullptr, "ED25519ph", nullptr);
      EXPECT_EQ(EVP_PKEY_sign_message_init(c, s, nullptr), 1);
      EXPECT_EQ(EVP_PKEY_sign(c, sig.data(), &len, msg.data(), msg.size()), 1);
      EVP_SIGNATURE_free(s);
      EVP_PKEY_CTX_free(c);
    } else {
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      // The digest name stays null because Ed25519 does its own hashing, and the message goes in
      // with a single call, not through updates.
      EXPECT_EQ(EVP_DigestSignInit_ex(md, nullptr, nullptr, nullptr, nullptr, pk, nullptr), 1);
      EXPECT_EQ(EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size()), 1);
      EVP_MD_CTX_free(md);
    }
    // An Ed25519 signature has a fixed size, so the buffer is returned without a resize.
    EXPECT_EQ(len, 64u);
    return sig;
  }
  static int verify(EVP_PKEY* pk, bool ph, const Bytes& msg, const Bytes& sig) {
    // Stays -100 if the init fails, which keeps a set-up failure apart from a refused signature
    // (0).
    int ret = -100;
    if (ph) {
      EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, pk, nullptr);
      EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(nullptr, "ED25519ph", nullptr);
      if (EVP_PKEY_verify_message_init(c, s, nullptr) == 1)
        ret = EVP_PKEY_verify(c, sig.data(), sig.size(), msg.data(), msg.size());
      EVP_SIGNATURE_free(s);
      EVP_PKEY_CTX_free(c);
    } else {
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      if (EVP_DigestVerifyInit_ex(md, nullptr, nullptr, nullptr, nullptr, pk, nullptr) == 1)
        ret = EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size());
      EVP_MD_CTX_free(md);
    }
    return ret;
  }
  static std::vector<Bytes> messages() {
    // The empty message, a short one, and two longer than a 128-byte SHA-512 block.
    return {Bytes(), bytes_of("abc"), Bytes(200, 0x42), Bytes(1500, 0x07)};
  }
};

TEST_F(Ed25519PeerTest, BothWaysWithBotan) {
  pb::Rng rng;
  pb::rng(rng);
  // Each round uses a fresh botan key.
  for (int round = 0; round < 3; ++round) {
    pb::Priv priv;
    ASSERT_EQ(botan_privkey_create(priv.put(), "Ed25519", "", rng.get()), 0);
    Bytes seed(64);
    ASSERT_EQ(botan_privkey_ed25519_get_privkey(priv.get(), seed.data()), 0);
    seed.resize(32);  // botan keeps the seed followed by the public key
    Pkey pk = ed25519(seed);
    ASSERT_TRUE(pk);
    pb::Pub pub;
    // The public key comes from botan's own key, so its verification also shows that the provider
    // derived the same public key from the seed.
    ASSERT_EQ(botan_privkey_export_pubkey(pub.put(), priv.get()), 0);
    for (const bool ph : {false, true}) {
      const char* mode = ph ? "Ed25519ph" : "Pure";
      for (const Bytes& msg : messages()) {
        SCOPED_TRACE(std::string(mode) + " length " + std::to_string(msg.size()));
        const Bytes ours = sign(pk.get(), ph, msg);
        pb::Verify vop;
        ASSERT_EQ(botan_pk_op_verify_create(vop.put(), pub.get(), mode, 0), 0);
        ASSERT_EQ(botan_pk_op_verify_update(vop.get(), msg.data(), msg.size()), 0);
        // botan reports a valid signature as 0, while the provider's verify returns 1.
        EXPECT_EQ(botan_pk_op_verify_finish(vop.get(), ours.data(), ours.size()), 0);

        pb::Sign sop;
        ASSERT_EQ(botan_pk_op_sign_create(sop.put(), priv.get(), mode, 0), 0);
        ASSERT_EQ(botan_pk_op_sign_update(sop.get(), msg.data(), msg.size()), 0);
        Bytes theirs(64);
        size_t len = theirs.size();
        ASSERT_EQ(botan_pk_op_sign_finish(sop.get(), rng.get(), theirs.data(), &len), 0);
        ASSERT_EQ(len, 64u);
        // EdDSA is deterministic: both make the same signature.
        EXPECT_EQ(to_hex(theirs), to_hex(ours));
        EXPECT_EQ(verify(pk.get(), ph, msg, theirs), 1);
        // The two modes hash different input for the same message, so a signature made in one must
        // be refused in the other, with 0 and not a set-up failure.
        EXPECT_EQ(verify(pk.get(), !ph, msg, theirs), 0);
      }
    }
  }
}

}  // namespace
}  // namespace tsrl::test::sm2
