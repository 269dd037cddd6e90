// The legacy DSA records: the operation table (controls, text controls, signing and
// verifying, parameter and key generation) on a hand-made operation context, and the ASN.1
// method (SubjectPublicKeyInfo and PKCS#8 forms of the Wycheproof and crypto++ keys, byte for
// byte; parameters, comparison, printing and the exchange with provider keys).
#include <cstring>
#include <fstream>
#include <sstream>

#include "ffc_test_support.h"
#include "internal/asn1_ameth.h"
#include "internal/evp_pkey.h"
#include "internal/ffc.h"
#include "support/cryptopp_testdata.h"
#include "tessrel/ameth.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test::ffc {
namespace {

int last_reason() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  return ERR_GET_REASON(e);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key object holding `dsa` as a legacy key.
Pkey legacy_key(DSA* dsa) {
  Pkey pk(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_assign(pk.get(), EVP_PKEY_DSA, dsa), 1);
  return pk;
}

// An operation context on the legacy table alone, as the public-key layer makes one for a
// legacy key.
class LegacyCtx {
 public:
  LegacyCtx(int operation, EVP_PKEY* pkey) {
    ctx_.operation = operation;
    ctx_.legacy_keytype = EVP_PKEY_DSA;
    ctx_.pmeth = tsrl_dsa_pkey_method();
    ctx_.pkey = pkey;
    ok_ = ctx_.pmeth->init(&ctx_) == 1;
  }
  ~LegacyCtx() {
    if (ok_) ctx_.pmeth->cleanup(&ctx_);
  }
  LegacyCtx(const LegacyCtx&) = delete;
  LegacyCtx& operator=(const LegacyCtx&) = delete;
  EVP_PKEY_CTX* get() { return &ctx_; }
  const EVP_PKEY_METHOD* m() const { return ctx_.pmeth; }

 private:
  EVP_PKEY_CTX ctx_{};
  bool ok_ = false;
};

class DsaLegacyTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // A DSA key over the RFC 5114 2048-bit domain with its 224-bit subgroup.
  static DSA* fresh_key() {
    const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(2);
    DSA* dsa = DSA_new();
    EXPECT_EQ(
        DSA_set0_pqg(dsa, BN_dup(tsrl_ffc_named_group_get_p(g)),
                     BN_dup(tsrl_ffc_named_group_get_q(g)), BN_dup(tsrl_ffc_named_group_get_g(g))),
        1);
    EXPECT_EQ(DSA_generate_key(dsa), 1);
    return dsa;
  }
};

TEST_F(DsaLegacyTest, TextControls) {
  LegacyCtx ctx(EVP_PKEY_OP_PARAMGEN, nullptr);
  struct Case {
    const char* name;
    const char* value;
    int result;
  };
  const Case cases[] = {
      {"dsa_paramgen_q_bits", "0", 1},   {"dsa_paramgen_q_bits", "192", -2},
      {"dsa_paramgen_q_bits", "256", 1}, {"dsa_paramgen_bits", "255", -2},
      {"dsa_paramgen_bits", "256", 1},   {"dsa_paramgen_md", "SHA224", 1},
      {"dsa_paramgen_md", "SHA512", 0},  {"dsa_paramgen_md", "no-such-digest", 0},
      {"dsa_unknown", "1", -2},
  };
  // The sizes go through the public-key layer's setters, which report a refusal of the
  // table's control (-2) as 0; the control itself is checked below.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const int r = ctx.m()->ctrl_str(ctx.get(), c.name, c.value);
    if (c.result == 1)
      EXPECT_EQ(r, 1);
    else
      EXPECT_LE(r, 0);
    ERR_clear_error();
  }
  const EVP_PKEY_METHOD* m = ctx.m();
  EXPECT_EQ(m->ctrl(ctx.get(), 0x1002, 192, nullptr), -2);
  EXPECT_EQ(m->ctrl(ctx.get(), 0x1002, 0, nullptr), 1);
  EXPECT_EQ(m->ctrl(ctx.get(), 0x1001, 255, nullptr), -2);
  EXPECT_EQ(m->ctrl(ctx.get(), 0x1001, 256, nullptr), 1);
}

TEST_F(DsaLegacyTest, NumericControls) {
  LegacyCtx ctx(EVP_PKEY_OP_SIGN, nullptr);
  const EVP_PKEY_METHOD* m = ctx.m();
  EXPECT_EQ(m->ctrl(ctx.get(), 1, 0, const_cast<EVP_MD*>(EVP_sha256())), 1);
  const EVP_MD* got = nullptr;
  EXPECT_EQ(m->ctrl(ctx.get(), 13, 0, &got), 1);
  EXPECT_EQ(got, EVP_sha256());
  EXPECT_EQ(m->ctrl(ctx.get(), 1, 0, const_cast<EVP_MD*>(EVP_md5())), 0);
  EXPECT_EQ(last_reason(), DSA_R_INVALID_DIGEST_TYPE);
  for (int type : {5, 7, 11}) EXPECT_EQ(m->ctrl(ctx.get(), type, 0, nullptr), 1);
  EXPECT_EQ(m->ctrl(ctx.get(), 2, 0, nullptr), -2);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_DSA);
  EXPECT_EQ(last_reason(), 150);
  EXPECT_EQ(m->ctrl(ctx.get(), 0x1003, 0, const_cast<EVP_MD*>(EVP_sha384())), 0);
  EXPECT_EQ(last_reason(), DSA_R_INVALID_DIGEST_TYPE);
  EXPECT_EQ(m->ctrl(ctx.get(), 0x1234, 0, nullptr), -2);
}

TEST_F(DsaLegacyTest, SignAndVerifyAgreeWithTheDirectCalls) {
  Pkey pk = legacy_key(fresh_key());
  const Bytes dgst = digest("SHA256", bytes_of("message"));
  LegacyCtx sctx(EVP_PKEY_OP_SIGN, pk.get());
  const EVP_PKEY_METHOD* m = sctx.m();
  Bytes sig(static_cast<size_t>(DSA_size(static_cast<DSA*>(EVP_PKEY_get0(pk.get())))));
  size_t siglen = sig.size();
  ASSERT_EQ(m->sign(sctx.get(), sig.data(), &siglen, dgst.data(), dgst.size()), 1);
  sig.resize(siglen);
  EXPECT_EQ(DSA_verify(0, dgst.data(), static_cast<int>(dgst.size()), sig.data(),
                       static_cast<int>(sig.size()), static_cast<DSA*>(EVP_PKEY_get0(pk.get()))),
            1);
  LegacyCtx vctx(EVP_PKEY_OP_VERIFY, pk.get());
  EXPECT_EQ(m->verify(vctx.get(), sig.data(), sig.size(), dgst.data(), dgst.size()), 1);
  Bytes bad = sig;
  bad[bad.size() - 1] ^= 1;
  EXPECT_EQ(m->verify(vctx.get(), bad.data(), bad.size(), dgst.data(), dgst.size()), 0);

  // With the signing digest set, the input must have its size: a 20-byte digest is refused.
  ASSERT_EQ(m->ctrl(sctx.get(), 1, 0, const_cast<EVP_MD*>(EVP_sha256())), 1);
  ASSERT_EQ(m->ctrl(vctx.get(), 1, 0, const_cast<EVP_MD*>(EVP_sha256())), 1);
  const Bytes short_dgst(20, 0x5a);
  siglen = sig.size();
  EXPECT_EQ(m->sign(sctx.get(), sig.data(), &siglen, short_dgst.data(), short_dgst.size()), 0);
  EXPECT_EQ(m->verify(vctx.get(), sig.data(), sig.size(), short_dgst.data(), short_dgst.size()), 0);
  EXPECT_EQ(m->verify(vctx.get(), sig.data(), sig.size(), dgst.data(), dgst.size()), 1);

  // A copied context keeps the digest.
  EVP_PKEY_CTX copy{};
  copy.pmeth = m;
  ASSERT_EQ(m->copy(&copy, sctx.get()), 1);
  const EVP_MD* got = nullptr;
  EXPECT_EQ(m->ctrl(&copy, 13, 0, &got), 1);
  EXPECT_EQ(got, EVP_sha256());
  m->cleanup(&copy);
}

TEST_F(DsaLegacyTest, ParameterGenerationUsesTheGenerationDigest) {
  // The signing digest (SHA-512) must not name the domain's digest; the generation digest
  // (SHA-1) does, and the domain validates under it.
  Pkey params(EVP_PKEY_new());
  LegacyCtx ctx(EVP_PKEY_OP_PARAMGEN, nullptr);
  const EVP_PKEY_METHOD* m = ctx.m();
  ASSERT_EQ(m->ctrl(ctx.get(), 0x1001, 1024, nullptr), 1);
  ASSERT_EQ(m->ctrl(ctx.get(), 0x1002, 160, nullptr), 1);
  ASSERT_EQ(m->ctrl(ctx.get(), 1, 0, const_cast<EVP_MD*>(EVP_sha512())), 1);
  ASSERT_EQ(m->ctrl(ctx.get(), 0x1003, 0, const_cast<EVP_MD*>(EVP_sha1())), 1);
  // Progress reaches the context's callback, with the generator's values in its information.
  int calls = 0;
  ctx.get()->app_data = &calls;
  ctx.get()->pkey_gencb = +[](EVP_PKEY_CTX* c) {
    ++*static_cast<int*>(c->app_data);
    return EVP_PKEY_CTX_get_keygen_info(c, -1) == 2 ? 1 : 0;
  };
  ASSERT_EQ(m->paramgen(ctx.get(), params.get()), 1);
  EXPECT_GT(calls, 0);
  auto* dsa = static_cast<DSA*>(EVP_PKEY_get0(params.get()));
  ASSERT_NE(dsa, nullptr);
  EXPECT_EQ(DSA_bits(dsa), 1024);
  EXPECT_EQ(BN_num_bits(DSA_get0_q(dsa)), 160);
  ASSERT_NE(dsa->params.mdname, nullptr);
  EXPECT_STREQ(dsa->params.mdname, "SHA1");
  int res = 0;
  // p and q verify from the seed under SHA-1 (g is unverifiable without its index).
  EXPECT_GT(
      tsrl_ffc_params_FIPS186_4_validate(nullptr, &dsa->params, FFC_PARAM_TYPE_DSA, &res, nullptr),
      0);

  // Key generation from that parameter key; without one it fails.
  Pkey key(EVP_PKEY_new());
  LegacyCtx kctx(EVP_PKEY_OP_KEYGEN, params.get());
  ASSERT_EQ(kctx.m()->keygen(kctx.get(), key.get()), 1);
  const DSA* k = static_cast<const DSA*>(EVP_PKEY_get0(key.get()));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(BN_cmp(DSA_get0_p(k), DSA_get0_p(dsa)), 0);
  EXPECT_NE(DSA_get0_priv_key(k), nullptr);
  Pkey none(EVP_PKEY_new());
  LegacyCtx nctx(EVP_PKEY_OP_KEYGEN, nullptr);
  EXPECT_EQ(nctx.m()->keygen(nctx.get(), none.get()), 0);
  EXPECT_EQ(last_reason(), DSA_R_NO_PARAMETERS_SET);
}

// The provider key with the same parts as a legacy key (through the legacy method's export).
Pkey provider_copy(const EVP_PKEY* legacy, const char* name) {
  TSRL_PARAM* params = nullptr;
  EXPECT_EQ(EVP_PKEY_todata(legacy, EVP_PKEY_KEYPAIR, &params), 1);
  EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr);
  EVP_PKEY* out = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(fctx), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(fctx, &out, EVP_PKEY_KEYPAIR, params), 1);
  EVP_PKEY_CTX_free(fctx);
  TSRL_PARAM_free(params);
  return Pkey(out);
}

TEST_F(DsaLegacyTest, LegacySignatureVerifiesOnTheProviderPath) {
  Pkey pk = legacy_key(fresh_key());
  Pkey prov = provider_copy(pk.get(), "DSA");
  ASSERT_NE(prov, nullptr);
  EXPECT_NE(prov->keymgmt, nullptr);
  const Bytes dgst = digest("SHA256", bytes_of("legacy and provider"));
  LegacyCtx sctx(EVP_PKEY_OP_SIGN, pk.get());
  Bytes sig(128);
  size_t siglen = sig.size();
  ASSERT_EQ(sctx.m()->sign(sctx.get(), sig.data(), &siglen, dgst.data(), dgst.size()), 1);
  EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new_from_pkey(nullptr, prov.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_verify_init(vctx), 1);
  EXPECT_EQ(EVP_PKEY_verify(vctx, sig.data(), siglen, dgst.data(), dgst.size()), 1);
  EVP_PKEY_CTX_free(vctx);
}

// The method record of a key type through the registry.
const EVP_PKEY_ASN1_METHOD* method_of(int type) { return EVP_PKEY_asn1_find(nullptr, type); }

TEST_F(DsaLegacyTest, RegistryRowsAndSmallSlots) {
  EXPECT_EQ(method_of(116), &tsrl_dsa_asn1_meth);
  EXPECT_EQ(method_of(67), &tsrl_dsa_asn1_meth);
  EXPECT_EQ(method_of(70), nullptr);
  EXPECT_EQ(method_of(113), nullptr);
  const EVP_PKEY_ASN1_METHOD& m = tsrl_dsa_asn1_meth;
  EXPECT_STREQ(m.pem_str, "DSA");
  EXPECT_STREQ(m.info, "Tessrel DSA method");
  Pkey pk = legacy_key(fresh_key());
  int md = 0;
  EXPECT_EQ(m.pkey_ctrl(pk.get(), 3, 0, &md), 1);
  EXPECT_EQ(md, 672);
  EXPECT_EQ(m.pkey_ctrl(pk.get(), 4, 0, &md), -2);
  EXPECT_EQ(m.param_missing(pk.get()), 0);
  Pkey bare = legacy_key(DSA_new());
  EXPECT_EQ(m.param_missing(bare.get()), 1);
  // Parameters copied into a key object that holds none yet, then compared.
  Pkey to(EVP_PKEY_new());
  ASSERT_EQ(m.param_copy(to.get(), pk.get()), 1);
  EXPECT_EQ(m.param_cmp(to.get(), pk.get()), 1);
  EXPECT_EQ(m.pub_cmp(pk.get(), pk.get()), 1);
  // The traditional private form through the method, back to an equal key.
  unsigned char* der = nullptr;
  const int n = m.old_priv_encode(pk.get(), &der);
  ASSERT_GT(n, 0);
  const unsigned char* in = der;
  Pkey back(EVP_PKEY_new());
  EXPECT_EQ(m.old_priv_decode(back.get(), &in, n), 1);
  CRYPTO_free(der, __FILE__, __LINE__);
  EXPECT_EQ(m.pub_cmp(back.get(), pk.get()), 1);
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  in = junk;
  Pkey none(EVP_PKEY_new());
  EXPECT_EQ(m.old_priv_decode(none.get(), &in, sizeof(junk)), 0);
  EXPECT_EQ(last_reason(), ERR_R_DSA_LIB);
}

Bytes file_der(const std::string& name, bool* ok) {
  std::ifstream in(cryptopp::testdata_dir() + "/" + name);
  *ok = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string hex;
  for (char c : ss.str())
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  return from_hex(hex);
}

TEST_F(DsaLegacyTest, WycheproofSubjectPublicKeyInfoByteForByte) {
  const EVP_PKEY_ASN1_METHOD& m = tsrl_dsa_asn1_meth;
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string why;
  auto doc = json::parse_file(dir + "/wycheproof/dsa_2048_224_sha256_test.json", &why);
  ASSERT_TRUE(doc.has_value()) << why;
  const Bytes spki = from_hex(doc->find("testGroups")->array()[0].str("publicKeyDer"));
  const unsigned char* in = spki.data();
  X509_PUBKEY* xpk = d2i_X509_PUBKEY(nullptr, &in, static_cast<long>(spki.size()));
  ASSERT_NE(xpk, nullptr);
  Pkey pk(EVP_PKEY_new());
  ASSERT_EQ(m.pub_decode(pk.get(), xpk), 1);
  X509_PUBKEY_free(xpk);
  X509_PUBKEY* out = X509_PUBKEY_new();
  ASSERT_EQ(m.pub_encode(out, pk.get()), 1);
  unsigned char* der = nullptr;
  int n = i2d_X509_PUBKEY(out, &der);
  EXPECT_EQ(Bytes(der, der + (n > 0 ? n : 0)), spki);
  CRYPTO_free(der, __FILE__, __LINE__);
  X509_PUBKEY_free(out);
}

TEST_F(DsaLegacyTest, NullParametersAndPkcs8) {
  const EVP_PKEY_ASN1_METHOD& m = tsrl_dsa_asn1_meth;
  // SEQUENCE { SEQUENCE { dsa, NULL }, BIT STRING { INTEGER 0x010203040506 } }
  const Bytes spki = from_hex("3018300b06072a8648ce38040105000309000206010203040506");
  const unsigned char* in = spki.data();
  X509_PUBKEY* xpk = d2i_X509_PUBKEY(nullptr, &in, static_cast<long>(spki.size()));
  ASSERT_NE(xpk, nullptr);
  Pkey pk(EVP_PKEY_new());
  ASSERT_EQ(m.pub_decode(pk.get(), xpk), 1);
  X509_PUBKEY_free(xpk);
  const auto* dsa = static_cast<const DSA*>(EVP_PKEY_get0(pk.get()));
  EXPECT_EQ(DSA_get0_p(dsa), nullptr);
  EXPECT_EQ(bn_hex(DSA_get0_pub_key(dsa)), "010203040506");
  pk->save_parameters = 1;
  X509_PUBKEY* out = X509_PUBKEY_new();
  ASSERT_EQ(m.pub_encode(out, pk.get()), 1);
  unsigned char* der = nullptr;
  const int n = i2d_X509_PUBKEY(out, &der);
  EXPECT_EQ(Bytes(der, der + (n > 0 ? n : 0)),
            from_hex("3016300906072a8648ce38040103090002060102030405"
                     "06"));
  CRYPTO_free(der, __FILE__, __LINE__);
  X509_PUBKEY_free(out);

  // The crypto++ PKCS#8 key: decoded and encoded again byte for byte.
  bool ok = false;
  const Bytes p8der = file_der("dsa1024.dat", &ok);
  TSRL_NEED_CRYPTOPP(ok, "dsa1024.dat");
  in = p8der.data();
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, static_cast<long>(p8der.size()));
  ASSERT_NE(p8, nullptr);
  Pkey priv(EVP_PKEY_new());
  ASSERT_EQ(m.priv_decode(priv.get(), p8), 1);
  PKCS8_PRIV_KEY_INFO_free(p8);
  PKCS8_PRIV_KEY_INFO* p8out = PKCS8_PRIV_KEY_INFO_new();
  ASSERT_EQ(m.priv_encode(p8out, priv.get()), 1);
  der = nullptr;
  const int n8 = i2d_PKCS8_PRIV_KEY_INFO(p8out, &der);
  EXPECT_EQ(Bytes(der, der + (n8 > 0 ? n8 : 0)), p8der);
  CRYPTO_free(der, __FILE__, __LINE__);
  PKCS8_PRIV_KEY_INFO_free(p8out);
  // Without a private value there is nothing to encode.
  p8out = PKCS8_PRIV_KEY_INFO_new();
  EXPECT_EQ(m.priv_encode(p8out, pk.get()), 0);
  EXPECT_EQ(last_reason(), DSA_R_MISSING_PARAMETERS);
  PKCS8_PRIV_KEY_INFO_free(p8out);
}

}  // namespace
}  // namespace tsrl::test::ffc
