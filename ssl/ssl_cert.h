// The certificate store of a context or connection: so far the settings a cipher string can
// change, its Suite B mode and security level. Its certificate slots come with certificates.
#pragma once

#include <cstdint>

// Suite B modes of the store's flags.
inline constexpr uint32_t kCertFlagSuiteB128LosOnly = 0x10000;
inline constexpr uint32_t kCertFlagSuiteB192Los = 0x20000;
inline constexpr uint32_t kCertFlagSuiteB128Los = 0x30000;

struct cert_st {
  uint32_t cert_flags;
  int sec_level;
};
