// The time-stamp structures: encodings of the DEFAULT FALSE flags and the tagged fields, the
// copying setters and their failures, the exact printer texts, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tessrel/err.h"
#include "tessrel/x509v3.h"
#include "ts/ts_fixture.h"

namespace tsrl::test::ts {
namespace {

using Der = std::vector<unsigned char>;

// Encodes in two passes: a null output makes i2d return the length alone, then the second call
// fills a buffer of exactly that size. A length of zero or less gives an empty vector, so a failed
// encoding shows up in a test as an empty or unequal result.
template <typename T>
Der encode(T* a, int (*i2d)(const T*, unsigned char**)) {
  const int n = i2d(a, nullptr);
  if (n <= 0) return {};
  Der out(static_cast<size_t>(n));
  // i2d moves the pointer it is given past the last octet written, so it gets a copy and the
  // vector's own start is untouched.
  unsigned char* p = out.data();
  i2d(a, &p);
  return out;
}

// Several tests provoke library errors on purpose. Clearing the queue in TearDown, ahead of the
// base class's own teardown, keeps such an error from reaching whatever runs next in the thread.
class TsStructTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // A TSTInfo with every field set.
  TsPtr<TS_TST_INFO> full_tst_info() {
    // Everything built here except the IA5 string sits in a smart pointer and is freed on return.
    // That works because the setters store copies, so the result shares nothing with these locals.
    // On failure the result is null, which each caller must test before use.
    TsPtr<TS_TST_INFO> tst(TS_TST_INFO_new());
    TsPtr<ASN1_OBJECT> policy(OBJ_txt2obj("1.2.3.4.1", 1));
    TsPtr<TS_MSG_IMPRINT> m = imprint();
    // The negative nonce takes the sign through the encoder, the decoder and the printer, which
    // shows it as 0x-1234.
    TsPtr<ASN1_INTEGER> serial = integer(0x2A), nonce = integer(-0x1234);
    TsPtr<ASN1_GENERALIZEDTIME> when(ASN1_GENERALIZEDTIME_new());
    TsPtr<TS_ACCURACY> acc(TS_ACCURACY_new());
    TsPtr<ASN1_INTEGER> one = integer(1), five_hundred = integer(500);
    TsPtr<GENERAL_NAME> tsa(GENERAL_NAME_new());
    // A raw pointer, because GENERAL_NAME_set0_value hands the string over to the name, which
    // frees it from then on.
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    EXPECT_TRUE(tst && policy && m && serial && nonce && when && acc && tsa && dns);
    if (!tst || !dns) return {};
    // A length of -1 means up to the terminating zero: 11 characters, the 0x0B that the
    // tagged-field test looks for.
    ASN1_STRING_set(dns, "tsa.example", -1);
    GENERAL_NAME_set0_value(tsa.get(), GEN_DNS, dns);
    EXPECT_EQ(ASN1_GENERALIZEDTIME_set_string(when.get(), "20261229120000Z"), 1);
    EXPECT_EQ(TS_ACCURACY_set_seconds(acc.get(), one.get()), 1);
    EXPECT_EQ(TS_ACCURACY_set_millis(acc.get(), five_hundred.get()), 1);
    // The chain stops at the first setter that fails. Ordering is given as 7 so that a test can
    // see any nonzero flag come back as 1 and be encoded as the DER TRUE octet 0xFF.
    const bool ok = TS_TST_INFO_set_version(tst.get(), 1) == 1 &&
                    TS_TST_INFO_set_policy_id(tst.get(), policy.get()) == 1 &&
                    TS_TST_INFO_set_msg_imprint(tst.get(), m.get()) == 1 &&
                    TS_TST_INFO_set_serial(tst.get(), serial.get()) == 1 &&
                    TS_TST_INFO_set_time(tst.get(), when.get()) == 1 &&
                    TS_TST_INFO_set_accuracy(tst.get(), acc.get()) == 1 &&
                    TS_TST_INFO_set_ordering(tst.get(), 7) == 1 &&
                    TS_TST_INFO_set_nonce(tst.get(), nonce.get()) == 1 &&
                    TS_TST_INFO_set_tsa(tst.get(), tsa.get()) == 1;
    EXPECT_TRUE(ok);
    // The operand of a conditional expression gets no implicit move as a plain returned local
    // does, so the move is spelled out.
    return ok ? std::move(tst) : TsPtr<TS_TST_INFO>();
  }

  // Builds the expected hex dump with the library's own dump routine. The printer tests therefore
  // check which bytes are dumped, where and at what indent, and leave the layout of the dump
  // itself aside.
  std::string dump(const unsigned char* p, int n, int indent) {
    TsPtr<BIO> mem(BIO_new(BIO_s_mem()));
    BIO_dump_indent(mem.get(), p, n, indent);
    return mem_text(mem.get());
  }
};

// DER leaves out a field that equals its default, so a false flag must take no octets and a true
// one exactly three: tag 01, length 01, value FF. Both setters are given a nonzero value other
// than 1 to show that it is normalised.
TEST_F(TsStructTest, OrderingAndCertReqAreEncodedOnlyWhenTrue) {
  TsPtr<TS_TST_INFO> tst = full_tst_info();
  ASSERT_TRUE(tst);
  const Der with = encode(tst.get(), i2d_TS_TST_INFO);
  ASSERT_FALSE(with.empty());
  const unsigned char kTrue[] = {0x01, 0x01, 0xFF};
  // The flag lies in the middle of the structure, before the nonce and the TSA name, so it is
  // searched for instead of read at a fixed offset.
  EXPECT_NE(std::search(with.begin(), with.end(), kTrue, kTrue + 3), with.end());
  EXPECT_EQ(TS_TST_INFO_get_ordering(tst.get()), 1);
  ASSERT_EQ(TS_TST_INFO_set_ordering(tst.get(), 0), 1);
  EXPECT_EQ(TS_TST_INFO_get_ordering(tst.get()), 0);
  const Der without = encode(tst.get(), i2d_TS_TST_INFO);
  // The difference is exactly 3 only while the outer SEQUENCE length takes the same number of
  // octets in both encodings. Fields added to full_tst_info could push it over 127 and upset this
  // sum.
  EXPECT_EQ(with.size(), without.size() + 3);
  EXPECT_EQ(std::search(without.begin(), without.end(), kTrue, kTrue + 3), without.end());

  TsPtr<TS_REQ> req(TS_REQ_new());
  TsPtr<TS_MSG_IMPRINT> m = imprint();
  ASSERT_TRUE(req && m);
  ASSERT_EQ(TS_REQ_set_version(req.get(), 1), 1);
  ASSERT_EQ(TS_REQ_set_msg_imprint(req.get(), m.get()), 1);
  const size_t plain = encode(req.get(), i2d_TS_REQ).size();
  ASSERT_EQ(TS_REQ_set_cert_req(req.get(), 2), 1);
  EXPECT_EQ(TS_REQ_get_cert_req(req.get()), 1);
  const Der flagged = encode(req.get(), i2d_TS_REQ);
  // Must be fatal: the next check steps back three octets from the end. The flag is last there
  // because this request has no extensions, the one field that would follow it.
  ASSERT_EQ(flagged.size(), plain + 3);
  EXPECT_TRUE(std::equal(kTrue, kTrue + 3, flagged.end() - 3));
}

TEST_F(TsStructTest, TaggedFieldsRoundTrip) {
  TsPtr<TS_TST_INFO> tst = full_tst_info();
  ASSERT_TRUE(tst);
  const Der der = encode(tst.get(), i2d_TS_TST_INFO);
  // millis [0] IMPLICIT INTEGER 500 inside the accuracy; tsa [0] EXPLICIT dNSName [2].
  const unsigned char kMillis[] = {0x80, 0x02, 0x01, 0xF4};
  // The implicit tag 0x80 stands in place of the INTEGER tag 0x02, and 500 is 0x01F4, hence two
  // value octets.
  EXPECT_NE(std::search(der.begin(), der.end(), kMillis, kMillis + 4), der.end());
  // Lengths nest: the name is 11 octets (0x0B), and with its own two-octet header it makes 13
  // (0x0D) inside the explicit wrapper 0xA0.
  const unsigned char kTsa[] = {0xA0, 0x0D, 0x82, 0x0B, 't', 's', 'a'};
  EXPECT_NE(std::search(der.begin(), der.end(), kTsa, kTsa + 7), der.end());

  // The decoder advances this pointer; der itself stays whole for the comparisons below.
  const unsigned char* p = der.data();
  TsPtr<TS_TST_INFO> back(d2i_TS_TST_INFO(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(back);
  EXPECT_EQ(TS_TST_INFO_get_version(back.get()), 1);
  EXPECT_EQ(ASN1_INTEGER_get(TS_TST_INFO_get_serial(back.get())), 0x2A);
  EXPECT_EQ(ASN1_INTEGER_get(TS_TST_INFO_get_nonce(back.get())), -0x1234);
  EXPECT_EQ(TS_TST_INFO_get_ordering(back.get()), 1);
  // Borrowed from the decoded TSTInfo, so it is not freed here.
  TS_ACCURACY* acc = TS_TST_INFO_get_accuracy(back.get());
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(TS_ACCURACY_get_millis(acc)), 500);
  // full_tst_info sets no micros, and an absent optional field must decode to null, not to zero.
  EXPECT_EQ(TS_ACCURACY_get_micros(acc), nullptr);
  ASSERT_NE(TS_TST_INFO_get_tsa(back.get()), nullptr);
  EXPECT_EQ(GENERAL_NAME_cmp(TS_TST_INFO_get_tsa(back.get()), TS_TST_INFO_get_tsa(tst.get())), 0);
  TsPtr<TS_TST_INFO> copy(TS_TST_INFO_dup(back.get()));
  ASSERT_TRUE(copy);
  // Comparing the copy's encoding with the first one covers all fields at once, including those
  // not read one by one above.
  EXPECT_EQ(encode(copy.get(), i2d_TS_TST_INFO), der);

  // The stream forms write and read the same bytes.
  TsPtr<BIO> mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(i2d_TS_TST_INFO_bio(mem.get(), back.get()), 1);
  TsPtr<TS_TST_INFO> read(d2i_TS_TST_INFO_bio(mem.get(), nullptr));
  ASSERT_TRUE(read);
  EXPECT_EQ(encode(read.get(), i2d_TS_TST_INFO), der);
}

TEST_F(TsStructTest, CopyingSettersKeepTheOldValueOnFailure) {
  TsPtr<TS_ACCURACY> acc(TS_ACCURACY_new());
  TsPtr<ASN1_INTEGER> one = integer(1);
  ASSERT_TRUE(acc && one);
  ASSERT_EQ(TS_ACCURACY_set_seconds(acc.get(), one.get()), 1);
  // This pointer serves as the identity of the stored object: later checks compare against it to
  // show that a refused call neither replaced nor freed the value.
  const ASN1_INTEGER* stored = TS_ACCURACY_get_seconds(acc.get());
  EXPECT_NE(stored, one.get());
  // The very object stored: nothing to do.
  EXPECT_EQ(TS_ACCURACY_set_seconds(acc.get(), stored), 1);
  EXPECT_EQ(TS_ACCURACY_get_seconds(acc.get()), stored);
  // A null argument is a failed copy while the field is set.
  ERR_clear_error();
  EXPECT_EQ(TS_ACCURACY_set_seconds(acc.get(), nullptr), 0);
  // ERR_get_error takes the oldest entry off the queue, and the comparison covers library,
  // function 0 and reason together.
  EXPECT_EQ(ERR_get_error(), static_cast<unsigned long>(ERR_PACK(ERR_LIB_TS, 0, ERR_R_ASN1_LIB)));
  EXPECT_EQ(TS_ACCURACY_get_seconds(acc.get()), stored);
  // millis and micros are cleared by null.
  ASSERT_EQ(TS_ACCURACY_set_millis(acc.get(), one.get()), 1);
  EXPECT_EQ(TS_ACCURACY_set_millis(acc.get(), nullptr), 1);
  EXPECT_EQ(TS_ACCURACY_get_millis(acc.get()), nullptr);
  // Clearing a field by null is no error. As the one expected entry was already taken off, an
  // empty queue also shows that the failed call above left nothing more behind.
  EXPECT_EQ(ERR_peek_error(), 0u);

  TsPtr<TS_REQ> req(TS_REQ_new());
  ASSERT_TRUE(req);
  // Null fails here even on a new request, whereas the policy setter below accepts null until a
  // policy is stored.
  EXPECT_EQ(TS_REQ_set_msg_imprint(req.get(), nullptr), 0);
  EXPECT_EQ(ERR_get_error(), static_cast<unsigned long>(ERR_PACK(ERR_LIB_TS, 0, ERR_R_TS_LIB)));
  EXPECT_EQ(TS_REQ_set_policy_id(req.get(), nullptr), 1);  // already null
  TsPtr<ASN1_OBJECT> policy(OBJ_txt2obj("1.2.3", 1));
  ASSERT_EQ(TS_REQ_set_policy_id(req.get(), policy.get()), 1);
  EXPECT_EQ(TS_REQ_set_policy_id(req.get(), nullptr), 0);
  EXPECT_EQ(ERR_get_error(), static_cast<unsigned long>(ERR_PACK(ERR_LIB_TS, 0, ERR_R_OBJ_LIB)));
  // The failed call must leave the stored policy in place, equal in value to the one supplied.
  EXPECT_EQ(OBJ_cmp(TS_REQ_get_policy_id(req.get()), policy.get()), 0);
}

TEST_F(TsStructTest, TstInfoPrintsExactly) {
  TsPtr<TS_TST_INFO> tst = full_tst_info();
  ASSERT_TRUE(tst);
  TsPtr<BIO> mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(TS_TST_INFO_print_bio(mem.get(), tst.get()), 1);
  // Borrowed from the imprint inside the TSTInfo, so the expected dump uses the very bytes the
  // printer reads.
  const ASN1_OCTET_STRING* msg = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(tst.get()));
  // Integers print as hex in whole octets, so 500 appears as 0x01F4 and 1 as 0x01. The Extensions
  // heading is expected even though the TSTInfo has none.
  const std::string expected =
      "Version: 1\n"
      "Policy OID: 1.2.3.4.1\n"
      "Hash Algorithm: sha256\n"
      "Message data:\n" +
      dump(ASN1_STRING_get0_data(msg), ASN1_STRING_length(msg), 4) +
      "Serial number: 0x2A\n"
      "Time stamp: Dec 29 12:00:00 2026 GMT\n"
      "Accuracy: 0x01 seconds, 0x01F4 millis, unspecified micros\n"
      "Ordering: yes\n"
      "Nonce: 0x-1234\n"
      "TSA: DNS:tsa.example\n"
      "Extensions:\n";
  EXPECT_EQ(mem_text(mem.get()), expected);
  EXPECT_EQ(TS_TST_INFO_print_bio(mem.get(), nullptr), 0);
}

TEST_F(TsStructTest, RequestPrintsExactly) {
  TsPtr<TS_REQ> req(TS_REQ_new());
  TsPtr<TS_MSG_IMPRINT> m = imprint();
  ASSERT_TRUE(req && m);
  ASSERT_EQ(TS_REQ_set_version(req.get(), 1), 1);
  ASSERT_EQ(TS_REQ_set_msg_imprint(req.get(), m.get()), 1);
  // An extension no method prints: its raw bytes follow four spaces.
  TsPtr<ASN1_OBJECT> oid(OBJ_txt2obj("1.2.3.99", 1));
  // The extension takes a copy of this value, which is why it can be freed as soon as the
  // extension exists.
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  ASSERT_EQ(ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>("raw"), 3), 1);
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 1, value);
  ASN1_OCTET_STRING_free(value);
  ASSERT_NE(ext, nullptr);
  // Position -1 appends. The request stores its own copy, so the local extension is freed right
  // after.
  ASSERT_EQ(TS_REQ_add_ext(req.get(), ext, -1), 1);
  X509_EXTENSION_free(ext);
  EXPECT_EQ(TS_REQ_get_ext_count(req.get()), 1);
  // The result is an index, not a truth value: starting from -1 searches from the first entry, and
  // 0 says the critical extension is found there.
  EXPECT_EQ(TS_REQ_get_ext_by_critical(req.get(), 1, -1), 0);

  TsPtr<BIO> mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(TS_REQ_print_bio(mem.get(), req.get()), 1);
  const ASN1_OCTET_STRING* msg = TS_MSG_IMPRINT_get_msg(m.get());
  EXPECT_EQ(mem_text(mem.get()), "Version: 1\nHash Algorithm: sha256\nMessage data:\n" +
                                     dump(ASN1_STRING_get0_data(msg), 32, 4) +
                                     "Policy OID: unspecified\nNonce: unspecified\n"
                                     "Certificate required: no\nExtensions:\n"
                                     "1.2.3.99: critical\n    raw\n");
  // Drops the whole list and leaves the field null, and a null request is accepted too.
  TS_REQ_ext_free(req.get());
  EXPECT_EQ(TS_REQ_get_exts(req.get()), nullptr);
  TS_REQ_ext_free(nullptr);
}

TEST_F(TsStructTest, StatusInfoPrintsExactly) {
  struct Case {
    long status;
    std::vector<const char*> text;
    std::vector<int> bits;
    const char* expected;
  };
  // Status 6 lies just past the last named value, 5, and must print as out of bounds. Bits 5 and 0
  // are given in falling order but the text lists bit 0 first, so output follows bit numbers, not
  // the order of setting.
  const Case cases[] = {
      {0, {}, {}, "Status: Granted.\nStatus description: unspecified\nFailure info: unspecified\n"},
      {2,
       {"bad", "worse"},
       {5, 0},
       "Status: Rejected.\nStatus description: bad\n\tworse\nFailure info: unrecognized or "
       "unsupported algorithm identifier, the data submitted has the wrong format\n"},
      {5,
       {},
       {25},
       "Status: Revoked.\nStatus description: unspecified\nFailure info: the request "
       "cannot be handled due to system failure\n"},
      {6,
       {},
       {},
       "Status: out of bounds\nStatus description: unspecified\n"
       "Failure info: unspecified\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TsPtr<TS_STATUS_INFO> si(TS_STATUS_INFO_new());
    ASSERT_TRUE(si);
    ASSERT_EQ(TS_STATUS_INFO_set_status(si.get(), static_cast<int>(c.status)), 1);
    for (const char* t : c.text) {
      // The list is made only when there is a text to hold: a null list is what prints as
      // unspecified. Pushed strings belong to the list and go with the structure.
      if (si->text == nullptr) si->text = TESSREL_sk_new_null();
      ASN1_UTF8STRING* s = ASN1_UTF8STRING_new();
      ASN1_STRING_set(s, t, -1);
      TESSREL_sk_push(si->text, s);
    }
    // Likewise the bit string stays null when the case names no bits.
    if (!c.bits.empty()) si->failure_info = ASN1_BIT_STRING_new();
    for (int b : c.bits) ASSERT_EQ(ASN1_BIT_STRING_set_bit(si->failure_info, b, 1), 1);
    // A copy prints the same: the text list and bits survive the codec.
    TsPtr<TS_STATUS_INFO> copy(TS_STATUS_INFO_dup(si.get()));
    ASSERT_TRUE(copy);
    TsPtr<BIO> mem(BIO_new(BIO_s_mem()));
    ASSERT_EQ(TS_STATUS_INFO_print_bio(mem.get(), copy.get()), 1);
    EXPECT_EQ(mem_text(mem.get()), c.expected);
  }
}

TEST_F(TsStructTest, DamagedInputIsRefused) {
  TsPtr<TS_TST_INFO> tst = full_tst_info();
  ASSERT_TRUE(tst);
  const Der der = encode(tst.get(), i2d_TS_TST_INFO);
  // Every proper prefix, from zero octets to one short of the whole, must fail, since the outer
  // length promises more than is there.
  for (size_t n = 0; n < der.size(); ++n) {
    const unsigned char* p = der.data();
    TS_TST_INFO* t = d2i_TS_TST_INFO(nullptr, &p, static_cast<long>(n));
    EXPECT_EQ(t, nullptr) << n;
    // Does nothing on the expected null; it frees the object if a prefix is wrongly accepted.
    TS_TST_INFO_free(t);
    // Each refusal must also leave a reason. The queue is emptied after each round so that an old
    // error can't satisfy this check for the next length.
    EXPECT_NE(ERR_peek_error(), 0u) << n;
    ERR_clear_error();
  }
  // Every single-byte change either fails or decodes to something that encodes again.
  for (size_t i = 0; i < der.size(); ++i) {
    Der bad = der;
    // The mask is nonzero, so the octet really changes; it turns a tag 0x30 into 0x71, for
    // example. A change inside the message digest still gives a valid structure, so acceptance
    // alone is no failure.
    bad[i] ^= 0x41;
    const unsigned char* p = bad.data();
    TsPtr<TS_TST_INFO> t(d2i_TS_TST_INFO(nullptr, &p, static_cast<long>(bad.size())));
    if (t) {
      EXPECT_GT(i2d_TS_TST_INFO(t.get(), nullptr), 0) << i;
    }
    ERR_clear_error();
  }
  // A TSTInfo without its required serial is refused as a request is without its imprint.
  const unsigned char kReqNoImprint[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  // The octets are a SEQUENCE of length 3 holding just INTEGER 1, the version.
  const unsigned char* p = kReqNoImprint;
  EXPECT_EQ(d2i_TS_REQ(nullptr, &p, sizeof(kReqNoImprint)), nullptr);
}

TEST_F(TsStructTest, ReasonTexts) {
  ASSERT_EQ(ERR_load_TS_strings(), 1);
  // EXPECT_STREQ also fails on a null string, so an unregistered library or reason would be caught
  // here.
  EXPECT_STREQ(ERR_lib_error_string(ERR_PACK(ERR_LIB_TS, 0, TS_R_BAD_PKCS7_TYPE)),
               "time stamp routines");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_TS, 0, TS_R_BAD_PKCS7_TYPE)),
               "bad pkcs7 type");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_TS, 0, TS_R_CANNOT_LOAD_KEY)),
               "cannot load private key");
}

}  // namespace
}  // namespace tsrl::test::ts
