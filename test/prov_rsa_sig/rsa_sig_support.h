// Shared helpers of the RSA signature suites: keys as public-key objects from their components,
// the Wycheproof files and digest names, and the provider operations run through the EVP calls.
#pragma once

#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/json.h"
#include "tessrel/evp.h"

namespace tsrl::test::rsasig {

// PSS restrictions of an RSA-PSS key.
struct Restriction {
  const char* digest;
  const char* mgf1;
  int saltlen;
};

// A key of type "RSA" or "RSA-PSS" from big-endian components; d empty gives a public key.
EVP_PKEY* rsa_pkey(TSRL_LIB_CTX* libctx, const char* type, const Bytes& n, const Bytes& e,
                   const Bytes& d, const Restriction* r = nullptr);

// The Wycheproof files whose names start with the prefix and end in "_test.json", sorted.
std::vector<std::string> wycheproof_files(const std::string& prefix);

// A Wycheproof digest name ("SHA-256", "SHA-512/224", "SHA3-256") as a fetch name, or null.
const char* fetch_name(const std::string& wycheproof_name);

// The newest error entry's reason, 0 when the queue is empty.
int last_reason();

// The signature the EVP digest-sign calls give (empty on failure), and whether the digest-verify
// calls accept one; params go to the key context after init.
Bytes digest_sign(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const char* md, const Bytes& msg,
                  const TSRL_PARAM* params = nullptr);
bool digest_verify(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const char* md, const Bytes& msg,
                   const Bytes& sig, const TSRL_PARAM* params = nullptr);

}  // namespace tsrl::test::rsasig
