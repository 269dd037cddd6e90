// Time-stamp requests, TSTInfo and responses exchanged with asn1crypto's tsp module and
// pyasn1-modules' rfc3161: both read what we encode, field by field (our signed responses
// included), we read what asn1crypto builds and encode it again to the same bytes, and we verify
// or refuse the tokens an authority of the peers' own signs in answer to our request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/peer_tool.h"
#include "tessrel/err.h"
#include "ts/ts_fixture.h"

namespace tsrl::test::ts {
namespace {

// The peers' side of the tests. The script is run in three modes: read prints the fields of a DER
// file, make writes a structure of its own, and token answers a request.
const char* const kView = TESSREL_SOURCE_DIR "/test/ts_interop/ts_view.py";

// Encodes in two passes: with a null output i2d only returns the length, then it writes into a
// string of that size. A failed encoding gives an empty string. The second pass gets a separate
// pointer because i2d moves it past the bytes written.
template <typename T>
std::string encode(T* a, int (*i2d)(const T*, unsigned char**)) {
  const int n = i2d(a, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d(a, &p);
  return out;
}

class TsInteropTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // The input goes to a file named after the kind, so a second read of the same kind in one test
  // overwrites the first. A failed run is recorded with the script's output, which is returned all
  // the same for the caller to compare.
  std::string read(const std::string& kind, const std::string& der) {
    const ToolResult r =
        run_tool({"/usr/bin/python3", kView, "read", kind, dir_.write(kind + ".der", der)});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  // A fatal assertion cannot be used in a function that returns a value, so a failed run is only
  // recorded here. Callers therefore check for an empty result before they decode it.
  std::string make(const std::string& kind) {
    const std::string path = dir_.path() + "/made_" + kind + ".der";
    const ToolResult r = run_tool({"/usr/bin/python3", kView, "make", kind, path});
    EXPECT_EQ(r.status, 0) << r.out;
    return read_file(path);
  }
  TempDir dir_;
};

// The 32 bytes 00 to 1f in hexadecimal, which is how the peers print the message imprint() puts
// in.
const char kMessageHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST_F(TsInteropTest, PeersReadOurRequest) {
  TsPtr<TS_REQ> req(TS_REQ_new());
  TsPtr<TS_MSG_IMPRINT> m = imprint();
  TsPtr<ASN1_OBJECT> policy(OBJ_txt2obj("1.3.6.1.4.1.99.1", 1));
  // The peers print this in decimal: 0x7FEDCBA9 is 2146290601.
  TsPtr<ASN1_INTEGER> nonce = integer(0x7FEDCBA9);
  ASSERT_TRUE(req && m && policy && nonce);
  ASSERT_EQ(TS_REQ_set_version(req.get(), 1), 1);
  ASSERT_EQ(TS_REQ_set_msg_imprint(req.get(), m.get()), 1);
  ASSERT_EQ(TS_REQ_set_policy_id(req.get(), policy.get()), 1);
  ASSERT_EQ(TS_REQ_set_nonce(req.get(), nonce.get()), 1);
  ASSERT_EQ(TS_REQ_set_cert_req(req.get(), 1), 1);
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  // The value is a DER NULL, 05 00. Its second byte is zero, so the length has to be given as 2
  // and cannot be left to strlen.
  ASSERT_EQ(ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>("\x05\x00"), 2), 1);
  TsPtr<ASN1_OBJECT> oid(OBJ_txt2obj("1.3.6.1.4.1.99.7", 1));
  // The extension holds its own copy of value, so value is freed straight away. The 1 marks it
  // critical, which the peers show as True beside the OID.
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 1, value);
  ASN1_OCTET_STRING_free(value);
  ASSERT_NE(ext, nullptr);
  // The -1 appends the extension. The request keeps a copy, so ext is still ours to free.
  ASSERT_EQ(TS_REQ_add_ext(req.get(), ext, -1), 1);
  X509_EXTENSION_free(ext);
  EXPECT_EQ(read("req", encode(req.get(), i2d_TS_REQ)),
            std::string("version: v1\nhash: sha256\nmessage: ") + kMessageHex +
                "\npolicy: 1.3.6.1.4.1.99.1\nnonce: 2146290601\ncert_req: True\n"
                "extensions: [('1.3.6.1.4.1.99.7', True)]\npyasn1: True\n");
}

TEST_F(TsInteropTest, PeersReadOurTstInfo) {
  struct Case {
    bool ordering;
    long millis;  // 0: absent
    const char* accuracy;
  };
  // The accuracy tuple is seconds, millis, micros. Micros are never set, so they read None in both
  // rows; millis of 0 means absent and reads None too.
  const Case cases[] = {{true, 250, "(1, 250, None)"}, {false, 0, "(1, None, None)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accuracy);
    TsPtr<TS_TST_INFO> tst(TS_TST_INFO_new());
    TsPtr<TS_MSG_IMPRINT> m = imprint();
    TsPtr<ASN1_OBJECT> policy(OBJ_txt2obj("1.3.6.1.4.1.99.1", 1));
    // The nonce is negative so that the sign of an INTEGER is seen to survive the encoding.
    TsPtr<ASN1_INTEGER> serial = integer(1234567), nonce = integer(-5), one = integer(1);
    TsPtr<ASN1_INTEGER> millis = integer(c.millis);
    TsPtr<ASN1_STRING> when(ASN1_GENERALIZEDTIME_new());
    TsPtr<TS_ACCURACY> acc(TS_ACCURACY_new());
    ASSERT_TRUE(tst && m && policy && serial && nonce && one && millis && when && acc);
    ASSERT_EQ(ASN1_GENERALIZEDTIME_set_string(when.get(), "20261229193000Z"), 1);
    ASSERT_EQ(TS_ACCURACY_set_seconds(acc.get(), one.get()), 1);
    // A null argument leaves millis out. Passing the zero integer would encode a value outside the
    // 1 to 999 that RFC 3161 allows.
    ASSERT_EQ(TS_ACCURACY_set_millis(acc.get(), c.millis != 0 ? millis.get() : nullptr), 1);
    ASSERT_EQ(TS_TST_INFO_set_version(tst.get(), 1), 1);
    ASSERT_EQ(TS_TST_INFO_set_policy_id(tst.get(), policy.get()), 1);
    ASSERT_EQ(TS_TST_INFO_set_msg_imprint(tst.get(), m.get()), 1);
    ASSERT_EQ(TS_TST_INFO_set_serial(tst.get(), serial.get()), 1);
    ASSERT_EQ(TS_TST_INFO_set_time(tst.get(), when.get()), 1);
    ASSERT_EQ(TS_TST_INFO_set_accuracy(tst.get(), acc.get()), 1);
    // RFC 3161 gives ordering a default of FALSE, and DER omits default values, so in the second
    // row the peers must supply the False themselves.
    ASSERT_EQ(TS_TST_INFO_set_ordering(tst.get(), c.ordering ? 1 : 0), 1);
    ASSERT_EQ(TS_TST_INFO_set_nonce(tst.get(), nonce.get()), 1);
    EXPECT_EQ(read("tst", encode(tst.get(), i2d_TS_TST_INFO)),
              std::string("version: v1\npolicy: 1.3.6.1.4.1.99.1\nhash: sha256\nmessage: ") +
                  kMessageHex + "\nserial: 1234567\ntime: 2026-12-29T19:30:00+00:00\naccuracy: " +
                  c.accuracy + "\nordering: " + (c.ordering ? "True" : "False") +
                  "\nnonce: -5\ntsa: None\npyasn1: True\n");
  }
}

TEST_F(TsInteropTest, WeReadTheirRequestAndTstInfo) {
  const std::string req_der = make("req");
  ASSERT_FALSE(req_der.empty());
  // d2i moves p past what it has read, so p is kept apart from the string's own pointer and is set
  // anew for the TSTInfo below.
  const auto* p = reinterpret_cast<const unsigned char*>(req_der.data());
  TsPtr<TS_REQ> req(d2i_TS_REQ(nullptr, &p, static_cast<long>(req_der.size())));
  ASSERT_TRUE(req);
  EXPECT_EQ(TS_REQ_get_version(req.get()), 1);
  EXPECT_EQ(TS_REQ_get_cert_req(req.get()), 1);
  // Getting the same bytes back shows that no field was lost or changed between decoding and
  // encoding.
  EXPECT_EQ(encode(req.get(), i2d_TS_REQ), req_der);
  TsPtr<BIO> mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(TS_REQ_print_bio(mem.get(), req.get()), 1);
  const std::string req_text = mem_text(mem.get());
  // The text is searched in two pieces because the dump of the message lies between them and is
  // not compared.
  EXPECT_NE(req_text.find("Hash Algorithm: sha384\n"), std::string::npos) << req_text;
  // The nonce is ten bytes long, more than a 64-bit integer holds, so it has to be printed from
  // its bytes.
  EXPECT_NE(req_text.find("Policy OID: 1.3.6.1.4.1.99.2\nNonce: 0x0102030405060708090A\n"
                          "Certificate required: yes\nExtensions:\n"),
            std::string::npos)
      << req_text;

  const std::string tst_der = make("tst");
  ASSERT_FALSE(tst_der.empty());
  p = reinterpret_cast<const unsigned char*>(tst_der.data());
  TsPtr<TS_TST_INFO> tst(d2i_TS_TST_INFO(nullptr, &p, static_cast<long>(tst_der.size())));
  ASSERT_TRUE(tst);
  EXPECT_EQ(encode(tst.get(), i2d_TS_TST_INFO), tst_der);
  // A new BIO, so that the request's text does not come before the TSTInfo's.
  mem.reset(BIO_new(BIO_s_mem()));
  ASSERT_EQ(TS_TST_INFO_print_bio(mem.get(), tst.get()), 1);
  const std::string text = mem_text(mem.get());
  // The serial number is wider than 64 bits, too. The nonce is -77: the sign is printed after the
  // prefix and 0x4D is 77. An absent part of the accuracy is named as unspecified and not shown as
  // 0.
  const std::string tail =
      "Serial number: 0x400000000000000005\n"
      "Time stamp: Dec 29 07:08:09 2026 GMT\n"
      "Accuracy: 0x02 seconds, unspecified millis, 0x07 micros\n"
      "Ordering: yes\n"
      "Nonce: 0x-4D\n"
      "TSA: URI:http://tsa.example/\n"
      "Extensions:\n";
  // If the text were shorter, the subtraction below would wrap around and substr would throw, so
  // this check has to be fatal.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // rfind with position 0 can only match at the very start, which makes this a test of the prefix.
  EXPECT_EQ(text.rfind("Version: 1\nPolicy OID: 1.3.6.1.4.1.99.2\nHash Algorithm: sha384\n", 0), 0u)
      << text;
}

// Our authority's answers as the peers read them: a granted response with its token (ESS
// version 2 over SHA-256, the signer and CA certificates, our nonce and accuracy) and a rejection.
TEST_F(TsInteropTest, PeersReadOurResponses) {
  TsPtr<TS_RESP_CTX> ctx(TS_RESP_CTX_new());
  TsPtr<X509> cert = load_cert("tsa.pem"), ca = load_cert("ca.pem");
  TsPtr<EVP_PKEY> key = load_key("tsa.key");
  TsPtr<ASN1_OBJECT> policy(OBJ_txt2obj("1.3.6.1.4.1.99.1", 1));
  ASSERT_TRUE(ctx && cert && ca && key && policy);
  ASSERT_EQ(TS_RESP_CTX_set_signer_cert(ctx.get(), cert.get()), 1);
  ASSERT_EQ(TS_RESP_CTX_set_signer_key(ctx.get(), key.get()), 1);
  ASSERT_EQ(TS_RESP_CTX_set_def_policy(ctx.get(), policy.get()), 1);
  ASSERT_EQ(TS_RESP_CTX_add_md(ctx.get(), EVP_sha256()), 1);
  ASSERT_EQ(TS_RESP_CTX_set_ess_cert_id_digest(ctx.get(), EVP_sha256()), 1);
  // One second and 250 millis; the 0 means no micros, so the peers read (1, 250, None).
  ASSERT_EQ(TS_RESP_CTX_set_accuracy(ctx.get(), 1, 250, 0), 1);
  TS_RESP_CTX_add_flags(ctx.get(), TS_ORDERING);
  // The stack only borrows the CA certificate, which ca still owns. TESSREL_sk_free releases the
  // stack alone, and the context must not depend on it, as it is gone before any response is made.
  TESSREL_STACK* extra = TESSREL_sk_new_null();
  TESSREL_sk_push(extra, ca.get());
  ASSERT_EQ(TS_RESP_CTX_set_certs(ctx.get(), extra), 1);
  TESSREL_sk_free(extra);

  TsPtr<TS_REQ> req = request(0x7FEDCBA9, true);
  TsPtr<BIO> in = request_bio(req.get());
  TsPtr<TS_RESP> rsp(TS_RESP_create_response(ctx.get(), in.get()));
  ASSERT_TRUE(rsp && TS_RESP_get_token(rsp.get()));
  TsPtr<BIO> serial_text(BIO_new(BIO_s_mem()));
  // The test sets no serial number, so the expected one is taken from the response itself. Both
  // conversions allocate: the BIGNUM is held by its pointer, and the decimal string is copied and
  // then freed by hand.
  TsPtr<BIGNUM> serial(
      ASN1_INTEGER_to_BN(TS_TST_INFO_get_serial(TS_RESP_get_tst_info(rsp.get())), nullptr));
  char* dec = BN_bn2dec(serial.get());
  const std::string serial_dec = dec;
  CRYPTO_free(dec, __FILE__, __LINE__);
  EXPECT_EQ(read("resp", encode(rsp.get(), i2d_TS_RESP)),
            "status: granted\ntext: None\nfailure: None\ntoken: signed_data\nversion: v3\n"
            "content: tst_info\ncerts: ['TS Unit TSA', 'TS Unit CA']\nsigners: 1 31\n"
            "digest: sha256\nattrs: ['content_type', 'message_digest', "
            "'signing_certificate_v2', 'signing_time']\ness: v2 ['sha256']\nserial: " +
                serial_dec +
                "\nnonce: 2146290601\npolicy: 1.3.6.1.4.1.99.1\nordering: True\n"
                "accuracy: (1, 250, None)\npyasn1: True\n");

  // Version 1 is the only one accepted, so this turns a good request into a refused one. It must
  // be encoded into a new BIO, because the first was consumed and holds the old version.
  TS_REQ_set_version(req.get(), 2);
  in = request_bio(req.get());
  rsp.reset(TS_RESP_create_response(ctx.get(), in.get()));
  // A refusal is still an answer: the call returns a response that carries the status and the
  // reason, not null.
  ASSERT_TRUE(rsp);
  ERR_clear_error();
  EXPECT_EQ(read("resp", encode(rsp.get(), i2d_TS_RESP)),
            "status: rejection\ntext: ['Bad request version.']\nfailure: ['bad_request']\n"
            "pyasn1: True\n");
}

// Tokens from an authority of the peers' own (asn1crypto's structures, pycryptodome's ECDSA)
// answering our request with the TSA's key: the honest one verifies; one whose content-type
// attribute names id-data or is left out (RFC 5652 sections 5.3 and 11.1) and ones whose
// accuracy has 0 or 1000 millis or micros (RFC 3161 section 2.4.2) are refused, with the reason.
TEST_F(TsInteropTest, TheirTokensVerifiedOrRefused) {
  struct Case {
    const char* kind;
    // Reason codes are only unique within one library, so the library is compared as well.
    int lib;  // 0: verifies
    int reason;
  };
  // Millis and micros may run from 1 to 999. The rows take the nearest value outside each end: 0
  // is too small and 1000 too large.
  const Case cases[] = {
      {"good", 0, 0},
      {"ct_data", ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE},
      {"ct_none", ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE},
      {"millis_0", ERR_LIB_ASN1, ASN1_R_TOO_SMALL},
      {"millis_1000", ERR_LIB_ASN1, ASN1_R_TOO_LARGE},
      {"micros_0", ERR_LIB_ASN1, ASN1_R_TOO_SMALL},
      {"micros_1000", ERR_LIB_ASN1, ASN1_R_TOO_LARGE},
  };
  TsPtr<TS_REQ> req = request(0x7FEDCBA9, true, "1.3.6.1.4.1.99.1");
  ASSERT_TRUE(req);
  // One request serves all rows. The peers answer this file and the verify context is filled from
  // the same object, so nonce, policy and imprint agree and only the row's own change can cause a
  // refusal.
  const std::string req_path = dir_.write("request.der", encode(req.get(), i2d_TS_REQ));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = dir_.path() + "/token_" + c.kind + ".der";
    const ToolResult r =
        run_tool({"/usr/bin/python3", kView, "token", c.kind, req_path, data_path("tsa.key"),
                  data_path("tsa.pem"), data_path("ca.pem"), path});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string der = read_file(path);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    TsPtr<TS_RESP> rsp(d2i_TS_RESP(nullptr, &p, static_cast<long>(der.size())));
    // Even the bad tokens must decode, accuracy included. Their faults are to be found by
    // verification, not by the parser.
    ASSERT_TRUE(rsp && TS_RESP_get_tst_info(rsp.get()));
    TsPtr<TS_VERIFY_CTX> v(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
    ASSERT_TRUE(v);
    // release() gives up the store because the context takes it over and frees it. The context is
    // new in each round, so each needs a store of its own.
    TS_VERIFY_CTX_set0_store(v.get(), store_of({"ca.pem"}).release());
    // Decoding is done, so whatever the queue holds after the next call was put there by
    // verification.
    ERR_clear_error();
    EXPECT_EQ(TS_RESP_verify_response(v.get(), rsp.get()), c.lib == 0 ? 1 : 0);
    const std::vector<std::string> errors = drain_errors();
    if (c.lib != 0) {
      // The queue may be empty when this fails, so back() needs the test in front of it.
      EXPECT_TRUE(holds(errors, c.reason, c.lib)) << (errors.empty() ? "" : errors.back());
    } else {
      // A token that verifies must leave no stray error behind. The message is evaluated only on
      // failure, when the vector has at least one entry, so front() is valid here.
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
  }
}

}  // namespace
}  // namespace tsrl::test::ts
