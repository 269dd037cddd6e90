// "X942KDF-ASN1" through the KDF front end: the RFC 2631 section 2.1.6 example, the OtherInfo
// forms (typed DER hashed with SHA-1), the parameter rules and every error. The key-wrap names
// come from a name-only test provider when the real wrap ciphers are not offered.
#include <gtest/gtest.h>

#include <string>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A DER element with a short-form length (every element here is below 128 bytes).
Bytes tlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag, static_cast<unsigned char>(content.size())};
  return cat(out, content);
}

const Bytes kAes128WrapOid = from_hex("0609608648016503040105");

class X942kdf : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    deflt_ = TSRL_PROVIDER_load(ctx_, "default");
    ASSERT_NE(deflt_, nullptr);
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, "X942KDF", nullptr);
    ASSERT_NE(kdf, nullptr);
    kctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    ASSERT_NE(kctx, nullptr);
  }
  void TearDown() override {
    EVP_KDF_CTX_free(kctx);
    TSRL_PROVIDER_unload(deflt_);
    LibCtxTest::TearDown();
  }
  std::string derive(Params& p, size_t n) {
    Bytes out(n + 1);
    if (EVP_KDF_derive(kctx, out.data(), n, p.get()) != 1) return "failed";
    return to_hex(out.data(), n);
  }
  std::string sha1(const Bytes& data) {
    unsigned char md[20];
    unsigned int n = 0;
    EVP_MD* sha = EVP_MD_fetch(ctx_, "SHA1", nullptr);
    const int ok = EVP_Digest(data.data(), data.size(), md, &n, sha, nullptr);
    EVP_MD_free(sha);
    return ok == 1 ? to_hex(md, n) : "failed";
  }
  // OtherInfo with AES-128-WRAP and the given counter; the members after the key information
  // are passed already encoded.
  static Bytes other_info(uint32_t counter, const Bytes& rest) {
    const Bytes ctr{static_cast<unsigned char>(counter >> 24),
                    static_cast<unsigned char>(counter >> 16),
                    static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
    return tlv(0x30, cat(tlv(0x30, cat(kAes128WrapOid, tlv(0x04, ctr))), rest));
  }
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  EVP_KDF_CTX* kctx = nullptr;
  TSRL_PROVIDER* deflt_ = nullptr;
};

// RFC 2631 section 2.1.6, example 1: 3DES key wrap, SHA-1, 192 bits.
TEST_F(X942kdf, Rfc2631Example1) {
  Params p;
  p.str("digest", "SHA1")
      .oct("secret", from_hex("000102030405060708090a0b0c0d0e0f10111213"))
      .str("cekalg", "DES3-WRAP");
  EXPECT_EQ(derive(p, 24), "a09661392376f7044d9052a397883246b67f5f1ef63eb5fb");
}

TEST_F(X942kdf, OtherInfoForms) {
  const Bytes z = from_hex("7c1f8a5e3b2d4c6f0918273645546372819aabbc");
  const Bytes keylen = tlv(0xA2, tlv(0x04, from_hex("00000080")));
  // Key information and the key length only; two blocks for 32 bytes of SHA-1.
  Params p;
  p.str("digest", "SHA1").oct("secret", z).str("cekalg", "AES-128-WRAP");
  const std::string one = sha1(cat(z, other_info(1, keylen)));
  EXPECT_EQ(one, sha1(cat(z, from_hex("301b3011060960864801650304010504040000000"
                                      "1a206040400000080"))));
  EXPECT_EQ(derive(p, 16), one.substr(0, 32));
  Params none;
  EXPECT_EQ(derive(none, 32), one + sha1(cat(z, other_info(2, keylen))).substr(0, 24));

  // "ukm" stands for party U information when "partyu-info" is absent; with both, the latter.
  const Bytes ukm = bytes_of("user keying material"), pu = bytes_of("party U"),
              pv = bytes_of("party V");
  Params u;
  u.oct("ukm", ukm).oct("partyv-info", pv);
  const Bytes uv = cat(tlv(0xA0, tlv(0x04, ukm)), tlv(0xA1, tlv(0x04, pv)));
  EXPECT_EQ(derive(u, 20), sha1(cat(z, other_info(1, cat(uv, keylen)))));
  Params both;
  both.oct("ukm", ukm).oct("partyu-info", pu);
  const Bytes pu_v = cat(tlv(0xA0, tlv(0x04, pu)), tlv(0xA1, tlv(0x04, pv)));
  EXPECT_EQ(derive(both, 20), sha1(cat(z, other_info(1, cat(pu_v, keylen)))));

  // Supplementary public information replaces the key length, even when the same list asks for
  // it; supplementary private information follows as [3].
  Params sup;
  sup.i32("use-keybits", 1)
      .oct("supp-pubinfo", bytes_of("public"))
      .oct("supp-privinfo", bytes_of("private"));
  const Bytes sp =
      cat(tlv(0xA2, tlv(0x04, bytes_of("public"))), tlv(0xA3, tlv(0x04, bytes_of("private"))));
  EXPECT_EQ(derive(sup, 20), sha1(cat(z, other_info(1, cat(pu_v, sp)))));
  // A later list that asks for the key length again conflicts with the held public information.
  Params again;
  again.i32("use-keybits", 1);
  EXPECT_EQ(derive(again, 20), "failed");
  EXPECT_EQ(last_reason(), PROV_R_INVALID_PUBINFO);

  // Without the key length and with ACVP information: its bytes follow the key information as
  // they are.
  EVP_KDF_CTX_reset(kctx);
  const Bytes acvp = from_hex("0403aabbcc");
  Params a;
  a.str("digest", "SHA1")
      .oct("secret", z)
      .str("cekalg", "AES-128-WRAP")
      .i32("use-keybits", 0)
      .oct("acvp-info", acvp);
  EXPECT_EQ(derive(a, 20), sha1(cat(z, other_info(1, acvp))));
  // An empty "secret" leaves the held one.
  Params empty;
  empty.oct("secret", {});
  EXPECT_EQ(derive(empty, 20), sha1(cat(z, other_info(1, acvp))));
}

TEST_F(X942kdf, ParameterErrors) {
  // Missing inputs, in the order they are checked.
  Params nosecret;
  nosecret.str("digest", "SHA256").str("cekalg", "AES-256-WRAP");
  EXPECT_EQ(derive(nosecret, 32), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_SECRET);
  EVP_KDF_CTX_reset(kctx);
  Params nodigest;
  nodigest.oct("key", Bytes(16, 1)).str("cekalg", "AES-256-WRAP");
  EXPECT_EQ(derive(nodigest, 32), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_MESSAGE_DIGEST);
  EVP_KDF_CTX_reset(kctx);
  Params nocek;
  nocek.oct("key", Bytes(16, 1)).str("digest", "SHA256");
  EXPECT_EQ(derive(nocek, 32), "failed");
  EXPECT_EQ(last_reason(), PROV_R_MISSING_CEK_ALG);
  // The key length comes from the wrap algorithm: any output length but 0.
  Params cek;
  cek.str("cekalg", "AES-192-WRAP");
  EXPECT_NE(derive(cek, 100), "failed");
  Params zero;
  EXPECT_EQ(derive(zero, 0), "failed");
  EXPECT_EQ(last_reason(), PROV_R_BAD_LENGTH);
  // ACVP information with party information.
  Params mixed;
  mixed.oct("acvp-info", Bytes(3, 4)).oct("partyv-info", Bytes(3, 5));
  EXPECT_EQ(derive(mixed, 16), "failed");
  EXPECT_EQ(last_reason(), PROV_R_INVALID_DATA);
  EVP_KDF_CTX_reset(kctx);

  // A cipher that is no key-wrap algorithm, an unknown one, and a name that is no string.
  Params cbc;
  cbc.str("cekalg", "AES-128-CBC");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, cbc.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_UNSUPPORTED_CEK_ALG);
  Params unknown;
  unknown.str("cekalg", "NO-SUCH-WRAP");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, unknown.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_UNSUPPORTED_CEK_ALG);
  ERR_clear_error();
  Params oct;
  oct.oct("cekalg", bytes_of("AES-128-WRAP"));
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, oct.get()), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // The property query of the list applies to the wrap cipher.
  Params prop;
  prop.str("cekalg", "AES-128-WRAP").str("properties", "provider=nowhere");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, prop.get()), 0);
  Params named;
  named.str("cekalg", "AES-128-WRAP").str("properties", "provider=default");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, named.get()), 1);
  // Digests: extendable output refused, unknown refused.
  Params xof;
  xof.str("digest", "SHAKE256");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, xof.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  Params bad;
  bad.str("digest", "NO-SUCH-DIGEST");
  EXPECT_EQ(EVP_KDF_CTX_set_params(kctx, bad.get()), 0);
  ERR_clear_error();

  // "size": the digest's, or an error without one.
  EVP_KDF_CTX_reset(kctx);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), 0u);
  EXPECT_EQ(last_reason(), PROV_R_MISSING_MESSAGE_DIGEST);
  Params d;
  d.str("digest", "SHA384");
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, d.get()), 1);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(kctx), 48u);
  TSRL_PARAM nothing[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_KDF_CTX_get_params(kctx, nothing), 1);
  std::string keys;
  for (const TSRL_PARAM* s = EVP_KDF_CTX_settable_params(kctx); s->key != nullptr; ++s)
    keys += std::string(s->key) + ",";
  EXPECT_EQ(keys,
            "properties,digest,secret,key,ukm,acvp-info,partyu-info,partyv-info,supp-pubinfo,"
            "supp-privinfo,use-keybits,cekalg,");

  // A copy derives alike.
  Params rest;
  rest.oct("secret", Bytes(24, 9)).str("cekalg", "AES-256-WRAP").oct("ukm", Bytes(8, 1));
  ASSERT_EQ(EVP_KDF_CTX_set_params(kctx, rest.get()), 1);
  EVP_KDF_CTX* copy = EVP_KDF_CTX_dup(kctx);
  ASSERT_NE(copy, nullptr);
  unsigned char o1[40], o2[40];
  EXPECT_EQ(EVP_KDF_derive(kctx, o1, sizeof(o1), nullptr), 1);
  EXPECT_EQ(EVP_KDF_derive(copy, o2, sizeof(o2), nullptr), 1);
  EXPECT_EQ(to_hex(o1, 40), to_hex(o2, 40));
  EVP_KDF_CTX_free(copy);
  ERR_clear_error();
}

}  // namespace
