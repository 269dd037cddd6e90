// Signature-protected CMP messages checked by independent verifiers: pycryptodome for RSA and
// ECDSA, nettle for Ed25519 and Ed448, each over the header and body as they are on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cmp_asn/cmp_build.h"
#include "cmp_protect/cmp_signers.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"

namespace tsrl::test::cmp {
namespace {

const char* const kPeer = TESSREL_SOURCE_DIR "/test/cmp_protect_interop/cmp_sig_peer.py";

std::string as_string(const Der& d) { return std::string(d.begin(), d.end()); }

class CmpProtectInterop : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

TEST_F(CmpProtectInterop, PeersVerifyOurSignatures) {
  struct Case {
    const char* kind;
    int digest;  // the context's digest; keys that sign the message itself ignore it
    const char* alg;
  } const cases[] = {
      {"rsa", NID_sha256, "sha256_rsa"},     {"rsa", NID_sha384, "sha384_rsa"},
      {"ecdsa", NID_sha256, "sha256_ecdsa"}, {"ed25519", NID_sha256, "ed25519"},
      {"ed448", NID_sha256, "ed448"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.alg);
    Ptr<X509> cert(load_cert(c.kind));
    Key key(load_key(c.kind));
    ASSERT_TRUE(cert && key);
    TSRL_CMP_CTX* ctx = TSRL_CMP_CTX_new(nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(TSRL_CMP_CTX_set1_cert(ctx, cert.get()), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set1_pkey(ctx, key.get()), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx, TSRL_CMP_OPT_DIGEST_NID, c.digest), 1);
    Ptr<TSRL_CMP_MSG> msg(reinterpret_cast<TSRL_CMP_MSG*>(ASN1_item_new(TSRL_CMP_MSG_it())));
    ASSERT_EQ(tsrl_cmp_hdr_init(ctx, msg->header), 1);
    ASSERT_EQ(tsrl_cmp_hdr_push0_freeText(msg->header, utf8("checked elsewhere")), 1);
    msg->body->type = TSRL_CMP_PKIBODY_GENM;
    msg->body->value.genm = one(TSRL_CMP_ITAV_new_caCerts(nullptr));
    ASSERT_EQ(tsrl_cmp_msg_protect(ctx, msg.get()), 1) << last_error();
    TSRL_CMP_CTX_free(ctx);

    Der der = encode_item(TSRL_CMP_MSG_it(), msg.get());
    ASSERT_FALSE(der.empty());
    TempDir dir;
    const std::string cert_file =
        dir.write("cert.der", as_string(encode_item(X509_it(), cert.get())));
    ToolResult r =
        run_tool({"/usr/bin/python3", kPeer, dir.write("msg.der", as_string(der)), cert_file});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::string("verified ") + c.alg + "\nsigner first\n");

    // One changed byte of the body (the last byte of the info type's object identifier).
    const Der body = encode_item(TSRL_CMP_PKIBODY_it(), msg->body);
    auto at = std::search(der.begin(), der.end(), body.begin(), body.end());
    ASSERT_NE(at, der.end());
    at[static_cast<long>(body.size()) - 3] ^= 1;
    r = run_tool({"/usr/bin/python3", kPeer, dir.write("bad.der", as_string(der)), cert_file});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("refused ") + c.alg);
  }
}

}  // namespace
}  // namespace tsrl::test::cmp
