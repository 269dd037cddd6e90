// A provider that brings TLS a key-encapsulation group of its own, announced through its
// "TLS-GROUP" capability: "x25519kem", group id 0xFE30, TLS 1.3 only. Its key type and KEM
// "X25519KEM" are DHKEM(X25519, HKDF-SHA256) of RFC 9180 section 4.1, computed over the X25519
// and HKDF of the default provider of the library context it is loaded into (which must have
// the default provider loaded). Keys take and give "encoded-pub-key" (the raw 32 bytes), and
// import "priv" or "pub" (raw 32 bytes) for known-answer tests. Everything carries
// "provider=tlscaps".
#pragma once

#include <cstdint>

#include "tessrel/core.h"
#include "tessrel/provider.h"

namespace tsrl::test {

inline constexpr char kCapsProviderName[] = "tlscaps";
inline constexpr char kCapsKemGroup[] = "x25519kem";
inline constexpr char kCapsKemKeyType[] = "X25519KEM";
inline constexpr uint16_t kCapsKemGroupId = 0xFE30;

// Adds "tlscaps" to the library context and loads it (null when that fails).
TSRL_PROVIDER* load_capability_provider(TSRL_LIB_CTX* libctx);

}  // namespace tsrl::test
