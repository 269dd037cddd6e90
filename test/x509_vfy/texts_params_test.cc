// The texts of the verification codes, and the verification parameters: setters, the
// inheritance rules, the named sets and the user table.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "internal/x509_vfy.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"
#include "x509_vfy/verify_texts.h"

namespace tsrl::test {
namespace {

// The loop compares the function with kVerifyTexts from the header, so it proves that each code
// reaches its own entry, not that the entries themselves are right. The literal checks at the end
// cover a few of those.
TEST(VerifyTexts, EveryCodeHasItsText) {
  constexpr long n = static_cast<long>(std::size(kVerifyTexts));
  // The count is asserted before the loop because the out-of-range list below depends on it: 95 is
  // the last known code and 96 the first unknown one. A new text in the table means changing both
  // numbers.
  ASSERT_EQ(n, 96);
  for (long code = 0; code < n; ++code)
    EXPECT_STREQ(X509_verify_cert_error_string(code), kVerifyTexts[code]) << "code " << code;
  // One code below zero, the first past the end, one far past it and a large negative one all get
  // the same fallback text, never a null pointer or a read outside the table.
  for (long code : {-1L, 96L, 1000L, -2147483647L})
    EXPECT_STREQ(X509_verify_cert_error_string(code), "unknown certificate verification error");
  // These pairs have related meanings. If one text were pasted over the other in the table, the
  // loop above would still pass, so the difference is checked here.
  EXPECT_STRNE(X509_verify_cert_error_string(18), X509_verify_cert_error_string(19));
  EXPECT_STRNE(X509_verify_cert_error_string(2), X509_verify_cert_error_string(20));
  EXPECT_STREQ(X509_verify_cert_error_string(X509_V_ERR_CRL_HAS_EXPIRED), "CRL has expired");
  EXPECT_STREQ(X509_verify_cert_error_string(X509_V_ERR_EE_KEY_TOO_SMALL),
               "EE certificate key too weak");
}

// Owns one parameter set for a scope, so the set is freed even when a failed ASSERT leaves the
// test early. Library calls take the raw pointer p.p, while the arrow operator reads the fields
// directly, as the purpose and trust checks do.
struct Param {
  X509_VERIFY_PARAM* p = X509_VERIFY_PARAM_new();
  ~Param() { X509_VERIFY_PARAM_free(p); }
  X509_VERIFY_PARAM* operator->() const { return p; }
};

// Sets handed to the user table belong to the table and not to a Param, so TearDown empties it
// even when a test stops halfway. It does this before the base fixture closes down.
class VerifyParamTest : public OpenerTest {
 protected:
  void TearDown() override {
    X509_VERIFY_PARAM_table_cleanup();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Peeks at the newest entry and leaves it queued, so a test can read its library and its reason
  // one after the other. The library part is cut off, which is why expected ERR_R_ constants go
  // through ERR_GET_REASON too.
  static unsigned long last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
};

// A depth or auth level of -1 means unset, while 0 would be a real value. The inheritance tests
// below rely on this to tell a value that was set from one that was not.
TEST_F(VerifyParamTest, NewSetHasTheDefaults) {
  Param p;
  EXPECT_EQ(X509_VERIFY_PARAM_get_depth(p.p), -1);
  EXPECT_EQ(X509_VERIFY_PARAM_get_auth_level(p.p), -1);
  EXPECT_EQ(X509_VERIFY_PARAM_get_flags(p.p), 0UL);
  EXPECT_EQ(X509_VERIFY_PARAM_get_inh_flags(p.p), 0U);
  EXPECT_EQ(X509_VERIFY_PARAM_get_time(p.p), 0);
  EXPECT_EQ(X509_VERIFY_PARAM_get0_name(p.p), nullptr);
  EXPECT_EQ(X509_VERIFY_PARAM_get0_host(p.p, 0), nullptr);
  // Freeing null must be accepted.
  X509_VERIFY_PARAM_free(nullptr);
}

TEST_F(VerifyParamTest, NamedSetsAndLookup) {
  ASSERT_EQ(X509_VERIFY_PARAM_get_count(), 6);
  // The position in this list is the id that get0 takes, so the order matters: ids 0 to 5 are the
  // built-in sets in alphabetical order.
  const char* names[] = {"code_sign", "default", "pkcs7", "smime_sign", "ssl_client", "ssl_server"};
  for (int i = 0; i < 6; ++i) {
    const X509_VERIFY_PARAM* s = X509_VERIFY_PARAM_get0(i);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(X509_VERIFY_PARAM_get0_name(s), names[i]);
    EXPECT_EQ(X509_VERIFY_PARAM_lookup(names[i]), s);
    EXPECT_EQ(X509_VERIFY_PARAM_get_auth_level(s), -1);
  }
  // Ids run from 0 to count - 1, so with six sets 6 is the first one refused. A bad id gives null.
  EXPECT_EQ(X509_VERIFY_PARAM_get0(6), nullptr);
  EXPECT_EQ(X509_VERIFY_PARAM_get0(-1), nullptr);
  EXPECT_EQ(X509_VERIFY_PARAM_lookup("nonesuch"), nullptr);
  const X509_VERIFY_PARAM* def = X509_VERIFY_PARAM_lookup("default");
  EXPECT_EQ(X509_VERIFY_PARAM_get_depth(def), 100);
  EXPECT_EQ(X509_VERIFY_PARAM_get_flags(def),
            static_cast<unsigned long>(X509_V_FLAG_TRUSTED_FIRST));

  // ssl_server carries purpose 2 and trust 3: merged into a fresh set they arrive.
  Param p;
  ASSERT_EQ(X509_VERIFY_PARAM_inherit(p.p, X509_VERIFY_PARAM_lookup("ssl_server")), 1);
  EXPECT_EQ(p->purpose, 2);
  EXPECT_EQ(p->trust, 3);
  // ssl_server sets no depth of its own, so the merge has nothing to give and the fresh set's -1
  // remains.
  EXPECT_EQ(X509_VERIFY_PARAM_get_depth(p.p), -1);

  // A user set hides the built-in set of its name; ids keep naming the built-ins first.
  X509_VERIFY_PARAM* mine = X509_VERIFY_PARAM_new();
  ASSERT_EQ(X509_VERIFY_PARAM_set1_name(mine, "default"), 1);
  // Depth 7 differs from the built-in 100, so the two sets called default can be told apart by
  // value as well as by address.
  X509_VERIFY_PARAM_set_depth(mine, 7);
  // On success the table owns the set, so the test must not free it.
  ASSERT_EQ(X509_VERIFY_PARAM_add0_table(mine), 1);
  EXPECT_EQ(X509_VERIFY_PARAM_lookup("default"), mine);
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_name(X509_VERIFY_PARAM_get0(0)), "code_sign");
  EXPECT_EQ(X509_VERIFY_PARAM_get_count(), 7);
  // Ids of user sets follow the built-ins: six built-ins plus position 0 in the user table gives
  // 6.
  EXPECT_EQ(X509_VERIFY_PARAM_get0(6), mine);
  // A second set of the same name replaces (and frees) the first.
  X509_VERIFY_PARAM* again = X509_VERIFY_PARAM_new();
  ASSERT_EQ(X509_VERIFY_PARAM_set1_name(again, "default"), 1);
  ASSERT_EQ(X509_VERIFY_PARAM_add0_table(again), 1);
  // The count stays at 7 because the new set took the old one's place. From here on mine points to
  // freed memory and must not be used.
  EXPECT_EQ(X509_VERIFY_PARAM_get_count(), 7);
  EXPECT_EQ(X509_VERIFY_PARAM_lookup("default"), again);
  X509_VERIFY_PARAM_table_cleanup();
  EXPECT_EQ(X509_VERIFY_PARAM_get_count(), 6);
  // The set just removed had no depth, so reading 100 proves that the lookup is back at the
  // built-in set and does not see a leftover.
  EXPECT_EQ(X509_VERIFY_PARAM_get_depth(X509_VERIFY_PARAM_lookup("default")), 100);
}

// In every call the first argument is the destination and the second the source. The inheritance
// flags that steer the merge are set on the destination here, and each block starts from fresh
// sets.
TEST_F(VerifyParamTest, InheritanceRules) {
  const X509_VERIFY_PARAM* def = X509_VERIFY_PARAM_lookup("default");
  {
    Param p;
    ASSERT_EQ(X509_VERIFY_PARAM_inherit(p.p, def), 1);
    // A fresh destination has depth -1, which counts as unset, so it takes the 100 even without
    // any inheritance flag.
    EXPECT_EQ(X509_VERIFY_PARAM_get_depth(p.p), 100);
    EXPECT_EQ(X509_VERIFY_PARAM_get_flags(p.p),
              static_cast<unsigned long>(X509_V_FLAG_TRUSTED_FIRST));
  }
  {
    // A set destination value stands without X509_VP_FLAG_DEFAULT.
    Param p;
    X509_VERIFY_PARAM_set_depth(p.p, 5);
    ASSERT_EQ(X509_VERIFY_PARAM_inherit(p.p, def), 1);
    EXPECT_EQ(X509_VERIFY_PARAM_get_depth(p.p), 5);
    // set1 merges with X509_VP_FLAG_DEFAULT and restores the inheritance flags after.
    ASSERT_EQ(X509_VERIFY_PARAM_set1(p.p, def), 1);
    EXPECT_EQ(X509_VERIFY_PARAM_get_depth(p.p), 100);
    EXPECT_EQ(X509_VERIFY_PARAM_get_inh_flags(p.p), 0U);
    Param unset;
    X509_VERIFY_PARAM_set_depth(p.p, 5);
    // Even under X509_VP_FLAG_DEFAULT a source value counts only if it is set: the source depth is
    // -1, so the 5 stays. Only overwrite, in the next block, copies an unset value.
    ASSERT_EQ(X509_VERIFY_PARAM_set1(p.p, unset.p), 1);
    EXPECT_EQ(X509_VERIFY_PARAM_get_depth(p.p), 5);
  }
  {
    // Overwrite copies unset values too; locked copies nothing; once clears the flags.
    Param p, src;
    X509_VERIFY_PARAM_set_depth(p.p, 5);
    X509_VERIFY_PARAM_set_inh_flags(p.p, X509_VP_FLAG_OVERWRITE);
    ASSERT_EQ(X509_VERIFY_PARAM_inherit(p.p, src.p), 1);
    EXPECT_EQ(X509_VERIFY_PARAM_get_depth(p.p), -1);
    // The lock wins over X509_VP_FLAG_DEFAULT given with it. Depth stays at -1 and the flags stay
    // at 0, although the source has 100 and X509_V_FLAG_TRUSTED_FIRST.
    X509_VERIFY_PARAM_set_inh_flags(p.p, X509_VP_FLAG_LOCKED | X509_VP_FLAG_DEFAULT);
    ASSERT_EQ(X509_VERIFY_PARAM_inherit(p.p, def), 1);
    EXPECT_EQ(X509_VERIFY_PARAM_get_depth(p.p), -1);
    EXPECT_EQ(X509_VERIFY_PARAM_get_flags(p.p), 0UL);
    // Setting the inheritance flags replaces the earlier mask instead of adding to it. If the lock
    // were still there, the merge below could not bring in 100.
    X509_VERIFY_PARAM_set_inh_flags(p.p, X509_VP_FLAG_ONCE | X509_VP_FLAG_DEFAULT);
    ASSERT_EQ(X509_VERIFY_PARAM_inherit(p.p, def), 1);
    EXPECT_EQ(X509_VERIFY_PARAM_get_depth(p.p), 100);
    EXPECT_EQ(X509_VERIFY_PARAM_get_inh_flags(p.p), 0U);
  }
  {
    // Flags accumulate unless reset.
    Param p, src;
    X509_VERIFY_PARAM_set_flags(p.p, X509_V_FLAG_X509_STRICT);
    X509_VERIFY_PARAM_set_flags(src.p, X509_V_FLAG_PARTIAL_CHAIN);
    // Without a reset the result is the union of both sides, so the strict flag survives beside
    // the partial chain flag.
    ASSERT_EQ(X509_VERIFY_PARAM_inherit(p.p, src.p), 1);
    EXPECT_EQ(X509_VERIFY_PARAM_get_flags(p.p),
              static_cast<unsigned long>(X509_V_FLAG_X509_STRICT | X509_V_FLAG_PARTIAL_CHAIN));
    // The reset drops the destination's own flags before the source's are added, so the strict
    // flag goes and only the source's flag is left.
    X509_VERIFY_PARAM_set_inh_flags(p.p, X509_VP_FLAG_RESET_FLAGS);
    ASSERT_EQ(X509_VERIFY_PARAM_inherit(p.p, src.p), 1);
    EXPECT_EQ(X509_VERIFY_PARAM_get_flags(p.p),
              static_cast<unsigned long>(X509_V_FLAG_PARTIAL_CHAIN));
  }
}

TEST_F(VerifyParamTest, CheckTimeIsWideAndKeptByItsOwner) {
  // 2040-01-01T00:00:00Z and 2106-02-08 lie past a 32-bit count of seconds.
  const time_t after_2038 = static_cast<time_t>(2208988800LL);
  // The two times catch different truncations. 2208988800 is above 2147483647 and would turn
  // negative in a signed 32-bit field, yet it fits an unsigned one. 4294967296 + 86400 fits
  // neither and would be cut to 86400, one day after the epoch.
  const time_t far = static_cast<time_t>(4294967296LL + 86400);
  static_assert(sizeof(time_t) >= 8, "the verification time is 64 bits wide");
  Param p, src;
  X509_VERIFY_PARAM_set_time(p.p, after_2038);
  EXPECT_EQ(X509_VERIFY_PARAM_get_time(p.p), after_2038);
  // Setting a time also raises this flag. It marks the time as chosen, which the value alone
  // cannot do because an unset time reads as 0.
  EXPECT_NE(X509_VERIFY_PARAM_get_flags(p.p) & X509_V_FLAG_USE_CHECK_TIME, 0UL);
  X509_VERIFY_PARAM_set_time(src.p, far);
  // The destination's own time stands in a merge without overwrite...
  ASSERT_EQ(X509_VERIFY_PARAM_inherit(p.p, src.p), 1);
  EXPECT_EQ(X509_VERIFY_PARAM_get_time(p.p), after_2038);
  // ...and a destination without one takes the source's, with its flag.
  Param q;
  ASSERT_EQ(X509_VERIFY_PARAM_inherit(q.p, src.p), 1);
  EXPECT_EQ(X509_VERIFY_PARAM_get_time(q.p), far);
  EXPECT_NE(X509_VERIFY_PARAM_get_flags(q.p) & X509_V_FLAG_USE_CHECK_TIME, 0UL);
}

TEST_F(VerifyParamTest, FlagsPurposeTrust) {
  Param p;
  // Asking for an explicit policy makes sense only with policy checking on, so setting one flag
  // brings in the other.
  X509_VERIFY_PARAM_set_flags(p.p, X509_V_FLAG_EXPLICIT_POLICY);
  EXPECT_EQ(X509_VERIFY_PARAM_get_flags(p.p),
            static_cast<unsigned long>(X509_V_FLAG_EXPLICIT_POLICY | X509_V_FLAG_POLICY_CHECK));
  // Clearing removes just the named bit. It does not take back the explicit policy flag that had
  // brought the check in.
  X509_VERIFY_PARAM_clear_flags(p.p, X509_V_FLAG_POLICY_CHECK);
  EXPECT_EQ(X509_VERIFY_PARAM_get_flags(p.p),
            static_cast<unsigned long>(X509_V_FLAG_EXPLICIT_POLICY));
  EXPECT_EQ(X509_VERIFY_PARAM_set_purpose(p.p, 10), 1);
  // Purpose 10 is accepted and 11 refused. The refusal is reported under the X509V3 library, so
  // the library code is checked as well as the reason.
  EXPECT_EQ(X509_VERIFY_PARAM_set_purpose(p.p, 11), 0);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_X509V3);
  EXPECT_EQ(last_reason(), static_cast<unsigned long>(X509V3_R_INVALID_PURPOSE));
  EXPECT_EQ(X509_VERIFY_PARAM_set_trust(p.p, 8), 1);
  // 42 is not a registered trust id, so it is refused with X509_R_INVALID_TRUST, while 8 is the
  // highest built-in one.
  EXPECT_EQ(X509_VERIFY_PARAM_set_trust(p.p, 42), 0);
  EXPECT_EQ(last_reason(), static_cast<unsigned long>(X509_R_INVALID_TRUST));
  X509_VERIFY_PARAM_set_auth_level(p.p, 3);
  EXPECT_EQ(X509_VERIFY_PARAM_get_auth_level(p.p), 3);
  X509_VERIFY_PARAM_set_hostflags(p.p, X509_CHECK_FLAG_NO_WILDCARDS);
  EXPECT_EQ(X509_VERIFY_PARAM_get_hostflags(p.p),
            static_cast<unsigned>(X509_CHECK_FLAG_NO_WILDCARDS));
}

TEST_F(VerifyParamTest, Policies) {
  Param p;
  EXPECT_EQ(X509_VERIFY_PARAM_set1_policies(nullptr, nullptr), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  // A null list is valid for a real set, unlike a null set. It leaves policy checking off, whereas
  // a list with an entry turns it on below.
  ASSERT_EQ(X509_VERIFY_PARAM_set1_policies(p.p, nullptr), 1);
  EXPECT_EQ(X509_VERIFY_PARAM_get_flags(p.p), 0UL);
  TESSREL_STACK* pols = TESSREL_sk_new_null();
  ASN1_OBJECT* any = OBJ_txt2obj("anyPolicy", 0);
  ASSERT_NE(any, nullptr);
  ASSERT_GT(TESSREL_sk_push(pols, any), 0);
  ASSERT_EQ(X509_VERIFY_PARAM_set1_policies(p.p, pols), 1);
  EXPECT_NE(X509_VERIFY_PARAM_get_flags(p.p) & X509_V_FLAG_POLICY_CHECK, 0UL);
  // set1 copied the policies, so the caller's stack and its objects can go now. The merge further
  // down would read freed memory if the set had kept these pointers.
  TESSREL_sk_pop_free(pols, [](void* o) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(o)); });
  // add0 takes over the object it is given, so there is no matching free here.
  ASSERT_EQ(X509_VERIFY_PARAM_add0_policy(p.p, OBJ_txt2obj("1.2.3.4", 1)), 1);
  // The copies belong to the set: a merge copies them into a fresh set.
  Param q;
  ASSERT_EQ(X509_VERIFY_PARAM_inherit(q.p, p.p), 1);
  EXPECT_NE(X509_VERIFY_PARAM_get_flags(q.p) & X509_V_FLAG_POLICY_CHECK, 0UL);
}

TEST_F(VerifyParamTest, HostNames) {
  Param p;
  // Length 0 means the whole string up to its NUL. set1 replaces the list and add1 appends to it.
  ASSERT_EQ(X509_VERIFY_PARAM_set1_host(p.p, "www.example.com", 0), 1);
  // Only the first 7 bytes are taken, so alt.example.com is stored as alt.exa.
  ASSERT_EQ(X509_VERIFY_PARAM_add1_host(p.p, "alt.example.com", 7), 1);
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(p.p, 0), "www.example.com");
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(p.p, 1), "alt.exa");
  EXPECT_EQ(X509_VERIFY_PARAM_get0_host(p.p, 2), nullptr);
  EXPECT_EQ(X509_VERIFY_PARAM_get0_host(p.p, -1), nullptr);
  // An embedded NUL refuses the name and leaves the list as it was.
  EXPECT_EQ(X509_VERIFY_PARAM_set1_host(p.p, "a\0bcd", 5), 0);
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(p.p, 0), "www.example.com");
  // A name that is nothing but a NUL is refused, although a final NUL after real text is merely
  // dropped in the next call.
  EXPECT_EQ(X509_VERIFY_PARAM_set1_host(p.p, "\0", 1), 0);
  // A final NUL is not counted.
  ASSERT_EQ(X509_VERIFY_PARAM_set1_host(p.p, "abcd\0", 5), 1);
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(p.p, 0), "abcd");
  // The earlier list had two names. An empty second place shows that set1 threw away both and did
  // not just change the first.
  EXPECT_EQ(X509_VERIFY_PARAM_get0_host(p.p, 1), nullptr);
  // Hosts are copied deeply by a merge; a null name clears the list.
  Param q;
  ASSERT_EQ(X509_VERIFY_PARAM_inherit(q.p, p.p), 1);
  ASSERT_EQ(X509_VERIFY_PARAM_set1_host(p.p, nullptr, 0), 1);
  EXPECT_EQ(X509_VERIFY_PARAM_get0_host(p.p, 0), nullptr);
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(q.p, 0), "abcd");
}

TEST_F(VerifyParamTest, EmailAndAddress) {
  Param p;
  // As with hosts, a length of 4 keeps only user, 0 takes the whole string, and a null address
  // clears the field.
  ASSERT_EQ(X509_VERIFY_PARAM_set1_email(p.p, "user@example.com", 4), 1);
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_email(p.p), "user");
  ASSERT_EQ(X509_VERIFY_PARAM_set1_email(p.p, "user@example.com", 0), 1);
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_email(p.p), "user@example.com");
  ASSERT_EQ(X509_VERIFY_PARAM_set1_email(p.p, nullptr, 0), 1);
  EXPECT_EQ(X509_VERIFY_PARAM_get0_email(p.p), nullptr);

  const unsigned char five[5] = {1, 2, 3, 4, 5};
  // A binary address has 4 or 16 bytes. After the refusal the set still holds no address, so the
  // text form below is null.
  EXPECT_EQ(X509_VERIFY_PARAM_set1_ip(p.p, five, 5), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(X509_VERIFY_PARAM_get1_ip_asc(p.p), nullptr);

  struct Case {
    const char* text;
    const char* back;  // null: not an address
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"2001:db8::1", "2001:DB8:0:0:0:0:0:1"},
      {"::", "0:0:0:0:0:0:0:0"},
      {"::ffff:192.0.2.128", "0:0:0:0:0:FFFF:C000:280"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"fe80::", "FE80:0:0:0:0:0:0:0"},
      {"256.0.0.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1::2::3", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {":1::", nullptr},
      {"12345::", nullptr},
      {"example.com", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Each text gets a new set, so an address accepted in one round cannot hide a refusal in the
    // next.
    Param q;
    EXPECT_EQ(X509_VERIFY_PARAM_set1_ip_asc(q.p, c.text), c.back != nullptr ? 1 : 0) << c.text;
    char* back = c.back != nullptr ? X509_VERIFY_PARAM_get1_ip_asc(q.p) : nullptr;
    if (c.back != nullptr) {
      ASSERT_NE(back, nullptr) << c.text;
      EXPECT_STREQ(back, c.back);
    }
    // The returned text belongs to the caller. For refused texts the pointer is null and the free
    // must accept it.
    CRYPTO_free(back, __FILE__, __LINE__);
  }
  // The bytes are in network order: 0x20 0x01 becomes the group 2001 and the final 0 2 becomes 2.
  const unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  ASSERT_EQ(X509_VERIFY_PARAM_set1_ip(p.p, v6, 16), 1);
  char* text = X509_VERIFY_PARAM_get1_ip_asc(p.p);
  EXPECT_STREQ(text, "2001:DB8:0:0:0:0:0:2");
  CRYPTO_free(text, __FILE__, __LINE__);
  ERR_clear_error();
}

// Neither set has a peer name, so this covers the empty cases: moving from a set without one, and
// moving from a null source, both leave the destination without a name.
TEST_F(VerifyParamTest, PeerName) {
  Param a, b;
  X509_VERIFY_PARAM_move_peername(a.p, b.p);
  EXPECT_EQ(X509_VERIFY_PARAM_get0_peername(a.p), nullptr);
  X509_VERIFY_PARAM_move_peername(a.p, nullptr);
  EXPECT_EQ(X509_VERIFY_PARAM_get0_peername(a.p), nullptr);
}

}  // namespace
}  // namespace tsrl::test
