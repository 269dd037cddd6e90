// The legacy ASN.1 key methods of RSA and RSA-PSS: the PKCS#8 key of the crypto++ TestData file
// rsa512a.dat decoded, printed against text typed from the key printer's layout, encoded again
// byte for byte, compared, and moved into a provider key and back.
#include <gtest/gtest.h>

#include <string>

#include "internal/asn1_ameth.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "rsa_support.h"
#include "tessrel/ameth.h"
#include "tessrel/bio.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"

namespace tsrl::test::rsa {
namespace {

// crypto++ TestData/rsa512a.dat: a PKCS#8 PrivateKeyInfo of a 508-bit two-prime key.
constexpr const char* kRsa512Pkcs8 =
    "30820150020100300d06092a864886f70d01010105000482013a3082013602010002400a66791dc6988168de7ab7"
    "7419bb7fb0c001c62710270075142942e19a8d8c51d053b3e3782a1de5dc5af4ebe99468170114a1dfe67cdc9a9a"
    "f55d655620bbab020301000102400123c5b61ba36edb1d3679904199a89ea80c09b9122e1400c09adcf7784676d0"
    "1d23356a7d44d6bd8bd50e94bfc723fa87d8862b75177691c11d757692df8881022033d48445c859e52340de704b"
    "cdda065fbb4058d740bd1d67d29e9c146c11cf610220335e8408866b0fd38dc7002d3f972c67389a65d5d8306566"
    "d5c4f2a5aa52628b0220045ec90071525325d3d46db79695e9afacc4523964360e02b119baa366316241022015eb"
    "327360c7b60d12e5e2d16bdcd97981d17fba6b70db13b20b436e24eada5902202ca6366d72781dfa24d34a9a24cb"
    "c2ae927a9958af426563ff63fb11658a461d";

// Fifteen octets to a line: the 508-bit modulus fills 64 octets, so four full lines and one of 4.
// Its top octet is 0x0a, with the high bit clear, so the printer puts no 00 octet in front. Both
// expected layouts share this block.
constexpr const char* kModulusLines =
    "    0a:66:79:1d:c6:98:81:68:de:7a:b7:74:19:bb:7f:\n"
    "    b0:c0:01:c6:27:10:27:00:75:14:29:42:e1:9a:8d:\n"
    "    8c:51:d0:53:b3:e3:78:2a:1d:e5:dc:5a:f4:eb:e9:\n"
    "    94:68:17:01:14:a1:df:e6:7c:dc:9a:9a:f5:5d:65:\n"
    "    56:20:bb:ab\n";

// The private layout uses the ASN.1 field names in lower case and gives the number of primes in
// the header. The two primes, two exponents and coefficient are 32 octets each, hence lines of 15,
// 15 and 2. No top octet here reaches 0x80, so none of these numbers shows a leading 00.
const std::string kPrivateText = std::string("RSA Private-Key: (508 bit, 2 primes)\n") +
                                 "modulus:\n" + kModulusLines +
                                 "publicExponent: 65537 (0x10001)\n"
                                 "privateExponent:\n"
                                 "    01:23:c5:b6:1b:a3:6e:db:1d:36:79:90:41:99:a8:\n"
                                 "    9e:a8:0c:09:b9:12:2e:14:00:c0:9a:dc:f7:78:46:\n"
                                 "    76:d0:1d:23:35:6a:7d:44:d6:bd:8b:d5:0e:94:bf:\n"
                                 "    c7:23:fa:87:d8:86:2b:75:17:76:91:c1:1d:75:76:\n"
                                 "    92:df:88:81\n"
                                 "prime1:\n"
                                 "    33:d4:84:45:c8:59:e5:23:40:de:70:4b:cd:da:06:\n"
                                 "    5f:bb:40:58:d7:40:bd:1d:67:d2:9e:9c:14:6c:11:\n"
                                 "    cf:61\n"
                                 "prime2:\n"
                                 "    33:5e:84:08:86:6b:0f:d3:8d:c7:00:2d:3f:97:2c:\n"
                                 "    67:38:9a:65:d5:d8:30:65:66:d5:c4:f2:a5:aa:52:\n"
                                 "    62:8b\n"
                                 "exponent1:\n"
                                 "    04:5e:c9:00:71:52:53:25:d3:d4:6d:b7:96:95:e9:\n"
                                 "    af:ac:c4:52:39:64:36:0e:02:b1:19:ba:a3:66:31:\n"
                                 "    62:41\n"
                                 "exponent2:\n"
                                 "    15:eb:32:73:60:c7:b6:0d:12:e5:e2:d1:6b:dc:d9:\n"
                                 "    79:81:d1:7f:ba:6b:70:db:13:b2:0b:43:6e:24:ea:\n"
                                 "    da:59\n"
                                 "coefficient:\n"
                                 "    2c:a6:36:6d:72:78:1d:fa:24:d3:4a:9a:24:cb:c2:\n"
                                 "    ae:92:7a:99:58:af:42:65:63:ff:63:fb:11:65:8a:\n"
                                 "    46:1d\n";

// The public layout has its own labels, "Modulus" and "Exponent" with capitals, and no prime count
// in the header, so it is not a prefix of the private text.
const std::string kPublicText = std::string("RSA Public-Key: (508 bit)\n") + "Modulus:\n" +
                                kModulusLines + "Exponent: 65537 (0x10001)\n";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;

// The tests call the method records directly, without going through the general key functions
// where a hook itself is under test. Several provoke failures on purpose, so the error queue is
// emptied before the base fixture is torn down.
class RsaAmeth : public LibCtxTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    LibCtxTest::TearDown();
  }

  // The test key through the RSA method's PKCS#8 decoder.
  PkeyPtr decoded(int id = EVP_PKEY_RSA) {
    const Bytes der = from_hex(kRsa512Pkcs8);
    // The decoder advances the pointer it is given, so it gets a copy and the vector keeps its own
    // start.
    const unsigned char* p = der.data();
    P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    PkeyPtr pk(EVP_PKEY_new());
    // The type has to be set first: it selects the method record that the next line fetches. The
    // same bytes serve both ids, and with EVP_PKEY_RSA_PSS they give a key without restrictions. A
    // null result means that parsing, typing or decoding failed, which callers assert against.
    if (p8 == nullptr || pk == nullptr || !EVP_PKEY_set_type(pk.get(), id)) return nullptr;
    if (!EVP_PKEY_get0_asn1(pk.get())->priv_decode(pk.get(), p8.get())) return nullptr;
    return pk;
  }

  // Runs the method's own print hook into a memory BIO and returns the text. The key is expected
  // to have a type already, since the hook is taken from its method record.
  static std::string printed(const EVP_PKEY* pk, bool priv, int indent = 0) {
    BIO* b = BIO_new(BIO_s_mem());
    const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pk);
    const int ok =
        priv ? m->priv_print(b, pk, indent, nullptr) : m->pub_print(b, pk, indent, nullptr);
    char* data = nullptr;
    // The call returns the length and points data into the BIO's own buffer, which has no
    // terminating zero. The string is therefore built with the length, and before BIO_free
    // releases that buffer.
    const long n = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
    // A failed print becomes a text that matches no expected layout, so the caller's comparison
    // fails and shows why.
    std::string s = ok == 1 ? std::string(data, static_cast<size_t>(n)) : "(failed)";
    BIO_free(b);
    return s;
  }
};

// Lookups must return the built-in records themselves, so addresses are compared and not contents.
TEST_F(RsaAmeth, BuiltInRecordsAndAlias) {
  const EVP_PKEY_ASN1_METHOD* rsa = EVP_PKEY_asn1_find(nullptr, EVP_PKEY_RSA);
  ASSERT_EQ(rsa, &tsrl_rsa_asn1_meth);
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, NID_rsa), rsa);  // 19, the alias
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, EVP_PKEY_RSA_PSS), &tsrl_rsa_pss_asn1_meth);
  // A length of -1 means a zero-terminated name. The lower-case spelling finds the record whose
  // PEM name is "RSA", so case does not matter.
  EXPECT_EQ(EVP_PKEY_asn1_find_str(nullptr, "rsa", -1), rsa);
  // With length 3 just the "RSA" of "RSA-PSS" is looked up, which must give the plain record and
  // not the PSS one.
  EXPECT_EQ(EVP_PKEY_asn1_find_str(nullptr, "RSA-PSS", 3), rsa);
  EXPECT_EQ(EVP_PKEY_asn1_find_str(nullptr, "rsa-pss", -1), &tsrl_rsa_pss_asn1_meth);
  int id = 0, base = 0, flags = 0;
  const char* info = nullptr;
  const char* pem = nullptr;
  ASSERT_EQ(EVP_PKEY_asn1_get0_info(&id, &base, &flags, &info, &pem, rsa), 1);
  EXPECT_EQ(id, 6);
  EXPECT_EQ(base, 6);
  EXPECT_EQ(flags, ASN1_PKEY_SIGPARAM_NULL);
  EXPECT_STREQ(info, "Tessrel RSA method");
  EXPECT_STREQ(pem, "RSA");
  EXPECT_EQ(EVP_PKEY_type(NID_rsa), EVP_PKEY_RSA);
  // Every row of the built-in list is in id order and is the record its id names.
  for (int i = 1; i < EVP_PKEY_asn1_get_count(); ++i)
    EXPECT_LT(EVP_PKEY_asn1_get0(i - 1)->pkey_id, EVP_PKEY_asn1_get0(i)->pkey_id);
}

TEST_F(RsaAmeth, PrintsTheKeyLayout) {
  PkeyPtr pk = decoded();
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(printed(pk.get(), true), kPrivateText);
  EXPECT_EQ(printed(pk.get(), false), kPublicText);
  // An indent is written before the header and every number line.
  const std::string indented = printed(pk.get(), false, 2);
  // rfind with position 0 can match at the start alone, which makes this a prefix test. Indent 2
  // adds to the numbers' own 4 columns, so the octets start after 6 spaces.
  EXPECT_EQ(indented.rfind("  RSA Public-Key: (508 bit)\n  Modulus:\n      0a:66", 0), 0u);
  // A public key prints the public layout even when asked for the private one.
  RSA* pub = RSAPublicKey_dup(static_cast<RSA*>(EVP_PKEY_get0(pk.get())));
  PkeyPtr pubkey(EVP_PKEY_new());
  // The assignment hands pub to pubkey. The bare pointer is used again for RSA_print below, which
  // works because pubkey lives to the end of the test.
  ASSERT_EQ(EVP_PKEY_assign(pubkey.get(), EVP_PKEY_RSA, pub), 1);
  EXPECT_EQ(printed(pubkey.get(), true), kPublicText);
  // RSA_print gives the same layout through the key object's printer, which indents every line.
  BIO* b = BIO_new(BIO_s_mem());
  ASSERT_EQ(RSA_print(b, static_cast<const RSA*>(EVP_PKEY_get0(pk.get())), 0), 1);
  char* data = nullptr;
  const long n = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
  EXPECT_EQ(std::string(data, static_cast<size_t>(n)), kPrivateText);
  (void)BIO_reset(b);
  // The BIO was reset, so this text starts at offset 0 again. Indent 4 puts the header at 4
  // columns and the octets at 4 + 4 = 8.
  ASSERT_EQ(RSA_print(b, pub, 4), 1);
  const long m = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
  EXPECT_EQ(std::string(data, static_cast<size_t>(m))
                .rfind("    RSA Public-Key: (508 bit)\n    Modulus:\n        0a:66", 0),
            0u);
  BIO_free(b);
}

// Covers both endings of the PSS layout: a key with no parameters, then the same key after
// restrictions are attached.
TEST_F(RsaAmeth, PssKeysPrintTheirRestrictions) {
  PkeyPtr pk = decoded(EVP_PKEY_RSA_PSS);
  ASSERT_NE(pk, nullptr);
  RSA* rsa = static_cast<RSA*>(EVP_PKEY_get0(pk.get()));
  EXPECT_EQ(printed(pk.get(), false),
            "RSA-PSS Public-Key: (508 bit)\nModulus:\n" + std::string(kModulusLines) +
                "Exponent: 65537 (0x10001)\nNo PSS parameter restrictions\n");
  Md sha256("SHA2-256");
  ASSERT_TRUE(sha256);
  // rsa is borrowed from pk, so the change shows when pk is printed next. The set0 call takes over
  // the new parameters, so the test does not free them. The null MGF1 digest falls back to the
  // main one, hence "mgf1 with sha256", and the salt of 32 prints as 0x20.
  ASSERT_EQ(tsrl_rsa_set0_pss_params(rsa, tsrl_rsa_pss_params_create(sha256.get(), nullptr, 32)),
            1);
  const std::string text = printed(pk.get(), false);
  EXPECT_NE(text.find("Exponent: 65537 (0x10001)\n"
                      "PSS parameter restrictions:\n"
                      "  Hash Algorithm: sha256\n"
                      "  Mask Algorithm: mgf1 with sha256\n"
                      "  Minimum Salt Length: 0x20\n"
                      "  Trailer Field: 0x01 (default)\n"),
            std::string::npos)
      << text;
}

// Here the parameters belong to a signature and not to a key, so the salt line lacks the word
// "Minimum". Both calls write to one BIO and are checked as a single text.
TEST_F(RsaAmeth, SignatureParametersPrintWithTheirDefaults) {
  BIO* b = BIO_new(BIO_s_mem());
  RSA_PSS_PARAMS* empty = RSA_PSS_PARAMS_new();
  // All fields of a new structure are absent, and each prints as its default: SHA-1, MGF1 with
  // SHA-1, a salt of 20 (0x14) and trailer 1.
  ASSERT_EQ(tsrl_rsa_pss_param_print(b, 0, empty, 0), 1);
  // Null parameters are reported in the text as invalid, yet the call still returns 1: a malformed
  // identifier does not make printing fail.
  ASSERT_EQ(tsrl_rsa_pss_param_print(b, 0, nullptr, 0), 1);
  char* data = nullptr;
  const long n = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
  EXPECT_EQ(std::string(data, static_cast<size_t>(n)),
            "\nHash Algorithm: sha1 (default)\n"
            "Mask Algorithm: mgf1 with sha1 (default)\n"
            " Salt Length: 0x14 (default)\n"
            "Trailer Field: 0x01 (default)\n"
            "(INVALID PSS PARAMETERS)\n");
  RSA_PSS_PARAMS_free(empty);
  BIO_free(b);
}

TEST_F(RsaAmeth, EncodingsRoundTrip) {
  PkeyPtr pk = decoded();
  ASSERT_NE(pk, nullptr);
  const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pk.get());
  // PKCS#8 again, byte for byte.
  P8Ptr p8(PKCS8_PRIV_KEY_INFO_new());
  ASSERT_EQ(m->priv_encode(p8.get(), pk.get()), 1);
  unsigned char* der = nullptr;
  // Since der is null, the encoder allocates the buffer, which must go back through TSRL_free.
  const int len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
  ASSERT_GT(len, 0);
  EXPECT_EQ(to_hex(Bytes(der, der + len)), kRsa512Pkcs8);
  TSRL_free(der);
  // SubjectPublicKeyInfo out and in: rsaEncryption with a NULL parameter.
  X509_PUBKEY* pub = X509_PUBKEY_new();
  ASSERT_EQ(m->pub_encode(pub, pk.get()), 1);
  ASN1_OBJECT* alg = nullptr;
  X509_ALGOR* algor = nullptr;
  const unsigned char* octets = nullptr;
  int octlen = 0;
  // The identifier, the octets and the algorithm are borrowed from pub, so pub is freed after the
  // last look at them.
  ASSERT_EQ(X509_PUBKEY_get0_param(&alg, &octets, &octlen, &algor, pub), 1);
  EXPECT_EQ(OBJ_obj2nid(alg), EVP_PKEY_RSA);
  ASSERT_NE(algor->parameter, nullptr);
  EXPECT_EQ(algor->parameter->type, V_ASN1_NULL);
  PkeyPtr back(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set_type(back.get(), EVP_PKEY_RSA), 1);
  ASSERT_EQ(m->pub_decode(back.get(), pub), 1);
  // back has no private half, yet it equals pk: the comparison covers the public numbers.
  EXPECT_EQ(EVP_PKEY_eq(back.get(), pk.get()), 1);
  X509_PUBKEY_free(pub);
  // The old RSAPrivateKey form.
  unsigned char* old = nullptr;
  const int oldlen = m->old_priv_encode(pk.get(), &old);
  ASSERT_GT(oldlen, 0);
  // The same octets occur inside kRsa512Pkcs8, where this structure is the content that PKCS#8
  // wraps.
  EXPECT_NE(to_hex(Bytes(old, old + oldlen)).find("3082013602010002400a6679"), std::string::npos);
  PkeyPtr again(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set_type(again.get(), EVP_PKEY_RSA), 1);
  // The decoder moves q forward, while old keeps the address that has to be freed.
  const unsigned char* q = old;
  ASSERT_EQ(m->old_priv_decode(again.get(), &q, oldlen), 1);
  EXPECT_EQ(EVP_PKEY_eq(again.get(), pk.get()), 1);
  TSRL_free(old);
}

TEST_F(RsaAmeth, FiguresDigestAndCheck) {
  PkeyPtr pk = decoded();
  ASSERT_NE(pk, nullptr);
  RSA* rsa = static_cast<RSA*>(EVP_PKEY_get0(pk.get()));
  EXPECT_EQ(EVP_PKEY_get_bits(pk.get()), 508);
  // 508 bits round up to (508 + 7) / 8 = 64 octets.
  EXPECT_EQ(EVP_PKEY_get_size(pk.get()), 64);
  EXPECT_EQ(EVP_PKEY_get_security_bits(pk.get()), RSA_security_bits(rsa));
  EXPECT_STREQ(EVP_PKEY_get0_description(pk.get()), "Tessrel RSA method");
  int nid = 0;
  // Request 3 returns 1 and stores its answer through the pointer; request 4 is answered with -2,
  // which callers can tell from an ordinary failure of 0.
  EXPECT_EQ(EVP_PKEY_get0_asn1(pk.get())->pkey_ctrl(pk.get(), 3, 0, &nid), 1);
  EXPECT_EQ(nid, 672);  // SHA-256
  EXPECT_EQ(EVP_PKEY_get0_asn1(pk.get())->pkey_ctrl(pk.get(), 4, 0, &nid), -2);
  EXPECT_EQ(EVP_PKEY_get0_asn1(pk.get())->pkey_check(pk.get()), 1);
  // The decoded key uses the default RSA method, so it does not count as foreign. A key with a
  // method of its own does, as the comparison test below shows.
  EXPECT_FALSE(pk->foreign);
}

TEST_F(RsaAmeth, PublicCompareAlwaysLooksAtNAndE) {
  PkeyPtr pk = decoded();
  ASSERT_NE(pk, nullptr);
  const RSA* rsa = static_cast<RSA*>(EVP_PKEY_get0(pk.get()));
  const BIGNUM* n = nullptr;
  const BIGNUM* e = nullptr;
  // n stays the property of rsa and is valid while pk lives.
  RSA_get0_key(rsa, &n, &e, nullptr);
  // Builds a public key from a modulus and a small exponent. Ownership moves inward: the BIGNUMs
  // go to the RSA object, and that goes to the EVP_PKEY. The modulus is duplicated because
  // RSA_set0_key keeps what it gets and kn belongs to another key.
  auto key_of = [&](const BIGNUM* kn, unsigned long ke, RSA_METHOD* meth) {
    RSA* r = RSA_new();
    BIGNUM* be = BN_new();
    (void)BN_set_word(be, ke);
    (void)RSA_set0_key(r, BN_dup(kn), be, nullptr);
    // The method is set before the object is assigned to the key, so the key receives an object
    // that already has its own method.
    if (meth != nullptr) (void)RSA_set_method(r, meth);
    PkeyPtr k(EVP_PKEY_new());
    (void)EVP_PKEY_assign(k.get(), EVP_PKEY_RSA, r);
    return k;
  };
  // The default method is shared by other keys, so the flag is set on a copy.
  RSA_METHOD* no_check = RSA_meth_dup(RSA_get_default_method());
  ASSERT_NE(no_check, nullptr);
  ASSERT_EQ(RSA_meth_set_flags(no_check, RSA_METHOD_FLAG_NO_CHECK), 1);
  PkeyPtr same = key_of(n, 65537, nullptr);
  PkeyPtr other_e = key_of(n, 3, nullptr);
  PkeyPtr other_e_no_check = key_of(n, 3, no_check);
  EXPECT_EQ(EVP_PKEY_eq(pk.get(), same.get()), 1);
  EXPECT_EQ(EVP_PKEY_eq(pk.get(), other_e.get()), 0);
  // The moduli match and just the exponents differ, 65537 against 3. A flag that asks to skip
  // checks must not turn that into equality.
  EXPECT_EQ(EVP_PKEY_eq(pk.get(), other_e_no_check.get()), 0);
  EXPECT_TRUE(other_e_no_check->foreign);
  // The key's RSA object still points to no_check, so the key has to go before the method is
  // freed.
  other_e_no_check.reset();
  RSA_meth_free(no_check);
}

TEST_F(RsaAmeth, MovesIntoAProviderKeyAndBack) {
  PkeyPtr pk = decoded();
  ASSERT_NE(pk, nullptr);
  TSRL_PARAM* params = nullptr;
  ASSERT_EQ(EVP_PKEY_todata(pk.get(), EVP_PKEY_KEYPAIR, &params), 1);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(ctx_, "RSA", nullptr);
  ASSERT_NE(ctx, nullptr);
  EVP_PKEY* prov = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_fromdata(ctx, &prov, EVP_PKEY_KEYPAIR, params), 1);
  // The import has finished with the parameters by now, and the array from EVP_PKEY_todata belongs
  // to the caller.
  TSRL_PARAM_free(params);
  EVP_PKEY_CTX_free(ctx);
  PkeyPtr provided(prov);
  ASSERT_TRUE(evp_pkey_is_provided(prov));
  EXPECT_EQ(EVP_PKEY_get_id(prov), EVP_PKEY_RSA);
  // The legacy and the provider key are the same key, both ways round.
  EXPECT_EQ(EVP_PKEY_eq(pk.get(), prov), 1);
  EXPECT_EQ(EVP_PKEY_eq(prov, pk.get()), 1);
  // The provider key's legacy copy prints as the legacy key does.
  auto* copy = const_cast<RSA*>(EVP_PKEY_get0_RSA(prov));
  ASSERT_NE(copy, nullptr);
  // Asking twice gives the same object: the provider key keeps its legacy copy instead of
  // exporting anew on each call.
  EXPECT_EQ(EVP_PKEY_get0_RSA(prov), copy);
  PkeyPtr wrapped(EVP_PKEY_new());
  // EVP_PKEY_assign takes over a reference, but the copy belongs to prov. Without the extra
  // reference both keys would free it.
  ASSERT_EQ(RSA_up_ref(copy), 1);
  ASSERT_EQ(EVP_PKEY_assign(wrapped.get(), EVP_PKEY_RSA, copy), 1);
  EXPECT_EQ(printed(wrapped.get(), true), kPrivateText);
  // A duplicate holds its own object.
  PkeyPtr dup(EVP_PKEY_dup(pk.get()));
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(EVP_PKEY_get0(dup.get()), EVP_PKEY_get0(pk.get()));
  EXPECT_EQ(printed(dup.get(), true), kPrivateText);
}

// One exported set of parameters goes to both import hooks through the same context, so the
// outcome depends on the hook alone.
TEST_F(RsaAmeth, PlainRsaRefusesPssRestrictionsOnImport) {
  PkeyPtr pk = decoded(EVP_PKEY_RSA_PSS);
  ASSERT_NE(pk, nullptr);
  RSA* rsa = static_cast<RSA*>(EVP_PKEY_get0(pk.get()));
  Md sha256("SHA2-256");
  ASSERT_TRUE(sha256);
  ASSERT_EQ(tsrl_rsa_set0_pss_params(rsa, tsrl_rsa_pss_params_create(sha256.get(), nullptr, 32)),
            1);
  TSRL_PARAM* exported = nullptr;
  ASSERT_EQ(EVP_PKEY_todata(pk.get(), EVP_PKEY_KEYPAIR, &exported), 1);
  PkeyPtr target(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set_type(target.get(), EVP_PKEY_RSA), 1);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(ctx_, target.get(), nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(tsrl_rsa_asn1_meth.import_from(exported, ctx), 0);
  // The refusal leaves the target typed but without a key object, so the next import starts from
  // the same state.
  EXPECT_EQ(EVP_PKEY_get0(target.get()), nullptr);
  EXPECT_EQ(tsrl_rsa_pss_asn1_meth.import_from(exported, ctx), 1);
  // The import changes the type of the target, which was set to plain RSA above.
  EXPECT_EQ(EVP_PKEY_get_id(target.get()), EVP_PKEY_RSA_PSS);
  const RSA* imported = static_cast<RSA*>(EVP_PKEY_get0(target.get()));
  ASSERT_NE(imported, nullptr);
  EXPECT_NE(RSA_get0_pss_params(imported), nullptr);
  EVP_PKEY_CTX_free(ctx);
  TSRL_PARAM_free(exported);
}

}  // namespace
}  // namespace tsrl::test::rsa

namespace tsrl::test::rsa {
namespace {

TEST_F(RsaAmeth, TypedAccessors) {
  PkeyPtr pss = decoded(EVP_PKEY_RSA_PSS);
  ASSERT_NE(pss, nullptr);
  const RSA* obj = EVP_PKEY_get0_RSA(pss.get());
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj, EVP_PKEY_get0(pss.get()));
  // A key of another type names what was expected.
  struct Case {
    // Returning const void* lets accessors with different result types share one table; the
    // lambdas capture nothing, so they convert to this plain function pointer.
    const void* (*get)(const EVP_PKEY*);
    int reason;
  };
  const Case wrong[] = {
      {[](const EVP_PKEY* k) -> const void* { return EVP_PKEY_get0_DSA(k); },
       EVP_R_EXPECTING_A_DSA_KEY},
      {[](const EVP_PKEY* k) -> const void* { return EVP_PKEY_get0_DH(k); },
       EVP_R_EXPECTING_A_DH_KEY},
      {[](const EVP_PKEY* k) -> const void* { return EVP_PKEY_get0_EC_KEY(k); },
       EVP_R_EXPECTING_AN_EC_KEY},
      {[](const EVP_PKEY* k) -> const void* {
         size_t len = 0;
         return EVP_PKEY_get0_hmac(k, &len);
       },
       EVP_R_EXPECTING_AN_HMAC_KEY},
      {[](const EVP_PKEY* k) -> const void* { return evp_pkey_get0_ECX_KEY(k, EVP_PKEY_X25519); },
       EVP_R_EXPECTING_AN_ECX_KEY},
  };
  for (const Case& c : wrong) {
    // The queue is cleared for each row, so the reason read below comes from this call and not
    // from the row before.
    ERR_clear_error();
    EXPECT_EQ(c.get(pss.get()), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
  }
  // set1 leaves the caller its reference, get1 hands out another.
  RSA* mine = RSAPrivateKey_dup(obj);
  PkeyPtr holder(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set1_RSA(holder.get(), mine), 1);
  // The object was copied out of an RSA-PSS key, yet the holder's type is plain RSA.
  EXPECT_EQ(EVP_PKEY_get_id(holder.get()), EVP_PKEY_RSA);
  RSA* again = EVP_PKEY_get1_RSA(holder.get());
  EXPECT_EQ(again, mine);
  // Three references exist here: mine, the holder's and this one. Dropping two leaves the object
  // alive for the RSA_size call, and the final RSA_free releases it.
  RSA_free(again);
  holder.reset();
  EXPECT_EQ(RSA_size(mine), 64);  // still the caller's
  RSA_free(mine);
  // A typed key without an object gives nothing and no error.
  PkeyPtr empty(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set_type(empty.get(), EVP_PKEY_RSA), 1);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_get0_RSA(empty.get()), nullptr);
  // A null result alone is ambiguous: with a wrong key type it comes with an error, here the queue
  // stays empty.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace tsrl::test::rsa
