// Messages built by pyasn1-modules and protected by pycryptodome (RSA and ECDSA signatures over
// the header and body, and the password-based MAC of RFC 4211), checked by our validation: each
// accepted, and refused once a byte of it changed or the secret differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmp_msg/cmp_msg_fixture.h"
#include "support/peer_tool.h"

namespace tsrl::test::cmp {
namespace {

// Each test has a Python peer script build a protected message around the transaction ID and nonce
// that the fixture has set in ctx_, then decodes it and runs our validation. The genuine message
// goes first, then a copy with one header byte flipped; ctx_ is reset in between so that nothing
// the accepted message left there carries over. The MAC test ends with the genuine message under
// another secret.
const char* const kPeer = TESSREL_SOURCE_DIR "/test/cmp_vfy_interop/cmp_vfy_peer.py";

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Taking each byte as unsigned keeps the table index within 0 to 15 even where plain char is
  // signed; 'p' (0x70) becomes "70".
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

const std::string kTid = "peer-transaction";
const std::string kNonce = "our-request-once";

class CmpVfyInterop : public CmpMsgTest {
 protected:
  void SetUp() override {
    CmpMsgTest::SetUp();
    X509_STORE* store = X509_STORE_new();
    Ptr<X509> ca(vfy_cert("ca"));
    ASSERT_EQ(X509_STORE_add_cert(store, ca.get()), 1);
    // ctx_ takes over the store here, so this method does not free it.
    ASSERT_EQ(TSRL_CMP_CTX_set0_trustedStore(ctx_, store), 1);
    Ptr<ASN1_STRING> tid(octets(kTid));
    Ptr<ASN1_STRING> nonce(octets(kNonce));
    ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(ctx_, tid.get()), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set1_senderNonce(ctx_, nonce.get()), 1);
  }
  // The message the peer made with args, and its sender nonce.
  Ptr<TSRL_CMP_MSG> peer_message(const std::vector<std::string>& args, std::string* nonce) {
    std::vector<std::string> cmd = {"/usr/bin/python3", kPeer};
    cmd.insert(cmd.end(), args.begin(), args.end());
    const std::string out = dir_.path() + "/msg.der";
    // The fixture's transaction ID and nonce follow the test's own arguments, so the reply can
    // match what ctx_ expects; the message is read back from the last path.
    cmd.insert(cmd.end(), {hex(kTid), hex(kNonce), out});
    const ToolResult r = run_tool(cmd);
    // A fatal ASSERT needs a void function, so this only records the failure and callers check the
    // returned pointer.
    EXPECT_EQ(r.status, 0) << r.out;
    *nonce = r.out.substr(0, r.out.find('\n'));
    const std::string der = read_file(out);
    return decode_msg(Der(der.begin(), der.end()));
  }
  // The message with one byte of its body changed.
  static Ptr<TSRL_CMP_MSG> tampered(const TSRL_CMP_MSG* msg) {
    Der der = encode_item(TSRL_CMP_MSG_it(), msg);
    const Der hdr = encode_item(TSRL_CMP_PKIHEADER_it(), msg->header);
    // The last byte of the header: its recipNonce.
    const auto at = std::search(der.begin(), der.end(), hdr.begin(), hdr.end());
    if (at == der.end()) return nullptr;
    // Flipping one bit of a value byte keeps the tags and lengths intact, so the copy still
    // decodes and it is the protection over the header that no longer matches.
    at[static_cast<long>(hdr.size()) - 1] ^= 1;
    return decode_msg(der);
  }
  std::string nonce_hex() const {
    const Der n = octets_of(ctx_->recipNonce);
    return hex(std::string(n.begin(), n.end()));
  }
  TempDir dir_;
};

TEST_F(CmpVfyInterop, AcceptsThePeersSignatures) {
  for (const char* kind : {"rsa", "ecdsa"}) {
    SCOPED_TRACE(kind);
    std::string nonce;
    Ptr<TSRL_CMP_MSG> msg = peer_message(
        {"sign", vfy_path(std::string(kind) + ".key"), vfy_path(std::string(kind) + ".der")},
        &nonce);
    ASSERT_TRUE(msg);
    ASSERT_EQ(tsrl_cmp_msg_check_update(ctx_, msg.get(), nullptr, 0), 1) << last_error();
    EXPECT_EQ(nonce_hex(), nonce);
    Ptr<X509> cert(vfy_cert(kind));
    EXPECT_EQ(X509_cmp(TSRL_CMP_CTX_get0_validatedSrvCert(ctx_), cert.get()), 0);
    // The accepted message left both values in ctx_; without the reset, the null check on
    // recipNonce after the refusal would see the old nonce.
    ASSERT_EQ(tsrl_cmp_ctx_set1_validatedSrvCert(ctx_, nullptr), 1);
    ASSERT_EQ(tsrl_cmp_ctx_set1_recipNonce(ctx_, nullptr), 1);
    // A changed byte breaks the signature.
    Ptr<TSRL_CMP_MSG> bad = tampered(msg.get());
    ASSERT_TRUE(bad);
    EXPECT_EQ(tsrl_cmp_msg_check_update(ctx_, bad.get(), nullptr, 0), 0);
    EXPECT_EQ(last_error().substr(0, 6), err(ERR_LIB_CMP, CMP_R_ERROR_VALIDATING_PROTECTION));
    EXPECT_EQ(ctx_->recipNonce, nullptr);
  }
}

TEST_F(CmpVfyInterop, AcceptsThePeersMac) {
  use_secret("peer secret");
  std::string nonce;
  Ptr<TSRL_CMP_MSG> msg = peer_message({"mac", "peer secret", "peer-ref"}, &nonce);
  ASSERT_TRUE(msg);
  EXPECT_EQ(tsrl_cmp_hdr_get_protection_nid(msg->header), NID_id_PasswordBasedMAC);
  ASSERT_EQ(tsrl_cmp_msg_check_update(ctx_, msg.get(), nullptr, 0), 1) << last_error();
  EXPECT_EQ(nonce_hex(), nonce);
  ASSERT_EQ(tsrl_cmp_ctx_set1_recipNonce(ctx_, nullptr), 1);
  Ptr<TSRL_CMP_MSG> bad = tampered(msg.get());
  ASSERT_TRUE(bad);
  EXPECT_EQ(TSRL_CMP_validate_msg(ctx_, bad.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_WRONG_PBM_VALUE));
  // The untouched message now fails for the same reason as the changed one, which shows that the
  // secret itself enters the check.
  use_secret("other secret");
  EXPECT_EQ(TSRL_CMP_validate_msg(ctx_, msg.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_WRONG_PBM_VALUE));
}

}  // namespace
}  // namespace tsrl::test::cmp
