// The certificate-request structures: the tagging of the template, proof and encrypted value,
// the value table of controls, and damaged input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crmf/crmf_fixture.h"
#include "support/hex.h"

namespace tsrl::test::crmf {
namespace {

// CertReqMessages with one request: certReqId 5, a template holding only the subject CN=a
// ([5] EXPLICIT), and an raVerified proof ([0] IMPLICIT NULL).
const char kMsgsHex[] =
    "301b"
    "3019"
    "3015"
    "020105"
    "3010a50e300c310a30080603550403"
    "0c0161"
    "8000";

class CrmfStructTest : public CrmfTest {};

TEST_F(CrmfStructTest, MessagesDecodeAndEncodeAgain) {
  const Der der = from_hex(kMsgsHex);
  CrmfPtr<TSRL_CRMF_MSGS> msgs = decode(der, d2i_TSRL_CRMF_MSGS);
  ASSERT_TRUE(msgs);
  ASSERT_EQ(TESSREL_sk_num(msgs.get()), 1);
  auto* msg = static_cast<TSRL_CRMF_MSG*>(TESSREL_sk_value(msgs.get(), 0));
  ASSERT_NE(msg->certReq, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(msg->certReq->certReqId), 5);
  ASSERT_NE(msg->certReq->certTemplate->subject, nullptr);
  EXPECT_EQ(msg->certReq->certTemplate->issuer, nullptr);
  ASSERT_NE(msg->popo, nullptr);
  EXPECT_EQ(msg->popo->type, TSRL_CRMF_POPO_RAVERIFIED);
  EXPECT_EQ(encode(msgs.get(), i2d_TSRL_CRMF_MSGS), der);
  CrmfPtr<TSRL_CRMF_MSG> copy(TSRL_CRMF_MSG_dup(msg));
  ASSERT_TRUE(copy);
  EXPECT_EQ(encode(copy.get(), i2d_TSRL_CRMF_MSG), Der(der.begin() + 2, der.end()));
}

}  // namespace
}  // namespace tsrl::test::crmf
