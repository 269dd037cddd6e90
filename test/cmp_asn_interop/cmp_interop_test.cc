// CMP messages of every body type exchanged with pyasn1-modules' rfc4210: it reads what we
// encode field by field and encodes it again to the same bytes, and we read what it builds and
// encode that again to the same bytes.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmp_asn/cmp_build.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/x509.h"

namespace tsrl::test::cmp {
namespace {

// Drives two tests over body types 0 to 26, exchanging DER files with a Python script in a
// temporary directory. In one direction a message is built and encoded here, the script prints its
// fields as text lines, and the test looks for the lines expected of the header and of that body.
// In the other, a single run of the script writes one file per type, and each is decoded, encoded
// again for a byte comparison and checked field by field. The fixture's certificates, CRL and
// request are used in both directions, as objects and as hex text.
const char* const kPeer = TESSREL_SOURCE_DIR "/test/cmp_asn_interop/cmp_peer.py";

// Writes the high half of a byte first, in lower case: 0x0c becomes "0c". The digits must match
// the script's output exactly because lines are compared as text.
std::string hex(const Der& d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}
std::string hex(const std::string& s) { return hex(Der(s.begin(), s.end())); }
std::string as_string(const Der& d) { return std::string(d.begin(), d.end()); }

template <typename T>
std::string der_hex(const T* a, int (*i2d)(const T*, unsigned char**)) {
  // A null output pointer makes the encoder allocate the buffer, which must then be freed here
  // after copying. A failed encoding yields an empty string.
  unsigned char* out = nullptr;
  const int n = i2d(a, &out);
  std::string h = n > 0 ? hex(Der(out, out + n)) : std::string();
  CRYPTO_free(out, __FILE__, __LINE__);
  return h;
}

// A bit string as pyasn1 prints it: one digit per bit up to the highest set one.
std::string bits(std::initializer_list<int> set, int count) {
  // Bit 0 is the leftmost digit. For bits({0, 9}, 10) the result is "bits:1000000001". Each
  // position must be below the count, since the index is not checked.
  std::string out(static_cast<size_t>(count), '0');
  for (int b : set) out[static_cast<size_t>(b)] = '1';
  return "bits:" + out;
}

// The object belongs to the algorithm and is only looked at. The parameters are not asked for.
int alg_nid(const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return OBJ_obj2nid(obj);
}

std::string str(const ASN1_STRING* s) {
  // Uses the stored length, not a terminator, so values containing zero bytes come through whole.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

// Holds the material the tests share. The objects are made afresh for each test and their hex
// forms are derived from them in SetUp, so the two always describe the same certificates.
class CmpInterop : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    f_ = make_fixtures();
    // A missing fixture stops here, before the encoders below would be given a null object.
    ASSERT_TRUE(f_.ca && f_.leaf && f_.crl && f_.req);
    // The prefix matches the script's notation for embedded DER. Code that needs bare hex drops it
    // with substr(4).
    ca_ = "der:" + der_hex(f_.ca.get(), i2d_X509);
    leaf_ = "der:" + der_hex(f_.leaf.get(), i2d_X509);
    crl_ = "der:" + der_hex(f_.crl.get(), i2d_X509_CRL);
    req_ = "der:" + der_hex(f_.req.get(), i2d_X509_REQ);
  }
  void TearDown() override {
    // Releases the objects before the base class tears down; as members they would otherwise live
    // until after that.
    f_ = Fixtures{};
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // The lines the peer prints for a message.
  std::set<std::string> peer_read(const std::string& name, const Der& der) {
    const ToolResult r =
        run_tool({"/usr/bin/python3", kPeer, "read", dir_.write(name + ".der", as_string(der))});
    // Not an ASSERT, because those return without a value and this function has to return one. The
    // script's output is shown on failure.
    EXPECT_EQ(r.status, 0) << r.out;
    // A set makes the order of the printed lines irrelevant and turns each later check into a
    // simple lookup.
    std::set<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  }
  // What every message we build carries besides its body, as the peer prints it.
  std::vector<std::string> header_lines() const {
    // Name values appear as DER: 0c is the UTF8String tag, followed by the length, so "CMP Client"
    // with 10 characters starts 0c0a and "CMP Test CA" with 11 starts 0c0b. Changing a name means
    // changing its length byte too. The protection bits spell 10101010 01010101, the bytes aa 55.
    const std::string p = "msg.header.";
    return {p + "pvno=2",
            p + "sender.directoryName..0.0.type=2.5.4.3",
            p + "sender.directoryName..0.0.value=hex:0c0a" + hex(std::string("CMP Client")),
            p + "recipient.directoryName..0.0.value=hex:0c0b" + hex(std::string("CMP Test CA")),
            p + "messageTime=20261230120000Z",
            p + "protectionAlg.algorithm=1.2.840.113533.7.66.13",
            p + "senderKID=hex:" + hex(std::string("sender-kid")),
            p + "recipKID=hex:" + hex(std::string("recip-kid")),
            p + "transactionID=hex:" + hex(std::string("0123456789abcdef")),
            p + "senderNonce=hex:" + hex(std::string("sender-nonce-16b")),
            p + "recipNonce=hex:" + hex(std::string("recip-nonce-16by")),
            p + "freeText.0=free",
            p + "freeText.1=text",
            p + "generalInfo#=1",
            p + "generalInfo.0.infoType=1.3.6.1.5.5.7.4.13",
            p + "generalInfo.0.infoValue=hex:0500",
            "msg.protection=" + bits({0, 2, 4, 6, 9, 11, 13, 15}, 16),
            "msg.extraCerts#=1",
            "msg.extraCerts.0=" + ca_};
  }
  // The lines of each body as make_body builds it.
  std::vector<std::string> body_lines(int type) const {
    // Type 22 is the one body whose name in the script's output differs from its entry in
    // kBodyNames, so it is set by hand.
    const std::string b = std::string("msg.body.") + (type == 22 ? "gen" : kBodyNames[type]);
    const std::string rep = "response.0.";
    switch (type) {
      case TSRL_CMP_PKIBODY_IR:
      case TSRL_CMP_PKIBODY_CR:
      case TSRL_CMP_PKIBODY_KUR:
      case TSRL_CMP_PKIBODY_KRR:
      case TSRL_CMP_PKIBODY_CCR:
        // The five request bodies share one layout. Using the type as the request id gives each
        // body a different expected number.
        return {b + "#=1", b + ".0.certReq.certReqId=" + std::to_string(type),
                b + ".0.certReq.certTemplate.subject..0.0.value=hex:0c0a" +
                    hex(std::string("CMP Client"))};
      case TSRL_CMP_PKIBODY_IP:
        // Of the four certificate responses built here, this is the one expected to carry caPubs.
        return {b + ".caPubs#=1", b + ".caPubs.0=" + ca_, b + "." + rep + "certReqId=0",
                b + "." + rep + "status.status=0",
                b + "." + rep + "certifiedKeyPair.certOrEncCert.certificate=" + leaf_};
      case TSRL_CMP_PKIBODY_CP:
      case TSRL_CMP_PKIBODY_KUP:
      case TSRL_CMP_PKIBODY_CCP:
        return {b + "." + rep + "certReqId=0",
                b + "." + rep + "certifiedKeyPair.certOrEncCert.certificate=" + leaf_};
      case TSRL_CMP_PKIBODY_P10CR:
        return {b + "=" + req_};
      case TSRL_CMP_PKIBODY_POPDECC:
        return {b + ".0.owf.algorithm=2.16.840.1.101.3.4.2.1", b + ".0.witness=hex:776974",
                b + ".0.challenge=hex:6368616c"};
      case TSRL_CMP_PKIBODY_POPDECR:
        return {b + "#=1", b + ".0=42"};
      case TSRL_CMP_PKIBODY_KRP:
        // The encrypted value's bits 7, 14, 22 and 23 of 24 read 00000001 00000010 00000011, the
        // bytes 01 02 03.
        return {
            b + ".status.status=1",
            b + ".status.statusString.0=recovered",
            b + ".newSigCert=" + leaf_,
            b + ".caCerts.0=" + ca_,
            b + ".keyPairHist.0.certOrEncCert.encryptedCert.symmAlg.algorithm="
                "2.16.840.1.101.3.4.1.2",
            b + ".keyPairHist.0.certOrEncCert.encryptedCert.encValue=" + bits({7, 14, 22, 23}, 24)};
      case TSRL_CMP_PKIBODY_RR:
        return {b + ".0.certDetails.serialNumber=2",
                b + ".0.certDetails.issuer..0.0.value=hex:0c0b" + hex(std::string("CMP Test CA"))};
      case TSRL_CMP_PKIBODY_RP:
        // The highest failure bit set is 26, so the script prints 27 digits, counting from bit 0.
        return {b + ".status.0.status=2",
                b + ".status.0.statusString.0=no",
                b + ".status.0.failInfo=" + bits({4, 26}, 27),
                b + ".revCerts.0.issuer.directoryName..0.0.value=hex:0c0b" +
                    hex(std::string("CMP Test CA")),
                b + ".revCerts.0.serialNumber=2",
                b + ".crls.0=" + crl_};
      case TSRL_CMP_PKIBODY_CKUANN:
        return {b + ".oldWithNew=" + ca_, b + ".newWithOld=" + ca_, b + ".newWithNew=" + ca_};
      case TSRL_CMP_PKIBODY_CANN:
        return {b + "=" + leaf_};
      case TSRL_CMP_PKIBODY_RANN:
        return {b + ".status=4", b + ".certId.serialNumber=7",
                b + ".willBeRevokedAt=20270101000000Z", b + ".badSinceDate=20260601000000Z"};
      case TSRL_CMP_PKIBODY_CRLANN:
        return {b + "#=1", b + ".0=" + crl_};
      case TSRL_CMP_PKIBODY_PKICONF:
        return {b + "=NULL"};
      case TSRL_CMP_PKIBODY_NESTED:
        return {
            b + "#=1", b + ".0.trailing=0", b + ".0.header.pvno=2",
            b + ".0.header.sender.directoryName..0.0.value=hex:0c05" + hex(std::string("inner")),
            b + ".0.body.pkiconf=NULL"};
      case TSRL_CMP_PKIBODY_GENM:
        // Only the type is listed. That no value is printed cannot be shown by an expected line,
        // so the test checks it separately.
        return {b + "#=1", b + ".0.infoType=1.3.6.1.5.5.7.4.17"};
      case TSRL_CMP_PKIBODY_GENP: {
        // The expected value is the certificate wrapped in a SEQUENCE, whose header is built here.
        // Two hex digits stand for one byte, so 1200 digits mean 600 bytes, giving 82 0258 after
        // the tag 30. This length form suits contents of 256 to 65535 bytes. The second item holds
        // the certificate without a wrapper.
        const std::string ca = ca_.substr(4);
        char len[24];
        snprintf(len, sizeof(len), "82%04zx", ca.size() / 2);
        return {b + "#=2", b + ".0.infoType=1.3.6.1.5.5.7.4.17",
                b + ".0.infoValue=hex:30" + std::string(len) + ca,
                b + ".1.infoType=1.3.6.1.5.5.7.4.20", b + ".1.infoValue=hex:" + ca};
      }
      case TSRL_CMP_PKIBODY_ERROR:
        return {b + ".pKIStatusInfo.status=2",
                b + ".pKIStatusInfo.statusString.0=bad",
                b + ".pKIStatusInfo.failInfo=" + bits({0, 9}, 10),
                b + ".errorCode=7",
                b + ".errorDetails.0=detail one",
                b + ".errorDetails.1=detail two"};
      case TSRL_CMP_PKIBODY_CERTCONF:
        return {b + ".0.certHash=hex:68617368", b + ".0.certReqId=0", b + ".0.statusInfo.status=0"};
      case TSRL_CMP_PKIBODY_POLLREQ:
        return {b + ".0.certReqId=5"};
      case TSRL_CMP_PKIBODY_POLLREP:
        return {b + ".0.certReqId=5", b + ".0.checkAfter=60", b + ".0.reason.0=busy"};
      default:
        // An empty list marks a type with no expectations, which the calling test treats as a
        // failure.
        return {};
    }
  }
  // Owns the certificates, CRL and request from which the strings below are made.
  Fixtures f_;
  std::string ca_, leaf_, crl_, req_;
  TempDir dir_;
};

TEST_F(CmpInterop, PeerReadsEveryBodyWeEncode) {
  for (int type = 0; type <= 26; ++type) {
    // Adds the body's name to any failure message, since the same checks run for 27 types.
    SCOPED_TRACE(kBodyNames[type]);
    Ptr<TSRL_CMP_MSG> msg = make_msg(type, f_, true);
    const Der der = encode_item(TSRL_CMP_MSG_it(), msg.get());
    ASSERT_FALSE(der.empty());
    const std::set<std::string> lines = peer_read(kBodyNames[type], der);
    // The script encodes what it decoded and compares. This catches encodings it can read but
    // would write differently.
    EXPECT_TRUE(lines.count("reencoded: same")) << "the peer's DER differs";
    std::vector<std::string> want = header_lines();
    const std::vector<std::string> body = body_lines(type);
    ASSERT_FALSE(body.empty());
    want.insert(want.end(), body.begin(), body.end());
    // Looks for presence only: further lines from the script do not fail the test.
    for (const std::string& w : want) EXPECT_TRUE(lines.count(w)) << w;
    if (type == TSRL_CMP_PKIBODY_GENM) {  // the type alone
      for (const std::string& line : lines)
        EXPECT_NE(line.rfind("msg.body.genm.0.infoValue", 0), 0u);
    }
  }
}

TEST_F(CmpInterop, WeReadEveryBodyThePeerBuilds) {
  // The script builds its messages from our own certificate, CRL and request, so decoded ones can
  // be compared with the fixture later.
  const std::string cert = dir_.write("cert.der", as_string(encode_item(X509_it(), f_.ca.get())));
  const std::string crl =
      dir_.write("crl.der", as_string(encode_item(X509_CRL_it(), f_.crl.get())));
  const std::string req =
      dir_.write("req.der", as_string(encode_item(X509_REQ_it(), f_.req.get())));
  // One run writes the files for all the types, so it stays outside the loop and must succeed
  // before any is read.
  const ToolResult r = run_tool({"/usr/bin/python3", kPeer, "make", dir_.path(), cert, crl, req});
  ASSERT_EQ(r.status, 0) << r.out;
  for (int type = 0; type <= 26; ++type) {
    SCOPED_TRACE(kBodyNames[type]);
    const std::string file = read_file(dir_.path() + "/" + kBodyNames[type] + ".der");
    ASSERT_FALSE(file.empty());
    const Der der(file.begin(), file.end());
    Ptr<TSRL_CMP_MSG> msg = decode_msg(der);
    ASSERT_TRUE(msg);
    // Decoding must lose nothing: encoding the message again has to give the script's bytes
    // exactly.
    EXPECT_EQ(encode_item(TSRL_CMP_MSG_it(), msg.get()), der);
    const TSRL_CMP_PKIHEADER* h = msg->header;
    EXPECT_EQ(ASN1_INTEGER_get(h->pvno), 2);
    ASSERT_EQ(h->sender->type, GEN_DIRNAME);
    // These fields are dereferenced below, so a missing one must stop the test here.
    ASSERT_TRUE(h->messageTime && h->protectionAlg && h->senderKID && h->transactionID);
    EXPECT_EQ(str(h->messageTime), "20261231235959Z");
    EXPECT_EQ(alg_nid(h->protectionAlg), NID_id_PasswordBasedMAC);
    EXPECT_EQ(str(h->senderKID), "kid");
    // The explicit length is needed because the value starts with a zero byte; without it the
    // expected string would be empty.
    EXPECT_EQ(str(h->transactionID), std::string("\x00\x01\x02\x03", 4));
    EXPECT_EQ(h->recipKID, nullptr);
    ASSERT_EQ(TESSREL_sk_num(h->generalInfo), 1);
    const auto* ic = static_cast<TSRL_CMP_ITAV*>(TESSREL_sk_value(h->generalInfo, 0));
    EXPECT_EQ(OBJ_obj2nid(TSRL_CMP_ITAV_get0_type(ic)), NID_id_it_implicitConfirm);
    // An ASN.1 NULL that was present decodes to a non-null marker, which sets it apart from a
    // missing value.
    EXPECT_NE(ic->infoValue.implicitConfirm, nullptr);
    ASSERT_NE(msg->protection, nullptr);
    EXPECT_EQ(ASN1_STRING_length(msg->protection), 1);
    EXPECT_EQ(TESSREL_sk_num(msg->extraCerts), 1);

    const TSRL_CMP_PKIBODY* b = msg->body;
    // The type says which member of the value union is in use, so it must be confirmed before the
    // switch reads one.
    ASSERT_EQ(b->type, type);
    const auto& v = b->value;
    auto first = [](const TESSREL_STACK* sk) { return TESSREL_sk_value(sk, 0); };
    switch (type) {
      case TSRL_CMP_PKIBODY_IR:
      case TSRL_CMP_PKIBODY_CR:
      case TSRL_CMP_PKIBODY_KUR:
      case TSRL_CMP_PKIBODY_KRR:
      case TSRL_CMP_PKIBODY_CCR: {
        // The five request types hold the same kind of list in the union, so one member name reads
        // them all.
        const auto* m = static_cast<TSRL_CRMF_MSG*>(first(v.ir));
        EXPECT_EQ(ASN1_INTEGER_get(m->certReq->certReqId), 7);
        EXPECT_NE(m->certReq->certTemplate->subject, nullptr);
        break;
      }
      case TSRL_CMP_PKIBODY_IP:
      case TSRL_CMP_PKIBODY_CP:
      case TSRL_CMP_PKIBODY_KUP:
      case TSRL_CMP_PKIBODY_CCP: {
        // As above, one member serves four types. Unlike in our own messages, caPubs is expected
        // in all four here.
        EXPECT_EQ(X509_cmp(static_cast<X509*>(first(v.ip->caPubs)), f_.ca.get()), 0);
        const auto* resp = static_cast<TSRL_CMP_CERTRESPONSE*>(first(v.ip->response));
        EXPECT_EQ(ASN1_INTEGER_get(resp->certReqId), 7);
        EXPECT_EQ(ASN1_INTEGER_get(resp->status->status), 1);
        EXPECT_EQ(str(static_cast<ASN1_STRING*>(first(resp->status->statusString))), "granted");
        // The certificate is read from another union just below, so its type has to be settled
        // first.
        ASSERT_EQ(resp->certifiedKeyPair->certOrEncCert->type, TSRL_CMP_CERTORENCCERT_CERTIFICATE);
        EXPECT_EQ(X509_cmp(resp->certifiedKeyPair->certOrEncCert->value.certificate, f_.ca.get()),
                  0);
        EXPECT_EQ(str(resp->rspInfo), "info");
        break;
      }
      case TSRL_CMP_PKIBODY_P10CR:
        EXPECT_EQ(der_hex(v.p10cr, i2d_X509_REQ), req_.substr(4));
        break;
      case TSRL_CMP_PKIBODY_POPDECC: {
        const auto* c = static_cast<TSRL_CMP_CHALLENGE*>(first(v.popdecc));
        EXPECT_EQ(alg_nid(c->owf), NID_sha256);
        EXPECT_EQ(str(c->witness), "w");
        EXPECT_EQ(str(c->challenge), "c");
        break;
      }
      case TSRL_CMP_PKIBODY_POPDECR:
        EXPECT_EQ(ASN1_INTEGER_get(static_cast<ASN1_INTEGER*>(first(v.popdecr))), 99);
        break;
      case TSRL_CMP_PKIBODY_KRP:
        EXPECT_EQ(ASN1_INTEGER_get(v.krp->status->status), 0);
        EXPECT_EQ(X509_cmp(v.krp->newSigCert, f_.ca.get()), 0);
        EXPECT_EQ(TESSREL_sk_num(v.krp->caCerts), 1);
        // An omitted optional list stays null and does not become an empty one.
        EXPECT_EQ(v.krp->keyPairHist, nullptr);
        break;
      case TSRL_CMP_PKIBODY_RR: {
        const auto* d = static_cast<TSRL_CMP_REVDETAILS*>(first(v.rr));
        EXPECT_EQ(ASN1_INTEGER_get(d->certDetails->serialNumber), 12345);
        break;
      }
      case TSRL_CMP_PKIBODY_RP: {
        const auto* si = static_cast<TSRL_CMP_PKISI*>(first(v.rp->status));
        EXPECT_EQ(ASN1_INTEGER_get(si->status), 2);
        EXPECT_EQ(ASN1_BIT_STRING_get_bit(si->failInfo, 1), 1);
        EXPECT_EQ(ASN1_BIT_STRING_get_bit(si->failInfo, 25), 1);
        // Bit 24 is checked as clear because it adjoins bit 25, so a shift by one position would
        // show.
        EXPECT_EQ(ASN1_BIT_STRING_get_bit(si->failInfo, 24), 0);
        EXPECT_EQ(TESSREL_sk_num(v.rp->crls), 1);
        break;
      }
      case TSRL_CMP_PKIBODY_CKUANN:
        EXPECT_EQ(X509_cmp(v.ckuann->newWithNew, f_.ca.get()), 0);
        break;
      case TSRL_CMP_PKIBODY_CANN:
        EXPECT_EQ(X509_cmp(v.cann, f_.ca.get()), 0);
        break;
      case TSRL_CMP_PKIBODY_RANN:
        EXPECT_EQ(ASN1_INTEGER_get(v.rann->status), 5);
        EXPECT_EQ(ASN1_INTEGER_get(v.rann->certId->serialNumber), 3);
        EXPECT_EQ(v.rann->certId->issuer->type, GEN_DIRNAME);
        EXPECT_EQ(str(v.rann->willBeRevokedAt), "20270101000000Z");
        break;
      case TSRL_CMP_PKIBODY_CRLANN:
        EXPECT_EQ(der_hex(static_cast<X509_CRL*>(first(v.crlann)), i2d_X509_CRL), crl_.substr(4));
        break;
      case TSRL_CMP_PKIBODY_PKICONF:
        // The confirmation has no content, so the type of the stored value is all there is to
        // check.
        EXPECT_EQ(ASN1_TYPE_get(v.pkiconf), V_ASN1_NULL);
        break;
      case TSRL_CMP_PKIBODY_NESTED: {
        const auto* inner = static_cast<TSRL_CMP_MSG*>(first(v.nested));
        EXPECT_EQ(inner->body->type, TSRL_CMP_PKIBODY_PKICONF);
        break;
      }
      case TSRL_CMP_PKIBODY_GENM: {
        // Starts from a non-null dummy that is never dereferenced, so finding null afterwards
        // proves that the call wrote the result for an item without a value.
        TESSREL_STACK* certs = reinterpret_cast<TESSREL_STACK*>(1);
        ASSERT_EQ(TSRL_CMP_ITAV_get0_caCerts(static_cast<TSRL_CMP_ITAV*>(first(v.genm)), &certs),
                  1);
        EXPECT_EQ(certs, nullptr);
        break;
      }
      case TSRL_CMP_PKIBODY_GENP: {
        TESSREL_STACK* certs = nullptr;
        // Here the value is present, and the list returned still belongs to the message, so it is
        // not freed.
        ASSERT_EQ(TSRL_CMP_ITAV_get0_caCerts(static_cast<TSRL_CMP_ITAV*>(first(v.genp)), &certs),
                  1);
        ASSERT_EQ(TESSREL_sk_num(certs), 1);
        EXPECT_EQ(X509_cmp(static_cast<X509*>(first(certs)), f_.ca.get()), 0);
        break;
      }
      case TSRL_CMP_PKIBODY_ERROR:
        EXPECT_EQ(ASN1_INTEGER_get(v.error->pKIStatusInfo->status), 2);
        EXPECT_EQ(ASN1_BIT_STRING_get_bit(v.error->pKIStatusInfo->failInfo, 26), 1);
        // 513 is 0x0201, two different bytes; read in the wrong order they would give 258.
        EXPECT_EQ(ASN1_INTEGER_get(v.error->errorCode), 513);
        ASSERT_EQ(TESSREL_sk_num(v.error->errorDetails), 2);
        EXPECT_EQ(str(static_cast<ASN1_STRING*>(TESSREL_sk_value(v.error->errorDetails, 1))),
                  "second");
        break;
      case TSRL_CMP_PKIBODY_CERTCONF: {
        const auto* s = static_cast<TSRL_CMP_CERTSTATUS*>(first(v.certConf));
        // Neither byte is zero, so a plain literal suffices here, unlike for the transaction id.
        EXPECT_EQ(str(s->certHash), "\xde\xad");
        EXPECT_EQ(ASN1_INTEGER_get(s->certReqId), 7);
        EXPECT_EQ(s->hashAlg, nullptr);
        break;
      }
      case TSRL_CMP_PKIBODY_POLLREQ:
        EXPECT_EQ(ASN1_INTEGER_get(static_cast<TSRL_CMP_POLLREQ*>(first(v.pollReq))->certReqId), 8);
        break;
      case TSRL_CMP_PKIBODY_POLLREP: {
        const auto* p = static_cast<TSRL_CMP_POLLREP*>(first(v.pollRep));
        EXPECT_EQ(ASN1_INTEGER_get(p->checkAfter), 300);
        EXPECT_EQ(str(static_cast<ASN1_STRING*>(first(p->reason))), "later");
        break;
      }
      default:
        // A type added to the loop without a case of its own fails here instead of passing
        // unchecked.
        FAIL();
    }
  }
}

}  // namespace
}  // namespace tsrl::test::cmp
