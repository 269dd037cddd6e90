// The messages we build, read field by field by pyasn1-modules' RFC 4210 and RFC 4211 modules:
// every constructor's body as the peer sees it, and the header and protection they share.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "cmp_msg/cmp_msg_fixture.h"
#include "cmp_msg_interop/cmp_peer_read.h"
#include "support/peer_tool.h"

namespace tsrl::test::cmp {
namespace {

// Builds CMP messages with the library's constructors, encodes them to DER and looks for expected
// lines in what an external Python reader prints for them. In the first test one context, set up
// once, feeds all the constructors; each result is stored with its expected body lines, and a loop
// at the end encodes and checks them, so whatever the messages depend on must outlive the building
// phase. header_lines adds the expectations the messages share. The second test takes the same
// route through peer_read for a request protected by a secret, and also checks that certificates
// are absent.
std::string as_string(const Der& d) { return std::string(d.begin(), d.end()); }

// Two lower-case digits per byte, high half first: 0x13 gives "13". The peer's lines are matched
// as whole strings, so case and leading zeros count.
std::string hex(const Der& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
std::string hex(const std::string& s) { return hex(Der(s.begin(), s.end())); }

class CmpMsgInterop : public CmpMsgTest {
 protected:
  // The name becomes the file name in dir_, so two messages of one test need different names to
  // keep both files. An EXPECT is used because a function that returns a value cannot hold a gtest
  // ASSERT; an empty encoding is reported and still handed to the peer.
  std::set<std::string> peer_read(const std::string& name, const TSRL_CMP_MSG* msg) {
    const Der der = encode_item(TSRL_CMP_MSG_it(), msg);
    EXPECT_FALSE(der.empty());
    return peer_read_der(dir_, name + ".der", as_string(der));
  }
  TempDir dir_;
};

// Expects a whole nested structure at once: the peer's DER of the element at path must equal ours
// byte for byte.
std::string der_line(const std::string& path, const void* a, const ASN1_ITEM* it) {
  return path + "=der:" + hex(encode_item(it, a));
}

// A null msg can be stored here; the loop at the end of the test catches it and names the entry.
struct Built {
  std::string name;
  Ptr<TSRL_CMP_MSG> msg;
  std::vector<std::string> body;  // lines the peer must print
};

// The header lines every message built from the context carries.
std::vector<std::string> header_lines(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg,
                                      const std::string& prot_oid, const Der& kid) {
  // Name values are expected as raw DER: 13 is the PrintableString tag and 0a the length of "CMP
  // Server" (10); "CMP Validation CA" has 17 characters, hence 1311. The transaction ID is
  // compared with the context's, since the messages share it, but the nonce is read from the
  // message itself.
  const std::string p = "msg.header.";
  std::vector<std::string> out = {
      p + "pvno=2",
      p + "sender.directoryName..1.0.type=2.5.4.3",
      p + "sender.directoryName..1.0.value=hex:130a" + hex(std::string("CMP Server")),
      p + "recipient.directoryName..1.0.value=hex:1311" + hex(std::string("CMP Validation CA")),
      p + "transactionID=hex:" + hex(octets_of(ctx->transactionID)),
      p + "senderNonce=hex:" + hex(octets_of(msg->header->senderNonce)),
      p + "protectionAlg.algorithm=" + prot_oid,
      p + "senderKID=hex:" + hex(kid),
      "reencoded: same"};
  return out;
}

TEST_F(CmpMsgInterop, PeerReadsEveryConstructedBody) {
  use_signer("ecdsa");
  Ptr<X509> client(vfy_cert("ecdsa"));
  Ptr<X509> ca(vfy_cert("ca"));
  Ptr<X509> issued(vfy_cert("rsa"));
  Ptr<X509_REQ> csr(vfy_request());
  ASSERT_TRUE(client && ca && issued && csr);
  // The new key is RSA while the signer is ECDSA, so the proof of possession
  // (sha256WithRSAEncryption) and the message protection (ecdsa-with-SHA256) show different
  // algorithms and cannot be confused.
  ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx_, 1, vfy_key("rsa")), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_oldCert(ctx_, client.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_REVOCATION_REASON, 1), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_IMPLICIT_CONFIRM, 1), 1);
  ASSERT_EQ(TSRL_CMP_CTX_push0_genm_ITAV(ctx_, TSRL_CMP_ITAV_new_caCerts(nullptr)), 1);
  // The set0 call takes over a reference while the Ptr still releases its own. Without the extra
  // reference the certificate would be freed twice.
  ASSERT_TRUE(X509_up_ref(issued.get()));
  ASSERT_EQ(tsrl_cmp_ctx_set0_newCert(ctx_, issued.get()), 1);
  Ptr<ASN1_STRING> id(octets("transaction-0001"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(ctx_, id.get()), 1);
  const Der kid = octets_of(X509_get0_subject_key_id(client.get()));
  ASSERT_FALSE(kid.empty());

  // This stack only borrows the CA certificate: it is released below with TESSREL_sk_free, which
  // leaves the element to the Ptr that owns it.
  TESSREL_STACK* certs = one(ca.get());
  Ptr<TSRL_CMP_PKISI> ok(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_accepted, 0, "ok"));
  // The failure info is a mask, and bit 1 is the second bit of the BIT STRING, which the peer
  // prints as "01".
  Ptr<TSRL_CMP_PKISI> no(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, 1 << 1, "no"));
  Ptr<X509_NAME> issuer(cn_name("Issuer"));
  Ptr<ASN1_STRING> serial(integer(7));
  TSRL_CRMF_CERTID* cid = TSRL_CRMF_CERTID_gen(issuer.get(), serial.get());
  const Der issued_der = encode_item(X509_it(), issued.get());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  // The hash certConf must carry, computed here over the DER of the certificate set as newCert,
  // independently of the constructor under test.
  ASSERT_EQ(EVP_Digest(issued_der.data(), issued_der.size(), md, &md_len,
                       EVP_get_digestbyname("SHA256"), nullptr),
            1);
  const std::string ir = "msg.body.ir.0.";
  const std::string kur = "msg.body.kur.0.";
  const std::string ip = "msg.body.ip.";

  std::vector<Built> built;
  built.push_back(
      {"ir",
       Ptr<TSRL_CMP_MSG>(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_IR, nullptr)),
       {"msg.body.ir#=1", ir + "certReq.certReqId=0",
        ir + "certReq.certTemplate.publicKey.algorithm.algorithm=1.2.840.113549.1.1.1",
        ir + "certReq.certTemplate.subject..1.0.value=hex:130a" + hex(std::string("CMP Server")),
        ir + "certReq.certTemplate.extensions.0.extnID=2.5.29.17",
        ir + "pop.signature.algorithmIdentifier.algorithm=1.2.840.113549.1.1.11",
        "msg.header.generalInfo.0.infoType=1.3.6.1.5.5.7.4.13",
        der_line("msg.extraCerts.0", client.get(), X509_it())}});
  // The single control is the oldCertID of RFC 4211, which is why an old certificate was set on
  // the context.
  built.push_back(
      {"kur",
       Ptr<TSRL_CMP_MSG>(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_KUR, nullptr)),
       {kur + "certReq.controls#=1", kur + "certReq.controls.0.type=1.3.6.1.5.5.7.5.1.5",
        kur + "pop.signature.algorithmIdentifier.algorithm=1.2.840.113549.1.1.11"}});
  // The CA stack is passed twice, once for caPubs and once for the extra certificates. In the
  // latter the CA is expected at index 1, behind the signer's own certificate.
  built.push_back({"ip",
                   Ptr<TSRL_CMP_MSG>(tsrl_cmp_certrep_new(ctx_, TSRL_CMP_PKIBODY_IP, 0, ok.get(),
                                                          issued.get(), nullptr, certs, certs, 0)),
                   {ip + "response#=1", ip + "response.0.certReqId=0",
                    ip + "response.0.status.status=0", ip + "response.0.status.statusString.0=ok",
                    der_line(ip + "response.0.certifiedKeyPair.certOrEncCert.certificate",
                             issued.get(), X509_it()),
                    ip + "caPubs#=1", der_line(ip + "caPubs.0", ca.get(), X509_it()),
                    der_line("msg.extraCerts.1", ca.get(), X509_it())}});
  // A rejection with request ID -1 shows that a negative INTEGER and the failure bit both survive
  // the encoding.
  built.push_back(
      {"cp",
       Ptr<TSRL_CMP_MSG>(tsrl_cmp_certrep_new(ctx_, TSRL_CMP_PKIBODY_CP, -1, no.get(), issued.get(),
                                              nullptr, nullptr, nullptr, 0)),
       {"msg.body.cp.response.0.certReqId=-1", "msg.body.cp.response.0.status.status=2",
        "msg.body.cp.response.0.status.failInfo=bits:01"}});
  // The revocation reason 1 set on the context becomes a reasonCode extension: 0a0101 is an
  // ENUMERATED of length 1 with value 1.
  built.push_back({"rr",
                   Ptr<TSRL_CMP_MSG>(tsrl_cmp_rr_new(ctx_)),
                   {"msg.body.rr#=1", "msg.body.rr.0.certDetails.serialNumber=2",
                    "msg.body.rr.0.certDetails.issuer..1.0.value=hex:1311" +
                        hex(std::string("CMP Validation CA")),
                    "msg.body.rr.0.crlEntryDetails.0.extnID=2.5.29.21",
                    "msg.body.rr.0.crlEntryDetails.0.critical=FALSE",
                    "msg.body.rr.0.crlEntryDetails.0.extnValue=hex:0a0101"}});
  // The issuer here comes from cn_name, not from a certificate: its one RDN puts it at 0.0, and it
  // is a UTF8String (0c) of length 6.
  built.push_back({"rp",
                   Ptr<TSRL_CMP_MSG>(tsrl_cmp_rp_new(ctx_, ok.get(), cid, 0)),
                   {"msg.body.rp.status#=1", "msg.body.rp.status.0.status=0",
                    "msg.body.rp.revCerts#=1", "msg.body.rp.revCerts.0.serialNumber=7",
                    "msg.body.rp.revCerts.0.issuer.directoryName..0.0.value=hex:0c06" +
                        hex(std::string("Issuer"))}});
  built.push_back(
      {"pkiconf", Ptr<TSRL_CMP_MSG>(tsrl_cmp_pkiconf_new(ctx_)), {"msg.body.pkiconf=NULL"}});
  built.push_back({"genm",
                   Ptr<TSRL_CMP_MSG>(tsrl_cmp_genm_new(ctx_)),
                   {"msg.body.genm#=1", "msg.body.genm.0.infoType=1.3.6.1.5.5.7.4.17"}});
  TESSREL_STACK* items = one(TSRL_CMP_ITAV_create(OBJ_nid2obj(NID_id_it_implicitConfirm), nullptr));
  built.push_back({"genp",
                   Ptr<TSRL_CMP_MSG>(tsrl_cmp_genp_new(ctx_, items)),
                   // The module names this alternative "gen".
                   {"msg.body.gen#=1", "msg.body.gen.0.infoType=1.3.6.1.5.5.7.4.13"}});
  // The item and the stack still belong to the test after the call. Both go away here, before the
  // genp message is encoded, so the message must not rely on them.
  TESSREL_sk_pop_free(items, reinterpret_cast<TESSREL_sk_freefunc>(TSRL_CMP_ITAV_free));
  built.push_back({"error",
                   Ptr<TSRL_CMP_MSG>(tsrl_cmp_error_new(ctx_, no.get(), -3, "details", 0)),
                   {"msg.body.error.pKIStatusInfo.status=2",
                    "msg.body.error.pKIStatusInfo.failInfo=bits:01", "msg.body.error.errorCode=-3",
                    "msg.body.error.errorDetails#=1", "msg.body.error.errorDetails.0=details"}});
  built.push_back({"certConf",
                   Ptr<TSRL_CMP_MSG>(tsrl_cmp_certConf_new(ctx_, 0, 0, "thanks")),
                   {"msg.body.certConf#=1", "msg.body.certConf.0.certReqId=0",
                    "msg.body.certConf.0.certHash=hex:" + hex(Der(md, md + md_len)),
                    "msg.body.certConf.0.statusInfo.status=0",
                    "msg.body.certConf.0.statusInfo.statusString.0=thanks"}});
  built.push_back({"pollReq",
                   Ptr<TSRL_CMP_MSG>(tsrl_cmp_pollReq_new(ctx_, 0)),
                   {"msg.body.pollReq#=1", "msg.body.pollReq.0.certReqId=0"}});
  built.push_back({"pollRep",
                   Ptr<TSRL_CMP_MSG>(tsrl_cmp_pollRep_new(ctx_, 0, 3600)),
                   {"msg.body.pollRep#=1", "msg.body.pollRep.0.certReqId=0",
                    "msg.body.pollRep.0.checkAfter=3600"}});
  // Freed before the rp and ip messages are encoded below, which therefore need their own hold on
  // this data.
  TSRL_CRMF_CERTID_free(cid);
  TESSREL_sk_free(certs);

  for (const Built& b : built) {
    SCOPED_TRACE(b.name);
    ASSERT_TRUE(b.msg) << last_error();
    const std::set<std::string> lines = peer_read(b.name, b.msg.get());
    std::vector<std::string> want = header_lines(ctx_, b.msg.get(), "1.2.840.10045.4.3.2", kid);
    want.insert(want.end(), b.body.begin(), b.body.end());
    // The expected lines need only be present; further lines from the peer are no failure. A
    // missing line is reported without stopping, so one run shows all that differ.
    for (const std::string& w : want) EXPECT_TRUE(lines.count(w)) << w;
  }
}

// With a secret and no signer, the protection algorithm is the password-based MAC and the sender
// key ID is the reference value.
TEST_F(CmpMsgInterop, PeerReadsTheMacAndTheRequestOfAPkcsTenMessage) {
  use_secret("secret");
  use_reference("ref-value");
  Ptr<X509_REQ> csr(vfy_request());
  ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(ctx_, csr.get()), 1);
  Ptr<X509_NAME> recipient(cn_name("CMP Validation CA"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_recipient(ctx_, recipient.get()), 1);
  Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_P10CR, nullptr));
  ASSERT_TRUE(msg) << last_error();
  const std::set<std::string> lines = peer_read("p10cr", msg.get());
  const std::vector<std::string> want = {
      "reencoded: same",
      "msg.header.protectionAlg.algorithm=1.2.840.113533.7.66.13",
      "msg.header.senderKID=hex:" + hex(std::string("ref-value")),
      "msg.header.sender.directoryName..1.0.value=hex:130d" + hex(std::string("CMP Requester")),
      "msg.protection=bits:" +
          [&] {
            // Spells out the protection most significant bit first, as a BIT STRING is read: 0xa0
            // becomes "10100000", and a MAC of 20 bytes becomes 160 characters.
            std::string bits;
            for (unsigned char c : octets_of(msg->protection))
              for (int i = 7; i >= 0; --i) bits += ((c >> i) & 1) != 0 ? '1' : '0';
            return bits;
          }(),
      der_line("msg.body.p10cr", csr.get(), X509_REQ_it())};
  for (const std::string& w : want) EXPECT_TRUE(lines.count(w)) << w;
  // rfind with position 0 tests for a prefix: it returns 0 exactly when the line begins with
  // msg.extraCerts. No line may, since no certificate was given for sending.
  for (const std::string& line : lines) EXPECT_NE(line.rfind("msg.extraCerts", 0), 0u) << line;
}

}  // namespace
}  // namespace tsrl::test::cmp
