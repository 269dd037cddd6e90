// Response generation up to the signature: refusals with their status texts and failure bits,
// the TSTInfo the context builds (serial, time precision, accuracy, ordering, nonce, TSA name),
// the extension callback and its data, and the response's decode-time consistency.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_sweep.h"
#include "ts/ts_fixture.h"

namespace tsrl::test::ts {
namespace {

// Gives the text only when the status holds exactly one string; none or several come back as "",
// which fails a comparison with an expected text. The length is taken from the string object, not
// from a terminator.
std::string status_text(TS_RESP* rsp) {
  const TESSREL_STACK* text = TS_STATUS_INFO_get0_text(TS_RESP_get_status_info(rsp));
  if (TESSREL_sk_num(text) != 1) return "";
  const auto* s = static_cast<const ASN1_STRING*>(TESSREL_sk_value(text, 0));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

long status_of(TS_RESP* rsp) {
  return ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(rsp)));
}

// The failure bits set, low to high.
std::vector<int> failure_bits(TS_RESP* rsp) {
  // A response without failure info gives a null bit string, and the loop condition turns that
  // into an empty list. Bits 0 to 31 are probed one by one, so an unexpected extra bit shows up in
  // the comparison.
  const ASN1_BIT_STRING* f = TS_STATUS_INFO_get0_failure_info(TS_RESP_get_status_info(rsp));
  std::vector<int> bits;
  for (int i = 0; f != nullptr && i < 32; ++i)
    if (ASN1_BIT_STRING_get_bit(f, i)) bits.push_back(i);
  return bits;
}

// What the extension callback saw of the TSTInfo the context built.
struct Seen {
  // The pointer as the callback received it; it stays null when the callback was not reached or
  // got no data.
  void* data = nullptr;
  int calls = 0;
  // Text as printed by TS_ASN1_INTEGER_print_bio, with a 0x prefix, so serials are compared as
  // strings.
  std::string serial;
  // The raw characters of the GeneralizedTime, such as 20261229123412.34Z, not the printed form of
  // the date.
  std::string time;
  std::string printed;
};

// Extension callback that copies what it needs out of the TSTInfo as text, because the context and
// not the test holds that object. It then returns 0 to end the response before signing. Without
// data it returns at once and sets no status, so the "Seen." check in built() would fail.
int record_and_refuse(TS_RESP_CTX* ctx, X509_EXTENSION*, void* data) {
  if (data == nullptr) return 0;
  Seen* seen = static_cast<Seen*>(data);
  seen->data = data;
  ++seen->calls;
  TS_TST_INFO* tst = TS_RESP_CTX_get_tst_info(ctx);
  if (tst != nullptr) {
    TsPtr<BIO> mem(BIO_new(BIO_s_mem()));
    TS_ASN1_INTEGER_print_bio(mem.get(), TS_TST_INFO_get_serial(tst));
    seen->serial = mem_text(mem.get());
    const ASN1_GENERALIZEDTIME* t = TS_TST_INFO_get_time(tst);
    seen->time.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                      static_cast<size_t>(ASN1_STRING_length(t)));
    // A second BIO keeps the full print apart from the serial text already in the first.
    TsPtr<BIO> all(BIO_new(BIO_s_mem()));
    TS_TST_INFO_print_bio(all.get(), tst);
    seen->printed = mem_text(all.get());
  }
  // This text marks a refusal made here, which built() tells apart from one made earlier in the
  // request checks.
  TS_RESP_CTX_set_status_info(ctx, TS_STATUS_REJECTION, "Seen.");
  return 0;
}

struct FixedTime {
  long sec;
  long usec;
};

// Clock callback that answers with the caller's FixedTime instead of the system time. The data
// pointer is read on each response, so the struct has to outlive the calls that use it.
int fixed_time(TS_RESP_CTX*, void* data, long* sec, long* usec) {
  const auto* t = static_cast<const FixedTime*>(data);
  *sec = t->sec;
  *usec = t->usec;
  return 1;
}

// Sets up a small authority with one signer, one default policy and SHA-256 as its only accepted
// digest. Tests change ctx_ or the request and then go through respond() or built().
class TsRespTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_.reset(TS_RESP_CTX_new());
    cert_ = load_cert("tsa.pem");
    key_ = load_key("tsa.key");
    TsPtr<ASN1_OBJECT> policy(OBJ_txt2obj("1.3.6.1.4.1.99.1", 1));
    ASSERT_TRUE(ctx_ && cert_ && key_ && policy);
    ASSERT_EQ(TS_RESP_CTX_set_signer_cert(ctx_.get(), cert_.get()), 1);
    ASSERT_EQ(TS_RESP_CTX_set_signer_key(ctx_.get(), key_.get()), 1);
    ASSERT_EQ(TS_RESP_CTX_set_def_policy(ctx_.get(), policy.get()), 1);
    // SHA-256 matches the imprint that request() builds; the refusal test relies on SHA-1 not
    // being added.
    ASSERT_EQ(TS_RESP_CTX_add_md(ctx_.get(), EVP_sha256()), 1);
  }
  void TearDown() override {
    ctx_.reset();
    cert_.reset();
    key_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Encodes the request and has the context decode it again, so the whole path from DER to
  // response is covered. Null means that the encoding or the creation failed; a refusal is still a
  // response.
  TsPtr<TS_RESP> respond(const TS_REQ* req) {
    TsPtr<BIO> in = request_bio(req);
    return TsPtr<TS_RESP>(in ? TS_RESP_create_response(ctx_.get(), in.get()) : nullptr);
  }

  // Answers a request that carries one extension, so that the recording callback sees the
  // finished TSTInfo and stops there.
  Seen built(TS_REQ* req) {
    // Each call registers the callback anew with its own record, so results of an earlier call are
    // not mixed in.
    Seen seen;
    TsPtr<ASN1_OBJECT> oid(OBJ_txt2obj("1.3.6.1.4.1.99.7", 1));
    TsPtr<ASN1_STRING> value(ASN1_OCTET_STRING_new());
    // The value holds a zero byte, so its length of 2 is given explicitly.
    ASN1_OCTET_STRING_set(value.get(), reinterpret_cast<const unsigned char*>("\x05\x00"), 2);
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, value.get());
    // This changes the caller's request. Pass a new request for each call, since a second pass
    // would add the extension again.
    EXPECT_EQ(TS_REQ_add_ext(req, ext, -1), 1);
    X509_EXTENSION_free(ext);
    TS_RESP_CTX_set_extension_cb(ctx_.get(), record_and_refuse, &seen);
    TsPtr<TS_RESP> rsp = respond(req);
    EXPECT_TRUE(rsp);
    if (rsp) {
      EXPECT_EQ(status_text(rsp.get()), "Seen.");
    }
    return seen;
  }

  TsPtr<TS_RESP_CTX> ctx_;
  TsPtr<X509> cert_;
  TsPtr<EVP_PKEY> key_;
};

TEST_F(TsRespTest, RefusalsCarryTheirTextAndBit) {
  struct Case {
    const char* what;
    void (*spoil)(TS_REQ*);
    const char* text;
    int bit;
  };
  // Each function breaks one property of a valid request, so the text and bit can be tied to that
  // property. 31 bytes is one short of a SHA-256 digest. The algorithm rows edit the object inside
  // the request, so nothing is freed or set back there.
  const Case cases[] = {
      {"version 2", [](TS_REQ* r) { TS_REQ_set_version(r, 2); }, "Bad request version.",
       TS_INFO_BAD_REQUEST},
      {"31-byte imprint",
       [](TS_REQ* r) {
         unsigned char d[31] = {};
         TS_MSG_IMPRINT_set_msg(TS_REQ_get_msg_imprint(r), d, 31);
       },
       "Bad message digest.", TS_INFO_BAD_DATA_FORMAT},
      {"OCTET STRING parameter",
       [](TS_REQ* r) {
         X509_ALGOR* alg = TS_MSG_IMPRINT_get_algo(TS_REQ_get_msg_imprint(r));
         ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
         X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha256), V_ASN1_OCTET_STRING, os);
       },
       "Superfluous message digest parameter.", TS_INFO_BAD_ALG},
      {"SHA-1 not accepted",
       [](TS_REQ* r) {
         X509_ALGOR* alg = TS_MSG_IMPRINT_get_algo(TS_REQ_get_msg_imprint(r));
         X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha1), V_ASN1_NULL, nullptr);
       },
       "Message digest algorithm is not supported.", TS_INFO_BAD_ALG},
      {"other policy",
       [](TS_REQ* r) {
         TsPtr<ASN1_OBJECT> p(OBJ_txt2obj("1.3.6.1.4.1.99.9", 1));
         TS_REQ_set_policy_id(r, p.get());
       },
       "Requested policy is not supported.", TS_INFO_UNACCEPTED_POLICY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new request for each case keeps one defect from hiding another.
    TsPtr<TS_REQ> req = request();
    ASSERT_TRUE(req);
    c.spoil(req.get());
    TsPtr<TS_RESP> rsp = respond(req.get());
    ASSERT_TRUE(rsp);
    EXPECT_EQ(status_of(rsp.get()), TS_STATUS_REJECTION);
    EXPECT_EQ(status_text(rsp.get()), c.text);
    // Comparing the whole list means that this bit is set and no other.
    EXPECT_EQ(failure_bits(rsp.get()), std::vector<int>{c.bit});
    EXPECT_EQ(TS_RESP_get_token(rsp.get()), nullptr);
    // A refusal reaches the client in the response and also leaves an error in the local queue.
    // Draining empties the queue for the next case.
    EXPECT_TRUE(holds(drain_errors(), TS_R_RESPONSE_SETUP_ERROR));
  }
}

// The signer's EC key under refused allocations (its comparison allocates): a failure for want
// of memory is not told as a key that does not match the certificate.
TEST_F(TsRespTest, SignerKeyUnderRefusedAllocations) {
  TsPtr<TS_REQ> req = request(7);
  ASSERT_TRUE(req);
  // A failed run may queue nothing.
  const SweepOptions options = recovering_without(
      ERR_LIB_TS, TS_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE, /*may_be_empty=*/true);
  // The body reports success only for a granted response, so a run that ends in a refusal or in
  // null counts as failed.
  const SweepResult r = alloc_sweep(
      [&] {
        TsPtr<BIO> in;
        {
          // Building the input is paused, so that refused allocations fall on the response
          // creation and not on the test's own preparation.
          SweepPause pause;
          in = request_bio(req.get());
          EXPECT_TRUE(in);
        }
        if (!in) return false;
        TsPtr<TS_RESP> rsp(TS_RESP_create_response(ctx_.get(), in.get()));
        SweepPause pause;
        const bool granted = rsp && status_of(rsp.get()) == TS_STATUS_GRANTED;
        // Locals are destroyed in reverse order, so the pause would end before rsp and in were
        // freed. Resetting them by hand keeps the cleanup inside the pause.
        rsp.reset();
        in.reset();
        return granted;
      },
      options);
  // Without a failed run the sweep would have exercised no error path at all.
  EXPECT_GT(r.failed_runs, 0);
}

TEST_F(TsRespTest, UndecodableRequestAndMissingPolicy) {
  TsPtr<BIO> junk(BIO_new(BIO_s_mem()));
  // A SEQUENCE that announces 3 content bytes but has only 2, so decoding runs out of input. The
  // caller still gets a response, a refusal with the bad format bit.
  BIO_write(junk.get(), "\x30\x03\x02\x01", 4);
  TsPtr<TS_RESP> rsp(TS_RESP_create_response(ctx_.get(), junk.get()));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(status_text(rsp.get()), "Bad request format or system error.");
  EXPECT_EQ(failure_bits(rsp.get()), std::vector<int>{TS_INFO_BAD_DATA_FORMAT});
  ERR_clear_error();

  // This context has a digest but neither a policy nor a signer. The request names no policy
  // either, so there is none to put in the token; the refusal text is general and the queued
  // errors tell the cause.
  TsPtr<TS_RESP_CTX> bare(TS_RESP_CTX_new());
  ASSERT_EQ(TS_RESP_CTX_add_md(bare.get(), EVP_sha256()), 1);
  TsPtr<TS_REQ> req = request();
  TsPtr<BIO> in = request_bio(req.get());
  rsp.reset(TS_RESP_create_response(bare.get(), in.get()));
  ASSERT_TRUE(rsp);
  EXPECT_EQ(status_text(rsp.get()), "Error during response generation.");
  const std::vector<std::string> errors = drain_errors();
  EXPECT_TRUE(holds(errors, TS_R_INVALID_NULL_POINTER));
  EXPECT_TRUE(holds(errors, TS_R_RESPONSE_SETUP_ERROR));
}

// No callback is registered on the context, so its built-in one answers, and it refuses with the
// extension bit set.
TEST_F(TsRespTest, DefaultExtensionCallbackRefuses) {
  TsPtr<TS_REQ> req = request();
  TsPtr<ASN1_OBJECT> oid(OBJ_txt2obj("1.3.6.1.4.1.99.7", 1));
  TsPtr<ASN1_STRING> value(ASN1_OCTET_STRING_new());
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, value.get());
  ASSERT_EQ(TS_REQ_add_ext(req.get(), ext, -1), 1);
  X509_EXTENSION_free(ext);
  TsPtr<TS_RESP> rsp = respond(req.get());
  ASSERT_TRUE(rsp);
  EXPECT_EQ(status_text(rsp.get()), "Unsupported extension.");
  EXPECT_EQ(failure_bits(rsp.get()), std::vector<int>{TS_INFO_UNACCEPTED_EXTENSION});
}

// The data registered with the extension callback reaches it.
TEST_F(TsRespTest, ExtensionCallbackGetsItsData) {
  TsPtr<TS_REQ> req = request();
  const Seen seen = built(req.get());
  // The callback counts only calls that came with data, so 1 shows both that it ran once and that
  // the pointer arrived.
  EXPECT_EQ(seen.calls, 1);
  EXPECT_NE(seen.data, nullptr);
}

// Every token gets its own serial: two answers never share one.
TEST_F(TsRespTest, DefaultSerialsDiffer) {
  // Two requests are needed because built() adds an extension to the one it gets. No serial
  // callback is set, so the context's default picks the numbers.
  TsPtr<TS_REQ> a = request(), b = request();
  const Seen first = built(a.get());
  const Seen second = built(b.get());
  ASSERT_FALSE(first.serial.empty());
  // A fixed serial of 1 is ruled out as well, not only a repeated one.
  EXPECT_NE(first.serial, "0x01");
  EXPECT_NE(first.serial, second.serial);
}

TEST_F(TsRespTest, GenerationTimePrecision) {
  struct Case {
    unsigned digits;
    long usec;
    const char* time;
  };
  // 2026-12-29 12:34:12 UTC.
  constexpr long kSec = 1798547652;
  // Digits beyond the precision are cut and trailing zeros dropped. 340500 microseconds at 3
  // digits is .340 and becomes .34; 999 microseconds at 3 digits is .000, so the fraction goes
  // away together with its point. At 6 digits 340501 is kept whole.
  const Case cases[] = {
      {3, 340500, "20261229123412.34Z"}, {3, 999, "20261229123412Z"},
      {0, 340500, "20261229123412Z"},    {6, 340501, "20261229123412.340501Z"},
      {6, 0, "20261229123412Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    FixedTime t{kSec, c.usec};
    TS_RESP_CTX_set_time_cb(ctx_.get(), fixed_time, &t);
    ASSERT_EQ(TS_RESP_CTX_set_clock_precision_digits(ctx_.get(), c.digits), 1);
    TsPtr<TS_REQ> req = request();
    EXPECT_EQ(built(req.get()).time, c.time);
  }
  // Six digits reach down to microseconds, the finest unit the clock callback returns, so 7 is
  // refused.
  EXPECT_EQ(TS_RESP_CTX_set_clock_precision_digits(ctx_.get(), 7), 0);
}

TEST_F(TsRespTest, TstInfoCarriesTheSettings) {
  FixedTime t{1798547652, 0};
  TS_RESP_CTX_set_time_cb(ctx_.get(), fixed_time, &t);
  // The print below shows these in hexadecimal: 500 is 0x01F4. The 0 for micros leaves that field
  // out, which prints as unspecified.
  ASSERT_EQ(TS_RESP_CTX_set_accuracy(ctx_.get(), 1, 500, 0), 1);
  TS_RESP_CTX_add_flags(ctx_.get(), TS_ORDERING | TS_TSA_NAME);
  // A negative nonce has to come back with its sign, which the printer puts after the 0x prefix.
  TsPtr<TS_REQ> req = request(-0x1234);
  const std::string printed = built(req.get()).printed;
  EXPECT_NE(printed.find("Policy OID: 1.3.6.1.4.1.99.1\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Accuracy: 0x01 seconds, 0x01F4 millis, unspecified micros\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Ordering: yes\n"), std::string::npos);
  EXPECT_NE(printed.find("Nonce: 0x-1234\n"), std::string::npos);
  EXPECT_NE(printed.find("TSA: DirName:/O=Tessrel tests/CN=TS Unit TSA\n"), std::string::npos)
      << printed;
}

// RFC 3161 bounds millis and micros to 1..999.
TEST_F(TsRespTest, AccuracyRange) {
  struct Case {
    int secs, millis, micros, ok;
  };
  // Here 0 means that a part is not given, so {0, 0, 0} is accepted, while 1000 and -1 lie just
  // outside the range for millis and micros.
  const Case cases[] = {{1, 999, 999, 1}, {0, 0, 0, 1},  {1, 1000, 0, 0},
                        {1, 0, 1000, 0},  {1, -1, 0, 0}, {1, 0, -1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(TS_RESP_CTX_set_accuracy(ctx_.get(), c.secs, c.millis, c.micros), c.ok)
        << c.secs << " " << c.millis << " " << c.micros;
  TsPtr<TS_ACCURACY> acc(TS_ACCURACY_new());
  // The setters on TS_ACCURACY are stricter than the context call above: a field that is set must
  // be in range, so 0 is refused as well.
  for (long v : {0L, 1000L, -5L}) {
    TsPtr<ASN1_INTEGER> n = integer(v);
    EXPECT_EQ(TS_ACCURACY_set_millis(acc.get(), n.get()), 0) << v;
    EXPECT_EQ(TS_ACCURACY_set_micros(acc.get(), n.get()), 0) << v;
  }
  TsPtr<ASN1_INTEGER> ok = integer(999);
  EXPECT_EQ(TS_ACCURACY_set_micros(acc.get(), ok.get()), 1);
}

// The purpose is checked when the certificate is set, so an unsuitable one fails here and not at
// the first response.
TEST_F(TsRespTest, SignerCertificateMustBeForTimeStamping) {
  TsPtr<X509> plain = load_cert("plain.pem");
  ASSERT_TRUE(plain);
  EXPECT_EQ(TS_RESP_CTX_set_signer_cert(ctx_.get(), plain.get()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TS_R_INVALID_SIGNER_CERTIFICATE_PURPOSE);
}

// A response's token must be there exactly when it is granted.
TEST_F(TsRespTest, DecodeChecksStatusAgainstToken) {
  struct Case {
    int status;
    bool token;
    int reason;  // 0: decodes
  };
  // Status 0 is granted and 2 is rejection. The last row has the right combination, yet still
  // fails because the token does not hold a TSTInfo.
  const Case cases[] = {{2, false, 0},
                        {2, true, TS_R_TOKEN_PRESENT},
                        {0, false, TS_R_TOKEN_NOT_PRESENT},
                        {0, true, TS_R_PKCS7_TO_TS_TST_INFO_FAILED}};
  for (const Case& c : cases) {
    // Joins both inputs into one number for the failure message: status 2 with a token shows as
    // 21, status 0 with a token as 1.
    SCOPED_TRACE(c.status * 10 + c.token);
    TsPtr<TS_RESP> rsp(TS_RESP_new());
    ASSERT_EQ(TS_STATUS_INFO_set_status(TS_RESP_get_status_info(rsp.get()), c.status), 1);
    if (c.token) {
      // A token whose content is pkcs7-data, not a TSTInfo.
      PKCS7* p7 = PKCS7_new();
      // Ownership moves inwards: inner goes to p7 and p7 to the response, so neither is freed
      // here.
      PKCS7* inner = PKCS7_new();
      ASSERT_EQ(PKCS7_set_type(p7, NID_pkcs7_signed), 1);
      ASSERT_EQ(PKCS7_set_type(inner, NID_pkcs7_data), 1);
      ASN1_OCTET_STRING_set(inner->d.data, reinterpret_cast<const unsigned char*>("x"), 1);
      ASSERT_EQ(PKCS7_set_content(p7, inner), 1);
      TS_RESP_set_tst_info(rsp.get(), p7, nullptr);
    }
    unsigned char* der = nullptr;
    // Encoding does not apply the consistency check, which is what lets the test produce the bad
    // responses it then decodes.
    const int n = i2d_TS_RESP(rsp.get(), &der);
    ASSERT_GT(n, 0);
    // Decoding advances the pointer it is given, so a copy is passed and der keeps the start of
    // the buffer for the free.
    const unsigned char* p = der;
    TsPtr<TS_RESP> back(d2i_TS_RESP(nullptr, &p, n));
    CRYPTO_free(der, __FILE__, __LINE__);
    if (c.reason == 0) {
      ASSERT_TRUE(back);
      TsPtr<BIO> mem(BIO_new(BIO_s_mem()));
      EXPECT_EQ(TS_RESP_print_bio(mem.get(), back.get()), 1);
      EXPECT_EQ(mem_text(mem.get()),
                "Status info:\nStatus: Rejected.\nStatus description: unspecified\n"
                "Failure info: unspecified\n\nTST info:\nNot included.\n");
    } else {
      EXPECT_FALSE(back);
      EXPECT_TRUE(holds(drain_errors(), c.reason));
    }
  }
}

// Two ways a PKCS7 can lack an extractable TSTInfo: it is not signed data at all, or it is signed
// data of the right content type with nothing inside.
TEST_F(TsRespTest, TokenContentExtraction) {
  TsPtr<PKCS7> data(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(data.get(), NID_pkcs7_data), 1);
  EXPECT_EQ(PKCS7_to_TS_TST_INFO(data.get()), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TS_R_BAD_PKCS7_TYPE);
  ERR_clear_error();
  TsPtr<PKCS7> detached(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(detached.get(), NID_pkcs7_signed), 1);
  PKCS7* inner = PKCS7_new();
  // The null value sets the content type but leaves the content out, which makes the signature
  // container detached.
  ASSERT_EQ(PKCS7_set0_type_other(inner, NID_id_smime_ct_TSTInfo, nullptr), 1);
  ASSERT_EQ(PKCS7_set_content(detached.get(), inner), 1);
  EXPECT_EQ(PKCS7_to_TS_TST_INFO(detached.get()), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TS_R_DETACHED_CONTENT);
}

}  // namespace
}  // namespace tsrl::test::ts
