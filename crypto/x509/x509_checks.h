// The checks that trust settings, chain building and chain verification ask of a certificate:
// its cached extension flags, the CA and issuer tests, purposes, and the address helpers of the
// parameters. Verification reaches the extension code only through this header.
#pragma once

#include <cstdint>

#include "tessrel/x509.h"

// Flags of the extension cache (x->ex_flags).
inline constexpr uint32_t kExflagBcons = 0x1;
inline constexpr uint32_t kExflagKusage = 0x2;
inline constexpr uint32_t kExflagXkusage = 0x4;
inline constexpr uint32_t kExflagNscert = 0x8;
inline constexpr uint32_t kExflagCa = 0x10;
inline constexpr uint32_t kExflagSi = 0x20;
inline constexpr uint32_t kExflagV1 = 0x40;
inline constexpr uint32_t kExflagInvalid = 0x80;
inline constexpr uint32_t kExflagCritical = 0x200;
inline constexpr uint32_t kExflagProxy = 0x400;
inline constexpr uint32_t kExflagInvalidPolicy = 0x800;
inline constexpr uint32_t kExflagFreshest = 0x1000;
inline constexpr uint32_t kExflagSs = 0x2000;
inline constexpr uint32_t kExflagBconsCritical = 0x10000;
inline constexpr uint32_t kExflagAkidCritical = 0x20000;
inline constexpr uint32_t kExflagSkidCritical = 0x40000;
inline constexpr uint32_t kExflagSanCritical = 0x80000;

// Key-usage bits of x->ex_kusage.
inline constexpr uint32_t kKuDigitalSignature = 0x80;
inline constexpr uint32_t kKuKeyCertSign = 0x04;
inline constexpr uint32_t kKuCrlSign = 0x02;

// Fills the certificate's extension cache once (under its lock); 1, or 0 when it cannot be
// filled or the certificate is marked invalid.
[[nodiscard]] int tsrl_x509v3_cache_extensions(X509* x);
// Frees what the cache holds; run by the certificate's free and by a re-fill after a change.
void tsrl_x509v3_cache_free(X509* x);
// The CA test on a filled cache: 0 when x is no CA, else 1 (basic constraints), 3 (a version 1
// self-signed root), 4 (key usage with certificate signing) or 5 (a Netscape CA type).
[[nodiscard]] int tsrl_x509_check_ca(const X509* x);
// 0 when issuer is likely the issuer of subject (names, key identifiers, key type), else a
// verification code.
[[nodiscard]] int tsrl_x509_likely_issued(X509* issuer, X509* subject);
// 0, or the verification code saying why issuer's key usage forbids signing subject.
[[nodiscard]] int tsrl_x509_signing_allowed(const X509* issuer, const X509* subject);

// The trust id that goes with a purpose id (-1 when the purpose is unknown).
[[nodiscard]] int tsrl_x509_purpose_trust(int id);

// An IPv4 or IPv6 address text to its 4 or 16 bytes in out (0: not an address); the text form
// of 4 or 16 bytes (a new allocation, null on failure).
[[nodiscard]] int tsrl_a2i_ipadd(unsigned char* out, const char* text);
[[nodiscard]] char* tsrl_ipaddr_to_asc(const unsigned char* ip, int len);
