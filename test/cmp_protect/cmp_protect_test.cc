// The protection of an outgoing CMP message: signatures checked with the signer's public key,
// MACs recomputed from the parameters in the header, the sender key id, the extra certificates,
// and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "cmp_asn/cmp_build.h"
#include "cmp_ctx/cmp_ctx_log.h"
#include "cmp_protect/cmp_signers.h"
#include "crypto/cmp/cmp_ctx_local.h"
#include "support/alloc_sweep.h"
#include "support/opener_fixture.h"

namespace tsrl::test::cmp {
namespace {

// Protects messages with tsrl_cmp_msg_protect and checks the outcome by a separate route:
// signature_verifies goes through EVP with the public key, and recomputed_mac starts from the
// parameters in the header. Both work on protected_part, which encodes the header and body as they
// are at the time of the call. The fixture owns one context; tests give it a signer, a secret or a
// reference value, take a message from message() and protect it. Later tests look at failures
// through the error queue, so helpers must not leave stray errors there.
int alg_nid(const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return OBJ_obj2nid(obj);
}

Der protected_part(const TSRL_CMP_MSG* msg) {
  // Borrows the header and body for the encoding, so there is nothing to free. Protection and
  // extra certificates lie outside this part: changing them does not invalidate a signature, while
  // changing the header does.
  TSRL_CMP_PROTECTEDPART part{msg->header, msg->body};
  return encode_item(TSRL_CMP_PROTECTEDPART_it(), &part);
}

// The signature of msg checked through EVP with the public key of cert and the digest md.
bool signature_verifies(const TSRL_CMP_MSG* msg, X509* cert, const EVP_MD* md) {
  const Der tbs = protected_part(msg);
  EVP_PKEY* pub = X509_get_pubkey(cert);
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  // The chain of conditions stops at the first failure, so a message without protection yields
  // false before its protection is read. For Ed25519 and Ed448 md has to be null, because these
  // schemes take no separate digest, and they need the one-shot EVP_DigestVerify.
  const bool ok = pub != nullptr && mctx != nullptr && msg->protection != nullptr &&
                  EVP_DigestVerifyInit(mctx, nullptr, md, nullptr, pub) == 1 &&
                  EVP_DigestVerify(mctx, ASN1_STRING_get0_data(msg->protection),
                                   static_cast<size_t>(ASN1_STRING_length(msg->protection)),
                                   tbs.data(), tbs.size()) == 1;
  EVP_MD_CTX_free(mctx);
  EVP_PKEY_free(pub);
  // A failed verification is an expected result in some tests; its errors must not reach later
  // checks of the queue.
  ERR_clear_error();
  return ok;
}

// The MAC of msg recomputed with the parameters its header carries and the secret.
Der recomputed_mac(const TSRL_CMP_MSG* msg, const std::string& secret) {
  const void* pval = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(nullptr, &ptype, &pval, msg->header->protectionAlg);
  // An empty result stands for any failure: parameters of another type, undecodable parameters or
  // a failed computation. Callers therefore check the length or compare with a MAC known to be
  // present.
  if (ptype != V_ASN1_SEQUENCE) return {};
  const auto* param = static_cast<const ASN1_STRING*>(pval);
  // The d2i call moves this pointer forward, so it is a local copy of the string's data pointer.
  // For a SEQUENCE parameter the string holds the complete DER, tag and length included.
  const unsigned char* p = ASN1_STRING_get0_data(param);
  TSRL_CRMF_PBMPARAMETER* pbm = d2i_TSRL_CRMF_PBMPARAMETER(nullptr, &p, ASN1_STRING_length(param));
  const Der tbs = protected_part(msg);
  unsigned char* mac = nullptr;
  size_t len = 0;
  Der out;
  if (pbm != nullptr && TSRL_CRMF_pbm_new(nullptr, nullptr, pbm, tbs.data(), tbs.size(),
                                          reinterpret_cast<const unsigned char*>(secret.data()),
                                          secret.size(), &mac, &len) == 1)
    out.assign(mac, mac + len);
  // The MAC buffer is allocated by TSRL_CRMF_pbm_new and belongs to this function, which has
  // copied it by now.
  CRYPTO_free(mac, __FILE__, __LINE__);
  TSRL_CRMF_PBMPARAMETER_free(pbm);
  return out;
}

// Goes by the stored length, so zero bytes inside or at the end are kept.
Der bytes_of(const ASN1_STRING* s) {
  const unsigned char* d = ASN1_STRING_get0_data(s);
  return Der(d, d + ASN1_STRING_length(s));
}

class CmpProtect : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ca_.reset(load_cert("ca"));
    ASSERT_TRUE(ca_);
    ctx_ = TSRL_CMP_CTX_new(nullptr, nullptr);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(TSRL_CMP_CTX_set_log_cb(ctx_, record_log), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_LOG_VERBOSITY, TSRL_CMP_LOG_DEBUG), 1);
    // The log lines live outside the fixture and would otherwise carry over from the test before.
    log_lines().clear();
    log_result() = 1;
  }
  void TearDown() override {
    // Tests may replace ctx_, so this frees whichever context is current. The base class is torn
    // down last, mirroring SetUp.
    TSRL_CMP_CTX_free(ctx_);
    ca_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // A general message with a header filled from the context.
  Ptr<TSRL_CMP_MSG> message() const {
    // The header reflects the context at this moment, so signer, secret and reference value are
    // normally set first. The body is a genm with an empty list, owned by the message. On failure
    // the result is null.
    Ptr<TSRL_CMP_MSG> msg(reinterpret_cast<TSRL_CMP_MSG*>(ASN1_item_new(TSRL_CMP_MSG_it())));
    if (!msg || tsrl_cmp_hdr_init(ctx_, msg->header) != 1) return nullptr;
    msg->body->type = TSRL_CMP_PKIBODY_GENM;
    msg->body->value.genm = TESSREL_sk_new_null();
    return msg;
  }
  // The set1 calls leave the caller's references alone, so the caller still frees its own. A
  // failing ASSERT in here leaves this helper only, and the test goes on.
  void use_signer(X509* cert, EVP_PKEY* key) {
    ASSERT_EQ(TSRL_CMP_CTX_set1_cert(ctx_, cert), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set1_pkey(ctx_, key), 1);
  }
  void use_secret(const std::string& secret) {
    ASSERT_EQ(
        TSRL_CMP_CTX_set1_secretValue(ctx_, reinterpret_cast<const unsigned char*>(secret.data()),
                                      static_cast<int>(secret.size())),
        1);
  }
  void use_reference(const std::string& ref) {
    ASSERT_EQ(
        TSRL_CMP_CTX_set1_referenceValue(ctx_, reinterpret_cast<const unsigned char*>(ref.data()),
                                         static_cast<int>(ref.size())),
        1);
  }
  bool logged(const std::string& text) const {
    for (const LogLine& l : log_lines())
      if (l.msg.find(text) != std::string::npos) return true;
    return false;
  }

  Ptr<X509> ca_;
  TSRL_CMP_CTX* ctx_ = nullptr;
};

TEST_F(CmpProtect, SignatureByEachKeyType) {
  struct Case {
    const char* kind;
    int alg;
    bool digest;  // the context's digest is used
  } const cases[] = {
      {"rsa", NID_sha256WithRSAEncryption, true},
      {"ecdsa", NID_ecdsa_with_SHA256, true},
      {"ed25519", NID_ED25519, false},
      {"ed448", NID_ED448, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Ptr<X509> cert(load_cert(c.kind));
    Key key(load_key(c.kind));
    ASSERT_TRUE(cert && key);
    // A new context for each key type starts without a cached chain. Together with the cleared log
    // this makes the chain checks below speak about this signer and not the previous one.
    TSRL_CMP_CTX_free(ctx_);
    ctx_ = TSRL_CMP_CTX_new(nullptr, nullptr);
    ASSERT_NE(ctx_, nullptr);
    TSRL_CMP_CTX_set_log_cb(ctx_, record_log);
    TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_LOG_VERBOSITY, TSRL_CMP_LOG_DEBUG);
    log_lines().clear();
    use_signer(cert.get(), key.get());
    // A decoy: if the reference value were preferred, the comparison of senderKID with the subject
    // key identifier would fail.
    use_reference("not this one");
    // With the CA among the untrusted certificates a chain of signer and CA can be built, which is
    // what gives the self-signed CA a chance to be left out. Only the stack is freed here, not the
    // certificate.
    TESSREL_STACK* untrusted = one(ca_.get());
    ASSERT_EQ(TSRL_CMP_CTX_set1_untrusted(ctx_, untrusted), 1);
    TESSREL_sk_free(untrusted);

    Ptr<TSRL_CMP_MSG> msg = message();
    ASSERT_TRUE(msg);
    ASSERT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 1) << last_error();
    EXPECT_EQ(alg_nid(msg->header->protectionAlg), c.alg);
    // Selects how the signature is checked: SHA-256 for RSA and ECDSA, null for the two
    // Edwards-curve types.
    const EVP_MD* md = c.digest ? EVP_sha256() : nullptr;
    EXPECT_TRUE(signature_verifies(msg.get(), cert.get(), md));
    // The subject key identifier comes before the reference value.
    const ASN1_OCTET_STRING* skid = X509_get0_subject_key_id(cert.get());
    ASSERT_NE(skid, nullptr);
    ASSERT_NE(msg->header->senderKID, nullptr);
    EXPECT_EQ(ASN1_OCTET_STRING_cmp(msg->header->senderKID, skid), 0);

    // The chain is built once and kept; the self-signed CA is not sent.
    ASSERT_EQ(TESSREL_sk_num(msg->extraCerts), 1);
    EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(msg->extraCerts, 0)), cert.get()), 0);
    ASSERT_NE(ctx_->chain, nullptr);
    EXPECT_TRUE(logged("trying to build chain for own CMP signer cert"));
    EXPECT_TRUE(logged("success building chain for own CMP signer cert"));

    // A changed byte of the protected part no longer verifies.
    ASSERT_EQ(tsrl_cmp_hdr_push0_freeText(msg->header, utf8("changed")), 1);
    EXPECT_FALSE(signature_verifies(msg.get(), cert.get(), md));
  }
}

TEST_F(CmpProtect, SignatureUsesTheContextDigest) {
  Ptr<X509> cert(load_cert("rsa"));
  Key key(load_key("rsa"));
  ASSERT_TRUE(cert && key);
  use_signer(cert.get(), key.get());
  // Differs from the SHA-256 seen in the other signature tests, so a digest fixed in the library
  // would be noticed both in the algorithm identifier and in the verification.
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_DIGEST_NID, NID_sha384), 1);
  Ptr<TSRL_CMP_MSG> msg = message();
  ASSERT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 1) << last_error();
  // sha384WithRSAEncryption, RFC 4055.
  EXPECT_EQ(alg_nid(msg->header->protectionAlg), OBJ_txt2nid("1.2.840.113549.1.1.12"));
  EXPECT_TRUE(signature_verifies(msg.get(), cert.get(), EVP_get_digestbyname("SHA384")));
  // Without the CA among the untrusted certificates the chain is the signer alone.
  ASSERT_EQ(TESSREL_sk_num(msg->extraCerts), 1);
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(msg->extraCerts, 0)), cert.get()), 0);
}

TEST_F(CmpProtect, ReprotectionCoversTheCurrentHeader) {
  Ptr<X509> cert(load_cert("ecdsa"));
  Key key(load_key("ecdsa"));
  use_signer(cert.get(), key.get());
  Ptr<TSRL_CMP_MSG> msg = message();
  ASSERT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 1);
  // Makes the first signature stale. The second call must sign the new header and replace the
  // algorithm, the protection and the certificate list instead of adding to them.
  ASSERT_EQ(tsrl_cmp_hdr_push0_freeText(msg->header, utf8("changed")), 1);
  ASSERT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 1);
  EXPECT_TRUE(signature_verifies(msg.get(), cert.get(), EVP_sha256()));
  EXPECT_EQ(TESSREL_sk_num(msg->extraCerts), 1);  // no duplicate
  // On the wire: one protection algorithm, one protection.
  Ptr<TSRL_CMP_MSG> back = decode_msg(encode_item(TSRL_CMP_MSG_it(), msg.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(alg_nid(back->header->protectionAlg), NID_ecdsa_with_SHA256);
  EXPECT_TRUE(signature_verifies(back.get(), cert.get(), EVP_sha256()));
}

// Another signer certificate is sent with the messages signed after the change, not the chain
// built for the first one.
TEST_F(CmpProtect, ChangedSignerSendsItsOwnCertificate) {
  // Both signers use the same context on purpose: in the second pass it still holds what was built
  // for the RSA signer, and the message must nevertheless carry the ECDSA certificate.
  for (const char* kind : {"rsa", "ecdsa"}) {
    SCOPED_TRACE(kind);
    Ptr<X509> cert(load_cert(kind));
    Key key(load_key(kind));
    ASSERT_TRUE(cert && key);
    use_signer(cert.get(), key.get());
    Ptr<TSRL_CMP_MSG> msg = message();
    ASSERT_TRUE(msg);
    ASSERT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 1) << last_error();
    ASSERT_EQ(TESSREL_sk_num(msg->extraCerts), 1);
    EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(msg->extraCerts, 0)), cert.get()), 0);
    EXPECT_TRUE(signature_verifies(msg.get(), cert.get(), EVP_sha256()));
  }
}

TEST_F(CmpProtect, SelfSignedSignerIsNotSent) {
  // The CA signs for itself here, so its own certificate is the whole chain.
  Key key(load_key("ca"));
  use_signer(ca_.get(), key.get());
  Ptr<TSRL_CMP_MSG> msg = message();
  ASSERT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 1) << last_error();
  EXPECT_TRUE(signature_verifies(msg.get(), ca_.get(), EVP_sha256()));
  // Nothing is left, so the field is not encoded.
  EXPECT_EQ(msg->extraCerts, nullptr);
  const Der der = encode_item(TSRL_CMP_MSG_it(), msg.get());
  Ptr<TSRL_CMP_MSG> back = decode_msg(der);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->extraCerts, nullptr);

  // The extra certificates to send are added as they are, self-signed or not.
  TESSREL_STACK* out = one(ca_.get());
  ASSERT_EQ(TSRL_CMP_CTX_set1_extraCertsOut(ctx_, out), 1);
  TESSREL_sk_free(out);
  // The same message is protected again, now with the CA configured explicitly. The count of 1
  // comes from that list alone, as the chain still contributes nothing.
  ASSERT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 1);
  EXPECT_EQ(TESSREL_sk_num(msg->extraCerts), 1);
}

TEST_F(CmpProtect, MacWithTheSharedSecret) {
  const std::string secret = "shared secret";
  use_secret(secret);
  use_reference("ref-value");
  // A signer as well: the secret wins and no own certificate is added.
  Ptr<X509> cert(load_cert("ecdsa"));
  Key key(load_key("ecdsa"));
  use_signer(cert.get(), key.get());
  Ptr<TSRL_CMP_MSG> msg = message();
  ASSERT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 1) << last_error();
  EXPECT_EQ(alg_nid(msg->header->protectionAlg), NID_id_PasswordBasedMAC);
  EXPECT_EQ(msg->extraCerts, nullptr);
  ASSERT_NE(msg->header->senderKID, nullptr);
  EXPECT_EQ(bytes_of(msg->header->senderKID), Der({'r', 'e', 'f', '-', 'v', 'a', 'l', 'u', 'e'}));

  // The parameters are the context's defaults.
  const void* pval = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(nullptr, &ptype, &pval, msg->header->protectionAlg);
  ASSERT_EQ(ptype, V_ASN1_SEQUENCE);
  const auto* param = static_cast<const ASN1_STRING*>(pval);
  const unsigned char* p = ASN1_STRING_get0_data(param);
  TSRL_CRMF_PBMPARAMETER* pbm = d2i_TSRL_CRMF_PBMPARAMETER(nullptr, &p, ASN1_STRING_length(param));
  ASSERT_NE(pbm, nullptr);
  // These numbers pin the defaults: a salt of 16 bytes, SHA-256 as the one-way function, 500
  // iterations and HMAC-SHA1. A change of any default has to be made here as well.
  EXPECT_EQ(ASN1_STRING_length(pbm->salt), 16);
  EXPECT_EQ(alg_nid(pbm->owf), NID_sha256);
  EXPECT_EQ(ASN1_INTEGER_get(pbm->iterationCount), 500);
  EXPECT_EQ(alg_nid(pbm->mac), NID_HMAC_SHA1);
  TSRL_CRMF_PBMPARAMETER_free(pbm);

  ASSERT_NE(msg->protection, nullptr);
  const Der mac = recomputed_mac(msg.get(), secret);
  // The length follows from the MAC algorithm, not from the one-way function: HMAC-SHA1 yields 20
  // bytes although SHA-256 derives the key. The check also rules out that two empty results are
  // compared.
  EXPECT_EQ(mac.size(), 20u);
  EXPECT_EQ(bytes_of(msg->protection), mac);
  // Shows that the recomputation depends on the secret, so the equality above means something.
  EXPECT_NE(recomputed_mac(msg.get(), "other secret"), mac);
  // Computing the protection again gives the same bytes, so the call uses the salt already in the
  // header and does not draw a new one.
  Ptr<ASN1_STRING> again(tsrl_cmp_calc_protection(ctx_, msg.get()));
  ASSERT_TRUE(again);
  EXPECT_EQ(bytes_of(again.get()), mac);
}

TEST_F(CmpProtect, MacEndingInZeroKeepsItsLength) {
  use_secret("zero tail");
  use_reference("kid");
  Ptr<TSRL_CMP_MSG> msg = message();
  ASSERT_TRUE(msg);
  // Each protection draws a new salt: about one in 256 MACs ends in a zero byte.
  bool found = false;
  // The loop protects one message until its MAC ends in zero. With 4096 tries the chance of never
  // finding one is (255/256)^4096, about one in nine million.
  for (int i = 0; i < 4096 && !found; ++i) {
    ASSERT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 1);
    const Der mac = bytes_of(msg->protection);
    found = mac.size() == 20 && mac.back() == 0;
  }
  ASSERT_TRUE(found);
  // The case matters in the encoding: a BIT STRING with named bits drops trailing zero bits, and a
  // MAC treated that way would arrive shorter than 20 bytes. So the length is checked after
  // decoding.
  Ptr<TSRL_CMP_MSG> back = decode_msg(encode_item(TSRL_CMP_MSG_it(), msg.get()));
  ASSERT_TRUE(back);
  const Der mac = bytes_of(back->protection);
  ASSERT_EQ(mac.size(), 20u);
  EXPECT_EQ(mac.back(), 0);
  EXPECT_EQ(mac, recomputed_mac(msg.get(), "zero tail"));
}

TEST_F(CmpProtect, UnprotectedSending) {
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_UNPROTECTED_SEND, 1), 1);
  // Present so that the test can show it is not applied: the message must end up with neither
  // algorithm nor protection.
  use_secret("unused");
  TESSREL_STACK* out = one(ca_.get());
  ASSERT_EQ(TSRL_CMP_CTX_set1_extraCertsOut(ctx_, out), 1);
  TESSREL_sk_free(out);
  Ptr<TSRL_CMP_MSG> msg = message();
  // The sender is the NULL-DN: without a reference value nothing names it.
  EXPECT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 0);
  EXPECT_NE(ERR_peek_error(), 0u);
  // The queue holds the cause first and the enclosing error last: ERR_peek_error returns the
  // oldest entry, last_error the final one.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), CMP_R_MISSING_SENDER_IDENTIFICATION);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_ERROR_PROTECTING_MESSAGE));

  use_reference("who");
  // The message was built before the reference value was set, so the key ID found below was put in
  // by this call and not by the header's initialisation. The refused attempt before it does not
  // prevent the second one.
  ASSERT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 1);
  EXPECT_EQ(msg->header->protectionAlg, nullptr);
  EXPECT_EQ(msg->protection, nullptr);
  EXPECT_EQ(bytes_of(msg->header->senderKID), Der({'w', 'h', 'o'}));
  // Configured extra certificates go out even without protection, the self-signed CA included.
  ASSERT_EQ(TESSREL_sk_num(msg->extraCerts), 1);
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(msg->extraCerts, 0)), ca_.get()), 0);
}

// The signer's own EC key under refused allocations (its comparison allocates): a failure for
// want of memory is not told as a certificate and key that do not match.
TEST_F(CmpProtect, SignerKeyUnderRefusedAllocations) {
  Ptr<X509> cert(load_cert("ecdsa"));
  Key key(load_key("ecdsa"));
  ASSERT_TRUE(cert && key);
  use_signer(cert.get(), key.get());
  const SweepOptions options = recovering_without(ERR_LIB_CMP, CMP_R_CERT_AND_KEY_DO_NOT_MATCH);
  const SweepResult r = alloc_sweep(
      [&] {
        Ptr<TSRL_CMP_MSG> msg;
        {
          // Building the message is kept out of the sweep, so the refused allocations fall on the
          // protection call alone. The inner scope ends the pause before that call.
          SweepPause pause;
          msg = message();
          EXPECT_TRUE(msg);
        }
        if (!msg) return false;
        const bool ok = tsrl_cmp_msg_protect(ctx_, msg.get()) == 1;
        // Releasing the message is again outside the sweep. The result is taken before, so the
        // clean-up cannot change it.
        SweepPause pause;
        msg.reset();
        return ok;
      },
      options);
  // Without at least one failed run the sweep would have refused nothing that matters, and the
  // test would pass without testing its subject.
  EXPECT_GT(r.failed_runs, 0);
}

// The steps build on one another: the context begins empty, then gets a mismatched signer, then a
// secret, and finally loses its key. Moving a step changes which refusal is reached.
TEST_F(CmpProtect, Refusals) {
  Ptr<TSRL_CMP_MSG> msg = message();
  EXPECT_EQ(tsrl_cmp_msg_protect(nullptr, msg.get()), 0);
  EXPECT_EQ(tsrl_cmp_msg_protect(ctx_, nullptr), 0);
  EXPECT_EQ(tsrl_cmp_calc_protection(nullptr, msg.get()), nullptr);
  EXPECT_EQ(tsrl_cmp_msg_add_extraCerts(nullptr, msg.get()), 0);
  // Null arguments are refused without an entry in the error queue, which also means the next
  // check sees only its own errors.
  EXPECT_EQ(ERR_peek_error(), 0u);

  // Neither secret nor signer.
  EXPECT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), CMP_R_MISSING_KEY_INPUT_FOR_CREATING_PROTECTION);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_ERROR_PROTECTING_MESSAGE));

  // A key that is not the certificate's.
  Ptr<X509> cert(load_cert("rsa"));
  Key other(load_key("ecdsa"));
  use_signer(cert.get(), other.get());
  EXPECT_EQ(tsrl_cmp_msg_protect(ctx_, msg.get()), 0);
  bool mismatch = false;
  // Searches the whole queue, since the mismatch need not be the first or last entry, and empties
  // it on the way.
  for (unsigned long e; (e = ERR_get_error()) != 0;)
    mismatch = mismatch || (ERR_GET_LIB(e) == ERR_LIB_CMP &&
                            ERR_GET_REASON(e) == CMP_R_CERT_AND_KEY_DO_NOT_MATCH);
  EXPECT_TRUE(mismatch);

  // The computation alone.
  X509_ALGOR_free(msg->header->protectionAlg);
  msg->header->protectionAlg = nullptr;
  EXPECT_EQ(tsrl_cmp_calc_protection(ctx_, msg.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_UNKNOWN_ALGORITHM_ID));
  // The algorithm is given without parameters. First the lack of a secret is reported; once a
  // secret is set, the same header fails in the calculation instead.
  msg->header->protectionAlg = algor(NID_id_PasswordBasedMAC);
  EXPECT_EQ(tsrl_cmp_calc_protection(ctx_, msg.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MISSING_PBM_SECRET));
  use_secret("s");
  EXPECT_EQ(tsrl_cmp_calc_protection(ctx_, msg.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_ERROR_CALCULATING_PROTECTION));
  // The bytes 04 01 announce an OCTET STRING of one byte that does not follow, so they cannot be
  // decoded as MAC parameters. X509_ALGOR_set0 takes over the string, hence no free here.
  ASN1_STRING* junk = ASN1_STRING_new();
  ASN1_STRING_set(junk, "\x04\x01", 2);
  X509_ALGOR_set0(msg->header->protectionAlg, OBJ_nid2obj(NID_id_PasswordBasedMAC), V_ASN1_SEQUENCE,
                  junk);
  EXPECT_EQ(tsrl_cmp_calc_protection(ctx_, msg.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_WRONG_ALGORITHM_OID));
  // A signature without a key.
  ASSERT_EQ(TSRL_CMP_CTX_set1_pkey(ctx_, nullptr), 1);
  X509_ALGOR_set0(msg->header->protectionAlg, OBJ_nid2obj(NID_sha256WithRSAEncryption),
                  V_ASN1_UNDEF, nullptr);
  EXPECT_EQ(tsrl_cmp_calc_protection(ctx_, msg.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MISSING_KEY_INPUT_FOR_CREATING_PROTECTION));
}

}  // namespace
}  // namespace tsrl::test::cmp
