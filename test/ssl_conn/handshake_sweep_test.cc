// Handshakes with one allocation of one side refused, from the making of its connection to the
// end of the handshake: whenever a step fails, the error queue says why, and nothing is left
// behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "conn_pair.h"
#include "support/alloc_sweep.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace tsrl::test {
namespace {

struct SweepCase {
  int version;
  bool refuse_client;
};

class HandshakeSweep : public ConnPair, public ::testing::WithParamInterface<SweepCase> {
 protected:
  void SetUp() override {
    ConnPair::SetUp();
    max_version(GetParam().version);
    // A cached session would outlive the run and read as a leak.
    ASSERT_EQ(SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_OFF, nullptr),
              SSL_SESS_CACHE_SERVER);
  }

  // Runs step on the refused side as it is, on the other with nothing refused.
  template <typename Step>
  auto on(bool client, Step step) {
    std::optional<SweepPause> pause;
    if (client != GetParam().refuse_client) pause.emplace();
    return step();
  }

  // A step failed: it must have queued why. False, for the caller to pass on.
  bool failed(const char* step, bool client) {
    const bool queued = ERR_peek_error() != 0;
    SweepPause pause;
    const bool refused = client == GetParam().refuse_client;
    EXPECT_TRUE(queued) << step << " of the " << (refused ? "refused side" : "other side")
                        << " failed with an empty error queue";
    return false;
  }

  // A client and a server, each writing into a memory BIO the other reads, so that a side's
  // writes grow buffers of its own; false when a step failed.
  bool connect_memory() {
    BIO* to_server = nullptr;
    BIO* to_client = nullptr;
    {
      SweepPause pause;
      to_server = BIO_new(BIO_s_mem());
      to_client = BIO_new(BIO_s_mem());
      EXPECT_NE(to_server, nullptr);
      EXPECT_NE(to_client, nullptr);
      if (to_server == nullptr || to_client == nullptr) {
        BIO_free(to_server);
        BIO_free(to_client);
        return false;
      }
    }
    for (bool client : {true, false}) {
      SSL*& ssl = client ? client_ : server_;
      ERR_clear_error();
      ssl = on(client, [&] { return SSL_new(client ? cctx_ : sctx_); });
      if (ssl == nullptr) {
        if (client) {
          BIO_free(to_server);
          BIO_free(to_client);
        }
        return failed("SSL_new", client);
      }
      // Each side holds a reference to both BIOs.
      if (!client) {
        BIO_up_ref(to_server);
        BIO_up_ref(to_client);
      }
      SSL_set_bio(ssl, client ? to_client : to_server, client ? to_server : to_client);
      on(client, [&] { client ? SSL_set_connect_state(ssl) : SSL_set_accept_state(ssl); });
    }
    ERR_clear_error();
    if (on(true, [&] { return SSL_set1_host(client_, "server.test"); }) != 1)
      return failed("SSL_set1_host", true);
    return true;
  }

  // One handshake; true when both sides finished it.
  bool run() {
    bool ok = connect_memory();
    bool sdone = false, cdone = false;
    for (int round = 0; ok && round < 200 && !(sdone && cdone); ++round) {
      for (bool client : {true, false}) {
        bool& done = client ? cdone : sdone;
        if (done) continue;
        SSL* ssl = client ? client_ : server_;
        ERR_clear_error();
        const int r = on(client, [&] { return SSL_do_handshake(ssl); });
        done = r == 1;
        if (!done && SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) {
          ok = failed("the handshake", client);
          break;
        }
      }
    }
    SweepPause pause;
    if (ok) {
      EXPECT_TRUE(sdone && cdone) << "the handshake stalled";
    }
    drop();
    return ok && sdone && cdone;
  }
};

TEST_P(HandshakeSweep, EveryFailureIsReported) {
  SweepOptions o;
  o.refuse = Refuse::kOnlyNth;
  // A refused block with a fallback (a cache, an optional extension) lets the handshake go on.
  o.may_recover = true;
  o.check_errors = errors_may_be_empty;  // the steps check the queue themselves
  const SweepResult r = alloc_sweep([this] { return run(); }, o);
  EXPECT_GT(r.failed_runs, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, HandshakeSweep,
    ::testing::Values(SweepCase{TLS1_3_VERSION, true}, SweepCase{TLS1_3_VERSION, false},
                      SweepCase{TLS1_2_VERSION, true}, SweepCase{TLS1_2_VERSION, false}),
    [](const ::testing::TestParamInfo<SweepCase>& info) {
      return std::string(info.param.version == TLS1_3_VERSION ? "Tls13" : "Tls12") +
             (info.param.refuse_client ? "Client" : "Server");
    });

}  // namespace
}  // namespace tsrl::test
