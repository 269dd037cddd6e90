// The MAC implementations of the built-in providers: their dispatch tables.
#pragma once

#include "tessrel/core.h"

#define TSRL_PROV_MACS(X) \
  X(hmac) X(cmac) X(gmac) X(kmac128) X(kmac256) X(poly1305) X(siphash) X(blake2bmac) X(blake2smac)

#define TSRL_DECLARE_MAC_TABLE(name) extern const TSRL_DISPATCH tsrl_##name##_functions[];
TSRL_PROV_MACS(TSRL_DECLARE_MAC_TABLE)
#undef TSRL_DECLARE_MAC_TABLE

// Descriptor list entries of the MAC implementations.
#define TSRL_MAC_SIZE_PARAM(key) \
  { key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED }
#define TSRL_MAC_UINT_PARAM(key) \
  { key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED }
#define TSRL_MAC_OCTET_PARAM(key) \
  { key, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define TSRL_MAC_END_PARAM \
  { nullptr, 0, nullptr, 0, 0 }
#define TSRL_MAC_FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
