// TLS and DTLS handshakes with one allocation of one side refused, from the making of its
// connection to the end of the handshake: whenever a step fails, the error queue says why, and
// nothing is left behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "conn_pair.h"
#include "support/alloc_sweep.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

struct SweepCase {
  int version;
  bool refuse_client;
};

class HandshakeSweep : public ConnPair, public ::testing::WithParamInterface<SweepCase> {
 protected:
  static bool dtls() { return GetParam().version == DTLS1_2_VERSION; }

  void SetUp() override {
    ConnPair::SetUp();
    if (dtls())
      use_methods(DTLS_server_method(), DTLS_client_method());
    else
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

  // A client and a server over memory BIOs: for TLS each side writes into one the other reads,
  // so that a side's writes grow buffers of its own; for DTLS a datagram pair. False when a step
  // failed.
  bool connect_memory() {
    struct Ends {
      BIO* rbio = nullptr;
      BIO* wbio = nullptr;
    };
    Ends ends[2];  // the client's, the server's
    {
      SweepPause pause;
      BIO* a = nullptr;
      BIO* b = nullptr;
      if (dtls()) {
        EXPECT_EQ(BIO_new_bio_dgram_pair(&a, 0, &b, 0), 1);
        ends[0] = {a, a};
        ends[1] = {b, b};
      } else {
        a = BIO_new(BIO_s_mem());
        b = BIO_new(BIO_s_mem());
        // Each side holds a reference to both.
        EXPECT_TRUE(a != nullptr && b != nullptr && BIO_up_ref(a) == 1 && BIO_up_ref(b) == 1);
        ends[0] = {a, b};
        ends[1] = {b, a};
      }
      if (::testing::Test::HasFailure()) return false;
    }
    const auto release = [](const Ends& e) {
      BIO_free(e.rbio);
      if (e.wbio != e.rbio) BIO_free(e.wbio);
    };
    for (int i = 0; i < 2; ++i) {
      const bool client = i == 0;
      SSL*& ssl = client ? client_ : server_;
      ERR_clear_error();
      ssl = on(client, [&] { return SSL_new(client ? cctx_ : sctx_); });
      if (ssl == nullptr) {
        for (int k = i; k < 2; ++k) release(ends[k]);
        return failed("SSL_new", client);
      }
      SSL_set_bio(ssl, ends[i].rbio, ends[i].wbio);
      if (dtls()) {
        // The pair has no MTU to tell.
        SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
        EXPECT_EQ(DTLS_set_link_mtu(ssl, 1500), 1);
      }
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
      // The client verifies the server: a verification that could not finish (a refused block
      // in it) fails the handshake, never counts as a verified chain.
      EXPECT_EQ(SSL_get_verify_result(client_), X509_V_OK);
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
                      SweepCase{TLS1_2_VERSION, true}, SweepCase{TLS1_2_VERSION, false},
                      SweepCase{DTLS1_2_VERSION, true}, SweepCase{DTLS1_2_VERSION, false}),
    [](const ::testing::TestParamInfo<SweepCase>& info) {
      const int v = info.param.version;
      return std::string(v == TLS1_3_VERSION   ? "Tls13"
                         : v == TLS1_2_VERSION ? "Tls12"
                                               : "Dtls12") +
             (info.param.refuse_client ? "Client" : "Server");
    });

}  // namespace
}  // namespace tsrl::test
