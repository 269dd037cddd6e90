/*
 * Runs a QUIC server on ngtcp2 and GnuTLS that echoes stream data, with datagrams and time
 * supplied by the caller. Datagrams go to accept until a connection exists and to read afterwards;
 * callbacks store what arrives in streams_, and write_out turns it into packets queued in out_ for
 * next_datagram. No clock is read here, so the caller must call on_timer when expiry() is reached.
 * Connection IDs, the token secret and ngtcp2's random bytes come from one seeded engine. Once
 * closing_, draining_, idle_closed_ or fatal_error_ is set, write_out sends nothing more.
 */
#include "support/ngtcp2_echo_server.h"

#include <arpa/inet.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "support/ngtcp2_quic_crypto.h"

namespace tsrl::test {

namespace {

constexpr uint64_t kMs = 1000000;
// Ten seconds in nanoseconds, the unit of every time here. An older Retry token fails
// verification.
constexpr uint64_t kRetryTokenLifetime = 10000 * kMs;

std::string data_file(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/support/ngtcp2_echo_server/data/" + name;
}

Bytes bytes_of_cid(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

}  // namespace

// No socket is opened: the loopback addresses only fill the path that ngtcp2 and the Retry tokens
// need. path_ points into local_ and remote_, so the object must stay where it was built.
Ngtcp2EchoServer::Ngtcp2EchoServer(EchoServerConfig cfg) : cfg_(std::move(cfg)), rng_(cfg_.seed) {
  for (auto& b : secret_) b = static_cast<uint8_t>(rng_());
  for (ngtcp2_sockaddr_in* a : {&local_, &remote_}) {
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  local_.sin_port = htons(4433);
  remote_.sin_port = htons(4434);
  path_.local = {reinterpret_cast<ngtcp2_sockaddr*>(&local_), sizeof(local_)};
  path_.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&remote_), sizeof(remote_)};
}

// The connection goes before the TLS session whose handle it holds, and the session before the
// credentials it uses.
Ngtcp2EchoServer::~Ngtcp2EchoServer() {
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  if (session_ != nullptr) gnutls_deinit(session_);
  if (cred_ != nullptr) gnutls_certificate_free_credentials(cred_);
  if (ticket_key_.data != nullptr) gnutls_free(ticket_key_.data);
}

// The length must fit ngtcp2's fixed array of 20 bytes; it is not checked here.
ngtcp2_cid Ngtcp2EchoServer::random_cid(size_t len) {
  ngtcp2_cid c{};
  c.datalen = len;
  for (size_t i = 0; i < len; ++i) c.data[i] = static_cast<uint8_t>(rng_());
  return c;
}

bool Ngtcp2EchoServer::next_datagram(Bytes* out) {
  if (out_.empty()) return false;
  *out = std::move(out_.front());
  out_.pop_front();
  return true;
}

// Lists the destination IDs of short-header packets in order of first appearance;
// send_stateless_reset uses the last. Such a packet does not state the length of its ID, so the
// decoder is told cfg_.cid_len. A return to an earlier ID does not move it to the end.
void Ngtcp2EchoServer::note_dcid(const Bytes& datagram) {
  if (datagram.empty() || (datagram[0] & 0x80) != 0) return;  // long header
  ngtcp2_version_cid vc{};
  if (ngtcp2_pkt_decode_version_cid(&vc, datagram.data(), datagram.size(), cfg_.cid_len) != 0)
    return;
  const Bytes id = bytes_of_cid(vc.dcid, vc.dcidlen);
  if (std::find(dcids_seen_.begin(), dcids_seen_.end(), id) == dcids_seen_.end())
    dcids_seen_.push_back(id);
}

void Ngtcp2EchoServer::on_datagram(const Bytes& datagram, uint64_t now) {
  // After an idle close or a fatal error datagrams are ignored without an answer. After close()
  // they still reach read, which repeats the close packet.
  if (idle_closed_ || fatal_error_ != 0) return;
  if (conn_ == nullptr) {
    accept(datagram, now);
    return;
  }
  read(datagram, now);
}

// Handles a datagram that arrives while there is no connection. It leads to a Version Negotiation
// packet, a Retry, silence, or a connection that then reads the same datagram.
void Ngtcp2EchoServer::accept(const Bytes& d, uint64_t now) {
  ngtcp2_version_cid vc{};
  const int rv = ngtcp2_pkt_decode_version_cid(&vc, d.data(), d.size(), cfg_.cid_len);
  // An empty list leaves the choice to ngtcp2. Otherwise a well-formed packet of a version outside
  // the list is answered with Version Negotiation even if ngtcp2 knows that version. Version 0 is
  // left out because it marks a Version Negotiation packet, which must not be answered with
  // another.
  const bool offered =
      cfg_.versions.empty() ||
      std::find(cfg_.versions.begin(), cfg_.versions.end(), vc.version) != cfg_.versions.end();
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION || (rv == 0 && !offered && vc.version != 0)) {
    std::vector<uint32_t> sv = cfg_.versions;
    if (sv.empty()) sv = {NGTCP2_PROTO_VER_V1};
    uint8_t buf[1500];
    // The client's source ID is passed as the destination and its destination as the source, so
    // that the client can match the answer to its attempt.
    const ngtcp2_ssize n = ngtcp2_pkt_write_version_negotiation(
        buf, sizeof(buf), static_cast<uint8_t>(rng_()), vc.scid, vc.scidlen, vc.dcid, vc.dcidlen,
        sv.data(), sv.size());
    if (n > 0) {
      out_.emplace_back(buf, buf + n);
      ++vn_sent_;
    }
    return;
  }
  if (rv != 0) return;
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, d.data(), d.size()) != 0) return;
  // Without a Retry the ID the client chose is the original one; with a Retry, verifying the token
  // replaces it.
  ngtcp2_cid odcid = hd.dcid;
  bool retried = false;
  if (cfg_.send_retry) {
    if (hd.token.len == 0) {
      // The client's first ID is sealed into the token, so nothing about the attempt has to be
      // remembered between its two Initials.
      const ngtcp2_cid scid = random_cid(cfg_.cid_len);
      uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
      const ngtcp2_ssize tlen = ngtcp2_crypto_generate_retry_token(
          token, secret_, sizeof(secret_), hd.version, path_.remote.addr, path_.remote.addrlen,
          &scid, &hd.dcid, now);
      if (tlen < 0) return;
      uint8_t buf[1500];
      const ngtcp2_ssize n =
          ngtcp2_crypto_write_retry(buf, sizeof(buf), hd.version, &hd.scid, &scid, &hd.dcid, token,
                                    static_cast<size_t>(tlen));
      if (n > 0) {
        out_.emplace_back(buf, buf + n);
        ++retries_sent_;
      }
      return;
    }
    // The first byte tells a Retry token from other kinds. Verification then ties the token to the
    // address, the version, the ID the Retry assigned and its age, and writes the client's first
    // ID to odcid. A token that fails is counted and its datagram ignored.
    if (hd.token.base[0] != NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY ||
        ngtcp2_crypto_verify_retry_token(
            &odcid, hd.token.base, hd.token.len, secret_, sizeof(secret_), hd.version,
            path_.remote.addr, path_.remote.addrlen, &hd.dcid, kRetryTokenLifetime, now) != 0) {
      ++bad_tokens_;
      return;
    }
    ++retry_tokens_accepted_;
    retried = true;
  }
  if (!make_conn(hd, odcid, retried, now)) {
    // A failed setup is final: on_datagram ignores what comes after it.
    fatal_error_ = NGTCP2_ERR_INTERNAL;
    return;
  }
  // The datagram that opened the connection also carries the client's first handshake bytes, so it
  // still has to be read.
  read(d, now);
}

bool Ngtcp2EchoServer::make_conn(const ngtcp2_pkt_hd& hd, const ngtcp2_cid& odcid, bool retried,
                                 uint64_t now) {
  ngtcp2_callbacks cb{};
  // Filled in first, so that the assignments below win where both set the same callback.
  ngtcp2_peer::use_crypto_callbacks(cb, true);
  cb.handshake_completed = handshake_completed_cb;
  cb.recv_stream_data = recv_stream_data_cb;
  cb.stream_close = stream_close_cb;
  cb.stream_reset = stream_reset_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = new_cid_cb;
  cb.remove_connection_id = remove_cid_cb;
  cb.update_key = update_key_cb;  // counts, then ngtcp2's own

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now;
  // This is how rand_cb, which gets no user data pointer, finds the server.
  settings.rand_ctx.native_handle = this;
  // Loss may stretch the handshake far; the test bounds it by its own clock.
  settings.handshake_timeout = UINT64_MAX;
  if (retried) settings.token = hd.token;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_data = cfg_.initial_max_data;
  params.initial_max_stream_data_bidi_local = cfg_.initial_max_stream_data_bidi_local;
  params.initial_max_stream_data_bidi_remote = cfg_.initial_max_stream_data_bidi_remote;
  params.initial_max_stream_data_uni = cfg_.initial_max_stream_data_uni;
  params.initial_max_streams_bidi = cfg_.initial_max_streams_bidi;
  params.initial_max_streams_uni = cfg_.initial_max_streams_uni;
  params.max_idle_timeout = cfg_.max_idle_timeout_ms * kMs;
  params.max_udp_payload_size = cfg_.max_udp_payload_size;
  params.active_connection_id_limit = cfg_.active_connection_id_limit;
  params.ack_delay_exponent = cfg_.ack_delay_exponent;
  params.max_ack_delay = cfg_.max_ack_delay_ms * kMs;
  params.disable_active_migration = cfg_.disable_active_migration ? 1 : 0;
  // The client compares these IDs with the ones it saw (RFC 9000 section 7.3) and closes the
  // connection on a mismatch. After a Retry, the ID the Retry assigned is the one the client now
  // sends to, hd.dcid.
  params.original_dcid = odcid;
  if (retried) {
    params.retry_scid = hd.dcid;
    params.retry_scid_present = 1;
  }
  const ngtcp2_cid scid = random_cid(cfg_.cid_len);
  Bytes token(NGTCP2_STATELESS_RESET_TOKENLEN);
  if (ngtcp2_crypto_generate_stateless_reset_token(token.data(), secret_, sizeof(secret_), &scid) !=
      0)
    return false;
  initial_scid_ = bytes_of_cid(scid.data, scid.datalen);
  // Stored even when the transport parameter is turned off, so send_stateless_reset can still
  // build a reset for this ID, though the client was not told the token.
  reset_tokens_[initial_scid_] = token;
  if (cfg_.send_stateless_reset_token) {
    params.stateless_reset_token_present = 1;
    std::memcpy(params.stateless_reset_token, token.data(), token.size());
  }
  // hd.scid is the client's own ID and becomes the destination of what the server sends; scid is
  // the server's. The last argument is what the callbacks receive as self.
  if (ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path_, hd.version, &cb, &settings, &params,
                             nullptr, this) != 0) {
    conn_ = nullptr;
    return false;
  }
  return setup_tls();
}

// Needs conn_, to which the last step attaches the session. After a failure, what was allocated
// stays in the members until the destructor releases it.
bool Ngtcp2EchoServer::setup_tls() {
  const std::string cert = cfg_.cert_file.empty() ? data_file("server.pem") : cfg_.cert_file;
  const std::string key = cfg_.key_file.empty() ? data_file("server.key") : cfg_.key_file;
  // QUIC needs TLS 1.3 and forbids its middlebox compatibility mode. A configured list replaces
  // the defaults instead of adding to them: the single cipher AES-128-GCM appends
  // ":-CIPHER-ALL:+AES-128-GCM".
  std::string prio = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
  if (!cfg_.ciphers.empty()) {
    prio += ":-CIPHER-ALL";
    for (const std::string& c : cfg_.ciphers) prio += ":+" + c;
  }
  if (!cfg_.groups.empty()) {
    prio += ":-GROUP-ALL";
    for (const std::string& g : cfg_.groups) prio += ":+" + g;
  }
  // QUIC does not use the EndOfEarlyData message of TLS, so GnuTLS must neither send nor expect
  // it.
  unsigned flags = GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA;
  if (!cfg_.session_tickets) flags |= GNUTLS_NO_TICKETS;
  if (gnutls_certificate_allocate_credentials(&cred_) != 0 ||
      gnutls_certificate_set_x509_key_file(cred_, cert.c_str(), key.c_str(), GNUTLS_X509_FMT_PEM) !=
          0 ||
      gnutls_init(&session_, flags) != 0 ||
      gnutls_priority_set_direct(session_, prio.c_str(), nullptr) != 0 ||
      gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, cred_) != 0 ||
      ngtcp2_crypto_gnutls_configure_server_session(session_) != 0)
    return false;
  if (cfg_.session_tickets && (gnutls_session_ticket_key_generate(&ticket_key_) != 0 ||
                               gnutls_session_ticket_enable_server(session_, &ticket_key_) != 0))
    return false;
  std::vector<gnutls_datum_t> protos;
  for (const std::string& a : cfg_.alpn)
    protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())),
                      static_cast<unsigned>(a.size())});
  // With an empty list ALPN is not set up at all. Otherwise a client that shares no protocol with
  // the list fails the handshake.
  if (!protos.empty() &&
      gnutls_alpn_set_protocols(session_, protos.data(), static_cast<unsigned>(protos.size()),
                                GNUTLS_ALPN_MANDATORY) != 0)
    return false;
  // ngtcp2's GnuTLS hooks get from the session to ref_ and through get_conn to conn_, so ref_ must
  // live as long as the session.
  ref_.get_conn = get_conn;
  ref_.user_data = this;
  gnutls_session_set_ptr(session_, &ref_);
  ngtcp2_conn_set_tls_native_handle(conn_, session_);
  return true;
}

// Passes one datagram to ngtcp2 and then sends what that made ready. A draining endpoint must stay
// silent, so that check comes before everything else; IDs are still noted while closing.
void Ngtcp2EchoServer::read(const Bytes& d, uint64_t now) {
  if (draining_) return;
  note_dcid(d);
  if (closing_) {
    // A closing endpoint answers what arrives with its CONNECTION_CLOSE again.
    if (!close_pkt_.empty()) out_.push_back(close_pkt_);
    return;
  }
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &path_, &pi, d.data(), d.size(), now);
  // The peer has closed the connection. Its code and reason are copied into peer_close_, so tests
  // can read them without going back to ngtcp2.
  if (rv == NGTCP2_ERR_DRAINING) {
    draining_ = true;
    ngtcp2_connection_close_error cc{};
    ngtcp2_conn_get_connection_close_error(conn_, &cc);
    peer_close_.received = true;
    peer_close_.application = cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
    peer_close_.code = cc.error_code;
    peer_close_.frame_type = cc.frame_type;
    peer_close_.reason.assign(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
    return;
  }
  if (rv == NGTCP2_ERR_DROP_CONN) {
    // ngtcp2 asks for the state to go without a word (for one, a first Initial without the
    // start of the ClientHello); the next Initial starts afresh.
    ++dropped_conns_;
    drop_conn();
    return;
  }
  if (rv != 0) {
    fail(rv, now);
    return;
  }
  write_out(now);
}

// Expects conn_, session_ and cred_ to exist, as they do once accept has succeeded. Clearing the
// pointers lets accept start anew and keeps the destructor from releasing them twice. Totals such
// as cids_issued_ and bytes_received_, and the queued packets, carry over, and rng_ runs on.
void Ngtcp2EchoServer::drop_conn() {
  ngtcp2_conn_del(conn_);
  conn_ = nullptr;
  gnutls_deinit(session_);
  session_ = nullptr;
  gnutls_certificate_free_credentials(cred_);
  cred_ = nullptr;
  if (ticket_key_.data != nullptr) gnutls_free(ticket_key_.data);
  ticket_key_ = {};
  streams_.clear();
  reset_tokens_.clear();
  dcids_seen_.clear();
  issued_cids_.clear();
  handshake_completed_ = false;
}

// Records the error and tells the peer why the connection ends. A TLS failure is sent as its alert
// within QUIC's crypto error range, 0x100 plus the alert: handshake_failure, 40, becomes 0x128.
// Other errors are mapped to a transport code by ngtcp2.
void Ngtcp2EchoServer::fail(int liberr, uint64_t now) {
  fatal_error_ = liberr;
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  if (liberr == NGTCP2_ERR_CRYPTO)
    ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &cc, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
  else
    ngtcp2_connection_close_error_set_transport_error_liberr(&cc, liberr, nullptr, 0);
  send_close(cc, now);
}

void Ngtcp2EchoServer::send_close(const ngtcp2_connection_close_error& cc, uint64_t now) {
  uint8_t buf[1500];
  ngtcp2_pkt_info pi{};
  const ngtcp2_ssize n =
      ngtcp2_conn_write_connection_close(conn_, nullptr, &pi, buf, sizeof(buf), &cc, now);
  // Set even when no packet could be written; close_pkt_ is then empty and read has nothing to
  // repeat.
  closing_ = true;
  if (n > 0) {
    close_pkt_.assign(buf, buf + n);
    out_.push_back(close_pkt_);
  }
}

// Writes packets until ngtcp2 has nothing more it may send. Each round offers the data of one
// stream, but runs without a stream too, since acknowledgements, handshake data and other control
// frames leave through the same call.
void Ngtcp2EchoServer::write_out(uint64_t now) {
  if (conn_ == nullptr || closing_ || draining_ || idle_closed_ || fatal_error_ != 0) return;
  uint8_t buf[1500];
  const size_t destlen = std::min(sizeof(buf), ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_));
  // Streams refused during this call. The list is local, so a later call tries them again, when
  // the peer may have granted more credit.
  std::vector<int64_t> blocked;
  // The bound ends the loop even if ngtcp2 keeps returning packets or refusals.
  for (int guard = 0; guard < 100000; ++guard) {
    // The first stream with bytes or a FIN still to send.
    int64_t id = -1;
    Stream* s = nullptr;
    for (auto& [sid, st] : streams_) {
      const bool has_data = st.chunk < st.chunks.size();
      if ((has_data || (st.fin_received && !st.fin_sent)) &&
          std::find(blocked.begin(), blocked.end(), sid) == blocked.end()) {
        id = sid;
        s = &st;
        break;
      }
    }
    ngtcp2_vec v[16];
    size_t nv = 0;
    uint32_t flags = 0;
    if (s != nullptr) {
      // Gathers up to 16 pieces from the first unsent byte on; the offset applies to the first
      // chunk only. With 30 bytes of a 100-byte chunk sent, v[0] covers its last 70 and v[1] the
      // whole of the next.
      for (size_t c = s->chunk, off = s->off; c < s->chunks.size() && nv < 16; ++c, off = 0) {
        v[nv].base = s->chunks[c].data() + off;
        v[nv].len = s->chunks[c].size() - off;
        ++nv;
      }
      // The FIN is offered only when the pieces reach the last chunk: with 20 chunks left, the
      // first 16 go without it. A finished stream with no bytes left has nv 0 and offers the FIN
      // alone.
      if (s->fin_received && s->chunk + nv == s->chunks.size())
        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    // Stays at -1 when the packet took nothing from the stream, while 0 can mean that a FIN went
    // out without data.
    ngtcp2_ssize ndatalen = -1;
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, nullptr, &pi, buf, destlen, &ndatalen,
                                                     flags, id, nv > 0 ? v : nullptr, nv, now);
    if (n < 0) {
      // These errors concern the one stream, which is set aside so that the others and the control
      // frames still go out. Any other error ends the connection.
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
          n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        blocked.push_back(id);
        continue;
      }
      fail(static_cast<int>(n), now);
      return;
    }
    if (s != nullptr && ndatalen >= 0) {
      size_t left = static_cast<size_t>(ndatalen);
      bytes_echoed_ += left;
      // The accepted length may span chunks. With pieces of 70 and 50 bytes and 100 accepted, the
      // first chunk is finished and off stands at 30 in the second. Finished chunks are stepped
      // over and not erased, because ngtcp2 keeps pointers to the bytes for retransmission until
      // they are acknowledged.
      while (left > 0 && s->chunk < s->chunks.size()) {
        const size_t run = std::min(left, s->chunks[s->chunk].size() - s->off);
        s->off += run;
        left -= run;
        if (s->off == s->chunks[s->chunk].size()) {
          ++s->chunk;
          s->off = 0;
        }
      }
      // ngtcp2 leaves the FIN out when it takes less than it was offered, so the FIN counts as
      // sent only once the last chunk is used up.
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0 && s->chunk == s->chunks.size())
        s->fin_sent = true;
    }
    // Zero means there is nothing to send now or that congestion control holds it back; a later
    // datagram or timer brings the next attempt.
    if (n == 0) break;
    out_.emplace_back(buf, buf + n);
  }
  // Gives ngtcp2 the time of this batch, from which it paces the next one.
  ngtcp2_conn_update_pkt_tx_time(conn_, now);
}

// The largest value stands for no timer, so a test looking for its next event passes over a server
// that has ended.
uint64_t Ngtcp2EchoServer::expiry() const {
  if (conn_ == nullptr || closing_ || draining_ || idle_closed_ || fatal_error_ != 0)
    return std::numeric_limits<uint64_t>::max();
  return ngtcp2_conn_get_expiry(conn_);
}

// A call before the deadline does nothing. An idle timeout ends the connection without a packet,
// as QUIC prescribes, while other errors go through fail and are announced.
void Ngtcp2EchoServer::on_timer(uint64_t now) {
  if (expiry() > now) return;
  const int rv = ngtcp2_conn_handle_expiry(conn_, now);
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    idle_closed_ = true;
    return;
  }
  if (rv != 0) {
    fail(rv, now);
    return;
  }
  write_out(now);
}

// Returns ngtcp2's error when an update is not possible yet, for instance before the handshake is
// confirmed. On success the packets written at once already use the new keys.
int Ngtcp2EchoServer::initiate_key_update(uint64_t now) {
  if (conn_ == nullptr) return NGTCP2_ERR_INVALID_STATE;
  const int rv = ngtcp2_conn_initiate_key_update(conn_, now);
  if (rv == 0) write_out(now);
  return rv;
}

// Leaves fatal_error_ at 0, unlike fail. The flag chooses between an application code and a
// transport code, which travel in different CONNECTION_CLOSE frames.
void Ngtcp2EchoServer::close(uint64_t code, bool application, const std::string& reason,
                             uint64_t now) {
  if (conn_ == nullptr || closing_ || draining_) return;
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  const auto* r = reinterpret_cast<const uint8_t*>(reason.data());
  if (application)
    ngtcp2_connection_close_error_set_application_error(&cc, code, r, reason.size());
  else
    ngtcp2_connection_close_error_set_transport_error(&cc, code, r, reason.size());
  send_close(cc, now);
}

// Gives -1 as well when the peer's stream limit is used up. The data is queued as if it had been
// received, and fin sets fin_received, so write_out sends both by the same path as an echo. On a
// bidirectional stream the peer's bytes are later appended and echoed too.
int64_t Ngtcp2EchoServer::open_stream(bool uni, const Bytes& data, bool fin, uint64_t now) {
  if (conn_ == nullptr) return -1;
  int64_t id = -1;
  const int rv = uni ? ngtcp2_conn_open_uni_stream(conn_, &id, nullptr)
                     : ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
  if (rv != 0) return -1;
  Stream& st = streams_[id];
  if (!data.empty()) st.chunks.push_back(data);
  st.fin_received = fin;
  write_out(now);
  return id;
}

// Ends the sending direction only. The call just schedules the RESET_STREAM frame; write_out puts
// it into a packet.
int Ngtcp2EchoServer::reset_stream(int64_t id, uint64_t code, uint64_t now) {
  if (conn_ == nullptr) return NGTCP2_ERR_INVALID_STATE;
  const int rv = ngtcp2_conn_shutdown_stream_write(conn_, id, code);
  if (rv == 0) write_out(now);
  return rv;
}

// Asks the peer to stop sending; the server's own direction stays open.
int Ngtcp2EchoServer::stop_sending(int64_t id, uint64_t code, uint64_t now) {
  if (conn_ == nullptr) return NGTCP2_ERR_INVALID_STATE;
  const int rv = ngtcp2_conn_shutdown_stream_read(conn_, id, code);
  if (rv == 0) write_out(now);
  return rv;
}

// A client recognises a reset by the token belonging to an ID it uses, so the newest ID seen in
// its packets selects the token. Returns 0 when no short-header packet has arrived yet or the ID
// has no token.
int Ngtcp2EchoServer::send_stateless_reset() {
  if (dcids_seen_.empty()) return 0;
  const auto it = reset_tokens_.find(dcids_seen_.back());
  if (it == reset_tokens_.end()) return 0;
  // Random bytes before the token make the datagram look like a short-header packet of a
  // plausible size (RFC 9000 section 10.3).
  uint8_t rand[40];
  for (auto& b : rand) b = static_cast<uint8_t>(rng_());
  uint8_t buf[64];
  // The 40 random bytes and the 16-byte token make 56, which fits the buffer.
  const ngtcp2_ssize n =
      ngtcp2_pkt_write_stateless_reset(buf, sizeof(buf), it->second.data(), rand, sizeof(rand));
  if (n <= 0) return 0;
  out_.emplace_back(buf, buf + n);
  // The state is gone: nothing more is sent or received on the connection.
  draining_ = true;
  return 1;
}

// Null before the first connection and after one was dropped. The pointer belongs to the
// connection and must not be used after that is gone.
const ngtcp2_transport_params* Ngtcp2EchoServer::peer_params() const {
  return conn_ == nullptr ? nullptr : ngtcp2_conn_get_remote_transport_params(conn_);
}

gnutls_cipher_algorithm_t Ngtcp2EchoServer::cipher() const {
  return session_ == nullptr ? GNUTLS_CIPHER_UNKNOWN : gnutls_cipher_get(session_);
}

gnutls_group_t Ngtcp2EchoServer::group() const {
  return session_ == nullptr ? GNUTLS_GROUP_INVALID : gnutls_group_get(session_);
}

std::string Ngtcp2EchoServer::alpn_selected() const {
  gnutls_datum_t p{};
  if (session_ == nullptr || gnutls_alpn_get_selected_protocol(session_, &p) != 0) return {};
  return std::string(reinterpret_cast<const char*>(p.data), p.size);
}

ngtcp2_conn* Ngtcp2EchoServer::get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<Ngtcp2EchoServer*>(ref->user_data)->conn_;
}

void Ngtcp2EchoServer::rand_cb(uint8_t* dest, size_t len, const ngtcp2_rand_ctx* ctx) {
  auto* s = static_cast<Ngtcp2EchoServer*>(ctx->native_handle);
  for (size_t i = 0; i < len; ++i) dest[i] = static_cast<uint8_t>(s->rng_());
}

// ngtcp2 calls this when it wants another ID to give to the client. The token is kept under the
// ID, so a reset still works after the client has moved to it.
int Ngtcp2EchoServer::new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len,
                                 void* self) {
  auto* s = static_cast<Ngtcp2EchoServer*>(self);
  *cid = s->random_cid(len);
  if (ngtcp2_crypto_generate_stateless_reset_token(token, s->secret_, sizeof(s->secret_), cid) != 0)
    return NGTCP2_ERR_CALLBACK_FAILURE;
  s->issued_cids_.push_back(bytes_of_cid(cid->data, cid->datalen));
  s->reset_tokens_[s->issued_cids_.back()] = Bytes(token, token + NGTCP2_STATELESS_RESET_TOKENLEN);
  ++s->cids_issued_;
  return 0;
}

// Only counts: the token stays in reset_tokens_ after its ID is retired.
int Ngtcp2EchoServer::remove_cid_cb(ngtcp2_conn*, const ngtcp2_cid*, void* self) {
  ++static_cast<Ngtcp2EchoServer*>(self)->cids_retired_;
  return 0;
}

// Runs inside ngtcp2_conn_read_pkt, where no packet may be written, so it only stores a copy; read
// calls write_out afterwards. The first data of a stream creates its entry.
int Ngtcp2EchoServer::recv_stream_data_cb(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t,
                                          const uint8_t* data, size_t len, void* self, void*) {
  auto* s = static_cast<Ngtcp2EchoServer*>(self);
  Stream& st = s->streams_[id];
  if (len > 0) st.chunks.emplace_back(data, data + len);
  s->bytes_received_ += len;
  if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) st.fin_received = true;
  // The bytes are consumed at once: their credit goes back to the peer.
  ngtcp2_conn_extend_max_stream_offset(conn, id, len);
  ngtcp2_conn_extend_max_offset(conn, len);
  return 0;
}

int Ngtcp2EchoServer::stream_close_cb(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t code,
                                      void* self, void*) {
  auto* s = static_cast<Ngtcp2EchoServer*>(self);
  ++s->streams_finished_;
  if ((flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0) s->close_codes_[id] = code;
  // ngtcp2 is done with the stream's data at this point, so the chunks it pointed to can go.
  s->streams_.erase(id);
  // Each finished stream of the client's is replaced by one more it may open: with an initial
  // limit of 100, five closed streams raise the total to 105. Streams the server opened count
  // against the client's limit, not this one.
  if (!ngtcp2_conn_is_local_stream(conn, id)) {
    if (ngtcp2_is_bidi_stream(id))
      ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    else
      ngtcp2_conn_extend_max_streams_uni(conn, 1);
  }
  return 0;
}

// Records the code only; the entry in streams_ stays until the stream closes.
int Ngtcp2EchoServer::stream_reset_cb(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* self,
                                      void*) {
  static_cast<Ngtcp2EchoServer*>(self)->resets_received_[id] = code;
  return 0;
}

int Ngtcp2EchoServer::handshake_completed_cb(ngtcp2_conn*, void* self) {
  static_cast<Ngtcp2EchoServer*>(self)->handshake_completed_ = true;
  return 0;
}

// Counts each time ngtcp2 asks for the next keys, then leaves deriving them to its own helper.
int Ngtcp2EchoServer::update_key_cb(ngtcp2_conn* conn, uint8_t* rx_secret, uint8_t* tx_secret,
                                    ngtcp2_crypto_aead_ctx* rx_aead_ctx, uint8_t* rx_iv,
                                    ngtcp2_crypto_aead_ctx* tx_aead_ctx, uint8_t* tx_iv,
                                    const uint8_t* current_rx_secret,
                                    const uint8_t* current_tx_secret, size_t secretlen,
                                    void* self) {
  ++static_cast<Ngtcp2EchoServer*>(self)->key_updates_;
  return ngtcp2_crypto_update_key_cb(conn, rx_secret, tx_secret, rx_aead_ctx, rx_iv, tx_aead_ctx,
                                     tx_iv, current_rx_secret, current_tx_secret, secretlen,
                                     nullptr);
}

}  // namespace tsrl::test
