// Certificate request messages exchanged with pyasn1-modules' RFC 4211 module: it reads what we
// encode field by field and checks our signature proofs with pycryptodome; we read what it
// builds (a proof pycryptodome signed, a certificate it encrypted) and encode it again to the
// same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crmf/crmf_fixture.h"
#include "support/peer_tool.h"

namespace tsrl::test::crmf {
namespace {

// The macro has to expand to a string literal, as the two parts are joined at compile time. The
// source tree must therefore still be in place when the test runs.
const char* const kPeer = TESSREL_SOURCE_DIR "/test/crmf_interop/crmf_peer.py";

// Both conversions go by iterators and not by C string, so zero bytes inside DER are kept.
std::string text(const Der& der) { return std::string(der.begin(), der.end()); }
Der bytes(const std::string& s) { return Der(s.begin(), s.end()); }

// Exchanges data with the peer script through files in dir_. The exit status is checked with
// EXPECT because gtest's ASSERT macros cannot be used in functions that return a value; after a
// failure the caller still gets whatever was printed or written, and its own checks go on from
// there.
class CrmfInteropTest : public CrmfTest {
 protected:
  // kind selects the peer's reader and also names the file, so a second read of the same kind
  // within a test uses the same file name.
  std::string read(const std::string& kind, const Der& der) {
    const ToolResult r =
        run_tool({"/usr/bin/python3", kPeer, "read", kind, dir_.write(kind + ".der", text(der))});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  // The peer writes to the path it is given, and the bytes are read back from there. Its printed
  // output is shown only on failure.
  Der make(const std::string& kind) {
    const std::string path = dir_.path() + "/made_" + kind + ".der";
    const ToolResult r = run_tool(
        {"/usr/bin/python3", kPeer, "make", kind, path, TESSREL_SOURCE_DIR "/test/crmf/data"});
    EXPECT_EQ(r.status, 0) << r.out;
    return bytes(read_file(path));
  }
  // gtest builds a new fixture object for each test, so files are not shared between tests.
  TempDir dir_;
};

TEST_F(CrmfInteropTest, PeerReadsOurMessages) {
  CrmfPtr<TSRL_CRMF_MSGS> msgs(TSRL_CRMF_MSGS_new());
  CrmfPtr<TSRL_CRMF_MSG> full = full_message();
  ASSERT_TRUE(full);
  // An RSA signature proof over the request, and a request for an encrypted certificate.
  CrmfPtr<EVP_PKEY> rsa = load_key("rsa.key");
  CrmfPtr<TSRL_CRMF_MSG> signed_rsa = request(20, rsa.get(), "rsa");
  // The request must be complete before this call, because the signature covers its encoding; a
  // later change to it would break the proof.
  ASSERT_EQ(TSRL_CRMF_MSG_create_popo(TSRL_CRMF_POPO_SIGNATURE, signed_rsa.get(), rsa.get(),
                                      EVP_sha256(), nullptr, nullptr),
            1);
  // There is no key in this request, and the proof is made without key or digest. That is why the
  // expected text has no publicKey line for request 21.
  CrmfPtr<TSRL_CRMF_MSG> enc = request(21, nullptr, "enc");
  ASSERT_EQ(TSRL_CRMF_MSG_create_popo(TSRL_CRMF_POPO_KEYENCIPHERMENT, enc.get(), nullptr, nullptr,
                                      nullptr, nullptr),
            1);
  // release() leaves the three pointers null and the list owns the messages from here on. The
  // order of pushing is the order of the expected text: 7, 20, 21. A push returns the new count,
  // so a result of 0 or less is a failure.
  for (CrmfPtr<TSRL_CRMF_MSG>* m : {&full, &signed_rsa, &enc})
    ASSERT_GT(TESSREL_sk_push(msgs.get(), m->release()), 0);
  // "params 0500" is an encoded NULL, and no params at all means that the field was absent, so the
  // two cases are told apart. "control other: 020105" is the raw encoding of the INTEGER 5.
  // Request 7 has poposkInput lines because its proof signs that input; request 20 has none, as
  // its proof signs the request itself.
  EXPECT_EQ(read("msgs", encode(msgs.get(), i2d_TSRL_CRMF_MSGS)),
            "certReqId: 7\n"
            "version: 2\n"
            "serialNumber: 4660\n"
            "signingAlg: 1.2.840.113549.1.1.11 params 0500\n"
            "issuer: issuer\n"
            "subject: subject\n"
            "validity: 20270101000000Z 20370101000000Z\n"
            "publicKey: 1.2.840.10045.2.1\n"
            "issuerUID: 0103\n"
            "subjectUID: 03\n"
            "extension: 1.3.6.1.4.1.99.7 True 0500\n"
            "control regToken: token\n"
            "control authenticator: auth\n"
            "control pkiPublicationInfo: action 1 infos ['3 dNSName ldap.example']\n"
            "control oldCertID: dirname issuer serial 5\n"
            "control protocolEncrKey: 1.3.101.112\n"
            "control other: 020105\n"
            "popo: signature\n"
            "poposkInput: publicKeyMAC 1.2.840.113549.2.7 4d41434d41434d4143\n"
            "poposkInput key: 1.2.840.10045.2.1\n"
            "signature alg: 1.2.840.10045.4.3.2\n"
            "signature verifies: True\n"
            "regInfo utf8Pairs: k?v%\n"
            "regInfo certReq: id 8 subject other\n"
            "certReqId: 20\n"
            "subject: rsa\n"
            "publicKey: 1.2.840.113549.1.1.1\n"
            "popo: signature\n"
            "signature alg: 1.2.840.113549.1.1.11 params 0500\n"
            "signature verifies: True\n"
            "certReqId: 21\n"
            "subject: enc\n"
            "popo: keyEncipherment\n"
            "keyEncipherment: subsequentMessage 0\n"
            "reencodes: True\n");
}

TEST_F(CrmfInteropTest, PeerReadsOurSmallStructures) {
  CrmfPtr<X509_NAME> issuer = name({"ca"});
  // A negative serial shows whether the sign survives: -3 is encoded as 02 01 fd, and a reader
  // that took the byte as unsigned would print 253.
  CrmfPtr<ASN1_INTEGER> serial = integer(-3);
  CrmfPtr<TSRL_CRMF_CERTID> cid(TSRL_CRMF_CERTID_gen(issuer.get(), serial.get()));
  EXPECT_EQ(read("certid", encode(cid.get(), i2d_TSRL_CRMF_CERTID)),
            "issuer: dirname ca\nserialNumber: -3\nreencodes: True\n");

  CrmfPtr<TSRL_CRMF_PKIPUBLICATIONINFO> pi(TSRL_CRMF_PKIPUBLICATIONINFO_new());
  ASSERT_EQ(TSRL_CRMF_MSG_set_PKIPublicationInfo_action(pi.get(), 0), 1);
  for (int method : {0, 1}) {
    // Held by a raw pointer because ownership moves twice: the name goes into spi, and spi then
    // goes into pi. Nothing is left to free here after the push.
    TSRL_CRMF_SINGLEPUBINFO* spi = TSRL_CRMF_SINGLEPUBINFO_new();
    ASSERT_EQ(TSRL_CRMF_MSG_set0_SinglePubInfo(spi, method, dns_name("x.example").release()), 1);
    ASSERT_EQ(TSRL_CRMF_MSG_PKIPublicationInfo_push0_SinglePubInfo(pi.get(), spi), 1);
  }
  EXPECT_EQ(read("pubinfo", encode(pi.get(), i2d_TSRL_CRMF_PKIPUBLICATIONINFO)),
            "action: 0\npubInfo: 0 dNSName x.example\npubInfo: 1 dNSName x.example\n"
            "reencodes: True\n");

  CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> ev = full_encrypted_value();
  // String contents appear as hex. Only keyAlg was given an explicit NULL as parameters, so the
  // other two algorithms must be printed without params.
  EXPECT_EQ(read("encval", encode(ev.get(), i2d_TSRL_CRMF_ENCRYPTEDVALUE)),
            "intendedAlg: 1.2.840.10045.2.1\n"
            "symmAlg: 2.16.840.1.101.3.4.1.2\n"
            "keyAlg: 1.2.840.113549.1.1.1 params 0500\n"
            "encSymmKey: 6b65792062697473\n"
            "valueHint: 68696e74\n"
            "encValue: 76616c7565\n"
            "reencodes: True\n");
}

TEST_F(CrmfInteropTest, WeReadThePeersMessages) {
  const Der der = make("msgs");
  CrmfPtr<TSRL_CRMF_MSGS> msgs = decode(der, d2i_TSRL_CRMF_MSGS);
  ASSERT_TRUE(msgs);
  // Comparing the bytes first shows that nothing the peer wrote is lost or reordered, including
  // fields not inspected below.
  EXPECT_EQ(encode(msgs.get(), i2d_TSRL_CRMF_MSGS), der);
  ASSERT_EQ(TESSREL_sk_num(msgs.get()), 2);
  // m, and the pointers taken from it below, are borrowed from msgs.
  auto* m = static_cast<TSRL_CRMF_MSG*>(TESSREL_sk_value(msgs.get(), 0));
  EXPECT_EQ(TSRL_CRMF_MSG_get_certReqId(m), 9);
  const TSRL_CRMF_CERTTEMPLATE* t = TSRL_CRMF_MSG_get0_tmpl(m);
  // Versions count from zero, so 2 stands for an X.509 v3 certificate.
  EXPECT_EQ(ASN1_INTEGER_get(t->version), 2);
  EXPECT_EQ(ASN1_INTEGER_get(TSRL_CRMF_CERTTEMPLATE_get0_serialNumber(t)), 77);
  CrmfPtr<X509_NAME> subject = name({"peer subject"}), issuer = name({"peer issuer"});
  EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_subject(t), subject.get()), 0);
  EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_issuer(t), issuer.get()), 0);
  ASSERT_NE(t->validity, nullptr);
  // The peer uses a different time form at each end, and the decoder has to keep them apart
  // instead of converting one into the other.
  EXPECT_EQ(ASN1_STRING_type(t->validity->notBefore), V_ASN1_GENERALIZEDTIME);
  EXPECT_EQ(ASN1_STRING_type(t->validity->notAfter), V_ASN1_UTCTIME);
  // The length of a bit string is counted in bytes here, not in bits.
  EXPECT_EQ(ASN1_STRING_length(t->subjectUID), 1);
  EXPECT_EQ(t->issuerUID, nullptr);
  EXPECT_EQ(TESSREL_sk_num(TSRL_CRMF_CERTTEMPLATE_get0_extensions(t)), 1);
  CrmfPtr<EVP_PKEY> ec = load_key("ec.key");
  EXPECT_EQ(EVP_PKEY_eq(X509_PUBKEY_get0(TSRL_CRMF_CERTTEMPLATE_get0_publicKey(t)), ec.get()), 1);

  CrmfPtr<ASN1_UTF8STRING> token = utf8("peer token"), auth = utf8("peer auth");
  EXPECT_EQ(ASN1_STRING_cmp(TSRL_CRMF_MSG_get0_regCtrl_regToken(m), token.get()), 0);
  EXPECT_EQ(ASN1_STRING_cmp(TSRL_CRMF_MSG_get0_regCtrl_authenticator(m), auth.get()), 0);
  const TSRL_CRMF_CERTID* old = TSRL_CRMF_MSG_get0_regCtrl_oldCertID(m);
  ASSERT_NE(old, nullptr);
  CrmfPtr<X509_NAME> old_issuer = name({"old issuer"});
  EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTID_get0_issuer(old), old_issuer.get()), 0);
  EXPECT_EQ(ASN1_INTEGER_get(TSRL_CRMF_CERTID_get0_serialNumber(old)), 4242);
  const TSRL_CRMF_PKIPUBLICATIONINFO* pi = TSRL_CRMF_MSG_get0_regCtrl_pkiPublicationInfo(m);
  ASSERT_NE(pi, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(pi->action), 1);
  ASSERT_EQ(TESSREL_sk_num(pi->pubInfos), 1);
  EXPECT_EQ(
      ASN1_INTEGER_get(
          static_cast<TSRL_CRMF_SINGLEPUBINFO*>(TESSREL_sk_value(pi->pubInfos, 0))->pubMethod),
      2);
  // The peer put the same key into the control and the template, so the two parsed copies have to
  // be equal.
  EXPECT_EQ(X509_PUBKEY_eq(TSRL_CRMF_MSG_get0_regCtrl_protocolEncrKey(m), t->publicKey), 1);
  // pycryptodome's ECDSA signature over the request verifies.
  EXPECT_EQ(TSRL_CRMF_MSGS_verify_popo(msgs.get(), 0, 0, nullptr, nullptr), 1);

  auto* m2 = static_cast<TSRL_CRMF_MSG*>(TESSREL_sk_value(msgs.get(), 1));
  EXPECT_EQ(TSRL_CRMF_MSG_get_certReqId(m2), 10);
  // The second argument is the position in the list, not the certReqId: this message is at
  // position 1 and has id 10.
  EXPECT_EQ(TSRL_CRMF_MSGS_verify_popo(msgs.get(), 1, 1, nullptr, nullptr), 1);
  CrmfPtr<ASN1_UTF8STRING> pairs = utf8("name?value%");
  EXPECT_EQ(ASN1_STRING_cmp(TSRL_CRMF_MSG_get0_regInfo_utf8Pairs(m2), pairs.get()), 0);
  // The inner request has an id of its own, 11, separate from the 10 of the message that carries
  // it.
  const TSRL_CRMF_CERTREQUEST* inner = TSRL_CRMF_MSG_get0_regInfo_certReq(m2);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(inner->certReqId), 11);
  // A control that is absent gives a null pointer, and the check below makes sure that asking for
  // it records no error.
  EXPECT_EQ(TSRL_CRMF_MSG_get0_regCtrl_regToken(m2), nullptr);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(CrmfInteropTest, WeDecryptThePeersCertificate) {
  CrmfPtr<TSRL_CRMF_ENCRYPTEDVALUE> ev = decode(make("encval"), d2i_TSRL_CRMF_ENCRYPTEDVALUE);
  ASSERT_TRUE(ev);
  CrmfPtr<EVP_PKEY> key = load_key("rsa.key");
  CrmfPtr<X509> want = load_cert("ee.pem");
  // The RSA key recovers the symmetric key, which then decrypts the certificate, so this works
  // only if the peer encrypted for the same rsa.key. The result is a new object that the caller
  // has to free, hence the CrmfPtr.
  CrmfPtr<X509> got(TSRL_CRMF_ENCRYPTEDVALUE_get1_encCert(ev.get(), nullptr, nullptr, key.get()));
  ASSERT_TRUE(got);
  EXPECT_EQ(X509_cmp(got.get(), want.get()), 0);
  EXPECT_TRUE(drain_errors().empty());
}

}  // namespace
}  // namespace tsrl::test::crmf
