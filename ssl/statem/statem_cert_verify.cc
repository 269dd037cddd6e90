// CertificateVerify of both sides: the data signed (the TLS 1.3 context string and transcript
// hash, or every handshake byte so far before TLS 1.3), building it with our key and checking
// the peer's.
#include <cstring>

#include "internal/runtime.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/rsa.h"

namespace {

// RFC 8446 section 4.4.3: 64 spaces, the context string with its zero byte, the hash.
constexpr size_t kPadLen = 64;
// The two strings must stay equally long, because kContextLen is taken from this one and used to
// copy either.
constexpr char kServerContext[] = "TLS 1.3, server CertificateVerify";
constexpr char kClientContext[] = "TLS 1.3, client CertificateVerify";
// The text has 33 characters, so this is 34 with the zero byte, which is part of the signed data.
constexpr size_t kContextLen = sizeof(kServerContext);  // with the zero byte
// Sizes the stack buffers of both callers for the largest hash. A SHA-256 transcript uses 98 + 32
// = 130 bytes of it.
constexpr size_t kTbsMax = kPadLen + kContextLen + EVP_MAX_MD_SIZE;
static_assert(kPadLen + kContextLen == 98);

// Key and signature types that need special handling below: their signature bytes are reversed,
// and before TLS 1.2 the length may be absent.
bool is_gost(int nid) {
  return nid == NID_id_GostR3410_2001 || nid == NID_id_GostR3410_2012_256 ||
         nid == NID_id_GostR3410_2012_512;
}

// The bytes signed; 1, or 0 after a fatal error.
int get_cert_verify_tbs_data(SSL_CONNECTION* s, unsigned char* tls13tbs, const void** hdata,
                             size_t* hdatalen) {
  // In TLS 1.3 *hdata points into the caller's tls13tbs; otherwise it points into the connection's
  // handshake buffer. The caller must therefore keep both alive until the signature has been made
  // or checked.
  if (tsrl_ssl_connection_is_tls13(s)) {
    const int hs = s->statem.hand_state;
    // The context string names the signer, not the local side: a client reading and a server
    // writing both use the server's string.
    const bool server_sig = hs == HS_CR_CERTIFICATE_VERIFY || hs == HS_SW_CERTIFICATE_VERIFY;
    memset(tls13tbs, 0x20, kPadLen);
    memcpy(tls13tbs + kPadLen, server_sig ? kServerContext : kClientContext, kContextLen);
    size_t hashlen = 0;
    // A received signature covers the transcript up to the message before it.
    if (hs == HS_CR_CERTIFICATE_VERIFY || hs == HS_SR_CERTIFICATE_VERIFY) {
      memcpy(tls13tbs + kPadLen + kContextLen, s->s3.cert_verify_hash, s->s3.cert_verify_hash_len);
      hashlen = s->s3.cert_verify_hash_len;
    } else if (!ssl_handshake_hash(s, tls13tbs + kPadLen + kContextLen, EVP_MAX_MD_SIZE,
                                   &hashlen)) {
      return 0;
    }
    *hdata = tls13tbs;
    *hdatalen = kPadLen + kContextLen + hashlen;
    return 1;
  }
  char* data = nullptr;
  // The older versions need the raw messages, not a hash, because the digest is known only once
  // the signature algorithm is. An empty buffer is an error, as there would be nothing to sign.
  const long retlen = ssl3_handshake_buffer_data(s, &data);
  if (retlen <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  *hdata = data;
  *hdatalen = static_cast<size_t>(retlen);
  return 1;
}

// Both directions use the same PSS settings, with a salt as long as the digest, for example 32
// bytes with SHA-256. A different salt length on one side would make its signatures fail on the
// other.
int set_pss(EVP_PKEY_CTX* pctx) {
  return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) > 0;
}

}  // namespace

// Writes the 2-byte algorithm if the version carries one, then a 2-byte length and the signature.
// The algorithm and the certificate slot must have been chosen beforehand; a missing one is an
// internal error.
int tls_construct_cert_verify(SSL_CONNECTION* s, WPACKET* pkt) {
  const TLS_SIGALG_ENTRY* lu = s->s3.sigalg;
  const CERT_PKEY* cpk = s->s3.cert;
  const EVP_MD* md = nullptr;
  if (lu == nullptr || cpk == nullptr || cpk->privatekey == nullptr ||
      !tls1_sigalg_digest(s->ssl.ctx, lu, &md)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return CONSTRUCT_ERROR;
  }
  EVP_PKEY* pkey = cpk->privatekey;
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  unsigned char* sig = nullptr;
  size_t siglen = 0;
  // Runs on each return below. It reads sig and siglen by reference, so it also covers the returns
  // before the buffer is allocated.
  const auto cleanup = tsrl::scope_exit([&] {
    TSRL_clear_free(sig, siglen);
    EVP_MD_CTX_free(mctx);
  });
  if (mctx == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return CONSTRUCT_ERROR;
  }
  unsigned char tls13tbs[kTbsMax];
  const void* hdata = nullptr;
  size_t hdatalen = 0;
  if (!get_cert_verify_tbs_data(s, tls13tbs, &hdata, &hdatalen)) return CONSTRUCT_ERROR;

  // Versions without signature algorithms on the wire leave the field out; tls_process_cert_verify
  // tests the same flag when reading.
  if ((s->ssl.method->ssl3_enc->enc_flags & kSslEncFlagSigalgs) != 0 &&
      !WPACKET_put_bytes(pkt, lu->sigalg, 2)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return CONSTRUCT_ERROR;
  }
  SSL_CTX* ctx = s->ssl.ctx;
  EVP_PKEY_CTX* pctx = nullptr;
  // A null md is passed on as a null digest name, which is what EdDSA keys need since they hash
  // internally.
  if (EVP_DigestSignInit_ex(mctx, &pctx, md == nullptr ? nullptr : EVP_MD_get0_name(md),
                            ctx->libctx, ctx->propq, pkey, nullptr) <= 0 ||
      (lu->sig == NID_rsassaPss && !set_pss(pctx))) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return CONSTRUCT_ERROR;
  }
  const auto* tbs = static_cast<const unsigned char*>(hdata);
  // With a null output this only reports an upper bound for the size. The second call sets siglen
  // to the real length, which can be smaller: ECDSA signatures in DER vary by a few bytes.
  if (EVP_DigestSign(mctx, nullptr, &siglen, tbs, hdatalen) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return CONSTRUCT_ERROR;
  }
  sig = static_cast<unsigned char*>(TSRL_malloc(siglen));
  if (sig == nullptr || EVP_DigestSign(mctx, sig, &siglen, tbs, hdatalen) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return CONSTRUCT_ERROR;
  }
  // GOST signatures go on the wire in reverse byte order.
  if (is_gost(lu->sig)) BUF_reverse(sig, nullptr, siglen);
  if (!WPACKET_sub_memcpy(pkt, sig, siglen, 2)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return CONSTRUCT_ERROR;
  }
  // The buffered messages were needed for this signature only.
  if (!ssl3_digest_cached_records(s, 0)) return CONSTRUCT_ERROR;
  return CONSTRUCT_SUCCESS;
}

// Reads the fields in wire order, settles the algorithm, rebuilds the signed data and verifies
// last. No state is advanced here; the return value tells the caller how to go on.
TsrlMsgProcess tls_process_cert_verify(SSL_CONNECTION* s, PACKET* pkt) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  unsigned char* gost_data = nullptr;
  // The handshake buffer is released on success and failure alike. Before TLS 1.3 the signed data
  // lies in that buffer, so the verification has to finish before this runs.
  const auto cleanup = tsrl::scope_exit([&] {
    BIO_free(s->s3.handshake_buffer);
    s->s3.handshake_buffer = nullptr;
    EVP_MD_CTX_free(mctx);
    TSRL_free(gost_data);
  });
  if (mctx == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return MSGPROC_ERROR;
  }
  EVP_PKEY* pkey = tls_get_peer_pkey(s);
  if (pkey == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return MSGPROC_ERROR;
  }
  // The key must be of a type that can sign at all; this is decided before any of the message is
  // parsed.
  if (ssl_cert_type_by_key(pkey, nullptr, s->ssl.ctx) == nullptr) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_SIGNATURE_FOR_NON_SIGNING_CERTIFICATE);
    return MSGPROC_ERROR;
  }
  const bool sigalgs = (s->ssl.method->ssl3_enc->enc_flags & kSslEncFlagSigalgs) != 0;
  // Both branches have to leave s->s3.peer_sigalg set, because the digest lookup and the PSS test
  // below read it.
  if (sigalgs) {
    unsigned sigalg = 0;
    if (!PACKET_get_net_2(pkt, &sigalg)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_PACKET);
      return MSGPROC_ERROR;
    }
    if (tls12_check_peer_sigalg(s, static_cast<uint16_t>(sigalg), pkey) <= 0)
      return MSGPROC_ERROR;  // fatal error raised
  } else if (!tls1_set_peer_default_sigalg(s, pkey)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_LEGACY_SIGALG_DISALLOWED_OR_UNSUPPORTED);
    return MSGPROC_ERROR;
  }
  const EVP_MD* md = nullptr;
  if (!tls1_sigalg_digest(s->ssl.ctx, s->s3.peer_sigalg, &md)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return MSGPROC_ERROR;
  }
  // Before TLS 1.2 a GOST peer sends its bare signature without a length.
  const int pkey_id = EVP_PKEY_get_id(pkey);
  const size_t remain = PACKET_remaining(pkt);
  size_t len = 0;
  // With 64 bytes left and a 2001 or 2012-256 key, or 128 left and a 2012-512 key, the whole
  // remainder is the signature. In all other cases a 2-byte length comes first.
  if (!sigalgs && ((remain == 64 &&
                    (pkey_id == NID_id_GostR3410_2001 || pkey_id == NID_id_GostR3410_2012_256)) ||
                   (remain == 128 && pkey_id == NID_id_GostR3410_2012_512))) {
    len = remain;
  } else {
    unsigned len2 = 0;
    if (!PACKET_get_net_2(pkt, &len2)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
      return MSGPROC_ERROR;
    }
    len = len2;
  }
  const unsigned char* data = nullptr;
  // The signature must end the message exactly: a length of 256 needs 256 bytes left, no fewer and
  // no more.
  if (!PACKET_get_bytes(pkt, &data, len) || PACKET_remaining(pkt) != 0) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return MSGPROC_ERROR;
  }
  unsigned char tls13tbs[kTbsMax];
  const void* hdata = nullptr;
  size_t hdatalen = 0;
  if (!get_cert_verify_tbs_data(s, tls13tbs, &hdata, &hdatalen)) return MSGPROC_ERROR;

  SSL_CTX* ctx = s->ssl.ctx;
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit_ex(mctx, &pctx, md == nullptr ? nullptr : EVP_MD_get0_name(md),
                              ctx->libctx, ctx->propq, pkey, nullptr) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return MSGPROC_ERROR;
  }
  // The bytes are reversed into a copy, since data points into the received message, which is
  // read-only here. This undoes the reversal done when signing.
  if (is_gost(pkey_id)) {
    gost_data = static_cast<unsigned char*>(TSRL_malloc(len));
    if (gost_data == nullptr) return MSGPROC_ERROR;
    BUF_reverse(gost_data, data, len);
    data = gost_data;
  }
  if (s->s3.peer_sigalg->sig == NID_rsassaPss && !set_pss(pctx)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return MSGPROC_ERROR;
  }
  // Zero (mismatch) and negative (error) results are treated alike: anything but a positive result
  // ends the handshake.
  if (EVP_DigestVerify(mctx, data, len, static_cast<const unsigned char*>(hdata), hdatalen) <= 0) {
    SSLfatal(s, TSRL_AD_DECRYPT_ERROR, SSL_R_BAD_SIGNATURE);
    return MSGPROC_ERROR;
  }
  // A TLS 1.3 client asked for a certificate goes on to send it.
  if (!s->server && tsrl_ssl_connection_is_tls13(s) && s->s3.cert_req != 0)
    return MSGPROC_CONTINUE_PROCESSING;
  return MSGPROC_CONTINUE_READING;
}
