// One derivation through a provider KDF fetched by name, with its context released on every
// path: the shared step of the PBES1, PBKDF2, PKCS#12 and scrypt key generators.
#pragma once

#include <climits>
#include <cstddef>

#include "tessrel/asn1.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::pbe {

[[nodiscard]] inline int kdf_derive(TSRL_LIB_CTX* libctx, const char* name, const char* propq,
                                    unsigned char* out, size_t outlen, const TSRL_PARAM* params) {
  EVP_KDF* kdf = EVP_KDF_fetch(libctx, name, propq);
  if (kdf == nullptr) return 0;
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (kctx == nullptr) return 0;
  const int ok = EVP_KDF_derive(kctx, out, outlen, params) == 1;
  EVP_KDF_CTX_free(kctx);
  return ok;
}

// An iteration count read from an INTEGER: 0, negative and unreadable counts (the getter's -1
// for a value that does not fit) are refused, since none of them is a number of passes; so are
// counts above INT_MAX, whatever the width of long, because the KDFs take an int.
[[nodiscard]] inline bool iteration_count(const ASN1_INTEGER* count, int* out) {
  const long iter = ASN1_INTEGER_get(count);
  if (iter < 1 || iter > INT_MAX) return false;
  *out = static_cast<int>(iter);
  return true;
}

}  // namespace tsrl::pbe
