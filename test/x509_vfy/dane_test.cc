// DANE matching over certificates built here and TLSA records made from their encodings: usages
// 0 to 3, selectors 0 and 1, matching types 0 to 2 with their preference ordinals, bare
// trust-anchor keys, a bad selector, and raw public keys.
#include "internal/dane.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/x509_vfy.h"
#include "support/cert_keys.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/x509.h"
#include "x509_vfy/vfy_certs.h"

namespace tsrl::test {
namespace {

constexpr time_t kAt2030 = 1906502400;  // 2030-06-01T00:00:00Z

struct Rec {
  uint8_t usage, selector, mtype;
  X509* cert;    // the certificate whose encoding the data is made from
  bool corrupt;  // the data made not to match
};

class DaneTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    root_key_ = cert_key_generate("EC", "prime256v1");
    mid_key_ = cert_key_generate("EC", "prime256v1");
    leaf_key_ = cert_key_generate("EC", "prime256v1");
    root_ = vfy_cert({"Root", "Root", 1, "20200101000000Z", "20450101000000Z", true, -1, {1}},
                     root_key_, root_key_);
    mid_ = vfy_cert({"Mid", "Root", 2, "20200101000000Z", "20440101000000Z", true, -1, {2}, {1}},
                    mid_key_, root_key_);
    leaf_ = vfy_cert({"Leaf", "Mid", 3, "20200101000000Z", "20430101000000Z", false, -1, {3}, {2}},
                     leaf_key_, mid_key_);
    ASSERT_TRUE(root_ && mid_ && leaf_);
    mdevp_ = {nullptr, EVP_sha256(), EVP_sha512()};
    dctx_.mdevp = mdevp_.data();
    dctx_.mdord = mdord_;
    dctx_.mdmax = 2;
  }
  void TearDown() override {
    clear();
    for (X509* x : {root_, mid_, leaf_}) X509_free(x);
    for (EVP_PKEY* k : {root_key_, mid_key_, leaf_key_}) EVP_PKEY_free(k);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  void clear() {
    for (danetls_record* r : recs_) {
      CRYPTO_free(r->data, __FILE__, __LINE__);
      EVP_PKEY_free(r->spki);
      delete r;
    }
    recs_.clear();
    TESSREL_sk_free(dane_.trecs);
    X509_free(dane_.mcert);
    dane_ = {};
  }
  static Bytes der_of(X509* x, uint8_t selector) {
    unsigned char* p = nullptr;
    const int n = selector == 0 ? i2d_X509(x, &p) : i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &p);
    Bytes out(p, p + n);
    CRYPTO_free(p, __FILE__, __LINE__);
    return out;
  }
  Bytes data_of(const Bytes& der, uint8_t mtype) {
    if (mtype == 0) return der;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(der.data(), der.size(), md, &len, mdevp_[mtype], nullptr), 1);
    return Bytes(md, md + len);
  }
  void set_records(const std::vector<Rec>& recs) {
    clear();
    dane_.dctx = &dctx_;
    dane_.trecs = TESSREL_sk_new_null();
    dane_.mdpth = dane_.pdpth = -1;
    for (const Rec& r : recs) {
      auto* t = new danetls_record{};
      t->usage = r.usage;
      t->selector = r.selector;
      t->mtype = r.mtype;
      Bytes d = r.selector <= 1 ? data_of(der_of(r.cert, r.selector), r.mtype) : Bytes{1, 2, 3};
      if (r.corrupt) d[0] ^= 1;
      t->dlen = d.size();
      t->data = static_cast<unsigned char*>(CRYPTO_malloc(d.size(), __FILE__, __LINE__));
      std::copy(d.begin(), d.end(), t->data);
      if (r.usage == 2 && r.selector == 1 && r.mtype == 0) t->spki = X509_get_pubkey(r.cert);
      dane_.umask |= 1U << r.usage;
      recs_.push_back(t);
      TESSREL_sk_push(dane_.trecs, t);
    }
  }
  struct Run {
    int ret, error, depth, len;
  };
  Run verify(std::vector<X509*> untrusted, std::vector<X509*> trusted, X509* target = nullptr) {
    X509_STORE* store = X509_STORE_new();
    for (X509* t : trusted) EXPECT_EQ(X509_STORE_add_cert(store, t), 1);
    TESSREL_STACK* sk = TESSREL_sk_new_null();
    for (X509* u : untrusted) TESSREL_sk_push(sk, u);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    EXPECT_EQ(X509_STORE_CTX_init(ctx, store, target != nullptr ? target : leaf_, sk), 1);
    X509_STORE_CTX_set_time(ctx, 0, kAt2030);
    X509_STORE_CTX_set0_dane(ctx, &dane_);
    Run r{X509_verify_cert(ctx), X509_STORE_CTX_get_error(ctx), X509_STORE_CTX_get_error_depth(ctx),
          TESSREL_sk_num(X509_STORE_CTX_get0_chain(ctx))};
    X509_STORE_CTX_free(ctx);
    TESSREL_sk_free(sk);
    X509_STORE_free(store);
    ERR_clear_error();
    return r;
  }
  EVP_PKEY *root_key_ = nullptr, *mid_key_ = nullptr, *leaf_key_ = nullptr;
  X509 *root_ = nullptr, *mid_ = nullptr, *leaf_ = nullptr;
  std::vector<const EVP_MD*> mdevp_;
  uint8_t mdord_[3] = {0, 1, 2};
  dane_ctx_st dctx_{};
  SSL_DANE dane_{};
  std::vector<danetls_record*> recs_;
};

TEST_F(DaneTest, EndEntityRecords) {
  // DANE-EE with every selector and matching type settles the verification on the leaf alone.
  for (uint8_t selector : {0, 1}) {
    for (uint8_t mtype : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "selector " << int(selector) << " mtype " << int(mtype));
      set_records({{3, selector, mtype, leaf_, false}});
      const Run r = verify({}, {});
      EXPECT_EQ(r.ret, 1);
      EXPECT_EQ(r.error, X509_V_OK);
      EXPECT_EQ(r.len, 1);
      EXPECT_EQ(dane_.mdpth, 0);
      EXPECT_EQ(dane_.mtlsa, recs_[0]);
      EXPECT_EQ(dane_.mcert, leaf_);
    }
  }
  set_records({{3, 1, 1, leaf_, true}});
  const Run miss = verify({mid_}, {root_});
  EXPECT_EQ(miss.ret, 0);
  EXPECT_EQ(miss.error, X509_V_ERR_DANE_NO_MATCH);
  EXPECT_EQ(miss.depth, 0);

  // PKIX-EE needs a PKIX chain as well.
  set_records({{1, 1, 1, leaf_, false}});
  EXPECT_EQ(verify({mid_}, {root_}).ret, 1);
  EXPECT_EQ(dane_.mdpth, 0);
  const Run no_anchor = verify({mid_}, {});
  EXPECT_EQ(no_anchor.ret, 0);
  EXPECT_EQ(no_anchor.error, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST_F(DaneTest, TrustAnchorRecords) {
  // DANE-TA of the intermediate: trusted there, without a trust store.
  set_records({{2, 0, 1, mid_, false}});
  Run r = verify({mid_}, {});
  EXPECT_EQ(r.ret, 1) << X509_verify_cert_error_string(r.error);
  EXPECT_EQ(dane_.mdpth, 1);
  // A bare trust-anchor key: the root's key signed the intermediate.
  set_records({{2, 1, 0, root_, false}});
  r = verify({mid_}, {});
  EXPECT_EQ(r.ret, 1) << X509_verify_cert_error_string(r.error);
  EXPECT_EQ(r.len, 2);
  EXPECT_EQ(dane_.mcert, nullptr);
  EXPECT_EQ(dane_.mdpth, 1);
  // PKIX-TA of the store's root, with the PKIX chain through it.
  set_records({{0, 0, 1, root_, false}});
  r = verify({mid_}, {root_});
  EXPECT_EQ(r.ret, 1) << X509_verify_cert_error_string(r.error);
  EXPECT_EQ(dane_.mdpth, 2);
  // A trust-anchor record that matches nothing: no chain satisfies it.
  set_records({{2, 0, 1, root_, true}});
  r = verify({mid_}, {root_});
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.error, X509_V_ERR_DANE_NO_MATCH);
}

TEST_F(DaneTest, DigestOrdinalsAndBadSelectors) {
  // The preferred digest (higher ordinal) comes first and misses: the less preferred one of the
  // same selector is not tried, a full-value record still is.
  set_records({{3, 1, 2, leaf_, true}, {3, 1, 1, leaf_, false}});
  EXPECT_EQ(verify({}, {}).error, X509_V_ERR_DANE_NO_MATCH);
  set_records({{3, 1, 2, leaf_, true}, {3, 1, 1, leaf_, false}, {3, 1, 0, leaf_, false}});
  const Run r = verify({}, {});
  EXPECT_EQ(r.ret, 1);
  EXPECT_EQ(dane_.mtlsa, recs_[2]);
  // A selector that names nothing is an internal error.
  set_records({{3, 2, 1, leaf_, false}});
  const Run bad = verify({}, {});
  EXPECT_EQ(bad.ret, -1);
  EXPECT_EQ(bad.error, X509_V_ERR_OUT_OF_MEM);
}

TEST_F(DaneTest, RawPublicKeys) {
  set_records({{3, 1, 1, leaf_, false}});
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ASSERT_EQ(X509_STORE_CTX_init_rpk(ctx, nullptr, leaf_key_), 1);
  X509_STORE_CTX_set0_dane(ctx, &dane_);
  EXPECT_EQ(X509_verify_cert(ctx), 1);
  EXPECT_EQ(X509_STORE_CTX_get_error(ctx), X509_V_OK);
  EXPECT_EQ(dane_.mdpth, 0);
  set_records({{3, 1, 1, leaf_, true}});
  ASSERT_EQ(X509_STORE_CTX_init_rpk(ctx, nullptr, leaf_key_), 1);
  X509_STORE_CTX_set0_dane(ctx, &dane_);
  EXPECT_EQ(X509_verify_cert(ctx), 0);
  EXPECT_EQ(X509_STORE_CTX_get_error(ctx), X509_V_ERR_DANE_NO_MATCH);
  X509_STORE_CTX_free(ctx);
}

}  // namespace
}  // namespace tsrl::test
