// The command context of the configuration commands: its target (a context or a connection),
// the name forms it takes, and what it collects until it is finished.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssl/ssl_cert.h"
#include "tessrel/ssl.h"

struct ssl_conf_ctx_st {
  unsigned int flags;
  char* prefix;
  size_t prefixlen;
  SSL_CTX* ctx;
  SSL* ssl;
  // The target's option word, certificate-set flags, verify mode and version bounds.
  uint64_t* poptions;
  char* cert_filename[kSslPkeyNum];
  uint32_t* pcert_flags;
  uint32_t* pvfy_flags;
  int* min_version;
  int* max_version;
  // The name table the list parser is working with.
  const struct ssl_flag_tbl* tbl;
  size_t ntbl;
  TESSREL_STACK* canames;  // of X509_NAME
};

// Applies a configuration section of the "ssl_conf" module to a connection or a context; system
// is the system-default application of the context constructor.
[[nodiscard]] int ssl_do_config(SSL* s, SSL_CTX* ctx, const char* name, int system);
[[nodiscard]] int ssl_ctx_system_config(SSL_CTX* ctx);
