/*
 * Builds the keys, contexts and outcomes that the RSA and SM2 cipher tests work on. RSA and SM2
 * key components go through a parameter builder and from_built into an EVP_PKEY, while
 * sm2_generated has the provider make a key. once joins started, which initialises a context for
 * one direction, to run, which performs the operation on it; a test that needs the context itself
 * calls those two separately. Failures come back as null pointers or a result other than 1, so
 * callers have to check them.
 */
#include "asym_cipher_fixture.h"

#include <algorithm>
#include <filesystem>

#include "internal/evp_pkey.h"
#include "support/vectors.h"
#include "tessrel/param_build.h"

namespace tsrl::test::asym {
namespace {

constexpr int kKeypairSelection = 0x87;

// A key of `type` made from the parameters the builder holds.
PkeyPtr from_built(TSRL_LIB_CTX* libctx, const char* type, TSRL_PARAM_BLD* bld) {
  // The builder is consumed here whether or not the import succeeds, so a caller must not use or
  // free bld afterwards.
  TSRL_PARAM* params = TSRL_PARAM_BLD_to_param(bld);
  TSRL_PARAM_BLD_free(bld);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(libctx, type, "provider=default");
  EVP_PKEY* pk = nullptr;
  // The tests short-circuit from left to right, so the import runs only with parameters, a context
  // and a successful init. Any failure gives a null PkeyPtr.
  if (params == nullptr || pctx == nullptr || EVP_PKEY_fromdata_init(pctx) != 1 ||
      EVP_PKEY_fromdata(pctx, &pk, kKeypairSelection, params) != 1)
    pk = nullptr;
  EVP_PKEY_CTX_free(pctx);
  TSRL_PARAM_free(params);
  return PkeyPtr(pk);
}

}  // namespace

PkeyPtr AsymCipherTest::rsa_pkey(const RSA* r) {
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  EXPECT_EQ(TSRL_PARAM_BLD_push_BN(bld, "n", RSA_get0_n(r)), 1);
  EXPECT_EQ(TSRL_PARAM_BLD_push_BN(bld, "e", RSA_get0_e(r)), 1);
  // Without d only n and e are pushed and the key is public; the factors and CRT values are not
  // even looked at.
  if (RSA_get0_d(r) != nullptr) {
    const std::pair<const char*, const BIGNUM*> parts[] = {{"d", RSA_get0_d(r)},
                                                           {"rsa-factor1", RSA_get0_p(r)},
                                                           {"rsa-factor2", RSA_get0_q(r)},
                                                           {"rsa-exponent1", RSA_get0_dmp1(r)},
                                                           {"rsa-exponent2", RSA_get0_dmq1(r)},
                                                           {"rsa-coefficient1", RSA_get0_iqmp(r)}};
    // Each part is optional by itself, so a key with d but no CRT values is still passed on, with
    // just the parts it has.
    for (const auto& [name, v] : parts)
      if (v != nullptr) {
        EXPECT_EQ(TSRL_PARAM_BLD_push_BN(bld, name, v), 1) << name;
      }
  }
  return from_built(ctx_, "RSA", bld);
}

PkeyPtr AsymCipherTest::rsa_pkey(int bits, uint64_t seed) {
  RsaPtr r = rsa::generated_key(bits, 2, seed);
  if (!r) return nullptr;
  return rsa_pkey(r.get());
}

const RSA* AsymCipherTest::rsa_of(const EVP_PKEY* pk) {
  // The cast is unchecked, so pk must be non-null and hold an RSA key. The pointer is borrowed and
  // must not outlive pk.
  return static_cast<const RSA*>(pk->keydata);
}

PkeyPtr AsymCipherTest::sm2_generated() {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, "SM2", "provider=default");
  EVP_PKEY* pk = nullptr;
  if (pctx == nullptr || EVP_PKEY_keygen_init(pctx) != 1 || EVP_PKEY_generate(pctx, &pk) != 1)
    pk = nullptr;
  EVP_PKEY_CTX_free(pctx);
  return PkeyPtr(pk);
}

PkeyPtr AsymCipherTest::sm2_pkey(const Bytes& d, const Bytes& point) {
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  // BN_bin2bn reads d as big-endian bytes.
  BIGNUM* priv = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
  EXPECT_EQ(TSRL_PARAM_BLD_push_utf8_string(bld, "group", "SM2", 0), 1);
  EXPECT_EQ(TSRL_PARAM_BLD_push_BN(bld, "priv", priv), 1);
  EXPECT_EQ(TSRL_PARAM_BLD_push_octet_string(bld, "pub", point.data(), point.size()), 1);
  PkeyPtr pk = from_built(ctx_, "SM2", bld);
  // The scalar is released only after from_built has finished with the builder it was pushed to,
  // and is wiped because it is private.
  BN_clear_free(priv);
  return pk;
}

const EC_KEY* AsymCipherTest::ec_of(const EVP_PKEY* pk) {
  return static_cast<const EC_KEY*>(pk->keydata);
}

PctxPtr AsymCipherTest::started(EVP_PKEY* pk, bool encrypt, const TSRL_PARAM* params) {
  PctxPtr c(EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr));
  if (!c) return nullptr;
  const int r = encrypt ? EVP_PKEY_encrypt_init_ex(c.get(), params)
                        : EVP_PKEY_decrypt_init_ex(c.get(), params);
  // On a failed init c keeps ownership and frees the context on return.
  return r == 1 ? std::move(c) : nullptr;
}

Outcome AsymCipherTest::run(EVP_PKEY_CTX* c, bool encrypt, const Bytes& in) {
  auto call = encrypt ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
  Outcome o;
  size_t len = 0;
  // The null output buffer makes this a size query. If it reports 128 and the real call then sets
  // len to 6, out is allocated with 128 bytes and cut to 6.
  o.result = call(c, nullptr, &len, in.data(), in.size());
  if (o.result != 1) return o;
  o.out.assign(len, 0xee);
  o.result = call(c, o.out.data(), &len, in.data(), in.size());
  if (o.result == 1)
    o.out.resize(len);
  else
    o.out.clear();
  return o;
}

Outcome AsymCipherTest::once(EVP_PKEY* pk, bool encrypt, const Bytes& in,
                             const TSRL_PARAM* params) {
  PctxPtr c = started(pk, encrypt, params);
  if (!c) return {};
  return run(c.get(), encrypt, in);
}

std::vector<std::string> wycheproof_files(const std::string& prefix) {
  std::vector<std::string> out;
  const std::string dir = vectors_dir();
  if (dir.empty()) return out;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/wycheproof")) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 matches only at the start of the name, so a prefix found further in
    // does not count.
    if (name.rfind(prefix, 0) == 0 && name.ends_with("_test.json"))
      out.push_back(entry.path().string());
  }
  // Directory iteration order is unspecified; sorting keeps the file order the same between runs.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tsrl::test::asym
