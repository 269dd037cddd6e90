// The client's hello exchange: ClientHello with its suite list, the DTLS HelloVerifyRequest,
// the ServerHello or HelloRetryRequest (RFC 8446 section 4.1.3-4.1.4) and EncryptedExtensions.
#include <algorithm>
#include <array>
#include <cstring>

#include "internal/comp.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_clnt.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"
#include "tessrel/rand.h"

namespace {

using Conn = SSL_CONNECTION;
using namespace tsrl::clnt;

// The ServerHello random that marks a HelloRetryRequest: SHA-256 of "HelloRetryRequest"
// (RFC 8446 section 4.1.3).
constexpr std::array<unsigned char, kSsl3RandomSize> kHrrRandom = {
    0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c, 0x02, 0x1e, 0x65, 0xb8, 0x91,
    0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb, 0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c};

// The signalling suites a client appends (RFC 5746 section 3.3, RFC 7507 section 4).
constexpr unsigned kScsvEmptyRenegotiation = 0x00ff;
// Sent only when kModeSendFallbackScsv is set in s->mode. It tells the server that this hello is a
// retry at a lower version, so a server that can speak a higher one may refuse the connection.
constexpr unsigned kScsvFallback = 0x5600;
constexpr uint32_t kModeSendFallbackScsv = 0x80;

bool is_dtls(const Conn* s) { return tsrl_ssl_method_is_dtls(s->ssl.method); }

// An all-zero random stands for one that has not been generated yet. The DTLS path of
// tls_construct_client_hello relies on this, so client_random must be zeroed before a fresh
// handshake, or the previous value is sent again.
bool random_is_unset(const unsigned char* r) {
  return std::all_of(r, r + kSsl3RandomSize, [](unsigned char b) { return b == 0; });
}

// A session that is missing, of a version no longer enabled, or not resumable is replaced by
// tls_construct_client_hello. The null test has to stay first, because the version test reads
// through the pointer.
bool session_usable(Conn* s) {
  SSL_SESSION* sess = s->session;
  return sess != nullptr && ssl_version_supported(s, sess->ssl_version, nullptr) &&
         SSL_SESSION_is_resumable(sess);
}

// Writes the session id with a one-byte length. When TLS 1.3 is offered, it also keeps what was
// sent in tmp_session_id, since process_server_hello compares the server's echo with that copy and
// not with the session.
bool write_session_id(Conn* s, WPACKET* pkt) {
  const unsigned char* id = nullptr;
  size_t len = 0;
  // A TLS 1.3 session is resumed by its PSK and not by an id, so it is treated here like a new
  // session.
  if (s->new_session || s->session->ssl_version == TLS1_3_VERSION) {
    // RFC 8446 appendix D.4: a compatibility-mode client sends a fresh 32-byte id.
    if (s->version == TLS1_3_VERSION && (s->options & SSL_OP_ENABLE_MIDDLEBOX_COMPAT) != 0) {
      // The hello after a HelloRetryRequest must repeat the id of the first one. Random bytes are
      // therefore drawn only while no retry has been seen; later the stored id is reused.
      if (s->hello_retry_request == kSslHrrNone) {
        s->tmp_session_id_len = sizeof(s->tmp_session_id);
        if (RAND_bytes_ex(s->ssl.ctx->libctx, s->tmp_session_id, s->tmp_session_id_len, 0) <= 0) {
          SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
          return false;
        }
      }
      id = s->tmp_session_id;
      len = s->tmp_session_id_len;
    } else {
      // An empty id is sent, and the stored length must say so: a length left from an earlier
      // handshake would make the echo check fail against a correct server.
      s->tmp_session_id_len = 0;
    }
  } else {
    len = s->session->session_id_length;
    id = s->session->session_id;
    // An older session can be offered together with TLS 1.3. A server that picks TLS 1.3 echoes
    // this id without resuming the session, so the copy is needed for the comparison.
    if (s->version == TLS1_3_VERSION) {
      std::memcpy(s->tmp_session_id, id, len);
      s->tmp_session_id_len = len;
    }
  }
  if (!WPACKET_sub_memcpy(pkt, id, len, 1)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  return true;
}

// The suite's version range includes the highest version offered.
bool usable_at_max(const Conn* s, const SSL_CIPHER* c, int maxver) {
  // DTLS version numbers fall as the protocol advances: DTLS 1.0 is 0xfeff and DTLS 1.2 is 0xfefd.
  // A plain >= would give the reverse answer, hence tls1_version_cmp.
  if (is_dtls(s))
    return tls1_version_cmp(s, maxver, c->min_dtls) >= 0 &&
           tls1_version_cmp(s, maxver, c->max_dtls) <= 0;
  return maxver >= c->min_tls && maxver <= c->max_tls;
}

// Writes the usable suites in the order of the stack, then the signalling values; the caller opens
// and closes the length-prefixed block around them. It fails unless at least one written suite
// works at the highest version offered, since a server choosing that version would otherwise have
// nothing to select.
bool ssl_cipher_list_to_bytes(Conn* s, TESSREL_STACK* sk, WPACKET* pkt) {
  // The signal belongs to an initial handshake only; RFC 5746 forbids it in a renegotiation. It is
  // also left out when TLS 1.0 is ruled out by the security level or by the configured minimum. A
  // min_proto_version of 0 passes the last test.
  const bool empty_reneg = !s->renegotiate && !is_dtls(s) &&
                           ssl_security_check(s, kSslSecOpVersion, 0, TLS1_VERSION, nullptr) &&
                           s->min_proto_version <= TLS1_VERSION;
  const bool fallback = (s->mode & kModeSendFallbackScsv) != 0;
  // This has to succeed before the loop: a failure is reported as no protocol being available, and
  // max_ver is read only afterwards.
  if (!ssl_client_disabled_masks(s)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_NO_PROTOCOLS_AVAILABLE);
    return false;
  }
  const int maxver = s->s3.max_ver;
  // The list has a two-byte length and holds two-byte entries, so 0xfffe (65534) is the largest
  // even size. With both signalling values the limit is 65530: the loop stops once it has written
  // that much, and the last 4 bytes bring the list to 65534 exactly.
  size_t limit = 0xfffe;
  if (empty_reneg) limit -= 2;
  if (fallback) limit -= 2;

  size_t totlen = 0;
  bool any = false;
  bool maxver_ok = false;
  const int n = TESSREL_sk_num(sk);
  for (int i = 0; i < n && totlen < limit; ++i) {
    const auto* c = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(sk, i));
    // Unusable suites are skipped without an error, so the list sent can be shorter than the one
    // SSL_get_ciphers returns.
    if (ssl_cipher_unusable(s, c, kSslSecOpCipherSupported, 0)) continue;
    size_t len = 0;
    if (!s->ssl.method->put_cipher_by_char(c, pkt, &len)) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return false;
    }
    any = true;
    if (!maxver_ok && usable_at_max(s, c, maxver)) maxver_ok = true;
    totlen += len;
  }
  // Both failures share a reason code, and the extra text marks the second. With only TLS 1.2
  // suites enabled and TLS 1.3 as the highest version, any is true but maxver_ok stays false, and
  // the hello is not sent.
  if (!any || !maxver_ok) {
    if (any)
      SSLfatal_data(s, TSRL_AD_INTERNAL_ERROR, SSL_R_NO_CIPHERS_AVAILABLE,
                    "No ciphers enabled for max supported SSL/TLS version");
    else
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_NO_CIPHERS_AVAILABLE);
    return false;
  }
  if ((empty_reneg && !WPACKET_put_bytes(pkt, kScsvEmptyRenegotiation, 2)) ||
      (fallback && !WPACKET_put_bytes(pkt, kScsvFallback, 2))) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  return true;
}

// Methods other than null are listed only if compression is allowed and, for TLS, if TLS 1.3 is
// not offered, because a TLS 1.3 hello must carry a single zero byte here. DTLS skips the version
// test: its numbers, such as 0xfefd, cannot be ordered against TLS1_3_VERSION.
bool write_compression(Conn* s, WPACKET* pkt) {
  if (!WPACKET_start_sub_packet_len(pkt, 1)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  TESSREL_STACK* methods = s->ssl.ctx->comp_methods;
  if (ssl_allow_compression(s) && methods != nullptr &&
      (is_dtls(s) || s->s3.max_ver < TLS1_3_VERSION)) {
    const int n = TESSREL_sk_num(methods);
    for (int i = 0; i < n; ++i) {
      if (!WPACKET_put_bytes(
              pkt, static_cast<unsigned>(static_cast<SSL_COMP*>(TESSREL_sk_value(methods, i))->id),
              1)) {
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
        return false;
      }
    }
  }
  // The null method always comes last.
  if (!WPACKET_put_bytes(pkt, 0, 1) || !WPACKET_close(pkt)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  return true;
}

}  // namespace

// Writes the body in wire order. The function runs again after a HelloVerifyRequest or
// HelloRetryRequest, so values that must repeat are read back from s instead of being made anew.
// The version is set first because the session check, the session id and the suite list depend on
// it.
int tls_construct_client_hello(SSL_CONNECTION* s, WPACKET* pkt) {
  const int reason = ssl_set_client_hello_version(s);
  if (reason != 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, reason);
    return 0;
  }
  // Only a first hello may swap an unusable session for a new one; after a HelloRetryRequest the
  // connection keeps the session it has.
  if (!session_usable(s) && s->hello_retry_request == kSslHrrNone && !ssl_get_new_session(s, 0))
    return 0;

  unsigned char* random = s->s3.client_random;
  // A DTLS ClientHello answering a HelloVerifyRequest repeats the first random (RFC 6347
  // section 4.2.1); a TLS one after a HelloRetryRequest does too (RFC 8446 section 4.1.2).
  const bool fill = is_dtls(s) ? random_is_unset(random) : s->hello_retry_request == kSslHrrNone;
  if (fill && ssl_fill_hello_random(s, 0, random, kSsl3RandomSize, 0) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (!WPACKET_put_bytes(pkt, static_cast<unsigned>(s->client_version), 2) ||
      !WPACKET_memcpy(pkt, random, kSsl3RandomSize)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (!write_session_id(s, pkt)) return 0;
  // DTLS needs this field even when there is no cookie: a dtls_cookie_len of 0 still writes the
  // length byte. After dtls_process_hello_verify it returns the server's bytes unchanged.
  if (is_dtls(s) && !WPACKET_sub_memcpy(pkt, s->dtls_cookie, s->dtls_cookie_len, 1)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (!WPACKET_start_sub_packet_len(pkt, 2)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (!ssl_cipher_list_to_bytes(s, SSL_get_ciphers(&s->ssl), pkt)) return 0;
  if (!WPACKET_close(pkt)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (!write_compression(s, pkt)) return 0;
  return tls_construct_extensions(s, pkt, SSL_EXT_CLIENT_HELLO, nullptr, 0);
}

// Keeps the cookie for the next ClientHello. The version is read only to step over it; the version
// of the connection is settled by the ServerHello.
TsrlMsgProcess dtls_process_hello_verify(SSL_CONNECTION* s, PACKET* pkt) {
  PACKET version;
  PACKET cookie;
  if (!PACKET_get_sub_packet(pkt, &version, 2) || !PACKET_get_length_prefixed_1(pkt, &cookie)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  // The one-byte length bounds the cookie by the buffer's size.
  std::memcpy(s->dtls_cookie, PACKET_data(&cookie), PACKET_remaining(&cookie));
  s->dtls_cookie_len = PACKET_remaining(&cookie);
  return MSGPROC_FINISHED_READING;
}

// Checks the server's choice, given as two bytes, and records it in new_cipher. It runs for a
// HelloRetryRequest and again for the ServerHello, and in TLS 1.3 the second choice must equal the
// first. For a ServerHello, s->hit and s->session must be settled before the call, since a resumed
// session restricts the choice further.
int set_client_ciphersuite(SSL_CONNECTION* s, const unsigned char* cipherchars) {
  const SSL_CIPHER* c = ssl_get_cipher_by_char(s, cipherchars, 0);
  if (c == nullptr) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_UNKNOWN_CIPHER_RETURNED);
    return 0;
  }
  // The suite must be one we offered and may use (RFC 8446 section 4.1.3).
  if (ssl_cipher_unusable(s, c, kSslSecOpCipherCheck, 1) ||
      TESSREL_sk_find(SSL_get_ciphers(&s->ssl), c) < 0 ||
      (tsrl_ssl_connection_is_tls13(s) && s->s3.new_cipher != nullptr &&
       s->s3.new_cipher->id != c->id)) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_WRONG_CIPHER_RETURNED);
    return 0;
  }
  SSL_SESSION* sess = s->session;
  // resume_by_secret_cb sets cipher but not cipher_id, so without this refresh the comparison
  // below could use an outdated id. A session that has only an id keeps it.
  if (sess->cipher != nullptr) sess->cipher_id = sess->cipher->id;
  if (s->hit && sess->cipher_id != c->id) {
    if (!tsrl_ssl_connection_is_tls13(s)) {
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_OLD_SESSION_CIPHER_NOT_RETURNED);
      return 0;
    }
    // Without the old suite its hash cannot be looked up, so the comparison below would be
    // impossible.
    if (sess->cipher == nullptr) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    // A resumed TLS 1.3 session may change the suite only within its hash (section 4.6.1).
    const EVP_MD* md = ssl_md(s->ssl.ctx, static_cast<int>(c->algorithm2 & SSL_HANDSHAKE_MAC_MASK));
    const EVP_MD* old =
        ssl_md(s->ssl.ctx, static_cast<int>(sess->cipher->algorithm2 & SSL_HANDSHAKE_MAC_MASK));
    // For example, moving from TLS_AES_128_GCM_SHA256 to TLS_CHACHA20_POLY1305_SHA256 passes
    // because both use SHA-256, while moving to TLS_AES_256_GCM_SHA384 is refused.
    if (md == nullptr || md != old) {
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_CIPHERSUITE_DIGEST_HAS_CHANGED);
      return 0;
    }
  }
  s->s3.new_cipher = c;
  return 1;
}

namespace {

// Completes a HelloRetryRequest: it prepares the write side, takes in the server's demands and
// rewrites the transcript. It reports that reading is finished, because the next message is the
// client's second hello.
TsrlMsgProcess process_as_hello_retry_request(Conn* s, RAW_EXTENSION* exts) {
  // Early data went out under its own keys, but the second ClientHello must be plaintext. The
  // write layer is therefore replaced by one without keys or cipher.
  if (s->early_data_state == kSslEarlyDataFinishedWriting &&
      !ssl_set_new_record_layer(s, TLS_ANY_VERSION, 1, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                nullptr, 0, nullptr, 0, NID_undef, nullptr, nullptr, nullptr))
    return MSGPROC_ERROR;
  const TSRL_RECORD_METHOD* wm = s->rlayer.wrlmethod;
  if (wm != nullptr && wm->set_protocol_version != nullptr)
    wm->set_protocol_version(s->rlayer.wrl, TLS1_3_VERSION);

  if (!tls_parse_extension_list(s, SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST, exts, nullptr, 0, 1))
    return MSGPROC_ERROR;
  // Nothing asked for would leave the second ClientHello as the first.
  if (s->ext.tls13_cookie_len == 0 && s->s3.tmp_key != nullptr) {
    // A tmp_key that is still present here counts as the first key share still standing, so
    // without a cookie there is nothing to change.
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_NO_CHANGE_FOLLOWING_HRR);
    return MSGPROC_ERROR;
  }
  // RFC 8446 section 4.4.1: the first ClientHello becomes a message_hash message.
  if (!create_synthetic_message_hash(s, nullptr, 0, nullptr, 0)) return MSGPROC_ERROR;
  // Replacing the transcript drops the HelloRetryRequest as well, so it is hashed in again.
  // init_num counts the body only; the 4 covers the type byte and the three-byte length, so a
  // 100-byte body adds 104 bytes.
  if (!ssl3_finish_mac(s, reinterpret_cast<const unsigned char*>(s->init_buf->data),
                       s->init_num + 4))
    return MSGPROC_ERROR;
  return MSGPROC_FINISHED_READING;
}

// The server's session id, cipher bytes and compression byte.
struct HelloFields {
  // A view into the message buffer and not a copy, so it is valid only while the message is being
  // processed.
  PACKET session_id;
  unsigned char cipher[2];
  unsigned compression;
};

// Two empty ids match without either pointer being read, so want may be null when len is 0.
bool session_id_equal(const PACKET& id, const unsigned char* want, size_t len) {
  return PACKET_remaining(&id) == len && (len == 0 || PACKET_equal(&id, want, len));
}

// Steps of a ServerHello below TLS 1.3: the session-secret callback and the resumption check.
bool resume_by_secret_cb(Conn* s, const HelloFields& f) {
  // The callback may supply the master secret that belongs to a ticket. master_key_length goes in
  // as the buffer's capacity and comes back as the length used; zero or less is fatal. s->hit is
  // not touched here: resumption is still decided by the id comparison in process_server_hello.
  SSL_SESSION* sess = s->session;
  if (s->version > SSL3_VERSION && s->ext.session_secret_cb != nullptr && sess->tick != nullptr) {
    const SSL_CIPHER* pref = nullptr;
    int master_key_length = static_cast<int>(sizeof(sess->master_key));
    if (!s->ext.session_secret_cb(&s->ssl, sess->master_key, &master_key_length, nullptr, &pref,
                                  s->ext.session_secret_cb_arg) ||
        master_key_length <= 0) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return false;
    }
    sess->master_key_length = static_cast<uint32_t>(master_key_length);
    sess->cipher = pref != nullptr ? pref : ssl_get_cipher_by_char(s, f.cipher, 0);
  }
  return true;
}

// Needs s->hit to be settled, as a resumed session must keep its method. In TLS 1.3 a non-zero
// byte has been refused before this call, so the lookup serves older versions only.
bool check_compression(Conn* s, unsigned comp) {
  if (s->hit && comp != s->session->compress_meth) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_OLD_SESSION_COMPRESSION_ALGORITHM_NOT_RETURNED);
    return false;
  }
  if (comp == 0) {
    s->s3.new_compression = nullptr;
    return true;
  }
  if (!ssl_allow_compression(s)) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_COMPRESSION_DISABLED);
    return false;
  }
  SSL_COMP* m = ssl3_comp_find(s->ssl.ctx->comp_methods, static_cast<int>(comp));
  if (m == nullptr) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_UNSUPPORTED_COMPRESSION_ALGORITHM);
    return false;
  }
  s->s3.new_compression = m;
  return true;
}

// The order of steps carries the logic. The random reveals a HelloRetryRequest, the extensions are
// collected before the version is chosen, and the version decides how resumption is recognised.
// Resumption in turn settles which session the suite is checked against, and only then are the
// remaining extensions parsed and, for TLS 1.3, the keys changed.
TsrlMsgProcess process_server_hello(Conn* s, PACKET* pkt, ExtGuard& eg) {
  unsigned sversion;
  if (!get_u16(pkt, &sversion)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  // RFC 8446 section 4.1.3: a HelloRetryRequest is a ServerHello with a fixed random.
  const bool is_hrr = s->version == TLS1_3_VERSION && sversion == TLS1_2_VERSION &&
                      PACKET_remaining(pkt) >= kSsl3RandomSize &&
                      std::memcmp(PACKET_data(pkt), kHrrRandom.data(), kSsl3RandomSize) == 0;
  PACKET rnd;
  if (is_hrr) {
    if (s->hello_retry_request != kSslHrrNone) {
      SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_MESSAGE);
      return MSGPROC_ERROR;
    }
    // From here on the state is no longer kSslHrrNone, which is what makes a second
    // HelloRetryRequest fail the test above.
    s->hello_retry_request = kSslHrrPending;
    if (!rlayer_set_protocol_version(s)) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return MSGPROC_ERROR;
    }
    if (!PACKET_get_sub_packet(pkt, &rnd, kSsl3RandomSize)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
      return MSGPROC_ERROR;
    }
  } else {
    if (!PACKET_get_sub_packet(pkt, &rnd, kSsl3RandomSize)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
      return MSGPROC_ERROR;
    }
    std::memcpy(s->s3.server_random, PACKET_data(&rnd), kSsl3RandomSize);
  }

  HelloFields f{};
  PACKET cipher;
  if (!PACKET_get_length_prefixed_1(pkt, &f.session_id)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  // This bound protects the later copy into sess->session_id, which has no length check of its
  // own.
  if (PACKET_remaining(&f.session_id) > kSslMaxSessionIdLength) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_SSL3_SESSION_ID_TOO_LONG);
    return MSGPROC_ERROR;
  }
  if (!PACKET_get_sub_packet(pkt, &cipher, 2) || !PACKET_get_1(pkt, &f.compression)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  std::memcpy(f.cipher, PACKET_data(&cipher), 2);

  PACKET extpkt{};
  // A server below TLS 1.3 may leave out the extension block altogether, which is treated as an
  // empty one. A HelloRetryRequest has to contain the block.
  if (PACKET_remaining(pkt) == 0 && !is_hrr) {
    extpkt = PACKET{PACKET_data(pkt), 0};
  } else if (!PACKET_as_length_prefixed_2(pkt, &extpkt) || PACKET_remaining(pkt) != 0) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_LENGTH);
    return MSGPROC_ERROR;
  }

  if (!is_hrr) {
    // The version is not known yet, so extensions of both contexts are let through. They must be
    // collected first because the supported_versions extension, when present, carries the real
    // version while sversion stays at TLS 1.2.
    if (!tls_collect_extensions(s, &extpkt,
                                SSL_EXT_TLS1_2_SERVER_HELLO | SSL_EXT_TLS1_3_SERVER_HELLO, &eg.exts,
                                &eg.len, 1) ||
        !ssl_choose_client_version(s, static_cast<int>(sversion), eg.exts))
      return MSGPROC_ERROR;
  }

  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  if (tls13 || is_hrr) {
    if (f.compression != 0) {
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_INVALID_COMPRESSION_ALGORITHM);
      return MSGPROC_ERROR;
    }
    if (!session_id_equal(f.session_id, s->tmp_session_id, s->tmp_session_id_len)) {
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_INVALID_SESSION_ID);
      return MSGPROC_ERROR;
    }
  }

  if (is_hrr) {
    if (!set_client_ciphersuite(s, f.cipher)) return MSGPROC_ERROR;
    if (!tls_collect_extensions(s, &extpkt, SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST, &eg.exts, &eg.len,
                                1))
      return MSGPROC_ERROR;
    return process_as_hello_retry_request(s, eg.exts);
  }

  const unsigned context = tls13 ? SSL_EXT_TLS1_3_SERVER_HELLO : SSL_EXT_TLS1_2_SERVER_HELLO;
  // With the version known, the wider collection above is narrowed. A key_share in a TLS 1.2
  // ServerHello, for instance, gets through the collection and is refused here.
  if (!tls_check_extension_contexts(s, context, eg.exts)) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_EXTENSION);
    return MSGPROC_ERROR;
  }
  // Clears the result of an earlier handshake on this connection, so only the steps below can mark
  // this one as resumed.
  s->hit = 0;

  if (tls13) {
    // Keys change after the ServerHello, so it must end its record (RFC 8446 section 5.1).
    if (rlayer_processed_read_pending(&s->rlayer)) {
      SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_NOT_ON_RECORD_BOUNDARY);
      return MSGPROC_ERROR;
    }
    // The PSK answer is parsed ahead of the other extensions because the checks below already need
    // s->hit and the final s->session.
    if (!tls_parse_one_extension(s, TLSEXT_IDX_psk, SSL_EXT_TLS1_3_SERVER_HELLO, eg.exts, nullptr,
                                 0))
      return MSGPROC_ERROR;
  } else {
    if (!resume_by_secret_cb(s, f)) return MSGPROC_ERROR;
    // An empty id never counts as resumption, even if the id of our own session is empty too.
    if (PACKET_remaining(&f.session_id) != 0 &&
        session_id_equal(f.session_id, s->session->session_id, s->session->session_id_length))
      s->hit = 1;
  }

  // Taken only now: a selected external PSK has put its own session in place of ours.
  SSL_SESSION* sess = s->session;

  if (s->hit) {
    // A session created under another application context must not be resumed here. Comparing the
    // lengths first keeps memcmp to equally long values.
    if (sess->sid_ctx_length != s->sid_ctx_length ||
        std::memcmp(sess->sid_ctx, s->sid_ctx, s->sid_ctx_length) != 0) {
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_ATTEMPT_TO_REUSE_SESSION_IN_DIFFERENT_CONTEXT);
      return MSGPROC_ERROR;
    }
  } else {
    // The offered session was not resumed, so a new one takes its place and this handshake does
    // not overwrite the old one. A session without an id is kept, together with any secret
    // resume_by_secret_cb has put in it.
    if (sess->session_id_length > 0) {
      ssl_count_stat(&s->session_ctx->stats.sess_miss);
      if (!ssl_get_new_session(s, 0)) return MSGPROC_ERROR;
      sess = s->session;
    }
    sess->ssl_version = s->version;
    // In TLS 1.3 the id is only the echo of ours.
    if (!tls13) {
      sess->session_id_length = static_cast<uint32_t>(PACKET_remaining(&f.session_id));
      std::memcpy(sess->session_id, PACKET_data(&f.session_id), sess->session_id_length);
    }
  }

  // Only a resumed session can fail this, as the other branch has just set the version. An example
  // is a TLS 1.2 session whose id comes back in a TLS 1.1 ServerHello.
  if (sess->ssl_version != s->version) {
    SSLfatal(s, TSRL_AD_PROTOCOL_VERSION, SSL_R_SSL_SESSION_VERSION_MISMATCH);
    return MSGPROC_ERROR;
  }
  s->s3.min_ver = s->version;
  s->s3.max_ver = s->version;

  if (!set_client_ciphersuite(s, f.cipher)) return MSGPROC_ERROR;
  if (!check_compression(s, f.compression)) return MSGPROC_ERROR;
  if (!tls_parse_extension_list(s, context, eg.exts, nullptr, 0, 1)) return MSGPROC_ERROR;

  if (tls13) {
    const ssl3_enc_method* enc = s->ssl.method->ssl3_enc;
    // The server's next message is already encrypted, so the read keys change at once, whatever is
    // decided about the write keys.
    if (!enc->setup_key_block(s) ||
        !enc->change_cipher_state(s, kSslCcsHandshake | kSslCcsClientRead)) {
      if (!tsrl_statem_in_error(s)) SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_CANNOT_CHANGE_CIPHER);
      return MSGPROC_ERROR;
    }
    // With early data or the middlebox option the write keys change with the second flight
    // (or with an alert raised before it).
    if (s->early_data_state != kSslEarlyDataNone ||
        (s->options & SSL_OP_ENABLE_MIDDLEBOX_COMPAT) != 0) {
      // Changing now would be too early: a compatibility ChangeCipherSpec must still go out in
      // plaintext, and the end of early data under the early keys. The flag records that the
      // change is still due.
      s->s3.hs_write_keys_owed = 1;
    } else if (!enc->change_cipher_state(s, kSslCcsHandshake | kSslCcsClientWrite)) {
      if (!tsrl_statem_in_error(s)) SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_CANNOT_CHANGE_CIPHER);
      return MSGPROC_ERROR;
    }
  }
  return MSGPROC_CONTINUE_READING;
}

}  // namespace

// The guard is declared out here so that it outlives every return path of process_server_hello.
TsrlMsgProcess tls_process_server_hello(SSL_CONNECTION* s, PACKET* pkt) {
  ExtGuard eg;
  return process_server_hello(s, pkt, eg);
}

// The message is nothing but an extension block, and the version is settled by now, so one context
// serves for both collecting and parsing.
TsrlMsgProcess tls_process_encrypted_extensions(SSL_CONNECTION* s, PACKET* pkt) {
  PACKET extensions;
  if (!PACKET_as_length_prefixed_2(pkt, &extensions)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  ExtGuard eg;
  if (!tls_collect_extensions(s, &extensions, SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS, &eg.exts,
                              &eg.len, 1) ||
      !tls_parse_extension_list(s, SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS, eg.exts, nullptr, 0, 1))
    return MSGPROC_ERROR;
  return MSGPROC_CONTINUE_READING;
}
