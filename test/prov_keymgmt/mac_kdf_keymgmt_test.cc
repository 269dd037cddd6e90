// The MAC keys ("HMAC", "SIPHASH", "POLY1305", "CMAC") and the KDF keys ("TLS1-PRF", "HKDF",
// "SCRYPT") through EVP_PKEY: import, export, match, set_params and the generation that
// hands over the secret set on its context.
#include <cstring>
#include <string>

#include "internal/mac_key.h"
#include "keymgmt_fixture.h"
#include "tessrel/proverr.h"

namespace kmtest {
namespace {

using V = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Looks straight into the provider's key structure, so a test sees what an import or a generation
// stored without relying on the export path it may also be testing.
class MacKeymgmt : public KeymgmtTest {
 protected:
  static PROV_MAC_KEY* key(EVP_PKEY* pk) { return static_cast<PROV_MAC_KEY*>(pk->keydata); }
  static Bytes secret(EVP_PKEY* pk) {
    const PROV_MAC_KEY* k = key(pk);
    return Bytes(k->priv_key, k->priv_key + k->priv_key_len);
  }
};

const Bytes kSecret16 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Runs the same round trip for the MACs that take no cipher: import, look inside, export, and
// import the exported array again.
TEST_F(MacKeymgmt, ImportAndExportTheSecret) {
  for (const char* type : {"HMAC", "SIPHASH", "POLY1305"}) {
    SCOPED_TRACE(type);
    Params p;
    p.octets("priv", kSecret16).utf8("properties", "provider=default");
    EVP_PKEY* pk = fromdata(type, EVP_PKEY_KEYPAIR, p.get());
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(secret(pk), kSecret16);
    EXPECT_STREQ(key(pk)->properties, "provider=default");
    EXPECT_EQ(has(pk, kPriv), 1);
    TSRL_PARAM* out = nullptr;
    ASSERT_EQ(EVP_PKEY_todata(pk, EVP_PKEY_KEYPAIR, &out), 1);
    const TSRL_PARAM* priv = TSRL_PARAM_locate_const(out, "priv");
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(priv->data),
                    static_cast<const uint8_t*>(priv->data) + priv->data_size),
              kSecret16);
    // These types have no cipher, so the export leaves both names out entirely instead of giving
    // empty strings.
    EXPECT_EQ(TSRL_PARAM_locate_const(out, "cipher"), nullptr);
    EXPECT_EQ(TSRL_PARAM_locate_const(out, "engine"), nullptr);
    // The exported array goes back in unchanged, which works only if export and import agree on
    // names and types. It is freed before the comparison, so the new key must hold its own copy of
    // the secret.
    EVP_PKEY* back = fromdata(type, EVP_PKEY_KEYPAIR, out);
    TSRL_PARAM_free(out);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(pk, back), 1);
    EVP_PKEY_free(back);
    // Export needs the private bit.
    EXPECT_EQ(
        evp_keymgmt_export(
            pk->keymgmt, pk->keydata, kPub, [](const TSRL_PARAM*, void*) { return 1; }, nullptr),
        0);
    EVP_PKEY_free(pk);
  }
}

// Separates three inputs that are easily confused: a secret of zero bytes, no secret at all, and a
// secret given as text instead of octets.
TEST_F(MacKeymgmt, EmptySecretIsAKeyAndMissingSecretIsNot) {
  Params empty;
  empty.octets("priv", {});
  EVP_PKEY* pk = fromdata("HMAC", EVP_PKEY_KEYPAIR, empty.get());
  ASSERT_NE(pk, nullptr);
  // A non-null pointer with length 0 is how an empty secret differs from a missing one, which
  // leaves priv_key null.
  EXPECT_NE(key(pk)->priv_key, nullptr);
  EXPECT_EQ(key(pk)->priv_key_len, 0u);
  EVP_PKEY_free(pk);
  Params none;
  none.utf8("properties", "x=y");
  EXPECT_EQ(fromdata("HMAC", EVP_PKEY_KEYPAIR, none.get()), nullptr);
  // A secret of the wrong type is refused.
  Params wrong;
  wrong.utf8("priv", "text");
  // Emptied first so that last_reason() below can only see an error raised by this import.
  ERR_clear_error();
  EXPECT_EQ(fromdata("HMAC", EVP_PKEY_KEYPAIR, wrong.get()), nullptr);
  // ERR_GET_REASON is applied to the constant too, so both sides are reduced to a bare reason code
  // in the same way.
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  // Import without the private bit does nothing and fails.
  EVP_KEYMGMT* km = keymgmt("HMAC");
  // Works below EVP_PKEY because fromdata() returns only null on failure, while the key data has
  // to be inspected after the refused import.
  void* kd = evp_keymgmt_newdata(km);
  Params p;
  p.octets("priv", kSecret16);
  EXPECT_EQ(evp_keymgmt_import(km, kd, kPub, p.get()), 0);
  EXPECT_EQ(evp_keymgmt_has(km, kd, kPriv), 0);
  // A MAC key has no public half, so asking for it finds nothing missing, even though the key
  // holds no secret.
  EXPECT_EQ(evp_keymgmt_has(km, kd, kPub), 1);
  evp_keymgmt_freedata(km, kd);
  ERR_clear_error();
}

// Follows the cipher through import, export and get_params, then checks what counts when two MAC
// keys are compared.
TEST_F(MacKeymgmt, CmacKeyCarriesItsCipher) {
  Params p;
  p.octets("priv", kSecret16).utf8("cipher", "AES-128-CBC");
  EVP_PKEY* cmac = fromdata("CMAC", EVP_PKEY_KEYPAIR, p.get());
  ASSERT_NE(cmac, nullptr);
  ASSERT_NE(key(cmac)->cipher.cipher, nullptr);
  TSRL_PARAM* out = nullptr;
  ASSERT_EQ(EVP_PKEY_todata(cmac, EVP_PKEY_KEYPAIR, &out), 1);
  const TSRL_PARAM* c = TSRL_PARAM_locate_const(out, "cipher");
  ASSERT_NE(c, nullptr);
  // Compared with the name the fetched cipher reports, not with the string given above, because a
  // provider may list several names for one cipher.
  EXPECT_STREQ(static_cast<const char*>(c->data), EVP_CIPHER_get0_name(key(cmac)->cipher.cipher));
  EXPECT_EQ(TSRL_PARAM_locate_const(out, "engine"), nullptr);
  EVP_PKEY* back = fromdata("CMAC", EVP_PKEY_KEYPAIR, out);
  TSRL_PARAM_free(out);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(match(cmac, back, kPriv), 1);
  char name[64] = {};
  TSRL_PARAM req[] = {TSRL_PARAM_construct_utf8_string("cipher", name, sizeof(name)),
                      TSRL_PARAM_construct_end()};
  ASSERT_EQ(get_params(back, req), 1);
  // EVP_CIPHER_is_a accepts any name of the cipher, so the test does not depend on which one
  // get_params writes.
  EXPECT_TRUE(EVP_CIPHER_is_a(key(cmac)->cipher.cipher, name));
  EVP_PKEY_free(back);

  // An HMAC key with the same bytes is another key: one has a cipher, the other not.
  Params h;
  h.octets("priv", kSecret16);
  EVP_PKEY* hmac = fromdata("HMAC", EVP_PKEY_KEYPAIR, h.get());
  EVP_PKEY* hmac2 = fromdata("HMAC", EVP_PKEY_KEYPAIR, h.get());
  ASSERT_NE(hmac, nullptr);
  ASSERT_NE(hmac2, nullptr);
  EXPECT_EQ(evp_keymgmt_match(hmac->keymgmt, hmac->keydata, cmac->keydata, kPriv), 0);
  EXPECT_EQ(match(hmac, hmac2, kPriv), 1);
  EXPECT_EQ(match(hmac, hmac2, kPub), 1);  // without the private bit there is nothing to compare
  Params other;
  // The first 15 of the 16 bytes: a comparison limited to the shorter length would call the two
  // keys equal, so the lengths must be compared as well.
  other.octets("priv", Bytes(kSecret16.begin(), kSecret16.end() - 1));
  EVP_PKEY* shorter = fromdata("HMAC", EVP_PKEY_KEYPAIR, other.get());
  ASSERT_NE(shorter, nullptr);
  EXPECT_EQ(match(hmac, shorter, kPriv), 0);
  EVP_PKEY_free(shorter);
  EVP_PKEY_free(hmac2);
  EVP_PKEY_free(hmac);

  // A cipher that cannot be had is refused.
  Params badc;
  badc.octets("priv", kSecret16).utf8("cipher", "NO-SUCH-CIPHER");
  ERR_clear_error();
  EXPECT_EQ(fromdata("CMAC", EVP_PKEY_KEYPAIR, badc.get()), nullptr);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  ERR_clear_error();
  EVP_PKEY_free(cmac);
}

// Shows that "priv" is what set_params acts on: with it the secret is replaced, without it the
// call succeeds and changes nothing.
TEST_F(MacKeymgmt, SetParamsReplacesTheSecret) {
  Params p;
  p.octets("priv", kSecret16);
  EVP_PKEY* pk = fromdata("SIPHASH", EVP_PKEY_KEYPAIR, p.get());
  ASSERT_NE(pk, nullptr);
  // Same length as the first secret but different bytes, so an old secret left in place would be
  // noticed by content.
  const Bytes next(16, 0x5a);
  Params q;
  q.octets("priv", next);
  ASSERT_EQ(evp_keymgmt_set_params(pk->keymgmt, pk->keydata, q.get()), 1);
  EXPECT_EQ(secret(pk), next);
  Params unrelated;
  unrelated.utf8("properties", "a=b");
  EXPECT_EQ(evp_keymgmt_set_params(pk->keymgmt, pk->keydata, unrelated.get()), 1);
  EXPECT_EQ(key(pk)->properties, nullptr);  // untouched without "priv"
  unsigned char buf[32];
  TSRL_PARAM req[] = {TSRL_PARAM_construct_octet_string("priv", buf, sizeof(buf)),
                      TSRL_PARAM_construct_end()};
  ASSERT_EQ(get_params(pk, req), 1);
  // The buffer has room for 32 bytes and the secret fills 16; return_size tells how many were
  // written, and the rest of buf is not initialised.
  EXPECT_EQ(Bytes(buf, buf + req[0].return_size), next);
  EVP_PKEY_free(pk);
}

// A generation for a MAC key makes no random secret: it passes on the one set on the context, and
// the context no longer has it afterwards.
TEST_F(MacKeymgmt, GenerationHandsOverTheSecretOnce) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, "HMAC", nullptr);
  ASSERT_NE(pctx, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(pctx), 1);
  Params first, second;
  // The two secrets differ in length as well, 8 bytes against 16, so appending the second to the
  // first would show.
  first.octets("priv", Bytes(8, 0x11));
  second.octets("priv", kSecret16);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(pctx, first.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(pctx, second.get()), 1);
  EVP_PKEY* pk = nullptr;
  ASSERT_EQ(EVP_PKEY_generate(pctx, &pk), 1);
  EXPECT_EQ(secret(pk), kSecret16);  // the later secret replaced the first
  EVP_PKEY_free(pk);
  // The secret moved to the first key: a second generation has none.
  pk = nullptr;
  ERR_clear_error();
  // The same context is used again without setting "priv", so the generation has nothing to hand
  // over and fails with an invalid key.
  EXPECT_NE(EVP_PKEY_generate(pctx, &pk), 1);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY);
  ERR_clear_error();
  EVP_PKEY_CTX_free(pctx);

  // Selection 4 alone returns an empty key even without a secret.
  EVP_KEYMGMT* km = keymgmt("POLY1305");
  void* gctx = evp_keymgmt_gen_init(km, kDomain, nullptr);
  ASSERT_NE(gctx, nullptr);
  void* empty = evp_keymgmt_gen(km, gctx, nullptr, nullptr);
  ASSERT_NE(empty, nullptr);
  // A null priv_key, not a zero-length secret: the key exists but has no secret yet.
  EXPECT_EQ(static_cast<PROV_MAC_KEY*>(empty)->priv_key, nullptr);
  evp_keymgmt_freedata(km, empty);
  // The generation context and the key it made are separate objects, and each is freed by its own
  // call.
  evp_keymgmt_gen_cleanup(km, gctx);
}

// The cipher can reach a generation in two ways: through parameters set on the context, as
// generate() does, or in the array given to the set-up itself.
TEST_F(MacKeymgmt, CmacGenerationTakesTheCipher) {
  Params p;
  p.octets("priv", kSecret16).utf8("cipher", "AES-128-CBC");
  EVP_PKEY* pk = generate("CMAC", p.get());
  ASSERT_NE(pk, nullptr);
  ASSERT_NE(key(pk)->cipher.cipher, nullptr);
  EXPECT_TRUE(EVP_CIPHER_is_a(key(pk)->cipher.cipher, "AES-128-CBC"));
  EXPECT_EQ(secret(pk), kSecret16);
  EVP_PKEY_free(pk);
  // The set-up refuses an unknown cipher.
  EVP_KEYMGMT* km = keymgmt("CMAC");
  Params bad;
  bad.utf8("cipher", "NO-SUCH-CIPHER");
  ERR_clear_error();
  // The bad name is passed to gen_init directly, so the refusal shows up as a null generation
  // context before any secret is set.
  EXPECT_EQ(evp_keymgmt_gen_init(km, kPriv, bad.get()), nullptr);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  ERR_clear_error();
}

// The lists are compared as ordered vectors, so a reordered entry fails as well as a missing or an
// added one.
TEST_F(MacKeymgmt, ParameterLists) {
  EVP_KEYMGMT* mac = keymgmt("HMAC");
  EVP_KEYMGMT* cmac = keymgmt("CMAC");
  ASSERT_NE(mac, nullptr);
  ASSERT_NE(cmac, nullptr);
  EXPECT_EQ(names(evp_keymgmt_import_types(mac, kPriv)), (V{"priv", "properties"}));
  // The lists depend on the private bit: with the public bit alone there is nothing to import, and
  // the answer is null instead of an empty list.
  EXPECT_EQ(evp_keymgmt_import_types(mac, kPub), nullptr);
  EXPECT_EQ(names(evp_keymgmt_export_types(cmac, kPriv)),
            (V{"priv", "cipher", "engine", "properties"}));
  EXPECT_EQ(names(EVP_KEYMGMT_gettable_params(mac)), (V{"priv"}));
  // "properties" can be imported and exported but not read back through get_params, so it is
  // absent here.
  EXPECT_EQ(names(EVP_KEYMGMT_gettable_params(cmac)), (V{"priv", "cipher", "engine"}));
  EXPECT_EQ(names(EVP_KEYMGMT_settable_params(mac)), (V{"priv"}));
  // The cipher of an existing CMAC key cannot be changed through set_params; it comes from the
  // import or, as the list for generation shows, from the generation.
  EXPECT_EQ(names(EVP_KEYMGMT_settable_params(cmac)), (V{"priv"}));
  EXPECT_EQ(names(EVP_KEYMGMT_gen_settable_params(mac)), (V{"priv"}));
  EXPECT_EQ(names(EVP_KEYMGMT_gen_settable_params(cmac)), (V{"priv", "cipher"}));
  for (const char* type : {"SIPHASH", "POLY1305"})
    EXPECT_EQ(names(EVP_KEYMGMT_gettable_params(keymgmt(type))), (V{"priv"})) << type;
}

// A KDF key is a placeholder with a reference count, so it answers yes to each selection tried,
// including 0.
TEST_F(MacKeymgmt, KdfKeysHoldNothingAndHaveEverything) {
  // "id-scrypt" is another name under which the scrypt key management is found.
  for (const char* type : {"TLS1-PRF", "HKDF", "SCRYPT", "id-scrypt"}) {
    EVP_KEYMGMT* km = keymgmt(type);
    ASSERT_NE(km, nullptr) << type;
    void* kd = evp_keymgmt_newdata(km);
    ASSERT_NE(kd, nullptr) << type;
    for (int sel : {0, kPriv, kPub, kDomain, kOther, EVP_PKEY_KEYPAIR})
      EXPECT_EQ(evp_keymgmt_has(km, kd, sel), 1) << type << " " << sel;
    // Shared by reference: the last release frees it.
    auto* k = static_cast<PROV_KDF_KEY*>(kd);
    // The count starts at 1 and goes to 2 here; the free below brings it back to 1, so k may still
    // be read, and freedata drops the last reference.
    ASSERT_EQ(tsrl_kdf_key_up_ref(k), 1);
    EXPECT_EQ(k->refcnt, 2);
    tsrl_kdf_key_free(k);
    EXPECT_EQ(k->refcnt, 1);
    evp_keymgmt_freedata(km, kd);
  }
}

TEST_F(MacKeymgmt, MacKeysAreSharedByReference) {
  Params p;
  p.octets("priv", kSecret16);
  EVP_PKEY* pk = fromdata("HMAC", EVP_PKEY_KEYPAIR, p.get());
  ASSERT_NE(pk, nullptr);
  PROV_MAC_KEY* k = key(pk);
  // Taken before the EVP_PKEY is freed; without it that free would drop the last reference and k
  // would dangle.
  ASSERT_EQ(tsrl_mac_key_up_ref(k), 1);
  EVP_PKEY_free(pk);  // the other reference keeps the secret
  EXPECT_EQ(Bytes(k->priv_key, k->priv_key + k->priv_key_len), kSecret16);
  // Gives back the reference taken above, which is now the last one.
  tsrl_mac_key_free(k);
}

}  // namespace
}  // namespace kmtest
