// The client's checks of the server's extensions (ServerHello, HelloRetryRequest,
// EncryptedExtensions, Certificate, CertificateRequest and NewSessionTicket) and their effects.
#include <cstring>
#include <memory>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_custom_ext.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/ssl_reasons.h"

namespace {

// Raises the alert and returns 0, the failure value of the parsers below, which return 1 on
// success.
int fail(SSL_CONNECTION* s, int alert, int reason) {
  SSLfatal(s, alert, reason);
  return 0;
}

// Used by the NPN parser to ignore an answer during renegotiation, matching the constructor, which
// does not offer it then.
bool first_handshake(const SSL_CONNECTION* s) {
  return s->s3.finish_md_len == 0 || s->s3.peer_finish_md_len == 0;
}

// Lets a unique_ptr hold the peer's key, so the error returns in tls_parse_stoc_key_share need no
// explicit free.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Suites whose records take no separate MAC, or whose stream cipher rules out encrypt-then-MAC.
constexpr uint32_t kNoEtmEnc = 0x4 | 0x400 | 0x40000 | 0x400000 | 0x800000;

// A copy of the received bytes (none for an empty body).
bool copy_body(const PACKET* pkt, unsigned char** dst, size_t* dst_len) {
  // The old buffer is freed only after the copy has succeeded, so on failure the destination and
  // its length stay as they were. An empty body stores null and 0 and still returns true.
  const size_t len = PACKET_remaining(pkt);
  unsigned char* copy = nullptr;
  if (len > 0) {
    copy = static_cast<unsigned char*>(TSRL_memdup(PACKET_data(pkt), len));
    if (copy == nullptr) return false;
  }
  TSRL_free(*dst);
  *dst = copy;
  *dst_len = len;
  return true;
}

}  // namespace

int tls_parse_stoc_renegotiate(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/, X509* /*x*/,
                               size_t /*chainidx*/) {
  // Either both Finished values are known or neither is. One alone is an internal inconsistency,
  // not an error of the server.
  const size_t clen = s->s3.previous_client_finished_len;
  const size_t slen = s->s3.previous_server_finished_len;
  if ((clen == 0) != (slen == 0)) return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  unsigned ilen = 0;
  // The length byte must account for the rest of the body. On a first handshake both saved lengths
  // are 0, so the only valid body is a single zero byte; with two 12-byte values it starts with
  // 24.
  if (!PACKET_get_1(pkt, &ilen) || PACKET_remaining(pkt) != ilen)
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_RENEGOTIATION_ENCODING_ERR);
  // RFC 5746 section 3.5: both Finished values of the previous handshake, client's first.
  if (ilen != clen + slen) return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_RENEGOTIATION_MISMATCH);
  PACKET client_part;
  // Taking the client part moves pkt forward, so the next comparison covers exactly the server's
  // part. The total was checked above, which makes the two pieces fill the body.
  if (!PACKET_get_sub_packet(pkt, &client_part, clen) ||
      !PACKET_equal(&client_part, s->s3.previous_client_finished, clen) ||
      !PACKET_equal(pkt, s->s3.previous_server_finished, slen))
    return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_RENEGOTIATION_MISMATCH);
  // Set only after both values matched, which marks the peer as supporting secure renegotiation.
  s->s3.send_connection_binding = 1;
  return 1;
}

int tls_parse_stoc_server_name(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/, X509* /*x*/,
                               size_t /*chainidx*/) {
  // The server can only acknowledge a name that was sent, and the acknowledgement has an empty
  // body.
  if (s->ext.hostname == nullptr) return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  if (PACKET_remaining(pkt) > 0) return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  // A new session records the acknowledged name, which a later early-data attempt compares with
  // its own host name. A resumed session keeps the name it has, and a new one that already has a
  // name is treated as an internal error.
  if (!s->hit) {
    if (s->session->hostname != nullptr)
      return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    s->session->hostname = TSRL_strdup(s->ext.hostname);
    if (s->session->hostname == nullptr)
      return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  return 1;
}

int tls_parse_stoc_maxfragmentlen(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/, X509* /*x*/,
                                  size_t /*chainidx*/) {
  unsigned value = 0;
  if (PACKET_remaining(pkt) != 1 || !PACKET_get_1(pkt, &value))
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  // RFC 6066 section 4: the answer must echo the request.
  if (value < TLSEXT_max_fragment_length_512 || value > TLSEXT_max_fragment_length_4096 ||
      value != s->ext.max_fragment_len_mode)
    return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_SSL3_EXT_INVALID_MAX_FRAGMENT_LENGTH);
  // Kept in the session and not just the connection, so the agreed limit stays with it on
  // resumption.
  s->session->max_fragment_len_mode = static_cast<uint8_t>(value);
  return 1;
}

int tls_parse_stoc_ec_pt_formats(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/, X509* /*x*/,
                                 size_t /*chainidx*/) {
  PACKET list;
  if (!PACKET_as_length_prefixed_1(pkt, &list))
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  // On resumption the framing is still checked, but the formats are not stored and an empty list
  // passes. In a full handshake an empty list is an error.
  if (s->hit) return 1;
  if (PACKET_remaining(&list) == 0) return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_LENGTH);
  if (!copy_body(&list, &s->ext.peer_ecpointformats, &s->ext.peer_ecpointformats_len))
    return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return 1;
}

int tls_parse_stoc_session_ticket(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/, X509* /*x*/,
                                  size_t /*chainidx*/) {
  // The application's callback sees the raw body before the checks, and its refusal ends the
  // handshake. When no callback is set this step is skipped.
  if (s->ext.session_ticket_cb != nullptr &&
      !s->ext.session_ticket_cb(tsrl_ssl_of(s), PACKET_data(pkt),
                                static_cast<int>(PACKET_remaining(pkt)),
                                s->ext.session_ticket_cb_arg))
    return fail(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_BAD_EXTENSION);
  if ((s->options & SSL_OP_NO_TICKET) || !ssl_security_check(s, kSslSecOpTicket, 0, 0, nullptr))
    return fail(s, kTlsAdUnsupportedExtension, SSL_R_BAD_EXTENSION);
  if (PACKET_remaining(pkt) > 0) return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  // The server's empty answer is a promise to send a NewSessionTicket message; the flag records
  // that one is due.
  s->ext.ticket_expected = 1;
  return 1;
}

int tls_parse_stoc_status_request(SSL_CONNECTION* s, PACKET* pkt, unsigned context, X509* /*x*/,
                                  size_t chainidx) {
  // In a CertificateRequest this is the server asking the client for a status, not an answer, so
  // it is ignored before the check for unsolicited extensions.
  if (context == SSL_EXT_TLS1_3_CERTIFICATE_REQUEST) return 1;
  if (s->ext.status_type != kTlsextStatustypeOcsp)
    return fail(s, kTlsAdUnsupportedExtension, SSL_R_BAD_EXTENSION);
  // Up to TLS 1.2 the extension is an empty announcement and the response comes in a message of
  // its own; the flag makes a note of that. In TLS 1.3 the response is in the body.
  if (!tsrl_ssl_connection_is_tls13(s)) {
    if (PACKET_remaining(pkt) > 0) return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
    s->ext.status_expected = 1;
    return 1;
  }
  // TLS 1.3 staples the response to the leaf's Certificate entry only.
  if (chainidx != 0) return 1;
  // A CertificateStatus body (RFC 6066 section 8): status type OCSP, 3-byte-prefixed response.
  unsigned type = 0;
  unsigned l0 = 0;
  unsigned l1 = 0;
  unsigned l2 = 0;
  if (!PACKET_get_1(pkt, &type) || type != static_cast<unsigned>(kTlsextStatustypeOcsp))
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_UNSUPPORTED_STATUS_TYPE);
  // The three bytes form a big-endian length that must equal what is left: 00 01 2c needs 300 more
  // bytes. An empty response is refused as well.
  if (!PACKET_get_1(pkt, &l0) || !PACKET_get_1(pkt, &l1) || !PACKET_get_1(pkt, &l2) ||
      PACKET_remaining(pkt) != ((size_t{l0} << 16) | (size_t{l1} << 8) | l2) ||
      PACKET_remaining(pkt) == 0)
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  if (!copy_body(pkt, &s->ext.ocsp_resp, &s->ext.ocsp_resp_len))
    return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return 1;
}

int tls_parse_stoc_npn(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/, X509* /*x*/,
                       size_t /*chainidx*/) {
  if (!first_handshake(s)) return 1;
  SSL_CTX* ctx = s->ssl.ctx;
  if (ctx->npn_select_cb == nullptr)
    return fail(s, kTlsAdUnsupportedExtension, SSL_R_BAD_EXTENSION);
  // The advertised list: non-empty 1-byte-prefixed names filling the body.
  PACKET walk = *pkt;
  PACKET name;
  // The walk uses a copy of the packet, so pkt still covers the whole list when it is handed to
  // the callback. An empty list passes this loop and is left to the callback.
  while (PACKET_remaining(&walk) > 0)
    if (!PACKET_get_length_prefixed_1(&walk, &name) || PACKET_remaining(&name) == 0)
      return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  unsigned char* selected = nullptr;
  unsigned char selected_len = 0;
  // The callback returns a pointer into memory this code does not own, hence the copy below. A
  // zero length counts as failure even if the callback reports success.
  if (ctx->npn_select_cb(tsrl_ssl_of(s), &selected, &selected_len, PACKET_data(pkt),
                         static_cast<unsigned>(PACKET_remaining(pkt)),
                         ctx->npn_select_cb_arg) != SSL_TLSEXT_ERR_OK ||
      selected_len == 0)
    return fail(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_BAD_EXTENSION);
  TSRL_free(s->ext.npn);
  s->ext.npn = static_cast<unsigned char*>(TSRL_memdup(selected, selected_len));
  if (s->ext.npn == nullptr) {
    // The old buffer is gone by now, so the length is cleared along with the null pointer to keep
    // the pair consistent.
    s->ext.npn_len = 0;
    return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  s->ext.npn_len = selected_len;
  s->s3.npn_accepted = 1;
  return 1;
}

int tls_parse_stoc_alpn(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/, X509* /*x*/,
                        size_t /*chainidx*/) {
  // An answer is acceptable only if this handshake's ClientHello carried ALPN; the constructor
  // clears the flag in a renegotiation, where it offers none.
  if (!s->ext.alpn_offered) return fail(s, kTlsAdUnsupportedExtension, SSL_R_BAD_EXTENSION);
  // RFC 7301 section 3.1: exactly one protocol, one the client offered.
  PACKET list;
  PACKET proto;
  if (!PACKET_as_length_prefixed_2(pkt, &list) || !PACKET_as_length_prefixed_1(&list, &proto) ||
      PACKET_remaining(&proto) == 0)
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  const unsigned char* name = PACKET_data(&proto);
  const size_t len = PACKET_remaining(&proto);
  PACKET offered;
  bool found = false;
  if (PACKET_buf_init(&offered, s->ext.alpn, s->ext.alpn_len)) {
    PACKET entry;
    // Compares the server's choice with the entries of the offered list, length included, and
    // stops at the first match. A protocol that was not offered is fatal.
    while (!found && PACKET_remaining(&offered) > 0 &&
           PACKET_get_length_prefixed_1(&offered, &entry))
      found = PACKET_equal(&entry, name, len) != 0;
  }
  if (!found) return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  if (!copy_body(&proto, &s->s3.alpn_selected, &s->s3.alpn_selected_len))
    return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  SSL_SESSION* sess = s->session;
  // The session still describes the protocol under which early data was sent, so this comparison
  // has to precede the store below. Afterwards the two would be equal and the mismatch would go
  // unnoticed.
  if (sess->alpn_selected == nullptr || sess->alpn_selected_len != len ||
      std::memcmp(sess->alpn_selected, name, len) != 0)
    s->ext.early_data_ok = 0;  // early data was sent under another protocol
  if (!s->hit) {
    // A new session must not have a protocol yet. On resumption the stored one stays, even if the
    // connection has now selected another.
    if (sess->alpn_selected != nullptr)
      return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    sess->alpn_selected = static_cast<unsigned char*>(TSRL_memdup(name, len));
    if (sess->alpn_selected == nullptr)
      return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    sess->alpn_selected_len = static_cast<uint32_t>(len);
  }
  return 1;
}

int tls_parse_stoc_use_srtp(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/, X509* /*x*/,
                            size_t /*chainidx*/) {
  // The server names one of our profiles: a list of one 2-byte id, then an empty MKI.
  unsigned ct = 0, id = 0, mki = 0;
  // The whole body is five bytes: 00 02, the profile id and a zero MKI length. A list length other
  // than 2 would mean none or several profiles.
  if (!PACKET_get_net_2(pkt, &ct) || ct != 2 || !PACKET_get_net_2(pkt, &id) ||
      !PACKET_get_1(pkt, &mki) || PACKET_remaining(pkt) != 0)
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST);
  if (mki != 0) return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_SRTP_MKI_VALUE);
  TESSREL_STACK* profiles = SSL_get_srtp_profiles(tsrl_ssl_of(s));
  if (profiles == nullptr) return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_NO_SRTP_PROFILES);
  for (int i = 0; i < TESSREL_sk_num(profiles); ++i) {
    const auto* prof = static_cast<const SRTP_PROTECTION_PROFILE*>(TESSREL_sk_value(profiles, i));
    // The chosen profile must be one of those configured, and the connection keeps a pointer to
    // the list's entry, not a copy of it.
    if (prof != nullptr && prof->id == id) {
      s->srtp_profile = prof;
      return 1;
    }
  }
  return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST);
}

int tls_parse_stoc_etm(SSL_CONNECTION* s, PACKET* /*pkt*/, unsigned /*context*/, X509* /*x*/,
                       size_t /*chainidx*/) {
  // Needs the chosen suite, so it has to run after the suite is stored. If the suite cannot use
  // encrypt-then-MAC, or the option forbids it, the answer is accepted but has no effect.
  const SSL_CIPHER* c = s->s3.new_cipher;
  if ((s->options & kSslOpNoEncryptThenMac) == 0 && c != nullptr && c->algorithm_mac != SSL_AEAD &&
      (c->algorithm_enc & kNoEtmEnc) == 0)
    s->use_etm = 1;
  return 1;
}

int tls_parse_stoc_sct(SSL_CONNECTION* s, PACKET* pkt, unsigned context, X509* x, size_t chainidx) {
  if (context == SSL_EXT_TLS1_3_CERTIFICATE_REQUEST) return 1;
  if (s->ct_validation_callback != nullptr) {
    // TLS 1.3 gives each certificate entry its own SCTs: the check is of the leaf's.
    if (context == SSL_EXT_TLS1_3_CERTIFICATE && chainidx != 0) return 1;
    // Replaces the SCTs of an earlier handshake. The pointer is cleared first, so an empty body
    // leaves null and 0. The 16-bit length is enough because an extension body is at most 65535
    // bytes.
    TSRL_free(s->ext.scts);
    s->ext.scts = nullptr;
    s->ext.scts_len = static_cast<uint16_t>(PACKET_remaining(pkt));
    if (s->ext.scts_len > 0) {
      s->ext.scts = static_cast<unsigned char*>(TSRL_memdup(PACKET_data(pkt), s->ext.scts_len));
      if (s->ext.scts == nullptr) {
        s->ext.scts_len = 0;
        return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
      }
    }
    return 1;
  }
  // Without CT validation the application may handle the extension itself.
  const ENDPOINT role =
      (context & SSL_EXT_TLS1_2_SERVER_HELLO) != 0 ? ENDPOINT_CLIENT : ENDPOINT_BOTH;
  // Without a registered handler nobody asked for SCTs, so the answer is unsolicited. The role
  // depends on the message: for a TLS 1.2 ServerHello a client handler is looked up, otherwise one
  // registered for both ends.
  if (custom_ext_find(&s->cert->custext, role, TLSEXT_TYPE_signed_certificate_timestamp, nullptr) ==
      nullptr)
    return fail(s, kTlsAdUnsupportedExtension, SSL_R_BAD_EXTENSION);
  return custom_ext_parse(s, context, TLSEXT_TYPE_signed_certificate_timestamp, PACKET_data(pkt),
                          PACKET_remaining(pkt), x, chainidx);
}

int tls_parse_stoc_ems(SSL_CONNECTION* s, PACKET* /*pkt*/, unsigned /*context*/, X509* /*x*/,
                       size_t /*chainidx*/) {
  if (s->options & kSslOpNoExtendedMasterSecret) return 1;
  // The connection flag notes that this server sent the extension. The session flag is set only
  // for a new session, so a resumed one keeps its original state, and a difference between the two
  // stays visible.
  s->s3.flags |= kTls1FlagsReceivedExtms;
  if (!s->hit) s->session->flags |= kSslSessFlagExtms;
  return 1;
}

namespace {

// Shared by both certificate-type parsers. The body is exactly one byte, and it must name a type
// from the list that was sent; an answer without a completed offer is refused.
int parse_cert_type(SSL_CONNECTION* s, PACKET* pkt, int offer, const unsigned char* list,
                    size_t list_len, int* negotiated) {
  unsigned type = 0;
  if (PACKET_remaining(pkt) != 1 || !PACKET_get_1(pkt, &type) || offer != kOfferGood ||
      list == nullptr)
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  // The types are single bytes, so memchr over the offered list is the whole membership test. With
  // a list of 02 00, an answer of 0 passes and 1 fails.
  if (std::memchr(list, static_cast<int>(type), list_len) == nullptr)
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_VALUE);
  *negotiated = static_cast<int>(type);
  return 1;
}

}  // namespace

int tls_parse_stoc_client_cert_type(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/,
                                    X509* /*x*/, size_t /*chainidx*/) {
  return parse_cert_type(s, pkt, s->ext.client_cert_type_offer, s->client_cert_type,
                         s->client_cert_type_len, &s->ext_client_cert_type);
}

int tls_parse_stoc_server_cert_type(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/,
                                    X509* /*x*/, size_t /*chainidx*/) {
  return parse_cert_type(s, pkt, s->ext.server_cert_type_offer, s->server_cert_type,
                         s->server_cert_type_len, &s->ext_server_cert_type);
}

int tls_parse_stoc_supported_versions(SSL_CONNECTION* s, PACKET* pkt, unsigned context, X509* /*x*/,
                                      size_t /*chainidx*/) {
  unsigned version = 0;
  // Unlike the client's list, the server's form is a bare 2-byte version without a length.
  if (!PACKET_get_net_2(pkt, &version) || PACKET_remaining(pkt) != 0)
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  // The extension only ever selects TLS 1.3 (RFC 8446 section 4.2.1).
  if (version != TLS1_3_VERSION)
    return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_PROTOCOL_VERSION_NUMBER);
  // A HelloRetryRequest only has the value checked; the connection's version is not changed until
  // the ServerHello.
  if (context & SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST) return 1;
  s->version = TLS1_3_VERSION;
  // The record layer must follow the new version at once, because the messages after the
  // ServerHello are protected under TLS 1.3 rules.
  if (!rlayer_set_protocol_version(s)) return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return 1;
}

int tls_parse_stoc_key_share(SSL_CONNECTION* s, PACKET* pkt, unsigned context, X509* /*x*/,
                             size_t /*chainidx*/) {
  EVP_PKEY* ckey = s->s3.tmp_key;
  // A share was sent and the server's has not been handled yet. A missing key or an existing peer
  // key therefore points to a wrong state on this side.
  if (ckey == nullptr || s->s3.peer_tmp_key != nullptr)
    return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  unsigned group_id = 0;
  if (!PACKET_get_net_2(pkt, &group_id))
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);

  if (context & SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST) {
    if (PACKET_remaining(pkt) != 0) return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    // RFC 8446 section 4.2.8: a group we offered, but not the one we already sent a share for.
    if (group_id == s->s3.group_id) return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_KEY_SHARE);
    const uint16_t* groups = nullptr;
    size_t num_groups = 0;
    tls1_own_groups(s, &groups, &num_groups);
    bool offered = false;
    for (size_t i = 0; i < num_groups && !offered; i++) offered = groups[i] == group_id;
    const auto gid = static_cast<uint16_t>(group_id);
    if (!offered || !tls_group_permitted(s, gid, kSslSecopCurveSupported) ||
        !tls_group_valid_for(s, gid, TLS1_3_VERSION, TLS1_3_VERSION, 0, nullptr))
      return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_KEY_SHARE);
    s->s3.group_id = gid;
    // The old key belongs to the wrong group. With the pointer cleared, the constructor generates
    // a new key for the group id just stored; leaving it would pair the old key with the new id.
    EVP_PKEY_free(s->s3.tmp_key);
    s->s3.tmp_key = nullptr;
    return 1;
  }

  // A single share was sent, so the ServerHello has to answer for exactly that group.
  if (group_id != s->s3.group_id) return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_KEY_SHARE);
  if (!s->hit) {
    s->session->kex_group = group_id;
  } else if (group_id != s->session->kex_group) {
    // The session may sit in the cache: change a copy.
    SSL_SESSION* copy = ssl_session_dup(s->session, 0);
    if (copy == nullptr) return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_SSL_LIB);
    // This drops the connection's reference alone; other holders keep the unmodified session. The
    // copy is made first, so a failure leaves s->session usable.
    SSL_SESSION_free(s->session);
    s->session = copy;
    s->session->kex_group = group_id;
  }
  const TLS_GROUP_ENTRY* ginf = tls1_group_by_id(s->ssl.ctx, static_cast<uint16_t>(group_id));
  if (ginf == nullptr) return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_KEY_SHARE);
  PACKET encoded;
  if (!PACKET_as_length_prefixed_2(pkt, &encoded) || PACKET_remaining(&encoded) == 0)
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);

  // A KEM server share is a ciphertext, opened with the client's private key, so there is no peer
  // key to keep. For the other groups the bytes are a public key.
  if (ginf->is_kem) {
    if (!ssl_decapsulate(s, ckey, PACKET_data(&encoded), PACKET_remaining(&encoded), 1)) return 0;
  } else {
    std::unique_ptr<EVP_PKEY, PkeyFree> skey(EVP_PKEY_new());
    // The empty key takes its parameters from the client's own key, so the encoded point is read
    // as one of the same group.
    if (skey == nullptr || EVP_PKEY_copy_parameters(skey.get(), ckey) <= 0)
      return fail(s, TSRL_AD_INTERNAL_ERROR, SSL_R_COPY_PARAMETERS_FAILED);
    if (!tls13_set_peer_share(skey.get(), PACKET_data(&encoded), PACKET_remaining(&encoded)))
      return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_ECPOINT);
    if (!ssl_derive(s, ckey, skey.get(), 1)) return 0;
    // Ownership passes to the connection only after the derivation succeeded; until then the
    // unique_ptr frees the key on return.
    s->s3.peer_tmp_key = skey.release();
  }
  // Notes that a key exchange took place, as opposed to a handshake resting on a PSK alone.
  s->s3.did_kex = 1;
  return 1;
}

int tls_parse_stoc_cookie(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/, X509* /*x*/,
                          size_t /*chainidx*/) {
  PACKET cookie;
  // The stored copy is echoed in the next ClientHello by tls_construct_ctos_cookie, which then
  // frees it.
  if (!PACKET_as_length_prefixed_2(pkt, &cookie) ||
      !copy_body(&cookie, &s->ext.tls13_cookie, &s->ext.tls13_cookie_len))
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  return 1;
}

int tls_parse_stoc_early_data(SSL_CONNECTION* s, PACKET* pkt, unsigned context, X509* /*x*/,
                              size_t /*chainidx*/) {
  // In a NewSessionTicket the body is a 4-byte limit for future early data. In the other case,
  // handled further down, the extension is an empty acceptance of early data already offered.
  if (context == SSL_EXT_TLS1_3_NEW_SESSION_TICKET) {
    unsigned long max_early_data = 0;
    if (!PACKET_get_net_4(pkt, &max_early_data) || PACKET_remaining(pkt) != 0)
      return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_INVALID_MAX_EARLY_DATA);
    s->session->max_early_data = static_cast<uint32_t>(max_early_data);
    // QUIC carries early data by its own rules (RFC 9001 section 4.6.1).
    if ((s->s3.flags & kTls1FlagsQuicConnection) && max_early_data != 0xffffffffUL) {
      // QUIC permits just the value 0xffffffff. Another value fails the handshake, and the number
      // received does not stay in the session.
      s->session->max_early_data = 1;
      return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_INVALID_MAX_EARLY_DATA);
    }
    return 1;
  }
  if (PACKET_remaining(pkt) != 0) return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
  // By now tls_parse_stoc_psk must have set hit, and a different protocol or a later identity must
  // have cleared early_data_ok. Acceptance is thus refused if early data was not offered or no
  // longer fits the negotiated parameters.
  if (!s->ext.early_data_ok || !s->hit)
    return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_EXTENSION);
  s->ext.early_data = kSslEarlyDataAccepted;
  return 1;
}

int tls_parse_stoc_psk(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/, X509* /*x*/,
                       size_t /*chainidx*/) {
  unsigned identity = 0;
  if (!PACKET_get_net_2(pkt, &identity) || PACKET_remaining(pkt) != 0)
    return fail(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  // Identities count from 0: with two sent, 0 and 1 are valid. With none sent, even 0 is refused.
  if (identity >= s->ext.psk_identities_sent)
    return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_PSK_IDENTITY);
  // The resumption ticket is identity 0 whenever it was offered.
  if (identity == 0 && (s->psksession == nullptr || s->ext.psk_identities_sent == 2)) {
    s->hit = 1;
    // The unused external PSK is released. s->session already is the resumed session and stays in
    // place.
    SSL_SESSION_free(s->psksession);
    s->psksession = nullptr;
    return 1;
  }
  if (s->psksession == nullptr) return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  // An external PSK that already carried early data has its early secret in place.
  const bool sent_early = (s->early_data_state == kSslEarlyDataWriteRetry ||
                           s->early_data_state == kSslEarlyDataFinishedWriting) &&
                          s->session->max_early_data == 0 && s->psksession->max_early_data > 0;
  // The early secret was computed with the binder and is copied from the PSK's session. The copy
  // must come before the sessions are swapped below, as it reads psksession.
  if (!sent_early)
    std::memcpy(s->early_secret, s->psksession->early_secret, sizeof(s->early_secret));
  // The external PSK's session takes the place of the current one. Clearing psksession moves the
  // reference, so the same session is not freed twice later.
  SSL_SESSION_free(s->session);
  s->session = s->psksession;
  s->psksession = nullptr;
  s->hit = 1;
  if (identity != 0) s->ext.early_data_ok = 0;  // early data only under the first identity
  return 1;
}
