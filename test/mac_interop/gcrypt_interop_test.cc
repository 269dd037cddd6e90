// Differential runs against libgcrypt: AES-CMAC of every key size over random messages of 0 to
// 300 bytes, with both AES families driving the CMAC core.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>

#include "internal/cmac.h"
#include "support/aes_support.h"
#include "support/bytes.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::to_hex;

// Drives the CMAC core with CBC encryption from one AES family and checks the tag against
// libgcrypt's. AesCbc holds the expanded key and the IV, and reaches the two callbacks in kAes
// through an untyped pointer. Each round expands a key, derives the core's state, feeds the
// message in random pieces and finishes, after which libgcrypt takes the same message in one
// write.
struct AesCbc {
  AES_KEY key;
  unsigned char iv[16];
};
int aes_cbc(void* c, unsigned char* out, const unsigned char* in, size_t len) {
  auto* a = static_cast<AesCbc*>(c);
  tsrl::aes::impl().cbc(in, out, len, &a->key, a->iv, 1);
  return 1;
}
int aes_set_iv(void* c, const unsigned char* iv) {
  std::memcpy(static_cast<AesCbc*>(c)->iv, iv, 16);
  return 1;
}
constexpr tsrl::cmac::CipherOps kAes = {aes_cbc, aes_set_iv};

class GcryptCmac : public tsrl::test::aes::AesFamily {};
TSRL_AES_FAMILIES(GcryptCmac);

TEST_P(GcryptCmac, AesCmacMatches) {
  ASSERT_TRUE(gcry_check_version(nullptr));
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  auto rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 300; ++round) {
    const size_t klen = 16 + 8 * (round % 3);
    const Bytes key = tsrl::test::random_data(rng, klen);
    const Bytes msg = tsrl::test::random_data(rng, rng() % 301);
    AesCbc cipher{};
    // The key length is passed in bits, so 24 bytes become 192.
    ASSERT_EQ(family().set_encrypt_key(key.data(), static_cast<int>(klen * 8), &cipher.key), 0);
    tsrl::cmac::Core core{};
    ASSERT_EQ(tsrl::cmac::derive(core, kAes, &cipher, 16), 1);
    for (size_t off = 0; off < msg.size();) {
      // A piece has 0 to 39 bytes, so cuts fall inside 16-byte blocks as well as on their edges; a
      // draw of 0 makes an empty update and leaves off where it was.
      const size_t n = std::min<size_t>(rng() % 40, msg.size() - off);
      ASSERT_EQ(tsrl::cmac::update(core, kAes, &cipher, 16, msg.data() + off, n), 1);
      off += n;
    }
    unsigned char ours[16], theirs[16];
    ASSERT_EQ(tsrl::cmac::final(core, kAes, &cipher, 16, ours), 1);

    gcry_mac_hd_t h;
    ASSERT_EQ(gcry_mac_open(&h, GCRY_MAC_CMAC_AES, 0, nullptr), 0u);
    ASSERT_EQ(gcry_mac_setkey(h, key.data(), klen), 0u);
    // An empty message skips the write, since its data pointer may be null.
    if (!msg.empty()) {
      ASSERT_EQ(gcry_mac_write(h, msg.data(), msg.size()), 0u);
    }
    size_t tlen = 16;
    ASSERT_EQ(gcry_mac_read(h, theirs, &tlen), 0u);
    gcry_mac_close(h);
    ASSERT_EQ(to_hex(ours, 16), to_hex(theirs, 16)) << "round " << round;
  }
}

}  // namespace
