// ngtcp2's own client over GnuTLS, on one half of the library's datagram BIO pair: the known-good
// peer that proves the echo server and the lossy link before the channel runs against them.
#pragma once

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "support/hex.h"
#include "support/ngtcp2_quic_crypto.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace tsrl::test {

// Runs a QUIC client connection by hand, with no sockets or threads: the caller supplies the time
// and moves datagrams through a BIO. After start() succeeds, send() queues stream data, write()
// turns it into datagrams, read() feeds arrivals to ngtcp2, whose callbacks fill the stream
// records, and on_timer() handles expiries. Every call must use the same clock. The first ngtcp2
// failure, or a local close, is kept in error_ and stops further protocol work.
class Ngtcp2Client {
 public:
  struct Echo {
    // ngtcp2 keeps pointers into sent until the peer acknowledges the data, so it must not be
    // changed or freed once write() has used it.
    Bytes sent, received;
    // Counts bytes ngtcp2 has taken into packets, not bytes acknowledged.
    size_t sent_off = 0;
    bool fin_sent = false;  // our FIN is out
    bool fin = false;       // the echo's FIN arrived
  };

  Ngtcp2Client(BIO* bio, uint64_t seed) : bio_(bio), rng_(seed) {}
  // The session and the connection hold pointers to this object, so it can't be copied.
  Ngtcp2Client(const Ngtcp2Client&) = delete;
  Ngtcp2Client& operator=(const Ngtcp2Client&) = delete;
  ~Ngtcp2Client() {
    // The connection goes before the session it uses, and the session before its credentials. The
    // null checks cover a start() that failed part way.
    if (conn_ != nullptr) ngtcp2_conn_del(conn_);
    if (session_ != nullptr) gnutls_deinit(session_);
    if (cred_ != nullptr) gnutls_certificate_free_credentials(cred_);
  }

  // 1 when the connection is set up; its first datagrams go out with write().
  int start(const std::string& alpn, uint64_t now, uint64_t idle_ms = 30000) {
    alpn_ = alpn;
    // QUIC needs TLS 1.3 and has no use for its compatibility mode or the EndOfEarlyData message.
    // The first failing step returns 0 and the destructor frees what was made.
    if (gnutls_certificate_allocate_credentials(&cred_) != 0 ||
        gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA) != 0 ||
        gnutls_priority_set_direct(
            session_, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr) != 0 ||
        gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, cred_) != 0 ||
        ngtcp2_crypto_gnutls_configure_client_session(session_) != 0)
      return 0;
    const gnutls_datum_t p{reinterpret_cast<unsigned char*>(alpn_.data()),
                           static_cast<unsigned>(alpn_.size())};
    // Mandatory makes the handshake fail when the server shares no protocol with us.
    if (gnutls_alpn_set_protocols(session_, &p, 1, GNUTLS_ALPN_MANDATORY) != 0) return 0;
    // The crypto helpers get from the TLS session to the connection through this reference. conn_
    // is still null here, so it is looked up at each call.
    ref_.get_conn = [](ngtcp2_crypto_conn_ref* r) {
      return static_cast<Ngtcp2Client*>(r->user_data)->conn_;
    };
    ref_.user_data = this;
    gnutls_session_set_ptr(session_, &ref_);

    ngtcp2_callbacks cb{};
    ngtcp2_peer::use_crypto_callbacks(cb, false);
    // Random bytes come from the seeded generator, so that a seed can reproduce a run.
    cb.rand = [](uint8_t* dest, size_t len, const ngtcp2_rand_ctx* ctx) {
      auto* c = static_cast<Ngtcp2Client*>(ctx->native_handle);
      for (size_t i = 0; i < len; ++i) dest[i] = static_cast<uint8_t>(c->rng_());
    };
    cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len,
                                  void* self) {
      auto* c = static_cast<Ngtcp2Client*>(self);
      cid->datalen = len;
      for (size_t i = 0; i < len; ++i) cid->data[i] = static_cast<uint8_t>(c->rng_());
      for (size_t i = 0; i < NGTCP2_STATELESS_RESET_TOKENLEN; ++i)
        token[i] = static_cast<uint8_t>(c->rng_());
      return 0;
    };
    cb.recv_stateless_reset = [](ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* self) {
      static_cast<Ngtcp2Client*>(self)->got_reset_ = true;
      return 0;
    };
    cb.handshake_completed = [](ngtcp2_conn*, void* self) {
      static_cast<Ngtcp2Client*>(self)->handshake_completed_ = true;
      return 0;
    };
    cb.recv_stream_data = [](ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t offset,
                             const uint8_t* data, size_t len, void* self, void*) {
      Echo& e = static_cast<Ngtcp2Client*>(self)->streams_[id];
      // ngtcp2 hands stream data over in order.
      if (offset != e.received.size()) return NGTCP2_ERR_CALLBACK_FAILURE;
      // An id not seen before gets a new record here; its sent is empty, so write() leaves it
      // alone.
      e.received.insert(e.received.end(), data, data + len);
      if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) e.fin = true;
      // Both windows must be reopened as data is taken, or the peer would stall after 1 MiB on a
      // stream or 4 MiB in total.
      ngtcp2_conn_extend_max_stream_offset(conn, id, len);
      ngtcp2_conn_extend_max_offset(conn, len);
      return 0;
    };

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    // ngtcp2 measures from this moment, so later calls must not pass an earlier time.
    settings.initial_ts = now;
    settings.rand_ctx.native_handle = this;
    // Loss may stretch the handshake far; the test bounds it by its own clock.
    settings.handshake_timeout = UINT64_MAX;
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_bidi = 4;
    params.active_connection_id_limit = 4;
    params.initial_max_data = 4 << 20;
    // Local means streams this client opens, which is where the echoes arrive.
    params.initial_max_stream_data_bidi_local = 1 << 20;
    params.initial_max_stream_data_bidi_remote = 1 << 20;
    // ngtcp2 counts in nanoseconds: 30000 ms becomes 30000000000.
    params.max_idle_timeout = idle_ms * 1000000;
    // The addresses only label the path, as no socket exists. read() must give the same pair, or
    // ngtcp2 would see packets from another path.
    for (sockaddr_in* a : {&local_, &remote_}) {
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    local_.sin_port = htons(4434);
    remote_.sin_port = htons(4433);
    const ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&local_), sizeof(local_)},
                           {reinterpret_cast<ngtcp2_sockaddr*>(&remote_), sizeof(remote_)},
                           nullptr};
    ngtcp2_cid dcid{}, scid{};
    // A client's first destination id must have at least 8 bytes.
    dcid.datalen = 16;
    scid.datalen = 8;
    for (size_t i = 0; i < dcid.datalen; ++i) dcid.data[i] = static_cast<uint8_t>(rng_());
    for (size_t i = 0; i < scid.datalen; ++i) scid.data[i] = static_cast<uint8_t>(rng_());
    if (ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings,
                               &params, nullptr, this) != 0) {
      conn_ = nullptr;
      return 0;
    }
    ngtcp2_conn_set_tls_native_handle(conn_, session_);
    return 1;
  }

  // Opens a bidirectional stream that sends data and then its FIN; -1 when none can be opened.
  int64_t send(Bytes data) {
    int64_t id = -1;
    // Fails while the server's stream limit leaves no room, which includes the time before its
    // limits are known.
    if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) != 0) return -1;
    streams_[id].sent = std::move(data);
    return id;
  }

  // Writes every datagram that is ready into the pair.
  void write(uint64_t now) {
    if (error_ != 0) return;
    uint8_t buf[1500];
    for (int guard = 0; guard < 100000; ++guard) {
      int64_t id = -1;
      Echo* e = nullptr;
      // The map is ordered, so the lowest id with data left goes first.
      for (auto& [sid, s] : streams_) {
        if (!s.fin_sent && !s.sent.empty()) {
          id = sid;
          e = &s;
          break;
        }
      }
      ngtcp2_vec v{};
      if (e != nullptr) v = {e->sent.data() + e->sent_off, e->sent.size() - e->sent_off};
      ngtcp2_ssize ndatalen = -1;
      ngtcp2_pkt_info pi{};
      // The FIN flag goes with every call, but ngtcp2 sets it in a packet only when that packet
      // takes all the data offered.
      const ngtcp2_ssize n =
          ngtcp2_conn_writev_stream(conn_, nullptr, &pi, buf, 1200, &ndatalen,
                                    e != nullptr ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0, id,
                                    e != nullptr ? &v : nullptr, e != nullptr ? 1 : 0, now);
      if (n < 0) {
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED && e != nullptr) {
          // Nothing more on this stream for now; write without it.
          const ngtcp2_ssize m = ngtcp2_conn_writev_stream(conn_, nullptr, &pi, buf, 1200, nullptr,
                                                           0, -1, nullptr, 0, now);
          if (m <= 0) break;
          put(buf, static_cast<size_t>(m));
          continue;
        }
        error_ = static_cast<int>(n);
        return;
      }
      // A negative ndatalen means the packet held no stream data. Of 3000 bytes with 1100 taken,
      // the next pass offers 1900 from offset 1100.
      if (e != nullptr && ndatalen >= 0) {
        e->sent_off += static_cast<size_t>(ndatalen);
        if (e->sent_off == e->sent.size()) e->fin_sent = true;
      }
      // Zero means there is nothing to send or congestion control forbids it for now.
      if (n == 0) break;
      put(buf, static_cast<size_t>(n));
    }
    // Pacing needs the send time once, after the whole batch.
    ngtcp2_conn_update_pkt_tx_time(conn_, now);
  }

  // Reads every datagram waiting in the pair; the count read.
  size_t read(uint64_t now) {
    size_t count = 0;
    uint8_t buf[65536];
    for (;;) {
      const int n = BIO_read(bio_, buf, sizeof(buf));
      if (n < 0) break;
      ++count;
      // After an error the pair is still emptied and counted, but the connection is left alone.
      if (error_ != 0) continue;
      ngtcp2_pkt_info pi{};
      const ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&local_), sizeof(local_)},
                             {reinterpret_cast<ngtcp2_sockaddr*>(&remote_), sizeof(remote_)},
                             nullptr};
      const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, buf, static_cast<size_t>(n), now);
      if (rv != 0) error_ = rv;
    }
    // The read that found the pair empty may leave an entry in the error queue, which would
    // confuse later checks.
    ERR_clear_error();
    return count;
  }

  uint64_t expiry() const {
    // The maximum stands for no timer, so on_timer() also does nothing after an error.
    return error_ != 0 ? std::numeric_limits<uint64_t>::max() : ngtcp2_conn_get_expiry(conn_);
  }
  void on_timer(uint64_t now) {
    if (expiry() > now) return;
    // This only updates ngtcp2's state; probes and retransmissions leave with the next write().
    const int rv = ngtcp2_conn_handle_expiry(conn_, now);
    if (rv != 0) error_ = rv;
  }

  // Writes a CONNECTION_CLOSE of an application error into the pair; the client then stops.
  void close(uint64_t code, const std::string& reason, uint64_t now) {
    ngtcp2_connection_close_error cc;
    ngtcp2_connection_close_error_default(&cc);
    ngtcp2_connection_close_error_set_application_error(
        &cc, code, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
    uint8_t buf[1500];
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(conn_, nullptr, &pi, buf, 1200, &cc, now);
    if (n > 0) put(buf, static_cast<size_t>(n));
    // Not a failure: it makes write(), read() and on_timer() leave the connection alone from here
    // on.
    error_ = NGTCP2_ERR_CLOSING;
  }
  // The peer's CONNECTION_CLOSE, once the client is draining.
  ngtcp2_connection_close_error peer_close() const {
    ngtcp2_connection_close_error cc{};
    ngtcp2_conn_get_connection_close_error(conn_, &cc);
    return cc;
  }
  bool got_stateless_reset() const { return got_reset_; }

  bool handshake_completed() const { return handshake_completed_; }
  int error() const { return error_; }
  // Asking for an unknown id adds an empty record, so this can't be const.
  const Echo& stream(int64_t id) { return streams_[id]; }
  ngtcp2_conn* conn() const { return conn_; }

 private:
  void put(const uint8_t* p, size_t n) {
    // A refused datagram is only counted; to ngtcp2 it was sent, and it is recovered like a lost
    // one.
    if (BIO_write(bio_, p, static_cast<int>(n)) != static_cast<int>(n)) ++write_failures_;
  }

  // Not owned: the pair must outlive the client's use of it.
  BIO* bio_;
  std::mt19937_64 rng_;
  std::string alpn_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  gnutls_certificate_credentials_t cred_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  sockaddr_in local_{}, remote_{};
  // Map entries stay in place as streams are added, which keeps ngtcp2's pointers into sent valid.
  std::map<int64_t, Echo> streams_;
  bool handshake_completed_ = false, got_reset_ = false;
  int error_ = 0;
  uint64_t write_failures_ = 0;
};

}  // namespace tsrl::test
