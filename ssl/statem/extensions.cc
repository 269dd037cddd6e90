// The extension framework: the built-in table, relevance and context rules, collecting a
// received block into records, parsing them in table order, and writing an outgoing block.
#include "ssl/statem/extensions.h"

#include <iterator>

#include "internal/mem.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_custom_ext.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "ssl/tls_extensions.inc"
#include "tessrel/err.h"
#include "tessrel/ssl_reasons.h"

namespace {

constexpr BUILTIN_EXTENSION kBuiltinExtensions[] = {TSRL_TLS_EXTENSION_ROWS};
TSRL_TLS_EXTENSION_INDEX_CHECKS
static_assert(std::size(kBuiltinExtensions) == TLSEXT_IDX_num_builtins);

// Messages whose extensions are requests; the others answer them.
constexpr unsigned kRequestContexts =
    SSL_EXT_CLIENT_HELLO | SSL_EXT_TLS1_3_CERTIFICATE_REQUEST | SSL_EXT_TLS1_3_NEW_SESSION_TICKET;

bool is_dtls(const SSL_CONNECTION* s) { return tsrl_ssl_method_is_dtls(s->ssl.method); }

// The extension may occur in this message on this kind of connection.
bool context_valid(const SSL_CONNECTION* s, unsigned extctx, unsigned thisctx) {
  if ((extctx & thisctx) == 0) return false;
  if (is_dtls(s)) return (extctx & SSL_EXT_TLS_ONLY) == 0;
  return (extctx & SSL_EXT_DTLS_ONLY) == 0;
}

// The custom extensions a message is looked up among: a server's for a ClientHello, a client's
// for a TLS 1.2 ServerHello, any for the TLS 1.3 messages.
ENDPOINT message_role(unsigned context) {
  if (context & SSL_EXT_CLIENT_HELLO) return ENDPOINT_SERVER;
  if (context & SSL_EXT_TLS1_2_SERVER_HELLO) return ENDPOINT_CLIENT;
  return ENDPOINT_BOTH;
}

// The record a received type goes to: false when the extension is known but not allowed here;
// a null record for a type neither table knows.
bool find_record(const SSL_CONNECTION* s, unsigned context, unsigned type, RAW_EXTENSION* raw,
                 RAW_EXTENSION** found) {
  *found = nullptr;
  for (size_t i = 0; i < TLSEXT_IDX_num_builtins; i++) {
    if (kBuiltinExtensions[i].type != type) continue;
    if (!context_valid(s, kBuiltinExtensions[i].context, context)) return false;
    *found = &raw[i];
    return true;
  }
  size_t idx = 0;
  const custom_ext_method* meth =
      custom_ext_find(&s->cert->custext, message_role(context), type, &idx);
  if (meth != nullptr) {
    if (!context_valid(s, meth->context, context)) return false;
    *found = &raw[TLSEXT_IDX_num_builtins + idx];
  }
  return true;
}

// A response may carry these unasked: the renegotiation binding, the cookie, SCTs, and the
// GOST compatibility extension of a TLS 1.2 ServerHello.
bool may_be_unsolicited(unsigned type, unsigned context) {
  if (type == TLSEXT_TYPE_cookie || type == TLSEXT_TYPE_renegotiate ||
      type == TLSEXT_TYPE_signed_certificate_timestamp)
    return true;
  return (context & SSL_EXT_TLS1_2_SERVER_HELLO) != 0 && type == TLSEXT_TYPE_cryptopro_bug;
}

// Raises internal_error unless the block is built for a certificate to be compressed.
int block_failure(SSL_CONNECTION* s, unsigned context, int reason) {
  if ((context & SSL_EXT_TLS1_3_CERTIFICATE_COMPRESSION) == 0)
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, reason);
  return 0;
}

}  // namespace

const BUILTIN_EXTENSION* tls_builtin_extensions() { return kBuiltinExtensions; }

unsigned tls_extension_type_at(size_t idx) {
  return idx < TLSEXT_IDX_num_builtins ? kBuiltinExtensions[idx].type : 0x10001;
}

int tls_extension_relevant(const SSL_CONNECTION* s, unsigned extctx, unsigned thisctx) {
  const bool is13 =
      (thisctx & SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST) != 0 || tsrl_ssl_connection_is_tls13(s);
  if (is_dtls(s) && (extctx & SSL_EXT_TLS_IMPLEMENTATION_ONLY)) return 0;
  if (s->version == SSL3_VERSION && (extctx & SSL_EXT_SSL3_ALLOWED) == 0) return 0;
  if (is13 && (extctx & SSL_EXT_TLS1_2_AND_BELOW_ONLY)) return 0;
  if (!is13 && (extctx & SSL_EXT_TLS1_3_ONLY) && (thisctx & SSL_EXT_CLIENT_HELLO) == 0) return 0;
  if (s->server && !is13 && (extctx & SSL_EXT_TLS1_3_ONLY)) return 0;
  if (s->hit && (extctx & SSL_EXT_IGNORE_ON_RESUMPTION)) return 0;
  return 1;
}

int tls_extension_wanted(const SSL_CONNECTION* s, unsigned extctx, unsigned thisctx,
                         int max_version) {
  if ((extctx & thisctx) == 0 || !tls_extension_relevant(s, extctx, thisctx)) return 0;
  if ((extctx & SSL_EXT_TLS1_3_ONLY) && (thisctx & SSL_EXT_CLIENT_HELLO) &&
      (is_dtls(s) || max_version < TLS1_3_VERSION))
    return 0;
  return 1;
}

int tls_check_extension_contexts(SSL_CONNECTION* s, unsigned context, const RAW_EXTENSION* exts) {
  const custom_ext_methods* meths = &s->cert->custext;
  const size_t num = TLSEXT_IDX_num_builtins + meths->meths_count;
  for (size_t i = 0; i < num; i++) {
    if (!exts[i].present) continue;
    unsigned extctx = 0;
    if (i < TLSEXT_IDX_num_builtins) {
      extctx = kBuiltinExtensions[i].context;
    } else {
      const custom_ext_method* meth =
          custom_ext_find(meths, message_role(context), exts[i].type, nullptr);
      if (meth == nullptr) return 0;
      extctx = meth->context;
    }
    if (!context_valid(s, extctx, context)) return 0;
  }
  return 1;
}

int tls_collect_extensions(SSL_CONNECTION* s, PACKET* packet, unsigned context, RAW_EXTENSION** res,
                           size_t* len, int init) {
  custom_ext_methods* meths = &s->cert->custext;
  *res = nullptr;
  if (context & SSL_EXT_CLIENT_HELLO) custom_ext_init(meths);

  const size_t num = TLSEXT_IDX_num_builtins + meths->meths_count;
  tsrl::Owned<RAW_EXTENSION> raw(
      static_cast<RAW_EXTENSION*>(TSRL_zalloc(num * sizeof(RAW_EXTENSION))));
  if (raw == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return 0;
  }

  PACKET block = *packet;
  size_t accepted = 0;
  while (PACKET_remaining(&block) > 0) {
    unsigned type = 0;
    PACKET body;
    if (!PACKET_get_net_2(&block, &type) || !PACKET_get_length_prefixed_2(&block, &body)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
      return 0;
    }
    RAW_EXTENSION* rec = nullptr;
    // A known extension out of its context, a repeated one, or pre_shared_key not last in a
    // ClientHello (its binders must cover everything before it).
    if (!find_record(s, context, type, raw.get(), &rec) || (rec != nullptr && rec->present) ||
        (type == TLSEXT_TYPE_psk && (context & SSL_EXT_CLIENT_HELLO) &&
         PACKET_remaining(&block) != 0)) {
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_EXTENSION);
      return 0;
    }
    const size_t idx = rec != nullptr ? static_cast<size_t>(rec - raw.get()) : num;
    if (idx < TLSEXT_IDX_num_builtins && (context & kRequestContexts) == 0 &&
        !may_be_unsolicited(type, context) &&
        (s->ext.ext_request_flags[idx] & EXT_REQUESTED) == 0) {
      SSLfatal(s, kTlsAdUnsupportedExtension, SSL_R_UNSOLICITED_EXTENSION);
      return 0;
    }
    if (rec == nullptr) continue;  // unknown: ignored
    rec->body = body;
    rec->present = 1;
    rec->type = type;
    rec->arrival_index = accepted++;
    if (s->ext.debug_cb != nullptr)
      s->ext.debug_cb(tsrl_ssl_of(s), !s->server, static_cast<int>(type), PACKET_data(&body),
                      static_cast<int>(PACKET_remaining(&body)), s->ext.debug_arg);
  }

  if (init) {
    // Every relevant row is reset, received or not, so that nothing of an earlier handshake on
    // this connection survives.
    for (const BUILTIN_EXTENSION& e : kBuiltinExtensions) {
      if (e.init == nullptr || (e.context & context) == 0 ||
          !tls_extension_relevant(s, e.context, context))
        continue;
      if (!e.init(s, context)) return 0;
    }
  }
  *res = raw.release();
  if (len != nullptr) *len = num;
  return 1;
}

int tls_parse_one_extension(SSL_CONNECTION* s, size_t idx, unsigned context, RAW_EXTENSION* exts,
                            X509* x, size_t chainidx) {
  RAW_EXTENSION* cur = &exts[idx];
  if (!cur->present || cur->parsed) return 1;
  cur->parsed = 1;
  if (idx < TLSEXT_IDX_num_builtins) {
    const BUILTIN_EXTENSION& e = kBuiltinExtensions[idx];
    if (!tls_extension_relevant(s, e.context, context)) return 1;
    tls_ext_parse_f parser = s->server ? e.parse_ctos : e.parse_stoc;
    if (parser != nullptr) return parser(s, &cur->body, context, x, chainidx);
  }
  // No built-in parser on this side: an application's extension of that type may take it.
  return custom_ext_parse(s, context, cur->type, PACKET_data(&cur->body),
                          PACKET_remaining(&cur->body), x, chainidx);
}

int tls_parse_extension_list(SSL_CONNECTION* s, unsigned context, RAW_EXTENSION* exts, X509* x,
                             size_t chainidx, int fin) {
  const size_t num = TLSEXT_IDX_num_builtins + s->cert->custext.meths_count;
  for (size_t i = 0; i < num; i++)
    if (!tls_parse_one_extension(s, i, context, exts, x, chainidx)) return 0;
  if (!fin) return 1;
  for (size_t i = 0; i < TLSEXT_IDX_num_builtins; i++) {
    const BUILTIN_EXTENSION& e = kBuiltinExtensions[i];
    if (e.final == nullptr || (e.context & context) == 0) continue;
    if (!e.final(s, context, exts[i].present)) return 0;
  }
  return 1;
}

int tls_construct_extensions(SSL_CONNECTION* s, WPACKET* pkt, unsigned context, X509* x,
                             size_t chainidx) {
  if (!WPACKET_start_sub_packet_len(pkt, 2) ||
      ((context & (SSL_EXT_CLIENT_HELLO | SSL_EXT_TLS1_2_SERVER_HELLO)) != 0 &&
       !WPACKET_set_flags(pkt, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH)))
    return block_failure(s, context, ERR_R_INTERNAL_ERROR);

  int min_version = 0;
  int max_version = 0;
  if (context & SSL_EXT_CLIENT_HELLO) {
    const int reason = ssl_get_min_max_version(s, &min_version, &max_version, nullptr);
    if (reason != 0) return block_failure(s, context, reason);
    custom_ext_init(&s->cert->custext);
  }
  if (!custom_ext_add(s, context, pkt, x, chainidx, max_version)) return 0;

  for (size_t i = 0; i < TLSEXT_IDX_num_builtins; i++) {
    const BUILTIN_EXTENSION& e = kBuiltinExtensions[i];
    if (!tls_extension_wanted(s, e.context, context, max_version)) continue;
    tls_ext_construct_f construct = s->server ? e.construct_stoc : e.construct_ctos;
    if (construct == nullptr) continue;
    const int ret = construct(s, pkt, context, x, chainidx);
    if (ret == EXT_FAIL) return 0;
    if (ret == EXT_SENT && (context & kRequestContexts) != 0)
      s->ext.ext_request_flags[i] |= EXT_REQUESTED;
  }

  if (!WPACKET_close(pkt)) return block_failure(s, context, ERR_R_INTERNAL_ERROR);
  return 1;
}
