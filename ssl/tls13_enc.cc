// The TLS 1.3 key schedule (RFC 8446 section 7): HKDF-Expand-Label, the early, handshake and
// master secrets, the traffic secrets of each stage with their keys and IVs, finished keys, the
// resumption and exporter secrets, key updates, the Finished MAC and the exporters.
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

constexpr unsigned char kLabelPrefix[] = "tls13 ";
// The array ends in a terminator that must stay out of the derivation, so the prefix counts 6
// bytes, not 7.
constexpr size_t kLabelPrefixLen = sizeof(kLabelPrefix) - 1;
constexpr int kKdfModeExtractOnly = 1;
constexpr int kKdfModeExpandOnly = 2;
constexpr size_t kIvInternSize = 16;

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Labels of the schedule, as byte strings with their lengths.
struct Label {
  const char* s;
  size_t n;
  const unsigned char* p() const { return reinterpret_cast<const unsigned char*>(s); }
};
// N includes the literal's terminator: for "key" it is 4, and the label's length is 3.
template <size_t N>
constexpr Label label(const char (&s)[N]) {
  return {s, N - 1};
}

// Besides their text, these constants serve as identities: tls13_change_cipher_state tells its
// stages apart by comparing the s pointers, not the characters. A label used there must be copied
// from these constants, since an equal string stored elsewhere may not match.
constexpr Label kClientEarlyTraffic = label("c e traffic");
constexpr Label kClientHandshakeTraffic = label("c hs traffic");
constexpr Label kClientAppTraffic = label("c ap traffic");
constexpr Label kServerHandshakeTraffic = label("s hs traffic");
constexpr Label kServerAppTraffic = label("s ap traffic");
constexpr Label kExporterMaster = label("exp master");
constexpr Label kResumptionMaster = label("res master");
constexpr Label kEarlyExporterMaster = label("e exp master");
constexpr Label kTrafficUpdate = label("traffic upd");
constexpr Label kExporter = label("exporter");
constexpr Label kDerived = label("derived");

int fatal_internal(SSL_CONNECTION* s, int reason = ERR_R_INTERNAL_ERROR) {
  return TSRL_SSL_FATAL(s, kTlsAlertInternalError, reason);
}

KdfCtxPtr new_kdf(TSRL_LIB_CTX* libctx, const char* propq) {
  EVP_KDF* kdf = EVP_KDF_fetch(libctx, "TLS13-KDF", propq);
  KdfCtxPtr kctx(EVP_KDF_CTX_new(kdf));
  EVP_KDF_free(kdf);
  return kctx;
}

KdfCtxPtr tls13_kdf(SSL_CONNECTION* s) {
  return KdfCtxPtr(ssl_kdf_ctx_new(tsrl_ssl_of(s)->ctx, TsrlSslKdf::kTls13));
}

// One KDF context for the expansions of one step of the schedule, made at the first of them:
// the later ones find its digest and buffers set up. Every expansion passes its mode, digest,
// key, prefix and label, and the context drops a "data" left from the one before.
class ExpandKdf {
 public:
  // The two constructors pick the source of the context. With a connection, get() uses the
  // SSL_CTX's own KDF factory; with a bare library context sctx_ stays null and get() fetches the
  // KDF by name.
  ExpandKdf(TSRL_LIB_CTX* libctx, const char* propq) : libctx_(libctx), propq_(propq) {}
  explicit ExpandKdf(SSL_CONNECTION* s) : sctx_(tsrl_ssl_of(s)->ctx) {}
  // Returns null when the context cannot be made, and tries again on the next call. The object
  // keeps ownership, so the pointer must not be freed or used after the ExpandKdf is gone.
  EVP_KDF_CTX* get() {
    if (ctx_ == nullptr)
      ctx_ = sctx_ != nullptr ? KdfCtxPtr(ssl_kdf_ctx_new(sctx_, TsrlSslKdf::kTls13))
                              : new_kdf(libctx_, propq_);
    return ctx_.get();
  }

 private:
  SSL_CTX* sctx_ = nullptr;
  TSRL_LIB_CTX* libctx_ = nullptr;
  const char* propq_ = nullptr;
  KdfCtxPtr ctx_;
};

// The suite whose record protection a TLS 1.3 change uses: the pending one, else the session's,
// else the pre-shared-key session's.
const SSL_CIPHER* tls13_suite_for_lengths(SSL_CONNECTION* s) {
  if (s->s3.new_cipher != nullptr) return s->s3.new_cipher;
  if (s->session != nullptr && s->session->cipher != nullptr) return s->session->cipher;
  if (s->psksession != nullptr) return s->psksession->cipher;
  return nullptr;
}

// Frees an IV that did not fit the caller's buffer, on every path out.
struct IvHolder {
  // iv starts out pointing into the object itself, so an IvHolder must not be copied or moved: the
  // copy would still refer to the first one's buffer and its destructor would try to free it. len
  // must hold the allocated size by the time the destructor runs.
  unsigned char intern[kIvInternSize] = {};
  unsigned char* iv = intern;
  size_t len = 0;
  ~IvHolder() {
    TESSREL_cleanse(intern, sizeof(intern));
    if (iv != intern) TSRL_clear_free(iv, len);
  }
};

}  // namespace

namespace {

// Works without a connection and sends no alert; raise_error decides whether the errors found here
// are queued. The length of secret is not passed: the digest's size is taken, so secret must hold
// at least that many bytes. Returns 1 on success and 0 on failure.
int hkdf_expand(ExpandKdf& kdf, const EVP_MD* md, const unsigned char* secret,
                const unsigned char* label, size_t labellen, const unsigned char* data,
                size_t datalen, unsigned char* out, size_t outlen, int raise_error) {
  EVP_KDF_CTX* kctx = kdf.get();
  if (kctx == nullptr) return 0;
  if (labellen > kTls13MaxLabelLength) {
    if (raise_error) ERR_raise(ERR_LIB_SSL, SSL_R_TLS_ILLEGAL_EXPORTER_LABEL);
    return 0;
  }
  const int hashlen = EVP_MD_get_size(md);
  if (hashlen <= 0) {
    if (raise_error) ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  int mode = kKdfModeExpandOnly;
  // Room for five fixed items, the optional data and the end marker, seven in total. Another item
  // needs a larger array.
  TSRL_PARAM params[7];
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_int("mode", &mode);
  *p++ = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(md)), 0);
  *p++ = TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(secret),
                                           static_cast<size_t>(hashlen));
  *p++ = TSRL_PARAM_construct_octet_string("prefix", const_cast<unsigned char*>(kLabelPrefix),
                                           kLabelPrefixLen);
  *p++ = TSRL_PARAM_construct_octet_string("label", const_cast<unsigned char*>(label), labellen);
  // Null data leaves the item out. The context then uses none, even if the previous expansion on
  // it passed some.
  if (data != nullptr)
    *p++ = TSRL_PARAM_construct_octet_string("data", const_cast<unsigned char*>(data), datalen);
  *p = TSRL_PARAM_construct_end();
  if (EVP_KDF_derive(kctx, out, outlen, params) <= 0) {
    if (raise_error) ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// Exactly one kind of report is chosen. With fatal set, the inner call stays quiet and the
// connection is failed with an internal error; without it, errors are queued and the connection
// carries on, which the exporters rely on.
int hkdf_expand(SSL_CONNECTION* s, ExpandKdf& kdf, const EVP_MD* md, const unsigned char* secret,
                const unsigned char* label, size_t labellen, const unsigned char* data,
                size_t datalen, unsigned char* out, size_t outlen, int fatal) {
  if (hkdf_expand(kdf, md, secret, label, labellen, data, datalen, out, outlen, !fatal)) return 1;
  if (fatal) return fatal_internal(s);
  return 0;
}

constexpr Label kKey = label("key");
constexpr Label kIv = label("iv");
constexpr Label kFinished = label("finished");

}  // namespace

int tls13_hkdf_expand_ex(TSRL_LIB_CTX* libctx, const char* propq, const EVP_MD* md,
                         const unsigned char* secret, const unsigned char* label, size_t labellen,
                         const unsigned char* data, size_t datalen, unsigned char* out,
                         size_t outlen, int raise_error) {
  ExpandKdf kdf(libctx, propq);
  return hkdf_expand(kdf, md, secret, label, labellen, data, datalen, out, outlen, raise_error);
}

// Builds a KDF context for this one expansion. Code that needs several in a row shares an
// ExpandKdf and calls hkdf_expand directly.
int tls13_hkdf_expand(SSL_CONNECTION* s, const EVP_MD* md, const unsigned char* secret,
                      const unsigned char* label, size_t labellen, const unsigned char* data,
                      size_t datalen, unsigned char* out, size_t outlen, int fatal) {
  ExpandKdf kdf(s);
  return hkdf_expand(s, kdf, md, secret, label, labellen, data, datalen, out, outlen, fatal);
}

// The key, IV and finished labels take no transcript hash, hence the null data here and in the two
// functions below. A failure is fatal to the connection.
int tls13_derive_key(SSL_CONNECTION* s, const EVP_MD* md, const unsigned char* secret,
                     unsigned char* key, size_t keylen) {
  return tls13_hkdf_expand(s, md, secret, kKey.p(), kKey.n, nullptr, 0, key, keylen, 1);
}

int tls13_derive_iv(SSL_CONNECTION* s, const EVP_MD* md, const unsigned char* secret,
                    unsigned char* iv, size_t ivlen) {
  return tls13_hkdf_expand(s, md, secret, kIv.p(), kIv.n, nullptr, 0, iv, ivlen, 1);
}

int tls13_derive_finishedkey(SSL_CONNECTION* s, const EVP_MD* md, const unsigned char* secret,
                             unsigned char* fin, size_t finlen) {
  return tls13_hkdf_expand(s, md, secret, kFinished.p(), kFinished.n, nullptr, 0, fin, finlen, 1);
}

// The finished key is expanded from the binder key just written, so the order of the two calls
// matters. hashlen must equal the size of md: hkdf_expand reads that many bytes of binderkey as
// its secret, whatever length was written.
int tls13_derive_binder_keys(SSL_CONNECTION* s, const EVP_MD* md, const unsigned char* early_secret,
                             const unsigned char* label, size_t labellen, const unsigned char* hash,
                             size_t hashlen, unsigned char* binderkey, unsigned char* finishedkey) {
  ExpandKdf kdf(s);
  return hkdf_expand(s, kdf, md, early_secret, label, labellen, hash, hashlen, binderkey, hashlen,
                     1) &&
         hkdf_expand(s, kdf, md, binderkey, kFinished.p(), kFinished.n, nullptr, 0, finishedkey,
                     hashlen, 1);
}

// One extract step of the schedule. prevsecret becomes the salt and insecret the input key, and
// the "derived" label is passed so that the previous secret can be expanded before it is used as
// salt. Either may be null, in which case its item is left out: the first step has no previous
// secret and the master step no new input. outsecret, and prevsecret when given, must hold a full
// digest.
int tls13_generate_secret(SSL_CONNECTION* s, const EVP_MD* md, const unsigned char* prevsecret,
                          const unsigned char* insecret, size_t insecretlen,
                          unsigned char* outsecret) {
  KdfCtxPtr kctx = tls13_kdf(s);
  if (kctx == nullptr) return fatal_internal(s);
  const int mdleni = EVP_MD_get_size(md);
  if (mdleni < 1) return fatal_internal(s);
  const size_t mdlen = static_cast<size_t>(mdleni);
  int mode = kKdfModeExtractOnly;
  TSRL_PARAM params[8];
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_int("mode", &mode);
  *p++ = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(md)), 0);
  if (insecret != nullptr)
    *p++ =
        TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(insecret), insecretlen);
  if (prevsecret != nullptr)
    *p++ = TSRL_PARAM_construct_octet_string("salt", const_cast<unsigned char*>(prevsecret), mdlen);
  *p++ = TSRL_PARAM_construct_octet_string("prefix", const_cast<unsigned char*>(kLabelPrefix),
                                           kLabelPrefixLen);
  *p++ = TSRL_PARAM_construct_octet_string("label", const_cast<unsigned char*>(kDerived.p()),
                                           kDerived.n);
  *p = TSRL_PARAM_construct_end();
  if (EVP_KDF_derive(kctx.get(), outsecret, mdlen, params) <= 0) return fatal_internal(s);
  return 1;
}

// insecret is the key exchange result. early_secret must have been generated already, as it is the
// salt here.
int tls13_generate_handshake_secret(SSL_CONNECTION* s, const unsigned char* insecret,
                                    size_t insecretlen) {
  return tls13_generate_secret(s, ssl_handshake_md(s), s->early_secret, insecret, insecretlen,
                               s->handshake_secret);
}

// The last extract step takes no fresh input, only the previous secret in prev. The unnamed size
// parameter is ignored, because the handshake digest fixes both lengths.
int tls13_generate_master_secret(SSL_CONNECTION* s, unsigned char* out, unsigned char* prev, size_t,
                                 size_t* secret_size) {
  const EVP_MD* md = ssl_handshake_md(s);
  const int size = md != nullptr ? EVP_MD_get_size(md) : 0;
  if (size <= 0) return fatal_internal(s);
  *secret_size = static_cast<size_t>(size);
  return tls13_generate_secret(s, md, prev, nullptr, 0, out);
}

namespace {

// Expands insecret into a stage's traffic secret, then works out the key, IV and tag sizes for the
// cipher, and last expands the key and IV from the new secret. The caller supplies secret and key
// buffers large enough for the digest and the cipher, and an *iv that points to kIvInternSize
// bytes.
int secret_key_and_iv(SSL_CONNECTION* s, ExpandKdf& kdf, const EVP_MD* md, const EVP_CIPHER* ciph,
                      int mac_type, const EVP_MD* mac_md, const unsigned char* insecret,
                      const unsigned char* hash, const unsigned char* label, size_t labellen,
                      unsigned char* secret, unsigned char* key, size_t* keylen, unsigned char** iv,
                      size_t* ivlen, size_t* taglen) {
  const int hashleni = EVP_MD_get_size(md);
  if (hashleni < 1) return fatal_internal(s, ERR_R_EVP_LIB);
  const size_t hashlen = static_cast<size_t>(hashleni);
  if (!hkdf_expand(s, kdf, md, insecret, label, labellen, hash, hash != nullptr ? hashlen : 0,
                   secret, hashlen, 1))
    return 0;

  if (EVP_CIPHER_is_a(ciph, "NULL") && mac_md != nullptr && mac_type == NID_HMAC) {
    // Integrity only: the MAC key and the nonce take the MAC digest's size.
    const int mac_size = EVP_MD_get_size(mac_md);
    if (mac_size < 1) return fatal_internal(s);
    *keylen = s->s3.new_mac_secret_size;
    *ivlen = *taglen = static_cast<size_t>(mac_size);
  } else {
    *keylen = static_cast<size_t>(EVP_CIPHER_get_key_length(ciph));
    // For CCM the mode does not tell how long the tag is, so the suite has to be consulted: the
    // CCM8 suites use 8 bytes and the others 16.
    if (EVP_CIPHER_get_mode(ciph) == EVP_CIPH_CCM_MODE) {
      const SSL_CIPHER* sc = tls13_suite_for_lengths(s);
      if (sc == nullptr) return fatal_internal(s, ERR_R_EVP_LIB);
      *ivlen = 12;  // EVP_CCM_TLS_IV_LEN
      *taglen = (sc->algorithm_enc & (SSL_AES128CCM8 | SSL_AES256CCM8)) ? 8 : 16;
    } else {
      const int ivl = EVP_CIPHER_get_iv_length(ciph);
      if (ivl < 0) return fatal_internal(s, ERR_R_EVP_LIB);
      *ivlen = static_cast<size_t>(ivl);
      *taglen = 16;
    }
  }
  // An ordinary 12-byte nonce fits the caller's 16-byte buffer. An integrity-only suite with a
  // 32-byte MAC digest does not, so *iv is pointed at a new allocation, which the caller must
  // free; IvHolder does so by comparing iv with its own buffer.
  if (*ivlen > kIvInternSize) {
    *iv = static_cast<unsigned char*>(TSRL_malloc(*ivlen));
    if (*iv == nullptr) return fatal_internal(s, ERR_R_MALLOC_FAILURE);
  }
  // The source is the new traffic secret, not insecret, so the first expansion must have finished
  // before these two.
  if (!hkdf_expand(s, kdf, md, secret, kKey.p(), kKey.n, nullptr, 0, key, *keylen, 1) ||
      !hkdf_expand(s, kdf, md, secret, kIv.p(), kIv.n, nullptr, 0, *iv, *ivlen, 1))
    return 0;
  return 1;
}

}  // namespace

// The form for callers that make no other expansion in the same step. The rules for *iv are those
// of secret_key_and_iv: pass a 16-byte buffer, and free the pointer if it has changed.
int derive_secret_key_and_iv(SSL_CONNECTION* s, const EVP_MD* md, const EVP_CIPHER* ciph,
                             int mac_type, const EVP_MD* mac_md, const unsigned char* insecret,
                             const unsigned char* hash, const unsigned char* label, size_t labellen,
                             unsigned char* secret, unsigned char* key, size_t* keylen,
                             unsigned char** iv, size_t* ivlen, size_t* taglen) {
  ExpandKdf kdf(s);
  return secret_key_and_iv(s, kdf, md, ciph, mac_type, mac_md, insecret, hash, label, labellen,
                           secret, key, keylen, iv, ivlen, taglen);
}

// Has to run before a non-early tls13_change_cipher_state, which takes its cipher and MAC from the
// fields set here. The session's cipher is assigned first because ssl_cipher_get_evp works from
// the session.
int tls13_setup_key_block(SSL_CONNECTION* s) {
  s->session->cipher = s->s3.new_cipher;
  const EVP_CIPHER* c = nullptr;
  const EVP_MD* hash = nullptr;
  int mac_type = NID_undef;
  size_t mac_secret_size = 0;
  if (!ssl_cipher_get_evp(tsrl_ssl_of(s)->ctx, s->session, &c, &hash, &mac_type, &mac_secret_size,
                          nullptr, 0)) {
    tsrl_statem_send_fatal(s, kTlsAlertInternalError);
    return 0;
  }
  // The old cipher and digest are released only once the new ones have been obtained, so a failed
  // lookup leaves the pending state usable as it was.
  ssl_evp_cipher_free(s->s3.new_sym_enc);
  s->s3.new_sym_enc = c;
  ssl_evp_md_free(s->s3.new_hash);
  s->s3.new_hash = hash;
  s->s3.new_mac_pkey_type = mac_type;
  s->s3.new_mac_secret_size = mac_secret_size;
  return 1;
}

namespace {

// The early stage: the suite of the session that carries early data (the resumed session, or
// the external PSK's when only it allows early data), its cipher and MAC, and the hash of the
// buffered ClientHello with that suite's digest. Fills early_exporter_master_secret.
struct EarlyStage {
  // Early data has a cipher of its own, separate from the one pending in s->s3. These references
  // are held until tls13_change_cipher_state returns, which is after the record layer has been set
  // up with them.
  const EVP_CIPHER* cipher = nullptr;
  const EVP_MD* mac_md = nullptr;
  int mac_type = NID_undef;
  ~EarlyStage() {
    ssl_evp_cipher_free(cipher);
    ssl_evp_md_free(mac_md);
  }
};

// Takes the place of the normal transcript and pending-cipher state while early keys are made. The
// digest comes from the chosen session's suite, and the hash is computed directly over the
// buffered handshake bytes, so the buffer must still hold the ClientHello. On success *md, hash
// and *hashlen feed the early traffic secret.
int early_stage(SSL_CONNECTION* s, ExpandKdf& kdf, EarlyStage* st, const EVP_MD** md,
                unsigned char* hash, size_t* hashlen) {
  char* hdata = nullptr;
  const long handlen = ssl3_handshake_buffer_data(s, &hdata);
  if (handlen <= 0) return fatal_internal(s, SSL_R_BAD_HANDSHAKE_LENGTH);

  // A client's early data goes under the session that allows it, as its early_data extension
  // and binder do: the resumed one, else the external PSK's.
  const SSL_CIPHER* sslcipher = s->session->cipher;
  if (s->early_data_state == kSslEarlyDataConnecting && s->session->max_early_data == 0) {
    if (s->psksession == nullptr || s->psksession->max_early_data == 0) return fatal_internal(s);
    sslcipher = s->psksession->cipher;
  }
  if (sslcipher == nullptr) return fatal_internal(s, SSL_R_BAD_PSK);

  SSL_CTX* sctx = tsrl_ssl_of(s)->ctx;
  if (!ssl_cipher_get_evp_cipher(sctx, sslcipher, &st->cipher)) {
    tsrl_statem_send_fatal(s, kTlsAlertInternalError);
    return 0;
  }
  // An AEAD cipher protects integrity by itself. Only for other ciphers is a MAC looked up;
  // otherwise mac_md stays null and mac_type undefined.
  if (st->cipher != nullptr && !(EVP_CIPHER_get_flags(st->cipher) & EVP_CIPH_FLAG_AEAD_CIPHER)) {
    size_t mac_secret_size = 0;
    if (!ssl_cipher_get_evp_md_mac(sctx, sslcipher, &st->mac_md, &st->mac_type, &mac_secret_size)) {
      tsrl_statem_send_fatal(s, kTlsAlertInternalError);
      return 0;
    }
  }

  *md = ssl_md(sctx, static_cast<int>(sslcipher->algorithm2));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> mdctx(EVP_MD_CTX_new());
  if (mdctx == nullptr) return fatal_internal(s, ERR_R_EVP_LIB);
  unsigned int hl = 0;
  if (*md == nullptr || !EVP_DigestInit_ex(mdctx.get(), *md, nullptr) ||
      !EVP_DigestUpdate(mdctx.get(), hdata, static_cast<size_t>(handlen)) ||
      !EVP_DigestFinal_ex(mdctx.get(), hash, &hl))
    return fatal_internal(s);
  *hashlen = hl;

  // The early exporter secret uses the same ClientHello hash as the early traffic secret, so it is
  // derived here while that hash is at hand.
  if (!hkdf_expand(s, kdf, *md, s->early_secret, kEarlyExporterMaster.p(), kEarlyExporterMaster.n,
                   hash, hl, s->early_exporter_master_secret, hl, 1))
    return 0;
  return ssl_log_secret(s, "EARLY_EXPORTER_SECRET", s->early_exporter_master_secret, hl);
}

}  // namespace

// Switches one direction to the keys of a new stage. The bits of which give the side, the
// direction and the stage; from them come the input secret, label and transcript hash. The
// function then derives the traffic secret, key and IV, stores whatever later stages will need,
// and installs a record layer. The KDF context is shared by the expansions of the whole call.
int tls13_change_cipher_state(SSL_CONNECTION* s, int which) {
  // Client traffic is what a client writes and what a server reads. Both ends thus derive the same
  // secret for one direction: a client with the write bit and a server with the read bit each get
  // client_side true.
  const bool client_side = ((which & kSslCcsClient) && (which & kSslCcsWrite)) ||
                           ((which & kSslCcsServer) && (which & kSslCcsRead));
  const unsigned char* insecret = nullptr;
  const unsigned char* hash = nullptr;
  unsigned char* finsecret = nullptr;
  Label lbl{};
  const char* log_label = nullptr;
  bool early = false;

  if (client_side) {
    if (which & kSslCcsEarly) {
      insecret = s->early_secret;
      lbl = kClientEarlyTraffic;
      log_label = "CLIENT_EARLY_TRAFFIC_SECRET";
      early = true;
    } else if (which & kSslCcsHandshake) {
      insecret = s->handshake_secret;
      finsecret = s->client_finished_secret;
      lbl = kClientHandshakeTraffic;
      log_label = "CLIENT_HANDSHAKE_TRAFFIC_SECRET";
      // This hash was saved when the server's handshake secret was derived, so that stage must
      // come first. By now the running transcript may hold further messages, and hashing it again
      // would give a different secret.
      hash = s->handshake_traffic_hash;
    } else {
      insecret = s->master_secret;
      lbl = kClientAppTraffic;
      log_label = "CLIENT_TRAFFIC_SECRET_0";
      // Likewise saved by the server application stage. The client application secret covers the
      // transcript up to the server Finished, even if later messages have been added since.
      hash = s->server_finished_hash;
    }
  } else if (which & kSslCcsHandshake) {
    insecret = s->handshake_secret;
    finsecret = s->server_finished_secret;
    lbl = kServerHandshakeTraffic;
    log_label = "SERVER_HANDSHAKE_TRAFFIC_SECRET";
  } else {
    insecret = s->master_secret;
    lbl = kServerAppTraffic;
    log_label = "SERVER_TRAFFIC_SECRET_0";
  }

  ExpandKdf kdf(s);
  EarlyStage est;
  const EVP_MD* md = nullptr;
  const EVP_CIPHER* cipher = nullptr;
  const EVP_MD* mac_md = nullptr;
  int mac_type = NID_undef;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> hashval;
  size_t hashlen = 0;
  if (early) {
    if (!early_stage(s, kdf, &est, &md, hashval, &hashlen)) return 0;
    hash = hashval;
    cipher = est.cipher;
    mac_md = est.mac_md;
    mac_type = est.mac_type;
  } else {
    md = ssl_handshake_md(s);
    cipher = s->s3.new_sym_enc;
    mac_md = s->s3.new_hash;
    mac_type = s->s3.new_mac_pkey_type;
    if (!ssl3_digest_cached_records(s, 1) ||
        !ssl_handshake_hash(s, hashval, hashval.size(), &hashlen))
      return 0;
    // The server stages use the transcript as it stands now. The client stages keep the saved hash
    // chosen above; for the client application stage, hashval serves the resumption secret
    // instead.
    if (lbl.s == kServerHandshakeTraffic.s || lbl.s == kServerAppTraffic.s) hash = hashval;
  }

  // The hashes the later stages need, and the resumption secret of the client Finished.
  if (lbl.s == kServerAppTraffic.s) {
    // These copies are the other half of the ordering rule: each server stage records the hash
    // that the matching client stage will read.
    std::memcpy(s->server_finished_hash, hashval, hashlen);
  } else if (lbl.s == kServerHandshakeTraffic.s) {
    std::memcpy(s->handshake_traffic_hash, hashval, hashlen);
  } else if (lbl.s == kClientAppTraffic.s) {
    // The input here is hashval, the present transcript, not the older hash used for the traffic
    // secret. The resumption secret must cover the client Finished, so this stage may run only
    // after that message has entered the transcript.
    if (!hkdf_expand(s, kdf, ssl_handshake_md(s), insecret, kResumptionMaster.p(),
                     kResumptionMaster.n, hashval, hashlen, s->resumption_master_secret, hashlen,
                     1))
      return 0;
  }

  // Comes after the saved hashes and the resumption secret, but before the sizes are read from the
  // cipher, which needs a real one.
  if (cipher == nullptr) return fatal_internal(s);
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> secret;
  tsrl::Wiped<unsigned char, EVP_MAX_KEY_LENGTH> key;
  IvHolder iv;
  size_t keylen = 0;
  size_t taglen = 0;
  if (!secret_key_and_iv(s, kdf, md, cipher, mac_type, mac_md, insecret, hash, lbl.p(), lbl.n,
                         secret, key, &keylen, &iv.iv, &iv.len, &taglen))
    return 0;
  const size_t secretlen = static_cast<size_t>(EVP_MD_get_size(md));

  if (lbl.s == kServerAppTraffic.s) {
    // The application traffic secrets are kept because tls13_update_key expands each one into its
    // successor and post-handshake authentication derives a finished key from the client's.
    std::memcpy(s->server_app_traffic_secret, secret, secretlen);
    // The exporter secret shares the server application stage's transcript hash, so exporting does
    // not depend on what the client sends afterwards.
    if (!hkdf_expand(s, kdf, ssl_handshake_md(s), insecret, kExporterMaster.p(), kExporterMaster.n,
                     hashval, hashlen, s->exporter_master_secret, hashlen, 1) ||
        !ssl_log_secret(s, "EXPORTER_SECRET", s->exporter_master_secret, hashlen))
      return 0;
  } else if (lbl.s == kClientAppTraffic.s) {
    std::memcpy(s->client_app_traffic_secret, secret, secretlen);
  }

  if (!ssl_log_secret(s, log_label, secret, secretlen)) return 0;

  // Only the handshake stages set finsecret. The finished key comes from the new traffic secret
  // and is stored for tls13_final_finish_mac, so both handshake stages must have run before the
  // Finished messages can be made or checked.
  if (finsecret != nullptr) {
    const int finlen = EVP_MD_get_size(ssl_handshake_md(s));
    if (finlen < 1) return fatal_internal(s);
    if (!hkdf_expand(s, kdf, ssl_handshake_md(s), secret, kFinished.p(), kFinished.n, nullptr, 0,
                     finsecret, static_cast<size_t>(finlen), 1))
      return 0;
  }

  // A client writing under early keys cannot yet know whether the server accepts them, so
  // plaintext alerts are enabled for that period. A later change of the write keys turns the
  // setting off again.
  if (which & kSslCcsWrite) ssl_set_record_plain_alerts(s, !s->server && early);

  const int level = early                        ? kRlayerLevelEarly
                    : (which & kSslCcsHandshake) ? kRlayerLevelHandshake
                                                 : kRlayerLevelApplication;
  return ssl_set_new_record_layer(s, s->version, (which & kSslCcsRead) ? 0 : 1, level, secret,
                                  secretlen, key, keylen, iv.iv, iv.len, nullptr, 0, cipher, taglen,
                                  mac_type, mac_md, nullptr, md);
}

// Replaces the application keys of one direction for a key update. The other direction keeps its
// secret and keys, so the two can be updated independently.
int tls13_update_key(SSL_CONNECTION* s, int sending) {
  const EVP_MD* md = ssl_handshake_md(s);
  const int hashleni = md != nullptr ? EVP_MD_get_size(md) : 0;
  if (hashleni <= 0) return fatal_internal(s);
  const size_t hashlen = static_cast<size_t>(hashleni);
  // The server's secret is used when a server sends or a client receives. For a client that sends,
  // both comparisons differ (0 != 0 is false, 1 != 0 is true), so the client's secret is chosen.
  const bool server_secret = (s->server != 0) == (sending != 0);
  unsigned char* insecret =
      server_secret ? s->server_app_traffic_secret : s->client_app_traffic_secret;

  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> secret;
  tsrl::Wiped<unsigned char, EVP_MAX_KEY_LENGTH> key;
  IvHolder iv;
  size_t keylen = 0;
  size_t taglen = 0;
  // The update label takes no transcript, hence the null hash. The result goes to a separate
  // buffer because the stored secret is still the input.
  if (!derive_secret_key_and_iv(s, md, s->s3.new_sym_enc, s->s3.new_mac_pkey_type, s->s3.new_hash,
                                insecret, nullptr, kTrafficUpdate.p(), kTrafficUpdate.n, secret,
                                key, &keylen, &iv.iv, &iv.len, &taglen))
    return 0;
  // Overwriting the stored secret makes the next update continue from this generation, and drops
  // the value from which the previous keys could be derived again.
  std::memcpy(insecret, secret, hashlen);
  if (!ssl_set_new_record_layer(s, s->version, sending ? 1 : 0, kRlayerLevelApplication, insecret,
                                hashlen, key, keylen, iv.iv, iv.len, nullptr, 0, s->s3.new_sym_enc,
                                taglen, NID_undef, nullptr, nullptr, md))
    return 0;
  return ssl_log_secret(s, server_secret ? "SERVER_TRAFFIC_SECRET_N" : "CLIENT_TRAFFIC_SECRET_N",
                        insecret, hashlen);
}

// Returns the length of the MAC, or 0 on failure. Here str does not enter the MAC itself; it only
// tells which side's Finished is meant.
size_t tls13_final_finish_mac(SSL_CONNECTION* s, const char* str, size_t slen, unsigned char* out) {
  const EVP_MD* md = ssl_handshake_md(s);
  if (md == nullptr) return 0;
  SSL_CTX* sctx = tsrl_ssl_of(s)->ctx;
  const char* mdname = EVP_MD_get0_name(md);
  TSRL_PARAM params[2];
  TSRL_PARAM* p = params;
  if (sctx->propq != nullptr) *p++ = TSRL_PARAM_construct_utf8_string("properties", sctx->propq, 0);
  *p = TSRL_PARAM_construct_end();

  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> hash;
  size_t hashlen = 0;
  if (!ssl_handshake_hash(s, hash, hash.size(), &hashlen)) return 0;

  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> finsecret;
  const unsigned char* key = nullptr;
  const ssl3_enc_method* enc = tsrl_ssl_of(s)->method->ssl3_enc;
  // A match with the server label selects the server's finished key. Otherwise it is a client
  // Finished, and a zero length for either recorded Finished shows that the first handshake is
  // still running, where the stored client key applies.
  if (slen == enc->server_finished_label_len &&
      std::memcmp(str, enc->server_finished_label, slen) == 0) {
    key = s->server_finished_secret;
  } else if (s->s3.finish_md_len == 0 || s->s3.peer_finish_md_len == 0) {
    key = s->client_finished_secret;
  } else {
    // Post-handshake authentication: the finished key of the client's application secret.
    if (!tls13_derive_finishedkey(s, md, s->client_app_traffic_secret, finsecret, hashlen))
      return 0;
    key = finsecret;
  }

  size_t len = 0;
  // The MAC covers the transcript hash, with a key as long as the digest. The capacity passed is
  // 128, so out must have room for that many bytes.
  if (EVP_Q_mac(sctx->libctx, "HMAC", sctx->propq, mdname, params, key, hashlen, hash, hashlen, out,
                128, &len) == nullptr)
    return fatal_internal(s);
  return len;
}

// These two alerts exist in TLS 1.3 and pass through unchanged. The rest use the mapping shared
// with the earlier TLS versions.
int tls13_alert_code(int code) {
  if (code == 109 || code == 116) return code;  // missing extension, certificate required
  return tls1_alert_code(code);
}

namespace {

// RFC 8446 section 7.5: HKDF-Expand-Label(Derive-Secret(secret, label, ""), "exporter",
// Hash(context), length).
int tls13_export(SSL_CONNECTION* s, const EVP_MD* md, const unsigned char* secret,
                 unsigned char* out, size_t olen, const char* label, size_t llen,
                 const unsigned char* context, size_t contextlen) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (ctx == nullptr || md == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> exportsecret;
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned char data[EVP_MAX_MD_SIZE];
  unsigned int hashsize = 0;
  unsigned int datalen = 0;
  // One digest context serves two hashes: hash covers the caller's context, and data covers
  // nothing at all, as the first expansion requires the hash of an empty string. With contextlen 0
  // the two are equal.
  if (EVP_DigestInit_ex(ctx.get(), md, nullptr) <= 0 ||
      EVP_DigestUpdate(ctx.get(), context, contextlen) <= 0 ||
      EVP_DigestFinal_ex(ctx.get(), hash, &hashsize) <= 0 ||
      EVP_DigestInit_ex(ctx.get(), md, nullptr) <= 0 ||
      EVP_DigestFinal_ex(ctx.get(), data, &datalen) <= 0)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  ExpandKdf kdf(s);
  // The first expansion makes a secret of digest size for this label, and the second stretches it
  // to olen bytes bound to the context. Both pass fatal as 0, so a label that is too long, for
  // example, fails the export with a queued error and leaves the connection alive.
  return hkdf_expand(s, kdf, md, secret, reinterpret_cast<const unsigned char*>(label), llen, data,
                     datalen, exportsecret, hashsize, 0) &&
         hkdf_expand(s, kdf, md, exportsecret, kExporter.p(), kExporter.n, hash, hashsize, out,
                     olen, 0);
}

}  // namespace

int tls13_export_keying_material(SSL_CONNECTION* s, unsigned char* out, size_t olen,
                                 const char* label, size_t llen, const unsigned char* context,
                                 size_t contextlen, int use_context) {
  // The state machine decides when exporting is possible. The secret used below is filled by the
  // server application stage of tls13_change_cipher_state.
  if (!tsrl_statem_export_allowed(s)) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  // An absent context is treated as an empty one, so in TLS 1.3 both yield the same output.
  if (!use_context) contextlen = 0;
  return tls13_export(s, ssl_handshake_md(s), s->exporter_master_secret, out, olen, label, llen,
                      context, contextlen);
}

int tls13_export_keying_material_early(SSL_CONNECTION* s, unsigned char* out, size_t olen,
                                       const char* label, size_t llen, const unsigned char* context,
                                       size_t contextlen) {
  if (!tsrl_statem_export_early_allowed(s)) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  const SSL_CIPHER* sslcipher = nullptr;
  // Repeats the choice made in early_stage: a client whose session allows no early data uses the
  // external PSK session's suite. The digest must be the one that produced
  // early_exporter_master_secret, because its size sets how much of that secret is read.
  if (!s->server && s->max_early_data > 0 && s->session->max_early_data == 0)
    sslcipher = s->psksession != nullptr ? s->psksession->cipher : nullptr;
  else
    sslcipher = s->session->cipher;
  if (sslcipher == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  const EVP_MD* md = ssl_md(tsrl_ssl_of(s)->ctx, static_cast<int>(sslcipher->algorithm2));
  return tls13_export(s, md, s->early_exporter_master_secret, out, olen, label, llen, context,
                      contextlen);
}
