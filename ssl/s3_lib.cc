// The protocol-state operations the TLS and DTLS method tables share: the connection's
// protocol state, application reads and writes with a requested renegotiation started first,
// the close_notify exchange, the callback controls, the handshake message header, the
// certificate types a server asks for, and the hello random.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/runtime.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/rand.h"
#include "tessrel/x509.h"

namespace {

// The protocol flag that marks the TLS layer of a QUIC connection; a clear keeps it.
constexpr uint64_t kTls1FlagsQuic = 0x2000;

// Mode bits that put the time in the first four bytes of a hello random.
constexpr uint32_t kModeSendClientTime = 0x20;
constexpr uint32_t kModeSendServerTime = 0x40;

// RFC 8446 section 4.1.3: the last 8 bytes of a server random that negotiated TLS 1.2, or 1.1
// and below, while it could have negotiated TLS 1.3.
constexpr unsigned char kDowngradeTls12[8] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x01};
constexpr unsigned char kDowngradeTls11[8] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x00};

// Certificate types of a CertificateRequest (RFC 5246 section 7.4.4, RFC 8422, RFC 9189 and
// the older private GOST values).
constexpr unsigned kCtRsaSign = 1;
constexpr unsigned kCtDssSign = 2;
constexpr unsigned kCtRsaFixedDh = 5;
constexpr unsigned kCtDssFixedDh = 6;
constexpr unsigned kCtGost01Sign = 22;
constexpr unsigned kCtEcdsaSign = 64;
constexpr unsigned kCtGost12_256Sign = 67;
constexpr unsigned kCtGost12_512Sign = 68;
constexpr unsigned kCtGost12_256SignLegacy = 238;
constexpr unsigned kCtGost12_512SignLegacy = 239;

// Starts a requested renegotiation when nothing is pending in either direction and no
// handshake runs (or one may); true when it started.
bool renegotiate_check(SSL_CONNECTION* s, int initok) {
  if (!s->s3.renegotiate || rlayer_read_pending(&s->rlayer) || rlayer_write_pending(&s->rlayer) ||
      (!initok && SSL_in_init(&s->ssl)))
    return false;
  tsrl_statem_set_renegotiate(s);
  s->s3.renegotiate = 0;
  s->s3.num_renegotiations++;
  s->s3.total_renegotiations++;
  return true;
}

int read_internal(SSL* ssl, void* buf, size_t len, int peek, size_t* readbytes) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr) return 0;
  tsrl::cmt::task_errno_set(0);
  if (s->s3.renegotiate) (void)renegotiate_check(s, 0);
  s->s3.in_read_app_data = 1;
  int ret = ssl->method->ssl_read_bytes(ssl, kSslRtApplicationData, nullptr,
                                        static_cast<unsigned char*>(buf), len, peek, readbytes);
  if (ret == -1 && s->s3.in_read_app_data == 2) {
    // Application data met inside a renegotiation: read it as the handshake's caller.
    tsrl_statem_set_in_handshake(s, 1);
    ret = ssl->method->ssl_read_bytes(ssl, kSslRtApplicationData, nullptr,
                                      static_cast<unsigned char*>(buf), len, peek, readbytes);
    tsrl_statem_set_in_handshake(s, 0);
  } else {
    s->s3.in_read_app_data = 0;
  }
  return ret;
}

// Frees what the handshake state owns; the caller zeroes it.
void free_handshake_state(ssl3_state_st* s3) {
  TSRL_free(s3->alpn_selected);
  TSRL_free(s3->alpn_proposed);
  TSRL_free(s3->ctype);
  TESSREL_sk_pop_free(s3->peer_ca_names,
                      [](void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); });
  TSRL_free(s3->peer_sigalgs);
  TSRL_free(s3->peer_cert_sigalgs);
  TSRL_free(s3->valid_flags);
  // The key exchange's ephemeral keys.
  EVP_PKEY_free(s3->tmp_key);
  EVP_PKEY_free(s3->peer_tmp_key);
}

// Everything one handshake holds: a connection cleared between handshakes (a stateless
// retry, or a method switched back) starts the next with nothing left of it.
void release_handshake(SSL_CONNECTION* s) {
  tls_free_client_hello(s);
  free_handshake_state(&s->s3);
  ssl3_free_digest_list(s);
  TSRL_free(s->s3.ciphers_raw);
  s->s3.ciphers_raw = nullptr;
  // The next keys and their secrets, where a handshake stopped before it used them up.
  ssl3_cleanup_key_block(s);
  ssl_evp_cipher_free(s->s3.new_sym_enc);
  s->s3.new_sym_enc = nullptr;
  ssl_evp_md_free(s->s3.new_hash);
  s->s3.new_hash = nullptr;
  TSRL_clear_free(s->s3.pms, s->s3.pmslen);
  s->s3.pms = nullptr;
  TSRL_clear_free(s->s3.psk, s->s3.psklen);
  s->s3.psk = nullptr;
}

}  // namespace

int ssl3_new(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  if (!SSL_SRP_CTX_init(ssl)) return 0;
  return ssl->method->ssl_clear(ssl);
}

int ssl3_clear(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  release_handshake(s);
  const uint64_t quic = s->s3.flags & kTls1FlagsQuic;
  s->s3 = ssl3_state_st{};
  s->s3.flags = quic;
  if (!ssl_free_wbio_buffer(s)) return 0;
  s->version = SSL3_VERSION;
  TSRL_free(s->ext.npn);
  s->ext.npn = nullptr;
  s->ext.npn_len = 0;
  return 1;
}

void ssl3_free(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return;
  release_handshake(s);
  (void)SSL_SRP_CTX_free(ssl);
  s->s3 = ssl3_state_st{};
}

int ssl3_read(SSL* s, void* buf, size_t len, size_t* readbytes) {
  return read_internal(s, buf, len, 0, readbytes);
}

int ssl3_peek(SSL* s, void* buf, size_t len, size_t* readbytes) {
  return read_internal(s, buf, len, 1, readbytes);
}

int ssl3_write(SSL* ssl, const void* buf, size_t len, size_t* written) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr) return 0;
  tsrl::cmt::task_errno_set(0);
  if (s->s3.renegotiate) (void)renegotiate_check(s, 0);
  return ssl->method->ssl_write_bytes(ssl, kSslRtApplicationData, buf, len, written);
}

int ssl3_shutdown(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr) return 0;
  // Nothing was ever said: close at once.
  if (s->quiet_shutdown || SSL_in_before(ssl)) {
    s->shutdown = SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN;
    return 1;
  }
  if (!(s->shutdown & SSL_SENT_SHUTDOWN)) {
    s->shutdown |= SSL_SENT_SHUTDOWN;
    (void)ssl3_send_alert(s, TSRL_AL_WARNING, TSRL_AD_CLOSE_NOTIFY);
    // The alert is still to be written: come back.
    if (s->s3.alert_dispatch > 0) return -1;
  } else if (s->s3.alert_dispatch > 0) {
    const int ret = ssl->method->ssl_dispatch_alert(ssl);
    if (ret == -1) return ret;
  } else if (!(s->shutdown & SSL_RECEIVED_SHUTDOWN)) {
    size_t readbytes = 0;
    // Reads no data: the peer's close_notify is processed on the way.
    (void)ssl->method->ssl_read_bytes(ssl, 0, nullptr, nullptr, 0, 0, &readbytes);
    if (!(s->shutdown & SSL_RECEIVED_SHUTDOWN)) return -1;
  }
  return s->shutdown == (SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN) && s->s3.alert_dispatch <= 0
             ? 1
             : 0;
}

int ssl3_renegotiate(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr) return 0;
  if (s->handshake_func == nullptr) return 1;
  s->s3.renegotiate = 1;
  return 1;
}

int ssl3_renegotiate_check(SSL* ssl, int initok) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr) return 0;
  return renegotiate_check(s, initok) ? 1 : 0;
}

int ssl3_set_handshake_header(SSL_CONNECTION*, WPACKET* pkt, int htype) {
  // A ChangeCipherSpec message has no handshake header.
  if (htype == TSRL_MT_CHANGE_CIPHER_SPEC) return 1;
  return WPACKET_put_bytes(pkt, static_cast<unsigned>(htype), 1) &&
         WPACKET_start_sub_packet_len(pkt, 3);
}

int ssl3_handshake_write(SSL_CONNECTION* s) {
  const TsrlStatemHooks hooks = tsrl_statem_hooks(s, s->server);
  if (hooks.messages == nullptr) return TSRL_FAIL(-1, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  return hooks.messages->do_write(s, kSslRtHandshake);
}

int ssl3_get_req_cert_type(SSL_CONNECTION* s, WPACKET* pkt) {
  const CERT* c = s->cert;
  if (c->ctype != nullptr) return WPACKET_memcpy(pkt, c->ctype, c->ctype_len);
  // Types whose schemes the security level leaves none of are not asked for.
  uint32_t alg_a = 0;
  ssl_sig_disable_mask(&alg_a, s, kSslSecOpSigalgMask);
  const uint32_t alg_k = s->s3.new_cipher != nullptr ? s->s3.new_cipher->algorithm_mkey : 0;
  const auto put = [pkt](unsigned v) { return WPACKET_put_bytes(pkt, v, 1) != 0; };
  if (s->version >= TLS1_VERSION && (alg_k & SSL_kGOST) != 0) {
    for (unsigned t : {kCtGost01Sign, kCtGost12_256Sign, kCtGost12_512Sign, kCtGost12_256SignLegacy,
                       kCtGost12_512SignLegacy})
      if (!put(t)) return 0;
  }
  if (s->version >= TLS1_2_VERSION && (alg_k & SSL_kGOST18) != 0) {
    if (!put(kCtGost12_256Sign) || !put(kCtGost12_512Sign)) return 0;
  }
  if (s->version == SSL3_VERSION && (alg_k & SSL_kDHE) != 0) {
    if (!put(kCtRsaFixedDh)) return 0;
    if ((alg_a & SSL_aDSS) == 0 && !put(kCtDssFixedDh)) return 0;
  }
  if ((alg_a & SSL_aRSA) == 0 && !put(kCtRsaSign)) return 0;
  if ((alg_a & SSL_aDSS) == 0 && !put(kCtDssSign)) return 0;
  if (s->version >= TLS1_VERSION && (alg_a & SSL_aECDSA) == 0 && !put(kCtEcdsaSign)) return 0;
  return 1;
}

int ssl_fill_hello_random(SSL_CONNECTION* s, int server, unsigned char* result, size_t len,
                          int dgrd) {
  if (len < 4) return 0;
  const bool send_time =
      server ? (s->mode & kModeSendServerTime) != 0 : (s->mode & kModeSendClientTime) != 0;
  int ret;
  if (send_time) {
    const auto t = static_cast<uint32_t>(tsrl_time_now() / tsrl_ssl_seconds(1));
    tsrl::bytes::store_be32(result, t);
    ret = RAND_bytes_ex(s->ssl.ctx->libctx, result + 4, len - 4, 0);
  } else {
    ret = RAND_bytes_ex(s->ssl.ctx->libctx, result, len, 0);
  }
  if (ret <= 0) return ret;
  if (len <= sizeof(kDowngradeTls12)) return 0;
  if (dgrd == 1)
    memcpy(result + len - sizeof(kDowngradeTls12), kDowngradeTls12, sizeof(kDowngradeTls12));
  else if (dgrd == 2)
    memcpy(result + len - sizeof(kDowngradeTls11), kDowngradeTls11, sizeof(kDowngradeTls11));
  return ret;
}

extern "C" {

int SSL_CTX_set_tlsext_ticket_key_evp_cb(SSL_CTX* ctx, ssl_ticket_key_evp_cb fp) {
  ctx->ext_ticket_key_evp_cb = fp;
  return 1;
}

}  // extern "C"
