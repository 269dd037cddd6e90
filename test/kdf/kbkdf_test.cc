// "KBKDF" parameter rules: whole mode names, counter widths, seed lengths, MAC kinds, the
// KMAC form and missing inputs. (Values against a model of SP 800-108 are in test/kdf_interop.)
#include <gtest/gtest.h>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

// Runs each test on one KBKDF context, kctx, that the base fixture makes afresh. Parameters stay
// on that context from call to call, including those handed to derive(), so the steps inside a
// test build on each other and their order matters. EVP_KDF_CTX_reset is what drops them.
class Kbkdf : public tsrl::test::kdf::KdfTest {
 protected:
  Kbkdf() : KdfTest("KBKDF") {}
};

TEST_F(Kbkdf, ModeNamesAreWholeWords) {
  for (const char* good : {"counter", "COUNTER", "Feedback"}) {
    Params p;
    p.str("mode", good);
    EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, p.get()), 1) << good;
  }
  for (const char* bad : {"", "c", "count", "feed", "counterx", "x"}) {
    Params p;
    p.str("mode", bad);
    // Empties the queue first, so that the reason read below comes from this name and not the one
    // before.
    ERR_clear_error();
    EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, p.get()), 0) << bad;
    EXPECT_EQ(last_reason(), PROV_R_INVALID_MODE) << bad;
  }
}

TEST_F(Kbkdf, CounterSeedAndMacRules) {
  Params none;
  // With nothing set, the key is the first input reported missing; the MAC is reported only once a
  // key is there.
  EXPECT_EQ(derive(none, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_NO_KEY_SET);
  Params k;
  k.oct("key", Bytes(32, 1));
  EXPECT_EQ(derive(k, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_MAC);
  Params m;
  m.str("mac", "HMAC").str("digest", "SHA256").i32("r", 8);
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, m.get()), 1);
  // An 8-bit counter numbers at most 255 blocks of 32 bytes, so 8160 bytes pass and 8161 would
  // need block 256. The empty list reuses the key and MAC already set.
  EXPECT_NE(derive(none, 255 * 32), "failed");
  EXPECT_EQ(derive(none, 255 * 32 + 1), "failed");
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
  EXPECT_EQ(derive(none, 0), "failed");
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
  Params r12;
  r12.i32("r", 12);
  ERR_clear_error();
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, r12.get()), 0);
  // An unsupported width is refused without queueing an error, which only shows because the queue
  // was cleared just before.
  EXPECT_EQ(ERR_peek_error(), 0u);
  // Two "info" entries are one context.
  Params i1;
  i1.oct("info", bytes_of("abcdef"));
  const std::string a = derive(i1, 40);
  Params i2;
  i2.oct("info", bytes_of("abc")).oct("info", bytes_of("def"));
  EXPECT_EQ(derive(i2, 40), a);
  Params fb;
  fb.str("mode", "feedback").oct("seed", Bytes(16, 2));
  // Feedback mode wants a seed as long as the HMAC-SHA256 output, 32 bytes. The mode stays set
  // after this failure, so fb32 need only replace the seed.
  EXPECT_EQ(derive(fb, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_INVALID_SEED_LENGTH);
  Params fb32;
  fb32.oct("seed", Bytes(32, 2));
  EXPECT_NE(derive(fb32, 16), "failed");
  Params gmac;
  gmac.str("mac", "GMAC").str("cipher", "AES-128-GCM");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, gmac.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_MAC);
  // A copy without a MAC fails alike.
  EVP_KDF_CTX_reset(kctx);
  // The reset removed key and MAC together, so the copy stops at the key check.
  EVP_KDF_CTX* copy = EVP_KDF_CTX_dup(kctx);
  ASSERT_NE(copy, nullptr);
  unsigned char out[8];
  EXPECT_EQ(EVP_KDF_derive(copy, out, sizeof(out), nullptr), 0);
  EXPECT_EQ(last_reason(), PROV_R_NO_KEY_SET);
  EVP_KDF_CTX_free(copy);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), SIZE_MAX);
  ERR_clear_error();
}

TEST_F(Kbkdf, KmacForm) {
  Params p;
  p.str("mac", "KMAC128")
      .oct("key", Bytes(32, 3))
      .oct("salt", bytes_of("label"))
      .oct("info", bytes_of("context"));
  const std::string a = derive(p, 100);
  ASSERT_NE(a, "failed");
  // The same KMAC through the MAC front end: key, customisation "label", data "context".
  EVP_MAC* mac = EVP_MAC_fetch(ctx_, "KMAC128", nullptr);
  ASSERT_NE(mac, nullptr);
  EVP_MAC_CTX* mc = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);
  // KMAC mixes the requested output length into its input, so "size" must equal the 100 bytes
  // derived above or every byte would differ.
  size_t sz = 100;
  const Bytes custom = bytes_of("label"), key(32, 3), data = bytes_of("context");
  TSRL_PARAM mp[] = {TSRL_PARAM_construct_octet_string(
                         "custom", const_cast<unsigned char*>(custom.data()), custom.size()),
                     TSRL_PARAM_construct_size_t("size", &sz), TSRL_PARAM_construct_end()};
  unsigned char out[100];
  size_t outl = 0;
  ASSERT_EQ(EVP_MAC_init(mc, key.data(), key.size(), mp), 1);
  ASSERT_EQ(EVP_MAC_update(mc, data.data(), data.size()), 1);
  ASSERT_EQ(EVP_MAC_final(mc, out, &outl, sizeof(out)), 1);
  EVP_MAC_CTX_free(mc);
  EXPECT_EQ(a, to_hex(out, outl));
  ERR_clear_error();
}

}  // namespace
