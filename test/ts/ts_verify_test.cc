// Verification without the signature: the context filled from a request, the status check's
// message, and the TSTInfo checks (version, policy, imprint, data, nonce) on a token built here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/alloc_sweep.h"
#include "ts/ts_fixture.h"

namespace tsrl::test::ts {
namespace {

// A SignedData whose content is the DER of tst and which has no signer.
TsPtr<PKCS7> unsigned_token(TS_TST_INFO* tst) {
  // The three raw objects change hands on the way up: os goes into any, any into inner, inner into
  // p7. Once all the steps have succeeded, p7 alone owns the tree.
  TsPtr<PKCS7> p7(PKCS7_new());
  PKCS7* inner = PKCS7_new();
  ASN1_TYPE* any = ASN1_TYPE_new();
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  unsigned char* der = nullptr;
  // With der null on entry the encoder allocates the buffer itself. ASN1_OCTET_STRING_set copies
  // from it, so it is freed here right after.
  const int n = i2d_TS_TST_INFO(tst, &der);
  if (!p7 || inner == nullptr || any == nullptr || os == nullptr || n <= 0) return {};
  ASN1_OCTET_STRING_set(os, der, n);
  CRYPTO_free(der, __FILE__, __LINE__);
  // This stores the pointer and makes no copy, so os must not be freed here afterwards.
  ASN1_TYPE_set(any, V_ASN1_OCTET_STRING, os);
  // The type has to be set before the content, because PKCS7_set_content decides by the type where
  // the content goes.
  if (PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 ||
      PKCS7_set0_type_other(inner, NID_id_smime_ct_TSTInfo, any) != 1 ||
      PKCS7_set_content(p7.get(), inner) != 1)
    return {};
  return p7;
}

// The TSTInfo answering request(): version 1, policy 1.3.6.1.4.1.99.1, nonce 77.
TsPtr<TS_TST_INFO> answer(long nonce = 77) {
  // The setters below copy their arguments: the policy, imprint, serial, nonce and time are all
  // freed when this function returns, while tst lives on.
  TsPtr<TS_TST_INFO> tst(TS_TST_INFO_new());
  TsPtr<ASN1_OBJECT> policy(OBJ_txt2obj("1.3.6.1.4.1.99.1", 1));
  TsPtr<TS_MSG_IMPRINT> m = imprint();
  TsPtr<ASN1_INTEGER> serial = integer(5), n = integer(nonce);
  TsPtr<ASN1_GENERALIZEDTIME> when(ASN1_GENERALIZEDTIME_new());
  ASN1_GENERALIZEDTIME_set_string(when.get(), "20261229120000Z");
  // A nonce of 0 stands for no nonce: the last clause is skipped and the field stays absent, which
  // the "nonce not returned" row of TstInfoChecks depends on.
  if (TS_TST_INFO_set_version(tst.get(), 1) != 1 ||
      TS_TST_INFO_set_policy_id(tst.get(), policy.get()) != 1 ||
      TS_TST_INFO_set_msg_imprint(tst.get(), m.get()) != 1 ||
      TS_TST_INFO_set_serial(tst.get(), serial.get()) != 1 ||
      TS_TST_INFO_set_time(tst.get(), when.get()) != 1 ||
      (nonce != 0 && TS_TST_INFO_set_nonce(tst.get(), n.get()) != 1))
    return {};
  return tst;
}

class TsVerifyTest : public OpenerTest {
 protected:
  // Many tests here provoke failures on purpose, so the queue is emptied before the base class
  // tears down.
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

// A null context or request is an error, not the end of the task.
TEST_F(TsVerifyTest, NullArgumentsAreErrors) {
  TS_VERIFY_CTX_init(nullptr);
  // Both sides go through ERR_GET_REASON, so that only the reason is compared, whatever other bits
  // the constant or the queued code carries.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  // The next call must fail with the same reason, so without this the check after it could be met
  // by the old entry.
  ERR_clear_error();
  EXPECT_EQ(TS_REQ_to_TS_VERIFY_CTX(nullptr, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
}

// The context made from a request checks the signature too.
TEST_F(TsVerifyTest, ContextFromRequest) {
  struct Case {
    long nonce;
    const char* policy;
    int flags;
  };
  // The flags follow what the request carries. The first row has neither nonce nor policy, so
  // TS_VFY_NONCE and TS_VFY_POLICY are missing; the second has both. The whole mask is compared,
  // so an extra flag fails as well.
  const Case cases[] = {
      {0, nullptr, TS_VFY_SIGNATURE | TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_SIGNER},
      {77, "1.3.6.1.4.1.99.1",
       TS_VFY_SIGNATURE | TS_VFY_VERSION | TS_VFY_POLICY | TS_VFY_IMPRINT | TS_VFY_NONCE |
           TS_VFY_SIGNER},
  };
  for (const Case& c : cases) {
    TsPtr<TS_REQ> req = request(c.nonce, true, c.policy);
    TsPtr<TS_VERIFY_CTX> ctx(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
    ASSERT_TRUE(ctx);
    // Adding 0 changes nothing and returns the current mask, which makes this call serve as a
    // getter.
    EXPECT_EQ(TS_VERIFY_CTX_add_flags(ctx.get(), 0), c.flags);
    // Refilling a given context replaces what it held.
    EXPECT_EQ(TS_REQ_to_TS_VERIFY_CTX(req.get(), ctx.get()), ctx.get());
    EXPECT_EQ(TS_VERIFY_CTX_add_flags(ctx.get(), 0), c.flags);
  }
}

// Without a store the signature check the request's context asks for fails.
TEST_F(TsVerifyTest, RequestContextDemandsSignature) {
  TsPtr<TS_REQ> req = request(77, true, "1.3.6.1.4.1.99.1");
  TsPtr<TS_VERIFY_CTX> ctx(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
  // The token agrees with the request in policy, imprint and nonce, so the signature is the only
  // thing left to object to.
  TsPtr<TS_TST_INFO> tst = answer();
  TsPtr<PKCS7> token = unsigned_token(tst.get());
  ASSERT_TRUE(ctx && token);
  EXPECT_EQ(TS_RESP_verify_token(ctx.get(), token.get()), 0);
  // unsigned_token() adds no signer, and that is what the signature check reports first; it does
  // not get as far as needing a store.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TS_R_THERE_MUST_BE_ONE_SIGNER);
  ERR_clear_error();
  // set_flags overwrites the mask, so the current one is read and written back with a single bit
  // cleared. Version, policy, imprint and nonce are still checked in the call that now passes.
  TS_VERIFY_CTX_set_flags(ctx.get(), TS_VERIFY_CTX_add_flags(ctx.get(), 0) & ~TS_VFY_SIGNATURE);
  EXPECT_EQ(TS_RESP_verify_token(ctx.get(), token.get()), 1);
}

// Each failing row departs from a matching token in one respect, so the reason found can only come
// from that check. The signature flag is cleared, as the tokens have no signer.
TEST_F(TsVerifyTest, TstInfoChecks) {
  struct Case {
    const char* what;
    long nonce_sent;
    long nonce_back;
    const char* policy;
    int version;
    bool spoil_imprint;
    int reason;  // 0: passes
  };
  // The nonce is compared only if the request had one: 77 against 78 is a mismatch, 77 against an
  // absent nonce is not returned, but 0 sent and 78 back passes. A null policy likewise accepts
  // whatever policy the token names.
  const Case cases[] = {
      {"all match", 77, 77, "1.3.6.1.4.1.99.1", 1, false, 0},
      {"nonce differs", 77, 78, nullptr, 1, false, TS_R_NONCE_MISMATCH},
      {"nonce not returned", 77, 0, nullptr, 1, false, TS_R_NONCE_NOT_RETURNED},
      {"nonce not expected", 0, 78, nullptr, 1, false, 0},
      {"policy differs", 0, 77, "1.3.6.1.4.1.99.2", 1, false, TS_R_POLICY_MISMATCH},
      {"version 2", 0, 77, nullptr, 2, false, TS_R_UNSUPPORTED_VERSION},
      {"imprint differs", 0, 77, nullptr, 1, true, TS_R_MESSAGE_IMPRINT_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TsPtr<TS_REQ> req = request(c.nonce_sent, true, c.policy);
    TsPtr<TS_VERIFY_CTX> ctx(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
    TsPtr<TS_TST_INFO> tst = answer(c.nonce_back);
    ASSERT_TRUE(ctx && tst);
    // This replaces the version 1 that answer() set. Like the imprint change below, it must come
    // before unsigned_token(), which encodes tst at once; later changes would not reach the token.
    TS_TST_INFO_set_version(tst.get(), c.version);
    if (c.spoil_imprint) {
      // The first byte is 1 and the rest are 0. The length stays that of a SHA-256 digest, so only
      // the bytes can differ.
      unsigned char d[32] = {1};
      TS_MSG_IMPRINT_set_msg(TS_TST_INFO_get_msg_imprint(tst.get()), d, 32);
    }
    TsPtr<PKCS7> token = unsigned_token(tst.get());
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VERIFY_CTX_add_flags(ctx.get(), 0) & ~TS_VFY_SIGNATURE);
    EXPECT_EQ(TS_RESP_verify_token(ctx.get(), token.get()), c.reason == 0 ? 1 : 0);
    if (c.reason != 0) {
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
    }
    // Leaves no reason behind that the next row could mistake for its own.
    ERR_clear_error();
  }
}

// The data check digests the data BIO with the TSTInfo's algorithm; a NULL parameter on one
// side only still matches.
TEST_F(TsVerifyTest, DataAndImprintChecks) {
  const unsigned char text[] = "time-stamped text";
  unsigned char digest[32];
  unsigned int len = 0;
  // sizeof counts the terminating zero, so 18 - 1 = 17 bytes are digested.
  ASSERT_EQ(EVP_Digest(text, sizeof(text) - 1, digest, &len, EVP_sha256(), nullptr), 1);
  TsPtr<TS_TST_INFO> tst = answer();
  TS_MSG_IMPRINT* mi = TS_TST_INFO_get_msg_imprint(tst.get());
  // V_ASN1_UNDEF leaves the algorithm's parameters out altogether, which is not the same encoding
  // as an explicit NULL.
  X509_ALGOR_set0(TS_MSG_IMPRINT_get_algo(mi), OBJ_nid2obj(NID_sha256), V_ASN1_UNDEF, nullptr);
  ASSERT_EQ(TS_MSG_IMPRINT_set_msg(mi, digest, 32), 1);
  TsPtr<PKCS7> token = unsigned_token(tst.get());
  for (bool same : {true, false}) {
    TsPtr<TS_VERIFY_CTX> ctx(TS_VERIFY_CTX_new());
    // The matching round offers all 17 bytes. The other offers 18 - 2 = 16, losing the final "t",
    // so its digest differs from the imprint.
    BIO* data = BIO_new_mem_buf(text, static_cast<int>(sizeof(text) - (same ? 1 : 2)));
    // The context takes the BIO over and frees it, so there is no BIO_free here. Verification
    // reads the BIO to its end, hence a new one for each round.
    TS_VERIFY_CTX_set0_data(ctx.get(), data);
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_DATA);
    EXPECT_EQ(TS_RESP_verify_token(ctx.get(), token.get()), same ? 1 : 0);
    ERR_clear_error();
  }
  TsPtr<TS_REQ> req = request();
  TsPtr<TS_VERIFY_CTX> ctx(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
  // The context takes this block over and later frees it, so it must come from the library's
  // allocator and not be an array on the stack.
  auto* copy = static_cast<unsigned char*>(CRYPTO_malloc(32, __FILE__, __LINE__));
  std::memcpy(copy, digest, 32);
  TS_VERIFY_CTX_set0_imprint(ctx.get(), copy, 32);
  // With the imprint check alone left on, the request's nonce and policy play no part in the
  // result.
  TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_IMPRINT);
  EXPECT_EQ(TS_RESP_verify_token(ctx.get(), token.get()), 1);
}

TEST_F(TsVerifyTest, StatusCheckMessage) {
  struct Case {
    int status;
    std::vector<const char*> texts;
    std::vector<int> bits;
    const char* data;
  };
  // Texts are joined with "/" and failure codes with ",", and an empty list reads "unspecified".
  // Status 7 has no name and gives "unknown code". Bit numbers turn into names in ascending order,
  // so {0, 5} gives "badAlg,badDataFormat".
  const Case cases[] = {
      {2,
       {"a", "b"},
       {0, 5},
       "status code: rejection, status text: a/b, failure codes: badAlg,badDataFormat"},
      {7,
       {},
       {},
       "status code: unknown code, status text: unspecified, failure codes: unspecified"},
      {5,
       {"x"},
       {25},
       "status code: revocationNotification, status text: x, failure codes: "
       "systemFailure"},
      {2,
       {},
       {0, 2, 5, 14, 15, 16, 17, 25},
       "status code: rejection, status text: unspecified, failure codes: badAlg,badRequest,"
       "badDataFormat,timeNotAvailable,unacceptedPolicy,unacceptedExtension,addInfoNotAvailable,"
       "systemFailure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    TsPtr<TS_RESP> rsp(TS_RESP_new());
    TS_STATUS_INFO* info = TS_RESP_get_status_info(rsp.get());
    ASSERT_EQ(TS_STATUS_INFO_set_status(info, c.status), 1);
    // With no texts or bits the fields are left as TS_RESP_new() made them, so the "unspecified"
    // rows test absent fields.
    if (!c.texts.empty()) info->text = TESSREL_sk_new_null();
    for (const char* t : c.texts) {
      // The length -1 makes ASN1_STRING_set measure the text with strlen. The string then belongs
      // to the response and is freed with it.
      ASN1_STRING* s = ASN1_STRING_type_new(V_ASN1_UTF8STRING);
      ASN1_STRING_set(s, t, -1);
      TESSREL_sk_push(info->text, s);
    }
    if (!c.bits.empty()) info->failure_info = ASN1_BIT_STRING_new();
    for (int b : c.bits) ASN1_BIT_STRING_set_bit(info->failure_info, b, 1);
    // An empty context is enough, since the refusal comes from the response's status and its lack
    // of a token.
    TsPtr<TS_VERIFY_CTX> ctx(TS_VERIFY_CTX_new());
    EXPECT_EQ(TS_RESP_verify_response(ctx.get(), rsp.get()), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TS_R_NO_TIME_STAMP_TOKEN);
    EXPECT_EQ(last_error_data(), c.data);
    ERR_clear_error();
  }
}

// The status message is built in the library's own memory: under every refused allocation the
// check still fails with an error queued, and nothing leaks. A refused block the error queue
// can do without leaves the whole message.
TEST_F(TsVerifyTest, StatusCheckUnderRefusedAllocations) {
  TsPtr<TS_RESP> rsp(TS_RESP_new());
  TS_STATUS_INFO* info = TS_RESP_get_status_info(rsp.get());
  ASSERT_EQ(TS_STATUS_INFO_set_status(info, 2), 1);
  info->text = TESSREL_sk_new_null();
  for (const char* t : {"first part", "second part"}) {
    ASN1_STRING* s = ASN1_STRING_type_new(V_ASN1_UTF8STRING);
    ASSERT_EQ(ASN1_STRING_set(s, t, -1), 1);
    TESSREL_sk_push(info->text, s);
  }
  info->failure_info = ASN1_BIT_STRING_new();
  // Bits 0, 15 and 25 are the badAlg, unacceptedPolicy and systemFailure of the expected message.
  for (int b : {0, 15, 25}) ASN1_BIT_STRING_set_bit(info->failure_info, b, 1);
  TsPtr<TS_VERIFY_CTX> ctx(TS_VERIFY_CTX_new());
  const std::string want =
      "status code: rejection, status text: first part/second part, failure codes: "
      "badAlg,unacceptedPolicy,systemFailure";
  SweepOptions recovering;
  recovering.may_recover = true;
  const SweepResult r = alloc_sweep(
      [&] {
        // The verify call returns 0 in every case, so its result cannot show whether memory ran
        // short. The run counts as complete only when both the reason and the full text arrived.
        ERR_clear_error();
        EXPECT_EQ(TS_RESP_verify_response(ctx.get(), rsp.get()), 0);
        if (ERR_GET_REASON(ERR_peek_last_error()) != TS_R_NO_TIME_STAMP_TOKEN ||
            last_error_data() != want)
          return false;
        ERR_clear_error();
        return true;
      },
      recovering);
  // Guards against an empty pass: at least one refusal must really have cost the check its
  // message.
  EXPECT_GT(r.failed_runs, 0);
}

TEST_F(TsVerifyTest, SignatureShapeChecks) {
  EXPECT_EQ(TS_RESP_verify_signature(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TS_R_INVALID_NULL_POINTER);
  TsPtr<PKCS7> data(PKCS7_new());
  PKCS7_set_type(data.get(), NID_pkcs7_data);
  EXPECT_EQ(TS_RESP_verify_signature(data.get(), nullptr, nullptr, nullptr), 0);
  // The queue is not cleared between these calls. ERR_peek_last_error reads the newest entry, so
  // older ones do not disturb the comparison.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TS_R_WRONG_CONTENT_TYPE);
  // Two signer infos fail before any certificate is looked at.
  TsPtr<TS_TST_INFO> tst = answer();
  TsPtr<PKCS7> token = unsigned_token(tst.get());
  // The token takes each signer info over. Two signers give the same reason as none does in
  // RequestContextDemandsSignature: the check asks for exactly one.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(PKCS7_add_signer(token.get(), PKCS7_SIGNER_INFO_new()), 1);
  EXPECT_EQ(TS_RESP_verify_signature(token.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TS_R_THERE_MUST_BE_ONE_SIGNER);
}

}  // namespace
}  // namespace tsrl::test::ts
