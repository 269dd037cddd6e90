// The records of Camellia, ARIA, SEED, Blowfish, CAST-128, IDEA, RC2, RC5, RC4 and
// RC4-HMAC-MD5 on the legacy path: published vectors, the key-length and parameter controls
// against the provider ciphers, and TLS records of RC4-HMAC-MD5 built by hand.
#include <cstring>
#include <functional>
#include <utility>

#include "legacy_support.h"
#include "tessrel/md5.h"
#include "tessrel/provider.h"

namespace {

using namespace tsrl::test::legacy;

// Loads the default and legacy providers for a test's life.
struct Providers {
  TSRL_PROVIDER* legacy = TSRL_PROVIDER_load(nullptr, "legacy");
  TSRL_PROVIDER* dflt = TSRL_PROVIDER_load(nullptr, "default");
  ~Providers() {
    if (legacy != nullptr) TSRL_PROVIDER_unload(legacy);
    if (dflt != nullptr) TSRL_PROVIDER_unload(dflt);
  }
};

// One message with a control sent between choosing the cipher and setting the key.
Bytes crypt_ctrl(const EVP_CIPHER* c, int enc, const Bytes& key, const Bytes& iv, const Bytes& in,
                 int ctrl, int arg, bool* ok, size_t cut = 0) {
  *ok = false;
  Ctx ctx = new_ctx();
  if (EVP_CipherInit_ex(ctx.get(), c, nullptr, nullptr, nullptr, enc) != 1) return {};
  if (EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1) return {};
  if (ctrl >= 0 && EVP_CIPHER_CTX_ctrl(ctx.get(), ctrl, arg, nullptr) != 1) return {};
  if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                        enc) != 1)
    return {};
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  if (cut > in.size()) cut = in.size();
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(cut)) != 1) return {};
  if (EVP_CipherUpdate(ctx.get(), out.data() + n, &m, in.data() + cut,
                       static_cast<int>(in.size() - cut)) != 1)
    return {};
  n += m;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1) return {};
  out.resize(static_cast<size_t>(n + m));
  *ok = true;
  return out;
}

// RFC 3713 appendix A, RFC 5794 appendix A.1, RFC 4269 appendix B, Schneier's Blowfish vectors,
// RFC 2144 appendix B.1, the IDEA reference vector, RFC 2268 section 5, the RC5-32/12/16
// examples of Rivest's paper, RFC 6229 (40-bit key, offset 0).
TEST_F(LegacyTest, FamilyRecordsReproducePublishedVectors) {
  struct Kat {
    const EVP_CIPHER* (*getter)();
    const char *key, *plain, *cipher;
    int ctrl, arg;
  };
  const Kat kats[] = {
      {EVP_camellia_128_ecb, "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
       "67673138549669730857065648eabe43", -1, 0},
      {EVP_camellia_256_ecb, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
       "0123456789abcdeffedcba9876543210", "9acc237dff16d76c20ef7c919e3a7509", -1, 0},
      {EVP_aria_128_ecb, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "d718fbd6ab644c739da95f3be6451778", -1, 0},
      {EVP_seed_ecb, "00000000000000000000000000000000", "000102030405060708090a0b0c0d0e0f",
       "5ebac6e0054e166819aff1cc6d346cdb", -1, 0},
      {EVP_bf_ecb, "0000000000000000", "0000000000000000", "4ef997456198dd78", -1, 0},
      {EVP_bf_ecb, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a", -1, 0},
      {EVP_cast5_ecb, "0123456712345678234567893456789a", "0123456789abcdef", "238b4fe5847e44b2",
       -1, 0},
      {EVP_cast5_ecb, "0123456712", "0123456789abcdef", "7ac816d16e9b302e", -1, 0},
      {EVP_idea_ecb, "00010002000300040005000600070008", "0000000100020003", "11fbed2b01986de5", -1,
       0},
      {EVP_rc2_ecb, "0000000000000000", "0000000000000000", "ebb773f993278eff",
       EVP_CTRL_SET_RC2_KEY_BITS, 63},
      {EVP_rc2_ecb, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49",
       EVP_CTRL_SET_RC2_KEY_BITS, 64},
      {EVP_rc2_ecb, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6",
       EVP_CTRL_SET_RC2_KEY_BITS, 128},
      {EVP_rc5_ecb, "00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d", -1,
       0},
      {EVP_rc5_ecb, "915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952", -1,
       0},
      {EVP_rc4_40, "0102030405", "00000000000000000000000000000000",
       "b2396305f03dc027ccc3524a0a1118a8", -1, 0},
  };
  for (const Kat& k : kats) {
    SCOPED_TRACE(k.cipher);
    Meth copy = dup(k.getter());
    for (int enc : {1, 0}) {
      bool ok = false;
      const Bytes out = crypt_ctrl(copy.get(), enc, hex(k.key), {}, hex(enc ? k.plain : k.cipher),
                                   k.ctrl, k.arg, &ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(hexs(out), enc ? k.cipher : k.plain);
    }
  }
}

// Random key lengths, RC2 effective key bits and RC5 round counts: the legacy path agrees with
// the provider ciphers, with the update split anywhere. Keys are never empty: the front end
// refuses an empty key on the legacy path.
TEST_F(LegacyTest, KeyLengthAndParameterControlsAgreeWithTheProviders) {
  Providers p;
  auto rng = tsrl::test::seeded_rng();
  struct Row {
    const EVP_CIPHER* (*getter)();
    size_t min_key, max_key;
    int ctrl;
  };
  const Row rows[] = {
      {EVP_bf_cbc, 1, 56, -1},
      {EVP_bf_ofb, 1, 72, -1},
      {EVP_cast5_cfb, 5, 16, -1},
      {EVP_cast5_ecb, 5, 16, -1},
      {EVP_rc4, 1, 256, -1},
      {EVP_rc2_cbc, 1, 128, EVP_CTRL_SET_RC2_KEY_BITS},
      {EVP_rc2_cfb, 1, 128, EVP_CTRL_SET_RC2_KEY_BITS},
      {EVP_rc5_cbc, 1, 255, EVP_CTRL_SET_RC5_ROUNDS},
      {EVP_rc5_ofb, 1, 255, EVP_CTRL_SET_RC5_ROUNDS},
  };
  for (const Row& r : rows) {
    const EVP_CIPHER* rec = r.getter();
    SCOPED_TRACE(EVP_CIPHER_get_nid(rec));
    Meth copy = dup(rec);
    for (int round = 0; round < 8; ++round) {
      const size_t klen = r.min_key + static_cast<size_t>(rng() % (r.max_key - r.min_key + 1));
      const Bytes key = random_bytes(rng, klen);
      const Bytes iv = random_bytes(rng, static_cast<size_t>(EVP_CIPHER_get_iv_length(rec)));
      const auto bs = static_cast<size_t>(EVP_CIPHER_get_block_size(rec));
      size_t len = static_cast<size_t>(rng() % 300);
      len -= len % bs;
      const Bytes plain = random_bytes(rng, len);
      int arg = 0;
      if (r.ctrl == EVP_CTRL_SET_RC2_KEY_BITS) arg = 1 + static_cast<int>(rng() % 1024);
      if (r.ctrl == EVP_CTRL_SET_RC5_ROUNDS) arg = 8 + 4 * static_cast<int>(rng() % 3);
      const size_t cut = static_cast<size_t>(rng() % (len + 1));
      bool ok1 = false, ok2 = false;
      const Bytes a = crypt_ctrl(copy.get(), 1, key, iv, plain, r.ctrl, arg, &ok1, cut);
      const Bytes b = crypt_ctrl(rec, 1, key, iv, plain, r.ctrl, arg, &ok2);
      ASSERT_TRUE(ok1) << klen << " " << arg;
      ASSERT_TRUE(ok2) << klen << " " << arg;
      EXPECT_EQ(hexs(a), hexs(b)) << klen << " " << arg;
      const Bytes back = crypt_ctrl(copy.get(), 0, key, iv, a, r.ctrl, arg, &ok1, len - cut);
      ASSERT_TRUE(ok1);
      EXPECT_EQ(hexs(back), hexs(plain));
    }
  }
}

TEST_F(LegacyTest, FamilyControlsAndKeyChecks) {
  // RC2: the INIT control takes the effective bits from the key length.
  using Getter = const EVP_CIPHER* (*)();
  const std::pair<Getter, int> rc2_bits[] = {
      {EVP_rc2_cbc, 128}, {EVP_rc2_64_cbc, 64}, {EVP_rc2_40_cbc, 40}};
  for (auto [getter, bits] : rc2_bits) {
    Meth copy = dup(getter());
    Ctx ctx = new_ctx();
    ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), copy.get(), nullptr, nullptr, nullptr, 1), 1);
    int got = 0;
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GET_RC2_KEY_BITS, 0, &got), 1);
    EXPECT_EQ(got, bits);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC2_KEY_BITS, 0, nullptr), 0);
  }
  // RC5: 8, 12 or 16 rounds; keys up to 255 bytes.
  {
    Meth copy = dup(EVP_rc5_cbc());
    Ctx ctx = new_ctx();
    ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), copy.get(), nullptr, nullptr, nullptr, 1), 1);
    int rounds = 0;
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GET_RC5_ROUNDS, 0, &rounds), 1);
    EXPECT_EQ(rounds, 12);
    for (int r : {8, 12, 16})
      EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC5_ROUNDS, r, nullptr), 1);
    for (int r : {10, 20, -8}) {
      ERR_clear_error();
      EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC5_ROUNDS, r, nullptr), 0);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_UNSUPPORTED_NUMBER_OF_ROUNDS);
    }
    const Bytes key(256, 0x5a);
    ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.get(), 256), 1);
    ERR_clear_error();
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nullptr, 1), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_BAD_KEY_LENGTH);
    ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.get(), 255), 1);
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nullptr, 1), 1);
  }
}

// An RC4-HMAC-MD5 TLS record as the record layer sends it: the 13 AAD bytes (sequence number,
// type, version, payload length), then payload and MAC in one call.
struct TlsRun {
  Bytes record;
  int result = -1;
};

// HMAC-MD5 of RFC 2104, from the one-shot MD5.
void hmac_md5(Bytes key, const Bytes& msg, unsigned char* mac) {
  if (key.size() > 64) {
    Bytes k(16);
    MD5(key.data(), key.size(), k.data());
    key = k;
  }
  key.resize(64, 0);
  Bytes inner(64), outer(64);
  for (size_t i = 0; i < 64; ++i) {
    inner[i] = static_cast<unsigned char>(key[i] ^ 0x36);
    outer[i] = static_cast<unsigned char>(key[i] ^ 0x5c);
  }
  inner.insert(inner.end(), msg.begin(), msg.end());
  unsigned char h[16];
  MD5(inner.data(), inner.size(), h);
  outer.insert(outer.end(), h, h + 16);
  MD5(outer.data(), outer.size(), mac);
}

TlsRun rc4_md5_record(const EVP_CIPHER* c, int enc, const Bytes& key, const Bytes& mac_key,
                      Bytes aad, const Bytes& in, Bytes* aad_after = nullptr) {
  TlsRun r;
  Ctx ctx = new_ctx();
  if (EVP_CipherInit_ex(ctx.get(), c, nullptr, key.data(), nullptr, enc) != 1) return r;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_MAC_KEY, static_cast<int>(mac_key.size()),
                          const_cast<unsigned char*>(mac_key.data())) != 1)
    return r;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()) != 16) return r;
  if (aad_after != nullptr) *aad_after = aad;
  r.record = in;
  r.result = EVP_Cipher(ctx.get(), r.record.data(), r.record.data(),
                        static_cast<unsigned int>(r.record.size()));
  return r;
}

TEST_F(LegacyTest, Rc4HmacMd5RecordsMatchRecordsBuiltByHand) {
  Providers p;
  auto rng = tsrl::test::seeded_rng();
  Meth copy = dup(EVP_rc4_hmac_md5());
  // MAC keys below, at and above the HMAC block; payloads on both sides of 256 bytes, where
  // the AAD's length field needs its high byte.
  const std::pair<size_t, size_t> cases[] = {{16, 0},   {64, 1},   {65, 255},  {100, 256},
                                             {16, 257}, {64, 300}, {65, 1000}, {100, 4000}};
  for (const auto& [mac_len, payload_len] : cases) {
    SCOPED_TRACE(testing::Message() << mac_len << " " << payload_len);
    const Bytes key = random_bytes(rng, 16);
    const Bytes mac_key = random_bytes(rng, mac_len);
    const Bytes payload = random_bytes(rng, payload_len);
    Bytes aad = random_bytes(rng, 13);
    aad[11] = static_cast<unsigned char>(payload.size() >> 8);
    aad[12] = static_cast<unsigned char>(payload.size());

    // By hand: HMAC-MD5 over AAD and payload, then RC4 over payload and MAC.
    Bytes mac_in = aad;
    mac_in.insert(mac_in.end(), payload.begin(), payload.end());
    Bytes want = payload;
    want.resize(payload.size() + 16);
    hmac_md5(mac_key, mac_in, want.data() + payload.size());
    bool ok = false;
    want = crypt(dup(EVP_rc4()).get(), 1, key, {}, want, {}, &ok);
    ASSERT_TRUE(ok);

    Bytes in = payload;
    in.resize(payload.size() + 16);
    const TlsRun e = rc4_md5_record(copy.get(), 1, key, mac_key, aad, in);
    ASSERT_EQ(e.result, 1);
    EXPECT_EQ(hexs(e.record), hexs(want));
    const TlsRun pe = rc4_md5_record(EVP_rc4_hmac_md5(), 1, key, mac_key, aad, in);
    ASSERT_GT(pe.result, 0);  // the provider path returns the byte count
    EXPECT_EQ(hexs(pe.record), hexs(want));

    // Decryption: the AAD carries the record length; the caller's copy stays unchanged.
    Bytes daad = aad;
    daad[11] = static_cast<unsigned char>((payload.size() + 16) >> 8);
    daad[12] = static_cast<unsigned char>(payload.size() + 16);
    Bytes after;
    const TlsRun d = rc4_md5_record(copy.get(), 0, key, mac_key, daad, want, &after);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(hexs(after), hexs(daad));
    EXPECT_EQ(hexs(Bytes(d.record.begin(), d.record.begin() + static_cast<long>(payload.size()))),
              hexs(payload));
    const TlsRun pd = rc4_md5_record(EVP_rc4_hmac_md5(), 0, key, mac_key, daad, want, &after);
    ASSERT_GT(pd.result, 0);
    EXPECT_EQ(hexs(after), hexs(daad));
    EXPECT_EQ(hexs(Bytes(pd.record.begin(), pd.record.begin() + static_cast<long>(payload.size()))),
              hexs(payload));

    // A changed byte: refused, and no plaintext is left.
    Bytes bad = want;
    bad[static_cast<size_t>(rng() % bad.size())] ^= 0x20;
    const TlsRun f = rc4_md5_record(copy.get(), 0, key, mac_key, daad, bad);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(hexs(f.record), hexs(Bytes(bad.size(), 0)));
    EXPECT_LE(rc4_md5_record(EVP_rc4_hmac_md5(), 0, key, mac_key, daad, bad).result, 0);

    // A record whose length is not payload + 16.
    Bytes longer = in;
    longer.push_back(0);
    EXPECT_EQ(rc4_md5_record(copy.get(), 1, key, mac_key, aad, longer).result, 0);
  }
}

}  // namespace
