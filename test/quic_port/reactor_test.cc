// The reactor: a tick keeps what the tick callback wants, tick results merge, and the blocking
// wait ticks, tests its predicate and waits in select() on loopback UDP sockets or until the
// deadline, refusing descriptors it cannot wait on and releasing the mutex only while it waits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <thread>

#include "host/fake.h"
#include "host/socket.h"
#include "internal/threads.h"
#include "internal/timer.h"
#include "quic_port/udp_fixture.h"
#include "ssl/quic/quic_reactor.h"
#include "ssl/quic/quic_statm.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"

namespace {

using tsrl::test::UdpTest;

constexpr TSRL_TIME kMs = 1000000;

BIO_POLL_DESCRIPTOR sock_desc(int32_t fd) {
  return BIO_POLL_DESCRIPTOR{BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD, {fd}};
}

// A scripted protocol: each tick reports the configured wants and, when given, reads one
// datagram from its BIO.
struct Script {
  int ticks = 0;
  uint32_t last_flags = 0xFFFFFFFF;
  bool zeroed_on_entry = true;
  QUIC_TICK_RESULT want{};
  BIO* rbio = nullptr;
  int received = 0;
  int preds = 0;
  int pred_result_after = -1;             // the predicate holds once this many datagrams arrived
  TSRL_TIME give_up = kTsrlTimeInfinite;  // the predicate gives 2 from then on

  static void tick(QUIC_TICK_RESULT* res, void* arg, uint32_t flags) {
    auto* s = static_cast<Script*>(arg);
    ++s->ticks;
    s->last_flags = flags;
    if (res->net_read_desired != 0 || res->net_write_desired != 0 || res->tick_deadline != 0)
      s->zeroed_on_entry = false;
    *res = s->want;
    if (s->rbio != nullptr) {
      char buf[64];
      if (BIO_read(s->rbio, buf, sizeof buf) > 0) ++s->received;
    }
  }
  static int pred(void* arg) {
    auto* s = static_cast<Script*>(arg);
    ++s->preds;
    if (s->pred_result_after >= 0 && s->received >= s->pred_result_after) return 1;
    if (s->give_up != kTsrlTimeInfinite && tsrl_time_now() >= s->give_up) return 2;
    return 0;
  }
};

class Reactor : public UdpTest {
 protected:
  void SetUp() override {
    UdpTest::SetUp();
    tsrl_quic_reactor_init(&rtor_, &Script::tick, &script_, 77);
  }
  void TearDown() override {
    BIO_free(a_);
    BIO_free(b_);
    UdpTest::TearDown();
  }
  // Two loopback UDP BIOs, b sending to a.
  void pair() {
    a_ = udp_bio(&pa_);
    b_ = udp_bio(&pb_);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
    BIO_ADDR* to_a = loopback(pa_);
    ASSERT_EQ(BIO_dgram_set_peer(b_, to_a), 1);
    BIO_ADDR_free(to_a);
    ASSERT_EQ(BIO_socket_nbio(BIO_get_fd(a_, nullptr), 1), 1);
  }
  int fd(BIO* b) { return BIO_get_fd(b, nullptr); }

  QUIC_REACTOR rtor_{};
  Script script_;
  BIO* a_ = nullptr;
  BIO* b_ = nullptr;
  uint16_t pa_ = 0, pb_ = 0;
};

TEST_F(Reactor, StartsWithNoDescriptorsAndTheGivenDeadline) {
  EXPECT_EQ(tsrl_quic_reactor_get_tick_deadline(&rtor_), 77u);
  EXPECT_EQ(tsrl_quic_reactor_get_poll_r(&rtor_)->type, unsigned{BIO_POLL_DESCRIPTOR_TYPE_NONE});
  EXPECT_EQ(tsrl_quic_reactor_get_poll_w(&rtor_)->type, unsigned{BIO_POLL_DESCRIPTOR_TYPE_NONE});
  EXPECT_EQ(tsrl_quic_reactor_can_poll_r(&rtor_), 0);
  EXPECT_EQ(tsrl_quic_reactor_can_poll_w(&rtor_), 0);
  EXPECT_EQ(tsrl_quic_reactor_net_read_desired(&rtor_), 0);
  EXPECT_EQ(tsrl_quic_reactor_net_write_desired(&rtor_), 0);
}

TEST_F(Reactor, TickKeepsWhatTheCallbackWants) {
  script_.want = QUIC_TICK_RESULT{1, 0, 12345};
  EXPECT_EQ(tsrl_quic_reactor_tick(&rtor_, 5), 1);
  EXPECT_EQ(script_.last_flags, 5u);
  EXPECT_EQ(tsrl_quic_reactor_net_read_desired(&rtor_), 1);
  EXPECT_EQ(tsrl_quic_reactor_net_write_desired(&rtor_), 0);
  EXPECT_EQ(tsrl_quic_reactor_get_tick_deadline(&rtor_), 12345u);
  // Every tick rewrites all three, and its callback starts from a zeroed result.
  script_.want = QUIC_TICK_RESULT{0, 1, kTsrlTimeInfinite};
  EXPECT_EQ(tsrl_quic_reactor_tick(&rtor_, 0), 1);
  EXPECT_EQ(tsrl_quic_reactor_net_read_desired(&rtor_), 0);
  EXPECT_EQ(tsrl_quic_reactor_net_write_desired(&rtor_), 1);
  EXPECT_EQ(tsrl_quic_reactor_get_tick_deadline(&rtor_), kTsrlTimeInfinite);
  EXPECT_TRUE(script_.zeroed_on_entry);
  EXPECT_EQ(script_.ticks, 2);
}

TEST(TickResult, MergeOrsTheDesiresAndKeepsTheEarlierDeadline) {
  struct Case {
    QUIC_TICK_RESULT into, src, want;
  };
  const Case cases[] = {
      {{0, 0, 100}, {1, 0, 200}, {1, 0, 100}},
      {{1, 0, 300}, {0, 1, 200}, {1, 1, 200}},
      {{0, 1, kTsrlTimeInfinite}, {0, 0, kTsrlTimeInfinite}, {0, 1, kTsrlTimeInfinite}},
      {{0, 0, kTsrlTimeInfinite}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    QUIC_TICK_RESULT r = c.into;
    tsrl_quic_tick_result_merge_into(&r, &c.src);
    EXPECT_EQ(r.net_read_desired, c.want.net_read_desired);
    EXPECT_EQ(r.net_write_desired, c.want.net_write_desired);
    EXPECT_EQ(r.tick_deadline, c.want.tick_deadline);
  }
}

TEST_F(Reactor, PollDescriptorsAreCopiedAndOnlySocketsCanBePolled) {
  const BIO_POLL_DESCRIPTOR s = sock_desc(7), other{2, 7};
  tsrl_quic_reactor_set_poll_r(&rtor_, &s);
  tsrl_quic_reactor_set_poll_w(&rtor_, &other);
  EXPECT_EQ(tsrl_quic_reactor_can_poll_r(&rtor_), 1);
  EXPECT_EQ(tsrl_quic_reactor_can_poll_w(&rtor_), 0);
  EXPECT_EQ(tsrl_quic_reactor_get_poll_r(&rtor_)->value, 7);
  EXPECT_EQ(tsrl_quic_reactor_get_poll_w(&rtor_)->type, 2u);
  tsrl_quic_reactor_set_poll_r(&rtor_, nullptr);
  tsrl_quic_reactor_set_poll_w(&rtor_, &s);
  EXPECT_EQ(tsrl_quic_reactor_can_poll_r(&rtor_), 0);
  EXPECT_EQ(tsrl_quic_reactor_get_poll_r(&rtor_)->type, unsigned{BIO_POLL_DESCRIPTOR_TYPE_NONE});
  EXPECT_EQ(tsrl_quic_reactor_can_poll_w(&rtor_), 1);
}

TEST_F(Reactor, WaitWithNothingToWaitForEndsAfterOneTickAndOneTest) {
  script_.want = QUIC_TICK_RESULT{1, 1, kTsrlTimeInfinite};
  EXPECT_EQ(tsrl_quic_reactor_block_until_pred(&rtor_, &Script::pred, &script_, 0, nullptr), 0);
  EXPECT_EQ(script_.ticks, 1);
  EXPECT_EQ(script_.preds, 1);
  EXPECT_EQ(script_.last_flags, 0u);
  EXPECT_EQ(host::fake::socket_calls(iface_, host::kSockSlotWaitSelect), 0u);
}

TEST_F(Reactor, WaitRefusesDescriptorsItCannotWaitOn) {
  const BIO_POLL_DESCRIPTOR bad[] = {sock_desc(300), sock_desc(256), sock_desc(-1), {2, 3}};
  for (const BIO_POLL_DESCRIPTOR& d : bad) {
    for (const bool on_read : {true, false}) {
      tsrl_quic_reactor_init(&rtor_, &Script::tick, &script_, 0);
      script_ = Script{};
      script_.want = QUIC_TICK_RESULT{1, 1, tsrl_time_now() + 1000 * kMs};
      if (on_read)
        tsrl_quic_reactor_set_poll_r(&rtor_, &d);
      else
        tsrl_quic_reactor_set_poll_w(&rtor_, &d);
      EXPECT_EQ(tsrl_quic_reactor_block_until_pred(&rtor_, &Script::pred, &script_, 0, nullptr), 0)
          << d.type << " " << d.value;
      EXPECT_EQ(script_.ticks, 1);
      EXPECT_EQ(script_.preds, 1);
    }
  }
  EXPECT_EQ(host::fake::socket_calls(iface_, host::kSockSlotWaitSelect), 0u);
}

TEST_F(Reactor, PredicateResultIsReturnedAndTheFirstTickCanBeSkipped) {
  script_.pred_result_after = 0;
  EXPECT_EQ(tsrl_quic_reactor_block_until_pred(&rtor_, &Script::pred, &script_,
                                               kQuicReactorFlagSkipFirstTick, nullptr),
            1);
  EXPECT_EQ(script_.ticks, 0);
  EXPECT_EQ(script_.preds, 1);
  EXPECT_EQ(tsrl_quic_reactor_block_until_pred(&rtor_, &Script::pred, &script_, 0, nullptr), 1);
  EXPECT_EQ(script_.ticks, 1);
}

TEST_F(Reactor, WaitWithoutDescriptorsEndsAtTheDeadline) {
  // Only the deadline can end each wait: the tick asks for a tick 30 ms on, and the
  // predicate holds from 60 ms on; the skipped first tick leaves the initial deadline, which
  // has passed.
  tsrl_quic_reactor_init(&rtor_, &Script::tick, &script_, 0);
  const TSRL_TIME start = tsrl_time_now();
  script_.want = QUIC_TICK_RESULT{1, 1, start + 30 * kMs};
  script_.give_up = start + 60 * kMs;
  EXPECT_EQ(tsrl_quic_reactor_block_until_pred(&rtor_, &Script::pred, &script_,
                                               kQuicReactorFlagSkipFirstTick, nullptr),
            2);
  EXPECT_GE(tsrl_time_now() - start, 60 * kMs);
  // One pass past the first that ended at once, one at 30 ms, more from then on.
  EXPECT_GE(script_.ticks, 2);
  EXPECT_GE(host::fake::socket_calls(iface_, host::kSockSlotWaitSelect), 2u);
}

TEST_F(Reactor, WaitEndsWhenADatagramArrives) {
  ASSERT_NO_FATAL_FAILURE(pair());
  const BIO_POLL_DESCRIPTOR r = sock_desc(fd(a_));
  tsrl_quic_reactor_set_poll_r(&rtor_, &r);
  script_.rbio = a_;
  script_.pred_result_after = 1;
  script_.want = QUIC_TICK_RESULT{1, 0, kTsrlTimeInfinite};
  ASSERT_EQ(BIO_write(b_, "ping", 4), 4);
  EXPECT_EQ(tsrl_quic_reactor_block_until_pred(&rtor_, &Script::pred, &script_, 0, nullptr), 1);
  EXPECT_EQ(script_.received, 1);
}

TEST_F(Reactor, AReadableSocketDoesNotEndTheWaitUnlessReadingIsWanted) {
  ASSERT_NO_FATAL_FAILURE(pair());
  const BIO_POLL_DESCRIPTOR r = sock_desc(fd(a_));
  tsrl_quic_reactor_set_poll_r(&rtor_, &r);
  ASSERT_EQ(BIO_write(b_, "ping", 4), 4);
  // The datagram waits unread: only the deadline, 40 ms on, ends the wait.
  const TSRL_TIME start = tsrl_time_now();
  script_.want = QUIC_TICK_RESULT{0, 0, start + 40 * kMs};
  script_.give_up = start + 40 * kMs;
  EXPECT_EQ(tsrl_quic_reactor_block_until_pred(&rtor_, &Script::pred, &script_, 0, nullptr), 2);
  EXPECT_GE(tsrl_time_now() - start, 40 * kMs);
  char buf[8];
  EXPECT_EQ(BIO_read(a_, buf, sizeof buf), 4);
}

TEST_F(Reactor, AWritableSocketEndsTheWaitWhenWritingIsWanted) {
  ASSERT_NO_FATAL_FAILURE(pair());
  const BIO_POLL_DESCRIPTOR w = sock_desc(fd(b_));
  tsrl_quic_reactor_set_poll_w(&rtor_, &w);
  script_.want = QUIC_TICK_RESULT{0, 1, kTsrlTimeInfinite};
  // The predicate holds on the second test: the first wait must have ended by readiness.
  struct Second {
    int n = 0;
    static int pred(void* arg) { return ++static_cast<Second*>(arg)->n >= 2 ? 3 : 0; }
  } second;
  EXPECT_EQ(tsrl_quic_reactor_block_until_pred(&rtor_, &Second::pred, &second, 0, nullptr), 3);
  EXPECT_EQ(script_.ticks, 2);
  EXPECT_EQ(host::fake::socket_calls(iface_, host::kSockSlotWaitSelect), 1u);
}

TEST_F(Reactor, FailedSelectEndsTheWait) {
  ASSERT_NO_FATAL_FAILURE(pair());
  const BIO_POLL_DESCRIPTOR r = sock_desc(fd(a_));
  tsrl_quic_reactor_set_poll_r(&rtor_, &r);
  script_.want = QUIC_TICK_RESULT{1, 0, kTsrlTimeInfinite};
  host::fake::fail_socket_call(host::kSockSlotWaitSelect, host::bsd::kEbadf);
  EXPECT_EQ(tsrl_quic_reactor_block_until_pred(&rtor_, &Script::pred, &script_, 0, nullptr), 0);
  host::fake::fail_socket_call(host::kSockSlotWaitSelect, 0);
  EXPECT_EQ(script_.ticks, 1);
  EXPECT_EQ(host::fake::socket_calls(iface_, host::kSockSlotWaitSelect), 1u);
}

TEST_F(Reactor, MutexIsReleasedOnlyWhileWaiting) {
  ASSERT_NO_FATAL_FAILURE(pair());
  host::Mutex* mutex = tsrl_crypto_mutex_new();
  ASSERT_NE(mutex, nullptr);
  const BIO_POLL_DESCRIPTOR r = sock_desc(fd(a_));
  tsrl_quic_reactor_set_poll_r(&rtor_, &r);
  script_.rbio = a_;
  script_.pred_result_after = 1;
  // Bounded: should the mutex stay held, the wait ends at the deadline 20 s on, the predicate
  // gives up, and the sender, which sends only once it holds the mutex, then finishes.
  script_.give_up = tsrl_time_now() + 20000 * kMs;
  script_.want = QUIC_TICK_RESULT{1, 0, script_.give_up};
  std::atomic<bool> sent{false};
  const int b_fd = fd(b_);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(pa_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::byte* data = opener_->data();
  tsrl_crypto_mutex_lock(mutex);
  std::thread sender([&] {
    tsrl::frame::DataBaseGuard guard(data);
    tsrl_crypto_mutex_lock(mutex);
    // The descriptors are the host's.
    const bool ok =
        ::sendto(b_fd, "late", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 4;
    sent = ok;
    tsrl_crypto_mutex_unlock(mutex);
  });
  const int res = tsrl_quic_reactor_block_until_pred(&rtor_, &Script::pred, &script_, 0, mutex);
  tsrl_crypto_mutex_unlock(mutex);
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(res, 1);
  EXPECT_EQ(script_.received, 1);
  tsrl_crypto_mutex_free(&mutex);
}

// What the interval timer's handler sends, and how often it has run.
int g_alarm_fd = -1;
sockaddr_in g_alarm_to{};
std::atomic<int> g_alarms{0};  // lock-free, so safe in a handler

// Interrupts the wait twice, then sends the datagram that ends it.
void on_alarm(int) {
  if (++g_alarms == 3)
    (void)::sendto(g_alarm_fd, "late", 4, 0, reinterpret_cast<const sockaddr*>(&g_alarm_to),
                   sizeof g_alarm_to);
}

TEST_F(Reactor, InterruptedSelectIsCalledAgain) {
  ASSERT_NO_FATAL_FAILURE(pair());
  const BIO_POLL_DESCRIPTOR r = sock_desc(fd(a_));
  tsrl_quic_reactor_set_poll_r(&rtor_, &r);
  script_.rbio = a_;
  script_.pred_result_after = 1;
  // Bounded: the deadline 20 s on ends the wait should the datagram never come.
  script_.give_up = tsrl_time_now() + 20000 * kMs;
  script_.want = QUIC_TICK_RESULT{1, 0, script_.give_up};
  g_alarm_fd = fd(b_);
  g_alarm_to.sin_family = AF_INET;
  g_alarm_to.sin_port = htons(pa_);
  g_alarm_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  g_alarms = 0;
  struct sigaction sa {};
  sa.sa_handler = &on_alarm;
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  itimerval every{{0, 20000}, {0, 20000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
  const int res = tsrl_quic_reactor_block_until_pred(&rtor_, &Script::pred, &script_, 0, nullptr);
  itimerval off{};
  (void)setitimer(ITIMER_REAL, &off, nullptr);
  (void)sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(res, 1);
  EXPECT_EQ(script_.received, 1);
  EXPECT_GE(g_alarms, 3);
}

}  // namespace
