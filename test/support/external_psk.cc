/*
 * Supplies one fixed PSK through two pairs of callbacks: the client and server pair hands over the
 * raw key, while the use-session and find-session pair wraps the same key in a fresh TLS 1.3
 * session. Both pairs read the identity and key constants of the header, so the two ends of a
 * connection agree.
 */
#include "support/external_psk.h"

#include <cstring>

namespace tsrl::test {

unsigned external_psk_client(SSL*, const char*, char* identity, unsigned max_identity,
                             unsigned char* psk, unsigned max_psk) {
  if (max_identity < sizeof(kExternalPskIdentity) - 1 || max_psk < sizeof(kExternalPskKey))
    return 0;
  // Copies the terminator too, because only the key's length is returned and the identity's end
  // must be found from the text.
  std::memcpy(identity, kExternalPskIdentity, sizeof(kExternalPskIdentity));
  std::memcpy(psk, kExternalPskKey, sizeof(kExternalPskKey));
  return sizeof(kExternalPskKey);
}

unsigned external_psk_server(SSL*, const char* identity, unsigned char* psk, unsigned max_psk) {
  if (std::strcmp(identity, kExternalPskIdentity) != 0 || max_psk < sizeof(kExternalPskKey))
    return 0;
  std::memcpy(psk, kExternalPskKey, sizeof(kExternalPskKey));
  return sizeof(kExternalPskKey);
}

namespace {

SSL_SESSION* external_psk_session(SSL* ssl) {
  static constexpr unsigned char kAes128GcmSha256[] = {0x13, 0x01};
  const SSL_CIPHER* suite = SSL_CIPHER_find(ssl, kAes128GcmSha256);
  SSL_SESSION* s = SSL_SESSION_new();
  if (suite == nullptr || s == nullptr ||
      !SSL_SESSION_set1_master_key(s, kExternalPskKey, sizeof(kExternalPskKey)) ||
      !SSL_SESSION_set_cipher(s, suite) || !SSL_SESSION_set_protocol_version(s, TLS1_3_VERSION) ||
      !SSL_SESSION_set_max_early_data(s, kExternalPskMaxEarlyData)) {
    // Also reached when only the suite lookup failed, so s may be a complete object or null;
    // SSL_SESSION_free accepts both.
    SSL_SESSION_free(s);
    return nullptr;
  }
  return s;
}

}  // namespace

int external_psk_use_session(SSL* ssl, const EVP_MD*, const unsigned char** id, size_t* idlen,
                             SSL_SESSION** sess) {
  *sess = external_psk_session(ssl);
  if (*sess == nullptr) return 0;
  *id = reinterpret_cast<const unsigned char*>(kExternalPskIdentity);
  *idlen = sizeof(kExternalPskIdentity) - 1;
  return 1;
}

int external_psk_find_session(SSL* ssl, const unsigned char* id, size_t idlen, SSL_SESSION** sess) {
  *sess = nullptr;
  // This identity comes with a length and no terminator, so the lengths are compared before
  // memcmp. An unknown identity returns 1 with a null session: that is no error, and the handshake
  // may go on without the PSK.
  if (idlen != sizeof(kExternalPskIdentity) - 1 ||
      std::memcmp(id, kExternalPskIdentity, idlen) != 0)
    return 1;
  *sess = external_psk_session(ssl);
  // Returns 0 only when the identity matched but its session could not be built.
  return *sess != nullptr;
}

}  // namespace tsrl::test
