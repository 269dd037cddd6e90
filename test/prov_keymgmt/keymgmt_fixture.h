// A library context with the default provider, and helpers to make, generate and read keys
// through EVP_PKEY and EVP_PKEY_CTX.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "internal/evp_pkey.h"
#include "support/opener_fixture.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace kmtest {

// Key selections of the key-management layer.
inline constexpr int kPriv = 0x01;
inline constexpr int kPub = 0x02;
inline constexpr int kDomain = 0x04;
inline constexpr int kOther = 0x80;
inline constexpr int kKeypair = kPriv | kPub;

// A parameter array built by chained calls, holding copies of the values; freed with the
// builder.
class Params {
 public:
  Params();
  ~Params();
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;

  Params& bn(const char* key, const BIGNUM* v);
  Params& bn_hex(const char* key, const char* hex);
  Params& bn_bytes(const char* key, const std::vector<uint8_t>& big_endian);
  Params& utf8(const char* key, const char* s);
  Params& octets(const char* key, const std::vector<uint8_t>& v);
  Params& integer(const char* key, int v);
  Params& size(const char* key, size_t v);
  // The array (built on first use).
  const TSRL_PARAM* get();

 private:
  TSRL_PARAM_BLD* bld_;
  TSRL_PARAM* params_ = nullptr;
  std::vector<BIGNUM*> bns_;
  // The builder keeps pointers until the array is built: the values live here until then.
  std::deque<std::vector<uint8_t>> octets_;
  std::deque<std::string> strings_;
};

class KeymgmtTest : public tsrl::test::LibCtxTest {
 protected:
  // A key of a type made from parameters; null on failure.
  EVP_PKEY* fromdata(const char* type, int selection, const TSRL_PARAM* params);
  // A key generated (or domain parameters, with paramgen) with the parameters set on the
  // context; null on failure.
  EVP_PKEY* generate(const char* type, const TSRL_PARAM* params, bool paramgen = false,
                     EVP_PKEY* templ = nullptr);
  // The key management's own answers.
  static int get_params(EVP_PKEY* pk, TSRL_PARAM* params) {
    return evp_keymgmt_get_params(pk->keymgmt, pk->keydata, params);
  }
  static int has(EVP_PKEY* pk, int selection) {
    return evp_keymgmt_has(pk->keymgmt, pk->keydata, selection);
  }
  static int validate(EVP_PKEY* pk, int selection, int checktype = 0) {
    return evp_keymgmt_validate(pk->keymgmt, pk->keydata, selection, checktype);
  }
  static int match(EVP_PKEY* a, EVP_PKEY* b, int selection) {
    return evp_keymgmt_match(a->keymgmt, a->keydata, b->keydata, selection);
  }
  // A number the key exports (selection: all), or null; the caller frees it.
  BIGNUM* exported_bn(EVP_PKEY* pk, const char* key);
  // The names of the parameters in a descriptor list.
  static std::vector<std::string> names(const TSRL_PARAM* list);
  // The key management of a type from the default provider (held by the fixture).
  EVP_KEYMGMT* keymgmt(const char* type);
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

  void TearDown() override;

 private:
  std::vector<EVP_KEYMGMT*> held_;
};

}  // namespace kmtest
