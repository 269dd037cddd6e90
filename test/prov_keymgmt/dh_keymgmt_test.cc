// "DH" and "DHX" key management through EVP_PKEY: named groups, safe-prime and X9.42
// generation, the setters of each table, import and export by selection, match, the checks,
// the encoded public value, and loading by subtype.
#include <cstring>
#include <string>

#include "internal/dh.h"
#include "keymgmt_fixture.h"
#include "tessrel/proverr.h"

namespace kmtest {
namespace {

using V = std::vector<std::string>;

// Exercises the "DH" and "DHX" tables by building keys through EVP_PKEY or direct evp_keymgmt
// calls, then reading the result from the DH object, from exported parameters or from the checks.
// Domains come from a named group, from generation or from an imported array, and a generated
// domain can serve as the template for a key. Pointers from the get0 calls and from dh() are
// borrowed, so they are read before the owning EVP_PKEY is freed. Expected failures leave entries
// on the error queue, which are cleared so that they don't colour a later check.
class DhKeymgmt : public KeymgmtTest {
 protected:
  // Passes the group name alone, with neither type nor pbits, so the name has to settle the whole
  // domain. The caller owns the returned key and must check it for null before using dh() on it.
  EVP_PKEY* group_key(const char* type, const char* group) {
    Params p;
    p.utf8("group", group);
    return generate(type, p.get());
  }
  // Borrows the provider object without taking a reference, so the result dies with pk. The cast
  // is unchecked: pk must be non-null and belong to the DH or DHX table, which both keep a DH
  // here.
  static DH* dh(EVP_PKEY* pk) { return static_cast<DH*>(pk->keydata); }
};

TEST_F(DhKeymgmt, NamedGroupKeysNeedNoParameterGeneration) {
  struct Case {
    const char* group;
    int nid;
    int bits;
  };
  // The groups come from two families, ffdhe and modp, and two of them share 2048 bits. Size alone
  // would not tell those two apart, which is why the nid and the name are compared as well.
  for (const Case c : {Case{"ffdhe2048", 1126, 2048}, Case{"ffdhe3072", 1127, 3072},
                       Case{"modp_2048", 1213, 2048}}) {
    EVP_PKEY* pk = group_key("DH", c.group);
    ASSERT_NE(pk, nullptr) << c.group;
    EXPECT_EQ(DH_get_nid(dh(pk)), c.nid) << c.group;
    EXPECT_EQ(EVP_PKEY_get_bits(pk), c.bits);
    char name[32] = {};
    // The name is written into the local buffer, whose 32 bytes hold the longest name here, nine
    // characters, and its terminator. It must read back in the same spelling that was used to
    // select the group.
    TSRL_PARAM req[] = {TSRL_PARAM_construct_utf8_string("group", name, sizeof(name)),
                        TSRL_PARAM_construct_end()};
    ASSERT_EQ(get_params(pk, req), 1);
    EXPECT_STREQ(name, c.group);
    EXPECT_EQ(has(pk, kKeypair | kDomain), 1);
    EXPECT_EQ(validate(pk, kKeypair | kDomain, 1), 1);
    EVP_PKEY_free(pk);
  }
}

// With type "group" and no group name, pbits picks the group. 2048 yields nid 1126, while 1024
// matches no group and makes generation fail instead of falling back to a neighbouring size.
TEST_F(DhKeymgmt, GroupTypeChoosesByPrimeSize) {
  Params p2048;
  p2048.utf8("type", "group").size("pbits", 2048);
  EVP_PKEY* pk = generate("DH", p2048.get());
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(DH_get_nid(dh(pk)), 1126);  // ffdhe2048
  EVP_PKEY_free(pk);
  Params p1024;
  p1024.utf8("type", "group").size("pbits", 1024);
  EXPECT_EQ(generate("DH", p1024.get()), nullptr);
  ERR_clear_error();
}

TEST_F(DhKeymgmt, EachTableTakesItsOwnGenerationParameters) {
  struct Case {
    const char* type;
    const char* key;
    const char* value;  // utf8 when it starts with a letter, else a number
    bool accepted;
    // Read just for refused rows; accepted rows carry 0 as a filler.
    int reason;
  };
  // Both tables are given the same keys where their rules differ: "generator" is a type for DH and
  // refused by DHX, and the reverse holds for "fips186_4". The "Generator" row shows that type
  // names here are case-sensitive.
  const Case cases[] = {
      {"DH", "type", "generator", true, 0},
      {"DH", "type", "default", true, 0},
      {"DH", "type", "group", true, 0},
      {"DH", "type", "fips186_4", false, ERR_R_PASSED_INVALID_ARGUMENT},
      {"DH", "type", "Generator", false, ERR_R_PASSED_INVALID_ARGUMENT},
      {"DH", "group", "ffdhe9999", false, ERR_R_PASSED_INVALID_ARGUMENT},
      {"DH", "qbits", "256", false, ERR_R_PASSED_INVALID_ARGUMENT},
      {"DH", "digest", "SHA256", false, ERR_R_PASSED_INVALID_ARGUMENT},
      {"DH", "gindex", "1", false, ERR_R_PASSED_INVALID_ARGUMENT},
      {"DH", "safeprime-generator", "5", true, 0},
      {"DHX", "type", "fips186_4", true, 0},
      {"DHX", "type", "fips186_2", true, 0},
      {"DHX", "type", "default", true, 0},
      {"DHX", "type", "generator", false, ERR_R_PASSED_INVALID_ARGUMENT},
      {"DHX", "qbits", "256", true, 0},
      {"DHX", "digest", "SHA256", true, 0},
      {"DHX", "gindex", "1", true, 0},
      {"DHX", "safeprime-generator", "2", false, ERR_R_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.key + "=" + c.value);
    // A fresh context for every row keeps a value set by one row from influencing whether the next
    // is accepted. Nothing is generated, so the result depends on the setter alone.
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, c.type, nullptr);
    ASSERT_NE(pctx, nullptr);
    ASSERT_EQ(EVP_PKEY_paramgen_init(pctx), 1);
    Params p;
    // The first character picks the parameter's data type: "fips186_4" starts with a letter and
    // goes in as text, "256" starts with a digit and goes in as a number. A new row whose text
    // value starts with a digit would be sent with the wrong type.
    if (c.value[0] >= '0' && c.value[0] <= '9') {
      // Bit counts are published as unsigned sizes, whereas gindex and safeprime-generator are
      // signed integers, so qbits needs its own branch.
      if (std::strcmp(c.key, "qbits") == 0)
        p.size(c.key, std::stoul(c.value));
      else
        p.integer(c.key, std::stoi(c.value));
    } else {
      p.utf8(c.key, c.value);
    }
    // Empties the queue first, so that the error inspected below comes from this set_params call
    // and not from setting up the context.
    ERR_clear_error();
    // Comparing with 1 folds zero and negative returns into one "refused" result.
    EXPECT_EQ(EVP_PKEY_CTX_set_params(pctx, p.get()) == 1, c.accepted);
    if (!c.accepted) {
      // A refusal must be raised by the provider itself. The reason separates a name or value the
      // table rejects from safeprime-generator on DHX, which is reported as unsupported.
      EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_PROV);
      EXPECT_EQ(last_reason(), ERR_GET_REASON(c.reason));
    }
    ERR_clear_error();
    EVP_PKEY_CTX_free(pctx);
  }
}

TEST_F(DhKeymgmt, DhxGenInitAppliesTheDhxSetter) {
  EVP_KEYMGMT* dhx = keymgmt("DHX");
  EVP_KEYMGMT* dh_km = keymgmt("DH");
  ASSERT_NE(dhx, nullptr);
  ASSERT_NE(dh_km, nullptr);
  Params p;
  p.size("qbits", 256).utf8("digest", "SHA256");
  // Calls the table directly and hands the parameters to init, so they are applied there without a
  // separate set_params call. Success means that init used the DHX setter, since the DH one
  // rejects qbits and digest.
  void* gctx = evp_keymgmt_gen_init(dhx, kDomain, p.get());
  EXPECT_NE(gctx, nullptr);
  evp_keymgmt_gen_cleanup(dhx, gctx);
  // The DH table refuses the same parameters at init as in its setter.
  EXPECT_EQ(evp_keymgmt_gen_init(dh_km, kDomain, p.get()), nullptr);
  EXPECT_EQ(evp_keymgmt_gen_init(dhx, 0x80, nullptr), nullptr);  // nothing to generate
  ERR_clear_error();
}

TEST_F(DhKeymgmt, SafePrimeGenerationThenKeyFromTheDomain) {
  Params p;
  p.utf8("type", "generator").size("pbits", 512).integer("safeprime-generator", 2);
  // Parameter generation yields a key object with a domain and no public value, which the two
  // has() checks below confirm.
  EVP_PKEY* params = generate("DH", p.get(), /*paramgen=*/true);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(params), 512);
  EXPECT_EQ(has(params, kDomain), 1);
  EXPECT_EQ(has(params, kPub), 0);
  EXPECT_EQ(validate(params, kDomain), 1);
  const BIGNUM* g = nullptr;
  DH_get0_pqg(dh(params), nullptr, nullptr, &g);
  // With a generated safe prime the requested generator becomes g itself, so asking for 2 must
  // give g = 2.
  EXPECT_TRUE(BN_is_word(g, 2));
  // A key on these parameters, with a private length.
  Params kp;
  kp.integer("priv_len", 200);
  // The domain comes from the template, so kp needs to carry nothing but the private length. The
  // parameters_eq check then shows that the new key really sits on the same p and g.
  EVP_PKEY* key = generate("DH", kp.get(), false, params);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_parameters_eq(params, key), 1);
  EXPECT_EQ(validate(key, kKeypair), 1);
  const BIGNUM* priv = nullptr;
  DH_get0_key(dh(key), nullptr, &priv);
  // A 512-bit p by itself would allow a far longer exponent, so a value within 200 bits shows that
  // priv_len reached key generation.
  EXPECT_LE(BN_num_bits(priv), 200);
  EVP_PKEY_free(key);
  EVP_PKEY_free(params);
}

TEST_F(DhKeymgmt, DhxFips186_2Generation) {
  Params p;
  p.utf8("type", "fips186_2").size("pbits", 1024).size("qbits", 160);
  EVP_PKEY* params = generate("DHX", p.get(), /*paramgen=*/true);
  ASSERT_NE(params, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(params, "DHX"));
  // Both tables store a DH, so the type of the object says nothing about its subtype; this flag
  // does. It is checked again on the key below, because generating from a template must carry the
  // subtype over.
  EXPECT_EQ(DH_test_flags(dh(params), DH_FLAG_TYPE_MASK), DH_FLAG_TYPE_DHX);
  const BIGNUM *pp, *q, *g;
  DH_get0_pqg(dh(params), &pp, &q, &g);
  EXPECT_EQ(BN_num_bits(pp), 1024);
  EXPECT_EQ(BN_num_bits(q), 160);
  // The seed and counter come out for verification.
  TSRL_PARAM* out = nullptr;
  ASSERT_EQ(EVP_PKEY_todata(params, EVP_PKEY_KEY_PARAMETERS, &out), 1);
  EXPECT_NE(TSRL_PARAM_locate_const(out, "seed"), nullptr);
  EXPECT_NE(TSRL_PARAM_locate_const(out, "pcounter"), nullptr);
  TSRL_PARAM_free(out);
  // Key exchange for a DHX key is fetched under the name "DH", so the answer deliberately differs
  // from the key type's own name.
  EXPECT_STREQ(evp_keymgmt_util_query_operation_name(params->keymgmt, TSRL_OP_KEYEXCH), "DH");
  EVP_PKEY* key = generate("DHX", nullptr, false, params);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(validate(key, kKeypair), 1);
  EXPECT_EQ(DH_test_flags(dh(key), DH_FLAG_TYPE_MASK), DH_FLAG_TYPE_DHX);
  EVP_PKEY_free(key);
  EVP_PKEY_free(params);
}

TEST_F(DhKeymgmt, DhxFips186_4GenerationWithDigestAndGindex) {
  Params p;
  p.utf8("type", "fips186_4")
      .size("pbits", 1024)
      .size("qbits", 160)
      .utf8("digest", "SHA2-256")
      .utf8("properties", "provider=default")
      .integer("gindex", 2);
  EVP_PKEY* params = generate("DHX", p.get(), /*paramgen=*/true);
  ASSERT_NE(params, nullptr);
  const FFC_PARAMS* ffc = tsrl_dh_get0_params(dh(params));
  EXPECT_EQ(ffc->gindex, 2);
  // A clear legacy flag means that validation follows the FIPS 186-4 rules. Were it set, the
  // validate call below would check the domain by the older procedure.
  EXPECT_EQ(ffc->flags & FFC_PARAM_FLAG_VALIDATE_LEGACY, 0u);
  // The domain names its digest after the generation context is gone, and verifies by it.
  TSRL_PARAM* out = nullptr;
  ASSERT_EQ(EVP_PKEY_todata(params, EVP_PKEY_KEY_PARAMETERS, &out), 1);
  const TSRL_PARAM* d = TSRL_PARAM_locate_const(out, "digest");
  ASSERT_NE(d, nullptr);
  // The digest was set as "SHA2-256" and comes out under its other name, "SHA256", so compare
  // against the exported spelling. The string lives inside out and must be read before that array
  // is freed.
  EXPECT_STREQ(static_cast<const char*>(d->data), "SHA256");
  TSRL_PARAM_free(out);
  EXPECT_EQ(validate(params, kDomain), 1);
  EVP_PKEY* key = generate("DHX", nullptr, false, params);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(validate(key, kKeypair), 1);
  EVP_PKEY_free(key);
  EVP_PKEY_free(params);
}

TEST_F(DhKeymgmt, ImportReadsTheDomainWhateverTheSelection) {
  EVP_PKEY* src = group_key("DH", "ffdhe2048");
  ASSERT_NE(src, nullptr);
  // These are copies owned by the test and freed at its end, separate from the values inside src.
  BIGNUM* p = exported_bn(src, "p");
  BIGNUM* g = exported_bn(src, "g");
  BIGNUM* pub = exported_bn(src, "pub");
  ASSERT_TRUE(p != nullptr && g != nullptr && pub != nullptr);
  Params arr;
  arr.bn("p", p).bn("g", g).bn("pub", pub);
  // The selection names the public key alone, yet p and g from the array are still taken, as the
  // has() check on the domain shows.
  EVP_PKEY* with_pub = fromdata("DH", kPub, arr.get());
  ASSERT_NE(with_pub, nullptr);
  EXPECT_EQ(has(with_pub, kPub | kDomain), 1);
  // The same array with the domain bit alone: "pub" is present but not selected, so it must be
  // left out of the key.
  EVP_PKEY* domain_only = fromdata("DH", kDomain, arr.get());
  ASSERT_NE(domain_only, nullptr);
  EXPECT_EQ(has(domain_only, kDomain), 1);
  EXPECT_EQ(has(domain_only, kPub), 0);
  // Domains compare without q: the named group's q is absent from the imported copies.
  EXPECT_EQ(match(src, domain_only, kDomain), 1);
  EXPECT_EQ(EVP_PKEY_parameters_eq(src, domain_only), 1);
  EXPECT_EQ(match(src, with_pub, kPub), 1);
  EXPECT_EQ(EVP_PKEY_eq(src, with_pub), 1);
  EXPECT_EQ(match(src, domain_only, kPub), 0);  // nothing to compare is no match
  // p without g is no domain.
  Params ponly;
  ponly.bn("p", p);
  EVP_KEYMGMT* km = keymgmt("DH");
  void* kd = evp_keymgmt_newdata(km);
  // Import reports success although g is missing; the gap shows up in has(). Code that needs a
  // usable domain therefore has to ask has() and not rely on the import result.
  ASSERT_EQ(evp_keymgmt_import(km, kd, kDomain, ponly.get()), 1);
  EXPECT_EQ(evp_keymgmt_has(km, kd, kDomain), 0);
  evp_keymgmt_freedata(km, kd);
  BN_free(p);
  BN_free(g);
  BN_free(pub);
  EVP_PKEY_free(domain_only);
  EVP_PKEY_free(with_pub);
  EVP_PKEY_free(src);
}

TEST_F(DhKeymgmt, ExportBySelection) {
  EVP_PKEY* pk = group_key("DH", "ffdhe2048");
  ASSERT_NE(pk, nullptr);
  struct Case {
    int selection;
    bool p, pub, priv;
  };
  // EVP_PKEY_PUBLIC_KEY includes the domain bits and so exports p, while the bare kPub bit exports
  // "pub" without it. That difference is the reason for having both rows.
  for (const Case c : {Case{EVP_PKEY_KEY_PARAMETERS, true, false, false},
                       Case{EVP_PKEY_PUBLIC_KEY, true, true, false}, Case{kPub, false, true, false},
                       Case{EVP_PKEY_KEYPAIR, true, true, true}}) {
    TSRL_PARAM* out = nullptr;
    ASSERT_EQ(EVP_PKEY_todata(pk, c.selection, &out), 1) << c.selection;
    EXPECT_EQ(TSRL_PARAM_locate_const(out, "p") != nullptr, c.p) << c.selection;
    EXPECT_EQ(TSRL_PARAM_locate_const(out, "pub") != nullptr, c.pub) << c.selection;
    EXPECT_EQ(TSRL_PARAM_locate_const(out, "priv") != nullptr, c.priv) << c.selection;
    // The group name travels with the domain, so it is looked for just in the rows that export p.
    if (c.p) {
      const TSRL_PARAM* grp = TSRL_PARAM_locate_const(out, "group");
      ASSERT_NE(grp, nullptr);
      EXPECT_STREQ(static_cast<const char*>(grp->data), "ffdhe2048");
    }
    TSRL_PARAM_free(out);
  }
  EVP_PKEY_free(pk);
}

TEST_F(DhKeymgmt, EncodedPublicValueIsPaddedToThePrimeLength) {
  // A public value with a leading zero byte: 2^2000 + 5 on a 2048-bit group.
  EVP_PKEY* src = group_key("DH", "ffdhe2048");
  ASSERT_NE(src, nullptr);
  BIGNUM* pub = BN_new();
  // Setting bit 2000 of a zero number gives 2^2000, and adding 5 marks the lowest byte, so both
  // ends of the encoding can be recognised.
  ASSERT_TRUE(BN_set_bit(pub, 2000) && BN_add_word(pub, 5));
  Params p;
  p.utf8("group", "ffdhe2048").bn("pub", pub);
  EVP_PKEY* pk = fromdata("DH", EVP_PKEY_PUBLIC_KEY, p.get());
  ASSERT_NE(pk, nullptr);
  // A null buffer of size 0 asks for the length alone. The answer is 2048 / 8 = 256 bytes, the
  // size of the prime, although this public value would fit in 251.
  TSRL_PARAM len_only[] = {TSRL_PARAM_construct_octet_string("encoded-pub-key", nullptr, 0),
                           TSRL_PARAM_construct_end()};
  ASSERT_EQ(get_params(pk, len_only), 1);
  EXPECT_EQ(len_only[0].return_size, 256u);
  unsigned char buf[256];
  TSRL_PARAM req[] = {TSRL_PARAM_construct_octet_string("encoded-pub-key", buf, sizeof(buf)),
                      TSRL_PARAM_construct_end()};
  ASSERT_EQ(get_params(pk, req), 1);
  ASSERT_EQ(req[0].return_size, 256u);
  // Bit 2000 is bit 0 of byte 5 counted from the front of the 256; the five before are zero.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[5], 0x01);
  EXPECT_EQ(buf[255], 5);
  // Set back through set_params as the new public value of another key.
  EVP_KEYMGMT* km = keymgmt("DH");
  TSRL_PARAM set[] = {TSRL_PARAM_construct_octet_string("encoded-pub-key", buf, sizeof(buf)),
                      TSRL_PARAM_construct_end()};
  // src still holds the public value from its own generation; the setter decodes the 256 padded
  // bytes and replaces it. The leading zeros must not change the number that is read back.
  ASSERT_EQ(evp_keymgmt_set_params(km, src->keydata, set), 1);
  const BIGNUM* now = nullptr;
  DH_get0_key(dh(src), &now, nullptr);
  EXPECT_EQ(BN_cmp(now, pub), 0);
  EXPECT_EQ(names(EVP_KEYMGMT_settable_params(km)), (V{"encoded-pub-key"}));
  BN_free(pub);
  EVP_PKEY_free(pk);
  EVP_PKEY_free(src);
}

TEST_F(DhKeymgmt, ChecksRefuseBadValues) {
  EVP_PKEY* pk = group_key("DH", "ffdhe2048");
  ASSERT_NE(pk, nullptr);
  BIGNUM* p = exported_bn(pk, "p");
  ASSERT_NE(p, nullptr);
  // y = p - 1 is outside [2, p-2].
  BIGNUM* bad = BN_dup(p);
  ASSERT_TRUE(BN_sub_word(bad, 1));
  Params arr;
  arr.utf8("group", "ffdhe2048").bn("pub", bad);
  // Import accepts the out-of-range value; refusing it is left to validate(). The domain still
  // passes on its own, which pins the failure on the public value.
  EVP_PKEY* bad_pub = fromdata("DH", EVP_PKEY_PUBLIC_KEY, arr.get());
  ASSERT_NE(bad_pub, nullptr);
  EXPECT_EQ(validate(bad_pub, kPub), 0);
  EXPECT_EQ(validate(bad_pub, kDomain), 1);
  // A key pair whose values do not belong together fails the pairwise check.
  BIGNUM* priv = exported_bn(pk, "priv");
  ASSERT_NE(priv, nullptr);
  // Raising the exponent x by one turns the matching public value from y into y * g mod p, so the
  // old "pub" no longer fits. Each half is still valid alone, and it takes the key-pair check to
  // see the mismatch.
  ASSERT_TRUE(BN_add_word(priv, 1));
  BIGNUM* pub = exported_bn(pk, "pub");
  Params mixed;
  mixed.utf8("group", "ffdhe2048").bn("pub", pub).bn("priv", priv);
  EVP_PKEY* odd = fromdata("DH", EVP_PKEY_KEYPAIR, mixed.get());
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(validate(odd, kPub), 1);
  EXPECT_EQ(validate(odd, kPriv), 1);
  EXPECT_EQ(validate(odd, kKeypair), 0);
  ERR_clear_error();
  // Wipes the private value's memory before releasing it, unlike plain BN_free.
  BN_clear_free(priv);
  BN_free(pub);
  BN_free(bad);
  BN_free(p);
  EVP_PKEY_free(odd);
  EVP_PKEY_free(bad_pub);
  EVP_PKEY_free(pk);
}

TEST_F(DhKeymgmt, LoadTakesOnlyItsOwnSubtype) {
  EVP_KEYMGMT* dh_km = keymgmt("DH");
  EVP_KEYMGMT* dhx_km = keymgmt("DHX");
  ASSERT_NE(dh_km, nullptr);
  ASSERT_NE(dhx_km, nullptr);
  for (EVP_KEYMGMT* owner : {dh_km, dhx_km}) {
    EVP_KEYMGMT* other = owner == dh_km ? dhx_km : dh_km;
    // An empty object is enough here: newdata already marks it with its table's subtype, so no
    // domain is needed to tell the two apart.
    DH* key = static_cast<DH*>(evp_keymgmt_newdata(owner));
    ASSERT_NE(key, nullptr);
    // The reference passed to load is the address of this pointer, and the size is that of a
    // pointer, not of the DH.
    DH* ref = key;
    // The refusals come first because a successful load empties the slot. A refused load must
    // leave ref untouched, so that the caller still owns the object.
    EXPECT_EQ(evp_keymgmt_load(other, &ref, sizeof(ref)), nullptr);
    EXPECT_EQ(ref, key);
    EXPECT_EQ(evp_keymgmt_load(owner, &ref, sizeof(ref) + 1), nullptr);
    // Success moves ownership out of the slot: the same object is returned and ref becomes null,
    // which prevents a second load of it. The object is then freed through key.
    EXPECT_EQ(evp_keymgmt_load(owner, &ref, sizeof(ref)), key);
    EXPECT_EQ(ref, nullptr);
    evp_keymgmt_freedata(owner, key);
  }
}

TEST_F(DhKeymgmt, DupAndParameterLists) {
  EVP_PKEY* pk = group_key("DHX", "dh_2048_224");
  ASSERT_NE(pk, nullptr);
  EVP_PKEY* copy = EVP_PKEY_dup(pk);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(pk, copy), 1);
  EXPECT_EQ(EVP_PKEY_parameters_eq(pk, copy), 1);
  EVP_PKEY_free(copy);
  EVP_PKEY_free(pk);

  EVP_KEYMGMT* dh_km = keymgmt("DH");
  EVP_KEYMGMT* dhx_km = keymgmt("DHX");
  // The lists are compared as vectors, so the order counts as much as the names.
  const V domain{"p", "q", "g", "j", "gindex", "pcounter", "hindex", "priv_len", "seed", "group"};
  const V keys{"pub", "priv"};
  V both = domain;
  both.insert(both.end(), keys.begin(), keys.end());
  for (EVP_KEYMGMT* km : {dh_km, dhx_km}) {
    // An empty selection gives a null list, not a list with just an end marker.
    EXPECT_EQ(evp_keymgmt_import_types(km, 0), nullptr);
    EXPECT_EQ(names(evp_keymgmt_import_types(km, kDomain)), domain);
    EXPECT_EQ(names(evp_keymgmt_import_types(km, kOther)), domain);
    EXPECT_EQ(names(evp_keymgmt_export_types(km, kPub)), keys);
    EXPECT_EQ(names(evp_keymgmt_export_types(km, EVP_PKEY_KEYPAIR)), both);
    V gettable{"bits", "security-bits", "max-size", "encoded-pub-key"};
    gettable.insert(gettable.end(), both.begin(), both.end());
    EXPECT_EQ(names(EVP_KEYMGMT_gettable_params(km)), gettable);
  }
  EXPECT_EQ(names(EVP_KEYMGMT_gen_settable_params(dh_km)),
            (V{"type", "group", "priv_len", "pbits", "safeprime-generator"}));
  EXPECT_EQ(names(EVP_KEYMGMT_gen_settable_params(dhx_km)),
            (V{"type", "group", "priv_len", "pbits", "qbits", "digest", "properties", "gindex",
               "seed", "pcounter", "hindex"}));
  // Wrapping the expected name in std::string makes the comparison go by text; two plain char
  // pointers would be compared by address.
  EXPECT_EQ(evp_keymgmt_util_query_operation_name(dhx_km, TSRL_OP_KEYEXCH), std::string("DH"));
}

}  // namespace
}  // namespace kmtest
