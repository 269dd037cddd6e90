// An in-process QUIC server of ngtcp2 over GnuTLS for the QUIC interop tests: it accepts one
// connection and sends every stream's bytes back on the same stream, its FIN after them. The test
// drives it: datagrams in and out through calls, the time (nanoseconds) given by the test; no
// threads, no sockets, no waiting. Only for test directories that link ngtcp2 and GnuTLS.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/lossy_link.h"

namespace tsrl::test {

struct EchoServerConfig {
  std::vector<std::string> alpn{"tsrl-echo"};
  // GnuTLS priority names; an empty list leaves GnuTLS's TLS 1.3 defaults.
  std::vector<std::string> ciphers;  // "AES-128-GCM", "AES-256-GCM", "CHACHA20-POLY1305"
  std::vector<std::string> groups;   // "GROUP-X25519", "GROUP-SECP256R1", ...
  // PEM files; empty: the committed leaf for "quic.test" (test/support/ngtcp2_echo_server/data).
  std::string cert_file, key_file;
  bool session_tickets = true;

  // The transport parameters sent.
  uint64_t initial_max_data = 4 << 20;
  uint64_t initial_max_stream_data_bidi_local = 1 << 20;
  uint64_t initial_max_stream_data_bidi_remote = 1 << 20;
  uint64_t initial_max_stream_data_uni = 1 << 20;
  uint64_t initial_max_streams_bidi = 16;
  uint64_t initial_max_streams_uni = 16;
  uint64_t max_idle_timeout_ms = 30000;  // 0: none
  uint64_t max_udp_payload_size = 65527;
  uint64_t active_connection_id_limit = 8;
  uint64_t ack_delay_exponent = 3;
  uint64_t max_ack_delay_ms = 25;
  bool disable_active_migration = false;
  bool send_stateless_reset_token = true;

  size_t cid_len = 12;  // length of the server's connection ids, those it issues included
  bool send_retry = false;
  // Versions the server takes; a client Initial of another version gets a Version Negotiation
  // packet listing these. Empty: those ngtcp2 supports.
  std::vector<uint32_t> versions;
  uint64_t seed = 1;
};

// What the peer said in its CONNECTION_CLOSE.
struct PeerClose {
  bool received = false;
  bool application = false;
  uint64_t code = 0;
  uint64_t frame_type = 0;
  std::string reason;
};

class Ngtcp2EchoServer : public DatagramPeer {
 public:
  explicit Ngtcp2EchoServer(EchoServerConfig cfg);
  ~Ngtcp2EchoServer() override;
  Ngtcp2EchoServer(const Ngtcp2EchoServer&) = delete;
  Ngtcp2EchoServer& operator=(const Ngtcp2EchoServer&) = delete;

  // A datagram from the client; answers are queued for next_datagram.
  void on_datagram(const Bytes& datagram, uint64_t now) override;
  bool next_datagram(Bytes* out) override;

  // The server's next deadline (UINT64_MAX: none); on_timer runs what is due and sends.
  uint64_t expiry() const;
  void on_timer(uint64_t now);

  // ngtcp2's result of starting a key update (0, or an NGTCP2_ERR_ value), then sends.
  int initiate_key_update(uint64_t now);
  // Queues a CONNECTION_CLOSE with the code and reason; the server is then closing.
  void close(uint64_t code, bool application, const std::string& reason, uint64_t now);
  // Queues a stateless reset for the connection id the client sent to last, and forgets the
  // connection (as a server that lost its state does). 0 when there is nothing to reset.
  int send_stateless_reset();
  // Streams of the server's own and abrupt ends, each sent at once. open_stream queues data on a
  // new stream, its FIN after it when fin, and gives the id (-1: refused, no credit, say);
  // reset_stream sends RESET_STREAM and stop_sending STOP_SENDING with the code (0, or ngtcp2's
  // error).
  int64_t open_stream(bool uni, const Bytes& data, bool fin, uint64_t now);
  int reset_stream(int64_t id, uint64_t code, uint64_t now);
  int stop_sending(int64_t id, uint64_t code, uint64_t now);
  // The codes of the client's RESET_STREAM frames, by stream id; and the application error
  // code each stream closed with (that of the first RESET_STREAM or STOP_SENDING either side
  // sent on it), by stream id, for the streams that closed with one.
  const std::map<int64_t, uint64_t>& resets_received() const { return resets_received_; }
  const std::map<int64_t, uint64_t>& close_codes() const { return close_codes_; }

  // State.
  bool accepted() const { return conn_ != nullptr; }
  bool handshake_completed() const { return handshake_completed_; }
  bool closing() const { return closing_; }
  bool draining() const { return draining_; }
  bool idle_closed() const { return idle_closed_; }
  // ngtcp2's fatal error, if one ended the connection (0: none).
  int fatal_error() const { return fatal_error_; }
  const PeerClose& peer_close() const { return peer_close_; }
  // The client's transport parameters (null before they arrived).
  const ngtcp2_transport_params* peer_params() const;
  ngtcp2_conn* conn() const { return conn_; }

  // What TLS agreed.
  gnutls_cipher_algorithm_t cipher() const;
  gnutls_group_t group() const;
  std::string alpn_selected() const;

  // Counts.
  uint64_t retries_sent() const { return retries_sent_; }
  uint64_t retry_tokens_accepted() const { return retry_tokens_accepted_; }
  uint64_t bad_tokens() const { return bad_tokens_; }
  uint64_t version_negotiations_sent() const { return vn_sent_; }
  // update_key calls: one per key phase change, either side's, after the first one ngtcp2
  // makes when the 1-RTT keys are in place.
  uint64_t key_updates() const { return key_updates_; }
  uint64_t cids_issued() const { return cids_issued_; }
  uint64_t cids_retired() const { return cids_retired_; }
  uint64_t bytes_received() const { return bytes_received_; }
  uint64_t bytes_echoed() const { return bytes_echoed_; }
  uint64_t streams_finished() const { return streams_finished_; }
  // Connections ngtcp2 had dropped silently before one went on.
  uint64_t dropped_conns() const { return dropped_conns_; }
  // The connection ids the client has sent to (short headers), in the order first seen.
  const std::vector<Bytes>& dcids_seen() const { return dcids_seen_; }
  // The server's first id (sequence 0) and those it issued after it (1, 2, ...).
  const Bytes& initial_scid() const { return initial_scid_; }
  const std::vector<Bytes>& issued_cids() const { return issued_cids_; }

 private:
  struct Stream {
    std::deque<Bytes> chunks;   // received bytes, kept until the connection ends (ngtcp2 holds
                                // pointers into them until they are acknowledged)
    size_t chunk = 0, off = 0;  // the next byte to send
    bool fin_received = false, fin_sent = false;
  };

  void accept(const Bytes& datagram, uint64_t now);
  bool make_conn(const ngtcp2_pkt_hd& hd, const ngtcp2_cid& odcid, bool retried, uint64_t now);
  bool setup_tls();
  void read(const Bytes& datagram, uint64_t now);
  void write_out(uint64_t now);
  void fail(int liberr, uint64_t now);
  // Queues our CONNECTION_CLOSE; the server is then closing.
  void send_close(const ngtcp2_connection_close_error& cc, uint64_t now);
  void drop_conn();
  void note_dcid(const Bytes& datagram);
  ngtcp2_cid random_cid(size_t len);

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
  static void rand_cb(uint8_t* dest, size_t len, const ngtcp2_rand_ctx* ctx);
  static int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len, void* self);
  static int remove_cid_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* self);
  static int recv_stream_data_cb(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t offset,
                                 const uint8_t* data, size_t len, void* self, void*);
  static int stream_close_cb(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t code, void* self,
                             void*);
  static int handshake_completed_cb(ngtcp2_conn*, void* self);
  static int stream_reset_cb(ngtcp2_conn*, int64_t id, uint64_t final_size, uint64_t code,
                             void* self, void*);
  static int update_key_cb(ngtcp2_conn* conn, uint8_t* rx_secret, uint8_t* tx_secret,
                           ngtcp2_crypto_aead_ctx* rx_aead_ctx, uint8_t* rx_iv,
                           ngtcp2_crypto_aead_ctx* tx_aead_ctx, uint8_t* tx_iv,
                           const uint8_t* current_rx_secret, const uint8_t* current_tx_secret,
                           size_t secretlen, void* self);

  EchoServerConfig cfg_;
  std::mt19937_64 rng_;
  uint8_t secret_[32];  // of the Retry tokens and the stateless-reset tokens
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  gnutls_certificate_credentials_t cred_ = nullptr;
  gnutls_datum_t ticket_key_{};
  ngtcp2_crypto_conn_ref ref_{};
  ngtcp2_sockaddr_in local_{}, remote_{};
  ngtcp2_path path_{};
  std::map<int64_t, Stream> streams_;
  std::deque<Bytes> out_;
  Bytes close_pkt_;  // our CONNECTION_CLOSE, sent again while closing
  std::vector<Bytes> dcids_seen_;
  Bytes initial_scid_;
  std::vector<Bytes> issued_cids_;
  std::map<Bytes, Bytes> reset_tokens_;  // connection id to its stateless-reset token
  std::map<int64_t, uint64_t> resets_received_, close_codes_;

  bool handshake_completed_ = false, closing_ = false, draining_ = false, idle_closed_ = false;
  int fatal_error_ = 0;
  PeerClose peer_close_;
  uint64_t retries_sent_ = 0, retry_tokens_accepted_ = 0, bad_tokens_ = 0, vn_sent_ = 0;
  uint64_t key_updates_ = 0, cids_issued_ = 0, cids_retired_ = 0, bytes_echoed_ = 0,
           bytes_received_ = 0;
  uint64_t streams_finished_ = 0, dropped_conns_ = 0;
};

}  // namespace tsrl::test
