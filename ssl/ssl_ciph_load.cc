// What a context can run: the fetched cipher and digest implementations per suite algorithm,
// the MAC key types and sizes, and the masks of the algorithms it cannot run.
#include <algorithm>

#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "tessrel/ameth.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

// The key type of a legacy public-key method by its PEM name, 0 when there is none.
int optional_pkey_id(const char* pem_name) {
  ENGINE* e = nullptr;
  int id = 0;
  const EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_asn1_find_str(&e, pem_name, -1);
  if (ameth && EVP_PKEY_asn1_get0_info(&id, nullptr, nullptr, nullptr, nullptr, ameth) <= 0) id = 0;
  if (e) ENGINE_finish(e);
  return id;
}

}  // namespace

int ssl_load_ciphers(SSL_CTX* ctx) {
  ctx->disabled_enc_mask = 0;
  for (size_t i = 0; i < kSslCipherNids.size(); ++i) {
    const SslMaskNid& row = kSslCipherNids[i];
    ctx->ssl_cipher_methods[i] = nullptr;
    if (row.nid == NID_undef) continue;  // eNULL needs no implementation
    ctx->ssl_cipher_methods[i] = ssl_evp_cipher_fetch(ctx->libctx, row.nid, ctx->propq);
    if (!ctx->ssl_cipher_methods[i]) ctx->disabled_enc_mask |= row.mask;
  }

  ctx->disabled_mac_mask = 0;
  for (size_t i = 0; i < kSslDigestNids.size(); ++i) {
    const SslMaskNid& row = kSslDigestNids[i];
    ctx->ssl_digest_methods[i] = ssl_evp_md_fetch(ctx->libctx, row.nid, ctx->propq);
    if (ctx->ssl_digest_methods[i]) {
      const int size = EVP_MD_get_size(ctx->ssl_digest_methods[i]);
      if (size <= 0) return 0;
      ctx->ssl_mac_secret_size[i] = static_cast<size_t>(size);
    } else {
      ctx->disabled_mac_mask |= row.mask;
    }
  }

  // Key exchange and signatures the providers lack; the failed fetches leave no error.
  ctx->disabled_mkey_mask = 0;
  ctx->disabled_auth_mask = 0;
  ERR_set_mark();
  if (EVP_SIGNATURE* sig = EVP_SIGNATURE_fetch(ctx->libctx, "DSA", ctx->propq))
    EVP_SIGNATURE_free(sig);
  else
    ctx->disabled_auth_mask |= SSL_aDSS;
  if (EVP_KEYEXCH* kex = EVP_KEYEXCH_fetch(ctx->libctx, "DH", ctx->propq))
    EVP_KEYEXCH_free(kex);
  else
    ctx->disabled_mkey_mask |= SSL_kDHE | SSL_kDHEPSK;
  if (EVP_KEYEXCH* kex = EVP_KEYEXCH_fetch(ctx->libctx, "ECDH", ctx->propq))
    EVP_KEYEXCH_free(kex);
  else
    ctx->disabled_mkey_mask |= SSL_kECDHE | SSL_kECDHEPSK;
  if (EVP_SIGNATURE* sig = EVP_SIGNATURE_fetch(ctx->libctx, "ECDSA", ctx->propq))
    EVP_SIGNATURE_free(sig);
  else
    ctx->disabled_auth_mask |= SSL_aECDSA;
  ERR_pop_to_mark();

  // HMAC keys for the hash rows; the GOST MACs have key types of their own, when present.
  for (size_t i = 0; i < kSslDigestNids.size(); ++i) ctx->ssl_mac_pkey_id[i] = NID_undef;
  for (int i : {SSL_MD_MD5_IDX, SSL_MD_SHA1_IDX, SSL_MD_GOST94_IDX, SSL_MD_SHA256_IDX,
                SSL_MD_SHA384_IDX, SSL_MD_GOST12_256_IDX, SSL_MD_GOST12_512_IDX})
    ctx->ssl_mac_pkey_id[i] = NID_HMAC;
  struct GostMac {
    int idx;
    const char* pem_name;
    uint32_t mask;
  };
  for (const GostMac& m :
       {GostMac{SSL_MD_GOST89MAC_IDX, "gost-mac", SSL_GOST89MAC},
        GostMac{SSL_MD_GOST89MAC12_IDX, "gost-mac-12", SSL_GOST89MAC12},
        GostMac{SSL_MD_MAGMAOMAC_IDX, "magma-mac", SSL_MAGMAOMAC},
        GostMac{SSL_MD_KUZNYECHIKOMAC_IDX, "kuznyechik-mac", SSL_KUZNYECHIKOMAC}}) {
    ctx->ssl_mac_pkey_id[m.idx] = optional_pkey_id(m.pem_name);
    if (ctx->ssl_mac_pkey_id[m.idx])
      ctx->ssl_mac_secret_size[m.idx] = 32;
    else
      ctx->disabled_mac_mask |= m.mask;
  }

  if (!optional_pkey_id("gost2001")) ctx->disabled_auth_mask |= SSL_aGOST01 | SSL_aGOST12;
  if (!optional_pkey_id("gost2012_256") || !optional_pkey_id("gost2012_512"))
    ctx->disabled_auth_mask |= SSL_aGOST12;
  // The GOST key exchanges need their signatures.
  if ((ctx->disabled_auth_mask & (SSL_aGOST01 | SSL_aGOST12)) == (SSL_aGOST01 | SSL_aGOST12))
    ctx->disabled_mkey_mask |= SSL_kGOST;
  if (ctx->disabled_auth_mask & SSL_aGOST12) ctx->disabled_mkey_mask |= SSL_kGOST18;
  return 1;
}

namespace {

template <size_t N>
int row_of(const std::array<SslMaskNid, N>& table, uint32_t mask) {
  for (size_t i = 0; i < N; ++i)
    if (table[i].mask == mask) return static_cast<int>(i);
  return -1;
}

}  // namespace

// The context's cipher for a suite, with a reference of its own; none (and 1) without a row.
int ssl_cipher_get_evp_cipher(SSL_CTX* ctx, const SSL_CIPHER* sslc, const EVP_CIPHER** enc) {
  const int i = row_of(kSslCipherNids, sslc->algorithm_enc);
  if (i < 0) {
    *enc = nullptr;
    return 1;
  }
  if (sslc->algorithm_enc == SSL_eNULL) {
    *enc = EVP_CIPHER_fetch(ctx->libctx, "NULL", ctx->propq);
    return *enc ? 1 : 0;
  }
  const EVP_CIPHER* cipher = ctx->ssl_cipher_methods[i];
  if (!cipher || !ssl_evp_cipher_up_ref(cipher)) return 0;
  *enc = cipher;
  return 1;
}

// The context's digest for a suite's MAC with its key type and secret size; none, 0 and 0
// (and 1) without a row.
int ssl_cipher_get_evp_md_mac(SSL_CTX* ctx, const SSL_CIPHER* sslc, const EVP_MD** md,
                              int* mac_pkey_type, size_t* mac_secret_size) {
  const int i = row_of(kSslDigestNids, sslc->algorithm_mac);
  if (i < 0) {
    *md = nullptr;
    if (mac_pkey_type) *mac_pkey_type = NID_undef;
    if (mac_secret_size) *mac_secret_size = 0;
    return 1;
  }
  const EVP_MD* digest = ctx->ssl_digest_methods[i];
  if (!digest || !ssl_evp_md_up_ref(digest)) return 0;
  *md = digest;
  if (mac_pkey_type) *mac_pkey_type = ctx->ssl_mac_pkey_id[i];
  if (mac_secret_size) *mac_secret_size = ctx->ssl_mac_secret_size[i];
  return 1;
}
