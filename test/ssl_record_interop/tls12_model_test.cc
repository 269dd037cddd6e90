// TLS 1.0-1.2 records against an independent model over python3-pycryptodome, both ways: the
// model seals and the read layer opens, the write layer seals and the model opens. CBC with
// MAC-then-encrypt (TLS 1.0 with its chained IV, TLS 1.2 with explicit IVs) and with
// encrypt-then-MAC, AES-GCM with explicit nonces and ChaCha20-Poly1305, over sequences of
// records of random lengths (the seed is logged). A record corrupted anywhere, with bad
// padding or a bad MAC, fails with bad_record_mac the same way.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/record_layer.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace rec = tsrl::test::record;

struct Suite {
  const char* model;  // the model's suite name
  const char* cipher;
  const char* digest;
  int version;
  int etm;
  size_t keylen, ivlen, maclen, taglen;
};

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

std::string name(const Suite& s) {
  return std::string(s.cipher) + "/" + s.digest + "/" + std::to_string(s.version) +
         (s.etm ? "/etm" : "");
}

bool is_cbc(const Suite& s) { return std::string(s.model).rfind("cbc", 0) == 0; }

class Tls12Model : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    wire_ = BIO_new(BIO_s_mem());
  }
  void TearDown() override {
    BIO_free(wire_);
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }

  struct Keys {
    Bytes key, iv, mac;
  };
  Keys keys(std::mt19937_64& rng, const Suite& s) {
    return {tsrl::test::random_data(rng, s.keylen), tsrl::test::random_data(rng, s.ivlen),
            tsrl::test::random_data(rng, s.maclen)};
  }
  std::string first_line(const Suite& s, const Keys& k) {
    char v[8];
    std::snprintf(v, sizeof v, "%04x", s.version);
    auto h = [](const Bytes& b) { return b.empty() ? std::string("-") : to_hex(b); };
    return std::string(s.model) + " " + v + " " + (s.etm ? "1" : "0") + " " + h(k.key) + " " +
           h(k.iv) + " " + h(k.mac) + "\n";
  }
  std::vector<std::string> model(const std::string& input) {
    const tsrl::test::ToolResult r =
        tsrl::test::run_tool({TSRL_PEER_PYTHON, TSRL_RECORD_MODEL}, input);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
  rec::Spec spec(const Suite& s, const Keys& k, int dir) {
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
    sp.use_etm = s.etm ? 1 : -1;
    sp.transport = wire_;
    // The empty prefix record of TLS 1.0 is tested on its own.
    sp.options = kRlOptNoEmptyFragments;
    return sp;
  }
  void put(const Bytes& b) { (void)BIO_write(wire_, b.data(), static_cast<int>(b.size())); }
  Bytes take() {
    Bytes out(static_cast<size_t>(BIO_pending(wire_)));
    if (!out.empty()) (void)BIO_read(wire_, out.data(), static_cast<int>(out.size()));
    return out;
  }

  BIO* wire_ = nullptr;
};

Bytes explicit_for(const Suite& s, std::mt19937_64& rng, uint64_t seq) {
  if (std::string(s.model) == "gcm") {
    Bytes e(8);
    for (int i = 0; i < 8; ++i)
      e[static_cast<size_t>(i)] = static_cast<unsigned char>(seq >> (56 - 8 * i));
    return e;
  }
  if (is_cbc(s) && s.version >= kRlTls11Version) return tsrl::test::random_data(rng, 16);
  return {};
}

TEST_F(Tls12Model, ModelSealsReadLayerOpens) {
  const uint64_t seed = tsrl::test::test_seed();
  std::mt19937_64 rng(seed);
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(name(s) + " seed " + std::to_string(seed));
    const Keys k = keys(rng, s);
    std::string input = first_line(s, k);
    std::vector<std::pair<int, Bytes>> sent;
    const size_t lengths[] = {0, 1, 15, 16, 17, 255, 256, 1000, 16384};
    for (size_t i = 0; i < 12; ++i) {
      const size_t len = i < 9 ? lengths[i] : rng() % 3000;
      const int type = i % 3 == 2 ? kRtHandshake : kRtApplicationData;
      sent.push_back({type, tsrl::test::random_data(rng, len)});
      const Bytes e = explicit_for(s, rng, i);
      input += "seal " + std::to_string(type) + " " + (len ? to_hex(sent.back().second) : "-") +
               (e.empty() ? "" : " " + to_hex(e)) + "\n";
    }
    const std::vector<std::string> records = model(input);
    ASSERT_EQ(records.size(), sent.size());
    for (const std::string& r : records) put(from_hex(r));
    rec::Layer l(spec(s, k, RLAYER_DIR_READ));
    ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
    for (size_t i = 0; i < sent.size(); ++i) {
      rec::Rec got;
      ASSERT_EQ(rec::read(l.rl, &got), RLAYER_RET_SUCCESS) << i;
      EXPECT_EQ(got.type, sent[i].first) << i;
      EXPECT_EQ(to_hex(got.data), to_hex(sent[i].second)) << i;
    }
    EXPECT_EQ(l.rl->sequence[7], sent.size());
  }
}

TEST_F(Tls12Model, WriteLayerSealsModelOpens) {
  const uint64_t seed = tsrl::test::test_seed();
  std::mt19937_64 rng(seed);
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(name(s) + " seed " + std::to_string(seed));
    const Keys k = keys(rng, s);
    rec::Layer l(spec(s, k, RLAYER_DIR_WRITE));
    ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
    std::string input = first_line(s, k);
    std::vector<Bytes> sent;
    for (size_t i = 0; i < 10; ++i) {
      const size_t len = i == 0 ? 0 : (i == 1 ? 16384 : rng() % 3000);
      sent.push_back(tsrl::test::random_data(rng, len));
      ASSERT_EQ(rec::write(l.rl, kRtApplicationData, static_cast<unsigned>(s.version), sent.back()),
                RLAYER_RET_SUCCESS);
      input += "open " + to_hex(take()) + "\n";
    }
    const std::vector<std::string> opened = model(input);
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
    std::vector<std::string> flaws = {""};
    if (is_cbc(s)) flaws = {"", "BADPAD", "BADMAC"};
    for (const std::string& flaw : flaws) {
      const Bytes e = explicit_for(s, rng, 0);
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
          if (pos == 0) b[0] = kRtHandshake;
          if (pos == 3) continue;  // a length change is a framing error, not a MAC one
          bad.push_back(b);
        }
      } else {
        bad.push_back(good);
      }
      for (const Bytes& b : bad) {
        put(b);
        rec::Layer l(spec(s, k, RLAYER_DIR_READ));
        rec::Rec got;
        EXPECT_EQ(rec::read(l.rl, &got), RLAYER_RET_FATAL) << flaw;
        EXPECT_EQ(rec::last_reason(), SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC) << flaw;
        EXPECT_EQ(tls_record_method.get_alert_code(l.rl), kRlAdBadRecordMac) << flaw;
        ERR_clear_error();
        (void)take();
      }
    }
  }
}

TEST_F(Tls12Model, CbcRecordsShorterThanABlockOrNotWholeBlocksFailBeforeAnyMac) {
  const Suite& s = kSuites[1];
  std::mt19937_64 rng(1);
  const Keys k = keys(rng, s);
  for (size_t len : {size_t{15}, size_t{16}, size_t{47}, size_t{20}}) {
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
