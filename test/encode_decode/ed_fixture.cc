#include "ed_fixture.h"

#include <cstring>

#include "tessrel/params.h"

namespace edtest {

void EdTest::SetUp() {
  LibCtxTest::SetUp();
  toyed::g_rec.reset();
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "toy", toyed::toy_init), 1);
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "toy2", toyed::toy2_init), 1);
  ASSERT_NE(toy_ = TSRL_PROVIDER_load(ctx_, "toy"), nullptr);
  ASSERT_NE(toy2_ = TSRL_PROVIDER_load(ctx_, "toy2"), nullptr);
}

void EdTest::TearDown() {
  TSRL_PROVIDER_unload(toy2_);
  TSRL_PROVIDER_unload(toy_);
  LibCtxTest::TearDown();
}

EVP_PKEY* EdTest::import(const toyed::Key& k, int selection) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, "TOY", "provider=toy");
  if (pctx == nullptr) return nullptr;
  uint8_t pub[8], priv[8];
  std::memcpy(pub, k.pub, 8);
  std::memcpy(priv, k.priv, 8);
  TSRL_PARAM params[3];
  int n = 0;
  if (k.has_pub) params[n++] = TSRL_PARAM_construct_octet_string("pub", pub, 8);
  if (k.has_priv) params[n++] = TSRL_PARAM_construct_octet_string("priv", priv, 8);
  params[n] = TSRL_PARAM_construct_end();
  EVP_PKEY* pk = nullptr;
  if (EVP_PKEY_fromdata_init(pctx) != 1 || EVP_PKEY_fromdata(pctx, &pk, selection, params) != 1)
    pk = nullptr;
  EVP_PKEY_CTX_free(pctx);
  return pk;
}

std::string EdTest::last_error_data() {
  const char* data = nullptr;
  int flags = 0;
  if (ERR_peek_last_error_data(&data, &flags) == 0 || data == nullptr) return "";
  return data;
}

int EdTest::drain_errors() {
  int count = 0;
  while (ERR_get_error() != 0) ++count;
  return count;
}

}  // namespace edtest
