// Legacy keys (a low-level object assigned to the key, no key management) given to provider
// operation contexts: the method search exports them, so key exchange and encapsulation give
// the results of the provider path, as signing and key encryption do in the other suites.
#include "envelope_fixture.h"
#include "tessrel/ec.h"

namespace tsrl::test::envelope {
namespace {

class LegacyKeyOps : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

Bytes derived(EVP_PKEY* own, EVP_PKEY* peer) {
  Pctx c(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  size_t len = 0;
  if (!c || EVP_PKEY_derive_init(c.get()) != 1 || EVP_PKEY_derive_set_peer(c.get(), peer) != 1 ||
      EVP_PKEY_derive(c.get(), nullptr, &len) != 1)
    return {};
  Bytes out(len);
  if (EVP_PKEY_derive(c.get(), out.data(), &len) != 1) return {};
  out.resize(len);
  return out;
}

TEST_F(LegacyKeyOps, EcdhWithALegacyKey) {
  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  ASSERT_NE(ec, nullptr);
  ASSERT_EQ(EC_KEY_generate_key(ec), 1);
  Pkey legacy(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set1_EC_KEY(legacy.get(), ec), 1);
  EC_KEY_free(ec);
  Pkey provided = generated("EC", "P-256");
  ASSERT_TRUE(provided);
  const Bytes a = derived(legacy.get(), provided.get());
  const Bytes b = derived(provided.get(), legacy.get());
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a, b);
}

TEST_F(LegacyKeyOps, RsaEncapsulationWithALegacyKey) {
  Pkey legacy = legacy_rsa(2048, 0x4b45);
  ASSERT_TRUE(legacy);
  const TSRL_PARAM op[] = {
      TSRL_PARAM_construct_utf8_string("operation", const_cast<char*>("RSASVE"), 0),
      TSRL_PARAM_construct_end()};
  Pctx enc(EVP_PKEY_CTX_new_from_pkey(nullptr, legacy.get(), nullptr));
  ASSERT_TRUE(enc);
  ASSERT_EQ(EVP_PKEY_encapsulate_init(enc.get(), op), 1);
  Bytes wrapped(256), secret(256);
  size_t wlen = wrapped.size(), slen = secret.size();
  ASSERT_EQ(EVP_PKEY_encapsulate(enc.get(), wrapped.data(), &wlen, secret.data(), &slen), 1);
  secret.resize(slen);
  Pctx dec(EVP_PKEY_CTX_new_from_pkey(nullptr, legacy.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_decapsulate_init(dec.get(), op), 1);
  Bytes got(256);
  size_t glen = got.size();
  ASSERT_EQ(EVP_PKEY_decapsulate(dec.get(), got.data(), &glen, wrapped.data(), wlen), 1);
  got.resize(glen);
  EXPECT_EQ(got, secret);
}

}  // namespace
}  // namespace tsrl::test::envelope
