// The legacy DH and X9.42 DH records: the operation tables (controls, text controls, named and
// RFC 5114 domains, derivation raw and through the X9.42 KDF, the peer check) on a hand-made
// operation context, compared with the provider path and the direct calls, and the ASN.1
// methods (parameters, comparison, encoded public value, checks, key forms).
#include <cstring>

#include "ffc_test_support.h"
#include "internal/asn1_ameth.h"
#include "internal/evp_pkey.h"
#include "internal/ffc.h"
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

Pkey legacy_key(int type, DH* dh) {
  Pkey pk(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_assign(pk.get(), type, dh), 1);
  return pk;
}

DH* dh_of(const Pkey& pk) { return static_cast<DH*>(EVP_PKEY_get0(pk.get())); }

class LegacyCtx {
 public:
  LegacyCtx(int type, int operation, EVP_PKEY* pkey, EVP_PKEY* peer = nullptr) {
    ctx_.operation = operation;
    ctx_.legacy_keytype = type;
    ctx_.pmeth = type == EVP_PKEY_DHX ? tsrl_dhx_pkey_method() : tsrl_dh_pkey_method();
    ctx_.pkey = pkey;
    ctx_.peerkey = peer;
    ok_ = ctx_.pmeth->init(&ctx_) == 1;
  }
  ~LegacyCtx() {
    if (ok_) ctx_.pmeth->cleanup(&ctx_);
  }
  LegacyCtx(const LegacyCtx&) = delete;
  LegacyCtx& operator=(const LegacyCtx&) = delete;
  EVP_PKEY_CTX* get() { return &ctx_; }
  int ctrl(int type, int p1, void* p2 = nullptr) { return ctx_.pmeth->ctrl(&ctx_, type, p1, p2); }
  int ctrl_str(const char* name, const char* value) {
    return ctx_.pmeth->ctrl_str(&ctx_, name, value);
  }
  int derive(unsigned char* out, size_t* len) { return ctx_.pmeth->derive(&ctx_, out, len); }

 private:
  EVP_PKEY_CTX ctx_{};
  bool ok_ = false;
};

class DhLegacyTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  static Pkey generated(int nid) {
    DH* dh = DH_new_by_nid(nid);
    EXPECT_EQ(DH_generate_key(dh), 1);
    return legacy_key(nid < 4 ? EVP_PKEY_DHX : EVP_PKEY_DH, dh);
  }
};

TEST_F(DhLegacyTest, Controls) {
  LegacyCtx ctx(EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN, nullptr);
  EXPECT_EQ(ctx.ctrl(0x1006, -2), 1);  // the KDF type after initialisation
  EXPECT_EQ(ctx.ctrl(0x1001, 255), -2);
  EXPECT_EQ(ctx.ctrl(0x1001, 256), 1);
  EXPECT_EQ(ctx.ctrl(0x1004, 224), -2);  // subprime length before a FIPS type
  EXPECT_EQ(ctx.ctrl(0x1002, 5), 1);
  EXPECT_EQ(ctx.ctrl(0x1005, 3), -2);
  EXPECT_EQ(ctx.ctrl(0x1005, 2), 1);
  EXPECT_EQ(ctx.ctrl(0x1002, 5), -2);  // a generator for FIPS generation
  EXPECT_EQ(ctx.ctrl(0x1004, 224), 1);
  EXPECT_EQ(ctx.ctrl(0x1003, 4), -2);
  EXPECT_EQ(ctx.ctrl(0x100f, 1126), 1);
  EXPECT_EQ(ctx.ctrl(0x100f, 1127), -2);  // already set
  EXPECT_EQ(ctx.ctrl(0x1003, 2), -2);
  EXPECT_EQ(ctx.ctrl_str("dh_rfc5114", "0"), 1);  // clears the selection
  EXPECT_EQ(ctx.ctrl(0x1003, 2), 1);
  EXPECT_EQ(ctx.ctrl_str("dh_rfc5114", "4"), -2);
  EXPECT_EQ(ctx.ctrl_str("dh_param", "no-such-group"), -2);
  EXPECT_EQ(last_reason(), DH_R_INVALID_PARAMETER_NAME);
  EXPECT_EQ(ctx.ctrl_str("dh_unknown", "1"), -2);
  EXPECT_EQ(ctx.ctrl(0x1009, 0), -2);
  EXPECT_EQ(ctx.ctrl(0x1006, 3), -2);
  EXPECT_EQ(ctx.ctrl(0x7777, 0), -2);
  EXPECT_EQ(ctx.ctrl(2, 0), 1);

  // A fresh context copies without OID or ukm; a filled one copies both.
  EVP_PKEY_CTX copy{};
  copy.pmeth = tsrl_dh_pkey_method();
  ASSERT_EQ(copy.pmeth->copy(&copy, ctx.get()), 1);
  ASN1_OBJECT* oid = reinterpret_cast<ASN1_OBJECT*>(1);
  EXPECT_EQ(copy.pmeth->ctrl(&copy, 0x100e, 0, &oid), 1);
  EXPECT_EQ(oid, nullptr);
  unsigned char* ukm = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(copy.pmeth->ctrl(&copy, 0x100c, 0, &ukm), 0);
  EXPECT_EQ(ukm, nullptr);
  copy.pmeth->cleanup(&copy);

  auto* held = static_cast<unsigned char*>(CRYPTO_malloc(4, __FILE__, __LINE__));
  std::memcpy(held, "ukm!", 4);
  ASSERT_EQ(ctx.ctrl(0x100b, 4, held), 1);
  ASSERT_EQ(ctx.ctrl(0x100d, 0, OBJ_nid2obj(NID_sha1)), 1);
  EVP_PKEY_CTX copy2{};
  copy2.pmeth = tsrl_dh_pkey_method();
  ASSERT_EQ(copy2.pmeth->copy(&copy2, ctx.get()), 1);
  EXPECT_EQ(copy2.pmeth->ctrl(&copy2, 0x100c, 0, &ukm), 4);
  EXPECT_NE(ukm, held);
  EXPECT_EQ(std::memcmp(ukm, "ukm!", 4), 0);
  EXPECT_EQ(copy2.pmeth->ctrl(&copy2, 0x100e, 0, &oid), 1);
  EXPECT_EQ(OBJ_obj2nid(oid), NID_sha1);
  copy2.pmeth->cleanup(&copy2);
}

TEST_F(DhLegacyTest, NamedAndRfc5114Domains) {
  // "dh_param" selects a named group: key generation needs no parameter key.
  LegacyCtx kctx(EVP_PKEY_DH, EVP_PKEY_OP_KEYGEN, nullptr);
  ASSERT_EQ(kctx.ctrl_str("dh_param", "ffdhe3072"), 1);
  Pkey key(EVP_PKEY_new());
  ASSERT_EQ(kctx.get()->pmeth->keygen(kctx.get(), key.get()), 1);
  EXPECT_EQ(EVP_PKEY_get_id(key.get()), EVP_PKEY_DH);
  EXPECT_EQ(DH_get_nid(dh_of(key)), OBJ_sn2nid("ffdhe3072"));
  EXPECT_EQ(DH_bits(dh_of(key)), 3072);
  EXPECT_NE(DH_get0_priv_key(dh_of(key)), nullptr);

  // "dh_rfc5114" 2 in parameter generation: the 2048-bit domain with its 224-bit subgroup.
  LegacyCtx pctx(EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN, nullptr);
  ASSERT_EQ(pctx.ctrl_str("dh_rfc5114", "2"), 1);
  Pkey params(EVP_PKEY_new());
  ASSERT_EQ(pctx.get()->pmeth->paramgen(pctx.get(), params.get()), 1);
  EXPECT_EQ(EVP_PKEY_get_id(params.get()), EVP_PKEY_DHX);
  EXPECT_EQ(DH_bits(dh_of(params)), 2048);
  EXPECT_EQ(BN_num_bits(DH_get0_q(dh_of(params))), 224);

  // Without either there is nothing to generate a key from.
  LegacyCtx none(EVP_PKEY_DH, EVP_PKEY_OP_KEYGEN, nullptr);
  Pkey k2(EVP_PKEY_new());
  EXPECT_EQ(none.get()->pmeth->keygen(none.get(), k2.get()), 0);
  EXPECT_EQ(last_reason(), DH_R_NO_PARAMETERS_SET);

  // A key from a parameter key takes its domain.
  LegacyCtx from(EVP_PKEY_DHX, EVP_PKEY_OP_KEYGEN, params.get());
  Pkey k3(EVP_PKEY_new());
  ASSERT_EQ(from.get()->pmeth->keygen(from.get(), k3.get()), 1);
  EXPECT_EQ(BN_cmp(DH_get0_q(dh_of(k3)), DH_get0_q(dh_of(params))), 0);
}

// The provider key with the same parts as a legacy key.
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

TEST_F(DhLegacyTest, DeriveAgreesWithTheProviderPathAndChecksThePeer) {
  const int nid = OBJ_sn2nid("ffdhe2048");
  Pkey a = generated(nid), b = generated(nid);
  LegacyCtx ctx(EVP_PKEY_DH, EVP_PKEY_OP_DERIVE, a.get(), b.get());
  size_t len = 0;
  ASSERT_EQ(ctx.derive(nullptr, &len), 1);
  EXPECT_EQ(len, 256u);
  Bytes legacy(len);
  ASSERT_EQ(ctx.derive(legacy.data(), &len), 1);
  legacy.resize(len);

  Pkey pa = provider_copy(a.get(), "DH"), pb = provider_copy(b.get(), "DH");
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pa.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_derive_init(pctx), 1);
  ASSERT_EQ(EVP_PKEY_derive_set_peer(pctx, pb.get()), 1);
  Bytes prov(256);
  size_t plen = prov.size();
  ASSERT_EQ(EVP_PKEY_derive(pctx, prov.data(), &plen), 1);
  prov.resize(plen);
  EVP_PKEY_CTX_free(pctx);
  EXPECT_EQ(legacy, prov);

  // Padded: the full size of p.
  ASSERT_EQ(ctx.ctrl(0x1010, 1), 1);
  Bytes padded(256);
  len = padded.size();
  ASSERT_EQ(ctx.derive(padded.data(), &len), 1);
  EXPECT_EQ(len, 256u);
  Bytes tail(padded.end() - static_cast<long>(legacy.size()), padded.end());
  EXPECT_EQ(tail, legacy);

  // Peer values outside the subgroup are refused before use: 1, p-1 and p.
  const BIGNUM* p = DH_get0_p(dh_of(a));
  Bn pm1(BN_dup(p));
  ASSERT_EQ(BN_sub_word(pm1.get(), 1), 1);
  for (const BIGNUM* bad : {BN_value_one(), static_cast<const BIGNUM*>(pm1.get()), p}) {
    DH* peer = DH_new_by_nid(nid);
    ASSERT_EQ(DH_set0_key(peer, BN_dup(bad), nullptr), 1);
    Pkey pk = legacy_key(EVP_PKEY_DH, peer);
    LegacyCtx bad_ctx(EVP_PKEY_DH, EVP_PKEY_OP_DERIVE, a.get(), pk.get());
    len = padded.size();
    EXPECT_EQ(bad_ctx.derive(padded.data(), &len), 0);
    EXPECT_EQ(last_reason(), DH_R_INVALID_PUBKEY);
  }

  // Without a peer: "keys not set".
  LegacyCtx lone(EVP_PKEY_DH, EVP_PKEY_OP_DERIVE, a.get());
  EXPECT_EQ(lone.derive(nullptr, &len), 0);
  EXPECT_EQ(last_reason(), DH_R_KEYS_NOT_SET);
}

TEST_F(DhLegacyTest, DeriveThroughTheX942Kdf) {
  Pkey a = generated(2), b = generated(2);
  LegacyCtx ctx(EVP_PKEY_DHX, EVP_PKEY_OP_DERIVE, a.get(), b.get());
  ASSERT_EQ(ctx.ctrl(0x1006, 2), 1);
  size_t len = 0;
  EXPECT_EQ(ctx.derive(nullptr, &len), 0);  // no output length and key-wrap algorithm yet
  ASSERT_EQ(ctx.ctrl(0x1009, 24), 1);
  ASSERT_EQ(ctx.ctrl(0x100d, 0, OBJ_txt2obj("1.2.840.113549.1.9.16.3.6", 1)), 1);
  ASSERT_EQ(ctx.ctrl(0x1007, 0, const_cast<EVP_MD*>(EVP_sha1())), 1);
  ASSERT_EQ(ctx.derive(nullptr, &len), 1);
  EXPECT_EQ(len, 24u);
  Bytes out(32);
  len = 32;
  EXPECT_EQ(ctx.derive(out.data(), &len), 0);  // not the configured length
  len = 24;
  ASSERT_EQ(ctx.derive(out.data(), &len), 1);
  out.resize(24);

  // The same from the padded secret and the KDF called directly.
  Bytes z(static_cast<size_t>(DH_size(dh_of(a))));
  ASSERT_EQ(DH_compute_key_padded(z.data(), DH_get0_pub_key(dh_of(b)), dh_of(a)),
            static_cast<int>(z.size()));
  ASN1_OBJECT* wrap = OBJ_txt2obj("1.2.840.113549.1.9.16.3.6", 1);
  Bytes direct(24);
  ASSERT_EQ(DH_KDF_X9_42(direct.data(), 24, z.data(), z.size(), wrap, nullptr, 0, EVP_sha1()), 1);
  ASN1_OBJECT_free(wrap);
  EXPECT_EQ(out, direct);
}

TEST_F(DhLegacyTest, SmallDomainsAreRefusedByTheSecretComputation) {
  // p = 23 with the subgroup of order 11 generated by 4: the peer value 18 = 4^3 passes the
  // peer check, and the secret computation refuses a modulus under 512 bits.
  auto toy = [](const char* pub, const char* priv) {
    DH* dh = DH_new();
    EXPECT_EQ(
        DH_set0_pqg(dh, hex_bn("17").release(), hex_bn("0B").release(), hex_bn("04").release()), 1);
    EXPECT_EQ(DH_set0_key(dh, hex_bn(pub).release(), hex_bn(priv).release()), 1);
    return dh;
  };
  DH* a = toy("10", "02");
  DH* b = toy("12", "03");
  Pkey ka = legacy_key(EVP_PKEY_DH, a), kb = legacy_key(EVP_PKEY_DH, b);
  LegacyCtx ctx(EVP_PKEY_DH, EVP_PKEY_OP_DERIVE, ka.get(), kb.get());
  Bytes out(32);
  size_t len = out.size();
  EXPECT_LE(ctx.derive(out.data(), &len), 0);
  bool small = false;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) small |= ERR_GET_REASON(e) == DH_R_MODULUS_TOO_SMALL;
  EXPECT_TRUE(small);
}

TEST_F(DhLegacyTest, AsnMethods) {
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, 28), &tsrl_dh_asn1_meth);
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, 920), &tsrl_dhx_asn1_meth);
  EXPECT_STREQ(tsrl_dh_asn1_meth.info, "Tessrel PKCS#3 DH method");
  EXPECT_STREQ(tsrl_dhx_asn1_meth.pem_str, "X9.42 DH");

  // Equal p and g with different q: equal for "DH", different for "X9.42 DH".
  DH* d1 = DH_get_2048_224();
  DH* d2 = DH_get_2048_224();
  ASSERT_EQ(DH_set0_pqg(d2, nullptr, BN_dup(DH_get0_p(d1)), nullptr), 1);
  Pkey p1 = legacy_key(EVP_PKEY_DH, DHparams_dup(d1)),
       p2 = legacy_key(EVP_PKEY_DH, DHparams_dup(d2));
  Pkey x1 = legacy_key(EVP_PKEY_DHX, d1), x2 = legacy_key(EVP_PKEY_DHX, d2);
  EXPECT_EQ(tsrl_dh_asn1_meth.param_cmp(p1.get(), p2.get()), 1);
  EXPECT_EQ(tsrl_dhx_asn1_meth.param_cmp(x1.get(), x2.get()), 0);

  // The encoded public value of a 2048-bit key: 256 bytes.
  Pkey k = generated(OBJ_sn2nid("ffdhe2048"));
  unsigned char* enc = nullptr;
  EXPECT_EQ(tsrl_dh_asn1_meth.pkey_ctrl(k.get(), 10, 0, &enc), 256);
  ASSERT_NE(enc, nullptr);
  Bn y(BN_bin2bn(enc, 256, nullptr));
  EXPECT_EQ(BN_cmp(y.get(), DH_get0_pub_key(dh_of(k))), 0);
  CRYPTO_free(enc, __FILE__, __LINE__);
  EXPECT_EQ(tsrl_dhx_asn1_meth.pkey_ctrl(k.get(), 10, 0, &enc), -2);

  // A public check without a public value.
  EXPECT_EQ(tsrl_dh_asn1_meth.pkey_public_check(p1.get()), 0);
  EXPECT_EQ(last_reason(), DH_R_MISSING_PUBKEY);
  EXPECT_EQ(tsrl_dh_asn1_meth.pkey_public_check(k.get()), 1);

  // X9.42 public and private forms through the methods and back.
  Pkey x = generated(3);
  X509_PUBKEY* xpk = X509_PUBKEY_new();
  ASSERT_EQ(tsrl_dhx_asn1_meth.pub_encode(xpk, x.get()), 1);
  Pkey back(EVP_PKEY_new());
  ASSERT_EQ(tsrl_dhx_asn1_meth.pub_decode(back.get(), xpk), 1);
  X509_PUBKEY_free(xpk);
  EXPECT_EQ(tsrl_dhx_asn1_meth.pub_cmp(back.get(), x.get()), 1);
  PKCS8_PRIV_KEY_INFO* p8 = PKCS8_PRIV_KEY_INFO_new();
  ASSERT_EQ(tsrl_dhx_asn1_meth.priv_encode(p8, x.get()), 1);
  Pkey priv(EVP_PKEY_new());
  ASSERT_EQ(tsrl_dhx_asn1_meth.priv_decode(priv.get(), p8), 1);
  PKCS8_PRIV_KEY_INFO_free(p8);
  EXPECT_EQ(EVP_PKEY_get_id(priv.get()), EVP_PKEY_DHX);
  EXPECT_EQ(BN_cmp(DH_get0_priv_key(dh_of(priv)), DH_get0_priv_key(dh_of(x))), 0);
  EXPECT_EQ(BN_cmp(DH_get0_pub_key(dh_of(priv)), DH_get0_pub_key(dh_of(x))), 0);

  // Parameters through the methods: the X9.42 form for the X9.42 table.
  unsigned char* der = nullptr;
  const int n = tsrl_dhx_asn1_meth.param_encode(x.get(), &der);
  ASSERT_GT(n, 0);
  unsigned char* der2 = nullptr;
  EXPECT_EQ(i2d_DHxparams(dh_of(x), &der2), n);
  EXPECT_EQ(std::memcmp(der, der2, static_cast<size_t>(n)), 0);
  const unsigned char* in = der;
  Pkey pd(EVP_PKEY_new());
  EXPECT_EQ(tsrl_dhx_asn1_meth.param_decode(pd.get(), &in, n), 1);
  EXPECT_EQ(tsrl_dhx_asn1_meth.param_cmp(pd.get(), x.get()), 1);
  CRYPTO_free(der, __FILE__, __LINE__);
  CRYPTO_free(der2, __FILE__, __LINE__);
}

}  // namespace
}  // namespace tsrl::test::ffc
