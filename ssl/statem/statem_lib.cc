// The TLS message layer both sides share: handshake headers and bodies read into the init buffer,
// built messages written out and added to the transcript, and the set-up and end of a handshake.
#include <cstring>

#include "internal/scope_exit.h"
#include "ssl/dtls_local.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"

namespace {

// A handshake header is one type byte followed by a three-byte big-endian body length. The reader
// below keeps both in the init buffer, since the transcript hashes the header together with the
// body.
constexpr size_t kHeaderLen = 4;
constexpr int kMtHelloRequest = 0;
constexpr int kMtServerHello = 2;
constexpr int kMtNewSessionTicket = 4;
constexpr int kMtFinished = 20;
constexpr int kMtKeyUpdate = 24;
// A ServerHello body long enough to hold the random (version 2 bytes, random 32 bytes) after
// the 4-byte header.
constexpr size_t kServerHelloRandomEnd = 38;
constexpr int kSslHmSslv2Version = 2;

// Holds until both Finished lengths are recorded; ssl3_take_mac sets the peer's. At set-up a
// renegotiation finds both non-zero, which selects the renegotiation counters instead of the
// first-handshake ones.
bool is_first_handshake(const SSL_CONNECTION* s) {
  return s->s3.finish_md_len == 0 || s->s3.peer_finish_md_len == 0;
}

void msg_cb(SSL_CONNECTION* s, int write_p, int version, int type, const void* buf, size_t len) {
  if (s->msg_callback != nullptr)
    s->msg_callback(write_p, version, type, buf, len, &s->ssl, s->msg_callback_arg);
}

// The ServerHello of a HelloRetryRequest: the client adds it to the transcript itself.
bool is_hrr(const unsigned char* msg, size_t total) {
  // The length test must come before the memcmp, because a short ServerHello would otherwise be
  // compared past its end. The random starts at offset 6: 4 header bytes plus 2 version bytes.
  return msg[0] == kMtServerHello && total >= kServerHelloRandomEnd &&
         memcmp(msg + 6, kTls13HelloRetryRequestRandom, sizeof(kTls13HelloRetryRequestRandom)) == 0;
}

int read_handshake_bytes(SSL_CONNECTION* s, uint8_t* recvd_type, unsigned char* buf, size_t len,
                         size_t* readbytes) {
  const int ret =
      s->ssl.method->ssl_read_bytes(&s->ssl, kSslRtHandshake, recvd_type, buf, len, 0, readbytes);
  // Any result of 0 or less marks the connection as waiting to read, and callers then return 0.
  // Bytes already received stay counted in init_num, so a later call resumes where this one
  // stopped.
  if (ret <= 0) s->rwstate = TSRL_RW_READING;
  return ret;
}

}  // namespace

const unsigned char kTls13HelloRetryRequestRandom[32] = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

// The initialisers are positional, so their order must match the struct's fields: set-up, header,
// body, write.
const TsrlStatemMessages tsrl_tls_messages = {
    tls_setup_handshake,
    tls_get_message_header,
    tls_get_message_body,
    ssl3_do_write,
};

// Reads the four header bytes, in as many pieces as the record layer delivers, and leaves
// message_type, message_size, init_msg and init_num ready for tls_get_message_body. A return of 0
// means either that more input is needed or that a fatal error was raised.
int tls_get_message_header(SSL_CONNECTION* s, int* mt) {
  auto* p = reinterpret_cast<unsigned char*>(s->init_buf->data);
  for (;;) {
    while (s->init_num < kHeaderLen) {
      uint8_t recvd_type = 0;
      size_t readbytes = 0;
      if (read_handshake_bytes(s, &recvd_type, p + s->init_num, kHeaderLen - s->init_num,
                               &readbytes) <= 0)
        return 0;
      if (recvd_type == kSslRtChangeCipherSpec) {
        // A ChangeCipherSpec is one byte of value 1 in a record of its own.
        if (s->init_num != 0 || readbytes != 1 || p[0] != 1) {
          SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_BAD_CHANGE_CIPHER_SPEC);
          return 0;
        }
        // A stateless server drops the one sent ahead of the second ClientHello.
        if (s->statem.hand_state == HS_BEFORE && (s->s3.flags & kTls1FlagsStateless) != 0) return 0;
        // A ChangeCipherSpec has no handshake header, so it gets a message type of its own. With
        // init_num at 0, the body reader returns at once with length 0 and adds nothing to the
        // transcript.
        s->s3.message_type = *mt = TSRL_MT_CHANGE_CIPHER_SPEC;
        s->s3.message_size = 1;
        s->init_num = 0;
        s->init_msg = p;
        return 1;
      }
      if (recvd_type != kSslRtHandshake) {
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_CCS_RECEIVED_EARLY);
        return 0;
      }
      s->init_num += readbytes;
    }
    // A client in a handshake ignores an empty HelloRequest.
    if (!s->server && s->statem.hand_state != HS_OK && p[0] == kMtHelloRequest && p[1] == 0 &&
        p[2] == 0 && p[3] == 0) {
      // Dropping the count makes the loop read a fresh header over the ignored one. The four bytes
      // reach the message callback but not the transcript.
      s->init_num = 0;
      msg_cb(s, 0, s->version, kSslRtHandshake, p, kHeaderLen);
      continue;
    }
    break;
  }
  *mt = p[0];
  s->s3.message_type = p[0];
  if (rlayer_is_sslv2_record(&s->rlayer)) {
    // The record is the whole SSLv2-format ClientHello; its header stands in for ours.
    s->s3.message_size = s->rlayer.tlsrecs[0].length + kHeaderLen;
    // Here init_num keeps counting the four bytes already read and init_msg points at the buffer's
    // start, so the body lands right behind them. With a record length of 60, message_size is 64
    // and 60 more bytes are read.
    s->init_num = kHeaderLen;
    s->init_msg = p;
  } else {
    // Header bytes 01 00 01 2C give type 1 and a body of 300 bytes. From here init_num counts body
    // bytes only, so it restarts at 0 while init_msg points just past the header.
    s->s3.message_size = (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    s->init_num = 0;
    s->init_msg = p + kHeaderLen;
  }
  return 1;
}

// Finishes the message that tls_get_message_header began, then adds it to the transcript and
// reports it to the callback. It can be called again after a return of 0, as init_num records the
// progress within the body.
int tls_get_message_body(SSL_CONNECTION* s, size_t* len) {
  if (s->s3.message_type == TSRL_MT_CHANGE_CIPHER_SPEC) {
    *len = s->init_num;
    return 1;
  }
  auto* msg = static_cast<unsigned char*>(s->init_msg);
  while (s->init_num < s->s3.message_size) {
    uint8_t recvd_type = 0;
    size_t readbytes = 0;
    if (read_handshake_bytes(s, &recvd_type, msg + s->init_num, s->s3.message_size - s->init_num,
                             &readbytes) <= 0) {
      *len = 0;
      return 0;
    }
    s->init_num += readbytes;
  }
  auto* base = reinterpret_cast<unsigned char*>(s->init_buf->data);
  // The expected Finished covers everything before it.
  if (base[0] == kMtFinished && !ssl3_take_mac(s)) return 0;

  if (rlayer_is_sslv2_record(&s->rlayer)) {
    // No header length is added, because for this format init_num already includes the first four
    // bytes.
    if (!ssl3_finish_mac(s, base, s->init_num)) return 0;
    msg_cb(s, 0, kSslHmSslv2Version, 0, base, s->init_num);
  } else {
    // The body count leaves out the header, so it is added back: a 300-byte body is hashed and
    // reported as 304 bytes from the start of the buffer.
    const size_t total = s->init_num + kHeaderLen;
    const bool tls13 = tsrl_ssl_connection_is_tls13(s);
    // TLS 1.3 keeps post-handshake messages out of the transcript.
    const bool skip = (tls13 && (base[0] == kMtNewSessionTicket || base[0] == kMtKeyUpdate)) ||
                      is_hrr(base, total);
    if (!skip && !ssl3_finish_mac(s, base, total)) return 0;
    msg_cb(s, 0, s->version, kSslRtHandshake, base, total);
  }
  *len = s->init_num;
  return 1;
}

// Computes the Finished value expected from the peer, hence the label of the opposite side. It
// must run before the received Finished is hashed, or the value would cover the message it is
// meant to check. A length of 0 from final_finish_mac is a failure.
int ssl3_take_mac(SSL_CONNECTION* s) {
  const ssl3_enc_method* enc = s->ssl.method->ssl3_enc;
  const char* sender = s->server ? enc->client_finished_label : enc->server_finished_label;
  const size_t slen = s->server ? enc->client_finished_label_len : enc->server_finished_label_len;
  s->s3.peer_finish_md_len = enc->final_finish_mac(s, sender, slen, s->s3.peer_finish_md);
  return s->s3.peer_finish_md_len != 0;
}

// Returns 1 when the whole message is out, 0 after a partial write and -1 on failure. Of 1000
// bytes with 600 written, init_off becomes 600 and init_num 400, and the next call sends the rest.
int ssl3_do_write(SSL_CONNECTION* s, uint8_t type) {
  auto* buf = reinterpret_cast<unsigned char*>(s->init_buf->data);
  size_t written = 0;
  if (ssl3_write_bytes(&s->ssl, type, buf + s->init_off, s->init_num, &written) < 1) return -1;
  if (type == kSslRtHandshake) {
    const int hs = s->statem.hand_state;
    const bool post_hs =
        tsrl_ssl_connection_is_tls13(s) &&
        (hs == HS_SW_SESSION_TICKET || hs == HS_SW_KEY_UPDATE || hs == HS_CW_KEY_UPDATE);
    // Only the bytes just written are hashed, so a message sent in several pieces enters the
    // transcript once and in order.
    if (!post_hs && !ssl3_finish_mac(s, buf + s->init_off, written)) return -1;
  }
  if (written < s->init_num) {
    s->init_off += written;
    s->init_num -= written;
    return 0;
  }
  // The offset plus the remaining count is the full length even after partial writes, 600 + 400 =
  // 1000 in the case above, so the callback sees the message once and whole.
  msg_cb(s, 1, s->version, type, buf, s->init_off + s->init_num);
  return 1;
}

int tls_close_construct_packet(SSL_CONNECTION* s, WPACKET* pkt, int htype) {
  size_t msglen = 0;
  // A ChangeCipherSpec has no handshake length field to complete, so the close is skipped for it.
  // The resulting length and a zero offset are what ssl3_do_write starts from.
  if ((htype != TSRL_MT_CHANGE_CIPHER_SPEC && !WPACKET_close(pkt)) ||
      !WPACKET_get_length(pkt, &msglen) || msglen > INT32_MAX)
    return 0;
  s->init_num = msglen;
  s->init_off = 0;
  return 1;
}

int tls_setup_handshake(SSL_CONNECTION* s) {
  SSL_CTX* sctx = s->session_ctx;
  if (!ssl3_init_finished_mac(s)) return 0;  // fatal error raised
  memset(s->ext.ext_request_flags, 0, sizeof(s->ext.ext_request_flags));

  int ver_min = 0;
  int ver_max = 0;
  if (ssl_get_min_max_version(s, &ver_min, &ver_max, nullptr) != 0) {
    SSLfatal(s, TSRL_AD_PROTOCOL_VERSION, SSL_R_NO_PROTOCOLS_AVAILABLE);
    return 0;
  }
  const bool dtls = tsrl_ssl_method_is_dtls(s->ssl.method);
  // Versions before TLS 1.2 need the combined MD5 and SHA-1 digest.
  if (ssl_md(s->ssl.ctx, SSL_MD_MD5_SHA1_IDX) == nullptr) {
    const int need = dtls ? DTLS1_VERSION : TLS1_1_VERSION;
    const int modern = dtls ? DTLS1_2_VERSION : TLS1_2_VERSION;
    // Versions are compared through ssl_version_cmp because DTLS version numbers fall as the
    // protocol gets newer. Without the digest, a maximum of TLS 1.1 fails here, while a range of
    // TLS 1.0 to 1.3 goes on with its minimum raised to TLS 1.2.
    if (ssl_version_cmp(s, ver_max, need) <= 0) {
      SSLfatal_data(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_NO_SUITABLE_DIGEST_ALGORITHM,
                    "The max supported SSL/TLS version needs the MD5-SHA1 digest but it is not "
                    "available in the loaded providers. Use (D)TLSv1.2 or above, or load "
                    "different providers");
      return 0;
    }
    if (ssl_version_cmp(s, ver_min, modern) < 0 &&
        SSL_ctrl(&s->ssl, SSL_CTRL_SET_MIN_PROTO_VERSION, modern, nullptr) == 0) {
      SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, ERR_R_INTERNAL_ERROR);
      return 0;
    }
  }

  if (s->server) {
    // Some suite must serve the newest version on offer.
    bool ok = false;
    TESSREL_STACK* ciphers = SSL_get_ciphers(&s->ssl);
    for (int i = 0; i < TESSREL_sk_num(ciphers); ++i) {
      const auto* c = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(ciphers, i));
      const int cmin = dtls ? c->min_dtls : c->min_tls;
      const int cmax = dtls ? c->max_dtls : c->max_tls;
      // The suite's own range must include ver_max. A list holding only suites that end at TLS 1.2
      // fails when the maximum is TLS 1.3, even though a TLS 1.2 handshake could use them.
      if (ssl_version_cmp(s, ver_max, cmin) >= 0 && ssl_version_cmp(s, ver_max, cmax) <= 0) {
        ok = true;
        break;
      }
    }
    if (!ok) {
      SSLfatal_data(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_NO_CIPHERS_AVAILABLE,
                    "No ciphers enabled for max supported SSL/TLS version");
      return 0;
    }
    if (is_first_handshake(s)) {
      ssl_count_stat(&sctx->stats.sess_accept);
    } else {
      ssl_count_stat(&s->ssl.ctx->stats.sess_accept_renegotiate);
      s->s3.cert_request = 0;
    }
  } else {
    ssl_count_stat(is_first_handshake(s) ? &sctx->stats.sess_connect
                                         : &sctx->stats.sess_connect_renegotiate);
    memset(s->s3.client_random, 0, sizeof(s->s3.client_random));
    s->hit = 0;
    s->s3.cert_req = 0;
    if (dtls) s->statem.use_timer = 1;
  }
  return 1;
}

// Ends a handshake or a post-handshake exchange. The clearbufs argument releases the message
// buffers, and stop decides whether the state machine leaves init or carries on; the unnamed work
// argument is ignored.
TsrlWork tls_finish_handshake(SSL_CONNECTION* s, TsrlWork, int clearbufs, int stop) {
  const bool dtls = tsrl_ssl_method_is_dtls(s->ssl.method);
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  if (clearbufs) {
    // DTLS keeps its buffer for retransmissions of the last flight.
    if (!dtls) {
      BUF_MEM_free(s->init_buf);
      // The pointer is cleared along with the free, so nothing can reach the released buffer
      // through the connection.
      s->init_buf = nullptr;
    }
    if (!ssl_free_wbio_buffer(s)) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return WORK_ERROR;
    }
    s->init_num = 0;
  }
  if (tls13 && !s->server && s->ext.pha_state == kPhaRequested) s->ext.pha_state = kPhaExtSent;

  // The flag is copied first because the block below clears it, and the choice about the info
  // callback still depends on it afterwards.
  const bool cleanup = s->statem.cleanup_handshake != 0;
  if (cleanup) {
    s->renegotiate = 0;
    s->new_session = 0;
    s->statem.cleanup_handshake = 0;
    s->ext.ticket_expected = 0;
    ssl3_cleanup_key_block(s);
    if (s->server) {
      // A TLS 1.3 server caches when it issues tickets.
      if (!tls13) ssl_update_cache(s, SSL_SESS_CACHE_SERVER);
      ssl_count_stat(&s->ssl.ctx->stats.sess_accept_good);
      s->handshake_func = tsrl_statem_accept;
    } else {
      if (tls13) {
        // The session of a TLS 1.3 handshake is resumed only through the tickets it brings.
        if ((s->session_ctx->session_cache_mode & SSL_SESS_CACHE_CLIENT) != 0)
          (void)SSL_CTX_remove_session(s->session_ctx, s->session);
      } else {
        ssl_update_cache(s, SSL_SESS_CACHE_CLIENT);
      }
      if (s->hit) ssl_count_stat(&s->session_ctx->stats.sess_hit);
      ssl_count_stat(&s->session_ctx->stats.sess_connect_good);
      s->handshake_func = tsrl_statem_connect;
    }
    if (dtls) {
      // The next handshake numbers its messages from 0 again.
      s->d1->handshake_read_seq = 0;
      s->d1->handshake_write_seq = 0;
      s->d1->next_handshake_write_seq = 0;
      dtls1_clear_received_buffer(s);
    }
  }
  // Init is left before the callback runs, so that the callback sees a connection whose handshake
  // is over. If the state machine must continue, the flag is set again afterwards.
  tsrl_statem_set_in_init(s, 0);
  // A TLS 1.3 post-handshake exchange reports no new handshake.
  if (cleanup || !tls13 || is_first_handshake(s)) {
    if (const ssl_info_cb cb = tsrl_ssl_info_callback(s); cb != nullptr)
      cb(&s->ssl, INFO_HANDSHAKE_DONE, 1);
  }
  if (!stop) {
    tsrl_statem_set_in_init(s, 1);
    return WORK_DONE_CONTINUE;
  }
  return WORK_DONE_STOP;
}
