// Read-only questions about a connection's state: its version as text, the handshake's round
// trip, the suites and keys in use, the peer's certificate and raw key, certificate types,
// the DANE match and the server-name type; and the protocol choice ALPN and NPN callbacks share.
#include <algorithm>
#include <cstring>

#include "internal/constant_time.h"
#include "internal/err_raise.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_query.h"
#include "ssl/ssl_session.h"

namespace {

// The length of the wire-form entry at list[i], or 0 when it runs past the end.
size_t entry_end(const unsigned char* list, size_t len, size_t i) {
  // A valid end is at least i + 1, so 0 can only mean a bad entry. The caller keeps i below len,
  // since the length byte is read before the check. With the bytes 2 'h' '2', len 3 and i 0, end
  // is 0 + 1 + 2 = 3, which fits; with len 2 the same entry gives 0.
  const size_t end = i + 1 + list[i];
  return end <= len ? end : 0;
}

// The DANE state whose match the queries report: enabled and verified.
const SSL_DANE* dane_match(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  // A failed verification reports no match, even when a TLSA record was found on the way, so the
  // callers answer -1 for it.
  if (sc == nullptr || !tsrl_dane_enabled(&sc->dane) || sc->verify_result != X509_V_OK)
    return nullptr;
  return &sc->dane;
}

// Size 0 asks for the length of a hello random; otherwise as much as fits is copied.
size_t copy_random(const unsigned char (&random)[32], unsigned char* out, size_t outlen) {
  // The array reference in the signature keeps sizeof at 32; a plain pointer parameter would give
  // the pointer's size. out is not touched on this path, so it may be null here.
  if (outlen == 0) return sizeof(random);
  // An outlen of 48 copies 32 bytes, one of 16 copies the first 16.
  const size_t n = std::min(outlen, sizeof(random));
  std::memcpy(out, random, n);
  return n;
}

}  // namespace

const char* ssl_protocol_to_string(int version) {
  switch (version) {
    case DTLS1_BAD_VER:
      return "DTLSv0.9";
    case SSL3_VERSION:
      return "SSLv3";
    case TLS1_VERSION:
      return "TLSv1";
    case TLS1_1_VERSION:
      return "TLSv1.1";
    case TLS1_2_VERSION:
      return "TLSv1.2";
    case TLS1_3_VERSION:
      return "TLSv1.3";
    case DTLS1_2_VERSION:
      return "DTLSv1.2";
    case DTLS1_VERSION:
      return "DTLSv1";
    default:
      return "unknown";
  }
}

extern "C" {

const char* SSL_get_version(const SSL* s) {
  // A QUIC object also resolves to a connection, the TLS one inside it, so this test has to come
  // first or the TLS version would be reported.
  if (tsrl_ssl_is_quic_object(s)) return "QUICv1";
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? ssl_protocol_to_string(sc->version) : nullptr;
}

int SSL_client_version(const SSL* s) {
  if (tsrl_ssl_is_quic_object(s)) return 1;  // QUIC version 1
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->client_version : 0;
}

SSL_CTX* SSL_get_SSL_CTX(const SSL* s) { return s->ctx; }

// Returns 1 with *rtt set, 0 while either time stamp is still missing, and -1 without a connection
// or when the read stamp lies before the write stamp. *rtt is written only with 1. A write stamp
// of 1,000,000 ns and a read stamp of 26,500,000 ns give 25,500 microseconds.
int SSL_get_handshake_rtt(const SSL* s, uint64_t* rtt) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return -1;
  if (sc->ts_msg_write == 0 || sc->ts_msg_read == 0) return 0;
  if (sc->ts_msg_read < sc->ts_msg_write) return -1;
  *rtt = (sc->ts_msg_read - sc->ts_msg_write) / 1000;  // nanoseconds to microseconds
  return 1;
}

X509* SSL_get_certificate(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->cert == nullptr) return nullptr;
  // No reference is taken: the certificate still belongs to the connection's cert block, and the
  // caller must not free it.
  return sc->cert->key->x509;
}

EVP_PKEY* SSL_get_privatekey(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->cert == nullptr) return nullptr;
  return sc->cert->key->privatekey;
}

X509* SSL_CTX_get0_certificate(const SSL_CTX* ctx) {
  return ctx->cert != nullptr ? ctx->cert->key->x509 : nullptr;
}

EVP_PKEY* SSL_CTX_get0_privatekey(const SSL_CTX* ctx) {
  return ctx->cert != nullptr ? ctx->cert->key->privatekey : nullptr;
}

// Reads the session's suite, so there is none before a session exists. SSL_get_pending_cipher
// reads the handshake state instead, and the two can differ while a handshake runs.
const SSL_CIPHER* SSL_get_current_cipher(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->session == nullptr) return nullptr;
  return sc->session->cipher;
}

const SSL_CIPHER* SSL_get_pending_cipher(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->s3.new_cipher : nullptr;
}

size_t SSL_get_client_random(const SSL* s, unsigned char* out, size_t outlen) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  return copy_random(sc->s3.client_random, out, outlen);
}

size_t SSL_get_server_random(const SSL* s, unsigned char* out, size_t outlen) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  return copy_random(sc->s3.server_random, out, outlen);
}

size_t SSL_SESSION_get_master_key(const SSL_SESSION* sess, unsigned char* out, size_t outlen) {
  // A null out is accepted only with outlen 0, the call that asks for the length.
  if (sess == nullptr || (out == nullptr && outlen > 0))
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  if (outlen == 0) return sess->master_key_length;
  // The key has a length of its own, so the copy is bounded by master_key_length and not by the
  // size of the array; a shorter outlen gives a cut key.
  const size_t n = std::min<size_t>(outlen, sess->master_key_length);
  std::memcpy(out, sess->master_key, n);
  return n;
}

int SSL_SESSION_set1_master_key(SSL_SESSION* sess, const unsigned char* in, size_t len) {
  if (sess == nullptr || (in == nullptr && len > 0))
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  // Checked before the copy, so an oversized key leaves the old key and its length in place. No
  // error is queued here, unlike the null case above.
  if (len > sizeof(sess->master_key)) return 0;
  std::memcpy(sess->master_key, in, len);
  sess->master_key_length = static_cast<uint32_t>(len);
  return 1;
}

const char* SSL_get_psk_identity_hint(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->session == nullptr) return nullptr;
  return sc->session->psk_identity_hint;
}

const char* SSL_get_psk_identity(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->session == nullptr) return nullptr;
  return sc->session->psk_identity;
}

int SSL_session_reused(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->hit : 0;
}

int SSL_is_server(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->server : 0;
}

TESSREL_STACK* SSL_get0_verified_chain(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->verified_chain : nullptr;
}

EVP_PKEY* SSL_get0_peer_rpk(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->session == nullptr) return nullptr;
  return sc->session->peer_rpk;
}

X509* SSL_get1_peer_certificate(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->session == nullptr || sc->session->peer == nullptr) return nullptr;
  X509* x = sc->session->peer;
  // The caller gets a reference of its own and has to release it with X509_free. If the count
  // cannot be raised, the answer is null, as if there were no certificate.
  return X509_up_ref(x) ? x : nullptr;
}

int SSL_get_negotiated_client_cert_type(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->ext_client_cert_type : 0;
}

int SSL_get_negotiated_server_cert_type(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->ext_server_cert_type : 0;
}

long SSL_get_default_timeout(const SSL* s) {
  // get_timeout counts in nanoseconds, and the division drops a part of a second: 7200 * 10^9
  // becomes 7200.
  return static_cast<long>(s->method->get_timeout() / kSslNanosPerSecond);
}

// Returns the depth of the match, or -1 without a verified DANE state. When no record matched, the
// outputs keep whatever the caller put there.
int SSL_get0_dane_authority(SSL* s, X509** mcert, EVP_PKEY** mspki) {
  const SSL_DANE* dane = dane_match(s);
  if (dane == nullptr) return -1;
  if (dane->mtlsa != nullptr) {
    if (mcert != nullptr) *mcert = dane->mcert;
    // The key is handed out only when no certificate matched, so at most one of the two outputs is
    // non-null.
    if (mspki != nullptr) *mspki = dane->mcert == nullptr ? dane->mtlsa->spki : nullptr;
  }
  return dane->mdpth;
}

int SSL_get0_dane_tlsa(SSL* s, uint8_t* usage, uint8_t* selector, uint8_t* mtype,
                       const unsigned char** data, size_t* dlen) {
  const SSL_DANE* dane = dane_match(s);
  if (dane == nullptr) return -1;
  if (const danetls_record* t = dane->mtlsa) {
    if (usage != nullptr) *usage = t->usage;
    if (selector != nullptr) *selector = t->selector;
    if (mtype != nullptr) *mtype = t->mtype;
    // Points into the matched record without a copy, so it lasts no longer than that record.
    if (data != nullptr) *data = t->data;
    if (dlen != nullptr) *dlen = t->dlen;
  }
  return dane->mdpth;
}

int SSL_get_servername_type(const SSL* s) {
  return SSL_get_servername(s, TLSEXT_NAMETYPE_host_name) != nullptr ? TLSEXT_NAMETYPE_host_name
                                                                     : -1;
}

// Walks the server's list in order and, for each entry, the client's list from its start, so the
// server's preference decides. Take server 2 'h2' 8 'http/1.1' and client 8 'http/1.1' 2 'h2', 12
// bytes each: for the server's h2, j goes from 0 to 9, where the lengths agree, and h2 is chosen.
// *out points into one of the two lists, which therefore has to outlive its use.
int SSL_select_next_proto(unsigned char** out, unsigned char* outlen, const unsigned char* server,
                          unsigned int server_len, const unsigned char* client,
                          unsigned int client_len) {
  constexpr unsigned kMaxListLength = 0x7FFFFFFF;
  // client_len is tested for 0 first, since client[0] is read next and client_len - 1 would wrap.
  // An empty or cut-off first entry leaves no fallback, so the output is cleared.
  if (client_len == 0 || client_len > kMaxListLength || client[0] == 0 ||
      client[0] > client_len - 1) {
    *out = nullptr;
    *outlen = 0;
    return TSRL_NPN_NO_OVERLAP;
  }
  // Without overlap the answer is the client's first protocol.
  *out = const_cast<unsigned char*>(client + 1);
  *outlen = client[0];
  // The fallback is already set, so a malformed server list still leaves the caller the client's
  // first protocol.
  if (server_len > kMaxListLength) return TSRL_NPN_NO_OVERLAP;
  for (size_t i = 0; i < server_len;) {
    const size_t send = entry_end(server, server_len, i);
    if (send == 0) return TSRL_NPN_NO_OVERLAP;
    const size_t slen = server[i];
    // An empty server entry skips the inner loop; it would otherwise match an empty client entry
    // and select a protocol of length 0.
    for (size_t j = 0; slen != 0 && j < client_len;) {
      const size_t cend = entry_end(client, client_len, j);
      // A cut-off client tail ends only this scan: the entries before it have been compared, and
      // the next server entry is still tried.
      if (cend == 0) break;
      // The lengths are compared first, so slen bytes lie inside both entries; entry_end has
      // checked that both fit their lists.
      if (client[j] == slen && CRYPTO_memcmp(server + i + 1, client + j + 1, slen) == 0) {
        *out = const_cast<unsigned char*>(server + i + 1);
        *outlen = static_cast<unsigned char>(slen);
        return TSRL_NPN_NEGOTIATED;
      }
      j = cend;
    }
    i = send;
  }
  return TSRL_NPN_NO_OVERLAP;
}

}  // extern "C"
