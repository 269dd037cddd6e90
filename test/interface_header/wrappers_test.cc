// The calls by name that the interface headers make over slots of another form: a slot of
// another name, an argument-record pair, a by-pointer adapter, a 32-bit time slot, or a macro of
// the usual form. Each is called as a program calls it and must give the function's own result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "support/opener_fixture.h"

// Points one file-wide pointer at the interface an opener supplies, so that the library names used
// in the tests become calls through that interface. The fixture registers the running task before
// a test body and releases it afterwards, and the calls in between rely on that registration.
// Calls that take a time by value are rows of a table: a row builds its own objects, makes the
// call and reports outcome and leftover state as text, which one test compares for times inside
// and outside the signed 32-bit range. The remaining tests build real objects and read back what
// the arguments produced, with inputs chosen so that a swapped or lost argument shows.
#define TESSREL_INTERFACE_POINTER g_wrapped
// Null until SetUp runs, so no wrapped call may be made during static initialization; the table of
// calls further down holds only function pointers and text for that moment.
static struct TessrelIFace* g_wrapped = nullptr;
#include "tessrel/interface_calls.h"

namespace {

class InterfaceWrappers : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but googletest still runs TearDown.
  void SetUp() override {
    g_wrapped = reinterpret_cast<TessrelIFace*>(opener_.main());
    // The tag list may be local, but the errno variable whose address it carries is a fixture
    // member, because it has to outlive the registration.
    const TessrelTagItem tags[] = {
        {TESSREL_TAG_ERRNO_PTR, reinterpret_cast<uintptr_t>(&task_errno_)},
        {TESSREL_TAG_DONE, 0},
    };
    ASSERT_EQ(g_wrapped->task_register(g_wrapped, tags), 0u);
  }
  void TearDown() override {
    // Emptying the error queue is itself a call through the interface, so it comes before the task
    // is released.
    ERR_clear_error();
    EXPECT_EQ(g_wrapped->task_release(g_wrapped), 0u);
  }

 private:
  // Destroyed after TearDown has returned, so the interface is still there for the release call.
  tsrl::test::Opener opener_;
  int32_t task_errno_ = 0;
};

// The constructors return a whole structure by value; the fields are checked one by one to show
// that the record arrived complete.
TEST_F(InterfaceWrappers, ParameterConstructorsReturnTheirRecord) {
  int i = 0;
  int64_t wide = 0;
  char text[8] = "abc";
  const TSRL_PARAM a = TSRL_PARAM_construct_int("i", &i);
  EXPECT_STREQ(a.key, "i");
  EXPECT_EQ(a.data_type, uint32_t{TSRL_PARAM_INTEGER});
  // The record refers to the caller's variable and holds no copy, so the variable has to live as
  // long as the record is used.
  EXPECT_EQ(a.data, &i);
  EXPECT_EQ(a.data_size, sizeof i);
  EXPECT_EQ(a.return_size, TSRL_PARAM_UNMODIFIED);
  EXPECT_EQ(TSRL_PARAM_construct_int64("w", &wide).data_size, 8u);
  // A string's size 0 is the length of the string in the buffer.
  const TSRL_PARAM s = TSRL_PARAM_construct_utf8_string("s", text, 0);
  EXPECT_EQ(s.data_type, uint32_t{TSRL_PARAM_UTF8_STRING});
  // "abc" in an 8-byte buffer counts as 3: neither the terminator nor the rest of the buffer is
  // included.
  EXPECT_EQ(s.data_size, 3u);
  const TSRL_PARAM end = TSRL_PARAM_construct_end();
  // A null key is what marks the end of a parameter list.
  EXPECT_EQ(end.key, nullptr);
  EXPECT_EQ(end.data, nullptr);
  EXPECT_EQ(end.data_size, 0u);
}

TEST_F(InterfaceWrappers, TimeParametersHoldTheCallersTime) {
  // The record points at the caller's time_t, whatever its width: a value set through it fills
  // the whole variable and reads back, negative ones included.
  for (const time_t value : {time_t{5}, time_t{-86400}, time_t{2147483647}}) {
    // Starts with every bit set so that a partial write shows: with a 64-bit time_t, storing 5 in
    // only four of the bytes would leave ones in the others and t would differ from 5.
    time_t t = -1;
    TSRL_PARAM p[2] = {TSRL_PARAM_construct_time_t("t", &t), TSRL_PARAM_construct_end()};
    ASSERT_EQ(TSRL_PARAM_set_time_t(&p[0], value), 1);
    EXPECT_EQ(t, value);
    time_t back = 0;
    ASSERT_EQ(TSRL_PARAM_get_time_t(&p[0], &back), 1);
    EXPECT_EQ(back, value);
  }
  // A failed read leaves the caller's time alone.
  char text[] = "x";
  const TSRL_PARAM s = TSRL_PARAM_construct_utf8_string("s", text, 0);
  time_t untouched = 77;
  // The record holds a string, so reading it as a time has to fail, and the 77 has to survive.
  EXPECT_EQ(TSRL_PARAM_get_time_t(&s, &untouched), 0);
  EXPECT_EQ(untouched, 77);
}

TEST_F(InterfaceWrappers, TimesByAddressCrossAs32BitCounts) {
  // 2000-02-29 00:00:00 UTC.
  const time_t leap_day = 951782400;
  struct tm tm {};
  // The call hands back the caller's own structure, not storage of the library.
  ASSERT_EQ(TESSREL_gmtime(&leap_day, &tm), &tm);
  // tm_year counts from 1900 and tm_mon from 0, so February 2000 reads as 100 and 1.
  EXPECT_EQ(tm.tm_year, 100);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_mday, 29);
  ASN1_TIME* s = ASN1_TIME_new();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ASN1_TIME_set_string(s, "20000229000000Z"), 1);
  time_t later = leap_day + 1;
  time_t earlier = leap_day - 1;
  // s lies before the later time, giving -1, and after the earlier one, giving 1. The value 0 is
  // kept for failure, as the out-of-range case below expects, so equality is not tested with this
  // call.
  EXPECT_EQ(X509_cmp_time(s, &later), -1);
  EXPECT_EQ(X509_cmp_time(s, &earlier), 1);
  time_t epoch = 0;
  // One day and 60 seconds from the epoch: 86400 + 60 = 86460. The call returns the object it was
  // given.
  ASSERT_EQ(X509_time_adj_ex(s, 1, 60, &epoch), s);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(s, 86460), 0);
  time_t base = leap_day;
  // The offset is negative here, so s moves to one minute before the leap day.
  ASSERT_EQ(X509_time_adj(s, -60, &base), s);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(s, leap_day - 60), 0);
  // Times before 1970 are the count's too, down to its lowest: 1969-12-31 and 1901-12-13
  // 20:45:52 UTC.
  const time_t eve = -86400;
  ASSERT_EQ(TESSREL_gmtime(&eve, &tm), &tm);
  EXPECT_EQ(tm.tm_year, 69);
  EXPECT_EQ(tm.tm_mon, 11);
  EXPECT_EQ(tm.tm_mday, 31);
  // The smallest value the signed 32-bit count can hold, -2147483648; it must still pass.
  const time_t lowest = INT32_MIN;
  ASSERT_EQ(TESSREL_gmtime(&lowest, &tm), &tm);
  EXPECT_EQ(tm.tm_year, 1);
  EXPECT_EQ(tm.tm_mon, 11);
  EXPECT_EQ(tm.tm_mday, 13);
  // The time of day is compared as one number: 72000 + 2700 + 52 = 74752 seconds.
  EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 20 * 3600 + 45 * 60 + 52);
  time_t before = eve;
  // No days and 60 seconds added to -86400 give -86340.
  ASSERT_EQ(X509_time_adj_ex(s, 0, 60, &before), s);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(s, eve + 60), 0);
  before = eve - 60;
  ASSERT_EQ(X509_time_adj(s, 0, &before), s);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(s, eve - 60), 0);
  // s now stands at eve - 60, so these two are its neighbours one second to either side, testing
  // the comparison below zero.
  time_t earlier_still = eve - 61;
  time_t later_still = eve - 59;
  EXPECT_EQ(X509_cmp_time(s, &earlier_still), 1);
  EXPECT_EQ(X509_cmp_time(s, &later_still), -1);
  // Checked before the deliberate failures below, which do leave errors.
  EXPECT_EQ(ERR_peek_error(), 0ul);
  // Where time_t is itself 32 bits wide no value lies outside the count, so there is nothing to
  // refuse.
  if constexpr (sizeof(time_t) > sizeof(TessrelTime32)) {
    // A time the platform's count cannot hold fails with the reason, before the slot.
    time_t below = time_t{INT32_MIN} - 1;
    EXPECT_EQ(TESSREL_gmtime(&below, &tm), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_ILLEGAL_TIME_VALUE);
    // 2 to the power 40, far above the largest count of 2147483647.
    time_t far = time_t{1} << 40;
    // 0 is the comparison's failure result, distinct from -1 and 1.
    EXPECT_EQ(X509_cmp_time(s, &far), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_ILLEGAL_TIME_VALUE);
    EXPECT_EQ(X509_time_adj(s, 0, &far), nullptr);
    EXPECT_EQ(TESSREL_gmtime(&far, &tm), nullptr);
    ERR_clear_error();
  }
  ASN1_TIME_free(s);
}

// Uses the stored length instead of relying on a terminator.
std::string text(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

// A call with a time by value, on objects of its own: what it gave and what it left, as text.
struct TimeByValue {
  const char* name;
  // A plain function pointer, so the table's outer lambdas capture nothing; the time reaches the
  // inner ones by capture.
  std::string (*call)(time_t t);
  const char* in_range;  // the result for kInRange
  const char* refused;   // the result for a time the 32-bit count cannot carry
};

// 2026-01-01 00:00:00 UTC; a session that expired an hour earlier, and a time set before.
constexpr int64_t kInRange = 1767225600;
// With the 300-second timeout given to the session it ends at 1767222300, which is 3300 seconds
// before kInRange.
constexpr time_t kSessionTime = 1767225600 - 3600;
// Preset before the call under test, so that a refused call can be seen to have left the old value
// in place.
constexpr time_t kBefore = 951782400;  // 2000-02-29 00:00:00 UTC

// Makes a value, presets it with old_text and runs the call on it. The result has a prefix for
// what came back, "null " for failure, nothing for the same object, "other " for a different one,
// followed by the text the object now holds. A refused call therefore reads "null
// 20000229000000Z", proving both the failure and the unchanged value.
template <class New, class Set, class Call>
std::string on_time_value(New make, Set preset, const char* old_text, Call call) {
  ASN1_STRING* s = make();
  // Stays if the object cannot be made or preset, and matches no expected text in the table.
  std::string out = "no value";
  if (s != nullptr && preset(s, old_text) == 1) {
    ASN1_STRING* r = call(s);
    out = (r == nullptr ? "null " : r == s ? "" : "other ") + text(s);
  }
  ASN1_STRING_free(s);
  return out;
}

// Each name below is called with its argument list, so that it goes through the interface.
template <class Call>
std::string on_asn1_time(Call call) {
  return on_time_value([] { return ASN1_TIME_new(); },
                       [](ASN1_STRING* s, const char* v) { return ASN1_TIME_set_string(s, v); },
                       "20000229000000Z", call);
}
template <class Call>
std::string on_utctime(Call call) {
  // The same leap day as for the other types, but UTCTime writes the year with two digits, 00 for
  // 2000.
  return on_time_value([] { return ASN1_UTCTIME_new(); },
                       [](ASN1_STRING* s, const char* v) { return ASN1_UTCTIME_set_string(s, v); },
                       "000229000000Z", call);
}
template <class Call>
std::string on_generalizedtime(Call call) {
  return on_time_value(
      [] { return ASN1_GENERALIZEDTIME_new(); },
      [](ASN1_STRING* s, const char* v) { return ASN1_GENERALIZEDTIME_set_string(s, v); },
      "20000229000000Z", call);
}

// Gives the comparison's result as text, for a value fixed at kInRange's moment. The 9 reports a
// failed setup and cannot be mistaken for the expected 0 or -2.
template <class Cmp>
std::string compared(Cmp cmp) {
  ASN1_STRING* s = ASN1_UTCTIME_new();
  const int r = s != nullptr && ASN1_UTCTIME_set_string(s, "260101000000Z") == 1 ? cmp(s) : 9;
  ASN1_STRING_free(s);
  return std::to_string(r);
}

// The check time a verification runs at and whether it is in use, after setting kBefore and
// then the time given.
std::string verify_time(const X509_VERIFY_PARAM* p) {
  // The flag is reported beside the time because the number alone does not tell whether a
  // verification would use it.
  return std::to_string(X509_VERIFY_PARAM_get_time(p)) +
         ((X509_VERIFY_PARAM_get_flags(p) & X509_V_FLAG_USE_CHECK_TIME) ? " used" : " unused");
}

// Caches one expired session, flushes at t and reports how many remain: 0 when the flush ran with
// the time in range, 1 when it was refused.
std::string session_cache_after_flush(time_t t) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  SSL_SESSION* s = SSL_SESSION_new();
  static const unsigned char kId[4] = {1, 2, 3, 4};
  std::string out = "no session";
  // The steps run left to right and stop at the first failure, leaving "no session", which matches
  // neither expected result.
  if (ctx != nullptr && s != nullptr && SSL_SESSION_set1_id(s, kId, sizeof kId) == 1 &&
      SSL_SESSION_set_time_ex(s, kSessionTime) == kSessionTime &&
      SSL_SESSION_set_timeout(s, 300) != 0 && SSL_CTX_add_session(ctx, s) == 1) {
    SSL_CTX_flush_sessions_ex(ctx, t);
    out = std::to_string(SSL_CTX_sess_number(ctx)) + " cached";
  }
  // The cache holds a reference of its own, so the one from SSL_SESSION_new is still to be
  // released here.
  SSL_SESSION_free(s);
  SSL_CTX_free(ctx);
  return out;
}

// Each row gives the name for the trace, the call, and the texts expected for kInRange and for a
// refused time.
const TimeByValue kTimesByValue[] = {
    {"ASN1_TIME_set",
     [](time_t t) { return on_asn1_time([t](ASN1_STRING* s) { return ASN1_TIME_set(s, t); }); },
     "260101000000Z", "null 20000229000000Z"},
    {"ASN1_TIME_adj",
     [](time_t t) {
       // One day and 60 seconds on top of the given time: 2026-01-01 00:00:00 becomes 2026-01-02
       // 00:01:00. Distinct offsets would expose swapped arguments.
       return on_asn1_time([t](ASN1_STRING* s) { return ASN1_TIME_adj(s, t, 1, 60); });
     },
     "260102000100Z", "null 20000229000000Z"},
    {"ASN1_UTCTIME_set",
     [](time_t t) { return on_utctime([t](ASN1_STRING* s) { return ASN1_UTCTIME_set(s, t); }); },
     "260101000000Z", "null 000229000000Z"},
    {"ASN1_UTCTIME_adj",
     [](time_t t) {
       return on_utctime([t](ASN1_STRING* s) { return ASN1_UTCTIME_adj(s, t, 1, 60); });
     },
     "260102000100Z", "null 000229000000Z"},
    {"ASN1_GENERALIZEDTIME_set",
     [](time_t t) {
       return on_generalizedtime([t](ASN1_STRING* s) { return ASN1_GENERALIZEDTIME_set(s, t); });
     },
     "20260101000000Z", "null 20000229000000Z"},
    {"ASN1_GENERALIZEDTIME_adj",
     [](time_t t) {
       return on_generalizedtime(
           [t](ASN1_STRING* s) { return ASN1_GENERALIZEDTIME_adj(s, t, 1, 60); });
     },
     "20260102000100Z", "null 20000229000000Z"},
    // The value is 2026-01-01: equal to the time in range; -2 is the comparison's failure.
    {"ASN1_TIME_cmp_time_t",
     [](time_t t) { return compared([t](ASN1_STRING* s) { return ASN1_TIME_cmp_time_t(s, t); }); },
     "0", "-2"},
    {"ASN1_UTCTIME_cmp_time_t",
     [](time_t t) {
       return compared([t](ASN1_STRING* s) { return ASN1_UTCTIME_cmp_time_t(s, t); });
     },
     "0", "-2"},
    {"X509_VERIFY_PARAM_set_time",
     [](time_t t) {
       X509_VERIFY_PARAM* p = X509_VERIFY_PARAM_new();
       if (p == nullptr) return std::string("no record");
       X509_VERIFY_PARAM_set_time(p, kBefore);
       // If this second setting is refused, the first one remains, flag included, which is why the
       // refused text also ends in "used".
       X509_VERIFY_PARAM_set_time(p, t);
       std::string out = verify_time(p);
       X509_VERIFY_PARAM_free(p);
       return out;
     },
     "1767225600 used", "951782400 used"},
    {"X509_STORE_CTX_set_time",
     [](time_t t) {
       X509_STORE* store = X509_STORE_new();
       X509_STORE_CTX* ctx = X509_STORE_CTX_new();
       std::string out = "no context";
       // No certificate or chain is needed, since the context is only asked for its parameters and
       // no verification runs.
       if (store != nullptr && ctx != nullptr &&
           X509_STORE_CTX_init(ctx, store, nullptr, nullptr) == 1) {
         X509_STORE_CTX_set_time(ctx, 0, kBefore);
         X509_STORE_CTX_set_time(ctx, 0, t);
         // The parameters belong to the context, so they are turned into text before it is freed.
         out = verify_time(X509_STORE_CTX_get0_param(ctx));
       }
       // The context was set up over the store and goes first.
       X509_STORE_CTX_free(ctx);
       X509_STORE_free(store);
       return out;
     },
     "1767225600 used", "951782400 used"},
    // A deadline in the past times out at once, without waiting on the descriptor.
    {"BIO_socket_wait", [](time_t t) { return std::to_string(BIO_socket_wait(0, 1, t)); }, "0",
     "-1"},
    {"BIO_wait",
     [](time_t t) {
       BIO* b = BIO_new(BIO_s_mem());
       // 9 marks a BIO that could not be made, apart from the expected 0 and -1.
       const int r = b != nullptr ? BIO_wait(b, t, 10) : 9;
       BIO_free(b);
       return std::to_string(r);
     },
     "0", "-1"},
    {"TSRL_PARAM_BLD_push_time_t",
     [](time_t t) {
       TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
       const int r = bld != nullptr ? TSRL_PARAM_BLD_push_time_t(bld, "t", t) : 9;
       // The list is built even after a refused push: finding no "t" in it shows that the refusal
       // added nothing to the builder.
       TSRL_PARAM* params = bld != nullptr ? TSRL_PARAM_BLD_to_param(bld) : nullptr;
       const TSRL_PARAM* p = params != nullptr ? TSRL_PARAM_locate(params, "t") : nullptr;
       // Read back as 32 bits, which kInRange fits: 1767225600 is below 2147483647.
       int32_t v = 0;
       std::string out =
           std::to_string(r) + (p == nullptr                       ? " none"
                                : TSRL_PARAM_get_int32(p, &v) == 1 ? " " + std::to_string(v)
                                                                   : " unreadable");
       TSRL_PARAM_free(params);
       TSRL_PARAM_BLD_free(bld);
       return out;
     },
     "1 1767225600", "0 none"},
    {"TSRL_PARAM_set_time_t",
     [](time_t t) {
       time_t held = kBefore;
       // The record points at held, so printing held afterwards shows what the setter really
       // stored.
       TSRL_PARAM p = TSRL_PARAM_construct_time_t("t", &held);
       const int r = TSRL_PARAM_set_time_t(&p, t);
       return std::to_string(r) + " " + std::to_string(held);
     },
     "1 1767225600", "0 951782400"},
    // The setter gives the time back; the getter reads what the session holds.
    {"SSL_SESSION_set_time_ex",
     [](time_t t) {
       SSL_SESSION* s = SSL_SESSION_new();
       if (s == nullptr || SSL_SESSION_set_time_ex(s, kBefore) != kBefore) return std::string("no");
       // A refused time comes back as 0, and the getter then still reports kBefore.
       const time_t r = SSL_SESSION_set_time_ex(s, t);
       std::string out = std::to_string(r) + " " + std::to_string(SSL_SESSION_get_time_ex(s));
       SSL_SESSION_free(s);
       return out;
     },
     "1767225600 1767225600", "0 951782400"},
    // The session expired before the time in range; a refused flush leaves it cached.
    {"SSL_CTX_flush_sessions_ex", session_cache_after_flush, "0 cached", "1 cached"},
};

TEST_F(InterfaceWrappers, TimesByValueOutsideTheCountFailAndChangeNothing) {
  // 2100-01-01 and 1900-01-01 00:00:00 UTC, beyond the signed 32-bit count either way.
  constexpr int64_t kOutside[] = {4102444800, -2208988800};
  for (const TimeByValue& c : kTimesByValue) {
    SCOPED_TRACE(c.name);
    // Clears errors left by the row before, so the reason read next can only come from this call.
    ERR_clear_error();
    EXPECT_EQ(c.call(static_cast<time_t>(kInRange)), c.in_range);
    // Rules out only the range refusal; a call may leave some other error, such as one for a
    // timeout.
    EXPECT_NE(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_ILLEGAL_TIME_VALUE);
    if constexpr (sizeof(time_t) > sizeof(TessrelTime32)) {
      for (const int64_t t : kOutside) {
        SCOPED_TRACE(t);
        ERR_clear_error();
        EXPECT_EQ(c.call(static_cast<time_t>(t)), c.refused);
        const unsigned long e = ERR_peek_last_error();
        // The range error is filed under ASN1 even when the function called belongs to another
        // library, such as the session or BIO calls.
        EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_ASN1);
        EXPECT_EQ(ERR_GET_REASON(e), ASN1_R_ILLEGAL_TIME_VALUE);
      }
    }
  }
  ERR_clear_error();
}

TEST_F(InterfaceWrappers, ScryptRunsThroughItsArgumentRecord) {
  // RFC 7914 section 12, the second vector: the salt length travels in the record.
  static const unsigned char kExpected[64] = {
      0xfd, 0xba, 0xbe, 0x1c, 0x9d, 0x34, 0x72, 0x00, 0x78, 0x56, 0xe7, 0x19, 0x0d,
      0x01, 0xe9, 0xfe, 0x7c, 0x6a, 0xd7, 0xcb, 0xc8, 0x23, 0x78, 0x30, 0xe7, 0x73,
      0x76, 0x63, 0x4b, 0x37, 0x31, 0x62, 0x2e, 0xaf, 0x30, 0xd9, 0x2e, 0x22, 0xa3,
      0x88, 0x6f, 0xf1, 0x09, 0x27, 0x9d, 0x98, 0x30, 0xda, 0xc7, 0x27, 0xaf, 0xb9,
      0x4a, 0x83, 0xee, 0x6d, 0x83, 0x60, 0xcb, 0xdf, 0xa2, 0xcc, 0x06, 0x40};
  // Zeroed, so a call that reported success without writing the key would fail the comparison.
  unsigned char key[64] = {};
  // Four bytes of salt, passed without the terminator; the length argument alone says where it
  // ends.
  const auto* salt = reinterpret_cast<const unsigned char*>("NaCl");
  ASSERT_EQ(
      EVP_PBE_scrypt_ex("password", 8, salt, 4, 1024, 8, 16, 0, key, sizeof key, nullptr, nullptr),
      1);
  EXPECT_EQ(std::memcmp(key, kExpected, sizeof key), 0);
}

TEST_F(InterfaceWrappers, PairsFailAsTheirFunctions) {
  // No key, no certificate and no further certificates: the builder's own refusal.
  EXPECT_EQ(PKCS12_create_ex2("pass", "name", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr,
                              nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_NE(ERR_peek_last_error(), 0ul);
}

// The iteration count of a password-based algorithm of the PKCS#12 family (PBEParameter of
// RFC 7292 appendix C), or -1.
long pbe_iterations(const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&obj, &type, &value, alg);
  // The value may be read as an ASN1_STRING only once the type is known to be a sequence.
  if (type != V_ASN1_SEQUENCE) return -1;
  const auto* seq = static_cast<const ASN1_STRING*>(value);
  // Decoding advances the pointer it is given, so it works on this local one.
  const unsigned char* p = ASN1_STRING_get0_data(seq);
  PBEPARAM* pbe = d2i_PBEPARAM(nullptr, &p, ASN1_STRING_length(seq));
  const long iter = pbe != nullptr ? ASN1_INTEGER_get(pbe->iter) : -1;
  PBEPARAM_free(pbe);
  return iter;
}

TEST_F(InterfaceWrappers, Pkcs12CountsTravelInTheirPlaces) {
  // A real key is needed: its encrypted form carries the first of the two iteration counts.
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr);
  ASSERT_NE(kctx, nullptr);
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(kctx), 1);
  ASSERT_EQ(EVP_PKEY_generate(kctx, &key), 1);
  EVP_PKEY_CTX_free(kctx);
  // Two counts that differ: the key's encryption takes 2001 rounds, the MAC 1003.
  PKCS12* p12 = PKCS12_create_ex2("pass", "name", key, nullptr, nullptr, NID_PBE_SHA1_3DES, -1,
                                  2001, 1003, 0, nullptr, nullptr, nullptr, nullptr);
  // The structure holds the key in encoded, encrypted form, so the key object is no longer needed.
  EVP_PKEY_free(key);
  ASSERT_NE(p12, nullptr);
  const ASN1_INTEGER* mac_iter = nullptr;
  // mac_iter points into p12 and is valid only while p12 lives.
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &mac_iter, p12);
  ASSERT_NE(mac_iter, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(mac_iter), 1003);
  TESSREL_STACK* safes = PKCS12_unpack_authsafes(p12);
  ASSERT_NE(safes, nullptr);
  // With no certificates given, the key's safe is the only one, and it holds a single bag.
  ASSERT_EQ(TESSREL_sk_num(safes), 1);
  TESSREL_STACK* bags = PKCS12_unpack_p7data(static_cast<PKCS7*>(TESSREL_sk_value(safes, 0)));
  ASSERT_NE(bags, nullptr);
  ASSERT_EQ(TESSREL_sk_num(bags), 1);
  const auto* bag = static_cast<const PKCS12_SAFEBAG*>(TESSREL_sk_value(bags, 0));
  ASSERT_EQ(PKCS12_SAFEBAG_get_nid(bag), NID_pkcs8ShroudedKeyBag);
  const X509_ALGOR* alg = nullptr;
  // alg is borrowed from the bag, so the stacks are freed only after the count has been read.
  X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
  EXPECT_EQ(pbe_iterations(alg), 2001);
  // Frees the elements along with the stack; the lambda supplies the cast from void pointer that
  // the typed free function needs.
  TESSREL_sk_pop_free(bags, [](void* b) { PKCS12_SAFEBAG_free(static_cast<PKCS12_SAFEBAG*>(b)); });
  TESSREL_sk_pop_free(safes, [](void* p7) { PKCS7_free(static_cast<PKCS7*>(p7)); });
  PKCS12_free(p12);
}

TEST_F(InterfaceWrappers, HpkeSuitesTravelByValue) {
  // RFC 9180 section 7: DHKEM(X25519, HKDF-SHA256) encapsulates 32 bytes; AES-128-GCM adds a
  // 16-byte tag.
  const TSRL_HPKE_SUITE suite = {TSRL_HPKE_KEM_ID_X25519, TSRL_HPKE_KDF_ID_HKDF_SHA256,
                                 TSRL_HPKE_AEAD_ID_AES_GCM_128};
  EXPECT_EQ(TSRL_HPKE_suite_check(suite), 1);
  EXPECT_EQ(TSRL_HPKE_get_public_encap_size(suite), 32u);
  // 10 bytes of plaintext plus the 16-byte tag.
  EXPECT_EQ(TSRL_HPKE_get_ciphertext_size(suite, 10), 26u);
  EXPECT_EQ(TSRL_HPKE_get_recommended_ikmelen(suite), 32u);
  TSRL_HPKE_SUITE unknown = suite;
  // An identifier the suite check must reject; the other two fields stay valid, so the KEM alone
  // decides.
  unknown.kem_id = 0x7777;
  EXPECT_EQ(TSRL_HPKE_suite_check(unknown), 0);
  ERR_clear_error();
  // Here the suite travels by value among other arguments, with a mode before it and a role after
  // it.
  TSRL_HPKE_CTX* ctx =
      TSRL_HPKE_CTX_new(TSRL_HPKE_MODE_BASE, suite, TSRL_HPKE_ROLE_SENDER, nullptr, nullptr);
  EXPECT_NE(ctx, nullptr);
  TSRL_HPKE_CTX_free(ctx);
}

// Returns null if the file cannot be opened or parsed; otherwise the caller owns the certificate.
X509* read_cert(const char* file) {
  BIO* in =
      BIO_new_file((std::string(TESSREL_SOURCE_DIR) + "/test/ssl_cert/data/" + file).c_str(), "r");
  X509* x = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return x;
}

TEST_F(InterfaceWrappers, PeerCaNamesAreThePeers) {
  // The server asks for a client certificate naming its CA, the client names another in its
  // hello: each side's peer list is the other's, not its own.
  X509* root = read_cert("root.pem");
  X509* inter = read_cert("inter.pem");
  ASSERT_TRUE(root != nullptr && inter != nullptr);
  const std::string dir = std::string(TESSREL_SOURCE_DIR) + "/test/ssl_cert/data/";
  SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
  ASSERT_TRUE(sctx != nullptr && cctx != nullptr);
  ASSERT_EQ(SSL_CTX_use_certificate_file(sctx, (dir + "rsa.pem").c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(sctx, (dir + "rsa.key").c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(SSL_CTX_add1_to_CA_list(sctx, root), 1);
  // Asks for a client certificate without insisting on one, so the handshake completes although
  // the client has none.
  SSL_CTX_set_verify(sctx, SSL_VERIFY_PEER, nullptr);
  ASSERT_EQ(SSL_CTX_add1_to_CA_list(cctx, inter), 1);
  SSL* server = SSL_new(sctx);
  SSL* client = SSL_new(cctx);
  BIO* sbio = nullptr;
  BIO* cbio = nullptr;
  ASSERT_TRUE(server != nullptr && client != nullptr);
  ASSERT_EQ(BIO_new_bio_pair(&sbio, 0, &cbio, 0), 1);
  // One BIO serves for both reading and writing, and the connection takes it over; SSL_free later
  // releases it.
  SSL_set_bio(server, sbio, sbio);
  SSL_set_bio(client, cbio, cbio);
  SSL_set_accept_state(server);
  SSL_set_connect_state(client);
  int done_client = 0;
  int done_server = 0;
  // Both ends run in one thread, so they take turns: a side that waits for the other's data
  // returns something other than 1 and is tried again next round. The limit of 50 ends a handshake
  // that makes no progress.
  for (int round = 0; round < 50 && (done_client != 1 || done_server != 1); ++round) {
    if (done_client != 1) done_client = SSL_do_handshake(client);
    if (done_server != 1) done_server = SSL_do_handshake(server);
  }
  ASSERT_EQ(done_client, 1);
  ASSERT_EQ(done_server, 1);
  // True only for a list of exactly one name equal to the certificate's subject, so an extra name
  // fails as well.
  auto only_name = [](const TESSREL_STACK* names, const X509* x) {
    return names != nullptr && TESSREL_sk_num(names) == 1 &&
           X509_NAME_cmp(static_cast<const X509_NAME*>(TESSREL_sk_value(names, 0)),
                         X509_get_subject_name(x)) == 0;
  };
  EXPECT_TRUE(only_name(SSL_get0_peer_ca_names(client), root));
  EXPECT_TRUE(only_name(SSL_get0_peer_ca_names(server), inter));
  // The client's own list still names the intermediate, while its peer list above names the root:
  // the two calls must not reach the same data.
  EXPECT_TRUE(only_name(SSL_get0_ca_names(client), inter));
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(cctx);
  SSL_CTX_free(sctx);
  X509_free(inter);
  X509_free(root);
}

TEST_F(InterfaceWrappers, OtherNamesReachTheirSlots) {
  // A slot listed under another member name.
  ASN1_PCTX* pctx = ASN1_PCTX_new();
  ASSERT_NE(pctx, nullptr);
  // The two flag values differ, so a mix-up between the name and string slots would show in the
  // getters.
  ASN1_PCTX_set_name_flags(pctx, 0x15);
  ASN1_PCTX_set_string_flags(pctx, 0x2a);
  EXPECT_EQ(ASN1_PCTX_get_name_flags(pctx), 0x15ul);
  EXPECT_EQ(ASN1_PCTX_get_string_flags(pctx), 0x2aul);
  ASN1_PCTX_free(pctx);
  ASSERT_NE(EVP_null_cipher(), nullptr);
  EXPECT_EQ(EVP_CIPHER_get_nid(EVP_null_cipher()), NID_undef);
  // The same function as another's slot.
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  TESSREL_STACK* names = TESSREL_sk_new_null();
  ASSERT_NE(names, nullptr);
  // Hands the stack over to the context, so SSL_CTX_free releases it and the test does not.
  SSL_CTX_set0_ca_names(ctx, names);
  EXPECT_EQ(SSL_CTX_get0_ca_names(ctx), names);
  // Both getters must give the very same pointer.
  EXPECT_EQ(SSL_CTX_get0_CA_list(ctx), names);
  SSL_CTX_free(ctx);
  // Two names for one item, so the addresses are equal.
  EXPECT_EQ(PKCS7_ATTR_SIGN_it(), PKCS7_ATTR_SIGN());
  // A macro of the usual form: 17 mod 5 over the division.
  BN_CTX* bn_ctx = BN_CTX_new();
  BIGNUM* a = BN_new();
  BIGNUM* m = BN_new();
  BIGNUM* rem = BN_new();
  ASSERT_TRUE(bn_ctx && a && m && rem);
  ASSERT_EQ(BN_set_word(a, 17), 1);
  ASSERT_EQ(BN_set_word(m, 5), 1);
  ASSERT_EQ(BN_mod(rem, a, m, bn_ctx), 1);
  // 17 = 3 * 5 + 2, so the remainder is 2.
  EXPECT_EQ(BN_get_word(rem), 2ul);
  BN_free(rem);
  BN_free(m);
  BN_free(a);
  BN_CTX_free(bn_ctx);
}

}  // namespace
