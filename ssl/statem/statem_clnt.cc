// The client side of the handshake driver: which message may come next and where it leads,
// which message to write next, the work around each written message, and the dispatch of
// each state to its constructor or processor. TLS 1.3 has tables of its own once the server's
// answer has settled the version.
#include "ssl/statem/statem_clnt.h"

#include <array>
#include <span>

#include "internal/comp.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"

namespace {

using Conn = SSL_CONNECTION;
using namespace tsrl::clnt;

bool is_dtls(const Conn* s) { return tsrl_ssl_method_is_dtls(s->ssl.method); }
// This and alg_a dereference new_cipher, so they may be used only once a cipher has been chosen.
// The table rows that depend on them start at HS_CR_SERVER_HELLO or later.
uint32_t alg_k(const Conn* s) { return s->s3.new_cipher->algorithm_mkey; }
uint32_t alg_a(const Conn* s) { return s->s3.new_cipher->algorithm_auth; }
bool middlebox(const Conn* s) { return (s->options & SSL_OP_ENABLE_MIDDLEBOX_COMPAT) != 0; }

// ---- Read transitions ----

// A row's target when the message matches: a state, a refusal, or "continue as that state".
inline constexpr int kRefuse = -1;
// Unlike kRefuse, which stands in a row's target, this value stands in the message column and the
// target names the state to continue as.
inline constexpr int kAsState = -2;

using Cond = bool (*)(Conn* s);

// One row: in state `from`, when `when` holds (none: always), message `mt` leads to `to`.
// With `stop` a holding condition admits this message only. An `as` row continues with the
// rows of state `to` whatever the message.
struct ReadRow {
  // Rows of one state are tried from top to bottom, so their order is part of the rules.
  int from;
  Cond when;
  int mt;
  int to;
  // Example: with a resumed session in HS_CR_SERVER_HELLO, a Certificate does not match the
  // ChangeCipherSpec row, and stop refuses it there instead of letting the rows for full
  // handshakes admit it.
  bool stop;
  // The message itself is what reveals the resumption, so taking the row also sets s->hit.
  bool set_resumed;
};

// Narrower than c_resumed, so its row must come first: a resumed session that expects a ticket
// must not accept the ChangeCipherSpec before the ticket.
bool c_resumed_ticket(Conn* s) { return s->hit && s->ext.ticket_expected; }
bool c_resumed(Conn* s) { return s->hit != 0; }
bool c_dtls(Conn* s) { return is_dtls(s); }
bool c_secret_cb(Conn* s) {
  return s->version != SSL3_VERSION && s->ext.session_secret_cb != nullptr &&
         s->session->tick != nullptr;
}
// True when the server authenticates with a certificate. Anonymous, SRP and plain PSK suites send
// none.
bool c_cert_auth(Conn* s) { return (alg_a(s) & (SSL_aNULL | SSL_aSRP | SSL_aPSK)) == 0; }
bool c_ticket(Conn* s) { return s->ext.ticket_expected != 0; }
// The extension only permits the message. Its row has no stop, so a server that leaves
// CertificateStatus out is still accepted.
bool c_status(Conn* s) { return s->ext.status_expected != 0; }
// QUIC updates keys by its own means, and a TLS KeyUpdate message is not allowed there.
bool c_not_quic(Conn* s) { return (s->conn_flags & kConnFlagQuicTls) == 0; }

// Optional messages are skipped through the kAsState rows. Example: a plain PSK suite gets
// ServerHelloDone right after ServerHello. The search goes on as HS_CR_CERTIFICATE_STATUS, then
// HS_CR_KEY_EXCHANGE, then HS_CR_CERTIFICATE_REQUEST, where the message matches. A kAsState row
// must be the last of its state, since it ends the search there.
constexpr ReadRow kTls12Reads[] = {
    {HS_CW_CLIENT_HELLO, nullptr, kMtServerHello, HS_CR_SERVER_HELLO, false, false},
    {HS_CW_CLIENT_HELLO, c_dtls, kMtHelloVerifyRequest, HS_CR_HELLO_VERIFY_REQUEST, false, false},
    {HS_EARLY_DATA, nullptr, kMtServerHello, HS_CR_SERVER_HELLO, false, false},
    {HS_CR_SERVER_HELLO, c_resumed_ticket, kMtNewSessionTicket, HS_CR_SESSION_TICKET, true, false},
    {HS_CR_SERVER_HELLO, c_resumed, TSRL_MT_CHANGE_CIPHER_SPEC, HS_CR_CHANGE_CIPHER_SPEC, true,
     false},
    {HS_CR_SERVER_HELLO, c_dtls, kMtHelloVerifyRequest, HS_CR_HELLO_VERIFY_REQUEST, false, false},
    {HS_CR_SERVER_HELLO, c_secret_cb, TSRL_MT_CHANGE_CIPHER_SPEC, HS_CR_CHANGE_CIPHER_SPEC, true,
     true},
    {HS_CR_SERVER_HELLO, c_cert_auth, kMtCertificate, HS_CR_CERTIFICATE, true, false},
    {HS_CR_SERVER_HELLO, nullptr, kAsState, HS_CR_CERTIFICATE_STATUS, false, false},
    {HS_CR_CERTIFICATE, c_status, kMtCertificateStatus, HS_CR_CERTIFICATE_STATUS, false, false},
    {HS_CR_CERTIFICATE, nullptr, kAsState, HS_CR_CERTIFICATE_STATUS, false, false},
    {HS_CR_CERTIFICATE_STATUS, tsrl_client_ske_expected, kMtServerKeyExchange, HS_CR_KEY_EXCHANGE,
     true, false},
    {HS_CR_CERTIFICATE_STATUS, tsrl_client_psk_kind, kMtServerKeyExchange, HS_CR_KEY_EXCHANGE,
     false, false},
    {HS_CR_CERTIFICATE_STATUS, nullptr, kAsState, HS_CR_KEY_EXCHANGE, false, false},
    {HS_CR_KEY_EXCHANGE, tsrl_client_cert_req_allowed, kMtCertificateRequest,
     HS_CR_CERTIFICATE_REQUEST, false, false},
    {HS_CR_KEY_EXCHANGE, nullptr, kMtCertificateRequest, kRefuse, false, false},
    {HS_CR_KEY_EXCHANGE, nullptr, kAsState, HS_CR_CERTIFICATE_REQUEST, false, false},
    {HS_CR_CERTIFICATE_REQUEST, nullptr, kMtServerDone, HS_CR_SERVER_DONE, false, false},
    {HS_CW_FINISHED, c_ticket, kMtNewSessionTicket, HS_CR_SESSION_TICKET, true, false},
    {HS_CW_FINISHED, nullptr, TSRL_MT_CHANGE_CIPHER_SPEC, HS_CR_CHANGE_CIPHER_SPEC, false, false},
    {HS_CR_SESSION_TICKET, nullptr, TSRL_MT_CHANGE_CIPHER_SPEC, HS_CR_CHANGE_CIPHER_SPEC, false,
     false},
    {HS_CR_CHANGE_CIPHER_SPEC, nullptr, kMtFinished, HS_CR_FINISHED, false, false},
    {HS_OK, nullptr, kMtHelloRequest, HS_CR_HELLO_REQUEST, false, false},
};

// A request for a certificate after the handshake is admitted only if the client offered this in
// its hello and no such request is already being answered.
bool c_pha_offered(Conn* s) { return s->ext.pha_state == kPhaExtSent; }
bool c_not_resumed(Conn* s) { return !s->hit; }

// Nothing is skipped by alias here; what may follow is spelled out for each state. After a
// Certificate only CertificateVerify is accepted, so a server cannot go straight to Finished
// without proving it holds the key.
constexpr ReadRow kTls13Reads[] = {
    {HS_OK, nullptr, kMtNewSessionTicket, HS_CR_SESSION_TICKET, false, false},
    {HS_OK, c_not_quic, kMtKeyUpdate, HS_CR_KEY_UPDATE, false, false},
    {HS_OK, c_pha_offered, kMtCertificateRequest, HS_CR_CERTIFICATE_REQUEST, false, false},
    {HS_CW_CLIENT_HELLO, nullptr, kMtServerHello, HS_CR_SERVER_HELLO, false, false},
    {HS_CR_SERVER_HELLO, nullptr, kMtEncryptedExtensions, HS_CR_ENCRYPTED_EXTENSIONS, false, false},
    {HS_CR_ENCRYPTED_EXTENSIONS, c_resumed, kMtFinished, HS_CR_FINISHED, false, false},
    {HS_CR_ENCRYPTED_EXTENSIONS, c_not_resumed, kMtCertificateRequest, HS_CR_CERTIFICATE_REQUEST,
     false, false},
    {HS_CR_ENCRYPTED_EXTENSIONS, c_not_resumed, kMtCertificate, HS_CR_CERTIFICATE, false, false},
    {HS_CR_CERTIFICATE_REQUEST, nullptr, kMtCertificate, HS_CR_CERTIFICATE, false, false},
    {HS_CR_CERTIFICATE, nullptr, kMtCertificateVerify, HS_CR_CERTIFICATE_VERIFY, false, false},
    {HS_CR_CERTIFICATE_VERIFY, nullptr, kMtFinished, HS_CR_FINISHED, false, false},
};

// The row the message takes from the state, or none.
const ReadRow* find_read_row(Conn* s, std::span<const ReadRow> rows, int state, int mt) {
  // The first row that decides wins: a match, an alias or a stop. A refusing row gives null just
  // as no match does, and the caller treats both as an unexpected message.
  for (size_t i = 0; i < rows.size(); ++i) {
    const ReadRow& r = rows[i];
    if (r.from != state) continue;
    if (r.when != nullptr && !r.when(s)) continue;
    // The recursion ends because the aliases in the table only lead forward. A new one must not
    // lead back to an earlier state. The row found this way carries the aliased state in from, not
    // the connection's current one.
    if (r.mt == kAsState) return find_read_row(s, rows, r.to, mt);
    if (r.mt == mt) return r.to == kRefuse ? nullptr : &r;
    if (r.stop) return nullptr;
  }
  return nullptr;
}

// The server's answer has settled the version on TLS 1.3.
bool tls13_tables(const Conn* s) { return tsrl_ssl_connection_is_tls13(s); }

// ---- Write transitions ----

TsrlWriteTran internal_error(Conn* s) {
  // Reached from states in which there is nothing to write, which means the state machine itself
  // went wrong, not the peer.
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return WTRAN_ERROR;
}

TsrlWriteTran to(Conn* s, int state) {
  s->statem.hand_state = state;
  return WTRAN_CONTINUE;
}

// The certificate or Finished that follows the client's answer to a TLS 1.3 server flight.
int tls13_next_after_server_flight(const Conn* s) {
  // Any value but kCertReqNone calls for a Certificate message, even if it will be empty. Whether
  // a CertificateVerify follows is decided after it.
  return s->s3.cert_req == kCertReqNone ? HS_CW_FINISHED : HS_CW_CERTIFICATE;
}

// Chooses the next write state from the state just completed. The usual order is ChangeCipherSpec
// or EndOfEarlyData where needed, Certificate, CertificateVerify, Finished, then HS_OK.
TsrlWriteTran client13_write_transition(Conn* s) {
  TSRL_STATEM* st = &s->statem;
  switch (st->hand_state) {
    case HS_OK:
      if (tls13_key_update_due(s)) return to(s, HS_CW_KEY_UPDATE);
      return WTRAN_FINISHED;
    case HS_CR_CERTIFICATE_REQUEST:
      if (s->ext.pha_state == kPhaRequested) return to(s, HS_CW_CERTIFICATE);
      // A request that came after our close_notify is ignored.
      if ((s->shutdown & SSL_SENT_SHUTDOWN) == 0) return internal_error(s);
      return to(s, HS_OK);
    case HS_CR_FINISHED:
      s->ts_msg_read = tsrl_time_now();
      // Once early data has been written, its end must be settled before the rest of the flight.
      // No ChangeCipherSpec is due on this path: with the middlebox option it already went out
      // ahead of the early data.
      if (s->early_data_state == kSslEarlyDataWriteRetry ||
          s->early_data_state == kSslEarlyDataFinishedWriting)
        return to(s, HS_PENDING_EARLY_DATA_END);
      // After a HelloRetryRequest the ChangeCipherSpec was sent before the second ClientHello, so
      // only a handshake without a retry sends it here.
      if (middlebox(s) && s->hello_retry_request == kSslHrrNone)
        return to(s, HS_CW_CHANGE_CIPHER_SPEC);
      return to(s, tls13_next_after_server_flight(s));
    case HS_PENDING_EARLY_DATA_END:
      // EndOfEarlyData goes out only if the server accepted the early data; after a rejection the
      // flight continues without it.
      if (s->ext.early_data == kSslEarlyDataAccepted) return to(s, HS_CW_END_OF_EARLY_DATA);
      return to(s, tls13_next_after_server_flight(s));
    case HS_CW_END_OF_EARLY_DATA:
    case HS_CW_CHANGE_CIPHER_SPEC:
      return to(s, tls13_next_after_server_flight(s));
    case HS_CW_CERTIFICATE:
      // An empty Certificate has no key behind it and so nothing to sign; it leads straight to
      // Finished.
      return to(s, s->s3.cert_req == kCertReqSend ? HS_CW_CERTIFICATE_VERIFY : HS_CW_FINISHED);
    case HS_CW_CERTIFICATE_VERIFY:
      return to(s, HS_CW_FINISHED);
    case HS_CR_KEY_UPDATE:
      // The answer to a request goes out at once: the peer may wait for it before writing.
      return to(s, tls13_key_update_due(s) ? HS_CW_KEY_UPDATE : HS_OK);
    case HS_CW_KEY_UPDATE:
    case HS_CR_SESSION_TICKET:
    case HS_CW_FINISHED:
      return to(s, HS_OK);
    default:
      return internal_error(s);
  }
}

// The switch to the client's early-traffic write keys, called directly rather than through
// the method: the method is still the version-flexible one.
bool change_to_early_keys(Conn* s) {
  if (!tls13_change_cipher_state(s, kSslCcsEarly | kSslCcsClientWrite)) {
    // The callee may have raised its own fatal error. Raising a second one is avoided by looking
    // at the state first.
    if (!tsrl_statem_in_error(s)) SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  return true;
}

// Shared by the work after ClientHello and after ChangeCipherSpec. The middlebox option decides
// which of the two makes the switch, so that it happens once.
bool early_keys_due(const Conn* s) {
  return s->early_data_state == kSslEarlyDataConnecting && s->ext.early_data_limit > 0;
}

}  // namespace

// ---- Predicates the processors share ----

bool tsrl_client_ske_expected(SSL_CONNECTION* s) {
  // These exchanges need parameters from the server, so ServerKeyExchange is mandatory and its
  // table row has a stop.
  return (alg_k(s) & (SSL_kDHE | SSL_kECDHE | SSL_kDHEPSK | SSL_kECDHEPSK | SSL_kSRP)) != 0;
}

// For PSK kinds the message may carry just an identity hint and is optional, so its row has no
// stop. Kinds that also use DHE or ECDHE are caught by the mandatory row before it.
bool tsrl_client_psk_kind(SSL_CONNECTION* s) { return (alg_k(s) & SSL_PSK) != 0; }

// SRP and PSK suites refuse a CertificateRequest in any version; anonymous suites refuse it in
// versions above SSL 3.0. A refusal makes the message unexpected in the read table.
bool tsrl_client_cert_req_allowed(SSL_CONNECTION* s) {
  const uint32_t a = alg_a(s);
  if ((a & (SSL_aSRP | SSL_aPSK)) != 0) return false;
  return !((a & SSL_aNULL) != 0 && s->version > SSL3_VERSION);
}

// ---- The side's callbacks ----

int tsrl_statem_client_read_transition(SSL_CONNECTION* s, int mt) {
  // Returns 1 with hand_state moved on, or 0. A 0 mostly comes with a fatal error, but a dropped
  // DTLS ChangeCipherSpec gives 0 with only a read retry set.
  TSRL_STATEM* st = &s->statem;
  if (tls13_tables(s)) {
    const ReadRow* r = find_read_row(s, kTls13Reads, st->hand_state, mt);
    if (r != nullptr) {
      // A post-handshake request continues from the transcript of the main handshake, so the
      // digest saved after our Finished is brought back before this message is processed.
      if (r->from == HS_OK && r->mt == kMtCertificateRequest) {
        s->ext.pha_state = kPhaRequested;
        if (!tls13_restore_handshake_digest_for_pha(s)) return 0;
      }
      st->hand_state = r->to;
      return 1;
    }
  } else {
    const ReadRow* r = find_read_row(s, kTls12Reads, st->hand_state, mt);
    if (r != nullptr) {
      // An earlier row takes all sessions already known to be resumed, so hit was 0 until now. It
      // must be set before the ChangeCipherSpec is processed, because the later write transitions
      // depend on it.
      if (r->set_resumed) s->hit = 1;
      st->hand_state = r->to;
      return 1;
    }
  }

  // A DTLS ChangeCipherSpec that arrives out of order may be a lost flight's: drop it.
  if (is_dtls(s) && mt == TSRL_MT_CHANGE_CIPHER_SPEC) {
    // The drop is made to look like a read that would block: the message is forgotten and the
    // retry flags ask for another read, with no alert sent.
    s->init_num = 0;
    s->rwstate = TSRL_RW_READING;
    BIO_clear_flags(s->rbio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    BIO_set_flags(s->rbio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return 0;
  }
  SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_MESSAGE);
  return 0;
}

TsrlWriteTran tsrl_statem_client13_write_transition(SSL_CONNECTION* s) {
  return client13_write_transition(s);
}

TsrlWriteTran tsrl_statem_client_write_transition(SSL_CONNECTION* s) {
  // The TLS 1.3 walk takes over only after the version is settled. The first ClientHello, the
  // answer to a HelloRetryRequest and the early data states therefore go through the switch below,
  // even if TLS 1.3 is what comes out.
  if (tls13_tables(s)) return client13_write_transition(s);
  TSRL_STATEM* st = &s->statem;
  switch (st->hand_state) {
    case HS_OK:
      // A renegotiation starts with our hello; otherwise the server speaks next.
      if (!s->renegotiate) return WTRAN_FINISHED;
      return to(s, HS_CW_CLIENT_HELLO);
    case HS_BEFORE:
    case HS_CR_HELLO_VERIFY_REQUEST:
      return to(s, HS_CW_CLIENT_HELLO);
    case HS_CW_CLIENT_HELLO:
      // Early data follows the first ClientHello without waiting for the server, with a
      // ChangeCipherSpec in between if the middlebox option is on.
      if (s->early_data_state == kSslEarlyDataConnecting)
        return to(s, middlebox(s) ? HS_CW_CHANGE_CIPHER_SPEC : HS_EARLY_DATA);
      s->ts_msg_write = tsrl_time_now();
      return WTRAN_FINISHED;
    case HS_CR_SERVER_HELLO:
      // Only after a HelloRetryRequest: a second ClientHello, perhaps after a CCS.
      if (middlebox(s) && s->early_data_state != kSslEarlyDataFinishedWriting)
        return to(s, HS_CW_CHANGE_CIPHER_SPEC);
      return to(s, HS_CW_CLIENT_HELLO);
    case HS_EARLY_DATA:
      s->ts_msg_write = tsrl_time_now();
      return WTRAN_FINISHED;
    case HS_CR_SERVER_DONE:
      s->ts_msg_read = tsrl_time_now();
      // Any certificate request is answered by a Certificate message, even an empty one; without a
      // request the flight starts with ClientKeyExchange.
      return to(s, s->s3.cert_req != kCertReqNone ? HS_CW_CERTIFICATE : HS_CW_KEY_EXCHANGE);
    case HS_CW_CERTIFICATE:
      return to(s, HS_CW_KEY_EXCHANGE);
    case HS_CW_KEY_EXCHANGE:
      // CertificateVerify is sent only when a certificate with a key was sent and the connection
      // has not been flagged to leave it out.
      if ((s->conn_flags & kConnFlagNoCertVerify) != 0 || s->s3.cert_req != kCertReqSend)
        return to(s, HS_CW_CHANGE_CIPHER_SPEC);
      return to(s, HS_CW_CERTIFICATE_VERIFY);
    case HS_CW_CERTIFICATE_VERIFY:
      return to(s, HS_CW_CHANGE_CIPHER_SPEC);
    case HS_CW_CHANGE_CIPHER_SPEC:
      // One state serves several purposes, so the order of tests matters: a pending
      // HelloRetryRequest leads to the second ClientHello, early data comes next, and only then
      // the ordinary path through NextProto or Finished.
      if (s->hello_retry_request == kSslHrrPending) return to(s, HS_CW_CLIENT_HELLO);
      if (s->early_data_state == kSslEarlyDataConnecting) return to(s, HS_EARLY_DATA);
      if (!is_dtls(s) && s->s3.npn_accepted) return to(s, HS_CW_NEXT_PROTO);
      return to(s, HS_CW_FINISHED);
    case HS_CW_NEXT_PROTO:
      return to(s, HS_CW_FINISHED);
    case HS_CW_FINISHED:
      // In a resumed handshake our Finished is the last message, so the handshake is done. In a
      // full one the server still has to answer, so writing stops and reading goes on.
      if (s->hit) return to(s, HS_OK);
      return WTRAN_FINISHED;
    case HS_CR_FINISHED:
      // The mirror of the case above: when resuming, the server finishes first and our
      // ChangeCipherSpec and Finished are still to come.
      return to(s, s->hit ? HS_CW_CHANGE_CIPHER_SPEC : HS_OK);
    case HS_CR_HELLO_REQUEST:
      // If renegotiation is not possible at this point, the HelloRequest is ignored and the
      // connection stays in HS_OK.
      if (s->ssl.method->ssl_renegotiate_check(&s->ssl, 1)) {
        if (!tls_setup_handshake(s)) return WTRAN_ERROR;
        return to(s, HS_CW_CLIENT_HELLO);
      }
      return to(s, HS_OK);
    default:
      return internal_error(s);
  }
}

// Runs before the message of the current state is built. The value wst is passed through to
// tls_finish_handshake, so work that was interrupted can pick up where it stopped.
TsrlWork tsrl_statem_client_pre_work(SSL_CONNECTION* s, TsrlWork wst) {
  switch (s->statem.hand_state) {
    case HS_CW_CLIENT_HELLO:
      s->shutdown = 0;
      if (is_dtls(s)) {
        // Every DTLS ClientHello starts the transcript over (RFC 6347 section 4.2.1).
        if (!ssl3_init_finished_mac(s)) {
          if (!tsrl_statem_in_error(s)) SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
          return WORK_ERROR;
        }
      } else if (s->ext.early_data == kSslEarlyDataRejected) {
        // The second ClientHello after rejected early data goes out unprotected.
        if (!ssl_set_new_record_layer(s, TLS_ANY_VERSION, 1, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                      nullptr, 0, nullptr, 0, NID_undef, nullptr, nullptr, nullptr))
          return WORK_ERROR;
      }
      break;
    case HS_CW_CHANGE_CIPHER_SPEC:
      // When resuming, this opens the client's final flight. The server does not reply to it, so
      // waiting for an answer on a retransmission timer would be pointless.
      if (is_dtls(s) && s->hit) s->statem.use_timer = 0;
      break;
    case HS_PENDING_EARLY_DATA_END:
      // With early data finished, or never attempted, the handshake goes straight on. In the other
      // early data states it takes the same way out as HS_EARLY_DATA.
      if (s->early_data_state == kSslEarlyDataFinishedWriting ||
          s->early_data_state == kSslEarlyDataNone)
        break;
      return tls_finish_handshake(s, wst, 0, 1);
    case HS_EARLY_DATA:
      return tls_finish_handshake(s, wst, 0, 1);
    case HS_OK:
      return tls_finish_handshake(s, wst, 1, 1);
    default:
      break;
  }
  return WORK_DONE_CONTINUE;
}

// Runs after the message has been built. Key changes belong here and not in the work before it,
// because the message itself must still go out under the old keys.
TsrlWork tsrl_statem_client_post_work(SSL_CONNECTION* s, TsrlWork) {
  s->init_num = 0;
  switch (s->statem.hand_state) {
    case HS_CW_CLIENT_HELLO:
      // No flush happens on this path: the ClientHello stays buffered and leaves together with
      // what follows it.
      if (early_keys_due(s)) {
        // With the middlebox option the switch waits for the ChangeCipherSpec.
        if (!middlebox(s) && !change_to_early_keys(s)) return WORK_ERROR;
        break;
      }
      // An incomplete flush asks to be called again, and the case then runs from its top. Anything
      // placed ahead of a flush must therefore bear being repeated.
      if (statem_flush(s) != 1) return WORK_MORE_A;
      if (is_dtls(s)) s->first_packet = 1;
      break;
    case HS_CW_KEY_EXCHANGE:
      if (!tls_client_key_exchange_post_work(s)) return WORK_ERROR;
      break;
    case HS_CW_CHANGE_CIPHER_SPEC: {
      // In TLS 1.3, and while a HelloRetryRequest is pending, the ChangeCipherSpec is only there
      // for middleboxes and changes no keys.
      if (tsrl_ssl_connection_is_tls13(s) || s->hello_retry_request == kSslHrrPending) break;
      if (early_keys_due(s)) {
        if (!change_to_early_keys(s)) return WORK_ERROR;
        break;
      }
      // The negotiated cipher and compression are recorded in the session ahead of deriving the
      // key block. A compression id of 0 stands for none.
      s->session->cipher = s->s3.new_cipher;
      s->session->compress_meth =
          s->s3.new_compression == nullptr ? 0 : static_cast<uint32_t>(s->s3.new_compression->id);
      const ssl3_enc_method* enc = s->ssl.method->ssl3_enc;
      if (!enc->setup_key_block(s) || !enc->change_cipher_state(s, kSslCcsClientWrite)) {
        if (!tsrl_statem_in_error(s)) SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
        return WORK_ERROR;
      }
      break;
    }
    case HS_CW_FINISHED:
      // The flush comes before the key change, so a retry after a blocked write cannot switch the
      // keys twice.
      if (statem_flush(s) != 1) return WORK_MORE_B;
      if (tsrl_ssl_connection_is_tls13(s)) {
        // Keeps the transcript as it stands at the end of the handshake;
        // tsrl_statem_client_read_transition restores it for a later certificate request.
        if (!tls13_save_handshake_digest_for_pha(s)) return WORK_ERROR;
        // In a post-handshake answer the application keys are already in use, so only the main
        // handshake switches to them.
        if (s->ext.pha_state != kPhaRequested && !s->ssl.method->ssl3_enc->change_cipher_state(
                                                     s, kSslCcsApplication | kSslCcsClientWrite)) {
          if (!tsrl_statem_in_error(s)) SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
          return WORK_ERROR;
        }
      }
      break;
    case HS_CW_KEY_UPDATE:
      if (statem_flush(s) != 1) return WORK_MORE_A;
      // The KeyUpdate message must leave under the old key; the new sending key applies from the
      // record after it.
      if (!tls13_update_key(s, 1)) return WORK_ERROR;
      break;
    default:
      break;
  }
  return WORK_DONE_CONTINUE;
}

namespace {

struct ConstructRow {
  int state;
  int mt;
  tsrl_confunc_f fn;
};

// Each state that produces a message needs a row here. HS_PENDING_EARLY_DATA_END has a dummy type
// and a null constructor because the state passes without sending anything, so callers must check
// for a null function.
constexpr ConstructRow kConstructors[] = {
    {HS_CW_CLIENT_HELLO, kMtClientHello, tls_construct_client_hello},
    {HS_CW_CERTIFICATE, kMtCertificate, tls_construct_client_certificate},
    {HS_CW_KEY_EXCHANGE, kMtClientKeyExchange, tls_construct_client_key_exchange},
    {HS_CW_CERTIFICATE_VERIFY, kMtCertificateVerify, tls_construct_cert_verify},
    {HS_CW_CHANGE_CIPHER_SPEC, TSRL_MT_CHANGE_CIPHER_SPEC, tls_construct_change_cipher_spec},
    {HS_CW_NEXT_PROTO, kMtNextProto, tls_construct_next_proto},
    {HS_CW_FINISHED, kMtFinished, tls_construct_finished},
    {HS_CW_KEY_UPDATE, kMtKeyUpdate, tls_construct_key_update},
    {HS_PENDING_EARLY_DATA_END, MSG_TYPE_DUMMY, nullptr},
    {HS_CW_END_OF_EARLY_DATA, kMtEndOfEarlyData, tls_construct_end_of_early_data},
};

using tsrl_procfunc_f = TsrlMsgProcess (*)(SSL_CONNECTION* s, PACKET* pkt);

struct ProcessRow {
  int state;
  tsrl_procfunc_f fn;
};

// Each state the read tables can lead to has its processor here. A new read state needs a row in
// this table and, unless its body is empty, a bound in tsrl_statem_client_max_message_size.
constexpr ProcessRow kProcessors[] = {
    {HS_CR_HELLO_VERIFY_REQUEST, dtls_process_hello_verify},
    {HS_CR_SERVER_HELLO, tls_process_server_hello},
    {HS_CR_CERTIFICATE, tls_process_server_certificate},
    {HS_CR_CERTIFICATE_STATUS, tls_process_cert_status},
    {HS_CR_KEY_EXCHANGE, tls_process_key_exchange},
    {HS_CR_CERTIFICATE_REQUEST, tls_process_certificate_request},
    {HS_CR_SERVER_DONE, tls_process_server_done},
    {HS_CR_SESSION_TICKET, tls_process_new_session_ticket},
    {HS_CR_CHANGE_CIPHER_SPEC, tls_process_change_cipher_spec},
    {HS_CR_FINISHED, tls_process_finished},
    {HS_CR_ENCRYPTED_EXTENSIONS, tls_process_encrypted_extensions},
    {HS_CR_CERTIFICATE_VERIFY, tls_process_cert_verify},
    {HS_CR_HELLO_REQUEST, tls_process_hello_req},
    {HS_CR_KEY_UPDATE, tls_process_key_update},
};

// The largest bodies the server's messages may have (RFC 8446 and RFC 5246 bounds, with room
// for every extension a ServerHello may carry).
inline constexpr size_t kServerHelloMax = 65607;
// A 2-byte version, a 1-byte length and a cookie of up to 255 bytes: 2 + 1 + 255 = 258.
inline constexpr size_t kHelloVerifyRequestMax = 258;
inline constexpr size_t kCertificateStatusMax = 16384;
inline constexpr size_t kServerKeyExchangeMax = 102400;
// Lifetime 4, age add 4, nonce 1 + 255, ticket 2 + 65535 and extensions 2 + 65535 make 131338.
inline constexpr size_t kTls13SessionTicketMax = 131338;
// The older ticket message is a 4-byte lifetime hint and a ticket with a 2-byte length: 4 + 2 +
// 65535 = 65541.
inline constexpr size_t kSessionTicketMax = 65541;
// A Finished body is at most one hash output, and 64 bytes hold that of SHA-512.
inline constexpr size_t kFinishedMax = 64;
inline constexpr size_t kEncryptedExtensionsMax = 20000;
// A 2-byte algorithm and a signature with a 2-byte length: 2 + 2 + 65535 = 65539.
inline constexpr size_t kCertificateVerifyMax = 65539;

}  // namespace

// Looks up the constructor and message type for the current state. The outputs are set only on
// success; a state without a row is an internal error.
int tsrl_statem_client_construct_message(SSL_CONNECTION* s, tsrl_confunc_f* confunc, int* mt) {
  for (const ConstructRow& r : kConstructors) {
    if (r.state != s->statem.hand_state) continue;
    *confunc = r.fn;
    *mt = r.mt;
    return 1;
  }
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_HANDSHAKE_STATE);
  return 0;
}

size_t tsrl_statem_client_max_message_size(SSL_CONNECTION* s) {
  switch (s->statem.hand_state) {
    case HS_CR_HELLO_VERIFY_REQUEST:
      return kHelloVerifyRequestMax;
    case HS_CR_SERVER_HELLO:
      return kServerHelloMax;
    case HS_CR_CERTIFICATE:
    // Certificate chains and lists of CA names have no natural small bound, so the limit
    // configured on the connection applies.
    case HS_CR_CERTIFICATE_REQUEST:
      return s->max_cert_list;
    case HS_CR_CERTIFICATE_STATUS:
      return kCertificateStatusMax;
    case HS_CR_KEY_EXCHANGE:
      return kServerKeyExchangeMax;
    case HS_CR_SESSION_TICKET:
      // Both versions share this state, but the TLS 1.3 ticket also has a nonce and extensions and
      // needs about twice the room.
      return tsrl_ssl_connection_is_tls13(s) ? kTls13SessionTicketMax : kSessionTicketMax;
    case HS_CR_CHANGE_CIPHER_SPEC:
      // The pre-standard DTLS ChangeCipherSpec carries a 2-byte sequence number.
      return s->version == DTLS1_BAD_VER ? 3 : 1;
    case HS_CR_FINISHED:
      return kFinishedMax;
    case HS_CR_ENCRYPTED_EXTENSIONS:
      return kEncryptedExtensionsMax;
    case HS_CR_CERTIFICATE_VERIFY:
      return kCertificateVerifyMax;
    case HS_CR_KEY_UPDATE:
      return 1;
    // ServerHelloDone and HelloRequest have empty bodies and get their limit of 0 here, as does a
    // state with no bound of its own.
    default:
      return 0;
  }
}

TsrlMsgProcess tsrl_statem_client_process_message(SSL_CONNECTION* s, PACKET* pkt) {
  for (const ProcessRow& r : kProcessors)
    if (r.state == s->statem.hand_state) return r.fn(s, pkt);
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return MSGPROC_ERROR;
}

// Second stage for messages whose processor asked to continue processing. Interrupted work comes
// back through wst; any state not listed is an internal error.
TsrlWork tsrl_statem_client_post_process_message(SSL_CONNECTION* s, TsrlWork wst) {
  switch (s->statem.hand_state) {
    case HS_CR_CERTIFICATE:
      return tls_post_process_server_certificate(s, wst);
    // In TLS 1.3 the request arrives before the server's certificate, so tls_process_cert_verify
    // defers choosing the client certificate to this point, when the server has proved its
    // identity. Earlier versions do it right after the request.
    case HS_CR_CERTIFICATE_VERIFY:
    case HS_CR_CERTIFICATE_REQUEST:
      return tls_prepare_client_certificate(s, wst);
    default:
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return WORK_ERROR;
  }
}

const TsrlStatemSide* tsrl_statem_client_side() {
  // The initializers are matched by position, so their order must follow the fields of
  // TsrlStatemSide. Static storage keeps the returned pointer valid for the life of the program.
  static constexpr TsrlStatemSide kClient{
      tsrl_statem_client_read_transition,
      tsrl_statem_client_write_transition,
      tsrl_statem_client_pre_work,
      tsrl_statem_client_construct_message,
      tsrl_statem_client_max_message_size,
      tsrl_statem_client_process_message,
      tsrl_statem_client_post_process_message,
      tsrl_statem_client_post_work,
  };
  return &kClient;
}
