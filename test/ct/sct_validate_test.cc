// Validation of SCTs that an independent model (fixtures/sct_model.py over python3-ecdsa)
// signed over certtool-made certificates, as RFC 6962 section 3.2 defines the signed data:
// every validation status, the evaluation time and the certificates unusable for transparency.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ct/ct_support.h"
#include "support/opener_fixture.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509v3.h"

namespace tsrl::test::ct {
namespace {

class SctValidate : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    store_ = CTLOG_STORE_new();
    ASSERT_EQ(CTLOG_STORE_load_file(store_, fixture("log_list.cnf").c_str()), 1);
    ca_ = load_cert("ca.pem");
    ASSERT_NE(ca_, nullptr);
  }
  void TearDown() override {
    X509_free(ca_);
    CTLOG_STORE_free(store_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // A policy context over the fixture certificate, its issuer (or none) and the store.
  CT_POLICY_EVAL_CTX* policy(const char* cert_name, bool with_issuer = true) {
    CT_POLICY_EVAL_CTX* ctx = CT_POLICY_EVAL_CTX_new();
    X509* cert = load_cert(cert_name);
    EXPECT_EQ(CT_POLICY_EVAL_CTX_set1_cert(ctx, cert), 1);
    X509_free(cert);
    if (with_issuer) {
      EXPECT_EQ(CT_POLICY_EVAL_CTX_set1_issuer(ctx, ca_), 1);
    }
    CT_POLICY_EVAL_CTX_set_shared_CTLOG_STORE(ctx, store_);
    return ctx;
  }

  // The model's SCT, its entry type set as its source would set it.
  static SCT* model(const std::string& name) {
    const ModelSct& m = model_sct(name);
    SCT* sct = parse_sct(m.encoding);
    EXPECT_NE(sct, nullptr);
    if (sct != nullptr) {
      EXPECT_EQ(SCT_set_source(sct, m.entry == "x509" ? SCT_SOURCE_TLS_EXTENSION
                                                      : SCT_SOURCE_X509V3_EXTENSION),
                1);
    }
    return sct;
  }

  CTLOG_STORE* store_ = nullptr;
  X509* ca_ = nullptr;
};

struct Expect {
  const char* sct;
  const char* cert;
  bool issuer;
  int result;
  sct_validation_status_t status;
};

TEST_F(SctValidate, TheModelsSignaturesVerifyOverTheirCertificates) {
  const Expect cases[] = {
      {"leaf", "leaf.pem", true, 1, SCT_VALIDATION_STATUS_VALID},
      {"leaf", "leaf.pem", false, 1, SCT_VALIDATION_STATUS_VALID},  // no issuer needed
      {"leaf_ext", "leaf.pem", true, 1, SCT_VALIDATION_STATUS_VALID},
      {"precert", "precert.pem", true, 1, SCT_VALIDATION_STATUS_VALID},
      // The final certificate signs over its TBS without the SCT list.
      {"embedded", "embedded.pem", true, 1, SCT_VALIDATION_STATUS_VALID},
      // The model's SCTs over other certificates.
      {"leaf", "embedded.pem", true, 0, SCT_VALIDATION_STATUS_INVALID},
      {"precert", "embedded.pem", true, 0, SCT_VALIDATION_STATUS_INVALID},
      // An X.509 entry over a precertificate: there is no certificate DER to sign over.
      {"leaf", "precert.pem", true, 0, SCT_VALIDATION_STATUS_INVALID},
      // Precertificate SCTs need the issuer's key hash.
      {"precert", "precert.pem", false, 0, SCT_VALIDATION_STATUS_UNVERIFIED},
      {"other_log", "leaf.pem", true, 1, SCT_VALIDATION_STATUS_VALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sct) + " over " + c.cert + (c.issuer ? "" : " without issuer"));
    CT_POLICY_EVAL_CTX* ctx = policy(c.cert, c.issuer);
    SCT* sct = model(c.sct);
    EXPECT_EQ(SCT_validate(sct, ctx), c.result);
    EXPECT_EQ(SCT_get_validation_status(sct), c.status);
    SCT_free(sct);
    CT_POLICY_EVAL_CTX_free(ctx);
  }
}

TEST_F(SctValidate, EveryStatusIsReachedAndNamed) {
  CT_POLICY_EVAL_CTX* ctx = policy("leaf.pem");
  // 2: valid; a setter then returns the status to "not set".
  SCT* sct = model("leaf");
  EXPECT_EQ(SCT_validate(sct, ctx), 1);
  EXPECT_STREQ(SCT_validation_status_string(sct), "valid");
  SCT_set_timestamp(sct, SCT_get_timestamp(sct) + 1);
  EXPECT_STREQ(SCT_validation_status_string(sct), "not set");
  // 3: the timestamp is no longer what the log signed.
  ERR_clear_error();
  EXPECT_EQ(SCT_validate(sct, ctx), 0);
  EXPECT_STREQ(SCT_validation_status_string(sct), "invalid");
  EXPECT_EQ(drain_errors().back(), err(ERR_LIB_CT, CT_R_SCT_INVALID_SIGNATURE));
  // An entry-type change alone resets the status, even when the type is refused.
  EXPECT_EQ(SCT_set_log_entry_type(sct, static_cast<ct_log_entry_type_t>(2)), 0);
  EXPECT_STREQ(SCT_validation_status_string(sct), "not set");
  SCT_free(sct);

  // 1: a log the store does not hold.
  sct = model("leaf");
  unsigned char* id = nullptr;
  ASSERT_EQ(SCT_get0_log_id(sct, &id), 32u);
  id[0] ^= 0x80;
  EXPECT_EQ(SCT_validate(sct, ctx), 0);
  EXPECT_STREQ(SCT_validation_status_string(sct), "unknown log");
  SCT_free(sct);

  // 4: a precertificate SCT without an issuer; nothing is verified.
  CT_POLICY_EVAL_CTX* no_issuer = policy("precert.pem", false);
  sct = model("precert");
  ERR_clear_error();
  EXPECT_EQ(SCT_validate(sct, no_issuer), 0);
  EXPECT_STREQ(SCT_validation_status_string(sct), "unverified");
  EXPECT_TRUE(drain_errors().empty());
  SCT_free(sct);
  CT_POLICY_EVAL_CTX_free(no_issuer);

  // 5: another version, decided before any store is consulted.
  const Bytes v2 = {1, 2, 3};
  sct = parse_sct(v2);
  CT_POLICY_EVAL_CTX* no_store = CT_POLICY_EVAL_CTX_new();
  EXPECT_EQ(SCT_validate(sct, no_store), 0);
  EXPECT_STREQ(SCT_validation_status_string(sct), "unknown version");
  SCT_free(sct);
  // Without a store no log is known.
  sct = model("leaf");
  EXPECT_EQ(SCT_validate(sct, no_store), 0);
  EXPECT_STREQ(SCT_validation_status_string(sct), "unknown log");
  CT_POLICY_EVAL_CTX_free(no_store);
  SCT_free(sct);

  CT_POLICY_EVAL_CTX_free(ctx);
}

TEST_F(SctValidate, TheEvaluationTimeBoundsTheTimestamp) {
  CT_POLICY_EVAL_CTX* ctx = policy("leaf.pem");
  SCT* sct = model("leaf");
  const uint64_t t = SCT_get_timestamp(sct);
  CT_POLICY_EVAL_CTX_set_time(ctx, t);
  EXPECT_EQ(CT_POLICY_EVAL_CTX_get_time(ctx), t);
  EXPECT_EQ(SCT_validate(sct, ctx), 1);
  CT_POLICY_EVAL_CTX_set_time(ctx, t - 1);
  ERR_clear_error();
  EXPECT_EQ(SCT_validate(sct, ctx), 0);
  EXPECT_EQ(SCT_get_validation_status(sct), SCT_VALIDATION_STATUS_INVALID);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{err(ERR_LIB_CT, CT_R_SCT_FUTURE_TIMESTAMP)});
  SCT_free(sct);
  CT_POLICY_EVAL_CTX_free(ctx);

  // A new context looks five minutes ahead of the clock. time() reads the coarse clock, which
  // may lag the library's clock by a tick, so the upper bound allows a second more.
  const uint64_t before = static_cast<uint64_t>(time(nullptr)) * 1000;
  ctx = CT_POLICY_EVAL_CTX_new();
  const uint64_t after = static_cast<uint64_t>(time(nullptr)) * 1000 + 2000;
  EXPECT_GE(CT_POLICY_EVAL_CTX_get_time(ctx), before + 300000);
  EXPECT_LE(CT_POLICY_EVAL_CTX_get_time(ctx), after + 300000);
  EXPECT_EQ(CT_POLICY_EVAL_CTX_get0_cert(ctx), nullptr);
  EXPECT_EQ(CT_POLICY_EVAL_CTX_get0_issuer(ctx), nullptr);
  EXPECT_EQ(CT_POLICY_EVAL_CTX_get0_log_store(ctx), nullptr);
  CT_POLICY_EVAL_CTX_free(ctx);
}

TEST_F(SctValidate, ACertificateWithTwoSctListsLeavesItsSctsUnverified) {
  X509* cert = load_cert("embedded.pem");
  const int idx = X509_get_ext_by_NID(cert, NID_ct_precert_scts, -1);
  ASSERT_GE(idx, 0);
  X509_EXTENSION* twice = X509_EXTENSION_dup(X509_get_ext(cert, idx));
  ASSERT_EQ(X509_add_ext(cert, twice, -1), 1);
  X509_EXTENSION_free(twice);
  CT_POLICY_EVAL_CTX* ctx = CT_POLICY_EVAL_CTX_new();
  ASSERT_EQ(CT_POLICY_EVAL_CTX_set1_cert(ctx, cert), 1);
  ASSERT_EQ(CT_POLICY_EVAL_CTX_set1_issuer(ctx, ca_), 1);
  CT_POLICY_EVAL_CTX_set_shared_CTLOG_STORE(ctx, store_);
  EXPECT_EQ(CT_POLICY_EVAL_CTX_get0_cert(ctx), cert);
  X509_free(cert);

  TESSREL_STACK* list = TESSREL_sk_new_null();
  TESSREL_sk_push(list, model("embedded"));
  TESSREL_sk_push(list, model("leaf"));
  EXPECT_EQ(SCT_LIST_validate(list, ctx), 0);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(SCT_get_validation_status(static_cast<SCT*>(TESSREL_sk_value(list, i))),
              SCT_VALIDATION_STATUS_UNVERIFIED);
  SCT_LIST_free(list);
  CT_POLICY_EVAL_CTX_free(ctx);
}

TEST_F(SctValidate, ListsAreValidOnlyWhenEverySctIs) {
  CT_POLICY_EVAL_CTX* ctx = policy("leaf.pem");
  EXPECT_EQ(SCT_LIST_validate(nullptr, ctx), 1);
  TESSREL_STACK* list = TESSREL_sk_new_null();
  EXPECT_EQ(SCT_LIST_validate(list, ctx), 1);
  TESSREL_sk_push(list, model("leaf"));
  TESSREL_sk_push(list, model("leaf_ext"));
  EXPECT_EQ(SCT_LIST_validate(list, ctx), 1);
  TESSREL_sk_push(list, model("precert"));  // over another certificate
  TESSREL_sk_push(list, model("other_log"));
  EXPECT_EQ(SCT_LIST_validate(list, ctx), 0);
  const sct_validation_status_t expect[] = {
      SCT_VALIDATION_STATUS_VALID, SCT_VALIDATION_STATUS_VALID, SCT_VALIDATION_STATUS_INVALID,
      SCT_VALIDATION_STATUS_VALID};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(SCT_get_validation_status(static_cast<SCT*>(TESSREL_sk_value(list, i))), expect[i]);
  SCT_LIST_free(list);
  CT_POLICY_EVAL_CTX_free(ctx);
}

// The SCT-list extensions decode to SCT lists marked with their source, and print them.
TEST_F(SctValidate, TheExtensionRecords) {
  const Bytes tls = [] {
    const Bytes& one = model_sct("precert").encoding;
    Bytes b{static_cast<unsigned char>((one.size() + 2) >> 8),
            static_cast<unsigned char>(one.size() + 2), static_cast<unsigned char>(one.size() >> 8),
            static_cast<unsigned char>(one.size())};
    b.insert(b.end(), one.begin(), one.end());
    return b;
  }();
  ASSERT_LT(tls.size(), 256u);
  Bytes der{0x04};
  if (tls.size() >= 128) der.push_back(0x81);
  der.push_back(static_cast<unsigned char>(tls.size()));
  der.insert(der.end(), tls.begin(), tls.end());

  const std::pair<int, sct_source_t> kinds[] = {
      {NID_ct_precert_scts, SCT_SOURCE_X509V3_EXTENSION},
      {NID_ct_cert_scts, SCT_SOURCE_OCSP_STAPLED_RESPONSE}};
  for (const auto& [nid, source] : kinds) {
    SCOPED_TRACE(nid);
    const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->it, nullptr);
    const unsigned char* p = der.data();
    void* value = m->d2i(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(p, der.data() + der.size());
    auto* list = static_cast<TESSREL_STACK*>(value);
    ASSERT_EQ(TESSREL_sk_num(list), 1);
    const auto* sct = static_cast<const SCT*>(TESSREL_sk_value(list, 0));
    EXPECT_EQ(SCT_get_source(sct), source);
    EXPECT_EQ(SCT_get_log_entry_type(sct), source == SCT_SOURCE_X509V3_EXTENSION
                                               ? CT_LOG_ENTRY_TYPE_PRECERT
                                               : CT_LOG_ENTRY_TYPE_X509);
    unsigned char* out = nullptr;
    const int n = m->i2d(value, &out);
    ASSERT_EQ(n, static_cast<int>(der.size()));
    EXPECT_EQ(Bytes(out, out + n), der);
    CRYPTO_free(out, __FILE__, __LINE__);
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(m->i2r(m, value, bio, 4), 1);
    const std::string text = bio_text(bio);
    EXPECT_EQ(text.rfind("    Signed Certificate Timestamp:\n        Version   : v1 (0x0)\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("        Timestamp : Sep 13 12:26:40.000 2020 GMT\n"), std::string::npos);
    BIO_free(bio);
    m->ext_free(value);
  }
  // A damaged list is no value.
  Bytes bad = der;
  bad[der.size() - tls.size() + 1] ^= 0x01;  // the list's own length
  const unsigned char* p = bad.data();
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_ct_precert_scts);
  EXPECT_EQ(m->d2i(nullptr, &p, static_cast<long>(bad.size())), nullptr);
  ERR_clear_error();

  // The poison is a NULL, whatever the text.
  const X509V3_EXT_METHOD* poison = X509V3_EXT_get_nid(NID_ct_precert_poison);
  ASSERT_NE(poison, nullptr);
  void* null_value = poison->s2i(poison, nullptr, "anything");
  ASSERT_NE(null_value, nullptr);
  char* text = poison->i2s(poison, null_value);
  EXPECT_STREQ(text, "NULL");
  CRYPTO_free(text, __FILE__, __LINE__);
  X509_EXTENSION* ext = X509V3_EXT_i2d(NID_ct_precert_poison, 1, null_value);
  ASSERT_NE(ext, nullptr);
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
  EXPECT_EQ(to_hex(ASN1_STRING_get0_data(data), static_cast<size_t>(ASN1_STRING_length(data))),
            "0500");
  X509_EXTENSION_free(ext);
  ASN1_NULL_free(static_cast<ASN1_NULL*>(null_value));

  // The printer of a whole certificate's extension.
  X509* cert = load_cert("precert.pem");
  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(X509V3_EXT_print(bio, X509_get_ext(cert, 0), 0, 0), 1);
  EXPECT_EQ(bio_text(bio), "NULL");
  BIO_free(bio);
  X509_free(cert);
}

}  // namespace
}  // namespace tsrl::test::ct
