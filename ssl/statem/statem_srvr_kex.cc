// The server's key exchange below TLS 1.3: the ServerKeyExchange of the ephemeral, PSK and SRP
// suites and the processing of every kind of ClientKeyExchange the suite table knows.
#include <algorithm>
#include <cstring>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/runtime.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_deprecated.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "ssl/tls_srp.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/params.h"
#include "tessrel/rsa.h"

namespace {

// Builds the server's ServerKeyExchange and consumes the client's answering ClientKeyExchange for
// handshakes below TLS 1.3. The suite's key exchange bits choose the branch on both sides, so the
// same bits decide what is sent, what is parsed and whether a PSK part comes first. For ephemeral
// suites the construct step leaves a private key in s->s3.tmp_key, and the process step derives
// the secret from it and then drops it, so the two must run in that order. After the
// ClientKeyExchange, the post-process step settles whether the buffered handshake messages are
// kept for a CertificateVerify.
constexpr size_t kPskMaxIdentityLen = 256;
constexpr size_t kPskMaxPskLen = 512;
constexpr size_t kPremasterLen = 48;
constexpr int kNamedCurveType = 3;
constexpr int kSecopTmpDh = 0x40007;
constexpr int kDtlsBadVersion = 0x100;
constexpr uint64_t kOpTlsRollbackBug = 0x800000;
constexpr int kAlertUnknownPskIdentity = 115;
constexpr int kAlertDecryptError = 51;

// Rounds the bit count up to whole bytes: 2047 bits give 256, 1 bit gives 1, and the value zero
// gives 0.
size_t bn_bytes(const BIGNUM* n) { return static_cast<size_t>((BN_num_bits(n) + 7) / 8); }

// The 0 is the failure value of the int-returning helpers here, so an error path can raise the
// alert and return in one statement. The two message-level functions return enums and need their
// own form.
int fatal(SSL_CONNECTION* s, int alert, int reason) {
  SSLfatal(s, alert, reason);
  return 0;
}

// The PSK identity and key of a ClientKeyExchange; the key goes to the connection's PSK slot.
int process_psk_preamble(SSL_CONNECTION* s, PACKET* pkt) {
  PACKET identity;
  if (!PACKET_get_length_prefixed_2(pkt, &identity))
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  if (PACKET_remaining(&identity) > kPskMaxIdentityLen)
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_DATA_LENGTH_TOO_LONG);
  if (s->psk_server_callback == nullptr)
    return fatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_PSK_NO_SERVER_CB);
  // The identity is kept in the session as a NUL-terminated string, which is the form the callback
  // receives.
  if (!PACKET_strndup(&identity, &s->session->psk_identity))
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);

  unsigned char psk[kPskMaxPskLen];
  // Registered before the callback runs, so the whole stack buffer is wiped on every return below,
  // including the rejections.
  const auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(psk, sizeof(psk)); });
  const unsigned len = s->psk_server_callback(&s->ssl, s->session->psk_identity, psk, sizeof(psk));
  // The length is the application's answer and is checked before it is used to copy out of psk.
  // Zero means the identity is unknown, which gets its own alert rather than an internal error.
  if (len > kPskMaxPskLen) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  if (len == 0) return fatal(s, kAlertUnknownPskIdentity, SSL_R_PSK_IDENTITY_NOT_FOUND);

  // A key left from earlier is wiped and freed before the slot is overwritten.
  TSRL_clear_free(s->s3.psk, s->s3.psklen);
  s->s3.psk = static_cast<unsigned char*>(TSRL_memdup(psk, len));
  // Pointer and length must stay in step, because the next clear-and-free of this slot uses psklen
  // as the size to wipe. A failed copy therefore records 0.
  s->s3.psklen = s->s3.psk == nullptr ? 0 : len;
  if (s->s3.psk == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
  return 1;
}

// RSA key transport. A badly padded premaster is replaced inside the decryption by a secret
// derived from the ciphertext (implicit rejection), so a forged message fails at Finished
// exactly like a well-formed wrong one.
int process_cke_rsa(SSL_CONNECTION* s, PACKET* pkt) {
  EVP_PKEY* key = s->cert->pkeys[kSslPkeyRsa].privatekey;
  if (key == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_MISSING_RSA_CERTIFICATE);

  PACKET enc;
  // These two versions send the bare ciphertext, so the rest of the message is the ciphertext. The
  // others put a 2-byte length in front, which must cover exactly what remains.
  if (s->version == SSL3_VERSION || s->version == kDtlsBadVersion) {
    enc = *pkt;
  } else if (!PACKET_as_length_prefixed_2(pkt, &enc)) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  }

  auto* pms = static_cast<unsigned char*>(TSRL_malloc(kPremasterLen));
  if (pms == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(s->ssl.ctx->libctx, key, s->ssl.ctx->propq);
  // Set up before ctx is checked, so a failed context allocation still releases pms. The premaster
  // is wiped as it is freed, on success too, since the master secret has been generated by then.
  const auto cleanup = tsrl::scope_exit([&] {
    EVP_PKEY_CTX_free(ctx);
    TSRL_clear_free(pms, kPremasterLen);
  });
  if (ctx == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);

  // The parameters hold pointers to these locals, not copies, so both must stay alive until
  // EVP_PKEY_CTX_set_params has run.
  unsigned client_version = static_cast<unsigned>(s->client_version);
  unsigned negotiated = static_cast<unsigned>(s->version);
  TSRL_PARAM params[3];
  size_t n = 0;
  // The premaster begins with the version the client offered in its hello, and the padding check
  // compares against it. Passing the offered version rather than the negotiated one is what
  // exposes a version rollback.
  params[n++] = TSRL_PARAM_construct_uint("tls-client-version", &client_version);
  // With this option a premaster carrying the negotiated version is accepted as well. The array
  // has room for both versions and the terminator.
  if (s->options & kOpTlsRollbackBug)
    params[n++] = TSRL_PARAM_construct_uint("tls-negotiated-version", &negotiated);
  params[n] = TSRL_PARAM_construct_end();

  // Goes in as the capacity of pms and comes back as the number of bytes written.
  size_t outlen = kPremasterLen;
  // The order matters: init selects the operation, and the padding mode must be set before the
  // version parameters that belong to it. Every failure here gives the same alert and reason, so
  // the peer can't tell which step failed.
  if (EVP_PKEY_decrypt_init(ctx) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_WITH_TLS_PADDING) <= 0 ||
      !EVP_PKEY_CTX_set_params(ctx, params) ||
      EVP_PKEY_decrypt(ctx, pms, &outlen, enc.curr, enc.remaining) <= 0)
    return fatal(s, kAlertDecryptError, SSL_R_DECRYPTION_FAILED);
  if (outlen != kPremasterLen) return fatal(s, kAlertDecryptError, SSL_R_DECRYPTION_FAILED);
  return ssl_generate_master_secret(s, pms, kPremasterLen, 0);
}

// An empty peer key with the parameters of tmp_key.
EVP_PKEY* peer_key_like_tmp(SSL_CONNECTION* s) {
  EVP_PKEY* peer = EVP_PKEY_new();
  if (peer == nullptr || EVP_PKEY_copy_parameters(peer, s->s3.tmp_key) <= 0) {
    EVP_PKEY_free(peer);
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_COPY_PARAMETERS_FAILED);
    return nullptr;
  }
  return peer;
}

// Frees only the server's ephemeral key; peer stays with the caller. Clearing the pointer matters
// beyond avoiding a double free, because tls_construct_server_key_exchange refuses to run while
// tmp_key is set. If the derivation fails, tmp_key is left in place.
int derive_with_tmp(SSL_CONNECTION* s, EVP_PKEY* peer) {
  if (!ssl_derive(s, s->s3.tmp_key, peer, 1)) return 0;
  EVP_PKEY_free(s->s3.tmp_key);
  s->s3.tmp_key = nullptr;
  return 1;
}

int process_cke_dhe(SSL_CONNECTION* s, PACKET* pkt) {
  PACKET value;
  // The length must account for the whole rest of the message, so trailing bytes are rejected here
  // as well.
  if (!PACKET_as_length_prefixed_2(pkt, &value))
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_DH_PUBLIC_VALUE_LENGTH_IS_WRONG);
  if (s->s3.tmp_key == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_MISSING_TMP_DH_KEY);
  // A well-formed length of 0 passes the check above but carries no public value.
  if (PACKET_remaining(&value) == 0)
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_MISSING_TMP_DH_KEY);
  EVP_PKEY* peer = peer_key_like_tmp(s);
  if (peer == nullptr) return 0;
  // derive_with_tmp doesn't take the peer key over, so it is released here on success and failure
  // alike.
  const auto free_peer = tsrl::scope_exit([&] { EVP_PKEY_free(peer); });
  if (EVP_PKEY_set1_encoded_public_key(peer, value.curr, value.remaining) <= 0)
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return derive_with_tmp(s, peer);
}

int process_cke_ecdhe(SSL_CONNECTION* s, PACKET* pkt) {
  // Fixed ECDH client certificates would send nothing here; they are not supported.
  if (PACKET_remaining(pkt) == 0)
    return fatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_MISSING_TMP_ECDH_KEY);
  PACKET point;
  // The point has a 1-byte length, unlike the 2 bytes of DHE, and nothing may follow it.
  if (!PACKET_get_length_prefixed_1(pkt, &point) || PACKET_remaining(pkt) != 0)
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  if (s->s3.tmp_key == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_MISSING_TMP_ECDH_KEY);
  EVP_PKEY* peer = peer_key_like_tmp(s);
  if (peer == nullptr) return 0;
  const auto free_peer = tsrl::scope_exit([&] { EVP_PKEY_free(peer); });
  if (EVP_PKEY_set1_encoded_public_key(peer, point.curr, point.remaining) <= 0)
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EC_LIB);
  return derive_with_tmp(s, peer);
}

// Writes a number with a 2-byte length, left-padded with zeros to pad_to bytes when given.
int put_number(WPACKET* pkt, const BIGNUM* n, size_t pad_to) {
  const size_t len = bn_bytes(n);
  const size_t total = pad_to > len ? pad_to : len;
  unsigned char* out = nullptr;
  if (!WPACKET_start_sub_packet_len(pkt, 2) || !WPACKET_allocate_bytes(pkt, total, &out)) return 0;
  std::memset(out, 0, total - len);
  BN_bn2bin(n, out + (total - len));
  return WPACKET_close(pkt);
}

// The signature over both randoms and the parameters written from params_start.
int sign_params(SSL_CONNECTION* s, WPACKET* pkt, size_t params_start) {
  const SIGALG_LOOKUP* lu = s->s3.sigalg;
  EVP_PKEY* key = s->s3.cert == nullptr ? nullptr : s->s3.cert->privatekey;
  const EVP_MD* md = nullptr;
  if (key == nullptr || lu == nullptr || !tls1_sigalg_digest(s->ssl.ctx, lu, &md))
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  // The parameters are the bytes written since params_start; the signed data copies them.
  size_t written = 0;
  if (!WPACKET_get_total_written(pkt, &written) || written < params_start)
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  const size_t params_len = written - params_start;
  unsigned char* tbs = nullptr;
  // The parameters are the last params_len bytes before the write position, so stepping back from
  // it finds their start. The position is read afresh because the packet's buffer may have moved
  // while it grew.
  const size_t tbslen =
      construct_key_exchange_tbs(s, &tbs, WPACKET_get_curr(pkt) - params_len, params_len);
  if (tbslen == 0) return 0;
  // Where the protocol version uses signature algorithms, the 2-byte code goes between parameters
  // and signature. It is written after the signed data was built, so the signature doesn't cover
  // it.
  if ((s->ssl.method->ssl3_enc->enc_flags & kSslEncFlagSigalgs) &&
      !WPACKET_put_bytes(pkt, lu->sigalg, 2))
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);

  EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
  const auto cleanup = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(md_ctx);
    TSRL_free(tbs);
  });
  if (md_ctx == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
  EVP_PKEY_CTX* pctx = nullptr;
  // md stays null for schemes that have no separate digest, and the null name passes that on. pctx
  // belongs to md_ctx and must not be freed on its own.
  if (EVP_DigestSignInit_ex(md_ctx, &pctx, md == nullptr ? nullptr : EVP_MD_get0_name(md),
                            s->ssl.ctx->libctx, s->ssl.ctx->propq, key, nullptr) <= 0)
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
  // PSS needs its padding and salt length set explicitly, with a salt as long as the digest.
  if (lu->sig == NID_rsassaPss &&
      (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) <= 0))
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);

  size_t siglen = 0;
  unsigned char* sig1 = nullptr;
  unsigned char* sig2 = nullptr;
  // The first call only asks for the maximum size. That much is reserved behind a 2-byte length,
  // the signature is written straight into the packet, and then only the real length is committed.
  // An ECDSA P-256 signature may reserve 72 bytes and use 71. Reserve and allocate must yield the
  // same address, or the signature would lie outside the committed bytes.
  if (EVP_DigestSign(md_ctx, nullptr, &siglen, tbs, tbslen) <= 0 ||
      !WPACKET_sub_reserve_bytes(pkt, siglen, &sig1, 2) ||
      EVP_DigestSign(md_ctx, sig1, &siglen, tbs, tbslen) <= 0 ||
      !WPACKET_sub_allocate_bytes(pkt, siglen, &sig2, 2) || sig1 != sig2)
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return 1;
}

}  // namespace

int tls_construct_server_key_exchange(SSL_CONNECTION* s, WPACKET* pkt) {
  const uint32_t kx = s->s3.new_cipher->algorithm_mkey;
  const uint32_t auth = s->s3.new_cipher->algorithm_auth;
  // Taken before anything is written, so that sign_params can later tell how many bytes the
  // parameters occupy.
  size_t params_start = 0;
  if (!WPACKET_get_total_written(pkt, &params_start)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return CONSTRUCT_ERROR;
  }

  EVP_PKEY* dh_params = nullptr;
  // The flags separate borrowed objects from owned ones. cert->dh_tmp and the SRP numbers belong
  // to the connection's own structures and must survive this call, while generated parameters and
  // numbers fetched from the key are released here.
  bool dh_params_owned = false;
  BIGNUM* nums[4] = {nullptr, nullptr, nullptr, nullptr};
  bool nums_owned = false;
  unsigned char* point = nullptr;
  size_t point_len = 0;
  const auto cleanup = tsrl::scope_exit([&] {
    if (dh_params_owned) EVP_PKEY_free(dh_params);
    if (nums_owned)
      for (BIGNUM* n : nums) BN_free(n);
    TSRL_free(point);
  });
  auto fail = [&](int alert, int reason) {
    SSLfatal(s, alert, reason);
    return CONSTRUCT_ERROR;
  };

  if (kx & (SSL_kPSK | SSL_kRSAPSK)) {
    // Only the identity hint.
  } else if (kx & (SSL_kDHE | SSL_kDHEPSK)) {
    CERT* cert = s->cert;
    // Automatic parameters win over a configured key, and a configured key wins over the callback.
    // With none of the three, dh_params stays null and the check below rejects the handshake.
    if (cert->dh_tmp_auto) {
      dh_params = ssl_auto_dh_params(s);
      dh_params_owned = true;
      if (dh_params == nullptr) return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    } else if (cert->dh_tmp != nullptr) {
      dh_params = cert->dh_tmp;
    } else if (cert->dh_tmp_cb != nullptr) {
      // The legacy callback hands out DH parameters of its own.
      using legacy_dh_cb = DH* (*)(SSL*, int, int);
      const auto cb = reinterpret_cast<legacy_dh_cb>(cert->dh_tmp_cb);
      dh_params = ssl_dh_to_pkey(cb(&s->ssl, 0, 1024));
      dh_params_owned = true;
      if (dh_params == nullptr) return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    }
    if (dh_params == nullptr) return fail(TSRL_AD_INTERNAL_ERROR, SSL_R_MISSING_TMP_DH_KEY);
    if (!ssl_security_check(s, kSecopTmpDh, EVP_PKEY_get_security_bits(dh_params), 0, dh_params))
      return fail(TSRL_AD_HANDSHAKE_FAILURE, SSL_R_DH_KEY_TOO_SMALL);
    // A leftover key means an earlier exchange wasn't finished; overwriting the pointer would lose
    // it.
    if (s->s3.tmp_key != nullptr) return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    s->s3.tmp_key = ssl_generate_pkey(s, dh_params);
    if (s->s3.tmp_key == nullptr) return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    // Set before the fetches, so a failure at the second or third still frees the numbers already
    // obtained. The unused slots are null, which BN_free accepts.
    nums_owned = true;
    if (!EVP_PKEY_get_bn_param(s->s3.tmp_key, "p", &nums[0]) ||
        !EVP_PKEY_get_bn_param(s->s3.tmp_key, "g", &nums[1]) ||
        !EVP_PKEY_get_bn_param(s->s3.tmp_key, "pub", &nums[2]))
      return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  } else if (kx & (SSL_kECDHE | SSL_kECDHEPSK)) {
    if (s->s3.tmp_key != nullptr) return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    const uint16_t group = tls1_pick_shared_group(s, -2);
    if (group == 0) return fail(TSRL_AD_HANDSHAKE_FAILURE, SSL_R_UNSUPPORTED_ELLIPTIC_CURVE);
    // Kept in the session because the group number is written further down, next to the point.
    s->session->kex_group = group;
    s->s3.tmp_key = ssl_generate_pkey_group(s, group);
    if (s->s3.tmp_key == nullptr) return CONSTRUCT_ERROR;
    point_len = EVP_PKEY_get1_encoded_public_key(s->s3.tmp_key, &point);
    if (point_len == 0) return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_EC_LIB);
  } else if (kx & SSL_kSRP) {
    const SRP_CTX& srp = s->srp_ctx;
    if (srp.N == nullptr || srp.g == nullptr || srp.s == nullptr || srp.B == nullptr)
      return fail(TSRL_AD_INTERNAL_ERROR, SSL_R_MISSING_SRP_PARAM);
    // Wire order is N, g, salt, B; the writing loop relies on the salt being at index 2.
    nums[0] = srp.N;
    nums[1] = srp.g;
    nums[2] = srp.s;
    nums[3] = srp.B;
  } else {
    return fail(TSRL_AD_INTERNAL_ERROR, SSL_R_UNKNOWN_KEY_EXCHANGE_TYPE);
  }

  // Anonymous and SRP-authenticated suites have no certificate key to sign with, and PSK suites
  // send unsigned parameters. An SRP exchange authenticated by a certificate is still signed.
  const bool sign = (auth & (SSL_aNULL | SSL_aSRP)) == 0 && (kx & SSL_PSK) == 0;
  if (sign && s->s3.sigalg == nullptr) return fail(TSRL_AD_DECODE_ERROR, ERR_R_INTERNAL_ERROR);

  if (kx & SSL_PSK) {
    const char* hint = s->cert->psk_identity_hint;
    // A missing hint is written as an empty one, the two bytes 00 00, so the field is present for
    // each PSK suite.
    const size_t len = hint == nullptr ? 0 : std::strlen(hint);
    if (len > kPskMaxIdentityLen || !WPACKET_sub_memcpy(pkt, hint, len, 2))
      return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }

  // Stops at the first empty slot: three numbers for DHE, four for SRP, none for ECDHE or plain
  // PSK.
  for (size_t i = 0; i < 4 && nums[i] != nullptr; ++i) {
    int ok = 0;
    if ((kx & SSL_kSRP) && i == 2) {
      // The salt has a 1-byte length and goes out as the octets it was read as.
      const size_t len = std::max(bn_bytes(nums[i]), s->srp_ctx.s_len);
      unsigned char* out = nullptr;
      ok = WPACKET_start_sub_packet_len(pkt, 1) && WPACKET_allocate_bytes(pkt, len, &out) &&
           BN_bn2binpad(nums[i], out, static_cast<int>(len)) >= 0 && WPACKET_close(pkt);
    } else {
      // Ys has the byte length of p.
      const size_t pad = ((kx & (SSL_kDHE | SSL_kDHEPSK)) && i == 2) ? bn_bytes(nums[0]) : 0;
      ok = put_number(pkt, nums[i], pad);
    }
    if (!ok) return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }

  if (kx & (SSL_kECDHE | SSL_kECDHEPSK)) {
    // For P-256 this gives 03, 00 17, 41 and then the 65 bytes of the uncompressed point.
    if (!WPACKET_put_bytes(pkt, kNamedCurveType, 1) ||
        !WPACKET_put_bytes(pkt, s->session->kex_group, 2) ||
        !WPACKET_sub_memcpy(pkt, point, point_len, 1))
      return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }

  if (sign && !sign_params(s, pkt, params_start)) return CONSTRUCT_ERROR;
  return CONSTRUCT_SUCCESS;
}

TsrlMsgProcess tls_process_client_key_exchange(SSL_CONNECTION* s, PACKET* pkt) {
  const uint32_t kx = s->s3.new_cipher->algorithm_mkey;
  int ok = 1;
  // A failed preamble skips the exchange-specific part but still reaches the cleanup at the end.
  if ((kx & SSL_PSK) && !process_psk_preamble(s, pkt)) ok = 0;
  if (ok) {
    if (kx & SSL_kPSK) {
      // With plain PSK the identity is the entire message, so leftover bytes are an error, and
      // there is no premaster to hand over.
      if (PACKET_remaining(pkt) != 0) {
        ok = fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
      } else {
        ok = ssl_generate_master_secret(s, nullptr, 0, 0);
      }
    } else if (kx & (SSL_kRSA | SSL_kRSAPSK)) {
      ok = process_cke_rsa(s, pkt);
    } else if (kx & (SSL_kDHE | SSL_kDHEPSK)) {
      ok = process_cke_dhe(s, pkt);
    } else if (kx & (SSL_kECDHE | SSL_kECDHEPSK)) {
      ok = process_cke_ecdhe(s, pkt);
    } else if (kx & SSL_kSRP) {
      ok = tls_process_cke_srp(s, pkt);
    } else if (kx & SSL_kGOST) {
      ok = tls_process_cke_gost(s, pkt);
    } else if (kx & SSL_kGOST18) {
      ok = tls_process_cke_gost18(s, pkt);
    } else {
      ok = fatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_UNKNOWN_CIPHER_TYPE);
    }
  }
  if (ok) return MSGPROC_CONTINUE_PROCESSING;
  // The preamble may have stored a key before a later step failed, so it is wiped here. Resetting
  // pointer and length keeps a later release of the slot from touching freed memory.
  TSRL_clear_free(s->s3.psk, s->s3.psklen);
  s->s3.psk = nullptr;
  s->s3.psklen = 0;
  return MSGPROC_ERROR;
}

TsrlWork tls_post_process_client_key_exchange(SSL_CONNECTION* s, TsrlWork) {
  // The client may have identified itself with a certificate or with a raw public key; either one
  // can be followed by a CertificateVerify.
  const bool peer = s->session->peer != nullptr || s->session->peer_rpk != nullptr;
  if (s->statem.no_cert_verify || !peer) {
    // No CertificateVerify follows: the buffered messages are no longer needed.
    if (!ssl3_digest_cached_records(s, 0)) return WORK_ERROR;
    return WORK_DONE_CONTINUE;
  }
  // Without the buffered messages there would be nothing to check the client's signature against,
  // so the handshake stops here.
  if (s->s3.handshake_buffer == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return WORK_ERROR;
  }
  // The CertificateVerify is checked over the buffered messages.
  if (!ssl3_digest_cached_records(s, 1)) return WORK_ERROR;
  return WORK_DONE_CONTINUE;
}
