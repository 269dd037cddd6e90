// The slots that carry times take and give the platform's signed 32-bit count of seconds since
// 1970: a date before 1970 keeps its sign on the way in, the library computes past 2038 inside,
// and a time past the 32-bit range comes out as its nearest end. The dates are the calendar's.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <string>

#include "frame/slot_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/o_time.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace {

using Time32 = int32_t;
constexpr Time32 kFirst = INT32_MIN;  // 1901-12-13 20:45:52
constexpr Time32 kLast = INT32_MAX;   // 2038-01-19 03:14:07

class TimeSlots : public tsrl::test::SlotTest {
 protected:
  // The text of a time the slot made, which is freed.
  template <typename T>
  std::string text(T* t) {
    if (t == nullptr) return "(none)";
    std::string s(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                  static_cast<size_t>(ASN1_STRING_length(t)));
    ASN1_STRING_free(t);
    return s;
  }
};

TEST_F(TimeSlots, SettersWidenTheCount) {
  const auto no_utc = static_cast<ASN1_UTCTIME*>(nullptr);
  const auto no_gen = static_cast<ASN1_GENERALIZEDTIME*>(nullptr);
  const auto no_time = static_cast<ASN1_TIME*>(nullptr);
  EXPECT_EQ(text(call<ASN1_UTCTIME*>(72, no_utc, Time32{-1})), "691231235959Z");
  EXPECT_EQ(text(call<ASN1_GENERALIZEDTIME*>(76, no_gen, kFirst)), "19011213204552Z");
  EXPECT_EQ(text(call<ASN1_TIME*>(163, no_time, kFirst)), "19011213204552Z");
  EXPECT_EQ(text(call<ASN1_TIME*>(163, no_time, kLast)), "380119031407Z");
  // The offsets run in the library's own time, past the 32-bit range.
  EXPECT_EQ(text(call<ASN1_TIME*>(3590, no_time, kLast, 1, 1L)), "380120031408Z");
  EXPECT_EQ(text(call<ASN1_GENERALIZEDTIME*>(3785, no_gen, Time32{-1}, 0, 1L)), "19700101000000Z");
  EXPECT_EQ(text(call<ASN1_UTCTIME*>(3574, no_utc, Time32{0}, -1, 0L)), "691231000000Z");
  // A time by address is read, not written; no address means now.
  Time32 day_before = -86400;
  EXPECT_EQ(text(call<ASN1_TIME*>(3757, no_time, 0, 0L, &day_before)), "691231000000Z");
  EXPECT_EQ(day_before, -86400);
  Time32 minute_before = -60;
  EXPECT_EQ(text(call<ASN1_TIME*>(1697, no_time, 60L, &minute_before)), "700101000000Z");
  EXPECT_NE(text(call<ASN1_TIME*>(1697, no_time, 0L, static_cast<Time32*>(nullptr))), "(none)");
  const Time32 second_before = -1;
  struct tm tm {};
  ASSERT_EQ(call<struct tm*>(3860, &second_before, &tm), &tm);
  EXPECT_EQ(tm.tm_year, 69);
  EXPECT_EQ(tm.tm_mon, 11);
  EXPECT_EQ(tm.tm_mday, 31);
  EXPECT_EQ(tm.tm_hour, 23);
  EXPECT_EQ(tm.tm_sec, 59);
}

TEST_F(TimeSlots, ComparisonsTakeTheCount) {
  ASN1_TIME* t = ASN1_TIME_set(nullptr, -1);
  ASSERT_NE(t, nullptr);
  Time32 epoch = 0, before = -2;
  EXPECT_EQ(call<int>(1695, static_cast<const ASN1_TIME*>(t), &epoch), -1);
  EXPECT_EQ(call<int>(1695, static_cast<const ASN1_TIME*>(t), &before), 1);
  EXPECT_EQ(call<int>(5177, static_cast<const ASN1_TIME*>(t), Time32{-1}), 0);
  EXPECT_EQ(call<int>(5177, static_cast<const ASN1_TIME*>(t), kFirst), 1);
  EXPECT_EQ(call<int>(74, static_cast<const ASN1_UTCTIME*>(t), Time32{0}), -1);
  ASN1_TIME_free(t);
}

TEST_F(TimeSlots, CheckTimesAndSessionTimes) {
  X509_VERIFY_PARAM* param = X509_VERIFY_PARAM_new();
  ASSERT_NE(param, nullptr);
  call<void>(3388, param, Time32{-1});
  EXPECT_EQ(X509_VERIFY_PARAM_get_time(param), time_t{-1});
  EXPECT_EQ(call<Time32>(4907, static_cast<const X509_VERIFY_PARAM*>(param)), -1);
  // Past either end of the 32-bit range, the nearest end.
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(kLast) + 10);
  EXPECT_EQ(call<Time32>(4907, static_cast<const X509_VERIFY_PARAM*>(param)), kLast);
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(kFirst) - 10);
  EXPECT_EQ(call<Time32>(4907, static_cast<const X509_VERIFY_PARAM*>(param)), kFirst);
  X509_VERIFY_PARAM_free(param);

  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ASSERT_TRUE(store && ctx);
  ASSERT_EQ(X509_STORE_CTX_init(ctx, store, nullptr, nullptr), 1);
  call<void>(2066, ctx, 0UL, Time32{-3600});
  EXPECT_EQ(X509_VERIFY_PARAM_get_time(X509_STORE_CTX_get0_param(ctx)), time_t{-3600});
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);

  SSL_SESSION* s = SSL_SESSION_new();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(call<Time32>(6592, s, Time32{1000}), 1000);
  EXPECT_EQ(call<Time32>(6591, static_cast<const SSL_SESSION*>(s)), 1000);
  // Sessions keep unsigned 32-bit seconds: 2065 lies past the platform's range.
  ASSERT_EQ(SSL_SESSION_set_time_ex(s, time_t{3000000000}), time_t{3000000000});
  EXPECT_EQ(call<Time32>(6591, static_cast<const SSL_SESSION*>(s)), kLast);
  SSL_SESSION_free(s);
}

TEST_F(TimeSlots, TimeParametersAreFourByteIntegers) {
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  ASSERT_NE(bld, nullptr);
  ASSERT_EQ(call<int>(6076, bld, "t", Time32{-7}), 1);
  TSRL_PARAM* params = TSRL_PARAM_BLD_to_param(bld);
  ASSERT_NE(params, nullptr);
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "t");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->data_type, static_cast<unsigned int>(TSRL_PARAM_INTEGER));
  EXPECT_EQ(p->data_size, 4U);
  Time32 got = 0;
  ASSERT_EQ(call<int>(6078, static_cast<const TSRL_PARAM*>(p), &got), 1);
  EXPECT_EQ(got, -7);
  ASSERT_EQ(call<int>(6079, p, kFirst), 1);
  ASSERT_EQ(TSRL_PARAM_get_int32(p, &got), 1);
  EXPECT_EQ(got, kFirst);
  TSRL_PARAM_free(params);
  TSRL_PARAM_BLD_free(bld);
  // A value past the 32-bit range fails as the 32-bit getter does.
  int64_t big = int64_t{1} << 40;
  const TSRL_PARAM wide[] = {TSRL_PARAM_construct_int64("t", &big), TSRL_PARAM_construct_end()};
  EXPECT_EQ(call<int>(6078, &wide[0], &got), 0);
  ERR_clear_error();
}

TEST_F(TimeSlots, DeadlinesBeforeNowHavePassed) {
  // A deadline of 1969 has passed; read as an unsigned count it would lie in 2106.
  EXPECT_EQ(call<int>(5885, 0, 1, Time32{-1}), 0);
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(call<int>(5886, mem, Time32{-1}, 10U), 0);
  BIO_free(mem);
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  call<void>(6605, ctx, Time32{-1});
  SSL_CTX_free(ctx);
}

}  // namespace
