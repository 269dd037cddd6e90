// The server's side of the handshake driver: which message may arrive next, which one to write,
// the work around each state and the size bound of every message the client sends.
#include "internal/runtime.h"
#include "internal/timer.h"
#include "ssl/dtls_local.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

// The handshake message types the server reads or writes.
constexpr int kMtHelloRequest = 0;
constexpr int kMtClientHello = 1;
constexpr int kMtServerHello = 2;
constexpr int kMtHelloVerifyRequest = 3;
constexpr int kMtNewSessionTicket = 4;
constexpr int kMtEndOfEarlyData = 5;
constexpr int kMtEncryptedExtensions = 8;
constexpr int kMtCertificate = 11;
constexpr int kMtServerKeyExchange = 12;
constexpr int kMtCertificateRequest = 13;
constexpr int kMtServerDone = 14;
constexpr int kMtCertificateVerify = 15;
constexpr int kMtClientKeyExchange = 16;
constexpr int kMtFinished = 20;
constexpr int kMtCertificateStatus = 22;
constexpr int kMtKeyUpdate = 24;
constexpr int kMtNextProto = 67;

// Body bounds of what the client sends.
constexpr size_t kClientHelloMax = 131396;
constexpr size_t kClientKeyExchangeMax = 2048;
constexpr size_t kCertificateVerifyMax = 65539;
constexpr size_t kNextProtoMax = 514;
constexpr size_t kCcsMax = 1;
constexpr size_t kFinishedMax = 64;

// The pre-standard DTLS version, which restarts no transcript after a HelloVerifyRequest.
constexpr int kDtlsBadVersion = 0x100;

// Connection-level flags.
constexpr uint64_t kFlagQuic = 0x2000;

// The peer-verification bit that makes a client certificate mandatory.
constexpr uint32_t kVerifyFailIfNoPeerCert = 0x2;

// The system error numbers of a peer that went away.
constexpr int32_t kErrBrokenPipe = 32;
constexpr int32_t kErrConnReset = 54;

bool is_dtls(const SSL_CONNECTION* s) { return tsrl_ssl_method_is_dtls(s->ssl.method); }

bool is_first_handshake(const SSL_CONNECTION* s) {
  return s->s3.previous_client_finished_len == 0 || s->s3.previous_server_finished_len == 0;
}

bool peer_cert_received(const SSL_CONNECTION* s) {
  return s->session != nullptr && (s->session->peer != nullptr || s->session->peer_rpk != nullptr);
}

int set_state(SSL_CONNECTION* s, int state) {
  s->statem.hand_state = state;
  return 1;
}

int unexpected(SSL_CONNECTION* s) {
  SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_MESSAGE);
  return 0;
}

// TLS 1.3 read transitions: 1 taken, 0 none applies.
int read_transition_tls13(SSL_CONNECTION* s, int mt) {
  TSRL_STATEM* st = &s->statem;
  switch (st->hand_state) {
    case HS_OK:
      if (s->early_data_state == kSslEarlyDataReading) return 0;
      if (s->ext.pha_state == kPhaRequested && mt == kMtCertificate)
        return set_state(s, HS_SR_CERTIFICATE);
      if (mt == kMtKeyUpdate && (s->s3.flags & kFlagQuic) == 0)
        return set_state(s, HS_SR_KEY_UPDATE);
      return 0;
    case HS_EARLY_DATA:
      if (s->hello_retry_request == kSslHrrPending)
        return mt == kMtClientHello ? set_state(s, HS_SR_CLIENT_HELLO) : 0;
      if (s->ext.early_data == kSslEarlyDataAccepted)
        return mt == kMtEndOfEarlyData ? set_state(s, HS_SR_END_OF_EARLY_DATA) : 0;
      [[fallthrough]];
    case HS_SR_END_OF_EARLY_DATA:
    case HS_SW_FINISHED:
      if (s->client_cert_requested)
        return mt == kMtCertificate ? set_state(s, HS_SR_CERTIFICATE) : 0;
      return mt == kMtFinished ? set_state(s, HS_SR_FINISHED) : 0;
    case HS_SR_CERTIFICATE:
    case HS_SR_COMPRESSED_CERTIFICATE:
      if (peer_cert_received(s))
        return mt == kMtCertificateVerify ? set_state(s, HS_SR_CERTIFICATE_VERIFY) : 0;
      return mt == kMtFinished ? set_state(s, HS_SR_FINISHED) : 0;
    case HS_SR_CERTIFICATE_VERIFY:
      return mt == kMtFinished ? set_state(s, HS_SR_FINISHED) : 0;
    default:
      return 0;
  }
}

// TLS 1.2 and below (and before the version is known): 1 taken, 0 none applies, -1 fatal.
int read_transition_tls12(SSL_CONNECTION* s, int mt) {
  TSRL_STATEM* st = &s->statem;
  switch (st->hand_state) {
    case HS_BEFORE:
    case HS_OK:
    case HS_SW_HELLO_VERIFY_REQUEST:
      return mt == kMtClientHello ? set_state(s, HS_SR_CLIENT_HELLO) : 0;
    case HS_SW_SERVER_DONE:
      if (mt == kMtClientKeyExchange) {
        if (!s->client_cert_requested) return set_state(s, HS_SR_KEY_EXCHANGE);
        // Only SSL 3.0 lets a client asked for a certificate leave the message out.
        if (s->version == SSL3_VERSION) {
          if ((s->verify_mode & SSL_VERIFY_PEER) && (s->verify_mode & kVerifyFailIfNoPeerCert)) {
            SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE);
            return -1;
          }
          return set_state(s, HS_SR_KEY_EXCHANGE);
        }
        return 0;
      }
      if (s->client_cert_requested && mt == kMtCertificate) return set_state(s, HS_SR_CERTIFICATE);
      return 0;
    case HS_SR_CERTIFICATE:
      return mt == kMtClientKeyExchange ? set_state(s, HS_SR_KEY_EXCHANGE) : 0;
    case HS_SR_KEY_EXCHANGE:
      if (peer_cert_received(s) && !st->no_cert_verify)
        return mt == kMtCertificateVerify ? set_state(s, HS_SR_CERTIFICATE_VERIFY) : 0;
      return mt == TSRL_MT_CHANGE_CIPHER_SPEC ? set_state(s, HS_SR_CHANGE_CIPHER_SPEC) : 0;
    case HS_SR_CERTIFICATE_VERIFY:
    case HS_SW_FINISHED:
      return mt == TSRL_MT_CHANGE_CIPHER_SPEC ? set_state(s, HS_SR_CHANGE_CIPHER_SPEC) : 0;
    case HS_SR_CHANGE_CIPHER_SPEC:
      if (s->s3.npn_accepted) return mt == kMtNextProto ? set_state(s, HS_SR_NEXT_PROTO) : 0;
      return mt == kMtFinished ? set_state(s, HS_SR_FINISHED) : 0;
    case HS_SR_NEXT_PROTO:
      return mt == kMtFinished ? set_state(s, HS_SR_FINISHED) : 0;
    default:
      return 0;
  }
}

int server_read_transition(SSL_CONNECTION* s, int mt) {
  const int r =
      tsrl_ssl_connection_is_tls13(s) ? read_transition_tls13(s, mt) : read_transition_tls12(s, mt);
  if (r > 0) return 1;
  if (r < 0) return 0;
  // A DTLS ChangeCipherSpec carries no sequence number: one that arrives early is dropped.
  if (is_dtls(s) && mt == TSRL_MT_CHANGE_CIPHER_SPEC) {
    s->init_num = 0;
    s->rwstate = TSRL_RW_READING;
    BIO* rbio = SSL_get_rbio(&s->ssl);
    BIO_clear_flags(rbio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    BIO_set_flags(rbio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return 0;
  }
  return unexpected(s);
}

TsrlWriteTran internal_error(SSL_CONNECTION* s) {
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return WTRAN_ERROR;
}

TsrlWriteTran go(SSL_CONNECTION* s, int state) {
  s->statem.hand_state = state;
  return WTRAN_CONTINUE;
}

TsrlWriteTran write_transition_tls13(SSL_CONNECTION* s) {
  TSRL_STATEM* st = &s->statem;
  switch (st->hand_state) {
    case HS_OK:
      if (tls13_key_update_due(s)) return go(s, HS_SW_KEY_UPDATE);
      if (s->ext.pha_state == kPhaRequestPending) return go(s, HS_SW_CERTIFICATE_REQUEST);
      if (s->ext.extra_tickets_expected > 0) return go(s, HS_SW_SESSION_TICKET);
      return WTRAN_FINISHED;
    case HS_SR_CLIENT_HELLO:
      return go(s, HS_SW_SERVER_HELLO);
    case HS_SW_SERVER_HELLO:
      if ((s->options & SSL_OP_ENABLE_MIDDLEBOX_COMPAT) &&
          s->hello_retry_request != kSslHrrComplete)
        return go(s, HS_SW_CHANGE_CIPHER_SPEC);
      if (s->hello_retry_request == kSslHrrPending) return go(s, HS_EARLY_DATA);
      return go(s, HS_SW_ENCRYPTED_EXTENSIONS);
    case HS_SW_CHANGE_CIPHER_SPEC:
      if (s->hello_retry_request == kSslHrrPending) return go(s, HS_EARLY_DATA);
      return go(s, HS_SW_ENCRYPTED_EXTENSIONS);
    case HS_SW_ENCRYPTED_EXTENSIONS:
      if (s->hit) return go(s, HS_SW_FINISHED);
      if (should_request_client_certificate(s)) return go(s, HS_SW_CERTIFICATE_REQUEST);
      return go(s, HS_SW_CERTIFICATE);
    case HS_SW_CERTIFICATE_REQUEST:
      if (s->ext.pha_state == kPhaRequestPending) {
        s->ext.pha_state = kPhaRequested;
        return go(s, HS_OK);
      }
      return go(s, HS_SW_CERTIFICATE);
    case HS_SW_CERTIFICATE:
    case HS_SW_COMPRESSED_CERTIFICATE:
      return go(s, HS_SW_CERTIFICATE_VERIFY);
    case HS_SW_CERTIFICATE_VERIFY:
      return go(s, HS_SW_FINISHED);
    case HS_SW_FINISHED:
      s->ts_msg_write = tsrl_time_now();
      return go(s, HS_EARLY_DATA);
    case HS_EARLY_DATA:
      return WTRAN_FINISHED;
    case HS_SR_FINISHED:
      s->ts_msg_read = tsrl_time_now();
      if (s->ext.pha_state == kPhaRequested) {
        s->ext.pha_state = kPhaExtReceived;
      } else if (!s->ext.ticket_expected) {
        return go(s, HS_OK);
      }
      if (s->num_tickets > s->sent_tickets) return go(s, HS_SW_SESSION_TICKET);
      return go(s, HS_OK);
    case HS_SR_KEY_UPDATE:
      // The answer to a request goes out at once: the peer may wait for it before writing.
      return go(s, tls13_key_update_due(s) ? HS_SW_KEY_UPDATE : HS_OK);
    case HS_SW_KEY_UPDATE:
      return go(s, HS_OK);
    case HS_SW_SESSION_TICKET:
      // Stay for another ticket while some are still owed.
      if ((!is_first_handshake(s) && s->ext.extra_tickets_expected > 0) ||
          (!s->hit && s->sent_tickets < s->num_tickets))
        return WTRAN_CONTINUE;
      return go(s, HS_OK);
    default:
      return internal_error(s);
  }
}

TsrlWriteTran after_certificate_status(SSL_CONNECTION* s) {
  if (should_send_server_key_exchange(s)) return go(s, HS_SW_KEY_EXCHANGE);
  if (should_request_client_certificate(s)) return go(s, HS_SW_CERTIFICATE_REQUEST);
  return go(s, HS_SW_SERVER_DONE);
}

TsrlWriteTran server_write_transition(SSL_CONNECTION* s) {
  if (tsrl_ssl_connection_is_tls13(s)) return write_transition_tls13(s);
  TSRL_STATEM* st = &s->statem;
  switch (st->hand_state) {
    case HS_BEFORE:
    case HS_SW_HELLO_VERIFY_REQUEST:
      return WTRAN_FINISHED;
    case HS_OK:
      if (st->request_state == HS_SW_HELLO_REQUEST) {
        st->request_state = HS_BEFORE;
        return go(s, HS_SW_HELLO_REQUEST);
      }
      // Nothing to say: a ClientHello may come.
      if (!tls_setup_handshake(s)) return WTRAN_ERROR;
      return WTRAN_FINISHED;
    case HS_SW_HELLO_REQUEST:
      return go(s, HS_OK);
    case HS_SR_CLIENT_HELLO:
      // A DTLS client proves its address with a cookie first (the hello without one was
      // dropped unread).
      if (is_dtls(s) && dtls_cookie_wanted(s)) return go(s, HS_SW_HELLO_VERIFY_REQUEST);
      // A refused renegotiation leaves the connection as it was.
      if (!s->renegotiate && !is_first_handshake(s)) return go(s, HS_OK);
      return go(s, HS_SW_SERVER_HELLO);
    case HS_SW_SERVER_HELLO:
      if (s->hit)
        return go(s, s->ext.ticket_expected ? HS_SW_SESSION_TICKET : HS_SW_CHANGE_CIPHER_SPEC);
      if ((s->s3.new_cipher->algorithm_auth & (SSL_aNULL | SSL_aSRP | SSL_aPSK)) == 0)
        return go(s, HS_SW_CERTIFICATE);
      return after_certificate_status(s);
    case HS_SW_CERTIFICATE:
      if (s->ext.status_expected) return go(s, HS_SW_CERTIFICATE_STATUS);
      return after_certificate_status(s);
    case HS_SW_CERTIFICATE_STATUS:
      return after_certificate_status(s);
    case HS_SW_KEY_EXCHANGE:
      if (should_request_client_certificate(s)) return go(s, HS_SW_CERTIFICATE_REQUEST);
      return go(s, HS_SW_SERVER_DONE);
    case HS_SW_CERTIFICATE_REQUEST:
      return go(s, HS_SW_SERVER_DONE);
    case HS_SW_SERVER_DONE:
      s->ts_msg_write = tsrl_time_now();
      return WTRAN_FINISHED;
    case HS_SR_FINISHED:
      s->ts_msg_read = tsrl_time_now();
      if (s->hit) return go(s, HS_OK);
      return go(s, s->ext.ticket_expected ? HS_SW_SESSION_TICKET : HS_SW_CHANGE_CIPHER_SPEC);
    case HS_SW_SESSION_TICKET:
      return go(s, HS_SW_CHANGE_CIPHER_SPEC);
    case HS_SW_CHANGE_CIPHER_SPEC:
      return go(s, HS_SW_FINISHED);
    case HS_SW_FINISHED:
      // A resumption ends with the client's ChangeCipherSpec and Finished.
      if (s->hit) return WTRAN_FINISHED;
      return go(s, HS_OK);
    default:
      return internal_error(s);
  }
}

TsrlWork server_pre_work(SSL_CONNECTION* s, TsrlWork wst) {
  TSRL_STATEM* st = &s->statem;
  switch (st->hand_state) {
    case HS_SW_HELLO_REQUEST:
      s->shutdown = 0;
      if (is_dtls(s)) dtls1_clear_sent_buffer(s);
      break;
    case HS_SW_HELLO_VERIFY_REQUEST:
      s->shutdown = 0;
      // This message is not kept for retransmission.
      if (is_dtls(s)) {
        dtls1_clear_sent_buffer(s);
        st->use_timer = 0;
      }
      break;
    case HS_SW_SERVER_HELLO:
      if (is_dtls(s)) st->use_timer = 1;
      break;
    case HS_SW_SESSION_TICKET:
      if (is_dtls(s)) st->use_timer = 0;
      // The handshake is complete before the first ticket, so that a client closing right
      // after its Finished does not fail it.
      if (tsrl_ssl_connection_is_tls13(s) && s->sent_tickets == 0 &&
          s->ext.extra_tickets_expected == 0)
        return tls_finish_handshake(s, wst, 0, 0);
      break;
    case HS_SW_CHANGE_CIPHER_SPEC:
      if (tsrl_ssl_connection_is_tls13(s)) break;
      if (s->session->cipher == nullptr) {
        s->session->cipher = s->s3.new_cipher;
      } else if (s->session->cipher != s->s3.new_cipher) {
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
        return WORK_ERROR;
      }
      if (!s->ssl.method->ssl3_enc->setup_key_block(s)) return WORK_ERROR;
      if (is_dtls(s)) st->use_timer = 0;
      break;
    case HS_EARLY_DATA:
      if (s->early_data_state != kSslEarlyDataAccepting && (s->s3.flags & kTls1FlagsStateless) == 0)
        break;
      return tls_finish_handshake(s, wst, 1, 1);
    case HS_OK:
      return tls_finish_handshake(s, wst, 1, 1);
    default:
      break;
  }
  return WORK_DONE_CONTINUE;
}

TsrlWork flushed(SSL_CONNECTION* s) {
  return statem_flush(s) == 1 ? WORK_DONE_CONTINUE : WORK_MORE_A;
}

TsrlWork change_to_handshake_keys(SSL_CONNECTION* s) {
  const ssl3_enc_method* enc = s->ssl.method->ssl3_enc;
  if (s->hello_retry_request == kSslHrrPending) return flushed(s);
  if (tsrl_ssl_connection_is_tls13(s)) {
    if (!enc->setup_key_block(s) ||
        !enc->change_cipher_state(s, kSslCcsHandshake | kSslCcsServerWrite))
      return WORK_ERROR;
    if (s->ext.early_data != kSslEarlyDataAccepted &&
        !enc->change_cipher_state(s, kSslCcsHandshake | kSslCcsServerRead))
      return WORK_ERROR;
    // The client may still send an unprotected alert until its first protected record.
    const TSRL_RECORD_METHOD* m = s->rlayer.rrlmethod;
    if (m != nullptr && m->set_plain_alerts != nullptr) m->set_plain_alerts(s->rlayer.rrl, 1);
    return WORK_DONE_CONTINUE;
  }
  if (!enc->change_cipher_state(s, kSslCcsServerWrite)) return WORK_ERROR;
  return WORK_DONE_CONTINUE;
}

// Our certificate goes uncompressed below TLS 1.3 or when the options forbid compressing it.
void no_compressed_certificate_unless_tls13(SSL_CONNECTION* s) {
  if (!tsrl_ssl_connection_is_tls13(s) || (s->options & kSslOpNoTxCertComp) != 0)
    s->ext.compress_certificate_from_peer[0] = 0;
}

TsrlWork server_post_work(SSL_CONNECTION* s, TsrlWork) {
  TSRL_STATEM* st = &s->statem;
  const ssl3_enc_method* enc = s->ssl.method->ssl3_enc;
  s->init_num = 0;
  switch (st->hand_state) {
    case HS_SW_HELLO_REQUEST:
      if (statem_flush(s) != 1) return WORK_MORE_A;
      if (!ssl3_init_finished_mac(s)) return WORK_ERROR;
      break;
    case HS_SW_HELLO_VERIFY_REQUEST:
      if (statem_flush(s) != 1) return WORK_MORE_A;
      if (s->version != kDtlsBadVersion && !ssl3_init_finished_mac(s)) return WORK_ERROR;
      // The next ClientHello counts as a first packet.
      s->first_packet = 1;
      break;
    case HS_SW_SERVER_HELLO: {
      const bool middlebox = (s->options & SSL_OP_ENABLE_MIDDLEBOX_COMPAT) != 0;
      if (tsrl_ssl_connection_is_tls13(s) && s->hello_retry_request == kSslHrrPending) {
        if (!middlebox && statem_flush(s) != 1) return WORK_MORE_A;
        break;
      }
      if (!tsrl_ssl_connection_is_tls13(s) ||
          (middlebox && s->hello_retry_request != kSslHrrComplete))
        break;
      // The keys change right after the ServerHello.
      return change_to_handshake_keys(s);
    }
    case HS_SW_CHANGE_CIPHER_SPEC:
      return change_to_handshake_keys(s);
    case HS_SW_SERVER_DONE:
      if (statem_flush(s) != 1) return WORK_MORE_A;
      break;
    case HS_SW_FINISHED:
      if (statem_flush(s) != 1) return WORK_MORE_A;
      if (tsrl_ssl_connection_is_tls13(s)) {
        size_t dummy = 0;
        if (!enc->generate_master_secret(s, s->master_secret, s->handshake_secret, 0, &dummy) ||
            !enc->change_cipher_state(s, kSslCcsApplication | kSslCcsServerWrite))
          return WORK_ERROR;
      }
      break;
    case HS_SW_CERTIFICATE_REQUEST:
      if (s->ext.pha_state == kPhaRequestPending) {
        if (statem_flush(s) != 1) return WORK_MORE_A;
      } else {
        no_compressed_certificate_unless_tls13(s);
      }
      break;
    case HS_SW_ENCRYPTED_EXTENSIONS:
      if (!s->hit && !should_request_client_certificate(s))
        no_compressed_certificate_unless_tls13(s);
      break;
    case HS_SW_KEY_UPDATE:
      if (statem_flush(s) != 1) return WORK_MORE_A;
      if (!tls13_update_key(s, 1)) return WORK_ERROR;
      break;
    case HS_SW_SESSION_TICKET:
      tsrl::cmt::task_errno_set(0);
      if (tsrl_ssl_connection_is_tls13(s) && statem_flush(s) != 1) {
        // A client that closed after its Finished still has its data read.
        const int err = tsrl::cmt::task_errno_get();
        if (SSL_get_error(&s->ssl, 0) == SSL_ERROR_SYSCALL &&
            (err == kErrBrokenPipe || err == kErrConnReset)) {
          s->rwstate = TSRL_RW_NOTHING;
          break;
        }
        return WORK_MORE_A;
      }
      break;
    default:
      break;
  }
  return WORK_DONE_CONTINUE;
}

int server_construct_message(SSL_CONNECTION* s, tsrl_confunc_f* confunc, int* mt) {
  struct Row {
    int state;
    int type;
    tsrl_confunc_f fn;
  };
  const Row rows[] = {
      {HS_SW_HELLO_REQUEST, kMtHelloRequest, nullptr},
      {HS_SW_HELLO_VERIFY_REQUEST, kMtHelloVerifyRequest, dtls_construct_hello_verify_request},
      {HS_SW_SERVER_HELLO, kMtServerHello, tls_construct_server_hello},
      {HS_SW_CERTIFICATE, kMtCertificate, tls_construct_server_certificate},
      {HS_SW_KEY_EXCHANGE, kMtServerKeyExchange, tls_construct_server_key_exchange},
      {HS_SW_CERTIFICATE_REQUEST, kMtCertificateRequest, tls_construct_certificate_request},
      {HS_SW_SERVER_DONE, kMtServerDone, tls_construct_server_done},
      {HS_SW_SESSION_TICKET, kMtNewSessionTicket, tls_construct_new_session_ticket},
      {HS_SW_CERTIFICATE_STATUS, kMtCertificateStatus, tls_construct_cert_status},
      {HS_SW_CHANGE_CIPHER_SPEC, TSRL_MT_CHANGE_CIPHER_SPEC, tls_construct_change_cipher_spec},
      {HS_SW_FINISHED, kMtFinished, tls_construct_finished},
      {HS_SW_ENCRYPTED_EXTENSIONS, kMtEncryptedExtensions, tls_construct_encrypted_extensions},
      {HS_SW_CERTIFICATE_VERIFY, kMtCertificateVerify, tls_construct_cert_verify},
      {HS_SW_KEY_UPDATE, kMtKeyUpdate, tls_construct_key_update},
      {HS_EARLY_DATA, MSG_TYPE_DUMMY, nullptr},
  };
  for (const Row& r : rows) {
    if (r.state != s->statem.hand_state) continue;
    *mt = r.type;
    *confunc = r.fn;
    return 1;
  }
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_HANDSHAKE_STATE);
  return 0;
}

size_t server_max_message_size(SSL_CONNECTION* s) {
  switch (s->statem.hand_state) {
    case HS_SR_CLIENT_HELLO:
      return kClientHelloMax;
    case HS_SR_CERTIFICATE:
    case HS_SR_COMPRESSED_CERTIFICATE:
      return s->max_cert_list;
    case HS_SR_KEY_EXCHANGE:
      return kClientKeyExchangeMax;
    case HS_SR_CERTIFICATE_VERIFY:
      return kCertificateVerifyMax;
    case HS_SR_NEXT_PROTO:
      return kNextProtoMax;
    case HS_SR_CHANGE_CIPHER_SPEC:
    case HS_SR_KEY_UPDATE:
      return kCcsMax;
    case HS_SR_FINISHED:
      return kFinishedMax;
    default:
      return 0;
  }
}

TsrlMsgProcess server_process_message(SSL_CONNECTION* s, PACKET* pkt) {
  switch (s->statem.hand_state) {
    case HS_SR_CLIENT_HELLO:
      return tls_process_client_hello(s, pkt);
    case HS_SR_CERTIFICATE:
      return tls_process_client_certificate(s, pkt);
    case HS_SR_KEY_EXCHANGE:
      return tls_process_client_key_exchange(s, pkt);
    case HS_SR_CERTIFICATE_VERIFY:
      return tls_process_cert_verify(s, pkt);
    case HS_SR_NEXT_PROTO:
      return tls_process_next_proto(s, pkt);
    case HS_SR_CHANGE_CIPHER_SPEC:
      return tls_process_change_cipher_spec(s, pkt);
    case HS_SR_FINISHED:
      return tls_process_finished(s, pkt);
    case HS_SR_KEY_UPDATE:
      return tls_process_key_update(s, pkt);
    case HS_SR_END_OF_EARLY_DATA:
      return tls_process_end_of_early_data(s, pkt);
    default:
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return MSGPROC_ERROR;
  }
}

TsrlWork server_post_process_message(SSL_CONNECTION* s, TsrlWork wst) {
  switch (s->statem.hand_state) {
    case HS_SR_CLIENT_HELLO:
      return tls_post_process_client_hello(s, wst);
    case HS_SR_KEY_EXCHANGE:
      return tls_post_process_client_key_exchange(s, wst);
    default:
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return WORK_ERROR;
  }
}

constexpr TsrlStatemSide kServerSide = {
    server_read_transition,      server_write_transition, server_pre_work,
    server_construct_message,    server_max_message_size, server_process_message,
    server_post_process_message, server_post_work,
};

}  // namespace

const TsrlStatemSide* tsrl_statem_server_side() { return &kServerSide; }
