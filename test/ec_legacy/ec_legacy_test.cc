// The EC legacy methods: the ASN.1 method's encodings (RFC 5480 SubjectPublicKeyInfo, RFC 5915
// inside PKCS#8) with the RFC 6979 A.2.5 P-256 key, sizes, security bits, comparison and the
// default digest; the operation method's controls, and ECDSA and ECDH through an application
// copy of it giving the provider path's results.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "internal/asn1_ameth.h"
#include "internal/ec_backend.h"
#include "internal/evp_pkey.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/ameth.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
  void operator()(BIGNUM* a) const { BN_free(a); }
  void operator()(X509_PUBKEY* p) const { X509_PUBKEY_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Free>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, Free>;
using Key = std::unique_ptr<EC_KEY, Free>;
using Num = std::unique_ptr<BIGNUM, Free>;
using Spki = std::unique_ptr<X509_PUBKEY, Free>;
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Free>;

constexpr int kNidP256 = 415;
constexpr int kNidSecp256k1 = 714;

// RFC 6979 A.2.5.
constexpr char kD[] = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
constexpr char kUx[] = "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6";
constexpr char kUy[] = "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";

Num hex_num(const char* hex) {
  BIGNUM* a = nullptr;
  return BN_hex2bn(&a, hex) != 0 ? Num(a) : Num();
}

Key p256_key(bool with_private) {
  Key k(EC_KEY_new_by_curve_name(kNidP256));
  if (!k) return Key();
  Num d = hex_num(kD), x = hex_num(kUx), y = hex_num(kUy);
  if (with_private && !EC_KEY_set_private_key(k.get(), d.get())) return Key();
  if (!EC_KEY_set_public_key_affine_coordinates(k.get(), x.get(), y.get())) return Key();
  return k;
}

Pkey wrap(Key k) {
  Pkey pk(EVP_PKEY_new());
  if (!pk || !k || !EVP_PKEY_assign(pk.get(), EVP_PKEY_EC, k.get())) return Pkey();
  k.release();
  return pk;
}

class EcLegacyTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
  }
  void TearDown() override {
    if (registered_ != nullptr) {
      EVP_PKEY_meth_remove(registered_);
      EVP_PKEY_meth_free(registered_);
    }
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // An application copy of the built-in operation method, so that contexts take the legacy path.
  void register_legacy() {
    const EVP_PKEY_METHOD* builtin = tsrl_ec_pkey_method();
    registered_ = EVP_PKEY_meth_new(builtin->pkey_id, builtin->flags);
    ASSERT_NE(registered_, nullptr);
    EVP_PKEY_meth_copy(registered_, builtin);
    ASSERT_EQ(EVP_PKEY_meth_add0(registered_), 1);
  }
  static int last_reason() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return e == 0 ? 0 : ERR_GET_REASON(e);
  }
  EVP_PKEY_METHOD* registered_ = nullptr;
};

TEST_F(EcLegacyTest, PublicAndPrivateEncodings) {
  Pkey pk = wrap(p256_key(true));
  ASSERT_TRUE(pk);
  const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pk.get());
  ASSERT_EQ(m, &tsrl_eckey_asn1_meth);
  const std::string point = std::string("04") + kUx + kUy;

  // RFC 5480: id-ecPublicKey with the prime256v1 OID.
  Spki spki(X509_PUBKEY_new());
  ASSERT_EQ(m->pub_encode(spki.get(), pk.get()), 1);
  unsigned char* enc = nullptr;
  int n = i2d_X509_PUBKEY(spki.get(), &enc);
  ASSERT_GT(n, 0);
  const std::string spki_hex = "3059301306072A8648CE3D020106082A8648CE3D030107034200" + point;
  EXPECT_EQ(to_hex(enc, static_cast<size_t>(n), true), spki_hex);
  CRYPTO_free(enc, __FILE__, __LINE__);
  Pkey back(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_set_type(back.get(), EVP_PKEY_EC));
  ASSERT_EQ(m->pub_decode(back.get(), spki.get()), 1);
  EXPECT_EQ(m->pub_cmp(pk.get(), back.get()), 1);
  EXPECT_EQ(m->param_cmp(pk.get(), back.get()), 1);

  // RFC 5915 inside PKCS#8: no [0] parameters inside, the public key as [1].
  P8 p8(PKCS8_PRIV_KEY_INFO_new());
  ASSERT_EQ(m->priv_encode(p8.get(), pk.get()), 1);
  enc = nullptr;
  n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &enc);
  ASSERT_GT(n, 0);
  EXPECT_EQ(to_hex(enc, static_cast<size_t>(n), true),
            std::string("308187020100301306072A8648CE3D020106082A8648CE3D030107046D306B020101"
                        "0420") +
                kD + "A144034200" + point);
  CRYPTO_free(enc, __FILE__, __LINE__);
  // The key's own flags are left as they were.
  EXPECT_EQ(EC_KEY_get_enc_flags(static_cast<EC_KEY*>(pk->legacy_key)), 0u);

  // Encoding flag 0x2 drops the public key as well.
  EC_KEY_set_enc_flags(static_cast<EC_KEY*>(pk->legacy_key), EC_PKEY_NO_PUBKEY);
  P8 short_p8(PKCS8_PRIV_KEY_INFO_new());
  ASSERT_EQ(m->priv_encode(short_p8.get(), pk.get()), 1);
  enc = nullptr;
  n = i2d_PKCS8_PRIV_KEY_INFO(short_p8.get(), &enc);
  EXPECT_EQ(
      to_hex(enc, static_cast<size_t>(n), true),
      std::string("3041020100301306072A8648CE3D020106082A8648CE3D030107042730250201010420") + kD);
  CRYPTO_free(enc, __FILE__, __LINE__);
  Pkey priv(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_set_type(priv.get(), EVP_PKEY_EC));
  ASSERT_EQ(m->priv_decode_ex(priv.get(), p8.get(), nullptr, nullptr), 1);
  EXPECT_EQ(m->pkey_check(priv.get()), 1);
  EXPECT_EQ(m->pkey_check(back.get()), 0);
  EXPECT_EQ(last_reason(), EC_R_MISSING_PRIVATE_KEY);
}

TEST_F(EcLegacyTest, FiguresComparisonAndDefaultDigest) {
  Pkey p256 = wrap(p256_key(false));
  Pkey k1 = wrap(Key(EC_KEY_new_by_curve_name(kNidSecp256k1)));
  ASSERT_TRUE(p256 && k1);
  const EVP_PKEY_ASN1_METHOD* m = &tsrl_eckey_asn1_meth;
  EXPECT_EQ(m->pkey_bits(p256.get()), 256);
  EXPECT_EQ(m->pkey_security_bits(p256.get()), 128);
  EXPECT_EQ(m->pkey_size(p256.get()), 72);
  EXPECT_EQ(m->param_cmp(p256.get(), k1.get()), 0);
  EXPECT_EQ(m->param_missing(p256.get()), 0);
  // secp256k1 has no public point here.
  EXPECT_EQ(m->pub_cmp(p256.get(), k1.get()), -2);

  // Security bits by order length: secp112r1, secp160r1 (161 bits), secp224r1, secp521r1.
  struct Case {
    int nid;
    int bits;
  };
  const Case cases[] = {{704, 56}, {709, 80}, {713, 112}, {716, 256}};
  for (const Case& c : cases) {
    Pkey pk = wrap(Key(EC_KEY_new_by_curve_name(c.nid)));
    ASSERT_TRUE(pk) << c.nid;
    EXPECT_EQ(m->pkey_security_bits(pk.get()), c.bits) << c.nid;
  }

  int nid = 0;
  EXPECT_EQ(m->pkey_ctrl(p256.get(), 3, 0, &nid), 1);
  EXPECT_EQ(nid, 672);
  Pkey sm2(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_set_type(sm2.get(), EVP_PKEY_SM2));
  EXPECT_EQ(EVP_PKEY_get0_asn1(sm2.get()), m);
  EXPECT_EQ(m->pkey_ctrl(sm2.get(), 3, 0, &nid), 2);
  EXPECT_EQ(nid, 1143);
  EXPECT_EQ(m->pkey_ctrl(p256.get(), 4, 0, &nid), -2);
}

int record_import(void* arg, int selection, const TSRL_PARAM params[]) {
  auto* out = static_cast<std::pair<int, std::string>*>(arg);
  out->first = selection;
  for (const TSRL_PARAM* p = params; p->key != nullptr; ++p)
    out->second += std::string(p->key) + " ";
  return 1;
}

TEST_F(EcLegacyTest, ExportHandsOverWhatTheKeyHas) {
  Pkey pub = wrap(p256_key(false));
  Pkey priv = wrap(p256_key(true));
  ASSERT_TRUE(pub && priv);
  std::pair<int, std::string> a, b;
  ASSERT_EQ(tsrl_eckey_asn1_meth.export_to(pub.get(), &a, record_import, nullptr, nullptr), 1);
  EXPECT_EQ(a.first, EVP_SEL_DOMAIN | EVP_SEL_PUBLIC);
  EXPECT_NE(a.second.find("pub "), std::string::npos);
  EXPECT_EQ(a.second.find("priv "), std::string::npos);
  ASSERT_EQ(tsrl_eckey_asn1_meth.export_to(priv.get(), &b, record_import, nullptr, nullptr), 1);
  EXPECT_EQ(b.first, EVP_SEL_ALL);
  EXPECT_NE(b.second.find("priv "), std::string::npos);
  EXPECT_NE(b.second.find("use-cofactor-flag "), std::string::npos);
}

TEST_F(EcLegacyTest, OperationControls) {
  register_legacy();
  Pkey pk = wrap(p256_key(true));
  ASSERT_TRUE(pk);
  Ctx ctx(EVP_PKEY_CTX_new(pk.get(), nullptr));
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ctx->pmeth, registered_);
  auto ctrl = [&](int type, int p1, void* p2) {
    return registered_->ctrl(ctx.get(), type, p1, p2);
  };
  EXPECT_EQ(ctrl(1, 0, const_cast<EVP_MD*>(EVP_sha224())), 1);
  EXPECT_EQ(ctrl(1, 0, const_cast<EVP_MD*>(EVP_md5())), 0);
  EXPECT_EQ(last_reason(), EC_R_INVALID_DIGEST_TYPE);
  EXPECT_EQ(ctrl(4100, 2, nullptr), 1);
  EXPECT_EQ(ctrl(4100, 3, nullptr), -2);
  EXPECT_EQ(ctrl(4100, -2, nullptr), 2);
  // A fresh context reports the key's own flag; a curve of cofactor 1 needs no cofactor key.
  EXPECT_EQ(ctrl(4099, -2, nullptr), 0);
  EXPECT_EQ(ctrl(4099, 1, nullptr), 1);
  EXPECT_EQ(ctrl(4099, -2, nullptr), 1);
  unsigned char* ukm = static_cast<unsigned char*>(CRYPTO_malloc(4, __FILE__, __LINE__));
  EXPECT_EQ(ctrl(4105, 4, ukm), 1);
  unsigned char* got = nullptr;
  EXPECT_EQ(ctrl(4106, 0, &got), 4);
  EXPECT_EQ(got, ukm);
  EXPECT_EQ(ctrl(4105, 9, nullptr), 1);
  EXPECT_EQ(ctrl(4106, 0, &got), 0);
  EXPECT_EQ(ctrl(4098, 0, nullptr), 0);
  EXPECT_EQ(last_reason(), EC_R_NO_PARAMETERS_SET);
  EXPECT_EQ(registered_->ctrl_str(ctx.get(), "nonsense", "x"), -2);
  EXPECT_EQ(ctrl(12345, 0, nullptr), -2);
}

TEST_F(EcLegacyTest, LegacySigningAndDerivationMatchProviderPath) {
  Pkey pk = wrap(p256_key(true));
  ASSERT_TRUE(pk);
  const Bytes digest(32, 0x5a);
  // The same key held by the provider's key management.
  const Bytes pub = from_hex(std::string("04") + kUx + kUy);
  Num d = hex_num(kD);
  char group[] = "prime256v1";
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("group", group, 0),
      TSRL_PARAM_construct_octet_string("pub", const_cast<unsigned char*>(pub.data()), pub.size()),
      TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  ASSERT_TRUE(d);
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  ASSERT_NE(bld, nullptr);
  ASSERT_EQ(TSRL_PARAM_BLD_push_BN(bld, "priv", d.get()), 1);
  TSRL_PARAM* priv_param = TSRL_PARAM_BLD_to_param(bld);
  TSRL_PARAM_BLD_free(bld);
  ASSERT_NE(priv_param, nullptr);
  params[2] = priv_param[0];
  Ctx from(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw_prov = nullptr;
  ASSERT_TRUE(from);
  ASSERT_EQ(EVP_PKEY_fromdata_init(from.get()), 1);
  ASSERT_EQ(EVP_PKEY_fromdata(from.get(), &raw_prov, EVP_PKEY_KEYPAIR, params), 1);
  TSRL_PARAM_free(priv_param);
  Pkey prov(raw_prov);

  auto sign = [&](EVP_PKEY* key) {
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    Bytes sig(80);
    size_t len = sig.size();
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) != 1)
      return Bytes();
    sig.resize(len);
    return sig;
  };
  auto verify = [&](EVP_PKEY* key, const Bytes& sig) {
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1
               ? EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size())
               : -99;
  };
  // Signatures are randomised: each side verifies the other's.
  const Bytes provider_sig = sign(prov.get());
  ASSERT_FALSE(provider_sig.empty());
  register_legacy();
  const Bytes legacy_sig = sign(pk.get());
  ASSERT_FALSE(legacy_sig.empty());
  EXPECT_EQ(verify(pk.get(), provider_sig), 1);
  Bytes bad = legacy_sig;
  bad[bad.size() - 1] ^= 1;
  EXPECT_EQ(verify(pk.get(), bad), 0);
  EXPECT_EQ(verify(prov.get(), legacy_sig), 1);

  // ECDH with itself: the secret is the x coordinate of d*Q.
  Pkey peer = wrap(p256_key(false));
  Ctx ctx(EVP_PKEY_CTX_new(pk.get(), nullptr));
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ctx->pmeth, registered_);
  ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), 1);
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &len), 1);
  EXPECT_EQ(len, 32u);
  Bytes full(32);
  ASSERT_EQ(EVP_PKEY_derive(ctx.get(), full.data(), &len), 1);
  Bytes part(16);
  len = part.size();
  ASSERT_EQ(EVP_PKEY_derive(ctx.get(), part.data(), &len), 1);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(part, Bytes(full.begin(), full.begin() + 16));
  // Against ECDH_compute_key on the same keys.
  Bytes direct(32);
  ASSERT_EQ(ECDH_compute_key(direct.data(), direct.size(),
                             EC_KEY_get0_public_key(static_cast<EC_KEY*>(peer->legacy_key)),
                             static_cast<EC_KEY*>(pk->legacy_key), nullptr),
            32);
  EXPECT_EQ(full, direct);
  // With the X9.63 derivation the length must be the configured one.
  ASSERT_EQ(registered_->ctrl(ctx.get(), 4100, 2, nullptr), 1);
  ASSERT_EQ(registered_->ctrl(ctx.get(), 4101, 0, const_cast<EVP_MD*>(EVP_sha256())), 1);
  ASSERT_EQ(registered_->ctrl(ctx.get(), 4103, 20, nullptr), 1);
  len = 0;
  ASSERT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &len), 1);
  EXPECT_EQ(len, 20u);
  Bytes kdf(32);
  len = 32;
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), kdf.data(), &len), 0);
}

}  // namespace
}  // namespace tsrl::test
