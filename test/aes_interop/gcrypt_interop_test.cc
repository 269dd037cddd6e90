// AES modes against libgcrypt: random keys, lengths and nonces, our side fed in random pieces,
// for CBC, CTR, GCM, CCM, OCB and XTS, with both AES families.
#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/aes_support.h"
#include "tessrel/crypto.h"

namespace {

using namespace tsrl::test::aes;

constexpr int kRounds = 150;

struct GcryptInit {
  GcryptInit() {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
};

int algo_for(size_t key_bytes) {
  return key_bytes == 16   ? GCRY_CIPHER_AES128
         : key_bytes == 24 ? GCRY_CIPHER_AES192
                           : GCRY_CIPHER_AES256;
}

// A gcrypt cipher handle for one mode and key.
class Peer {
 public:
  Peer(int mode, const Bytes& key, size_t key_bytes) {
    static GcryptInit init;
    EXPECT_EQ(gcry_cipher_open(&h_, algo_for(key_bytes), mode, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h_, key.data(), key.size()), 0u);
  }
  ~Peer() { gcry_cipher_close(h_); }
  Peer(const Peer&) = delete;
  gcry_cipher_hd_t operator*() const { return h_; }

 private:
  gcry_cipher_hd_t h_ = nullptr;
};

class Interop : public AesFamily {
 protected:
  // Random cut points splitting n bytes into pieces; `block` keeps every cut on a multiple.
  static std::vector<size_t> pieces(std::mt19937_64& rng, size_t n, size_t block = 1) {
    std::vector<size_t> out;
    size_t left = n;
    while (left) {
      size_t p = std::min<size_t>(left, rng() % 80 + (rng() % 4 == 0 ? 0 : 1));
      if (block > 1 && p != left) p = p / block * block;
      if (p == 0 && left && rng() % 2) continue;
      out.push_back(p);
      left -= p;
    }
    return out;
  }
  static size_t key_bytes(std::mt19937_64& rng) { return 16 + 8 * (rng() % 3); }
};
TSRL_AES_FAMILIES(Interop);

TEST_P(Interop, Cbc) {
  auto rng = seeded_rng("Interop.Cbc");
  const auto& f = family();
  for (int round = 0; round < kRounds; ++round) {
    const size_t kb = key_bytes(rng), len = 16 * (rng() % 40);
    const Bytes key = random_bytes(rng, kb), iv = random_bytes(rng, 16),
                in = random_bytes(rng, len);
    const auto k = keys(key);
    Peer peer(GCRY_CIPHER_MODE_CBC, key, kb);
    Bytes expect(len);
    ASSERT_EQ(gcry_cipher_setiv(*peer, iv.data(), 16), 0u);
    ASSERT_EQ(gcry_cipher_encrypt(*peer, expect.data(), len, in.data(), len), 0u);
    Bytes out(len), ivc = iv;
    size_t at = 0;
    for (size_t p : pieces(rng, len, 16)) {
      if (round % 2)
        f.cbc(in.data() + at, out.data() + at, p, &k.enc, ivc.data(), 1);
      else
        CRYPTO_cbc128_encrypt(in.data() + at, out.data() + at, p, &k.enc, ivc.data(), f.encrypt);
      at += p;
    }
    ASSERT_EQ(to_hex(out), to_hex(expect)) << "len " << len;
    Bytes back(len), ivd = iv;
    at = 0;
    for (size_t p : pieces(rng, len, 16)) {
      if (round % 2)
        f.cbc(out.data() + at, back.data() + at, p, &k.dec, ivd.data(), 0);
      else
        CRYPTO_cbc128_decrypt(out.data() + at, back.data() + at, p, &k.dec, ivd.data(), f.decrypt);
      at += p;
    }
    ASSERT_EQ(back, in);
  }
}

TEST_P(Interop, Ctr) {
  auto rng = seeded_rng("Interop.Ctr");
  const auto& f = family();
  for (int round = 0; round < kRounds; ++round) {
    const size_t kb = key_bytes(rng), len = rng() % 700;
    const Bytes key = random_bytes(rng, kb), in = random_bytes(rng, len);
    Bytes ctr = random_bytes(rng, 16);
    if (round % 5 == 0) std::fill(ctr.begin() + 8, ctr.end(), 0xff);  // carries across words
    const auto k = keys(key);
    Peer peer(GCRY_CIPHER_MODE_CTR, key, kb);
    Bytes expect(len);
    ASSERT_EQ(gcry_cipher_setctr(*peer, ctr.data(), 16), 0u);
    ASSERT_EQ(gcry_cipher_encrypt(*peer, expect.data(), len, in.data(), len), 0u);
    Bytes out(len), ivc = ctr;
    unsigned char ecount[16];
    unsigned num = 0;
    size_t at = 0;
    for (size_t p : pieces(rng, len)) {
      CRYPTO_ctr128_encrypt(in.data() + at, out.data() + at, p, &k.enc, ivc.data(), ecount, &num,
                            f.encrypt);
      at += p;
    }
    ASSERT_EQ(to_hex(out), to_hex(expect)) << "len " << len;
  }
}

TEST_P(Interop, Gcm) {
  auto rng = seeded_rng("Interop.Gcm");
  const auto& f = family();
  for (int round = 0; round < kRounds; ++round) {
    const size_t kb = key_bytes(rng), len = rng() % 600, alen = rng() % 70;
    const size_t ivlen = round % 3 ? 12 : 1 + rng() % 40;
    const Bytes key = random_bytes(rng, kb), iv = random_bytes(rng, ivlen);
    const Bytes aad = random_bytes(rng, alen), in = random_bytes(rng, len);
    const auto k = keys(key);
    Peer peer(GCRY_CIPHER_MODE_GCM, key, kb);
    Bytes expect(len);
    unsigned char etag[16];
    ASSERT_EQ(gcry_cipher_setiv(*peer, iv.data(), ivlen), 0u);
    ASSERT_EQ(gcry_cipher_authenticate(*peer, aad.data(), alen), 0u);
    ASSERT_EQ(gcry_cipher_encrypt(*peer, expect.data(), len, in.data(), len), 0u);
    ASSERT_EQ(gcry_cipher_gettag(*peer, etag, 16), 0u);

    GCM128_CONTEXT* ctx = CRYPTO_gcm128_new(const_cast<AES_KEY*>(&k.enc), f.encrypt);
    ASSERT_NE(ctx, nullptr);
    CRYPTO_gcm128_setiv(ctx, iv.data(), ivlen);
    size_t at = 0;
    for (size_t p : pieces(rng, alen)) {
      ASSERT_EQ(CRYPTO_gcm128_aad(ctx, aad.data() + at, p), 0);
      at += p;
    }
    Bytes out(len);
    at = 0;
    for (size_t p : pieces(rng, len)) {
      const int r = round % 2 ? CRYPTO_gcm128_encrypt(ctx, in.data() + at, out.data() + at, p)
                              : CRYPTO_gcm128_encrypt_ctr32(ctx, in.data() + at, out.data() + at, p,
                                                            ctr32_routine);
      ASSERT_EQ(r, 0);
      at += p;
    }
    unsigned char tag[16];
    CRYPTO_gcm128_tag(ctx, tag, 16);
    ASSERT_EQ(to_hex(out), to_hex(expect)) << "len " << len << " iv " << ivlen;
    ASSERT_EQ(to_hex(tag, 16), to_hex(etag, 16));

    // Our ciphertext opens with the peer.
    Bytes back(len);
    ASSERT_EQ(gcry_cipher_reset(*peer), 0u);
    ASSERT_EQ(gcry_cipher_setiv(*peer, iv.data(), ivlen), 0u);
    ASSERT_EQ(gcry_cipher_authenticate(*peer, aad.data(), alen), 0u);
    ASSERT_EQ(gcry_cipher_decrypt(*peer, back.data(), len, out.data(), len), 0u);
    ASSERT_EQ(gcry_cipher_checktag(*peer, tag, 16), 0u);
    ASSERT_EQ(back, in);
    CRYPTO_gcm128_release(ctx);
  }
}

TEST_P(Interop, Ccm) {
  auto rng = seeded_rng("Interop.Ccm");
  const auto& f = family();
  for (int round = 0; round < kRounds; ++round) {
    const size_t kb = key_bytes(rng), len = rng() % 600, alen = rng() % 70;
    const size_t nlen = 7 + rng() % 7, M = 4 + 2 * (rng() % 7);
    const Bytes key = random_bytes(rng, kb), nonce = random_bytes(rng, nlen);
    const Bytes aad = random_bytes(rng, alen), in = random_bytes(rng, len);
    const auto k = keys(key);
    Peer peer(GCRY_CIPHER_MODE_CCM, key, kb);
    uint64_t lengths[3] = {len, alen, M};
    Bytes expect(len);
    unsigned char etag[16];
    ASSERT_EQ(gcry_cipher_setiv(*peer, nonce.data(), nlen), 0u);
    ASSERT_EQ(gcry_cipher_ctl(*peer, GCRYCTL_SET_CCM_LENGTHS, lengths, sizeof lengths), 0u);
    ASSERT_EQ(gcry_cipher_authenticate(*peer, aad.data(), alen), 0u);
    ASSERT_EQ(gcry_cipher_encrypt(*peer, expect.data(), len, in.data(), len), 0u);
    ASSERT_EQ(gcry_cipher_gettag(*peer, etag, M), 0u);

    CCM128_CONTEXT ctx;
    CRYPTO_ccm128_init(&ctx, static_cast<unsigned>(M), 15 - static_cast<unsigned>(nlen),
                       const_cast<AES_KEY*>(&k.enc), f.encrypt);
    ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), nlen, len), 0);
    CRYPTO_ccm128_aad(&ctx, aad.data(), alen);
    Bytes out(len);
    const int r =
        round % 2 ? CRYPTO_ccm128_encrypt(&ctx, in.data(), out.data(), len)
                  : CRYPTO_ccm128_encrypt_stream(&ctx, in.data(), out.data(), len, ccm64_routine);
    ASSERT_EQ(r, 0);
    unsigned char tag[16];
    ASSERT_EQ(CRYPTO_ccm128_tag(&ctx, tag, M), M);
    ASSERT_EQ(to_hex(out), to_hex(expect)) << "len " << len;
    ASSERT_EQ(to_hex(tag, M), to_hex(etag, M));

    ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), nlen, len), 0);
    CRYPTO_ccm128_aad(&ctx, aad.data(), alen);
    Bytes back(len);
    ASSERT_EQ(CRYPTO_ccm128_decrypt(&ctx, expect.data(), back.data(), len), 0);
    ASSERT_EQ(CRYPTO_ccm128_tag(&ctx, tag, M), M);
    ASSERT_EQ(back, in);
    ASSERT_EQ(CRYPTO_memcmp(tag, etag, M), 0);
  }
}

TEST_P(Interop, Ocb) {
  auto rng = seeded_rng("Interop.Ocb");
  const auto& f = family();
  for (int round = 0; round < kRounds; ++round) {
    const size_t kb = key_bytes(rng), len = rng() % 600, alen = rng() % 70;
    // libgcrypt takes nonces of 8 to 15 bytes; the shorter ones are covered by the unit tests.
    const size_t nlen = 8 + rng() % 8, taglen = round % 3 == 0 ? 16 : round % 3 == 1 ? 12 : 8;
    const Bytes key = random_bytes(rng, kb), nonce = random_bytes(rng, nlen);
    const Bytes aad = random_bytes(rng, alen), in = random_bytes(rng, len);
    const auto k = keys(key);
    Peer peer(GCRY_CIPHER_MODE_OCB, key, kb);
    int tl = static_cast<int>(taglen);
    Bytes expect(len);
    unsigned char etag[16];
    // The tag length enters the nonce block: it is set first.
    ASSERT_EQ(gcry_cipher_ctl(*peer, GCRYCTL_SET_TAGLEN, &tl, sizeof tl), 0u);
    ASSERT_EQ(gcry_cipher_setiv(*peer, nonce.data(), nlen), 0u);
    ASSERT_EQ(gcry_cipher_authenticate(*peer, aad.data(), alen), 0u);
    ASSERT_EQ(gcry_cipher_final(*peer), 0u);
    ASSERT_EQ(gcry_cipher_encrypt(*peer, expect.data(), len, in.data(), len), 0u);
    ASSERT_EQ(gcry_cipher_gettag(*peer, etag, taglen), 0u);

    const bool stream = round % 2;
    OCB128_CONTEXT* ctx =
        CRYPTO_ocb128_new(const_cast<AES_KEY*>(&k.enc), const_cast<AES_KEY*>(&k.dec), f.encrypt,
                          f.decrypt, stream ? ocb_encrypt_routine : nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(CRYPTO_ocb128_setiv(ctx, nonce.data(), nlen, taglen), 1);
    size_t at = 0;
    for (size_t p : pieces(rng, alen, 16)) {
      ASSERT_EQ(CRYPTO_ocb128_aad(ctx, aad.data() + at, p), 1);
      at += p;
    }
    Bytes out(len);
    at = 0;
    for (size_t p : pieces(rng, len, 16)) {
      ASSERT_EQ(CRYPTO_ocb128_encrypt(ctx, in.data() + at, out.data() + at, p), 1);
      at += p;
    }
    unsigned char tag[16];
    ASSERT_EQ(CRYPTO_ocb128_tag(ctx, tag, taglen), 1);
    ASSERT_EQ(to_hex(out), to_hex(expect)) << "len " << len << " nonce " << nlen;
    ASSERT_EQ(to_hex(tag, taglen), to_hex(etag, taglen));
    CRYPTO_ocb128_cleanup(ctx);
    CRYPTO_free(ctx, __FILE__, __LINE__);
  }
}

TEST_P(Interop, Xts) {
  auto rng = seeded_rng("Interop.Xts");
  const auto& f = family();
  for (int round = 0; round < kRounds; ++round) {
    const size_t kb = rng() % 2 ? 16 : 32, len = 16 + rng() % 600;
    const Bytes key = random_bytes(rng, 2 * kb), tweak = random_bytes(rng, 16),
                in = random_bytes(rng, len);
    const int bits = static_cast<int>(kb * 8);
    AES_KEY k1e, k1d, k2;
    ASSERT_EQ(f.set_encrypt_key(key.data(), bits, &k1e), 0);
    ASSERT_EQ(f.set_decrypt_key(key.data(), bits, &k1d), 0);
    ASSERT_EQ(f.set_encrypt_key(key.data() + kb, bits, &k2), 0);
    gcry_cipher_hd_t h;
    ASSERT_EQ(gcry_cipher_open(&h, kb == 16 ? GCRY_CIPHER_AES128 : GCRY_CIPHER_AES256,
                               GCRY_CIPHER_MODE_XTS, 0),
              0u);
    ASSERT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
    ASSERT_EQ(gcry_cipher_setiv(h, tweak.data(), 16), 0u);
    Bytes expect(len);
    ASSERT_EQ(gcry_cipher_encrypt(h, expect.data(), len, in.data(), len), 0u);
    gcry_cipher_close(h);
    XTS128_CONTEXT enc = {&k1e, &k2, f.encrypt, f.encrypt};
    XTS128_CONTEXT dec = {&k1d, &k2, f.decrypt, f.encrypt};
    Bytes out(len), back(len);
    ASSERT_EQ(CRYPTO_xts128_encrypt(&enc, tweak.data(), in.data(), out.data(), len, 1), 0);
    ASSERT_EQ(to_hex(out), to_hex(expect)) << "len " << len;
    ASSERT_EQ(CRYPTO_xts128_encrypt(&dec, tweak.data(), out.data(), back.data(), len, 0), 0);
    ASSERT_EQ(back, in);
  }
}

}  // namespace
