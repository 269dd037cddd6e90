// ECDH and DH through the public-key calls when the X9.63 or X9.42 derivation's digest fails (its
// final fails, or it has no size): the set-up or the derive fails, and the caller's buffer and
// length are left as they were. The same set-up with SHA-256 derives.
#include <gtest/gtest.h>

#include <memory>

#include "support/bytes.h"
#include "support/refusing_provider.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

using tsrl::test::Bytes;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PctxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

class ExchangeKdfFailure : public tsrl::test::RefusingTest {
 protected:
  PkeyPtr generated(const char* type, const char* group) {
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(ctx_, type, nullptr);
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(group), 0),
                      TSRL_PARAM_construct_end()};
    if (g != nullptr && EVP_PKEY_keygen_init(g) == 1 && EVP_PKEY_CTX_set_params(g, p) == 1)
      (void)EVP_PKEY_generate(g, &k);
    EVP_PKEY_CTX_free(g);
    return PkeyPtr(k, EVP_PKEY_free);
  }
};

// ECDH with the X9.63 derivation and DH with the X9.42 one.
struct Kind {
  const char* type;
  const char* group;
  const char* kdf;
};
constexpr Kind kKinds[] = {{"EC", "P-256", "X963KDF"}, {"DH", "ffdhe2048", "X942KDF-ASN1"}};

TEST_F(ExchangeKdfFailure, FailingDigestGivesNoSecret) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.kdf);
    PkeyPtr own = generated(kind.type, kind.group), peer = generated(kind.type, kind.group);
    ASSERT_TRUE(own && peer);
    const struct {
      const char* digest;
      const char* props;
      bool derives;
      int finals;  // of the refusing digest
    } cases[] = {
        {"SHA2-256", "provider=default", true, 0},
        {"REFUSE-FINAL", tsrl::test::kRefusingProps, false, 1},
        {"REFUSE-NOSIZE", tsrl::test::kRefusingProps, false, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.digest);
      PctxPtr x(EVP_PKEY_CTX_new_from_pkey(ctx_, own.get(), nullptr), EVP_PKEY_CTX_free);
      ASSERT_TRUE(x);
      ASSERT_EQ(EVP_PKEY_derive_init(x.get()), 1);
      ASSERT_EQ(EVP_PKEY_derive_set_peer(x.get(), peer.get()), 1);
      size_t outlen = 32;
      TSRL_PARAM p[] = {
          TSRL_PARAM_construct_utf8_string("kdf-type", const_cast<char*>(kind.kdf), 0),
          TSRL_PARAM_construct_utf8_string("kdf-digest", const_cast<char*>(c.digest), 0),
          TSRL_PARAM_construct_utf8_string("kdf-digest-props", const_cast<char*>(c.props), 0),
          TSRL_PARAM_construct_size_t("kdf-outlen", &outlen),
          TSRL_PARAM_construct_utf8_string("cekalg", const_cast<char*>("AES-128-WRAP"), 0),
          TSRL_PARAM_construct_end()};
      const bool set = EVP_PKEY_CTX_set_params(x.get(), p) == 1;
      const int finals = tsrl::test::refusal_counts().digest_finals;
      Bytes out(32, 0x5a);
      size_t len = out.size();
      const bool derived = set && EVP_PKEY_derive(x.get(), out.data(), &len) == 1;
      EXPECT_EQ(derived, c.derives);
      EXPECT_EQ(tsrl::test::refusal_counts().digest_finals - finals, c.finals);
      if (!derived) {
        EXPECT_EQ(out, Bytes(32, 0x5a));
        EXPECT_EQ(len, 32u);
      } else {
        EXPECT_NE(out, Bytes(32, 0x5a));
      }
      ERR_clear_error();
    }
  }
}

}  // namespace
