// Differential runs of the MACs through the MAC front end: HMAC (SHA-1, SHA-256, SHA-512), CMAC
// and GMAC against libgcrypt, keyed BLAKE2b against libsodium, over random keys and messages.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::to_hex;

// Computes each MAC twice, once through EVP_Q_mac and once through a peer library, and compares
// the two tags as hex. The ours and gcrypt helpers return a failure text in place of a tag, and
// the two texts differ, so a round in which both sides fail still fails its comparison. SetUp
// readies both peers before a test body runs. The BLAKE2b test calls libsodium directly and passes
// its tag length to both sides.
class EvpMacPeers : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // This call also initializes libgcrypt, so it has to come before the other gcry calls; null
    // asks for no minimum version.
    ASSERT_TRUE(gcry_check_version(nullptr));
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    // sodium_init returns 1 when the library is already set up, as it is for the second test in
    // one process, so only a negative value is an error.
    ASSERT_GE(sodium_init(), 0);
  }
  static std::string ours(const char* mac, const char* sub, const Bytes& key, const Bytes& msg,
                          const TSRL_PARAM* params = nullptr) {
    // 64 bytes hold the longest tags used here, those of HMAC-SHA512 and of BLAKE2b at full size.
    unsigned char out[64];
    size_t len = 0;
    // An empty vector may hand out a null pointer, and a null key with a null message means
    // "no key" to the one-shot call; an empty key here is a real, empty key.
    static const unsigned char empty[1] = {0};
    const unsigned char* k = key.empty() ? empty : key.data();
    if (!EVP_Q_mac(nullptr, mac, nullptr, sub, params, k, key.size(), msg.data(), msg.size(), out,
                   sizeof(out), &len))
      return "failed";
    return to_hex(out, len);
  }
  static std::string gcrypt(int algo, const Bytes& key, const Bytes& msg,
                            const Bytes* iv = nullptr) {
    gcry_mac_hd_t h;
    if (gcry_mac_open(&h, algo, 0, nullptr) != 0) return "peer failed";
    unsigned char out[64];
    // len goes into gcry_mac_read as the room in out and comes back as the bytes written.
    size_t len = gcry_mac_get_algo_maclen(algo);
    // The chain stops at the first failing step, with the key set before the IV and the IV before
    // any data; the handle is closed either way.
    bool ok = gcry_mac_setkey(h, key.data(), key.size()) == 0 &&
              (iv == nullptr || gcry_mac_setiv(h, iv->data(), iv->size()) == 0) &&
              (msg.empty() || gcry_mac_write(h, msg.data(), msg.size()) == 0) &&
              gcry_mac_read(h, out, &len) == 0;
    gcry_mac_close(h);
    return ok ? to_hex(out, len) : "peer failed";
  }
};

TEST_F(EvpMacPeers, HmacCmacGmacAgainstLibgcrypt) {
  auto rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 150; ++round) {
    const Bytes msg = tsrl::test::random_data(rng, rng() % 400);
    // Lengths of 0 to 199 fall on both sides of the 64-byte and 128-byte hash blocks; HMAC hashes
    // a longer key down first.
    const Bytes hkey = tsrl::test::random_data(rng, rng() % 200);
    ASSERT_EQ(ours("HMAC", "SHA1", hkey, msg), gcrypt(GCRY_MAC_HMAC_SHA1, hkey, msg));
    ASSERT_EQ(ours("HMAC", "SHA256", hkey, msg), gcrypt(GCRY_MAC_HMAC_SHA256, hkey, msg));
    ASSERT_EQ(ours("HMAC", "SHA512", hkey, msg), gcrypt(GCRY_MAC_HMAC_SHA512, hkey, msg));
    // Rounds 0, 1 and 2 give 16, 24 and 32 bytes, so the cipher names below read AES-128, AES-192
    // and AES-256.
    const size_t klen = 16 + 8 * (round % 3);
    const Bytes key = tsrl::test::random_data(rng, klen);
    const std::string bits = std::to_string(klen * 8);
    ASSERT_EQ(ours("CMAC", ("AES-" + bits + "-CBC").c_str(), key, msg),
              gcrypt(GCRY_MAC_CMAC_AES, key, msg));
    // GCM uses a 12-byte IV as it stands but runs one of 16 bytes through GHASH, so alternate
    // rounds take different paths.
    Bytes iv = tsrl::test::random_data(rng, round % 2 ? 12 : 16);
    const TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("iv", iv.data(), iv.size()),
                            TSRL_PARAM_construct_end()};
    ASSERT_EQ(ours("GMAC", ("AES-" + bits + "-GCM").c_str(), key, msg, p),
              gcrypt(GCRY_MAC_GMAC_AES, key, msg, &iv))
        << "round " << round;
  }
}

TEST_F(EvpMacPeers, KeyedBlake2bAgainstLibsodium) {
  auto rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 200; ++round) {
    // The added 1 keeps the key from being empty, which libsodium would take as a request for the
    // unkeyed hash.
    const Bytes key = tsrl::test::random_data(rng, 1 + rng() % 64);
    const Bytes msg = tsrl::test::random_data(rng, rng() % 500);
    size_t size = 16 + rng() % 49;
    const TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("size", &size), TSRL_PARAM_construct_end()};
    unsigned char theirs[64];
    ASSERT_EQ(crypto_generichash(theirs, size, msg.data(), msg.size(), key.data(), key.size()), 0);
    ASSERT_EQ(ours("BLAKE2BMAC", nullptr, key, msg, p), to_hex(theirs, size)) << round;
  }
}

}  // namespace
