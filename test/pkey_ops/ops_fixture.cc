/*
 * Loads two toy operation providers into the base fixture's library context before a test and
 * unloads them after it. Keys and contexts made through the helpers are recorded, so tests use
 * them without freeing them. Teardown releases contexts, then keys, then providers, because the
 * check for live operation contexts counts calls into provider code.
 */
#include "ops_fixture.h"

#include <cstring>

namespace opstest {

void OpsTest::SetUp() {
  PkeyTest::SetUp();
  toyops::reset();
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "gamma", toyops::gamma_init), 1);
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "bare", toyops::bare_init), 1);
  ASSERT_NE(gamma_ = TSRL_PROVIDER_load(ctx_, "gamma"), nullptr);
  ASSERT_NE(bare_ = TSRL_PROVIDER_load(ctx_, "bare"), nullptr);
}

void OpsTest::TearDown() {
  for (EVP_PKEY_CTX* c : ctxs_) EVP_PKEY_CTX_free(c);
  for (EVP_PKEY* k : keys_) EVP_PKEY_free(k);
  // Every provider-side operation context that was made was freed again.
  EXPECT_EQ(toyops::g_ops.live_ctx.load(), 0);
  TSRL_PROVIDER_unload(bare_);
  TSRL_PROVIDER_unload(gamma_);
  PkeyTest::TearDown();
}

EVP_PKEY* OpsTest::key(uint8_t seed, const char* provider, const char* type) {
  EVP_PKEY* pk = import(type, provider, toy::make_key("g1", seed));
  if (pk != nullptr) keys_.push_back(pk);
  return pk;
}

EVP_PKEY_CTX* OpsTest::ctx_for(EVP_PKEY* pk, const char* propq) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, pk, propq);
  if (c != nullptr) ctxs_.push_back(c);
  return c;
}

Bytes toy_signature(const toy::Key& k, const Bytes& m, size_t tag) {
  const auto f = toyops::fold(m);
  Bytes s(16);
  for (int i = 0; i < 16; ++i) s[i] = f[i] ^ k.priv[i];
  // Only byte 0 carries the tag, so signatures with different tags still agree in the other 15
  // bytes.
  s[0] ^= static_cast<uint8_t>(tag);
  return s;
}

Bytes bytes_of(const char* s) { return Bytes(s, s + std::strlen(s)); }

}  // namespace opstest
