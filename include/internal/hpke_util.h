// The HPKE suite tables (RFC 9180 section 7) with their lookups, and the labelled extract and
// expand steps (section 4) over HKDF that the HPKE key schedule and the DHKEM providers share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/evp.h"
#include "tessrel/hpke.h"

struct TSRL_HPKE_KEM_INFO {
  uint16_t kem_id;
  const char* keytype;
  const char* groupname;  // null for X25519 and X448
  const char* mdname;
  uint32_t Nsecret;
  uint32_t Nenc;
  uint32_t Npk;
  uint32_t Nsk;
  uint8_t bitmask;  // for the first byte of a NIST-curve candidate private key
};

struct TSRL_HPKE_KDF_INFO {
  uint16_t kdf_id;
  const char* mdname;
  uint32_t Nh;
};

struct TSRL_HPKE_AEAD_INFO {
  uint16_t aead_id;
  const char* cipher_name;  // null for the export-only row
  uint32_t taglen;
  uint32_t Nk;
  uint32_t Nn;
};

// The fixed label that starts every labelled input.
inline constexpr char kTsrlHpkeVersion[] = "HPKE-v1";

// Rows by identifier or curve (key type for the Montgomery curves); null with the error raised.
const TSRL_HPKE_KEM_INFO* tsrl_HPKE_KEM_INFO_find_id(uint16_t kemid);
const TSRL_HPKE_KEM_INFO* tsrl_HPKE_KEM_INFO_find_curve(const char* curve);
const TSRL_HPKE_KDF_INFO* tsrl_HPKE_KDF_INFO_find_id(uint16_t kdfid);
const TSRL_HPKE_AEAD_INFO* tsrl_HPKE_AEAD_INFO_find_id(uint16_t aeadid);
// A row chosen uniformly (never the export-only AEAD); null when the random source fails.
const TSRL_HPKE_KEM_INFO* tsrl_HPKE_KEM_INFO_find_random(TSRL_LIB_CTX* libctx);
const TSRL_HPKE_KDF_INFO* tsrl_HPKE_KDF_INFO_find_random(TSRL_LIB_CTX* libctx);
const TSRL_HPKE_AEAD_INFO* tsrl_HPKE_AEAD_INFO_find_random(TSRL_LIB_CTX* libctx);

[[nodiscard]] int tsrl_hpke_str2suite(const char* str, TSRL_HPKE_SUITE* suite);
// The encapsulated-key and ciphertext lengths of a suite for a plaintext length: 1/0.
[[nodiscard]] int hpke_expansion(TSRL_HPKE_SUITE suite, size_t* enclen, size_t clearlen,
                                 size_t* cipherlen);

// A context of the named KDF, with "digest" (and "properties") set when mdname is given.
[[nodiscard]] EVP_KDF_CTX* tsrl_kdf_ctx_create(const char* kdfname, const char* mdname,
                                               TSRL_LIB_CTX* libctx, const char* propq);

[[nodiscard]] int tsrl_hpke_kdf_extract(EVP_KDF_CTX* kctx, unsigned char* prk, size_t prklen,
                                        const unsigned char* salt, size_t saltlen,
                                        const unsigned char* ikm, size_t ikmlen);
[[nodiscard]] int tsrl_hpke_kdf_expand(EVP_KDF_CTX* kctx, unsigned char* okm, size_t okmlen,
                                       const unsigned char* prk, size_t prklen,
                                       const unsigned char* info, size_t infolen);
// LabeledExtract(salt, label, ikm) and LabeledExpand(prk, label, info, L) of RFC 9180 section 4,
// with "HPKE-v1" || protocol_label || suite_id in front of the label.
[[nodiscard]] int tsrl_hpke_labeled_extract(EVP_KDF_CTX* kctx, unsigned char* prk, size_t prklen,
                                            const unsigned char* salt, size_t saltlen,
                                            const char* protocol_label,
                                            const unsigned char* suiteid, size_t suiteidlen,
                                            const char* label, const unsigned char* ikm,
                                            size_t ikmlen);
[[nodiscard]] int tsrl_hpke_labeled_expand(EVP_KDF_CTX* kctx, unsigned char* okm, size_t okmlen,
                                           const unsigned char* prk, size_t prklen,
                                           const char* protocol_label, const unsigned char* suiteid,
                                           size_t suiteidlen, const char* label,
                                           const unsigned char* info, size_t infolen);

// The public key of the suite's KEM from its encoding (an uncompressed point on the NIST curves,
// the raw bytes on X25519 and X448); null with "internal error" raised.
[[nodiscard]] EVP_PKEY* tsrl_hpke_pubkey_from_bytes(TSRL_LIB_CTX* libctx, const char* propq,
                                                    const TSRL_HPKE_KEM_INFO* kem,
                                                    const unsigned char* buf, size_t buflen);
// The key's "encoded-pub-key" into buf of *buflen bytes; *buflen becomes the length. 1/0.
[[nodiscard]] int tsrl_hpke_encoded_pubkey(const EVP_PKEY* pkey, unsigned char* buf,
                                           size_t* buflen);
