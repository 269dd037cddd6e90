// Verifying responses and requests: the signer found by responder id or requestor name, its
// signature and chain, and its right to answer for the certificates (issuer or delegated).
#include <gtest/gtest.h>

#include "ocsp/ocsp_test_util.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::der_of;
using tsrl::test::load_cert;
using tsrl::test::load_key;
using tsrl::test::OcspPtr;

class OcspVerify : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ca_ = load_cert("ca.pem");
    ca_key_ = load_key("ca.key");
    leaf_ = load_cert("leaf.pem");
    leaf_key_ = load_key("leaf.key");
    responder_ = load_cert("responder.pem");
    responder_key_ = load_key("responder.key");
    ASSERT_TRUE(ca_ && ca_key_ && leaf_ && leaf_key_ && responder_ && responder_key_);
    store_ = X509_STORE_new();
    ASSERT_NE(store_, nullptr);
    ASSERT_EQ(X509_STORE_add_cert(store_, ca_.get()), 1);
  }
  void TearDown() override {
    X509_STORE_free(store_);
    ca_.reset();
    ca_key_.reset();
    leaf_.reset();
    leaf_key_.reset();
    responder_.reset();
    responder_key_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // A good status for the leaf, signed by the signer with its certificate included.
  OcspPtr<OCSP_BASICRESP> response(X509* signer, EVP_PKEY* key, unsigned long flags = 0) {
    OcspPtr<OCSP_BASICRESP> bs(OCSP_BASICRESP_new());
    OcspPtr<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, leaf_.get(), ca_.get()));
    if (!bs || !id ||
        !OCSP_basic_add1_status(bs.get(), id.get(), V_OCSP_CERTSTATUS_GOOD, -1, nullptr, nullptr,
                                nullptr) ||
        OCSP_basic_sign(bs.get(), signer, key, EVP_sha256(), nullptr, flags) != 1)
      bs.reset();
    return bs;
  }

  OcspPtr<X509> ca_, leaf_, responder_;
  OcspPtr<EVP_PKEY> ca_key_, leaf_key_, responder_key_;
  X509_STORE* store_ = nullptr;
};

TEST_F(OcspVerify, IssuerAndDelegatedResponderAreAccepted) {
  for (auto [signer, key] :
       {std::pair{ca_.get(), ca_key_.get()}, std::pair{responder_.get(), responder_key_.get()}}) {
    for (unsigned long flags : {0UL, static_cast<unsigned long>(OCSP_RESPID_KEY)}) {
      auto bs = response(signer, key, flags);
      ASSERT_NE(bs, nullptr);
      EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, store_, 0), 1) << flags;
      X509* found = nullptr;
      EXPECT_EQ(OCSP_resp_get0_signer(bs.get(), &found, nullptr), 1);
      EXPECT_EQ(found, signer);
    }
  }
}

TEST_F(OcspVerify, RefusedResponses) {
  // A leaf of the CA without the OCSP-signing usage may not answer for its sibling.
  auto bs = response(leaf_.get(), leaf_key_.get());
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, store_, OCSP_NOEXPLICIT), 0);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_MISSING_OCSPSIGNING_USAGE);
  ERR_clear_error();

  // Without the signer's certificate in the response nor from the caller.
  auto bare = response(ca_.get(), ca_key_.get(), OCSP_NOCERTS);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(OCSP_basic_verify(bare.get(), nullptr, store_, 0), 0);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_SIGNER_CERTIFICATE_NOT_FOUND);
  ERR_clear_error();
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  ASSERT_GT(TESSREL_sk_push(certs, ca_.get()), 0);
  EXPECT_EQ(OCSP_basic_verify(bare.get(), certs, store_, 0), 1);

  // A store that does not know the CA.
  X509_STORE* empty = X509_STORE_new();
  EXPECT_LE(OCSP_basic_verify(bare.get(), certs, empty, 0), 0);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_CERTIFICATE_VERIFY_ERROR);
  EXPECT_EQ(OCSP_basic_verify(bare.get(), certs, empty, OCSP_TRUSTOTHER), 1);
  X509_STORE_free(empty);
  TESSREL_sk_free(certs);
}

// A changed bit of the signature value: without certificates the response ends with the
// signature's BIT STRING, so the changed DER still decodes and only the signature is wrong.
TEST_F(OcspVerify, ChangedSignatureValueFails) {
  auto bare = response(ca_.get(), ca_key_.get(), OCSP_NOCERTS);
  ASSERT_NE(bare, nullptr);
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  ASSERT_GT(TESSREL_sk_push(certs, ca_.get()), 0);
  const auto der = der_of(bare.get(), i2d_OCSP_BASICRESP);
  ASSERT_GT(der.size(), 256u);
  // The last byte, and one near the start of the 256-byte RSA signature value.
  for (size_t back : {size_t{1}, size_t{250}}) {
    SCOPED_TRACE(back);
    auto bent_der = der;
    bent_der[der.size() - back] ^= 0x01;
    const unsigned char* p = bent_der.data();
    OcspPtr<OCSP_BASICRESP> bent(
        d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(bent_der.size())));
    ASSERT_NE(bent, nullptr);
    ERR_clear_error();
    EXPECT_EQ(OCSP_basic_verify(bent.get(), certs, store_, 0), 0);
    EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_SIGNATURE_FAILURE);
    ERR_clear_error();
    // Only OCSP_NOSIGS lets it through.
    EXPECT_EQ(OCSP_basic_verify(bent.get(), certs, store_, OCSP_NOSIGS), 1);
  }
  TESSREL_sk_free(certs);
}

// Signers that do not speak for the leaf's CA: a leaf of the CA without the OCSP-signing usage,
// a responder delegated by another CA, a certificate of another CA bearing the leaf's CA's name
// on another key, and one bearing its key under another name. Each fails unless the root of its
// chain is explicitly trusted for OCSP signing.
TEST_F(OcspVerify, SignersWithoutTheRightToAnswer) {
  auto ca2 = load_cert("ca2.pem");
  ASSERT_TRUE(ca2);
  ASSERT_EQ(X509_STORE_add_cert(store_, ca2.get()), 1);
  struct Case {
    const char* cert;
    const char* key;
    const char* root;
    int first_reason;  // raised before the explicit-trust fallback, 0 for none
  };
  const Case cases[] = {
      {"leaf.pem", "leaf.key", "ca.pem", OCSP_R_MISSING_OCSPSIGNING_USAGE},
      {"responder2.pem", "responder2.key", "ca2.pem", 0},
      {"impostor.pem", "impostor.key", "ca2.pem", 0},
      {"twin.pem", "ca.key", "ca2.pem", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    auto cert = load_cert(c.cert);
    auto key = load_key(c.key);
    ASSERT_TRUE(cert && key);
    auto bs = response(cert.get(), key.get());
    ASSERT_NE(bs, nullptr);
    ERR_clear_error();
    EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, store_, OCSP_NOEXPLICIT), 0);
    EXPECT_EQ(tsrl::test::last_reason(), c.first_reason);
    ERR_clear_error();
    EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, store_, 0), 0);
    EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_ROOT_CA_NOT_TRUSTED);
    ERR_clear_error();

    // A root trusted for OCSP signing (and for the OCSP use the chain is checked for) vouches
    // for any responder below it.
    OcspPtr<X509> trusted(X509_dup(load_cert(c.root).get()));
    ASSERT_TRUE(trusted);
    for (const char* oid : {"1.3.6.1.5.5.7.3.9", "1.3.6.1.5.5.7.48.1"}) {
      ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
      ASSERT_EQ(X509_add1_trust_object(trusted.get(), obj), 1);
      ASN1_OBJECT_free(obj);
    }
    X509_STORE* explicit_store = X509_STORE_new();
    ASSERT_EQ(X509_STORE_add_cert(explicit_store, trusted.get()), 1);
    EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, explicit_store, 0), 1);
    EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, explicit_store, OCSP_NOEXPLICIT), 0);
    X509_STORE_free(explicit_store);
    ERR_clear_error();
  }
}

TEST_F(OcspVerify, SignedRequests) {
  OcspPtr<OCSP_REQUEST> req(OCSP_REQUEST_new());
  ASSERT_NE(OCSP_request_add0_id(req.get(), OCSP_cert_to_id(nullptr, leaf_.get(), ca_.get())),
            nullptr);
  EXPECT_EQ(OCSP_request_verify(req.get(), nullptr, store_, 0), 0);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_REQUEST_NOT_SIGNED);
  ERR_clear_error();
  ASSERT_EQ(OCSP_request_sign(req.get(), leaf_.get(), leaf_key_.get(), EVP_sha256(), nullptr, 0),
            1);
  EXPECT_EQ(OCSP_request_verify(req.get(), nullptr, store_, 0), 1);

  // Another body under the same signature fails.
  ASSERT_EQ(OCSP_request_add1_nonce(req.get(), nullptr, 0), 1);
  EXPECT_EQ(OCSP_request_verify(req.get(), nullptr, store_, 0), 0);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_SIGNATURE_FAILURE);
  ERR_clear_error();
  EXPECT_EQ(OCSP_request_verify(req.get(), nullptr, store_, OCSP_NOSIGS), 1);
}

}  // namespace
