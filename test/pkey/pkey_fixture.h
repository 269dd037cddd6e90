// A library context with the two toy providers loaded, and helpers to make keys in them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "internal/evp_pkey.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"
#include "toy_keymgmt.h"

namespace pkeytest {

class PkeyTest : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A key management of a provider ("alpha" or "beta"); the fixture keeps the reference.
  EVP_KEYMGMT* keymgmt(const char* name, const char* provider);
  // A key imported from a toy key through a context of that key management's type.
  EVP_PKEY* import(const char* name, const char* provider, const toy::Key& k,
                   int selection = EVP_PKEY_KEYPAIR);
  static toy::Key* data(EVP_PKEY* pk) { return static_cast<toy::Key*>(pk->keydata); }
  static int cache_size(const EVP_PKEY* pk) {
    return pk->op_cache != nullptr ? TESSREL_sk_num(pk->op_cache) : 0;
  }
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

  TSRL_PROVIDER* alpha_ = nullptr;
  TSRL_PROVIDER* beta_ = nullptr;

 private:
  EVP_KEYMGMT* held_[16] = {};
  int nheld_ = 0;
};

}  // namespace pkeytest
