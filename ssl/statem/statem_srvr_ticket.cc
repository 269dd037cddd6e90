// The server's NewSessionTicket: a stateless ticket (the session's DER, encrypted and MACed
// under the session context's ticket keys or the application's key callback) or a stateful one
// (the id of a cached session), with the TLS 1.3 resumption secret of each ticket.
#include <climits>
#include <cstring>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_ticket.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"
#include "tessrel/rand.h"
#include "tessrel/ssl_reasons.h"

namespace {

// The longest session DER a ticket carries, the block padding the encryption may add, the
// largest MAC a key callback may choose, and the TLS 1.3 bound on a ticket's lifetime.
constexpr size_t kMaxTicketDer = 0xFF00;
// Room reserved beyond the plain length for the final block. With AES-CBC a 100-byte session
// encrypts to 112 bytes, 96 from the update and 16 from the final call.
constexpr size_t kTicketCipherSlack = EVP_MAX_BLOCK_LENGTH;
constexpr size_t kTicketMaxMac = EVP_MAX_MD_SIZE;
// Seven days in seconds: 7 * 24 * 3600 = 604800.
constexpr uint32_t kTls13MaxTicketLifetime = 604800;
constexpr unsigned char kResumptionLabel[] = "resumption";

// Returns 0 so that the int functions can return it directly. construct_stateless_ticket ignores
// the value and returns its own kError.
int fail_internal(SSL_CONNECTION* s) {
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return 0;
}

// The start of what the packet holds, for MACing bytes already written.
unsigned char* packet_start(WPACKET* pkt) {
  // A packet writes either to a fixed buffer or to a growable one. Ask again after each write
  // instead of keeping the pointer, as growing can move the data.
  return pkt->staticbuf != nullptr ? pkt->staticbuf
                                   : reinterpret_cast<unsigned char*>(pkt->buf->data);
}

// What construct_stateless_ticket did.
enum class Stateless { kError, kSent, kDeclined };

// Builds the ticket as key name, IV, encrypted session and MAC. The keys are set up before
// anything is written, so a callback that declines finds the packet without a half-written ticket.
Stateless construct_stateless_ticket(SSL_CONNECTION* s, WPACKET* pkt, uint32_t age_add,
                                     const unsigned char* tick_nonce) {
  SSL_CTX* tctx = s->session_ctx;
  const int slen_full_i = i2d_SSL_SESSION(s->session, nullptr);
  // The ticket has a 2-byte length, at most 65535. Capping the session at 0xFF00, or 65280, leaves
  // 255 bytes for the key name, IV, padding and MAC.
  if (slen_full_i <= 0 || static_cast<size_t>(slen_full_i) > kMaxTicketDer) {
    fail_internal(s);
    return Stateless::kError;
  }
  const size_t slen_full = static_cast<size_t>(slen_full_i);
  // The DER holds the master secret: the buffer is wiped when freed.
  auto* senc = static_cast<unsigned char*>(TSRL_malloc(slen_full));
  EVP_CIPHER_CTX* ctx = nullptr;
  TLS_TICKET_MAC* hctx = nullptr;
  // Captures by reference, so the contexts created further down are freed too, on success as on
  // each error.
  auto free_all = tsrl::scope_exit([&] {
    TSRL_clear_free(senc, slen_full);
    EVP_CIPHER_CTX_free(ctx);
    ticket_mac_free(hctx);
  });
  if (senc == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return Stateless::kError;
  }
  ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return Stateless::kError;
  }
  hctx = ticket_mac_new(tctx);
  if (hctx == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_SSL_LIB);
    return Stateless::kError;
  }

  // The ticket carries the session as it decodes: encode, decode and encode again.
  unsigned char* p = senc;
  // Encoding advances p, so the buffer's start stays in senc and p is set back before the second
  // encoding.
  if (!i2d_SSL_SESSION(s->session, &p)) {
    fail_internal(s);
    return Stateless::kError;
  }
  const unsigned char* const_p = senc;
  SSL_SESSION* sess = d2i_SSL_SESSION_ex(nullptr, &const_p, static_cast<long>(slen_full),
                                         s->ssl.ctx->libctx, s->ssl.ctx->propq);
  if (sess == nullptr) {
    fail_internal(s);
    return Stateless::kError;
  }
  const int slen_i = i2d_SSL_SESSION(sess, nullptr);
  // The second encoding goes into the buffer sized for the first, so it may be shorter but never
  // longer.
  if (slen_i <= 0 || static_cast<size_t>(slen_i) > slen_full) {
    SSL_SESSION_free(sess);
    fail_internal(s);
    return Stateless::kError;
  }
  p = senc;
  const int enc_ok = i2d_SSL_SESSION(sess, &p);
  // The decoded copy is done with once it is encoded, so it is freed before the result is tested
  // and the error path needs no second free.
  SSL_SESSION_free(sess);
  if (!enc_ok) {
    fail_internal(s);
    return Stateless::kError;
  }
  const size_t slen = static_cast<size_t>(slen_i);

  unsigned char key_name[kTickKeyNameLength];
  unsigned char iv[EVP_MAX_IV_LENGTH];
  size_t iv_len = 0;
  // An application callback replaces the context's own keys and fills in the key name, the IV and
  // both contexts. If both kinds are set, the EVP one wins. The final 1 asks for encryption, not
  // decryption.
  if (tctx->ext_ticket_key_evp_cb != nullptr || tctx->ticket_key_cb != nullptr) {
    const int ret = tctx->ext_ticket_key_evp_cb != nullptr
                        ? tctx->ext_ticket_key_evp_cb(tsrl_ssl_of(s), key_name, iv, ctx,
                                                      ticket_mac_get0_ctx(hctx), 1)
                        : tctx->ticket_key_cb(tsrl_ssl_of(s), key_name, iv, ctx,
                                              ssl_hmac_get0_HMAC_CTX(hctx), 1);
    if (ret == 0) {
      // TLS 1.3 sends no ticket; below it the client is told of none by an empty one.
      if (tsrl_ssl_connection_is_tls13(s)) return Stateless::kDeclined;
      // Four zero bytes of lifetime and two of length make a complete 6-byte message. It returns
      // before the prequel, which would write these fields a second time.
      if (!WPACKET_put_bytes(pkt, 0, 4) || !WPACKET_put_bytes(pkt, 0, 2)) {
        fail_internal(s);
        return Stateless::kError;
      }
      return Stateless::kSent;
    }
    if (ret < 0) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_CALLBACK_FAILED);
      return Stateless::kError;
    }
    const int ivl = EVP_CIPHER_CTX_get_iv_length(ctx);
    // The callback chose the cipher, so its IV length is checked before that many bytes are copied
    // out of the fixed array.
    if (ivl < 0 || static_cast<size_t>(ivl) > sizeof(iv)) {
      fail_internal(s);
      return Stateless::kError;
    }
    iv_len = static_cast<size_t>(ivl);
  } else {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(s->ssl.ctx->libctx, "AES-256-CBC", s->ssl.ctx->propq);
    if (cipher == nullptr) {
      // The fetch has recorded why.
      tsrl_statem_send_fatal(s, TSRL_AD_INTERNAL_ERROR);
      return Stateless::kError;
    }
    auto free_cipher = tsrl::scope_exit([&] { EVP_CIPHER_free(cipher); });
    const int ivl = EVP_CIPHER_get_iv_length(cipher);
    // The && and || order matters: the length is checked before random bytes fill the array, and
    // the cipher starts only with a fresh IV. Each ticket gets its own IV, since the AES key is
    // shared by all tickets of the context.
    if (ivl < 0 || static_cast<size_t>(ivl) > sizeof(iv) ||
        RAND_bytes_ex(s->ssl.ctx->libctx, iv, static_cast<size_t>(ivl), 0) <= 0 ||
        !EVP_EncryptInit_ex(ctx, cipher, nullptr, tctx->secure->tick_aes_key, iv) ||
        !ticket_mac_init(hctx, tctx->secure->tick_hmac_key, kTickKeyLength, "SHA256")) {
      fail_internal(s);
      return Stateless::kError;
    }
    iv_len = static_cast<size_t>(ivl);
    // The name travels unencrypted, so that whoever decrypts the ticket can tell which keys made
    // it.
    std::memcpy(key_name, tctx->tick_key_name, sizeof(key_name));
  }

  // Opens the 2-byte length that is closed at the end of the chain below, so everything written
  // between them counts as the ticket.
  if (!create_ticket_prequel(s, pkt, age_add, tick_nonce)) return Stateless::kError;

  size_t macoffset = 0;
  size_t macendoffset = 0;
  size_t hlen = 0;
  int lenfinal = 0;
  int len = 0;
  unsigned char* encdata1 = nullptr;
  unsigned char* encdata2 = nullptr;
  unsigned char* macdata1 = nullptr;
  unsigned char* macdata2 = nullptr;
  // The steps depend on their order. Space is reserved, encrypted into, then claimed at the size
  // really produced; the pointer comparisons prove that the claimed bytes are the ones written.
  // The MAC starts at macoffset, so it covers the key name, IV and ciphertext but not the lifetime
  // in front. It is computed after encryption and appended last.
  if (!WPACKET_get_total_written(pkt, &macoffset) ||
      !WPACKET_memcpy(pkt, key_name, sizeof(key_name)) || !WPACKET_memcpy(pkt, iv, iv_len) ||
      !WPACKET_reserve_bytes(pkt, slen + kTicketCipherSlack, &encdata1) ||
      slen > static_cast<size_t>(INT_MAX) ||
      !EVP_EncryptUpdate(ctx, encdata1, &len, senc, static_cast<int>(slen)) ||
      !WPACKET_allocate_bytes(pkt, static_cast<size_t>(len), &encdata2) || encdata1 != encdata2 ||
      !EVP_EncryptFinal(ctx, encdata1 + len, &lenfinal) ||
      !WPACKET_allocate_bytes(pkt, static_cast<size_t>(lenfinal), &encdata2) ||
      encdata1 + len != encdata2 ||
      static_cast<size_t>(len) + static_cast<size_t>(lenfinal) > slen + kTicketCipherSlack ||
      !WPACKET_get_total_written(pkt, &macendoffset) ||
      !ticket_mac_update(hctx, packet_start(pkt) + macoffset, macendoffset - macoffset) ||
      !WPACKET_reserve_bytes(pkt, kTicketMaxMac, &macdata1) ||
      !ticket_mac_final(hctx, macdata1, &hlen, kTicketMaxMac) || hlen > kTicketMaxMac ||
      !WPACKET_allocate_bytes(pkt, hlen, &macdata2) || macdata1 != macdata2 ||
      !WPACKET_close(pkt)) {
    fail_internal(s);
    return Stateless::kError;
  }
  return Stateless::kSent;
}

int construct_stateful_ticket(SSL_CONNECTION* s, WPACKET* pkt, uint32_t age_add,
                              const unsigned char* tick_nonce) {
  // The prequel leaves the ticket's length open; the id is the whole ticket, and closing fills the
  // length in.
  if (!create_ticket_prequel(s, pkt, age_add, tick_nonce)) return 0;
  if (!WPACKET_memcpy(pkt, s->session->session_id, s->session->session_id_length) ||
      !WPACKET_close(pkt)) {
    return fail_internal(s);
  }
  return 1;
}

}  // namespace

// Writes what precedes the ticket: the lifetime and, in TLS 1.3, age_add and the nonce with a
// 1-byte length. On success a sub-packet is left open, which the caller has to close.
int create_ticket_prequel(SSL_CONNECTION* s, WPACKET* pkt, uint32_t age_add,
                          const unsigned char* tick_nonce) {
  // Whole seconds, as 32 bits.
  uint32_t timeout = static_cast<uint32_t>(s->session->timeout / kSslNanosPerSecond);
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  if (tls13) {
    // Compares the full quotient and not the 32-bit value: 4294967296 seconds would be cast to 0
    // but still gives the bound here.
    if (s->session->timeout / kSslNanosPerSecond > kTls13MaxTicketLifetime) {
      timeout = kTls13MaxTicketLifetime;
    }
  } else if (s->hit) {
    // Zero leaves the lifetime unspecified for a resumed session, as RFC 5077 allows.
    timeout = 0;
  }
  if (!WPACKET_put_bytes(pkt, timeout, 4) ||
      (tls13 && (!WPACKET_put_bytes(pkt, age_add, 4) ||
                 !WPACKET_sub_memcpy(pkt, tick_nonce, kTicketNonceLength, 1))) ||
      !WPACKET_start_sub_packet_len(pkt, 2)) {
    return fail_internal(s);
  }
  return 1;
}

int tls_construct_new_session_ticket(SSL_CONNECTION* s, WPACKET* pkt) {
  SSL_CTX* tctx = s->session_ctx;
  unsigned char tick_nonce[kTicketNonceLength] = {};
  uint32_t age_add = 0;
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);

  if (tls13) {
    // PENDING-TLS13
    fail_internal(s);
    return CONSTRUCT_ERROR;
  }
  // Runs before the session is encoded, so what the application changes in it gets into the
  // ticket. A return of 0 aborts the handshake.
  if (tctx->generate_ticket_cb != nullptr &&
      tctx->generate_ticket_cb(tsrl_ssl_of(s), tctx->ticket_cb_data) == 0) {
    fail_internal(s);
    return CONSTRUCT_ERROR;
  }

  const bool anti_replay = (s->options & SSL_OP_NO_ANTI_REPLAY) == 0;
  const bool stateful =
      tls13 && ((s->options & SSL_OP_NO_TICKET) != 0 || (s->max_early_data > 0 && anti_replay));
  if (stateful) {
    if (!construct_stateful_ticket(s, pkt, age_add, tick_nonce)) return CONSTRUCT_ERROR;
  } else {
    const Stateless r = construct_stateless_ticket(s, pkt, age_add, tick_nonce);
    if (r == Stateless::kError) return CONSTRUCT_ERROR;
    if (r == Stateless::kDeclined) return CONSTRUCT_DONT_SEND;
  }

  return CONSTRUCT_SUCCESS;
}
