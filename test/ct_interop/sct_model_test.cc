// SCTs that the independent model (test/ct/fixtures/sct_model.py over python3-ecdsa) signs
// here, with a log key made for the run, over certificates certtool makes here: each verifies
// under the log store loaded from a log list written for it, its TLS encoding comes back byte
// for byte, and a change to any signed field makes it invalid.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/ct.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

// Makes a CA, three leaf certificates and a log key anew for the test, has the Python model sign
// SCTs over those certificates, and checks the library's SCT parser, encoder, printer and
// validator against them. SetUp runs in a fixed order: CA, leaf certificates, log key, then the
// log list that store_ is loaded from. The test gets an encoding from signed_sct and inspects it
// directly. It then passes the encoding and altered copies of it to validate, which parses its
// input afresh on each call.
const std::string kFixtures = TESSREL_SOURCE_DIR "/test/ct/fixtures/";

class SctModel : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    certtool_ = find_tool("certtool");
    ASSERT_FALSE(certtool_.empty());
    ASSERT_TRUE(certtool({"--generate-privkey", "--key-type=ecdsa", "--curve=secp256r1",
                          "--outfile", file("ca.key")}));
    ASSERT_TRUE(certtool({"--generate-self-signed", "--load-privkey", file("ca.key"), "--template",
                          kFixtures + "ca.tmpl", "--outfile", file("ca.pem")}));
    ASSERT_TRUE(certtool(
        {"--generate-privkey", "--key-type=rsa", "--bits=2048", "--outfile", file("leaf.key")}));
    // The three certificates share the leaf key and the CA and differ in their template, so the
    // key and CA files made above have to exist before this loop.
    for (const char* c : {"leaf", "precert", "embedded"})
      ASSERT_TRUE(certtool({"--generate-certificate", "--load-privkey", file("leaf.key"),
                            "--load-ca-certificate", file("ca.pem"), "--load-ca-privkey",
                            file("ca.key"), "--template", kFixtures + c + ".tmpl", "--outfile",
                            file(std::string(c) + ".pem")}));
    ASSERT_EQ(model({"key", file("log.pem")}).status, 0);
    const ToolResult id = model({"logid", file("log.pem")});
    ASSERT_EQ(id.status, 0);
    // The model prints two whitespace-separated words: the log ID in hex, then the key text that
    // goes unchanged into the log list.
    std::istringstream lines(id.out);
    std::string hex, key;
    lines >> hex >> key;
    log_id_ = from_hex(hex);
    // enabled_logs names the section that follows it, and the description set here is the text the
    // test later looks for in the output of SCT_print.
    dir_.write("logs.cnf", "enabled_logs = run\n[run]\ndescription = Run log\nkey = " + key + "\n");
    store_ = CTLOG_STORE_new();
    ASSERT_EQ(CTLOG_STORE_load_file(store_, file("logs.cnf").c_str()), 1);
  }
  void TearDown() override {
    CTLOG_STORE_free(store_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }

  // A failed run records certtool's output and returns false, so the caller's ASSERT_TRUE stops
  // the set-up at that step.
  bool certtool(std::vector<std::string> args) {
    args.insert(args.begin(), certtool_);
    const ToolResult r = run_tool(args);
    if (r.status != 0) ADD_FAILURE() << "certtool: " << r.out;
    return r.status == 0;
  }

  static ToolResult model(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", kFixtures + "sct_model.py"});
    return run_tool(args);
  }

  static X509* cert(const std::string& path) {
    BIO* in = BIO_new_file(path.c_str(), "r");
    X509* x = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    return x;
  }

  // The model's SCT over the certificate, in TLS encoding.
  Bytes signed_sct(const std::string& entry, uint64_t timestamp, const std::string& ext_hex,
                   const std::string& cert_name) {
    // An empty ext_hex still takes its place in the list, which keeps the certificate path the
    // sixth argument.
    std::vector<std::string> args = {"sct",   file("log.pem"), entry, std::to_string(timestamp),
                                     ext_hex, file(cert_name)};
    // A precertificate entry is signed over a hash of the issuer's public key (RFC 6962), so the
    // model needs the CA certificate too.
    if (entry == "precert") args.push_back(file("ca.pem"));
    const ToolResult r = model(args);
    // EXPECT rather than ASSERT, because gtest's fatal checks need a function that returns void.
    EXPECT_EQ(r.status, 0) << r.out;
    std::istringstream in(r.out);
    std::string hex;
    in >> hex;
    return from_hex(hex);
  }

  // Validates the encoding as an SCT of the source's entry type against the certificate.
  sct_validation_status_t validate(const Bytes& enc, sct_source_t source,
                                   const std::string& cert_name) {
    const unsigned char* p = enc.data();
    SCT* sct = o2i_SCT(nullptr, &p, enc.size());
    // Altered bytes may no longer parse as an SCT. NOT_SET reports that to the caller.
    if (sct == nullptr) return SCT_VALIDATION_STATUS_NOT_SET;
    EXPECT_EQ(SCT_set_source(sct, source), 1);
    CT_POLICY_EVAL_CTX* ctx = CT_POLICY_EVAL_CTX_new();
    X509* c = cert(file(cert_name));
    X509* ca = cert(file("ca.pem"));
    EXPECT_EQ(CT_POLICY_EVAL_CTX_set1_cert(ctx, c), 1);
    EXPECT_EQ(CT_POLICY_EVAL_CTX_set1_issuer(ctx, ca), 1);
    // The set1 calls took their own references, so these two can be released before validation.
    // The store is only lent to the context and stays with the fixture.
    X509_free(c);
    X509_free(ca);
    CT_POLICY_EVAL_CTX_set_shared_CTLOG_STORE(ctx, store_);
    SCT_validate(sct, ctx);
    const sct_validation_status_t status = SCT_get_validation_status(sct);
    CT_POLICY_EVAL_CTX_free(ctx);
    SCT_free(sct);
    return status;
  }

  std::string certtool_;
  TempDir dir_;
  Bytes log_id_;
  // Null until SetUp creates it: TearDown also runs when an ASSERT has stopped SetUp early.
  CTLOG_STORE* store_ = nullptr;
};

TEST_F(SctModel, SctsOfTheModelVerifyAndReEncode) {
  // Now, in milliseconds: within the five minutes a new policy context allows.
  const uint64_t now = static_cast<uint64_t>(time(nullptr)) * 1000 + 123;
  struct Case {
    const char* entry;
    sct_source_t source;
    const char* cert;
    const char* ext;
  };
  // TLS and OCSP delivery both go with the x509 entry, the certificate extension with the precert
  // entry. The extension lengths of 0, 4 and 1 bytes move the signature to different offsets.
  const Case cases[] = {
      {"x509", SCT_SOURCE_TLS_EXTENSION, "leaf.pem", ""},
      {"x509", SCT_SOURCE_OCSP_STAPLED_RESPONSE, "leaf.pem", "00010203"},
      {"precert", SCT_SOURCE_X509V3_EXTENSION, "precert.pem", ""},
      {"precert", SCT_SOURCE_X509V3_EXTENSION, "embedded.pem", "ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " over " + c.cert + " ext " + c.ext);
    const Bytes enc = signed_sct(c.entry, now, c.ext, c.cert);
    // 47 bytes are the fixed part: version 1, log ID 32, timestamp 8, extensions length 2,
    // algorithms 2, signature length 2. Anything beyond that is extensions and signature.
    ASSERT_GT(enc.size(), 47u);
    const unsigned char* p = enc.data();
    SCT* sct = o2i_SCT(nullptr, &p, enc.size());
    ASSERT_NE(sct, nullptr);
    unsigned char* id = nullptr;
    // get0 returns a pointer into the SCT, so id is not freed and must not be used after SCT_free.
    ASSERT_EQ(SCT_get0_log_id(sct, &id), 32u);
    EXPECT_EQ(Bytes(id, id + 32), log_id_);
    EXPECT_EQ(SCT_get_timestamp(sct), now);
    unsigned char* out = nullptr;
    // With out null, i2o_SCT allocates the buffer itself, which is why it is released below.
    const int n = i2o_SCT(sct, &out);
    ASSERT_EQ(n, static_cast<int>(enc.size()));
    EXPECT_EQ(Bytes(out, out + n), enc);
    CRYPTO_free(out, __FILE__, __LINE__);
    BIO* bio = BIO_new(BIO_s_mem());
    SCT_print(sct, bio, 0, store_);
    char* text = nullptr;
    // This hands out the memory BIO's own buffer without a terminating zero, so the string is
    // built with len and before BIO_free.
    const long len = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &text);
    EXPECT_NE(std::string(text, static_cast<size_t>(len)).find("\n    Log       : Run log\n"),
              std::string::npos);
    BIO_free(bio);
    SCT_free(sct);

    EXPECT_EQ(validate(enc, c.source, c.cert), SCT_VALIDATION_STATUS_VALID);
    // Every signed field of the SCT itself: the timestamp, the extensions, the signature.
    for (size_t at : {size_t{33 + 7}, size_t{42}, enc.size() - 1}) {
      // Offset 40 is the last timestamp byte, as the timestamp fills bytes 33 to 40. Offset 42 is
      // the low byte of the extensions length: flipping its lowest bit turns 0 into 1, 4 into 5
      // and 1 into 0, so the fields behind it are read from shifted positions.
      Bytes bad = enc;
      bad[at] ^= 0x01;
      const sct_validation_status_t s = validate(bad, c.source, c.cert);
      // The shifted layout may fail to parse, which gives NOT_SET, or parse and then fail
      // verification, which gives INVALID.
      EXPECT_TRUE(s == SCT_VALIDATION_STATUS_INVALID || s == SCT_VALIDATION_STATUS_NOT_SET)
          << "byte " << at;
    }
    // And the entry type the log signed.
    EXPECT_EQ(validate(enc,
                       c.source == SCT_SOURCE_X509V3_EXTENSION ? SCT_SOURCE_TLS_EXTENSION
                                                               : SCT_SOURCE_X509V3_EXTENSION,
                       c.cert),
              SCT_VALIDATION_STATUS_INVALID);
  }
}

}  // namespace
}  // namespace tsrl::test
