// The provider utilities' cipher holder over the cipher fetch.
#include "evp_support.h"
#include "internal/provider_cipher.h"
#include "tessrel/params.h"

namespace {

using namespace tsrl::test::evp;

class CipherHolder : public tsrl::test::OpenerTest {};

TEST_F(CipherHolder, LoadCopyAndReset) {
  PROV_CIPHER pc{};
  EXPECT_EQ(tsrl_prov_cipher_load_from_params(&pc, nullptr, nullptr), 1);
  char name[] = "AES-256-GCM";
  TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("cipher", name, 0),
                    TSRL_PARAM_construct_end()};
  ASSERT_EQ(tsrl_prov_cipher_load_from_params(&pc, p, nullptr), 1);
  ASSERT_NE(tsrl_prov_cipher_get0_cipher(&pc), nullptr);
  EXPECT_EQ(EVP_CIPHER_is_a(tsrl_prov_cipher_get0_cipher(&pc), "AES-256-GCM"), 1);
  EXPECT_EQ(tsrl_prov_cipher_get0_engine(&pc), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // A copy holds its own reference: it outlives the source's reset.
  PROV_CIPHER copy{};
  ASSERT_EQ(tsrl_prov_cipher_copy(&copy, &pc), 1);
  tsrl_prov_cipher_reset(&pc);
  EXPECT_EQ(tsrl_prov_cipher_get0_cipher(&pc), nullptr);
  EXPECT_EQ(EVP_CIPHER_get_mode(tsrl_prov_cipher_get0_cipher(&copy)), EVP_CIPH_GCM_MODE);
  // No "cipher": the holder stays as it is.
  char props[] = "provider=default";
  TSRL_PARAM only_props[] = {TSRL_PARAM_construct_utf8_string("properties", props, 0),
                             TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_prov_cipher_load_from_params(&copy, only_props, nullptr), 1);
  EXPECT_NE(tsrl_prov_cipher_get0_cipher(&copy), nullptr);
  // A name known nowhere fails and its errors stay; a value of the wrong type fails.
  char unknown[] = "NO-SUCH-CIPHER";
  TSRL_PARAM bad[] = {TSRL_PARAM_construct_utf8_string("cipher", unknown, 0),
                      TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_prov_cipher_load_from_params(&copy, bad, nullptr), 0);
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
  unsigned char octets[4] = {};
  TSRL_PARAM wrong[] = {TSRL_PARAM_construct_octet_string("cipher", octets, 4),
                        TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_prov_cipher_load_from_params(&copy, wrong, nullptr), 0);
  tsrl_prov_cipher_reset(&copy);
}

}  // namespace
