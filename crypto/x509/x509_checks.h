// The checks that trust settings, chain building and chain verification ask of a certificate:
// its cached extension flags, the CA and issuer tests, purposes, and the address helpers of the
// parameters. Verification reaches the extension code only through this header.
//
// What is here so far is the part of the extension cache that plain chains need (basic
// constraints, key usage, key identifiers, alternative names, name constraints, self-issued and
// self-signed marks, unhandled critical extensions) and the purpose ids with their trust. Chain
// verification refuses, with a reason, every chain whose verdict would depend on a check that is
// not here: purposes and proxy certificates.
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

// The cached key identifiers of a certificate's authority key identifier extension.
struct AUTHORITY_KEYID_st {
  ASN1_OCTET_STRING* keyid;  // null when absent
  X509_NAME* dirname;        // the first directory name of authorityCertIssuer; null when none
  int has_issuer;            // authorityCertIssuer present
  ASN1_INTEGER* serial;      // null when absent
};

// An authority key identifier read from its extension (null when it cannot be read), its free,
// and the test that issuer fits it: 0 or the verification code of the mismatch. Shared by the
// certificate cache and the revocation lists.
[[nodiscard]] AUTHORITY_KEYID_st* tsrl_x509_akid_decode(const X509_EXTENSION* ext);
void tsrl_x509_akid_free(AUTHORITY_KEYID_st* akid);
[[nodiscard]] int tsrl_x509_check_akid(const X509* issuer, const AUTHORITY_KEYID_st* akid);

// Fills the certificate's extension cache once (under its lock); 1, or 0 when it cannot be
// filled or the certificate is marked invalid.
[[nodiscard]] int tsrl_x509v3_cache_extensions(X509* x);
// Frees what the cache holds; run by the certificate's free and by a re-fill after a change.
void tsrl_x509v3_cache_free(X509* x);
// 0 when issuer is likely the issuer of subject (names, key identifiers, key type), else a
// verification code.
[[nodiscard]] int tsrl_x509_likely_issued(X509* issuer, X509* subject);
// 0, or the verification code saying why issuer's key usage forbids signing subject.
[[nodiscard]] int tsrl_x509_signing_allowed(const X509* issuer, const X509* subject);

// Purpose ids: 1 and stores id when it is a known purpose, else "invalid purpose" and 0; the
// trust id that goes with a purpose (-1 when unknown).
[[nodiscard]] int tsrl_x509_purpose_set(int* p, int id);
[[nodiscard]] int tsrl_x509_purpose_trust(int id);

// An IPv4 or IPv6 address text to its 4 or 16 bytes in out (0: not an address); the text form
// of 4 or 16 bytes (a new allocation, null on failure).
[[nodiscard]] int tsrl_a2i_ipadd(unsigned char* out, const char* text);
[[nodiscard]] char* tsrl_ipaddr_to_asc(const unsigned char* ip, int len);
