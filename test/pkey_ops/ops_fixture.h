// The toy key managements of test/pkey plus the operation providers "gamma" and "bare".
#pragma once

#include <string>
#include <vector>

#include "pkey_fixture.h"
#include "toy_ops.h"

namespace opstest {

using Bytes = std::vector<uint8_t>;

class OpsTest : public pkeytest::PkeyTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A key pair of group g1 in a provider's toy EC key management (the fixture frees it).
  EVP_PKEY* key(uint8_t seed, const char* provider = "gamma", const char* type = "EC");
  // A context for the key with a property query; the fixture frees it.
  EVP_PKEY_CTX* ctx_for(EVP_PKEY* pk, const char* propq = nullptr);
  static const toy::Key& toy_of(EVP_PKEY* pk) { return *data(pk); }
  static bool queue_empty() { return ERR_peek_error() == 0; }

  TSRL_PROVIDER* gamma_ = nullptr;
  TSRL_PROVIDER* bare_ = nullptr;

 private:
  std::vector<EVP_PKEY*> keys_;
  std::vector<EVP_PKEY_CTX*> ctxs_;
};

// The toy signature of a message by a key, with byte 0 XOR tag.
Bytes toy_signature(const toy::Key& k, const Bytes& m, size_t tag = 0);
Bytes bytes_of(const char* s);

}  // namespace opstest
