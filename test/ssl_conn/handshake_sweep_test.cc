// TLS and DTLS handshakes with one allocation refused, counted over both sides (so that each
// allocation of either is refused in turn, one connection pair per refusal), from the making of
// the connections through the handshake to a message each way (which carries the
// TLS 1.3 tickets), with and without client certificates, with TLS 1.3 early data on an external
// PSK, in a warm opener and in a fresh one: whenever a step fails, the error queue of the
// failing side says why, and nothing is left behind; a server whose handshake failed never
// hears that its early data ended. The refusal points are counted, not listed, as their number
// differs between builds.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "conn_pair.h"
#include "internal/frame.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "support/alloc_sweep.h"
#include "support/external_psk.h"
#include "support/sanitizer.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

constexpr int kVerifyFailIfNoPeerCert = 0x02;
constexpr char kText[] = "ping";  // each side's message

struct SweepCase {
  int version;
  bool client_auth = false;  // the server asks for the client's certificate and requires it
  bool early_data = false;   // the client sends early data on an external PSK, the server reads it
};

class HandshakeSweep : public ConnPair, public ::testing::WithParamInterface<SweepCase> {
 protected:
  static bool dtls() { return GetParam().version == DTLS1_2_VERSION; }

  void SetUp() override {
    ConnPair::SetUp();
    make_contexts();
  }

  void make_contexts() {
    if (dtls()) {
      use_methods(DTLS_server_method(), DTLS_client_method());
    } else {
      use_methods(TLS_server_method(), TLS_client_method());
      max_version(GetParam().version);
    }
    if (GetParam().client_auth) {
      use_identity(cctx_, "client.pem", "client.key");
      verify_peer(sctx_, SSL_VERIFY_PEER | kVerifyFailIfNoPeerCert);
    }
    if (GetParam().early_data) {
      SSL_CTX_set_psk_use_session_callback(cctx_, external_psk_use_session);
      SSL_CTX_set_psk_find_session_callback(sctx_, external_psk_find_session);
      ASSERT_EQ(SSL_CTX_set_max_early_data(sctx_, kExternalPskMaxEarlyData), 1);
      // The PSK's suite leads, so that the server can select the PSK.
      ASSERT_EQ(SSL_CTX_set_ciphersuites(cctx_, "TLS_AES_128_GCM_SHA256"), 1);
    }
  }

  // A step failed: it must have queued why, and not only the driver's note that a step failed
  // without saying why. False, for the caller to pass on.
  bool failed(const char* step, bool client) {
    const unsigned long e = ERR_peek_error();
    SweepPause pause;
    const char* side = client ? "client" : "server";
    EXPECT_NE(e, 0u) << step << " of the " << side << " failed with an empty error queue";
    EXPECT_FALSE(ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_MISSING_FATAL)
        << step << " of the " << side << " failed without a reason of its own";
    return false;
  }

  // A handshake step that did not finish has failed unless it waits for the peer: a connection
  // that failed can still say it wants to read when the failure left the queue empty.
  static bool step_failed(SSL* ssl, int r) {
    return SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ ||
           tsrl_statem_in_error(tsrl_ssl_connection(ssl));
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
      ssl = SSL_new(client ? cctx_ : sctx_);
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
      client ? SSL_set_connect_state(ssl) : SSL_set_accept_state(ssl);
    }
    ERR_clear_error();
    if (SSL_set1_host(client_, "server.test") != 1) return failed("SSL_set1_host", true);
    return true;
  }

  // A message each way once the handshake is done; false when a step failed.
  bool exchange_messages() {
    for (bool client : {false, true}) {
      SSL* from = client ? client_ : server_;
      SSL* to = client ? server_ : client_;
      ERR_clear_error();
      const int w = SSL_write(from, kText, sizeof kText);
      if (w != static_cast<int>(sizeof kText)) return failed("SSL_write", client);
      char buf[sizeof kText] = {};
      ERR_clear_error();
      const int r = SSL_read(to, buf, sizeof buf);
      if (r != static_cast<int>(sizeof kText)) return failed("SSL_read", !client);
      SweepPause pause;
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(kText, sizeof kText));
    }
    return true;
  }

  // The client's early data; false when it failed.
  bool write_early() {
    size_t written = 0;
    ERR_clear_error();
    if (SSL_write_early_data(client_, kText, sizeof kText, &written) != 1)
      return failed("SSL_write_early_data", true);
    return true;
  }

  // One step of a server that reads early data until told it ended: 1 once it ended, 0 while it
  // waits for the client, -1 when it failed.
  int read_early(std::string* early) {
    for (;;) {
      char buf[64];
      size_t n = 0;
      ERR_clear_error();
      const int r = SSL_read_early_data(server_, buf, sizeof buf, &n);
      if (r == SSL_READ_EARLY_DATA_SUCCESS) {
        early->append(buf, n);
        continue;
      }
      if (r == SSL_READ_EARLY_DATA_FINISH) {
        SweepPause pause;
        EXPECT_FALSE(tsrl_statem_in_error(tsrl_ssl_connection(server_)))
            << "the end of early data reported by a server whose handshake failed" << errors();
        return 1;
      }
      if (!step_failed(server_, r)) return 0;
      failed("SSL_read_early_data", false);
      return -1;
    }
  }

  // One handshake and a message each way; true when every step succeeded.
  bool run() {
    bool ok = connect_memory();
    const bool early = GetParam().early_data;
    std::string early_read;
    bool early_done = !early;
    if (ok && early) ok = write_early();
    bool sdone = false, cdone = false;
    for (int round = 0; ok && round < 200 && !(sdone && cdone); ++round) {
      for (bool client : {true, false}) {
        bool& done = client ? cdone : sdone;
        if (done) continue;
        SSL* ssl = client ? client_ : server_;
        if (!client && !early_done) {
          const int e = read_early(&early_read);
          if (e < 0) ok = false;
          if (e <= 0) break;
          early_done = true;
        }
        ERR_clear_error();
        const int r = SSL_do_handshake(ssl);
        done = r == 1;
        if (!done && step_failed(ssl, r)) {
          ok = failed("the handshake", client);
          break;
        }
      }
    }
    if (ok) {
      SweepPause pause;
      EXPECT_TRUE(sdone && cdone) << "the handshake stalled";
      // The client verifies the server: a verification that could not finish (a refused block
      // in it) fails the handshake, never counts as a verified chain.
      EXPECT_EQ(SSL_get_verify_result(client_), X509_V_OK);
      if (early) {
        EXPECT_EQ(early_read, std::string(kText, sizeof kText));
      }
    }
    ok = ok && sdone && cdone && exchange_messages();
    SweepPause pause;
    drop();
    // The server's cache would carry the session into the next run and read as a leak.
    SSL_CTX_flush_sessions(sctx_, 0);
    return ok;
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
  // The record buffers, which hold a whole record, were among the blocks refused.
  EXPECT_GT(r.largest_refused, size_t{16384});
}

constexpr SweepCase kCases[] = {
    {TLS1_3_VERSION},       {TLS1_3_VERSION, true}, {TLS1_2_VERSION},
    {TLS1_2_VERSION, true}, {DTLS1_2_VERSION},      {TLS1_3_VERSION, false, true},
};

std::string case_name(const ::testing::TestParamInfo<SweepCase>& info) {
  const int v = info.param.version;
  return std::string(v == TLS1_3_VERSION   ? "Tls13"
                     : v == TLS1_2_VERSION ? "Tls12"
                                           : "Dtls12") +
         (info.param.client_auth ? "ClientAuth" : "") + (info.param.early_data ? "EarlyData" : "");
}

INSTANTIATE_TEST_SUITE_P(Versions, HandshakeSweep, ::testing::ValuesIn(kCases), case_name);

// The same with a fresh opener for every connection pair, as a program's first handshake: what
// an opener builds on first use (methods fetched, tables and caches made) is made under refusal
// too.
using FirstHandshakeSweep = HandshakeSweep;

TEST_P(FirstHandshakeSweep, EveryFailureIsReported) {
  SweepOptions o;
  o.refuse = Refuse::kOnlyNth;
  o.may_recover = true;
  o.check_errors = errors_may_be_empty;
  // Each run opens an opener of its own: under the emulator and the sanitizers every few
  // allocations only.
  o.stride = kRunsUnderEmulator ? 7 : kBuiltWithSanitizer ? 3 : 1;
  SSL_CTX* const kept[2] = {sctx_, cctx_};
  const SweepResult r = alloc_sweep(
      [this] {
        std::optional<Opener> fresh;
        std::optional<frame::DataBaseGuard> guard;
        {
          SweepPause pause;
          fresh.emplace();
          guard.emplace(fresh->data());
          EXPECT_EQ(fresh->register_task(), 0u);
          sctx_ = cctx_ = nullptr;
          make_contexts();
        }
        const bool ok = !::testing::Test::HasFatalFailure() && run();
        SweepPause pause;
        SSL_CTX_free(sctx_);
        SSL_CTX_free(cctx_);
        ERR_clear_error();
        guard.reset();
        fresh->release_task();
        fresh.reset();
        return ok;
      },
      o);
  sctx_ = kept[0];
  cctx_ = kept[1];
  EXPECT_GT(r.failed_runs, 100 / o.stride);
}

constexpr SweepCase kFirstCases[] = {
    {TLS1_3_VERSION},
    {TLS1_2_VERSION},
    {DTLS1_2_VERSION},
};

INSTANTIATE_TEST_SUITE_P(Versions, FirstHandshakeSweep, ::testing::ValuesIn(kFirstCases),
                         case_name);

}  // namespace
}  // namespace tsrl::test
