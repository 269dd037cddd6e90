// The handshake driver: the flow between a read half and a write half, each a small machine
// whose sub-state and pending work live in the connection, so that a blocked call is simply
// repeated. The sides say which message comes next; the driver checks sizes, frames nothing
// itself and turns every failure into one fatal error.
#include "ssl/statem/statem.h"

#include <cstdarg>

#include "internal/runtime.h"
#include "internal/scope_exit.h"
#include "ssl/dtls_local.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"

namespace {

void report(const SSL_CONNECTION* s, ssl_info_cb cb, int where, int value) {
  if (cb != nullptr) cb(&s->ssl, where, value);
}

// Raises the driver's own fatal error when a callback failed without raising one.
void check_fatal(SSL_CONNECTION* s) {
  if (tsrl_statem_missing_fatal(s)) SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_MISSING_FATAL);
}

// The security operation that asks whether a protocol version may be used.
constexpr int kSslSecopVersion = 9;

bool is_first_handshake(const SSL_CONNECTION* s) {
  return s->s3.previous_client_finished_len == 0 || s->s3.previous_server_finished_len == 0;
}

// The read half: header, body, post-processing.
TsrlSubState read_state_machine(SSL_CONNECTION* s, const TsrlStatemHooks& hooks, ssl_info_cb cb) {
  TSRL_STATEM* st = &s->statem;
  const bool server = s->server != 0;
  const bool dtls = tsrl_ssl_method_is_dtls(s->ssl.method);
  const TsrlStatemSide* side = hooks.side;

  if (st->read_first_init) {
    s->first_packet = 1;
    st->read_first_init = 0;
  }

  for (;;) {
    switch (st->read_state) {
      case RSTATE_HEADER: {
        int mt = 0;
        if (!hooks.messages->get_message_header(s, &mt)) return SUB_ERROR;
        report(s, cb, server ? INFO_ACCEPT_LOOP : INFO_CONNECT_LOOP, 1);
        // A refused transition has raised its fatal error.
        if (!side->read_transition(s, mt)) return SUB_ERROR;
        if (s->s3.message_size > side->max_message_size(s)) {
          SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_EXCESSIVE_MESSAGE_SIZE);
          return SUB_ERROR;
        }
        // DTLS delivers header and body at once; TLS reads the body into a buffer grown here,
        // keeping the body at the same offset.
        if (!dtls && s->s3.message_size != 0) {
          const auto* base = reinterpret_cast<const unsigned char*>(s->init_buf->data);
          const size_t offset = static_cast<const unsigned char*>(s->init_msg) - base;
          const size_t want = s->s3.message_size + 4;
          if (BUF_MEM_grow_clean(s->init_buf, want) == 0 || want < offset) {
            SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_BUF_LIB);
            return SUB_ERROR;
          }
          s->init_msg = s->init_buf->data + offset;
        }
        st->read_state = RSTATE_BODY;
        [[fallthrough]];
      }
      case RSTATE_BODY: {
        size_t len = 0;
        if (!hooks.messages->get_message_body(s, &len)) return SUB_ERROR;
        s->first_packet = 0;
        PACKET pkt;
        if (!PACKET_buf_init(&pkt, static_cast<const unsigned char*>(s->init_msg), len)) {
          SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
          return SUB_ERROR;
        }
        const TsrlMsgProcess ret = side->process_message(s, &pkt);
        s->init_num = 0;
        switch (ret) {
          case MSGPROC_ERROR:
            check_fatal(s);
            return SUB_ERROR;
          case MSGPROC_FINISHED_READING:
            // The peer's flight has come: ours need not be sent again.
            if (dtls) dtls1_stop_timer(s);
            return SUB_FINISHED;
          case MSGPROC_CONTINUE_PROCESSING:
            st->read_state = RSTATE_POST_PROCESS;
            st->read_work = WORK_MORE_A;
            break;
          case MSGPROC_CONTINUE_READING:
            st->read_state = RSTATE_HEADER;
            break;
        }
        break;
      }
      case RSTATE_POST_PROCESS:
        st->read_work = side->post_process_message(s, static_cast<TsrlWork>(st->read_work));
        switch (st->read_work) {
          case WORK_ERROR:
            check_fatal(s);
            return SUB_ERROR;
          case WORK_MORE_A:
          case WORK_MORE_B:
          case WORK_MORE_C:
            return SUB_ERROR;  // resumed on the next call
          case WORK_DONE_CONTINUE:
            st->read_state = RSTATE_HEADER;
            break;
          case WORK_DONE_STOP:
            // As at the end of any flight of the peer's: what we sent before it (the last
            // flight of an earlier handshake, when this is a renegotiating hello) is done with.
            if (dtls) dtls1_stop_timer(s);
            return SUB_FINISHED;
        }
        break;
      default:
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
        return SUB_ERROR;
    }
  }
}

// Builds the message the side chose into the init buffer. WSTATE_SEND when there is one to
// send, WSTATE_POST_WORK when the state sends nothing, or an error.
enum class Built { kSend, kNothing, kError };

Built construct_message(SSL_CONNECTION* s, const TsrlStatemSide* side) {
  tsrl_confunc_f confunc = nullptr;
  int mt = 0;
  if (!side->construct_message(s, &confunc, &mt)) return Built::kError;
  if (mt == MSG_TYPE_DUMMY) return Built::kNothing;
  const ssl3_enc_method* enc = s->ssl.method->ssl3_enc;
  WPACKET pkt;
  if (!WPACKET_init(&pkt, s->init_buf) || !enc->set_handshake_header(s, &pkt, mt)) {
    WPACKET_cleanup(&pkt);
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return Built::kError;
  }
  if (confunc != nullptr) {
    const int ret = confunc(s, &pkt);
    if (ret == CONSTRUCT_ERROR) {
      WPACKET_cleanup(&pkt);
      check_fatal(s);
      return Built::kError;
    }
    if (ret == CONSTRUCT_DONT_SEND) {
      WPACKET_cleanup(&pkt);
      return Built::kNothing;
    }
  }
  if (!enc->close_construct_packet(s, &pkt, mt) || !WPACKET_finish(&pkt)) {
    WPACKET_cleanup(&pkt);
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return Built::kError;
  }
  return Built::kSend;
}

// The write half: transition, pre-work, build and send, post-work.
TsrlSubState write_state_machine(SSL_CONNECTION* s, const TsrlStatemHooks& hooks, ssl_info_cb cb) {
  TSRL_STATEM* st = &s->statem;
  const TsrlStatemSide* side = hooks.side;

  for (;;) {
    switch (st->write_state) {
      case WSTATE_TRANSITION:
        report(s, cb, s->server ? INFO_ACCEPT_LOOP : INFO_CONNECT_LOOP, 1);
        switch (side->write_transition(s)) {
          case WTRAN_CONTINUE:
            st->write_state = WSTATE_PRE_WORK;
            st->write_work = WORK_MORE_A;
            break;
          case WTRAN_FINISHED:
            return SUB_FINISHED;
          case WTRAN_ERROR:
            check_fatal(s);
            return SUB_ERROR;
        }
        break;
      case WSTATE_PRE_WORK:
        st->write_work = side->pre_work(s, static_cast<TsrlWork>(st->write_work));
        switch (st->write_work) {
          case WORK_ERROR:
            check_fatal(s);
            return SUB_ERROR;
          case WORK_MORE_A:
          case WORK_MORE_B:
          case WORK_MORE_C:
            return SUB_ERROR;
          case WORK_DONE_STOP:
            return SUB_END_HANDSHAKE;
          case WORK_DONE_CONTINUE:
            break;
        }
        st->write_state = WSTATE_SEND;
        switch (construct_message(s, side)) {
          case Built::kError:
            return SUB_ERROR;
          case Built::kNothing:
            st->write_state = WSTATE_POST_WORK;
            st->write_work = WORK_MORE_A;
            continue;
          case Built::kSend:
            break;
        }
        [[fallthrough]];
      case WSTATE_SEND: {
        // A blocked send stays here and resends the same init buffer on the next call.
        if (st->use_timer && tsrl_ssl_method_is_dtls(s->ssl.method)) dtls1_start_timer(s);
        const bool ccs = st->hand_state == HS_CW_CHANGE_CIPHER_SPEC ||
                         st->hand_state == HS_SW_CHANGE_CIPHER_SPEC;
        const int ret = ccs ? hooks.messages->do_write(s, kSslRtChangeCipherSpec)
                            : s->ssl.method->ssl3_enc->do_write(s);
        if (ret <= 0) return SUB_ERROR;
        st->write_state = WSTATE_POST_WORK;
        st->write_work = WORK_MORE_A;
        [[fallthrough]];
      }
      case WSTATE_POST_WORK:
        st->write_work = side->post_work(s, static_cast<TsrlWork>(st->write_work));
        switch (st->write_work) {
          case WORK_ERROR:
            check_fatal(s);
            return SUB_ERROR;
          case WORK_MORE_A:
          case WORK_MORE_B:
          case WORK_MORE_C:
            return SUB_ERROR;
          case WORK_DONE_CONTINUE:
            st->write_state = WSTATE_TRANSITION;
            break;
          case WORK_DONE_STOP:
            return SUB_END_HANDSHAKE;
        }
        break;
      default:
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
        return SUB_ERROR;
    }
  }
}

// The protocol family of the connection's version is the method's, and the security level
// allows it.
bool version_ok(SSL_CONNECTION* s, bool server) {
  const int v = s->version;
  if (tsrl_ssl_method_is_dtls(s->ssl.method)) {
    if ((v >> 8) != 0xFE && (server || v != DTLS1_BAD_VER)) return false;
  } else if ((v >> 8) != 3) {
    return false;
  }
  return ssl_security_check(s, kSslSecopVersion, 0, v, nullptr) != 0;
}

// Set-up of a handshake from FLOW_IDLE or FLOW_FINISHED; false after a fatal error. A buffer
// made here is handed back in `made`; once installed, the connection keeps it.
bool setup(SSL_CONNECTION* s, int server, const TsrlStatemHooks& hooks, ssl_info_cb cb,
           BUF_MEM** made) {
  TSRL_STATEM* st = &s->statem;
  if (st->state == FLOW_IDLE) {
    st->hand_state = HS_BEFORE;
    st->request_state = HS_BEFORE;
  }
  s->server = server;
  // A TLS 1.3 post-handshake exchange is no new handshake.
  if (!(tsrl_ssl_connection_is_tls13(s) && !is_first_handshake(s)))
    report(s, cb, INFO_HANDSHAKE_START, 1);

  if (!version_ok(s, server)) {
    SSLfatal(s, TSRL_AD_NO_ALERT, ERR_R_INTERNAL_ERROR);
    return false;
  }
  if (s->init_buf == nullptr) {
    BUF_MEM* buf = BUF_MEM_new();
    if (buf == nullptr) {
      SSLfatal(s, TSRL_AD_NO_ALERT, ERR_R_INTERNAL_ERROR);
      return false;
    }
    *made = buf;
    if (BUF_MEM_grow(buf, TSRL_INIT_BUF_LEN) == 0) {
      SSLfatal(s, TSRL_AD_NO_ALERT, ERR_R_INTERNAL_ERROR);
      return false;
    }
    // Installed, the buffer is the connection's: the end of the handshake may free it.
    s->init_buf = buf;
    *made = nullptr;
  }
  s->init_num = 0;
  s->s3.change_cipher_spec = 0;
  if (!ssl_init_wbio_buffer(s)) {
    SSLfatal(s, TSRL_AD_NO_ALERT, ERR_R_INTERNAL_ERROR);
    return false;
  }
  // A renegotiation has started once s->renegotiate is set (the request flag of s3 is already
  // cleared by then): its transcript starts over like a first handshake's.
  if (tsrl_ssl_in_before(s) || s->renegotiate) {
    if (!hooks.messages->setup_handshake(s)) return false;
    if (is_first_handshake(s)) st->read_first_init = 1;
  }
  st->state = FLOW_WRITING;
  st->write_state = WSTATE_TRANSITION;
  return true;
}

int state_machine(SSL* ssl, int server) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return -1;
  return tsrl_statem_run(s, server, tsrl_statem_hooks(s, server));
}

}  // namespace

int tsrl_statem_run(SSL_CONNECTION* s, int server, const TsrlStatemHooks& hooks) {
  TSRL_STATEM* st = &s->statem;
  if (st->state == FLOW_ERROR) return -1;
  ERR_clear_error();
  tsrl::cmt::task_errno_set(0);
  const ssl_info_cb cb = tsrl_ssl_info_callback(s);

  st->in_handshake++;
  if ((!tsrl_ssl_in_init(s) || tsrl_ssl_in_before(s)) && !(s->s3.flags & kTls1FlagsStateless)) {
    if (!SSL_clear(&s->ssl)) {
      st->in_handshake--;
      return -1;
    }
  }

  BUF_MEM* made = nullptr;
  int ret = -1;
  const auto on_exit = tsrl::scope_exit([&] {
    st->in_handshake--;
    if (made != nullptr && s->init_buf != made) BUF_MEM_free(made);
    report(s, cb, server ? INFO_ACCEPT_EXIT : INFO_CONNECT_EXIT, ret);
  });

  // A side whose handshake the library does not have cannot run.
  if (hooks.side == nullptr || hooks.messages == nullptr) {
    SSLfatal(s, TSRL_AD_NO_ALERT, ERR_R_INTERNAL_ERROR);
    return ret;
  }
  if (st->state == FLOW_IDLE || st->state == FLOW_FINISHED) {
    if (!setup(s, server, hooks, cb, &made)) return ret;
  }

  while (st->state != FLOW_FINISHED) {
    if (st->state == FLOW_READING) {
      if (read_state_machine(s, hooks, cb) != SUB_FINISHED) return ret;
      st->state = FLOW_WRITING;
      st->write_state = WSTATE_TRANSITION;
    } else if (st->state == FLOW_WRITING) {
      const TsrlSubState sub = write_state_machine(s, hooks, cb);
      if (sub == SUB_FINISHED) {
        st->state = FLOW_READING;
        st->read_state = RSTATE_HEADER;
      } else if (sub == SUB_END_HANDSHAKE) {
        st->state = FLOW_FINISHED;
      } else {
        return ret;
      }
    } else {
      check_fatal(s);
      ERR_raise(ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
      return ret;
    }
  }
  ret = 1;
  return ret;
}

int tsrl_statem_connect(SSL* s) { return state_machine(s, 0); }
int tsrl_statem_accept(SSL* s) { return state_machine(s, 1); }

int statem_flush(SSL_CONNECTION* s) {
  s->rwstate = TSRL_RW_WRITING;
  if (BIO_flush(s->wbio) <= 0) return 0;
  s->rwstate = TSRL_RW_NOTHING;
  return 1;
}

bool tsrl_statem_missing_fatal(const SSL_CONNECTION* s) {
  return !(s->statem.in_init && s->statem.state == FLOW_ERROR);
}

void tsrl_statem_send_fatal(SSL_CONNECTION* s, int alert) {
  // Only the first fatal error sends an alert.
  if (s->statem.in_init && s->statem.state == FLOW_ERROR) return;
  tsrl_statem_set_in_init(s, 1);
  s->statem.state = FLOW_ERROR;
  if (alert != TSRL_AD_NO_ALERT) (void)ssl_send_alert(s, TSRL_AL_FATAL, alert);
}

void tsrl_statem_fatal_loc(SSL_CONNECTION* s, int alert, int reason, const char* file, int line,
                           const char* func, const char* fmt, ...) {
  ERR_new();
  ERR_set_debug(file, line, func);
  va_list args;
  va_start(args, fmt);
  ERR_vset_error(ERR_LIB_SSL, reason, fmt, args);
  va_end(args);
  tsrl_statem_send_fatal(s, alert);
}
