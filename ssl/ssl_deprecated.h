// The legacy-object forms of the TLS core's settings: DH parameters as keys, and the engine
// hooks of cipher and digest fetching and client certificates.
#pragma once

#include "ssl/ssl_local.h"
#include "tessrel/dh.h"
#include "tessrel/ec.h"
#include "tessrel/engine.h"

// A new key holding a reference on the DH parameters; null for null or a refused key.
[[nodiscard]] EVP_PKEY* ssl_dh_to_pkey(DH* dh);
// Replaces a group list by the named curve of an EC key; 0 for a key without a named curve.
[[nodiscard]] int ssl_set_tmp_ecdh_groups(uint16_t** pext, size_t* pextlen, const EC_KEY* eckey);

// Engine hooks: release a functional reference; an engine's cipher or digest for a NID (null
// when no engine is registered or it has none); a client certificate and key from the
// context's client-certificate engine (positive when delivered).
void tls_engine_finish(ENGINE* e);
const EVP_CIPHER* tls_get_cipher_from_engine(int nid);
const EVP_MD* tls_get_digest_from_engine(int nid);
int tls_engine_load_ssl_client_cert(SSL_CONNECTION* s, X509** px509, EVP_PKEY** ppkey);
