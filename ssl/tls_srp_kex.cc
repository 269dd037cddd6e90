// The SRP parts of the key-exchange messages (RFC 5054 section 2.6): the server's N, g, s and
// B in ServerKeyExchange, and the client's A in ClientKeyExchange.
#include "internal/ffc.h"
#include "internal/o_str.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem_local.h"
#include "ssl/tls_srp.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"

namespace {

int fatal(SSL_CONNECTION* s, int alert, int reason) {
  SSLfatal(s, alert, reason);
  return 0;
}

// Replaces *out by the number the bytes hold.
bool take_number(const PACKET& p, BIGNUM** out) {
  BN_free(*out);
  *out = BN_bin2bn(PACKET_data(&p), static_cast<int>(PACKET_remaining(&p)), nullptr);
  return *out != nullptr;
}

// The session remembers the user name the key exchange ran for.
int keep_username(SSL_CONNECTION* s) {
  TSRL_free(s->session->srp_username);
  s->session->srp_username = TSRL_strdup(s->srp_ctx.login);
  if (s->session->srp_username == nullptr)
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
  return 1;
}

}  // namespace

int tls_process_ske_srp(SSL_CONNECTION* s, PACKET* pkt, EVP_PKEY** pkey) {
  PACKET prime, generator, salt, server_pub;
  if (!PACKET_get_length_prefixed_2(pkt, &prime) ||
      !PACKET_get_length_prefixed_2(pkt, &generator) || !PACKET_get_length_prefixed_1(pkt, &salt) ||
      !PACKET_get_length_prefixed_2(pkt, &server_pub))
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  SRP_CTX& srp = s->srp_ctx;
  if (!take_number(prime, &srp.N) || !take_number(generator, &srp.g) ||
      !take_number(salt, &srp.s) || !take_number(server_pub, &srp.B))
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_BN_LIB);
  srp.s_len = PACKET_remaining(&salt);
  if (!srp_verify_server_param(s)) return 0;
  if ((s->s3.new_cipher->algorithm_auth & (SSL_aRSA | SSL_aDSS)) != 0) *pkey = tls_get_peer_pkey(s);
  return 1;
}

int tls_construct_cke_srp(SSL_CONNECTION* s, WPACKET* pkt) {
  const BIGNUM* A = s->srp_ctx.A;
  if (A == nullptr) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  unsigned char* out = nullptr;
  if (!WPACKET_sub_allocate_bytes(pkt, static_cast<size_t>(ffc_num_bytes(A)), &out, 2))
    return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  BN_bn2bin(A, out);
  return keep_username(s);
}

int tls_process_cke_srp(SSL_CONNECTION* s, PACKET* pkt) {
  PACKET client_pub;
  if (!PACKET_as_length_prefixed_2(pkt, &client_pub))
    return fatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_SRP_A_LENGTH);
  SRP_CTX& srp = s->srp_ctx;
  if (!take_number(client_pub, &srp.A)) return fatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_BN_LIB);
  // RFC 5054 section 2.5.4: A % N must not be 0; A is taken only inside the group.
  if (BN_ucmp(srp.A, srp.N) >= 0 || BN_is_zero(srp.A))
    return fatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_SRP_PARAMETERS);
  if (!keep_username(s)) return 0;
  return srp_generate_server_master_secret(s);
}
