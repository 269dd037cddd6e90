// A library context with the toy providers loaded, and helpers to make toy keys in it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "internal/encode_decode.h"
#include "internal/evp_pkey.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/provider.h"
#include "toy_provider.h"

namespace edtest {

class EdTest : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A key of the toy key management, imported from k.
  EVP_PKEY* import(const toyed::Key& k, int selection = EVP_PKEY_KEYPAIR);
  static toyed::Key* data(EVP_PKEY* pk) { return static_cast<toyed::Key*>(pk->keydata); }
  static unsigned long last_error() { return ERR_peek_last_error(); }
  static std::string last_error_data();
  // Empties the error queue; the number of entries it held.
  static int drain_errors();
  static std::string bytes(const unsigned char* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
  }

  TSRL_PROVIDER* toy_ = nullptr;
  TSRL_PROVIDER* toy2_ = nullptr;
};

}  // namespace edtest
