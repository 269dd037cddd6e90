// Security policy of contexts and connections: the callback calls, the built-in callback with
// its level table, and the security checks of certificates and chains.
#include <array>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// Minimum security bits per level 0 to 5.
constexpr std::array<int, 6> kMinBitsTable{0, 80, 112, 128, 192, 256};
// Must stay the last index of kMinBitsTable, since clamped levels index that table directly.
constexpr int kMaxLevel = 5;
// The weakest temporary DH key allowed even at level 0.
constexpr int kTmpDhFloorBits = 80;
// Suites at level 3 and above need forward secrecy (or TLS 1.3).
constexpr uint32_t kForwardSecretKx = SSL_kDHE | SSL_kECDHE | SSL_kECDHEPSK | SSL_kDHEPSK;
// DTLS versions count down: everything below this one is DTLS 1.2 or later.
constexpr int kDtlsVersionCeiling = 0xFEFE;

// Levels are stored unchecked, so readers bring them into 0 to 5 first: -1 becomes 0 and 7 becomes
// 5.
int clamp_level(int level) { return level < 0 ? 0 : (level > kMaxLevel ? kMaxLevel : level); }

// Here ctx wins when both are given; s may be null only if ctx is not.
const CERT* cert_of(const SSL_CONNECTION* s, const SSL_CTX* ctx) {
  return ctx != nullptr ? ctx->cert : s->cert;
}

bool cipher_allowed(const SSL_CIPHER* c, int bits, int level, int minbits) {
  if (bits < minbits) return false;
  if ((c->algorithm_auth & SSL_aNULL) != 0) return false;
  if ((c->algorithm_mac & SSL_MD5) != 0) return false;
  // Of the table's values only 192 and 256 exceed 160, so SHA-1 MACs are refused at levels 4 and 5
  // but still pass at level 3 with its 128.
  if (minbits > 160 && (c->algorithm_mac & SSL_SHA1) != 0) return false;
  // TLS 1.3 suites do not name a key exchange, so they are let through by version and not by mask.
  if (level >= 3 && c->min_tls != TLS1_3_VERSION && (c->algorithm_mkey & kForwardSecretKx) == 0)
    return false;
  return true;
}

bool version_allowed(const SSL* s, int nid) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return false;
  if (tsrl_ssl_method_is_dtls(sc->ssl.method)) {
    // DTLS 1.2 only: DTLS numbers count down, and 0x0100 is the pre-standard one.
    return nid < kDtlsVersionCeiling && nid != DTLS1_BAD_VER;
  }
  return nid > TLS1_1_VERSION;
}

}  // namespace

// Returns 1 to allow and 0 to refuse. The level comes from ctx if given, otherwise from the
// connection's own set; other is read only for the cipher operations, where it must be an
// SSL_CIPHER.
int ssl_default_security_callback(const SSL* s, const SSL_CTX* ctx, int op, int bits, int nid,
                                  void* other, void* /*ex*/) {
  int level;
  if (ctx != nullptr) {
    level = ctx->cert->sec_level;
  } else {
    const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
    if (sc == nullptr) return 0;
    level = sc->cert->sec_level;
  }
  level = clamp_level(level);
  const int minbits = kMinBitsTable[static_cast<size_t>(level)];
  // Level 0 allows everything except temporary DH keys under 80 bits, and returns before the
  // version, ticket and compression rules.
  if (level == 0) return op == kSslSecOpTmpDh && bits < kTmpDhFloorBits ? 0 : 1;

  switch (op) {
    case kSslSecOpCipherSupported:
    case kSslSecOpCipherShared:
    case kSslSecOpCipherCheck:
      return cipher_allowed(static_cast<const SSL_CIPHER*>(other), bits, level, minbits) ? 1 : 0;
    case kSslSecOpVersion:
      return version_allowed(s, nid) ? 1 : 0;
    case kSslSecOpTicket:
      // Session tickets weaken forward secrecy, which suites must offer from level 3 on, so both
      // rules start at the same level.
      return level >= 3 ? 0 : 1;
    case kSslSecOpCompression:
      return level >= 2 ? 0 : 1;
    default:
      // Key, curve, signature and DH operations end here, also with the peer bit added. At level 2
      // the minimum is 112, so a 2048-bit RSA key (112 bits) passes and a 1024-bit one (80) fails.
      return bits < minbits ? 0 : 1;
  }
}

int ssl_security_check(const SSL_CONNECTION* s, int op, int bits, int nid, void* other) {
  // The callback gets either a connection or a context, never both, and the null one tells it
  // where to look up the level. ssl_cert_new installs a default, so sec_cb is called without a
  // null check.
  return s->cert->sec_cb(&s->ssl, nullptr, op, bits, nid, other, s->cert->sec_ex);
}

int ssl_ctx_security_check(const SSL_CTX* ctx, int op, int bits, int nid, void* other) {
  return ctx->cert->sec_cb(nullptr, ctx, op, bits, nid, other, ctx->cert->sec_ex);
}

int ssl_security_level_bits(const SSL_CONNECTION* s, const SSL_CTX* ctx, int* levelp) {
  const int level = clamp_level(cert_of(s, ctx)->sec_level);
  if (levelp != nullptr) *levelp = level;
  return kMinBitsTable[static_cast<size_t>(level)];
}

// Returns 1 if the certificate is allowed, otherwise a reason code. Those codes are non-zero too,
// so callers must compare with 1 and not test for truth.
int ssl_security_check_cert(const SSL_CONNECTION* s, const SSL_CTX* ctx, X509* x, int vfy,
                            int is_ee) {
  const int peer = vfy != 0 ? kSslSecOpPeer : 0;
  const auto check = [s, ctx, x](int op, int bits, int nid) {
    return s != nullptr ? ssl_security_check(s, op, bits, nid, x)
                        : ssl_ctx_security_check(ctx, op, bits, nid, x);
  };

  const EVP_PKEY* pkey = X509_get0_pubkey(x);
  // A key that cannot be read counts as -1 bits, which is below every minimum; the built-in
  // callback then refuses it from level 1 up.
  const int keybits = pkey != nullptr ? EVP_PKEY_get_security_bits(pkey) : -1;
  if (!check((is_ee != 0 ? kSslSecOpEeKey : kSslSecOpCaKey) | peer, keybits, 0))
    return is_ee != 0 ? SSL_R_EE_KEY_TOO_SMALL : SSL_R_CA_KEY_TOO_SMALL;

  // A self-signed certificate's own signature says nothing about the chain.
  if ((X509_get_extension_flags(x) & EXFLAG_SS) != 0) return 1;
  int mdnid = NID_undef;
  int pknid = NID_undef;
  int secbits = -1;
  if (!X509_get_signature_info(x, &mdnid, &pknid, &secbits, nullptr)) secbits = -1;
  // Signatures without a separate digest, such as Ed25519, report no digest NID, so the public key
  // algorithm is passed instead.
  const int nid = mdnid == NID_undef ? pknid : mdnid;
  if (!check(kSslSecOpCaMd | peer, secbits, nid)) return SSL_R_CA_MD_TOO_WEAK;
  return 1;
}

// Checks the leaf as an end entity and the rest as CAs, stopping at the first refusal and
// returning its reason. With x null the leaf is element 0 and the loop starts at 1; with x given,
// sk holds only the other certificates and is checked from 0.
int ssl_security_check_chain(const SSL_CONNECTION* s, TESSREL_STACK* sk, X509* x, int vfy) {
  int start = 0;
  if (x == nullptr) {
    if (TESSREL_sk_num(sk) <= 0) return ERR_R_INTERNAL_ERROR;
    x = static_cast<X509*>(TESSREL_sk_value(sk, 0));
    start = 1;
  }
  int rv = ssl_security_check_cert(s, nullptr, x, vfy, 1);
  if (rv != 1) return rv;
  for (int i = start; i < TESSREL_sk_num(sk); i++) {
    rv = ssl_security_check_cert(s, nullptr, static_cast<X509*>(TESSREL_sk_value(sk, i)), vfy, 0);
    if (rv != 1) return rv;
  }
  return 1;
}
