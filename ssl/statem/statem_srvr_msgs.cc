// The server's hello flight (ServerHello or HelloRetryRequest, HelloVerifyRequest, Certificate,
// CertificateRequest, ServerHelloDone, EncryptedExtensions, CertificateStatus) and its reading of
// the client's Certificate, NextProtocol and EndOfEarlyData.
#include <cstring>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/runtime.h"
#include "internal/scope_exit.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"
#include "tessrel/rand.h"
#include "tessrel/x509.h"

namespace {

// The random of a HelloRetryRequest (RFC 8446, section 4.1.3).
constexpr unsigned char kHrrRandom[32] = {
    0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c, 0x02, 0x1e, 0x65, 0xb8, 0x91,
    0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb, 0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c,
};

// Tested below only together with SSL_VERIFY_PEER. Without that bit, setting this one changes
// nothing for a client that sends no certificate.
constexpr uint32_t kVerifyFailIfNoPeerCert = 0x2;
constexpr int kAlertUnsupportedCertificate = 43;
constexpr int kAlertCertificateRequired = 116;
constexpr size_t kPhaContextLen = 32;
// The common reason of a failure inside the TLS library.
constexpr int kReasonSslLib = ERR_R_SSL_LIB;

// Raises the fatal error and returns the code in one step, for failures that have not been raised
// with SSLfatal yet.
int construct_fail(SSL_CONNECTION* s) {
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return CONSTRUCT_ERROR;
}

TsrlMsgProcess process_fail(SSL_CONNECTION* s, int alert, int reason) {
  SSLfatal(s, alert, reason);
  return MSGPROC_ERROR;
}

// Frees the stack together with the certificates on it. A certificate that gets another owner must
// first be taken off, as is done with the leaf in tls_process_client_certificate.
void free_x509_stack(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, [](void* p) { X509_free(static_cast<X509*>(p)); });
}

// TLS 1.3: the transcript up to here, for the CertificateVerify that follows.
int save_cert_verify_hash(SSL_CONNECTION* s) {
  // The 1 keeps the buffered messages after they are digested, while the calls that pass 0 let
  // them go.
  if (!ssl3_digest_cached_records(s, 1)) return 0;
  // The hash has to be taken before the client's CertificateVerify joins the transcript, because
  // the signature in that message covers only what came before it.
  return ssl_handshake_hash(s, s->s3.cert_verify_hash, sizeof(s->s3.cert_verify_hash),
                            &s->s3.cert_verify_hash_len);
}

// A post-handshake certificate goes into a copy of the session, leaving the cached one alone.
int dup_session_for_pha(SSL_CONNECTION* s, int reason) {
  // Outside a requested post-handshake authentication the session is used as it is. Callers run
  // this before they write peer fields, since s->session may point to another object afterwards.
  if (s->ext.pha_state != kPhaRequested) return 1;
  SSL_SESSION* copy = ssl_session_dup(s->session, 0);
  if (copy == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, reason);
    return 0;
  }
  // The old session is released only once the copy exists, so a failed duplication leaves
  // s->session valid.
  SSL_SESSION_free(s->session);
  s->session = copy;
  return 1;
}

}  // namespace

// Writes both ServerHello and HelloRetryRequest, which share one layout. The TLS 1.3 form freezes
// the old fields: version bytes 03 03 and compression 0, with the real version carried in an
// extension. A pending retry takes this form whether or not the connection already counts as TLS
// 1.3.
int tls_construct_server_hello(SSL_CONNECTION* s, WPACKET* pkt) {
  const bool hrr = s->hello_retry_request == kSslHrrPending;
  const bool tls13_form = tsrl_ssl_connection_is_tls13(s) || hrr;
  const int version = tls13_form ? TLS1_2_VERSION : s->version;
  if (!WPACKET_put_bytes(pkt, static_cast<uint64_t>(version), 2) ||
      !WPACKET_memcpy(pkt, hrr ? kHrrRandom : s->s3.server_random, 32))
    return construct_fail(s);

  // Without a server cache a session cannot be resumed by id: send none.
  if ((s->session_ctx->session_cache_mode & SSL_SESS_CACHE_SERVER) == 0 && !s->hit)
    s->session->session_id_length = 0;

  // The TLS 1.3 form echoes the id the client sent, so clearing the session's own id above affects
  // only the older form.
  const unsigned char* sid = tls13_form ? s->tmp_session_id : s->session->session_id;
  const size_t sid_len = tls13_form ? s->tmp_session_id_len : s->session->session_id_length;
  size_t written = 0;
  if (sid_len > 32 || !WPACKET_sub_memcpy(pkt, sid, sid_len, 1) ||
      !s->ssl.method->put_cipher_by_char(s->s3.new_cipher, pkt, &written))
    return construct_fail(s);
  const SSL_COMP* comp = s->s3.new_compression;
  const int comp_id = (tls13_form || comp == nullptr) ? 0 : SSL_COMP_get_id(comp);
  if (!WPACKET_put_bytes(pkt, static_cast<uint64_t>(comp_id), 1)) return construct_fail(s);

  // The retry is tested first because a connection may be TLS 1.3 and in a retry at once, and the
  // two messages allow different extensions.
  const unsigned ctx = hrr ? SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST
                           : (tsrl_ssl_connection_is_tls13(s) ? SSL_EXT_TLS1_3_SERVER_HELLO
                                                              : SSL_EXT_TLS1_2_SERVER_HELLO);
  if (!tls_construct_extensions(s, pkt, ctx, nullptr, 0)) return CONSTRUCT_ERROR;

  if (hrr) {
    // The retry starts a new session, and the transcript starts over with the message hash.
    SSL_SESSION_free(s->session);
    // The session can go only now: the code above still writes to it when the server cache is off.
    // The pointer is cleared so that nothing reaches the freed object.
    s->session = nullptr;
    s->hit = 0;
    if (!create_synthetic_message_hash(s, nullptr, 0, nullptr, 0)) return CONSTRUCT_ERROR;
  } else if ((s->verify_mode & SSL_VERIFY_PEER) == 0 && !ssl3_digest_cached_records(s, 0)) {
    // Without SSL_VERIFY_PEER no client certificate will be requested, so the buffered messages
    // were digested and dropped here. With it they stay for a possible CertificateVerify.
    return CONSTRUCT_ERROR;
  }
  return CONSTRUCT_SUCCESS;
}

int dtls_raw_hello_verify_request(WPACKET* pkt, const unsigned char* cookie, size_t cookie_len) {
  // Always the DTLS 1.0 version, whatever is in use.
  return WPACKET_put_bytes(pkt, DTLS1_VERSION, 2) && WPACKET_sub_memcpy(pkt, cookie, cookie_len, 1);
}

// The certificate type chosen for the server decides the body: a chain or a raw public key. In TLS
// 1.3 the empty context comes before either, and an unknown type is an internal error, as is
// having no certificate selected.
int tls_construct_server_certificate(SSL_CONNECTION* s, WPACKET* pkt) {
  CERT_PKEY* cpk = s->s3.cert;
  if (cpk == nullptr) return construct_fail(s);
  // An empty certificate_request_context.
  if (tsrl_ssl_connection_is_tls13(s) && !WPACKET_put_bytes(pkt, 0, 1)) return construct_fail(s);
  switch (s->ext_server_cert_type) {
    case kCertTypeX509:
      return ssl3_output_cert_chain(s, pkt, cpk) ? CONSTRUCT_SUCCESS : CONSTRUCT_ERROR;
    case kCertTypeRpk:
      return tls_output_rpk(s, pkt, cpk) ? CONSTRUCT_SUCCESS : CONSTRUCT_ERROR;
    default:
      return construct_fail(s);
  }
}

// TLS 1.3 sends a context and puts everything else in extensions. Older versions send fixed fields
// in order: certificate types, signature algorithms where the version has them, then CA names.
int tls_construct_certificate_request(SSL_CONNECTION* s, WPACKET* pkt) {
  if (tsrl_ssl_connection_is_tls13(s)) {
    if (s->ext.pha_state == kPhaRequestPending) {
      // A fresh context binds the client's answer to this request.
      TSRL_free(s->pha_context);
      // Pointer and length must agree, so the length goes back to 0 if the allocation fails.
      // tls_process_client_certificate later compares the client's context against this pair.
      s->pha_context_len = kPhaContextLen;
      s->pha_context = static_cast<unsigned char*>(TSRL_malloc(kPhaContextLen));
      if (s->pha_context == nullptr) {
        s->pha_context_len = 0;
        return construct_fail(s);
      }
      if (RAND_bytes_ex(s->ssl.ctx->libctx, s->pha_context, kPhaContextLen, 0) <= 0 ||
          !WPACKET_sub_memcpy(pkt, s->pha_context, kPhaContextLen, 1))
        return construct_fail(s);
      // Brings back the transcript of the main handshake, which the client's post-handshake
      // CertificateVerify has to cover along with this request.
      if (!tls13_restore_handshake_digest_for_pha(s)) return CONSTRUCT_ERROR;
    } else if (!WPACKET_put_bytes(pkt, 0, 1)) {
      return construct_fail(s);
    }
    if (!tls_construct_extensions(s, pkt, SSL_EXT_TLS1_3_CERTIFICATE_REQUEST, nullptr, 0))
      return CONSTRUCT_ERROR;
  } else {
    if (!WPACKET_start_sub_packet_len(pkt, 1) || !ssl3_get_req_cert_type(s, pkt) ||
        !WPACKET_close(pkt))
      return construct_fail(s);
    // The protocol method's flag decides whether the signature algorithm list exists, not a
    // version comparison, so TLS and DTLS share this code.
    if (s->ssl.method->ssl3_enc->enc_flags & kSslEncFlagSigalgs) {
      const uint16_t* psigs = nullptr;
      const size_t nl = tls12_sent_sigalgs(s, 1, &psigs);
      // The non-zero flag makes closing the sub-packet fail when no algorithm was copied, so an
      // empty list is never sent.
      if (!WPACKET_start_sub_packet_len(pkt, 2) ||
          !WPACKET_set_flags(pkt, WPACKET_FLAGS_NON_ZERO_LENGTH) ||
          !tls12_copy_sigalgs(s, pkt, psigs, nl) || !WPACKET_close(pkt))
        return construct_fail(s);
    }
    if (!construct_ca_names(s, get_ca_names(s), pkt)) return CONSTRUCT_ERROR;
  }
  // The count lets should_request_client_certificate honour the ask-once mode, and the flag below
  // tells tls_construct_server_done to keep the buffered messages.
  s->cert_requests_sent++;
  s->client_cert_requested = 1;
  return CONSTRUCT_SUCCESS;
}

int tls_construct_server_done(SSL_CONNECTION* s, WPACKET*) {
  // Without a certificate request no CertificateVerify will need the buffered messages.
  if (!s->client_cert_requested && !ssl3_digest_cached_records(s, 0)) return CONSTRUCT_ERROR;
  return CONSTRUCT_SUCCESS;
}

int tls_construct_encrypted_extensions(SSL_CONNECTION* s, WPACKET* pkt) {
  if (!tls_construct_extensions(s, pkt, SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS, nullptr, 0))
    return CONSTRUCT_ERROR;
  return CONSTRUCT_SUCCESS;
}

// Writes the type, a 3-byte length and the response. A 500-byte response gives 1 + 3 + 500 = 504
// bytes, with the length as 00 01 F4. It returns 1 or 0 and not a CONSTRUCT code; the message
// builder below translates.
int tls_construct_cert_status_body(SSL_CONNECTION* s, WPACKET* pkt) {
  if (!WPACKET_put_bytes(pkt, static_cast<uint64_t>(s->ext.status_type), 1) ||
      !WPACKET_sub_memcpy(pkt, s->ext.ocsp_resp, s->ext.ocsp_resp_len, 3)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

int tls_construct_cert_status(SSL_CONNECTION* s, WPACKET* pkt) {
  return tls_construct_cert_status_body(s, pkt) ? CONSTRUCT_SUCCESS : CONSTRUCT_ERROR;
}

// Handles a raw public key in place of a certificate chain. The guard owns the key until the
// session takes it, so each early return frees it.
TsrlMsgProcess tls_process_client_rpk(SSL_CONNECTION* s, PACKET* pkt) {
  EVP_PKEY* key = nullptr;
  const auto free_key = tsrl::scope_exit([&] { EVP_PKEY_free(key); });
  if (!tls_process_rpk(s, pkt, &key)) return MSGPROC_ERROR;
  // No key means the client declined. That is fatal only if both verify bits are set; otherwise
  // the handshake goes on with a null peer_rpk.
  if (key == nullptr) {
    if ((s->verify_mode & SSL_VERIFY_PEER) && (s->verify_mode & kVerifyFailIfNoPeerCert))
      return process_fail(s, kAlertCertificateRequired, SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE);
  } else if (const int v = ssl_verify_raw_key(s, key); v <= 0) {
    return process_fail(s, ssl_x509err2alert(static_cast<int>(s->verify_result)),
                        SSL_R_CERTIFICATE_VERIFY_FAILED);
  }
  if (!dup_session_for_pha(s, ERR_R_MALLOC_FAILURE)) return MSGPROC_ERROR;
  SSL_SESSION* sess = s->session;
  // A session holds either a certificate or a raw key as the peer's identity, so the certificate
  // and chain are cleared before the key is stored.
  X509_free(sess->peer);
  sess->peer = nullptr;
  free_x509_stack(sess->peer_chain);
  sess->peer_chain = nullptr;
  sess->verify_result = static_cast<int32_t>(s->verify_result);
  EVP_PKEY_free(sess->peer_rpk);
  sess->peer_rpk = key;
  // The session owns the key now. Without this reset the guard would free it as well.
  key = nullptr;
  if (tsrl_ssl_connection_is_tls13(s)) {
    if (!save_cert_verify_hash(s)) return MSGPROC_ERROR;
    s->sent_tickets = 0;
  }
  return MSGPROC_CONTINUE_READING;
}

// Reads the client's chain, verifies it and stores it in the session. Nothing in the session
// changes until parsing and verification have succeeded, so a refused message leaves the previous
// peer in place.
TsrlMsgProcess tls_process_client_certificate(SSL_CONNECTION* s, PACKET* pkt) {
  if (s->ext_client_cert_type == kCertTypeRpk) return tls_process_client_rpk(s, pkt);
  if (s->ext_client_cert_type != kCertTypeX509)
    return process_fail(s, kAlertUnsupportedCertificate, SSL_R_UNKNOWN_CERTIFICATE_TYPE);

  TESSREL_STACK* chain = TESSREL_sk_new_null();
  X509* x = nullptr;
  RAW_EXTENSION* exts = nullptr;
  // Captures by reference, so it frees whatever these pointers hold at return. Code that hands one
  // over has to null it.
  const auto cleanup = tsrl::scope_exit([&] {
    X509_free(x);
    free_x509_stack(chain);
    TSRL_free(exts);
  });
  if (chain == nullptr) return process_fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);

  if (tsrl_ssl_connection_is_tls13(s)) {
    PACKET context;
    // Without a stored context the client's must be empty; with one it must match byte for byte,
    // which ties the answer to the request.
    if (!PACKET_get_length_prefixed_1(pkt, &context) ||
        (s->pha_context == nullptr && PACKET_remaining(&context) != 0) ||
        (s->pha_context != nullptr && !PACKET_equal(&context, s->pha_context, s->pha_context_len)))
      return process_fail(s, TSRL_AD_DECODE_ERROR, SSL_R_INVALID_CONTEXT);
  }

  // The list has a 3-byte length and ends the message.
  PACKET list;
  {
    unsigned a = 0, b = 0, c = 0;
    // The remaining size is read after the three length bytes are consumed. For 00 01 2C exactly
    // 300 bytes must be left; both a shorter and a longer message are refused.
    if (!PACKET_get_1(pkt, &a) || !PACKET_get_1(pkt, &b) || !PACKET_get_1(pkt, &c) ||
        PACKET_remaining(pkt) != ((size_t{a} << 16) | (size_t{b} << 8) | c) ||
        !PACKET_get_sub_packet(pkt, &list, PACKET_remaining(pkt)))
      return process_fail(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  }

  for (size_t idx = 0; PACKET_remaining(&list) > 0; ++idx) {
    unsigned a = 0, b = 0, c = 0;
    PACKET entry;
    if (!PACKET_get_1(&list, &a) || !PACKET_get_1(&list, &b) || !PACKET_get_1(&list, &c) ||
        !PACKET_get_sub_packet(&list, &entry, (size_t{a} << 16) | (size_t{b} << 8) | c))
      return process_fail(s, TSRL_AD_DECODE_ERROR, SSL_R_CERT_LENGTH_MISMATCH);
    // Created before parsing so that the certificate carries the library context and property
    // query of this SSL_CTX.
    x = X509_new_ex(s->ssl.ctx->libctx, s->ssl.ctx->propq);
    if (x == nullptr) return process_fail(s, TSRL_AD_DECODE_ERROR, ERR_R_X509_LIB);
    const unsigned char* der = entry.curr;
    if (d2i_X509(&x, &der, static_cast<long>(entry.remaining)) == nullptr)
      return process_fail(s, TSRL_AD_DECODE_ERROR, ERR_R_ASN1_LIB);
    // Parsing moves der past the certificate. If it stops short of the entry's end, there are
    // trailing bytes, and the entry is refused.
    if (der != entry.curr + entry.remaining)
      return process_fail(s, TSRL_AD_DECODE_ERROR, SSL_R_CERT_LENGTH_MISMATCH);
    if (tsrl_ssl_connection_is_tls13(s)) {
      PACKET extensions;
      if (!PACKET_get_length_prefixed_2(&list, &extensions))
        return process_fail(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_LENGTH);
      // Each entry collects its own extensions, so the previous array is freed first. The last one
      // is left to the cleanup.
      TSRL_free(exts);
      exts = nullptr;
      size_t collected = 0;
      // The extensions have already been taken off the list here, so an empty remainder marks the
      // last certificate.
      if (!tls_collect_extensions(s, &extensions, SSL_EXT_TLS1_3_CERTIFICATE, &exts, &collected,
                                  idx == 0) ||
          !tls_parse_extension_list(s, SSL_EXT_TLS1_3_CERTIFICATE, exts, x, idx,
                                    PACKET_remaining(&list) == 0))
        return MSGPROC_ERROR;
    }
    if (!TESSREL_sk_push(chain, x))
      return process_fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    // The chain owns the certificate now; keeping x would make the cleanup free it twice.
    x = nullptr;
  }

  if (TESSREL_sk_num(chain) <= 0) {
    // SSL 3.0 has no empty Certificate message: a client without one sends an alert instead.
    if (s->version == SSL3_VERSION)
      return process_fail(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_NO_CERTIFICATES_RETURNED);
    if ((s->verify_mode & SSL_VERIFY_PEER) && (s->verify_mode & kVerifyFailIfNoPeerCert))
      return process_fail(s, kAlertCertificateRequired, SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE);
    // No CertificateVerify follows: the buffered messages are no longer needed.
    if (s->s3.handshake_buffer != nullptr && !ssl3_digest_cached_records(s, 0))
      return MSGPROC_ERROR;
  } else {
    if (ssl_verify_cert_chain(s, chain) <= 0)
      return process_fail(s, ssl_x509err2alert(static_cast<int>(s->verify_result)),
                          SSL_R_CERTIFICATE_VERIFY_FAILED);
    auto* leaf = static_cast<X509*>(TESSREL_sk_value(chain, 0));
    // The leaf's key is needed to check the CertificateVerify, so a key that cannot be decoded
    // ends the handshake here.
    if (X509_get0_pubkey(leaf) == nullptr)
      return process_fail(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
  }

  if (!dup_session_for_pha(s, kReasonSslLib)) return MSGPROC_ERROR;
  SSL_SESSION* sess = s->session;
  X509_free(sess->peer);
  // The stored chain leaves the leaf out.
  sess->peer = static_cast<X509*>(TESSREL_sk_shift(chain));
  sess->verify_result = static_cast<int32_t>(s->verify_result);
  free_x509_stack(sess->peer_chain);
  sess->peer_chain = chain;
  // The session has taken the stack, with the leaf already shifted off into peer. For a list of
  // three certificates, peer_chain holds the last two.
  chain = nullptr;
  EVP_PKEY_free(sess->peer_rpk);
  sess->peer_rpk = nullptr;

  if (tsrl_ssl_connection_is_tls13(s)) {
    if (!save_cert_verify_hash(s)) return MSGPROC_ERROR;
    // New tickets follow a post-handshake authentication.
    s->sent_tickets = 0;
  }
  return MSGPROC_CONTINUE_READING;
}

// Stores the protocol the client selected. The padding is parsed only to check the message's
// length. The old value is cleared first, so an empty name leaves a null pointer and length 0.
TsrlMsgProcess tls_process_next_proto(SSL_CONNECTION* s, PACKET* pkt) {
  PACKET proto, padding;
  if (!PACKET_get_length_prefixed_1(pkt, &proto) || !PACKET_get_length_prefixed_1(pkt, &padding) ||
      PACKET_remaining(pkt) != 0)
    return process_fail(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  TSRL_free(s->ext.npn);
  s->ext.npn = nullptr;
  s->ext.npn_len = 0;
  if (PACKET_remaining(&proto) > 0) {
    s->ext.npn = static_cast<unsigned char*>(TSRL_memdup(proto.curr, proto.remaining));
    if (s->ext.npn == nullptr) return process_fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    s->ext.npn_len = proto.remaining;
  }
  return MSGPROC_CONTINUE_READING;
}

TsrlMsgProcess tls_process_end_of_early_data(SSL_CONNECTION* s, PACKET* pkt) {
  if (PACKET_remaining(pkt) != 0)
    return process_fail(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  // Reading early data and waiting to retry that read are the only states in which this message
  // makes sense.
  if (s->early_data_state != kSslEarlyDataReading && s->early_data_state != kSslEarlyDataReadRetry)
    return process_fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  // The early keys end here: nothing of theirs may still wait.
  if (rlayer_processed_read_pending(&s->rlayer))
    return process_fail(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_NOT_ON_RECORD_BOUNDARY);
  // Early data has ended only once the handshake keys read: SSL_read_early_data reports the
  // end from this mark, and a failed switch is its error.
  if (!s->ssl.method->ssl3_enc->change_cipher_state(s, kSslCcsHandshake | kSslCcsServerRead)) {
    // The cipher switch may have raised its own fatal error. A second one is raised only if it did
    // not.
    if (!tsrl_statem_in_error(s)) SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_CANNOT_CHANGE_CIPHER);
    return MSGPROC_ERROR;
  }
  s->early_data_state = kSslEarlyDataFinishedReading;
  return MSGPROC_CONTINUE_READING;
}
