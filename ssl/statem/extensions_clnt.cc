// The client side of the built-in extensions: what a ClientHello offers (in table order) and
// the checks and effects of the server's answers.
#include <cstring>
#include <memory>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/timer.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_custom_ext.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/ocsp.h"
#include "tessrel/ssl_reasons.h"
#include "tessrel/x509.h"

namespace {

// Raises the internal-error alert and hands back EXT_FAIL, so a constructor can leave with one
// return after a chain of writes. Where a helper has already raised its own alert, as
// version_range does, the caller returns EXT_FAIL directly instead.
int construct_failure(SSL_CONNECTION* s) {
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return EXT_FAIL;
}

unsigned type_of(TlsExtIdx idx) { return tls_extension_type_at(idx); }

// An extension with an empty body.
int construct_empty(SSL_CONNECTION* s, WPACKET* pkt, TlsExtIdx idx) {
  // Four bytes in total, the type and a zero length: extended_master_secret, type 23, goes out as
  // 00 17 00 00.
  if (!WPACKET_put_bytes(pkt, type_of(idx), 2) || !WPACKET_put_bytes(pkt, 0, 2))
    return construct_failure(s);
  return EXT_SENT;
}

// DTLS version numbers lie above the TLS ones and fall as the protocol gets newer (DTLS 1.0 is
// 0xfeff, DTLS 1.2 is 0xfefd, TLS 1.3 is 0x0304), so max_version < TLS1_3_VERSION is false for
// DTLS and some callers test the method first.
bool is_dtls(const SSL_CONNECTION* s) { return tsrl_ssl_method_is_dtls(s->ssl.method); }

// One missing Finished value is enough to count as the first handshake. The NPN and ALPN
// constructors use this to keep protocol negotiation out of a renegotiation.
bool first_handshake(const SSL_CONNECTION* s) {
  return s->s3.finish_md_len == 0 || s->s3.peer_finish_md_len == 0;
}

// The version range this client may offer; a failure is raised with its reason.
bool version_range(SSL_CONNECTION* s, int* min_version, int* max_version) {
  // Zero means success and another value is itself the reason code, so it goes straight into the
  // alert. A caller that sees false must not raise a second one.
  const int reason = ssl_get_min_max_version(s, min_version, max_version, nullptr);
  if (reason != 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, reason);
    return false;
  }
  return true;
}

// The handshake digest of a suite.
const EVP_MD* cipher_md(SSL_CONNECTION* s, const SSL_CIPHER* c) {
  // A missing suite and a missing digest both come back as null, so callers need a single test.
  return c != nullptr ? ssl_md(s->ssl.ctx, static_cast<int>(c->algorithm2)) : nullptr;
}

// A protocol name occurs in a list of 1-byte-prefixed names; a malformed list ends the walk.
bool alpn_list_contains(const unsigned char* list, size_t list_len, const unsigned char* name,
                        size_t name_len) {
  // PACKET_equal compares length as well as bytes, so "h2" does not match an entry "h2c". An empty
  // list gives false.
  PACKET pkt;
  if (!PACKET_buf_init(&pkt, list, list_len)) return false;
  PACKET entry;
  while (PACKET_remaining(&pkt) > 0 && PACKET_get_length_prefixed_1(&pkt, &entry))
    if (PACKET_equal(&entry, name, name_len)) return true;
  return false;
}

}  // namespace

// Tells whether the offer involves elliptic curves: it needs both a suite that can use a group and
// one configured group that is valid in the version range and permitted by the security level. The
// 1 passed to tls_group_valid_for is 0 in the supported_groups constructor, so the two may judge
// the same group differently.
int client_offers_ecc(SSL_CONNECTION* s, int min_version, int max_version) {
  if (s->version == SSL3_VERSION) return 0;
  // A TLS range that starts at 1.3 needs no look at the suites, since the key exchange there is
  // independent of the suite. The DTLS test is needed because DTLS numbers would pass the
  // comparison too.
  bool ecc_suite = min_version >= TLS1_3_VERSION && !is_dtls(s);
  TESSREL_STACK* ciphers = SSL_get_ciphers(tsrl_ssl_of(s));
  // The loop stops at the first suite that qualifies, whether by ephemeral ECDH, by ECDSA
  // authentication or by belonging to TLS 1.3.
  for (int i = 0; !ecc_suite && ciphers != nullptr && i < TESSREL_sk_num(ciphers); i++) {
    const auto* c = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(ciphers, i));
    ecc_suite = (c->algorithm_mkey & (SSL_kECDHE | SSL_kECDHEPSK)) != 0 ||
                (c->algorithm_auth & SSL_aECDSA) != 0 || c->min_tls >= TLS1_3_VERSION;
  }
  if (!ecc_suite) return 0;
  const uint16_t* groups = nullptr;
  size_t num_groups = 0;
  tls1_own_groups(s, &groups, &num_groups);
  for (size_t i = 0; i < num_groups; i++)
    if (tls_group_valid_for(s, groups[i], min_version, max_version, 1, nullptr) &&
        tls_group_permitted(s, groups[i], kSslSecopCurveSupported))
      return 1;
  return 0;
}

int tls_construct_ctos_renegotiate(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                   X509* /*x*/, size_t /*chainidx*/) {
  // On a first handshake the extension is left out when the SCSV can do its work, or when the
  // range starts at TLS 1.3. A min_proto_version of 0 also counts as reaching down to TLS 1.0.
  // With a minimum of TLS 1.2, or under DTLS, the empty form below is sent.
  if (!s->renegotiate) {
    // The empty-renegotiation SCSV stands in where TLS 1.0 may be offered (RFC 5746 section
    // 3.4); TLS 1.3 has no renegotiation.
    if (!is_dtls(s) && (s->min_proto_version >= TLS1_3_VERSION ||
                        (ssl_security_check(s, kSslSecOpVersion, 0, TLS1_VERSION, nullptr) &&
                         s->min_proto_version <= TLS1_VERSION)))
      return EXT_NOT_SENT;
    // The body is one zero byte, the length of an empty verify data: ff 01 00 01 00 on the wire.
    if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_renegotiate), 2) ||
        !WPACKET_put_bytes(pkt, 1, 2) || !WPACKET_put_bytes(pkt, 0, 1))
      return construct_failure(s);
    return EXT_SENT;
  }
  // A renegotiating ClientHello carries the client's previous Finished value alone. The server
  // answers with both values, which tls_parse_stoc_renegotiate compares with the saved ones.
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_renegotiate), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_sub_memcpy(pkt, s->s3.previous_client_finished, s->s3.previous_client_finished_len,
                          1) ||
      !WPACKET_close(pkt))
    return construct_failure(s);
  return EXT_SENT;
}

int tls_construct_ctos_server_name(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                   X509* /*x*/, size_t /*chainidx*/) {
  if (s->ext.hostname == nullptr) return EXT_NOT_SENT;
  // Three lengths nest here: extension, name list and name. For the 11-byte "example.com" they are
  // 16, 14 and 11, because the list adds the name type and a 2-byte length, and the extension adds
  // the list's own length. The closes must match the starts, innermost first.
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_server_name), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_put_bytes(pkt, TLSEXT_NAMETYPE_host_name, 1) ||
      !WPACKET_sub_memcpy(pkt, s->ext.hostname, std::strlen(s->ext.hostname), 2) ||
      !WPACKET_close(pkt) || !WPACKET_close(pkt))
    return construct_failure(s);
  return EXT_SENT;
}

int tls_construct_ctos_maxfragmentlen(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                      X509* /*x*/, size_t /*chainidx*/) {
  // The valid codes run from 1 (512 bytes) to 4 (4096 bytes). Zero, or another value outside that
  // range, means no request. The parser later demands the same code back from the server.
  const unsigned mode = s->ext.max_fragment_len_mode;
  if (mode < TLSEXT_max_fragment_length_512 || mode > TLSEXT_max_fragment_length_4096)
    return EXT_NOT_SENT;
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_max_fragment_length), 2) ||
      !WPACKET_put_bytes(pkt, 1, 2) || !WPACKET_put_bytes(pkt, mode, 1))
    return construct_failure(s);
  return EXT_SENT;
}

int tls_construct_ctos_srp(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* /*x*/,
                           size_t /*chainidx*/) {
  if (s->srp_ctx.login == nullptr) return EXT_NOT_SENT;
  // The non-zero flag makes closing the inner packet fail for an empty login, so an empty user
  // name ends in a fatal error and is not sent.
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_srp), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_start_sub_packet_len(pkt, 1) ||
      !WPACKET_set_flags(pkt, WPACKET_FLAGS_NON_ZERO_LENGTH) ||
      !WPACKET_memcpy(pkt, s->srp_ctx.login, std::strlen(s->srp_ctx.login)) ||
      !WPACKET_close(pkt) || !WPACKET_close(pkt))
    return construct_failure(s);
  return EXT_SENT;
}

int tls_construct_ctos_ec_pt_formats(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                     X509* /*x*/, size_t /*chainidx*/) {
  int min_version = 0;
  int max_version = 0;
  if (!version_range(s, &min_version, &max_version)) return EXT_FAIL;
  // Point formats mean nothing without curves, so the extension depends on the same test as the
  // groups, less the TLS 1.3 exception made there.
  if (!client_offers_ecc(s, min_version, max_version)) return EXT_NOT_SENT;
  const unsigned char* formats = nullptr;
  size_t num_formats = 0;
  tls1_point_formats(s, &formats, &num_formats);
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_ec_point_formats), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_sub_memcpy(pkt, formats, num_formats, 1) ||
      !WPACKET_close(pkt))
    return construct_failure(s);
  return EXT_SENT;
}

int tls_construct_ctos_supported_groups(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                        X509* /*x*/, size_t /*chainidx*/) {
  int min_version = 0;
  int max_version = 0;
  if (!version_range(s, &min_version, &max_version)) return EXT_FAIL;
  // TLS 1.3 needs the group list for its key shares even when no suite or curve calls for ECC, so
  // a TLS range reaching 1.3 continues here. DTLS is tested first because its numbers would defeat
  // the comparison.
  if (!client_offers_ecc(s, min_version, max_version) &&
      (is_dtls(s) || max_version < TLS1_3_VERSION))
    return EXT_NOT_SENT;
  const uint16_t* groups = nullptr;
  size_t num_groups = 0;
  tls1_own_groups(s, &groups, &num_groups);
  // Both packets are opened before it is known whether a group will survive the filter. An empty
  // list cannot go out: the test after the loop raises the specific reason, and the non-zero flag
  // backs it up.
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_supported_groups), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_set_flags(pkt, WPACKET_FLAGS_NON_ZERO_LENGTH))
    return construct_failure(s);
  bool any = false;
  bool tls13_ok = false;
  for (size_t i = 0; i < num_groups; i++) {
    // Filled in by tls_group_valid_for for the group at hand, and gathered in tls13_ok over the
    // groups that are really written.
    int okfortls13 = 0;
    if (!tls_group_valid_for(s, groups[i], min_version, max_version, 0, &okfortls13) ||
        !tls_group_permitted(s, groups[i], kSslSecopCurveSupported))
      continue;
    if (!WPACKET_put_bytes(pkt, groups[i], 2)) return construct_failure(s);
    any = true;
    tls13_ok = tls13_ok || okfortls13;
  }
  // A list with groups usable only up to TLS 1.2 is refused when TLS 1.3 is the maximum, since no
  // key share could be made from it.
  if (!any || (max_version == TLS1_3_VERSION && !tls13_ok)) {
    SSLfatal_data(s, TSRL_AD_INTERNAL_ERROR, SSL_R_NO_SUITABLE_GROUPS,
                  "No groups enabled for max supported SSL/TLS version");
    return EXT_FAIL;
  }
  if (!WPACKET_close(pkt) || !WPACKET_close(pkt)) return construct_failure(s);
  return EXT_SENT;
}

int tls_construct_ctos_session_ticket(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                      X509* /*x*/, size_t /*chainidx*/) {
  // Either the option or the security level can switch tickets off; tls_parse_stoc_session_ticket
  // repeats this test and rejects an answer in that case.
  if ((s->options & SSL_OP_NO_TICKET) || !ssl_security_check(s, kSslSecOpTicket, 0, 0, nullptr))
    return EXT_NOT_SENT;
  SSL_SESSION* sess = s->session;
  size_t ticklen = 0;
  // The session's own ticket comes first. TLS 1.3 tickets are excluded because they travel in the
  // pre_shared_key extension.
  if (!s->new_session && sess != nullptr && sess->tick != nullptr &&
      sess->ssl_version != TLS1_3_VERSION) {
    ticklen = sess->ticklen;
  } else if (sess != nullptr && s->ext.session_ticket != nullptr &&
             s->ext.session_ticket->data != nullptr) {
    // The application's ticket becomes the session's.
    ticklen = s->ext.session_ticket->length;
    // At least one byte is requested, so that a zero-length ticket does not make malloc return
    // null and look like a failure.
    auto* copy = static_cast<unsigned char*>(TSRL_malloc(ticklen > 0 ? ticklen : 1));
    if (copy == nullptr) return construct_failure(s);
    if (ticklen > 0) std::memcpy(copy, s->ext.session_ticket->data, ticklen);
    // The old ticket is released only once the copy exists, so a failed allocation leaves the
    // session with its previous ticket intact.
    TSRL_free(sess->tick);
    sess->tick = copy;
    sess->ticklen = static_cast<uint32_t>(ticklen);
  } else {
    ticklen = 0;
  }
  // A ticket object without data is the application's way to suppress the extension. With no such
  // object, a zero length falls through and an empty extension is sent, which asks the server for
  // a new ticket.
  if (ticklen == 0 && s->ext.session_ticket != nullptr && s->ext.session_ticket->data == nullptr)
    return EXT_NOT_SENT;
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_session_ticket), 2) ||
      !WPACKET_sub_memcpy(pkt, ticklen > 0 ? sess->tick : nullptr, ticklen, 2))
    return construct_failure(s);
  return EXT_SENT;
}

int tls_construct_ctos_status_request(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                      X509* x, size_t /*chainidx*/) {
  if (x != nullptr) return EXT_NOT_SENT;  // not in a client's Certificate entry
  if (s->ext.status_type != kTlsextStatustypeOcsp) return EXT_NOT_SENT;
  // With no responders and no request extensions the body is the five bytes 01 00 00 00 00: the
  // type and two empty lists. The outer length stays open until the last close.
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_status_request), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_put_bytes(pkt, kTlsextStatustypeOcsp, 1) ||
      !WPACKET_start_sub_packet_len(pkt, 2))
    return construct_failure(s);
  // The responders the client trusts, each a DER ResponderID behind its own length.
  for (int i = 0; i < TESSREL_sk_num(s->ext.ocsp_ids); ++i) {
    const auto* id = static_cast<const OCSP_RESPID*>(TESSREL_sk_value(s->ext.ocsp_ids, i));
    // The first i2d call, given a null output, only measures. The second writes into the space
    // reserved for exactly that length and must report the same size, otherwise the enclosing
    // lengths would not fit the contents.
    const int idlen = i2d_OCSP_RESPID(id, nullptr);
    unsigned char* idbytes = nullptr;
    if (idlen <= 0 || !WPACKET_sub_allocate_bytes(pkt, static_cast<size_t>(idlen), &idbytes, 2) ||
        i2d_OCSP_RESPID(id, &idbytes) != idlen)
      return construct_failure(s);
  }
  if (!WPACKET_close(pkt) || !WPACKET_start_sub_packet_len(pkt, 2)) return construct_failure(s);
  if (s->ext.ocsp_exts != nullptr) {
    // The same measure-then-write pattern, but without a length of its own: the DER fills the
    // 2-byte-prefixed packet opened above.
    const int extlen = i2d_X509_EXTENSIONS(s->ext.ocsp_exts, nullptr);
    unsigned char* extbytes = nullptr;
    if (extlen < 0 || !WPACKET_allocate_bytes(pkt, static_cast<size_t>(extlen), &extbytes) ||
        i2d_X509_EXTENSIONS(s->ext.ocsp_exts, &extbytes) != extlen)
      return construct_failure(s);
  }
  if (!WPACKET_close(pkt) || !WPACKET_close(pkt)) return construct_failure(s);
  return EXT_SENT;
}

int tls_construct_ctos_npn(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* /*x*/,
                           size_t /*chainidx*/) {
  // NPN is offered only when the application can choose from the server's list, and not again in a
  // renegotiation.
  if (s->ssl.ctx->npn_select_cb == nullptr || !first_handshake(s)) return EXT_NOT_SENT;
  return construct_empty(s, pkt, TLSEXT_IDX_next_proto_neg);
}

int tls_construct_ctos_alpn(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* /*x*/,
                            size_t /*chainidx*/) {
  // Cleared before the early returns, so that a handshake which does not offer ALPN leaves no
  // stale 1 behind. tls_parse_stoc_alpn refuses an answer while this is 0.
  s->ext.alpn_offered = 0;
  if (s->ext.alpn == nullptr || !first_handshake(s)) return EXT_NOT_SENT;
  // The stored list is already in wire form, names with 1-byte lengths, so it is copied whole
  // behind the list length. For "h2" alone the list is 3 bytes and the extension body 5.
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_application_layer_protocol_negotiation), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_sub_memcpy(pkt, s->ext.alpn, s->ext.alpn_len, 2) || !WPACKET_close(pkt))
    return construct_failure(s);
  s->ext.alpn_offered = 1;
  return EXT_SENT;
}

int tls_construct_ctos_use_srtp(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* /*x*/,
                                size_t /*chainidx*/) {
  TESSREL_STACK* profiles = SSL_get_srtp_profiles(tsrl_ssl_of(s));
  if (profiles == nullptr) return EXT_NOT_SENT;
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_use_srtp), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_start_sub_packet_len(pkt, 2))
    return construct_failure(s);
  // Each profile takes two bytes, in the configured order. Two profiles give a list length of 4
  // and, with the 2-byte list length and the MKI byte, an extension body of 7.
  for (int i = 0; i < TESSREL_sk_num(profiles); ++i) {
    const auto* prof = static_cast<const SRTP_PROTECTION_PROFILE*>(TESSREL_sk_value(profiles, i));
    if (prof == nullptr || !WPACKET_put_bytes(pkt, prof->id, 2)) return construct_failure(s);
  }
  // No MKI.
  if (!WPACKET_close(pkt) || !WPACKET_put_bytes(pkt, 0, 1) || !WPACKET_close(pkt))
    return construct_failure(s);
  return EXT_SENT;
}

int tls_construct_ctos_etm(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* /*x*/,
                           size_t /*chainidx*/) {
  if (s->options & kSslOpNoEncryptThenMac) return EXT_NOT_SENT;
  return construct_empty(s, pkt, TLSEXT_IDX_encrypt_then_mac);
}

int tls_construct_ctos_sct(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* x,
                           size_t /*chainidx*/) {
  // SCTs are requested only if a callback will check them. A certificate argument means a client
  // Certificate entry, where the request has no place.
  if (s->ct_validation_callback == nullptr || x != nullptr) return EXT_NOT_SENT;
  return construct_empty(s, pkt, TLSEXT_IDX_signed_certificate_timestamp);
}

int tls_construct_ctos_ems(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* /*x*/,
                           size_t /*chainidx*/) {
  if (s->options & kSslOpNoExtendedMasterSecret) return EXT_NOT_SENT;
  return construct_empty(s, pkt, TLSEXT_IDX_extended_master_secret);
}

int tls_construct_ctos_post_handshake_auth(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                           X509* /*x*/, size_t /*chainidx*/) {
  if (!s->pha_enabled) return EXT_NOT_SENT;
  // construct_empty has already raised the alert if it did not send, so failure is passed on as it
  // is. The state moves to "sent" only after the bytes are written.
  if (construct_empty(s, pkt, TLSEXT_IDX_post_handshake_auth) != EXT_SENT) return EXT_FAIL;
  s->ext.pha_state = kPhaExtSent;
  return EXT_SENT;
}

namespace {

// Shared by both certificate-type constructors. The offer is reset first and becomes kOfferGood
// only after the whole extension is written; parse_cert_type accepts an answer in that state
// alone. The list holds one byte per type, so two types give a body of three bytes, the first
// being the count.
int construct_cert_type(SSL_CONNECTION* s, WPACKET* pkt, TlsExtIdx idx, const unsigned char* list,
                        size_t list_len, int* offer) {
  *offer = kOfferNone;
  if (list == nullptr) return EXT_NOT_SENT;
  if (!WPACKET_put_bytes(pkt, type_of(idx), 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_sub_memcpy(pkt, list, list_len, 1) || !WPACKET_close(pkt))
    return construct_failure(s);
  *offer = kOfferGood;
  return EXT_SENT;
}

}  // namespace

int tls_construct_ctos_client_cert_type(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                        X509* /*x*/, size_t /*chainidx*/) {
  return construct_cert_type(s, pkt, TLSEXT_IDX_client_cert_type, s->client_cert_type,
                             s->client_cert_type_len, &s->ext.client_cert_type_offer);
}

int tls_construct_ctos_server_cert_type(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                        X509* /*x*/, size_t /*chainidx*/) {
  return construct_cert_type(s, pkt, TLSEXT_IDX_server_cert_type, s->server_cert_type,
                             s->server_cert_type_len, &s->ext.server_cert_type_offer);
}

int tls_construct_ctos_sig_algs(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* /*x*/,
                                size_t /*chainidx*/) {
  // Signature algorithms came with TLS 1.2 and DTLS 1.2.
  if (is_dtls(s)) {
    // DTLS numbers fall as versions rise, so "greater than DTLS 1.2" means older: DTLS 1.0,
    // 0xfeff, is left out and DTLS 1.2, 0xfefd, gets the extension. DTLS1_BAD_VER is numerically
    // small and needs its own test.
    if (s->client_version == DTLS1_BAD_VER || s->client_version > DTLS1_2_VERSION)
      return EXT_NOT_SENT;
  } else if (s->client_version <= TLS1_1_VERSION) {
    return EXT_NOT_SENT;
  }
  const uint16_t* salg = nullptr;
  // The list comes as a borrowed array; tls12_copy_sigalgs writes it into the packet and may fail,
  // which is treated like a failed write.
  const size_t salglen = tls12_sent_sigalgs(s, 1, &salg);
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_signature_algorithms), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !tls12_copy_sigalgs(s, pkt, salg, salglen) || !WPACKET_close(pkt) || !WPACKET_close(pkt))
    return construct_failure(s);
  return EXT_SENT;
}

int tls_construct_ctos_supported_versions(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                          X509* /*x*/, size_t /*chainidx*/) {
  int min_version = 0;
  int max_version = 0;
  if (!version_range(s, &min_version, &max_version)) return EXT_FAIL;
  if (max_version < TLS1_3_VERSION) return EXT_NOT_SENT;
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_supported_versions), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_start_sub_packet_len(pkt, 1))
    return construct_failure(s);
  // Versions go out from highest to lowest, which is the client's order of preference. A range of
  // TLS 1.2 to 1.3 writes 03 04 03 03 behind a list length of 4.
  for (int v = max_version; v >= min_version; v--)
    if (!WPACKET_put_bytes(pkt, static_cast<unsigned>(v), 2)) return construct_failure(s);
  if (!WPACKET_close(pkt) || !WPACKET_close(pkt)) return construct_failure(s);
  return EXT_SENT;
}

int tls_construct_ctos_psk_kex_modes(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                     X509* /*x*/, size_t /*chainidx*/) {
  // PSK with a fresh key exchange is always offered, and PSK alone only if the option allows it.
  // With the option set the list is 01 00, otherwise just 01.
  const bool nodhe = (s->options & kSslOpAllowNoDheKex) != 0;
  // RFC 8446 section 4.2.9: psk_dhe_ke is 1, psk_ke 0.
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_psk_kex_modes), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_start_sub_packet_len(pkt, 1) ||
      !WPACKET_put_bytes(pkt, 1, 1) || (nodhe && !WPACKET_put_bytes(pkt, 0, 1)) ||
      !WPACKET_close(pkt) || !WPACKET_close(pkt))
    return construct_failure(s);
  // Keeps a record of what was offered, made after the writes so that it matches the message.
  s->ext.psk_modes = kPskModeDheKe | (nodhe ? kPskModeKe : 0);
  return EXT_SENT;
}

int tls_construct_ctos_key_share(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* /*x*/,
                                 size_t /*chainidx*/) {
  // A non-zero group is already settled, for instance by a HelloRetryRequest, whose group
  // tls_parse_stoc_key_share stores here. Otherwise the first configured group that is permitted
  // and valid for TLS 1.3 is taken, and a single share is sent.
  uint16_t group = s->s3.group_id;
  if (group == 0) {
    const uint16_t* groups = nullptr;
    size_t num_groups = 0;
    tls1_own_groups(s, &groups, &num_groups);
    for (size_t i = 0; i < num_groups && group == 0; i++)
      if (tls_group_permitted(s, groups[i], kSslSecopCurveSupported) &&
          tls_group_valid_for(s, groups[i], TLS1_3_VERSION, TLS1_3_VERSION, 0, nullptr))
        group = groups[i];
    if (group == 0) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_NO_SUITABLE_KEY_SHARE);
      return EXT_FAIL;
    }
  }
  EVP_PKEY* key = s->s3.tmp_key;
  // Tells who owns the key on failure: a fresh one belongs to this function until it is stored at
  // the end, while a kept one still belongs to the connection and must not be freed here.
  const bool fresh = key == nullptr;
  if (!fresh) {
    // A key is kept only across a HelloRetryRequest that did not ask for another group.
    if (s->hello_retry_request != kSslHrrPending) return construct_failure(s);
  } else {
    // No alert is raised here on null, unlike in the later failure branches, which call SSLfatal
    // themselves.
    key = ssl_generate_pkey_group(s, group);
    if (key == nullptr) return EXT_FAIL;
  }
  unsigned char* encoded = nullptr;
  const size_t encoded_len = EVP_PKEY_get1_encoded_public_key(key, &encoded);
  // Frees the encoded key on all the return paths below, so only the key object needs handling by
  // hand.
  const tsrl::Owned<unsigned char> encoded_owner(encoded);
  if (encoded_len == 0) {
    if (fresh) EVP_PKEY_free(key);
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EC_LIB);
    return EXT_FAIL;
  }
  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_key_share), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_put_bytes(pkt, group, 2) || !WPACKET_sub_memcpy(pkt, encoded, encoded_len, 2) ||
      !WPACKET_close(pkt) || !WPACKET_close(pkt)) {
    if (fresh) EVP_PKEY_free(key);
    return construct_failure(s);
  }
  // Stored only after the extension is complete. The server's share is later combined with this
  // key, and its group is compared with this id.
  s->s3.tmp_key = key;
  s->s3.group_id = group;
  return EXT_SENT;
}

int tls_construct_ctos_cookie(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* /*x*/,
                              size_t /*chainidx*/) {
  if (s->ext.tls13_cookie_len == 0) return EXT_NOT_SENT;
  // The result is kept in a variable, not returned at once, because the cookie has to be released
  // whether or not the writes succeeded.
  const bool ok = WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_cookie), 2) &&
                  WPACKET_start_sub_packet_len(pkt, 2) &&
                  WPACKET_sub_memcpy(pkt, s->ext.tls13_cookie, s->ext.tls13_cookie_len, 2) &&
                  WPACKET_close(pkt);
  // The cookie is echoed once.
  TSRL_free(s->ext.tls13_cookie);
  s->ext.tls13_cookie = nullptr;
  s->ext.tls13_cookie_len = 0;
  return ok ? EXT_SENT : construct_failure(s);
}

namespace {

// The external PSK the application offers: from its use-session callback, else from its PSK
// client callback. Returns false after raising an alert.
bool settle_external_psk(SSL_CONNECTION* s) {
  // After a HelloRetryRequest the suite is fixed, so its digest is passed to the callback to let
  // it pick a matching PSK. On a first ClientHello there is none yet and the callback gets null.
  const EVP_MD* handmd = s->hello_retry_request == kSslHrrPending ? ssl_handshake_md(s) : nullptr;
  const unsigned char* id = nullptr;
  size_t idlen = 0;
  SSL_SESSION* psksess = nullptr;
  // The callback may succeed and still leave the session null, meaning it has no PSK; the older
  // callback is then tried. A session for another protocol version is an error, and since the
  // function owns whatever was returned, it frees it.
  if (s->psk_use_session_cb != nullptr &&
      (!s->psk_use_session_cb(tsrl_ssl_of(s), handmd, &id, &idlen, &psksess) ||
       (psksess != nullptr && psksess->ssl_version != TLS1_3_VERSION))) {
    SSL_SESSION_free(psksess);
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_PSK);
    return false;
  }
  // Declared outside the block below because id may point into it until the copy near the end. The
  // extra byte, zeroed with the rest, keeps the identity terminated when the callback fills all
  // 256.
  char identity[257]{};
  unsigned char psk[512];
  if (psksess == nullptr && s->psk_client_callback != nullptr) {
    const unsigned psklen = s->psk_client_callback(tsrl_ssl_of(s), nullptr, identity,
                                                   sizeof(identity) - 1, psk, sizeof(psk));
    // The returned length is checked before it is used, since a value above 512 would make the
    // later copy read past the buffer. The key material is wiped on this path as on the others.
    if (psklen > sizeof(psk)) {
      TESSREL_cleanse(psk, sizeof(psk));
      SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, ERR_R_INTERNAL_ERROR);
      return false;
    }
    if (psklen > 0) {
      static constexpr unsigned char kTls13Aes128GcmSha256[] = {0x13, 0x01};
      idlen = std::strlen(identity);
      const SSL_CIPHER* cipher = SSL_CIPHER_find(tsrl_ssl_of(s), kTls13Aes128GcmSha256);
      // This callback names no digest, so the PSK is tied to a SHA-256 suite, the default hash of
      // TLS 1.3 for such keys. A session is built around it so that the rest of the code can
      // handle both kinds of external PSK alike.
      psksess = idlen <= sizeof(identity) - 1 && cipher != nullptr ? SSL_SESSION_new() : nullptr;
      if (psksess == nullptr || !SSL_SESSION_set1_master_key(psksess, psk, psklen) ||
          !SSL_SESSION_set_cipher(psksess, cipher) ||
          !SSL_SESSION_set_protocol_version(psksess, TLS1_3_VERSION)) {
        TESSREL_cleanse(psk, sizeof(psk));
        SSL_SESSION_free(psksess);
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
        return false;
      }
      id = reinterpret_cast<const unsigned char*>(identity);
    }
    TESSREL_cleanse(psk, sizeof(psk));
  }
  // The PSK of an earlier call, such as the first ClientHello before a HelloRetryRequest, is
  // dropped even if there is no new one.
  SSL_SESSION_free(s->psksession);
  s->psksession = psksess;
  if (psksess != nullptr) {
    TSRL_free(s->psksession_id);
    // The identity is duplicated because it lies in the local buffer or in memory that the
    // callback supplied.
    s->psksession_id = static_cast<unsigned char*>(TSRL_memdup(id, idlen));
    if (s->psksession_id == nullptr) {
      s->psksession_id_len = 0;
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return false;
    }
    s->psksession_id_len = idlen;
  }
  return true;
}

}  // namespace

int tls_construct_ctos_early_data(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                  X509* /*x*/, size_t /*chainidx*/) {
  // Runs before the early-data test because tls_construct_ctos_psk reads s->psksession. This
  // constructor therefore has to come earlier than that one, even in a handshake without early
  // data.
  if (!settle_external_psk(s)) return EXT_FAIL;
  SSL_SESSION* psksess = s->psksession;
  if (s->early_data_state != kSslEarlyDataConnecting ||
      (s->session->max_early_data == 0 && (psksess == nullptr || psksess->max_early_data == 0))) {
    s->ext.early_data_limit = 0;
    return EXT_NOT_SENT;
  }
  // The resumption session wins over the external PSK if it allows early data, in line with the
  // order of identities in tls_construct_ctos_psk, where the ticket comes first.
  SSL_SESSION* edsess = s->session->max_early_data != 0 ? s->session : psksess;
  s->ext.early_data_limit = edsess->max_early_data;
  // Early data goes out under the session's name and protocol (RFC 8446 section 4.2.10).
  if (edsess->hostname != nullptr &&
      (s->ext.hostname == nullptr || std::strcmp(s->ext.hostname, edsess->hostname) != 0)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_INCONSISTENT_EARLY_DATA_SNI);
    return EXT_FAIL;
  }
  // The offered list must still contain the session's protocol; it need not be the first entry. A
  // session without a protocol sets no condition.
  if (edsess->alpn_selected != nullptr &&
      (s->ext.alpn == nullptr ||
       !alpn_list_contains(s->ext.alpn, s->ext.alpn_len, edsess->alpn_selected,
                           edsess->alpn_selected_len))) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_INCONSISTENT_EARLY_DATA_ALPN);
    return EXT_FAIL;
  }
  if (construct_empty(s, pkt, TLSEXT_IDX_early_data) != EXT_SENT) return EXT_FAIL;
  // Rejected is the starting point: tls_parse_stoc_early_data changes it to accepted if the server
  // agrees. The early_data_ok flag can still be cleared by the ALPN and PSK answers.
  s->ext.early_data = kSslEarlyDataRejected;
  s->ext.early_data_ok = 1;
  return EXT_SENT;
}

int tls_construct_ctos_padding(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* /*x*/,
                               size_t /*chainidx*/) {
  if ((s->options & kSslOpTlsextPadding) == 0) return EXT_NOT_SENT;
  size_t hlen = 0;
  // Counts the message so far, so this extension has to be built after the others, with only
  // pre_shared_key behind it.
  if (!WPACKET_get_total_written(pkt, &hlen)) return construct_failure(s);
  const SSL_SESSION* sess = s->session;
  if (sess != nullptr && sess->ssl_version == TLS1_3_VERSION && sess->ticklen != 0 &&
      sess->cipher != nullptr) {
    const EVP_MD* md = cipher_md(s, sess->cipher);
    if (md != nullptr) {
      // The pre_shared_key extension that follows counts too.
      const int mdsize = EVP_MD_get_size(md);
      if (mdsize <= 0) return EXT_FAIL;
      // The 15 bytes are what tls_construct_ctos_psk writes around one ticket and its binder: type
      // 2, length 2, identities length 2, ticket length 2, age 4, binders length 2 and binder
      // length 1.
      hlen += 15 + sess->ticklen + static_cast<size_t>(mdsize);
    }
  }
  // A ClientHello of 256 to 511 bytes stalls some servers: pad it to 512 (RFC 7685).
  if (hlen > 0xff && hlen < 0x200) {
    // Four bytes of the gap go to the extension's own header. At 300 bytes the gap is 212, so 208
    // zeros follow the header and the total is 512. If fewer than five bytes are missing, one zero
    // is sent and the message ends slightly above 512: 510 becomes 515.
    hlen = 0x200 - hlen;
    hlen = hlen >= 4 + 1 ? hlen - 4 : 1;
    unsigned char* padbytes = nullptr;
    if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_padding), 2) ||
        !WPACKET_sub_allocate_bytes(pkt, hlen, &padbytes, 2))
      return construct_failure(s);
    std::memset(padbytes, 0, hlen);
  }
  return EXT_SENT;
}

namespace {

// The obfuscated age of a resumption ticket (RFC 8446 section 4.2.11.1), or false when the
// ticket is not to be offered.
bool ticket_age(const SSL_SESSION* sess, uint32_t* agems) {
  // A clock that went backwards gives age 0 and not a huge unsigned difference.
  const TSRL_TIME now = tsrl_time_now();
  uint64_t t = now > sess->time ? (now - sess->time) / tsrl_ssl_seconds(1) : 0;
  // Whole seconds: round down so that a ticket near its end is not offered when expired.
  if (t > 0) t--;
  if (t > sess->tick_lifetime_hint) return false;
  // Keeps the product within 32 bits: 4294967 seconds is the largest age that passes. Adding
  // tick_age_add may wrap, which is intended, as the age is defined modulo 2^32. A ticket received
  // 10 seconds ago counts as 9, giving 9000 plus the addend.
  if (t > UINT32_MAX / 1000) return false;
  *agems = static_cast<uint32_t>(t * 1000) + sess->tick_age_add;
  return true;
}

}  // namespace

int tls_construct_ctos_psk(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/, X509* /*x*/,
                           size_t /*chainidx*/) {
  // Reset for each ClientHello, since a second one after a HelloRetryRequest may carry fewer
  // identities. The parser uses the count to judge the server's choice.
  s->ext.psk_identities_sent = 0;
  SSL_SESSION* sess = s->session;
  SSL_SESSION* psksess = s->psksession;
  if (sess->ssl_version != TLS1_3_VERSION || (sess->ticklen == 0 && psksess == nullptr))
    return EXT_NOT_SENT;
  // After a HelloRetryRequest every PSK must match the suite the server chose.
  const EVP_MD* handmd = s->hello_retry_request == kSslHrrPending ? ssl_handshake_md(s) : nullptr;

  const EVP_MD* mdres = nullptr;
  size_t reshashsize = 0;
  uint32_t agems = 0;
  if (sess->ticklen != 0) {
    // A ticket without a suite means an inconsistent session and is fatal, whereas the conditions
    // tested next merely drop the ticket.
    if (sess->cipher == nullptr) return construct_failure(s);
    mdres = cipher_md(s, sess->cipher);
    const int size = mdres != nullptr ? EVP_MD_get_size(mdres) : 0;
    if (mdres == nullptr || (handmd != nullptr && handmd != mdres) || size <= 0 ||
        !ticket_age(sess, &agems)) {
      mdres = nullptr;  // silently left out
    } else {
      reshashsize = static_cast<size_t>(size);
      s->ext.psk_identities_sent++;
    }
  }

  const EVP_MD* mdpsk = nullptr;
  size_t pskhashsize = 0;
  if (psksess != nullptr) {
    // An external PSK that does not fit is a fatal error, unlike an unsuitable ticket, because the
    // application supplied it for this handshake.
    mdpsk = cipher_md(s, psksess->cipher);
    const int size = mdpsk != nullptr ? EVP_MD_get_size(mdpsk) : 0;
    if (mdpsk == nullptr || (handmd != nullptr && handmd != mdpsk) || size <= 0) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_PSK);
      return EXT_FAIL;
    }
    pskhashsize = static_cast<size_t>(size);
  }
  if (mdres == nullptr && mdpsk == nullptr) return EXT_NOT_SENT;

  if (!WPACKET_put_bytes(pkt, type_of(TLSEXT_IDX_psk), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_start_sub_packet_len(pkt, 2))
    return construct_failure(s);
  // The ticket is written first and so has identity 0; an external PSK gets 1 behind it, or 0 if
  // there is no ticket. tls_parse_stoc_psk relies on this order.
  if (mdres != nullptr &&
      (!WPACKET_sub_memcpy(pkt, sess->tick, sess->ticklen, 2) || !WPACKET_put_bytes(pkt, agems, 4)))
    return construct_failure(s);
  if (mdpsk != nullptr) {
    // An external PSK has no ticket age, so the field is four zero bytes.
    if (!WPACKET_sub_memcpy(pkt, s->psksession_id, s->psksession_id_len, 2) ||
        !WPACKET_put_bytes(pkt, 0, 4))
      return construct_failure(s);
    s->ext.psk_identities_sent++;
  }
  size_t binderoffset = 0;
  unsigned char* resbinder = nullptr;
  unsigned char* pskbinder = nullptr;
  // The offset is taken between the identities and the binders. Space for the binders is reserved
  // with the identities' order kept, then the lengths are filled in early, because the hashed part
  // includes length fields that count the binders. Computing a binder before that would cover
  // wrong bytes.
  if (!WPACKET_close(pkt) || !WPACKET_get_total_written(pkt, &binderoffset) ||
      !WPACKET_start_sub_packet_len(pkt, 2) ||
      (mdres != nullptr && !WPACKET_sub_allocate_bytes(pkt, reshashsize, &resbinder, 1)) ||
      (mdpsk != nullptr && !WPACKET_sub_allocate_bytes(pkt, pskhashsize, &pskbinder, 1)) ||
      !WPACKET_close(pkt) || !WPACKET_close(pkt) || !WPACKET_fill_lengths(pkt))
    return construct_failure(s);
  size_t msglen = 0;
  if (!WPACKET_get_total_written(pkt, &msglen)) return construct_failure(s);
  // The binders cover the message from its header up to the binders list.
  const unsigned char* msgstart = WPACKET_get_curr(pkt) - msglen;
  // Each binder is written into its reserved space. The last argument is 0 for the ticket and 1
  // for the external PSK. A failure returns EXT_FAIL without another alert.
  if (mdres != nullptr &&
      tls_psk_do_binder(s, mdres, msgstart, binderoffset, nullptr, resbinder, sess, 1, 0) != 1)
    return EXT_FAIL;
  if (mdpsk != nullptr &&
      tls_psk_do_binder(s, mdpsk, msgstart, binderoffset, nullptr, pskbinder, psksess, 1, 1) != 1)
    return EXT_FAIL;
  return EXT_SENT;
}
