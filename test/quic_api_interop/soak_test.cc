// A bounded soak of the QUIC client through public calls only against the echo server: 200
// connections one after another and 20 at once, each moving 1 MiB over 4 streams and back, with
// no failure, no leak (the opener checks at its close) and memory that stays flat.
#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <vector>

#include "echo_rig.h"

namespace tsrl::test {
namespace {

constexpr size_t kStreamsPerConn = 4;
constexpr size_t kBytesPerStream = (1 << 20) / kStreamsPerConn;

// The state of one connection's transfer.
struct Transfer {
  EchoPair pair;
  SSL* s[kStreamsPerConn] = {};
  size_t sent[kStreamsPerConn] = {};
  Bytes back[kStreamsPerConn];
  bool ended[kStreamsPerConn] = {};
  bool connected = false, failed = false;
  size_t done = 0;

  ~Transfer() {
    for (SSL* x : s) SSL_free(x);
  }

  // One step: connect, open, write, read; true once every stream's echo has ended.
  bool step(const Bytes& data) {
    SSL* c = pair.conn();
    if (!connected) {
      const int r = SSL_connect(c);
      if (r != 1) {
        failed = SSL_get_error(c, r) != SSL_ERROR_WANT_READ;
        return failed;
      }
      connected = true;
      for (SSL*& x : s) {
        x = SSL_new_stream(c, 0);
        if (x == nullptr) return failed = true;
        SSL_set_mode(x, SSL_MODE_ENABLE_PARTIAL_WRITE);
      }
    }
    unsigned char buf[16384];
    for (size_t i = 0; i < kStreamsPerConn; ++i) {
      size_t n = 0;
      if (sent[i] < data.size() && SSL_write_ex2(s[i], data.data() + sent[i], data.size() - sent[i],
                                                 SSL_WRITE_FLAG_CONCLUDE, &n) == 1)
        sent[i] += n;
      size_t got = 0;
      while (!ended[i] && SSL_read_ex(s[i], buf, sizeof(buf), &got) == 1)
        back[i].insert(back[i].end(), buf, buf + got);
      if (!ended[i]) {
        const int e = SSL_get_error(s[i], 0);
        if (e == SSL_ERROR_ZERO_RETURN) {
          ended[i] = true;
          ++done;
        } else if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
          return failed = true;
        }
      }
    }
    return done == kStreamsPerConn;
  }

  bool intact(const Bytes& data) const {
    for (const Bytes& b : back)
      if (b != data) return false;
    return true;
  }
};

class QuicSoakTest : public EchoApiTest {
 protected:
  // Runs n transfers at once to their end; false when one failed or the bound passed.
  bool run_batch(size_t n, std::chrono::seconds bound) {
    std::vector<std::unique_ptr<Transfer>> ts;
    std::vector<EchoPair*> pairs;
    for (size_t i = 0; i < n; ++i) {
      ts.push_back(std::make_unique<Transfer>());
      EchoServerConfig cfg;
      cfg.seed = rng_();
      if (!ts.back()->pair.start(ctx_, cfg, {}, {}, rng_())) return false;
      pairs.push_back(&ts.back()->pair);
    }
    bool any_failed = false;
    const bool finished = drive(
        pairs,
        [&] {
          size_t complete = 0;
          for (auto& t : ts) {
            if (t->done == kStreamsPerConn || t->step(data_)) ++complete;
            any_failed = any_failed || t->failed;
          }
          return any_failed || complete == ts.size();
        },
        bound);
    if (!finished || any_failed) return false;
    for (auto& t : ts)
      if (!t->intact(data_)) return false;
    return true;
  }

  static size_t heap_in_use() { return mallinfo2().uordblks; }

  Bytes data_ = pattern(kBytesPerStream, 99);
};

TEST_F(QuicSoakTest, TwoHundredConnectionsOneAfterAnother) {
  size_t after_warmup = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(run_batch(1, std::chrono::seconds(60))) << "connection " << i;
    if (i == 19) after_warmup = heap_in_use();
  }
  // Flat: 180 more connections leave the heap where the first 20 left it, give or take the
  // allocator's own slack (each connection moves 2 MiB through it).
  const size_t end = heap_in_use();
  EXPECT_LT(end, after_warmup + (4u << 20)) << after_warmup << " then " << end;
}

TEST_F(QuicSoakTest, TwentyConnectionsAtOnce) {
  ASSERT_TRUE(run_batch(20, std::chrono::seconds(180)));
  const size_t first = heap_in_use();
  ASSERT_TRUE(run_batch(20, std::chrono::seconds(180)));
  EXPECT_LT(heap_in_use(), first + (8u << 20));
}

}  // namespace
}  // namespace tsrl::test
