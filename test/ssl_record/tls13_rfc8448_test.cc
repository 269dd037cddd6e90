// TLS 1.3 record protection against the protected records of RFC 8448 section 3 (the simple
// 1-RTT handshake), read at run time: the server's encrypted handshake flight under its
// handshake traffic key, and the client's application data and close_notify alert under its
// application traffic key, each sealed by a write layer and opened by a read layer.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/opener_fixture.h"
#include "support/record_layer.h"
#include "support/vectors.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace rec = tsrl::test::record;

// The fields of one trace entry ("{server}  derive write traffic keys for handshake data").
using Entry = std::map<std::string, Bytes>;

// Section 3's entries by label; a label that repeats keeps its first entry.
std::map<std::string, Entry> section3(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, Entry> out;
  std::string line, label, field, hex;
  bool in3 = false;
  auto flush = [&] {
    if (!label.empty() && !field.empty() && !out[label].count(field))
      out[label][field] = hex.find("(empty)") != std::string::npos ? Bytes{} : from_hex(hex);
    field.clear();
    hex.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("3.  ", 0) == 0) in3 = true;
    if (line.rfind("4.  ", 0) == 0) {
      flush();
      break;
    }
    if (!in3 || line.empty() || line[0] == '#') continue;
    if (line.rfind("   {", 0) == 0) {
      flush();
      label = line.substr(3);
      while (!label.empty() && (label.back() == ':' || label.back() == ' ')) label.pop_back();
      if (out.count(label)) label = label + " (again)";
      continue;
    }
    if (line.rfind("         ", 0) == 0) {
      hex += line;
      continue;
    }
    if (line.rfind("      ", 0) == 0) {
      flush();
      const size_t paren = line.find(" (");
      const size_t colon = line.find("):");
      if (paren == std::string::npos || colon == std::string::npos) continue;
      field = line.substr(6, paren - 6);
      hex = line.substr(colon + 2);
    }
  }
  flush();
  return out;
}

class Rfc8448Records : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    const std::string dir = tsrl::test::vectors_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
    trace_ = section3(dir + "/standards/rfc8448.txt");
    ASSERT_FALSE(trace_.empty());
  }
  void TearDown() override {
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  const Bytes& field(const std::string& label, const std::string& name) {
    static const Bytes none;
    auto e = trace_.find(label);
    EXPECT_NE(e, trace_.end()) << label;
    if (e == trace_.end()) return none;
    auto f = e->second.find(name);
    EXPECT_NE(f, e->second.end()) << label << ": " << name;
    return f == e->second.end() ? none : f->second;
  }
  rec::Spec spec(int dir, int level, const std::string& keys_label, BIO* bio) {
    rec::Spec s;
    s.version = kRlTls13Version;
    s.direction = dir;
    s.level = level;
    s.cipher = "AES-128-GCM";
    s.digest = "SHA256";
    s.taglen = 16;
    s.key = field(keys_label, "key expanded");
    s.iv = field(keys_label, "iv expanded");
    s.transport = bio;
    return s;
  }

  std::map<std::string, Entry> trace_;
};

// Seals the messages as one record of the given type, checks it against the trace's record,
// then opens the trace's record and checks the messages and the inner type.
void both_ways(Rfc8448Records* t, const rec::Spec& wspec, const rec::Spec& rspec,
               const std::vector<std::pair<int, Bytes>>& plain, const std::vector<Bytes>& want) {
  BIO* wbio = wspec.transport;
  {
    rec::Layer w(wspec);
    ASSERT_EQ(w.result, RLAYER_RET_SUCCESS);
    for (size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(rec::write(w.rl, plain[i].first, kRlTls12Version, plain[i].second),
                RLAYER_RET_SUCCESS);
      Bytes got(want[i].size() + 64);
      const int n = BIO_read(wbio, got.data(), static_cast<int>(got.size()));
      ASSERT_GT(n, 0);
      got.resize(static_cast<size_t>(n));
      EXPECT_EQ(to_hex(got), to_hex(want[i])) << "record " << i;
    }
  }
  BIO* rbio = rspec.transport;
  for (const Bytes& w : want)
    ASSERT_EQ(BIO_write(rbio, w.data(), static_cast<int>(w.size())), static_cast<int>(w.size()));
  rec::Layer r(rspec);
  ASSERT_EQ(r.result, RLAYER_RET_SUCCESS);
  for (size_t i = 0; i < plain.size(); ++i) {
    rec::Rec got;
    ASSERT_EQ(rec::read(r.rl, &got), RLAYER_RET_SUCCESS) << "record " << i;
    EXPECT_EQ(got.type, plain[i].first);
    EXPECT_EQ(to_hex(got.data), to_hex(plain[i].second));
  }
  (void)t;
}

TEST_F(Rfc8448Records, ServerHandshakeFlightUnderHandshakeKeys) {
  const std::string keys = "{server}  derive write traffic keys for handshake data";
  Bytes flight;
  for (const char* m : {"EncryptedExtensions", "Certificate", "CertificateVerify", "Finished"}) {
    const std::string label = std::string("{server}  construct ") + (m[0] == 'E' ? "an " : "a ") +
                              m + " handshake message";
    const Bytes& b = field(label, m);
    flight.insert(flight.end(), b.begin(), b.end());
  }
  ASSERT_EQ(flight.size(), 657u);
  const Bytes& record = field("{server}  send handshake record (again)", "complete record");
  ASSERT_EQ(record.size(), 679u);
  BIO* wbio = BIO_new(BIO_s_mem());
  BIO* rbio = BIO_new(BIO_s_mem());
  rec::Spec w = spec(RLAYER_DIR_WRITE, RLAYER_LEVEL_HANDSHAKE, keys, wbio);
  rec::Spec r = spec(RLAYER_DIR_READ, RLAYER_LEVEL_HANDSHAKE, keys, rbio);
  r.role = 0;
  both_ways(this, w, r, {{kRtHandshake, flight}}, {record});
  BIO_free(wbio);
  BIO_free(rbio);
}

TEST_F(Rfc8448Records, ClientApplicationDataThenCloseNotify) {
  const std::string keys = "{client}  derive write traffic keys for application data";
  // Section 3's application data: the 50 bytes 00 01 .. 31.
  Bytes data(50);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  const Bytes& app = field("{client}  send application_data record", "complete record");
  const Bytes& alert = field("{client}  send alert record", "complete record");
  BIO* wbio = BIO_new(BIO_s_mem());
  BIO* rbio = BIO_new(BIO_s_mem());
  rec::Spec w = spec(RLAYER_DIR_WRITE, RLAYER_LEVEL_APPLICATION, keys, wbio);
  rec::Spec r = spec(RLAYER_DIR_READ, RLAYER_LEVEL_APPLICATION, keys, rbio);
  r.role = 1;
  // The second record's nonce is the IV with sequence number 1 in its last bytes.
  both_ways(this, w, r, {{kRtApplicationData, data}, {kRtAlert, from_hex("0100")}}, {app, alert});
  BIO_free(wbio);
  BIO_free(rbio);
}

TEST_F(Rfc8448Records, AnyCorruptedByteFailsWithBadRecordMac) {
  const std::string keys = "{server}  derive write traffic keys for application data";
  const Bytes& good = field("{server}  send application_data record", "complete record");
  ASSERT_EQ(good.size(), 72u);
  // Header bytes are the additional data, so every byte from the length on counts.
  for (size_t pos : {size_t{5}, size_t{30}, good.size() - 17, good.size() - 1}) {
    Bytes bad = good;
    bad[pos] ^= 0x01;
    BIO* rbio = BIO_new(BIO_s_mem());
    ASSERT_EQ(BIO_write(rbio, bad.data(), static_cast<int>(bad.size())),
              static_cast<int>(bad.size()));
    {
      rec::Layer r(spec(RLAYER_DIR_READ, RLAYER_LEVEL_APPLICATION, keys, rbio));
      ASSERT_EQ(r.result, RLAYER_RET_SUCCESS);
      rec::Rec got;
      EXPECT_EQ(rec::read(r.rl, &got), RLAYER_RET_FATAL) << pos;
      EXPECT_EQ(rec::last_reason(), SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC) << pos;
      EXPECT_EQ(tls_record_method.get_alert_code(r.rl), kRlAdBadRecordMac);
    }
    ERR_clear_error();
    BIO_free(rbio);
  }
}

}  // namespace
