// The fixture of the record-model suites: a memory wire between our record layers and an
// independent model run under python3, the model's answers one line each, and the check that a
// read layer gives back, in order, the records the model sealed.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/record_layer.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace tsrl::test {

class RecordModelTest : public OpenerTest {
 protected:
  struct Keys {
    Bytes key, iv, mac;
  };

  void SetUp() override {
    OpenerTest::SetUp();
    wire_ = BIO_new(BIO_s_mem());
  }
  void TearDown() override {
    BIO_free(wire_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  static Keys keys(std::mt19937_64& rng, size_t keylen, size_t ivlen, size_t maclen) {
    return {random_data(rng, keylen), random_data(rng, ivlen), random_data(rng, maclen)};
  }
  // A hex field of the model's input, "-" for none.
  static std::string field(const Bytes& b) { return b.empty() ? std::string("-") : to_hex(b); }
  // The model's answer lines to the input.
  static std::vector<std::string> model(const char* script, const std::string& input) {
    const ToolResult r = run_tool({TSRL_PEER_PYTHON, script}, input);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
  void put(const Bytes& b) { (void)BIO_write(wire_, b.data(), static_cast<int>(b.size())); }
  Bytes take() {
    Bytes out(static_cast<size_t>(BIO_pending(wire_)));
    if (!out.empty()) (void)BIO_read(wire_, out.data(), static_cast<int>(out.size()));
    return out;
  }
  // The model's records go on the wire and the read layer gives back each record sent, with its
  // type (and the version, when one is given), counting one sequence number a record.
  void expect_read_back(const std::vector<std::string>& records,
                        const std::vector<std::pair<int, Bytes>>& sent, const record::Spec& spec,
                        int version = 0) {
    ASSERT_EQ(records.size(), sent.size());
    for (const std::string& r : records) put(from_hex(r));
    record::Layer l(spec);
    ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
    for (size_t i = 0; i < sent.size(); ++i) {
      record::Rec got;
      ASSERT_EQ(record::read(l.rl, &got), RLAYER_RET_SUCCESS) << i;
      EXPECT_EQ(got.type, sent[i].first) << i;
      if (version != 0) {
        EXPECT_EQ(got.version, version) << i;
      }
      EXPECT_EQ(to_hex(got.data), to_hex(sent[i].second)) << i;
    }
    EXPECT_EQ(l.rl->sequence[7], sent.size());
  }
  // A record the read layer must refuse as bad_record_mac.
  void expect_bad_record_mac(const Bytes& record, const record::Spec& spec,
                             const std::string& what) {
    put(record);
    record::Layer l(spec);
    ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
    record::Rec got;
    EXPECT_EQ(record::read(l.rl, &got), RLAYER_RET_FATAL) << what;
    EXPECT_EQ(record::last_reason(), SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC) << what;
    EXPECT_EQ(tls_record_method.get_alert_code(l.rl), kRlAdBadRecordMac) << what;
    ERR_clear_error();
    (void)take();
  }

  BIO* wire_ = nullptr;
};

}  // namespace tsrl::test
