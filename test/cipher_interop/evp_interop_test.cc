// The cipher front end against independent peers: libgcrypt for ECB, CBC (with and without
// padding), CBC-CTS (CS3), CFB, CFB8, OFB, CTR, GCM and CCM; botan's "encryption" command for
// CFB and GCM. Random keys, IVs, lengths and update splits, both AES families; seeds logged.
#include <gcrypt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/aes_support.h"
#include "support/cipher_pieces.h"
#include "support/gcrypt_peer.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

using namespace tsrl::test::aes;

// Random messages are encrypted by a peer and by the front end, the results are compared as hex,
// and most tests also decrypt them back. Each test seeds its own generator by name and draws its
// inputs from it, so an added or reordered draw changes the later cases of the same seed. Plain
// modes go through Peer and evp(). The CTS and AEAD tests drive the contexts directly, because
// they need parameters, associated data and tag calls in a set order. The botan test exchanges
// data with a command through temporary files.
constexpr int kRounds = 60;

// Any size other than 16 or 24 selects AES-256; key_bytes() yields only 16, 24 and 32.
int algo_for(size_t key_bytes) {
  return key_bytes == 16   ? GCRY_CIPHER_AES128
         : key_bytes == 24 ? GCRY_CIPHER_AES192
                           : GCRY_CIPHER_AES256;
}

// libgcrypt's answer for one message.
struct Peer {
  int mode;
  // Zero unless a caller names it, as the CBC-CTS test does.
  unsigned flags = 0;
  Bytes run(const Bytes& key, const Bytes& iv, const Bytes& in, bool ctr_iv = false) const {
    return tsrl::test::gcrypt::encrypt(algo_for(key.size()), mode, key, iv, in, ctr_iv, flags);
  }
};

class EvpInterop : public AesFamily {
 protected:
  static std::vector<size_t> pieces(std::mt19937_64& rng, size_t n) {
    return tsrl::test::random_pieces(rng, n, 70);
  }
  // One direction through EVP in random pieces.
  static Bytes evp(std::mt19937_64& rng, const std::string& name, int enc, const Bytes& key,
                   const Bytes& iv, const Bytes& in, bool pad) {
    return tsrl::test::evp_in_pieces(rng, name, enc, key, iv, in, pad, 70);
  }
  // Gives 16, 24 or 32, which the tests multiply by 8 for the cipher name: 24 becomes AES-192.
  static size_t key_bytes(std::mt19937_64& rng) { return 16 + 8 * (rng() % 3); }
};
TSRL_AES_FAMILIES(EvpInterop);

// whole_blocks limits the length to multiples of 16, which ECB and CBC need without padding. ctr
// makes the peer take the IV as its initial counter block.
struct ModeCase {
  const char* mode;
  int gcry_mode;
  bool whole_blocks;
  bool ctr;
};

TEST_P(EvpInterop, UnpaddedModesAgainstLibgcrypt) {
  auto rng = seeded_rng("EvpInterop.UnpaddedModes");
  const ModeCase kModes[] = {
      {"ECB", GCRY_CIPHER_MODE_ECB, true, false},  {"CBC", GCRY_CIPHER_MODE_CBC, true, false},
      {"CFB", GCRY_CIPHER_MODE_CFB, false, false}, {"CFB8", GCRY_CIPHER_MODE_CFB8, false, false},
      {"OFB", GCRY_CIPHER_MODE_OFB, false, false}, {"CTR", GCRY_CIPHER_MODE_CTR, false, true},
  };
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.mode);
    for (int round = 0; round < kRounds; ++round) {
      const size_t kb = key_bytes(rng);
      // Whole-block modes get 0 to 464 bytes and the others 0 to 499, so empty messages occur in
      // both.
      const size_t len = m.whole_blocks ? 16 * (rng() % 30) : rng() % 500;
      const Bytes key = random_bytes(rng, kb), in = random_bytes(rng, len);
      const Bytes iv = std::string(m.mode) == "ECB" ? Bytes{} : random_bytes(rng, 16);
      const std::string name = "AES-" + std::to_string(kb * 8) + "-" + m.mode;
      const Bytes want = Peer{m.gcry_mode}.run(key, iv, in, m.ctr);
      // Padding is off; otherwise ECB and CBC would append a block that the peer's answer lacks.
      const Bytes got = evp(rng, name, 1, key, iv, in, false);
      ASSERT_EQ(to_hex(got), to_hex(want)) << "len " << len;
      // got has just been shown equal to the peer's output, so this also decrypts the peer's
      // ciphertext.
      ASSERT_EQ(evp(rng, name, 0, key, iv, got, false), in);
    }
  }
}

TEST_P(EvpInterop, PaddedCbcAndEcbAgainstLibgcrypt) {
  auto rng = seeded_rng("EvpInterop.Padded");
  for (const char* mode : {"CBC", "ECB"}) {
    for (int round = 0; round < kRounds; ++round) {
      const size_t kb = key_bytes(rng), len = rng() % 300;
      const Bytes key = random_bytes(rng, kb), in = random_bytes(rng, len);
      const Bytes iv = std::string(mode) == "ECB" ? Bytes{} : random_bytes(rng, 16);
      Bytes padded = in;
      // The peer gets whole blocks, so the PKCS#7 padding is added by hand: 20 bytes get 12 bytes
      // of value 12, and 32 bytes get a full block of 16 bytes of value 16.
      padded.insert(padded.end(), 16 - len % 16, static_cast<unsigned char>(16 - len % 16));
      const Bytes want =
          Peer{std::string(mode) == "CBC" ? GCRY_CIPHER_MODE_CBC : GCRY_CIPHER_MODE_ECB}.run(
              key, iv, padded);
      const std::string name = "AES-" + std::to_string(kb * 8) + "-" + mode;
      const Bytes got = evp(rng, name, 1, key, iv, in, true);
      ASSERT_EQ(to_hex(got), to_hex(want));
      ASSERT_EQ(evp(rng, name, 0, key, iv, got, true), in);
    }
  }
}

// libgcrypt's CBC-CTS always exchanges the last two blocks: the CS3 order.
TEST_P(EvpInterop, CbcCs3AgainstLibgcrypt) {
  auto rng = seeded_rng("EvpInterop.CbcCts");
  for (int round = 0; round < kRounds; ++round) {
    // Lengths run from 17 to 316, since ciphertext stealing needs more than one block to have two
    // to exchange.
    const size_t kb = key_bytes(rng), len = 17 + rng() % 300;
    const Bytes key = random_bytes(rng, kb), iv = random_bytes(rng, 16),
                in = random_bytes(rng, len);
    const Bytes want = Peer{GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_CBC_CTS}.run(key, iv, in);
    const std::string name = "AES-" + std::to_string(kb * 8) + "-CBC-CTS";
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    char cs3[] = "CS3";
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("cts_mode", cs3, 0),
                      TSRL_PARAM_construct_end()};
    for (int enc : {1, 0}) {
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      ASSERT_EQ(EVP_CipherInit_ex2(ctx, c, key.data(), iv.data(), enc, p), 1);
      Bytes out(len);
      int n = 0, m = 0;
      // The whole message goes in one update rather than in random pieces, as the last two blocks
      // must be handled together.
      ASSERT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, enc ? in.data() : want.data(),
                                 static_cast<int>(len)),
                1);
      ASSERT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
      EXPECT_EQ(to_hex(out), to_hex(enc ? want : in)) << len;
      EVP_CIPHER_CTX_free(ctx);
    }
    EVP_CIPHER_free(c);
  }
}

// GCM and CCM: libgcrypt seals; the front end seals the same and opens libgcrypt's output.
TEST_P(EvpInterop, GcmAndCcmAgainstLibgcrypt) {
  auto rng = seeded_rng("EvpInterop.Aead");
  // The gcry calls below are made directly and not through Peer, so the library is initialised
  // here first.
  tsrl::test::gcrypt::init();
  for (const char* mode : {"GCM", "CCM"}) {
    const bool ccm = std::string(mode) == "CCM";
    for (int round = 0; round < kRounds; ++round) {
      const size_t kb = key_bytes(rng), len = rng() % 400, alen = rng() % 70;
      // CCM nonces are 7 to 13 bytes long. GCM uses 12 bytes, except that every fourth round draws
      // 1 to 64: GCM puts a 12-byte nonce straight into the counter block but hashes other
      // lengths, so both derivations are covered.
      const size_t ivlen = ccm ? 7 + rng() % 7 : (round % 4 == 0 ? 1 + rng() % 64 : 12);
      // CCM tags take the even lengths from 4 to 16.
      const size_t taglen = ccm ? 4 + 2 * (rng() % 7) : 16;
      const Bytes key = random_bytes(rng, kb), iv = random_bytes(rng, ivlen),
                  in = random_bytes(rng, len), aad = random_bytes(rng, alen);
      gcry_cipher_hd_t h;
      ASSERT_EQ(
          gcry_cipher_open(&h, algo_for(kb), ccm ? GCRY_CIPHER_MODE_CCM : GCRY_CIPHER_MODE_GCM, 0),
          0u);
      ASSERT_EQ(gcry_cipher_setkey(h, key.data(), kb), 0u);
      ASSERT_EQ(gcry_cipher_setiv(h, iv.data(), ivlen), 0u);
      // CCM encodes the message, associated data and tag lengths into its first block, so the peer
      // must know all three before any data.
      if (ccm) {
        uint64_t lens[3] = {len, alen, taglen};
        ASSERT_EQ(gcry_cipher_ctl(h, GCRYCTL_SET_CCM_LENGTHS, lens, sizeof(lens)), 0u);
      }
      ASSERT_EQ(gcry_cipher_authenticate(h, aad.data(), alen), 0u);
      Bytes want(len), want_tag(taglen);
      ASSERT_EQ(gcry_cipher_encrypt(h, want.data(), len, in.data(), len), 0u);
      ASSERT_EQ(gcry_cipher_gettag(h, want_tag.data(), taglen), 0u);
      gcry_cipher_close(h);

      const std::string name = "AES-" + std::to_string(kb * 8) + "-" + mode;
      EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
      for (int enc : {1, 0}) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        size_t iv_size = ivlen;
        // An output buffer when sealing, the peer's tag when opening.
        Bytes tag = enc ? Bytes(taglen) : want_tag;
        // The second slot starts as a terminator and is replaced by the tag for CCM, so the array
        // stays terminated either way.
        TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("ivlen", &iv_size),
                          TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
        // CCM needs the tag length before it starts. Sealing passes a null pointer with the length
        // alone; opening passes the expected tag as well.
        if (ccm)
          p[1] = TSRL_PARAM_construct_octet_string("tag", enc ? nullptr : tag.data(), taglen);
        // Cipher, direction and nonce length are set first, without key or nonce, so that the
        // second init reads the nonce at the right length. Its -1 keeps the direction chosen here.
        ASSERT_EQ(EVP_CipherInit_ex2(ctx, c, nullptr, nullptr, enc, p), 1);
        if (!ccm && !enc) {
          ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()), 1);
        }
        ASSERT_EQ(EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.data(), -1, nullptr), 1);
        int n = 0;
        if (ccm) {
          // With both buffers null this only declares the message length, which CCM must have
          // before the associated data.
          ASSERT_EQ(EVP_CipherUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(len)), 1);
        }
        if (alen > 0) {
          // GCM takes the AAD in pieces; CCM in one.
          const size_t cut = ccm ? alen : rng() % (alen + 1);
          // cut may be 0 or alen, so either part can be empty and is then skipped. With alen 10
          // and cut 4 the updates take 4 and 6 bytes; for CCM cut equals alen and the second part
          // never runs.
          if (cut > 0) {
            ASSERT_EQ(EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(cut)), 1);
          }
          if (cut < alen) {
            ASSERT_EQ(
                EVP_CipherUpdate(ctx, nullptr, &n, aad.data() + cut, static_cast<int>(alen - cut)),
                1);
          }
        }
        const Bytes& src = enc ? in : want;
        Bytes out(len + 16);
        // An empty vector may return a null data pointer, and null buffers have a meaning of their
        // own in the calls above, so empty messages pass this address instead.
        static const unsigned char kNothing = 0;
        int total = 0;
        // CCM processes the whole message in one call. An empty message also comes here, so that
        // it still gets one update of zero bytes.
        if (ccm || len == 0) {
          ASSERT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, len ? src.data() : &kNothing,
                                     static_cast<int>(len)),
                    1);
          total = n;
        } else {
          size_t at = 0;
          for (size_t piece : pieces(rng, len)) {
            ASSERT_EQ(EVP_CipherUpdate(ctx, out.data() + total, &n, src.data() + at,
                                       static_cast<int>(piece)),
                      1);
            total += n;
            at += piece;
          }
        }
        // When opening with GCM, the tag is compared in this call. n is not added to total,
        // because the AEAD modes put out no further bytes here.
        ASSERT_EQ(EVP_CipherFinal_ex(ctx, out.data() + total, &n), 1);
        out.resize(static_cast<size_t>(total));
        if (enc) {
          // The tag can be read only after the final call has completed it.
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
}

// botan's "encryption" command over a file: ciphertext (and the GCM tag) on standard output.
bool botan_encrypt(const std::string& mode, const Bytes& key, const Bytes& iv, const Bytes& aad,
                   const Bytes& in, Bytes& out) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char dir[] = "/tmp/tessrel_botan_XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string base(dir);
  {
    // The inner scope closes the stream, so the input is on disk before the command reads it.
    std::ofstream f(base + "/in", std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
  }
  // A shell runs the command, because input and output are redirected.
  std::string cmd =
      "botan encryption --mode=" + mode + " --key=" + to_hex(key) + " --iv=" + to_hex(iv);
  if (!aad.empty()) cmd += " --ad=" + to_hex(aad);
  cmd += " < " + base + "/in > " + base + "/out 2>/dev/null";
  const int rc = std::system(cmd.c_str());
  std::ifstream f(base + "/out", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  const std::string text = s.str();
  out.assign(text.begin(), text.end());
  // The files go first, as rmdir removes only an empty directory. Whatever was written to the
  // output is returned even when the command fails; the result tells the two cases apart.
  std::remove((base + "/in").c_str());
  std::remove((base + "/out").c_str());
  rmdir(dir);
  return rc == 0;
}

TEST_P(EvpInterop, CfbAndGcmAgainstBotan) {
  if (std::system("botan --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "botan is not installed";
  auto rng = seeded_rng("EvpInterop.Botan");
  for (int round = 0; round < 20; ++round) {
    // Key sizes cycle with the round: 0 gives 16 bytes, 1 gives 24, 2 gives 32, 3 gives 16 again.
    const size_t kb = round % 3 == 1 ? 24 : round % 3 == 2 ? 32 : 16;
    const size_t len = rng() % 300;
    const Bytes key = random_bytes(rng, kb), in = random_bytes(rng, len);
    const std::string bits = std::to_string(kb * 8);
    // CFB with a 16-byte IV.
    const Bytes iv16 = random_bytes(rng, 16);
    Bytes want;
    ASSERT_TRUE(botan_encrypt("aes-" + bits + "-cfb", key, iv16, {}, in, want));
    EXPECT_EQ(to_hex(evp(rng, "AES-" + bits + "-CFB", 1, key, iv16, in, false)), to_hex(want));
    // GCM with a 12-byte nonce and associated data: ciphertext then tag.
    const Bytes nonce = random_bytes(rng, 12), aad = random_bytes(rng, rng() % 40);
    ASSERT_TRUE(botan_encrypt("aes-" + bits + "-gcm", key, nonce, aad, in, want));
    // Checked before the comparison because the peer's output is the ciphertext with the 16-byte
    // tag appended.
    ASSERT_EQ(want.size(), len + 16);
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, ("AES-" + bits + "-GCM").c_str(), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Key and nonce fit in one init, since 12 bytes is GCM's default nonce length.
    ASSERT_EQ(EVP_EncryptInit_ex2(ctx, c, key.data(), nonce.data(), nullptr), 1);
    int n = 0;
    if (!aad.empty()) {
      ASSERT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
    }
    Bytes out(len + 16);
    static const unsigned char kNothing = 0;
    ASSERT_EQ(
        EVP_EncryptUpdate(ctx, out.data(), &n, len ? in.data() : &kNothing, static_cast<int>(len)),
        1);
    int m = 0;
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
    // GCM ciphertext is as long as the plaintext, so writing the tag at len gives the same layout
    // as the peer's output.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + len), 1);
    EXPECT_EQ(to_hex(out), to_hex(want));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
  }
}

}  // namespace
