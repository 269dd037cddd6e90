// The helpers the built-in key encoders and decoders share: one DER object from a core stream,
// the key-management operations of a dispatch table, key import, and the "properties" setter.
#include "internal/endecoder_common.h"

#include <string>

#include "internal/core_bio.h"
#include "internal/keymgmts.h"
#include "internal/provider_ctx.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::from_hex;
using tsrl::test::to_hex;

// Supplies the provider context that the reading and import helpers take, and one way to run the
// DER reader on hex input.
class EndecoderCommon : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    prov_ = TSRL_PROVIDER_load(ctx_, "default");
    ASSERT_NE(prov_, nullptr);
    provctx_ = static_cast<PROV_CTX*>(TSRL_PROVIDER_get0_provider_ctx(prov_));
  }
  void TearDown() override {
    // The pointer is still null if the load failed, since TearDown runs after a failed SetUp too.
    if (prov_ != nullptr) TSRL_PROVIDER_unload(prov_);
    LibCtxTest::TearDown();
  }
  // The hex of the first DER object read from bytes, or "-" when none can be read.
  std::string first_object(const std::string& hex) {
    const auto in = from_hex(hex);
    TSRL_CORE_BIO* cb = tsrl_core_bio_new_mem_buf(in.data(), static_cast<int>(in.size()));
    // Starts as null so that the free below is harmless when the read fails and sets nothing.
    unsigned char* der = nullptr;
    long len = 0;
    // On success the buffer belongs to the caller, who has to release it with CRYPTO_free; len is
    // its size in bytes. The hex copy is taken before that.
    const int ok = tsrl_read_der(provctx_, cb, &der, &len);
    EXPECT_EQ(tsrl_core_bio_free(cb), 1);
    std::string out = ok ? to_hex(der, static_cast<size_t>(len)) : "-";
    CRYPTO_free(der, __FILE__, __LINE__);
    return out;
  }
  TSRL_PROVIDER* prov_ = nullptr;
  PROV_CTX* provctx_ = nullptr;
};

TEST_F(EndecoderCommon, ReadsOneCompleteObject) {
  // In the second row 30 03 announces 3 content bytes, so the object is 5 bytes long and ffff is
  // left over. With the indefinite length 80 the object runs up to the closing 0000, which is part
  // of the output. In the fourth row 3 bytes are announced and 2 are present.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"020105", "020105"},
      {"3003020105ffff", "3003020105"},      // what follows the object stays unread
      {"30800201050000", "30800201050000"},  // indefinite length
      {"30030201", "-"},                     // truncated
      {"", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(first_object(c.in), c.out);
    ERR_clear_error();
  }
}

TEST_F(EndecoderCommon, FindsKeyManagementOperations) {
  const TSRL_DISPATCH* rsa = tsrl_rsa_keymgmt_functions;
  EXPECT_NE(tsrl_prov_get_keymgmt_new(rsa), nullptr);
  EXPECT_NE(tsrl_prov_get_keymgmt_free(rsa), nullptr);
  EXPECT_NE(tsrl_prov_get_keymgmt_import(rsa), nullptr);
  EXPECT_NE(tsrl_prov_get_keymgmt_export(rsa), nullptr);
  // Holds just the closing entry, so each lookup runs off the end and must give null instead of
  // some other function.
  constexpr TSRL_DISPATCH kEmpty[] = {{0, nullptr}};
  EXPECT_EQ(tsrl_prov_get_keymgmt_new(kEmpty), nullptr);
  EXPECT_EQ(tsrl_prov_get_keymgmt_export(kEmpty), nullptr);
  // Without import a key cannot be made, and nothing is recorded.
  ERR_clear_error();
  EXPECT_EQ(tsrl_prov_import_key(kEmpty, provctx_, 0x87, nullptr), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0UL);
  // Neither a table without a free function nor a null key may cause a crash, so callers can clean
  // up without checking first.
  tsrl_prov_free_key(kEmpty, nullptr);
}

TEST_F(EndecoderCommon, ImportsAKeyAndFreesAFailedOne) {
  // RSA with n = 3233 and e = 17 (the textbook example of Rivest, Shamir and Adleman, 1978).
  unsigned char n[] = {0x0c, 0xa1};
  unsigned char e[] = {0x11};
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_BN("n", n, sizeof(n)),
      TSRL_PARAM_construct_BN("e", e, sizeof(e)),
      TSRL_PARAM_construct_end(),
  };
  // The selection 0x02 asks for the public half, for which n and e are enough.
  void* key = tsrl_prov_import_key(tsrl_rsa_keymgmt_functions, provctx_, 0x02, params);
  EXPECT_NE(key, nullptr);
  // A key made by the import helper belongs to the caller and goes back through the same table
  // that made it.
  tsrl_prov_free_key(tsrl_rsa_keymgmt_functions, key);
  const TSRL_PARAM none[] = {TSRL_PARAM_construct_end()};
  // With neither n nor e the import fails. The caller receives null and so has nothing to release.
  EXPECT_EQ(tsrl_prov_import_key(tsrl_rsa_keymgmt_functions, provctx_, 0x02, none), nullptr);
  ERR_clear_error();
}

TEST_F(EndecoderCommon, PropertyQueryFitsIn255Characters) {
  // Filled beforehand so that a setter which writes without being given the parameter is caught
  // below.
  char propq[tsrl::prov::kCoderPropqSize] = "unchanged";
  const TSRL_PARAM* settable = tsrl::prov::coder_settable_propq(nullptr);
  ASSERT_NE(settable, nullptr);
  EXPECT_STREQ(settable[0].key, "properties");
  EXPECT_EQ(settable[0].data_type, static_cast<uint32_t>(TSRL_PARAM_UTF8_STRING));
  // A null key ends the list, so "properties" is the one parameter on offer.
  EXPECT_EQ(settable[1].key, nullptr);

  const TSRL_PARAM none[] = {TSRL_PARAM_construct_end()};
  // An absent parameter counts as success and leaves the earlier query in place.
  EXPECT_EQ(tsrl::prov::coder_set_propq(propq, none), 1);
  EXPECT_STREQ(propq, "unchanged");

  std::string fits(255, 'a');
  std::string too_long(256, 'a');
  const TSRL_PARAM ok[] = {TSRL_PARAM_construct_utf8_string("properties", fits.data(), 0),
                           TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl::prov::coder_set_propq(propq, ok), 1);
  // Reading the buffer as a C string shows that all 255 characters were kept and that the
  // terminator fitted behind them.
  EXPECT_EQ(std::string(propq), fits);
  const TSRL_PARAM bad[] = {TSRL_PARAM_construct_utf8_string("properties", too_long.data(), 0),
                            TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl::prov::coder_set_propq(propq, bad), 0);
  // An integer under the right name must be refused by its type, not copied as if it were text.
  int number = 1;
  const TSRL_PARAM wrong_type[] = {TSRL_PARAM_construct_int("properties", &number),
                                   TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl::prov::coder_set_propq(propq, wrong_type), 0);
  ERR_clear_error();
}

}  // namespace
