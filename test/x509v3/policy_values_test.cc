// The policy extension records: certificate policies from configuration text with sections,
// qualifiers and notices, policy mappings and policy constraints from lists and back, and
// their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

// Holds one configuration at a time for the tests that name sections with `@name`. A test calls
// `ctx` to load its text, hands the context to `certpol`, checks the built value and frees it. On
// a refusal it reads the reason through `last_reason`, after clearing the error queue first.
class PolicyValues : public OpenerTest {
 protected:
  void TearDown() override {
    NCONF_free(conf_);
    OpenerTest::TearDown();
  }
  // A context reading sections from the configuration text.
  X509V3_CTX* ctx(const char* text) {
    // Each call replaces the configuration and returns the same `ctx_`, so a context from an
    // earlier call must not be used with the earlier text in mind. On the first call `conf_` is
    // still null.
    NCONF_free(conf_);
    conf_ = NCONF_new(nullptr);
    // The length -1 means the text is NUL-terminated. The BIO reads the caller's memory without
    // copying it, so it is freed before the function returns.
    BIO* b = BIO_new_mem_buf(text, -1);
    long line = 0;
    EXPECT_GT(NCONF_load_bio(conf_, b, &line), 0) << line;
    BIO_free(b);
    // Resetting the whole context keeps settings of an earlier call from reaching the next one.
    ctx_ = X509V3_CTX{};
    X509V3_set_nconf(&ctx_, conf_);
    return &ctx_;
  }
  // Goes through the extension's method table, as `r2i` works on untyped values. The result is
  // null when the text is refused; otherwise the caller frees it with `CERTIFICATEPOLICIES_free`.
  static CERTIFICATEPOLICIES* certpol(X509V3_CTX* c, const char* value) {
    const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_certificatePolicies);
    return static_cast<CERTIFICATEPOLICIES*>(m->r2i(m, c, value));
  }
  // Peeks at the newest error without removing it, so a stale error would be reported if the queue
  // had not been cleared before the call under test.
  static unsigned long last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

  CONF* conf_ = nullptr;
  X509V3_CTX ctx_{};
};

std::string oid_text(const ASN1_OBJECT* o) {
  char buf[128];
  // The last argument 1 forces the dotted form, so objects with a registered name still compare as
  // numbers.
  OBJ_obj2txt(buf, sizeof(buf), o, 1);
  return buf;
}

// The stack holds untyped pointers; the cast restores the type. The element still belongs to the
// stack.
const POLICYINFO* policy_at(const CERTIFICATEPOLICIES* p, int i) {
  return static_cast<const POLICYINFO*>(TESSREL_sk_value(p, i));
}
const POLICYQUALINFO* qual_at(const POLICYINFO* p, int i) {
  return static_cast<const POLICYQUALINFO*>(TESSREL_sk_value(p->qualifiers, i));
}
// Uses the stored length rather than a terminating NUL, so the comparison covers exactly the
// string's bytes.
std::string text_of(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

TEST_F(PolicyValues, PolicyIdentifiersAndSections) {
  X509V3_CTX* c =
      ctx("[pol]\npolicyIdentifier = 1.2.3.4\nCPS.1 = http://a.test/\nCPS.2 = http://b.test/\n"
          "userNotice.1 = @note\n"
          "[note]\norganization = Org\nnoticeNumbers = 1, 2\nexplicitText = UTF8:abc\n");
  // Identifiers given directly in the value become policies without a section. 2.5.29.32.0 is the
  // registered anyPolicy object, hence the NID check below.
  CERTIFICATEPOLICIES* p = certpol(c, "1.2.3.4, 2.5.29.32.0");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(TESSREL_sk_num(p), 2);
  EXPECT_EQ(oid_text(policy_at(p, 0)->policyid), "1.2.3.4");
  EXPECT_EQ(OBJ_obj2nid(policy_at(p, 1)->policyid), NID_anyPolicy);
  // A policy without qualifiers has a null stack, not an empty one.
  EXPECT_EQ(policy_at(p, 0)->qualifiers, nullptr);
  CERTIFICATEPOLICIES_free(p);

  // ia5org applies to the sections after it only.
  for (const char* value : {"ia5org, @pol", "@pol, ia5org"}) {
    SCOPED_TRACE(value);
    p = certpol(c, value);
    ASSERT_NE(p, nullptr);
    const POLICYINFO* pi = policy_at(p, 0);
    // CPS.1, CPS.2 and userNotice.1 give one qualifier each, in section order. The suffix after
    // the dot only keeps the names apart.
    ASSERT_EQ(TESSREL_sk_num(pi->qualifiers), 3);
    EXPECT_EQ(OBJ_obj2nid(qual_at(pi, 0)->pqualid), NID_id_qt_cps);
    EXPECT_EQ(text_of(qual_at(pi, 0)->d.cpsuri), "http://a.test/");
    EXPECT_EQ(text_of(qual_at(pi, 1)->d.cpsuri), "http://b.test/");
    const USERNOTICE* un = qual_at(pi, 2)->d.usernotice;
    // The value that begins with 'i' has ia5org ahead of the section, so its organization is an
    // IA5String; in the other order it stays a VisibleString.
    EXPECT_EQ(ASN1_STRING_type(un->noticeref->organization),
              value[0] == 'i' ? V_ASN1_IA5STRING : V_ASN1_VISIBLESTRING);
    EXPECT_EQ(TESSREL_sk_num(un->noticeref->noticenos), 2);
    EXPECT_EQ(ASN1_STRING_type(un->exptext), V_ASN1_UTF8STRING);
    EXPECT_EQ(text_of(un->exptext), "abc");
    // The printed form of the value just built.
    BIO* mem = BIO_new(BIO_s_mem());
    const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_certificatePolicies);
    EXPECT_EQ(m->i2r(m, p, mem, 0), 1);
    // `BIO_read` adds no terminator, so the buffer is zeroed and its last byte is held back.
    char buf[512] = {};
    BIO_read(mem, buf, sizeof(buf) - 1);
    EXPECT_STREQ(buf,
                 "Policy: 1.2.3.4\n  CPS: http://a.test/\n  CPS: http://b.test/\n  User Notice:\n"
                 "    Organization: Org\n    Numbers: 1, 2\n    Explicit Text: abc");
    BIO_free(mem);
    CERTIFICATEPOLICIES_free(p);
  }
}

// A known prefix selects the string type and is cut off the stored text. The match is
// case-sensitive: "utf8:abc" is kept whole as a VisibleString, as is text whose colon follows
// something other than a type name.
TEST_F(PolicyValues, ExplicitTextTypes) {
  const struct {
    const char* text;
    int type;
    const char* stored;
  } cases[] = {
      {"UTF8:abc", V_ASN1_UTF8STRING, "abc"},
      {"UTF8String:abc", V_ASN1_UTF8STRING, "abc"},
      {"BMP:abc", V_ASN1_BMPSTRING, "abc"},
      {"VISIBLESTRING:abc", V_ASN1_VISIBLESTRING, "abc"},
      {"utf8:abc", V_ASN1_VISIBLESTRING, "utf8:abc"},
      {"some words: more", V_ASN1_VISIBLESTRING, "some words: more"},
      {"plain", V_ASN1_VISIBLESTRING, "plain"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    const std::string conf = std::string("[pol]\npolicyIdentifier = 1.2.3\nuserNotice = @n\n") +
                             "[n]\nexplicitText = \"" + tc.text + "\"\n";
    CERTIFICATEPOLICIES* p = certpol(ctx(conf.c_str()), "@pol");
    ASSERT_NE(p, nullptr);
    const USERNOTICE* un = qual_at(policy_at(p, 0), 0)->d.usernotice;
    // A notice with only explicitText has no notice reference at all.
    EXPECT_EQ(un->noticeref, nullptr);
    EXPECT_EQ(ASN1_STRING_type(un->exptext), tc.type);
    EXPECT_EQ(text_of(un->exptext), tc.stored);
    CERTIFICATEPOLICIES_free(p);
  }
}

// Each row fails for one reason, from the value itself down to the notice section. Organization
// and numbers go together: giving organization alone is refused.
TEST_F(PolicyValues, CertificatePolicyErrors) {
  const struct {
    const char* conf;
    const char* value;
    int reason;
  } cases[] = {
      {"", "1.2.3.4:x", X509V3_R_INVALID_POLICY_IDENTIFIER},
      {"", "not an oid", X509V3_R_INVALID_OBJECT_IDENTIFIER},
      {"", "@missing", X509V3_R_INVALID_SECTION},
      {"[p]\nCPS = x\n", "@p", X509V3_R_NO_POLICY_IDENTIFIER},
      {"[p]\npolicyIdentifier = 1.2\nCPSx = x\n", "@p", X509V3_R_INVALID_OPTION},
      {"[p]\npolicyIdentifier = nonsense\n", "@p", X509V3_R_INVALID_OBJECT_IDENTIFIER},
      {"[p]\npolicyIdentifier = 1.2\nuserNotice = n\n", "@p", X509V3_R_EXPECTED_A_SECTION_NAME},
      {"[p]\npolicyIdentifier = 1.2\nuserNotice = @none\n", "@p", X509V3_R_INVALID_SECTION},
      {"[p]\npolicyIdentifier = 1.2\nuserNotice = @n\n[n]\norganization = O\n", "@p",
       X509V3_R_NEED_ORGANIZATION_AND_NUMBERS},
      {"[p]\npolicyIdentifier = 1.2\nuserNotice = @n\n[n]\norganization = O\n"
       "noticeNumbers = \"1, x\"\n",
       "@p", X509V3_R_INVALID_NUMBER},
      {"[p]\npolicyIdentifier = 1.2\nuserNotice = @n\n[n]\nwhat = 1\n", "@p",
       X509V3_R_INVALID_OPTION},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.value);
    SCOPED_TRACE(tc.conf);
    // Cleared for each row, so that `last_reason` cannot report the error of the row before.
    ERR_clear_error();
    EXPECT_EQ(certpol(ctx(tc.conf), tc.value), nullptr);
    EXPECT_EQ(last_reason(), static_cast<unsigned long>(tc.reason));
  }
  ERR_clear_error();
}

TEST_F(PolicyValues, MappingsAndConstraintsFromListsAndBack) {
  const X509V3_EXT_METHOD* pm = X509V3_EXT_get_nid(NID_policyMappings);
  const X509V3_EXT_METHOD* pc = X509V3_EXT_get_nid(NID_policyConstraints);
  ASSERT_NE(pm, nullptr);
  ASSERT_NE(pc, nullptr);
  // Each item splits at the colon into a name and a value, here the two policies of one mapping.
  // No context is needed, since no section is named.
  TESSREL_STACK* list = X509V3_parse_list("1.2.3:1.2.4, 2.5.29.32.0:1.2.5");
  void* maps = pm->v2i(pm, nullptr, list);
  ASSERT_NE(maps, nullptr);
  TESSREL_STACK* back = pm->i2v(pm, maps, nullptr);
  ASSERT_EQ(TESSREL_sk_num(back), 2);
  const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(back, 1));
  // The way back prints a registered object by its long name, so 2.5.29.32.0 does not return as
  // typed, while 1.2.5 has no name and stays dotted.
  EXPECT_STREQ(v->name, "X509v3 Any Policy");
  EXPECT_STREQ(v->value, "1.2.5");
  // Frees the entries together with their stack. `v` points into `back`, so it must not be read
  // after `back` is freed.
  auto free_list = [](TESSREL_STACK* l) {
    TESSREL_sk_pop_free(l, [](void* c) { X509V3_conf_free(static_cast<CONF_VALUE*>(c)); });
  };
  free_list(back);
  free_list(list);
  ASN1_item_free(static_cast<ASN1_VALUE*>(maps), POLICY_MAPPINGS_it());
  // A mapping without a second policy gives the same reason as one whose second policy is
  // unreadable.
  for (const char* bad : {"1.2.3", "1.2.3:nonsense"}) {
    list = X509V3_parse_list(bad);
    ERR_clear_error();
    EXPECT_EQ(pm->v2i(pm, nullptr, list), nullptr) << bad;
    EXPECT_EQ(last_reason(), static_cast<unsigned long>(X509V3_R_INVALID_OBJECT_IDENTIFIER));
    free_list(list);
  }

  // Zero is a real limit and differs from an absent field: the 0 is stored and listed, while
  // inhibitPolicyMapping stays null and gives no entry.
  list = X509V3_parse_list("requireExplicitPolicy:0");
  auto* cons = static_cast<POLICY_CONSTRAINTS*>(pc->v2i(pc, nullptr, list));
  ASSERT_NE(cons, nullptr);
  EXPECT_EQ(cons->inhibitPolicyMapping, nullptr);
  back = pc->i2v(pc, cons, nullptr);
  ASSERT_EQ(TESSREL_sk_num(back), 1);
  v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(back, 0));
  EXPECT_STREQ(v->name, "Require Explicit Policy");
  EXPECT_STREQ(v->value, "0");
  free_list(back);
  free_list(list);
  POLICY_CONSTRAINTS_free(cons);
  // With no entries neither constraint would be set, and such an extension is refused.
  TESSREL_STACK* empty = TESSREL_sk_new_null();
  ERR_clear_error();
  EXPECT_EQ(pc->v2i(pc, nullptr, empty), nullptr);
  EXPECT_EQ(last_reason(), static_cast<unsigned long>(X509V3_R_ILLEGAL_EMPTY_EXTENSION));
  // The stack has no elements, so freeing the stack alone is enough.
  TESSREL_sk_free(empty);
  list = X509V3_parse_list("inhibitAnything:1");
  ERR_clear_error();
  EXPECT_EQ(pc->v2i(pc, nullptr, list), nullptr);
  EXPECT_EQ(last_reason(), static_cast<unsigned long>(X509V3_R_INVALID_NAME));
  free_list(list);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
