// The default provider's ChaCha20 and ChaCha20-Poly1305 through their dispatch tables: RFC 8439
// known answers, split updates, the counter carry into word 1, the parameter rules, the TLS
// record mode in both of its variants, tag failures that leave no plaintext, and the Wycheproof
// ChaCha20-Poly1305 file.
#include "internal/chacha.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cipher_support.h"
#include "internal/ciphers_chacha.h"
#include "internal/cpucap.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/proverr.h"

namespace {

using namespace tsrl::test::cipher;

const char kSunscreen[] =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

class ChaChaProv : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
  }
};

// RFC 8439 section 2.4.2: IV = block counter 1 (little-endian) then the nonce.
TEST_F(ChaChaProv, ChaCha20KnownAnswerAndSplits) {
  const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes iv = hex("01000000000000000000004a00000000");
  const Bytes pt = text(kSunscreen);
  Ctx c(tsrl_chacha20_functions);
  ASSERT_EQ(c.init(true, &key, &iv), 1);
  Bytes out;
  ASSERT_EQ(c.run(pt, out), 1);
  EXPECT_EQ(to_hex(out.data(), pt.size()),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
            "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
            "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
            "5af90bbf74a35be6b40b8eedf2785e42874d");
  // Every split gives the same stream; both directions produce the same keystream.
  for (const auto& cuts : split_patterns(pt.size())) {
    Ctx d(tsrl_chacha20_functions);
    ASSERT_EQ(d.init(false, &key, &iv), 1);
    Bytes o2;
    ASSERT_EQ(d.run(pt, o2, cuts), 1);
    EXPECT_EQ(to_hex(o2.data(), pt.size()), to_hex(out.data(), pt.size()));
  }
}

// Word 0 at 0xffffffff: block 0xffffffff, then block 0 with word 1 one higher.
TEST_F(ChaChaProv, ChaCha20CarriesIntoWordOne) {
  const Bytes key(32, 0x42);
  const Bytes iv = hex("ffffffff070000000900000011000000");
  Ctx c(tsrl_chacha20_functions);
  ASSERT_EQ(c.init(true, &key, &iv), 1);
  const Bytes zeros(200, 0);
  for (const auto& cuts : {std::vector<size_t>{}, std::vector<size_t>{10, 50, 40}}) {
    ASSERT_EQ(c.init(true, nullptr, &iv), 1);
    Bytes out;
    ASSERT_EQ(c.run(zeros, out, cuts), 1);
    uint32_t kw[8];
    for (int i = 0; i < 8; ++i) kw[i] = 0x42424242;
    const uint32_t c0[4] = {0xffffffff, 7, 9, 17}, c1[4] = {0, 8, 9, 17};
    unsigned char want[200] = {};
    ChaCha20_ctr32(want, want, 64, kw, c0);
    ChaCha20_ctr32(want + 64, want + 64, 136, kw, c1);
    EXPECT_EQ(to_hex(out.data(), 200), to_hex(want, 200));
  }
}

TEST_F(ChaChaProv, ChaCha20ParameterRules) {
  Ctx c(tsrl_chacha20_functions);
  const Bytes key16(16, 1), key(32, 1), iv(16, 0);
  unsigned char buf[4];
  size_t outl;
  EXPECT_EQ(c.update(buf, &outl, 4, buf, 4), 0);
  EXPECT_EQ(last_reason(), PROV_R_NO_KEY_SET);
  EXPECT_EQ(c.init(true, &key16, &iv), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
  ASSERT_EQ(c.init(true, &key, &iv), 1);
  EXPECT_EQ(c.set_size("ivlen", 12), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
  EXPECT_EQ(c.set_size("keylen", 32), 1);
  size_t v = 0;
  ASSERT_TRUE(c.get_size("ivlen", &v));
  EXPECT_EQ(v, 16u);
  EXPECT_EQ(c.update(buf, &outl, 3, buf, 4), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
}

const char kAeadKey[] = "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";
const char kAeadNonce[] = "070000004041424344454647";
const char kAeadAad[] = "50515253c0c1c2c3c4c5c6c7";
const char kAeadCt[] =
    "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
    "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594"
    "5585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116";
const char kAeadTag[] = "1ae10b594f09e26a7e902ecbd0600691";

// Streams AAD then text through update and finishes; the output, or "failed".
std::string aead(Ctx& c, const Bytes& aad, const Bytes& in, const std::vector<size_t>& cuts = {}) {
  size_t outl = 0;
  if (!aad.empty() && !c.update(nullptr, &outl, aad.size(), aad.data(), aad.size()))
    return "failed";
  Bytes out;
  if (!c.run(in, out, cuts)) return "failed";
  return to_hex(out.data(), in.size());
}

// RFC 8439 section 2.8.2, in one piece and in every split; the tag read after the final.
TEST_F(ChaChaProv, AeadKnownAnswerBothDirections) {
  const Bytes key = hex(kAeadKey), nonce = hex(kAeadNonce), aad = hex(kAeadAad);
  const Bytes pt = text(kSunscreen), ct = hex(kAeadCt);
  for (const auto& cuts : split_patterns(pt.size())) {
    Ctx e(tsrl_chacha20_poly1305_functions);
    ASSERT_EQ(e.init(true, &key, &nonce), 1);
    EXPECT_EQ(aead(e, aad, pt, cuts), kAeadCt);
    Bytes tag;
    ASSERT_TRUE(e.get_octets("tag", &tag, 16));
    EXPECT_EQ(to_hex(tag), kAeadTag);
  }
  Ctx d(tsrl_chacha20_poly1305_functions);
  ASSERT_EQ(d.init(false, &key, &nonce), 1);
  ASSERT_EQ(d.set_octets("tag", hex(kAeadTag)), 1);
  EXPECT_EQ(aead(d, aad, ct), to_hex(pt));
  // A flipped tag bit: the final fails.
  Bytes bad = hex(kAeadTag);
  bad[5] ^= 0x10;
  ASSERT_EQ(d.init(false, nullptr, &nonce), 1);
  ASSERT_EQ(d.set_octets("tag", bad), 1);
  EXPECT_EQ(aead(d, aad, ct), "failed");
  // A decrypting final with no tag set fails too.
  Ctx n(tsrl_chacha20_poly1305_functions);
  ASSERT_EQ(n.init(false, &key, &nonce), 1);
  EXPECT_EQ(aead(n, aad, ct), "failed");
}

TEST_F(ChaChaProv, AeadParameterRules) {
  const Bytes key = hex(kAeadKey), nonce = hex(kAeadNonce);
  Ctx c(tsrl_chacha20_poly1305_functions);
  ASSERT_EQ(c.init(false, &key, &nonce), 1);
  Bytes tag;
  EXPECT_FALSE(c.get_octets("tag", &tag, 16));
  EXPECT_EQ(last_reason(), PROV_R_TAG_NOT_SET);
  EXPECT_EQ(c.set_octets("tag", Bytes(17, 0)), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_TAG_LENGTH);
  EXPECT_EQ(c.set_octets("tlsaad", Bytes(12, 0)), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_DATA);
  Bytes aad = hex("00000000000000011703030000");
  aad[12] = 15;  // a record shorter than its tag
  EXPECT_EQ(c.set_octets("tlsaad", aad), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_DATA);
  aad[12] = 16;  // an empty payload
  EXPECT_EQ(c.set_octets("tlsaad", aad), 1);
  size_t pad = 0;
  ASSERT_TRUE(c.get_size("tlsaadpad", &pad));
  EXPECT_EQ(pad, 16u);
  Ctx e(tsrl_chacha20_poly1305_functions);
  ASSERT_EQ(e.init(true, &key, &nonce), 1);
  EXPECT_EQ(e.set_octets("tag", Bytes(16, 0)), 0);
  EXPECT_EQ(last_reason(), PROV_R_TAG_NOT_NEEDED);
  EXPECT_EQ(e.set_size("ivlen", 16), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
  // An update of nothing succeeds, writes nothing and does not start the MAC.
  size_t outl = 9;
  unsigned char b[1];
  EXPECT_EQ(e.update(b, &outl, 1, b, 0), 1);
  EXPECT_EQ(outl, 0u);
  EXPECT_EQ(aead(e, hex(kAeadAad), text(kSunscreen)), kAeadCt);
}

// A TLS record through "tlsivfixed" and "tlsaad" equals the streamed AEAD with the record
// nonce (fixed IV XOR the sequence number) and the 13 AAD bytes; both record variants (up to 64
// payload bytes and above) are covered, in place; a flipped bit in any tag byte leaves zeros.
TEST_F(ChaChaProv, TlsRecordsMatchTheStreamedAead) {
  const Bytes key = hex(kAeadKey), fixed = hex("a0a1a2a3a4a5a6a7a8a9aaab");
  const Bytes seq = hex("0102030405060708");
  for (size_t plen : {0u, 1u, 63u, 64u, 65u, 300u}) {
    SCOPED_TRACE(plen);
    Bytes pt(plen);
    for (size_t i = 0; i < plen; ++i) pt[i] = static_cast<unsigned char>(i * 7);
    Bytes aad = seq;
    for (unsigned char x : {0x17, 0x03, 0x03}) aad.push_back(x);
    aad.push_back(static_cast<unsigned char>(plen >> 8));
    aad.push_back(static_cast<unsigned char>(plen));
    Bytes nonce = fixed;
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= seq[i];

    Ctx s(tsrl_chacha20_poly1305_functions);
    ASSERT_EQ(s.init(true, &key, &nonce), 1);
    const std::string streamed = aead(s, aad, pt);
    Bytes tag;
    ASSERT_TRUE(s.get_octets("tag", &tag, 16));

    Ctx e(tsrl_chacha20_poly1305_functions);
    ASSERT_EQ(e.init(true, &key, nullptr), 1);
    ASSERT_EQ(e.set_octets("tlsivfixed", fixed), 1);
    ASSERT_EQ(e.set_octets("tlsaad", aad), 1);
    Bytes rec = pt;
    rec.resize(plen + 16);
    size_t outl = 0;
    ASSERT_EQ(e.cipher(rec.data(), &outl, rec.size(), rec.data(), rec.size()), 1);
    EXPECT_EQ(outl, plen + 16);
    EXPECT_EQ(to_hex(rec.data(), plen), streamed.substr(0, 2 * plen));
    EXPECT_EQ(to_hex(rec.data() + plen, 16), to_hex(tag));

    Ctx d(tsrl_chacha20_poly1305_functions);
    ASSERT_EQ(d.init(false, &key, nullptr), 1);
    ASSERT_EQ(d.set_octets("tlsivfixed", fixed), 1);
    Bytes daad = aad;
    daad[11] = static_cast<unsigned char>((plen + 16) >> 8);
    daad[12] = static_cast<unsigned char>(plen + 16);
    ASSERT_EQ(d.set_octets("tlsaad", daad), 1);
    Bytes back = rec;
    // The wrong length fails and leaves the record pending.
    EXPECT_EQ(d.cipher(back.data(), &outl, back.size(), back.data(), back.size() - 1), 0);
    ASSERT_EQ(d.cipher(back.data(), &outl, back.size(), back.data(), back.size()), 1);
    EXPECT_EQ(outl, plen);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(plen)), pt);

    if (plen == 0) continue;
    // Every tag byte counts: the first, one in the middle and the last.
    for (size_t at : {plen, plen + 3, plen + 15}) {
      SCOPED_TRACE(at);
      ASSERT_EQ(d.set_octets("tlsaad", daad), 1);
      Bytes forged = rec;
      forged[at] ^= 1;
      EXPECT_EQ(d.cipher(forged.data(), &outl, forged.size(), forged.data(), forged.size()), 0);
      EXPECT_EQ(Bytes(forged.begin(), forged.begin() + static_cast<long>(plen)), Bytes(plen, 0));
    }
  }
}

TEST_F(ChaChaProv, AeadWycheproof) {
  const std::string dir = tsrl::test::aes::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  std::string why;
  auto doc = tsrl::test::json::parse_file(dir + "/wycheproof/chacha20_poly1305_test.json", &why);
  ASSERT_TRUE(doc) << why;
  size_t n = 0;
  // Both ChaCha20 cores: with the vector one, text of 256 bytes and more also runs through the
  // pass that computes ChaCha20 and Poly1305 together where the build has it.
  uint32_t& cap = *tsrl::TESSREL_ppccap_P;
  const uint32_t caps = cap;
  for (bool vector : {false, true}) {
    cap = vector ? (caps | tsrl::kPpcCapAltivec) : (caps & ~tsrl::kPpcCapAltivec);
    for (const auto& g : doc->find("testGroups")->array())
      for (const auto& t : g.find("tests")->array()) {
        SCOPED_TRACE("tcId " + std::to_string(t.integer("tcId")) + (vector ? ", vector" : ""));
        const Bytes key = hex(t.str("key")), iv = hex(t.str("iv")), aad = hex(t.str("aad"));
        const Bytes msg = hex(t.str("msg")), ct = hex(t.str("ct")), tag = hex(t.str("tag"));
        const bool valid = t.str("result") == "valid";
        Ctx d(tsrl_chacha20_poly1305_functions);
        bool ok = d.init(false, &key, &iv) == 1 && d.set_octets("tag", tag) == 1;
        ok = ok && aead(d, aad, ct) == to_hex(msg);
        EXPECT_EQ(ok, valid);
        if (valid) {
          Ctx e(tsrl_chacha20_poly1305_functions);
          ASSERT_EQ(e.init(true, &key, &iv), 1);
          EXPECT_EQ(aead(e, aad, msg), to_hex(ct));
          Bytes got;
          ASSERT_TRUE(e.get_octets("tag", &got, 16));
          EXPECT_EQ(got, tag);
        }
        ++n;
      }
  }
  cap = caps;
  EXPECT_GT(n, 200u);
  ERR_clear_error();
}

}  // namespace
