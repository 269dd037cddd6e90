// A provider that brings TLS a key-encapsulation group of its own, announced through its
// "TLS-GROUP" capability: "x25519kem", group id 0xFE30, TLS 1.3 only. Its key type and KEM
// "X25519KEM" are DHKEM(X25519, HKDF-SHA256) of RFC 9180 section 4.1, computed over the X25519
// and HKDF of the default provider of the library context it is loaded into (which must have
// the default provider loaded). Keys take and give "encoded-pub-key" (the raw 32 bytes), and
// import "priv" or "pub" (raw 32 bytes) for known-answer tests.
//
// It also brings a signature scheme through its "TLS-SIGALG" capability: "ed25519_caps", code
// point 0xFE31, TLS 1.3 only, whose key type and signature "ED25519-CAPS" (with an OID of its
// own) are Ed25519 of RFC 8032 over the default provider's Ed25519, with the SubjectPublicKeyInfo
// encoder and decoder a raw public key needs. Keys import "priv" or "pub" (raw 32 bytes).
//
// Everything carries "provider=tlscaps".
#pragma once

#include <cstdint>

#include "tessrel/core.h"
#include "tessrel/provider.h"

namespace tsrl::test {

inline constexpr char kCapsProviderName[] = "tlscaps";
inline constexpr char kCapsKemGroup[] = "x25519kem";
inline constexpr char kCapsKemKeyType[] = "X25519KEM";
inline constexpr uint16_t kCapsKemGroupId = 0xFE30;
inline constexpr char kCapsSigalgName[] = "ed25519_caps";
inline constexpr char kCapsSigKeyType[] = "ED25519-CAPS";
inline constexpr char kCapsSigOid[] = "2.25.329800735698586629295641978511506172918";
inline constexpr uint16_t kCapsSigalgCode = 0xFE31;

// While set, every signature the provider makes has one bit flipped.
void corrupt_capability_signatures(bool on);

// Adds "tlscaps" to the library context and loads it (null when that fails).
TSRL_PROVIDER* load_capability_provider(TSRL_LIB_CTX* libctx);

}  // namespace tsrl::test
