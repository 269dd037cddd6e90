// The general-message queries against a scripted server: the item each sends, the checks of the
// answer, and the refusals.
#include <gtest/gtest.h>

#include <map>

#include "cmp_client/cmp_client_fixture.h"
#include "support/err_peek.h"

namespace tsrl::test::cmp {
namespace {

// Frees the list together with the certificates in it, so it suits lists that own their elements,
// such as the result of `TSRL_CMP_get1_caCerts`.
void free_cert_list(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, [](void* x) { X509_free(static_cast<X509*>(x)); });
}

// An answer: a genp of the items make returns.
Answer genp(std::function<TESSREL_STACK*()> make) {
  // The lambda holds its own copy of `make` and builds the items when it runs, not when the test
  // scripts the answer. Whatever `make` points to must therefore still be alive during the query.
  return with([make] { return genp_body(make()); });
}

// Builds a caCerts item from named test certificates, keeping their order and any repeats: {"ca",
// "ca"} gives a list of two.
TSRL_CMP_ITAV* ca_certs_item(std::initializer_list<const char*> names) {
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  for (const char* n : names) TESSREL_sk_push(certs, cert_of(n));
  // With no names the item is created from null rather than from an empty list, which is the form
  // `NoCaCertsGivesNull` needs.
  TSRL_CMP_ITAV* itav = TSRL_CMP_ITAV_new_caCerts(names.size() > 0 ? certs : nullptr);
  // The item is used after this list and its certificates are released, so it must not depend on
  // them.
  free_cert_list(certs);
  return itav;
}

// The one item of the genm the script received.
const TSRL_CMP_ITAV* sent_item(const Script& s) {
  // Comparing the whole list of types also catches a second message, not only a wrong first one.
  EXPECT_EQ(s.types, std::vector<int>{TSRL_CMP_PKIBODY_GENM});
  // The check above does not stop the test, so this guard keeps the index below valid. Callers
  // assert that the result is not null.
  if (s.requests.empty()) return nullptr;
  const TESSREL_STACK* items = s.requests[0]->body->value.genm;
  EXPECT_EQ(TESSREL_sk_num(items), 1);
  // The item still belongs to the recorded request; callers only read it and must not free it.
  return static_cast<const TSRL_CMP_ITAV*>(TESSREL_sk_value(items, 0));
}

using GenmTest = ClientTest;

TEST_F(GenmTest, CaCertsAreReturned) {
  // The same certificate is sent twice so that dropping the duplicate shows as a count of one.
  script_.then(genp([] { return one(ca_certs_item({"ca", "ca"})); }));
  TESSREL_STACK* out = nullptr;
  ASSERT_EQ(TSRL_CMP_get1_caCerts(ctx_, &out), 1);
  // Duplicates are dropped.
  ASSERT_EQ(TESSREL_sk_num(out), 1);
  Ptr<X509> ca(cert_of("ca"));
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(out, 0)), ca.get()), 0);
  free_cert_list(out);
  const TSRL_CMP_ITAV* sent = sent_item(script_);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(OBJ_obj2nid(TSRL_CMP_ITAV_get0_type(sent)), NID_id_it_caCerts);
  // The query names the infoType but carries no value: reading the list from the sent item
  // succeeds and gives null.
  TESSREL_STACK* none = nullptr;
  EXPECT_EQ(TSRL_CMP_ITAV_get0_caCerts(sent, &none), 1);
  EXPECT_EQ(none, nullptr);
}

TEST_F(GenmTest, NoCaCertsGivesNull) {
  script_.then(genp([] { return one(ca_certs_item({})); }));
  // The output starts as a non-null marker, its own address, so null afterwards proves that the
  // call wrote it.
  TESSREL_STACK* out = reinterpret_cast<TESSREL_STACK*>(&out);
  ASSERT_EQ(TSRL_CMP_get1_caCerts(ctx_, &out), 1);
  EXPECT_EQ(out, nullptr);
}

// `cert` names the certificate to be rejected, `store` says whether the context gets a trust
// store, and `problem` is the text expected in both the log line and the error data.
struct CaCheckCase {
  const char* cert;
  bool store;
  const char* problem;
};
class CaCheckTest : public ClientTest, public ::testing::WithParamInterface<CaCheckCase> {};

// An expired CA or an end-entity certificate fails; the line is an error with a trust store and
// a warning without.
TEST_P(CaCheckTest, BadCaCertsFail) {
  const CaCheckCase c = GetParam();
  // The store is empty and passes to the context. Its presence alone is what moves the log level
  // from warning to error.
  if (c.store) TSRL_CMP_CTX_set0_trustedStore(ctx_, X509_STORE_new());
  const char* name = c.cert;
  // A good CA comes first, so the test also shows that one bad certificate fails the whole answer
  // and that no partial list is returned.
  script_.then(genp([name] { return one(ca_certs_item({"ca", name})); }));
  TESSREL_STACK* out = nullptr;
  EXPECT_EQ(TSRL_CMP_get1_caCerts(ctx_, &out), 0);
  EXPECT_EQ(out, nullptr);
  const int level = c.store ? TSRL_CMP_LOG_ERR : TSRL_CMP_LOG_WARNING;
  EXPECT_TRUE(logged(level, std::string("certificate from 'genp' with subject '")));
  EXPECT_TRUE(logged(level, c.problem));
  // The caller that reads the error queue learns the same.
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_CMP);
  EXPECT_EQ(last_reason(), CMP_R_POTENTIALLY_INVALID_CERTIFICATE);
  const std::string data = error_data();
  EXPECT_NE(data.find(c.problem), std::string::npos) << data;
  // `rfind` with position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(data.rfind("certificate from 'genp' with subject '", 0), 0u) << data;
  // The good CA is not complained about.
  EXPECT_FALSE(logged(level, "CMP Client Test CA"));
}

// The expired certificate runs with and without a store to cover both log levels; the end-entity
// certificate runs with a store only.
INSTANTIATE_TEST_SUITE_P(Cases, CaCheckTest,
                         ::testing::Values(CaCheckCase{"expired", true, "' has expired"},
                                           CaCheckCase{"expired", false, "' has expired"},
                                           CaCheckCase{"ee_rsa", true, "' is not a CA cert"}));

// The four queries refuse a context that ran a transaction, before sending anything.
TEST_F(GenmTest, UncleanContextIsRefused) {
  // An empty genp is enough to complete a transaction, which is what makes the context unclean for
  // the calls below.
  script_.then(genp([] { return TESSREL_sk_new_null(); }));
  TESSREL_STACK* items = TSRL_CMP_exec_GENM_ses(ctx_);
  ASSERT_NE(items, nullptr);
  TESSREL_sk_free(items);
  const std::vector<std::function<int()>> calls = {
      [&] {
        TESSREL_STACK* out = nullptr;
        return TSRL_CMP_get1_caCerts(ctx_, &out);
      },
      [&] {
        X509* nwn = nullptr;
        return TSRL_CMP_get1_rootCaKeyUpdate(ctx_, nullptr, &nwn, nullptr, nullptr);
      },
      [&] {
        TSRL_CRMF_CERTTEMPLATE* t = nullptr;
        return TSRL_CMP_get1_certReqTemplate(ctx_, &t, nullptr);
      },
      [&] {
        // A real CRL is passed so that the dirty context is the only reason to refuse; without any
        // source the query fails for another reason, as `CrlStatusNeedsASource` shows.
        Ptr<X509_CRL> last(crl_of("crl1"));
        X509_CRL* crl = nullptr;
        return TSRL_CMP_get1_crlUpdate(ctx_, nullptr, last.get(), &crl);
      },
  };
  for (const auto& call : calls) {
    EXPECT_EQ(call(), 0);
    const auto e = take_error(CMP_R_UNCLEAN_CTX);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, "client context in unsuitable state; should call CMPclient_reinit() before");
  }
  // The one message is the genm from `TSRL_CMP_exec_GENM_ses`; the four refused calls added none.
  EXPECT_EQ(script_.types.size(), 1u);
}

TEST_F(GenmTest, AnswerProblems) {
  struct Case {
    std::function<TESSREL_STACK*()> items;  // null: no answer at all
    int reason;
    const char* data;
  };
  // In order: a genp without items, a genp holding only an item of another type, and no scripted
  // answer, where the exchange itself fails.
  const Case cases[] = {
      {[] { return TESSREL_sk_new_null(); }, CMP_R_INVALID_GENP,
       "response on genm requesting infoType caCerts does not include suitable value"},
      {[] { return one(TSRL_CMP_ITAV_new_crls(nullptr)); }, CMP_R_INVALID_GENP,
       "could not find any ITAV for caCerts"},
      {nullptr, CMP_R_GETTING_GENP, "with infoType caCerts"},
  };
  for (const Case& c : cases) {
    // Each pass runs a transaction, so without this the next query would be refused with
    // `CMP_R_UNCLEAN_CTX` instead of the reason under test.
    TSRL_CMP_CTX_reinit(ctx_);
    Script s;
    // Each case gets its own script, so answers and recorded requests do not carry over from the
    // previous pass.
    TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &s);
    if (c.items) s.then(genp(c.items));
    TESSREL_STACK* out = nullptr;
    EXPECT_EQ(TSRL_CMP_get1_caCerts(ctx_, &out), 0);
    const auto e = take_error(c.reason);
    ASSERT_TRUE(e) << c.data;
    EXPECT_EQ(e->data, c.data);
  }
}

// Holds the two roots and the two link certificates for the whole test. `c` lends them out and
// `update` builds answers from them, so tests free only what a query returned.
class RootUpdateTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    for (const char* n : {"old", "new", "newwithold", "oldwithnew"}) certs_[n].reset(cert_of(n));
  }
  void TearDown() override {
    certs_.clear();
    ClientTest::TearDown();
  }
  // The pointer stays owned by `certs_`. A name that `SetUp` did not load gives null, because the
  // map creates an empty entry for it.
  X509* c(const char* n) { return certs_[n].get(); }
  // Scripts a genp with one rootCaKeyUpdate item; a null name leaves that certificate out. The
  // lambda looks the certificates up in `certs_` when the answer is built. `ca_certs_first` puts a
  // caCerts item ahead of the update.
  Answer update(const char* nwn, const char* nwo, const char* own, bool ca_certs_first = false) {
    return genp([=, this] {
      TESSREL_STACK* items = TESSREL_sk_new_null();
      if (ca_certs_first) TESSREL_sk_push(items, ca_certs_item({"ca"}));
      TESSREL_sk_push(items, TSRL_CMP_ITAV_new_rootCaKeyUpdate(nwn != nullptr ? c(nwn) : nullptr,
                                                               nwo != nullptr ? c(nwo) : nullptr,
                                                               own != nullptr ? c(own) : nullptr));
      return items;
    });
  }
  std::map<std::string, Ptr<X509>> certs_;
};

// With the old root given, the new root validates through newWithOld and the old root through
// oldWithNew; an item of another type before the answer is logged and skipped.
TEST_F(RootUpdateTest, UpdateIsVerifiedAndReturned) {
  script_.then(update("new", "newwithold", "oldwithnew", true));
  X509 *nwn = nullptr, *nwo = nullptr, *own = nullptr;
  ASSERT_EQ(TSRL_CMP_get1_rootCaKeyUpdate(ctx_, c("old"), &nwn, &nwo, &own), 1)
      << (take_errors().empty() ? "" : "errors");
  EXPECT_EQ(X509_cmp(nwn, c("new")), 0);
  EXPECT_EQ(X509_cmp(nwo, c("newwithold")), 0);
  EXPECT_EQ(X509_cmp(own, c("oldwithnew")), 0);
  X509_free(nwn);
  X509_free(nwo);
  X509_free(own);
  EXPECT_TRUE(logged(TSRL_CMP_LOG_WARNING,
                     "response on genm contains 2 ITAVs; will use the "
                     "first ITAV with infoType id-it-rootCaKeyUpdate"));
  EXPECT_TRUE(logged(TSRL_CMP_LOG_WARNING, "genp contains InfoType '"));
  EXPECT_TRUE(logged(TSRL_CMP_LOG_WARNING, "' while expecting 'id-it-rootCaKeyUpdate'"));
  // The old root given to the query must also travel in the request, as the value of the sent
  // item.
  const TSRL_CMP_ITAV* sent = sent_item(script_);
  ASSERT_NE(sent, nullptr);
  X509* root = nullptr;
  ASSERT_EQ(TSRL_CMP_ITAV_get0_rootCaCert(sent, &root), 1);
  EXPECT_EQ(X509_cmp(root, c("old")), 0);
}

TEST_F(RootUpdateTest, NoUpdateAvailable) {
  script_.then(update(nullptr, nullptr, nullptr));
  // Starts as a borrowed certificate, so null afterwards shows that the call cleared it. An answer
  // without an update counts as success.
  X509* nwn = c("old");
  EXPECT_EQ(TSRL_CMP_get1_rootCaKeyUpdate(ctx_, nullptr, &nwn, nullptr, nullptr), 1);
  EXPECT_EQ(nwn, nullptr);
}

// `nwo` and `own` name the certificates put in the newWithOld and oldWithNew places; `data` is the
// complete error text expected.
struct BadLinkCase {
  const char* nwo;
  const char* own;
  const char* data;
};
class RootBadLinkTest : public RootUpdateTest, public ::testing::WithParamInterface<BadLinkCase> {};

// A link certificate that does not join the roots fails, naming the certificate checked.
TEST_P(RootBadLinkTest, Refused) {
  const BadLinkCase p = GetParam();
  script_.then(update("new", p.nwo, p.own));
  X509* nwn = nullptr;
  EXPECT_EQ(TSRL_CMP_get1_rootCaKeyUpdate(ctx_, c("old"), &nwn, nullptr, nullptr), 0);
  EXPECT_EQ(nwn, nullptr);
  const auto e = take_error(CMP_R_INVALID_ROOTCAKEYUPDATE);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, p.data);
}

// Each case breaks one link. In the first, oldwithnew stands in for newWithOld, so the new root
// fails. In the second, newWithOld is right and the new root passes, then newwithold in the
// oldWithNew place makes the old root fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, RootBadLinkTest,
    ::testing::Values(BadLinkCase{"oldwithnew", "oldwithnew",
                                  "failed to validate newWithNew certificate received in genp "
                                  "with given certificate as trust anchor"},
                      BadLinkCase{"newwithold", "newwithold",
                                  "failed to validate oldWithOld certificate received in genp "
                                  "with given certificate as trust anchor"}));

// Without the old root the new one is checked against the trust store, and oldWithNew is not
// checked.
TEST_F(RootUpdateTest, WithoutOldRootTheTrustStoreDecides) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, c("old"));
  TSRL_CMP_CTX_set0_trustedStore(ctx_, store);
  // The oldWithNew place holds the wrong certificate on purpose: the same answer fails in
  // `RootBadLinkTest`, where the old root is given, and passes here.
  script_.then(update("new", "newwithold", "newwithold"));
  X509* nwn = nullptr;
  ASSERT_EQ(TSRL_CMP_get1_rootCaKeyUpdate(ctx_, nullptr, &nwn, nullptr, nullptr), 1);
  X509_free(nwn);

  TSRL_CMP_CTX_reinit(ctx_);
  // An empty store replaces the one holding the old root, so the same new root and link no longer
  // lead to anything trusted.
  TSRL_CMP_CTX_set0_trustedStore(ctx_, X509_STORE_new());
  Script again;
  TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &again);
  again.then(update("new", "newwithold", nullptr));
  EXPECT_EQ(TSRL_CMP_get1_rootCaKeyUpdate(ctx_, nullptr, &nwn, nullptr, nullptr), 0);
  const auto e = take_error(CMP_R_INVALID_ROOTCAKEYUPDATE);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data,
            "failed to validate newWithNew certificate received in genp using trust store");
}

TEST_F(GenmTest, NullOutputsAreRefused) {
  EXPECT_EQ(TSRL_CMP_get1_caCerts(ctx_, nullptr), 0);
  EXPECT_TRUE(take_error(CMP_R_NULL_ARGUMENT));
  EXPECT_EQ(TSRL_CMP_get1_rootCaKeyUpdate(ctx_, nullptr, nullptr, nullptr, nullptr), 0);
  const auto errs = take_errors();
  ASSERT_EQ(errs.size(), 1u);
  // This query reports the general null-parameter reason, unlike the other three, so library and
  // reason are compared by hand.
  EXPECT_EQ(ERR_PACK(errs[0].lib, 0, errs[0].reason),
            ERR_PACK(ERR_LIB_CMP, 0, ERR_R_PASSED_NULL_PARAMETER));
  // Another non-null marker: the key spec output must be cleared even though the call fails on the
  // missing template output.
  TSRL_CMP_ATAVS* spec = reinterpret_cast<TSRL_CMP_ATAVS*>(&spec);
  EXPECT_EQ(TSRL_CMP_get1_certReqTemplate(ctx_, nullptr, &spec), 0);
  EXPECT_EQ(spec, nullptr);
  EXPECT_TRUE(take_error(CMP_R_NULL_ARGUMENT));
  EXPECT_EQ(TSRL_CMP_get1_crlUpdate(ctx_, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(take_error(CMP_R_NULL_ARGUMENT));
  EXPECT_TRUE(script_.types.empty());
}

TEST_F(GenmTest, CertReqTemplateIsCopied) {
  script_.then(genp([] {
    auto* tmpl = TSRL_CRMF_CERTTEMPLATE_new();
    tmpl->subject = cn_name("Wanted");
    TSRL_CMP_ATAVS* spec = nullptr;
    TSRL_CMP_ATAV* len = TSRL_CMP_ATAV_new_rsaKeyLen(3072);
    // `spec` starts null and the first push creates the list. The push leaves `len` with the
    // caller, hence the free that follows.
    TSRL_CMP_ATAV_push1(&spec, len);
    TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(len);
    // The item takes over `tmpl` and `spec`, so neither is freed here.
    return one(TSRL_CMP_ITAV_new0_certReqTemplate(tmpl, spec));
  }));
  TSRL_CRMF_CERTTEMPLATE* tmpl = nullptr;
  TSRL_CMP_ATAVS* spec = nullptr;
  ASSERT_EQ(TSRL_CMP_get1_certReqTemplate(ctx_, &tmpl, &spec), 1);
  ASSERT_NE(tmpl, nullptr);
  Ptr<X509_NAME> wanted(cn_name("Wanted"));
  EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_subject(tmpl), wanted.get()), 0);
  ASSERT_EQ(TESSREL_sk_num(spec), 1);
  EXPECT_EQ(TSRL_CMP_ATAV_get_rsaKeyLen(static_cast<TSRL_CMP_ATAV*>(TESSREL_sk_value(spec, 0))),
            3072);
  TSRL_CRMF_CERTTEMPLATE_free(tmpl);
  TSRL_CMP_ATAVS_free(spec);
  const TSRL_CMP_ITAV* sent = sent_item(script_);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(OBJ_obj2nid(TSRL_CMP_ITAV_get0_type(sent)), NID_id_it_certReqTemplate);
  EXPECT_EQ(TSRL_CMP_ITAV_get0_value(sent), nullptr);
}

TEST_F(GenmTest, NoCertReqTemplate) {
  // The item has the right type but no value, which means that no template is offered: the query
  // succeeds with null. The key spec output may be null.
  script_.then(genp(
      [] { return one(TSRL_CMP_ITAV_create(OBJ_nid2obj(NID_id_it_certReqTemplate), nullptr)); }));
  TSRL_CRMF_CERTTEMPLATE* tmpl = nullptr;
  ASSERT_EQ(TSRL_CMP_get1_certReqTemplate(ctx_, &tmpl, nullptr), 1);
  EXPECT_EQ(tmpl, nullptr);
}

TEST_F(GenmTest, CrlUpdate) {
  Ptr<X509_CRL> last(crl_of("crl1"));
  Ptr<X509_CRL> newer(crl_of("crl2"));
  ASSERT_TRUE(last && newer);
  // The lambda only borrows the CRL, so `newer` has to outlive the query.
  X509_CRL* sent_crl = newer.get();
  script_.then(genp([sent_crl] { return one(TSRL_CMP_ITAV_new_crls(sent_crl)); }));
  X509_CRL* crl = nullptr;
  ASSERT_EQ(TSRL_CMP_get1_crlUpdate(ctx_, nullptr, last.get(), &crl), 1);
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(X509_CRL_cmp(crl, newer.get()), 0);
  // `X509_CRL_cmp` compares issuer names only, so the issue time is what tells crl2 from another
  // CRL of the same issuer.
  EXPECT_EQ(ASN1_TIME_compare(X509_CRL_get0_lastUpdate(crl), X509_CRL_get0_lastUpdate(newer.get())),
            0);
  X509_CRL_free(crl);
  const TSRL_CMP_ITAV* sent = sent_item(script_);
  ASSERT_NE(sent, nullptr);
  TESSREL_STACK* list = nullptr;
  ASSERT_EQ(TSRL_CMP_ITAV_get0_crlStatusList(sent, &list), 1);
  ASSERT_EQ(TESSREL_sk_num(list), 1);
  ASN1_TIME* this_update = nullptr;
  DIST_POINT_NAME* dpn = nullptr;
  GENERAL_NAMES* issuer = nullptr;
  ASSERT_EQ(TSRL_CMP_CRLSTATUS_get0(static_cast<TSRL_CMP_CRLSTATUS*>(TESSREL_sk_value(list, 0)),
                                    &dpn, &issuer, &this_update),
            1);
  // The status sent to the server takes its time from the CRL the caller already has, here crl1.
  EXPECT_EQ(ASN1_TIME_compare(this_update, X509_CRL_get0_lastUpdate(last.get())), 0);
}

TEST_F(GenmTest, CrlUpdateCounts) {
  Ptr<X509_CRL> last(crl_of("crl1"));
  // No newer CRL.
  script_.then(genp([] { return one(TSRL_CMP_ITAV_new_crls(nullptr)); }));
  X509_CRL* crl = nullptr;
  ASSERT_EQ(TSRL_CMP_get1_crlUpdate(ctx_, nullptr, last.get(), &crl), 1);
  EXPECT_EQ(crl, nullptr);

  TSRL_CMP_CTX_reinit(ctx_);
  Script again;
  TSRL_CMP_CTX_set_transfer_cb_arg(ctx_, &again);
  X509_CRL* two = last.get();
  again.then(genp([two] {
    TSRL_CMP_ITAV* itav = TSRL_CMP_ITAV_new_crls(two);
    TESSREL_STACK* crls = nullptr;
    TSRL_CMP_ITAV_get0_crls(itav, &crls);
    // `crls` is the item's own list, so it is given a copy that the item can own. With the CRL
    // from the constructor that makes the 2 in the error text.
    TESSREL_sk_push(crls, X509_CRL_dup(two));
    return one(itav);
  }));
  EXPECT_EQ(TSRL_CMP_get1_crlUpdate(ctx_, nullptr, last.get(), &crl), 0);
  EXPECT_EQ(crl, nullptr);
  const auto e = take_error(CMP_R_INVALID_GENP);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, "Unexpected number of CRLs in genp: 2");
}

TEST_F(GenmTest, CrlStatusNeedsASource) {
  X509_CRL* crl = nullptr;
  // The output is valid here, so the refusal comes from having neither a certificate nor a CRL to
  // build the status from, and it comes before anything is sent.
  EXPECT_EQ(TSRL_CMP_get1_crlUpdate(ctx_, nullptr, nullptr, &crl), 0);
  EXPECT_TRUE(take_error(CMP_R_ERROR_CREATING_CRLSTATUS));
  EXPECT_TRUE(script_.types.empty());
}

}  // namespace
}  // namespace tsrl::test::cmp
