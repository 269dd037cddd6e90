/*
 * Sets up two toy providers in a fresh library context for each test and turns plain toy keys into
 * EVP keys inside them. SetUp resets the global record shared with the toy providers before they
 * load. Methods fetched through keymgmt() are held until TearDown, which releases them before
 * unloading the providers.
 */
#include "pkey_fixture.h"

#include <cstring>

namespace pkeytest {

void PkeyTest::SetUp() {
  LibCtxTest::SetUp();
  toy::g_rec.exports = toy::g_rec.imports = toy::g_rec.matches = toy::g_rec.validates = 0;
  toy::g_rec.last_checktype = -1;
  toy::g_rec.progress_reports = 1;
  toy::g_rec.mandatory_digest = toy::g_rec.default_digest = nullptr;
  toy::g_rec.fail_gen_init = false;
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "alpha", toy::alpha_init), 1);
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "beta", toy::beta_init), 1);
  ASSERT_NE(alpha_ = TSRL_PROVIDER_load(ctx_, "alpha"), nullptr);
  ASSERT_NE(beta_ = TSRL_PROVIDER_load(ctx_, "beta"), nullptr);
}

void PkeyTest::TearDown() {
  // These references go first, while the providers behind them are still loaded.
  for (int i = 0; i < nheld_; ++i) EVP_KEYMGMT_free(held_[i]);
  TSRL_PROVIDER_unload(beta_);
  TSRL_PROVIDER_unload(alpha_);
  LibCtxTest::TearDown();
}

EVP_KEYMGMT* PkeyTest::keymgmt(const char* name, const char* provider) {
  const std::string props = std::string("provider=") + provider;
  EVP_KEYMGMT* km = EVP_KEYMGMT_fetch(ctx_, name, props.c_str());
  // Past 16 entries the method is still returned, but the fixture no longer frees it.
  if (km != nullptr && nheld_ < 16) held_[nheld_++] = km;
  return km;
}

EVP_PKEY* PkeyTest::import(const char* name, const char* provider, const toy::Key& k,
                           int selection) {
  const std::string props = std::string("provider=") + provider;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, name, props.c_str());
  if (pctx == nullptr) return nullptr;
  // The parameters need writable buffers, so the const key is copied.
  std::string group = k.group;
  uint8_t pub[16], priv[16];
  std::memcpy(pub, k.pub, 16);
  std::memcpy(priv, k.priv, 16);
  TSRL_PARAM params[4];
  int n = 0;
  // Length 0 makes the constructor measure the string. With all three parts and the end marker,
  // the four slots are full.
  if (!group.empty()) params[n++] = TSRL_PARAM_construct_utf8_string("group", group.data(), 0);
  if (k.has_pub) params[n++] = TSRL_PARAM_construct_octet_string("pub", pub, 16);
  if (k.has_priv) params[n++] = TSRL_PARAM_construct_octet_string("priv", priv, 16);
  params[n] = TSRL_PARAM_construct_end();
  EVP_PKEY* pk = nullptr;
  if (EVP_PKEY_fromdata_init(pctx) != 1 || EVP_PKEY_fromdata(pctx, &pk, selection, params) != 1)
    pk = nullptr;
  EVP_PKEY_CTX_free(pctx);
  return pk;
}

}  // namespace pkeytest
