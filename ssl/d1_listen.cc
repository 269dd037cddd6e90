// The stateless listen of a DTLS server (RFC 6347 section 4.2.1): ClientHellos without a
// valid cookie are answered with a HelloVerifyRequest and forgotten; the first one with a
// valid cookie is handed to the connection, which goes on with the handshake.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/mem.h"
#include "internal/runtime.h"
#include "internal/scope_exit.h"
#include "ssl/dtls_local.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"

namespace {

// Answers DTLS ClientHellos without keeping state for a client until one returns a cookie that the
// application accepts. DTLSv1_listen resets the connection and then loops: it reads one datagram,
// checks the record header, the handshake header and the ClientHello body in that order, and
// either leaves the loop on an accepted cookie or sends a HelloVerifyRequest and reads again. The
// result is 1 for an accepted client, 0 when the call ended without one but can be repeated, and
// -1 on failure. After the loop the accepted datagram, still whole in buf, goes to a new read
// record layer, so the ordinary handshake parses it again from its first byte.
constexpr size_t kBufferLength = kDtls1RtHeaderLength + kSsl3RtMaxPlainLength;
constexpr unsigned char kRtHandshake = 22;
constexpr unsigned char kMtClientHello = 1;
constexpr unsigned char kMtHelloVerifyRequest = 3;
// Message numbers 0, 1 and 2 pass and 3 is dropped; a client that repeats its hello after a
// HelloVerifyRequest uses a higher number than the first time.
constexpr unsigned kMaxClientHelloSeq = 2;
constexpr size_t kRandomLength = 32;

// Reports a record header or a message to the application's callback, if one is set; write_p is 0
// for received bytes and 1 for sent ones.
void msg(SSL_CONNECTION* s, int write_p, int version, int type, const void* buf, size_t len) {
  if (s->msg_callback != nullptr)
    s->msg_callback(write_p, version, type, buf, len, &s->ssl, s->msg_callback_arg);
}

}  // namespace

extern "C" int DTLSv1_listen(SSL* ssl, BIO_ADDR* client) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return -1;
  // No handshake function means that no role was chosen yet, so the connection becomes a server; a
  // role already set is kept.
  if (s->handshake_func == nullptr) SSL_set_accept_state(ssl);
  if (!SSL_clear(ssl)) return -1;
  ERR_clear_error();

  BIO* rbio = SSL_get_rbio(ssl);
  BIO* wbio = SSL_get_wbio(ssl);
  if (rbio == nullptr || wbio == nullptr) {
    ERR_raise(ERR_LIB_SSL, SSL_R_BIO_NOT_SET);
    return -1;
  }
  // Only the high byte is compared: DTLS 1.0 (0xFEFF) and DTLS 1.2 (0xFEFD) share 0xFE, while TLS
  // 1.2 (0x0303) is refused.
  if ((s->version & 0xFF00) != (DTLS1_VERSION & 0xFF00)) {
    ERR_raise(ERR_LIB_SSL, SSL_R_UNSUPPORTED_SSL_VERSION);
    return -1;
  }

  auto* buf = static_cast<unsigned char*>(TSRL_malloc(kBufferLength));
  auto* wbuf = static_cast<unsigned char*>(TSRL_malloc(kBufferLength));
  BIO_ADDR* tmpclient = nullptr;
  // Runs on each return below, success included. It captures by reference, so it frees what
  // tmpclient holds at that moment, not the null it starts with.
  auto cleanup = tsrl::scope_exit([&] {
    BIO_ADDR_free(tmpclient);
    TSRL_free(buf);
    TSRL_free(wbuf);
  });
  if (buf == nullptr || wbuf == nullptr) return -1;
  const bool flexible = ssl->method->version == DTLS_ANY_VERSION;

  size_t n = 0;
  for (;;) {
    // Each failure below drops the datagram and ends the call with 0.
    auto drop = [](int reason) {
      ERR_raise(ERR_LIB_SSL, reason);
      return 0;
    };
    tsrl::cmt::task_errno_set(0);
    const int got = BIO_read(rbio, buf, static_cast<int>(kBufferLength));
    if (got <= 0) return BIO_should_retry(rbio) ? 0 : -1;
    n = static_cast<size_t>(got);
    if (n < kDtls1RtHeaderLength) return drop(SSL_R_RECORD_TOO_SMALL);
    const int rec_version = tsrl::bytes::load_be16(buf + 1);
    msg(s, 0, rec_version, RLAYER_MSG_RECORD_HEADER, buf, kDtls1RtHeaderLength);
    if (buf[0] != kRtHandshake) return drop(SSL_R_UNEXPECTED_MESSAGE);
    if (buf[1] != (DTLS1_VERSION >> 8)) return drop(SSL_R_BAD_PROTOCOL_VERSION_NUMBER);
    const unsigned char* seq = buf + 3;  // epoch and sequence number
    const size_t reclen = tsrl::bytes::load_be16(buf + 11);
    // The record may be shorter than the datagram but not longer: with n = 100, reclen may be at
    // most 87.
    if (reclen > n - kDtls1RtHeaderLength) return drop(SSL_R_LENGTH_MISMATCH);
    // The first two of these eight bytes are the epoch; a ClientHello that opens a connection is
    // unencrypted and so in epoch 0.
    if (tsrl::bytes::load_be16(seq) != 0) return drop(SSL_R_UNEXPECTED_MESSAGE);

    const unsigned char* hs = buf + kDtls1RtHeaderLength;
    if (reclen < kDtls1HmHeaderLength) return drop(SSL_R_LENGTH_MISMATCH);
    // The 3-byte fields: a 32-bit load ending at the field, less the byte before it.
    const size_t msglen = tsrl::bytes::load_be32(hs) & 0xFFFFFF;
    const unsigned msgseq = tsrl::bytes::load_be16(hs + 4);
    const size_t fragoff = tsrl::bytes::load_be32(hs + 5) & 0xFFFFFF;
    const size_t fraglen = tsrl::bytes::load_be32(hs + 8) & 0xFFFFFF;
    // The record must hold exactly one fragment: with reclen 112, fraglen has to be 100.
    if (fraglen != reclen - kDtls1HmHeaderLength) return drop(SSL_R_LENGTH_MISMATCH);
    if (hs[0] != kMtClientHello) return drop(SSL_R_UNEXPECTED_MESSAGE);
    if (msgseq > kMaxClientHelloSeq) return drop(SSL_R_INVALID_SEQUENCE_NUMBER);
    // The cookie must be in the first fragment: nothing is reassembled here.
    if (fragoff != 0 || fraglen > msglen) return drop(SSL_R_FRAGMENTED_CLIENT_HELLO);
    msg(s, 0, s->version, kRtHandshake, hs, reclen);

    const unsigned char* body = hs + kDtls1HmHeaderLength;
    // Parsing is bounded by the fragment, not by msglen, which may be larger when only the first
    // fragment has arrived.
    size_t left = fraglen;
    if (left < 2) return drop(SSL_R_LENGTH_MISMATCH);
    const int clientvers = tsrl::bytes::load_be16(body);
    // DTLS versions count down: a larger number is an older version.
    if (!flexible && clientvers > ssl->method->version) return drop(SSL_R_WRONG_VERSION_NUMBER);
    // At least 35 bytes: version 2, random 32, session id length 1. After this pos is at most
    // left, so left - pos cannot wrap around.
    if (left < 2 + kRandomLength + 1) return drop(SSL_R_LENGTH_MISMATCH);
    size_t pos = 2 + kRandomLength;
    const size_t sidlen = body[pos++];
    if (sidlen > left - pos) return drop(SSL_R_LENGTH_MISMATCH);
    pos += sidlen;
    // The cookie length byte must still be inside the fragment. With an empty session id it is at
    // offset 35, and the cookie starts at 36.
    if (pos >= left) return drop(SSL_R_LENGTH_MISMATCH);
    const size_t cookielen = body[pos++];
    if (cookielen > left - pos) return drop(SSL_R_LENGTH_MISMATCH);
    const unsigned char* cookie = body + pos;

    if (cookielen > 0) {
      if (ssl->ctx->app_verify_cookie_cb == nullptr) {
        ERR_raise(ERR_LIB_SSL, SSL_R_NO_VERIFY_COOKIE_CALLBACK);
        return -1;
      }
      // The break leaves buf and n untouched, as both are needed after the loop.
      if (ssl->ctx->app_verify_cookie_cb(ssl, cookie, static_cast<unsigned>(cookielen)) != 0) break;
      // A bad cookie is answered like none.
    }

    unsigned char newcookie[kDtls1CookieLength];
    unsigned newcookielen = 0;
    if (ssl->ctx->app_gen_cookie_cb == nullptr ||
        ssl->ctx->app_gen_cookie_cb(ssl, newcookie, &newcookielen) == 0 ||
        newcookielen > kDtls1CookieLength) {
      ERR_raise(ERR_LIB_SSL, SSL_R_COOKIE_GEN_CALLBACK_FAILURE);
      return -1;
    }

    // The HelloVerifyRequest, numbered like the ClientHello's record.
    WPACKET wpkt;
    size_t wreclen = 0;
    const size_t limit = ssl_get_max_send_fragment(s) + kDtls1RtHeaderLength;
    // Two length fields are nested, 2 bytes for the record and 3 for the fragment, and each
    // WPACKET_close fills in the innermost open one. The message length is written as 0 first and
    // copied from the fragment length afterwards, from offset 9 of the handshake header to offset
    // 1. Echoing the 8 bytes at seq means that no record counter is needed per client.
    const bool built =
        WPACKET_init_static_len(&wpkt, wbuf, limit < kBufferLength ? limit : kBufferLength, 0) &&
        WPACKET_put_bytes(&wpkt, kRtHandshake, 1) &&
        WPACKET_put_bytes(&wpkt, flexible ? DTLS1_VERSION : s->version, 2) &&
        WPACKET_memcpy(&wpkt, seq, 8) && WPACKET_start_sub_packet_len(&wpkt, 2) &&
        WPACKET_put_bytes(&wpkt, kMtHelloVerifyRequest, 1) && WPACKET_put_bytes(&wpkt, 0, 3) &&
        WPACKET_put_bytes(&wpkt, 0, 2) && WPACKET_put_bytes(&wpkt, 0, 3) &&
        WPACKET_start_sub_packet_len(&wpkt, 3) &&
        dtls_raw_hello_verify_request(&wpkt, newcookie, newcookielen) && WPACKET_close(&wpkt) &&
        WPACKET_close(&wpkt) && WPACKET_get_total_written(&wpkt, &wreclen) && WPACKET_finish(&wpkt);
    if (!built) {
      WPACKET_cleanup(&wpkt);
      ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
      return -1;
    }
    // The message length is the fragment length: the message is never fragmented.
    std::memcpy(wbuf + kDtls1RtHeaderLength + 1, wbuf + kDtls1RtHeaderLength + 9, 3);
    msg(s, 1, 0, RLAYER_MSG_RECORD_HEADER, wbuf, kDtls1RtHeaderLength);

    tmpclient = BIO_ADDR_new();
    if (tmpclient == nullptr) {
      ERR_raise(ERR_LIB_SSL, ERR_R_BIO_LIB);
      return 0;
    }
    // Answer where the ClientHello came from.
    if (BIO_dgram_get_peer(rbio, tmpclient) > 0) (void)BIO_dgram_set_peer(wbio, tmpclient);
    BIO_ADDR_free(tmpclient);
    // Without this reset, cleanup would free the address a second time.
    tmpclient = nullptr;
    const int w = BIO_write(wbio, wbuf, static_cast<int>(wreclen));
    // A datagram goes out whole or not at all, so a short write counts as a failure.
    if (w < static_cast<int>(wreclen) || BIO_flush(wbio) <= 0)
      return BIO_should_retry(wbio) ? 0 : -1;
  }

  // A valid cookie: the ClientHello takes message 0 and our HelloVerifyRequest counted.
  s->d1->handshake_read_seq = 1;
  // The HelloVerifyRequest went out as message 0, so the next message we send is number 1.
  s->d1->handshake_write_seq = 1;
  s->d1->next_handshake_write_seq = 1;
  if (!s->rlayer.wrlmethod->increment_sequence_ctr(s->rlayer.wrl)) return -1;
  SSL_set_options(ssl, SSL_OP_COOKIE_EXCHANGE);
  tsrl_statem_set_hello_verify_done(s);
  // The caller may pass null for client; an address that cannot be found is cleared, so no stale
  // one is left in it.
  if (client != nullptr && BIO_dgram_get_peer(rbio, client) <= 0) BIO_ADDR_clear(client);

  // The new read layer reads the ClientHello first.
  if (s->rlayer.rrlnext == nullptr ||
      BIO_write(s->rlayer.rrlnext, buf, static_cast<int>(n)) != static_cast<int>(n)) {
    ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  // The datagram must be in rrlnext before this call, or the new layer would not begin with it. No
  // keys or algorithms are given, as these records are still plaintext.
  if (!ssl_set_new_record_layer(s, DTLS_ANY_VERSION, RLAYER_DIR_READ, RLAYER_LEVEL_NONE, nullptr, 0,
                                nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, NID_undef, nullptr,
                                nullptr, nullptr))
    return -1;
  return 1;
}
