// Certificate lists both sides send and read: an X.509 chain (built from the chain store when
// the slot has no chain of its own), a raw public key (RFC 7250), and the list of CA names.
#include <cstring>

#include "internal/runtime.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace {

// Bit of s->mode. When it is set, add_cert_chain consults no store, so a leaf without a chain or
// extra certificates goes out alone.
constexpr uint32_t kModeNoAutoChain = 0x8;
// Bit of s->options. When it is set, construct_ca_names still writes the 2-byte list length, but
// as zero, so the field keeps its place in the message.
constexpr uint64_t kOpDisableCaNames = 0x200;

void free_name(void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); }

// The stack hands over pointers to its elements, and the elements are themselves X509_NAME
// pointers, hence the extra dereference before comparing.
int ca_dn_cmp(const void* a, const void* b) {
  return X509_NAME_cmp(*static_cast<const X509_NAME* const*>(a),
                       *static_cast<const X509_NAME* const*>(b));
}

// Writes the leaf and the chain behind it, after the security checks of the whole chain.
int add_cert_chain(SSL_CONNECTION* s, WPACKET* pkt, CERT_PKEY* cpk) {
  // Having no certificate is not an error here: nothing is written, and ssl3_output_cert_chain
  // then closes an empty list, the three bytes 00 00 00.
  if (cpk == nullptr || cpk->x509 == nullptr) return 1;
  X509* x = cpk->x509;
  SSL_CTX* ctx = s->ssl.ctx;
  // A chain set on the slot takes precedence over the context-wide extra certificates; the two are
  // never merged.
  TESSREL_STACK* extra = cpk->chain != nullptr ? cpk->chain : ctx->extra_certs;
  X509_STORE* chain_store = nullptr;
  // A store is used only when no explicit chain exists, and the connection's own chain store goes
  // before the context's general one.
  if ((s->mode & kModeNoAutoChain) == 0 && TESSREL_sk_num(extra) <= 0)
    chain_store = s->cert->chain_store != nullptr ? s->cert->chain_store : ctx->cert_store;

  if (chain_store != nullptr) {
    X509_STORE_CTX* xs_ctx = X509_STORE_CTX_new_ex(ctx->libctx, ctx->propq);
    const auto free_ctx = tsrl::scope_exit([&] { X509_STORE_CTX_free(xs_ctx); });
    if (xs_ctx == nullptr || !X509_STORE_CTX_init(xs_ctx, chain_store, x, nullptr)) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_X509_LIB);
      return 0;
    }
    // Only the chain is wanted: whether it verifies is the peer's business.
    (void)X509_verify_cert(xs_ctx);
    // A failed verification leaves entries on the error queue. They are dropped so that a later
    // look at the queue does not take them for a failure of this handshake.
    ERR_clear_error();
    // The chain is borrowed from xs_ctx and dies with it at scope exit, so all certificates are
    // written inside this block.
    TESSREL_STACK* chain = X509_STORE_CTX_get0_chain(xs_ctx);
    // A built chain already starts with the leaf, so no separate leaf is passed and the loop index
    // is the position on the wire. The path for explicit chains passes x by itself instead.
    const int rv = ssl_security_check_chain(s, chain, nullptr, 0);
    if (rv != 1) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, rv);
      return 0;
    }
    for (int i = 0; i < TESSREL_sk_num(chain); ++i) {
      if (!ssl_add_cert_to_wpacket(s, pkt, static_cast<X509*>(TESSREL_sk_value(chain, i)), i))
        return 0;
    }
    return 1;
  }
  // The check covers leaf and extras together before the first byte of either is written.
  const int rv = ssl_security_check_chain(s, extra, x, 0);
  if (rv != 1) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, rv);
    return 0;
  }
  if (!ssl_add_cert_to_wpacket(s, pkt, x, 0)) return 0;
  for (int i = 0; i < TESSREL_sk_num(extra); ++i) {
    // The leaf took position 0, so extra certificate 0 is written as position 1, extra certificate
    // 1 as position 2, and so on.
    if (!ssl_add_cert_to_wpacket(s, pkt, static_cast<X509*>(TESSREL_sk_value(extra, i)), i + 1))
      return 0;
  }
  return 1;
}

}  // namespace

// Appends one certificate as a 3-byte length and its DER form, followed in TLS 1.3 by its own
// extension block. The argument chain is the position in the list, 0 for the leaf, and is handed
// on to the extension constructors. A return of 0 means the fatal error has been raised.
int ssl_add_cert_to_wpacket(SSL_CONNECTION* s, WPACKET* pkt, X509* x, int chain) {
  const int len = i2d_X509(x, nullptr);
  if (len < 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_BUF_LIB);
    return 0;
  }
  unsigned char* outbytes = nullptr;
  // The first i2d_X509 call only measured. This one fills the reserved bytes and must produce the
  // same length, or the prefix would not match the content. It also moves outbytes past the end,
  // so the pointer is of no use afterwards.
  if (!WPACKET_sub_allocate_bytes(pkt, static_cast<size_t>(len), &outbytes, 3) ||
      i2d_X509(x, &outbytes) != len) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (tsrl_ssl_connection_is_tls13(s) &&
      !tls_construct_extensions(s, pkt, SSL_EXT_TLS1_3_CERTIFICATE, x, static_cast<size_t>(chain)))
    return 0;  // fatal error raised
  return 1;
}

// Wraps what add_cert_chain writes in the 3-byte list length, which WPACKET_close fills in at the
// end. The TLS 1.3 request context that stands before the list is not written here.
int ssl3_output_cert_chain(SSL_CONNECTION* s, WPACKET* pkt, CERT_PKEY* cpk) {
  if (!WPACKET_start_sub_packet_len(pkt, 3)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (!add_cert_chain(s, pkt, cpk)) return 0;
  if (!WPACKET_close(pkt)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// The key comes from the slot's certificate if there is one, otherwise from its private key
// object, of which i2d_PUBKEY encodes only the public half.
int tls_output_rpk(SSL_CONNECTION* s, WPACKET* pkt, CERT_PKEY* cpk) {
  EVP_PKEY* pkey = nullptr;
  if (cpk != nullptr && cpk->x509 != nullptr) {
    // A borrowed reference that belongs to the certificate, so it is not freed in this function.
    pkey = X509_get0_pubkey(cpk->x509);
    if (pkey == nullptr) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return 0;
    }
  } else if (cpk != nullptr) {
    pkey = cpk->privatekey;
  }
  if (pkey == nullptr) {
    // A client without a key answers a request with an empty list.
    if (s->server) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    if (!WPACKET_put_bytes(pkt, 0u, 3)) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    return 1;
  }
  const int len = i2d_PUBKEY(pkey, nullptr);
  if (len <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  unsigned char* out = nullptr;
  // TLS 1.3 puts the key in a list entry with extensions; older versions send one length and the
  // key. For a 91-byte P-256 key the old form is 00 00 5b and the key. With an empty extension
  // block the new form starts 00 00 60, since 3 + 91 + 2 = 96, then 00 00 5b and the key.
  if ((tls13 && !WPACKET_start_sub_packet_len(pkt, 3)) ||
      !WPACKET_sub_allocate_bytes(pkt, static_cast<size_t>(len), &out, 3) ||
      i2d_PUBKEY(pkey, &out) != len) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (tls13) {
    if (!tls_construct_extensions(s, pkt, SSL_EXT_TLS1_3_RAW_PUBLIC_KEY, nullptr, 0))
      return 0;  // fatal error raised
    if (!WPACKET_close(pkt)) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return 0;
    }
  }
  return 1;
}

int tls_process_rpk(SSL_CONNECTION* s, PACKET* pkt, EVP_PKEY** peer_rpk) {
  *peer_rpk = nullptr;
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  if (tls13) {
    PACKET context;
    if (!PACKET_get_length_prefixed_1(pkt, &context)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_INVALID_CONTEXT);
      return 0;
    }
    bool ok;
    // An answer to a post-handshake request must echo the context the server chose for it; in the
    // main handshake the context has to be empty.
    if (s->server && s->pha_context != nullptr)
      ok = PACKET_equal(&context, s->pha_context, s->pha_context_len) != 0;
    else
      ok = PACKET_remaining(&context) == 0;
    if (!ok) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_INVALID_CONTEXT);
      return 0;
    }
  }
  size_t list_len = 0;
  // The list has to fill the rest of the message exactly, which rules out trailing bytes for the
  // older form.
  if (!PACKET_get_net_3_len(pkt, &list_len) || PACKET_remaining(pkt) != list_len) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return 0;
  }
  if (list_len == 0) {
    // TLS 1.3 says "no key" with an empty list (RFC 8446 4.4.2). RFC 7250's older form has no
    // empty key: a server must send one, and a client that has none sends no Certificate.
    if (tls13) return 1;
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_EMPTY_RAW_PUBLIC_KEY);
    return 0;
  }
  // Before TLS 1.3 the list length is the key length itself; TLS 1.3 has a second length inside
  // the list.
  size_t key_len = list_len;
  if (tls13) {
    if (!PACKET_get_net_3_len(pkt, &key_len)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
      return 0;
    }
    if (key_len == 0) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_EMPTY_RAW_PUBLIC_KEY);
      return 0;
    }
  }
  const unsigned char* spki = nullptr;
  if (!PACKET_get_bytes(pkt, &spki, key_len)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return 0;
  }
  const unsigned char* p = spki;
  SSL_CTX* ctx = s->ssl.ctx;
  EVP_PKEY* pkey = d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(key_len), ctx->libctx, ctx->propq);
  // Captures pkey by reference, so the key is freed on each error return below, until ownership
  // passes to the caller and pkey is set to null.
  const auto free_key = tsrl::scope_exit([&] { EVP_PKEY_free(pkey); });
  // d2i_PUBKEY_ex moves p past what it parsed. If p stops short of the end, the declared length
  // held extra bytes after the key, and the message is refused.
  if (pkey == nullptr || p != spki + key_len) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return 0;
  }
  if (EVP_PKEY_missing_parameters(pkey)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_UNABLE_TO_FIND_PUBLIC_KEY_PARAMETERS);
    return 0;
  }
  if (tls13) {
    PACKET extensions;
    // The extension block must use up everything that is left, so a second list entry after the
    // first is rejected here.
    if (!PACKET_as_length_prefixed_2(pkt, &extensions)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
      return 0;
    }
    RAW_EXTENSION* rawexts = nullptr;
    const auto free_exts = tsrl::scope_exit([&] { TSRL_free(rawexts); });
    if (!tls_collect_extensions(s, &extensions, SSL_EXT_TLS1_3_RAW_PUBLIC_KEY, &rawexts, nullptr,
                                1) ||
        !tls_parse_extension_list(s, SSL_EXT_TLS1_3_RAW_PUBLIC_KEY, rawexts, nullptr, 0, 1))
      return 0;  // fatal error raised
  }
  *peer_rpk = pkey;
  pkey = nullptr;
  return 1;
}

// A server prefers its list of client CA names and falls back to the general list when that one is
// null or empty. The result is borrowed.
const TESSREL_STACK* get_ca_names(SSL_CONNECTION* s) {
  if (s->server) {
    const TESSREL_STACK* ca = SSL_get_client_ca_names(&s->ssl);
    if (ca != nullptr && TESSREL_sk_num(ca) > 0) return ca;
  }
  return SSL_get0_ca_names(&s->ssl);
}

int construct_ca_names(SSL_CONNECTION* s, const TESSREL_STACK* ca_sk, WPACKET* pkt) {
  if (!WPACKET_start_sub_packet_len(pkt, 2)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (ca_sk != nullptr && (s->options & kOpDisableCaNames) == 0) {
    for (int i = 0; i < TESSREL_sk_num(ca_sk); ++i) {
      const auto* name = static_cast<const X509_NAME*>(TESSREL_sk_value(ca_sk, i));
      // A null entry gives -1 and so fails the whole message; it is not skipped.
      const int namelen = name == nullptr ? -1 : i2d_X509_NAME(name, nullptr);
      unsigned char* namebytes = nullptr;
      if (namelen < 0 ||
          !WPACKET_sub_allocate_bytes(pkt, static_cast<size_t>(namelen), &namebytes, 2) ||
          i2d_X509_NAME(name, &namebytes) != namelen) {
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
        return 0;
      }
    }
  }
  if (!WPACKET_close(pkt)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// Reads the names into a fresh list and swaps it in only after the whole block has parsed, so a
// malformed message leaves the previous peer_ca_names untouched. An empty block gives an empty
// list, not an error.
int parse_ca_names(SSL_CONNECTION* s, PACKET* pkt) {
  TESSREL_STACK* ca_sk = TESSREL_sk_new(ca_dn_cmp);
  if (ca_sk == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return 0;
  }
  const auto free_list = tsrl::scope_exit([&] { TESSREL_sk_pop_free(ca_sk, free_name); });
  PACKET cadns;
  if (!PACKET_get_length_prefixed_2(pkt, &cadns)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return 0;
  }
  while (PACKET_remaining(&cadns) != 0) {
    unsigned name_len = 0;
    const unsigned char* namebytes = nullptr;
    if (!PACKET_get_net_2(&cadns, &name_len) || !PACKET_get_bytes(&cadns, &namebytes, name_len)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
      return 0;
    }
    const unsigned char* p = namebytes;
    X509_NAME* xn = d2i_X509_NAME(nullptr, &p, static_cast<long>(name_len));
    if (xn == nullptr) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, ERR_R_ASN1_LIB);
      return 0;
    }
    // The encoded name must fill its 2-byte length exactly, with nothing after it.
    if (p != namebytes + name_len) {
      X509_NAME_free(xn);
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_CA_DN_LENGTH_MISMATCH);
      return 0;
    }
    // A failed push does not take the name, so it has to be freed here; after a successful one,
    // free_list covers it.
    if (TESSREL_sk_push(ca_sk, xn) <= 0) {
      X509_NAME_free(xn);
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
      return 0;
    }
  }
  // The list from an earlier message is released before it is replaced. Setting ca_sk to null then
  // keeps free_list from freeing the list the connection now owns.
  TESSREL_sk_pop_free(s->s3.peer_ca_names, free_name);
  s->s3.peer_ca_names = ca_sk;
  ca_sk = nullptr;
  return 1;
}
