// What a server's application may read of the ClientHello while it is held (during the
// ClientHello callback), and the request for a client certificate after a TLS 1.3 handshake.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/same_function.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"

namespace {

// Gives an application read access to the parsed ClientHello that the connection holds, and lets a
// TLS 1.3 server queue a later certificate request. The readers start at held_hello, which yields
// null when the handle has no connection behind it or no hello is held; they then return 0. The
// get0 readers hand out pointers into the held hello, which must not be used once it is gone,
// while get1 allocates an array that the caller frees. The certificate request itself only moves
// ext.pha_state and puts the handshake back in init.
const PARSED_CLIENT_HELLO* held_hello(const SSL* ssl) {
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  return s == nullptr ? nullptr : s->clienthello;
}

size_t present_count(const PARSED_CLIENT_HELLO* ch) {
  size_t count = 0;
  for (size_t i = 0; i < ch->collected_count; ++i)
    if (ch->collected[i].present) ++count;
  return count;
}

}  // namespace

extern "C" {

int SSL_client_hello_isv2(SSL* s) {
  const PARSED_CLIENT_HELLO* ch = held_hello(s);
  return ch == nullptr ? 0 : ch->is_v2;
}

unsigned int SSL_client_hello_get0_legacy_version(SSL* s) {
  const PARSED_CLIENT_HELLO* ch = held_hello(s);
  return ch == nullptr ? 0 : ch->legacy_version;
}

size_t SSL_client_hello_get0_random(SSL* s, const unsigned char** out) {
  const PARSED_CLIENT_HELLO* ch = held_hello(s);
  if (ch == nullptr) return 0;
  if (out != nullptr) *out = ch->random;
  // The size of the whole array, so 0 can only mean that no hello is held.
  return sizeof(ch->random);
}

size_t SSL_client_hello_get0_session_id(SSL* s, const unsigned char** out) {
  const PARSED_CLIENT_HELLO* ch = held_hello(s);
  if (ch == nullptr) return 0;
  if (out != nullptr) *out = ch->session_id;
  return ch->session_id_len;
}

size_t SSL_client_hello_get0_ciphers(SSL* s, const unsigned char** out) {
  const PARSED_CLIENT_HELLO* ch = held_hello(s);
  if (ch == nullptr) return 0;
  if (out != nullptr) *out = PACKET_data(&ch->cipher_suites);
  // A length in bytes, not a number of suites.
  return PACKET_remaining(&ch->cipher_suites);
}

size_t SSL_client_hello_get0_compression_methods(SSL* s, const unsigned char** out) {
  const PARSED_CLIENT_HELLO* ch = held_hello(s);
  if (ch == nullptr) return 0;
  if (out != nullptr) *out = ch->compressions;
  return ch->compressions_len;
}

int SSL_client_hello_get1_extensions_present(SSL* s, int** out, size_t* outlen) {
  const PARSED_CLIENT_HELLO* ch = held_hello(s);
  if (ch == nullptr || out == nullptr || outlen == nullptr) return 0;
  const size_t n = present_count(ch);
  if (n == 0) {
    *out = nullptr;
    *outlen = 0;
    // Success with a null array: the hello has no extensions and there is nothing to free.
    return 1;
  }
  auto* present = static_cast<int*>(TSRL_malloc(sizeof(int) * n));
  if (present == nullptr) return 0;
  for (size_t i = 0; i < ch->collected_count; ++i) {
    const RAW_EXTENSION& ext = ch->collected[i];
    if (!ext.present) continue;
    // n slots were allocated, so an index of n or more would write past the array.
    if (ext.arrival_index >= n) {
      TSRL_free(present);
      return 0;
    }
    // Rows of collected need not be in wire order; the index restores it. Types 43 and 10 with
    // indexes 1 and 0 come out as 10, 43.
    present[ext.arrival_index] = static_cast<int>(ext.type);
  }
  *out = present;
  *outlen = n;
  return 1;
}

int SSL_client_hello_get_extension_order(SSL* s, uint16_t* exts, size_t* num_exts) {
  const PARSED_CLIENT_HELLO* ch = held_hello(s);
  if (ch == nullptr || num_exts == nullptr) return 0;
  const size_t n = present_count(ch);
  if (n == 0) {
    *num_exts = 0;
    return 1;
  }
  // A null exts asks only for the count, so a caller can size its array and call again.
  if (exts == nullptr) {
    *num_exts = n;
    return 1;
  }
  // On entry *num_exts is the room in exts, on success the number written. Room for 4 with 5
  // extensions present fails and leaves the 4 in place.
  if (*num_exts < n) return 0;
  for (size_t i = 0; i < ch->collected_count; ++i) {
    const RAW_EXTENSION& ext = ch->collected[i];
    if (!ext.present) continue;
    if (ext.arrival_index >= n) return 0;
    exts[ext.arrival_index] = static_cast<uint16_t>(ext.type);
  }
  *num_exts = n;
  return 1;
}

int SSL_client_hello_get0_ext(SSL* s, unsigned int type, const unsigned char** out,
                              size_t* outlen) {
  const PARSED_CLIENT_HELLO* ch = held_hello(s);
  if (ch == nullptr) return 0;
  for (size_t i = 0; i < ch->collected_count; ++i) {
    const RAW_EXTENSION& ext = ch->collected[i];
    if (!ext.present || ext.type != type) continue;
    if (out != nullptr) *out = PACKET_data(&ext.body);
    if (outlen != nullptr) *outlen = PACKET_remaining(&ext.body);
    // An extension with an empty body also ends here, with length 0, so the result tells presence
    // and the length does not.
    return 1;
  }
  return 0;
}

int SSL_client_hello_get_extension(SSL*, unsigned int, const unsigned char**, size_t*)
    TSRL_SAME_FUNCTION_AS(SSL_client_hello_get0_ext);

int SSL_verify_client_post_handshake(SSL* ssl) {
  if (tsrl_ssl_is_quic_object(ssl)) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_WRONG_SSL_VERSION);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  if (!tsrl_ssl_connection_is_tls13(s)) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_WRONG_SSL_VERSION);
  if (!s->server) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_NOT_SERVER);
  // A request of ours that waits for the next I/O call is what keeps the connection in init:
  // a second call is told so.
  if (!SSL_is_init_finished(ssl) && s->ext.pha_state != kPhaRequestPending)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_STILL_IN_INIT);
  // Only kPhaExtReceived goes on to make a request; the other states return an error and leave the
  // state as it was.
  switch (s->ext.pha_state) {
    case kPhaNone:
      return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_EXTENSION_NOT_RECEIVED);
    case kPhaRequestPending:
      return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_REQUEST_PENDING);
    case kPhaRequested:
      return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_REQUEST_SENT);
    case kPhaExtReceived:
      break;
    default:
      return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  }
  // Set before the check below and put back when that refuses, so a later call can try again from
  // kPhaExtReceived instead of failing with SSL_R_REQUEST_PENDING.
  s->ext.pha_state = kPhaRequestPending;
  if (!should_request_client_certificate(s)) {
    s->ext.pha_state = kPhaExtReceived;
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_INVALID_CONFIG);
  }
  // The next I/O call writes the request.
  tsrl_statem_set_in_init(s, 1);
  return 1;
}

}  // extern "C"
