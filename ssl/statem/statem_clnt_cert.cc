// The certificates of a client handshake: the server's Certificate (X.509 chain or raw public
// key) and its verification, CertificateStatus, CertificateRequest, ServerHelloDone with the
// checks of the server's first flight, and the choice and sending of the client's own.
#include <cstring>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_deprecated.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_clnt.h"
#include "ssl/statem/statem_local.h"
#include "ssl/tls_srp.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"

namespace {

using Conn = SSL_CONNECTION;
using namespace tsrl::clnt;

// The alert of a certificate that does not verify (RFC 8446 section 6.2).
constexpr int kAlertBadCertificate = 42;
constexpr int kAlertUnsupportedCertificate = 43;
constexpr int kAlertNoCertificate = 41;
constexpr int kAlertBadCertificateStatusResponse = 113;
// The status type of an OCSP CertificateStatus (RFC 6066 section 8).
constexpr unsigned kStatusTypeOcsp = 1;

// Adapter giving X509_free the void* signature that the stack's pop_free calls on each element.
void free_x509(void* x) { X509_free(static_cast<X509*>(x)); }

// The certificate type index of a key with its authentication mask, or none.
const SSL_CERT_LOOKUP* key_slot(const Conn* s, const EVP_PKEY* pkey, size_t* idx) {
  // A null key yields null without writing idx, so callers test the result before they look at the
  // index.
  return pkey == nullptr ? nullptr : ssl_cert_type_by_key(pkey, idx, s->ssl.ctx);
}

// A verification that failed with verification asked for ends the handshake.
bool verify_failed_fatally(Conn* s, int ok) {
  // Zero and negative results both count as failure. With SSL_VERIFY_NONE a failed result is let
  // through here and the caller carries on with the handshake.
  if (ok > 0 || s->verify_mode == SSL_VERIFY_NONE) return false;
  SSLfatal(s, ssl_x509err2alert(static_cast<int>(s->verify_result)),
           SSL_R_CERTIFICATE_VERIFY_FAILED);
  return true;
}

// Snapshots the transcript hash as it stands after the server's Certificate. In TLS 1.3 the
// CertificateVerify signature covers exactly that hash, so it has to be taken before the
// CertificateVerify message itself enters the transcript. Earlier versions need no snapshot and
// report success.
bool save_cert_verify_hash(Conn* s) {
  if (!tsrl_ssl_connection_is_tls13(s)) return true;
  return ssl_handshake_hash(s, s->s3.cert_verify_hash, sizeof(s->s3.cert_verify_hash),
                            &s->s3.cert_verify_hash_len) != 0;
}

// Only parses and stores the key; verification waits for post_process_server_rpk. A successful
// parse may still yield no key, which is rejected here as a decode error. The session takes
// ownership of the new key after the old one is freed.
TsrlMsgProcess process_server_rpk(Conn* s, PACKET* pkt) {
  EVP_PKEY* peer_rpk = nullptr;
  if (!tls_process_rpk(s, pkt, &peer_rpk)) return MSGPROC_ERROR;
  if (peer_rpk == nullptr) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_CERTIFICATE);
    return MSGPROC_ERROR;
  }
  EVP_PKEY_free(s->session->peer_rpk);
  s->session->peer_rpk = peer_rpk;
  return MSGPROC_CONTINUE_PROCESSING;
}

// The peer chain under construction, dropped from the session unless released.
struct ChainGuard {
  // Bound to the session that holds the chain, so an early return after a bad entry cannot leave a
  // half-read chain there. The pointer is nulled after the free because the session outlives this
  // guard. Setting keep hands the finished chain over.
  SSL_SESSION* sess;
  bool keep = false;
  ~ChainGuard() {
    if (keep) return;
    TESSREL_sk_pop_free(sess->peer_chain, free_x509);
    sess->peer_chain = nullptr;
  }
};

// Reads one entry of the list: a 3-byte length, the DER and, in TLS 1.3, a 2-byte length with
// extensions. After a successful decode this function owns x and each failure return up to the
// push frees it; once pushed, x belongs to the chain.
bool read_one_certificate(Conn* s, PACKET* list, size_t chainidx) {
  PACKET der;
  if (!get_length_prefixed_3(list, &der)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_CERT_LENGTH_MISMATCH);
    return false;
  }
  X509* x = X509_new_ex(s->ssl.ctx->libctx, s->ssl.ctx->propq);
  if (x == nullptr) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, ERR_R_ASN1_LIB);
    return false;
  }
  const unsigned char* p = PACKET_data(&der);
  // A 3-byte length is at most 16777215, so the cast to long cannot overflow.
  const long len = static_cast<long>(PACKET_remaining(&der));
  if (d2i_X509(&x, &p, len) == nullptr) {
    SSLfatal(s, kAlertBadCertificate, ERR_R_ASN1_LIB);
    return false;
  }
  // d2i_X509 moves p past what it decoded. An entry of 500 bytes whose certificate ends after 498
  // leaves p two bytes short of the end, and those trailing bytes make the entry invalid.
  if (p != PACKET_data(&der) + len) {
    X509_free(x);
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_CERT_LENGTH_MISMATCH);
    return false;
  }
  if (tsrl_ssl_connection_is_tls13(s)) {
    PACKET extensions;
    if (!PACKET_get_length_prefixed_2(list, &extensions)) {
      X509_free(x);
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_LENGTH);
      return false;
    }
    // The finals run after the last entry only.
    const bool last = PACKET_remaining(list) == 0;
    // Scoped to this block, so one entry's extensions are released before the certificate is
    // pushed and the next entry is read.
    ExtGuard eg;
    if (!tls_collect_extensions(s, &extensions, SSL_EXT_TLS1_3_CERTIFICATE, &eg.exts, &eg.len,
                                chainidx == 0) ||
        !tls_parse_extension_list(s, SSL_EXT_TLS1_3_CERTIFICATE, eg.exts, x, chainidx, last)) {
      X509_free(x);
      return false;
    }
  }
  if (!TESSREL_sk_push(s->session->peer_chain, x)) {
    X509_free(x);
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return false;
  }
  return true;
}

// Verifies the stored raw key, then checks that its type fits the suite, and only then updates the
// session. The unnamed work state is not needed: a retry after WORK_MORE_A simply runs the
// function again from the top.
TsrlWork post_process_server_rpk(Conn* s, TsrlWork) {
  EVP_PKEY* peer_rpk = s->session->peer_rpk;
  if (peer_rpk == nullptr) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_INVALID_RAW_PUBLIC_KEY);
    return WORK_ERROR;
  }
  // Clears the flag left by an earlier pass; otherwise the test after verification would take the
  // old request for a new one and ask for a retry again.
  if (s->rwstate == TSRL_RW_RETRY_VERIFY) s->rwstate = TSRL_RW_NOTHING;
  const int ok = ssl_verify_raw_key(s, peer_rpk);
  if (verify_failed_fatally(s, ok)) return WORK_ERROR;
  ERR_clear_error();
  if (ok > 0 && s->rwstate == TSRL_RW_RETRY_VERIFY) return WORK_MORE_A;

  size_t idx;
  const SSL_CERT_LOOKUP* clu = key_slot(s, peer_rpk, &idx);
  if (clu == nullptr) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
    return WORK_ERROR;
  }
  // TLS 1.3 suites do not name an authentication method, so the test applies to older versions.
  // For example, a suite with SSL_aRSA and an ECDSA key have no mask bit in common, the AND gives
  // 0 and the handshake ends.
  if (!tsrl_ssl_connection_is_tls13(s) && (clu->amask & s->s3.new_cipher->algorithm_auth) == 0) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_WRONG_RPK_TYPE);
    return WORK_ERROR;
  }
  // A session describes its peer either by certificate or by raw key, not both. Dropping the
  // certificate and chain here mirrors tls_post_process_server_certificate, which drops peer_rpk,
  // and later code tells the two cases apart by whether peer_rpk is null.
  X509_free(s->session->peer);
  s->session->peer = nullptr;
  TESSREL_sk_pop_free(s->session->peer_chain, free_x509);
  s->session->peer_chain = nullptr;
  s->session->verify_result = static_cast<int32_t>(s->verify_result);
  if (!save_cert_verify_hash(s)) return WORK_ERROR;
  return WORK_DONE_CONTINUE;
}

}  // namespace

TsrlMsgProcess tls_process_server_certificate(SSL_CONNECTION* s, PACKET* pkt) {
  // The certificate type selects the parser here and the verifier in
  // tls_post_process_server_certificate, so it must not change between the two calls.
  if (s->ext_server_cert_type == kCertTypeRpk) return process_server_rpk(s, pkt);
  if (s->ext_server_cert_type != kCertTypeX509) {
    SSLfatal(s, kAlertUnsupportedCertificate, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
    return MSGPROC_ERROR;
  }
  SSL_SESSION* sess = s->session;
  // The chain of an earlier handshake on this session is released before the new stack replaces
  // it.
  TESSREL_sk_pop_free(sess->peer_chain, free_x509);
  sess->peer_chain = TESSREL_sk_new_null();
  if (sess->peer_chain == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return MSGPROC_ERROR;
  }
  ChainGuard guard{sess};

  unsigned context = 0;
  PACKET list;
  // TLS 1.3 puts a request context in front, which must be empty for a server's certificate. The
  // list must then fill the message exactly and hold at least one byte. With one 5-byte
  // certificate the list length is 3 + 5 = 8 before TLS 1.3, and 3 + 5 + 2 = 10 in TLS 1.3 with no
  // extensions.
  if ((tsrl_ssl_connection_is_tls13(s) && (!PACKET_get_1(pkt, &context) || context != 0)) ||
      !get_length_prefixed_3(pkt, &list) || PACKET_remaining(pkt) != 0 ||
      PACKET_remaining(&list) == 0) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  // Each successful pass consumes at least the 3-byte length, so the loop ends. Index 0 is the
  // server's own certificate, the one whose key is used later.
  for (size_t chainidx = 0; PACKET_remaining(&list) > 0; ++chainidx) {
    if (!read_one_certificate(s, &list, chainidx)) return MSGPROC_ERROR;
  }
  guard.keep = true;
  return MSGPROC_CONTINUE_PROCESSING;
}

TsrlWork tls_post_process_server_certificate(SSL_CONNECTION* s, TsrlWork wst) {
  if (s->ext_server_cert_type == kCertTypeRpk) return post_process_server_rpk(s, wst);
  if (s->rwstate == TSRL_RW_RETRY_VERIFY) s->rwstate = TSRL_RW_NOTHING;
  SSL_SESSION* sess = s->session;
  const int ok = ssl_verify_cert_chain(s, sess->peer_chain);
  // Tested before the failure check and before anything is written to the session, so the state
  // machine can call again and repeat the verification from the start.
  if (ok > 0 && s->rwstate == TSRL_RW_RETRY_VERIFY) return WORK_MORE_A;
  if (verify_failed_fatally(s, ok)) return WORK_ERROR;
  // With verification off the result stays in verify_result for the application.
  ERR_clear_error();

  // Element 0 exists because the parser refuses an empty list. Both x and the key taken from it
  // are borrowed from the chain and must not be freed here.
  X509* x = static_cast<X509*>(TESSREL_sk_value(sess->peer_chain, 0));
  EVP_PKEY* pkey = X509_get0_pubkey(x);
  if (pkey == nullptr || EVP_PKEY_missing_parameters(pkey)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_UNABLE_TO_FIND_PUBLIC_KEY_PARAMETERS);
    return WORK_ERROR;
  }
  size_t idx;
  const SSL_CERT_LOOKUP* clu = key_slot(s, pkey, &idx);
  if (clu == nullptr) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
    return WORK_ERROR;
  }
  if (!tsrl_ssl_connection_is_tls13(s) && (clu->amask & s->s3.new_cipher->algorithm_auth) == 0) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_WRONG_CERTIFICATE_TYPE);
    return WORK_ERROR;
  }
  X509_free(sess->peer);
  // The chain keeps its own reference to x, and the session frees peer and peer_chain separately,
  // so peer needs a second reference. Without it the same certificate would be released twice.
  X509_up_ref(x);
  sess->peer = x;
  sess->verify_result = static_cast<int32_t>(s->verify_result);
  EVP_PKEY_free(sess->peer_rpk);
  sess->peer_rpk = nullptr;
  if (!save_cert_verify_hash(s)) return WORK_ERROR;
  return WORK_DONE_CONTINUE;
}

int tls_process_cert_status_body(SSL_CONNECTION* s, PACKET* pkt) {
  unsigned type;
  if (!PACKET_get_1(pkt, &type) || type != kStatusTypeOcsp) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_UNSUPPORTED_STATUS_TYPE);
    return 0;
  }
  size_t resplen;
  // The response must take up the whole rest of the message: a length of 500 passes with exactly
  // 500 bytes left and fails with 499 or 501.
  if (!get_u24(pkt, &resplen) || resplen != PACKET_remaining(pkt)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return 0;
  }
  // An empty response is no response (RFC 6066 section 8: opaque<1..2^24-1>).
  auto* resp = resplen == 0 ? nullptr : static_cast<unsigned char*>(TSRL_malloc(resplen));
  // This branch covers both a zero length and a failed allocation, so an empty response ends the
  // handshake with an internal error alert.
  if (resp == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return 0;
  }
  std::memcpy(resp, PACKET_data(pkt), resplen);
  // The old response is freed only once the new one is complete, so a malformed message leaves the
  // stored one untouched.
  TSRL_free(s->ext.ocsp_resp);
  s->ext.ocsp_resp = resp;
  s->ext.ocsp_resp_len = resplen;
  return 1;
}

TsrlMsgProcess tls_process_cert_status(SSL_CONNECTION* s, PACKET* pkt) {
  // The response is only stored at this point; the application's status callback judges it in
  // tls_process_initial_server_flight.
  return tls_process_cert_status_body(s, pkt) ? MSGPROC_CONTINUE_READING : MSGPROC_ERROR;
}

int ssl3_check_cert_and_algorithm(SSL_CONNECTION* s) {
  const uint32_t alg_k = s->s3.new_cipher->algorithm_mkey;
  const uint32_t alg_a = s->s3.new_cipher->algorithm_auth;
  // Only suites a certificate authenticates.
  if ((alg_a & (SSL_aRSA | SSL_aDSS | SSL_aECDSA | SSL_aGOST01 | SSL_aGOST12)) == 0) return 1;

  // The key may come from a certificate or a raw public key; the checks down to the peer_rpk test
  // apply to both.
  EVP_PKEY* pkey = tls_get_peer_pkey(s);
  size_t idx = 0;
  const SSL_CERT_LOOKUP* clu = key_slot(s, pkey, &idx);
  if (clu == nullptr || (alg_a & clu->amask) == 0) {
    SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_MISSING_SIGNING_CERT);
    return 0;
  }
  // With RSA key transport the client encrypts the premaster secret to the key in the server's
  // certificate, so a key that can only sign will not do.
  if ((alg_k & (SSL_kRSA | SSL_kRSAPSK)) != 0 && idx != kSslPkeyRsa) {
    SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_MISSING_RSA_ENCRYPTING_CERT);
    return 0;
  }
  // The server's ephemeral key should have been stored from its ServerKeyExchange by now; lacking
  // it is treated as an internal error rather than a peer's mistake.
  if ((alg_k & SSL_kDHE) != 0 && s->s3.peer_tmp_key == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // With a raw public key session->peer is null, so the certificate check below has nothing to
  // work on.
  if (s->session->peer_rpk != nullptr) return 1;
  if (idx == kSslPkeyEcc && !ssl_check_srvr_ecc_cert_and_alg(s->session->peer, s)) {
    SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_BAD_ECC_CERT);
    return 0;
  }
  return 1;
}

TsrlMsgProcess tls_process_certificate_request(SSL_CONNECTION* s, PACKET* pkt) {
  // The flags have one entry per key slot and must start at zero for each request, or results
  // worked out for an earlier request would carry over into this one.
  if (s->s3.valid_flags == nullptr) {
    s->s3.valid_flags =
        static_cast<uint32_t*>(TSRL_zalloc(s->ssl_pkey_num * sizeof(*s->s3.valid_flags)));
    if (s->s3.valid_flags == nullptr) return MSGPROC_ERROR;
  } else {
    std::memset(s->s3.valid_flags, 0, s->ssl_pkey_num * sizeof(*s->s3.valid_flags));
  }

  if (tsrl_ssl_connection_is_tls13(s)) {
    // A request after our close_notify gets no answer.
    if ((s->shutdown & SSL_SENT_SHUTDOWN) != 0) return MSGPROC_FINISHED_READING;
    // TLS 1.3 requests carry no certificate type list, so one left from before is dropped,
    // together with the context of an earlier request.
    TSRL_free(s->s3.ctype);
    s->s3.ctype = nullptr;
    s->s3.ctype_len = 0;
    TSRL_free(s->pha_context);
    s->pha_context = nullptr;
    s->pha_context_len = 0;
    PACKET reqctx;
    if (!PACKET_get_length_prefixed_1(pkt, &reqctx)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
      return MSGPROC_ERROR;
    }
    // An empty context leaves pha_context null, which tls_construct_client_certificate later
    // writes as a single zero length byte. A non-empty one is copied because it must be echoed
    // after this packet is gone.
    if (PACKET_remaining(&reqctx) > 0) {
      s->pha_context = static_cast<unsigned char*>(TSRL_malloc(PACKET_remaining(&reqctx)));
      if (s->pha_context == nullptr) {
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
        return MSGPROC_ERROR;
      }
      std::memcpy(s->pha_context, PACKET_data(&reqctx), PACKET_remaining(&reqctx));
      s->pha_context_len = PACKET_remaining(&reqctx);
    }
    PACKET extensions;
    if (!PACKET_get_length_prefixed_2(pkt, &extensions)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_LENGTH);
      return MSGPROC_ERROR;
    }
    ExtGuard eg;
    if (!tls_collect_extensions(s, &extensions, SSL_EXT_TLS1_3_CERTIFICATE_REQUEST, &eg.exts,
                                &eg.len, 1) ||
        !tls_parse_extension_list(s, SSL_EXT_TLS1_3_CERTIFICATE_REQUEST, eg.exts, nullptr, 0, 1))
      return MSGPROC_ERROR;
    if (!tls1_process_peer_sigalgs(s)) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_LENGTH);
      return MSGPROC_ERROR;
    }
  } else {
    PACKET ctypes;
    if (!PACKET_get_length_prefixed_1(pkt, &ctypes)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
      return MSGPROC_ERROR;
    }
    // Freed and nulled before the copy, so an empty list or a failed allocation leaves no stale
    // pointer or length.
    TSRL_free(s->s3.ctype);
    s->s3.ctype = nullptr;
    s->s3.ctype_len = 0;
    if (PACKET_remaining(&ctypes) > 0) {
      s->s3.ctype = static_cast<unsigned char*>(TSRL_malloc(PACKET_remaining(&ctypes)));
      if (s->s3.ctype == nullptr) {
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
        return MSGPROC_ERROR;
      }
      std::memcpy(s->s3.ctype, PACKET_data(&ctypes), PACKET_remaining(&ctypes));
      s->s3.ctype_len = PACKET_remaining(&ctypes);
    }
    // The signature algorithm list is on the wire only for protocol versions whose method sets
    // this flag. Reading it for the others would consume the start of the CA names.
    if ((s->ssl.method->ssl3_enc->enc_flags & kSslEncFlagSigalgs) != 0) {
      PACKET sigalgs;
      if (!PACKET_get_length_prefixed_2(pkt, &sigalgs)) {
        SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
        return MSGPROC_ERROR;
      }
      if (!tls1_save_peer_sigalgs(s, &sigalgs, 0)) {
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_SIGNATURE_ALGORITHMS_ERROR);
        return MSGPROC_ERROR;
      }
      if (!tls1_process_peer_sigalgs(s)) {
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_SSL_LIB);
        return MSGPROC_ERROR;
      }
    }
    // Before TLS 1.3 the CA names are a field of the message and come last; in TLS 1.3 they travel
    // as an extension, already handled in the branch above.
    if (!parse_ca_names(s, pkt)) return MSGPROC_ERROR;
  }
  if (PACKET_remaining(pkt) != 0) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  // Set only once the whole message has parsed. tls_prepare_client_certificate may later lower it
  // to empty or none when no usable certificate turns up.
  s->s3.cert_req = kCertReqSend;
  // In TLS 1.3 the certificate is chosen after the server's CertificateVerify.
  if (tsrl_ssl_connection_is_tls13(s) && s->ext.pha_state != kPhaRequested)
    return MSGPROC_CONTINUE_READING;
  return MSGPROC_CONTINUE_PROCESSING;
}

int tls_process_initial_server_flight(SSL_CONNECTION* s) {
  if (!ssl3_check_cert_and_algorithm(s)) return 0;
  SSL_CTX* ctx = s->ssl.ctx;
  // The callback runs whenever a status was requested, even if no response arrived, so the
  // application can insist on one. A positive result accepts, 0 rejects the response, and a
  // negative result reports a failure of the callback itself; the last two send different alerts.
  if (s->ext.status_type != -1 && ctx->status_cb != nullptr) {
    const int ret = ctx->status_cb(&s->ssl, ctx->status_arg);
    if (ret == 0) {
      SSLfatal(s, kAlertBadCertificateStatusResponse, SSL_R_INVALID_STATUS_RESPONSE);
      return 0;
    }
    if (ret < 0) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_OCSP_CALLBACK_FAILURE);
      return 0;
    }
  }
  // A refused CT check has sent its fatal alert: the flight fails whatever the verify mode.
  if (s->ct_validation_callback != nullptr && !ssl_validate_ct(s)) return 0;
  return 1;
}

TsrlMsgProcess tls_process_server_done(SSL_CONNECTION* s, PACKET* pkt) {
  // ServerHelloDone has no body, so one extra byte is an error.
  if (PACKET_remaining(pkt) > 0) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  if ((s->s3.new_cipher->algorithm_mkey & SSL_kSRP) != 0 && ssl_srp_calc_a_param_intern(s) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_ERROR_WITH_THE_SRP_PARAMS);
    return MSGPROC_ERROR;
  }
  if (!tls_process_initial_server_flight(s)) return MSGPROC_ERROR;
  return MSGPROC_FINISHED_READING;
}

namespace {

// A signature scheme exists for the current certificate and, in strict modes, its chain
// fits the slot. The choice of scheme checks that the slot holds a certificate, or a key alone
// where a raw public key may be sent.
bool client_certificate_usable(Conn* s) {
  // Used twice by tls_prepare_client_certificate: on what is already configured, and again on what
  // the callbacks supplied.
  if (s->cert->key == nullptr || s->cert->key->privatekey == nullptr) return false;
  if (!tls_choose_sigalg(s, 0) || s->s3.sigalg == nullptr) return false;
  return (s->cert->cert_flags & kCertFlagStrictMask) == 0 ||
         tls1_check_slot_chain(s, nullptr, nullptr, nullptr, -2) != 0;
}

TsrlWork done(const Conn* s) {
  // After a post-handshake request the state machine stops here; during a handshake it goes on to
  // the next message.
  return s->ext.pha_state == kPhaRequested ? WORK_DONE_STOP : WORK_DONE_CONTINUE;
}

}  // namespace

int client_cert_from_callbacks(SSL_CONNECTION* s, X509** px509, EVP_PKEY** ppkey) {
  SSL_CTX* ctx = s->ssl.ctx;
  // Any non-zero engine result is final, including a negative one asking for a later call; the
  // context's callback is consulted only when the engine returns 0.
  if (ctx->client_cert_engine != nullptr) {
    const int i = tls_engine_load_ssl_client_cert(s, px509, ppkey);
    if (i != 0) return i;
  }
  if (ctx->client_cert_cb == nullptr) return 0;
  return ctx->client_cert_cb(&s->ssl, px509, ppkey);
}

TsrlWork tls_prepare_client_certificate(SSL_CONNECTION* s, TsrlWork wst) {
  // The work state records where to resume. WORK_MORE_A starts with cert_cb, while WORK_MORE_B
  // goes straight to the client certificate callbacks, so suspending in the second stage does not
  // run cert_cb again.
  if (wst == WORK_MORE_A) {
    CERT* c = s->cert;
    if (c->cert_cb != nullptr) {
      const int i = c->cert_cb(&s->ssl, c->cert_cb_arg);
      if (i < 0) {
        s->rwstate = TSRL_RW_X509_LOOKUP;
        return WORK_MORE_A;
      }
      // A cert_cb result of 0 is fatal, unlike a callback that succeeds but leaves no usable
      // certificate, which merely moves on to the second stage.
      if (i == 0) {
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_CALLBACK_FAILED);
        return WORK_ERROR;
      }
      s->rwstate = TSRL_RW_NOTHING;
    }
    if (client_certificate_usable(s)) return done(s);
    wst = WORK_MORE_B;
  }
  if (wst != WORK_MORE_B) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return WORK_ERROR;
  }

  X509* x509 = nullptr;
  EVP_PKEY* pkey = nullptr;
  const int i = client_cert_from_callbacks(s, &x509, &pkey);
  if (i < 0) {
    s->rwstate = TSRL_RW_X509_LOOKUP;
    return WORK_MORE_B;
  }
  s->rwstate = TSRL_RW_NOTHING;
  bool have = false;
  if (i == 1 && x509 != nullptr && pkey != nullptr) {
    have = SSL_use_certificate(&s->ssl, x509) && SSL_use_PrivateKey(&s->ssl, pkey);
  } else if (i == 1) {
    // Success with a certificate or key missing is only put on the error queue; the handshake
    // continues as if no certificate had been found.
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_DATA_RETURNED_BY_CALLBACK);
  }
  // Releases what the callbacks returned on success and failure alike, including the case where
  // only one of the two was filled in.
  X509_free(x509);
  EVP_PKEY_free(pkey);
  if (have && !client_certificate_usable(s)) have = false;

  if (!have) {
    // SSL 3.0 answers with a no_certificate warning instead of an empty Certificate message, so
    // the request is cancelled. Post-handshake requests exist only in TLS 1.3, hence the direct
    // return without done().
    if (s->version == SSL3_VERSION) {
      s->s3.cert_req = kCertReqNone;
      ssl3_send_alert(s, TSRL_AL_WARNING, kAlertNoCertificate);
      return WORK_DONE_CONTINUE;
    }
    s->s3.cert_req = kCertReqEmpty;
    // No CertificateVerify follows, so the transcript need not stay buffered.
    if (!ssl3_digest_cached_records(s, 0)) return WORK_ERROR;
  }
  return done(s);
}

int tls_construct_client_certificate(SSL_CONNECTION* s, WPACKET* pkt) {
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  if (tls13) {
    const bool ok = s->pha_context == nullptr
                        ? WPACKET_put_bytes(pkt, 0, 1)
                        : WPACKET_sub_memcpy(pkt, s->pha_context, s->pha_context_len, 1);
    if (!ok) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return 0;
    }
  }
  // On an empty answer the current slot may still hold a certificate that was judged unusable, so
  // null is passed in place of that slot.
  CERT_PKEY* cpk = s->s3.cert_req == kCertReqEmpty ? nullptr : s->cert->key;
  switch (s->ext_client_cert_type) {
    case kCertTypeRpk:
      if (!tls_output_rpk(s, pkt, cpk)) return 0;
      break;
    case kCertTypeX509:
      if (!ssl3_output_cert_chain(s, pkt, cpk)) return 0;
      break;
    default:
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return 0;
  }
  // A first TLS 1.3 handshake that kept the write side unprotected until now (early data or
  // the middlebox option) switches to the handshake keys here.
  if (!tls13_client_take_handshake_write_keys(s)) {
    SSLfatal(s, TSRL_AD_NO_ALERT, SSL_R_CANNOT_CHANGE_CIPHER);
    return 0;
  }
  return 1;
}
