// RFC 9180 DeriveKeyPair for DHKEM(X25519, HKDF-SHA256) and DHKEM(X448, HKDF-SHA512): the
// ikmE of every test vector gives its skEm, and generation with "dhkem-ikm" gives its pkEm.
#include "internal/dhkem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/ecx.h"
#include "internal/evp_pkey.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace json = tsrl::test::json;

class Dhkem : public tsrl::test::LibCtxTest {};

TEST_F(Dhkem, Rfc9180DeriveKeyPair) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  std::string why;
  auto doc = json::parse_file(dir + "/hpke/test-vectors.json", &why);
  ASSERT_TRUE(doc) << why;
  EVP_KEYMGMT* kms[2] = {EVP_KEYMGMT_fetch(ctx_, "X25519", nullptr),
                         EVP_KEYMGMT_fetch(ctx_, "X448", nullptr)};
  ASSERT_TRUE(kms[0] && kms[1]);
  // Counts the vectors checked, X25519 at index 0 and X448 at index 1. Both must end above 0, so a
  // file without matching vectors cannot pass by checking nothing.
  int checked[2] = {0, 0};
  for (const json::Value& v : doc->array()) {
    const long kem = v.integer("kem_id");
    // 0x20 is DHKEM(X25519, HKDF-SHA256) and 0x21 is DHKEM(X448, HKDF-SHA512). Vectors for other
    // KEMs are skipped.
    if (kem != 0x20 && kem != 0x21) continue;
    const int i = kem == 0x20 ? 0 : 1;
    const ECX_KEY_TYPE type = i == 0 ? ECX_KEY_TYPE_X25519 : ECX_KEY_TYPE_X448;
    // The recipient's values go through the same derivation as the ephemeral ones, with the field
    // names built from the letter: "ikm" + "R", "sk" + "R" + "m".
    for (const char* who : {"E", "R"}) {
      SCOPED_TRACE(std::string(who) + " kem " + std::to_string(kem));
      Bytes ikm = from_hex(v.str(std::string("ikm") + who));
      const std::string sk = v.str(std::string("sk") + who + "m");
      const std::string pk = v.str(std::string("pk") + who + "m");
      std::unique_ptr<ECX_KEY, void (*)(ECX_KEY*)> key(tsrl_ecx_key_new(ctx_, type, 0, nullptr),
                                                       tsrl_ecx_key_free);
      ASSERT_TRUE(key);
      Bytes out(key->keylen);
      ASSERT_EQ(tsrl_ecx_dhkem_derive_private(key.get(), out.data(), ikm.data(), ikm.size()), 1);
      // This compares the derived bytes before clamping, so the private key is checked here and
      // only the public key is compared after generation below.
      EXPECT_EQ(to_hex(out), sk);
      // Through the key management: the clamped key has the same public value.
      TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("dhkem-ikm", ikm.data(), ikm.size()),
                        TSRL_PARAM_construct_end()};
      // Selection 3 asks for both the private and the public part.
      void* g = evp_keymgmt_gen_init(kms[i], 3, p);
      ASSERT_NE(g, nullptr);
      auto* gen = static_cast<ECX_KEY*>(evp_keymgmt_gen(kms[i], g, nullptr, nullptr));
      // The generation context is released before the result is asserted, so a failed generation
      // does not leak it.
      evp_keymgmt_gen_cleanup(kms[i], g);
      ASSERT_NE(gen, nullptr);
      EXPECT_EQ(to_hex(gen->pubkey, gen->keylen), pk);
      evp_keymgmt_freedata(kms[i], gen);
    }
    ++checked[i];
  }
  EVP_KEYMGMT_free(kms[0]);
  EVP_KEYMGMT_free(kms[1]);
  EXPECT_GT(checked[0], 0);
  EXPECT_GT(checked[1], 0);
}

// The least input is Nsk: 32 bytes for X25519 and 56 (not 64) for X448.
TEST_F(Dhkem, InputLengthBounds) {
  struct Row {
    ECX_KEY_TYPE type;
    size_t nsk;
  };
  for (const Row& r : {Row{ECX_KEY_TYPE_X25519, 32}, Row{ECX_KEY_TYPE_X448, 56}}) {
    std::unique_ptr<ECX_KEY, void (*)(ECX_KEY*)> key(tsrl_ecx_key_new(ctx_, r.type, 0, nullptr),
                                                     tsrl_ecx_key_free);
    ASSERT_TRUE(key);
    // The buffers have the full nsk bytes even for the call that passes nsk - 1, so only the
    // stated length is too short.
    Bytes ikm(r.nsk, 0x5A), out(r.nsk), again(r.nsk);
    // The queue is emptied first so that the reason read below comes from this call.
    ERR_clear_error();
    EXPECT_EQ(tsrl_ecx_dhkem_derive_private(key.get(), out.data(), ikm.data(), r.nsk - 1), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_INVALID_INPUT_LENGTH);
    ERR_clear_error();
    ASSERT_EQ(tsrl_ecx_dhkem_derive_private(key.get(), out.data(), ikm.data(), r.nsk), 1);
    // A second run into another buffer shows that the result depends on the input alone, with no
    // randomness. It also shows that exactly nsk bytes are enough, where one fewer (31 or 55) was
    // refused.
    ASSERT_EQ(tsrl_ecx_dhkem_derive_private(key.get(), again.data(), ikm.data(), r.nsk), 1);
    EXPECT_EQ(out, again);
  }
}

}  // namespace
