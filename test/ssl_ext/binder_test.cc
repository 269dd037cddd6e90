// The TLS 1.3 PSK binder against the resumed handshake of RFC 8448 section 4 (read at run time
// from the shared vectors): the traced ClientHello ends in its binder, computed with the
// resumption PSK of the section 3 handshake over the message up to the binders list.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "ext_fixture.h"
#include "ssl/ssl_session.h"
#include "support/hex.h"
#include "support/vectors.h"
#include "tessrel/evp.h"
#include "tessrel/ssl_reasons.h"

namespace {

using tsrl::test::Bytes;

// One hex field of an entry of a numbered section of the trace ("4.  Resumed ..."): the lines
// of an entry start 3 spaces in with its title, its fields 6 in, continuations 9 in.
std::optional<Bytes> trace_field(const std::string& path, int section, const std::string& title,
                                 const std::string& field) {
  std::ifstream in(path);
  int current = 0;
  bool in_entry = false;
  std::string hex;
  bool collecting = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == '=') continue;
    const bool field_line = line.rfind("      ", 0) == 0 && line.rfind("         ", 0) != 0;
    if (collecting && (line.rfind("         ", 0) != 0)) return tsrl::test::from_hex(hex);
    if (collecting) {
      hex += line;
      continue;
    }
    if (line[0] >= '1' && line[0] <= '9' && line.find(".  ") != std::string::npos) {
      current = std::stoi(line);
      continue;
    }
    if (line.rfind("   {", 0) == 0) {
      in_entry = current == section && line.substr(3).rfind(title, 0) == 0;
      continue;
    }
    if (in_entry && field_line && line.substr(6).rfind(field + " (", 0) == 0) {
      hex = line.substr(line.find(':') + 1);
      collecting = true;
    }
  }
  if (collecting) return tsrl::test::from_hex(hex);
  return std::nullopt;
}

class Rfc8448Binder : public tsrl::test::ExtTest {
 protected:
  void SetUp() override {
    ExtTest::SetUp();
    const std::string dir = tsrl::test::vectors_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
    const std::string path = dir + "/standards/rfc8448.txt";
    auto psk = trace_field(path, 3, "{server}  generate resumption secret", "expanded");
    auto hello = trace_field(path, 4, "{client}  send handshake record", "payload");
    auto early = trace_field(path, 4, "{client}  extract secret \"early\"", "secret");
    ASSERT_TRUE(psk && hello && early) << path;
    ASSERT_EQ(hello->size(), 512u);
    psk_ = *psk;
    hello_ = *hello;
    early_ = *early;
    sess_ = SSL_SESSION_new();
    ASSERT_NE(sess_, nullptr);
    ASSERT_TRUE(SSL_SESSION_set1_master_key(sess_, psk_.data(), psk_.size()));
  }
  void TearDown() override {
    SSL_SESSION_free(sess_);
    ExtTest::TearDown();
  }
  // The binders list is the last 35 bytes: its 2-byte length, one 1-byte length, 32 bytes.
  size_t binder_offset() const { return hello_.size() - 35; }
  const unsigned char* traced_binder() const { return hello_.data() + hello_.size() - 32; }

  Bytes psk_, hello_, early_;
  SSL_SESSION* sess_ = nullptr;
};

TEST_F(Rfc8448Binder, AClientComputesTheTracedBinder) {
  unsigned char binder[32] = {};
  ASSERT_EQ(tls_psk_do_binder(conn(), EVP_sha256(), hello_.data(), binder_offset(), nullptr, binder,
                              sess_, 1, 0),
            1);
  EXPECT_EQ(tsrl::test::to_hex(binder, 32), tsrl::test::to_hex(traced_binder(), 32));
  // A resumption PSK's early secret is the connection's, as the trace's key schedule has it.
  EXPECT_EQ(tsrl::test::to_hex(conn()->early_secret, 32), tsrl::test::to_hex(early_));
}

class Rfc8448ServerBinder : public Rfc8448Binder {
 protected:
  void SetUp() override {
    server_ = true;
    Rfc8448Binder::SetUp();
  }
};

TEST_F(Rfc8448ServerBinder, AServerVerifiesItAndRefusesAnyOtherOne) {
  EXPECT_EQ(tls_psk_do_binder(conn(), EVP_sha256(), hello_.data(), binder_offset(), traced_binder(),
                              nullptr, sess_, 0, 0),
            1);
  // A change before the binders, or in the binder itself.
  for (size_t at : {size_t{10}, binder_offset() - 1, hello_.size() - 1}) {
    Bytes changed = hello_;
    changed[at] ^= 0x01;
    ERR_clear_error();
    tsrl_statem_clear(conn());
    EXPECT_EQ(tls_psk_do_binder(conn(), EVP_sha256(), changed.data(), binder_offset(),
                                changed.data() + changed.size() - 32, nullptr, sess_, 0, 0),
              0)
        << at;
    EXPECT_TRUE(failed_with(TSRL_AD_DECRYPT_ERROR, SSL_R_BINDER_DOES_NOT_VERIFY)) << at;
  }
}

}  // namespace
