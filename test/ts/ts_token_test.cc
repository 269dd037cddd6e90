// Tokens end to end: responses signed by our generator and checked by our verifier with ESS
// signing-certificate attributes of both versions, the certificates a token carries, tokens from
// an untrusted authority or with a spoiled signature, tokens signed again with their content-type
// attribute or accuracy spoiled, and the data and TSA-name checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tessrel/ess.h"
#include "ts/ts_fixture.h"

namespace tsrl::test::ts {
namespace {

// The helpers follow the path of a token: authority sets up a signer, respond lets it answer a
// request, verifier prepares the check, and signer_info reaches into the signed result. They are
// static and pass everything by argument or result, so tests can mix authorities and verifiers
// freely.
class TsTokenTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // A context signing with the named TSA, with the CA as its extra certificate.
  static TsPtr<TS_RESP_CTX> authority(const std::string& tsa, const std::string& ca) {
    // Returns null if a file can't be loaded or a setter fails. The certificate, key and policy
    // held here are released on return, so the context relies on what it keeps for itself.
    TsPtr<TS_RESP_CTX> ctx(TS_RESP_CTX_new());
    TsPtr<X509> cert = load_cert(tsa + ".pem"), extra = load_cert(ca + ".pem");
    TsPtr<EVP_PKEY> key = load_key(tsa + ".key");
    TsPtr<ASN1_OBJECT> policy(OBJ_txt2obj("1.3.6.1.4.1.99.1", 1));
    if (!ctx || !cert || !extra || !key || !policy) return {};
    // The stack holds a plain pointer to the extra certificate, which the smart pointer goes on
    // owning.
    TESSREL_STACK* certs = TESSREL_sk_new_null();
    TESSREL_sk_push(certs, extra.get());
    // SHA-256 is the one digest added, so requests must carry a SHA-256 imprint to be granted.
    const bool ok = TS_RESP_CTX_set_signer_cert(ctx.get(), cert.get()) == 1 &&
                    TS_RESP_CTX_set_signer_key(ctx.get(), key.get()) == 1 &&
                    TS_RESP_CTX_set_def_policy(ctx.get(), policy.get()) == 1 &&
                    TS_RESP_CTX_add_md(ctx.get(), EVP_sha256()) == 1 &&
                    TS_RESP_CTX_set_certs(ctx.get(), certs) == 1;
    // Frees the list alone, not the certificate in it, and does so whether or not the setters
    // succeeded.
    TESSREL_sk_free(certs);
    return ok ? std::move(ctx) : TsPtr<TS_RESP_CTX>();
  }

  static TsPtr<TS_RESP> respond(TS_RESP_CTX* ctx, const TS_REQ* req) {
    // The request travels as encoded bytes, as it would from a client. A refused request can still
    // produce a response, one without a token, so a non-null result is not yet a grant and callers
    // look at the status or the token.
    TsPtr<BIO> in = request_bio(req);
    return TsPtr<TS_RESP>(in ? TS_RESP_create_response(ctx, in.get()) : nullptr);
  }

  // A context from the request trusting the named CA and offered the named certificates.
  static TsPtr<TS_VERIFY_CTX> verifier(TS_REQ* req, const std::vector<std::string>& certs) {
    // With null as its second argument the call makes a new context, filled with what the request
    // asks for, so a response to another request would not match it.
    TsPtr<TS_VERIFY_CTX> v(TS_REQ_to_TS_VERIFY_CTX(req, nullptr));
    TsPtr<X509_STORE> store = store_of({"ca.pem"});
    if (!v || !store) return {};
    // The set0 call takes the store over; release keeps the smart pointer from freeing it a second
    // time.
    TS_VERIFY_CTX_set0_store(v.get(), store.release());
    if (!certs.empty()) {
      TESSREL_STACK* list = TESSREL_sk_new_null();
      // Here each certificate is released into the list, and the list is then handed to the
      // context, unlike in authority, where the caller keeps both.
      for (const std::string& n : certs) TESSREL_sk_push(list, load_cert(n).release());
      TS_VERIFY_CTX_set0_certs(v.get(), list);
    }
    return v;
  }

  static PKCS7_SIGNER_INFO* signer_info(TS_RESP* rsp) {
    // Gives a borrowed pointer to the first signer info, so the response must outlive it and must
    // hold a token.
    return static_cast<PKCS7_SIGNER_INFO*>(
        TESSREL_sk_value(PKCS7_get_signer_info(TS_RESP_get_token(rsp)), 0));
  }
};

TEST_F(TsTokenTest, SignedAndVerified) {
  struct Case {
    const char* what;
    // A function pointer, because digests are obtained by a call; null leaves the context's
    // default in place.
    const EVP_MD* (*ess_md)();
    bool cert_req;
    bool chain;
    int ess_version;
    int ess_ids;
  };
  // The last number counts the certificate identifiers in the attribute: 1 for the signer alone, 2
  // when the chain flag adds the CA given by authority. SHA-1 has its own row since naming it must
  // still give the version 1 attribute.
  const Case cases[] = {
      {"v1 by default", nullptr, true, false, 1, 1},
      {"v1 for SHA-1", EVP_sha1, false, false, 1, 1},
      {"v2 for SHA-256", EVP_sha256, true, false, 2, 1},
      {"v2 with the chain", EVP_sha256, false, true, 2, 2},
      {"v1 with the chain", nullptr, true, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TsPtr<TS_RESP_CTX> ctx = authority("tsa", "ca");
    ASSERT_TRUE(ctx);
    // Both settings have to be made before respond, which builds the attribute while signing.
    if (c.ess_md != nullptr) TS_RESP_CTX_set_ess_cert_id_digest(ctx.get(), c.ess_md());
    if (c.chain) TS_RESP_CTX_add_flags(ctx.get(), TS_ESS_CERT_ID_CHAIN);
    TsPtr<TS_REQ> req = request(0x5EED, c.cert_req, "1.3.6.1.4.1.99.1");
    TsPtr<TS_RESP> rsp = respond(ctx.get(), req.get());
    ASSERT_TRUE(rsp);
    ASSERT_EQ(ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(rsp.get()))),
              TS_STATUS_GRANTED)
        << drain_errors().size();
    PKCS7* token = TS_RESP_get_token(rsp.get());
    ASSERT_NE(token, nullptr);
    // The count of a null stack is -1, which max turns into 0 for a token without certificates.
    // When they are asked for, the two are the TSA's and the CA's.
    EXPECT_EQ(std::max(0, TESSREL_sk_num(token->d.sign->cert)), c.cert_req ? 2 : 0);

    PKCS7_SIGNER_INFO* si = signer_info(rsp.get());
    const ASN1_TYPE* v1 = PKCS7_get_signed_attribute(si, NID_id_smime_aa_signingCertificate);
    const ASN1_TYPE* v2 = PKCS7_get_signed_attribute(si, NID_id_smime_aa_signingCertificateV2);
    // The two checks together demand exactly one version of the attribute, never both and never
    // neither.
    EXPECT_EQ(v1 != nullptr, c.ess_version == 1);
    EXPECT_EQ(v2 != nullptr, c.ess_version == 2);
    if (v1 != nullptr) {
      // Unpacking makes a new object out of the attribute's bytes, so it is freed here while the
      // attribute stays with the token.
      auto* sc =
          static_cast<ESS_SIGNING_CERT*>(ASN1_TYPE_unpack_sequence(ESS_SIGNING_CERT_it(), v1));
      ASSERT_NE(sc, nullptr);
      EXPECT_EQ(TESSREL_sk_num(sc->cert_ids), c.ess_ids);
      ESS_SIGNING_CERT_free(sc);
    }
    if (v2 != nullptr) {
      auto* sc = static_cast<ESS_SIGNING_CERT_V2*>(
          ASN1_TYPE_unpack_sequence(ESS_SIGNING_CERT_V2_it(), v2));
      ASSERT_NE(sc, nullptr);
      EXPECT_EQ(TESSREL_sk_num(sc->cert_ids), c.ess_ids);
      ESS_SIGNING_CERT_V2_free(sc);
    }

    // Without certificates in the token the verifier is offered the TSA's.
    TsPtr<TS_VERIFY_CTX> v = verifier(
        req.get(), c.cert_req ? std::vector<std::string>{} : std::vector<std::string>{"tsa.pem"});
    ASSERT_TRUE(v);
    EXPECT_EQ(TS_RESP_verify_response(v.get(), rsp.get()), 1) << drain_errors().size();

    // The response reads back with its TSTInfo.
    unsigned char* der = nullptr;
    // A null output pointer makes i2d allocate the buffer. The decoder then moves p, so der keeps
    // the start that CRYPTO_free needs.
    const int n = i2d_TS_RESP(rsp.get(), &der);
    const unsigned char* p = der;
    TsPtr<TS_RESP> back(d2i_TS_RESP(nullptr, &p, n));
    CRYPTO_free(der, __FILE__, __LINE__);
    ASSERT_TRUE(back);
    // The TSTInfo is no field of the encoded response; it lies inside the token's content, so
    // finding it here shows that decoding unpacked the token as well.
    ASSERT_NE(TS_RESP_get_tst_info(back.get()), nullptr);
    EXPECT_EQ(ASN1_INTEGER_cmp(TS_TST_INFO_get_serial(TS_RESP_get_tst_info(back.get())),
                               TS_TST_INFO_get_serial(TS_RESP_get_tst_info(rsp.get()))),
              0);
    // The token taken from the decoded response is checked by the same context, which shows that
    // the trip through DER keeps the signature valid and that a context can serve twice.
    EXPECT_EQ(TS_RESP_verify_token(v.get(), TS_RESP_get_token(back.get())), 1);
  }
}

// A token signed by an authority outside the trust store is refused by the context a request
// makes, without asking for the signature check.
TEST_F(TsTokenTest, UntrustedAuthorityRejected) {
  TsPtr<TS_RESP_CTX> rogue = authority("rogue_tsa", "rogue_ca");
  ASSERT_TRUE(rogue);
  TsPtr<TS_REQ> req = request(0x5EED, true);
  TsPtr<TS_RESP> rsp = respond(rogue.get(), req.get());
  ASSERT_TRUE(rsp);
  // The rogue authority does issue a token, so the refusal below comes from verification and not
  // from a failed signing.
  ASSERT_NE(TS_RESP_get_token(rsp.get()), nullptr);
  // No certificates are offered: the token brings its own, and they don't lead to the one CA in
  // the store.
  TsPtr<TS_VERIFY_CTX> v = verifier(req.get(), {});
  EXPECT_EQ(TS_RESP_verify_response(v.get(), rsp.get()), 0);
  EXPECT_TRUE(holds(drain_errors(), TS_R_CERTIFICATE_VERIFY_ERROR));

  // Offered the genuine TSA certificate (same issuer name and serial), the rogue token still
  // fails: its ESS identifier and signature belong to the rogue key.
  TsPtr<TS_REQ> bare = request(0x5EED, false);
  // This request asks for no certificates, so the verifier has to fall back on the one it is
  // offered. The assignment frees the earlier response.
  rsp = respond(rogue.get(), bare.get());
  v = verifier(bare.get(), {"tsa.pem"});
  ASSERT_TRUE(rsp && v);
  EXPECT_EQ(TS_RESP_verify_response(v.get(), rsp.get()), 0);
  ERR_clear_error();
}

TEST_F(TsTokenTest, SpoiledSignatureRejected) {
  TsPtr<TS_RESP_CTX> ctx = authority("tsa", "ca");
  TsPtr<TS_REQ> req = request(0x5EED, true);
  TsPtr<TS_RESP> rsp = respond(ctx.get(), req.get());
  ASSERT_TRUE(rsp && TS_RESP_get_token(rsp.get()));
  // Points into the response, so writing to it changes the token that is verified below.
  ASN1_OCTET_STRING* sig = signer_info(rsp.get())->enc_digest;
  // The bytes are copied out first because the setter writes into the same object they come from.
  std::vector<unsigned char> bytes(ASN1_STRING_get0_data(sig),
                                   ASN1_STRING_get0_data(sig) + ASN1_STRING_length(sig));
  // Flipping one bit in the middle keeps the length, so the token remains well formed and only the
  // signature check can refuse it.
  bytes[bytes.size() / 2] ^= 0x01;
  ASN1_OCTET_STRING_set(sig, bytes.data(), static_cast<int>(bytes.size()));
  TsPtr<TS_VERIFY_CTX> v = verifier(req.get(), {});
  EXPECT_EQ(TS_RESP_verify_response(v.get(), rsp.get()), 0);
  EXPECT_TRUE(holds(drain_errors(), TS_R_SIGNATURE_FAILURE));
}

TEST_F(TsTokenTest, TsaNameAndDataChecks) {
  TsPtr<TS_RESP_CTX> ctx = authority("tsa", "ca");
  // The flags have to be set before respond, since they decide which optional fields go into the
  // TSTInfo.
  TS_RESP_CTX_add_flags(ctx.get(), TS_TSA_NAME | TS_ORDERING);
  ASSERT_EQ(TS_RESP_CTX_set_accuracy(ctx.get(), 2, 5, 7), 1);
  const std::string text = "the data that was time-stamped";
  unsigned char digest[32];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr), 1);
  TsPtr<TS_REQ> req = request(0, true);
  // Puts the digest of the text in place of the fixture's before the request is sent. Without this
  // the data check below would compare the text with the digest of something else.
  ASSERT_EQ(TS_MSG_IMPRINT_set_msg(TS_REQ_get_msg_imprint(req.get()), digest, 32), 1);
  TsPtr<TS_RESP> rsp = respond(ctx.get(), req.get());
  ASSERT_TRUE(rsp && TS_RESP_get_token(rsp.get()));
  TS_TST_INFO* tst = TS_RESP_get_tst_info(rsp.get());
  ASSERT_NE(TS_TST_INFO_get_tsa(tst), nullptr);
  EXPECT_EQ(TS_TST_INFO_get_ordering(tst), 1);

  // Started empty, without a request, so the trust store, the data and the checks to run must all
  // be set by hand.
  TsPtr<TS_VERIFY_CTX> v(TS_VERIFY_CTX_new());
  TS_VERIFY_CTX_set0_store(v.get(), store_of({"ca.pem"}).release());
  // The memory BIO reads the string in place without copying it, so text must live until
  // verification is done. The context takes over the BIO.
  TS_VERIFY_CTX_set0_data(v.get(), BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  TS_VERIFY_CTX_set_flags(v.get(), TS_VFY_SIGNER | TS_VFY_DATA | TS_VFY_VERSION);
  EXPECT_EQ(TS_RESP_verify_response(v.get(), rsp.get()), 1) << drain_errors().size();

  TsPtr<BIO> mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(TS_RESP_print_bio(mem.get(), rsp.get()), 1);
  const std::string printed = mem_text(mem.get());
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(printed.rfind("Status info:\nStatus: Granted.\nStatus description: unspecified\n"
                          "Failure info: unspecified\n\nTST info:\nVersion: 1\n",
                          0),
            0u)
      << printed;
  // These are the 2, 5 and 7 given to the context above, each printed as a hex octet.
  EXPECT_NE(printed.find("Accuracy: 0x02 seconds, 0x05 millis, 0x07 micros\n"), std::string::npos);
  // The name put into the token by the flag is a directory name, printed with its DirName label.
  EXPECT_NE(printed.find("TSA: DirName:/O=Tessrel tests/CN=TS Unit TSA\n"), std::string::npos);
}

// A token changed here and signed again by the TSA: the change is made to its signer info and
// its TSTInfo, the TSTInfo goes back into the content, and the message digest and signature are
// made anew, so that only the change can fail the verification.
TsPtr<TS_RESP> resigned(TS_RESP* rsp, EVP_PKEY* key,
                        const std::function<void(PKCS7_SIGNER_INFO*, TS_TST_INFO*)>& change) {
  // Works on the response in place, so the one passed in is altered too; the result is a separate
  // object decoded from its new encoding. Returns null if any step fails.
  PKCS7* token = TS_RESP_get_token(rsp);
  auto* si = static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(PKCS7_get_signer_info(token), 0));
  TS_TST_INFO* tst = TS_RESP_get_tst_info(rsp);
  // The change must come first: the content, its digest and the signature are each derived from
  // what it leaves behind.
  change(si, tst);
  unsigned char* der = nullptr;
  const int n = i2d_TS_TST_INFO(tst, &der);
  // The parsed TSTInfo and the octets in the content are separate, so an edit to the first has no
  // effect until it is encoded and stored here. The content type is not one of PKCS #7's own, so
  // its value sits under the generic member.
  ASN1_OCTET_STRING* content = token->d.sign->contents->d.other->value.octet_string;
  const bool stored = n > 0 && ASN1_OCTET_STRING_set(content, der, n) == 1;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  const ASN1_OBJECT* digest_oid = nullptr;
  X509_ALGOR_get0(&digest_oid, nullptr, nullptr, si->digest_alg);
  // Uses the digest algorithm the signer info declares, since the verifier will hash the content
  // with that one.
  const EVP_MD* alg = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(digest_oid)));
  // The and-chain lets the digest run only after n is known to be positive, so the cast to an
  // unsigned size can't wrap.
  const bool digested = stored && alg != nullptr &&
                        EVP_Digest(der, static_cast<size_t>(n), md, &mdlen, alg, nullptr) == 1;
  // Freed ahead of the check so that both the failing and the normal path release the buffer.
  CRYPTO_free(der, __FILE__, __LINE__);
  // The message-digest attribute is itself signed, so it has to be replaced before the signature
  // is made.
  if (!digested || PKCS7_add1_attrib_digest(si, md, static_cast<int>(mdlen)) != 1) return {};
  // The reference is taken before the pointer is stored, because the signer info gives up its key
  // when it is freed while the caller still owns its own.
  if (si->pkey == nullptr && EVP_PKEY_up_ref(key) == 1) si->pkey = key;
  if (PKCS7_SIGNER_INFO_sign(si) != 1) return {};
  // Must be null again: otherwise i2d would write through the pointer freed above and not
  // allocate.
  der = nullptr;
  // Encoding and decoding once more gives the verifier what a receiver would have, with no
  // leftovers from the edited objects.
  const int len = i2d_TS_RESP(rsp, &der);
  const unsigned char* p = der;
  TsPtr<TS_RESP> back(len > 0 ? d2i_TS_RESP(nullptr, &p, len) : nullptr);
  CRYPTO_free(der, __FILE__, __LINE__);
  return back;
}

void drop_signed_attribute(PKCS7_SIGNER_INFO* si, int nid) {
  // A search from -1 covers the whole list, and a negative result means the attribute is absent,
  // in which case nothing happens. Deleting only detaches the attribute and returns it, so it is
  // freed here.
  const int at = X509at_get_attr_by_NID(si->auth_attr, nid, -1);
  if (at >= 0) X509_ATTRIBUTE_free(X509at_delete_attr(si->auth_attr, at));
}

// With signed attributes the content-type attribute must name id-ct-TSTInfo (RFC 5652 sections
// 5.3 and 11.1), and millis and micros of the accuracy lie in 1..999 (RFC 3161 section 2.4.2):
// a token otherwise valid and signed by the TSA is refused, with the reason, by the context a
// request makes and by one that checks the data.
TEST_F(TsTokenTest, MalformedTokensRefused) {
  struct Case {
    const char* what;
    // std::function lets rows hold lambdas of different types, including those that capture
    // values.
    std::function<void(PKCS7_SIGNER_INFO*, TS_TST_INFO*)> change;
    int lib;  // 0: verifies
    int reason;
  };
  auto content_type = [](int nid) {
    // Captures by value, since the lambda runs long after the outer call and its parameter are
    // gone.
    return [nid](PKCS7_SIGNER_INFO* si, TS_TST_INFO*) {
      // A fatal assertion is possible here because the lambda returns nothing; it ends the lambda
      // but not the test that called it.
      ASSERT_EQ(PKCS7_add_signed_attribute(si, NID_contentType, V_ASN1_OBJECT, OBJ_nid2obj(nid)),
                1);
    };
  };
  auto accuracy = [](long millis, long micros) {
    return [millis, micros](PKCS7_SIGNER_INFO*, TS_TST_INFO* tst) {
      // Written into the structure: the setters hold to the bounds. Negative millis: none.
      TS_ACCURACY* a = TS_TST_INFO_get_accuracy(tst);
      ASSERT_NE(a, nullptr);
      if (millis < 0) {
        // Setting the pointer to null after the free makes the encoder leave the field out and
        // keeps it from being freed again with the structure.
        ASN1_INTEGER_free(a->millis);
        a->millis = nullptr;
      } else {
        // Needs an integer already present, which the test ensures by setting an accuracy of 2, 5
        // and 7 on the context.
        ASSERT_EQ(ASN1_INTEGER_set(a->millis, millis), 1);
      }
      ASSERT_EQ(ASN1_INTEGER_set(a->micros, micros), 1);
    };
  };
  // Rows stand on both sides of each bound: 1 and 999 pass, 0 and 1000 fail. Only one field is out
  // of range at a time, so the expected reason can come from that field alone. The rows without
  // millis show that micros are checked on their own.
  const Case cases[] = {
      {"as made", [](PKCS7_SIGNER_INFO*, TS_TST_INFO*) {}, 0, 0},
      {"content type id-data", content_type(NID_pkcs7_data), ERR_LIB_PKCS7,
       PKCS7_R_WRONG_CONTENT_TYPE},
      {"no content type",
       [](PKCS7_SIGNER_INFO* si, TS_TST_INFO*) { drop_signed_attribute(si, NID_contentType); },
       ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE},
      {"accuracy 1 millis 999 micros", accuracy(1, 999), 0, 0},
      {"accuracy 0 millis", accuracy(0, 5), ERR_LIB_ASN1, ASN1_R_TOO_SMALL},
      {"accuracy 1000 millis", accuracy(1000, 5), ERR_LIB_ASN1, ASN1_R_TOO_LARGE},
      {"accuracy 0 micros", accuracy(5, 0), ERR_LIB_ASN1, ASN1_R_TOO_SMALL},
      {"accuracy 1000 micros", accuracy(5, 1000), ERR_LIB_ASN1, ASN1_R_TOO_LARGE},
      {"accuracy 999 micros, no millis", accuracy(-1, 999), 0, 0},
      {"accuracy 0 micros, no millis", accuracy(-1, 0), ERR_LIB_ASN1, ASN1_R_TOO_SMALL},
      {"accuracy 1000 micros, no millis", accuracy(-1, 1000), ERR_LIB_ASN1, ASN1_R_TOO_LARGE},
  };
  const std::string text = "the data that was time-stamped";
  unsigned char digest[32];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr), 1);
  TsPtr<EVP_PKEY> key = load_key("tsa.key");
  ASSERT_TRUE(key);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a new context and response, because resigned edits the response it is given.
    TsPtr<TS_RESP_CTX> ctx = authority("tsa", "ca");
    ASSERT_TRUE(ctx);
    ASSERT_EQ(TS_RESP_CTX_set_accuracy(ctx.get(), 2, 5, 7), 1);
    TsPtr<TS_REQ> req = request(0x5EED, true, "1.3.6.1.4.1.99.1");
    ASSERT_EQ(TS_MSG_IMPRINT_set_msg(TS_REQ_get_msg_imprint(req.get()), digest, 32), 1);
    TsPtr<TS_RESP> made = respond(ctx.get(), req.get());
    ASSERT_TRUE(made && TS_RESP_get_token(made.get()));
    TsPtr<TS_RESP> rsp = resigned(made.get(), key.get(), c.change);
    // Confirms that the edited token could be signed, encoded and decoded, so a refusal below is
    // the verifier's.
    ASSERT_TRUE(rsp);
    TsPtr<TS_VERIFY_CTX> by_request = verifier(req.get(), {});
    TsPtr<TS_VERIFY_CTX> by_data(TS_VERIFY_CTX_new());
    ASSERT_TRUE(by_request && by_data);
    TS_VERIFY_CTX_set0_store(by_data.get(), store_of({"ca.pem"}).release());
    TS_VERIFY_CTX_set0_data(by_data.get(),
                            BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // Asks for the signature and data checks explicitly, as this context has no request to draw
    // on.
    TS_VERIFY_CTX_set_flags(by_data.get(), TS_VFY_SIGNATURE | TS_VFY_DATA);
    for (TS_VERIFY_CTX* v : {by_request.get(), by_data.get()}) {
      // Empties the queue so that each verifier is judged by its own errors and not by those of
      // the one before.
      ERR_clear_error();
      EXPECT_EQ(TS_RESP_verify_response(v, rsp.get()), c.lib == 0 ? 1 : 0);
      const std::vector<std::string> errors = drain_errors();
      if (c.lib != 0) {
        // Reason numbers are counted per library, so both library and reason must match.
        EXPECT_TRUE(holds(errors, c.reason, c.lib)) << (errors.empty() ? "" : errors.back());
      } else {
        // Success must leave no errors behind either. The streamed front() is evaluated only when
        // the check fails, that is, when the vector is not empty.
        EXPECT_TRUE(errors.empty()) << errors.front();
      }
    }
  }
}

// An extension callback may accept a request and amend the TSTInfo before it is signed; here it
// names the authority by a DNS name, which the signer's subjectAltName must hold.
int name_by_dns(TS_RESP_CTX* ctx, X509_EXTENSION*, void* data) {
  // The data argument is the DNS name registered with the callback. The string passes to the name,
  // and the TSTInfo setter copies the name, so freeing the name releases both. A result of 0 from
  // the setter is passed on as a refusal.
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
  ASN1_STRING_set(dns, static_cast<const char*>(data), -1);
  GENERAL_NAME_set0_value(name, GEN_DNS, dns);
  const int ok = TS_TST_INFO_set_tsa(TS_RESP_CTX_get_tst_info(ctx), name);
  GENERAL_NAME_free(name);
  return ok;
}

TEST_F(TsTokenTest, TsaDnsNameDesignatesTheSigner) {
  struct Case {
    const char* dns;
    int result;
  };
  const Case cases[] = {{"tsa.example", 1}, {"other.example", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dns);
    TsPtr<TS_RESP_CTX> ctx = authority("tsa", "ca");
    // The cast is needed because callback data is a plain void pointer; name_by_dns only reads the
    // string.
    TS_RESP_CTX_set_extension_cb(ctx.get(), name_by_dns, const_cast<char*>(c.dns));
    TsPtr<TS_REQ> req = request(0, true);
    TsPtr<ASN1_OBJECT> oid(OBJ_txt2obj("1.3.6.1.4.1.99.7", 1));
    TsPtr<ASN1_STRING> value(ASN1_OCTET_STRING_new());
    // The callback runs for an extension in the request, so without this one the token would carry
    // no DNS name. Its identifier and empty value play no part, as name_by_dns ignores them.
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, value.get());
    ASSERT_EQ(TS_REQ_add_ext(req.get(), ext, -1), 1);
    X509_EXTENSION_free(ext);
    TsPtr<TS_RESP> rsp = respond(ctx.get(), req.get());
    // Both names yield a signed token, the wrong one too: the mismatch is found at verification,
    // not at signing.
    ASSERT_TRUE(rsp && TS_RESP_get_token(rsp.get()));
    TsPtr<TS_VERIFY_CTX> v = verifier(req.get(), {});
    // The verifier is given no TSA name of its own, so the outcome rests on the name in the token
    // against the signer's certificate.
    EXPECT_EQ(TS_RESP_verify_response(v.get(), rsp.get()), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(holds(drain_errors(), TS_R_TSA_NAME_MISMATCH));
    }
  }
}

}  // namespace
}  // namespace tsrl::test::ts
