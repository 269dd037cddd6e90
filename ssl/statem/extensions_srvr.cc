// The server's half of the built-in extensions: what each parser reads from the client's offer
// and stores, and what each constructor writes back in the ServerHello or EncryptedExtensions.
#include <cstring>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/ssl_ticket.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"
#include "tessrel/ocsp.h"
#include "tessrel/ssl_reasons.h"
#include "tessrel/x509.h"

namespace {

// Reads the client's extensions into the connection and session, and later writes the server's
// replies from what was stored. Parsers return 1 to go on or 0 after raising an alert;
// constructors return EXT_SENT, EXT_NOT_SENT or EXT_FAIL. The two halves meet in shared fields
// such as servername_done, use_etm and the certificate type offers, so a parser has to run before
// the constructor that answers it. Constructors also rely on choices made in between, such as the
// cipher, the group and the ALPN protocol. Several of them reset their field when they send
// nothing, so that the state agrees with the reply.
constexpr size_t kMaxHostNameLength = 255;
constexpr unsigned kNameTypeHostName = 0;
constexpr unsigned kTypeNpn = 13172;
constexpr unsigned kTypeAlpn = 16;
constexpr unsigned kTypeUseSrtp = 14;
constexpr unsigned kTypeMaxFragmentLength = 1;
constexpr unsigned kTypeEcPointFormats = 11;
constexpr unsigned kTypeSupportedGroups = 10;
constexpr unsigned kTypeSessionTicket = 35;
constexpr unsigned kTypeEtm = 22;
constexpr unsigned kTypeEms = 23;
constexpr unsigned kTypeStatusRequest = 5;
constexpr unsigned kTypeClientCertType = 19;
constexpr unsigned kTypeServerCertType = 20;
constexpr unsigned kTypeSupportedVersions = 43;
// The security operation asking whether a group may be used.
constexpr int kSecopCurveSupported = 0x20004;
// The advertisement callback's success.
constexpr int kNpnAdvertised = 0;

// The GOST compatibility block some peers expect after the other ServerHello extensions.
constexpr unsigned char kCryptoproExt[36] = {0xfd, 0xe8, 0x00, 0x20, 0x30, 0x1e, 0x30, 0x08, 0x06,
                                             0x06, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x09, 0x30, 0x08,
                                             0x06, 0x06, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x16, 0x30,
                                             0x08, 0x06, 0x06, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x17};

// Returns the parsers' failure value, so that raising the alert and leaving fit in one statement.
int fatal(SSL_CONNECTION* s, int alert, int reason) {
  SSLfatal(s, alert, reason);
  return 0;
}
int decode_error(SSL_CONNECTION* s) { return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION); }
// The constructors' counterpart of fatal: same idea, but with EXT_FAIL as the result.
int construct_failed(SSL_CONNECTION* s) {
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return EXT_FAIL;
}

// A list with a 1-byte length that fills the body exactly.
[[nodiscard]] int as_length_prefixed_1(PACKET* pkt, PACKET* sub) {
  // Reads through a copy, so a failure leaves *pkt where it was, though *sub may already be set.
  // The bytes 02 00 01 pass with a two-byte list; 02 00 01 07 fail because of the extra byte.
  PACKET tmp = *pkt;
  if (!PACKET_get_length_prefixed_1(&tmp, sub) || PACKET_remaining(&tmp) != 0) return 0;
  *pkt = tmp;
  return 1;
}

// Replaces *dst with a copy of the packet's bytes.
[[nodiscard]] int copy_packet(const PACKET* pkt, unsigned char** dst, size_t* len) {
  // *dst must be null or own its memory, since it is freed first. Empty input succeeds with a null
  // pointer and length 0, and a failed copy leaves the same pair behind, so pointer and length
  // agree on each path.
  TSRL_free(*dst);
  *dst = nullptr;
  *len = 0;
  if (PACKET_remaining(pkt) == 0) return 1;
  *dst = static_cast<unsigned char*>(TSRL_memdup(PACKET_data(pkt), PACKET_remaining(pkt)));
  if (*dst == nullptr) return 0;
  *len = PACKET_remaining(pkt);
  return 1;
}

// No Finished has been exchanged on the connection yet.
bool is_first_handshake(const SSL_CONNECTION* s) {
  // Either length being zero is enough: until both sides' Finished values are recorded, the
  // handshake still counts as the first.
  return s->s3.finish_md_len == 0 || s->s3.peer_finish_md_len == 0;
}

// An empty extension of the type.
int put_empty(SSL_CONNECTION* s, WPACKET* pkt, unsigned type) {
  // Four bytes in all: the type, then a zero length, with no sub-packet to open or close.
  if (!WPACKET_put_bytes(pkt, type, 2) || !WPACKET_put_bytes(pkt, 0, 2)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

}  // namespace

int tls_parse_ctos_renegotiate(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/, X509*,
                               size_t) {
  PACKET data;
  if (!PACKET_get_length_prefixed_1(pkt, &data)) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_RENEGOTIATION_ENCODING_ERR);
  }
  // The body is the verify data and nothing else.
  if (PACKET_remaining(pkt) != 0) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_RENEGOTIATION_ENCODING_ERR);
  }
  // PACKET_equal compares the length as well as the bytes. When the stored length is 0, only an
  // empty value passes; on a renegotiation the client has to repeat its earlier Finished data.
  if (!PACKET_equal(&data, s->s3.previous_client_finished, s->s3.previous_client_finished_len)) {
    return fatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_RENEGOTIATION_MISMATCH);
  }
  // Read by tls_construct_stoc_renegotiate, which sends its answer only when this is set.
  s->s3.send_connection_binding = 1;
  return 1;
}

int tls_parse_ctos_server_name(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  PACKET sni;
  PACKET hostname;
  unsigned type = 0;
  // Accepts exactly one entry, of the host name type. The name has to fill the rest of the list,
  // so a second entry after it makes the whole extension malformed.
  if (!PACKET_as_length_prefixed_2(pkt, &sni) || PACKET_remaining(&sni) == 0 ||
      !PACKET_get_1(&sni, &type) || type != kNameTypeHostName ||
      !PACKET_as_length_prefixed_2(&sni, &hostname)) {
    return decode_error(s);
  }
  if (!s->hit || tsrl_ssl_connection_is_tls13(s)) {
    // The name is kept as a C string, so a zero byte would cut it short: "a", zero, "b" would
    // later read as just "a".
    if (PACKET_remaining(&hostname) > kMaxHostNameLength || PACKET_contains_zero_byte(&hostname)) {
      return fatal(s, TSRL_AD_UNRECOGNIZED_NAME, SSL_R_BAD_EXTENSION);
    }
    if (!PACKET_strndup(&hostname, &s->ext.hostname)) {
      return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    }
    s->ext.servername_done = 1;
  } else {
    // A resumption below TLS 1.3 keeps the session's name; only the same name is accepted.
    const char* held = s->session->hostname;
    // A different name, or a session without one, is not an error here; it only leaves
    // servername_done at 0.
    s->ext.servername_done = held != nullptr && PACKET_equal(&hostname, held, std::strlen(held));
  }
  return 1;
}

int tls_parse_ctos_maxfragmentlen(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  unsigned value = 0;
  // The body is a single byte, so both an empty body and a longer one are refused.
  if (PACKET_remaining(pkt) != 1 || !PACKET_get_1(pkt, &value)) return decode_error(s);
  if (value < 1 || value > 4) {
    return fatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_SSL3_EXT_INVALID_MAX_FRAGMENT_LENGTH);
  }
  // A resumed session keeps what it negotiated.
  if (s->session->max_fragment_len_mode == kSslMaxFragmentLenNone) {
    // Kept in the session rather than the connection, which is where
    // tls_construct_stoc_maxfragmentlen reads it back for the reply.
    s->session->max_fragment_len_mode = static_cast<uint8_t>(value);
  }
  return 1;
}

int tls_parse_ctos_srp(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  PACKET srp_i;
  // The login is also stored as a C string, so an embedded zero byte is refused instead of
  // shortening it.
  if (!as_length_prefixed_1(pkt, &srp_i) || PACKET_contains_zero_byte(&srp_i)) {
    return decode_error(s);
  }
  if (!PACKET_strndup(&srp_i, &s->srp_ctx.login)) {
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  return 1;
}

int tls_parse_ctos_ec_pt_formats(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  PACKET list;
  // The form is checked on a resumption too; only the storing below is skipped then.
  if (!as_length_prefixed_1(pkt, &list) || PACKET_remaining(&list) == 0) return decode_error(s);
  if (!s->hit &&
      !copy_packet(&list, &s->ext.peer_ecpointformats, &s->ext.peer_ecpointformats_len)) {
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  return 1;
}

int tls_parse_ctos_supported_groups(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  PACKET list;
  // Group ids take two bytes each: a 6-byte list holds three groups, while 5 bytes cannot be split
  // and are refused.
  if (!PACKET_as_length_prefixed_2(pkt, &list) || PACKET_remaining(&list) == 0 ||
      PACKET_remaining(&list) % 2 != 0) {
    return decode_error(s);
  }
  // A TLS 1.3 resumption can still run a fresh key exchange, so it needs the list from this
  // ClientHello; an older resumption does not and keeps what it has.
  if (!s->hit || tsrl_ssl_connection_is_tls13(s)) {
    TSRL_free(s->ext.peer_supportedgroups);
    // Cleared before the save, so that a failure there cannot leave a pointer to freed memory or a
    // length without a list.
    s->ext.peer_supportedgroups = nullptr;
    s->ext.peer_supportedgroups_len = 0;
    if (!tls1_save_u16_list(&list, &s->ext.peer_supportedgroups,
                            &s->ext.peer_supportedgroups_len)) {
      return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    }
  }
  return 1;
}

int tls_parse_ctos_session_ticket(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  // Gives the application the raw ticket bytes. Without a callback nothing happens here, and a
  // zero result from it ends the handshake.
  if (s->ext.session_ticket_cb != nullptr &&
      !s->ext.session_ticket_cb(tsrl_ssl_of(s), PACKET_data(pkt),
                                static_cast<int>(PACKET_remaining(pkt)),
                                s->ext.session_ticket_cb_arg)) {
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  return 1;
}

namespace {

void free_responder_ids(TESSREL_STACK* ids) {
  // Frees the ids together with the stack that holds them.
  TESSREL_sk_pop_free(ids, [](void* p) { OCSP_RESPID_free(static_cast<OCSP_RESPID*>(p)); });
}

// The responder ids a client trusts, each with a 2-byte length.
int parse_responder_ids(SSL_CONNECTION* s, PACKET* list) {
  // Each call replaces the previous list, and an empty one leaves the pointer null. If an entry
  // fails half way, the ids read so far stay in s->ext.ocsp_ids, where the next call frees them.
  free_responder_ids(s->ext.ocsp_ids);
  s->ext.ocsp_ids = nullptr;
  if (PACKET_remaining(list) == 0) return 1;
  s->ext.ocsp_ids = TESSREL_sk_new_null();
  if (s->ext.ocsp_ids == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
  while (PACKET_remaining(list) > 0) {
    PACKET der;
    if (!PACKET_get_length_prefixed_2(list, &der) || PACKET_remaining(&der) == 0) {
      return decode_error(s);
    }
    const unsigned char* p = PACKET_data(&der);
    OCSP_RESPID* id = d2i_OCSP_RESPID(nullptr, &p, static_cast<long>(PACKET_remaining(&der)));
    if (id == nullptr) return decode_error(s);
    // The decoder moves p past what it consumed, so p must land on the end of the entry. The id is
    // not in the stack yet, so this path has to free it itself.
    if (p != PACKET_data(&der) + PACKET_remaining(&der)) {
      OCSP_RESPID_free(id);
      return decode_error(s);
    }
    // A successful push hands the id to the stack; after a failed one it still belongs to this
    // function.
    if (!TESSREL_sk_push(s->ext.ocsp_ids, id)) {
      OCSP_RESPID_free(id);
      return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    }
  }
  return 1;
}

}  // namespace

int tls_parse_ctos_status_request(SSL_CONNECTION* s, PACKET* pkt, unsigned context, X509*, size_t) {
  // Leaves before reading anything, so on a resumption, or for a Certificate message, the stored
  // status fields keep their values.
  if (s->hit || (context & SSL_EXT_TLS1_3_CERTIFICATE) != 0) return 1;
  unsigned type = 0;
  if (!PACKET_get_1(pkt, &type)) return decode_error(s);
  s->ext.status_type = static_cast<int>(type);
  if (s->ext.status_type != kTlsextStatustypeOcsp) {
    // Only OCSP is answered; other kinds are ignored.
    s->ext.status_type = kTlsextStatustypeNothing;
    return 1;
  }
  PACKET ids;
  // Takes just the first list, because the request extensions follow it; the second list further
  // down must then fill the rest of the body.
  if (!PACKET_get_length_prefixed_2(pkt, &ids)) return decode_error(s);
  if (!parse_responder_ids(s, &ids)) return 0;

  PACKET exts;
  if (!PACKET_as_length_prefixed_2(pkt, &exts)) return decode_error(s);
  if (PACKET_remaining(&exts) > 0) {
    // The old stack is released before its pointer is overwritten, since nothing else here would
    // free it.
    TESSREL_sk_pop_free(s->ext.ocsp_exts,
                        [](void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); });
    const unsigned char* p = PACKET_data(&exts);
    s->ext.ocsp_exts = d2i_X509_EXTENSIONS(nullptr, &p, static_cast<long>(PACKET_remaining(&exts)));
    // A null result is a decoding failure, and a p short of the end means bytes after the DER
    // value. In the second case the decoded stack stays with the connection.
    if (s->ext.ocsp_exts == nullptr || p != PACKET_data(&exts) + PACKET_remaining(&exts)) {
      return decode_error(s);
    }
  }
  return 1;
}

int tls_parse_ctos_next_proto_neg(SSL_CONNECTION* s, PACKET*, unsigned, X509*, size_t) {
  // Provisional: tls_construct_stoc_next_proto_neg clears this flag and sets it again only if it
  // writes a reply. The body is not looked at.
  if (is_first_handshake(s)) s->s3.npn_accepted = 1;
  return 1;
}

int tls_parse_ctos_alpn(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  // On a renegotiation the offer is skipped unread, so the proposal stored earlier stays as it is.
  if (!is_first_handshake(s)) return 1;
  PACKET list;
  // The shortest valid list is two bytes: a length of 1 and one character.
  if (!PACKET_as_length_prefixed_2(pkt, &list) || PACKET_remaining(&list) < 2) {
    return decode_error(s);
  }
  // The walk uses up a copy, so that list still spans all the names when it is stored below.
  PACKET names = list;
  do {
    PACKET name;
    if (!PACKET_get_length_prefixed_1(&names, &name) || PACKET_remaining(&name) == 0) {
      return decode_error(s);
    }
  } while (PACKET_remaining(&names) != 0);
  // Stored with the 1-byte length before each name but without the outer 2-byte one: an offer of
  // just "h2" is kept as the three bytes 02 68 32.
  if (!copy_packet(&list, &s->s3.alpn_proposed, &s->s3.alpn_proposed_len)) {
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  return 1;
}

// The client's SRTP profiles (RFC 5764 section 4.1.1): the server's own order wins, so each of
// the client's ids is looked for among the server's profiles ahead of the best match so far.
int tls_parse_ctos_use_srtp(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  TESSREL_STACK* ours = SSL_get_srtp_profiles(tsrl_ssl_of(s));
  if (ours == nullptr) return 1;
  unsigned ct = 0;
  // ct counts bytes, not profiles, so it must be even: 4 means two ids. Checking it against what
  // remains keeps the loop from running into a list that is too short.
  if (!PACKET_get_net_2(pkt, &ct) || (ct & 1) != 0 || ct > PACKET_remaining(pkt))
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST);
  s->srtp_profile = nullptr;
  // One past the last index means no match yet. With server profiles A, B, C and a client list of
  // C, A, the first id sets best to 2 and the second lowers it to 0. From then on the inner loop
  // has nothing to search, but the remaining ids are still read so that the packet reaches the
  // MKI.
  int best = TESSREL_sk_num(ours);
  for (; ct > 0; ct -= 2) {
    unsigned id = 0;
    if (!PACKET_get_net_2(pkt, &id))
      return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST);
    for (int i = 0; i < best; ++i) {
      const auto* prof = static_cast<const SRTP_PROTECTION_PROFILE*>(TESSREL_sk_value(ours, i));
      if (prof != nullptr && prof->id == id) {
        s->srtp_profile = prof;
        best = i;
        break;
      }
    }
  }
  // The MKI is read past and ignored.
  unsigned mki_len = 0;
  if (!PACKET_get_1(pkt, &mki_len))
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST);
  const unsigned char* mki = nullptr;
  // The MKI has to end the body: too few bytes and bytes left over are both refused.
  if (!PACKET_get_bytes(pkt, &mki, mki_len) || PACKET_remaining(pkt) != 0)
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_SRTP_MKI_VALUE);
  return 1;
}

int tls_parse_ctos_etm(SSL_CONNECTION* s, PACKET*, unsigned, X509*, size_t) {
  // Records only that the client offered it and the options allow it. The cipher may rule it out
  // later, in tls_construct_stoc_etm.
  if ((s->options & kSslOpNoEncryptThenMac) == 0) s->use_etm = 1;
  return 1;
}

int tls_parse_ctos_ems(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  if (PACKET_remaining(pkt) != 0) return decode_error(s);
  // tls_construct_stoc_ems answers on this flag alone, so with the option set the offer is
  // accepted but gets no reply.
  if ((s->options & kSslOpNoExtendedMasterSecret) == 0) s->s3.flags |= kTls1FlagsReceivedExtms;
  return 1;
}

namespace {

// cert selects which of the peer's two lists is saved: 1 for the certificate signature list, 0 for
// the general one.
int parse_sigalgs(SSL_CONNECTION* s, PACKET* pkt, int cert) {
  PACKET list;
  if (!PACKET_as_length_prefixed_2(pkt, &list) || PACKET_remaining(&list) == 0) {
    return decode_error(s);
  }
  // A resumption still has its list checked for form, but nothing from it is saved.
  if (!s->hit && !tls1_save_peer_sigalgs(s, &list, cert)) return decode_error(s);
  return 1;
}

}  // namespace

int tls_parse_ctos_sig_algs_cert(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  return parse_sigalgs(s, pkt, 1);
}

int tls_parse_ctos_sig_algs(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  return parse_sigalgs(s, pkt, 0);
}

int tls_parse_ctos_post_handshake_auth(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  if (PACKET_remaining(pkt) != 0) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_POST_HANDSHAKE_AUTH_ENCODING_ERR);
  }
  // Read again by tls_construct_stoc_client_cert_type, where it counts as a certificate request
  // that may still come.
  s->ext.pha_state = kPhaExtReceived;
  return 1;
}

int tls_parse_ctos_client_cert_type(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  // With no types configured the extension is ignored, body included, and the client's certificate
  // is taken to be X.509.
  if (s->client_cert_type == nullptr) {
    s->ext.client_cert_type_offer = kOfferNone;
    s->ext_client_cert_type = kCertTypeX509;
    return 1;
  }
  PACKET list;
  if (!as_length_prefixed_1(pkt, &list) || PACKET_remaining(&list) == 0) {
    s->ext.client_cert_type_offer = kOfferError;
    return decode_error(s);
  }
  // The client's order decides; no common type is settled when the request is built.
  s->ext.client_cert_type_offer = kOfferError;
  unsigned type = 0;
  // The first offered type that the server also has wins: for a client list of 2, 0 and a server
  // list of 0, 2 the result is 2. With no match the offer stays kOfferError and the type is left
  // unchanged.
  while (PACKET_get_1(&list, &type)) {
    if (std::memchr(s->client_cert_type, static_cast<int>(type), s->client_cert_type_len) !=
        nullptr) {
      s->ext_client_cert_type = static_cast<int>(type);
      s->ext.client_cert_type_offer = kOfferGood;
      break;
    }
  }
  return 1;
}

int tls_parse_ctos_server_cert_type(SSL_CONNECTION* s, PACKET* pkt, unsigned, X509*, size_t) {
  if (s->server_cert_type == nullptr) {
    s->ext.server_cert_type_offer = kOfferNone;
    s->ext_server_cert_type = kCertTypeX509;
    return 1;
  }
  PACKET list;
  if (!as_length_prefixed_1(pkt, &list) || PACKET_remaining(&list) == 0) {
    s->ext.server_cert_type_offer = kOfferError;
    return decode_error(s);
  }
  // The server's order decides.
  for (size_t i = 0; i < s->server_cert_type_len; ++i) {
    // The outer loop walks the server's list, so a client list of 2, 0 against a server list of 0,
    // 2 settles on 0, the reverse of the client type's rule.
    if (std::memchr(PACKET_data(&list), s->server_cert_type[i], PACKET_remaining(&list)) !=
        nullptr) {
      s->ext_server_cert_type = s->server_cert_type[i];
      s->ext.server_cert_type_offer = kOfferGood;
      return 1;
    }
  }
  // Having nothing in common is fatal at once, whereas the client type's parser leaves that
  // decision to its constructor.
  s->ext.server_cert_type_offer = kOfferError;
  return fatal(s, TSRL_AD_UNSUPPORTED_CERTIFICATE, SSL_R_BAD_EXTENSION);
}

int tls_construct_stoc_renegotiate(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  if (!s->s3.send_connection_binding) return EXT_NOT_SENT;
  // The client's value comes first, then the server's, under a 1-byte length inside the 2-byte
  // extension length. Two values of 12 bytes give an inner length of 24 and an outer one of 25.
  // The two closes at the end fill in those lengths, innermost first.
  if (!WPACKET_put_bytes(pkt, TLSEXT_TYPE_renegotiate, 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_start_sub_packet_len(pkt, 1) ||
      !WPACKET_memcpy(pkt, s->s3.previous_client_finished, s->s3.previous_client_finished_len) ||
      !WPACKET_memcpy(pkt, s->s3.previous_server_finished, s->s3.previous_server_finished_len) ||
      !WPACKET_close(pkt) || !WPACKET_close(pkt)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

int tls_construct_stoc_server_name(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  // Set by tls_parse_ctos_server_name, or left at 0 there when a resumed session's name differs.
  if (s->ext.servername_done != 1) return EXT_NOT_SENT;
  // A resumption below TLS 1.3 acknowledges nothing: the name is the session's.
  if (s->hit && !tsrl_ssl_connection_is_tls13(s)) return EXT_NOT_SENT;
  return put_empty(s, pkt, TLSEXT_TYPE_server_name);
}

int tls_construct_stoc_maxfragmentlen(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  const uint8_t mode = s->session->max_fragment_len_mode;
  // Any value outside 1 to 4 means nothing was agreed, so nothing is sent. Otherwise the reply
  // echoes the session's value, which on a resumption may not be the one just offered.
  if (mode < 1 || mode > 4) return EXT_NOT_SENT;
  if (!WPACKET_put_bytes(pkt, kTypeMaxFragmentLength, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_put_bytes(pkt, mode, 1) || !WPACKET_close(pkt)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

int tls_construct_stoc_ec_pt_formats(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  const SSL_CIPHER* c = s->s3.new_cipher;
  // Point formats matter only when the chosen cipher uses elliptic curves, for the key exchange or
  // for authentication. No cipher at all counts as no.
  const bool ecc = c != nullptr &&
                   ((c->algorithm_mkey & SSL_kECDHE) != 0 || (c->algorithm_auth & SSL_aECDSA) != 0);
  // A reply also requires that the client sent its own list, which is what a non-null pointer
  // shows.
  if (!ecc || s->ext.peer_ecpointformats == nullptr) return EXT_NOT_SENT;
  const unsigned char* formats = nullptr;
  size_t len = 0;
  tls1_point_formats(s, &formats, &len);
  if (!WPACKET_put_bytes(pkt, kTypeEcPointFormats, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_sub_memcpy(pkt, formats, len, 1) || !WPACKET_close(pkt)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

int tls_construct_stoc_supported_groups(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  // Without a group settled for this handshake there is nothing to compare the server's preference
  // with.
  if (s->s3.group_id == 0) return EXT_NOT_SENT;
  const uint16_t* groups = nullptr;
  size_t numgroups = 0;
  tls1_own_groups(s, &groups, &numgroups);
  if (numgroups == 0) return construct_failed(s);

  bool first = true;
  for (size_t i = 0; i < numgroups; ++i) {
    const uint16_t group = groups[i];
    // Unusable groups are passed over before the comparison below, so "first choice" means the
    // first group that is valid for this version and permitted.
    if (!tls_group_valid_for(s, group, s->version, s->version, 0, nullptr) ||
        !tls_group_permitted(s, group, kSecopCurveSupported)) {
      continue;
    }
    if (first) {
      // The client already shares our first choice: nothing to tell it.
      if (group == s->s3.group_id) return EXT_NOT_SENT;
      // The headers are opened only once a usable group is found, so each EXT_NOT_SENT return
      // leaves the packet untouched. With usable groups A, B, C and a client on B, all three are
      // sent; with a client on A, none are.
      if (!WPACKET_put_bytes(pkt, kTypeSupportedGroups, 2) ||
          !WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_start_sub_packet_len(pkt, 2)) {
        return construct_failed(s);
      }
      first = false;
    }
    if (!WPACKET_put_bytes(pkt, group, 2)) return construct_failed(s);
  }
  // No group was usable, so no sub-packet is open and the two closes below must not run.
  if (first) return EXT_NOT_SENT;
  if (!WPACKET_close(pkt) || !WPACKET_close(pkt)) return construct_failed(s);
  return EXT_SENT;
}

int tls_construct_stoc_session_ticket(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  if (!s->ext.ticket_expected || !tls_tickets_allowed(s)) {
    // Cleared so that the connection does not go on expecting a ticket that this reply never
    // announced.
    s->ext.ticket_expected = 0;
    return EXT_NOT_SENT;
  }
  return put_empty(s, pkt, kTypeSessionTicket);
}

int tls_construct_stoc_status_request(SSL_CONNECTION* s, WPACKET* pkt, unsigned context, X509*,
                                      size_t chainidx) {
  // Sent only when a response is expected, and never inside a CertificateRequest.
  if ((context & SSL_EXT_TLS1_3_CERTIFICATE_REQUEST) != 0 || !s->ext.status_expected) {
    return EXT_NOT_SENT;
  }
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  // TLS 1.3 staples the response to the leaf's entry only.
  if (tls13 && chainidx != 0) return EXT_NOT_SENT;
  // The header is opened before the version is considered: TLS 1.3 puts the response inside it,
  // while older versions close it empty as a bare acknowledgement.
  if (!WPACKET_put_bytes(pkt, kTypeStatusRequest, 2) || !WPACKET_start_sub_packet_len(pkt, 2)) {
    return construct_failed(s);
  }
  // Below TLS 1.3 the response follows in its own CertificateStatus message.
  if (tls13 && !tls_construct_cert_status_body(s, pkt)) return EXT_FAIL;
  if (!WPACKET_close(pkt)) return construct_failed(s);
  return EXT_SENT;
}

int tls_construct_stoc_next_proto_neg(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  // The flag is read and cleared first, so each early return leaves the extension as not accepted;
  // it is set again only after the reply has been written.
  const int was_accepted = s->s3.npn_accepted;
  s->s3.npn_accepted = 0;
  SSL_CTX* sctx = s->ssl.ctx;
  if (!was_accepted || sctx->npn_advertised_cb == nullptr) return EXT_NOT_SENT;
  const unsigned char* npa = nullptr;
  unsigned npalen = 0;
  // Any result other than kNpnAdvertised means the application has nothing to advertise, which is
  // not an error.
  if (sctx->npn_advertised_cb(tsrl_ssl_of(s), &npa, &npalen, sctx->npn_advertised_cb_arg) !=
      kNpnAdvertised) {
    return EXT_NOT_SENT;
  }
  if (!WPACKET_put_bytes(pkt, kTypeNpn, 2) || !WPACKET_sub_memcpy(pkt, npa, npalen, 2)) {
    return construct_failed(s);
  }
  s->s3.npn_accepted = 1;
  return EXT_SENT;
}

int tls_construct_stoc_alpn(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  if (s->s3.alpn_selected == nullptr) return EXT_NOT_SENT;
  // Three nested lengths around one name. For "h2" the name length is 2, the list length 3 and the
  // extension length 5.
  if (!WPACKET_put_bytes(pkt, kTypeAlpn, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_sub_memcpy(pkt, s->s3.alpn_selected, s->s3.alpn_selected_len, 1) ||
      !WPACKET_close(pkt) || !WPACKET_close(pkt)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

int tls_construct_stoc_use_srtp(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  if (s->srtp_profile == nullptr) return EXT_NOT_SENT;
  // The body is fixed, so its length is written directly: 2 bytes of list length, 2 of profile id
  // and 1 for an empty MKI make 5.
  if (!WPACKET_put_bytes(pkt, kTypeUseSrtp, 2) || !WPACKET_put_bytes(pkt, 5, 2) ||
      !WPACKET_put_bytes(pkt, 2, 2) || !WPACKET_put_bytes(pkt, s->srtp_profile->id, 2) ||
      !WPACKET_put_bytes(pkt, 0, 1)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

int tls_construct_stoc_etm(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  if (!s->use_etm) return EXT_NOT_SENT;
  // AEAD, stream and counter ciphers have no MAC to move after the encryption.
  const SSL_CIPHER* c = s->s3.new_cipher;
  constexpr uint32_t kNoEtmEnc =
      SSL_RC4 | SSL_eGOST2814789CNT | SSL_eGOST2814789CNT12 | SSL_MAGMA | SSL_KUZNYECHIK;
  // Clearing use_etm matters as much as sending nothing: left set, it would claim a mode the
  // client was never told about. A missing cipher is handled the same way.
  if (c == nullptr || c->algorithm_mac == SSL_AEAD || (c->algorithm_enc & kNoEtmEnc) != 0) {
    s->use_etm = 0;
    return EXT_NOT_SENT;
  }
  return put_empty(s, pkt, kTypeEtm);
}

int tls_construct_stoc_ems(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  if ((s->s3.flags & kTls1FlagsReceivedExtms) == 0) return EXT_NOT_SENT;
  return put_empty(s, pkt, kTypeEms);
}

int tls_construct_stoc_client_cert_type(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  // Includes a client that offered post-handshake authentication, since a request may then come
  // after this handshake and would need the type agreed now.
  const bool will_request =
      should_request_client_certificate(s) || s->ext.pha_state == kPhaExtReceived;
  // Has to come before the X.509 test: a failed match leaves the type unchanged, possibly at
  // X.509, and the error would then pass as the default. If no certificate will be requested, the
  // mismatch does no harm and is dropped below.
  if (s->ext.client_cert_type_offer == kOfferError && will_request) {
    SSLfatal(s, TSRL_AD_UNSUPPORTED_CERTIFICATE, SSL_R_BAD_EXTENSION);
    return EXT_FAIL;
  }
  // X.509 is the default without the extension, so choosing it needs no reply.
  if (s->ext_client_cert_type == kCertTypeX509) {
    s->ext.client_cert_type_offer = kOfferNone;
    return EXT_NOT_SENT;
  }
  if (!will_request || s->ext.client_cert_type_offer != kOfferGood ||
      s->client_cert_type == nullptr) {
    // Both fields go back to their defaults, because a type the client is not told about must not
    // be used when its certificate arrives.
    s->ext.client_cert_type_offer = kOfferNone;
    s->ext_client_cert_type = kCertTypeX509;
    return EXT_NOT_SENT;
  }
  if (!WPACKET_put_bytes(pkt, kTypeClientCertType, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_put_bytes(pkt, static_cast<uint64_t>(s->ext_client_cert_type), 1) ||
      !WPACKET_close(pkt)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

int tls_construct_stoc_server_cert_type(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  // As with the client type, the default is left unsaid.
  if (s->ext_server_cert_type == kCertTypeX509) {
    s->ext.server_cert_type_offer = kOfferNone;
    return EXT_NOT_SENT;
  }
  // A type other than X.509 is used only if the parser matched it in this offer and a server list
  // is configured; otherwise both fields are reset, so that the certificate sent fits what the
  // client was told.
  if (s->ext.server_cert_type_offer != kOfferGood || s->server_cert_type == nullptr) {
    s->ext.server_cert_type_offer = kOfferNone;
    s->ext_server_cert_type = kCertTypeX509;
    return EXT_NOT_SENT;
  }
  if (!WPACKET_put_bytes(pkt, kTypeServerCertType, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_put_bytes(pkt, static_cast<uint64_t>(s->ext_server_cert_type), 1) ||
      !WPACKET_close(pkt)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

int tls_construct_stoc_supported_versions(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*,
                                          size_t) {
  // This extension exists to announce TLS 1.3, so being called for an older version is an internal
  // error, not a reason to skip it.
  if (!tsrl_ssl_connection_is_tls13(s)) return construct_failed(s);
  // The server names the one version it chose, so the body is two bytes with no list length,
  // unlike the client's offer.
  if (!WPACKET_put_bytes(pkt, kTypeSupportedVersions, 2) || !WPACKET_start_sub_packet_len(pkt, 2) ||
      !WPACKET_put_bytes(pkt, static_cast<uint64_t>(s->version), 2) || !WPACKET_close(pkt)) {
    return construct_failed(s);
  }
  return EXT_SENT;
}

int tls_construct_stoc_cryptopro_bug(SSL_CONNECTION* s, WPACKET* pkt, unsigned, X509*, size_t) {
  const SSL_CIPHER* c = s->s3.new_cipher;
  // Keeps the low 16 bits of the id, the suite's number on the wire: 0x03000081 becomes 0x81. A
  // missing cipher gives 0, which matches neither number below.
  const uint32_t low = c != nullptr ? (c->id & 0xffff) : 0;
  if ((low != 0x80 && low != 0x81) || (s->options & kSslOpCryptoproTlsextBug) == 0) {
    return EXT_NOT_SENT;
  }
  // The array is copied in whole; unlike in the other constructors, no type or length is written
  // around it here.
  if (!WPACKET_memcpy(pkt, kCryptoproExt, sizeof(kCryptoproExt))) return construct_failed(s);
  return EXT_SENT;
}
