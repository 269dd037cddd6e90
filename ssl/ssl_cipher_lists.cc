// Cipher lists as connections see them: setting a context's or connection's list from a
// cipher string, changing a context's method, reading the lists and the suites shared with
// the client, and turning received cipher-suite bytes into suites and signalling values.
#include <cstring>

#include "internal/bsearch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_query.h"
#include "ssl/statem/statem_local.h"

namespace {

// The suites of a new list that TLS 1.2 and below can use.
bool has_pre_tls13_suite(TESSREL_STACK* sk) {
  for (int i = 0; i < TESSREL_sk_num(sk); ++i) {
    const auto* c = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(sk, i));
    if (c->min_tls <= TLS1_2_VERSION) return true;
  }
  return false;
}

// Shared by the context and connection setters, which differ only in the lists and certificate
// store they pass. The stack returned by the builder is only inspected here and not freed, because
// it remains in use as the installed list.
int set_list(SSL_CTX* ctx, TESSREL_STACK* tls13, TESSREL_STACK** list, TESSREL_STACK** by_id,
             const char* str, cert_st* cert) {
  TESSREL_STACK* sk = ssl_create_cipher_list(ctx, tls13, list, by_id, str, cert);
  if (sk == nullptr) return 0;
  // The new list stays installed even when it has nothing for TLS 1.2 and below.
  if (!has_pre_tls13_suite(sk)) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_NO_CIPHER_MATCH);
  return 1;
}

// Releases the stack alone; the suites it points to are shared records and stay alive.
void free_stack(TESSREL_STACK* sk) { TESSREL_sk_free(sk); }

// Compares pointers, not ids, so both lists must refer to the same suite records.
bool in_list(TESSREL_STACK* sk, const SSL_CIPHER* c) {
  for (int i = 0; i < TESSREL_sk_num(sk); ++i)
    if (TESSREL_sk_value(sk, i) == c) return true;
  return false;
}

// A refusal of received suites: a fatal alert during a handshake, else only the reason.
int refuse(SSL_CONNECTION* sc, int fatal, int alert, int reason) {
  if (fatal) return TSRL_SSL_FATAL(sc, alert, reason);
  return TSRL_FAIL(0, ERR_LIB_SSL, reason);
}

// An empty suite list is answered with 47, a length that is not a whole number of entries with 50,
// and a failed allocation or push with 80.
constexpr int kAlertIllegalParameter = 47;
constexpr int kAlertDecodeError = 50;
constexpr int kAlertInternalError = 80;

}  // namespace

// Splits received bytes into real suites and signalling values, keeping the peer's order and any
// duplicates. On success the caller owns each stack it asked for; on failure neither output is
// written. Either output may be null when the caller has no use for it.
int tsrl_bytes_to_cipher_list(SSL_CONNECTION* sc, PACKET* cipher_suites, TESSREL_STACK** skp,
                              TESSREL_STACK** scsvs_out, int sslv2format, int fatal) {
  const size_t len = PACKET_remaining(cipher_suites);
  if (len == 0) return refuse(sc, fatal, kAlertIllegalParameter, SSL_R_NO_CIPHERS_SPECIFIED);
  // An SSLv2 entry is 3 bytes and a TLS entry 2, so 7 bytes of TLS form leave a remainder of 1 and
  // the whole list is refused.
  const size_t n = sslv2format ? 3 : 2;
  if (len % n != 0)
    return refuse(sc, fatal, kAlertDecodeError, SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST);
  TESSREL_STACK* suites = TESSREL_sk_new_null();
  TESSREL_STACK* signalling = TESSREL_sk_new_null();
  // The guard captures both pointers by reference and frees what they hold at the time of return.
  // Every early return is covered, and setting a pointer to null below is what hands its stack
  // over to the caller.
  auto guard = tsrl::scope_exit([&] {
    free_stack(suites);
    free_stack(signalling);
  });
  if (suites == nullptr || signalling == nullptr)
    return refuse(sc, fatal, kAlertInternalError, ERR_R_CRYPTO_LIB);
  const unsigned char* bytes = PACKET_data(cipher_suites);
  for (size_t i = 0; i < len; i += n) {
    const unsigned char* entry = bytes + i;
    // An SSLv2 entry carries a TLS suite only when its first byte is 0.
    if (sslv2format) {
      if (entry[0] != 0) continue;
      ++entry;
    }
    // The final 1 asks for signalling values as well; with 0 they would come back as null and the
    // signalling stack would stay empty.
    const SSL_CIPHER* c = ssl_get_cipher_by_char(sc, entry, 1);
    // Codes without a suite record are skipped without an error, so the call can succeed with an
    // empty suite stack. Callers that need at least one suite must check the count.
    if (c == nullptr) continue;
    TESSREL_STACK* to = c->valid ? suites : signalling;
    if (TESSREL_sk_push(to, const_cast<SSL_CIPHER*>(c)) <= 0)
      return refuse(sc, fatal, kAlertInternalError, ERR_R_CRYPTO_LIB);
  }
  if (skp != nullptr) {
    *skp = suites;
    // Without this the guard would free the stack the caller has just received.
    suites = nullptr;
  }
  if (scsvs_out != nullptr) {
    *scsvs_out = signalling;
    signalling = nullptr;
  }
  return 1;
}

// Stores the offer as plain bytes in s3.ciphers_raw, owned by the connection. Length checks come
// first, so a malformed offer leaves the earlier copy in place. Every failure here raises a fatal
// alert.
int ssl_cache_cipherlist(SSL_CONNECTION* sc, PACKET* cipher_suites, int sslv2format) {
  const size_t len = PACKET_remaining(cipher_suites);
  if (len == 0) return TSRL_SSL_FATAL(sc, kAlertIllegalParameter, SSL_R_NO_CIPHERS_SPECIFIED);
  const size_t n = sslv2format ? 3 : 2;
  if (len % n != 0)
    return TSRL_SSL_FATAL(sc, kAlertDecodeError, SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST);
  TSRL_free(sc->s3.ciphers_raw);
  // Pointer and length are cleared together before allocating, so a failed allocation leaves an
  // empty cache and not a freed pointer. The SSLv2 loop below also relies on the length starting
  // at 0.
  sc->s3.ciphers_raw = nullptr;
  sc->s3.ciphers_rawlen = 0;
  const unsigned char* bytes = PACKET_data(cipher_suites);
  if (!sslv2format) {
    sc->s3.ciphers_raw = static_cast<unsigned char*>(TSRL_memdup(bytes, len));
    if (sc->s3.ciphers_raw == nullptr)
      return TSRL_SSL_FATAL(sc, kAlertInternalError, ERR_R_INTERNAL_ERROR);
    sc->s3.ciphers_rawlen = len;
    return 1;
  }
  // The SSLv2 form keeps the 2-byte TLS suites only, one after the other.
  sc->s3.ciphers_raw = static_cast<unsigned char*>(TSRL_malloc(len / 3 * 2));
  if (sc->s3.ciphers_raw == nullptr)
    return TSRL_SSL_FATAL(sc, kAlertInternalError, ERR_R_CRYPTO_LIB);
  // The buffer is sized for the case where every entry is kept. Nine bytes allow 6; if one of the
  // three entries starts with a nonzero byte, 4 are written and ciphers_rawlen ends at 4.
  for (size_t i = 0; i < len; i += 3) {
    if (bytes[i] != 0) continue;
    sc->s3.ciphers_raw[sc->s3.ciphers_rawlen++] = bytes[i + 1];
    sc->s3.ciphers_raw[sc->s3.ciphers_rawlen++] = bytes[i + 2];
  }
  return 1;
}

// Compares instead of subtracting, because the difference of two 32-bit ids may not fit an int and
// could give the wrong sign.
int ssl_cipher_id_bsearch_cmp(const SSL_CIPHER* a, const SSL_CIPHER* b) {
  if (a->id > b->id) return 1;
  if (a->id < b->id) return -1;
  return 0;
}

// The array at base must already be in ascending id order by this same comparison. Only the id of
// key is read, and num counts records, not bytes.
const SSL_CIPHER* OBJ_bsearch_ssl_cipher_id(const SSL_CIPHER* key, const SSL_CIPHER* base,
                                            int num) {
  return static_cast<const SSL_CIPHER*>(tsrl_bsearch(
      key, base, num, sizeof(SSL_CIPHER),
      [](const void* a, const void* b) {
        return ssl_cipher_id_bsearch_cmp(static_cast<const SSL_CIPHER*>(a),
                                         static_cast<const SSL_CIPHER*>(b));
      },
      0));
}

extern "C" {

int SSL_CTX_set_cipher_list(SSL_CTX* ctx, const char* str) {
  return set_list(ctx, ctx->tls13_ciphersuites, &ctx->cipher_list, &ctx->cipher_list_by_id, str,
                  ctx->cert);
}

int SSL_set_cipher_list(SSL* s, const char* str) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  // The context supplies the method and settings for building, but the lists and certificate store
  // are the connection's own, so the context's list does not change.
  return set_list(s->ctx, sc->tls13_ciphersuites, &sc->cipher_list, &sc->cipher_list_by_id, str,
                  sc->cert);
}

int SSL_CTX_set_ssl_version(SSL_CTX* ctx, const SSL_METHOD* meth) {
  if (tsrl_quic_method_is_quic(ctx->method))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_WRONG_SSL_VERSION);
  // The new method stays in place even if one of the steps below fails and 0 is returned.
  ctx->method = meth;
  // Runs before the list is built, since ctx->tls13_ciphersuites is passed to the builder just
  // below.
  if (!SSL_CTX_set_ciphersuites(ctx, TSRL_default_ciphersuites()))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_SSL_LIBRARY_HAS_NO_CIPHERS);
  // The method's own default list replaces whatever list was configured.
  TESSREL_STACK* sk =
      ssl_create_cipher_list(ctx, ctx->tls13_ciphersuites, &ctx->cipher_list,
                             &ctx->cipher_list_by_id, TSRL_default_cipher_list(), ctx->cert);
  if (sk == nullptr || TESSREL_sk_num(sk) <= 0)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_SSL_LIBRARY_HAS_NO_CIPHERS);
  return 1;
}

// An index outside the list gives null, so a caller can count up from 0 until null appears. The
// name belongs to the suite record and must not be freed.
const char* SSL_get_cipher_list(const SSL* s, int n) {
  TESSREL_STACK* sk = SSL_get_ciphers(s);
  if (sk == nullptr || n < 0 || n >= TESSREL_sk_num(sk)) return nullptr;
  return static_cast<const SSL_CIPHER*>(TESSREL_sk_value(sk, n))->name;
}

// The caller owns the returned stack but not the suites in it. Null can mean either a failure or
// that no suite is usable, because the stack is created only when the first usable suite turns up.
TESSREL_STACK* SSL_get1_supported_ciphers(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  TESSREL_STACK* ciphers = SSL_get_ciphers(s);
  if (ciphers == nullptr || !ssl_client_disabled_masks(sc)) return nullptr;
  TESSREL_STACK* sk = nullptr;
  for (int i = 0; i < TESSREL_sk_num(ciphers); ++i) {
    auto* c = static_cast<SSL_CIPHER*>(TESSREL_sk_value(ciphers, i));
    if (ssl_cipher_unusable(sc, c, kSslSecOpCipherSupported, 0)) continue;
    if (sk == nullptr) sk = TESSREL_sk_new_null();
    if (sk == nullptr || TESSREL_sk_push(sk, c) <= 0) {
      TESSREL_sk_free(sk);
      return nullptr;
    }
  }
  return sk;
}

// Works on the server side only and writes the shared names in the client's order, separated by
// colons. The text goes into the caller's buffer, which is also the return value.
char* SSL_get_shared_ciphers(const SSL* s, char* buf, int size) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || !sc->server || sc->peer_ciphers == nullptr || size < 2) return nullptr;
  TESSREL_STACK* clnt = sc->peer_ciphers;
  TESSREL_STACK* srvr = SSL_get_ciphers(s);
  if (TESSREL_sk_num(clnt) <= 0 || srvr == nullptr || TESSREL_sk_num(srvr) <= 0) return nullptr;
  char* p = buf;
  size_t left = static_cast<size_t>(size);
  for (int i = 0; i < TESSREL_sk_num(clnt); ++i) {
    const auto* c = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(clnt, i));
    if (!in_list(srvr, c)) continue;
    const size_t n = strnlen(c->name, left);
    // Each name needs room for itself and a colon. With size 10, names of 5 and 3 characters use 6
    // and 4 bytes and leave 0, so a third stops here and the last colon becomes the terminator.
    if (n >= left) {
      // No room for this name: end the text after the last one that fitted.
      if (p != buf) --p;
      *p = '\0';
      return buf;
    }
    std::memcpy(p, c->name, n);
    p += n;
    *p++ = ':';
    left -= n + 1;
  }
  // Steps back onto the trailing colon so the terminator replaces it. When nothing is shared, p is
  // still at buf and the result is an empty string, not null.
  if (p != buf) --p;
  *p = '\0';
  return buf;
}

// Public entry to tsrl_bytes_to_cipher_list for use outside a handshake: fatal is 0, so a refusal
// only records its reason and sends no alert. The stacks handed back belong to the caller.
int SSL_bytes_to_cipher_list(SSL* s, const unsigned char* bytes, size_t len, int isv2format,
                             TESSREL_STACK** sk, TESSREL_STACK** scsvs) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  constexpr size_t kMaxLength = 0x7FFFFFFF;
  PACKET pkt;
  if (len > kMaxLength || !PACKET_buf_init(&pkt, bytes, len)) return 0;
  return tsrl_bytes_to_cipher_list(sc, &pkt, sk, scsvs, isv2format, 0);
}

}  // extern "C"
