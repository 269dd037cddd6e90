// The implementations a session's suite runs with in the TLS 1.0 to 1.2 and SSL 3 key blocks
// and the TLS 1.3 key schedule, with the combined cipher-and-MAC forms where they exist.
#include "internal/comp.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"

namespace {

SSL_COMP* comp_by_id(TESSREL_STACK* list, int id) {
  for (int i = 0; i < TESSREL_sk_num(list); ++i) {
    auto* comp = static_cast<SSL_COMP*>(TESSREL_sk_value(list, i));
    if (comp->id == id) return comp;
  }
  return nullptr;
}

// The stitched implementation of a CBC cipher with its HMAC, by the suite's algorithms.
int combined_nid(const SSL_CIPHER* c) {
  struct Pair {
    uint32_t enc, mac;
    int nid;
  };
  constexpr Pair kPairs[] = {
      {SSL_RC4, SSL_MD5, NID_RC4_HMAC_MD5},
      {SSL_AES128, SSL_SHA1, NID_AES_128_CBC_HMAC_SHA1},
      {SSL_AES256, SSL_SHA1, NID_AES_256_CBC_HMAC_SHA1},
      {SSL_AES128, SSL_SHA256, NID_AES_128_CBC_HMAC_SHA256},
      {SSL_AES256, SSL_SHA256, NID_AES_256_CBC_HMAC_SHA256},
  };
  for (const Pair& p : kPairs)
    if (c->algorithm_enc == p.enc && c->algorithm_mac == p.mac) return p.nid;
  return NID_undef;
}

}  // namespace

int ssl_cipher_get_evp(SSL_CTX* ctx, const SSL_SESSION* s, const EVP_CIPHER** enc,
                       const EVP_MD** md, int* mac_pkey_type, size_t* mac_secret_size,
                       SSL_COMP** comp, int use_etm) {
  const SSL_CIPHER* c = s->cipher;
  if (c == nullptr) return 0;
  if (comp != nullptr) {
    *comp = comp_by_id(ctx->comp_methods, static_cast<int>(s->compress_meth));
    if (enc == nullptr && md == nullptr) return 1;
  }
  if (enc == nullptr || md == nullptr) return 0;
  if (!ssl_cipher_get_evp_cipher(ctx, c, enc)) return 0;
  if (!ssl_cipher_get_evp_md_mac(ctx, c, md, mac_pkey_type, mac_secret_size)) {
    ssl_evp_cipher_free(*enc);
    *enc = nullptr;
    return 0;
  }
  const bool usable =
      *enc != nullptr &&
      (*md != nullptr || (EVP_CIPHER_get_flags(*enc) & EVP_CIPH_FLAG_AEAD_CIPHER)) &&
      (c->algorithm_mac == SSL_AEAD || mac_pkey_type == nullptr || *mac_pkey_type != NID_undef);
  if (!usable) {
    // The references taken above go back with the failure.
    ssl_evp_cipher_free(*enc);
    ssl_evp_md_free(*md);
    *enc = nullptr;
    *md = nullptr;
    return 0;
  }
  // Encrypt-then-MAC, SSL 3 and DTLS keep the separate implementations.
  if (use_etm || (s->ssl_version >> 8) != 0x03 || s->ssl_version < 0x0301) return 1;
  const int nid = combined_nid(c);
  if (nid == NID_undef) return 1;
  if (const EVP_CIPHER* evp = ssl_evp_cipher_fetch(ctx->libctx, nid, ctx->propq)) {
    ssl_evp_cipher_free(*enc);
    ssl_evp_md_free(*md);
    *enc = evp;
    *md = nullptr;
  }
  return 1;
}
