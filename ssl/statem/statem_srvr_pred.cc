// The two questions the server's flight turns on: whether the client is asked for a certificate,
// and whether a ServerKeyExchange is sent.
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem_local.h"

namespace {

// Peer-verification mode bits.
constexpr uint32_t kVerifyFailIfNoPeerCert = 0x2;
constexpr uint32_t kVerifyClientOnce = 0x4;
constexpr uint32_t kVerifyPostHandshake = 0x8;

}  // namespace

int should_request_client_certificate(SSL_CONNECTION* s) {
  const uint32_t mode = s->verify_mode;
  if ((mode & SSL_VERIFY_PEER) == 0) return 0;
  if (tsrl_ssl_connection_is_tls13(s) && (mode & kVerifyPostHandshake) &&
      s->ext.pha_state != kPhaRequestPending)
    return 0;
  if (s->cert_requests_sent != 0 && (mode & kVerifyClientOnce)) return 0;
  const uint32_t auth = s->s3.new_cipher->algorithm_auth;
  if ((auth & SSL_aNULL) && (mode & kVerifyFailIfNoPeerCert) == 0) return 0;
  if (auth & (SSL_aSRP | SSL_aPSK)) return 0;
  return 1;
}

int should_send_server_key_exchange(SSL_CONNECTION* s) {
  const uint32_t kx = s->s3.new_cipher->algorithm_mkey;
  if (kx & (SSL_kDHE | SSL_kECDHE)) return 1;
  if ((kx & (SSL_kPSK | SSL_kRSAPSK)) && s->cert->psk_identity_hint != nullptr) return 1;
  if (kx & (SSL_kECDHEPSK | SSL_kDHEPSK | SSL_kSRP)) return 1;
  return 0;
}
