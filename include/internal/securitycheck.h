// Digest numbers from fetched digests, and the key-strength checks of the provider operations.
#pragma once

#include <cstddef>

#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/evp.h"
#include "tessrel/rsa.h"

struct TsrlDigestNid {
  int nid;
  const char* name;
};

// The NID of the first entry whose name the digest answers to, 0 for none or a null digest; the
// search over the standard digests (SHA-1, SHA-2, SHA-3); and the one RSA signatures use, which
// also knows MD5, MD5-SHA1, MD2, MD4, MDC2, RIPEMD160 and SM3.
int tsrl_digest_nid_from_table(const EVP_MD* md, const TsrlDigestNid* table, size_t n);
int tsrl_digest_standard_nid(const EVP_MD* md);
int tsrl_digest_rsa_sign_nid(const EVP_MD* md);

// 1 when allowed, else 0. The RSA operation classification gives 1 with *protect set (1 for the
// operations that protect data: signing, encryption, encapsulation) or 0 with an error.
[[nodiscard]] int tsrl_rsa_key_op_get_protect(const RSA* rsa, int operation, int* protect);
[[nodiscard]] int tsrl_rsa_key_size_allowed(const RSA* rsa, int protect);
[[nodiscard]] int tsrl_kdf_key_size_allowed(size_t keylen);
[[nodiscard]] int tsrl_mac_key_size_allowed(size_t keylen);
[[nodiscard]] int tsrl_ec_curve_allowed(const EC_GROUP* group);
[[nodiscard]] int tsrl_ec_strength_allowed(const EC_GROUP* group, int protect);
[[nodiscard]] int tsrl_dsa_key_allowed(const DSA* dsa, int sign);
[[nodiscard]] int tsrl_dh_key_allowed(const DH* dh);
