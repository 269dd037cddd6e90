// SRP in TLS (RFC 5054): the parameter block of contexts and connections, the server's user
// lookup and B, the client's A and its check of the server's group, both master secrets, and
// the SRP values the key-exchange messages of each side carry.
#pragma once

#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"

// Clears a parameter block, freeing (and wiping the secrets of) what it owns; strength 1024.
void ssl_srp_ctx_clear(SRP_CTX* srp);

// The server's user lookup of a ClientHello with an SRP user name: 0 when B is ready, a
// negative result to be called again, else an alert level with *ad set.
int ssl_srp_server_param_with_username_intern(SSL_CONNECTION* s, int* ad);
// The client's secret a and value A; 1 or 0.
[[nodiscard]] int ssl_srp_calc_a_param_intern(SSL_CONNECTION* s);

// The client's check of the server's N, g and B; 1, or 0 with the alert sent.
[[nodiscard]] int srp_verify_server_param(SSL_CONNECTION* s);
// The master secrets from the SRP shared key; 1 or 0.
[[nodiscard]] int srp_generate_client_master_secret(SSL_CONNECTION* s);
[[nodiscard]] int srp_generate_server_master_secret(SSL_CONNECTION* s);

// The third step of a server's ClientHello processing for an SRP suite: 1 done, -1 to be
// called again (the user-name callback asked for it), 0 after the fatal alert.
[[nodiscard]] int ssl_check_srp_ext_ClientHello(SSL_CONNECTION* s);

// The SRP parts of the key-exchange messages; 1, or 0 after the fatal alert.
// ServerKeyExchange as the client reads it: N, g, s and B, then the check; *pkey is set to the
// server's key when the suite signs the parameters.
[[nodiscard]] int tls_process_ske_srp(SSL_CONNECTION* s, PACKET* pkt, EVP_PKEY** pkey);
// ClientKeyExchange: A, written by the client and read by the server (which then derives
// the master secret).
[[nodiscard]] int tls_construct_cke_srp(SSL_CONNECTION* s, WPACKET* pkt);
[[nodiscard]] int tls_process_cke_srp(SSL_CONNECTION* s, PACKET* pkt);
