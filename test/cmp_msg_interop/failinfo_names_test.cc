// The PKIFailureInfo names of cmp.h against RFC 4210: the library's server refuses a request
// with the one named bit, and pyasn1-modules' RFC 4210 module reads the answer's failInfo.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cmp_msg_interop/cmp_peer_read.h"
#include "cmp_server/cmp_srv_mock.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"

namespace tsrl::test::cmp {
namespace {

// Runs a table of failure bits through a client and a mock CA in one process. For each row the CA
// rejects an initial request with that one bit, Transfer::perform carries the request to the
// server and keeps the DER of the answer, and the test checks the bit both in the client context
// and in what the external peer reads. The client holds a plain pointer to the Transfer, so the
// Transfer has to outlive the exchange.
struct NamedBit {
  int value;    // the header's constant
  int rfc_bit;  // PKIFailureInfo in RFC 4210 section 5.2.3
  // Serves as trace label, as file name and as the name the peer must print for the bit.
  const char* name;
};

// Pastes the name into the constant and also turns it into a string: badPOP with 9 gives the
// constant TSRL_CMP_PKIFAILUREINFO_badPOP, 9 and "badPOP". The bit is typed by hand, so a constant
// with a wrong value shows up against it.
#define TSRL_TEST_BIT(name, bit) \
  { TSRL_CMP_PKIFAILUREINFO_##name, bit, #name }
constexpr NamedBit kBits[] = {
    TSRL_TEST_BIT(badAlg, 0),
    TSRL_TEST_BIT(badMessageCheck, 1),
    TSRL_TEST_BIT(badRequest, 2),
    TSRL_TEST_BIT(badTime, 3),
    TSRL_TEST_BIT(badCertId, 4),
    TSRL_TEST_BIT(badDataFormat, 5),
    TSRL_TEST_BIT(wrongAuthority, 6),
    TSRL_TEST_BIT(incorrectData, 7),
    TSRL_TEST_BIT(missingTimeStamp, 8),
    TSRL_TEST_BIT(badPOP, 9),
    TSRL_TEST_BIT(certRevoked, 10),
    TSRL_TEST_BIT(certConfirmed, 11),
    TSRL_TEST_BIT(wrongIntegrity, 12),
    TSRL_TEST_BIT(badRecipientNonce, 13),
    TSRL_TEST_BIT(timeNotAvailable, 14),
    TSRL_TEST_BIT(unacceptedPolicy, 15),
    TSRL_TEST_BIT(unacceptedExtension, 16),
    TSRL_TEST_BIT(addInfoNotAvailable, 17),
    TSRL_TEST_BIT(badSenderNonce, 18),
    TSRL_TEST_BIT(badCertTemplate, 19),
    TSRL_TEST_BIT(signerNotTrusted, 20),
    TSRL_TEST_BIT(transactionIdInUse, 21),
    TSRL_TEST_BIT(unsupportedVersion, 22),
    TSRL_TEST_BIT(notAuthorized, 23),
    TSRL_TEST_BIT(systemUnavail, 24),
    TSRL_TEST_BIT(systemFailure, 25),
    TSRL_TEST_BIT(duplicateCertReq, 26),
};
#undef TSRL_TEST_BIT

// The in-process transfer, keeping the DER of each answer.
struct Transfer {
  // Borrowed from the mock CA, which must stay alive during the exchange.
  TSRL_CMP_SRV_CTX* srv = nullptr;
  std::vector<Der> answers;

  static TSRL_CMP_MSG* perform(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* req) {
    auto* t = static_cast<Transfer*>(TSRL_CMP_CTX_get_transfer_cb_arg(ctx));
    TSRL_CMP_MSG* rsp = TSRL_CMP_SRV_process_request(t->srv, req);
    // Encoded before the answer is handed to the client, so the bytes stay available whatever
    // happens to the message later. A null answer is passed on unrecorded.
    if (rsp != nullptr) t->answers.push_back(encode_item(TSRL_CMP_MSG_it(), rsp));
    return rsp;
  }
};

class CmpFailInfoNames : public OpenerTest {
 protected:
  TempDir dir_;
};

TEST_F(CmpFailInfoNames, EachNamedBitIsRfc4210sBitOfThatName) {
  // Ties the table to the header: a constant added with a higher maximum fails here until it has a
  // row. Bits 0 to 26 make 27 rows.
  ASSERT_EQ(std::size(kBits), size_t{TSRL_CMP_PKIFAILUREINFO_MAX + 1});
  const std::string path = "msg.body.ip.response.0.status.";
  for (const NamedBit& b : kBits) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(b.value, b.rfc_bit);
    // A new CA, Transfer and client for each row keep an earlier rejection from affecting the next
    // one.
    MockCa ca;
    ASSERT_TRUE(ca.init("rsa"));
    ca.cert_status = TSRL_CMP_PKISTATUS_rejection;
    ca.cert_fail_info = 1 << b.value;
    Transfer transfer;
    transfer.srv = ca.srv;
    TSRL_CMP_CTX* client = client_ctx("ecdsa", "ed25519", ca.ca);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(TSRL_CMP_CTX_set_transfer_cb(client, Transfer::perform), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set_transfer_cb_arg(client, &transfer), 1);
    EXPECT_EQ(TSRL_CMP_exec_certreq(client, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
    EXPECT_EQ(TSRL_CMP_CTX_get_status(client), TSRL_CMP_PKISTATUS_rejection);
    // Compared with the RFC's bit, not with the constant that went into the CA. For badRequest,
    // bit 2, the code is 4.
    EXPECT_EQ(TSRL_CMP_CTX_get_failInfoCode(client), 1 << b.rfc_bit);
    TSRL_CMP_CTX_free(client);
    ERR_clear_error();
    // The rejected request is one exchange, so exactly one answer must have been kept; front()
    // relies on this.
    ASSERT_EQ(transfer.answers.size(), 1u);
    const Der& der = transfer.answers.front();
    const std::set<std::string> lines =
        peer_read_der(dir_, std::string(b.name) + ".der", std::string(der.begin(), der.end()));
    EXPECT_TRUE(lines.count(path + "status=2"));
    // DER drops the trailing zero bits: the string ends with the one set.
    EXPECT_TRUE(lines.count(path + "failInfo=bits:" + std::string(b.rfc_bit, '0') + "1"));
    EXPECT_TRUE(lines.count(path + "failInfo.names=" + b.name));
  }
}

}  // namespace
}  // namespace tsrl::test::cmp
