// "DSA" key management through EVP_PKEY: the FIPS 186-2 appendix 5 example regenerated from its
// seed, the NIST 2048/224 example key of the crypto++ test vectors imported and checked,
// FIPS 186-4 generation with gindex, the type names, import and export by selection.
#include <cstring>
#include <string>

#include "internal/dsa.h"
#include "keymgmt_fixture.h"
#include "support/cryptopp_vectors.h"
#include "support/hex.h"
#include "tessrel/proverr.h"

namespace kmtest {
namespace {

using V = std::vector<std::string>;
namespace cpp = tsrl::test::cryptopp;

// FIPS 186-2 change notice 1, appendix 5: the example domain (L = 512, N = 160) and its seed.
constexpr char kFips186_2Seed[] = "d5014e4b60ef2ba8b6211b4062ba3224e0427dd3";
// The prime search must stop at this count for the seed above. It is checked both in the DSA's own
// parameters and in the exported "pcounter".
constexpr int kFips186_2Counter = 105;
constexpr char kFips186_2P[] =
    "8DF2A494492276AA3D25759BB06869CBEAC0D83AFB8D0CF7CBB8324F0D7882E5D0762FC5B7210EAFC2E9ADAC32AB7"
    "AAC49693DFBF83724C2EC0736EE31C80291";
constexpr char kFips186_2Q[] = "C773218C737EC8EE993B4F2DED30F48EDACE915F";
constexpr char kFips186_2G[] =
    "626D027839EA0A13413163A55B4CB500299D5522956CEFCB3BFF10F399CE2C2E71CB9DE5FA24BABF58E5B79521925"
    "C9CC42E9F6F464B088CC572AF53E6D78802";

// Adds to the shared fixture a view of the DSA object, a comparison with published hex values and
// a loader for an example key. The tests own the keys they create and free them at the end.
class DsaKeymgmt : public KeymgmtTest {
 protected:
  // Borrowed like the key data itself: valid while pk lives, and meaningful just for keys of the
  // DSA table.
  static DSA* dsa(EVP_PKEY* pk) { return static_cast<DSA*>(pk->keydata); }
  // Compares as numbers, so letter case and leading zeros in the hex text make no difference.
  // BN_hex2bn allocates the number because want starts as null, and it is freed before returning.
  static bool bn_is_hex(const BIGNUM* b, const char* hex) {
    BIGNUM* want = nullptr;
    BN_hex2bn(&want, hex);
    const bool eq = BN_cmp(b, want) == 0;
    BN_free(want);
    return eq;
  }
  // The NIST 2048/224 example key (DSA2_All.pdf), as the crypto++ vectors give it.
  bool nist_key(Params& p, int selection) {
    bool ok = false;
    // Takes the first DSA/SHA-224 record that has a private exponent and skips records of that
    // name without one, since they could not supply a key pair.
    for (const cpp::Record& r : cpp::load("dsa.txt", &ok)) {
      if (r.text("Name") != "DSA/SHA-224" || !r.has("PrivateExponent")) continue;
      p.bn_bytes("p", r.bytes("Modulus"))
          .bn_bytes("q", r.bytes("SubgroupOrder"))
          .bn_bytes("g", r.bytes("SubgroupGenerator"));
      // The domain goes in regardless of the selection, and each key bit adds its own value. A
      // selection of 0 thus gives the domain alone, which the import test relies on.
      if ((selection & kPub) != 0) p.bn_bytes("pub", r.bytes("PublicElement"));
      if ((selection & kPriv) != 0) p.bn_bytes("priv", r.bytes("PrivateExponent"));
      return true;
    }
    // No record matched, and p has been left as it was.
    return false;
  }
};

TEST_F(DsaKeymgmt, Fips186_2ExampleRegeneratedFromItsSeed) {
  Params p;
  p.utf8("type", "FIPS186_2")  // the type names are matched without regard to case
      .size("pbits", 512)
      .size("qbits", 160)
      .octets("seed", tsrl::test::from_hex(kFips186_2Seed));
  // With the seed fixed, the search for q and p is deterministic, so p, q and g can be compared
  // with the published values exactly and not merely validated.
  EVP_PKEY* params = generate("DSA", p.get(), /*paramgen=*/true);
  ASSERT_NE(params, nullptr);
  const BIGNUM *pp, *q, *g;
  DSA_get0_pqg(dsa(params), &pp, &q, &g);
  EXPECT_TRUE(bn_is_hex(pp, kFips186_2P));
  EXPECT_TRUE(bn_is_hex(q, kFips186_2Q));
  EXPECT_TRUE(bn_is_hex(g, kFips186_2G));
  const FFC_PARAMS* ffc = tsrl_dsa_get0_params(dsa(params));
  EXPECT_EQ(ffc->pcounter, kFips186_2Counter);
  // FIPS 186-2 generation marks the domain so that later validation uses the older rules. Without
  // the mark, the validate call below would check it by the FIPS 186-4 procedure.
  EXPECT_NE(ffc->flags & FFC_PARAM_FLAG_VALIDATE_LEGACY, 0u);
  EXPECT_EQ(validate(params, kDomain), 1);
  // A key pair on the example domain from the example's private value.
  TSRL_PARAM* dom = nullptr;
  ASSERT_EQ(EVP_PKEY_todata(params, EVP_PKEY_KEY_PARAMETERS, &dom), 1);
  const TSRL_PARAM* pc = TSRL_PARAM_locate_const(dom, "pcounter");
  int counter = 0;
  ASSERT_NE(pc, nullptr);
  ASSERT_EQ(TSRL_PARAM_get_int(pc, &counter), 1);
  EXPECT_EQ(counter, kFips186_2Counter);
  TSRL_PARAM_free(dom);
  // No parameters are passed, just the template: the domain comes from params and the key values
  // are newly generated on it.
  EVP_PKEY* key = generate("DSA", nullptr, false, params);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(validate(key, kKeypair), 1);
  EXPECT_EQ(EVP_PKEY_parameters_eq(params, key), 1);
  EXPECT_EQ(match(params, key, kDomain), 1);
  EVP_PKEY_free(key);
  EVP_PKEY_free(params);
}

TEST_F(DsaKeymgmt, DefaultTypeFollowsThePrimeSize) {
  Params p;
  // "default" names no standard, so the prime size decides. 1024 is below 2048 and selects the
  // older rules, which shows from outside through the legacy flag.
  p.utf8("type", "default").size("pbits", 1024).size("qbits", 160);
  EVP_PKEY* params = generate("DSA", p.get(), /*paramgen=*/true);
  ASSERT_NE(params, nullptr);
  // Below 2048 bits: FIPS 186-2 rules, and its validation.
  EXPECT_NE(tsrl_dsa_get0_params(dsa(params))->flags & FFC_PARAM_FLAG_VALIDATE_LEGACY, 0u);
  EXPECT_EQ(EVP_PKEY_get_bits(params), 1024);
  EXPECT_EQ(validate(params, kDomain), 1);
  EVP_PKEY_free(params);
}

TEST_F(DsaKeymgmt, Fips186_4GenerationWithGindexAndDigest) {
  Params p;
  // SHA1 gives 160 bits, which matches the 160-bit q requested here.
  p.utf8("type", "fips186_4")
      .size("pbits", 1024)
      .size("qbits", 160)
      .integer("gindex", 1)
      .utf8("digest", "SHA1");
  EVP_PKEY* params = generate("DSA", p.get(), /*paramgen=*/true);
  ASSERT_NE(params, nullptr);
  const FFC_PARAMS* ffc = tsrl_dsa_get0_params(dsa(params));
  EXPECT_EQ(ffc->flags & FFC_PARAM_FLAG_VALIDATE_LEGACY, 0u);
  EXPECT_EQ(ffc->gindex, 1);
  EXPECT_NE(ffc->seed, nullptr);
  EXPECT_EQ(validate(params, kDomain), 1);
  EXPECT_EQ(validate(params, kDomain, 1), 1);
  // The seed and counter regenerate the same domain.
  TSRL_PARAM* dom = nullptr;
  ASSERT_EQ(EVP_PKEY_todata(params, EVP_PKEY_KEY_PARAMETERS, &dom), 1);
  EXPECT_NE(TSRL_PARAM_locate_const(dom, "seed"), nullptr);
  EXPECT_NE(TSRL_PARAM_locate_const(dom, "gindex"), nullptr);
  // The array is freed right after import and back is still compared afterwards, so the key must
  // hold its own copies of the values.
  EVP_PKEY* back = fromdata("DSA", EVP_PKEY_KEY_PARAMETERS, dom);
  TSRL_PARAM_free(dom);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EVP_PKEY_parameters_eq(params, back), 1);
  EVP_PKEY_free(back);
  Params again;
  // Repeats the generation from its recorded inputs. Seed, digest, gindex and both sizes must
  // match the first run, since a change in the digest, for example, would derive other primes from
  // the same seed. ffc points into params, so params has to stay alive until the last comparison.
  again.utf8("type", "fips186_4")
      .size("pbits", 1024)
      .size("qbits", 160)
      .integer("gindex", 1)
      .integer("pcounter", ffc->pcounter)
      .utf8("digest", "SHA1")
      .utf8("properties", "provider=default")
      .octets("seed", std::vector<uint8_t>(ffc->seed, ffc->seed + ffc->seedlen));
  EVP_PKEY* regen = generate("DSA", again.get(), /*paramgen=*/true);
  ASSERT_NE(regen, nullptr);
  EXPECT_EQ(EVP_PKEY_parameters_eq(params, regen), 1);
  EXPECT_EQ(tsrl_dsa_get0_params(dsa(regen))->pcounter, ffc->pcounter);
  EVP_PKEY_free(regen);
  EVP_PKEY_free(params);
}

TEST_F(DsaKeymgmt, TypeNamesAndGenerationErrors) {
  struct Case {
    const char* type;
    bool accepted;
  };
  // Case is ignored for DSA, unlike in the DH table, but the spelling is not: "fips186-2" with a
  // hyphen is refused. "group" is a DH type and unknown here.
  for (const Case c : {Case{"fips186_2", true}, Case{"Fips186_2", true}, Case{"FIPS186_4", true},
                       Case{"default", true}, Case{"fips186-2", false}, Case{"group", false}}) {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, "DSA", nullptr);
    ASSERT_NE(pctx, nullptr);
    ASSERT_EQ(EVP_PKEY_paramgen_init(pctx), 1);
    Params p;
    p.utf8("type", c.type);
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_CTX_set_params(pctx, p.get()) == 1, c.accepted) << c.type;
    if (!c.accepted) {
      // The queue was cleared just before the call, so this reason belongs to the refused type
      // name.
      EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
    }
    EVP_PKEY_CTX_free(pctx);
  }
  ERR_clear_error();
  // A key without a domain to generate it on.
  EXPECT_EQ(generate("DSA", nullptr), nullptr);
  ERR_clear_error();
  EVP_KEYMGMT* km = keymgmt("DSA");
  ASSERT_NE(km, nullptr);
  EXPECT_EQ(evp_keymgmt_gen_init(km, 0x80, nullptr), nullptr);
  // Null parameters are allowed at init; the context then simply starts without caller settings.
  void* gctx = evp_keymgmt_gen_init(km, kDomain, nullptr);
  ASSERT_NE(gctx, nullptr);
  TSRL_PARAM none[] = {TSRL_PARAM_construct_end()};
  // Asking for nothing must succeed. This table publishes an empty list of generation getters, so
  // the call has to work even though there is nothing to fetch.
  EXPECT_EQ(evp_keymgmt_gen_get_params(km, gctx, none), 1);
  evp_keymgmt_gen_cleanup(km, gctx);
}

TEST_F(DsaKeymgmt, NistKeyImportsChecksAndExports) {
  Params p;
  TSRL_NEED_CRYPTOPP(nist_key(p, kKeypair), "dsa.txt");
  EVP_PKEY* pk = fromdata("DSA", EVP_PKEY_KEYPAIR, p.get());
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(has(pk, kKeypair | kDomain), 1);
  EXPECT_EQ(validate(pk, kPub), 1);
  EXPECT_EQ(validate(pk, kPriv), 1);
  EXPECT_EQ(validate(pk, kKeypair), 1);
  EXPECT_EQ(validate(pk, kDomain, 1), 1);
  int bits = 0, secbits = 0, maxsize = 0;
  char digest[16] = {};
  TSRL_PARAM req[] = {TSRL_PARAM_construct_int("bits", &bits),
                      TSRL_PARAM_construct_int("security-bits", &secbits),
                      TSRL_PARAM_construct_int("max-size", &maxsize),
                      TSRL_PARAM_construct_utf8_string("default-digest", digest, sizeof(digest)),
                      TSRL_PARAM_construct_end()};
  ASSERT_EQ(get_params(pk, req), 1);
  EXPECT_EQ(bits, 2048);
  // Both sizes bear on this figure: a 2048-bit p and a 224-bit q each stand for 112 bits of
  // strength.
  EXPECT_EQ(secbits, 112);
  // A 224-bit value takes 28 bytes, one more if a zero must keep it positive, plus a two-byte
  // header: 31 for each INTEGER. Two of them make 62, still short enough for a two-byte SEQUENCE
  // header, so the total is 64.
  EXPECT_EQ(maxsize, 2 + 2 * (2 + 1 + 28));  // SEQUENCE of two INTEGERs of up to 29 bytes
  // The suggested digest is SHA256 although q has 224 bits and the record is listed under SHA-224.
  EXPECT_STREQ(digest, "SHA256");

  struct Case {
    int selection;
    bool p, pub, priv;
  };
  // The selection is not symmetric: kPriv exports the public value too, while kPub leaves the
  // private one out. Neither brings the domain along.
  for (const Case c :
       {Case{EVP_PKEY_KEY_PARAMETERS, true, false, false}, Case{kPriv, false, true, true},
        Case{kPub, false, true, false}, Case{EVP_PKEY_KEYPAIR, true, true, true}}) {
    TSRL_PARAM* out = nullptr;
    ASSERT_EQ(EVP_PKEY_todata(pk, c.selection, &out), 1) << c.selection;
    EXPECT_EQ(TSRL_PARAM_locate_const(out, "p") != nullptr, c.p) << c.selection;
    EXPECT_EQ(TSRL_PARAM_locate_const(out, "pub") != nullptr, c.pub) << c.selection;
    EXPECT_EQ(TSRL_PARAM_locate_const(out, "priv") != nullptr, c.priv) << c.selection;
    TSRL_PARAM_free(out);
  }
  TSRL_PARAM* all = nullptr;
  ASSERT_EQ(EVP_PKEY_todata(pk, EVP_PKEY_KEYPAIR, &all), 1);
  // Exporting everything and importing it again must give an equal key, which shows that the
  // exported array is complete.
  EVP_PKEY* back = fromdata("DSA", EVP_PKEY_KEYPAIR, all);
  TSRL_PARAM_free(all);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(pk, back), 1);
  EVP_PKEY_free(back);
  EVP_PKEY* copy = EVP_PKEY_dup(pk);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(pk, copy), 1);
  EVP_PKEY_free(copy);
  EVP_PKEY_free(pk);
}

TEST_F(DsaKeymgmt, ImportSelections) {
  Params p;
  TSRL_NEED_CRYPTOPP(nist_key(p, kKeypair), "dsa.txt");
  // A "priv" in the array is ignored without the private bit.
  EVP_PKEY* pub = fromdata("DSA", EVP_PKEY_PUBLIC_KEY, p.get());
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(has(pub, kPub), 1);
  EXPECT_EQ(has(pub, kPriv), 0);
  // The domain alone with a key-pair selection.
  Params dom;
  ASSERT_TRUE(nist_key(dom, 0));
  // The key-pair selection asks for values that the array lacks. Import still succeeds with the
  // domain alone, and the missing public value shows up in has(), match() and validate().
  EVP_PKEY* d = fromdata("DSA", EVP_PKEY_KEYPAIR, dom.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(has(d, kDomain), 1);
  EXPECT_EQ(has(d, kPub), 0);
  EXPECT_EQ(match(d, pub, kDomain), 1);
  EXPECT_EQ(match(d, pub, kPub), 0);
  EXPECT_EQ(validate(d, kPub), 0);
  // A public value off the subgroup is refused by the public check.
  Params bad;
  ASSERT_TRUE(nist_key(bad, 0));
  // 2 lies inside the range [2, p-2], so a range check would let it through. It is refused because
  // 2^q mod p is not 1, which places it outside the subgroup of order q.
  bad.bn_hex("pub", "2");
  EVP_PKEY* b = fromdata("DSA", EVP_PKEY_PUBLIC_KEY, bad.get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(validate(b, kPub), 0);
  // Both keys have a public value here and the two differ, whereas the earlier comparison with d
  // failed because one side had none.
  EXPECT_EQ(match(b, pub, kPub), 0);
  ERR_clear_error();
  EVP_PKEY_free(b);
  EVP_PKEY_free(d);
  EVP_PKEY_free(pub);
}

TEST_F(DsaKeymgmt, ParameterLists) {
  EVP_KEYMGMT* km = keymgmt("DSA");
  ASSERT_NE(km, nullptr);
  // Unlike the DH list, this one has neither "priv_len" nor "group", as the table takes no named
  // groups.
  const V domain{"p", "q", "g", "j", "gindex", "pcounter", "hindex", "seed"};
  const V keys{"pub", "priv"};
  V both = domain;
  both.insert(both.end(), keys.begin(), keys.end());
  // Selecting nothing returns null, so callers must test the pointer before walking the list.
  EXPECT_EQ(evp_keymgmt_import_types(km, 0), nullptr);
  EXPECT_EQ(names(evp_keymgmt_import_types(km, kDomain)), domain);
  // One key bit is enough to get the whole key list, so kPriv names "pub" as well.
  EXPECT_EQ(names(evp_keymgmt_import_types(km, kPriv)), keys);
  EXPECT_EQ(names(evp_keymgmt_export_types(km, EVP_PKEY_KEYPAIR)), both);
  // "default-digest" stands where the DH tables have "encoded-pub-key". The fixed names come
  // first, followed by the domain and key values.
  V gettable{"bits", "security-bits", "max-size", "default-digest"};
  gettable.insert(gettable.end(), both.begin(), both.end());
  EXPECT_EQ(names(EVP_KEYMGMT_gettable_params(km)), gettable);
  EXPECT_EQ(names(EVP_KEYMGMT_gen_settable_params(km)),
            (V{"type", "pbits", "qbits", "digest", "properties", "gindex", "seed", "pcounter",
               "hindex"}));
  // Null, not an empty list: this table offers no parameters to set on an existing key.
  EXPECT_EQ(EVP_KEYMGMT_settable_params(km), nullptr);
  // No operation-name query: operations are fetched under the key type's own name.
  EXPECT_STREQ(evp_keymgmt_util_query_operation_name(km, TSRL_OP_SIGNATURE), "DSA");
}

}  // namespace
}  // namespace kmtest
