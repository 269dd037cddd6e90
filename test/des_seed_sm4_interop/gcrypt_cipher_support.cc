// The AEAD check of the differential cipher tests.
#include "gcrypt_cipher_support.h"

namespace tsrl::test::gcrypt_cipher {

// Runs random messages through libgcrypt's GCM or CCM and then through the cipher front end, and
// compares the two. Libgcrypt's ciphertext and tag are made first. The encrypting pass must
// reproduce both, while the decrypting pass starts from them and must return the plaintext, so
// neither pass uses the other's output.
void aead_against_gcrypt(std::mt19937_64& rng, const std::string& name, int algo, size_t kb,
                         bool ccm, int rounds) {
  gcrypt_init();
  for (int round = 0; round < rounds; ++round) {
    const size_t len = rng() % 400, alen = rng() % 70;
    // CCM takes nonces of 7 to 13 bytes. For GCM, rounds 0, 4, 8 and so on draw 1 to 64 bytes,
    // since lengths other than 12 derive the starting counter through GHASH.
    const size_t ivlen = ccm ? 7 + rng() % 7 : (round % 4 == 0 ? 1 + rng() % 64 : 12);
    // CCM tags have even lengths from 4 to 16: a draw of 3 gives 10.
    const size_t taglen = ccm ? 4 + 2 * (rng() % 7) : 16;
    const Bytes key = aes::random_bytes(rng, kb), iv = aes::random_bytes(rng, ivlen),
                in = aes::random_bytes(rng, len), aad = aes::random_bytes(rng, alen);
    gcry_cipher_hd_t h;
    ASSERT_EQ(gcry_cipher_open(&h, algo, ccm ? GCRY_CIPHER_MODE_CCM : GCRY_CIPHER_MODE_GCM, 0), 0u);
    ASSERT_EQ(gcry_cipher_setkey(h, key.data(), kb), 0u);
    ASSERT_EQ(gcry_cipher_setiv(h, iv.data(), ivlen), 0u);
    if (ccm) {
      // CCM authenticates the lengths ahead of the data, so libgcrypt must have them before the
      // AAD.
      uint64_t lens[3] = {len, alen, taglen};
      ASSERT_EQ(gcry_cipher_ctl(h, GCRYCTL_SET_CCM_LENGTHS, lens, sizeof(lens)), 0u);
    }
    ASSERT_EQ(gcry_cipher_authenticate(h, aad.data(), alen), 0u);
    Bytes want(len), want_tag(taglen);
    ASSERT_EQ(gcry_cipher_encrypt(h, want.data(), len, in.data(), len), 0u);
    ASSERT_EQ(gcry_cipher_gettag(h, want_tag.data(), taglen), 0u);
    gcry_cipher_close(h);

    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    ASSERT_NE(c, nullptr) << name;
    for (int enc : {1, 0}) {
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      size_t iv_size = ivlen;
      Bytes tag = enc ? Bytes(taglen) : want_tag;
      TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("ivlen", &iv_size), TSRL_PARAM_construct_end(),
                        TSRL_PARAM_construct_end()};
      // For CCM the tag length goes in with the first init, with null data when encrypting. For
      // GCM this slot stays an end marker.
      if (ccm) p[1] = TSRL_PARAM_construct_octet_string("tag", enc ? nullptr : tag.data(), taglen);
      ASSERT_EQ(EVP_CipherInit_ex2(ctx, c, nullptr, nullptr, enc, p), 1);
      if (!ccm && !enc) {
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()), 1);
      }
      // Key and IV follow once the lengths are set; -1 keeps the direction chosen above.
      ASSERT_EQ(EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.data(), -1, nullptr), 1);
      int n = 0;
      if (ccm) {
        ASSERT_EQ(EVP_CipherUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(len)), 1);
      }
      if (alen > 0) {
        ASSERT_EQ(EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(alen)), 1);
      }
      const Bytes& src = enc ? in : want;
      Bytes out(len + 16);
      // An empty vector's data() may be null, so an empty message is passed with a real address.
      static const unsigned char kNothing = 0;
      ASSERT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, len ? src.data() : &kNothing,
                                 static_cast<int>(len)),
                1);
      int total = n;
      ASSERT_EQ(EVP_CipherFinal_ex(ctx, out.data() + total, &n), 1);
      out.resize(static_cast<size_t>(total));
      if (enc) {
        ASSERT_EQ(
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(taglen), tag.data()),
            1);
        EXPECT_EQ(to_hex(out), to_hex(want));
        EXPECT_EQ(to_hex(tag), to_hex(want_tag));
      } else {
        EXPECT_EQ(out, in);
      }
      EVP_CIPHER_CTX_free(ctx);
    }
    EVP_CIPHER_free(c);
  }
}

}  // namespace tsrl::test::gcrypt_cipher
