// The key-exchange and authentication methods a server's certificates and settings allow, and
// the check that an ECDSA certificate may sign for the chosen suite.
#include <cstring>

#include "internal/err_raise.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/x509v3.h"

namespace {

// Bits of a slot's validity word.
constexpr uint32_t kValid = 0x1;
constexpr uint32_t kSign = 0x2;
constexpr uint32_t kExplicitSign = 0x100;
constexpr uint32_t kRpk = 0x1000;
// The raw-public-key certificate type.
constexpr unsigned char kCertTypeRpk = 2;

// Chooses the list for this side's own certificate: a server looks in server_cert_type, a client
// in client_cert_type. A null list means raw public keys are not accepted.
bool accepts_rpk(const SSL_CONNECTION* s) {
  const unsigned char* list = s->server != 0 ? s->server_cert_type : s->client_cert_type;
  const size_t len = s->server != 0 ? s->server_cert_type_len : s->client_cert_type_len;
  return list != nullptr && memchr(list, kCertTypeRpk, len) != nullptr;
}

// An index at or past ssl_pkey_num counts as empty, so the slot array is not read beyond its end.
// With raw public keys accepted a private key is enough; otherwise the slot needs its certificate
// too.
bool slot_available(const SSL_CONNECTION* s, size_t i) {
  if (i >= s->ssl_pkey_num) return false;
  const CERT_PKEY& cpk = s->cert->pkeys[i];
  if (accepts_rpk(s)) return cpk.privatekey != nullptr;
  return cpk.x509 != nullptr && cpk.privatekey != nullptr;
}

// An exact match, not a minimum: TLS 1.3 (0x0304) and DTLS 1.2 (0xFEFD) both give false.
bool tls12_in_use(const SSL_CONNECTION* s) {
  return s->ssl.type == kSslTypeTls && (s->version >> 8) == (TLS1_2_VERSION >> 8) &&
         s->version == TLS1_2_VERSION;
}

}  // namespace

// Collects both masks in locals and stores them together at the end. With no CERT it returns early
// and the masks already in s3 stay as they were.
void ssl_set_masks(SSL_CONNECTION* s) {
  CERT* c = s->cert;
  if (c == nullptr) return;
  const uint32_t* pvalid = s->s3.valid_flags;
  uint32_t mask_k = 0;
  uint32_t mask_a = 0;
  const bool dh_tmp = c->dh_tmp != nullptr || c->dh_tmp_cb != nullptr || c->dh_tmp_auto != 0;
  const bool rsa_enc = (pvalid[kSslPkeyRsa] & kValid) != 0;
  const bool dsa_sign = (pvalid[kSslPkeyDsa] & kValid) != 0;
  const bool have_ecc_cert = (pvalid[kSslPkeyEcc] & kValid) != 0;
  const bool tls12 = tls12_in_use(s);

  if (slot_available(s, kSslPkeyGost12_512) || slot_available(s, kSslPkeyGost12_256)) {
    mask_k |= SSL_kGOST | SSL_kGOST18;
    mask_a |= SSL_aGOST12;
  }
  if (slot_available(s, kSslPkeyGost01)) {
    mask_k |= SSL_kGOST;
    mask_a |= SSL_aGOST01;
  }
  if (rsa_enc) mask_k |= SSL_kRSA;
  if (dh_tmp) mask_k |= SSL_kDHE;
  // An RSA-PSS key can sign but not decrypt a key exchange, so it adds SSL_aRSA here and leaves
  // SSL_kRSA alone.
  if (rsa_enc ||
      (slot_available(s, kSslPkeyRsaPss) && (pvalid[kSslPkeyRsaPss] & kExplicitSign) != 0 && tls12))
    mask_a |= SSL_aRSA;
  if (dsa_sign) mask_a |= SSL_aDSS;
  mask_a |= SSL_aNULL;

  // Raw public keys need no certificate.
  if ((pvalid[kSslPkeyRsa] & kRpk) != 0) {
    mask_a |= SSL_aRSA;
    mask_k |= SSL_kRSA;
  }
  if ((pvalid[kSslPkeyEcc] & kRpk) != 0) mask_a |= SSL_aECDSA;
  if (tls12) {
    if ((pvalid[kSslPkeyRsaPss] & kRpk) != 0) mask_a |= SSL_aRSA;
    // Ed25519 and Ed448 have no authentication bit of their own; TLS 1.2 uses them with the ECDSA
    // suites.
    if ((pvalid[kSslPkeyEd25519] & kRpk) != 0 || (pvalid[kSslPkeyEd448] & kRpk) != 0)
      mask_a |= SSL_aECDSA;
  }

  if (have_ecc_cert) {
    const X509* x = c->pkeys[kSslPkeyEcc].x509;
    const bool ecdsa_ok =
        x != nullptr && (X509_get_key_usage(const_cast<X509*>(x)) & KU_DIGITAL_SIGNATURE) != 0;
    // A valid ECC certificate counts only if its key usage permits signatures and the slot also
    // carries kSign.
    if (ecdsa_ok && (pvalid[kSslPkeyEcc] & kSign) != 0) mask_a |= SSL_aECDSA;
  }
  // Fallback for when neither an ECC certificate nor a raw key has given SSL_aECDSA. One usable
  // Edwards-curve slot is enough, hence the break.
  if ((mask_a & SSL_aECDSA) == 0) {
    for (size_t i : {kSslPkeyEd25519, kSslPkeyEd448}) {
      if (slot_available(s, i) && (pvalid[i] & kExplicitSign) != 0 && tls12) {
        mask_a |= SSL_aECDSA;
        break;
      }
    }
  }

  mask_k |= SSL_kECDHE | SSL_kPSK;
  mask_a |= SSL_aPSK;
  // The PSK variants derive from the plain exchanges, so this must follow every line that can add
  // SSL_kRSA or SSL_kDHE, the raw-key branch included. With only a valid RSA slot and no DH
  // parameters, mask_k ends as kRSA, kECDHE, kPSK, kRSAPSK and kECDHEPSK.
  if ((mask_k & SSL_kRSA) != 0) mask_k |= SSL_kRSAPSK;
  if ((mask_k & SSL_kDHE) != 0) mask_k |= SSL_kDHEPSK;
  mask_k |= SSL_kECDHEPSK;

  s->s3.mask_k = mask_k;
  s->s3.mask_a = mask_a;
}

// Needs new_cipher to be set already. For a suite without SSL_aECDSA the certificate is not looked
// at and the result is 1.
int ssl_check_srvr_ecc_cert_and_alg(X509* x, SSL_CONNECTION* s) {
  if ((s->s3.new_cipher->algorithm_auth & SSL_aECDSA) != 0 &&
      (X509_get_key_usage(x) & KU_DIGITAL_SIGNATURE) == 0)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_ECC_CERT_NOT_FOR_SIGNING);
  return 1;
}
