// Each configurable behaviour of the echo server, shown to ngtcp2's own client: Retry, Version
// Negotiation, key updates, new connection ids, CONNECTION_CLOSE both ways, stateless reset, idle
// timeout and the TLS choices.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quic_channel_interop/ngtcp2_client.h"
#include "quic_channel_interop/ngtcp2_rig.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "support/seed.h"

namespace tsrl::test {
namespace {

// Runs one echo server against one ngtcp2 client over a datagram pair and a link whose loss
// schedules are empty, so packets are lost only by accident of a test's own making. start() builds
// a fresh set from a server configuration, handshake() brings both ends up, and echo() checks a
// round trip. They share the simulated clock now_, which go() moves forward until a condition
// holds or its time is used up. Tests then compare the server's counters with what the client saw.
class EchoServerFeatures : public OpenerTest {
 protected:
  void TearDown() override {
    // The client and the link work on the halves of pair_, so they go before it, and everything
    // goes before the base class tears down.
    client_.reset();
    link_.reset();
    server_.reset();
    pair_.reset();
    OpenerTest::TearDown();
  }
  void start(EchoServerConfig cfg = {}) {
    // A test may call start() again, as the suite and group test does in its loop. The old client
    // and link must be gone before emplace() destroys the pair they point into.
    client_.reset();
    link_.reset();
    server_.reset();
    pair_.emplace();
    // The order of the draws from rng_ (server, link, client) is part of what a seed reproduces.
    cfg.seed = rng_();
    server_.emplace(cfg);
    link_.emplace(pair_->far, LossSchedule{}, LossSchedule{}, rng_());
    client_.emplace(pair_->near, rng_());
    ASSERT_EQ(client_->start("tsrl-echo", now_), 1);
  }
  template <typename Done>
  bool go(Done done, uint64_t ms = 60000) {
    // The limit is simulated time counted from the present now_, so each call gets its full ms
    // however much earlier calls used.
    return run(*client_, *link_, *server_, now_, now_ + ms * kMs, done);
  }
  void handshake() {
    // A client error also ends the wait, so that a failed handshake is reported by its ngtcp2
    // error and not as a timeout.
    ASSERT_TRUE(go([&] {
      return (client_->handshake_completed() && server_->handshake_completed()) ||
             client_->error() != 0;
    }));
    ASSERT_EQ(client_->error(), 0) << ngtcp2_strerror(client_->error());
  }
  // One echo of n bytes on a new stream.
  void echo(size_t n) {
    const Bytes data = random_data(rng_, n);
    // send() only queues its own copy; the bytes move inside go(). Keep n above zero, because the
    // client's write() passes over a stream with nothing to send.
    const int64_t id = client_->send(data);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(go([&] { return client_->stream(id).fin || client_->error() != 0; }));
    ASSERT_EQ(client_->error(), 0) << ngtcp2_strerror(client_->error());
    EXPECT_TRUE(client_->stream(id).received == data);
  }

  std::mt19937_64 rng_ = seeded_rng();
  uint64_t now_ = 1000 * kMs;
  // Declared before the link and the client that use it, so it is also destroyed after them.
  std::optional<BioPair> pair_;
  std::optional<Ngtcp2EchoServer> server_;
  std::optional<LossyLink> link_;
  std::optional<Ngtcp2Client> client_;
};

TEST_F(EchoServerFeatures, RetryThenHandshake) {
  EchoServerConfig cfg;
  cfg.send_retry = true;
  start(cfg);
  handshake();
  EXPECT_EQ(server_->retries_sent(), 1u);
  EXPECT_EQ(server_->retry_tokens_accepted(), 1u);
  EXPECT_EQ(server_->bad_tokens(), 0u);
  echo(3000);
}

TEST_F(EchoServerFeatures, VersionNegotiationWithoutVersionOne) {
  EchoServerConfig cfg;
  // The client starts with version 1, which is not in this list, so the server can only answer
  // with the versions it has.
  cfg.versions = {0x1a2a3a4a, NGTCP2_PROTO_VER_V2_DRAFT};
  start(cfg);
  EXPECT_TRUE(go([&] { return client_->error() != 0; }));
  EXPECT_EQ(client_->error(), NGTCP2_ERR_RECV_VERSION_NEGOTIATION);
  EXPECT_EQ(server_->version_negotiations_sent(), 1u);
  EXPECT_FALSE(server_->accepted());
}

TEST_F(EchoServerFeatures, KeyUpdatesBothSides) {
  start();
  handshake();
  echo(100);  // the client now has HANDSHAKE_DONE: the handshake is confirmed
  // ngtcp2 makes the next keys (update_key) some time after an update is confirmed, while
  // packets flow: traffic and time are given until the count moves.
  const auto settle = [&](uint64_t want) {
    // Each pass gives a small echo and then a full 100 ms, since the condition there is never
    // true. If the count does not move, the old value is returned and the caller's check fails.
    for (int i = 0; i < 50 && server_->key_updates() < want; ++i) {
      echo(200);
      go([] { return false; }, 100);
    }
    return server_->key_updates();
  };
  // The count is 1 before any update is begun, as it counts keys made ahead. The six updates below
  // then take it from 1 to 7.
  const uint64_t first = settle(1);
  ASSERT_EQ(first, 1u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (ngtcp2_conn* who : {server_->conn(), client_->conn()}) {
      const uint64_t before = server_->key_updates();
      // A further update waits until the last one is confirmed and three PTOs have passed.
      int rv = -1;
      // The call is repeated until it is accepted and not after, so each pass of the outer loop
      // begins exactly one update.
      for (int i = 0; i < 50 && rv != 0; ++i) {
        rv = ngtcp2_conn_initiate_key_update(who, now_);
        echo(200);
        go([] { return false; }, 100);
      }
      ASSERT_EQ(rv, 0) << ngtcp2_strerror(rv);
      echo(2000);
      EXPECT_EQ(settle(before + 1), before + 1);
    }
  }
}

TEST_F(EchoServerFeatures, IssuesConnectionIdsUpToTheClientsLimit) {
  start();
  handshake();
  echo(100);
  // The limit includes the id from the handshake, which leaves 4 - 1 = 3 to issue.
  EXPECT_EQ(server_->cids_issued(), 3u);  // the client's limit is 4
  EXPECT_EQ(server_->dcids_seen().size(), 1u);
}

TEST_F(EchoServerFeatures, ClosesWithCodeAndReason) {
  start();
  handshake();
  server_->close(0x1234, true, "echo server says bye", now_);
  EXPECT_TRUE(go([&] { return client_->error() != 0; }));
  // Draining is how ngtcp2 reports a close by the peer, so the code and reason are read
  // separately.
  EXPECT_EQ(client_->error(), NGTCP2_ERR_DRAINING);
  const ngtcp2_connection_close_error cc = client_->peer_close();
  EXPECT_EQ(cc.type, NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION);
  EXPECT_EQ(cc.error_code, 0x1234u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cc.reason), cc.reasonlen),
            "echo server says bye");
}

TEST_F(EchoServerFeatures, TakesThePeersClose) {
  start();
  handshake();
  client_->close(77, "client done", now_);
  // close() has already stopped the client, so the wait is on the server.
  EXPECT_TRUE(go([&] { return server_->draining(); }));
  EXPECT_TRUE(server_->peer_close().received);
  EXPECT_TRUE(server_->peer_close().application);
  EXPECT_EQ(server_->peer_close().code, 77u);
  EXPECT_EQ(server_->peer_close().reason, "client done");
}

TEST_F(EchoServerFeatures, StatelessReset) {
  start();
  handshake();
  echo(100);
  ASSERT_EQ(server_->send_stateless_reset(), 1);
  EXPECT_TRUE(go([&] { return client_->error() != 0; }));
  // A reset and an ordinary close both end in NGTCP2_ERR_DRAINING; this flag tells them apart.
  EXPECT_TRUE(client_->got_stateless_reset());
  EXPECT_EQ(client_->error(), NGTCP2_ERR_DRAINING);
}

TEST_F(EchoServerFeatures, IdleTimeout) {
  EchoServerConfig cfg;
  cfg.max_idle_timeout_ms = 2000;
  start(cfg);
  handshake();
  const uint64_t quiet = now_;
  EXPECT_TRUE(go([&] { return server_->idle_closed(); }));
  EXPECT_GE(now_ - quiet, 2000 * kMs);
  // The smaller offer counts, 2000 ms against the client's 30000. Late handshake packets may
  // restart the period, hence a range.
  EXPECT_LT(now_ - quiet, 10000 * kMs);
  EXPECT_EQ(ngtcp2_conn_get_remote_transport_params(client_->conn())->max_idle_timeout, 2000 * kMs);
}

TEST_F(EchoServerFeatures, TakesTheConfiguredSuiteAndGroup) {
  struct Case {
    const char* cipher;
    const char* group;
    gnutls_cipher_algorithm_t want_cipher;
    gnutls_group_t want_group;
  };
  const Case cases[] = {
      {"AES-128-GCM", "GROUP-X25519", GNUTLS_CIPHER_AES_128_GCM, GNUTLS_GROUP_X25519},
      {"AES-256-GCM", "GROUP-SECP256R1", GNUTLS_CIPHER_AES_256_GCM, GNUTLS_GROUP_SECP256R1},
      {"CHACHA20-POLY1305", "GROUP-SECP384R1", GNUTLS_CIPHER_CHACHA20_POLY1305,
       GNUTLS_GROUP_SECP384R1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    EchoServerConfig cfg;
    // One cipher and one group leave the server no other choice to fall back on.
    cfg.ciphers = {c.cipher};
    cfg.groups = {c.group};
    start(cfg);
    handshake();
    EXPECT_EQ(server_->cipher(), c.want_cipher);
    EXPECT_EQ(server_->group(), c.want_group);
    echo(5000);
  }
}

TEST_F(EchoServerFeatures, RefusesAnotherAlpn) {
  EchoServerConfig cfg;
  cfg.alpn = {"other"};
  start(cfg);
  EXPECT_TRUE(go([&] { return client_->error() != 0; }));
  EXPECT_FALSE(server_->handshake_completed());
  EXPECT_NE(server_->fatal_error(), 0);
}

}  // namespace
}  // namespace tsrl::test
