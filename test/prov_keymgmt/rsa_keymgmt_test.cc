// "RSA" and "RSA-PSS" key management through EVP_PKEY: the PKCS #1 example key of the crypto++
// test vectors imported, exported, checked and compared; PSS restrictions; generation with
// every parameter; loading, duplication, the parameter lists; export into a second provider.
#include <cstring>
#include <string>

#include "internal/rsa.h"
#include "keymgmt_fixture.h"
#include "mirror_provider.h"
#include "support/cryptopp_vectors.h"
#include "tessrel/proverr.h"
#include "tessrel/provider.h"

namespace kmtest {
namespace {

namespace cpp = tsrl::test::cryptopp;

// Loads the example key anew for each test and offers it as parameters or as a finished EVP_PKEY,
// so a test can alter single parts before importing.
class RsaKeymgmt : public KeymgmtTest {
 protected:
  void SetUp() override {
    KeymgmtTest::SetUp();
    bool ok = false;
    const auto records = cpp::load("rsa_pss.txt", &ok);
    // Checked before front() is called, which needs a non-empty list.
    TSRL_NEED_CRYPTOPP(ok && !records.empty(), "rsa_pss.txt");
    key_ = records.front();  // Example 1: a 1024-bit key pair of the PKCS #1 test vectors
  }

  // The example key's parts as parameters.
  void key_params(Params& p, bool with_private = true) {
    // The file's names are mapped to the provider's: Prime1 and Prime2 become factors 1 and 2,
    // each with its exponent, and the one coefficient is the inverse of Prime2 modulo Prime1. The
    // order matters, because swapping the primes would leave the coefficient wrong.
    p.bn_bytes("n", key_.bytes("Modulus")).bn_bytes("e", key_.bytes("PublicExponent"));
    if (!with_private) return;
    p.bn_bytes("d", key_.bytes("PrivateExponent"))
        .bn_bytes("rsa-factor1", key_.bytes("Prime1"))
        .bn_bytes("rsa-factor2", key_.bytes("Prime2"))
        .bn_bytes("rsa-exponent1", key_.bytes("ModPrime1PrivateExponent"))
        .bn_bytes("rsa-exponent2", key_.bytes("ModPrime2PrivateExponent"))
        .bn_bytes("rsa-coefficient1", key_.bytes("MultiplicativeInverseOfPrime2ModPrime1"));
  }

  // The private numbers are put in the array only if the selection has the private bit. The array
  // dies with p on return, so the key must have its own copies by then.
  EVP_PKEY* example(const char* type = "RSA", int selection = EVP_PKEY_KEYPAIR) {
    Params p;
    key_params(p, (selection & kPriv) != 0);
    return fromdata(type, selection, p.get());
  }

  cpp::Record key_;
};

// Takes the complete key through each check, once by direct validation and once through an
// EVP_PKEY_CTX, then reads its sizes, digests and numbers.
TEST_F(RsaKeymgmt, ExampleKeyImportsChecksAndAnswers) {
  EVP_PKEY* pk = example();
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(has(pk, kKeypair), 1);
  for (int sel : {kPub, kPriv, kKeypair}) EXPECT_EQ(validate(pk, sel), 1) << sel;
  EVP_PKEY_CTX* cctx = EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr);
  ASSERT_NE(cctx, nullptr);
  EXPECT_EQ(EVP_PKEY_check(cctx), 1);
  EXPECT_EQ(EVP_PKEY_public_check(cctx), 1);
  EXPECT_EQ(EVP_PKEY_private_check(cctx), 1);
  EXPECT_EQ(EVP_PKEY_pairwise_check(cctx), 1);
  EVP_PKEY_CTX_free(cctx);

  int bits = 0, secbits = 0, maxsize = 0;
  // Filled beforehand so that a parameter the key management skips can be told from one it sets to
  // an empty string.
  char deflt[32] = {}, mandatory[32] = "untouched";
  TSRL_PARAM req[] = {
      TSRL_PARAM_construct_int("bits", &bits),
      TSRL_PARAM_construct_int("security-bits", &secbits),
      TSRL_PARAM_construct_int("max-size", &maxsize),
      TSRL_PARAM_construct_utf8_string("default-digest", deflt, sizeof(deflt)),
      TSRL_PARAM_construct_utf8_string("mandatory-digest", mandatory, sizeof(mandatory)),
      TSRL_PARAM_construct_end()};
  ASSERT_EQ(get_params(pk, req), 1);
  EXPECT_EQ(bits, 1024);
  EXPECT_EQ(secbits, 80);  // SP 800-57 part 1, table 2
  // The size of the modulus in bytes: 1024 / 8 = 128.
  EXPECT_EQ(maxsize, 128);
  EXPECT_STREQ(deflt, "SHA256");
  EXPECT_STREQ(mandatory, "untouched");
  // Entry 4 is "mandatory-digest". An unrestricted key leaves it unmodified, yet the whole request
  // still succeeds.
  EXPECT_FALSE(TSRL_PARAM_modified(&req[4]));

  // The key material comes back as given.
  BIGNUM* d = exported_bn(pk, "d");
  BIGNUM* q = exported_bn(pk, "rsa-factor2");
  ASSERT_NE(d, nullptr);
  ASSERT_NE(q, nullptr);
  const auto want_d = key_.bytes("PrivateExponent");
  const auto want_q = key_.bytes("Prime2");
  EXPECT_EQ(BN_cmp(d, BN_bin2bn(want_d.data(), static_cast<int>(want_d.size()), d)), 0);
  // Rounds the bit count up to whole bytes, so a 512-bit prime gives (512 + 7) / 8 = 64.
  EXPECT_EQ((BN_num_bits(q) + 7) / 8, static_cast<int>(want_q.size()));
  BN_clear_free(d);
  BN_clear_free(q);
  EVP_PKEY_free(pk);
}

// Exports with a selection and imports the result with the same one: the private numbers must
// appear in the array and in the new key just when the key pair was asked for.
TEST_F(RsaKeymgmt, TodataFromdataRoundTripsEverySelection) {
  EVP_PKEY* pk = example();
  ASSERT_NE(pk, nullptr);
  struct Case {
    int selection;
    bool has_d;
  };
  for (const Case c : {Case{EVP_PKEY_KEYPAIR, true}, Case{EVP_PKEY_PUBLIC_KEY, false}}) {
    TSRL_PARAM* params = nullptr;
    ASSERT_EQ(EVP_PKEY_todata(pk, c.selection, &params), 1);
    EXPECT_EQ(TSRL_PARAM_locate_const(params, "d") != nullptr, c.has_d);
    EXPECT_EQ(TSRL_PARAM_locate_const(params, "rsa-factor1") != nullptr, c.has_d);
    EVP_PKEY* back = fromdata("RSA", c.selection, params);
    TSRL_PARAM_free(params);
    ASSERT_NE(back, nullptr) << c.selection;
    // This holds for the public-only copy as well, since the public parts are enough for two keys
    // to be equal.
    EXPECT_EQ(EVP_PKEY_eq(pk, back), 1);
    EXPECT_EQ(has(back, kPriv), c.has_d ? 1 : 0);
    EXPECT_EQ(has(back, kPub), 1);
    EVP_PKEY_free(back);
  }
  // Domain parameters alone: RSA has none to export.
  TSRL_PARAM* none = nullptr;
  EXPECT_NE(EVP_PKEY_todata(pk, kDomain, &none), 1);
  TSRL_PARAM_free(none);
  EVP_PKEY_free(pk);
}

// Checks which numbers decide a match: e first, and then, for a key-part selection, the modulus or
// the private exponent.
TEST_F(RsaKeymgmt, MatchComparesExponentAndModulusOrPrivateExponent) {
  EVP_PKEY* full = example();
  EVP_PKEY* pub = example("RSA", EVP_PKEY_PUBLIC_KEY);
  ASSERT_NE(full, nullptr);
  ASSERT_NE(pub, nullptr);
  // pub has no private exponent, so the selection for both halves is settled by the public numbers
  // the two keys share.
  EXPECT_EQ(match(full, pub, kKeypair), 1);
  EXPECT_EQ(EVP_PKEY_eq(full, pub), 1);
  // Another modulus with the same e.
  Params other;
  other
      .bn_hex("n",
              "C2CBB24FDBF923B61268E3F11A3896DE4574B3BA58730CBD652938864E2223EEEB704A17CFD08D1"
              "6B46891A61474759939C6E49AAFE7F2595548C74C1D7FB8D24CD15CB23B4CD0A3")
      .bn_bytes("e", key_.bytes("PublicExponent"));
  EVP_PKEY* stranger = fromdata("RSA", EVP_PKEY_PUBLIC_KEY, other.get());
  ASSERT_NE(stranger, nullptr);
  EXPECT_EQ(match(full, stranger, kPub), 0);
  EXPECT_EQ(EVP_PKEY_eq(full, stranger), 0);
  // Selection 0x80 compares e only.
  EXPECT_EQ(match(full, stranger, kOther), 1);
  EVP_PKEY_free(stranger);
  EVP_PKEY_free(pub);
  EVP_PKEY_free(full);

  // Equal e but neither n nor d on both sides: a key-part selection finds nothing to compare.
  EVP_KEYMGMT* km = keymgmt("RSA");
  ASSERT_NE(km, nullptr);
  // Built by hand below EVP_PKEY, because the test needs incomplete keys that hold e and nothing
  // else.
  auto* a = static_cast<RSA*>(evp_keymgmt_newdata(km));
  auto* b = static_cast<RSA*>(evp_keymgmt_newdata(km));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->e = BN_new();
  b->e = BN_new();
  ASSERT_TRUE(BN_set_word(a->e, 65537) && BN_set_word(b->e, 65537));
  // Equal exponents are not enough when a key part is selected: with no n or d to compare, the
  // result is 0, not a match by default.
  EXPECT_EQ(evp_keymgmt_match(km, a, b, kKeypair), 0);
  EXPECT_EQ(evp_keymgmt_match(km, a, b, kOther), 1);
  // has: nothing asked of an empty key is 1; n alone is no public key.
  EXPECT_EQ(evp_keymgmt_has(km, a, kOther), 1);
  // e is removed and n added, which leaves the opposite half of a public key. The pointer is reset
  // because freedata at the end frees what the key still holds.
  BN_free(a->e);
  a->e = nullptr;
  // A copy, because BN_value_one returns a shared constant that the key must not own or free.
  a->n = BN_dup(BN_value_one());
  EXPECT_EQ(evp_keymgmt_has(km, a, kPub), 0);
  evp_keymgmt_freedata(km, a);
  evp_keymgmt_freedata(km, b);
}

// Follows the PSS restrictions from import through get_params and export to a second key, and
// checks that a plain RSA key does not accept them.
TEST_F(RsaKeymgmt, PssRestrictionsBelongToRsaPssKeys) {
  Params p;
  p.utf8("digest", "SHA256");
  // The same array and selection are used for both types, so the type alone makes the difference.
  EXPECT_EQ(fromdata("RSA", kOther, p.get()), nullptr);
  EVP_PKEY* pss = fromdata("RSA-PSS", kOther, p.get());
  ASSERT_NE(pss, nullptr);
  const RSA_PSS_PARAMS_INT* r = tsrl_rsa_get0_pss_params_int(static_cast<RSA*>(pss->keydata));
  EXPECT_EQ(r->hash_algorithm_nid, 672);      // SHA-256
  EXPECT_EQ(r->mask_gen_algorithm_nid, 911);  // MGF1
  EXPECT_EQ(r->mask_gen_hash_nid, 64);        // SHA-1, the default
  EXPECT_EQ(r->salt_len, 20);
  // No modulus: the sizes cannot be answered.
  int bits = 0;
  TSRL_PARAM req[] = {TSRL_PARAM_construct_int("bits", &bits), TSRL_PARAM_construct_end()};
  // With only the restrictions imported there is no n to measure, so the request fails instead of
  // reporting 0 bits.
  EXPECT_EQ(get_params(pss, req), 0);
  EVP_PKEY_free(pss);

  // A restricted key pair answers "mandatory-digest" and leaves "default-digest" alone.
  Params kp;
  key_params(kp);
  // Each value differs from the defaults seen above, where the mask hash was SHA-1 and the salt
  // length 20, so a restriction that was dropped would show.
  kp.utf8("digest", "SHA256").utf8("mgf1-digest", "SHA384").integer("saltlen", 32);
  EVP_PKEY* pk = fromdata("RSA-PSS", EVP_PKEY_KEYPAIR, kp.get());
  ASSERT_NE(pk, nullptr);
  char deflt[32] = "untouched", mandatory[32] = {}, digest[32] = {}, mgf1[32] = {};
  int saltlen = 0;
  TSRL_PARAM req2[] = {
      TSRL_PARAM_construct_utf8_string("default-digest", deflt, sizeof(deflt)),
      TSRL_PARAM_construct_utf8_string("mandatory-digest", mandatory, sizeof(mandatory)),
      TSRL_PARAM_construct_utf8_string("digest", digest, sizeof(digest)),
      TSRL_PARAM_construct_utf8_string("mgf1-digest", mgf1, sizeof(mgf1)),
      TSRL_PARAM_construct_int("saltlen", &saltlen),
      TSRL_PARAM_construct_end()};
  ASSERT_EQ(get_params(pk, req2), 1);
  EXPECT_STREQ(deflt, "untouched");
  // The digest is reported under the provider's name for it, "SHA2-256", although it was set as
  // "SHA256".
  EXPECT_STREQ(mandatory, "SHA2-256");
  EXPECT_STREQ(digest, "SHA2-256");
  EXPECT_STREQ(mgf1, "SHA2-384");
  EXPECT_EQ(saltlen, 32);
  // The restrictions travel with the key through todata and fromdata.
  TSRL_PARAM* all = nullptr;
  ASSERT_EQ(EVP_PKEY_todata(pk, EVP_PKEY_KEYPAIR, &all), 1);
  EXPECT_NE(TSRL_PARAM_locate_const(all, "saltlen"), nullptr);
  EVP_PKEY* back = fromdata("RSA-PSS", EVP_PKEY_KEYPAIR, all);
  TSRL_PARAM_free(all);
  ASSERT_NE(back, nullptr);
  // 32 and not the default 20, so the salt length really came through the exported array.
  EXPECT_EQ(tsrl_rsa_get0_pss_params_int(static_cast<RSA*>(back->keydata))->salt_len, 32);
  EXPECT_EQ(EVP_PKEY_eq(pk, back), 1);
  EVP_PKEY_free(back);
  // Signatures and the rest are fetched under "RSA".
  EXPECT_STREQ(evp_keymgmt_util_query_operation_name(pk->keymgmt, TSRL_OP_SIGNATURE), "RSA");
  EXPECT_STREQ(evp_keymgmt_util_query_operation_name(pk->keymgmt, TSRL_OP_ASYM_CIPHER), "RSA");
  EVP_PKEY_free(pk);
}

// Loading takes the address and the size of a reference, here a variable holding an RSA pointer. A
// refused load must leave the variable alone, and an accepted one takes the key out of it.
TEST_F(RsaKeymgmt, LoadTakesOnlyItsOwnSubtype) {
  EVP_KEYMGMT* rsa_km = keymgmt("RSA");
  EVP_KEYMGMT* pss_km = keymgmt("RSA-PSS");
  ASSERT_NE(rsa_km, nullptr);
  ASSERT_NE(pss_km, nullptr);
  RSA* key = static_cast<RSA*>(evp_keymgmt_newdata(pss_km));
  ASSERT_NE(key, nullptr);
  RSA* ref = key;
  // The key was made by the RSA-PSS key management, so the RSA one refuses it.
  EXPECT_EQ(evp_keymgmt_load(rsa_km, &ref, sizeof(ref)), nullptr);
  EXPECT_EQ(ref, key);
  // The right type but a reference one byte too short, which is refused before the key is taken.
  EXPECT_EQ(evp_keymgmt_load(pss_km, &ref, sizeof(ref) - 1), nullptr);
  EXPECT_EQ(ref, key);
  EXPECT_EQ(evp_keymgmt_load(pss_km, &ref, sizeof(ref)), key);
  // The variable is cleared because the key now belongs to the caller of load; this keeps it from
  // being freed or loaded twice.
  EXPECT_EQ(ref, nullptr);
  // Freed once, through the saved pointer, since ref is null by now.
  evp_keymgmt_freedata(pss_km, key);
}

// A copy needs a selection with a key part in it; domain or other parameters alone give null.
TEST_F(RsaKeymgmt, DupNeedsKeyParts) {
  EVP_PKEY* pk = example();
  ASSERT_NE(pk, nullptr);
  for (int sel : {kDomain, kOther})
    EXPECT_EQ(evp_keymgmt_dup(pk->keymgmt, pk->keydata, sel), nullptr);
  EVP_PKEY* copy = EVP_PKEY_dup(pk);
  ASSERT_NE(copy, nullptr);
  // Different key data shows a real copy, not a second reference to the same RSA structure.
  EXPECT_NE(copy->keydata, pk->keydata);
  EXPECT_EQ(EVP_PKEY_eq(pk, copy), 1);
  EXPECT_EQ(has(copy, kPriv), 1);
  EVP_PKEY_free(copy);
  EVP_PKEY_free(pk);
}

// Replaces only d and keeps the true n, e and primes, so the fault shows up only in a check that
// relates d to the rest.
TEST_F(RsaKeymgmt, CorruptedPrivateExponentFailsThePairwiseCheck) {
  Params p;
  p.bn_bytes("n", key_.bytes("Modulus"))
      .bn_bytes("e", key_.bytes("PublicExponent"))
      .bn_hex("d", "12345")
      .bn_bytes("rsa-factor1", key_.bytes("Prime1"))
      .bn_bytes("rsa-factor2", key_.bytes("Prime2"));
  EVP_PKEY* pk = fromdata("RSA", EVP_PKEY_KEYPAIR, p.get());
  // The import does not test whether the numbers fit together, so the wrong key is accepted here
  // and found only by validation.
  ASSERT_NE(pk, nullptr);
  // The public check looks at n and e alone, and both are still correct.
  EXPECT_EQ(validate(pk, kPub), 1);
  EXPECT_EQ(validate(pk, kKeypair), 0);
  EXPECT_EQ(validate(pk, kDomain), 1);  // nothing of RSA to check
  EVP_PKEY_free(pk);
}

// Shared between a test and its callback through the context's app data. A negative stop_after
// lets the generation run to its end.
struct Progress {
  int calls = 0;
  int stop_after = -1;
};

// Returns 0 to stop the generation. With stop_after 1 the first call makes calls 1, and 1 < 1 is
// false, so it stops at once; with -1 it returns 1 on each call.
int count_progress(EVP_PKEY_CTX* pctx) {
  auto* pr = static_cast<Progress*>(EVP_PKEY_CTX_get_app_data(pctx));
  ++pr->calls;
  return pr->stop_after < 0 || pr->calls < pr->stop_after;
}

// Generates one key with a chosen exponent and one with three primes. The small sizes keep the
// search for primes short.
TEST_F(RsaKeymgmt, GenerationTakesBitsPrimesAndExponent) {
  Params p;
  p.size("bits", 512).bn_hex("e", "3");
  EVP_PKEY* pk = generate("RSA", p.get());
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(pk), 512);
  BIGNUM* e = exported_bn(pk, "e");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(BN_is_word(e, 3));
  BN_free(e);
  EXPECT_EQ(validate(pk, kKeypair), 1);
  // A plain RSA key starts without PSS restrictions, and its generation must not leave any behind.
  EXPECT_EQ(tsrl_rsa_pss_params_int_is_unrestricted(
                tsrl_rsa_get0_pss_params_int(static_cast<RSA*>(pk->keydata))),
            1);
  EVP_PKEY_free(pk);

  Params three;
  three.size("bits", 1024).size("primes", 3);
  pk = generate("RSA", three.get());
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(pk), 1024);
  // A third factor is exported only by a key with more than two primes, so its presence shows that
  // "primes" was honoured.
  BIGNUM* r3 = exported_bn(pk, "rsa-factor3");
  EXPECT_NE(r3, nullptr);
  BN_clear_free(r3);
  EXPECT_EQ(validate(pk, kKeypair), 1);
  EVP_PKEY_free(pk);
}

// A rejected size must leave the context as it was: 512 is accepted, 511 is refused, and the key
// still comes out with 512 bits.
TEST_F(RsaKeymgmt, RefusedBitsAreNotKept) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, "RSA", nullptr);
  ASSERT_NE(pctx, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(pctx), 1);
  Params ok512, bad511;
  ok512.size("bits", 512);
  bad511.size("bits", 511);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(pctx, ok512.get()), 1);
  ERR_clear_error();
  // Refused while the parameter is being set, not later during generation, so the caller learns of
  // it at once.
  EXPECT_NE(EVP_PKEY_CTX_set_params(pctx, bad511.get()), 1);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_PROV);
  EXPECT_EQ(last_reason(), PROV_R_KEY_SIZE_TOO_SMALL);
  ERR_clear_error();
  // The generation runs with the last accepted size.
  EVP_PKEY* pk = nullptr;
  ASSERT_EQ(EVP_PKEY_generate(pctx, &pk), 1);
  EXPECT_EQ(EVP_PKEY_get_bits(pk), 512);
  EVP_PKEY_free(pk);
  EVP_PKEY_CTX_free(pctx);
}

// Runs the same generation twice, once left to finish and once stopped by the callback on its
// first report.
TEST_F(RsaKeymgmt, GenerationReportsProgressAndStopsWhenTold) {
  for (int stop_after : {-1, 1}) {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, "RSA", nullptr);
    ASSERT_NE(pctx, nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(pctx), 1);
    Params p;
    p.size("bits", 512);
    ASSERT_EQ(EVP_PKEY_CTX_set_params(pctx, p.get()), 1);
    Progress pr;
    pr.stop_after = stop_after;
    // pr lives on the stack of this pass, so the context that points to it is freed before the
    // pass ends.
    EVP_PKEY_CTX_set_app_data(pctx, &pr);
    EVP_PKEY_CTX_set_cb(pctx, count_progress);
    EVP_PKEY* pk = nullptr;
    const int rc = EVP_PKEY_generate(pctx, &pk);
    if (stop_after < 0) {
      EXPECT_EQ(rc, 1);
      EXPECT_GT(pr.calls, 0);
    } else {
      EXPECT_NE(rc, 1);
      // Exactly one call: after the callback returns 0 it is not asked again.
      EXPECT_EQ(pr.calls, 1);
    }
    EVP_PKEY_free(pk);
    EVP_PKEY_CTX_free(pctx);
    // Removes the errors of the stopped generation so that they do not reach later checks.
    ERR_clear_error();
  }
}

// The restrictions given at generation must end up in the key, together with the subtype mark in
// its flags.
TEST_F(RsaKeymgmt, RsaPssGenerationKeepsRestrictions) {
  Params p;
  p.size("bits", 512).utf8("digest", "SHA256").integer("saltlen", 16);
  EVP_PKEY* pk = generate("RSA-PSS", p.get());
  ASSERT_NE(pk, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(pk, "RSA-PSS"));
  const RSA_PSS_PARAMS_INT* r = tsrl_rsa_get0_pss_params_int(static_cast<RSA*>(pk->keydata));
  EXPECT_EQ(r->hash_algorithm_nid, 672);
  EXPECT_EQ(r->salt_len, 16);
  // The mask keeps only the bits that tell RSA from RSA-PSS, so other flags do not affect the
  // comparison.
  EXPECT_EQ(RSA_test_flags(static_cast<RSA*>(pk->keydata), RSA_FLAG_TYPE_MASK),
            RSA_FLAG_TYPE_RSASSAPSS);
  EVP_PKEY_free(pk);
  // A digest outside the restriction table is refused.
  Params bad;
  bad.utf8("digest", "MD5");
  EXPECT_EQ(generate("RSA-PSS", bad.get()), nullptr);
  ERR_clear_error();
}

// Pins down which parameters each of the two types announces, and for which selections.
TEST_F(RsaKeymgmt, ParameterLists) {
  EVP_KEYMGMT* rsa_km = keymgmt("RSA");
  EVP_KEYMGMT* pss_km = keymgmt("RSA-PSS");
  ASSERT_NE(rsa_km, nullptr);
  ASSERT_NE(pss_km, nullptr);
  using V = std::vector<std::string>;
  EXPECT_EQ(names(EVP_KEYMGMT_gen_settable_params(rsa_km)), (V{"bits", "primes", "e"}));
  EXPECT_EQ(names(EVP_KEYMGMT_gen_settable_params(pss_km)),
            (V{"bits", "primes", "e", "digest", "properties", "mgf", "mgf1-digest", "saltlen"}));
  const V gettable = names(EVP_KEYMGMT_gettable_params(rsa_km));
  // 4 general answers, then n, e and d, then 10 factors, 10 exponents and 9 coefficients, 36 in
  // all. There is one coefficient fewer than factors because the first two primes share one.
  ASSERT_EQ(gettable.size(), 4u + 3u + 10u + 10u + 9u);
  EXPECT_EQ(V(gettable.begin(), gettable.begin() + 6),
            (V{"bits", "security-bits", "max-size", "default-digest", "n", "e"}));
  EXPECT_EQ(gettable.back(), "rsa-coefficient9");
  // The PSS restrictions are not announced in this list, so both types give the same names.
  EXPECT_EQ(names(EVP_KEYMGMT_gettable_params(pss_km)), gettable);
  for (EVP_KEYMGMT* km : {rsa_km, pss_km}) {
    EXPECT_EQ(evp_keymgmt_import_types(km, kOther), nullptr);
    EXPECT_EQ(evp_keymgmt_import_types(km, kDomain), nullptr);
    // The 36 names above without the 4 general answers: 3 + 10 + 10 + 9 = 32. The list is not
    // narrowed to the half selected; the public bit alone gives all 32.
    EXPECT_EQ(names(evp_keymgmt_import_types(km, kPub)).size(), 32u);
    EXPECT_EQ(names(evp_keymgmt_export_types(km, kPriv)).size(), 32u);
  }
  EXPECT_EQ(EVP_KEYMGMT_settable_params(rsa_km), nullptr);
  // The std::string on the right makes this compare text, where two char pointers would be
  // compared by address.
  EXPECT_EQ(evp_keymgmt_util_query_operation_name(rsa_km, TSRL_OP_SIGNATURE), std::string("RSA"));
}

// Exports one key into the mirror provider three times and counts the imports there to show that
// only the first export does any work.
TEST_F(RsaKeymgmt, ExportIntoSecondProviderOnceThenFromCache) {
  // Loading a provider ends the default one's fallback: it is loaded by name beside it.
  TSRL_PROVIDER* deflt = TSRL_PROVIDER_load(ctx_, "default");
  ASSERT_NE(deflt, nullptr);
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "mirror", mirror::init), 1);
  TSRL_PROVIDER* prov = TSRL_PROVIDER_load(ctx_, "mirror");
  ASSERT_NE(prov, nullptr);
  // Fetched directly, because the fixture's keymgmt() asks for the default provider; this test
  // therefore frees it itself.
  EVP_KEYMGMT* km = EVP_KEYMGMT_fetch(ctx_, "RSA", "provider=mirror");
  ASSERT_NE(km, nullptr);
  EVP_PKEY* pk = example();
  ASSERT_NE(pk, nullptr);
  // The counter is global and never reset, so the checks use the difference from this value.
  const int before = mirror::g_imports;
  void* first = evp_keymgmt_util_export_to_provider(pk, km, EVP_PKEY_KEYPAIR);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(mirror::g_imports, before + 1);
  const auto* copy = static_cast<const mirror::Key*>(first);
  // The mirror stores n as big-endian bytes without leading zeros, the form in which the test
  // vector gives the modulus.
  EXPECT_EQ(std::vector<uint8_t>(copy->n, copy->n + copy->n_len), key_.bytes("Modulus"));
  EXPECT_TRUE(copy->has_d);
  EXPECT_EQ(evp_keymgmt_util_export_to_provider(pk, km, EVP_PKEY_KEYPAIR), first);
  // The public half is contained in the cached key pair, so the same copy serves this narrower
  // request.
  EXPECT_EQ(evp_keymgmt_util_export_to_provider(pk, km, EVP_PKEY_PUBLIC_KEY), first);
  EXPECT_EQ(mirror::g_imports, before + 1);
  // The key goes first, because its cache holds key data made by the mirror; the key management
  // and the providers are released after it.
  EVP_PKEY_free(pk);
  EVP_KEYMGMT_free(km);
  TSRL_PROVIDER_unload(prov);
  TSRL_PROVIDER_unload(deflt);
}

}  // namespace
}  // namespace kmtest
