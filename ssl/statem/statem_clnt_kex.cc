// The key exchange of a TLS 1.2-and-below client: the server's ServerKeyExchange with its
// signature (RFC 5246 section 7.4.3, RFC 8422 section 5.4, RFC 4279), the ClientKeyExchange of
// every kind, and the master secret once it is sent.
#include <cstring>
#include <memory>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_clnt.h"
#include "ssl/statem/statem_local.h"
#include "ssl/tls_srp.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/param_build.h"
#include "tessrel/rand.h"
#include "tessrel/rsa.h"

namespace {

using Conn = SSL_CONNECTION;
using namespace tsrl::clnt;

// RFC 4279 section 5.3: identities and hints up to 128 bytes should be supported; 256 is
// allowed here, with room for the terminating NUL of the callback's buffer.
constexpr size_t kPskMaxIdentityLen = 256;
// Size of the buffer offered to the PSK callback. A larger length reported back is refused.
constexpr size_t kPskMaxPskLen = 512;
// Two version bytes followed by 46 random ones.
constexpr size_t kRsaPremasterLen = 48;
constexpr size_t kGostPremasterLen = 32;
constexpr unsigned kCurveTypeNamed = 3;
// The decrypt_error alert of RFC 5246 section 7.2, raised when the server's signature does not
// verify.
constexpr int kAlertDecryptError = 51;
// Key-context controls of the GOST key transport.
constexpr int kGostCtrlSetIv = 8;
constexpr int kGostCtrlCipher = 12;
constexpr int kEvpPkeyOpEncrypt = 1 << 10;

// These deleters let every early return after a fatal alert release what has been allocated so
// far.
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Secret bytes that are wiped when they go.
struct SecretFree {
  // The length travels with the pointer so that the whole allocation is wiped. After release() the
  // new owner has to keep it, which is why pmslen or psklen is always set next to the pointer.
  size_t len;
  void operator()(unsigned char* p) const { TSRL_clear_free(p, len); }
};
using SecretPtr = std::unique_ptr<unsigned char, SecretFree>;

// The result is null when the allocation fails, and callers test for that; unique_ptr does not run
// the deleter on null.
SecretPtr secret_alloc(size_t len) {
  return SecretPtr(static_cast<unsigned char*>(TSRL_malloc(len)), SecretFree{len});
}

// Both helpers need new_cipher, which set_client_ciphersuite fills in while the ServerHello is
// processed.
uint32_t alg_k(const Conn* s) { return s->s3.new_cipher->algorithm_mkey; }
uint32_t alg_a(const Conn* s) { return s->s3.new_cipher->algorithm_auth; }

// Resetting pointer and length together means that a second call finds nothing left to free.
void free_pms(Conn* s) {
  TSRL_clear_free(s->s3.pms, s->s3.pmslen);
  s->s3.pms = nullptr;
  s->s3.pmslen = 0;
}

// The caller owns *out, which is null on failure. The cast to int cannot overflow here, because
// the values come from fields with a two-byte length, at most 65535 bytes.
bool bn_of(Conn* s, const PACKET& p, BIGNUM** out) {
  *out = BN_bin2bn(PACKET_data(&p), static_cast<int>(PACKET_remaining(&p)), nullptr);
  if (*out == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_BN_LIB);
    return false;
  }
  return true;
}

// ---- ServerKeyExchange ----

bool process_ske_psk_preamble(Conn* s, PACKET* pkt) {
  // In the PSK kinds the hint comes before any key share. The old hint is dropped first, so an
  // empty one leaves the pointer null, and construct_cke_psk_preamble passes exactly that to the
  // callback.
  PACKET hint;
  if (!PACKET_get_length_prefixed_2(pkt, &hint)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return false;
  }
  if (PACKET_remaining(&hint) > kPskMaxIdentityLen) {
    SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_DATA_LENGTH_TOO_LONG);
    return false;
  }
  TSRL_free(s->session->psk_identity_hint);
  s->session->psk_identity_hint = nullptr;
  if (PACKET_remaining(&hint) == 0) return true;
  if (!PACKET_strndup(&hint, &s->session->psk_identity_hint)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  return true;
}

// Builds the server's ephemeral key from its three numbers, checks it and leaves it in
// peer_tmp_key for ephemeral_share. *pkey is set only for suites authenticated by RSA or DSS;
// otherwise it stays null, which tells tls_process_key_exchange not to look for a signature.
bool process_ske_dhe(Conn* s, PACKET* pkt, EVP_PKEY** pkey) {
  PACKET prime;
  PACKET generator;
  PACKET pub_key;
  if (!PACKET_get_length_prefixed_2(pkt, &prime) ||
      !PACKET_get_length_prefixed_2(pkt, &generator) ||
      !PACKET_get_length_prefixed_2(pkt, &pub_key)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return false;
  }
  BIGNUM* raw[3] = {nullptr, nullptr, nullptr};
  // Conversion stops at the first failure and leaves the later entries null. The guards take over
  // all three before the result is tested, so a partial set is freed as well.
  const bool got =
      bn_of(s, prime, &raw[0]) && bn_of(s, generator, &raw[1]) && bn_of(s, pub_key, &raw[2]);
  BnPtr p(raw[0]);
  BnPtr g(raw[1]);
  BnPtr pub(raw[2]);
  if (!got) return false;

  std::unique_ptr<TSRL_PARAM_BLD, void (*)(TSRL_PARAM_BLD*)> bld(TSRL_PARAM_BLD_new(),
                                                                 TSRL_PARAM_BLD_free);
  TSRL_PARAM* params = nullptr;
  if (bld == nullptr || !TSRL_PARAM_BLD_push_BN(bld.get(), "p", p.get()) ||
      !TSRL_PARAM_BLD_push_BN(bld.get(), "g", g.get()) ||
      !TSRL_PARAM_BLD_push_BN(bld.get(), "pub", pub.get()) ||
      (params = TSRL_PARAM_BLD_to_param(bld.get())) == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  std::unique_ptr<TSRL_PARAM, void (*)(TSRL_PARAM*)> pguard(params, TSRL_PARAM_free);
  SSL_CTX* sctx = s->ssl.ctx;
  PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_name(sctx->libctx, "DH", sctx->propq));
  if (pctx == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  EVP_PKEY* peer = nullptr;
  if (EVP_PKEY_fromdata_init(pctx.get()) <= 0 ||
      EVP_PKEY_fromdata(pctx.get(), &peer, EVP_PKEY_KEYPAIR, params) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_DH_VALUE);
    return false;
  }
  // The new key belongs to this guard until all checks have passed. A rejected key is freed on
  // return and never reaches peer_tmp_key.
  PkeyPtr peer_tmp(peer);
  PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(sctx->libctx, peer, sctx->propq));
  // The parameters are checked without the safe-prime test, which is too slow per handshake.
  if (check == nullptr || EVP_PKEY_param_check_quick(check.get()) != 1 ||
      EVP_PKEY_public_check(check.get()) != 1) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_DH_VALUE);
    return false;
  }
  // Well-formed parameters can still be too weak for the configured security level: a 1024-bit
  // prime counts as about 80 bits and a 2048-bit one as 112.
  if (!ssl_security_check(s, kSslSecOpTmpDh, EVP_PKEY_get_security_bits(peer), 0, peer)) {
    SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_DH_KEY_TOO_SMALL);
    return false;
  }
  EVP_PKEY_free(s->s3.peer_tmp_key);
  s->s3.peer_tmp_key = peer_tmp.release();
  if ((alg_a(s) & (SSL_aRSA | SSL_aDSS)) != 0) *pkey = tls_get_peer_pkey(s);
  return true;
}

// Reads the curve type, a two-byte group id and the point with its one-byte length. For X25519
// that makes 1 + 2 + 1 + 32 = 36 bytes, which is also the span the signature covers. *pkey is set
// for ECDSA and RSA suites and stays null for anonymous and PSK ones.
bool process_ske_ecdhe(Conn* s, PACKET* pkt, EVP_PKEY** pkey) {
  unsigned curve_type;
  unsigned curve_id;
  if (!PACKET_get_1(pkt, &curve_type) || !get_u16(pkt, &curve_id)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_TOO_SHORT);
    return false;
  }
  // RFC 8422 section 5.4: only named curves, and one of those we offered.
  if (curve_type != kCurveTypeNamed ||
      !tls1_group_acceptable(s, static_cast<uint16_t>(curve_id), 1)) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_WRONG_CURVE);
    return false;
  }
  EVP_PKEY_free(s->s3.peer_tmp_key);
  // At this point the key holds only the group's parameters. The server's public point is added
  // below, and a point that does not decode for the group is refused there.
  s->s3.peer_tmp_key = ssl_generate_param_group(s, static_cast<uint16_t>(curve_id));
  if (s->s3.peer_tmp_key == nullptr) {
    // The callee may have raised its own fatal alert already; the test avoids raising a second one
    // over it.
    if (!tsrl_statem_in_error(s))
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_UNABLE_TO_FIND_ECDH_PARAMETERS);
    return false;
  }
  PACKET encoded_pt;
  if (!PACKET_get_length_prefixed_1(pkt, &encoded_pt)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return false;
  }
  if (EVP_PKEY_set1_encoded_public_key(s->s3.peer_tmp_key, PACKET_data(&encoded_pt),
                                       PACKET_remaining(&encoded_pt)) <= 0) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_ECPOINT);
    return false;
  }
  if ((alg_a(s) & (SSL_aECDSA | SSL_aRSA)) != 0) *pkey = tls_get_peer_pkey(s);
  s->session->kex_group = curve_id;
  return true;
}

// The signature over client_random, server_random and the parameters.
bool verify_ske_signature(Conn* s, PACKET* pkt, EVP_PKEY* pkey, const unsigned char* params,
                          size_t params_len) {
  // TLS 1.2 names the signature algorithm in front of the signature, and it must suit the key and
  // our own offer. Older versions send no such field, so the algorithm follows from the type of
  // the key.
  if ((s->ssl.method->ssl3_enc->enc_flags & kSslEncFlagSigalgs) != 0) {
    unsigned sigalg;
    if (!get_u16(pkt, &sigalg)) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_TOO_SHORT);
      return false;
    }
    if (tls12_check_peer_sigalg(s, static_cast<uint16_t>(sigalg), pkey) <= 0) return false;
  } else if (!tls1_set_peer_default_sigalg(s, pkey)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_LEGACY_SIGALG_DISALLOWED_OR_UNSUPPORTED);
    return false;
  }
  const EVP_MD* md = nullptr;
  if (!tls1_sigalg_digest(s->ssl.ctx, s->s3.peer_sigalg, &md)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_NO_SUITABLE_DIGEST_ALGORITHM);
    return false;
  }
  PACKET signature;
  // The signature must be the last thing in the message; trailing bytes are a decoding error.
  if (!PACKET_get_length_prefixed_2(pkt, &signature) || PACKET_remaining(pkt) != 0) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    return false;
  }
  MdCtxPtr md_ctx(EVP_MD_CTX_new());
  if (md_ctx == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return false;
  }
  EVP_PKEY_CTX* pctx = nullptr;
  SSL_CTX* sctx = s->ssl.ctx;
  // md can be null for algorithms that hash internally, such as Ed25519. In that case no digest
  // name may be passed.
  if (EVP_DigestVerifyInit_ex(md_ctx.get(), &pctx, md == nullptr ? nullptr : EVP_MD_get0_name(md),
                              sctx->libctx, sctx->propq, pkey, nullptr) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return false;
  }
  // TLS fixes the PSS salt to the digest's length, 32 bytes with SHA-256, so it is set explicitly
  // here.
  if (s->s3.peer_sigalg->sig == EVP_PKEY_RSA_PSS &&
      (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) <= 0)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return false;
  }
  unsigned char* tbs = nullptr;
  // Both randoms are part of the signed data, which ties the signature to this handshake and stops
  // an old one from being replayed. With the 36 bytes of an X25519 exchange the input is 32 + 32 +
  // 36 = 100 bytes. The buffer is ours to free, whether or not the signature verifies.
  const size_t tbslen = construct_key_exchange_tbs(s, &tbs, params, params_len);
  if (tbslen == 0) return false;
  const int rv = EVP_DigestVerify(md_ctx.get(), PACKET_data(&signature),
                                  PACKET_remaining(&signature), tbs, tbslen);
  TSRL_free(tbs);
  if (rv <= 0) {
    SSLfatal(s, kAlertDecryptError, SSL_R_BAD_SIGNATURE);
    return false;
  }
  return true;
}

}  // namespace

// Runs in three stages: the optional PSK hint, the parameters of the key exchange, then the
// signature. The parsers report through pkey whether a signature is expected, so a null pkey is
// accepted only if the suite is one that goes unsigned.
TsrlMsgProcess tls_process_key_exchange(SSL_CONNECTION* s, PACKET* pkt) {
  const unsigned char* params_start = PACKET_data(pkt);
  // The old ephemeral key goes first, so a message that fails to parse cannot leave it behind for
  // ephemeral_share to use.
  EVP_PKEY_free(s->s3.peer_tmp_key);
  s->s3.peer_tmp_key = nullptr;

  const uint32_t k = alg_k(s);
  if ((k & SSL_PSK) != 0 && !process_ske_psk_preamble(s, pkt)) return MSGPROC_ERROR;

  EVP_PKEY* pkey = nullptr;
  if ((k & (SSL_kPSK | SSL_kRSAPSK)) != 0) {
    // A plain PSK exchange has only the hint.
  } else if ((k & SSL_kSRP) != 0) {
    if (!tls_process_ske_srp(s, pkt, &pkey)) return MSGPROC_ERROR;
  } else if ((k & (SSL_kDHE | SSL_kDHEPSK)) != 0) {
    if (!process_ske_dhe(s, pkt, &pkey)) return MSGPROC_ERROR;
  } else if ((k & (SSL_kECDHE | SSL_kECDHEPSK)) != 0) {
    if (!process_ske_ecdhe(s, pkt, &pkey)) return MSGPROC_ERROR;
  } else if (k != 0) {
    // Reached by kinds that have no ServerKeyExchange, such as static RSA.
    SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_MESSAGE);
    return MSGPROC_ERROR;
  }

  if (pkey != nullptr) {
    // Reading moves the packet's data pointer forward, so the difference is exactly what the
    // parsers consumed, length prefixes included. It must be taken before the signature is read.
    const auto params_len = static_cast<size_t>(PACKET_data(pkt) - params_start);
    if (!verify_ske_signature(s, pkt, pkey, params_start, params_len)) return MSGPROC_ERROR;
  } else if ((alg_a(s) & (SSL_aNULL | SSL_aSRP)) != 0 || (k & SSL_PSK) != 0) {
    // Anonymous, SRP and PSK exchanges carry no signature.
    if (PACKET_remaining(pkt) != 0) {
      SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_EXTRA_DATA_IN_MESSAGE);
      return MSGPROC_ERROR;
    }
  } else {
    // A signing key was needed and is missing.
    if (ssl3_check_cert_and_algorithm(s)) SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_DATA);
    return MSGPROC_ERROR;
  }
  return MSGPROC_CONTINUE_READING;
}

namespace {

// ---- ClientKeyExchange ----

bool construct_cke_psk_preamble(Conn* s, WPACKET* pkt) {
  // Gets the identity and key from the application, stores copies in the session and in s3.psk,
  // and writes the identity with a two-byte length. s3.psk has to last until
  // tls_client_key_exchange_post_work derives the master secret.
  if (s->psk_client_callback == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_PSK_NO_CLIENT_CB);
    return false;
  }
  // The callback is told of one byte less than the buffer holds, and the buffer is zeroed
  // beforehand, so a well-behaved callback always leaves a terminating NUL. An identity of 256
  // characters is accepted; strnlen giving 257 means that the last byte was overwritten.
  char identity[kPskMaxIdentityLen + 1];
  unsigned char psk[kPskMaxPskLen];
  std::memset(identity, 0, sizeof(identity));
  // The destructors wipe both stack buffers on every way out of the function, errors included.
  struct Wipe {
    void* p;
    size_t n;
    ~Wipe() { TESSREL_cleanse(p, n); }
  } wipe_identity{identity, sizeof(identity)}, wipe_psk{psk, sizeof(psk)};

  const unsigned psklen =
      s->psk_client_callback(&s->ssl, s->session->psk_identity_hint, identity,
                             static_cast<unsigned>(kPskMaxIdentityLen), psk, sizeof(psk));
  if (psklen > kPskMaxPskLen) {
    SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, ERR_R_INTERNAL_ERROR);
    return false;
  }
  if (psklen == 0) {
    SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_PSK_IDENTITY_NOT_FOUND);
    return false;
  }
  const size_t identitylen = strnlen(identity, sizeof(identity));
  if (identitylen > kPskMaxIdentityLen) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  // Both copies are made before anything stored is freed, so a failed allocation leaves the
  // previous PSK and identity in place.
  SecretPtr tmppsk = secret_alloc(psklen);
  char* tmpidentity = TSRL_strndup(identity, identitylen);
  if (tmppsk == nullptr || tmpidentity == nullptr) {
    TSRL_clear_free(tmpidentity, identitylen);
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return false;
  }
  std::memcpy(tmppsk.get(), psk, psklen);
  TSRL_clear_free(s->s3.psk, s->s3.psklen);
  s->s3.psk = tmppsk.release();
  s->s3.psklen = psklen;
  TSRL_free(s->session->psk_identity);
  s->session->psk_identity = tmpidentity;

  if (!WPACKET_sub_memcpy(pkt, identity, identitylen, 2)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  return true;
}

// The client alone makes the premaster secret and encrypts it to the key in the server's
// certificate. The secret stays with the local guard until everything has been written, so each
// failure wipes it, and only success hands it to s3.pms.
bool construct_cke_rsa(Conn* s, WPACKET* pkt) {
  if (tls_get_peer_pkey(s) == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  EVP_PKEY* pkey = tls_get_peer_pkey(s);
  if (!EVP_PKEY_is_a(pkey, "RSA")) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  SecretPtr pms = secret_alloc(kRsaPremasterLen);
  if (pms == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return false;
  }
  // RFC 5246 section 7.4.7.1: the version is the one the ClientHello offered.
  pms.get()[0] = static_cast<unsigned char>(s->client_version >> 8);
  pms.get()[1] = static_cast<unsigned char>(s->client_version & 0xff);
  SSL_CTX* sctx = s->ssl.ctx;
  if (RAND_bytes_ex(sctx->libctx, pms.get() + 2, kRsaPremasterLen - 2, 0) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_RAND_LIB);
    return false;
  }
  // SSL 3.0 writes the encrypted secret without a length.
  if (s->version > SSL3_VERSION && !WPACKET_start_sub_packet_len(pkt, 2)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_pkey(sctx->libctx, pkey, sctx->propq));
  size_t enclen = 0;
  // With a null output buffer the call only reports the size needed, 256 bytes for a 2048-bit key.
  // The second call can then encrypt straight into space reserved in the message.
  if (pctx == nullptr || EVP_PKEY_encrypt_init(pctx.get()) <= 0 ||
      EVP_PKEY_encrypt(pctx.get(), nullptr, &enclen, pms.get(), kRsaPremasterLen) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return false;
  }
  unsigned char* encdata = nullptr;
  if (!WPACKET_allocate_bytes(pkt, enclen, &encdata) ||
      EVP_PKEY_encrypt(pctx.get(), encdata, &enclen, pms.get(), kRsaPremasterLen) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_RSA_ENCRYPT);
    return false;
  }
  if (s->version > SSL3_VERSION && !WPACKET_close(pkt)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  // Logging needs the plain secret next to its encrypted form, so it comes before ownership passes
  // to s.
  if (!ssl_log_rsa_client_key_exchange(s, encdata, enclen, pms.get(), kRsaPremasterLen))
    return false;
  free_pms(s);
  s->s3.pms = pms.release();
  s->s3.pmslen = kRsaPremasterLen;
  return true;
}

// Our key pair for the server's ephemeral key, the premaster derived from the two, and our
// public value encoded (the caller frees it); false after the fatal alert. The reasons name
// what failed to make our key and to encode it.
bool ephemeral_share(Conn* s, int keyreason, int encreason, PkeyPtr* ckey, unsigned char** encoded,
                     size_t* enclen) {
  // This key comes from the ServerKeyExchange. If the server never sent one, the pointer is null
  // and the exchange ends here.
  EVP_PKEY* skey = s->s3.peer_tmp_key;
  if (skey == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  ckey->reset(ssl_generate_pkey(s, skey));
  if (*ckey == nullptr) {
    if (!tsrl_statem_in_error(s)) SSLfatal(s, TSRL_AD_INTERNAL_ERROR, keyreason);
    return false;
  }
  // With 0 as the last argument the master secret is not derived yet; the premaster secret waits
  // in s3.pms for tls_client_key_exchange_post_work.
  if (ssl_derive(s, ckey->get(), skey, 0) == 0) return false;
  *enclen = EVP_PKEY_get1_encoded_public_key(ckey->get(), encoded);
  if (*enclen == 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, encreason);
    return false;
  }
  return true;
}

bool construct_cke_dhe(Conn* s, WPACKET* pkt) {
  PkeyPtr ckey;
  unsigned char* encoded = nullptr;
  size_t enclen = 0;
  if (!ephemeral_share(s, ERR_R_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR, &ckey, &encoded, &enclen))
    return false;
  // RFC 5246 section 8.1.2 pads the shared value; the public value keeps the prime's size.
  const int primebytes = EVP_PKEY_get_size(ckey.get());
  // If the prime takes 256 bytes and the public value encodes to 255, pad is 1 and the field is
  // again 256 bytes long. A value that is already full length gets no padding.
  const size_t pad =
      primebytes > 0 && static_cast<size_t>(primebytes) > enclen ? primebytes - enclen : 0;
  unsigned char* out = nullptr;
  // out points into the packet's own buffer, which may move when more is written. It is therefore
  // filled right after the block is closed and before anything else is added.
  const bool ok = WPACKET_start_sub_packet_len(pkt, 2) &&
                  WPACKET_allocate_bytes(pkt, pad + enclen, &out) && WPACKET_close(pkt);
  if (ok) {
    std::memset(out, 0, pad);
    std::memcpy(out + pad, encoded, enclen);
  }
  TSRL_free(encoded);
  if (!ok) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  return true;
}

// The length prefix is a single byte here, against two for DHE. An uncompressed P-256 point takes
// 65 bytes and an X25519 key 32.
bool construct_cke_ecdhe(Conn* s, WPACKET* pkt) {
  PkeyPtr ckey;
  unsigned char* encoded = nullptr;
  size_t enclen = 0;
  if (!ephemeral_share(s, ERR_R_SSL_LIB, ERR_R_EC_LIB, &ckey, &encoded, &enclen)) return false;
  const bool ok = WPACKET_sub_memcpy(pkt, encoded, enclen, 1);
  TSRL_free(encoded);
  if (!ok) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  return true;
}

// A 32-byte random premaster secret for the GOST key transports.
SecretPtr gost_premaster(Conn* s) {
  // A null result means that the alert has already been raised, so callers simply return.
  SecretPtr pms = secret_alloc(kGostPremasterLen);
  if (pms == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return pms;
  }
  if (RAND_bytes_ex(s->ssl.ctx->libctx, pms.get(), kGostPremasterLen, 0) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return SecretPtr(nullptr, SecretFree{0});
  }
  return pms;
}

bool construct_cke_gost(Conn* s, WPACKET* pkt) {
  // This exchange has no ephemeral server key; the premaster secret is encrypted to the key in the
  // server's certificate, which must therefore be present.
  X509* peer = s->session->peer;
  EVP_PKEY* pkey = peer == nullptr ? nullptr : X509_get0_pubkey(peer);
  if (pkey == nullptr) {
    SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_NO_GOST_CERTIFICATE_SENT_BY_PEER);
    return false;
  }
  SSL_CTX* sctx = s->ssl.ctx;
  PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_pkey(sctx->libctx, pkey, sctx->propq));
  if (pctx == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return false;
  }
  SecretPtr pms = gost_premaster(s);
  if (pms == nullptr) return false;
  if (EVP_PKEY_encrypt_init(pctx.get()) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  // The user keying material: a digest of both randoms (RFC 4357 section 5.2 uses 8 bytes).
  const int dgst_nid =
      (alg_a(s) & SSL_aGOST12) != 0 ? NID_id_GostR3411_2012_256 : NID_id_GostR3411_94;
  MdCtxPtr ukm_ctx(EVP_MD_CTX_new());
  EVP_MD* md = EVP_MD_fetch(sctx->libctx, OBJ_nid2sn(dgst_nid), sctx->propq);
  unsigned char shared_ukm[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  // The client's random goes first, and the server has to hash the two in the same order to arrive
  // at the same value. Collecting the outcome in one flag lets md be freed in a single place
  // before the result is tested.
  const bool ukm_ok = ukm_ctx != nullptr && md != nullptr &&
                      EVP_DigestInit(ukm_ctx.get(), md) > 0 &&
                      EVP_DigestUpdate(ukm_ctx.get(), s->s3.client_random, kSsl3RandomSize) > 0 &&
                      EVP_DigestUpdate(ukm_ctx.get(), s->s3.server_random, kSsl3RandomSize) > 0 &&
                      EVP_DigestFinal_ex(ukm_ctx.get(), shared_ukm, &md_len) > 0;
  EVP_MD_free(md);
  if (!ukm_ok) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  if (EVP_PKEY_CTX_ctrl(pctx.get(), -1, kEvpPkeyOpEncrypt, kGostCtrlSetIv, 8, shared_ukm) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_LIBRARY_BUG);
    return false;
  }
  // The 255-byte limit keeps the blob's length within one byte, which the header below depends on.
  // A 100-byte blob is preceded by 30 64, while one of 171 bytes needs the long form, 30 81 AB.
  unsigned char tmp[255];
  size_t msglen = sizeof(tmp);
  if (EVP_PKEY_encrypt(pctx.get(), tmp, &msglen, pms.get(), kGostPremasterLen) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_LIBRARY_BUG);
    return false;
  }
  // A DER SEQUENCE header around the key-transport blob.
  if (!WPACKET_put_bytes(pkt, 0x30, 1) || (msglen >= 0x80 && !WPACKET_put_bytes(pkt, 0x81, 1)) ||
      !WPACKET_sub_memcpy(pkt, tmp, msglen, 1)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  free_pms(s);
  s->s3.pms = pms.release();
  s->s3.pmslen = kGostPremasterLen;
  return true;
}

// Differs from construct_cke_gost in three ways: the keying material is 32 bytes and comes from
// tls_gost_ukm, the cipher of the key transport is set explicitly, and the encrypted blob is
// written without an added header or length.
bool construct_cke_gost18(Conn* s, WPACKET* pkt) {
  const int cipher_nid = tls_gost18_cke_cipher_nid(s);
  if (cipher_nid == NID_undef) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  unsigned char rnd_dgst[32];
  if (tls_gost_ukm(s, rnd_dgst) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  SecretPtr pms = gost_premaster(s);
  if (pms == nullptr) return false;
  X509* peer = s->session->peer;
  EVP_PKEY* pkey = peer == nullptr ? nullptr : X509_get0_pubkey(peer);
  if (pkey == nullptr) {
    SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_NO_GOST_CERTIFICATE_SENT_BY_PEER);
    return false;
  }
  SSL_CTX* sctx = s->ssl.ctx;
  PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_pkey(sctx->libctx, pkey, sctx->propq));
  if (pctx == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return false;
  }
  if (EVP_PKEY_encrypt_init(pctx.get()) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  // Both controls must follow EVP_PKEY_encrypt_init and precede the first EVP_PKEY_encrypt, since
  // they configure that operation.
  if (EVP_PKEY_CTX_ctrl(pctx.get(), -1, kEvpPkeyOpEncrypt, kGostCtrlSetIv, sizeof(rnd_dgst),
                        rnd_dgst) <= 0 ||
      EVP_PKEY_CTX_ctrl(pctx.get(), -1, kEvpPkeyOpEncrypt, kGostCtrlCipher, cipher_nid, nullptr) <=
          0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_LIBRARY_BUG);
    return false;
  }
  size_t msglen = 0;
  unsigned char* out = nullptr;
  // The first call finds the size, and the second writes into the reserved space. Unlike in
  // construct_cke_gost, no fixed buffer limits the result.
  if (EVP_PKEY_encrypt(pctx.get(), nullptr, &msglen, pms.get(), kGostPremasterLen) <= 0 ||
      !WPACKET_allocate_bytes(pkt, msglen, &out) ||
      EVP_PKEY_encrypt(pctx.get(), out, &msglen, pms.get(), kGostPremasterLen) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return false;
  }
  free_pms(s);
  s->s3.pms = pms.release();
  s->s3.pmslen = kGostPremasterLen;
  return true;
}

// A PSK suite writes its identity first and then the share of its kind: DHE_PSK, for example,
// gives the identity followed by our public value. Plain PSK matches none of the kinds and ends
// after the identity; a kind that is not known at all is an internal error.
bool construct_cke_by_kind(Conn* s, WPACKET* pkt) {
  const uint32_t k = alg_k(s);
  if ((k & SSL_PSK) != 0 && !construct_cke_psk_preamble(s, pkt)) return false;
  if ((k & (SSL_kRSA | SSL_kRSAPSK)) != 0) return construct_cke_rsa(s, pkt);
  if ((k & (SSL_kDHE | SSL_kDHEPSK)) != 0) return construct_cke_dhe(s, pkt);
  if ((k & (SSL_kECDHE | SSL_kECDHEPSK)) != 0) return construct_cke_ecdhe(s, pkt);
  if ((k & SSL_kGOST) != 0) return construct_cke_gost(s, pkt);
  if ((k & SSL_kGOST18) != 0) return construct_cke_gost18(s, pkt);
  if ((k & SSL_kSRP) != 0) return tls_construct_cke_srp(s, pkt);
  if ((k & SSL_kPSK) == 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return false;
  }
  return true;
}

}  // namespace

// A failure can come after secrets have been stored, as when the PSK step succeeds and the DHE
// share then fails. Both are wiped here, so the individual steps need not undo each other's work.
int tls_construct_client_key_exchange(SSL_CONNECTION* s, WPACKET* pkt) {
  if (construct_cke_by_kind(s, pkt)) return 1;
  free_pms(s);
  TSRL_clear_free(s->s3.psk, s->s3.psklen);
  s->s3.psk = nullptr;
  s->s3.psklen = 0;
  return 0;
}

// Turns the stored premaster secret into the master secret once the message is out. SRP computes
// its secret in its own function and does not use s3.pms here.
int tls_client_key_exchange_post_work(SSL_CONNECTION* s) {
  const uint32_t k = alg_k(s);
  if ((k & SSL_kSRP) != 0) return srp_generate_client_master_secret(s);
  // Only plain PSK may arrive without a premaster secret, because it has just the pre-shared key
  // in s3.psk to derive from. For the other kinds a null means that the exchange was never
  // completed.
  if (s->s3.pms == nullptr && (k & SSL_kPSK) == 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_PASSED_INVALID_ARGUMENT);
    free_pms(s);
    return 0;
  }
  // The premaster secret is freed by the derivation whatever its result.
  unsigned char* pms = s->s3.pms;
  const size_t pmslen = s->s3.pmslen;
  // Ownership passes to the derivation, so the fields are cleared before the call; otherwise a
  // later free_pms would free the same memory again.
  s->s3.pms = nullptr;
  s->s3.pmslen = 0;
  return ssl_generate_master_secret(s, pms, pmslen, 1) ? 1 : 0;
}
