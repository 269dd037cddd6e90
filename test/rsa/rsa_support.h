// Shared helpers of the RSA suites: owned keys and numbers, keys from components and DER, the
// digests the vectors name, and a reproducible draw source for key generation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/bn.h"
#include "internal/rsa.h"
#include "support/hex.h"
#include "support/opener_fixture.h"

namespace tsrl::test::rsa {

struct RsaFree {
  void operator()(RSA* r) const { RSA_free(r); }
};
using RsaPtr = std::unique_ptr<RSA, RsaFree>;
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

BIGNUM* bn(const Bytes& b);
BnPtr bn_hex(const char* hex);
Bytes bytes_of(const BIGNUM* b);

// A two-prime key from its components (CRT values optional: empty skips them).
RsaPtr key_from_components(const Bytes& n, const Bytes& e, const Bytes& d, const Bytes& p,
                           const Bytes& q, const Bytes& dp, const Bytes& dq, const Bytes& qi);
RsaPtr public_key(const Bytes& n, const Bytes& e);
// The RSAPrivateKey inside a PKCS#8 PrivateKeyInfo (empty when the layout is not one).
Bytes pkcs8_private_key(const Bytes& pkcs8);
RsaPtr private_key_der(const Bytes& der);

// Digest names as the vector files write them ("SHA-256", "SHA-512/224", "SHA3-256") mapped
// to the fetch name and the NID; nullptr / 0 when unknown.
const char* fetch_name(const std::string& vector_name);
int digest_nid(const std::string& vector_name);

// A fetched digest, freed with the object.
class Md {
 public:
  explicit Md(const char* name)
      : md_(name != nullptr ? EVP_MD_fetch(nullptr, name, nullptr) : nullptr) {}
  ~Md() { EVP_MD_free(md_); }
  Md(const Md&) = delete;
  Md& operator=(const Md&) = delete;
  const EVP_MD* get() const { return md_; }
  explicit operator bool() const { return md_ != nullptr; }
  Bytes digest(const Bytes& msg) const;

 private:
  EVP_MD* md_;
};

// Installs a splitmix64 draw source seeded with the given value for the scope, so that key
// generation is reproducible.
class SeededDraws {
 public:
  explicit SeededDraws(uint64_t seed);
  ~SeededDraws();
  SeededDraws(const SeededDraws&) = delete;
  SeededDraws& operator=(const SeededDraws&) = delete;

 private:
  tsrl_bn_rand_source_fn prev_;
};

// A fresh key of the given size and prime count with e = 65537, from seeded draws.
RsaPtr generated_key(int bits, int primes, uint64_t seed, unsigned long e = 65537);

// The error queue's newest reason for the RSA library (0 when the newest entry is another
// library's or the queue is empty).
int last_rsa_reason();

}  // namespace tsrl::test::rsa
