// The registry of application-defined TLS extensions that a certificate set carries: entries,
// registration, lookup, copies and release. Writing and parsing them is the handshake's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/ssl.h"

enum ENDPOINT { ENDPOINT_CLIENT = 0, ENDPOINT_SERVER = 1, ENDPOINT_BOTH = 2 };
using CUSTOM_EXT_ROLE = ENDPOINT;
inline constexpr ENDPOINT CUSTOM_EXT_ROLE_CLIENT = ENDPOINT_CLIENT;
inline constexpr ENDPOINT CUSTOM_EXT_ROLE_SERVER = ENDPOINT_SERVER;
inline constexpr ENDPOINT CUSTOM_EXT_ROLE_BOTH = ENDPOINT_BOTH;

// Per-connection state of an entry.
inline constexpr uint32_t kCustomExtReceived = 0x1;
inline constexpr uint32_t kCustomExtSent = 0x2;

// The extension contexts an older-style registration gets: TLS 1.2 and below only, ClientHello,
// TLS 1.2 ServerHello, ignored on resumption.
inline constexpr uint32_t kCustomExtLegacyContext = 0x1D0;

using custom_ext_add_cb_ex = SSL_custom_ext_add_cb_ex;
using custom_ext_free_cb_ex = SSL_custom_ext_free_cb_ex;
using custom_ext_parse_cb_ex = SSL_custom_ext_parse_cb_ex;

struct custom_ext_method {
  uint16_t ext_type;
  ENDPOINT role;
  uint32_t context;
  uint32_t ext_flags;
  custom_ext_add_cb_ex add_cb;
  custom_ext_free_cb_ex free_cb;
  void* add_arg;
  custom_ext_parse_cb_ex parse_cb;
  void* parse_arg;
};
using CUSTOM_EXT_ENTRY = custom_ext_method;

struct custom_ext_methods {
  custom_ext_method* meths;
  size_t meths_count;
};
using CUSTOM_EXT_REGISTRY = custom_ext_methods;

// Registers an entry in the registry (none: the context's certificate set's); 0 when refused.
[[nodiscard]] int custom_ext_register(SSL_CTX* ctx, custom_ext_methods* exts, ENDPOINT role,
                                      unsigned ext_type, unsigned context,
                                      custom_ext_add_cb_ex add_cb, custom_ext_free_cb_ex free_cb,
                                      void* add_arg, custom_ext_parse_cb_ex parse_cb,
                                      void* parse_arg);
[[nodiscard]] int custom_ext_register_legacy(SSL_CTX* ctx, ENDPOINT role, unsigned ext_type,
                                             unsigned context, custom_ext_add_cb add_cb,
                                             custom_ext_free_cb free_cb, void* add_arg,
                                             custom_ext_parse_cb parse_cb, void* parse_arg);
// The first entry of that type whose role matches (any role when asked for both, else the same
// role or both); its index goes to idx when given.
custom_ext_method* custom_ext_find(const custom_ext_methods* exts, ENDPOINT role, unsigned ext_type,
                                   size_t* idx);
void custom_ext_init(custom_ext_methods* meths);
[[nodiscard]] int custom_exts_copy(custom_ext_methods* dst, const custom_ext_methods* src);
int custom_exts_copy_flags(custom_ext_methods* dst, const custom_ext_methods* src);
void custom_exts_free(custom_ext_methods* exts);
