// The queries of a connection's negotiated state the TLS core shares inside.
#pragma once

#include "ssl/ssl_local.h"

// The text of a protocol version ("unknown" for a value without one).
const char* ssl_protocol_to_string(int version);
// The cipher list in force, sorted by id: the connection's own, else its context's.
TESSREL_STACK* ssl_get_ciphers_by_id(SSL* s);
// Order suites (or pointers to suites) by their 32-bit id as unsigned numbers: -1, 0 or 1.
int ssl_cipher_id_cmp(const SSL_CIPHER* a, const SSL_CIPHER* b);
int ssl_cipher_ptr_id_cmp(const SSL_CIPHER* const* ap, const SSL_CIPHER* const* bp);
// Binary search of a suite table by id (ascending, compared as unsigned numbers).
int ssl_cipher_id_bsearch_cmp(const SSL_CIPHER* a, const SSL_CIPHER* b);
const SSL_CIPHER* OBJ_bsearch_ssl_cipher_id(const SSL_CIPHER* key, const SSL_CIPHER* base, int num);
// Received cipher-suite bytes (2-byte TLS or 3-byte SSLv2 entries) as suites in the client's
// order and signalling values; errors become fatal alerts when fatal is set. 1 or 0, the out
// stacks untouched on failure.
[[nodiscard]] int tsrl_bytes_to_cipher_list(SSL_CONNECTION* sc, PACKET* cipher_suites,
                                            TESSREL_STACK** skp, TESSREL_STACK** scsvs_out,
                                            int sslv2format, int fatal);
// A server's copy of the client's cipher-suite bytes in the 2-byte form (fatal on error).
[[nodiscard]] int ssl_cache_cipherlist(SSL_CONNECTION* sc, PACKET* cipher_suites, int sslv2format);
