// Verifying responses and requests: the signer found by responder id or requestor name, its
// signature and chain, and its right to answer for the certificates (issuer or delegated).
#include <gtest/gtest.h>

#include "ocsp/ocsp_test_util.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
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

  // A changed byte of the response data breaks the signature.
  auto der = der_of(bare.get(), i2d_OCSP_BASICRESP);
  ASSERT_FALSE(der.empty());
  der[der.size() / 4] ^= 0x01;
  const unsigned char* p = der.data();
  OcspPtr<OCSP_BASICRESP> bent(d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(der.size())));
  if (bent != nullptr) {
    EXPECT_LE(OCSP_basic_verify(bent.get(), certs, store_, 0), 0);
    ERR_clear_error();
  }
  // A store that does not know the CA.
  X509_STORE* empty = X509_STORE_new();
  EXPECT_LE(OCSP_basic_verify(bare.get(), certs, empty, 0), 0);
  EXPECT_EQ(tsrl::test::last_reason(), OCSP_R_CERTIFICATE_VERIFY_ERROR);
  EXPECT_EQ(OCSP_basic_verify(bare.get(), certs, empty, OCSP_TRUSTOTHER), 1);
  X509_STORE_free(empty);
  TESSREL_sk_free(certs);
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
