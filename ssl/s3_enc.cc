// The handshake transcript (a message buffer until the suite fixes the digest, then a running
// digest) and the SSL 3.0 key schedule: master secret, key block, cipher-state switch, Finished
// value and alert mapping.
#include <climits>
#include <cstring>
#include <memory>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/wiped.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/ssl_reasons.h"

namespace {

// Handshake messages first collect in a memory BIO; once a digest can be chosen,
// ssl3_digest_cached_records replays them into a running digest, which later messages feed
// directly. Code that needs a hash of the transcript finalises a copy, so the original can keep
// growing. For keys, ssl3_setup_key_block must run first: it stores the suite's cipher and digest
// and expands the session's master key into a key block. ssl3_change_cipher_state then cuts one
// direction's MAC secret, key and IV out of that block. The transcript, key block and pending
// algorithms live in the connection's s3 state, and the release functions null those pointers so
// that setup can start over.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

constexpr size_t kMd5Size = 16;
constexpr size_t kSha1Size = 20;
// Sixteen rounds of 16 bytes cap the key block at 256 bytes; the last usable salt is sixteen 'P's.
constexpr int kSsl3MaxKeyBlockRounds = 16;

// Callers hand this result straight back as their own failure value, so the alert is raised once,
// where the error is found.
int fatal_internal(SSL_CONNECTION* s, int reason = ERR_R_INTERNAL_ERROR) {
  return TSRL_SSL_FATAL(s, kTlsAlertInternalError, reason);
}

// The SSL 3.0 key block: MD5(master ∥ SHA-1(salt ∥ master ∥ server random ∥ client random))
// for the salts 'A', 'BB', 'CCC', ...
int ssl3_generate_key_block(SSL_CONNECTION* s, unsigned char* km, size_t num) {
  SSL_CTX* sctx = tsrl_ssl_of(s)->ctx;
  const EVP_MD* md5 = ssl_evp_md_fetch(sctx->libctx, NID_MD5, sctx->propq);
  const EVP_MD* sha1 = ssl_evp_md_fetch(sctx->libctx, NID_SHA1, sctx->propq);
  MdCtxPtr m5(EVP_MD_CTX_new());
  MdCtxPtr s1(EVP_MD_CTX_new());
  // Failures set ok and break instead of returning, so that both fetched digests are released at
  // the end on every path.
  int ok = 1;
  if (md5 == nullptr || sha1 == nullptr || m5 == nullptr || s1 == nullptr) {
    ok = fatal_internal(s, ERR_R_EVP_LIB);
  } else {
    tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> smd;
    unsigned char buf[kSsl3MaxKeyBlockRounds];
    const SSL_SESSION* sess = s->session;
    for (size_t i = 0, r = 1; i < num; i += kMd5Size, ++r) {
      // Tested before the memset, which writes r bytes into buf and would overrun it from round 17
      // on.
      if (r > kSsl3MaxKeyBlockRounds) {
        ok = fatal_internal(s);
        break;
      }
      std::memset(buf, static_cast<int>('A' + r - 1), r);
      tsrl::Wiped<unsigned char, kMd5Size> block;
      if (!EVP_DigestInit_ex(s1.get(), sha1, nullptr) || !EVP_DigestUpdate(s1.get(), buf, r) ||
          !EVP_DigestUpdate(s1.get(), sess->master_key, sess->master_key_length) ||
          !EVP_DigestUpdate(s1.get(), s->s3.server_random, kSsl3RandomSize) ||
          !EVP_DigestUpdate(s1.get(), s->s3.client_random, kSsl3RandomSize) ||
          !EVP_DigestFinal_ex(s1.get(), smd, nullptr) ||
          !EVP_DigestInit_ex(m5.get(), md5, nullptr) ||
          !EVP_DigestUpdate(m5.get(), sess->master_key, sess->master_key_length) ||
          !EVP_DigestUpdate(m5.get(), smd, kSha1Size) ||
          !EVP_DigestFinal_ex(m5.get(), block, nullptr)) {
        ok = fatal_internal(s);
        break;
      }
      // The last round copies only what is still wanted: for num = 104, six rounds fill 96 bytes
      // and the seventh adds 8.
      const size_t n = num - i < kMd5Size ? num - i : kMd5Size;
      std::memcpy(km + i, block, n);
    }
  }
  ssl_evp_md_free(md5);
  ssl_evp_md_free(sha1);
  return ok;
}

// SSL 3.0 protection goes only to a TLS connection whose version bounds reach down to it and
// whose security level (0) lets it be used; no method negotiates it otherwise.
bool ssl3_protection_allowed(const SSL_CONNECTION* s) {
  if (tsrl_ssl_method_is_dtls(s->ssl.method)) return false;
  // A bound of 0 means that no limit is set, so only a nonzero minimum above SSL 3.0, or a nonzero
  // maximum below it, refuses.
  if (s->min_proto_version != 0 && s->min_proto_version > SSL3_VERSION) return false;
  if (s->max_proto_version != 0 && s->max_proto_version < SSL3_VERSION) return false;
  return ssl_security_check(s, kSslSecOpVersion, 0, SSL3_VERSION, nullptr) != 0;
}

}  // namespace

// Starts an empty transcript. The new BIO is created before the old state is dropped, so a failed
// allocation leaves the earlier transcript in place.
int ssl3_init_finished_mac(SSL_CONNECTION* s) {
  BIO* buf = BIO_new(BIO_s_mem());
  if (buf == nullptr) return fatal_internal(s, ERR_R_BIO_LIB);
  ssl3_free_digest_list(s);
  s->s3.handshake_buffer = buf;
  (void)BIO_set_close(buf, BIO_CLOSE);
  return 1;
}

void ssl3_free_digest_list(SSL_CONNECTION* s) {
  BIO_free(s->s3.handshake_buffer);
  s->s3.handshake_buffer = nullptr;
  EVP_MD_CTX_free(s->s3.handshake_dgst);
  s->s3.handshake_dgst = nullptr;
}

// Adds bytes to the running digest if there is one, otherwise to the buffer. Once the digest
// exists the buffer no longer grows, even if it was kept.
int ssl3_finish_mac(SSL_CONNECTION* s, const unsigned char* buf, size_t len) {
  if (s->s3.handshake_dgst == nullptr) {
    if (len > INT_MAX) return fatal_internal(s, SSL_R_OVERFLOW_ERROR);
    if (s->s3.handshake_buffer == nullptr) return fatal_internal(s);
    const int n = BIO_write(s->s3.handshake_buffer, buf, static_cast<int>(len));
    // A short write would leave a hole in the transcript, so it is fatal. An empty message fails
    // here too, though the digest path below has no such check.
    if (n <= 0 || static_cast<size_t>(n) != len) return fatal_internal(s);
    return 1;
  }
  if (!EVP_DigestUpdate(s->s3.handshake_dgst, buf, len)) return fatal_internal(s);
  return 1;
}

// Moves from buffer to digest on the first call; later calls skip that step and only act on keep.
// A zero keep frees the raw messages, after which they cannot be hashed again with another digest.
int ssl3_digest_cached_records(SSL_CONNECTION* s, int keep) {
  if (s->s3.handshake_dgst == nullptr) {
    char* hdata = nullptr;
    const long hdatalen = ssl3_handshake_buffer_data(s, &hdata);
    if (hdatalen <= 0) return fatal_internal(s, SSL_R_BAD_HANDSHAKE_LENGTH);
    MdCtxPtr dgst(EVP_MD_CTX_new());
    if (dgst == nullptr) return fatal_internal(s, ERR_R_EVP_LIB);
    const EVP_MD* md = ssl_handshake_md(s);
    if (md == nullptr) return fatal_internal(s, SSL_R_NO_SUITABLE_DIGEST_ALGORITHM);
    if (!EVP_DigestInit_ex(dgst.get(), md, nullptr) ||
        !EVP_DigestUpdate(dgst.get(), hdata, static_cast<size_t>(hdatalen)))
      return fatal_internal(s);
    // Ownership passes to the connection only after the replay succeeds, so a failure leaves no
    // half-fed digest behind.
    s->s3.handshake_dgst = dgst.release();
  }
  if (keep == 0) {
    BIO_free(s->s3.handshake_buffer);
    s->s3.handshake_buffer = nullptr;
  }
  return 1;
}

// Gives the transcript hash so far without ending it. The running digest must already exist:
// without one, size stays -1 and the call fails. hashlen is written only on success.
int ssl_handshake_hash(SSL_CONNECTION* s, unsigned char* out, size_t outlen, size_t* hashlen) {
  EVP_MD_CTX* hdgst = s->s3.handshake_dgst;
  const int size = hdgst != nullptr ? EVP_MD_CTX_get_size(hdgst) : -1;
  if (size < 0 || static_cast<size_t>(size) > outlen) return fatal_internal(s);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (ctx == nullptr || !EVP_MD_CTX_copy_ex(ctx.get(), hdgst) ||
      EVP_DigestFinal_ex(ctx.get(), out, nullptr) <= 0)
    return fatal_internal(s);
  *hashlen = static_cast<size_t>(size);
  return 1;
}

void ssl3_cleanup_key_block(SSL_CONNECTION* s) {
  if (s->s3.key_block != nullptr) TSRL_clear_free(s->s3.key_block, s->s3.key_block_length);
  s->s3.key_block = nullptr;
  // A zero length is what tells ssl3_setup_key_block to derive a new block.
  s->s3.key_block_length = 0;
  tls1_drop_kept_prf(s);
}

void ssl_enc_release(SSL_CONNECTION* s) {
  ssl3_free_digest_list(s);
  ssl3_cleanup_key_block(s);
  ssl_evp_cipher_free(s->s3.new_sym_enc);
  s->s3.new_sym_enc = nullptr;
  ssl_evp_md_free(s->s3.new_hash);
  s->s3.new_hash = nullptr;
  unsigned char* const secrets[] = {s->early_secret,
                                    s->handshake_secret,
                                    s->master_secret,
                                    s->resumption_master_secret,
                                    s->client_finished_secret,
                                    s->server_finished_secret,
                                    s->server_finished_hash,
                                    s->handshake_traffic_hash,
                                    s->client_app_traffic_secret,
                                    s->server_app_traffic_secret,
                                    s->exporter_master_secret,
                                    s->early_exporter_master_secret};
  // Wipes EVP_MAX_MD_SIZE bytes of each, whatever the digest in use, so every array listed must be
  // at least that long.
  for (unsigned char* p : secrets) TESSREL_cleanse(p, EVP_MAX_MD_SIZE);
}

int ssl3_setup_key_block(SSL_CONNECTION* s) {
  // A block already in place is reused, so calling this before each direction's switch derives the
  // keys once.
  if (s->s3.key_block_length != 0) return 1;
  const EVP_CIPHER* c = nullptr;
  const EVP_MD* hash = nullptr;
  SSL_COMP* comp = nullptr;
  if (!ssl_cipher_get_evp(tsrl_ssl_of(s)->ctx, s->session, &c, &hash, nullptr, nullptr, &comp, 0)) {
    tsrl_statem_send_fatal(s, kTlsAlertInternalError);
    return 0;
  }
  // The connection owns the pending cipher and digest, so earlier ones are released before being
  // replaced.
  ssl_evp_cipher_free(s->s3.new_sym_enc);
  s->s3.new_sym_enc = c;
  ssl_evp_md_free(s->s3.new_hash);
  s->s3.new_hash = hash;
  s->s3.new_compression = comp;

  const int m = hash != nullptr ? EVP_MD_get_size(hash) : 0;
  if (m <= 0) return 0;
  // Both directions need a MAC secret, a key and an IV. With a 20-byte digest, a 16-byte key and a
  // 16-byte IV, that is 2 * 52 = 104 bytes.
  const size_t num =
      2 * (static_cast<size_t>(m) + static_cast<size_t>(EVP_CIPHER_get_key_length(c)) +
           static_cast<size_t>(EVP_CIPHER_get_iv_length(c)));
  ssl3_cleanup_key_block(s);
  auto* p = static_cast<unsigned char*>(TSRL_malloc(num));
  if (p == nullptr) return fatal_internal(s, ERR_R_CRYPTO_LIB);
  s->s3.key_block = p;
  s->s3.key_block_length = num;
  return ssl3_generate_key_block(s, p, num);
}

// Turns the premaster secret p into the master secret, one digest output per salt. With 16-byte
// MD5 output, done goes 16, 32, 48, so out needs room for 48 bytes.
int ssl3_generate_master_secret(SSL_CONNECTION* s, unsigned char* out, unsigned char* p, size_t len,
                                size_t* secret_size) {
  static constexpr const char* kSalts[] = {"A", "BB", "CCC"};
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (ctx == nullptr) return fatal_internal(s, ERR_R_EVP_LIB);
  SSL_CTX* sctx = tsrl_ssl_of(s)->ctx;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> inner;
  size_t done = 0;
  for (const char* salt : kSalts) {
    unsigned int n = 0;
    if (EVP_DigestInit_ex(ctx.get(), sctx->sha1, nullptr) <= 0 ||
        EVP_DigestUpdate(ctx.get(), salt, std::strlen(salt)) <= 0 ||
        EVP_DigestUpdate(ctx.get(), p, len) <= 0 ||
        EVP_DigestUpdate(ctx.get(), s->s3.client_random, kSsl3RandomSize) <= 0 ||
        EVP_DigestUpdate(ctx.get(), s->s3.server_random, kSsl3RandomSize) <= 0 ||
        EVP_DigestFinal_ex(ctx.get(), inner, &n) <= 0 ||
        EVP_DigestInit_ex(ctx.get(), sctx->md5, nullptr) <= 0 ||
        EVP_DigestUpdate(ctx.get(), p, len) <= 0 || EVP_DigestUpdate(ctx.get(), inner, n) <= 0 ||
        EVP_DigestFinal_ex(ctx.get(), out + done, &n) <= 0)
      return fatal_internal(s);
    // By now n holds the outer digest's length; the inner digest's length, held there earlier, has
    // already been used.
    done += n;
  }
  *secret_size = done;
  return 1;
}

// Installs the keys for one direction, chosen by which. The key block is left in place, since the
// other direction takes its share from it too.
int ssl3_change_cipher_state(SSL_CONNECTION* s, int which) {
  const EVP_CIPHER* c = s->s3.new_sym_enc;
  const EVP_MD* md = s->s3.new_hash;
  const int mdi = md != nullptr ? EVP_MD_get_size(md) : 0;
  if (c == nullptr || mdi <= 0) return fatal_internal(s);
  if (!ssl3_protection_allowed(s)) return fatal_internal(s, SSL_R_UNSUPPORTED_PROTOCOL);
  const size_t m = static_cast<size_t>(mdi);
  const size_t k = static_cast<size_t>(EVP_CIPHER_get_key_length(c));
  const size_t v = static_cast<size_t>(EVP_CIPHER_get_iv_length(c));
  // The slices below are cut without further checks, so the block must hold both halves for the
  // current algorithms.
  if (s->s3.key_block == nullptr || s->s3.key_block_length < 2 * (m + k + v))
    return fatal_internal(s);
  // A client writing and a server reading use the same keys, which is why both select the client's
  // slices.
  const bool client = which == kSslCcsClientWrite || which == kSslCcsServerRead;
  unsigned char* kb = s->s3.key_block;
  // Layout is client then server for each of MAC secret, key and IV. With m = 20 and k = v = 16,
  // the client's slices start at 0, 40 and 72, the server's at 20, 56 and 88.
  unsigned char* mac_secret = kb + (client ? 0 : m);
  unsigned char* key = kb + 2 * m + (client ? 0 : k);
  unsigned char* iv = kb + 2 * m + 2 * k + (client ? 0 : v);
  return ssl_set_new_record_layer(s, SSL3_VERSION, (which & kSslCcsRead) ? 0 : 1,
                                  kRlayerLevelApplication, nullptr, 0, key, k, iv, v, mac_secret, m,
                                  c, 0, NID_undef, md, s->s3.new_compression, nullptr);
}

// Writes two entries, the master key and the terminator, so params must have room for both.
int ssl3_digest_master_key_set_params(const SSL_SESSION* session, TSRL_PARAM params[]) {
  params[0] = TSRL_PARAM_construct_octet_string(
      "ssl3-ms", const_cast<unsigned char*>(session->master_key), session->master_key_length);
  params[1] = TSRL_PARAM_construct_end();
  return 1;
}

// Computes a Finished value on a copy of the transcript digest, so messages that follow can still
// be added. It returns the length, or a failure value. The raw message buffer is freed on the way.
size_t ssl3_final_finish_mac(SSL_CONNECTION* s, const char* sender, size_t len, unsigned char* p) {
  if (!ssl3_digest_cached_records(s, 0)) return 0;
  // The SSL 3.0 calculation needs the combined MD5 and SHA-1 digest; a transcript running on any
  // other is refused.
  if (EVP_MD_get_type(EVP_MD_CTX_get0_md(s->s3.handshake_dgst)) != NID_MD5_SHA1)
    return fatal_internal(s, SSL_R_NO_REQUIRED_DIGEST);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (ctx == nullptr) return fatal_internal(s, ERR_R_EVP_LIB);
  if (!EVP_MD_CTX_copy_ex(ctx.get(), s->s3.handshake_dgst)) return fatal_internal(s);
  const int size = EVP_MD_CTX_get_size(ctx.get());
  if (size < 0) return fatal_internal(s);
  // Without a sender, only the digest's size is reported and p is left unwritten.
  if (sender == nullptr) return static_cast<size_t>(size);
  TSRL_PARAM params[2];
  // SSL 3.0 hashes the sender after the handshake messages and before the master secret, so this
  // update must precede setting the parameter.
  if (EVP_DigestUpdate(ctx.get(), sender, len) <= 0 ||
      !ssl3_digest_master_key_set_params(s->session, params) ||
      EVP_MD_CTX_set_params(ctx.get(), params) <= 0 ||
      EVP_DigestFinal_ex(ctx.get(), p, nullptr) <= 0)
    return fatal_internal(s);
  return static_cast<size_t>(size);
}

// Maps an alert number to one SSL 3.0 can send. Some pass unchanged, others collapse into a
// broader alert: 21 becomes 20, and 48 becomes 42.
int ssl3_alert_code(int code) {
  switch (code) {
    case 0:
    case 10:
    case 30:
    case 41:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
    case 86:
    case 115:
    case 120:
      return code;
    case 20:
    case 21:
    case 22:
      return 20;  // bad record MAC
    case 42:
    case 48:
      return 42;  // bad certificate
    case 40:
    case 49:
    case 50:
    case 51:
    case 60:
    case 70:
    case 71:
    case 80:
    case 90:
    case 109:
    case 110:
    case 111:
    case 112:
    case 113:
    case 114:
    case 116:
      return kTlsAlertHandshakeFailure;
    // Numbers not listed, such as 100, have no mapping; -1 cannot be mistaken for an alert, since
    // 0 is itself a valid one.
    default:
      return -1;
  }
}
