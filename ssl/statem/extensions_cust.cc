// Application-defined extensions in the handshake: writing them into an outgoing block before
// the built-in ones, and handing received ones to the application's parser.
#include "internal/packet.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_custom_ext.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "tessrel/ssl_reasons.h"

namespace {

// Answers: a message in these contexts carries only the extensions the peer sent.
constexpr unsigned kAnswerContexts = SSL_EXT_TLS1_2_SERVER_HELLO | SSL_EXT_TLS1_3_SERVER_HELLO |
                                     SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS |
                                     SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST |
                                     SSL_EXT_TLS1_3_CERTIFICATE | SSL_EXT_TLS1_3_RAW_PUBLIC_KEY;
// Answers to this side's own request: the extension must have been sent first.
constexpr unsigned kSolicitedContexts =
    SSL_EXT_TLS1_2_SERVER_HELLO | SSL_EXT_TLS1_3_SERVER_HELLO | SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS;
// Requests: the peer's extension is remembered so that the answer may carry ours.
constexpr unsigned kRequestContexts = SSL_EXT_CLIENT_HELLO | SSL_EXT_TLS1_3_CERTIFICATE_REQUEST;

int add_failure(SSL_CONNECTION* s, unsigned context, int alert, int reason) {
  if ((context & SSL_EXT_TLS1_3_CERTIFICATE_COMPRESSION) == 0) SSLfatal(s, alert, reason);
  return 0;
}

}  // namespace

int custom_ext_add(SSL_CONNECTION* s, unsigned context, WPACKET* pkt, X509* x, size_t chainidx,
                   int maxversion) {
  custom_ext_methods* exts = &s->cert->custext;
  // A stateless server rebuilds its HelloRetryRequest from the cookie for the transcript, and
  // that copy cannot hold the application's extensions: leave them out of both.
  if ((context & SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST) && s->server &&
      (s->s3.flags & kTls1FlagsStateless))
    return 1;
  for (size_t i = 0; i < exts->meths_count; i++) {
    custom_ext_method* meth = &exts->meths[i];
    if (!tls_extension_wanted(s, meth->context, context, maxversion)) continue;
    if ((context & kAnswerContexts) && (meth->ext_flags & kCustomExtReceived) == 0) continue;
    if ((context & SSL_EXT_CLIENT_HELLO) == 0 && meth->add_cb == nullptr) continue;

    const unsigned char* out = nullptr;
    size_t outlen = 0;
    if (meth->add_cb != nullptr) {
      // An add callback that fails without naming an alert sends internal_error.
      int al = TSRL_AD_INTERNAL_ERROR;
      const int cb = meth->add_cb(tsrl_ssl_of(s), meth->ext_type, context, &out, &outlen, x,
                                  chainidx, &al, meth->add_arg);
      if (cb < 0) return add_failure(s, context, al, SSL_R_CALLBACK_FAILED);
      if (cb == 0) continue;
    }
    const bool written = WPACKET_put_bytes(pkt, meth->ext_type, 2) &&
                         WPACKET_start_sub_packet_len(pkt, 2) &&
                         (outlen == 0 || WPACKET_memcpy(pkt, out, outlen)) && WPACKET_close(pkt);
    // One extension of a type per ClientHello.
    const bool repeated =
        (context & SSL_EXT_CLIENT_HELLO) != 0 && (meth->ext_flags & kCustomExtSent) != 0;
    if (!written || repeated) {
      if (meth->free_cb != nullptr)
        meth->free_cb(tsrl_ssl_of(s), meth->ext_type, context, out, meth->add_arg);
      return add_failure(s, context, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    }
    if (context & SSL_EXT_CLIENT_HELLO) meth->ext_flags |= kCustomExtSent;
    if (meth->free_cb != nullptr)
      meth->free_cb(tsrl_ssl_of(s), meth->ext_type, context, out, meth->add_arg);
  }
  return 1;
}

int custom_ext_parse(SSL_CONNECTION* s, unsigned context, unsigned ext_type,
                     const unsigned char* ext_data, size_t ext_size, X509* x, size_t chainidx) {
  custom_ext_methods* exts = &s->cert->custext;
  ENDPOINT role = ENDPOINT_BOTH;
  if (context & (SSL_EXT_CLIENT_HELLO | SSL_EXT_TLS1_2_SERVER_HELLO))
    role = s->server ? ENDPOINT_SERVER : ENDPOINT_CLIENT;
  custom_ext_method* meth = custom_ext_find(exts, role, ext_type, nullptr);
  if (meth == nullptr) return 1;
  if (!tls_extension_relevant(s, meth->context, context)) return 1;
  if ((context & kSolicitedContexts) && (meth->ext_flags & kCustomExtSent) == 0) {
    SSLfatal(s, kTlsAdUnsupportedExtension, SSL_R_BAD_EXTENSION);
    return 0;
  }
  if (context & kRequestContexts) meth->ext_flags |= kCustomExtReceived;
  if (meth->parse_cb == nullptr) return 1;
  int al = 0;
  if (meth->parse_cb(tsrl_ssl_of(s), ext_type, context, ext_data, ext_size, x, chainidx, &al,
                     meth->parse_arg) <= 0) {
    SSLfatal(s, al, SSL_R_BAD_EXTENSION);
    return 0;
  }
  return 1;
}
