// The TLS 1.0 to 1.2 key schedule: the PRF, the master secret with and without the extended
// master secret, the key block and its split per direction, Finished values, RFC 5705 keying
// material and the alert mapping.
#include <cstring>
#include <memory>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/wiped.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/ssl_reasons.h"

namespace {

constexpr char kMasterSecretLabel[] = "master secret";
constexpr char kExtMasterSecretLabel[] = "extended master secret";
constexpr char kKeyExpansionLabel[] = "key expansion";
constexpr char kClientFinishedLabel[] = "client finished";
constexpr char kServerFinishedLabel[] = "server finished";

template <size_t N>
constexpr size_t label_len(const char (&)[N]) {
  return N - 1;
}

// Records "internal error" as a fatal alert or, outside the handshake, on the queue only.
int prf_fail(SSL_CONNECTION* s, int fatal) {
  if (fatal) return TSRL_SSL_FATAL(s, kTlsAlertInternalError, ERR_R_INTERNAL_ERROR);
  return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
}

// IV bytes a suite takes from the key block: the fixed 4-byte nonce part of GCM and CCM.
int key_block_iv_length(const EVP_CIPHER* c) {
  const int mode = EVP_CIPHER_get_mode(c);
  if (mode == EVP_CIPH_GCM_MODE || mode == EVP_CIPH_CCM_MODE) return 4;
  return EVP_CIPHER_get_iv_length(c);
}

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

}  // namespace

namespace {

// The context kept keyed with the master secret of the session under md, or null when none is
// kept for it. Which context serves is told by public values alone (the secret's place and the
// session), never by comparing secrets.
EVP_KDF_CTX* kept_prf(SSL_CONNECTION* s, const EVP_MD* md, const unsigned char* sec) {
  const auto& s3 = s->s3;
  if (s3.prf_kctx == nullptr || s3.prf_md != md || s->session == nullptr ||
      s3.prf_session != s->session || sec != s->session->master_key)
    return nullptr;
  return s3.prf_kctx;
}

// The PRF; keep keeps the context keyed with the secret, the session's master secret, for the
// handshake's later derivations over it.
int derive_prf(SSL_CONNECTION* s, const TSRL_PARAM* seeds, const unsigned char* sec, size_t slen,
               unsigned char* out, size_t olen, int fatal, bool keep) {
  const EVP_MD* md = ssl_prf_md(s);
  if (md == nullptr) return prf_fail(s, fatal);
  if (EVP_KDF_CTX* kept = kept_prf(s, md, sec)) {
    if (EVP_KDF_derive(kept, out, olen, seeds) <= 0) return prf_fail(s, fatal);
    return 1;
  }
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> kctx(
      ssl_kdf_ctx_new(tsrl_ssl_of(s)->ctx, TsrlSslKdf::kTls1Prf));
  if (kctx == nullptr) return prf_fail(s, fatal);
  char* mdname = const_cast<char*>(EVP_MD_get0_name(md));
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("digest", mdname, 0),
      TSRL_PARAM_construct_octet_string("secret", const_cast<unsigned char*>(sec),
                                        sec != nullptr ? slen : 0),
      TSRL_PARAM_construct_end()};
  if (EVP_KDF_CTX_set_params(kctx.get(), params) <= 0 ||
      EVP_KDF_derive(kctx.get(), out, olen, seeds) <= 0)
    return prf_fail(s, fatal);
  if (keep && s->session != nullptr && sec == s->session->master_key) {
    tls1_drop_kept_prf(s);
    s->s3.prf_kctx = kctx.release();
    s->s3.prf_md = md;
    s->s3.prf_session = s->session;
  }
  return 1;
}

// The five seeds of a PRF call as a parameter list (a null seed is empty).
struct PrfSeeds {
  TSRL_PARAM list[6];
  PrfSeeds(const void* seed1, size_t seed1_len, const void* seed2, size_t seed2_len,
           const void* seed3, size_t seed3_len, const void* seed4, size_t seed4_len,
           const void* seed5, size_t seed5_len)
      : list{octets(seed1, seed1_len), octets(seed2, seed2_len), octets(seed3, seed3_len),
             octets(seed4, seed4_len), octets(seed5, seed5_len), TSRL_PARAM_construct_end()} {}
  static TSRL_PARAM octets(const void* p, size_t n) {
    return TSRL_PARAM_construct_octet_string("seed", const_cast<void*>(p), p != nullptr ? n : 0);
  }
};

}  // namespace

int tls1_PRF(SSL_CONNECTION* s, const void* seed1, size_t seed1_len, const void* seed2,
             size_t seed2_len, const void* seed3, size_t seed3_len, const void* seed4,
             size_t seed4_len, const void* seed5, size_t seed5_len, const unsigned char* sec,
             size_t slen, unsigned char* out, size_t olen, int fatal) {
  const PrfSeeds seeds(seed1, seed1_len, seed2, seed2_len, seed3, seed3_len, seed4, seed4_len,
                       seed5, seed5_len);
  return derive_prf(s, seeds.list, sec, slen, out, olen, fatal, false);
}

void tls1_drop_kept_prf(SSL_CONNECTION* s) {
  EVP_KDF_CTX_free(s->s3.prf_kctx);
  s->s3.prf_kctx = nullptr;
  s->s3.prf_md = nullptr;
  s->s3.prf_session = nullptr;
}

int tls1_generate_master_secret(SSL_CONNECTION* s, unsigned char* out, unsigned char* p, size_t len,
                                size_t* secret_size) {
  tls1_drop_kept_prf(s);  // the master secret changes
  if (s->session->flags & SSL_SESS_FLAG_EXTMS) {
    tsrl::Wiped<unsigned char, 128> hash;
    size_t hashlen = 0;
    // The message buffer stays: the handshake may still need it (client certificates).
    if (!ssl3_digest_cached_records(s, 1) || !ssl_handshake_hash(s, hash, hash.size(), &hashlen))
      return 0;
    if (!tls1_PRF(s, kExtMasterSecretLabel, label_len(kExtMasterSecretLabel), hash, hashlen,
                  nullptr, 0, nullptr, 0, nullptr, 0, p, len, out, kSsl3MasterSecretSize, 1))
      return 0;
  } else if (!tls1_PRF(s, kMasterSecretLabel, label_len(kMasterSecretLabel), s->s3.client_random,
                       kSsl3RandomSize, nullptr, 0, s->s3.server_random, kSsl3RandomSize, nullptr,
                       0, p, len, out, kSsl3MasterSecretSize, 1)) {
    return 0;
  }
  *secret_size = kSsl3MasterSecretSize;
  return 1;
}

int tls1_setup_key_block(SSL_CONNECTION* s) {
  if (s->s3.key_block_length != 0) return 1;
  SSL_CTX* sctx = tsrl_ssl_of(s)->ctx;
  const EVP_CIPHER* c = nullptr;
  const EVP_MD* hash = nullptr;
  int mac_type = NID_undef;
  size_t mac_secret_size = 0;
  SSL_COMP* comp = nullptr;
  if (!ssl_cipher_get_evp(sctx, s->session, &c, &hash, &mac_type, &mac_secret_size, &comp,
                          s->use_etm)) {
    // The reason is on the queue already.
    tsrl_statem_send_fatal(s, kTlsAlertInternalError);
    return 0;
  }
  ssl_evp_cipher_free(s->s3.new_sym_enc);
  s->s3.new_sym_enc = c;
  ssl_evp_md_free(s->s3.new_hash);
  s->s3.new_hash = hash;
  s->s3.new_mac_pkey_type = mac_type;
  s->s3.new_mac_secret_size = mac_secret_size;
  s->s3.new_compression = comp;

  const int iv_len = key_block_iv_length(c);
  if (iv_len < 0) return TSRL_SSL_FATAL(s, kTlsAlertInternalError, ERR_R_INTERNAL_ERROR);
  const size_t num = 2 * (mac_secret_size + static_cast<size_t>(EVP_CIPHER_get_key_length(c)) +
                          static_cast<size_t>(iv_len));
  ssl3_cleanup_key_block(s);
  auto* p = static_cast<unsigned char*>(TSRL_malloc(num));
  if (p == nullptr) return TSRL_SSL_FATAL(s, kTlsAlertInternalError, ERR_R_CRYPTO_LIB);
  s->s3.key_block = p;
  s->s3.key_block_length = num;
  // Its context stays keyed with the master secret for the Finished values.
  const PrfSeeds seeds(kKeyExpansionLabel, label_len(kKeyExpansionLabel), s->s3.server_random,
                       kSsl3RandomSize, s->s3.client_random, kSsl3RandomSize, nullptr, 0, nullptr,
                       0);
  return derive_prf(s, seeds.list, s->session->master_key, s->session->master_key_length, p, num, 1,
                    true);
}

int tls1_direction_keys(SSL_CONNECTION* s, int which, Tls1DirectionKeys* out) {
  const EVP_CIPHER* c = s->s3.new_sym_enc;
  if (c == nullptr) return TSRL_SSL_FATAL(s, kTlsAlertInternalError, ERR_R_INTERNAL_ERROR);
  const size_t m = s->s3.new_mac_secret_size;
  const int k = EVP_CIPHER_get_key_length(c);
  const int v = key_block_iv_length(c);
  if (k < 0 || v < 0) return TSRL_SSL_FATAL(s, kTlsAlertInternalError, ERR_R_INTERNAL_ERROR);
  const size_t kl = static_cast<size_t>(k);
  const size_t vl = static_cast<size_t>(v);
  if (s->s3.key_block == nullptr || s->s3.key_block_length < 2 * (m + kl + vl))
    return TSRL_SSL_FATAL(s, kTlsAlertInternalError, ERR_R_INTERNAL_ERROR);

  // Layout: both MAC secrets, both keys, both IVs; the client's part first in each pair.
  const bool client = which == kSslCcsClientWrite || which == kSslCcsServerRead;
  const unsigned char* kb = s->s3.key_block;
  out->mac_secret = kb + (client ? 0 : m);
  out->mac_secret_size = m;
  out->key = kb + 2 * m + (client ? 0 : kl);
  out->key_len = kl;
  out->iv = kb + 2 * m + 2 * kl + (client ? 0 : vl);
  out->iv_len = vl;

  const int mode = EVP_CIPHER_get_mode(c);
  if (mode == EVP_CIPH_GCM_MODE) {
    out->tag_len = 16;
  } else if (mode == EVP_CIPH_CCM_MODE) {
    const SSL_CIPHER* sc = s->s3.new_cipher;
    out->tag_len =
        sc != nullptr && (sc->algorithm_enc & (SSL_AES128CCM8 | SSL_AES256CCM8)) ? 8 : 16;
  } else if (EVP_CIPHER_is_a(c, "CHACHA20-POLY1305")) {
    out->tag_len = 16;
  } else {
    out->tag_len = m;
  }
  return 1;
}

int tls1_change_cipher_state(SSL_CONNECTION* s, int which) {
  Tls1DirectionKeys keys{};
  if (!tls1_direction_keys(s, which, &keys)) return 0;
  const uint32_t alg2 = s->s3.new_cipher != nullptr ? s->s3.new_cipher->algorithm2 : 0;
  const bool reading = (which & kSslCcsRead) != 0;
  const uint64_t etm_flag = reading ? kTls1FlagsEtmRead : kTls1FlagsEtmWrite;
  const uint32_t stream_flag = reading ? kSslMacFlagReadStream : kSslMacFlagWriteStream;
  const uint32_t tree_flag = reading ? kSslMacFlagReadTlstree : kSslMacFlagWriteTlstree;
  if (s->use_etm)
    s->s3.flags |= etm_flag;
  else
    s->s3.flags &= ~etm_flag;
  if (alg2 & TLS1_STREAM_MAC)
    s->mac_flags |= stream_flag;
  else
    s->mac_flags &= ~stream_flag;
  if (alg2 & TLS1_TLSTREE)
    s->mac_flags |= tree_flag;
  else
    s->mac_flags &= ~tree_flag;

  if (tsrl_ssl_method_is_dtls(tsrl_ssl_of(s)->method)) tsrl_dtls_increment_epoch(s, which);

  return ssl_set_new_record_layer(s, s->version, reading ? 0 : 1, kRlayerLevelApplication, nullptr,
                                  0, const_cast<unsigned char*>(keys.key), keys.key_len,
                                  const_cast<unsigned char*>(keys.iv), keys.iv_len,
                                  const_cast<unsigned char*>(keys.mac_secret), keys.mac_secret_size,
                                  s->s3.new_sym_enc, keys.tag_len, s->s3.new_mac_pkey_type,
                                  s->s3.new_hash, s->s3.new_compression, nullptr);
}

size_t tls1_final_finish_mac(SSL_CONNECTION* s, const char* str, size_t slen, unsigned char* out) {
  const SSL_CIPHER* c = s->s3.new_cipher;
  const size_t finished_size =
      c != nullptr && (c->algorithm_mkey & SSL_kGOST18) ? 32 : kTls1FinishMacLength;
  if (!ssl3_digest_cached_records(s, 0)) return 0;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> hash;
  size_t hashlen = 0;
  if (!ssl_handshake_hash(s, hash, hash.size(), &hashlen)) return 0;
  if (!tls1_PRF(s, str, slen, hash, hashlen, nullptr, 0, nullptr, 0, nullptr, 0,
                s->session->master_key, s->session->master_key_length, out, finished_size, 1))
    return 0;
  return finished_size;
}

int tls1_export_keying_material(SSL_CONNECTION* s, unsigned char* out, size_t olen,
                                const char* label, size_t llen, const unsigned char* context,
                                size_t contextlen, int use_context) {
  if (contextlen > 0xffff) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
  const size_t vallen = llen + 2 * kSsl3RandomSize + (use_context ? 2 + contextlen : 0);
  auto* val = static_cast<unsigned char*>(TSRL_malloc(vallen));
  if (val == nullptr) return 0;
  size_t pos = 0;
  std::memcpy(val, label, llen);
  pos += llen;
  std::memcpy(val + pos, s->s3.client_random, kSsl3RandomSize);
  pos += kSsl3RandomSize;
  std::memcpy(val + pos, s->s3.server_random, kSsl3RandomSize);
  pos += kSsl3RandomSize;
  if (use_context) {
    val[pos++] = static_cast<unsigned char>(contextlen >> 8);
    val[pos++] = static_cast<unsigned char>(contextlen);
    if (contextlen > 0) std::memcpy(val + pos, context, contextlen);
  }

  // The labels of the key schedule itself may not be used: their output is secret material of
  // the connection. The buffer holds at least the two randoms, so each comparison is in bounds.
  constexpr const char* kReserved[] = {kClientFinishedLabel, kServerFinishedLabel,
                                       kMasterSecretLabel, kExtMasterSecretLabel,
                                       kKeyExpansionLabel};
  int rv = 0;
  bool reserved = false;
  for (const char* r : kReserved)
    if (std::memcmp(val, r, std::strlen(r)) == 0) reserved = true;
  if (reserved) {
    ERR_raise(ERR_LIB_SSL, SSL_R_TLS_ILLEGAL_EXPORTER_LABEL);
  } else {
    rv = tls1_PRF(s, val, vallen, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                  s->session->master_key, s->session->master_key_length, out, olen, 0);
  }
  TSRL_clear_free(val, vallen);
  return rv;
}

int tls1_alert_code(int code) {
  switch (code) {
    case 0:    // close notify
    case 10:   // unexpected message
    case 20:   // bad record MAC
    case 21:   // decryption failed
    case 22:   // record overflow
    case 30:   // decompression failure
    case 40:   // handshake failure
    case 42:   // bad certificate
    case 43:   // unsupported certificate
    case 44:   // certificate revoked
    case 45:   // certificate expired
    case 46:   // certificate unknown
    case 47:   // illegal parameter
    case 48:   // unknown CA
    case 49:   // access denied
    case 50:   // decode error
    case 51:   // decrypt error
    case 60:   // export restriction
    case 70:   // protocol version
    case 71:   // insufficient security
    case 80:   // internal error
    case 86:   // inappropriate fallback
    case 90:   // user cancelled
    case 100:  // no renegotiation
    case 110:  // unsupported extension
    case 111:  // certificate unobtainable
    case 112:  // unrecognized name
    case 113:  // bad certificate status response
    case 114:  // bad certificate hash value
    case 115:  // unknown PSK identity
    case 120:  // no application protocol
      return code;
    case 109:  // missing extension and certificate required: TLS 1.3 only
    case 116:
      return kTlsAlertHandshakeFailure;
    default:
      return -1;
  }
}
