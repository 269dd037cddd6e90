// Server info: records of both versions from memory and PEM files into the current slot, the
// refusals, the extensions they register, and what the registered callbacks send.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ssl/ssl_serverinfo.h"
#include "ssl_cert/cert_support.h"
#include "support/err_peek.h"

namespace {

using tsrl::test::cert_data;
using tsrl::test::last_reason;
using Bytes = std::vector<unsigned char>;

// One PEM block of the given name over the given bytes (base64 in one line).
std::string pem_block(const std::string& name, const Bytes& data) {
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < data.size(); i += 3) {
    const uint32_t n = (uint32_t{data[i]} << 16) |
                       (i + 1 < data.size() ? uint32_t{data[i + 1]} << 8 : 0) |
                       (i + 2 < data.size() ? uint32_t{data[i + 2]} : 0);
    b64 += kB64[(n >> 18) & 63];
    b64 += kB64[(n >> 12) & 63];
    b64 += i + 1 < data.size() ? kB64[(n >> 6) & 63] : '=';
    b64 += i + 2 < data.size() ? kB64[n & 63] : '=';
  }
  return "-----BEGIN " + name + "-----\n" + b64 + "\n-----END " + name + "-----\n";
}

class Serverinfo : public tsrl::test::SslCertTest {
 protected:
  void SetUp() override {
    SslCertTest::SetUp();
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert_data("rsa_chain.pem").c_str()), 1);
  }
  void TearDown() override {
    for (const auto& p : scratch_) std::remove(p.c_str());
    SslCertTest::TearDown();
  }
  std::string scratch(const std::string& text) {
    // Named after the test: ctest runs the tests of this fixture side by side.
    const std::string path = std::string(TESSREL_BINARY_DIR) + "/ssl_cert_serverinfo_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                             std::to_string(scratch_.size()) + ".pem";
    std::ofstream(path, std::ios::binary) << text;
    scratch_.push_back(path);
    return path;
  }
  Bytes stored() const {
    const CERT_PKEY* cpk = ctx_->cert->key;
    if (cpk->serverinfo == nullptr) return {};
    return Bytes(cpk->serverinfo, cpk->serverinfo + cpk->serverinfo_length);
  }
  std::vector<std::string> scratch_;
};

TEST_F(Serverinfo, VersionOneRecordsAreStoredInVersionTwoForm) {
  const Bytes v1 = {0x12, 0x34, 0x00, 0x00};
  ASSERT_EQ(SSL_CTX_use_serverinfo(ctx_, v1.data(), v1.size()), 1);
  EXPECT_EQ(stored(), (Bytes{0x00, 0x00, 0x01, 0xD0, 0x12, 0x34, 0x00, 0x00}));
  ASSERT_EQ(ctx_->cert->custext.meths_count, 1u);
  EXPECT_EQ(ctx_->cert->custext.meths[0].ext_type, 0x1234);
  EXPECT_EQ(ctx_->cert->custext.meths[0].role, ENDPOINT_SERVER);
}

TEST_F(Serverinfo, BuffersThatDoNotParseAreRefused) {
  struct Case {
    unsigned version;
    Bytes data;
  };
  const Case cases[] = {
      {1, {0x12, 0x34, 0x00, 0x00, 0x00}},                    // one byte left over
      {1, {0x12, 0x34, 0x00, 0x02, 0xAA}},                    // data runs past the end
      {2, {0x00, 0x00, 0x01, 0xD0, 0x12, 0x34, 0x00}},        // header cut short
      {3, {0x00, 0x00, 0x01, 0xD0, 0x12, 0x34, 0x00, 0x00}},  // no such version
      {1, {0x00, 0x10, 0x00, 0x00}},                          // ALPN is the library's own
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.data.size());
    ERR_clear_error();
    EXPECT_EQ(SSL_CTX_use_serverinfo_ex(ctx_, t.version, t.data.data(), t.data.size()), 0);
    EXPECT_EQ(last_reason(), SSL_R_INVALID_SERVERINFO_DATA);
  }
  EXPECT_EQ(SSL_CTX_use_serverinfo_ex(ctx_, 2, nullptr, 4), 0);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
  const Bytes good = {0x12, 0x34, 0x00, 0x00};
  EXPECT_EQ(SSL_CTX_use_serverinfo(ctx_, good.data(), 0), 0);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);

  // The type is registered once: a second call for it keeps its bytes but fails.
  ASSERT_EQ(SSL_CTX_use_serverinfo(ctx_, good.data(), good.size()), 1);
  EXPECT_EQ(SSL_CTX_use_serverinfo(ctx_, good.data(), good.size()), 0);
  EXPECT_EQ(last_reason(), SSL_R_INVALID_SERVERINFO_DATA);
}

TEST_F(Serverinfo, FilesOfBothVersions) {
  const Bytes v1 = {0x12, 0x34, 0x00, 0x02, 0xAB, 0xCD};
  const Bytes v2 = {0x00, 0x00, 0x10, 0x00, 0x56, 0x78, 0x00, 0x01, 0xEF};
  const std::string path =
      scratch(pem_block("SERVERINFO FOR one", v1) + pem_block("SERVERINFOV2 FOR two", v2));
  ASSERT_EQ(SSL_CTX_use_serverinfo_file(ctx_, path.c_str()), 1);
  Bytes want = {0x00, 0x00, 0x01, 0xD0};
  want.insert(want.end(), v1.begin(), v1.end());
  want.insert(want.end(), v2.begin(), v2.end());
  EXPECT_EQ(stored(), want);
  ASSERT_EQ(ctx_->cert->custext.meths_count, 2u);
  // The version-2 record with its own context is registered for both roles with that context.
  EXPECT_EQ(ctx_->cert->custext.meths[1].ext_type, 0x5678);
  EXPECT_EQ(ctx_->cert->custext.meths[1].context, 0x1000u);
  EXPECT_EQ(ctx_->cert->custext.meths[1].role, ENDPOINT_BOTH);
}

TEST_F(Serverinfo, FileRefusals) {
  const Bytes v1 = {0x12, 0x34, 0x00, 0x00};
  struct Case {
    std::string text;
    int reason;
  };
  const Case cases[] = {
      {"", SSL_R_NO_PEM_EXTENSIONS},
      {pem_block("SERVERINFO FOR", v1), SSL_R_PEM_NAME_TOO_SHORT},
      {pem_block("SERVERINFOV2 FOR", v1), SSL_R_PEM_NAME_TOO_SHORT},
      {pem_block("SERVERINFOV3 FOR xyz", v1), SSL_R_PEM_NAME_BAD_PREFIX},
      {pem_block("SERVERINFO FOR x", {0x12, 0x34, 0x00, 0x01}), SSL_R_BAD_DATA},
      {pem_block("SERVERINFOV2 FOR x", {0, 0, 1, 0xD0, 0x12, 0x34, 0x00, 0x02, 0xAA}),
       SSL_R_BAD_DATA},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.reason);
    ERR_clear_error();
    EXPECT_EQ(SSL_CTX_use_serverinfo_file(ctx_, scratch(t.text).c_str()), 0);
    EXPECT_EQ(last_reason(), t.reason);
    EXPECT_TRUE(stored().empty());
  }
  EXPECT_EQ(SSL_CTX_use_serverinfo_file(ctx_, nullptr), 0);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
}

// Reading stops at a damaged block: only the clean end of the file counts as success, so the
// good blocks before it are not stored either.
TEST_F(Serverinfo, ADamagedBlockAfterGoodOnesFailsTheFile) {
  const Bytes a = {0x12, 0x34, 0x00, 0x00};
  const Bytes b = {0x12, 0x35, 0x00, 0x00};
  std::string damaged = pem_block("SERVERINFO FOR c", {0x12, 0x36, 0x00, 0x00});
  damaged.erase(damaged.find("-----END"));  // no end line
  const std::string path =
      scratch(pem_block("SERVERINFO FOR a", a) + pem_block("SERVERINFO FOR b", b) + damaged);
  EXPECT_EQ(SSL_CTX_use_serverinfo_file(ctx_, path.c_str()), 0);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(ctx_->cert->custext.meths_count, 0u);
}

TEST_F(Serverinfo, TheRegisteredCallbacksSendTheChosenSlotsRecords) {
  const Bytes v1 = {0x12, 0x34, 0x00, 0x02, 0xAB, 0xCD, 0x22, 0x22, 0x00, 0x00};
  ASSERT_EQ(SSL_CTX_use_serverinfo(ctx_, v1.data(), v1.size()), 1);
  // Each version-1 record gets its context word, not only the first.
  EXPECT_EQ(stored(), (Bytes{0, 0, 1, 0xD0, 0x12, 0x34, 0x00, 0x02, 0xAB, 0xCD, 0, 0, 1, 0xD0, 0x22,
                             0x22, 0x00, 0x00}));
  SSL* s = SSL_new(ctx_);
  ASSERT_NE(s, nullptr);
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  const custom_ext_method& m = sc->cert->custext.meths[0];
  const unsigned char* out = nullptr;
  size_t outlen = 0;
  int al = 0;
  // No slot chosen yet: nothing to send.
  EXPECT_EQ(m.add_cb(s, 0x1234, SSL_EXT_CLIENT_HELLO, &out, &outlen, nullptr, 0, &al, m.add_arg),
            0);
  const unsigned char* info = nullptr;
  size_t info_len = 7;
  EXPECT_EQ(ssl_get_server_cert_serverinfo(sc, &info, &info_len), 0);
  EXPECT_EQ(info_len, 0u);

  sc->s3.cert = sc->cert->key;
  ASSERT_EQ(m.add_cb(s, 0x1234, SSL_EXT_CLIENT_HELLO, &out, &outlen, nullptr, 0, &al, m.add_arg),
            1);
  EXPECT_EQ(Bytes(out, out + outlen), (Bytes{0xAB, 0xCD}));
  const custom_ext_method& empty = sc->cert->custext.meths[1];
  ASSERT_EQ(
      empty.add_cb(s, 0x2222, SSL_EXT_CLIENT_HELLO, &out, &outlen, nullptr, 0, &al, empty.add_arg),
      1);
  EXPECT_EQ(outlen, 0u);
  // The client's extension must be empty.
  const unsigned char body = 1;
  EXPECT_EQ(m.parse_cb(s, 0x1234, SSL_EXT_CLIENT_HELLO, &body, 1, nullptr, 0, &al, m.parse_arg), 0);
  EXPECT_EQ(al, 50);
  EXPECT_EQ(m.parse_cb(s, 0x1234, SSL_EXT_CLIENT_HELLO, &body, 0, nullptr, 0, &al, m.parse_arg), 1);

  // Damaged stored data aborts the handshake with internal_error.
  sc->s3.cert->serverinfo_length = 5;
  EXPECT_EQ(m.add_cb(s, 0x1234, SSL_EXT_CLIENT_HELLO, &out, &outlen, nullptr, 0, &al, m.add_arg),
            -1);
  EXPECT_EQ(al, 80);
  sc->s3.cert->serverinfo_length = static_cast<uint32_t>(v1.size() + 4);
  SSL_free(s);
}

TEST_F(Serverinfo, Tls13CertificateExtensionsGoWithTheLeafOnly) {
  const Bytes v2 = {0x00, 0x00, 0x10, 0x00, 0x56, 0x78, 0x00, 0x01, 0xEF};
  ASSERT_EQ(SSL_CTX_use_serverinfo_ex(ctx_, 2, v2.data(), v2.size()), 1);
  SSL* s = SSL_new(ctx_);
  ASSERT_NE(s, nullptr);
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  sc->s3.cert = sc->cert->key;
  const custom_ext_method& m = sc->cert->custext.meths[0];
  const unsigned char* out = nullptr;
  size_t outlen = 0;
  int al = 0;
  EXPECT_EQ(m.add_cb(s, 0x5678, 0x1000, &out, &outlen, nullptr, 1, &al, m.add_arg), 0);
  ASSERT_EQ(m.add_cb(s, 0x5678, 0x1000, &out, &outlen, nullptr, 0, &al, m.add_arg), 1);
  EXPECT_EQ(Bytes(out, out + outlen), Bytes{0xEF});
  SSL_free(s);
}

}  // namespace
