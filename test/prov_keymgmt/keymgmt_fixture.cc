/*
 * Turns chained calls into a parameter array and passes it through EVP_PKEY contexts in the
 * library context ctx_. Values pushed on a Params stay in that object until get() turns the
 * builder into an array, so all pushes come first and the Params has to outlive each use of the
 * array. The key helpers report failure as null and otherwise hand the caller a key to free.
 * Fetched key managements are instead collected in held_ and released at tear-down.
 */
#include "keymgmt_fixture.h"

namespace kmtest {

Params::Params() : bld_(TSRL_PARAM_BLD_new()) {}

Params::~Params() {
  TSRL_PARAM_free(params_);
  TSRL_PARAM_BLD_free(bld_);
  // Holds the numbers made by bn_hex and bn_bytes; one passed straight to bn() stays the caller's.
  // They are wiped as they are freed because some are private key parts.
  for (BIGNUM* b : bns_) BN_clear_free(b);
}

Params& Params::bn(const char* key, const BIGNUM* v) {
  EXPECT_EQ(TSRL_PARAM_BLD_push_BN(bld_, key, v), 1) << key;
  return *this;
}

Params& Params::bn_hex(const char* key, const char* hex) {
  BIGNUM* b = nullptr;
  // b starts as null, so BN_hex2bn allocates the number; it returns the count of hex digits read,
  // and 0 means failure.
  EXPECT_GT(BN_hex2bn(&b, hex), 0) << key;
  bns_.push_back(b);
  return bn(key, b);
}

Params& Params::bn_bytes(const char* key, const std::vector<uint8_t>& big_endian) {
  BIGNUM* b = BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), nullptr);
  EXPECT_NE(b, nullptr) << key;
  bns_.push_back(b);
  return bn(key, b);
}

Params& Params::utf8(const char* key, const char* s) {
  // Growing a deque at its end leaves its elements in place, so the pointer the builder got for an
  // earlier string stays valid. A vector could move the strings and break it.
  strings_.emplace_back(s);
  EXPECT_EQ(TSRL_PARAM_BLD_push_utf8_string(bld_, key, strings_.back().c_str(), 0), 1) << key;
  return *this;
}

Params& Params::octets(const char* key, const std::vector<uint8_t>& v) {
  octets_.push_back(v);
  const std::vector<uint8_t>& held = octets_.back();
  EXPECT_EQ(TSRL_PARAM_BLD_push_octet_string(bld_, key, held.data(), held.size()), 1) << key;
  return *this;
}

Params& Params::integer(const char* key, int v) {
  EXPECT_EQ(TSRL_PARAM_BLD_push_int(bld_, key, v), 1) << key;
  return *this;
}

Params& Params::size(const char* key, size_t v) {
  EXPECT_EQ(TSRL_PARAM_BLD_push_size_t(bld_, key, v), 1) << key;
  return *this;
}

const TSRL_PARAM* Params::get() {
  // A value pushed after the first call is not in the array, since later calls return the one
  // already built.
  if (params_ == nullptr) params_ = TSRL_PARAM_BLD_to_param(bld_);
  return params_;
}

EVP_PKEY* KeymgmtTest::fromdata(const char* type, int selection, const TSRL_PARAM* params) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, type, "provider=default");
  if (pctx == nullptr) return nullptr;
  EVP_PKEY* pk = nullptr;
  if (EVP_PKEY_fromdata_init(pctx) != 1 ||
      EVP_PKEY_fromdata(pctx, &pk, selection, const_cast<TSRL_PARAM*>(params)) != 1)
    pk = nullptr;
  EVP_PKEY_CTX_free(pctx);
  return pk;
}

EVP_PKEY* KeymgmtTest::generate(const char* type, const TSRL_PARAM* params, bool paramgen,
                                EVP_PKEY* templ) {
  // With a template the context takes its key type from that key, and type is not used.
  EVP_PKEY_CTX* pctx = templ != nullptr
                           ? EVP_PKEY_CTX_new_from_pkey(ctx_, templ, nullptr)
                           : EVP_PKEY_CTX_new_from_name(ctx_, type, "provider=default");
  if (pctx == nullptr) return nullptr;
  EVP_PKEY* pk = nullptr;
  const int init = paramgen ? EVP_PKEY_paramgen_init(pctx) : EVP_PKEY_keygen_init(pctx);
  if (init != 1 || (params != nullptr && EVP_PKEY_CTX_set_params(pctx, params) != 1) ||
      EVP_PKEY_generate(pctx, &pk) != 1)
    pk = nullptr;
  EVP_PKEY_CTX_free(pctx);
  return pk;
}

BIGNUM* KeymgmtTest::exported_bn(EVP_PKEY* pk, const char* key) {
  TSRL_PARAM* params = nullptr;
  if (EVP_PKEY_todata(pk, EVP_PKEY_KEYPAIR | EVP_PKEY_KEY_PARAMETERS, &params) != 1) return nullptr;
  BIGNUM* b = nullptr;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, key);
  if (p != nullptr && !TSRL_PARAM_get_BN(p, &b)) b = nullptr;
  TSRL_PARAM_free(params);
  return b;
}

std::vector<std::string> KeymgmtTest::names(const TSRL_PARAM* list) {
  std::vector<std::string> out;
  // A null list gives an empty result, just like a list that holds only its end entry.
  for (const TSRL_PARAM* p = list; p != nullptr && p->key != nullptr; ++p) out.push_back(p->key);
  return out;
}

EVP_KEYMGMT* KeymgmtTest::keymgmt(const char* type) {
  EVP_KEYMGMT* km = EVP_KEYMGMT_fetch(ctx_, type, "provider=default");
  if (km != nullptr) held_.push_back(km);
  return km;
}

void KeymgmtTest::TearDown() {
  for (EVP_KEYMGMT* km : held_) EVP_KEYMGMT_free(km);
  held_.clear();
  LibCtxTest::TearDown();
}

}  // namespace kmtest
