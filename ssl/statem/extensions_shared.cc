// The extensions both sides write and read with one function (certificate_authorities,
// compress_certificate), and the TLS 1.3 PSK binder (RFC 8446 section 4.2.11.2).
#include <cstring>
#include <memory>

#include "ssl/ssl_enc.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/ssl_reasons.h"

namespace {

// Writes and reads two extensions that either side handles with the same code, and computes or
// checks the MAC that ties a TLS 1.3 ClientHello to a pre-shared key. Constructors answer
// EXT_SENT, EXT_NOT_SENT or EXT_FAIL, while parsers answer 1 or 0. The binder is a fixed chain:
// the PSK gives the early secret, that gives the binder and finished keys, and the finished key
// signs a hash of the transcript. The small types here free or wipe what the chain holds on each
// way out.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Wipes the derived keys however the binder computation ends.
struct Cleansed {
  // Borrowed, not owned: the buffer must outlive this object, so the guard is declared after the
  // array it covers.
  unsigned char* p;
  size_t n;
  ~Cleansed() { TESSREL_cleanse(p, n); }
};

// Gives -1 rather than 0, so that a caller of tls_psk_do_binder can tell an internal failure from
// a binder that does not match.
int binder_failure(SSL_CONNECTION* s, int reason) {
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, reason);
  return -1;
}

// The first two messages of a handshake buffer (type, 3-byte length, body): a server's buffer
// also holds the second ClientHello, which the binder does not cover.
bool first_two_messages(const unsigned char* data, size_t len, size_t* outlen) {
  // Each pass steps over a 4-byte header and its body, and what is left at the end is taken off
  // len. With bodies of 200 and 80 bytes, *outlen becomes 204 + 84 = 288, whatever follows.
  PACKET pkt;
  if (!PACKET_buf_init(&pkt, data, len)) return false;
  for (int i = 0; i < 2; i++) {
    unsigned type = 0;
    unsigned l0 = 0;
    unsigned l1 = 0;
    unsigned l2 = 0;
    PACKET body;
    // The length is big-endian: bytes 0, 1, 2 give 256 + 2 = 258. A buffer that ends inside either
    // message fails here, before *outlen is set.
    if (!PACKET_get_1(&pkt, &type) || !PACKET_get_1(&pkt, &l0) || !PACKET_get_1(&pkt, &l1) ||
        !PACKET_get_1(&pkt, &l2) ||
        !PACKET_get_sub_packet(&pkt, &body, (size_t{l0} << 16) | (size_t{l1} << 8) | l2))
      return false;
  }
  *outlen = len - PACKET_remaining(&pkt);
  return true;
}

}  // namespace

int tls_construct_certificate_authorities(SSL_CONNECTION* s, WPACKET* pkt, unsigned /*context*/,
                                          X509* /*x*/, size_t /*chainidx*/) {
  const TESSREL_STACK* ca_sk = get_ca_names(s);
  // A missing list and an empty one are treated alike, and both return before anything is put in
  // the packet.
  if (ca_sk == nullptr || TESSREL_sk_num(ca_sk) == 0) return EXT_NOT_SENT;
  if (!WPACKET_put_bytes(pkt, tls_extension_type_at(TLSEXT_IDX_certificate_authorities), 2) ||
      !WPACKET_start_sub_packet_len(pkt, 2)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return EXT_FAIL;
  }
  if (!construct_ca_names(s, ca_sk, pkt)) return EXT_FAIL;
  if (!WPACKET_close(pkt)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return EXT_FAIL;
  }
  return EXT_SENT;
}

int tls_parse_certificate_authorities(SSL_CONNECTION* s, PACKET* pkt, unsigned /*context*/,
                                      X509* /*x*/, size_t /*chainidx*/) {
  if (!parse_ca_names(s, pkt)) return 0;
  // The names must fill the body exactly; bytes left after them make the extension malformed.
  if (PACKET_remaining(pkt) != 0) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION);
    return 0;
  }
  return 1;
}

// No compression algorithm is offered, so the peer's preferences stay "none" and no
// compressed certificate is ever sent or expected.
int tls_construct_compress_certificate(SSL_CONNECTION* /*s*/, WPACKET* /*pkt*/,
                                       unsigned /*context*/, X509* /*x*/, size_t /*chainidx*/) {
  return EXT_NOT_SENT;
}

int tls_parse_compress_certificate(SSL_CONNECTION* /*s*/, PACKET* /*pkt*/, unsigned /*context*/,
                                   X509* /*x*/, size_t /*chainidx*/) {
  return 1;
}

// With sign set, the binder is written to binderout and binderin is not read; otherwise binderin
// is compared with a fresh result and binderout is left alone. Returns 1 on success, 0 on a
// mismatch and -1 on any other failure.
int tls_psk_do_binder(SSL_CONNECTION* s, const EVP_MD* md, const unsigned char* msgstart,
                      size_t binderoffset, const unsigned char* binderin, unsigned char* binderout,
                      SSL_SESSION* sess, int sign, int external) {
  static constexpr unsigned char kResumptionLabel[] = "res binder";
  static constexpr unsigned char kExternalLabel[] = "ext binder";
  const int hashsizei = EVP_MD_get_size(md);
  // Checked while still signed: a negative size cast to size_t would become a huge length.
  if (hashsizei <= 0) return binder_failure(s, ERR_R_INTERNAL_ERROR);
  const auto hashsize = static_cast<size_t>(hashsizei);

  unsigned char binderkey[EVP_MAX_MD_SIZE];
  unsigned char finishedkey[EVP_MAX_MD_SIZE];
  const Cleansed wipe_binder{binderkey, sizeof(binderkey)};
  const Cleansed wipe_finished{finishedkey, sizeof(finishedkey)};
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned char tmpbinder[EVP_MAX_MD_SIZE];

  // An external PSK that will carry early data keeps its early secret in the connection.
  const bool usepskfored = external && s->early_data_state == kSslEarlyDataConnecting &&
                           s->session->max_early_data == 0 && sess->max_early_data > 0;
  const unsigned char* label = external ? kExternalLabel : kResumptionLabel;
  // Both labels have ten characters, so one size serves for either; the 1 taken off is the
  // terminating zero.
  const size_t labelsize = sizeof(kResumptionLabel) - 1;
  // A client's external PSK without early data puts its secret in its own session, so that the one
  // held in the connection is not overwritten.
  unsigned char* early_secret =
      (s->server || !external || usepskfored) ? s->early_secret : sess->early_secret;

  if (!tls13_generate_secret(s, md, nullptr, sess->master_key, sess->master_key_length,
                             early_secret))
    return -1;

  // Nothing is fed in between init and final, so this is the digest of the empty string, which the
  // key derivation below takes as its context.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> mctx(EVP_MD_CTX_new());
  if (mctx == nullptr || EVP_DigestInit_ex(mctx.get(), md, nullptr) <= 0 ||
      EVP_DigestFinal_ex(mctx.get(), hash, nullptr) <= 0)
    return binder_failure(s, ERR_R_INTERNAL_ERROR);

  if (!tls13_derive_binder_keys(s, md, early_secret, label, labelsize, hash, hashsize, binderkey,
                                finishedkey))
    return -1;

  // The same context now starts the transcript hash, and the hash buffer is reused too, which
  // works because the empty digest has already been consumed.
  if (EVP_DigestInit_ex(mctx.get(), md, nullptr) <= 0)
    return binder_failure(s, ERR_R_INTERNAL_ERROR);
  if (s->hello_retry_request == kSslHrrPending) {
    // After a HelloRetryRequest the transcript starts with the first ClientHello and the
    // HelloRetryRequest (RFC 8446 section 4.2.11.2).
    char* hdata = nullptr;
    const long hdatalen_l = ssl3_handshake_buffer_data(s, &hdata);
    if (hdatalen_l <= 0) return binder_failure(s, SSL_R_BAD_HANDSHAKE_LENGTH);
    auto hdatalen = static_cast<size_t>(hdatalen_l);
    const auto* hbytes = reinterpret_cast<const unsigned char*>(hdata);
    if (s->server && !first_two_messages(hbytes, hdatalen, &hdatalen))
      return binder_failure(s, ERR_R_INTERNAL_ERROR);
    if (EVP_DigestUpdate(mctx.get(), hbytes, hdatalen) <= 0)
      return binder_failure(s, ERR_R_INTERNAL_ERROR);
  }
  // The hash stops at binderoffset because a binder cannot cover its own bytes.
  if (EVP_DigestUpdate(mctx.get(), msgstart, binderoffset) <= 0 ||
      EVP_DigestFinal_ex(mctx.get(), hash, nullptr) <= 0)
    return binder_failure(s, ERR_R_INTERNAL_ERROR);

  std::unique_ptr<EVP_PKEY, PkeyFree> mackey(EVP_PKEY_new_raw_private_key_ex(
      s->ssl.ctx->libctx, "HMAC", s->ssl.ctx->propq, finishedkey, hashsize));
  if (mackey == nullptr) return binder_failure(s, ERR_R_INTERNAL_ERROR);
  unsigned char* out = sign ? binderout : tmpbinder;
  // Goes in as the room available and comes back as the length written, which must still equal the
  // digest size.
  size_t bindersize = hashsize;
  if (EVP_DigestSignInit_ex(mctx.get(), nullptr, EVP_MD_get0_name(md), s->ssl.ctx->libctx,
                            s->ssl.ctx->propq, mackey.get(), nullptr) <= 0 ||
      EVP_DigestSignUpdate(mctx.get(), hash, hashsize) <= 0 ||
      EVP_DigestSignFinal(mctx.get(), out, &bindersize) <= 0 || bindersize != hashsize)
    return binder_failure(s, ERR_R_INTERNAL_ERROR);

  if (sign) return 1;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal how
  // much of a binder was right.
  if (CRYPTO_memcmp(binderin, tmpbinder, hashsize) != 0) {
    SSLfatal(s, TSRL_AD_DECRYPT_ERROR, SSL_R_BINDER_DOES_NOT_VERIFY);
    return 0;
  }
  return 1;
}
