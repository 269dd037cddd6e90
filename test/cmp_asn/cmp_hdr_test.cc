// The header operations of a CMP message, the PKI status information with its text, and the
// text-list and trust-store helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "cmp_asn/cmp_build.h"
#include "support/opener_fixture.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test::cmp {
namespace {

// Builds status information, a message header, text lists and a trust store in memory, calls the
// library's helpers on them and compares results, stored fields and the error queue. Objects
// mostly sit in Ptr holders, while values assigned or pushed into a header are freed with the
// message that owns it. Steps inside a test depend on their order: later checks read fields set
// earlier, and checks for an empty queue need earlier errors to have been consumed. The small
// helpers ahead of the tests turn printed results into strings so that a null result can be
// compared like text.
class CmpHdr : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

// The size serves as both the buffer's real length and the limit given to the printer, so a small
// value tests truncation without overrunning. The result is copied up to its terminator before the
// buffer goes away, and a null result becomes a visible marker.
std::string print(const TSRL_CMP_PKISI* si, size_t size = 512) {
  std::string buf(size, '\0');
  const char* r = TSRL_CMP_snprint_PKIStatusInfo(si, buf.data(), size);
  return r != nullptr ? std::string(r) : std::string("<null>");
}

// Takes raw numbers instead of a status object, which lets the tests pass values the constructor
// would not store, such as failure bit 30.
std::string parts(int status, int fail_info, const TESSREL_STACK* strings, size_t size = 512) {
  std::string buf(size, '\0');
  const char* r =
      tsrl::cmp::snprint_PKIStatusInfo_parts(status, fail_info, strings, buf.data(), size);
  return r != nullptr ? std::string(r) : std::string("<null>");
}

// Frees the strings along with the list, so it suits only a list that owns its elements.
void free_texts(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, [](void* p) { ASN1_STRING_free(static_cast<ASN1_STRING*>(p)); });
}

TEST_F(CmpHdr, StatusTexts) {
  Ptr<TSRL_CMP_PKISI> plain(TSRL_CMP_STATUSINFO_new(0, 0, nullptr));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->statusString, nullptr);
  EXPECT_EQ(plain->failInfo, nullptr);
  // Status 0 prints no note about missing failure info, whereas status 3 below does.
  EXPECT_EQ(print(plain.get()), "PKIStatus: accepted");

  Ptr<TSRL_CMP_PKISI> waiting(TSRL_CMP_STATUSINFO_new(3, 0, nullptr));
  EXPECT_EQ(print(waiting.get()), "PKIStatus: waiting; <no failure info>");

  // The example of the format: two bits named in order, two strings quoted.
  Ptr<TSRL_CMP_PKISI> refused(TSRL_CMP_STATUSINFO_new(2, (1 << 0) | (1 << 9), "x"));
  ASSERT_TRUE(refused);
  // Pushes into the list the constructor made for "x". The second entry is what turns the label
  // from StatusString into StatusStrings.
  ASSERT_EQ(tsrl_cmp_sk_ASN1_UTF8STRING_push_str(refused->statusString, "y", -1), 1);
  const std::string full =
      "PKIStatus: rejection; PKIFailureInfo: badAlg, badPOP; StatusStrings: \"x\", \"y\"";
  EXPECT_EQ(print(refused.get()), full);
  // Exactly big enough, and one character short.
  EXPECT_EQ(print(refused.get(), full.size() + 1), full);
  // The size must include the terminator: a buffer of exactly the text's length is refused with
  // null, not filled with a shortened text.
  EXPECT_EQ(print(refused.get(), full.size()), "<null>");

  Ptr<TSRL_CMP_PKISI> one(TSRL_CMP_STATUSINFO_new(1, 1 << 26, "only"));
  EXPECT_EQ(print(one.get()),
            "PKIStatus: granted with modifications; PKIFailureInfo: duplicateCertReq; "
            "StatusString: \"only\"");

  // Only bits the protocol does not know: the heading without a name, then the note.
  EXPECT_EQ(parts(2, 1 << 30, nullptr),
            "PKIStatus: rejection; PKIFailureInfo: ; <no failure info>");
  // With status 0 the failure bits are ignored, even when all of them are set.
  EXPECT_EQ(parts(0, -1, nullptr), "PKIStatus: accepted");
  EXPECT_EQ(parts(6, 0, nullptr),
            "PKIStatus: key update warning - update already done for the cert; <no failure info>");
  // A status of -1, which is also what the status getter returns on failure, gives null and adds
  // no error. The value 7, one past the last named status, gives null and an error carrying the
  // number.
  EXPECT_EQ(parts(-1, 0, nullptr), "<null>");
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(parts(7, 0, nullptr), "<null>");
  EXPECT_EQ(last_error(),
            err(ERR_LIB_CMP, CMP_R_ERROR_PARSING_PKISTATUS) + " PKIStatus: invalid=7");
  EXPECT_EQ(tsrl::cmp::snprint_PKIStatusInfo_parts(0, 0, nullptr, nullptr, 10), nullptr);

  EXPECT_EQ(TSRL_CMP_snprint_PKIStatusInfo(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
  // The "PKIStatus: " prefix is part of the text this function returns, not something the printer
  // adds.
  EXPECT_STREQ(tsrl_cmp_PKIStatus_to_string(4),
               "PKIStatus: revocation warning - a revocation of the cert is imminent");
}

TEST_F(CmpHdr, StatusReading) {
  // Bits above 26 are not made.
  Ptr<TSRL_CMP_PKISI> si(TSRL_CMP_STATUSINFO_new(2, (1 << 4) | (1 << 26) | (1 << 28), "t"));
  ASSERT_TRUE(si);
  EXPECT_EQ(tsrl_cmp_pkisi_get_status(si.get()), 2);
  // Bit n of the protocol's bit string becomes 1 << n in the integer, so bits 4 and 26 read back
  // as 16 + 67108864 = 67108880.
  EXPECT_EQ(tsrl_cmp_pkisi_get_pkifailureinfo(si.get()), (1 << 4) | (1 << 26));
  EXPECT_EQ(ASN1_BIT_STRING_get_bit(si->failInfo, 28), 0);
  EXPECT_EQ(tsrl_cmp_pkisi_check_pkifailureinfo(si.get(), 26), 1);
  EXPECT_EQ(tsrl_cmp_pkisi_check_pkifailureinfo(si.get(), 25), 0);
  // The check has three answers: 1 for set, 0 for clear and -1 when it cannot tell. An index above
  // 26 also raises an error.
  EXPECT_EQ(tsrl_cmp_pkisi_check_pkifailureinfo(si.get(), 27), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_INVALID_ARGS));
  EXPECT_EQ(TESSREL_sk_num(tsrl_cmp_pkisi_get0_statusString(si.get())), 1);

  Ptr<TSRL_CMP_PKISI> plain(TSRL_CMP_STATUSINFO_new(0, 0, nullptr));
  // Index 26 is valid, but without failInfo there is nothing to look at, so the answer is -1 with
  // no error. The getter below tells the cases apart: 0 for absent bits, -1 for a null object.
  EXPECT_EQ(tsrl_cmp_pkisi_check_pkifailureinfo(plain.get(), 26), -1);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(tsrl_cmp_pkisi_get_pkifailureinfo(plain.get()), 0);
  EXPECT_EQ(tsrl_cmp_pkisi_get_pkifailureinfo(nullptr), -1);
  EXPECT_EQ(tsrl_cmp_pkisi_get_status(nullptr), -1);
  EXPECT_EQ(tsrl_cmp_pkisi_get0_statusString(nullptr), nullptr);
  // 2^31 is one more than an int can hold, so the getter must report -1 instead of a wrapped
  // value.
  ASSERT_EQ(ASN1_INTEGER_set_int64(plain->status, int64_t{1} << 31), 1);
  EXPECT_EQ(tsrl_cmp_pkisi_get_status(plain.get()), -1);
  ERR_clear_error();
}

TEST_F(CmpHdr, HeaderFields) {
  Ptr<TSRL_CMP_MSG> msg(reinterpret_cast<TSRL_CMP_MSG*>(ASN1_item_new(TSRL_CMP_MSG_it())));
  TSRL_CMP_PKIHEADER* h = msg->header;
  EXPECT_EQ(tsrl_cmp_hdr_set_pvno(h, 2), 1);
  EXPECT_EQ(tsrl_cmp_hdr_get_pvno(h), 2);
  // Written straight into the field to get a negative version. The getter answers -1, not -3, so
  // callers have one failure value to test.
  ASN1_INTEGER_set(h->pvno, -3);
  EXPECT_EQ(tsrl_cmp_hdr_get_pvno(h), -1);
  EXPECT_EQ(tsrl_cmp_hdr_get_pvno(nullptr), -1);
  EXPECT_EQ(tsrl_cmp_hdr_set_pvno(nullptr, 2), 0);
  tsrl_cmp_hdr_set_pvno(h, 2);

  EXPECT_EQ(tsrl_cmp_hdr_get_protection_nid(h), NID_undef);
  h->protectionAlg = algor(NID_id_PasswordBasedMAC);
  EXPECT_EQ(tsrl_cmp_hdr_get_protection_nid(h), NID_id_PasswordBasedMAC);

  // A null header is an error, while a field that is merely absent gives null.
  for (auto get : {TSRL_CMP_HDR_get0_transactionID, TSRL_CMP_HDR_get0_recipNonce}) {
    EXPECT_EQ(get(nullptr), nullptr);
    EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
    EXPECT_EQ(get(h), nullptr);
  }
  EXPECT_EQ(TSRL_CMP_HDR_get0_geninfo_ITAVs(nullptr), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
  // Plain assignment hands these strings to the header. The getters then return the same pointers,
  // which the caller must not free.
  h->transactionID = octets("tid");
  h->recipNonce = octets("rn");
  h->senderNonce = octets("sn");
  EXPECT_EQ(TSRL_CMP_HDR_get0_transactionID(h), h->transactionID);
  EXPECT_EQ(TSRL_CMP_HDR_get0_recipNonce(h), h->recipNonce);
  EXPECT_EQ(tsrl_cmp_hdr_get0_senderNonce(h), h->senderNonce);
  EXPECT_EQ(tsrl_cmp_hdr_get0_senderNonce(nullptr), nullptr);

  // Names: a copy as directoryName, or the NULL-DN for none.
  EXPECT_EQ(tsrl_cmp_general_name_is_NULL_DN(nullptr), 1);
  Ptr<X509_NAME> name(cn_name("Sender"));
  ASSERT_EQ(tsrl_cmp_hdr_set1_sender(h, name.get()), 1);
  ASSERT_EQ(h->sender->type, GEN_DIRNAME);
  EXPECT_EQ(X509_NAME_cmp(h->sender->d.directoryName, name.get()), 0);
  // Different addresses prove the copy. A shared name would be freed twice, by the message and by
  // its holder here.
  EXPECT_NE(h->sender->d.directoryName, name.get());
  EXPECT_EQ(tsrl_cmp_general_name_is_NULL_DN(h->sender), 0);
  ASSERT_EQ(tsrl_cmp_hdr_set1_recipient(h, nullptr), 1);
  ASSERT_EQ(h->recipient->type, GEN_DIRNAME);
  EXPECT_EQ(tsrl_cmp_general_name_is_NULL_DN(h->recipient), 1);

  ASSERT_EQ(tsrl_cmp_hdr_update_messageTime(h), 1);
  ASSERT_NE(h->messageTime, nullptr);
  EXPECT_EQ(ASN1_STRING_type(h->messageTime), V_ASN1_GENERALIZEDTIME);
  // A second update must reuse the existing time object, so its address stays the same.
  ASN1_GENERALIZEDTIME* first = h->messageTime;
  ASSERT_EQ(tsrl_cmp_hdr_update_messageTime(h), 1);
  EXPECT_EQ(h->messageTime, first);

  EXPECT_EQ(tsrl_cmp_hdr_push0_freeText(h, nullptr), 0);
  EXPECT_EQ(tsrl_cmp_hdr_push1_freeText(h, nullptr), 0);
  // A refused null text must not leave an empty list behind.
  EXPECT_EQ(h->freeText, nullptr);
  // The first push takes over the new string; the second copies, so the holder still frees its
  // own.
  ASSERT_EQ(tsrl_cmp_hdr_push0_freeText(h, utf8("taken")), 1);
  Ptr<ASN1_STRING> copied(utf8("copied"));
  ASSERT_EQ(tsrl_cmp_hdr_push1_freeText(h, copied.get()), 1);
  ASSERT_EQ(TESSREL_sk_num(h->freeText), 2);
  EXPECT_NE(TESSREL_sk_value(h->freeText, 1), copied.get());
  EXPECT_EQ(
      ASN1_STRING_cmp(static_cast<ASN1_STRING*>(TESSREL_sk_value(h->freeText, 1)), copied.get()),
      0);

  EXPECT_EQ(tsrl_cmp_hdr_has_implicitConfirm(h), 0);
  EXPECT_EQ(tsrl_cmp_hdr_generalInfo_push0_item(h, nullptr), 0);
  ERR_clear_error();
  TESSREL_STACK* items = one(TSRL_CMP_ITAV_new_caCerts(nullptr));
  TESSREL_sk_push(items, TSRL_CMP_ITAV_new_rootCaCert(nullptr));
  // The header receives duplicates, which is why the list and its items can be freed just below
  // while the header keeps two items.
  ASSERT_EQ(tsrl_cmp_hdr_generalInfo_push1_items(h, items), 1);
  ASSERT_EQ(TESSREL_sk_num(h->generalInfo), 2);
  EXPECT_NE(TESSREL_sk_value(h->generalInfo, 0), TESSREL_sk_value(items, 0));
  TESSREL_sk_pop_free(items, [](void* p) { TSRL_CMP_ITAV_free(static_cast<TSRL_CMP_ITAV*>(p)); });
  EXPECT_EQ(tsrl_cmp_hdr_generalInfo_push1_items(h, nullptr), 1);
  EXPECT_EQ(tsrl_cmp_hdr_has_implicitConfirm(h), 0);
  ASSERT_EQ(tsrl_cmp_hdr_set_implicitConfirm(h), 1);
  EXPECT_EQ(tsrl_cmp_hdr_has_implicitConfirm(h), 1);
  EXPECT_EQ(TSRL_CMP_HDR_get0_geninfo_ITAVs(h), h->generalInfo);

  // On the wire: the third item is implicitConfirm with its NULL; the whole reads back.
  const Der der = encode_item(TSRL_CMP_PKIHEADER_it(), h);
  ASSERT_FALSE(der.empty());
  const std::string item = "300c06082b0601050507040d0500";
  Der want;
  // Two hex digits make one byte, so the 28 digits become 14 bytes. The search wants them as one
  // unbroken run, wherever the header places it.
  for (size_t i = 0; i < item.size(); i += 2)
    want.push_back(static_cast<unsigned char>(std::stoi(item.substr(i, 2), nullptr, 16)));
  EXPECT_TRUE(std::search(der.begin(), der.end(), want.begin(), want.end()) != der.end());
  auto* back = static_cast<TSRL_CMP_PKIHEADER*>(decode_item(TSRL_CMP_PKIHEADER_it(), der));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(tsrl_cmp_hdr_has_implicitConfirm(back), 1);
  EXPECT_EQ(tsrl_cmp_general_name_is_NULL_DN(back->recipient), 1);
  TSRL_CMP_PKIHEADER_free(back);
}

TEST_F(CmpHdr, TextListAndTrustStore) {
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  EXPECT_EQ(tsrl_cmp_sk_ASN1_UTF8STRING_push_str(nullptr, "a", -1), 0);
  EXPECT_EQ(tsrl_cmp_sk_ASN1_UTF8STRING_push_str(sk, nullptr, -1), 0);
  ASSERT_EQ(tsrl_cmp_sk_ASN1_UTF8STRING_push_str(sk, "whole", -1), 1);
  // A length of 4 keeps "part" from "partial", while -1 takes the string up to its terminator.
  ASSERT_EQ(tsrl_cmp_sk_ASN1_UTF8STRING_push_str(sk, "partial", 4), 1);
  ASSERT_EQ(TESSREL_sk_num(sk), 2);
  const auto* s = static_cast<ASN1_STRING*>(TESSREL_sk_value(sk, 1));
  EXPECT_EQ(ASN1_STRING_type(s), V_ASN1_UTF8STRING);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                        static_cast<size_t>(ASN1_STRING_length(s))),
            "part");
  free_texts(sk);

  Fixtures f = make_fixtures();
  ASSERT_TRUE(f.ca && f.leaf);
  EXPECT_EQ(tsrl_cmp_X509_STORE_add1_certs(nullptr, nullptr, 0), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
  X509_STORE* store = X509_STORE_new();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(tsrl_cmp_X509_STORE_add1_certs(store, nullptr, 0), 1);
  // The list only borrows the fixture's certificates, so it is later freed without its elements.
  TESSREL_STACK* certs = one(f.leaf.get());
  TESSREL_sk_push(certs, f.ca.get());
  auto count = [store] {
    // This list comes with its own references, which must be released along with it after
    // counting.
    TESSREL_STACK* all = X509_STORE_get1_all_certs(store);
    const int n = TESSREL_sk_num(all);
    sk_X509_pop_free(all);
    return n;
  };
  // With the last argument 1, the leaf is skipped silently and the call still succeeds.
  ASSERT_EQ(tsrl_cmp_X509_STORE_add1_certs(store, certs, 1), 1);
  EXPECT_EQ(count(), 1);  // the self-signed CA only
  ASSERT_EQ(tsrl_cmp_X509_STORE_add1_certs(store, certs, 0), 1);
  EXPECT_EQ(count(), 2);  // a certificate already there is no error
  TESSREL_sk_free(certs);
  X509_STORE_free(store);
}

}  // namespace
}  // namespace tsrl::test::cmp
