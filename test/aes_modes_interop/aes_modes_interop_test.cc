// The further AES modes through the cipher front end against libgcrypt (SIV, GCM-SIV, OCB, XTS
// with AES and SM4, key wrap with and without padding) and nettle (SIV-CMAC, XTS): random keys,
// nonces, associated data and lengths, our side fed in random pieces where the mode streams,
// both AES families.
#include <gcrypt.h>
#include <nettle/siv-cmac.h>
#include <nettle/xts.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/aes_support.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

using namespace tsrl::test::aes;

constexpr int kRounds = 120;

struct GcryptInit {
  GcryptInit() {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
};

int aes_algo(size_t key_bytes) {
  return key_bytes == 16   ? GCRY_CIPHER_AES128
         : key_bytes == 24 ? GCRY_CIPHER_AES192
                           : GCRY_CIPHER_AES256;
}

class Gcry {
 public:
  Gcry(int algo, int mode, const Bytes& key, unsigned int flags = 0) {
    static GcryptInit init;
    EXPECT_EQ(gcry_cipher_open(&h_, algo, mode, flags), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h_, key.data(), key.size()), 0u);
  }
  ~Gcry() { gcry_cipher_close(h_); }
  Gcry(const Gcry&) = delete;
  gcry_cipher_hd_t operator*() const { return h_; }

 private:
  gcry_cipher_hd_t h_ = nullptr;
};

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
using Cipher = std::unique_ptr<EVP_CIPHER, CipherFree>;

const unsigned char* ptr(const Bytes& b) {
  static constexpr unsigned char kNothing = 0;
  return b.empty() ? &kNothing : b.data();
}

// One message through our side: each associated-data string in one update (split in random
// pieces when `split_aad`, for the modes that concatenate them), the message in random pieces
// when `split_msg`, final, and the tag. False when a call fails.
struct Ours {
  std::string name;
  Bytes key, iv;
  std::vector<Bytes> aads;
  bool split_aad = false, split_msg = false;
};

bool ours(std::mt19937_64& rng, const Ours& o, bool enc, const Bytes& in, Bytes& out, Bytes& tag) {
  Cipher c(EVP_CIPHER_fetch(nullptr, o.name.c_str(), nullptr));
  Ctx x(EVP_CIPHER_CTX_new());
  if (!c || !x) return false;
  if (!EVP_CipherInit_ex2(x.get(), c.get(), nullptr, nullptr, enc, nullptr)) return false;
  if (!o.iv.empty() && static_cast<int>(o.iv.size()) != EVP_CIPHER_CTX_get_iv_length(x.get()) &&
      !EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(o.iv.size()),
                           nullptr))
    return false;
  if (!EVP_CipherInit_ex2(x.get(), nullptr, o.key.data(), o.iv.empty() ? nullptr : o.iv.data(), enc,
                          nullptr))
    return false;
  if (!enc && !EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data())) return false;
  int n = 0;
  for (const Bytes& a : o.aads) {
    size_t at = 0;
    do {
      const size_t p =
          o.split_aad ? std::min(a.size() - at, static_cast<size_t>(rng() % 40)) : a.size();
      if (!EVP_CipherUpdate(x.get(), nullptr, &n, ptr(a) + at, static_cast<int>(p))) return false;
      at += p;
    } while (at < a.size());
  }
  out.assign(in.size() + 16, 0);
  size_t at = 0;
  int total = 0;
  do {
    const size_t p =
        o.split_msg ? std::min(in.size() - at, static_cast<size_t>(rng() % 70)) : in.size();
    if (!EVP_CipherUpdate(x.get(), out.data() + total, &n, ptr(in) + at, static_cast<int>(p)))
      return false;
    at += p;
    total += n;
  } while (at < in.size());
  if (!EVP_CipherFinal_ex(x.get(), out.data() + total, &n)) return false;
  out.resize(static_cast<size_t>(total + n));
  if (enc) {
    tag.assign(16, 0);
    if (!EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data())) return false;
  }
  return true;
}

class ModesInterop : public AesFamily {};
TSRL_AES_FAMILIES(ModesInterop);

std::string siv_name(size_t half) { return "AES-" + std::to_string(half * 8) + "-SIV"; }

TEST_P(ModesInterop, SivAgainstLibgcrypt) {
  auto rng = seeded_rng("ModesInterop.SivAgainstLibgcrypt");
  for (int round = 0; round < kRounds; ++round) {
    const size_t half = 16 + 8 * (rng() % 3), len = rng() % 300;
    const Bytes key = random_bytes(rng, 2 * half), msg = random_bytes(rng, len);
    std::vector<Bytes> aads;
    for (size_t i = 0, k = rng() % 4; i < k; ++i) aads.push_back(random_bytes(rng, rng() % 50));
    const bool with_nonce = rng() % 2;
    const Bytes nonce = random_bytes(rng, 1 + rng() % 24);
    Gcry peer(aes_algo(half), GCRY_CIPHER_MODE_SIV, key);
    for (const Bytes& a : aads) ASSERT_EQ(gcry_cipher_authenticate(*peer, ptr(a), a.size()), 0u);
    if (with_nonce) {
      ASSERT_EQ(gcry_cipher_setiv(*peer, nonce.data(), nonce.size()), 0u);
    }
    Bytes expect(len);
    unsigned char etag[16];
    ASSERT_EQ(gcry_cipher_encrypt(*peer, expect.data(), len, ptr(msg), len), 0u);
    ASSERT_EQ(gcry_cipher_gettag(*peer, etag, 16), 0u);
    // The nonce is the last associated-data string (RFC 5297 section 3).
    Ours o{siv_name(half), key, {}, aads};
    if (with_nonce) o.aads.push_back(nonce);
    Bytes out, tag;
    ASSERT_TRUE(ours(rng, o, true, msg, out, tag));
    ASSERT_EQ(to_hex(out), to_hex(expect)) << "round " << round;
    ASSERT_EQ(to_hex(tag), to_hex(etag, 16));
    Bytes back;
    ASSERT_TRUE(ours(rng, o, false, out, back, tag));
    ASSERT_EQ(back, msg);
  }
}

TEST_P(ModesInterop, SivCmacAgainstNettle) {
  auto rng = seeded_rng("ModesInterop.SivCmacAgainstNettle");
  for (int round = 0; round < kRounds; ++round) {
    const bool big = rng() % 2;
    const size_t half = big ? 32 : 16, len = rng() % 300;
    const Bytes key = random_bytes(rng, 2 * half), msg = random_bytes(rng, len);
    const Bytes aad = random_bytes(rng, rng() % 60), nonce = random_bytes(rng, 1 + rng() % 20);
    Bytes expect(len + SIV_DIGEST_SIZE);
    if (big) {
      siv_cmac_aes256_ctx n;
      siv_cmac_aes256_set_key(&n, key.data());
      siv_cmac_aes256_encrypt_message(&n, nonce.size(), nonce.data(), aad.size(), ptr(aad),
                                      expect.size(), expect.data(), ptr(msg));
    } else {
      siv_cmac_aes128_ctx n;
      siv_cmac_aes128_set_key(&n, key.data());
      siv_cmac_aes128_encrypt_message(&n, nonce.size(), nonce.data(), aad.size(), ptr(aad),
                                      expect.size(), expect.data(), ptr(msg));
    }
    // nettle's S2V takes the associated data, then the nonce; its output is V, then C.
    Ours o{siv_name(half), key, {}, {aad, nonce}};
    Bytes out, tag;
    ASSERT_TRUE(ours(rng, o, true, msg, out, tag));
    ASSERT_EQ(to_hex(tag) + to_hex(out), to_hex(expect)) << "round " << round;
  }
}

TEST_P(ModesInterop, GcmSivAgainstLibgcrypt) {
  auto rng = seeded_rng("ModesInterop.GcmSivAgainstLibgcrypt");
  for (int round = 0; round < kRounds; ++round) {
    const size_t kb = rng() % 2 ? 16 : 32, len = rng() % 400, alen = rng() % 80;
    const Bytes key = random_bytes(rng, kb), nonce = random_bytes(rng, 12);
    const Bytes msg = random_bytes(rng, len), aad = random_bytes(rng, alen);
    Gcry peer(aes_algo(kb), GCRY_CIPHER_MODE_GCM_SIV, key);
    ASSERT_EQ(gcry_cipher_setiv(*peer, nonce.data(), 12), 0u);
    if (alen > 0) {
      ASSERT_EQ(gcry_cipher_authenticate(*peer, aad.data(), alen), 0u);
    }
    Bytes expect(len);
    unsigned char etag[16];
    ASSERT_EQ(gcry_cipher_encrypt(*peer, expect.data(), len, ptr(msg), len), 0u);
    ASSERT_EQ(gcry_cipher_gettag(*peer, etag, 16), 0u);
    Ours o{"AES-" + std::to_string(kb * 8) + "-GCM-SIV", key, nonce, {}, true, false};
    if (alen > 0) o.aads = {aad};
    Bytes out, tag;
    ASSERT_TRUE(ours(rng, o, true, msg, out, tag));
    ASSERT_EQ(to_hex(out), to_hex(expect)) << "round " << round;
    ASSERT_EQ(to_hex(tag), to_hex(etag, 16));
    Bytes back;
    ASSERT_TRUE(ours(rng, o, false, out, back, tag));
    ASSERT_EQ(back, msg);
  }
}

TEST_P(ModesInterop, OcbAgainstLibgcrypt) {
  auto rng = seeded_rng("ModesInterop.OcbAgainstLibgcrypt");
  for (int round = 0; round < kRounds; ++round) {
    const size_t kb = 16 + 8 * (rng() % 3), len = rng() % 400, alen = rng() % 80;
    const size_t nlen = 8 + rng() % 8;  // libgcrypt takes nonces of 8 to 15 bytes
    const Bytes key = random_bytes(rng, kb), nonce = random_bytes(rng, nlen);
    const Bytes msg = random_bytes(rng, len), aad = random_bytes(rng, alen);
    Gcry peer(aes_algo(kb), GCRY_CIPHER_MODE_OCB, key);
    ASSERT_EQ(gcry_cipher_setiv(*peer, nonce.data(), nlen), 0u);
    ASSERT_EQ(gcry_cipher_authenticate(*peer, ptr(aad), alen), 0u);
    ASSERT_EQ(gcry_cipher_final(*peer), 0u);
    Bytes expect(len);
    unsigned char etag[16];
    ASSERT_EQ(gcry_cipher_encrypt(*peer, expect.data(), len, ptr(msg), len), 0u);
    ASSERT_EQ(gcry_cipher_gettag(*peer, etag, 16), 0u);
    Ours o{"AES-" + std::to_string(kb * 8) + "-OCB", key, nonce, {aad}, true, true};
    Bytes out, tag;
    ASSERT_TRUE(ours(rng, o, true, msg, out, tag));
    ASSERT_EQ(to_hex(out), to_hex(expect)) << "round " << round;
    ASSERT_EQ(to_hex(tag), to_hex(etag, 16));
    Bytes back;
    ASSERT_TRUE(ours(rng, o, false, out, back, tag));
    ASSERT_EQ(back, msg);
  }
}

// One XTS data unit through our side.
bool ours_xts(const char* name, bool enc, const Bytes& key, const Bytes& iv, const Bytes& in,
              Bytes& out, const char* standard = nullptr) {
  Cipher c(EVP_CIPHER_fetch(nullptr, name, nullptr));
  Ctx x(EVP_CIPHER_CTX_new());
  if (!c || !EVP_CipherInit_ex2(x.get(), c.get(), key.data(), iv.data(), enc, nullptr))
    return false;
  if (standard != nullptr) {
    char* s = const_cast<char*>(standard);
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("xts_standard", s, 0),
                      TSRL_PARAM_construct_end()};
    if (!EVP_CIPHER_CTX_set_params(x.get(), p)) return false;
  }
  out.assign(in.size(), 0);
  int n = 0;
  return EVP_CipherUpdate(x.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
         static_cast<size_t>(n) == in.size();
}

TEST_P(ModesInterop, XtsAgainstLibgcryptAndNettle) {
  auto rng = seeded_rng("ModesInterop.XtsAgainstLibgcryptAndNettle");
  for (int round = 0; round < kRounds; ++round) {
    const int kind = static_cast<int>(rng() % 3);  // AES-128, AES-256, SM4 (IEEE tweak)
    const size_t kb = kind == 1 ? 32 : 16, len = 16 + rng() % 500;
    const Bytes key = random_bytes(rng, 2 * kb), tweak = random_bytes(rng, 16);
    const Bytes msg = random_bytes(rng, len);
    Gcry peer(kind == 2 ? GCRY_CIPHER_SM4 : aes_algo(kb), GCRY_CIPHER_MODE_XTS, key);
    ASSERT_EQ(gcry_cipher_setiv(*peer, tweak.data(), 16), 0u);
    Bytes expect(len);
    ASSERT_EQ(gcry_cipher_encrypt(*peer, expect.data(), len, msg.data(), len), 0u);
    const char* name = kind == 0 ? "AES-128-XTS" : kind == 1 ? "AES-256-XTS" : "SM4-XTS";
    const char* standard = kind == 2 ? "IEEE" : nullptr;
    Bytes out, back;
    ASSERT_TRUE(ours_xts(name, true, key, tweak, msg, out, standard));
    ASSERT_EQ(to_hex(out), to_hex(expect)) << name << " len " << len;
    ASSERT_TRUE(ours_xts(name, false, key, tweak, out, back, standard));
    ASSERT_EQ(back, msg);
    if (kind == 2) continue;
    Bytes nettle_out(len);
    if (kind == 0) {
      xts_aes128_key k;
      xts_aes128_set_encrypt_key(&k, key.data());
      xts_aes128_encrypt_message(&k, tweak.data(), len, nettle_out.data(), msg.data());
    } else {
      xts_aes256_key k;
      xts_aes256_set_encrypt_key(&k, key.data());
      xts_aes256_encrypt_message(&k, tweak.data(), len, nettle_out.data(), msg.data());
    }
    ASSERT_EQ(to_hex(out), to_hex(nettle_out)) << name << " len " << len;
  }
}

// One wrap or unwrap through our side.
bool ours_wrap(const std::string& name, bool enc, const Bytes& kek, const Bytes& in, Bytes& out) {
  Cipher c(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
  Ctx x(EVP_CIPHER_CTX_new());
  EVP_CIPHER_CTX_set_flags(x.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (!c || !EVP_CipherInit_ex2(x.get(), c.get(), kek.data(), nullptr, enc, nullptr)) return false;
  out.assign(in.size() + 16, 0);
  int n = 0, m = 0;
  if (!EVP_CipherUpdate(x.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) ||
      !EVP_CipherFinal_ex(x.get(), out.data() + n, &m))
    return false;
  out.resize(static_cast<size_t>(n + m));
  return true;
}

TEST_P(ModesInterop, KeyWrapAgainstLibgcrypt) {
  auto rng = seeded_rng("ModesInterop.KeyWrapAgainstLibgcrypt");
  for (int round = 0; round < kRounds; ++round) {
    const bool pad = rng() % 2;
    const size_t kb = 16 + 8 * (rng() % 3);
    const size_t len = pad ? 1 + rng() % 100 : 16 + 8 * (rng() % 12);
    const Bytes kek = random_bytes(rng, kb), data = random_bytes(rng, len);
    Gcry peer(aes_algo(kb), GCRY_CIPHER_MODE_AESWRAP, kek, pad ? GCRY_CIPHER_EXTENDED : 0);
    const size_t wlen = (pad ? (len + 7) / 8 * 8 : len) + 8;
    Bytes expect(wlen);
    ASSERT_EQ(gcry_cipher_encrypt(*peer, expect.data(), wlen, data.data(), len), 0u);
    const std::string name = "AES-" + std::to_string(kb * 8) + (pad ? "-WRAP-PAD" : "-WRAP");
    Bytes out, back;
    ASSERT_TRUE(ours_wrap(name, true, kek, data, out));
    ASSERT_EQ(to_hex(out), to_hex(expect)) << name << " len " << len;
    ASSERT_TRUE(ours_wrap(name, false, kek, expect, back));
    ASSERT_EQ(back, data);
    // libgcrypt unwraps what we wrap.
    Gcry unwrapper(aes_algo(kb), GCRY_CIPHER_MODE_AESWRAP, kek, pad ? GCRY_CIPHER_EXTENDED : 0);
    Bytes theirs(wlen - 8);
    ASSERT_EQ(gcry_cipher_decrypt(*unwrapper, theirs.data(), theirs.size(), out.data(), wlen), 0u);
    ASSERT_EQ(to_hex(Bytes(theirs.begin(), theirs.begin() + static_cast<long>(len))), to_hex(data));
  }
}

}  // namespace
