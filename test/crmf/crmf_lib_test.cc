// The request-message calls: controls and registration information, publication information,
// certificate ids, the request id, validity and extensions, and their failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crmf/crmf_fixture.h"
#include "internal/crmf.h"
#include "support/hex.h"

namespace tsrl::test::crmf {
namespace {

// Adds nothing to CrmfTest; the name groups these tests and gives them its cleanup of the error
// queue.
class CrmfLibTest : public CrmfTest {};

// The DER of the value, for comparing copies.
Der der_of(const void* value, const ASN1_ITEM* it) {
  // A null output pointer makes the encoder allocate the buffer itself. On failure the length is
  // not positive and the result is empty. The buffer is copied into the vector and then released
  // with the library's own free.
  unsigned char* p = nullptr;
  const int n = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(value), &p, it);
  Der out(p, p + (n > 0 ? n : 0));
  CRYPTO_free(p, __FILE__, __LINE__);
  return out;
}

// Each control and registration-information value: its setter puts a copy in its own list, and
// its getter finds the first entry of its type there.
struct AtavCase {
  // Names the case in the trace of a failed check, since all the cases run through one loop.
  const char* name;
  // The type the stored entry must carry.
  int nid;
  // Picks the list the value belongs in: true for the message's regInfo, false for the controls
  // inside certReq.
  bool reg_info;
  // Describes the value's ASN.1 type, so that der_of can encode it from a void pointer.
  const ASN1_ITEM* (*it)();
  // Makes a value, sets it, and returns what the getter finds plus the value set.
  std::function<std::pair<const void*, void*>(TSRL_CRMF_MSG*, int)> set_get;
  // Frees the value that set_get made. The caller has to call it, because the setter stores only a
  // copy.
  std::function<void(void*)> drop;
};

// Hides the value type V behind void pointers, so that setters and getters of different types fit
// in one table. Since make, set, get and drop all use the same V, a mismatched pair does not
// compile. V is named explicitly at each call because it cannot be deduced from a lambda passed as
// a std::function.
template <typename V>
AtavCase atav_case(const char* name, int nid, bool reg_info, const ASN1_ITEM* (*it)(),
                   std::function<V*(int)> make, int (*set)(TSRL_CRMF_MSG*, const V*),
                   V* (*get)(const TSRL_CRMF_MSG*), void (*drop)(V*)) {
  return {name,
          nid,
          reg_info,
          it,
          [=](TSRL_CRMF_MSG* crm, int variant) -> std::pair<const void*, void*> {
            V* v = make(variant);
            // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
            // return a pair.
            EXPECT_NE(v, nullptr);
            EXPECT_EQ(set(crm, v), 1);
            return {get(crm), v};
          },
          [=](void* v) { drop(static_cast<V*>(v)); }};
}

// Gives "value 0" and "value 1", so the first and second entry differ in content. The caller owns
// the string.
ASN1_UTF8STRING* utf8_variant(int variant) {
  return utf8(("value " + std::to_string(variant)).c_str()).release();
}

std::vector<AtavCase> atav_cases() {
  // Variants 0 and 1 map to the actions 0 and 1, the two values the setter accepts.
  auto pub_info = [](int variant) {
    TSRL_CRMF_PKIPUBLICATIONINFO* pi = TSRL_CRMF_PKIPUBLICATIONINFO_new();
    EXPECT_EQ(TSRL_CRMF_MSG_set_PKIPublicationInfo_action(pi, variant % 2), 1);
    return pi;
  };
  // The serial is 100 or 101. The issuer and serial are freed when the lambda returns, so the id
  // must not refer to them.
  auto cert_id = [](int variant) {
    CrmfPtr<X509_NAME> issuer = name({"issuer"});
    CrmfPtr<ASN1_INTEGER> serial = integer(100 + variant);
    return TSRL_CRMF_CERTID_gen(issuer.get(), serial.get());
  };
  // The two variants use different key types, not just different keys.
  auto pubkey = [](int variant) {
    CrmfPtr<EVP_PKEY> k = load_key(variant == 0 ? "ec.key" : "ed25519.key");
    X509_PUBKEY* pk = nullptr;
    EXPECT_EQ(X509_PUBKEY_set(&pk, k.get()), 1);
    return pk;
  };
  auto cert_req = [](int variant) {
    CrmfPtr<TSRL_CRMF_MSG> m = request(variant, nullptr);
    // The message is freed on return and takes its certReq along, so a duplicate is handed out.
    return TSRL_CRMF_CERTREQUEST_dup(m->certReq);
  };
  return {
      atav_case<ASN1_UTF8STRING>("regToken", NID_id_regCtrl_regToken, false, ASN1_UTF8STRING_it,
                                 utf8_variant, TSRL_CRMF_MSG_set1_regCtrl_regToken,
                                 TSRL_CRMF_MSG_get0_regCtrl_regToken, ASN1_UTF8STRING_free),
      atav_case<ASN1_UTF8STRING>("authenticator", NID_id_regCtrl_authenticator, false,
                                 ASN1_UTF8STRING_it, utf8_variant,
                                 TSRL_CRMF_MSG_set1_regCtrl_authenticator,
                                 TSRL_CRMF_MSG_get0_regCtrl_authenticator, ASN1_UTF8STRING_free),
      atav_case<TSRL_CRMF_PKIPUBLICATIONINFO>(
          "pkiPublicationInfo", NID_id_regCtrl_pkiPublicationInfo, false,
          TSRL_CRMF_PKIPUBLICATIONINFO_it, pub_info, TSRL_CRMF_MSG_set1_regCtrl_pkiPublicationInfo,
          TSRL_CRMF_MSG_get0_regCtrl_pkiPublicationInfo, TSRL_CRMF_PKIPUBLICATIONINFO_free),
      atav_case<TSRL_CRMF_CERTID>("oldCertID", NID_id_regCtrl_oldCertID, false, TSRL_CRMF_CERTID_it,
                                  cert_id, TSRL_CRMF_MSG_set1_regCtrl_oldCertID,
                                  TSRL_CRMF_MSG_get0_regCtrl_oldCertID, TSRL_CRMF_CERTID_free),
      atav_case<X509_PUBKEY>("protocolEncrKey", NID_id_regCtrl_protocolEncrKey, false,
                             X509_PUBKEY_it, pubkey, TSRL_CRMF_MSG_set1_regCtrl_protocolEncrKey,
                             TSRL_CRMF_MSG_get0_regCtrl_protocolEncrKey, X509_PUBKEY_free),
      atav_case<ASN1_UTF8STRING>("utf8Pairs", NID_id_regInfo_utf8Pairs, true, ASN1_UTF8STRING_it,
                                 utf8_variant, TSRL_CRMF_MSG_set1_regInfo_utf8Pairs,
                                 TSRL_CRMF_MSG_get0_regInfo_utf8Pairs, ASN1_UTF8STRING_free),
      atav_case<TSRL_CRMF_CERTREQUEST>(
          "certReq", NID_id_regInfo_certReq, true, TSRL_CRMF_CERTREQUEST_it, cert_req,
          TSRL_CRMF_MSG_set1_regInfo_certReq, TSRL_CRMF_MSG_get0_regInfo_certReq,
          TSRL_CRMF_CERTREQUEST_free),
  };
}

TEST_F(CrmfLibTest, EachValueGoesToItsOwnListAsACopyAndTheFirstIsFound) {
  for (const AtavCase& c : atav_cases()) {
    SCOPED_TRACE(c.name);
    CrmfPtr<TSRL_CRMF_MSG> crm = request(1, nullptr);
    ASSERT_TRUE(crm);
    // Variant 0 goes in first and variant 1 second, so the getter has two different values of one
    // type to choose from. got belongs to the message, set to the test.
    auto [got, set] = c.set_get(crm.get(), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got, set);  // a copy
    EXPECT_EQ(der_of(got, c.it()), der_of(set, c.it()));
    // A second entry of the same type does not hide the first.
    auto [again, second] = c.set_get(crm.get(), 1);
    // Compares addresses, so it proves that the getter still returns the first stored entry and
    // not merely an equal one.
    EXPECT_EQ(again, got);
    // The originals are freed before the message is encoded. A setter that kept the caller's
    // pointer would now leave the message with freed memory, which the encoding below would read.
    c.drop(set);
    c.drop(second);
    // The list that must hold the two entries and the one that must stay untouched, chosen by
    // reg_info.
    const TESSREL_STACK* own = c.reg_info ? crm->regInfo : crm->certReq->controls;
    const TESSREL_STACK* other = c.reg_info ? crm->certReq->controls : crm->regInfo;
    ASSERT_EQ(TESSREL_sk_num(own), 2);
    // -1 is the count of a null list, while an empty list would give 0.
    EXPECT_EQ(TESSREL_sk_num(other), -1);  // never created
    auto* atav = static_cast<TSRL_CRMF_ATTRIBUTETYPEANDVALUE*>(TESSREL_sk_value(own, 0));
    EXPECT_EQ(OBJ_obj2nid(atav->type), c.nid);
    // The message encodes and decodes with the value in place.
    const Der der = encode(crm.get(), i2d_TSRL_CRMF_MSG);
    // Encoding the decoded message again must give the same bytes, so no part of the value is lost
    // or changed in the round trip.
    CrmfPtr<TSRL_CRMF_MSG> back = decode(der, d2i_TSRL_CRMF_MSG);
    ASSERT_TRUE(back);
    EXPECT_EQ(encode(back.get(), i2d_TSRL_CRMF_MSG), der);
  }
  // Successful calls must leave nothing in the queue, which is checked once for all cases
  // together.
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(CrmfLibTest, GettersLookOnlyInTheirOwnList) {
  CrmfPtr<TSRL_CRMF_MSG> crm = request(1, nullptr);
  CrmfPtr<ASN1_UTF8STRING> s = utf8("pair");
  // Only the registration information has an entry now, so the two control getters below look at a
  // list that does not exist.
  ASSERT_EQ(TSRL_CRMF_MSG_set1_regInfo_utf8Pairs(crm.get(), s.get()), 1);
  ASSERT_NE(TSRL_CRMF_MSG_get0_regInfo_utf8Pairs(crm.get()), nullptr);
  EXPECT_EQ(TSRL_CRMF_MSG_get0_regCtrl_regToken(crm.get()), nullptr);
  EXPECT_EQ(TSRL_CRMF_MSG_get0_regCtrl_authenticator(crm.get()), nullptr);
  ASSERT_EQ(TSRL_CRMF_MSG_set1_regCtrl_regToken(crm.get(), s.get()), 1);
  // Now the controls do exist, with an entry of the same string type. Only its object identifier
  // tells a regToken from an authenticator.
  EXPECT_EQ(TSRL_CRMF_MSG_get0_regCtrl_authenticator(crm.get()), nullptr);
  EXPECT_EQ(TSRL_CRMF_MSG_get0_regInfo_certReq(crm.get()), nullptr);
  // A null message is answered with null and adds no error, as the last line confirms; the setters
  // do report one, as the next test shows.
  EXPECT_EQ(TSRL_CRMF_MSG_get0_regCtrl_regToken(nullptr), nullptr);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(CrmfLibTest, NullArgumentsFailWithTheirReason) {
  CrmfPtr<TSRL_CRMF_MSG> crm = request(1, nullptr);
  CrmfPtr<ASN1_UTF8STRING> s = utf8("x");
  // A message without its certReq. Calls that reach into the request or its template have to
  // notice this and not follow the null pointer.
  CrmfPtr<TSRL_CRMF_MSG> bare(TSRL_CRMF_MSG_new());
  TSRL_CRMF_CERTREQUEST_free(bare->certReq);
  bare->certReq = nullptr;
  const std::string null_arg = entry(ERR_LIB_CRMF, CRMF_R_NULL_ARGUMENT);
  // Each call is wrapped to return true on success, so results that are an int and results that
  // are a pointer can be checked by one loop.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"set1 null message", [&] { return TSRL_CRMF_MSG_set1_regCtrl_regToken(nullptr, s.get()); }},
      {"set1 null value", [&] { return TSRL_CRMF_MSG_set1_regInfo_utf8Pairs(crm.get(), nullptr); }},
      {"set1 control without certReq",
       [&] { return TSRL_CRMF_MSG_set1_regCtrl_authenticator(bare.get(), s.get()); }},
      {"push0 control null", [&] { return TSRL_CRMF_MSG_push0_regCtrl(crm.get(), nullptr); }},
      {"push0 info null", [&] { return TSRL_CRMF_MSG_push0_regInfo(nullptr, nullptr); }},
      {"get0_tmpl", [&] { return TSRL_CRMF_MSG_get0_tmpl(bare.get()) != nullptr; }},
      {"set_certReqId", [&] { return TSRL_CRMF_MSG_set_certReqId(bare.get(), 3); }},
      {"set0_validity", [&] { return TSRL_CRMF_MSG_set0_validity(nullptr, nullptr, nullptr); }},
      {"set0_extensions", [&] { return TSRL_CRMF_MSG_set0_extensions(bare.get(), nullptr); }},
      {"push0_extension", [&] { return TSRL_CRMF_MSG_push0_extension(crm.get(), nullptr); }},
      {"fill",
       [&] { return TSRL_CRMF_CERTTEMPLATE_fill(nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"CERTID_gen", [&] { return TSRL_CRMF_CERTID_gen(nullptr, nullptr) != nullptr; }},
      {"push0_SinglePubInfo",
       [&] { return TSRL_CRMF_MSG_PKIPublicationInfo_push0_SinglePubInfo(nullptr, nullptr); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(call());
    // Exactly one error is expected, with no text attached. Draining the queue also gives the next
    // call a clean start.
    EXPECT_EQ(drain_errors(), std::vector<std::string>{null_arg});
  }
  // The failure value -1 is also an id that can be set, as the next test does, so only the error
  // queue tells the two apart.
  EXPECT_EQ(TSRL_CRMF_MSG_get_certReqId(bare.get()), -1);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{null_arg});
  // The failed setters left the message as it was.
  EXPECT_EQ(crm->regInfo, nullptr);
  // Both lists are still null: a failed setter did not even create an empty one.
  EXPECT_EQ(crm->certReq->controls, nullptr);
}

TEST_F(CrmfLibTest, RequestIdReadsBackWithinInt) {
  CrmfPtr<TSRL_CRMF_MSG> crm = request(0, nullptr);
  // Includes -1 and both ends of int. With -1 the result looks like a failure, so the empty queue
  // checked after the loop is what shows success.
  for (int rid : {-1, 0, 7, INT32_MAX, INT32_MIN}) {
    ASSERT_EQ(TSRL_CRMF_MSG_set_certReqId(crm.get(), rid), 1);
    EXPECT_EQ(TSRL_CRMF_MSG_get_certReqId(crm.get()), rid);
  }
  EXPECT_TRUE(drain_errors().empty());
  struct Case {
    int64_t value;
    int reason;
  };
  // 2147483648 and -2147483649 are the nearest values outside int. They fit in 64 bits, so the
  // range check for int has to catch them.
  for (const Case& c : {Case{int64_t{INT32_MAX} + 1, ASN1_R_TOO_LARGE},
                        Case{int64_t{INT32_MIN} - 1, ASN1_R_TOO_SMALL}}) {
    // Written into the request directly, because the setter takes an int and could not express
    // these values.
    ASSERT_EQ(ASN1_INTEGER_set_int64(crm->certReq->certReqId, c.value), 1);
    EXPECT_EQ(TSRL_CRMF_MSG_get_certReqId(crm.get()), -1);
    const std::vector<std::string> errors = drain_errors();
    ASSERT_FALSE(errors.empty());
    // The queue is read oldest first, so the last element is the newest error. Earlier entries are
    // allowed and not examined.
    EXPECT_EQ(errors.back(), entry(ERR_LIB_ASN1, c.reason));
  }
  // Beyond 64 bits: 2^64.
  const unsigned char big[] = {0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  // Tag 2, length 9, then a one and eight zero bytes: the number 2^64, one bit too long for 64
  // bits. The decoder moves p, so it gets this copy and not the array.
  const unsigned char* p = big;
  ASN1_INTEGER* huge = d2i_ASN1_INTEGER(nullptr, &p, sizeof(big));
  ASSERT_NE(huge, nullptr);
  // The message owns its id, so the old one is freed first and huge is then freed with the
  // message.
  ASN1_INTEGER_free(crm->certReq->certReqId);
  crm->certReq->certReqId = huge;
  EXPECT_EQ(TSRL_CRMF_MSG_get_certReqId(crm.get()), -1);
  const std::vector<std::string> errors = drain_errors();
  ASSERT_FALSE(errors.empty());
  // This value fails before it can be compared with the int range, so the reason differs from the
  // "too large" of the case above.
  EXPECT_EQ(errors.back(), entry(ERR_LIB_ASN1, ASN1_R_INVALID_NUMBER));
}

TEST_F(CrmfLibTest, ValidityAndExtensionsShapeTheTemplate) {
  // Without a key and subject the template starts out empty, so the expected bytes show only what
  // this test adds.
  CrmfPtr<TSRL_CRMF_MSG> crm = request(0, nullptr, nullptr);
  ASN1_TIME* before = ASN1_TIME_new();
  ASSERT_EQ(ASN1_TIME_set_string(before, "20270101000000Z"), 1);
  // The message takes over the time. The end is null and so is missing from the encoding, which
  // holds the start alone.
  ASSERT_EQ(TSRL_CRMF_MSG_set0_validity(crm.get(), before, nullptr), 1);
  // [4] { [0] EXPLICIT GeneralizedTime }
  EXPECT_EQ(to_hex(encode(crm->certReq->certTemplate, i2d_TSRL_CRMF_CERTTEMPLATE)),
            "3015a413a011180f32303237303130313030303030305a");
  // Two nulls replace the earlier validity with an empty one. It is still present as a4 00, which
  // is not the same as no validity at all.
  ASSERT_EQ(TSRL_CRMF_MSG_set0_validity(crm.get(), nullptr, nullptr), 1);
  EXPECT_EQ(to_hex(encode(crm->certReq->certTemplate, i2d_TSRL_CRMF_CERTTEMPLATE)), "3002a400");

  // An empty list is stored as absent.
  ASSERT_EQ(TSRL_CRMF_MSG_set0_extensions(crm.get(), TESSREL_sk_new_null()), 1);
  // A template with an empty list would encode an empty element, so the field has to be null here.
  EXPECT_EQ(crm->certReq->certTemplate->extensions, nullptr);
  CrmfPtr<ASN1_OBJECT> oid(OBJ_txt2obj("1.3.6.1.4.1.99.7", 1));
  CrmfPtr<ASN1_OCTET_STRING> value(ASN1_OCTET_STRING_new());
  ASSERT_EQ(
      ASN1_OCTET_STRING_set(value.get(), reinterpret_cast<const unsigned char*>("\x05\x00"), 2), 1);
  // The loop index doubles as the critical flag. False is the default and is left out of the DER;
  // true adds the three bytes 01 01 ff, which is why the second extension is 0x10 long and the
  // first 0x0d.
  for (int i = 0; i < 2; ++i) {
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), i, value.get());
    // Each extension belongs to the message once pushed, and the first push creates the list that
    // was absent.
    ASSERT_EQ(TSRL_CRMF_MSG_push0_extension(crm.get(), ext), 1);
  }
  const TESSREL_STACK* exts =
      TSRL_CRMF_CERTTEMPLATE_get0_extensions(TSRL_CRMF_MSG_get0_tmpl(crm.get()));
  ASSERT_EQ(TESSREL_sk_num(exts), 2);
  // [9] IMPLICIT SEQUENCE OF Extension after the validity.
  EXPECT_EQ(to_hex(encode(crm->certReq->certTemplate, i2d_TSRL_CRMF_CERTTEMPLATE)),
            "3025a400a921300d06072b06010401630704020500"
            "301006072b0601040163070101ff04020500");
  // Passing null drops the stored list, so the getter returns null again.
  ASSERT_EQ(TSRL_CRMF_MSG_set0_extensions(crm.get(), nullptr), 1);
  EXPECT_EQ(TSRL_CRMF_CERTTEMPLATE_get0_extensions(crm->certReq->certTemplate), nullptr);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(CrmfLibTest, TemplateFillCopiesAndTheGettersReadBack) {
  CrmfPtr<TSRL_CRMF_CERTTEMPLATE> tmpl(TSRL_CRMF_CERTTEMPLATE_new());
  CrmfPtr<EVP_PKEY> key = load_key("ec.key");
  CrmfPtr<X509_NAME> subject = name({"subject"}), issuer = name({"issuer"});
  // The second serial differs from the first so that a replacement can be seen.
  CrmfPtr<ASN1_INTEGER> serial = integer(0x1234), serial2 = integer(99);
  ASSERT_EQ(
      TSRL_CRMF_CERTTEMPLATE_fill(tmpl.get(), key.get(), subject.get(), issuer.get(), serial.get()),
      1);
  EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_subject(tmpl.get()), subject.get()), 0);
  // Equal by comparison but at another address, so the template holds a copy and both sides can be
  // freed on their own.
  EXPECT_NE(TSRL_CRMF_CERTTEMPLATE_get0_subject(tmpl.get()), subject.get());
  EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_issuer(tmpl.get()), issuer.get()), 0);
  EXPECT_EQ(ASN1_INTEGER_cmp(TSRL_CRMF_CERTTEMPLATE_get0_serialNumber(tmpl.get()), serial.get()),
            0);
  EXPECT_EQ(
      EVP_PKEY_eq(X509_PUBKEY_get0(TSRL_CRMF_CERTTEMPLATE_get0_publicKey(tmpl.get())), key.get()),
      1);
  // Only what is given is replaced.
  ASSERT_EQ(TSRL_CRMF_CERTTEMPLATE_fill(tmpl.get(), nullptr, nullptr, nullptr, serial2.get()), 1);
  // The serial is the new one, while the subject from the first call is still there although null
  // was passed for it.
  EXPECT_EQ(ASN1_INTEGER_get(TSRL_CRMF_CERTTEMPLATE_get0_serialNumber(tmpl.get())), 99);
  EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_subject(tmpl.get()), subject.get()), 0);
  // The getters take a null template as having no fields: they return null and, as the last check
  // shows, add no error.
  EXPECT_EQ(TSRL_CRMF_CERTTEMPLATE_get0_subject(nullptr), nullptr);
  EXPECT_EQ(TSRL_CRMF_CERTTEMPLATE_get0_publicKey(nullptr), nullptr);
  EXPECT_EQ(TSRL_CRMF_CERTTEMPLATE_get0_serialNumber(nullptr), nullptr);
  EXPECT_EQ(TSRL_CRMF_CERTTEMPLATE_get0_issuer(nullptr), nullptr);
  EXPECT_EQ(TSRL_CRMF_CERTTEMPLATE_get0_extensions(nullptr), nullptr);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(CrmfLibTest, CertificateIdHoldsADirectoryNameAndTheSerial) {
  CrmfPtr<X509_NAME> issuer = name({"issuer"});
  // Chosen to take two bytes, so the byte order shows at the end of the encoding: 02 02 01 02.
  CrmfPtr<ASN1_INTEGER> serial = integer(0x0102);
  CrmfPtr<TSRL_CRMF_CERTID> cid(TSRL_CRMF_CERTID_gen(issuer.get(), serial.get()));
  ASSERT_TRUE(cid);
  ASSERT_NE(TSRL_CRMF_CERTID_get0_issuer(cid.get()), nullptr);
  EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTID_get0_issuer(cid.get()), issuer.get()), 0);
  EXPECT_EQ(ASN1_INTEGER_cmp(TSRL_CRMF_CERTID_get0_serialNumber(cid.get()), serial.get()), 0);
  // directoryName is [4] EXPLICIT.
  EXPECT_EQ(to_hex(encode(cid.get(), i2d_TSRL_CRMF_CERTID)),
            "3019a4133011310f300d06035504030c06697373756572020201"
            "02");
  // The id owns its issuer, so the old name is freed before another is put in its place.
  GENERAL_NAME_free(cid->issuer);
  cid->issuer = dns_name("ca.example").release();
  // The issuer is present but is a DNS name, and the getter can only return a directory name, so
  // the answer is null and not a misread pointer.
  EXPECT_EQ(TSRL_CRMF_CERTID_get0_issuer(cid.get()), nullptr);
  EXPECT_EQ(TSRL_CRMF_CERTID_get0_issuer(nullptr), nullptr);
  EXPECT_EQ(TSRL_CRMF_CERTID_get0_serialNumber(nullptr), nullptr);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(CrmfLibTest, PublicationInfoTakesOnlyTheDefinedValues) {
  CrmfPtr<TSRL_CRMF_PKIPUBLICATIONINFO> pi(TSRL_CRMF_PKIPUBLICATIONINFO_new());
  // The constant goes through the same ERR_GET_REASON that drain_errors applies to a queued code,
  // so both strings hold the reason in the same form.
  const std::string invalid = entry(ERR_LIB_CRMF, ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  // The values just outside the accepted actions 0 and 1.
  for (int action : {-1, 2}) {
    EXPECT_EQ(TSRL_CRMF_MSG_set_PKIPublicationInfo_action(pi.get(), action), 0);
    EXPECT_EQ(drain_errors(), std::vector<std::string>{invalid});
  }
  // A null object is reported here as an invalid argument, not with the null-argument reason that
  // other calls use.
  EXPECT_EQ(TSRL_CRMF_MSG_set_PKIPublicationInfo_action(nullptr, 1), 0);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{invalid});
  ASSERT_EQ(TSRL_CRMF_MSG_set_PKIPublicationInfo_action(pi.get(), 1), 1);

  TSRL_CRMF_SINGLEPUBINFO* spi = TSRL_CRMF_SINGLEPUBINFO_new();
  for (int method : {-1, 4}) {
    // Passed with get() and not release(): when the call fails, the location still belongs to the
    // caller, and where frees it at the end of each round.
    CrmfPtr<GENERAL_NAME> where = dns_name("ldap.example");
    EXPECT_EQ(TSRL_CRMF_MSG_set0_SinglePubInfo(spi, method, where.get()), 0);
    EXPECT_EQ(drain_errors(), std::vector<std::string>{invalid});
  }
  // On success the entry takes over the location, hence the release this time.
  ASSERT_EQ(TSRL_CRMF_MSG_set0_SinglePubInfo(spi, TSRL_CRMF_PUB_METHOD_LDAP,
                                             dns_name("ldap.example").release()),
            1);
  // The old location goes.
  ASSERT_EQ(TSRL_CRMF_MSG_set0_SinglePubInfo(spi, TSRL_CRMF_PUB_METHOD_WEB,
                                             dns_name("www.example").release()),
            1);
  // The publication info now owns spi, so the test does not free it.
  ASSERT_EQ(TSRL_CRMF_MSG_PKIPublicationInfo_push0_SinglePubInfo(pi.get(), spi), 1);
  // action pleasePublish, { pubMethod web, dNSName www.example }
  EXPECT_EQ(to_hex(encode(pi.get(), i2d_TSRL_CRMF_PKIPUBLICATIONINFO)),
            "30170201013012301002010282"
            "0b7777772e6578616d706c65");
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(CrmfLibTest, ReasonsPrintTheirTexts) {
  // Loads the reason texts first, since the lookups below depend on them being registered.
  ASSERT_EQ(TESSREL_init_crypto(TESSREL_INIT_LOAD_CRYPTO_STRINGS, nullptr), 1);
  const std::pair<int, const char*> reasons[] = {
      {CRMF_R_NULL_ARGUMENT, "null argument"},
      {CRMF_R_UNSUPPORTED_METHOD_FOR_CREATING_POPO, "unsupported method for creating popo"},
      {CRMF_R_POPO_RAVERIFIED_NOT_ACCEPTED, "popo raverified not accepted"},
      {CRMF_R_MALFORMED_IV, "malformed iv"},
      {CRMF_R_ITERATIONCOUNT_BELOW_100, "iterationcount below 100"},
      {CRMF_R_BAD_PBM_ITERATIONCOUNT, "bad pbm iterationcount"},
      {CRMF_R_CRMFERROR, "crmferror"},
  };
  for (const auto& [reason, text] : reasons) {
    const unsigned long e = ERR_PACK(ERR_LIB_CRMF, 0, reason);
    // Must stop the test on null, because the comparison that follows needs a real string. The
    // reason number is printed to show which entry has no text.
    ASSERT_NE(ERR_reason_error_string(e), nullptr) << reason;
    EXPECT_STREQ(ERR_reason_error_string(e), text);
  }
  // A code with reason 0 is enough here, as only the library part is looked up.
  EXPECT_STREQ(ERR_lib_error_string(ERR_PACK(ERR_LIB_CRMF, 0, 0)), "CRMF routines");
}

}  // namespace
}  // namespace tsrl::test::crmf
