// The pieces of certificate verification shared between the context, chain building and chain
// verification files of this module.
#pragma once

#include "internal/x509_vfy.h"

// Records a failure: the depth (kept when negative), the certificate (the chain element at the
// depth when null) and a non-zero code; the verification callback's answer.
[[nodiscard]] int tsrl_x509_report_cert_error(X509_STORE_CTX* ctx, X509* cert, int depth, int code);

// The chain path and the raw-public-key path of X509_verify_cert; 1, 0 or -1.
[[nodiscard]] int tsrl_x509_verify_x509(X509_STORE_CTX* ctx);
[[nodiscard]] int tsrl_x509_verify_raw_public_key(X509_STORE_CTX* ctx);
// Extends the one-element chain to a trust anchor; 1 trusted, 0 not, -1 internal error.
[[nodiscard]] int tsrl_x509_build_chain(X509_STORE_CTX* ctx);

// The default callbacks of a context.
int tsrl_x509_verify_chain_signatures(X509_STORE_CTX* ctx);
int tsrl_x509_default_check_revocation(X509_STORE_CTX* ctx);
int tsrl_x509_default_check_crl(X509_STORE_CTX* ctx, X509_CRL* crl);
int tsrl_x509_default_cert_crl(X509_STORE_CTX* ctx, X509_CRL* crl, X509* x);
int tsrl_x509_check_policy(X509_STORE_CTX* ctx);
int tsrl_x509_get_issuer_in_stack(X509** issuer, X509_STORE_CTX* ctx, X509* x);
TESSREL_STACK* tsrl_x509_lookup_certs_in_stack(X509_STORE_CTX* ctx, const X509_NAME* name);

// The minimum security bits of an authentication level (levels above 5 as 5); 0 for none.
[[nodiscard]] int tsrl_x509_auth_level_bits(int level);

// DANE: forgets a recorded match; matches a chain element against the TLSA records (1 a DANE
// match, 0 none or only a PKIX one, -1 internal error); matches the context's raw public key
// against the DANE-EE records (1, 0 or -1).
void tsrl_x509_dane_reset(SSL_DANE* dane);
[[nodiscard]] int tsrl_x509_dane_match_cert(X509_STORE_CTX* ctx, X509* cert, int depth);
[[nodiscard]] int tsrl_x509_dane_match_rpk(X509_STORE_CTX* ctx);
