// The client's smaller messages: NewSessionTicket (RFC 5077 section 3.3, RFC 8446 section
// 4.6.1), HelloRequest, NextProtocol, EndOfEarlyData, and the GOST key-transport helpers.
#include <cstring>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_clnt.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace {

using Conn = SSL_CONNECTION;
using namespace tsrl::clnt;

// The array holds 11 bytes with its terminating NUL, so the user passes sizeof - 1 and only the 10
// label characters enter the derivation.
constexpr unsigned char kResumptionLabel[] = "resumption";

// Frees a fetched digest on every return path. Do not copy a guard: both destructors would free
// the same pointer.
struct MdGuard {
  EVP_MD* md = nullptr;
  ~MdGuard() { EVP_MD_free(md); }
};

// The session id of a ticket-only session: the SHA-256 of the ticket, so that the session
// can be found and told apart in the cache.
bool set_session_id_from_ticket(Conn* s, SSL_SESSION* sess) {
  MdGuard sha256;
  sha256.md = EVP_MD_fetch(s->ssl.ctx->libctx, "SHA2-256", s->ssl.ctx->propq);
  if (sha256.md == nullptr) {
    tsrl_statem_send_fatal(s, TSRL_AD_INTERNAL_ERROR);
    return false;
  }
  unsigned int len = 0;
  // Hashes tick and ticklen as they stand, so both must be set before the call. The digest goes
  // straight into session_id, which needs room for its 32 bytes.
  if (!EVP_Digest(sess->tick, sess->ticklen, sess->session_id, &len, sha256.md, nullptr)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return false;
  }
  sess->session_id_length = len;
  return true;
}

}  // namespace

// Works on s->session in place or on a fresh copy, fills in the ticket, then derives the session
// id from it. TLS 1.3 also parses extensions and derives the ticket's PSK before caching the
// session.
TsrlMsgProcess tls_process_new_session_ticket(SSL_CONNECTION* s, PACKET* pkt) {
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  uint32_t lifetime = 0;
  uint32_t age_add = 0;
  PACKET nonce{};
  unsigned ticklen = 0;
  // The short-circuit order is the wire order, with age_add and nonce read for TLS 1.3 only.
  // Before 1.3 the ticket must fill the rest exactly; in 1.3 extensions follow it. With ticklen
  // 100 and 102 bytes left, 1.3 goes on (an empty extension block) and older versions fail.
  if (!get_u32(pkt, &lifetime) ||
      (tls13 && (!get_u32(pkt, &age_add) || !PACKET_get_length_prefixed_1(pkt, &nonce))) ||
      !get_u16(pkt, &ticklen) ||
      (tls13 ? ticklen == 0 || PACKET_remaining(pkt) < ticklen
             : PACKET_remaining(pkt) != ticklen)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  // RFC 5077 section 3.3: an empty ticket means the server will not issue one after all.
  if (ticklen == 0) return MSGPROC_CONTINUE_READING;

  // A session that may sit in the cache is replaced by a copy rather than changed.
  if (tls13 || s->session->session_id_length > 0) {
    // Must precede the swap below, while s->session is still the object the cache may hold.
    if (!tls13 && (s->session_ctx->session_cache_mode & SSL_SESS_CACHE_CLIENT) != 0)
      (void)SSL_CTX_remove_session(s->session_ctx, s->session);
    SSL_SESSION* copy = ssl_session_dup(s->session, 0);
    if (copy == nullptr) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_SSL_LIB);
      return MSGPROC_ERROR;
    }
    SSL_SESSION_free(s->session);
    s->session = copy;
  }
  // Taken only after the possible swap; an earlier pointer could refer to the session just
  // released.
  SSL_SESSION* sess = s->session;
  sess->time = tsrl_time_now();
  ssl_session_calculate_timeout(sess);
  // The old ticket is dropped and its length zeroed first, so a failure further down never leaves
  // a length without its bytes.
  TSRL_free(sess->tick);
  sess->tick = nullptr;
  sess->ticklen = 0;
  PACKET ticket;
  if (!PACKET_get_sub_packet(pkt, &ticket, ticklen)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  sess->tick = static_cast<unsigned char*>(TSRL_malloc(ticklen));
  if (sess->tick == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return MSGPROC_ERROR;
  }
  std::memcpy(sess->tick, PACKET_data(&ticket), ticklen);
  sess->tick_lifetime_hint = lifetime;
  sess->tick_age_add = age_add;
  sess->ticklen = ticklen;

  if (tls13) {
    PACKET extpkt;
    // The extension block has to take up everything left after the ticket; trailing bytes are a
    // decode error.
    if (!PACKET_as_length_prefixed_2(pkt, &extpkt)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
      return MSGPROC_ERROR;
    }
    ExtGuard eg;
    if (!tls_collect_extensions(s, &extpkt, SSL_EXT_TLS1_3_NEW_SESSION_TICKET, &eg.exts, &eg.len,
                                1) ||
        !tls_parse_extension_list(s, SSL_EXT_TLS1_3_NEW_SESSION_TICKET, eg.exts, nullptr, 0, 1))
      return MSGPROC_ERROR;
  }

  if (!set_session_id_from_ticket(s, sess)) return MSGPROC_ERROR;
  sess->not_resumable = 0;

  if (tls13) {
    const EVP_MD* md = ssl_handshake_md(s);
    // A missing digest counts as size 0, and the check rejects zero and negative sizes before the
    // cast to size_t could turn one into a huge length.
    const int hashleni = md == nullptr ? 0 : EVP_MD_get_size(md);
    if (hashleni <= 0) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_LENGTH_MISMATCH);
      return MSGPROC_ERROR;
    }
    const auto hashlen = static_cast<size_t>(hashleni);
    // RFC 8446 section 4.6.1: the PSK of the ticket.
    if (!tls13_hkdf_expand(s, md, s->resumption_master_secret, kResumptionLabel,
                           sizeof(kResumptionLabel) - 1, PACKET_data(&nonce),
                           PACKET_remaining(&nonce), sess->master_key, hashlen, 1))
      return MSGPROC_ERROR;
    sess->master_key_length = static_cast<uint32_t>(hashlen);
    // Comes last so that the session is offered to the cache with its id, ticket and PSK all in
    // place.
    ssl_update_cache(s, SSL_SESS_CACHE_CLIENT);
    return MSGPROC_FINISHED_READING;
  }
  return MSGPROC_CONTINUE_READING;
}

TsrlMsgProcess tls_process_hello_req(SSL_CONNECTION* s, PACKET* pkt) {
  if (PACKET_remaining(pkt) > 0) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  if ((s->options & SSL_OP_NO_RENEGOTIATION) != 0) {
    // Only a warning goes out: the request is declined and the connection carries on.
    ssl3_send_alert(s, TSRL_AL_WARNING, TSRL_AD_NO_RENEGOTIATION);
    return MSGPROC_FINISHED_READING;
  }
  // DTLS renegotiates in full; TLS lets the session be resumed.
  if (tsrl_ssl_method_is_dtls(s->ssl.method))
    SSL_renegotiate(&s->ssl);
  else
    SSL_renegotiate_abbreviated(&s->ssl);
  return MSGPROC_FINISHED_READING;
}

int tls_construct_next_proto(SSL_CONNECTION* s, WPACKET* pkt) {
  // The padding brings the body to a multiple of 32 bytes, hiding the selection's length.
  const size_t len = s->ext.npn_len;
  // The 2 counts the length bytes of the two fields. For len 8 the padding is 22, giving 32 in
  // all; for len 30 it is 32, giving 64. Padding is thus 1 to 32 bytes, never none.
  const size_t padding_len = 32 - ((len + 2) % 32);
  unsigned char* padding = nullptr;
  if (!WPACKET_sub_memcpy(pkt, s->ext.npn, len, 1) ||
      !WPACKET_sub_allocate_bytes(pkt, padding_len, &padding, 1)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // The reserved bytes are not yet set, so they are cleared before they can be sent.
  std::memset(padding, 0, padding_len);
  return 1;
}

// The message has no body, so the packet is untouched; the work is checking and advancing the
// early data state. A pending write retry also ends here as finished.
int tls_construct_end_of_early_data(SSL_CONNECTION* s, WPACKET*) {
  if (s->early_data_state != kSslEarlyDataWriteRetry &&
      s->early_data_state != kSslEarlyDataFinishedWriting) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  s->early_data_state = kSslEarlyDataFinishedWriting;
  return 1;
}

// Magma is tested first, and a cipher with neither algorithm gives NID_undef, which callers must
// handle.
int tls_gost18_cke_cipher_nid(const SSL_CONNECTION* s) {
  const uint32_t enc = s->s3.new_cipher->algorithm_enc;
  if ((enc & SSL_MAGMA) != 0) return NID_magma_ctr;
  if ((enc & SSL_KUZNYECHIK) != 0) return NID_kuznyechik_ctr;
  return NID_undef;
}

// Writes the digest of client random followed by server random to dgst_buf, which needs 32 bytes.
// The order matters, as the peer must arrive at the same value.
int tls_gost_ukm(const SSL_CONNECTION* s, unsigned char* dgst_buf) {
  EVP_MD_CTX* hash = EVP_MD_CTX_new();
  MdGuard md;
  md.md =
      EVP_MD_fetch(s->ssl.ctx->libctx, OBJ_nid2sn(NID_id_GostR3411_2012_256), s->ssl.ctx->propq);
  unsigned int len = 0;
  // The chain stops at the first failure, and the context is released below either way.
  const int ok = hash != nullptr && md.md != nullptr && EVP_DigestInit(hash, md.md) > 0 &&
                 EVP_DigestUpdate(hash, s->s3.client_random, kSsl3RandomSize) > 0 &&
                 EVP_DigestUpdate(hash, s->s3.server_random, kSsl3RandomSize) > 0 &&
                 EVP_DigestFinal_ex(hash, dgst_buf, &len) > 0;
  EVP_MD_CTX_free(hash);
  return ok ? 1 : 0;
}
