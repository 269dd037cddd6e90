/*
 * Collects typed values in a parameter builder, turns them into one TSRL_PARAM array on the first
 * request and makes a key from it; two more functions lay out hex input as the key printers do.
 * Each value is stored in a deque member before its push, so the pointer handed to the builder
 * stays valid while more values are chained. A failed push marks the test failed, but the chain
 * goes on.
 */
#include "support/key_params.h"

#include <gtest/gtest.h>

namespace tsrl::test {

Params::~Params() {
  TSRL_PARAM_free(params_);
  TSRL_PARAM_BLD_free(bld_);
  for (BIGNUM* b : bns_) BN_clear_free(b);
}

Params& Params::bn(const char* key, std::string_view hex) {
  const Bytes v = tsrl::test::from_hex(hex);
  bns_.push_back(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr));
  EXPECT_NE(bns_.back(), nullptr) << key;
  EXPECT_EQ(TSRL_PARAM_BLD_push_BN(bld_, key, bns_.back()), 1) << key;
  return *this;
}

Params& Params::octets(const char* key, std::string_view hex) {
  octets_.push_back(tsrl::test::from_hex(hex));
  EXPECT_EQ(
      TSRL_PARAM_BLD_push_octet_string(bld_, key, octets_.back().data(), octets_.back().size()), 1)
      << key;
  return *this;
}

Params& Params::utf8(const char* key, const char* s) {
  strings_.emplace_back(s);
  EXPECT_EQ(TSRL_PARAM_BLD_push_utf8_string(bld_, key, strings_.back().c_str(), 0), 1) << key;
  return *this;
}

Params& Params::integer(const char* key, int v) {
  EXPECT_EQ(TSRL_PARAM_BLD_push_int(bld_, key, v), 1) << key;
  return *this;
}

// The array is built once and cached, so a value pushed after the first call does not reach it.
const TSRL_PARAM* Params::get() {
  if (params_ == nullptr) params_ = TSRL_PARAM_BLD_to_param(bld_);
  return params_;
}

namespace {

std::string dump(const Bytes& b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    // For 16 bytes the colon after the fifteenth ends the first line and the last byte stands
    // alone on the second.
    if (i % 15 == 0) s += i == 0 ? "    " : "\n    ";
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
    if (i + 1 != b.size()) s += ':';
  }
  return s + "\n";
}

}  // namespace

std::string number_dump(std::string_view hex) {
  Bytes b = tsrl::test::from_hex(hex);
  while (!b.empty() && b.front() == 0) b.erase(b.begin());
  // Input 0080 is stripped to 80 and printed as 00:80, while 007f prints as 7f. A zero has no
  // bytes left and gives just a newline.
  if (!b.empty() && b.front() >= 0x80) b.insert(b.begin(), 0);
  return dump(b);
}

std::string bytes_dump(std::string_view hex) { return dump(tsrl::test::from_hex(hex)); }

EVP_PKEY* key_from_data(TSRL_LIB_CTX* libctx, const char* type, int selection, Params& params,
                        const char* props) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(libctx, type, props);
  EXPECT_NE(pctx, nullptr) << type;
  if (pctx == nullptr) return nullptr;
  EVP_PKEY* pk = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(pctx), 1) << type;
  EXPECT_EQ(EVP_PKEY_fromdata(pctx, &pk, selection, const_cast<TSRL_PARAM*>(params.get())), 1)
      << type;
  EVP_PKEY_CTX_free(pctx);
  return pk;
}

}  // namespace tsrl::test
