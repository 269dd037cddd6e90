// What the HPKE test suites share: the RFC 9180 vector file, and keys made from a vector's
// input keying material through the key generation with "dhkem-ikm".
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/bytes.h"
#include "support/json.h"
#include "support/vectors.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::test::hpke {

// The key type and curve of each KEM id of the vectors.
struct KemName {
  long kem_id;
  const char* keytype;
  const char* group;  // null for X25519 and X448
};
inline constexpr KemName kKemNames[] = {
    {0x10, "EC", "P-256"},     {0x11, "EC", "P-384"},   {0x12, "EC", "P-521"},
    {0x20, "X25519", nullptr}, {0x21, "X448", nullptr},
};

inline const KemName* kem_name(long id) {
  for (const KemName& k : kKemNames)
    if (k.kem_id == id) return &k;
  return nullptr;
}

// The key pair that RFC 9180 DeriveKeyPair gives for ikm; null on failure.
inline EVP_PKEY* derived_key(TSRL_LIB_CTX* libctx, const KemName& kem, const Bytes& ikm) {
  EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(libctx, kem.keytype, nullptr);
  if (g == nullptr) return nullptr;
  EVP_PKEY* key = nullptr;
  TSRL_PARAM params[3];
  TSRL_PARAM* p = params;
  if (kem.group != nullptr)
    *p++ = TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(kem.group), 0);
  *p++ = TSRL_PARAM_construct_octet_string("dhkem-ikm", const_cast<unsigned char*>(ikm.data()),
                                           ikm.size());
  *p = TSRL_PARAM_construct_end();
  if (EVP_PKEY_keygen_init(g) != 1 || EVP_PKEY_CTX_set_params(g, params) != 1 ||
      EVP_PKEY_generate(g, &key) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(g);
  return key;
}

// The vector file, or nothing (the caller skips).
inline std::optional<json::Value> load_vectors(std::string* why) {
  const std::string dir = vectors_dir();
  if (dir.empty()) {
    *why = "no vector directory (set TESSREL_TEST_VECTORS)";
    return std::nullopt;
  }
  return json::parse_file(dir + "/hpke/test-vectors.json", why);
}

}  // namespace tsrl::test::hpke
