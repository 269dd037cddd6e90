// The server's side of the GOST key transports: the ClientKeyExchange of the GOST R 34.10-2001
// suites (a DER key-transport message, RFC 4357 section 5.2) and of the GOST 2012 suites (the
// encrypted premaster as it stands, RFC 9189 section 8.2).
#include <cstddef>
#include <memory>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"

namespace {

constexpr size_t kGostPremasterLen = 32;
constexpr size_t kGostUkmLen = 32;
// Key-context controls of the GOST key transport.
constexpr int kEvpPkeyOpDecrypt = 1 << 9;
constexpr int kGostCtrlSetIv = 8;
constexpr int kGostCtrlCipher = 12;
// Asks whether the peer's key took part in the exchange.
constexpr int kEvpPkeyCtrlPeerKey = 2;

// GOST key-transport message: SEQUENCE { kxBlob ANY, opaqueBlob ANY OPTIONAL }.
struct GostKxMessage {
  ASN1_TYPE* kxBlob;
  ASN1_TYPE* opaqueBlob;
};

constexpr ASN1_TEMPLATE kGostKxFields[] = {
    {0, 0, offsetof(GostKxMessage, kxBlob), "kxBlob", ASN1_ANY_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(GostKxMessage, opaqueBlob), "opaqueBlob", ASN1_ANY_it},
};

const ASN1_ITEM* gost_kx_message_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,   V_ASN1_SEQUENCE,  kGostKxFields, 2, nullptr,
      sizeof(GostKxMessage), "GOST_KX_MESSAGE"};
  return &kItem;
}

struct GostKxFree {
  void operator()(GostKxMessage* m) const {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(m), gost_kx_message_it());
  }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

int fatal(SSL_CONNECTION* s, int alert, int reason) {
  SSLfatal(s, alert, reason);
  return 0;
}

EVP_PKEY* slot_key(const SSL_CONNECTION* s, size_t slot) { return s->cert->pkeys[slot].privatekey; }

// A decryption context over the key; 0 with the alert raised when none can be had.
PkeyCtxPtr decrypt_ctx(SSL_CONNECTION* s, EVP_PKEY* pk) {
  SSL_CTX* sctx = s->ssl.ctx;
  PkeyCtxPtr ctx(pk == nullptr ? nullptr
                               : EVP_PKEY_CTX_new_from_pkey(sctx->libctx, pk, sctx->propq));
  if (ctx == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_EVP_LIB);
    return nullptr;
  }
  if (EVP_PKEY_decrypt_init(ctx.get()) <= 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return nullptr;
  }
  return ctx;
}

}  // namespace

int tls_process_cke_gost(SSL_CONNECTION* s, PACKET* pkt) {
  const uint32_t auth = s->s3.new_cipher->algorithm_auth;
  EVP_PKEY* pk = nullptr;
  if ((auth & SSL_aGOST12) != 0) {
    pk = slot_key(s, kSslPkeyGost12_512);
    if (pk == nullptr) pk = slot_key(s, kSslPkeyGost12_256);
    if (pk == nullptr) pk = slot_key(s, kSslPkeyGost01);
  } else if ((auth & SSL_aGOST01) != 0) {
    pk = slot_key(s, kSslPkeyGost01);
  }
  PkeyCtxPtr ctx = decrypt_ctx(s, pk);
  if (ctx == nullptr) return 0;

  // A client certificate may serve for authentication only: a peer key that does not fit the
  // derivation is no error.
  EVP_PKEY* peer = tls_get_peer_pkey(s);
  if (peer != nullptr && EVP_PKEY_derive_set_peer(ctx.get(), peer) <= 0) ERR_clear_error();

  const unsigned char* start = PACKET_data(pkt);
  const unsigned char* p = start;
  const size_t len = PACKET_remaining(pkt);
  std::unique_ptr<GostKxMessage, GostKxFree> msg(reinterpret_cast<GostKxMessage*>(
      ASN1_item_d2i(nullptr, &p, static_cast<long>(len), gost_kx_message_it())));
  if (msg == nullptr || msg->kxBlob == nullptr || msg->kxBlob->type != V_ASN1_SEQUENCE) {
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_DECRYPTION_FAILED);
  }
  if (p != start + len) return fatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_DECRYPTION_FAILED);

  // The transported key is the contents of the kxBlob SEQUENCE.
  const ASN1_STRING* blob = msg->kxBlob->value.sequence;
  unsigned char premaster[kGostPremasterLen];
  size_t outlen = sizeof(premaster);
  const int decrypted = EVP_PKEY_decrypt(ctx.get(), premaster, &outlen, blob->data,
                                         static_cast<size_t>(blob->length));
  if (decrypted <= 0) {
    TESSREL_cleanse(premaster, sizeof(premaster));
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_DECRYPTION_FAILED);
  }
  const int ok = ssl_generate_master_secret(s, premaster, sizeof(premaster), 0);
  TESSREL_cleanse(premaster, sizeof(premaster));
  if (!ok) return 0;
  // The client's certificate key took part: no CertificateVerify follows.
  if (EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, kEvpPkeyCtrlPeerKey, 2, nullptr) > 0) {
    s->statem.no_cert_verify = 1;
  }
  return 1;
}

int tls_process_cke_gost18(SSL_CONNECTION* s, PACKET* pkt) {
  const int cipher_nid = tls_gost18_cke_cipher_nid(s);
  if (cipher_nid == NID_undef) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  unsigned char ukm[kGostUkmLen];
  if (tls_gost_ukm(s, ukm) <= 0) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);

  EVP_PKEY* pk = slot_key(s, kSslPkeyGost12_512);
  if (pk == nullptr) pk = slot_key(s, kSslPkeyGost12_256);
  if (pk == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_HANDSHAKE_STATE);
  PkeyCtxPtr ctx = decrypt_ctx(s, pk);
  if (ctx == nullptr) return 0;
  if (EVP_PKEY_CTX_ctrl(ctx.get(), -1, kEvpPkeyOpDecrypt, kGostCtrlSetIv, sizeof(ukm), ukm) <= 0 ||
      EVP_PKEY_CTX_ctrl(ctx.get(), -1, kEvpPkeyOpDecrypt, kGostCtrlCipher, cipher_nid, nullptr) <=
          0) {
    return fatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_LIBRARY_BUG);
  }
  unsigned char premaster[kGostPremasterLen];
  size_t outlen = sizeof(premaster);
  if (EVP_PKEY_decrypt(ctx.get(), premaster, &outlen, PACKET_data(pkt), PACKET_remaining(pkt)) <=
      0) {
    TESSREL_cleanse(premaster, sizeof(premaster));
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_DECRYPTION_FAILED);
  }
  const int ok = ssl_generate_master_secret(s, premaster, sizeof(premaster), 0);
  TESSREL_cleanse(premaster, sizeof(premaster));
  return ok;
}
