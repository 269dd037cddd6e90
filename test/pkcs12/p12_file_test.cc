// Whole files: the shape and defaults of PKCS12_create_ex2, its callback, parsing back with the
// MAC's password rules, and changing the password (scheme kept, other safes carried over,
// PBMAC1 recomputed, nothing changed on failure).
#include <gtest/gtest.h>

#include <string>

#include "crypto/pkcs12/p12_local.h"
#include "pkcs12/pkcs12_fixture.h"
#include "support/alloc_sweep.h"
#include "tessrel/objects.h"

namespace {

using tsrl::test::Pkcs12Test;

void free_safes(TESSREL_STACK* s) {
  TESSREL_sk_pop_free(s, reinterpret_cast<TESSREL_sk_freefunc>(PKCS7_free));
}
void free_bags(TESSREL_STACK* s) {
  TESSREL_sk_pop_free(s, reinterpret_cast<TESSREL_sk_freefunc>(PKCS12_SAFEBAG_free));
}

int algor_nid(const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return OBJ_obj2nid(obj);
}

TEST_F(Pkcs12Test, CreateDefaults) {
  TESSREL_STACK* ca = stack_of({ca_});
  PKCS12* p12 = PKCS12_create_ex2("pw", "my key", key_, cert_, ca, 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
  free_certs(ca);
  ASSERT_NE(p12, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(p12->version), 3);
  TESSREL_STACK* safes = PKCS12_unpack_authsafes(p12);
  ASSERT_NE(safes, nullptr);
  ASSERT_EQ(TESSREL_sk_num(safes), 2);
  auto* certs = static_cast<PKCS7*>(TESSREL_sk_value(safes, 0));
  auto* keys = static_cast<PKCS7*>(TESSREL_sk_value(safes, 1));
  ASSERT_EQ(OBJ_obj2nid(certs->type), NID_pkcs7_encryptedData);
  ASSERT_EQ(OBJ_obj2nid(keys->type), NID_pkcs7_data);
  int nid = 0, iter = 0, saltlen = 0, cipher = 0;
  ASSERT_EQ(tsrl::p12::pbe_alg_get(certs->d.encrypted->enc_data->algorithm, &nid, &iter, &saltlen,
                                   &cipher),
            1);
  EXPECT_EQ(nid, NID_hmacWithSHA256);
  EXPECT_EQ(cipher, NID_AES_256_CBC);
  EXPECT_EQ(iter, 2048);
  EXPECT_EQ(saltlen, 16);
  TESSREL_STACK* cbags = PKCS12_unpack_p7encdata(certs, "pw", -1);
  TESSREL_STACK* kbags = PKCS12_unpack_p7data(keys);
  ASSERT_NE(cbags, nullptr);
  ASSERT_NE(kbags, nullptr);
  ASSERT_EQ(TESSREL_sk_num(cbags), 2);
  ASSERT_EQ(TESSREL_sk_num(kbags), 1);
  auto* user = static_cast<PKCS12_SAFEBAG*>(TESSREL_sk_value(cbags, 0));
  auto* key = static_cast<PKCS12_SAFEBAG*>(TESSREL_sk_value(kbags, 0));
  EXPECT_EQ(PKCS12_SAFEBAG_get_nid(key), NID_pkcs8ShroudedKeyBag);
  const X509_ALGOR* kalg = nullptr;
  X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(key), &kalg, nullptr);
  EXPECT_EQ(algor_nid(kalg), NID_PBES2);
  const ASN1_TYPE* id1 = PKCS12_SAFEBAG_get0_attr(user, NID_localKeyID);
  const ASN1_TYPE* id2 = PKCS12_SAFEBAG_get0_attr(key, NID_localKeyID);
  ASSERT_TRUE(id1 != nullptr && id2 != nullptr);
  EXPECT_EQ(id1->value.octet_string->length, 20);
  EXPECT_EQ(ASN1_STRING_cmp(id1->value.octet_string, id2->value.octet_string), 0);
  EXPECT_EQ(PKCS12_SAFEBAG_get0_attr(static_cast<PKCS12_SAFEBAG*>(TESSREL_sk_value(cbags, 1)),
                                     NID_localKeyID),
            nullptr);
  char* name = PKCS12_get_friendlyname(key);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "my key");
  CRYPTO_free(name, __FILE__, __LINE__);
  free_bags(cbags);
  free_bags(kbags);
  free_safes(safes);
  const X509_ALGOR* malg = nullptr;
  const ASN1_INTEGER* miter = nullptr;
  PKCS12_get0_mac(nullptr, &malg, nullptr, &miter, p12);
  EXPECT_EQ(algor_nid(malg), NID_sha256);
  EXPECT_EQ(ASN1_INTEGER_get(miter), 2048);

  // Back through the encoding.
  PKCS12* back = from_der(der_of(p12));
  PKCS12_free(p12);
  ASSERT_NE(back, nullptr);
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  TESSREL_STACK* more = nullptr;
  EXPECT_EQ(PKCS12_parse(back, "wrong", &pkey, &cert, &more), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_MAC_VERIFY_FAILURE);
  ERR_clear_error();
  ASSERT_EQ(PKCS12_parse(back, "pw", &pkey, &cert, &more), 1);
  EXPECT_EQ(EVP_PKEY_eq(pkey, key_), 1);
  EXPECT_EQ(X509_cmp(cert, cert_), 0);
  int len = 0;
  const unsigned char* alias = X509_alias_get0(cert, &len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(alias), static_cast<size_t>(len)), "my key");
  ASSERT_EQ(TESSREL_sk_num(more), 1);
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(more, 0)), ca_), 0);
  EVP_PKEY_free(pkey);
  X509_free(cert);
  free_certs(more);
  PKCS12_free(back);
}

TEST_F(Pkcs12Test, CreateShapes) {
  // Only further certificates: one safe, no key, no local key ids.
  TESSREL_STACK* ca = stack_of({ca_, other_});
  PKCS12* p12 = PKCS12_create("pw", nullptr, nullptr, nullptr, ca, 0, -1, 0, 0, 0);
  free_certs(ca);
  ASSERT_NE(p12, nullptr);
  TESSREL_STACK* safes = PKCS12_unpack_authsafes(p12);
  ASSERT_EQ(TESSREL_sk_num(safes), 1);
  EXPECT_EQ(OBJ_obj2nid(static_cast<PKCS7*>(TESSREL_sk_value(safes, 0))->type), NID_pkcs7_data);
  free_safes(safes);
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  TESSREL_STACK* more = nullptr;
  ASSERT_EQ(PKCS12_parse(p12, "pw", &pkey, &cert, &more), 1);
  EXPECT_EQ(pkey, nullptr);
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(TESSREL_sk_num(more), 2);  // in file order
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(more, 0)), ca_), 0);
  free_certs(more);
  PKCS12_free(p12);

  // Only a key, kept plain.
  p12 = PKCS12_create("pw", nullptr, key_, nullptr, nullptr, -1, 0, 0, 0, KEY_SIG);
  ASSERT_NE(p12, nullptr);
  safes = PKCS12_unpack_authsafes(p12);
  ASSERT_EQ(TESSREL_sk_num(safes), 1);
  TESSREL_STACK* bags = PKCS12_unpack_p7data(static_cast<PKCS7*>(TESSREL_sk_value(safes, 0)));
  ASSERT_EQ(TESSREL_sk_num(bags), 1);
  auto* bag = static_cast<PKCS12_SAFEBAG*>(TESSREL_sk_value(bags, 0));
  EXPECT_EQ(PKCS12_SAFEBAG_get_nid(bag), NID_keyBag);
  EXPECT_EQ(PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID), nullptr);
  EXPECT_NE(PKCS8_get_attr(const_cast<PKCS8_PRIV_KEY_INFO*>(PKCS12_SAFEBAG_get0_p8inf(bag)),
                           NID_keyUsage),
            nullptr);
  free_bags(bags);
  free_safes(safes);
  PKCS12_free(p12);

  EXPECT_EQ(PKCS12_create("pw", nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_INVALID_NULL_ARGUMENT);
  ERR_clear_error();
  EXPECT_EQ(PKCS12_create("pw", nullptr, other_key_, cert_, nullptr, 0, 0, 0, 0, 0), nullptr);
  ERR_clear_error();
}

TEST_F(Pkcs12Test, CreateCallback) {
  int seen = 0;
  auto drop_all = [](PKCS12_SAFEBAG*, void* arg) {
    ++*static_cast<int*>(arg);
    return 0;
  };
  TESSREL_STACK* ca = stack_of({ca_});
  PKCS12* p12 = PKCS12_create_ex2("pw", nullptr, key_, cert_, ca, -1, -1, 0, -1, 0, nullptr,
                                  nullptr, drop_all, &seen);
  ASSERT_NE(p12, nullptr);
  EXPECT_EQ(seen, 3);
  TESSREL_STACK* safes = PKCS12_unpack_authsafes(p12);
  ASSERT_EQ(TESSREL_sk_num(safes), 2);
  for (int i = 0; i < 2; ++i) {
    TESSREL_STACK* bags = PKCS12_unpack_p7data(static_cast<PKCS7*>(TESSREL_sk_value(safes, i)));
    ASSERT_NE(bags, nullptr);
    EXPECT_EQ(TESSREL_sk_num(bags), 0);
    free_bags(bags);
  }
  free_safes(safes);
  PKCS12_free(p12);
  auto fail = [](PKCS12_SAFEBAG*, void*) { return -1; };
  EXPECT_EQ(PKCS12_create_ex2("pw", nullptr, key_, cert_, ca, 0, 0, 0, 0, 0, nullptr, nullptr, fail,
                              nullptr),
            nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_CALLBACK_FAILED);
  free_certs(ca);
}

TEST_F(Pkcs12Test, ParseEmptyAgainstNullPassword) {
  // A MAC made with the empty password is accepted with null, and one made with null with "".
  for (const char* made : {"", static_cast<const char*>(nullptr)}) {
    PKCS12* p12 = PKCS12_create(made, nullptr, key_, cert_, nullptr, -1, -1, 0, 1, 0);
    ASSERT_NE(p12, nullptr);
    if (made == nullptr) {
      ASSERT_EQ(PKCS12_set_mac(p12, nullptr, 0, nullptr, 0, 1, nullptr), 1);
      EXPECT_EQ(PKCS12_verify_mac(p12, "", 0), 0);
    } else {
      EXPECT_EQ(PKCS12_verify_mac(p12, nullptr, 0), 0);
    }
    const char* given = made == nullptr ? "" : nullptr;
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    ASSERT_EQ(PKCS12_parse(p12, given, &pkey, &cert, nullptr), 1);
    EXPECT_NE(pkey, nullptr);
    EXPECT_NE(cert, nullptr);
    EVP_PKEY_free(pkey);
    X509_free(cert);
    PKCS12_free(p12);
  }
}

TEST_F(Pkcs12Test, ParseWithoutKeyPointer) {
  PKCS12* p12 = PKCS12_create("pw", nullptr, key_, cert_, nullptr, 0, 0, 0, 0, 0);
  ASSERT_NE(p12, nullptr);
  X509* cert = nullptr;
  TESSREL_STACK* more = nullptr;
  ASSERT_EQ(PKCS12_parse(p12, "pw", nullptr, &cert, &more), 1);
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(TESSREL_sk_num(more), 1);
  free_certs(more);
  PKCS12_free(p12);
}

// Short of memory anywhere, the parse of a P-256 key and its certificate fails with a reason
// or gives both: the key match cut short by memory is not taken for another key's certificate,
// so never success without the certificate, nor the key's own one among the others.
TEST_F(Pkcs12Test, ParseUnderRefusedAllocations) {
  PKCS12* made = PKCS12_create("pw", "leaf", key_, cert_, nullptr, 0, 0, 1, 1, 0);
  ASSERT_NE(made, nullptr);
  const std::string der = der_of(made);
  PKCS12_free(made);
  tsrl::test::SweepOptions options;
  options.may_recover = true;  // a refused fetch is tried again
  const tsrl::test::SweepResult r = tsrl::test::alloc_sweep(
      [&] {
        PKCS12* p12 = nullptr;
        {
          tsrl::test::SweepPause pause;
          p12 = from_der(der);
        }
        EXPECT_NE(p12, nullptr);
        EVP_PKEY* pkey = nullptr;
        X509* cert = nullptr;
        TESSREL_STACK* ca = nullptr;
        const bool ok = p12 != nullptr && PKCS12_parse(p12, "pw", &pkey, &cert, &ca) == 1;
        tsrl::test::SweepPause pause;
        if (ok) {
          EXPECT_NE(pkey, nullptr);
          EXPECT_TRUE(cert != nullptr && X509_cmp(cert, cert_) == 0);
          EXPECT_LE(TESSREL_sk_num(ca), 0);
        } else {
          EXPECT_EQ(pkey, nullptr);
          EXPECT_EQ(cert, nullptr);
        }
        EVP_PKEY_free(pkey);
        X509_free(cert);
        free_certs(ca);
        PKCS12_free(p12);
        return ok;
      },
      options);
  EXPECT_GT(r.failed_runs, 0);
}

TEST_F(Pkcs12Test, NewpassKeepsSchemes) {
  PKCS12* p12 = PKCS12_create("old", "n", key_, cert_, nullptr, NID_PBE_SHA1_3DES,
                              NID_PBE_SHA1_RC2_40, 1000, 0, 0);
  ASSERT_NE(p12, nullptr);
  // A safe of another content type, which must come over unchanged.
  TESSREL_STACK* safes = PKCS12_unpack_authsafes(p12);
  PKCS7* other = PKCS7_new();
  other->type = OBJ_nid2obj(NID_id_smime_ct_TSTInfo);
  other->d.other = ASN1_TYPE_new();
  ASN1_TYPE_set(other->d.other, V_ASN1_NULL, nullptr);
  TESSREL_sk_push(safes, other);
  ASSERT_EQ(PKCS12_pack_authsafes(p12, safes), 1);
  free_safes(safes);
  ASSERT_EQ(PKCS12_set_mac(p12, "old", -1, nullptr, 0, 0, nullptr), 1);

  const std::string before = der_of(p12);
  EXPECT_EQ(PKCS12_newpass(p12, "wrong", "new"), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_MAC_VERIFY_FAILURE);
  ERR_clear_error();
  EXPECT_EQ(der_of(p12), before);

  ASSERT_EQ(PKCS12_newpass(p12, "old", "new"), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12, "new", -1), 1);
  safes = PKCS12_unpack_authsafes(p12);
  ASSERT_EQ(TESSREL_sk_num(safes), 3);
  EXPECT_EQ(OBJ_obj2nid(static_cast<PKCS7*>(TESSREL_sk_value(safes, 2))->type),
            NID_id_smime_ct_TSTInfo);
  auto* certs = static_cast<PKCS7*>(TESSREL_sk_value(safes, 0));
  EXPECT_EQ(algor_nid(certs->d.encrypted->enc_data->algorithm), NID_PBE_SHA1_RC2_40);
  TESSREL_STACK* kbags = PKCS12_unpack_p7data(static_cast<PKCS7*>(TESSREL_sk_value(safes, 1)));
  ASSERT_NE(kbags, nullptr);
  const X509_ALGOR* kalg = nullptr;
  X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(static_cast<PKCS12_SAFEBAG*>(TESSREL_sk_value(kbags, 0))),
                &kalg, nullptr);
  int nid = 0, iter = 0, saltlen = 0, cipher = 0;
  ASSERT_EQ(tsrl::p12::pbe_alg_get(kalg, &nid, &iter, &saltlen, &cipher), 1);
  EXPECT_EQ(nid, NID_PBE_SHA1_3DES);
  EXPECT_EQ(iter, 1000);
  free_bags(kbags);
  free_safes(safes);
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  ASSERT_EQ(PKCS12_parse(p12, "new", &pkey, &cert, nullptr), 1);
  EXPECT_EQ(EVP_PKEY_eq(pkey, key_), 1);
  EVP_PKEY_free(pkey);
  X509_free(cert);
  PKCS12_free(p12);
}

TEST_F(Pkcs12Test, NewpassPbmac1) {
  PKCS12* p12 = PKCS12_create("old", nullptr, key_, cert_, nullptr, 0, 0, 0, -1, 0);
  ASSERT_NE(p12, nullptr);
  ASSERT_EQ(PKCS12_set_pbmac1_pbkdf2(p12, "old", -1, nullptr, 0, 500, EVP_sha384(), "SHA256"), 1);
  ASSERT_EQ(PKCS12_newpass(p12, "old", "new"), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12, "new", -1), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12, "old", -1), 0);
  const X509_ALGOR* alg = nullptr;
  PKCS12_get0_mac(nullptr, &alg, nullptr, nullptr, p12);
  EXPECT_EQ(algor_nid(alg), NID_PBMAC1);
  PBKDF2PARAM* k = PBMAC1_get1_pbkdf2_param(alg);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(k->iter), 500);
  EXPECT_EQ(OBJ_obj2nid(k->prf->algorithm), NID_hmacWithSHA256);
  PBKDF2PARAM_free(k);
  EVP_PKEY* pkey = nullptr;
  ASSERT_EQ(PKCS12_parse(p12, "new", &pkey, nullptr, nullptr), 1);
  EVP_PKEY_free(pkey);
  PKCS12_free(p12);
}

TEST_F(Pkcs12Test, BadInput) {
  PKCS12* p12 = PKCS12_create("pw", nullptr, key_, cert_, nullptr, 0, 0, 0, 0, 0);
  ASSERT_NE(p12, nullptr);
  const std::string der = der_of(p12);
  PKCS12_free(p12);
  for (size_t cut : {size_t{1}, der.size() / 2, der.size() - 1})
    EXPECT_EQ(from_der(der.substr(0, cut)), nullptr) << cut;
  ERR_clear_error();
  EXPECT_EQ(PKCS12_parse(nullptr, "pw", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_INVALID_NULL_PKCS12_POINTER);
  ERR_clear_error();
  EXPECT_EQ(PKCS12_init(NID_pkcs7_signed), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_UNSUPPORTED_PKCS12_MODE);
  ERR_clear_error();
  EXPECT_EQ(ERR_load_PKCS12_strings(), 1);
}

}  // namespace
