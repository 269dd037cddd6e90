// The server's TLS 1.3 extensions that carry the key exchange, resumption and the stateless
// retry: psk_key_exchange_modes, key_share, cookie, early_data and pre_shared_key.
#include <cstring>
#include <utility>

#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/timer.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_ticket.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"
#include "tessrel/ssl_reasons.h"

namespace {

constexpr unsigned kTypeKeyShare = 51;
constexpr unsigned kTypeEarlyData = 42;
constexpr unsigned kTypeSupportedVersions = 43;
constexpr unsigned kModePskKe = 0;
constexpr unsigned kModePskDheKe = 1;
constexpr int kTls13Version = 0x0304;
// The cookie: its format, the bounds on its parts and on the rebuilt HelloRetryRequest, and how
// long it stays good.
constexpr unsigned kCookieFormat = 1;
constexpr size_t kCookieMacLength = 32;
// Limits the whole cookie, MAC included. tls_construct_stoc_cookie reserves this much before
// writing, so the pointers it takes into the buffer stay valid while the parts are filled in.
constexpr size_t kMaxCookieSize = 4214;
constexpr size_t kMaxAppCookieReserve = 4096;
constexpr size_t kMaxHrrSize = 4300;
constexpr uint64_t kCookieMaxAgeSeconds = 600;
constexpr size_t kMaxHashReserve = 64;
// Ticket ages: what a client may be off by, and the network's share of it.
constexpr uint64_t kTicketAgeToleranceMs = 10000;
// Added to the server's own measure of the ticket's age before the two ages are compared. A client
// may thus report up to 1000 ms more than the server measured or, with the 10000 ms above, up to
// 9000 ms less.
constexpr uint64_t kNetworkDelayMs = 1000;
// External PSKs from the callback.
constexpr size_t kPskMaxIdentityLength = 256;
constexpr size_t kPskMaxPskLength = 512;
constexpr unsigned char kTls13Aes128GcmSha256[2] = {0x13, 0x01};
constexpr unsigned kHandshakeServerHello = 2;
constexpr unsigned kLegacyVersion = 0x0303;

int fatal(SSL_CONNECTION* s, int alert, int reason) {
  SSLfatal(s, alert, reason);
  return 0;
}
int construct_failed(SSL_CONNECTION* s, int reason = ERR_R_INTERNAL_ERROR) {
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, reason);
  return EXT_FAIL;
}

// Reads a big-endian number: bytes 0x00 0x33 give (0 << 8) | 51 = 51. A short packet returns 0
// with *v untouched, though one byte may already be consumed, so callers must give up on the
// packet.
[[nodiscard]] int get_net_2(PACKET* pkt, unsigned* v) {
  unsigned hi = 0;
  unsigned lo = 0;
  if (!PACKET_get_1(pkt, &hi) || !PACKET_get_1(pkt, &lo)) return 0;
  *v = (hi << 8) | lo;
  return 1;
}
[[nodiscard]] int get_net_4(PACKET* pkt, uint32_t* v) {
  unsigned hi = 0;
  unsigned lo = 0;
  if (!get_net_2(pkt, &hi) || !get_net_2(pkt, &lo)) return 0;
  *v = (uint32_t{hi} << 16) | lo;
  return 1;
}
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
[[nodiscard]] int get_net_8(PACKET* pkt, uint64_t* v) {
  uint32_t hi = 0;
  uint32_t lo = 0;
  if (!get_net_4(pkt, &hi) || !get_net_4(pkt, &lo)) return 0;
  *v = (uint64_t{hi} << 32) | lo;
  return 1;
}

// HMAC-SHA256 under the session context's cookie key.
int cookie_mac(SSL_CONNECTION* s, const unsigned char* data, size_t len, unsigned char* out) {
  SSL_CTX* sctx = s->ssl.ctx;
  // The key belongs to the session context, not the connection, so a cookie can be checked on a
  // new connection object whose session context holds the same key.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key_ex(sctx->libctx, "HMAC", sctx->propq,
                                                  s->session_ctx->cookie_hmac_key,
                                                  sizeof(s->session_ctx->cookie_hmac_key));
  EVP_MD_CTX* hctx = EVP_MD_CTX_new();
  auto free_all = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(hctx);
    EVP_PKEY_free(key);
  });
  if (key == nullptr || hctx == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
  size_t outlen = kCookieMacLength;
  if (EVP_DigestSignInit_ex(hctx, nullptr, "SHA2-256", sctx->libctx, sctx->propq, key, nullptr) <=
          0 ||
      EVP_DigestSign(hctx, out, &outlen, data, len) <= 0 || outlen != kCookieMacLength) {
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  return 1;
}

}  // namespace

// Collects the client's modes into psk_modes, which the key share and PSK functions below read, so
// it has to run before them. Unknown modes are skipped. With no bit set, tls_parse_ctos_psk
// ignores the offered PSKs.
int tls_parse_ctos_psk_kex_modes(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  PACKET modes;
  if (!PACKET_get_length_prefixed_1(pkt, &modes) || PACKET_remaining(pkt) != 0 ||
      PACKET_remaining(&modes) == 0) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  }
  unsigned mode = 0;
  while (PACKET_get_1(&modes, &mode)) {
    if (mode == kModePskKe && (s->options & kSslOpAllowNoDheKex) != 0) {
      s->ext.psk_modes |= kPskModeKe;
    } else if (mode == kModePskDheKe) {
      s->ext.psk_modes |= kPskModeDheKe;
    }
  }
  // If the client sends modes 0 and 1 and both options are on, both bits shrink to kPskModeKe, and
  // a resumption then goes without a key share.
  if ((s->ext.psk_modes & kPskModeKe) != 0 && (s->options & kSslOpPreferNoDheKex) != 0) {
    s->ext.psk_modes = kPskModeKe;
  }
  return 1;
}

// Goes through the shares in the client's order and keeps the first whose group the server accepts
// too. Finding none is no error: it returns 1 with peer_tmp_key still null. A nonzero group_id on
// entry means a retry already named the group. The client's supported groups must be parsed first.
int tls_parse_ctos_key_share(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  if (s->hit && (s->ext.psk_modes & kPskModeDheKe) == 0) return 1;
  if (s->s3.peer_tmp_key != nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  PACKET list;
  if (!PACKET_as_length_prefixed_2(pkt, &list)) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  }
  const uint16_t* clntgroups = s->ext.peer_supportedgroups;
  const size_t clnt_num = s->ext.peer_supportedgroups_len;
  if (clnt_num == 0) {
    return fatal(s, TSRL_AD_MISSING_EXTENSION, SSL_R_MISSING_SUPPORTED_GROUPS_EXTENSION);
  }
  // In a first ClientHello an empty list is valid and leaves the server to name a group. After a
  // retry has named one, a share is owed.
  if (PACKET_remaining(&list) == 0 && s->s3.group_id != 0) {
    return fatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_KEY_SHARE);
  }
  const uint16_t* srvrgroups = nullptr;
  size_t srvr_num = 0;
  tls1_own_groups(s, &srvrgroups, &srvr_num);

  bool found = false;
  while (PACKET_remaining(&list) > 0) {
    unsigned group_id = 0;
    PACKET encoded;
    if (!get_net_2(&list, &group_id) || !PACKET_get_length_prefixed_2(&list, &encoded) ||
        PACKET_remaining(&encoded) == 0) {
      return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    }
    // After a choice the rest is only checked for shape.
    if (found) continue;
    const auto group = static_cast<uint16_t>(group_id);
    // After a HelloRetryRequest the one share is for the group it asked for.
    if (s->s3.group_id != 0 && (group != s->s3.group_id || PACKET_remaining(&list) != 0)) {
      return fatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_KEY_SHARE);
    }
    // A share for a group the client didn't list as supported contradicts its own ClientHello and
    // is fatal. A group that just the server turns down, tested next, only moves the loop on.
    if (!check_in_list(s, group, clntgroups, clnt_num, 0)) {
      return fatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_KEY_SHARE);
    }
    if (!check_in_list(s, group, srvrgroups, srvr_num, 1) ||
        !tls_group_permitted(s, group, kSslSecopCurveSupported) ||
        !tls_group_valid_for(s, group, kTls13Version, kTls13Version, 0, nullptr)) {
      continue;
    }
    s->s3.group_id = group;
    s->session->kex_group = group;
    s->s3.peer_tmp_key = ssl_generate_param_group(s, group);
    if (s->s3.peer_tmp_key == nullptr) {
      return fatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_UNABLE_TO_FIND_ECDH_PARAMETERS);
    }
    if (tls13_set_peer_share(s->s3.peer_tmp_key, PACKET_data(&encoded),
                             PACKET_remaining(&encoded)) <= 0) {
      return fatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_ECPOINT);
    }
    found = true;
  }
  return 1;
}

// Writes the bare group in a HelloRetryRequest, or the group with the server's public value in a
// ServerHello. It does more than fill the packet: the shared secret is worked out here too, and
// the handshake secret of a resumption without a key exchange, for which nothing is sent.
int tls_construct_stoc_key_share(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  EVP_PKEY* ckey = s->s3.peer_tmp_key;
  if (s->hello_retry_request == kSslHrrPending) {
    // A usable share already came: the retry asks for nothing.
    if (ckey != nullptr) return EXT_NOT_SENT;
    if (!WPACKET_put_bytes(pkt, kTypeKeyShare, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
        !WPACKET_put_bytes(pkt, s->s3.group_id, 2) || !WPACKET_close(pkt)) {
      return construct_failed(s);
    }
    return EXT_SENT;
  }
  if (ckey == nullptr) {
    // Only a resumption without a key exchange goes on without a share.
    if (s->hit && (s->ext.psk_modes & kPskModeDheKe) == 0) {
      // With no shared secret to mix in, the handshake secret rests on the PSK alone. The
      // derivation further down is never reached on this path.
      if (!tls13_generate_handshake_secret(s, nullptr, 0)) return EXT_FAIL;
      return EXT_NOT_SENT;
    }
    return construct_failed(s);
  }
  if (s->hit && (s->ext.psk_modes & kPskModeDheKe) == 0) return EXT_NOT_SENT;

  const TLS_GROUP_ENTRY* ginf = tls1_group_by_id(s->ssl.ctx, s->s3.group_id);
  if (ginf == nullptr) return construct_failed(s);
  if (!WPACKET_put_bytes(pkt, kTypeKeyShare, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_put_bytes(pkt, s->s3.group_id, 2)) {
    return construct_failed(s);
  }
  // For a key agreement group the server makes its own key pair and sends the public half. For a
  // KEM it encapsulates a secret to the client's key and sends the ciphertext.
  if (!ginf->is_kem) {
    EVP_PKEY* skey = ssl_generate_pkey(s, ckey);
    if (skey == nullptr) return construct_failed(s, ERR_R_SSL_LIB);
    unsigned char* encoded = nullptr;
    const size_t enclen = EVP_PKEY_get1_encoded_public_key(skey, &encoded);
    auto free_encoded = tsrl::scope_exit([&] { TSRL_free(encoded); });
    if (enclen == 0) {
      EVP_PKEY_free(skey);
      return construct_failed(s, ERR_R_EC_LIB);
    }
    if (!WPACKET_sub_memcpy(pkt, encoded, enclen, 2)) {
      EVP_PKEY_free(skey);
      return construct_failed(s);
    }
    // Ownership passes to s here, so the failures above free skey themselves and those below must
    // not.
    s->s3.tmp_key = skey;
    if (!ssl_derive(s, skey, ckey, 1)) return EXT_FAIL;
  } else {
    unsigned char* ct = nullptr;
    size_t ctlen = 0;
    if (!ssl_encapsulate(s, ckey, &ct, &ctlen, 0)) return EXT_FAIL;
    auto free_ct = tsrl::scope_exit([&] { TSRL_free(ct); });
    if (ctlen == 0 || !WPACKET_sub_memcpy(pkt, ct, ctlen, 2)) return construct_failed(s);
    if (!ssl_gensecret(s, s->s3.pms, s->s3.pmslen)) return EXT_FAIL;
  }
  if (!WPACKET_close(pkt)) return construct_failed(s);
  s->s3.did_kex = 1;
  return EXT_SENT;
}

// Lets a server that kept no state resume the handshake from its own cookie. The MAC is checked
// before any field is read; then come the fields, the age and the application's part, and at the
// end the transcript is rebuilt. A bad MAC or field is fatal, while another format or a wrong age
// returns 1 with cookieok unset.
int tls_parse_ctos_cookie(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  SSL_CTX* sctx = s->ssl.ctx;
  if (sctx->verify_stateless_cookie_cb == nullptr || (s->s3.flags & kTls1FlagsStateless) == 0) {
    return 1;
  }
  PACKET cookie;
  if (!PACKET_as_length_prefixed_2(pkt, &cookie) || PACKET_remaining(&cookie) < kCookieMacLength) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  }
  const unsigned char* data = PACKET_data(&cookie);
  // The length under the MAC. At least 32 bytes are known to be there, so this can't wrap: a
  // 120-byte cookie gives 88.
  const size_t maclen_at = PACKET_remaining(&cookie) - kCookieMacLength;
  unsigned char hmac[kCookieMacLength];
  if (!cookie_mac(s, data, maclen_at, hmac)) return 0;
  // Compared in constant time, so the timing doesn't show how many leading bytes matched.
  if (CRYPTO_memcmp(hmac, data + maclen_at, kCookieMacLength) != 0) {
    return fatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_COOKIE_MISMATCH);
  }
  PACKET fields;
  if (!PACKET_get_sub_packet(&cookie, &fields, maclen_at)) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  }

  // The fields must be read in the order tls_construct_stoc_cookie writes them: format, version,
  // group, cipher, key share flag, time, ClientHello hash, application cookie. A layout change
  // needs a new kCookieFormat, or cookies already handed out would be misread.
  unsigned format = 0;
  if (!get_net_2(&fields, &format)) return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  // A cookie of another format is not ours to read.
  if (format != kCookieFormat) return 1;
  unsigned version = 0;
  unsigned group_id = 0;
  const unsigned char* ciphdata = nullptr;
  if (!get_net_2(&fields, &version)) return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  if (version != kTls13Version) {
    return fatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_PROTOCOL_VERSION_NUMBER);
  }
  PACKET cipher;
  if (!get_net_2(&fields, &group_id) || !PACKET_get_sub_packet(&fields, &cipher, 2)) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  }
  ciphdata = PACKET_data(&cipher);
  // The key share is read later; final_key_share matches its group with the cookie's.
  if (s->s3.new_cipher != ssl_get_cipher_by_char(s, ciphdata, 0)) {
    return fatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_CIPHER);
  }
  unsigned key_share = 0;
  uint64_t tm = 0;
  PACKET chhash;
  PACKET appcookie;
  if (!PACKET_get_1(&fields, &key_share) || !get_net_8(&fields, &tm) ||
      !PACKET_get_length_prefixed_2(&fields, &chhash) ||
      !PACKET_get_length_prefixed_1(&fields, &appcookie) || PACKET_remaining(&fields) != 0) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  }

  // A stale or future cookie is as good as none.
  const uint64_t now = tsrl_time_now() / 1000000000u;
  // The first test also guards the unsigned subtraction, which would wrap for a time ahead of the
  // clock. With now at 10000, a tm of 9400 passes, 9399 is too old and 10001 is in the future.
  if (tm > now || now - tm > kCookieMaxAgeSeconds) return 1;

  if (sctx->verify_stateless_cookie_cb(tsrl_ssl_of(s), PACKET_data(&appcookie),
                                       PACKET_remaining(&appcookie)) == 0) {
    return fatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_COOKIE_MISMATCH);
  }

  // The HelloRetryRequest we sent, rebuilt for the transcript.
  unsigned char hrr[kMaxHrrSize];
  size_t hrrlen = 0;
  WPACKET hrrpkt;
  if (!WPACKET_init_static_len(&hrrpkt, hrr, sizeof(hrr), 0)) {
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  size_t ciphlen = 0;
  // Must equal the message the client received byte for byte, as both sides hash it into the
  // transcript; a different field order or extension would make the handshake fail later. The
  // key_share extension is included only if the cookie's flag says it was sent. The last three
  // closes end the cookie extension, the extension block and the message.
  if (!WPACKET_put_bytes(&hrrpkt, kHandshakeServerHello, 1) ||
      !WPACKET_start_sub_packet_len(&hrrpkt, 3) || !WPACKET_put_bytes(&hrrpkt, kLegacyVersion, 2) ||
      !WPACKET_memcpy(&hrrpkt, kTls13HelloRetryRequestRandom, 32) ||
      !WPACKET_sub_memcpy(&hrrpkt, s->tmp_session_id, s->tmp_session_id_len, 1) ||
      !s->ssl.method->put_cipher_by_char(s->s3.new_cipher, &hrrpkt, &ciphlen) ||
      !WPACKET_put_bytes(&hrrpkt, 0, 1) || !WPACKET_start_sub_packet_len(&hrrpkt, 2) ||
      !WPACKET_put_bytes(&hrrpkt, kTypeSupportedVersions, 2) ||
      !WPACKET_start_sub_packet_len(&hrrpkt, 2) ||
      !WPACKET_put_bytes(&hrrpkt, static_cast<uint64_t>(s->version), 2) ||
      !WPACKET_close(&hrrpkt) ||
      (key_share && (!WPACKET_put_bytes(&hrrpkt, kTypeKeyShare, 2) ||
                     !WPACKET_start_sub_packet_len(&hrrpkt, 2) ||
                     !WPACKET_put_bytes(&hrrpkt, group_id, 2) || !WPACKET_close(&hrrpkt))) ||
      !WPACKET_put_bytes(&hrrpkt, TLSEXT_TYPE_cookie, 2) ||
      !WPACKET_start_sub_packet_len(&hrrpkt, 2) ||
      !WPACKET_sub_memcpy(&hrrpkt, data, maclen_at + kCookieMacLength, 2) ||
      !WPACKET_close(&hrrpkt) || !WPACKET_close(&hrrpkt) || !WPACKET_close(&hrrpkt) ||
      !WPACKET_get_total_written(&hrrpkt, &hrrlen) || !WPACKET_finish(&hrrpkt)) {
    WPACKET_cleanup(&hrrpkt);
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }

  // After a retry, TLS 1.3 replaces the first ClientHello in the transcript with a synthetic
  // message holding its hash. The hash came back in the cookie, so the server needs no copy of
  // that ClientHello.
  if (!create_synthetic_message_hash(s, PACKET_data(&chhash), PACKET_remaining(&chhash), hrr,
                                     hrrlen)) {
    return 0;
  }
  // Act as if this ClientHello followed our own HelloRetryRequest.
  s->hello_retry_request = kSslHrrPending;
  s->ext.cookieok = 1;
  s->s3.cookie_group_id = static_cast<uint16_t>(group_id);
  return 1;
}

// Builds the cookie in place in the outgoing packet. The hash and the application's part have
// lengths unknown in advance, so each is reserved at its maximum, filled through the pointer, then
// allocated at its true length. The MAC goes last, over all that precedes it.
int tls_construct_stoc_cookie(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  if ((s->s3.flags & kTls1FlagsStateless) == 0) return EXT_NOT_SENT;
  SSL_CTX* sctx = s->ssl.ctx;
  if (sctx->gen_stateless_cookie_cb == nullptr) {
    return construct_failed(s, SSL_R_NO_COOKIE_CALLBACK_SET);
  }
  size_t startlen = 0;
  size_t ciphlen = 0;
  unsigned char* hashval1 = nullptr;
  unsigned char* hashval2 = nullptr;
  // startlen is taken after both length prefixes are opened, so later differences count the cookie
  // value alone. The single byte after the cipher is 1 when this retry also carries a key_share,
  // decided by the same peer_tmp_key test as in tls_construct_stoc_key_share.
  if (!WPACKET_put_bytes(pkt, TLSEXT_TYPE_cookie, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_get_total_written(pkt, &startlen) ||
      !WPACKET_reserve_bytes(pkt, kMaxCookieSize, nullptr) ||
      !WPACKET_put_bytes(pkt, kCookieFormat, 2) || !WPACKET_put_bytes(pkt, kTls13Version, 2) ||
      !WPACKET_put_bytes(pkt, s->s3.group_id, 2) ||
      !s->ssl.method->put_cipher_by_char(s->s3.new_cipher, pkt, &ciphlen) ||
      !WPACKET_put_bytes(pkt, s->s3.peer_tmp_key == nullptr ? 1 : 0, 1) ||
      !WPACKET_put_bytes(pkt, tsrl_time_now() / 1000000000u, 8) ||
      !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_reserve_bytes(pkt, kMaxHashReserve, &hashval1)) {
    return construct_failed(s);
  }
  // The hash of the first ClientHello: the transcript restarts from it.
  size_t hashlen = 0;
  if (!ssl3_digest_cached_records(s, 0) ||
      !ssl_handshake_hash(s, hashval1, kMaxHashReserve, &hashlen)) {
    return EXT_FAIL;
  }
  unsigned char* appcookie1 = nullptr;
  unsigned char* appcookie2 = nullptr;
  // Reserving hands out a pointer without advancing; allocating claims the bytes, 32 of the 64 for
  // SHA-256. If the pointers differed, the hash would lie outside the bytes being sent.
  if (!WPACKET_allocate_bytes(pkt, hashlen, &hashval2) || hashval1 != hashval2 ||
      !WPACKET_close(pkt) || !WPACKET_start_sub_packet_len(pkt, 1) ||
      !WPACKET_reserve_bytes(pkt, kMaxAppCookieReserve, &appcookie1)) {
    return construct_failed(s);
  }
  size_t appcookielen = 0;
  // The callback isn't told the size, so it must itself keep within the kMaxAppCookieReserve bytes
  // at appcookie1.
  if (sctx->gen_stateless_cookie_cb(tsrl_ssl_of(s), appcookie1, &appcookielen) == 0) {
    return construct_failed(s, SSL_R_COOKIE_GEN_CALLBACK_FAILURE);
  }
  size_t totcookielen = 0;
  unsigned char* hmac = nullptr;
  unsigned char* hmac2 = nullptr;
  if (appcookielen > kMaxAppCookieReserve ||
      !WPACKET_allocate_bytes(pkt, appcookielen, &appcookie2) || appcookie1 != appcookie2 ||
      !WPACKET_close(pkt) || !WPACKET_get_total_written(pkt, &totcookielen) ||
      totcookielen - startlen > kMaxCookieSize - kCookieMacLength) {
    return construct_failed(s);
  }
  const size_t cookielen = totcookielen - startlen;
  // hmac points just past the last byte written, so hmac - cookielen is the start of the format
  // field.
  if (!WPACKET_reserve_bytes(pkt, kCookieMacLength, &hmac)) return construct_failed(s);
  // The MAC covers the cookie from its format field on, as written so far.
  if (!cookie_mac(s, hmac - cookielen, cookielen, hmac)) return EXT_FAIL;
  if (!WPACKET_allocate_bytes(pkt, kCookieMacLength, &hmac2) || hmac != hmac2 ||
      cookielen + kCookieMacLength > kMaxCookieSize || !WPACKET_close(pkt) || !WPACKET_close(pkt)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

// Checks the form and records nothing. The extension must be empty, and it can't follow a
// HelloRetryRequest, because TLS 1.3 bars early data from the second ClientHello.
int tls_parse_ctos_early_data(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  if (PACKET_remaining(pkt) != 0) return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  if (s->hello_retry_request != kSslHrrNone) {
    return fatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_EXTENSION);
  }
  return 1;
}

// Serves two messages: in a NewSessionTicket the extension carries the early data limit in four
// bytes, and is left out if that is 0; otherwise it is empty and its presence means acceptance.
int tls_construct_stoc_early_data(SSL_CONNECTION* s, WPACKET* pkt, unsigned context, X509*,
                                  size_t) {
  if ((context & SSL_EXT_TLS1_3_NEW_SESSION_TICKET) != 0) {
    if (s->max_early_data == 0) return EXT_NOT_SENT;
    if (!WPACKET_put_bytes(pkt, kTypeEarlyData, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
        !WPACKET_put_bytes(pkt, s->max_early_data, 4) || !WPACKET_close(pkt)) {
      return construct_failed(s);
    }
    return EXT_SENT;
  }
  if (s->ext.early_data != kSslEarlyDataAccepted) return EXT_NOT_SENT;
  if (!WPACKET_put_bytes(pkt, kTypeEarlyData, 2) || !WPACKET_put_bytes(pkt, 0, 2)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

// Answers with the position of the accepted PSK in the client's list, counted from 0, as
// tls_parse_ctos_psk left it.
int tls_construct_stoc_psk(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  if (!s->hit) return EXT_NOT_SENT;
  if (!WPACKET_put_bytes(pkt, TLSEXT_TYPE_psk, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_put_bytes(pkt, s->ext.tick_identity, 2) || !WPACKET_close(pkt)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

namespace {

// A session from the application's PSK callback for the identity, or none.
int session_from_psk_callback(SSL_CONNECTION* s, const PACKET* identity, SSL_SESSION** sess) {
  *sess = nullptr;
  char* pskid = nullptr;
  if (!PACKET_strndup(identity, &pskid)) {
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  unsigned char pskdata[kPskMaxPskLength];
  // The buffer holds the key in the clear, so it is wiped on each return from here on.
  auto wipe = tsrl::scope_exit([&] {
    TESSREL_cleanse(pskdata, sizeof(pskdata));
    TSRL_free(pskid);
  });
  const unsigned pskdatalen =
      s->psk_server_callback(tsrl_ssl_of(s), pskid, pskdata, sizeof(pskdata));
  // A length beyond the buffer is a callback error. Zero means the identity is unknown: *sess
  // stays null and the caller goes on to try the identity as a ticket.
  if (pskdatalen > kPskMaxPskLength) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  if (pskdatalen == 0) return 1;
  // The callback supplies key bytes but no hash. TLS 1.3 assumes SHA-256 for such a PSK, hence
  // this cipher; the caller passes the session over if the chosen cipher uses another hash.
  const SSL_CIPHER* cipher = SSL_CIPHER_find(tsrl_ssl_of(s), kTls13Aes128GcmSha256);
  if (cipher == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  SSL_SESSION* made = SSL_SESSION_new();
  if (made == nullptr || !SSL_SESSION_set1_master_key(made, pskdata, pskdatalen) ||
      !SSL_SESSION_set_cipher(made, cipher) ||
      !SSL_SESSION_set_protocol_version(made, kTls13Version)) {
    SSL_SESSION_free(made);
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  *sess = made;
  return 1;
}

// The handshake digest of a suite.
const EVP_MD* suite_md(SSL_CONNECTION* s, const SSL_CIPHER* c) {
  return c != nullptr ? ssl_md(s->ssl.ctx, static_cast<int>(c->algorithm2 & SSL_HANDSHAKE_MAC_MASK))
                      : nullptr;
}

}  // namespace

int tls_parse_ctos_psk(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  if ((s->ext.psk_modes & (kPskModeKe | kPskModeDheKe)) == 0) return 1;
  PACKET identities;
  if (!PACKET_get_length_prefixed_2(pkt, &identities)) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  }
  s->ext.ticket_expected = 0;
  // Replay protection relies on taking a used ticket out of the cache, so it forces stateful
  // tickets even without SSL_OP_NO_TICKET.
  const bool anti_replay = s->max_early_data > 0 && (s->options & SSL_OP_NO_ANTI_REPLAY) == 0;
  // The ticket the first ClientHello took is this one's to resume, or nobody's.
  SSL_SESSION* retry = nullptr;
  // The reference moves out of s, so a ticket that isn't resumed this time is freed on return.
  if (s->hello_retry_request == kSslHrrPending) std::swap(retry, s->retry_ticket);
  SSL_SESSION* sess = nullptr;
  auto free_sess = tsrl::scope_exit([&] {
    SSL_SESSION_free(sess);
    SSL_SESSION_free(retry);
  });
  bool ext = false;
  bool taken = false;
  size_t id = 0;
  for (id = 0; PACKET_remaining(&identities) != 0; ++id) {
    PACKET identity;
    uint32_t ticket_agel = 0;
    if (!PACKET_get_length_prefixed_2(&identities, &identity) ||
        !get_net_4(&identities, &ticket_agel)) {
      return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
    }
    const size_t idlen = PACKET_remaining(&identity);
    if (s->psk_find_session_cb != nullptr &&
        !s->psk_find_session_cb(tsrl_ssl_of(s), PACKET_data(&identity), idlen, &sess)) {
      return fatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_EXTENSION);
    }
    if (sess == nullptr && s->psk_server_callback != nullptr && idlen <= kPskMaxIdentityLength &&
        !session_from_psk_callback(s, &identity, &sess)) {
      return 0;
    }
    if (sess != nullptr) {
      // An external PSK: a copy bound to this connection's context.
      SSL_SESSION* sesstmp = ssl_session_dup(sess, 0);
      if (sesstmp == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      SSL_SESSION_free(sess);
      sess = sesstmp;
      std::memcpy(sess->sid_ctx, s->sid_ctx, s->sid_ctx_length);
      sess->sid_ctx_length = static_cast<uint32_t>(s->sid_ctx_length);
      ext = true;
      // Early data is encrypted under the first PSK offered, so only identity 0 can allow it.
      if (id == 0) s->ext.early_data_ok = 1;
      s->ext.ticket_expected = 1;
    } else {
      ext = false;
      if ((s->options & SSL_OP_NO_TICKET) != 0 || anti_replay) {
        // A stateful ticket: the id of a cached session.
        s->ext.ticket_expected = 1;
        if (idlen == 0) return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
        if (idlen != kSslMaxSessionIdLength) continue;
        taken = retry != nullptr && retry->session_id_length == idlen &&
                std::memcmp(retry->session_id, PACKET_data(&identity), idlen) == 0;
        // The session is handed over from retry without a cache lookup. The swap leaves retry
        // null, so the cleanup can't free it a second time.
        if (taken) {
          std::swap(sess, retry);
        } else {
          sess = ssl_lookup_sess_in_cache(s, PACKET_data(&identity), idlen);
          if (sess == nullptr) continue;
        }
      } else {
        const int ret = tls_open_ticket(s, PACKET_data(&identity), idlen, nullptr, 0, &sess);
        if (ret == kSslTicketEmpty) return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
        if (ret == kSslTicketFatalErrMalloc || ret == kSslTicketFatalErrOther) {
          return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
        }
        if (ret == kSslTicketNone || ret == kSslTicketNoDecrypt) {
          SSL_SESSION_free(sess);
          // A ticket that can't be opened is no error. sess must be null again, or the next round
          // would take it for an external PSK.
          sess = nullptr;
          continue;
        }
      }
      // The client adds tick_age_add modulo 2^32, and unsigned subtraction undoes it even across a
      // wrap: ticket_agel 500 with tick_age_add 4294967000 gives 796.
      const uint32_t agems = ticket_agel - sess->tick_age_add;
      const TSRL_TIME now = tsrl_time_now();
      // Nanoseconds become milliseconds. A session dated ahead of the clock counts as age 0
      // instead of wrapping to a huge one.
      const uint64_t t = now > sess->time ? (now - sess->time) / 1000000u : 0;
      const uint64_t expire = t + kNetworkDelayMs;
      // Decides on early data alone; a ticket that fails here can still be resumed. With t at
      // 12000, expire is 13000 and reported ages from 3000 to 13000 pass, while 2999 and 13001
      // don't.
      if (id == 0 && sess->timeout >= t * 1000000u && agems <= expire &&
          agems + kTicketAgeToleranceMs >= expire) {
        s->ext.early_data_ok = 1;
      }
    }
    const EVP_MD* md = suite_md(s, sess->cipher);
    if (md == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    if (md != suite_md(s, s->s3.new_cipher)) {
      // Another hash: the next identity may do.
      SSL_SESSION_free(sess);
      sess = nullptr;
      s->ext.early_data_ok = 0;
      s->ext.ticket_expected = 0;
      continue;
    }
    // Leaves before ++id runs, so id is the index of the accepted identity, needed for its binder
    // and for tick_identity.
    break;
  }
  if (sess == nullptr) return 1;

  // The binders cover the ClientHello up to their list.
  const auto* msgstart = reinterpret_cast<const unsigned char*>(s->init_buf->data);
  // pkt now stands just behind the identities, at the length of the binder list, where the hashed
  // part of the ClientHello ends.
  const auto binderoffset = static_cast<size_t>(PACKET_data(pkt) - msgstart);
  const int hashsize = EVP_MD_get_size(suite_md(s, sess->cipher));
  if (hashsize <= 0) return 0;
  PACKET binders;
  if (!PACKET_get_length_prefixed_2(pkt, &binders)) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  }
  PACKET binder;
  // Binders come in the order of the identities, so the last one read is the right one: for id 2
  // the loop runs three times.
  for (size_t i = 0; i <= id; ++i) {
    if (!PACKET_get_length_prefixed_1(&binders, &binder)) {
      return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
    }
  }
  if (PACKET_remaining(&binder) != static_cast<size_t>(hashsize)) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  }
  // The binder shows that the client holds the PSK, so it is checked before s->session is
  // replaced; on failure the old session stays.
  if (tls_psk_do_binder(s, suite_md(s, sess->cipher), msgstart, binderoffset, PACKET_data(&binder),
                        nullptr, sess, 0, ext ? 1 : 0) != 1) {
    return 0;
  }
  // A single-use ticket leaves the cache only when the resumption is decided, so a refused
  // ClientHello leaves it there.
  s->ext.take_ticket = anti_replay && !ext && !taken ? 1 : 0;
  s->ext.tick_identity = id;
  SSL_SESSION_free(s->session);
  s->session = sess;
  sess = nullptr;
  return 1;
}
