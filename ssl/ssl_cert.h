// The certificate store of a context or connection: so far the settings a cipher string can
// change, its Suite B mode and security level. Its certificate slots come with certificates.
#pragma once

#include <cstddef>
#include <cstdint>

// Suite B modes of the store's flags.
inline constexpr uint32_t kCertFlagSuiteB128LosOnly = 0x10000;
inline constexpr uint32_t kCertFlagSuiteB192Los = 0x20000;
inline constexpr uint32_t kCertFlagSuiteB128Los = 0x30000;

struct cert_st {
  uint32_t cert_flags;
  int sec_level;
};

// A new store for n certificate slots (none below the 9 built-in ones): security level 2, no
// Suite B mode. Its slots come with certificates; a copy and a free are all it needs so far.
[[nodiscard]] cert_st* ssl_cert_new(size_t n);
[[nodiscard]] cert_st* ssl_cert_dup(const cert_st* c);
void ssl_cert_free(cert_st* c);
