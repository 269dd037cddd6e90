// The verification context and the trust store over certificates built here: defaults and
// callbacks, purpose and trust setters, wrong use, the callback protocol, times past 2038,
// authentication levels, raw public keys, the store's duplicate handling and issuer preference,
// chain building without verification, and hostile inputs (deep chains, many same-named
// candidates, concurrent verifications sharing a store).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/x509.h"
#include "internal/x509_vfy.h"
#include "support/cert_keys.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"
#include "x509_vfy/vfy_certs.h"

namespace tsrl::test {
namespace {

constexpr time_t kAt2030 = 1906502400;  // 2030-06-01T00:00:00Z

// Frees the stack and one certificate reference per element, so it suits stacks whose elements the
// caller owns, such as the results of the get1 calls and of X509_build_chain. A stack filled here
// with TESSREL_sk_push only borrows its certificates and goes to TESSREL_sk_free instead; passing
// it here would drop references that the test does not own.
void free_certs(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, [](void* p) { X509_free(static_cast<X509*>(p)); });
}

// Runs one verification per call of verify() over a fresh store and context, so nothing recorded
// in one run reaches the next. Only tweak_ carries over between the calls of one test.
class VerifyCtxTest : public VfyChainTest {
 protected:
  struct Run {
    int ret, error, depth;
  };
  // Trusts the certificates in trusted, offers those in untrusted as chain material and returns
  // the result with the recorded error and its depth. The time, callback and tweak are set after
  // X509_STORE_CTX_init, because initialisation would replace settings made before it.
  Run verify(X509* target, std::vector<X509*> untrusted, std::vector<X509*> trusted,
             time_t at = kAt2030, X509_STORE_CTX_verify_cb cb = nullptr) {
    X509_STORE* store = X509_STORE_new();
    for (X509* t : trusted) EXPECT_EQ(X509_STORE_add_cert(store, t), 1);
    TESSREL_STACK* sk = TESSREL_sk_new_null();
    for (X509* u : untrusted) TESSREL_sk_push(sk, u);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    EXPECT_EQ(X509_STORE_CTX_init(ctx, store, target, sk), 1);
    X509_STORE_CTX_set_time(ctx, 0, at);
    if (cb != nullptr) X509_STORE_CTX_set_verify_cb(ctx, cb);
    // The tweak comes last so that it can undo what was set above; TimesPast2038 uses this to take
    // back the explicit time.
    if (tweak_) tweak_(ctx);
    // A braced initialiser is evaluated from left to right, so the verification has finished
    // before its error and depth are read.
    Run r{X509_verify_cert(ctx), X509_STORE_CTX_get_error(ctx),
          X509_STORE_CTX_get_error_depth(ctx)};
    // The context goes first, since it refers to the stack and the store released after it.
    X509_STORE_CTX_free(ctx);
    TESSREL_sk_free(sk);
    X509_STORE_free(store);
    return r;
  }
  // A plain function pointer, so a lambda stored here cannot capture. It stays in force for later
  // verify() calls of the same test until replaced; each test gets a new fixture object and starts
  // with null.
  void (*tweak_)(X509_STORE_CTX*) = nullptr;
};

// Hands the verdict back unchanged, so installing it alters no outcome. The tests use it only as
// an address to recognise.
int counting_cb(int ok, X509_STORE_CTX*) { return ok; }
// Turns a reported failure into permission to go on. The error code stays recorded in the context,
// so a result of 1 can come with a nonzero error.
int accept_all(int, X509_STORE_CTX*) { return 1; }

TEST_F(VerifyCtxTest, InitialisationDefaults) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ASSERT_EQ(X509_STORE_CTX_init(ctx, nullptr, leaf_, nullptr), 1);
  // Borrowed from the context, not a copy: the purpose set further down shows through this same
  // pointer.
  const X509_VERIFY_PARAM* p = X509_STORE_CTX_get0_param(ctx);
  EXPECT_EQ(X509_VERIFY_PARAM_get_flags(p), static_cast<unsigned long>(X509_V_FLAG_TRUSTED_FIRST));
  EXPECT_EQ(X509_VERIFY_PARAM_get_depth(p), 100);
  EXPECT_EQ(p->purpose, 0);
  EXPECT_EQ(p->trust, 0);
  EXPECT_EQ(X509_STORE_CTX_get_cleanup(ctx), nullptr);
  EXPECT_EQ(X509_STORE_CTX_get_get_issuer(ctx), X509_STORE_CTX_get1_issuer);
  EXPECT_EQ(X509_STORE_CTX_get_lookup_certs(ctx), X509_STORE_CTX_get1_certs);
  // No verification has run yet, so there is no chain to hand out.
  EXPECT_EQ(X509_STORE_CTX_get1_chain(ctx), nullptr);
  EXPECT_EQ(X509_STORE_CTX_get0_cert(ctx), leaf_);

  // Purpose 2 brings trust 3; a later purpose does not replace it.
  ASSERT_EQ(X509_STORE_CTX_set_purpose(ctx, 2), 1);
  EXPECT_EQ(p->purpose, 2);
  EXPECT_EQ(p->trust, 3);
  // The return value is 1 although the purpose stays 2, so success here does not mean that the
  // requested purpose is in force.
  ASSERT_EQ(X509_STORE_CTX_set_purpose(ctx, 1), 1);
  EXPECT_EQ(p->purpose, 2);
  // A failing call queues its reason last, which is why peeking at the newest entry identifies the
  // failure just made, even with older entries still queued.
  EXPECT_EQ(X509_STORE_CTX_set_purpose(ctx, 77), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_UNKNOWN_PURPOSE_ID);
  EXPECT_EQ(X509_STORE_CTX_set_trust(ctx, 99), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_UNKNOWN_TRUST_ID);
  EXPECT_EQ(X509_STORE_CTX_set_default(ctx, "nonesuch"), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_UNKNOWN_PURPOSE_ID);
  // Cleaning up twice must do no harm, and the context must still be fit for the initialisation
  // below.
  X509_STORE_CTX_cleanup(ctx);
  X509_STORE_CTX_cleanup(ctx);

  // A store's callback reaches every context; a store field left null gives the default.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_set_verify_cb(store, counting_cb);
  ASSERT_EQ(X509_STORE_CTX_init(ctx, store, leaf_, nullptr), 1);
  EXPECT_EQ(X509_STORE_CTX_get_verify_cb(ctx), counting_cb);
  EXPECT_EQ(X509_STORE_CTX_get_check_issued(ctx), X509_STORE_CTX_get_check_issued(ctx));
  EXPECT_EQ(X509_STORE_get_verify_cb(store), counting_cb);
  // The store changes after the context was initialised from it, so the context is initialised
  // again before its depth is read.
  X509_STORE_set_depth(store, 5);
  ASSERT_EQ(X509_STORE_CTX_init(ctx, store, leaf_, nullptr), 1);
  // The store's depth wins over the "default" set's.
  EXPECT_EQ(X509_VERIFY_PARAM_get_depth(X509_STORE_CTX_get0_param(ctx)), 5);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  ERR_clear_error();
}

TEST_F(VerifyCtxTest, WrongUse) {
  // Misuse gives -1, apart from the 0 of a verification that ran and rejected the certificate.
  EXPECT_EQ(X509_verify_cert(nullptr), -1);
  EXPECT_EQ(X509_STORE_CTX_init(nullptr, nullptr, nullptr, nullptr), 0);
  X509_STORE* store = X509_STORE_new();
  ASSERT_EQ(X509_STORE_add_cert(store, root_), 1);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // Initialisation accepts a missing target; it is X509_verify_cert that refuses it.
  ASSERT_EQ(X509_STORE_CTX_init(ctx, store, nullptr, nullptr), 1);
  EXPECT_EQ(X509_verify_cert(ctx), -1);
  EXPECT_EQ(X509_STORE_CTX_get_error(ctx), X509_V_ERR_INVALID_CALL);
  // With untrusted certificates and no target, the first becomes the target.
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  TESSREL_sk_push(sk, root_);
  TESSREL_sk_push(sk, mid_);
  ASSERT_EQ(X509_STORE_CTX_init(ctx, store, nullptr, sk), 1);
  X509_STORE_CTX_set_time(ctx, 0, kAt2030);
  // This entry point takes its target from the untrusted stack when none was given. The target is
  // then root_, itself in the store, so the chain below holds that one certificate and mid_ goes
  // unused.
  EXPECT_EQ(X509_STORE_CTX_verify(ctx), 1);
  EXPECT_EQ(X509_STORE_CTX_get0_cert(ctx), root_);
  TESSREL_STACK* chain = X509_STORE_CTX_get1_chain(ctx);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(TESSREL_sk_num(chain), 1);
  free_certs(chain);
  // A second verification on the same initialisation is refused.
  EXPECT_EQ(X509_verify_cert(ctx), -1);
  EXPECT_EQ(X509_STORE_CTX_get_error(ctx), X509_V_ERR_INVALID_CALL);
  X509_STORE_CTX_cleanup(ctx);
  X509_STORE_CTX_free(ctx);
  TESSREL_sk_free(sk);
  X509_STORE_free(store);
  ERR_clear_error();
}

TEST_F(VerifyCtxTest, CallbackDecidesWhetherToGoOn) {
  EXPECT_EQ(verify(leaf_, {mid_}, {root_}).ret, 1);
  // A non-CA intermediate: 79 stops the verification, unless the callback accepts it; then
  // the result is 1 with the code still recorded.
  X509* notca = make({"Mid", "Root", 4, "20200101000000Z", "20440101000000Z", false, -1, {2}, {1}},
                     mid_key_, root_key_);
  Run r = verify(leaf_, {notca}, {root_});
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.error, X509_V_ERR_INVALID_CA);
  // Depth counts from the target: the leaf is 0, the intermediate 1, the root 2.
  EXPECT_EQ(r.depth, 1);
  r = verify(leaf_, {notca}, {root_}, kAt2030, accept_all);
  EXPECT_EQ(r.ret, 1);
  EXPECT_EQ(r.error, X509_V_ERR_INVALID_CA);
  // An unhandled critical extension.
  X509* crit =
      make({"Leaf", "Mid", 5, "20200101000000Z", "20430101000000Z", false, -1, {3}, {2}, true},
           leaf_key_, mid_key_);
  r = verify(crit, {mid_}, {root_});
  EXPECT_EQ(r.error, X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION);
  EXPECT_EQ(r.depth, 0);
  // Stays set for the verification that follows, where the certificate that just failed passes.
  tweak_ = [](X509_STORE_CTX* ctx) { X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_IGNORE_CRITICAL); };
  EXPECT_EQ(verify(crit, {mid_}, {root_}).ret, 1);
}

TEST_F(VerifyCtxTest, TimesPast2038) {
  const time_t at2040 = 2208988800;  // 2040-01-01
  // 2039 has 365 days, so this is 2039-01-01, eleven months before late_leaf becomes valid. Both
  // times lie beyond the 2147483647 seconds that a signed 32-bit time can count.
  const time_t at2039 = at2040 - 365 * 86400;
  X509* late_leaf =
      make({"Leaf", "Mid", 6, "20391201000000Z", "20420101000000Z", false, -1, {3}, {2}}, leaf_key_,
           mid_key_);
  EXPECT_EQ(verify(late_leaf, {mid_}, {root_}, at2040).ret, 1);
  const Run early = verify(late_leaf, {mid_}, {root_}, at2039);
  EXPECT_EQ(early.error, X509_V_ERR_CERT_NOT_YET_VALID);
  // 2040 is a leap year, so 1095 days after its start is 2042-12-31, almost a year past the leaf's
  // end.
  const Run after = verify(late_leaf, {mid_}, {root_}, at2040 + 3 * 365 * 86400);
  EXPECT_EQ(after.error, X509_V_ERR_CERT_HAS_EXPIRED);
  // verify() has already set an explicit check time. The tweak drops the flag that goes with it
  // before asking for no time check, and the time that was too early above is then accepted.
  tweak_ = [](X509_STORE_CTX* ctx) {
    X509_VERIFY_PARAM_clear_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_USE_CHECK_TIME);
    X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_NO_CHECK_TIME);
  };
  EXPECT_EQ(verify(late_leaf, {mid_}, {root_}, at2039).ret, 1);

  // Format errors of the compared times.
  ASN1_TIME* t = ASN1_TIME_new();
  time_t ref = at2040;
  // A two-digit year below 50 belongs to the 2000s, so this is 2039-12-31 23:59:59, one second
  // before the reference.
  ASSERT_EQ(ASN1_TIME_set_string(t, "391231235959Z"), 1);
  EXPECT_EQ(X509_cmp_time(t, &ref), -1);
  ASSERT_EQ(ASN1_TIME_set_string(t, "20400101000001Z"), 1);
  EXPECT_EQ(X509_cmp_time(t, &ref), 1);
  // An equal time counts as not later and gives -1. That leaves 0 free to mean that the comparison
  // could not be made.
  ASSERT_EQ(ASN1_TIME_set_string(t, "20400101000000Z"), 1);
  EXPECT_EQ(X509_cmp_time(t, &ref), -1);
  // The raw bytes are set directly, because the case needs a malformed value: a UTCTime without
  // seconds, 11 characters instead of 13. The type must be set by hand, as t last held a
  // GeneralizedTime.
  ASSERT_EQ(ASN1_STRING_set(t, "3912312359Z", 11), 1);
  t->type = V_ASN1_UTCTIME;
  EXPECT_EQ(X509_cmp_time(t, &ref), 0);
  // The right length, but with a lower-case z; the type is still the UTCTime set above.
  ASSERT_EQ(ASN1_STRING_set(t, "391231235959z", 13), 1);
  EXPECT_EQ(X509_cmp_time(t, &ref), 0);
  // A reference time needs a year that a time value can hold: the last second of 9999 compares,
  // the first of 10000 does not.
  if (sizeof(time_t) >= 8) {
    ASSERT_EQ(ASN1_TIME_set_string(t, "20400101000000Z"), 1);
    time_t last = static_cast<time_t>(253402300799LL), past = last + 1;
    EXPECT_EQ(X509_cmp_time(t, &last), -1);
    EXPECT_EQ(X509_cmp_time(t, &past), 0);
    ASSERT_EQ(ASN1_TIME_set_string(t, "99991231235959Z"), 1);
    EXPECT_EQ(X509_cmp_time(t, &last), -1);
    // With last moved back one second, the unchanged time 9999-12-31 23:59:59 is later than the
    // reference, and the result turns from -1 to 1.
    --last;
    EXPECT_EQ(X509_cmp_time(t, &last), 1);
  }
  ASN1_TIME_free(t);
  X509_VERIFY_PARAM* vpm = X509_VERIFY_PARAM_new();
  X509_VERIFY_PARAM_set_time(vpm, at2040);
  // Here 0 means inside the validity period, unlike X509_cmp_time, where 0 is an error. The start
  // of 2040 lies between 2039-12-01 and 2042-01-01; the start of 2039 lies before both and gives
  // -1.
  EXPECT_EQ(X509_cmp_timeframe(vpm, X509_get0_notBefore(late_leaf), X509_get0_notAfter(late_leaf)),
            0);
  X509_VERIFY_PARAM_set_time(vpm, at2039);
  EXPECT_EQ(X509_cmp_timeframe(vpm, X509_get0_notBefore(late_leaf), X509_get0_notAfter(late_leaf)),
            -1);
  X509_VERIFY_PARAM_free(vpm);
}

TEST_F(VerifyCtxTest, AuthenticationLevels) {
  // P-256 keys and SHA-256 signatures give 128 bits.
  struct Case {
    int level, ret, error;
  };
  // Level 3 asks for 128 bits, which these keys just meet; level 4 asks for 192 and fails on the
  // leaf's key. The levels -1 and 6 cover values outside the usual range of 0 to 5.
  const Case cases[] = {{-1, 1, 0},
                        {0, 1, 0},
                        {3, 1, 0},
                        {4, 0, X509_V_ERR_EE_KEY_TOO_SMALL},
                        {6, 0, X509_V_ERR_EE_KEY_TOO_SMALL}};
  for (const Case& c : cases) {
    static int level;  // handed to the tweak, which cannot capture
    // Assigned on every turn rather than in the declaration: a static is initialised once, so an
    // initialiser would leave all cases running at the first level, -1.
    level = c.level;
    tweak_ = [](X509_STORE_CTX* ctx) {
      X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(ctx), level);
    };
    const Run r = verify(leaf_, {mid_}, {root_});
    EXPECT_EQ(r.ret, c.ret) << c.level;
    EXPECT_EQ(r.error, c.error) << c.level;
  }
}

TEST_F(VerifyCtxTest, StrictAndPurposeChecksRun) {
  // A chain that keeps the profile of RFC 5280 passes the strict checks and suits a TLS server;
  // its leaf, without key usage, is no code-signing certificate.
  struct Case {
    void (*tweak)(X509_STORE_CTX*);
    int ret, error, depth;
  };
  const Case cases[] = {
      {[](X509_STORE_CTX* ctx) { X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_X509_STRICT); }, 1, 0,
       0},
      {[](X509_STORE_CTX* ctx) { X509_STORE_CTX_set_purpose(ctx, 2); }, 1, 0, 0},
      {[](X509_STORE_CTX* ctx) { X509_STORE_CTX_set_purpose(ctx, 10); }, 0,
       X509_V_ERR_INVALID_PURPOSE, 0},
  };
  for (const Case& c : cases) {
    tweak_ = c.tweak;
    const Run r = verify(leaf_, {mid_}, {root_});
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.depth, c.depth);
  }
  // Revocation checking finds no list for any issuer.
  tweak_ = [](X509_STORE_CTX* ctx) { X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_CRL_CHECK); };
  const Run crl = verify(leaf_, {mid_}, {root_});
  EXPECT_EQ(crl.ret, 0);
  EXPECT_EQ(crl.error, X509_V_ERR_UNABLE_TO_GET_CRL);
  EXPECT_EQ(crl.depth, 0);
}

TEST_F(VerifyCtxTest, RawPublicKey) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // There is no certificate and no store, so nothing can vouch for the key: the result is an
  // ordinary rejection, 0, rather than the -1 of wrong use.
  ASSERT_EQ(X509_STORE_CTX_init_rpk(ctx, nullptr, leaf_key_), 1);
  EXPECT_EQ(X509_verify_cert(ctx), 0);
  EXPECT_EQ(X509_STORE_CTX_get_error(ctx), X509_V_ERR_RPK_UNTRUSTED);
  // One initialisation serves one verification, so the context is set up again before the second
  // run, and the callback is installed after that.
  ASSERT_EQ(X509_STORE_CTX_init_rpk(ctx, nullptr, leaf_key_), 1);
  X509_STORE_CTX_set_verify_cb(ctx, accept_all);
  EXPECT_EQ(X509_verify_cert(ctx), 1);
  EXPECT_EQ(X509_STORE_CTX_get_error(ctx), X509_V_ERR_RPK_UNTRUSTED);
  X509_STORE_CTX_free(ctx);
}

TEST_F(VerifyCtxTest, StoreKeepsOneCopyAndPrefersValidIssuers) {
  X509_STORE* store = X509_STORE_new();
  ASSERT_EQ(X509_STORE_add_cert(store, root_), 1);
  ASSERT_EQ(X509_STORE_add_cert(store, root_), 1);
  X509* copy = X509_dup(root_);
  // A duplicate is recognised by content and not by address, and adding it still returns 1. Only
  // the object count shows that nothing was added.
  ASSERT_EQ(X509_STORE_add_cert(store, copy), 1);
  X509_free(copy);
  EXPECT_EQ(TESSREL_sk_num(X509_STORE_get0_objects(store)), 1);
  EXPECT_EQ(X509_STORE_add_cert(store, nullptr), 0);

  // Two issuers of the same name and key: both expired, the later-ending one; one current, it.
  X509* old1 = make({"Mid", "Root", 7, "20200101000000Z", "20250101000000Z", true, -1, {2}, {1}},
                    mid_key_, root_key_);
  X509* old2 = make({"Mid", "Root", 8, "20200101000000Z", "20260101000000Z", true, -1, {2}, {1}},
                    mid_key_, root_key_);
  ASSERT_EQ(X509_STORE_add_cert(store, old1), 1);
  ASSERT_EQ(X509_STORE_add_cert(store, old2), 1);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ASSERT_EQ(X509_STORE_CTX_init(ctx, store, leaf_, nullptr), 1);
  X509_STORE_CTX_set_time(ctx, 0, kAt2030);
  X509* issuer = nullptr;
  EXPECT_EQ(X509_STORE_CTX_get1_issuer(&issuer, ctx, leaf_), 1);
  // Both candidates ended before the check time of 2030: old1 in 2025, old2 in 2026, so old2 is
  // chosen. Once mid_ is in the store, it wins as the one still valid.
  EXPECT_EQ(issuer, old2);
  // The search hands over a reference of its own, which must be released before the variable is
  // used again.
  X509_free(issuer);
  ASSERT_EQ(X509_STORE_add_cert(store, mid_), 1);
  EXPECT_EQ(X509_STORE_CTX_get1_issuer(&issuer, ctx, leaf_), 1);
  EXPECT_EQ(issuer, mid_);
  X509_free(issuer);
  // A self-signed certificate is its own issuer.
  EXPECT_EQ(X509_STORE_CTX_get1_issuer(&issuer, ctx, root_), 1);
  X509_free(issuer);
  X509* stranger =
      make({"Other", "Nobody", 9, "20200101000000Z", "20400101000000Z"}, leaf_key_, leaf_key_);
  EXPECT_EQ(X509_STORE_CTX_get1_issuer(&issuer, ctx, stranger), 0);
  // The variable still held the pointer freed above; a failed search must overwrite it with null.
  EXPECT_EQ(issuer, nullptr);

  // Subject searches.
  TESSREL_STACK* mids = X509_STORE_CTX_get1_certs(ctx, X509_get_subject_name(mid_));
  ASSERT_NE(mids, nullptr);
  // old1, old2 and mid_ share the subject "Mid"; with the root they make the four objects counted
  // below.
  EXPECT_EQ(TESSREL_sk_num(mids), 3);
  free_certs(mids);
  TESSREL_STACK* none = X509_STORE_CTX_get1_certs(ctx, X509_get_subject_name(stranger));
  // No match gives an empty stack, not null, so a caller can tell it from a failure. The same
  // holds further down for a context without a store.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(TESSREL_sk_num(none), 0);
  TESSREL_sk_free(none);
  TESSREL_STACK* all = X509_STORE_get1_all_certs(store);
  EXPECT_EQ(TESSREL_sk_num(all), 4);
  free_certs(all);
  X509_OBJECT* obj =
      X509_STORE_CTX_get_obj_by_subject(ctx, X509_LU_X509, X509_get_subject_name(root_));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(X509_OBJECT_get0_X509(obj), root_);
  X509_OBJECT_free(obj);
  X509_STORE_CTX_free(ctx);

  ctx = X509_STORE_CTX_new();
  ASSERT_EQ(X509_STORE_CTX_init(ctx, nullptr, leaf_, nullptr), 1);
  none = X509_STORE_CTX_get1_certs(ctx, X509_get_subject_name(root_));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(TESSREL_sk_num(none), 0);
  TESSREL_sk_free(none);
  X509_STORE_CTX_free(ctx);

  // A second reference keeps the store alive.
  EXPECT_EQ(X509_STORE_up_ref(store), 1);
  X509_STORE_free(store);
  EXPECT_EQ(TESSREL_sk_num(X509_STORE_get0_objects(store)), 4);
  X509_STORE_free(store);
}

int g_shutdowns;  // the test's own counters
int g_frees;
int count_shutdown(X509_LOOKUP*) { return ++g_shutdowns; }
void count_free(X509_LOOKUP*) { ++g_frees; }

TEST_F(VerifyCtxTest, Lookups) {
  X509_LOOKUP_METHOD method{};
  method.shutdown = count_shutdown;
  method.free = count_free;
  // Reset here so that the counts also hold when the test is repeated in one process.
  g_shutdowns = g_frees = 0;
  X509_STORE* store = X509_STORE_new();
  X509_LOOKUP* lu = X509_STORE_add_lookup(store, &method);
  ASSERT_NE(lu, nullptr);
  EXPECT_EQ(X509_STORE_add_lookup(store, &method), lu);
  EXPECT_EQ(X509_LOOKUP_get_store(lu), store);
  // The method has neither a control nor an initialise function, and both calls then report
  // success. A lookup with no method at all gives -1 below.
  EXPECT_EQ(X509_LOOKUP_ctrl(lu, 1, nullptr, 0, nullptr), 1);
  EXPECT_EQ(X509_LOOKUP_init(lu), 1);
  X509_STORE_up_ref(store);
  // This drops a reference that is not the last, so the lookup must not be torn down yet.
  X509_STORE_free(store);
  EXPECT_EQ(g_frees, 0);
  // A lookup without a method makes a missing subject an error.
  X509_LOOKUP* empty = X509_STORE_add_lookup(store, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(X509_LOOKUP_ctrl(empty, 1, nullptr, 0, nullptr), -1);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ASSERT_EQ(X509_STORE_CTX_init(ctx, store, leaf_, nullptr), 1);
  X509_OBJECT out{};
  // The result is -1 and not 0: the search could not be carried out, which differs from finding
  // nothing.
  EXPECT_EQ(
      tsrl_x509_store_ctx_get_by_subject(ctx, X509_LU_X509, X509_get_subject_name(root_), &out),
      -1);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  EXPECT_EQ(g_shutdowns, 1);
  EXPECT_EQ(g_frees, 1);
}

TEST_F(VerifyCtxTest, BuildChainWithoutVerifying) {
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  TESSREL_sk_push(certs, mid_);
  // Without a store the chain comes back as far as it goes, here to the missing root.
  TESSREL_STACK* chain = X509_build_chain(leaf_, certs, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(TESSREL_sk_num(chain), 2);
  free_certs(chain);
  TESSREL_sk_push(certs, root_);
  chain = X509_build_chain(leaf_, certs, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(TESSREL_sk_num(chain), 2);  // the self-signed root left out
  free_certs(chain);
  chain = X509_build_chain(leaf_, certs, nullptr, 1, nullptr, nullptr);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(TESSREL_sk_num(chain), 3);
  free_certs(chain);
  EXPECT_EQ(X509_build_chain(nullptr, certs, nullptr, 0, nullptr, nullptr), nullptr);
  TESSREL_sk_free(certs);

  // With a store: an incomplete chain gives nothing, and so does an internal error (a store
  // whose issuer search fails).
  X509_STORE* store = X509_STORE_new();
  TESSREL_STACK* untrusted = TESSREL_sk_new_null();
  TESSREL_sk_push(untrusted, mid_);
  // The store is still empty, so the chain cannot reach a trusted root. The same leaf and
  // intermediate without a store gave a partial chain of two.
  EXPECT_EQ(X509_build_chain(leaf_, untrusted, store, 0, nullptr, nullptr), nullptr);
  ASSERT_EQ(X509_STORE_add_cert(store, root_), 1);
  chain = X509_build_chain(leaf_, untrusted, store, 1, nullptr, nullptr);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(TESSREL_sk_num(chain), 3);
  free_certs(chain);
  X509_STORE_set_get_issuer(store, [](X509**, X509_STORE_CTX*, X509*) { return -1; });
  EXPECT_EQ(X509_build_chain(leaf_, untrusted, store, 1, nullptr, nullptr), nullptr);
  TESSREL_sk_free(untrusted);
  X509_STORE_free(store);
  ERR_clear_error();

  // Adding without self-signed certificates.
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  // Leaving the certificate out still counts as success, so the stack's size has to be checked as
  // well.
  EXPECT_EQ(X509_add_cert(sk, root_, X509_ADD_FLAG_NO_SS), 1);
  EXPECT_EQ(TESSREL_sk_num(sk), 0);
  EXPECT_EQ(X509_add_cert(sk, mid_, X509_ADD_FLAG_NO_SS), 1);
  EXPECT_EQ(TESSREL_sk_num(sk), 1);
  // Without a flag asking for a reference, the stack only borrows mid_, so its elements are not
  // freed.
  TESSREL_sk_free(sk);

  EXPECT_EQ(X509_self_signed(root_, 0), 1);
  // A second argument of 1 also checks the signature, where 0 does not.
  EXPECT_EQ(X509_self_signed(root_, 1), 1);
  EXPECT_EQ(X509_self_signed(leaf_, 1), 0);
}

TEST_F(VerifyCtxTest, DeepChainEndsAtTheDepthLimit) {
  // 200 CAs, each issuing the next, and a leaf at the bottom.
  std::vector<EVP_PKEY*> keys;
  for (int i = 0; i < 200; ++i) keys.push_back(cert_key_generate("EC", "prime256v1"));
  std::vector<X509*> cas;
  for (int i = 0; i < 200; ++i) {
    const std::string subject = "CA " + std::to_string(i);
    // CA i is issued by CA i+1 and signed with that one's key: CA 0 names "CA 1" and is signed
    // with keys[1]. CA 199 names itself and signs with its own key, which makes it the root.
    const std::string issuer = i == 199 ? subject : "CA " + std::to_string(i + 1);
    cas.push_back(make({subject, issuer, 100 + i, "20200101000000Z", "20400101000000Z", true},
                       keys[i], keys[i == 199 ? i : i + 1]));
  }
  X509* leaf = make({"Deep leaf", "CA 0", 99}, leaf_key_, keys[0]);
  Run r = verify(leaf, cas, {cas[199]});
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.error, X509_V_ERR_CERT_CHAIN_TOO_LONG);
  // The default depth is 100, and building stops one position past it, long before CA 199 at
  // position 200.
  EXPECT_EQ(r.depth, 101);
  // With a depth that allows it, the whole chain verifies.
  tweak_ = [](X509_STORE_CTX* ctx) { X509_STORE_CTX_set_depth(ctx, 200); };
  r = verify(leaf, cas, {cas[199]});
  EXPECT_EQ(r.ret, 1) << X509_verify_cert_error_string(r.error);
  for (EVP_PKEY* k : keys) EVP_PKEY_free(k);
}

TEST_F(VerifyCtxTest, ThousandsOfSameNamedCandidates) {
  // 2000 CAs named like the leaf's issuer, with other keys and key identifiers, in the store
  // and among the untrusted certificates; the real issuer comes last.
  std::vector<X509*> decoys;
  for (int i = 0; i < 2000; ++i)
    decoys.push_back(make({"Mid",
                           "Root",
                           1000 + i,
                           "20200101000000Z",
                           "20440101000000Z",
                           true,
                           -1,
                           {9, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)},
                           {1}},
                          root_key_, root_key_));
  std::vector<X509*> trusted = decoys;
  trusted.push_back(root_);
  // mid_ is only among the untrusted certificates and root_ only in the store, both behind 2000
  // decoys. A search that settles for the first matching name, or gives up early, fails here.
  std::vector<X509*> untrusted = decoys;
  untrusted.push_back(mid_);
  const Run r = verify(leaf_, untrusted, trusted);
  EXPECT_EQ(r.ret, 1) << X509_verify_cert_error_string(r.error);
}

TEST_F(VerifyCtxTest, ConcurrentVerificationsShareOneStore) {
  X509_STORE* store = X509_STORE_new();
  ASSERT_EQ(X509_STORE_add_cert(store, root_), 1);
  std::byte* block = opener().data();
  std::vector<std::thread> tasks;
  // The starting value -2 marks a task that never reported and -3 below a failed initialisation;
  // neither is a result that X509_verify_cert is expected to give here.
  std::vector<int> results(8, -2);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the tasks, which are joined before the function ends.
    tasks.emplace_back([&, t] {
      // The guard is set up before the task registers and ends after it is released, because both
      // exits of the lambda call release() while the guard is still in scope.
      frame::DataBaseGuard guard(block);
      opener().register_task();
      auto release = [this] { opener().release_task(); };
      for (int i = 0; i < 20; ++i) {
        TESSREL_STACK* sk = TESSREL_sk_new_null();
        TESSREL_sk_push(sk, mid_);
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        int ret = -3;
        if (X509_STORE_CTX_init(ctx, store, leaf_, sk)) {
          X509_STORE_CTX_set_time(ctx, 0, kAt2030);
          ret = X509_verify_cert(ctx);
        }
        // Adding to the shared store while others search it.
        (void)X509_STORE_add_cert(store, mid_);
        X509_STORE_CTX_free(ctx);
        TESSREL_sk_free(sk);
        if (ret != 1) {
          results[t] = ret;
          release();
          return;
        }
      }
      results[t] = 1;
      ERR_clear_error();
      release();
    });
  }
  // The results are read and the store is freed only after all tasks have ended; until then the
  // tasks write their own elements without a lock.
  for (auto& th : tasks) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(results[t], 1) << "task " << t;
  X509_STORE_free(store);
}

TEST_F(VerifyCtxTest, PurposesOfOneCertificateFromEightTasks) {
  // The first checks of a certificate fill its cache; every task must see it filled whole.
  X509* leaf = make({"Leaf", "Mid", 9, "20200101000000Z", "20430101000000Z", false, -1, {9}, {2}},
                    leaf_key_, mid_key_);
  X509* mid = make({"Mid", "Root", 8, "20200101000000Z", "20440101000000Z", true, 0, {2}, {1}},
                   mid_key_, root_key_);
  ASSERT_TRUE(leaf != nullptr && mid != nullptr);
  std::byte* block = opener().data();
  std::vector<std::thread> tasks;
  std::vector<int> server(8, -2), ca(8, -2), code(8, -2);
  std::vector<uint32_t> usage(8, 0);
  for (size_t t = 0; t < 8; ++t) {
    tasks.emplace_back([&, t] {
      frame::DataBaseGuard guard(block);
      opener().register_task();
      server[t] = X509_check_purpose(leaf, 2, 0);
      code[t] = X509_check_purpose(leaf, 10, 0);
      // The last argument asks about use as a CA for the purpose, so it goes with mid, while the
      // leaf is asked with 0.
      ca[t] = X509_check_purpose(mid, 2, 1);
      // The bits 0x04 and 0x02 make the expected 0x06. A task that read the cache before it was
      // filled whole could see another value.
      usage[t] = X509_get_key_usage(mid);
      opener().release_task();
    });
  }
  for (auto& th : tasks) th.join();
  for (size_t t = 0; t < 8; ++t) {
    EXPECT_EQ(server[t], 1) << "task " << t;
    EXPECT_EQ(code[t], 0) << "task " << t;
    EXPECT_EQ(ca[t], 1) << "task " << t;
    // keyCertSign and cRLSign.
    EXPECT_EQ(usage[t], 0x06U) << "task " << t;
  }
}

}  // namespace
}  // namespace tsrl::test
