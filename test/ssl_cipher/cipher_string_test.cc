// Cipher strings: the default order, each rule kind, keywords and their combinations, the
// special words, Suite B, and the TLS 1.3 suite list in front of the cipher list.
#include <algorithm>
#include <string>
#include <vector>

#include "internal/err.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

using Names = std::vector<std::string>;

// The masks of a library with every algorithm but the GOST ones.
constexpr uint32_t kNoGostEnc =
    SSL_eGOST2814789CNT | SSL_eGOST2814789CNT12 | SSL_MAGMA | SSL_KUZNYECHIK;
constexpr uint32_t kNoGostMac = SSL_GOST94 | SSL_GOST89MAC | SSL_GOST12_256 | SSL_GOST89MAC12 |
                                SSL_GOST12_512 | SSL_MAGMAOMAC | SSL_KUZNYECHIKOMAC;
constexpr uint32_t kNoGostMkey = SSL_kGOST | SSL_kGOST18;
constexpr uint32_t kNoGostAuth = SSL_aGOST01 | SSL_aGOST12;

class CipherString : public OpenerTest {
 protected:
  // The base fixture is set up first. The context and the TLS 1.3 list are then built afresh for
  // each test, since the texts change the list, the masks and the store.
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new_ex(nullptr, nullptr, TLS_method());
    ASSERT_NE(ctx_, nullptr);
    // The masks are assigned, not or-ed in, so the candidates do not depend on what the context
    // found disabled when it was created. The expected names and the count of 57 in DefaultOrder
    // rest on this.
    ctx_->disabled_enc_mask = kNoGostEnc;
    ctx_->disabled_mac_mask = kNoGostMac;
    ctx_->disabled_mkey_mask = kNoGostMkey;
    ctx_->disabled_auth_mask = kNoGostAuth;
    // tls13_ is null up to here; this call creates the stack that build() passes on with each rule
    // text.
    ASSERT_EQ(set_ciphersuites(&tls13_, TSRL_default_ciphersuites()), 1);
  }
  // ERR_clear_error drops the errors that rejected texts left in the queue before the base fixture
  // is torn down. A test that works on local lists and never calls build() arrives here with list_
  // and by_id_ still null.
  void TearDown() override {
    TESSREL_sk_free(list_);
    TESSREL_sk_free(by_id_);
    TESSREL_sk_free(tls13_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // The names of the list a rule text gives, or {"<failed>"}.
  Names build(const char* text) {
    // The marker differs from an empty result, so a rejected text is never mistaken for one that
    // is valid and selects nothing. After a failure list_ and by_id_ are not read here; they still
    // hold the result of the last good text.
    if (!ssl_create_cipher_list(ctx_, tls13_, &list_, &by_id_, text, &cert_)) return {"<failed>"};
    // The two lists are views of one set: list_ in order of preference, by_id_ in ascending id
    // order. The strict comparison also rules out duplicates, and starting at 1 lets lists of no
    // or one suite pass.
    EXPECT_EQ(TESSREL_sk_num(list_), TESSREL_sk_num(by_id_));
    for (int i = 1; i < TESSREL_sk_num(by_id_); ++i)
      EXPECT_LT(static_cast<const SSL_CIPHER*>(TESSREL_sk_value(by_id_, i - 1))->id,
                static_cast<const SSL_CIPHER*>(TESSREL_sk_value(by_id_, i))->id);
    return names(list_);
  }
  // The same without the TLS 1.3 suites in front.
  Names build12(const char* text) {
    Names all = build(text);
    if (all.size() == 1 && all[0] == "<failed>") return all;
    // rfind with position 0 can match only at the start of the name. This works because the older
    // suites are listed by short name, as in AES128-SHA, and not by their standard name
    // TLS_RSA_WITH_AES_128_CBC_SHA.
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const std::string& n) { return n.rfind("TLS_", 0) == 0; }),
              all.end());
    return all;
  }
  static Names names(TESSREL_STACK* st) {
    Names out;
    for (int i = 0; i < TESSREL_sk_num(st); ++i)
      out.push_back(static_cast<const SSL_CIPHER*>(TESSREL_sk_value(st, i))->name);
    return out;
  }
  // A linear search through the older and the TLS 1.3 table, giving the table's own record. A name
  // in neither table gives null, and callers use the result unchecked, so pass only names that
  // came out of a list and never the failure marker.
  static const SSL_CIPHER* named(const std::string& n) {
    for (auto t : {ssl3_cipher_table(), tls13_cipher_table()})
      for (const SSL_CIPHER& c : t)
        if (n == c.name) return &c;
    return nullptr;
  }
  // The suites of a list that satisfy a predicate, in order.
  template <typename P>
  static Names filter(const Names& in, P pred) {
    // Keeping the order makes the result usable as an expected list: the tests compare a rule's
    // outcome with the matching part of a larger list, and so check selection and order together.
    Names out;
    for (const std::string& n : in)
      if (pred(named(n))) out.push_back(n);
    return out;
  }

  SSL_CTX* ctx_ = nullptr;
  cert_st cert_{};  // the store whose Suite B mode and security level the texts set
  // Put in front of the suites a text selects; the rules in the text do not touch it.
  TESSREL_STACK* tls13_ = nullptr;
  // list_ and by_id_ are passed by address, and a successful build replaces both. State therefore
  // carries over between the builds of one test.
  TESSREL_STACK* list_ = nullptr;
  TESSREL_STACK* by_id_ = nullptr;
};

// A text that selects nothing still succeeds and gives exactly these three, as the lower-case
// "default" and a lone "@SECLEVEL=3" do.
const Names kTls13Default = {"TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
                             "TLS_AES_128_GCM_SHA256"};

TEST_F(CipherString, DefaultOrder) {
  const Names all = build("DEFAULT");
  ASSERT_EQ(all.size(), 3U + 57U);
  EXPECT_EQ(Names(all.begin(), all.begin() + 3), kTls13Default);
  // The order goes by cipher first: AES-256-GCM, ChaCha20, AES-128-GCM, then AES-256 CBC with a
  // SHA-2 MAC. Within each group it goes ECDHE-ECDSA, ECDHE-RSA, DHE-RSA.
  const Names head = {
      "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384", "DHE-RSA-AES256-GCM-SHA384",
      "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305", "DHE-RSA-CHACHA20-POLY1305",
      "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256", "DHE-RSA-AES128-GCM-SHA256",
      "ECDHE-ECDSA-AES256-SHA384",     "ECDHE-RSA-AES256-SHA384",     "DHE-RSA-AES256-SHA256"};
  // Positions 3 up to but not including 15 are the twelve names of head, just behind the three TLS
  // 1.3 suites.
  EXPECT_EQ(Names(all.begin() + 3, all.begin() + 15), head);
  for (const std::string& n : Names(all.begin() + 3, all.end())) {
    const SSL_CIPHER* c = named(n);
    SCOPED_TRACE(n);
    EXPECT_FALSE(c->algorithm_auth & (SSL_aDSS | SSL_aNULL));
    EXPECT_FALSE(c->algorithm_enc & (SSL_AESCCM | SSL_CAMELLIA128 | SSL_CAMELLIA256 | SSL_ARIAGCM |
                                     SSL_SEED | SSL_IDEA | SSL_eNULL));
    EXPECT_FALSE(c->algo_strength & SSL_NOT_DEFAULT);
  }

  // The same list spelled out as rules. Comparing whole vectors checks the order as well as the
  // members.
  EXPECT_EQ(build("ALL:!COMPLEMENTOFDEFAULT:!eNULL"), all);
  // The rest after the prefix is a rule text of its own.
  EXPECT_EQ(build("DEFAULTX"), all);
  EXPECT_EQ(build("DEFAULT:"), all);
  const Names no_rsa = build("DEFAULT:!RSA");
  // The rules leave TLS 1.3 suites alone, so the predicate lets them through by their lowest
  // version, 0x304. Of the others only those with RSA key exchange go; ECDHE-RSA suites, which use
  // RSA just to authenticate, stay.
  EXPECT_EQ(no_rsa, filter(all, [](const SSL_CIPHER* c) {
              return c->min_tls == 0x304 || !(c->algorithm_mkey & SSL_kRSA);
            }));
  // Without this the comparison above would also hold if DEFAULT had no RSA key exchange suite to
  // remove.
  EXPECT_LT(no_rsa.size(), all.size());
  // Keywords are case-sensitive: "default" selects nothing.
  EXPECT_EQ(build("default"), kTls13Default);
}

TEST_F(CipherString, KillIsPermanentAndStrengthSorts) {
  const Names sorted = build12("ALL:!aNULL:@STRENGTH");
  ASSERT_FALSE(sorted.empty());
  for (size_t i = 0; i < sorted.size(); ++i) {
    const SSL_CIPHER* c = named(sorted[i]);
    EXPECT_FALSE(c->algorithm_auth & SSL_aNULL) << sorted[i];
    EXPECT_FALSE(c->algorithm_enc & SSL_eNULL) << sorted[i];
    if (i > 0) {
      EXPECT_GE(named(sorted[i - 1])->strength_bits, c->strength_bits) << sorted[i];
    }
  }
  // The sort keeps the relative order within one strength.
  const Names all = build12("ALL:!aNULL");
  // Comparing only the 128-bit suites of both lists shows whether the sort is stable; the loop
  // above would accept any order among equals.
  EXPECT_EQ(filter(sorted, [](const SSL_CIPHER* c) { return c->strength_bits == 128; }),
            filter(all, [](const SSL_CIPHER* c) { return c->strength_bits == 128; }));
  EXPECT_EQ(sorted.size(), all.size());

  // The kill comes before anything is active, and the later ALL must still not bring those suites
  // in.
  const Names killed_first = build12("!aNULL:ALL");
  EXPECT_EQ(killed_first.size(), all.size());
  EXPECT_TRUE(filter(killed_first, [](const SSL_CIPHER* c) {
                return (c->algorithm_auth & SSL_aNULL) != 0;
              }).empty());
  // The control for the check above: ALL by itself does contain unauthenticated suites, so their
  // absence there comes from the kill.
  EXPECT_FALSE(filter(build12("ALL"), [](const SSL_CIPHER* c) {
                 return (c->algorithm_auth & SSL_aNULL) != 0;
               }).empty());
}

TEST_F(CipherString, RuleKindsAndKeywordCombinations) {
  struct Case {
    const char* text;
    // Compared after the TLS 1.3 suites are stripped. An empty list means the text was accepted
    // and selected nothing, as a rejected one would give the marker.
    Names want;
  };
  // A plus inside a word intersects, while a leading plus moves active suites to the end. After
  // "-AES128-SHA" a later "AES128-SHA" adds the suite again, now behind AES256-SHA; after
  // "!AES128-SHA" it does not. An unknown word empties only its own combination:
  // "AES128-SHA+NOSUCHWORD:AES256-SHA" still gives AES256-SHA. Colon, blank, semicolon and comma
  // all separate rules.
  const Case cases[] = {
      {"ECDHE+AESGCM",
       {"ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384",
        "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"}},
      {"kRSA+kDHE", {}},
      {"TLS_RSA_WITH_AES_128_CBC_SHA", {"AES128-SHA"}},
      {"AES128-SHA", {"AES128-SHA"}},
      {"aes128-sha", {}},
      {"AES128-SHA:AES256-SHA", {"AES128-SHA", "AES256-SHA"}},
      {"AES128-SHA:AES256-SHA:+AES128-SHA", {"AES256-SHA", "AES128-SHA"}},
      {"AES128-SHA:AES256-SHA:-AES128-SHA", {"AES256-SHA"}},
      {"AES128-SHA:AES256-SHA:-AES128-SHA:AES128-SHA", {"AES256-SHA", "AES128-SHA"}},
      {"AES128-SHA:AES256-SHA:!AES128-SHA:AES128-SHA", {"AES256-SHA"}},
      {"AES128-SHA AES256-SHA;CAMELLIA128-SHA,SEED-SHA",
       {"AES128-SHA", "AES256-SHA", "CAMELLIA128-SHA", "SEED-SHA"}},
      {"NOSUCHWORD:AES128-SHA", {"AES128-SHA"}},
      {"AES128-SHA+NOSUCHWORD:AES256-SHA", {"AES256-SHA"}},
      {"ALL:-ALL", {}},
      {"SSLv3+aRSA+AESGCM", {}},
      {"TLSv1.2+kRSA+AES256+SHA256", {"AES256-SHA256"}},
      {"TLSv1.0+kECDHE+aECDSA+AES128+SHA1", {"ECDHE-ECDSA-AES128-SHA"}},
      {"SSLv3+TLSv1.2", {}},
      {"kPSK+SHA384+CAMELLIA", {"PSK-CAMELLIA256-SHA384"}},
      {"ADH+AESGCM", {"ADH-AES256-GCM-SHA384", "ADH-AES128-GCM-SHA256"}},
      {"EDH-RSA-DES-CBC3-SHA", {}},
      {"3DES:RC4:IDEA+SHA256", {}},
      {"kGOST:aGOST:GOST89", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(build12(c.text), c.want) << c.text;
}

TEST_F(CipherString, AddBackKeepsTheCurrentOrder) {
  const Names all = build12("ALL");
  // "-ALL" takes every suite out but must keep their relative order, so that adding AES back gives
  // the AES suites in the order ALL had them.
  const Names aes = build12("ALL:-ALL:AES");
  EXPECT_EQ(aes,
            filter(all, [](const SSL_CIPHER* c) { return (c->algorithm_enc & SSL_AES) != 0; }));
  EXPECT_FALSE(aes.empty());
  // COMPLEMENTOFALL is what ALL leaves out.
  const Names nulls = build12("COMPLEMENTOFALL");
  EXPECT_FALSE(nulls.empty());
  for (const std::string& n : nulls) EXPECT_EQ(named(n)->algorithm_enc, SSL_eNULL) << n;
  EXPECT_EQ(build12("eNULL"), nulls);
  EXPECT_EQ(build12("NULL"), nulls);
}

TEST_F(CipherString, SpecialWords) {
  // The word sets the level in the store and selects no suite, hence the bare TLS 1.3 list.
  EXPECT_EQ(build("@SECLEVEL=3"), kTls13Default);
  EXPECT_EQ(cert_.sec_level, 3);
  // The two builds may be evaluated in either order. The level ends at 0 both ways, because a
  // plain ALL leaves it as it is.
  EXPECT_EQ(build("ALL:@SECLEVEL=0"), build("ALL"));
  EXPECT_EQ(cert_.sec_level, 0);
  // In turn: a level that is too high, one of two digits, one that is no digit, an unknown special
  // word, a character no rule may hold, and an operator without a name.
  for (const char* bad : {"@SECLEVEL=6", "@SECLEVEL=10", "@SECLEVEL=x", "@FOO", "ALL:$", "!"}) {
    // Emptying the queue first makes sure the reason read below comes from this text and not from
    // the one before.
    ERR_clear_error();
    EXPECT_EQ(build(bad), Names{"<failed>"}) << bad;
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_INVALID_COMMAND) << bad;
  }
  EXPECT_EQ(cert_.sec_level, 0);
  // A failed text leaves the list it would have replaced.
  const Names before = build("AES128-SHA");
  // The first rule is valid and the error comes only in the second, so this shows that a
  // half-processed text publishes nothing.
  EXPECT_EQ(build("AES256-SHA:@SECLEVEL=9"), Names{"<failed>"});
  EXPECT_EQ(names(list_), before);
}

TEST_F(CipherString, SuiteB) {
  const Names b192 = {"TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
                      "TLS_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384"};
  EXPECT_EQ(build("SUITEB192"), b192);
  // 0x30000 covers both Suite B mode bits. SUITEB192 sets 0x20000 alone, SUITEB128ONLY sets
  // 0x10000 alone, and SUITEB128 sets both.
  EXPECT_EQ(cert_.cert_flags & 0x30000U, 0x20000U);
  // Once in Suite B mode, every text gives the Suite B list.
  EXPECT_EQ(build("ALL"), b192);
  EXPECT_EQ(build("AES128-SHA"), b192);
  // A Suite B word replaces the mode set earlier, so the order of the builds in this test matters.
  // With both bits set the AES-128 suite comes first.
  EXPECT_EQ(build12("SUITEB128"),
            (Names{"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384"}));
  EXPECT_EQ(cert_.cert_flags & 0x30000U, 0x30000U);
  EXPECT_EQ(build12("SUITEB128C2"), Names{"ECDHE-ECDSA-AES256-GCM-SHA384"});
  EXPECT_EQ(build12("SUITEB128ONLY"), Names{"ECDHE-ECDSA-AES128-GCM-SHA256"});
  EXPECT_EQ(cert_.cert_flags & 0x30000U, 0x10000U);
}

TEST_F(CipherString, SuiteBNeedsTls12Suites) {
  // A context fixed to TLS 1.0 cannot use the Suite B suites, which need TLS 1.2.
  SSL_CTX* v1 = SSL_CTX_new_ex(nullptr, nullptr, TLSv1_method());
  ASSERT_NE(v1, nullptr);
  ERR_clear_error();
  TESSREL_STACK* list = nullptr;
  TESSREL_STACK* by_id = nullptr;
  // Local lists that start out null show that the refusal leaves the outputs unset.
  EXPECT_EQ(ssl_create_cipher_list(v1, tls13_, &list, &by_id, "SUITEB128", &cert_), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_AT_LEAST_TLS_1_2_NEEDED_IN_SUITEB_MODE);
  EXPECT_EQ(list, nullptr);
  SSL_CTX_free(v1);
}

TEST_F(CipherString, DisabledAlgorithmsAreNoCandidates) {
  // Or-ing keeps the GOST bits that SetUp put in the mask. This must come before build(), which
  // works from the masks.
  ctx_->disabled_enc_mask |= SSL_CHACHA20POLY1305;
  ctx_->disabled_auth_mask |= SSL_aECDSA;
  const Names all = build("ALL");
  for (const std::string& n : all) {
    EXPECT_FALSE(named(n)->algorithm_enc & SSL_CHACHA20POLY1305) << n;
    EXPECT_FALSE(named(n)->algorithm_auth & SSL_aECDSA) << n;
  }
  // A TLS 1.3 suite that cannot run leaves the TLS 1.3 list itself.
  EXPECT_EQ(names(tls13_), (Names{"TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256"}));
  // An alias whose algorithms are all disabled is no keyword any more.
  EXPECT_EQ(build12("CHACHA20:AES128-SHA"), Names{"AES128-SHA"});
  // The word is skipped like an unknown one, so the text is accepted and selects nothing.
  EXPECT_EQ(build12("aECDSA"), Names{});
}

TEST_F(CipherString, DtlsCandidatesNeedADtlsVersion) {
  SSL_CTX* d = SSL_CTX_new_ex(nullptr, nullptr, DTLS_method());
  ASSERT_NE(d, nullptr);
  d->disabled_enc_mask = kNoGostEnc;
  d->disabled_mac_mask = kNoGostMac;
  TESSREL_STACK* list = nullptr;
  TESSREL_STACK* by_id = nullptr;
  // An empty stack, so that only suites chosen by the rules end up in the list under test.
  TESSREL_STACK* none = TESSREL_sk_new_null();
  // ALL leaves out the suites without encryption; adding its complement makes the selection as
  // wide as it gets.
  ASSERT_NE(ssl_create_cipher_list(d, none, &list, &by_id, "ALL:COMPLEMENTOFALL", &cert_), nullptr);
  for (const std::string& n : names(list)) EXPECT_NE(named(n)->min_dtls, 0) << n;
  // Keeps the loop above from passing on an empty or nearly empty list.
  EXPECT_GT(TESSREL_sk_num(list), 100);
  TESSREL_sk_free(list);
  TESSREL_sk_free(by_id);
  TESSREL_sk_free(none);
  SSL_CTX_free(d);
}

TEST_F(CipherString, Tls13SuiteTexts) {
  TESSREL_STACK* list = nullptr;
  // One known name is enough for success; the unknown one is skipped.
  ASSERT_EQ(set_ciphersuites(&list, "TLS_AES_128_GCM_SHA256:BOGUS"), 1);
  EXPECT_EQ(names(list), Names{"TLS_AES_128_GCM_SHA256"});
  ERR_clear_error();
  // With no known name at all the call fails, and the list from the call before stays in place.
  EXPECT_EQ(set_ciphersuites(&list, "BOGUS"), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_NO_CIPHER_MATCH);
  EXPECT_EQ(names(list), Names{"TLS_AES_128_GCM_SHA256"});
  // Blanks around names go; short names and names of 80 characters or more are no names.
  ASSERT_EQ(set_ciphersuites(&list, " TLS_AES_256_GCM_SHA384 : TLS_CHACHA20_POLY1305_SHA256 "), 1);
  EXPECT_EQ(names(list), (Names{"TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"}));
  // 22 characters plus 60 make 82, which is over the limit.
  EXPECT_EQ(set_ciphersuites(&list, ("TLS_AES_128_GCM_SHA256" + std::string(60, 'X')).c_str()), 0);
  EXPECT_EQ(set_ciphersuites(&list, "AES128-SHA"), 0);
  // Any standard name of the tables is taken.
  ASSERT_EQ(set_ciphersuites(&list, "TLS_RSA_WITH_AES_128_CBC_SHA"), 1);
  EXPECT_EQ(names(list), Names{"AES128-SHA"});
  // An empty text is a valid request for no TLS 1.3 suites. "::" further down differs: it has
  // elements but none names a suite, so it fails and keeps the old list.
  ASSERT_EQ(set_ciphersuites(&list, ""), 1);
  EXPECT_EQ(TESSREL_sk_num(list), 0);
  // Empty elements, inside and at the end, name nothing.
  ASSERT_EQ(set_ciphersuites(&list, "TLS_NOPE:TLS_AES_128_GCM_SHA256::"), 1);
  EXPECT_EQ(names(list), Names{"TLS_AES_128_GCM_SHA256"});
  ASSERT_EQ(set_ciphersuites(&list, ":TLS_AES_256_GCM_SHA384: :"), 1);
  EXPECT_EQ(names(list), Names{"TLS_AES_256_GCM_SHA384"});
  EXPECT_EQ(set_ciphersuites(&list, "::"), 0);
  EXPECT_EQ(names(list), Names{"TLS_AES_256_GCM_SHA384"});
  TESSREL_sk_free(list);
}

TEST_F(CipherString, Tls13SuitesGoInFrontOfTheContextList) {
  // Builds straight into the context's own lists, so that the setter below has two older suites to
  // keep behind the TLS 1.3 ones.
  ASSERT_NE(ssl_create_cipher_list(ctx_, tls13_, &ctx_->cipher_list, &ctx_->cipher_list_by_id,
                                   "AES128-SHA:AES256-SHA", &cert_),
            nullptr);
  // Only the TLS 1.3 part in front is exchanged; the suites the rule text chose stay, in their
  // order.
  ASSERT_EQ(SSL_CTX_set_ciphersuites(ctx_, "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256"),
            1);
  EXPECT_EQ(names(ctx_->cipher_list),
            (Names{"TLS_CHACHA20_POLY1305_SHA256", "TLS_AES_128_GCM_SHA256", "AES128-SHA",
                   "AES256-SHA"}));
  // Two TLS 1.3 suites and two older ones: the list by id has to follow each change of the other.
  EXPECT_EQ(TESSREL_sk_num(ctx_->cipher_list_by_id), 4);
  EXPECT_EQ(SSL_CTX_set_ciphersuites(ctx_, "NOPE"), 0);
  EXPECT_EQ(TESSREL_sk_num(ctx_->cipher_list), 4);
  ASSERT_EQ(SSL_CTX_set_ciphersuites(ctx_, ""), 1);
  EXPECT_EQ(names(ctx_->cipher_list), (Names{"AES128-SHA", "AES256-SHA"}));
  EXPECT_EQ(names(ctx_->cipher_list_by_id), (Names{"AES128-SHA", "AES256-SHA"}));

  // A connection takes a copy of the context's list and changes only its own.
  SSL* s = SSL_new(ctx_);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SSL_set_ciphersuites(s, "TLS_AES_256_GCM_SHA384"), 1);
  // The lists sit in the connection object, which is reached from the public handle through this
  // call.
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  EXPECT_EQ(names(sc->cipher_list), (Names{"TLS_AES_256_GCM_SHA384", "AES128-SHA", "AES256-SHA"}));
  // The context had no TLS 1.3 suites left when the connection was made, and must still have none
  // after the connection's list has changed.
  EXPECT_EQ(names(ctx_->cipher_list), (Names{"AES128-SHA", "AES256-SHA"}));
  SSL_free(s);
}

}  // namespace
}  // namespace tsrl::test
