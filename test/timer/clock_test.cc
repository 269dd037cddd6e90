// The runtime's clock, delays and the task's timer.device requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "host/fake.h"
#include "host/timer.h"
#include "internal/frame.h"
#include "internal/runtime.h"
#include "internal/task_record.h"
#include "internal/timer.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/varkel.h"

namespace {

using host::TimeVal;
namespace fake = host::fake;

// One opener with the local-time offset in force when it opened, the test's task registered
// and its data block current.
struct ZonedOpener {
  // The offset goes in before the opener is built, because an opener keeps the one in force when
  // it opened. The error queue is emptied last, so that a test sees just the errors of its own
  // calls.
  explicit ZonedOpener(std::optional<int32_t> utc_offset) {
    fake::set_timezone_offset(utc_offset);
    opener.emplace();
    registered = opener->register_task() == 0;
    guard.emplace(opener->data());
    ERR_clear_error();
  }
  // The guard goes first, while the opener whose data block it refers to still exists. The result
  // of release_task() is ignored because some tests have released the task already.
  ~ZonedOpener() {
    guard.reset();
    opener->release_task();
    opener.reset();
  }
  std::optional<tsrl::test::Opener> opener;
  std::optional<tsrl::frame::DataBaseGuard> guard;
  // A constructor cannot use ASSERT, so the outcome is kept here and each test checks it before
  // going on.
  bool registered = false;
};

class Clock : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset_timer(); }
  // Runs after the test body has returned, so a ZonedOpener local to it is already closed when the
  // fakes are reset.
  void TearDown() override {
    fake::reset_timer();
    fake::reset();
  }
};

// The expected seconds are the system seconds + 252460800 (1970 to 1978) + 60 times the offset,
// which counts minutes west of UTC. With 120 and 1000000 that is 1000000 + 252460800 + 7200 =
// 253468000. The offset -4207680 is -252460800 s and cancels the epoch difference, which gives a
// result of exactly 0.
TEST_F(Clock, SystemTimeBecomesSecondsSince1970InUtc) {
  struct Case {
    int32_t utc_offset;
    TimeVal system;
    int64_t seconds;
    int64_t micros;
    // The same instant in nanoseconds, as tsrl_time_now() returns it.
    TSRL_TIME now;
  };
  const Case cases[] = {
      // Seconds of 0 leave the microseconds alone: 5 us are 5000 ns.
      {-4207680, {0, 5}, 0, 5, 5000},
      {-4207680, {0, 0}, 0, 0, 0},
      {0, {0, 0}, 252460800, 0, 252460800ull * 1000000000},
      {0, {1000000, 250}, 253460800, 250, (253460800ull * 1000000 + 250) * 1000},
      // One hour east of UTC: the local clock runs 3600 s ahead.
      {-60, {1000000, 0}, 253460800 - 3600, 0, (253460800ull - 3600) * 1000000000},
      {120,
       {1000000, 999999},
       253460800 + 7200,
       999999,
       ((253460800ull + 7200) * 1000000 + 999999) * 1000},
      // The largest system time: past 2038, exact with a 64-bit time_t (a 32-bit one wraps).
      {0,
       {0xFFFFFFFFu, 1},
       0xFFFFFFFFll + 252460800,
       1,
       ((0xFFFFFFFFull + 252460800) * 1000000 + 1) * 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.utc_offset) + " seconds " +
                 std::to_string(c.system.seconds));
    // A new opener for each case: changing the offset under an open one would not test the
    // conversion.
    ZonedOpener o(c.utc_offset);
    ASSERT_TRUE(o.registered);
    fake::set_system_time(c.system);
    // Starting values that no case expects, so a field the call fails to write shows up.
    tsrl::cmt::TimeValue tv{-1, -1};
    tsrl::cmt::TimeZone tz{7, 7};
    ASSERT_EQ(tsrl::cmt::gettimeofday(&tv, &tz), 0);
    // A 32-bit time_t keeps the seconds modulo 2^32.
    const int64_t wrap = c.seconds > std::numeric_limits<std::time_t>::max() ? int64_t{1} << 32 : 0;
    // In the last case c.seconds is 4547428095. A 64-bit time_t holds it and wrap is 0; a 32-bit
    // one is expected to give 4547428095 - 4294967296 = 252460799.
    EXPECT_EQ(static_cast<int64_t>(tv.tv_sec), c.seconds - wrap);
    EXPECT_EQ(tv.tv_usec, c.micros);
    EXPECT_EQ(tz.tz_minuteswest, c.utc_offset);
    EXPECT_EQ(tz.tz_dsttime, -1);
    // Both results are optional: with two null pointers the call still succeeds.
    EXPECT_EQ(tsrl::cmt::gettimeofday(nullptr, nullptr), 0);
    EXPECT_EQ(tsrl_time_now(), c.now - static_cast<uint64_t>(wrap) * 1000000000);
    // A time of 0 is valid in the second case and also what a failure returns, so the empty error
    // queue is what tells them apart.
    EXPECT_EQ(ERR_peek_error(), 0ul);
  }
}

// Whole seconds, rounded down; the bounds built from it below have to allow for the lost fraction.
int64_t realtime_seconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

TEST_F(Clock, HostClockGivesUtcWhateverTheZone) {
  // No system time is set here, so the fake follows the host's clock. The zone has to cancel out:
  // -330, five and a half hours east, must give the same UTC seconds as 0.
  for (int32_t offset : {0, -60, -330, 300, 720}) {
    SCOPED_TRACE(offset);
    ZonedOpener o(offset);
    ASSERT_TRUE(o.registered);
    // std::time reads the coarse clock, which can lag the precise one by a
    // tick; compare against the same precise clock the host timer reads.
    const int64_t before = realtime_seconds();
    tsrl::cmt::TimeValue tv{};
    ASSERT_EQ(tsrl::cmt::gettimeofday(&tv, nullptr), 0);
    // Taken after the call, so that the two readings enclose it even when a second boundary passes
    // in between.
    const int64_t after = realtime_seconds();
    EXPECT_GE(static_cast<int64_t>(tv.tv_sec), before);
    EXPECT_LE(static_cast<int64_t>(tv.tv_sec), after);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    const TSRL_TIME now = tsrl_time_now();
    EXPECT_GE(now, static_cast<uint64_t>(before) * 1000000000);
    // The upper bound is one second later because after has lost its fraction: at 1000.9 s it is
    // 1000, while the nanosecond time is already 1000900000000.
    EXPECT_LE(now, static_cast<uint64_t>(after + 1) * 1000000000);
  }
}

TEST_F(Clock, WithoutATimerRequestTheClockFailsAndRecordsTheError) {
  ZonedOpener o(0);
  ASSERT_TRUE(o.registered);
  fake::set_system_time(TimeVal{1000, 1});
  // Injected before the first time call, since the timer request is opened on first use and not at
  // registration.
  fake::fail_device_open(host::kTimerUnitMicroHz, true);
  // A recognisable errno, which must come back below as the reason code of the recorded error.
  tsrl::cmt::task_errno_set(35);
  tsrl::cmt::TimeValue tv{123, 456};
  tsrl::cmt::TimeZone tz{7, 8};
  EXPECT_EQ(tsrl::cmt::gettimeofday(&tv, &tz), -1);
  // A failed call leaves both structures as the caller had them.
  EXPECT_EQ(tv.tv_sec, 123);
  EXPECT_EQ(tv.tv_usec, 456);
  EXPECT_EQ(tz.tz_minuteswest, 7);
  EXPECT_EQ(tz.tz_dsttime, 8);

  EXPECT_EQ(tsrl_time_now(), 0u);
  const char* func = nullptr;
  const char* data = nullptr;
  int flags = 0;
  unsigned long code = ERR_peek_error_all(nullptr, nullptr, &func, &data, &flags);
  EXPECT_EQ(ERR_GET_LIB(code), ERR_LIB_SYS);
  EXPECT_EQ(ERR_GET_REASON(code), 35);
  ASSERT_NE(func, nullptr);
  EXPECT_STREQ(func, "tsrl_time_now");
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "calling gettimeofday()");
  // Peeking leaves the entry in the queue; without this the second half could pass on the first
  // half's error.
  ERR_clear_error();

  // The same without a registration at all.
  fake::fail_device_open(host::kTimerUnitMicroHz, false);
  ASSERT_EQ(o.opener->release_task(), 0u);
  EXPECT_EQ(tsrl::cmt::gettimeofday(&tv, nullptr), -1);
  EXPECT_EQ(tsrl_time_now(), 0u);
  code = ERR_peek_error_all(nullptr, nullptr, nullptr, &data, &flags);
  EXPECT_EQ(ERR_GET_LIB(code), ERR_LIB_SYS);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "calling gettimeofday()");
  ERR_clear_error();
}

TEST_F(Clock, SleepSendsSecondsAndMicroseconds) {
  ZonedOpener o(0);
  ASSERT_TRUE(o.registered);
  // The delays are recorded but not waited for; the last case would otherwise take a day.
  fake::skip_delays(true);
  struct Case {
    uint64_t ms;
    uint32_t seconds;
    uint32_t micros;
  };
  // Whole seconds are split off and the rest becomes microseconds: 86400001 ms is 86400 s and 1
  // ms, sent as 1000 us.
  const Case cases[] = {
      {1500, 1, 500000}, {0, 0, 0}, {999, 0, 999000}, {1000, 1, 0}, {86400001, 86400, 1000}};
  int sent = fake::delay_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    TSRL_sleep(c.ms);
    // Exactly one request for each sleep, also for 0 ms.
    EXPECT_EQ(fake::delay_count(), ++sent);
    auto delay = fake::last_delay();
    ASSERT_TRUE(delay.has_value());
    EXPECT_EQ(delay->seconds, c.seconds);
    EXPECT_EQ(delay->microseconds, c.micros);
  }
  // The clock and the sleep share the one unit-0 request.
  EXPECT_EQ(fake::device_opens(host::kTimerUnitMicroHz), 1);
  tsrl::cmt::TimeValue tv{};
  EXPECT_EQ(tsrl::cmt::gettimeofday(&tv, nullptr), 0);
  EXPECT_EQ(fake::device_opens(host::kTimerUnitMicroHz), 1);
}

// Delays are not skipped in this test, so it really waits. The steady clock is used because a
// change of the wall clock cannot disturb it.
TEST_F(Clock, SleepWaitsOnTheHostClock) {
  ZonedOpener o(0);
  ASSERT_TRUE(o.registered);
  const auto start = std::chrono::steady_clock::now();
  TSRL_sleep(30);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(30));
}

TEST_F(Clock, SleepWithoutARequestReturnsAtOnce) {
  ZonedOpener o(0);
  ASSERT_TRUE(o.registered);
  fake::fail_device_open(host::kTimerUnitMicroHz, true);
  const int sent = fake::delay_count();
  // A minute, so that a sleep which waited by some other means would be noticed; the unchanged
  // count shows that no delay was sent.
  TSRL_sleep(60000);
  EXPECT_EQ(fake::delay_count(), sent);
  ASSERT_EQ(o.opener->release_task(), 0u);
  // The injected failure is lifted, which leaves the missing task record as the one reason for the
  // next call to return at once.
  fake::fail_device_open(host::kTimerUnitMicroHz, false);
  TSRL_sleep(60000);  // no record: nothing to wait on
  EXPECT_EQ(fake::delay_count(), sent);
}

class Requests : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    fake::reset_timer();
    // Counted before the opener exists, so that TearDown can tell whether the whole life of the
    // opener and the task gave everything back.
    ports_ = fake::live_ports();
    requests_ = fake::live_io_requests();
    OpenerTest::SetUp();
  }
  void TearDown() override {
    // The base class goes first because its release of the task is what closes the requests; the
    // checks after it would fail otherwise.
    OpenerTest::TearDown();
    // Releasing the registration closed whatever the test opened.
    EXPECT_EQ(fake::live_ports(), ports_);
    EXPECT_EQ(fake::live_io_requests(), requests_);
    EXPECT_EQ(fake::device_opens(host::kTimerUnitMicroHz), 0);
    EXPECT_EQ(fake::device_opens(host::kTimerUnitEntropy), 0);
    fake::reset_timer();
  }
  static tsrl::frame::TaskRecord* record() { return tsrl::frame::task_record_get(); }
  int ports_ = 0;
  int requests_ = 0;
};

TEST_F(Requests, EntropyRequestSharesTheTimerPortAndClosingFreesItOnce) {
  tsrl::frame::TaskRecord* r = record();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->timer_req, nullptr);
  host::IORequest* timer = tsrl::cmt::task_timer_open(r);
  ASSERT_NE(timer, nullptr);
  // A second open hands back the existing request and takes no further port or device open.
  EXPECT_EQ(tsrl::cmt::task_timer_open(r), timer);
  EXPECT_NE(r->timer_iface, nullptr);
  void* port = r->timer_port;
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(fake::live_ports(), ports_ + 1);

  host::IORequest* entropy = tsrl::cmt::task_entropy_open(r);
  ASSERT_NE(entropy, nullptr);
  EXPECT_EQ(tsrl::cmt::task_entropy_open(r), entropy);
  EXPECT_EQ(r->timer_port, port);
  EXPECT_EQ(static_cast<void*>(entropy->reply_port), port);
  EXPECT_EQ(static_cast<void*>(timer->reply_port), port);
  EXPECT_EQ(fake::live_ports(), ports_ + 1);
  EXPECT_EQ(fake::live_io_requests(), requests_ + 2);
  EXPECT_EQ(fake::device_opens(host::kTimerUnitMicroHz), 1);
  EXPECT_EQ(fake::device_opens(host::kTimerUnitEntropy), 1);

  // One close ends both requests and their common port. The port must be freed once, not once for
  // each request, and the fields set to null are what makes the repeated close below harmless.
  tsrl::cmt::task_timer_close(r);
  EXPECT_EQ(r->timer_req, nullptr);
  EXPECT_EQ(r->entropy_req, nullptr);
  EXPECT_EQ(r->timer_iface, nullptr);
  EXPECT_EQ(r->timer_port, nullptr);
  EXPECT_EQ(fake::live_ports(), ports_);
  EXPECT_EQ(fake::live_io_requests(), requests_);
  EXPECT_EQ(fake::interface_refs(host::kTimerDeviceName), 0);
  tsrl::cmt::task_timer_close(r);  // closing again finds nothing to free
  EXPECT_EQ(fake::live_ports(), ports_);

  // Entropy first: the timer request then takes the entropy request's port.
  ASSERT_NE(tsrl::cmt::task_entropy_open(r), nullptr);
  port = r->timer_port;
  // Both requests are left open on purpose: TearDown checks that the release of the task closes
  // them.
  ASSERT_NE(tsrl::cmt::task_timer_open(r), nullptr);
  EXPECT_EQ(r->timer_port, port);
  EXPECT_EQ(fake::live_ports(), ports_ + 1);
}

TEST_F(Requests, EntropyReadFillsTheBuffer) {
  auto* req = reinterpret_cast<host::IOStdRequest*>(tsrl::cmt::task_entropy_open(record()));
  ASSERT_NE(req, nullptr);
  unsigned char a[64] = {}, b[64] = {};
  // Two reads into separate buffers. The request is filled in again each time, with actual set to
  // 0 so that the length checked below must come from this read.
  for (unsigned char* out : {a, b}) {
    req->io.command = host::kTimerReadEntropy;
    req->data = out;
    req->length = sizeof a;
    req->actual = 0;
    ASSERT_EQ(host::exec_do_io(tsrl::frame::iexec(), &req->io), 0);
    EXPECT_EQ(req->actual, sizeof a);
  }
  // Two equal 64-byte reads of real entropy are practically impossible, so equality would mean a
  // constant source or an unwritten buffer.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a),
            std::string(reinterpret_cast<char*>(b), sizeof b));
}

TEST_F(Requests, FailedOpensLeaveTheRecordAsItWas) {
  tsrl::frame::TaskRecord* r = record();
  // Open and close once so the device exists for the interface control below.
  ASSERT_NE(tsrl::cmt::task_timer_open(r), nullptr);
  tsrl::cmt::task_timer_close(r);

  struct Case {
    const char* what;
    // Plain function pointers suffice, since the lambdas in the table capture nothing.
    void (*inject)();
  };
  const Case cases[] = {
      {"port", [] { fake::fail_port_create_after(0); }},
      {"request", [] { fake::fail_io_request_after(0); }},
      {"device", [] { fake::fail_device_open(host::kTimerUnitMicroHz, true); }},
      {"device library", [] { fake::set_library_available(host::kTimerDeviceName, false); }},
      {"interface", [] { fake::set_interface_available(host::kTimerDeviceName, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.inject();
    // Each case stops the open at a different step, and whatever the earlier steps obtained must
    // be given back: port, request, device and library reference.
    EXPECT_EQ(tsrl::cmt::task_timer_open(r), nullptr);
    EXPECT_EQ(r->timer_req, nullptr);
    EXPECT_EQ(r->timer_iface, nullptr);
    EXPECT_EQ(r->timer_port, nullptr);
    EXPECT_EQ(fake::live_ports(), ports_);
    EXPECT_EQ(fake::live_io_requests(), requests_);
    EXPECT_EQ(fake::device_opens(host::kTimerUnitMicroHz), 0);
    EXPECT_EQ(fake::open_count(host::kTimerDeviceName), 0);
    // The faults are all undone here, whichever one this round injected, so that the successful
    // open below proves the record can still be used.
    fake::reset_timer();
    fake::set_library_available(host::kTimerDeviceName, true);
    fake::set_interface_available(host::kTimerDeviceName, true);
    // Once the failure is gone the request opens.
    ASSERT_NE(tsrl::cmt::task_timer_open(r), nullptr);
    tsrl::cmt::task_timer_close(r);
  }

  // A port that existed before a failed entropy open stays, with the timer request.
  host::IORequest* timer = tsrl::cmt::task_timer_open(r);
  ASSERT_NE(timer, nullptr);
  void* port = r->timer_port;
  // False makes the device open fail and true the creation of the request. Either way the entropy
  // open may free only what it made itself, as the port still serves the timer request.
  for (bool fail_request : {false, true}) {
    SCOPED_TRACE(fail_request);
    if (fail_request)
      fake::fail_io_request_after(0);
    else
      fake::fail_device_open(host::kTimerUnitEntropy, true);
    EXPECT_EQ(tsrl::cmt::task_entropy_open(r), nullptr);
    EXPECT_EQ(r->entropy_req, nullptr);
    EXPECT_EQ(r->timer_port, port);
    EXPECT_EQ(r->timer_req, timer);
    EXPECT_EQ(fake::live_ports(), ports_ + 1);
    EXPECT_EQ(fake::live_io_requests(), requests_ + 1);
    fake::reset_timer();
  }
}

TEST_F(Requests, ReleasingTheRegistrationClosesTheRequests) {
  ASSERT_NE(tsrl::cmt::task_timer_open(record()), nullptr);
  ASSERT_NE(tsrl::cmt::task_entropy_open(record()), nullptr);
  EXPECT_EQ(fake::live_io_requests(), requests_ + 2);
  ASSERT_EQ(opener().release_task(), 0u);
  EXPECT_EQ(fake::live_io_requests(), requests_);
  EXPECT_EQ(fake::live_ports(), ports_);
  ASSERT_EQ(opener().register_task(), 0u);  // for the fixture's own release
}

// Registration by itself opens nothing; the port and the requests are created on first use.
TEST_F(Requests, ATaskThatNeverAsksTheTimeOpensNothing) {
  EXPECT_EQ(record()->timer_port, nullptr);
  EXPECT_EQ(fake::device_opens(host::kTimerUnitMicroHz), 0);
  EXPECT_EQ(fake::live_ports(), ports_);
}

}  // namespace
