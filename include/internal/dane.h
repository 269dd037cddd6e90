// The DANE state that the TLS core attaches to a verification context: the peer's TLSA records
// (RFC 6698, RFC 7671) with the digests of their matching types, and the match that
// verification records in it. The TLS core builds and orders the records; verification only
// reads them and writes the match fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/evp.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"

// Usages, selectors and the full-value matching type of a TLSA record.
inline constexpr uint8_t kDaneUsagePkixTa = 0;
inline constexpr uint8_t kDaneUsagePkixEe = 1;
inline constexpr uint8_t kDaneUsageDaneTa = 2;
inline constexpr uint8_t kDaneUsageDaneEe = 3;
inline constexpr uint8_t kDaneSelectorCert = 0;
inline constexpr uint8_t kDaneSelectorSpki = 1;
inline constexpr uint8_t kDaneMatchFull = 0;
// Usage masks (bit 1 << usage) and the flag that skips name checks after a DANE-EE match.
inline constexpr uint32_t kDaneMaskPkix = 0x3;
inline constexpr uint32_t kDaneMaskDane = 0xc;
inline constexpr uint32_t kDaneMaskTa = 0x5;
inline constexpr uint32_t kDaneMaskEe = 0xa;
inline constexpr unsigned long kDaneFlagNoDaneEeNamechecks = 0x1;

struct danetls_record {
  uint8_t usage;
  uint8_t selector;
  uint8_t mtype;
  unsigned char* data;
  size_t dlen;
  EVP_PKEY* spki;  // for usage 2, selector 1, matching type 0
};

struct dane_ctx_st {
  const EVP_MD** mdevp;  // by matching type; null for the full value
  uint8_t* mdord;        // preference ordinal by matching type
  uint8_t mdmax;         // the highest matching type of the tables
  unsigned long flags;
};

struct ssl_dane_st {
  dane_ctx_st* dctx;
  TESSREL_STACK* trecs;  // of danetls_record, in the order they are tried
  TESSREL_STACK* certs;  // of X509: extra certificates offered with the records; may be null
  danetls_record* mtlsa;
  X509* mcert;  // holds a reference
  uint32_t umask;
  int mdpth;
  int pdpth;
  unsigned long flags;
};

// DANE is in use: the state is present and holds at least one record.
inline bool tsrl_dane_enabled(const SSL_DANE* dane) {
  return dane != nullptr && TESSREL_sk_num(dane->trecs) > 0;
}
