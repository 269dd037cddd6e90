// One external PSK (RFC 8446 section 4.2.11) for the TLS suites: its identity, its 32-byte key
// (as for a SHA-256 suite) and the client and server PSK callbacks that give and know it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/ssl.h"

namespace tsrl::test {

inline constexpr char kExternalPskIdentity[] = "client-one";
inline constexpr unsigned char kExternalPskKey[32] = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
    0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

// The client's callback: the identity (with its terminator) and the key.
unsigned external_psk_client(SSL*, const char* hint, char* identity, unsigned max_identity,
                             unsigned char* psk, unsigned max_psk);
// The server's callback: the key for the identity, none for another.
unsigned external_psk_server(SSL*, const char* identity, unsigned char* psk, unsigned max_psk);

// The same PSK as a TLS 1.3 session (TLS_AES_128_GCM_SHA256) that allows this much early data.
inline constexpr uint32_t kExternalPskMaxEarlyData = 1024;
// The client's use-session callback: the identity and the session, whatever the digest asked.
int external_psk_use_session(SSL*, const EVP_MD* md, const unsigned char** id, size_t* idlen,
                             SSL_SESSION** sess);
// The server's find-session callback: the session for the identity, none for another.
int external_psk_find_session(SSL*, const unsigned char* id, size_t idlen, SSL_SESSION** sess);

}  // namespace tsrl::test
