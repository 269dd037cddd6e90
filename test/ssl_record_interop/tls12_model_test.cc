// TLS 1.0-1.2 records against an independent model over python3-pycryptodome, both ways: the
// model seals and the read layer opens, the write layer seals and the model opens. CBC with
// MAC-then-encrypt (TLS 1.0 with its chained IV, TLS 1.2 with explicit IVs) and with
// encrypt-then-MAC, AES-GCM with explicit nonces and ChaCha20-Poly1305, over sequences of
// records of random lengths (the seed is logged). A record corrupted anywhere, with bad
// padding or a bad MAC, fails with bad_record_mac the same way.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "support/record_layer.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace rec = tsrl::test::record;

// Each row sets up both sides, the model through first_line() and the record layer through spec(),
// so the two agree on one suite.
struct Suite {
  const char* model;  // the model's suite name
  const char* cipher;
  const char* digest;
  int version;
  // Either 0 or 1; spec() turns it into 1 or -1, and first_line() into "1" or "0".
  int etm;
  // All in bytes. The AEAD rows have no MAC key and a 16-byte tag, the CBC rows the reverse. The
  // GCM rows have a 4-byte IV because explicit_for() supplies the other 8 bytes of the nonce.
  size_t keylen, ivlen, maclen, taglen;
};

// Order matters: the malformed-length test takes row 1 by index and needs an AES-CBC suite at TLS
// 1.2 without encrypt-then-MAC.
constexpr Suite kSuites[] = {
    {"cbc-sha1", "AES-128-CBC", "SHA1", kRlTls1Version, 0, 16, 16, 20, 0},
    {"cbc-sha1", "AES-128-CBC", "SHA1", kRlTls12Version, 0, 16, 16, 20, 0},
    {"cbc-sha256", "AES-256-CBC", "SHA256", kRlTls12Version, 0, 32, 16, 32, 0},
    {"cbc-sha384", "AES-256-CBC", "SHA384", kRlTls12Version, 0, 32, 16, 48, 0},
    {"cbc-sha1", "AES-128-CBC", "SHA1", kRlTls12Version, 1, 16, 16, 20, 0},
    {"cbc-sha256", "AES-128-CBC", "SHA256", kRlTls11Version, 1, 16, 16, 32, 0},
    {"gcm", "AES-128-GCM", "SHA256", kRlTls12Version, 0, 16, 4, 0, 16},
    {"gcm", "AES-256-GCM", "SHA384", kRlTls12Version, 0, 32, 4, 0, 16},
    {"chacha", "ChaCha20-Poly1305", "SHA256", kRlTls12Version, 0, 32, 12, 0, 16},
};

// Rows can share cipher and digest (0, 1 and 4 do), so the version and the etm mark are what tell
// them apart in a failure trace.
std::string name(const Suite& s) {
  return std::string(s.cipher) + "/" + s.digest + "/" + std::to_string(s.version) +
         (s.etm ? "/etm" : "");
}

bool is_cbc(const Suite& s) { return std::string(s.model).rfind("cbc", 0) == 0; }

class Tls12Model : public tsrl::test::RecordModelTest {
 protected:
  // The three values are drawn in the order key, IV, MAC key, so a logged seed gives the same keys
  // again.
  static Keys keys(std::mt19937_64& rng, const Suite& s) {
    return RecordModelTest::keys(rng, s.keylen, s.ivlen, s.maclen);
  }
  // The model reads this line before any seal or open line. An AEAD row has an empty MAC key,
  // which goes out as "-" so that the field count stays the same.
  static std::string first_line(const Suite& s, const Keys& k) {
    char v[8];
    std::snprintf(v, sizeof v, "%04x", s.version);
    return std::string(s.model) + " " + v + " " + (s.etm ? "1" : "0") + " " + field(k.key) + " " +
           field(k.iv) + " " + field(k.mac) + "\n";
  }
  static std::vector<std::string> model(const std::string& input) {
    return RecordModelTest::model(TSRL_RECORD_MODEL, input);
  }
  rec::Spec spec(const Suite& s, const Keys& k, int dir) const {
    rec::Spec sp;
    sp.version = s.version;
    sp.direction = dir;
    sp.level = RLAYER_LEVEL_APPLICATION;
    sp.cipher = s.cipher;
    sp.digest = s.digest;
    sp.key = k.key;
    sp.iv = k.iv;
    sp.mac_key = k.mac;
    sp.taglen = s.taglen;
    // Without encrypt-then-MAC the spec gets -1, not the table's 0.
    sp.use_etm = s.etm ? 1 : -1;
    sp.transport = wire_;
    // The empty prefix record of TLS 1.0 is tested on its own.
    sp.options = kRlOptNoEmptyFragments;
    return sp;
  }
};

Bytes explicit_for(const Suite& s, std::mt19937_64& rng, uint64_t seq) {
  if (std::string(s.model) == "gcm") {
    Bytes e(8);
    // Big-endian sequence number: seq 5 gives seven zero bytes, then 05.
    for (int i = 0; i < 8; ++i)
      e[static_cast<size_t>(i)] = static_cast<unsigned char>(seq >> (56 - 8 * i));
    return e;
  }
  if (is_cbc(s) && s.version >= kRlTls11Version) return tsrl::test::random_data(rng, 16);
  return {};
}

// One model run seals all twelve records of a suite and one read layer opens them, so the sequence
// number and the TLS 1.0 IV chain must carry over from record to record.
TEST_F(Tls12Model, ModelSealsReadLayerOpens) {
  const uint64_t seed = tsrl::test::test_seed();
  std::mt19937_64 rng(seed);
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(name(s) + " seed " + std::to_string(seed));
    const Keys k = keys(rng, s);
    std::string input = first_line(s, k);
    std::vector<std::pair<int, Bytes>> sent;
    // Empty, both sides of the 16-byte block and of a one-byte length, and 16384, the largest
    // plaintext a TLS record may carry.
    const size_t lengths[] = {0, 1, 15, 16, 17, 255, 256, 1000, 16384};
    for (size_t i = 0; i < 12; ++i) {
      const size_t len = i < 9 ? lengths[i] : rng() % 3000;
      const int type = i % 3 == 2 ? kRtHandshake : kRtApplicationData;
      sent.push_back({type, tsrl::test::random_data(rng, len)});
      // Index i doubles as the record's sequence number, since both sides start at zero.
      const Bytes e = explicit_for(s, rng, i);
      input += "seal " + std::to_string(type) + " " + (len ? to_hex(sent.back().second) : "-") +
               (e.empty() ? "" : " " + to_hex(e)) + "\n";
    }
    expect_read_back(model(input), sent, spec(s, k, RLAYER_DIR_READ));
  }
}

TEST_F(Tls12Model, WriteLayerSealsModelOpens) {
  const uint64_t seed = tsrl::test::test_seed();
  std::mt19937_64 rng(seed);
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(name(s) + " seed " + std::to_string(seed));
    const Keys k = keys(rng, s);
    // Lives for the whole suite, so that the ten records share one sequence and one IV chain, as
    // the model expects.
    rec::Layer l(spec(s, k, RLAYER_DIR_WRITE));
    ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
    std::string input = first_line(s, k);
    std::vector<Bytes> sent;
    for (size_t i = 0; i < 10; ++i) {
      const size_t len = i == 0 ? 0 : (i == 1 ? 16384 : rng() % 3000);
      sent.push_back(tsrl::test::random_data(rng, len));
      ASSERT_EQ(rec::write(l.rl, kRtApplicationData, static_cast<unsigned>(s.version), sent.back()),
                RLAYER_RET_SUCCESS);
      // The wire is drained after each write; otherwise the next open line would hold two records.
      input += "open " + to_hex(take()) + "\n";
    }
    const std::vector<std::string> opened = model(input);
    // Must stop the test on a mismatch, because the loop below indexes opened by sent's size.
    ASSERT_EQ(opened.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
      EXPECT_EQ(opened[i], "ok 23 " + (sent[i].empty() ? std::string("-") : to_hex(sent[i]))) << i;
  }
}

TEST_F(Tls12Model, CorruptionAnywhereIsBadRecordMac) {
  const uint64_t seed = tsrl::test::test_seed();
  std::mt19937_64 rng(seed);
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(name(s) + " seed " + std::to_string(seed));
    const Keys k = keys(rng, s);
    // 30 bytes: with a 20-byte MAC, 14 bytes of padding (room for a bad pattern).
    const Bytes plain = tsrl::test::random_data(rng, 30);
    // The empty flaw is a correct record that gets corrupted below; the named flaws are sealed
    // into the record by the model.
    std::vector<std::string> flaws = {""};
    if (is_cbc(s)) flaws = {"", "BADPAD", "BADMAC"};
    for (const std::string& flaw : flaws) {
      const Bytes e = explicit_for(s, rng, 0);
      // Here a missing nonce or IV needs a "-", since a flaw word may follow it on the line.
      std::string line = "seal 23 " + to_hex(plain) + " " + (e.empty() ? "-" : to_hex(e));
      if (!flaw.empty()) line += " " + flaw;
      const std::vector<std::string> out = model(first_line(s, k) + line + "\n");
      ASSERT_EQ(out.size(), 1u);
      const Bytes good = from_hex(out[0]);
      std::vector<Bytes> bad;
      if (flaw.empty()) {
        for (size_t pos : {size_t{0}, size_t{3}, size_t{5}, good.size() / 2, good.size() - 1}) {
          Bytes b = good;
          b[pos] ^= pos == 0 ? 0 : 0x80;  // the type byte is covered by the MAC/AAD
          // Another valid type in place of the sealed 23, so that the MAC or tag has to catch it.
          if (pos == 0) b[0] = kRtHandshake;
          // Flipping the top bit of the high length byte would add 32768 to the length.
          if (pos == 3) continue;  // a length change is a framing error, not a MAC one
          bad.push_back(b);
        }
      } else {
        bad.push_back(good);
      }
      // Every record was sealed as number 0, so each is read by a new layer, on a wire the helper
      // drains after the check.
      for (const Bytes& b : bad) expect_bad_record_mac(b, spec(s, k, RLAYER_DIR_READ), flaw);
    }
  }
}

TEST_F(Tls12Model, CbcRecordsShorterThanABlockOrNotWholeBlocksFailBeforeAnyMac) {
  const Suite& s = kSuites[1];
  std::mt19937_64 rng(1);
  const Keys k = keys(rng, s);
  // A TLS 1.2 record here needs at least 48 bytes: a 16-byte IV, then a 20-byte MAC and padding
  // filling two blocks. 15 is less than the IV, 16 is the IV alone, 20 and 47 are not whole
  // blocks.
  for (size_t len : {size_t{15}, size_t{16}, size_t{47}, size_t{20}}) {
    // Five header bytes; the high length byte is fixed at 0, so len must stay below 256.
    Bytes r = {kRtApplicationData, 3, 3, 0, static_cast<unsigned char>(len)};
    r.resize(5 + len, 0x3c);
    put(r);
    rec::Layer l(spec(s, k, RLAYER_DIR_READ));
    rec::Rec got;
    EXPECT_EQ(rec::read(l.rl, &got), RLAYER_RET_FATAL) << len;
    EXPECT_EQ(rec::last_reason(), SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC) << len;
    ERR_clear_error();
    (void)take();
  }
}

}  // namespace
