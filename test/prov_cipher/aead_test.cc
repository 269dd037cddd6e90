// AES-GCM and AES-CCM through their dispatch tables: the GCM paper's cases with 96-, 64- and
// 480-bit IVs and SP 800-38C appendix C with the data and associated data split, both AES
// families, the parameters and their size rules, the TLS record forms, and the faults of the
// frameworks' earlier form.
#include <cstring>

#include "aead_vectors.h"
#include "cipher_support.h"
#include "internal/ciphercommon_aead.h"
#include "tessrel/err.h"
#include "tessrel/proverr.h"

namespace {

using namespace tsrl::test::cipher;
using tsrl::test::aes::AesFamily;

class ProvAead : public AesFamily {
 protected:
  // GCM: IV length first (a non-default one), then key and IV; AAD and data in pieces.
  static int gcm(bool enc, const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& in,
                 const Bytes* tag, Bytes& out, Bytes& tag_out, size_t cut) {
    Ctx c(aes_table("GCM", key.size()));
    size_t ivlen = iv.size();
    TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("ivlen", &ivlen), TSRL_PARAM_construct_end()};
    if (!c.init(enc, &key, nullptr, p) || !c.init(enc, nullptr, &iv)) return 0;
    if (tag != nullptr && !c.set_octets("tag", *tag)) return 0;
    size_t n = 0;
    const size_t acut = std::min(cut, aad.size());
    if (!c.update(nullptr, &n, acut, aad.data(), acut) ||
        !c.update(nullptr, &n, aad.size() - acut, aad.data() + acut, aad.size() - acut))
      return 0;
    out.assign(in.size(), 0);
    const size_t dcut = std::min(cut, in.size());
    size_t w = 0;
    if (!c.update(out.data(), &n, out.size(), in.data(), dcut)) return 0;
    w += n;
    if (!c.update(out.data() + w, &n, out.size() - w, in.data() + dcut, in.size() - dcut)) return 0;
    w += n;
    if (!c.final(out.data() + w, &n, 0)) return 0;
    if (enc && !c.get_octets("tag", &tag_out, 16)) return 0;
    return 1;
  }

  // CCM: the tag and nonce lengths come with the key in one init.
  static int ccm(bool enc, const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& in,
                 size_t m, const Bytes* tag, Bytes& out, Bytes& tag_out) {
    Ctx c(aes_table("CCM", key.size()));
    size_t ivlen = nonce.size();
    TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("ivlen", &ivlen),
                      TSRL_PARAM_construct_octet_string("tag", nullptr, m),
                      TSRL_PARAM_construct_end()};
    if (!c.init(enc, &key, &nonce, p)) return 0;
    if (tag != nullptr && !c.set_octets("tag", *tag)) return 0;
    size_t n = 0;
    if (!aad.empty()) {
      if (!c.update(nullptr, &n, in.size(), nullptr, in.size())) return 0;
      if (!c.update(nullptr, &n, aad.size(), aad.data(), aad.size())) return 0;
    }
    out.assign(in.size(), 0);
    if (!c.update(out.data(), &n, out.size(), in.data(), in.size())) return 0;
    if (!c.final(out.data(), &n, 0)) return 0;
    if (enc && !c.get_octets("tag", &tag_out, m)) return 0;
    return 1;
  }
};
TSRL_AES_FAMILIES(ProvAead);

TEST_P(ProvAead, GcmPaperCasesWithEveryIvLength) {
  for (const auto& v : kGcm) {
    SCOPED_TRACE(v.number);
    const Bytes key = hex(v.key), iv = hex(v.iv), aad = hex(v.aad), pt = hex(v.plain);
    const Bytes ct = hex(v.cipher), tag = hex(v.tag);
    for (size_t cut : {size_t{0}, size_t{1}, size_t{13}, size_t{16}, size_t{17}, size_t{100}}) {
      Bytes out, t;
      ASSERT_EQ(gcm(true, key, iv, aad, pt, nullptr, out, t, cut), 1);
      EXPECT_EQ(to_hex(out), to_hex(ct));
      EXPECT_EQ(to_hex(t), to_hex(tag));
      Bytes back, unused;
      ASSERT_EQ(gcm(false, key, iv, aad, ct, &tag, back, unused, cut), 1);
      EXPECT_EQ(to_hex(back), to_hex(pt));
      Bytes bad = tag;
      bad[0] ^= 1;
      EXPECT_EQ(gcm(false, key, iv, aad, ct, &bad, back, unused, cut), 0);
    }
  }
}

TEST_P(ProvAead, CcmSp80038cAppendixCAndRfc3610) {
  for (const auto& v : kCcm) {
    SCOPED_TRACE(v.name);
    const Bytes key = hex(v.key), nonce = hex(v.nonce), aad = hex(v.aad), pt = hex(v.plain);
    const Bytes all = hex(v.cipher);
    const Bytes ct(all.begin(), all.end() - v.M), tag(all.end() - v.M, all.end());
    Bytes out, t;
    ASSERT_EQ(ccm(true, key, nonce, aad, pt, v.M, nullptr, out, t), 1);
    EXPECT_EQ(to_hex(out), to_hex(ct));
    EXPECT_EQ(to_hex(t), to_hex(tag));
    Bytes back, unused;
    ASSERT_EQ(ccm(false, key, nonce, aad, ct, v.M, &tag, back, unused), 1);
    EXPECT_EQ(to_hex(back), to_hex(pt));
    Bytes bad = tag;
    bad[v.M - 1] ^= 0x80;
    EXPECT_EQ(ccm(false, key, nonce, aad, ct, v.M, &bad, back, unused), 0);
    EXPECT_EQ(back, Bytes(back.size(), 0)) << "no plaintext after a failed tag";
  }
  // C.4: 65536 bytes of associated data.
  Bytes aad(65536);
  for (size_t i = 0; i < aad.size(); ++i) aad[i] = static_cast<unsigned char>(i);
  Bytes out, t;
  ASSERT_EQ(ccm(true, hex(kNistKey), hex("101112131415161718191a1b1c"), aad,
                hex("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"), 14,
                nullptr, out, t),
            1);
  out.insert(out.end(), t.begin(), t.end());
  EXPECT_EQ(to_hex(out),
            "69915dad1e84c6376a68c2967e4dab615ae0fd1faec44cc484828529463ccf72"
            "b4ac6bec93e8598e7f0dadbcea5b");
}

TEST_P(ProvAead, GetParamsOfTheAeadAlgorithms) {
  for (const char* mode : {"GCM", "CCM"})
    for (size_t klen : {16u, 24u, 32u}) {
      Dispatch d(aes_table(mode, klen));
      unsigned int md = 0;
      int aead = 0, civ = 0, cts = 7;
      size_t bs = 0, ivlen = 0, keylen = 0;
      TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("mode", &md),
                        TSRL_PARAM_construct_int("aead", &aead),
                        TSRL_PARAM_construct_int("custom-iv", &civ),
                        TSRL_PARAM_construct_int("cts", &cts),
                        TSRL_PARAM_construct_size_t("blocksize", &bs),
                        TSRL_PARAM_construct_size_t("ivlen", &ivlen),
                        TSRL_PARAM_construct_size_t("keylen", &keylen),
                        TSRL_PARAM_construct_end()};
      ASSERT_EQ(d.get<int (*)(TSRL_PARAM*)>(kCipherFuncGetParams)(p), 1);
      EXPECT_EQ(md, std::string(mode) == "GCM" ? 6u : 7u);
      EXPECT_EQ(aead, 1);
      EXPECT_EQ(civ, 1);
      EXPECT_EQ(cts, 0);
      EXPECT_EQ(bs, 1u);
      EXPECT_EQ(ivlen, 12u);
      EXPECT_EQ(keylen, klen);
    }
}

TEST_P(ProvAead, GcmIvRules) {
  const Bytes key(16, 1), iv(12, 2), data(20, 3);
  Bytes o(64);
  size_t n = 0;
  {
    // No IV: reading "iv" fails quietly; decrypting fails; encrypting draws a random IV from
    // the public generator, which "iv" then reports, and a second context gets another.
    Ctx c(aes_table("GCM", 16));
    ASSERT_EQ(c.init(false, &key, nullptr), 1);
    Bytes got;
    EXPECT_FALSE(c.get_octets("iv", &got, 12));
    EXPECT_EQ(last_reason(), 0);
    EXPECT_EQ(c.update(o.data(), &n, o.size(), data.data(), data.size()), 0);
    EXPECT_EQ(last_reason(), PROV_R_CIPHER_OPERATION_FAILED);
    ASSERT_EQ(c.init(true, nullptr, nullptr), 1);
    EXPECT_EQ(c.update(o.data(), &n, o.size(), data.data(), data.size()), 1);
    ASSERT_TRUE(c.get_octets("iv", &got, 12));
    Ctx c2(aes_table("GCM", 16));
    ASSERT_EQ(c2.init(true, &key, nullptr), 1);
    EXPECT_EQ(c2.update(o.data(), &n, o.size(), data.data(), data.size()), 1);
    Bytes got2;
    ASSERT_TRUE(c2.get_octets("iv", &got2, 12));
    EXPECT_NE(got, got2);
  }
  {
    // A new "ivlen" after an IV was stored voids it until a new IV comes.
    Ctx c(aes_table("GCM", 16));
    ASSERT_EQ(c.init(true, &key, &iv), 1);
    ASSERT_EQ(c.set_size("ivlen", 16), 1);
    EXPECT_EQ(c.update(o.data(), &n, o.size(), data.data(), data.size()), 0);
    ERR_clear_error();
    const Bytes iv16(16, 4);
    ASSERT_EQ(c.init(true, nullptr, &iv16), 1);
    EXPECT_EQ(c.update(o.data(), &n, o.size(), data.data(), data.size()), 1);
    // "iv" needs room for the whole IV; an octet pointer points into the context.
    Bytes got;
    EXPECT_FALSE(c.get_octets("iv", &got, 15));
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
    ASSERT_TRUE(c.get_octets("iv", &got, 16));
    EXPECT_EQ(got, iv16);
    void* ptr = nullptr;
    TSRL_PARAM pp[] = {TSRL_PARAM_construct_octet_ptr("iv", &ptr, 16), TSRL_PARAM_construct_end()};
    ASSERT_EQ(c.get_params(pp), 1);
    EXPECT_EQ(std::memcmp(ptr, iv16.data(), 16), 0);
    EXPECT_EQ(pp[0].return_size, 16u);
    size_t v = 0;
    ASSERT_TRUE(c.get_size("taglen", &v));
    EXPECT_EQ(v, 16u);
    unsigned int gen = 9;
    TSRL_PARAM g[] = {TSRL_PARAM_construct_uint("iv-generated", &gen), TSRL_PARAM_construct_end()};
    ASSERT_EQ(c.get_params(g), 1);
    EXPECT_EQ(gen, 0u);
  }
  {
    // Lengths: IV 0 or above 128, a key of another length, a tag while encrypting.
    Ctx c(aes_table("GCM", 16));
    EXPECT_EQ(c.set_size("ivlen", 0), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
    EXPECT_EQ(c.set_size("ivlen", 129), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
    const Bytes k24(24, 1), iv129(129, 1);
    EXPECT_EQ(c.init(true, &k24, nullptr), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    EXPECT_EQ(c.init(true, nullptr, &iv129), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
    ASSERT_EQ(c.init(true, &key, &iv), 1);
    EXPECT_EQ(c.set_octets("tag", Bytes(16, 1)), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_TAG);
    // "tag" before any is produced, or of a size outside 1 to 16.
    Bytes t;
    EXPECT_FALSE(c.get_octets("tag", &t, 16));
    EXPECT_EQ(last_reason(), PROV_R_INVALID_TAG);
    ASSERT_EQ(c.final(o.data(), &n, 0), 1);
    EXPECT_FALSE(c.get_octets("tag", &t, 17));
    EXPECT_EQ(last_reason(), PROV_R_INVALID_TAG);
    ASSERT_TRUE(c.get_octets("tag", &t, 4));
    EXPECT_EQ(t.size(), 4u);
    // A finished context refuses data until a new IV.
    EXPECT_EQ(c.update(o.data(), &n, o.size(), data.data(), data.size()), 0);
    ERR_clear_error();
  }
}

TEST_P(ProvAead, CcmParameterRules) {
  const Bytes key(16, 1);
  Ctx c(aes_table("CCM", 16));
  for (size_t ivlen : {7u, 13u}) EXPECT_EQ(c.set_size("ivlen", ivlen), 1) << ivlen;
  for (size_t ivlen : {6u, 14u}) {
    EXPECT_EQ(c.set_size("ivlen", ivlen), 0) << ivlen;
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
  }
  for (size_t m = 4; m <= 16; m += 2) {
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("tag", nullptr, m),
                      TSRL_PARAM_construct_end()};
    EXPECT_EQ(c.set_params(p), 1) << m;
  }
  for (size_t m : {5u, 18u, 2u}) {
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("tag", nullptr, m),
                      TSRL_PARAM_construct_end()};
    EXPECT_EQ(c.set_params(p), 0) << m;
    EXPECT_EQ(last_reason(), PROV_R_INVALID_TAG_LENGTH);
  }
  // The nonce getters copy 15 - L bytes whatever room the parameter has; less room fails.
  ASSERT_EQ(c.set_size("ivlen", 12), 1);
  TSRL_PARAM m12[] = {TSRL_PARAM_construct_octet_string("tag", nullptr, 12),
                      TSRL_PARAM_construct_end()};
  ASSERT_EQ(c.set_params(m12), 1);
  const Bytes nonce(12, 0x5a);
  ASSERT_EQ(c.init(true, &key, &nonce), 1);
  for (const char* key_name : {"iv", "updated-iv"}) {
    Bytes got;
    ASSERT_TRUE(c.get_octets(key_name, &got, 64));
    EXPECT_EQ(to_hex(got), to_hex(nonce));
    EXPECT_FALSE(c.get_octets(key_name, &got, 11));
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
  }
  // A tag while encrypting is not needed; AAD before the length fails unless empty; "tag" read
  // twice after one encryption fails the second time.
  EXPECT_EQ(c.set_octets("tag", Bytes(12, 1)), 0);
  EXPECT_EQ(last_reason(), PROV_R_TAG_NOT_NEEDED);
  Bytes o(64);
  size_t n;
  const Bytes aad(5, 1), data(10, 2);
  EXPECT_EQ(c.update(nullptr, &n, aad.size(), aad.data(), aad.size()), 0);
  ERR_clear_error();
  EXPECT_EQ(c.update(nullptr, &n, 0, aad.data(), 0), 1);
  ASSERT_EQ(c.update(o.data(), &n, o.size(), data.data(), data.size()), 1);
  Bytes tag;
  ASSERT_TRUE(c.get_octets("tag", &tag, 12));
  EXPECT_FALSE(c.get_octets("tag", &tag, 12));
  EXPECT_EQ(last_reason(), PROV_R_TAG_NOT_SET);
  // Decrypting: data before "tag" fails; reading "tag" fails.
  Ctx d(aes_table("CCM", 16));
  ASSERT_EQ(d.set_size("ivlen", 12), 1);
  ASSERT_EQ(d.init(false, &key, &nonce), 1);
  EXPECT_EQ(d.update(o.data(), &n, o.size(), data.data(), data.size()), 0);
  ERR_clear_error();
  EXPECT_FALSE(d.get_octets("tag", &tag, 12));
  EXPECT_EQ(last_reason(), PROV_R_TAG_NOT_SET);
}

// Tag and nonce lengths given with the key reach the CCM state before it is set up: the tag
// of a 4-byte-tag, 7-byte-nonce message (SP 800-38C C.1) is right when all come in one init.
TEST_P(ProvAead, CcmLengthsGivenWithTheKeyAreApplied) {
  const auto& v = kCcm[3];
  ASSERT_EQ(v.M, 4u);
  Bytes out, t;
  ASSERT_EQ(ccm(true, hex(v.key), hex(v.nonce), hex(v.aad), hex(v.plain), v.M, nullptr, out, t), 1);
  EXPECT_EQ(to_hex(out) + to_hex(t), to_hex(hex(v.cipher)));
}

TEST_P(ProvAead, DuplicatesMatchTheirSourceAndOutliveIt) {
  const Bytes key(32, 7), iv(12, 8), data(40, 9);
  for (const char* mode : {"GCM", "CCM"}) {
    SCOPED_TRACE(mode);
    auto src = std::make_unique<Ctx>(aes_table(mode, 32));
    size_t ivlen = 12;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("ivlen", &ivlen), TSRL_PARAM_construct_end()};
    ASSERT_EQ(src->set_params(p), 1);
    ASSERT_EQ(src->init(true, &key, &iv), 1);
    Ctx dup(*src, 0);
    ASSERT_NE(dup.get(), nullptr);
    Bytes a(40), b(40), ta, tb;
    size_t n;
    ASSERT_EQ(src->update(a.data(), &n, a.size(), data.data(), data.size()), 1);
    ASSERT_EQ(src->final(a.data(), &n, 0), 1);
    ASSERT_TRUE(src->get_octets("tag", &ta, std::string(mode) == "GCM" ? 16 : 12));
    src.reset();
    ASSERT_EQ(dup.update(b.data(), &n, b.size(), data.data(), data.size()), 1);
    ASSERT_EQ(dup.final(b.data(), &n, 0), 1);
    ASSERT_TRUE(dup.get_octets("tag", &tb, std::string(mode) == "GCM" ? 16 : 12));
    EXPECT_EQ(to_hex(a), to_hex(b));
    EXPECT_EQ(to_hex(ta), to_hex(tb));
  }
  // A GCM context duplicated before any key keeps an unset key pointer.
  Ctx fresh(aes_table("GCM", 16));
  Ctx copy(fresh, 0);
  EXPECT_EQ(static_cast<PROV_GCM_CTX*>(copy.get())->gcm.key, nullptr);
}

Bytes tls_aad(uint64_t seq, size_t len) {
  Bytes aad(13);
  for (int i = 0; i < 8; ++i) aad[i] = static_cast<unsigned char>(seq >> (56 - 8 * i));
  aad[8] = 23;
  aad[9] = 3;
  aad[10] = 3;
  aad[11] = static_cast<unsigned char>(len >> 8);
  aad[12] = static_cast<unsigned char>(len);
  return aad;
}

// TLS 1.2 records (RFC 5288): explicit IV, payload, tag; in place. The decrypting side sets the
// whole IV as the fixed part (the encrypting side's random fill needs the random generators).
// A 4-byte fixed part: the sealing side draws the 8-byte invocation field from the public
// generator, and the record still matches a one-shot GCM over that IV.
TEST_P(ProvAead, GcmTlsRandomInvocationField) {
  const Bytes key(16, 0x22), fixed = hex("a0a1a2a3");
  Ctx e(aes_table("GCM", 16));
  ASSERT_EQ(e.init(true, &key, nullptr), 1);
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string(
                        "tlsivfixed", const_cast<unsigned char*>(fixed.data()), fixed.size()),
                    TSRL_PARAM_construct_end()};
  ASSERT_EQ(e.set_params(p), 1);
  const size_t plen = 25;
  Bytes rec(8 + plen + 16, 0x44);
  const Bytes payload(rec.begin() + 8, rec.begin() + 8 + plen);
  ASSERT_EQ(e.set_octets("tlsaad", tls_aad(0, 8 + plen)), 1);
  size_t n = 0;
  ASSERT_EQ(e.cipher(rec.data(), &n, rec.size(), rec.data(), rec.size()), 1);
  Bytes iv = fixed;
  iv.insert(iv.end(), rec.begin(), rec.begin() + 8);
  EXPECT_NE(to_hex(rec.data(), 8), "4444444444444444");
  Bytes aad = tls_aad(0, plen), out, tag;
  ASSERT_EQ(gcm(true, key, iv, aad, payload, nullptr, out, tag, 0), 1);
  EXPECT_EQ(to_hex(rec.data() + 8, plen), to_hex(out));
  EXPECT_EQ(to_hex(rec.data() + 8 + plen, 16), to_hex(tag));
}

TEST_P(ProvAead, GcmTlsRecords) {
  const Bytes key(16, 0x11), fixed_iv = hex("000102030405060708090a0b");
  Ctx e(aes_table("GCM", 16)), d(aes_table("GCM", 16));
  ASSERT_EQ(e.init(true, &key, nullptr), 1);
  ASSERT_EQ(d.init(false, &key, nullptr), 1);
  size_t all = SIZE_MAX;
  TSRL_PARAM whole[] = {TSRL_PARAM_construct_octet_string(
                            "tlsivfixed", const_cast<unsigned char*>(fixed_iv.data()), all),
                        TSRL_PARAM_construct_end()};
  whole[0].data_size = SIZE_MAX;
  ASSERT_EQ(e.set_params(whole), 1);
  ASSERT_EQ(d.set_params(whole), 1);
  for (uint64_t seq = 0; seq < 3; ++seq) {
    SCOPED_TRACE(seq);
    const size_t plen = 30;
    Bytes rec(8 + plen + 16);
    for (size_t i = 0; i < plen; ++i) rec[8 + i] = static_cast<unsigned char>(i + seq);
    const Bytes payload(rec.begin() + 8, rec.begin() + 8 + plen);
    // Sealing: the AAD's length covers the explicit IV and the payload.
    ASSERT_EQ(e.set_octets("tlsaad", tls_aad(seq, 8 + plen)), 1);
    size_t pad = 0;
    ASSERT_TRUE(e.get_size("tlsaadpad", &pad));
    EXPECT_EQ(pad, 16u);
    size_t n = 0;
    ASSERT_EQ(e.cipher(rec.data(), &n, rec.size(), rec.data(), rec.size()), 1);
    EXPECT_EQ(n, rec.size());
    // The explicit IV is the counter part of the IV, one more per record.
    EXPECT_EQ(rec[7], fixed_iv[11] + seq);
    // The record is sealed as a one-shot GCM over the same IV and AAD would be.
    Bytes iv = fixed_iv;
    std::memcpy(iv.data() + 4, rec.data(), 8);
    Bytes aad = tls_aad(seq, plen), out, tag;
    ASSERT_EQ(gcm(true, key, iv, aad, payload, nullptr, out, tag, 0), 1);
    EXPECT_EQ(to_hex(rec.data() + 8, plen), to_hex(out));
    EXPECT_EQ(to_hex(rec.data() + 8 + plen, 16), to_hex(tag));
    // Opening reports the payload length, not the record length.
    ASSERT_EQ(d.set_octets("tlsaad", tls_aad(seq, rec.size())), 1);
    ASSERT_EQ(d.cipher(rec.data(), &n, rec.size(), rec.data(), rec.size()), 1);
    EXPECT_EQ(n, plen);
    EXPECT_EQ(to_hex(rec.data() + 8, plen), to_hex(payload));
  }
  // A forged record: refused, the payload wiped, length 0.
  Bytes rec(8 + 20 + 16, 0x33);
  ASSERT_EQ(d.set_octets("tlsaad", tls_aad(9, rec.size())), 1);
  size_t n = 77;
  EXPECT_EQ(d.cipher(rec.data(), &n, rec.size(), rec.data(), rec.size()), 0);
  EXPECT_EQ(Bytes(rec.begin() + 8, rec.begin() + 28), Bytes(20, 0));
  // Out of place and too short records fail with length 0.
  Bytes other(rec.size());
  ASSERT_EQ(e.set_octets("tlsaad", tls_aad(3, rec.size())), 1);
  EXPECT_EQ(e.cipher(other.data(), &n, other.size(), rec.data(), rec.size()), 0);
  Bytes shortrec(23);
  ASSERT_EQ(e.set_octets("tlsaad", tls_aad(3, 23)), 1);
  EXPECT_EQ(e.cipher(shortrec.data(), &n, 23, shortrec.data(), 23), 0);
  // An AAD whose length field is below 8 (below 24 when decrypting).
  EXPECT_EQ(e.set_octets("tlsaad", tls_aad(0, 7)), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_AAD);
  EXPECT_EQ(d.set_octets("tlsaad", tls_aad(0, 23)), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_AAD);
}

TEST_P(ProvAead, GcmTlsIvControls) {
  const Bytes key(16, 0x11), fixed_iv = hex("a0a1a2a3a4a5a6a7a8a9aaab");
  Ctx d(aes_table("GCM", 16));
  ASSERT_EQ(d.init(false, &key, nullptr), 1);
  // A fixed part of 4 to ivlen - 8 bytes; an invocation part only where it fits.
  EXPECT_EQ(d.set_octets("tlsivfixed", Bytes(3, 1)), 0);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_GET_PARAMETER);
  EXPECT_EQ(d.set_octets("tlsivfixed", Bytes(5, 1)), 0);
  ERR_clear_error();
  EXPECT_EQ(d.set_octets("tlsivinv", Bytes(8, 1)), 0) << "no fixed part yet";
  ASSERT_EQ(d.set_octets("tlsivfixed", Bytes(fixed_iv.begin(), fixed_iv.begin() + 4)), 1);
  // Longer than the invocation part: refused rather than written before the IV.
  EXPECT_EQ(d.set_octets("tlsivinv", Bytes(13, 1)), 0);
  EXPECT_EQ(d.set_octets("tlsivinv", Bytes(9, 1)), 0);
  EXPECT_EQ(last_reason(), 0);
  ASSERT_EQ(d.set_octets("tlsivinv", hex("a4a5a6a7a8a9aaab")), 1);
  Bytes iv;
  ASSERT_TRUE(d.get_octets("iv", &iv, 12));
  EXPECT_EQ(to_hex(iv).substr(8), "a4a5a6a7a8a9aaab");
  // "tlsivgen" hands out the invocation part and counts on.
  Ctx e(aes_table("GCM", 16));
  ASSERT_EQ(e.init(false, &key, nullptr), 1);
  TSRL_PARAM whole[] = {TSRL_PARAM_construct_octet_string(
                            "tlsivfixed", const_cast<unsigned char*>(fixed_iv.data()), 0),
                        TSRL_PARAM_construct_end()};
  whole[0].data_size = SIZE_MAX;
  ASSERT_EQ(e.set_params(whole), 1);
  Bytes gen;
  ASSERT_TRUE(e.get_octets("tlsivgen", &gen, 8));
  EXPECT_EQ(to_hex(gen), "a4a5a6a7a8a9aaab");
  ASSERT_TRUE(e.get_octets("tlsivgen", &gen, 8));
  EXPECT_EQ(to_hex(gen), "a4a5a6a7a8a9aaac");
  // The count is big-endian over all 8 bytes: ...ffff carries into the third byte from the end.
  const Bytes carry = hex("a0a1a2a3a4a5a6a7a8a9ffff");
  whole[0].data = const_cast<unsigned char*>(carry.data());
  ASSERT_EQ(e.set_params(whole), 1);
  ASSERT_TRUE(e.get_octets("tlsivgen", &gen, 8));
  EXPECT_EQ(to_hex(gen), "a4a5a6a7a8a9ffff");
  ASSERT_TRUE(e.get_octets("tlsivgen", &gen, 8));
  EXPECT_EQ(to_hex(gen), "a4a5a6a7a8aa0000");
  // An IV shortened below the 8-byte count has no room for it: nothing is handed out.
  size_t four = 4;
  TSRL_PARAM shorter[] = {TSRL_PARAM_construct_size_t("ivlen", &four), TSRL_PARAM_construct_end()};
  ASSERT_EQ(e.set_params(shorter), 1);
  EXPECT_FALSE(e.get_octets("tlsivgen", &gen, 8));
}

// The record count runs across records and is reset only by a new key.
TEST_P(ProvAead, GcmTooManyRecordsUnderOneKey) {
  const Bytes key(16, 0x11), fixed_iv(12, 0);
  Ctx e(aes_table("GCM", 16));
  ASSERT_EQ(e.init(true, &key, nullptr), 1);
  TSRL_PARAM whole[] = {TSRL_PARAM_construct_octet_string(
                            "tlsivfixed", const_cast<unsigned char*>(fixed_iv.data()), 0),
                        TSRL_PARAM_construct_end()};
  whole[0].data_size = SIZE_MAX;
  ASSERT_EQ(e.set_params(whole), 1);
  auto* g = static_cast<PROV_GCM_CTX*>(e.get());
  g->tls_enc_records = UINT64_MAX - 2;
  Bytes rec(8 + 16 + 16);
  size_t n;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(e.set_octets("tlsaad", tls_aad(i, rec.size())), 1);
    ASSERT_EQ(e.set_params(whole), 1);  // a record's IV controls leave the count alone
    ASSERT_EQ(e.cipher(rec.data(), &n, rec.size(), rec.data(), rec.size()), 1) << i;
  }
  ASSERT_EQ(e.set_octets("tlsaad", tls_aad(2, rec.size())), 1);
  EXPECT_EQ(e.cipher(rec.data(), &n, rec.size(), rec.data(), rec.size()), 0);
  EXPECT_EQ(last_reason(), PROV_R_TOO_MANY_RECORDS);
  ASSERT_EQ(e.init(true, &key, nullptr), 1);
  EXPECT_EQ(g->tls_enc_records, 0u);
}

// TLS CCM records (RFC 6655): the explicit nonce is the sequence number; opening reports the
// payload length.
TEST_P(ProvAead, CcmTlsRecords) {
  const Bytes key(16, 0x21), fixed = hex("01020304");
  for (size_t m : {8u, 16u}) {
    SCOPED_TRACE(m);
    Ctx e(aes_table("CCM", 16)), d(aes_table("CCM", 16));
    size_t ivlen = 12;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("ivlen", &ivlen),
                      TSRL_PARAM_construct_octet_string("tag", nullptr, m),
                      TSRL_PARAM_construct_end()};
    ASSERT_EQ(e.init(true, &key, nullptr, p), 1);
    ASSERT_EQ(d.init(false, &key, nullptr, p), 1);
    ASSERT_EQ(e.set_octets("tlsivfixed", fixed), 1);
    ASSERT_EQ(d.set_octets("tlsivfixed", fixed), 1);
    const size_t plen = 21;
    Bytes rec(8 + plen + m);
    for (size_t i = 0; i < plen; ++i) rec[8 + i] = static_cast<unsigned char>(3 * i);
    const Bytes payload(rec.begin() + 8, rec.begin() + 8 + plen);
    ASSERT_EQ(e.set_octets("tlsaad", tls_aad(5, 8 + plen)), 1);
    size_t pad = 0;
    ASSERT_TRUE(e.get_size("tlsaadpad", &pad));
    EXPECT_EQ(pad, m);
    size_t n;
    ASSERT_EQ(e.cipher(rec.data(), &n, rec.size(), rec.data(), rec.size()), 1);
    EXPECT_EQ(n, rec.size());
    EXPECT_EQ(rec[7], 5);
    // Equal to plain CCM over the nonce fixed || sequence and the record's AAD.
    Bytes nonce = fixed;
    nonce.insert(nonce.end(), rec.begin(), rec.begin() + 8);
    Bytes out, tag;
    ASSERT_EQ(ccm(true, key, nonce, tls_aad(5, plen), payload, m, nullptr, out, tag), 1);
    EXPECT_EQ(to_hex(rec.data() + 8, plen) + to_hex(rec.data() + 8 + plen, m),
              to_hex(out) + to_hex(tag));
    ASSERT_EQ(d.set_octets("tlsaad", tls_aad(5, rec.size())), 1);
    ASSERT_EQ(d.cipher(rec.data(), &n, rec.size(), rec.data(), rec.size()), 1);
    EXPECT_EQ(n, plen);
    EXPECT_EQ(to_hex(rec.data() + 8, plen), to_hex(payload));
    // A record whose last tag byte is changed does not open and leaves no payload behind.
    ASSERT_EQ(e.set_octets("tlsaad", tls_aad(6, 8 + plen)), 1);
    Bytes forged(8 + plen + m);
    std::memcpy(forged.data() + 8, payload.data(), plen);
    ASSERT_EQ(e.cipher(forged.data(), &n, forged.size(), forged.data(), forged.size()), 1);
    forged.back() ^= 1;
    ASSERT_EQ(d.set_octets("tlsaad", tls_aad(6, forged.size())), 1);
    EXPECT_EQ(d.cipher(forged.data(), &n, forged.size(), forged.data(), forged.size()), 0);
    EXPECT_EQ(Bytes(forged.begin() + 8, forged.begin() + 8 + static_cast<long>(plen)),
              Bytes(plen, 0));
    // Short, out of place, and an AAD length below 8 + M when decrypting.
    Bytes s(8 + m - 1);
    EXPECT_EQ(d.cipher(s.data(), &n, s.size(), s.data(), s.size()), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(d.set_octets("tlsaad", tls_aad(5, 8 + m - 1)), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_DATA);
    EXPECT_EQ(e.set_octets("tlsivfixed", Bytes(5, 0)), 0);
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
  }
}

}  // namespace
