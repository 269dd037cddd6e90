// The text forms of DH and DSA keys against golden text typed from their layouts, and the X9.42
// key derivation over a DH secret against the example of RFC 2631 section 2.1.6.
#include <string>

#include "ffc_test_support.h"
#include "internal/ffc.h"
#include "tessrel/objects.h"

namespace tsrl::test::ffc {
namespace {

// The reason of the entry raised last (decoders below the one tested raise their own first),
// and the queue emptied.
int last_reason() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  return ERR_GET_REASON(e);
}

class FfcPrintTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // What `print` writes to a memory BIO, or "failed" when it returns 0.
  template <typename F>
  static std::string printed(F print) {
    BIO* bio = BIO_new(BIO_s_mem());
    std::string out = "failed";
    if (print(bio) == 1) {
      char* data = nullptr;
      const long n = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
      out.assign(data, static_cast<size_t>(n));
    }
    BIO_free(bio);
    return out;
  }
};

// A toy domain small enough for every number to print in its decimal form: p = 23, g = 5,
// q = 11, with y = 8 and x = 6.
Dh toy_dh(bool with_pub, bool with_priv) {
  Dh dh(DH_new());
  EXPECT_EQ(
      DH_set0_pqg(dh.get(), hex_bn("17").release(), hex_bn("0B").release(), hex_bn("05").release()),
      1);
  EXPECT_EQ(DH_set0_key(dh.get(), with_pub ? hex_bn("08").release() : nullptr,
                        with_priv ? hex_bn("06").release() : nullptr),
            1);
  return dh;
}

TEST_F(FfcPrintTest, DhForms) {
  Dh dh = toy_dh(true, true);
  ASSERT_EQ(DH_set_length(dh.get(), 225), 1);
  EXPECT_EQ(printed([&](BIO* b) { return tsrl_dh_print(b, dh.get(), 2, 2); }),
            "  DH Private-Key: (5 bit)\n"
            "      private-key: 6 (0x6)\n"
            "      public-key: 8 (0x8)\n"
            "      prime P: 23 (0x17)\n"
            "      generator G: 5 (0x5)\n"
            "      subgroup order Q: 11 (0xb)\n"
            "      recommended-private-length: 225 bits\n");
  EXPECT_EQ(printed([&](BIO* b) { return tsrl_dh_print(b, dh.get(), 0, 1); }),
            "DH Public-Key: (5 bit)\n"
            "    public-key: 8 (0x8)\n"
            "    prime P: 23 (0x17)\n"
            "    generator G: 5 (0x5)\n"
            "    subgroup order Q: 11 (0xb)\n"
            "    recommended-private-length: 225 bits\n");
  ASSERT_EQ(DH_set_length(dh.get(), 0), 1);
  EXPECT_EQ(printed([&](BIO* b) { return DHparams_print(b, dh.get()); }),
            "    DH Parameters: (5 bit)\n"
            "        prime P: 23 (0x17)\n"
            "        generator G: 5 (0x5)\n"
            "        subgroup order Q: 11 (0xb)\n");
}

TEST_F(FfcPrintTest, DhMissingValuesAndFailedWrites) {
  struct Case {
    bool pub, priv;
    int kind;
  };
  for (const Case c : {Case{false, false, 1}, Case{true, false, 2}, Case{false, true, 2}}) {
    Dh dh = toy_dh(c.pub, c.priv);
    EXPECT_EQ(printed([&](BIO* b) { return tsrl_dh_print(b, dh.get(), 0, c.kind); }), "failed");
    EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
  }
  Dh empty(DH_new());
  EXPECT_EQ(printed([&](BIO* b) { return tsrl_dh_print(b, empty.get(), 0, 0); }), "failed");
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);

  // A BIO that refuses writes: one "BUF lib" entry.
  Dh dh = toy_dh(true, true);
  BIO* ro = BIO_new_mem_buf("", 0);
  EXPECT_EQ(tsrl_dh_print(ro, dh.get(), 0, 2), 0);
  BIO_free(ro);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_DH);
  EXPECT_EQ(last_reason(), ERR_R_BUF_LIB);
}

TEST_F(FfcPrintTest, DhLongNumbersAndGenerationData) {
  // p of five bytes prints as a hex dump below its label; the seed and counter follow q.
  Dh dh(DH_new());
  ASSERT_EQ(DH_set0_pqg(dh.get(), hex_bn("8000000001").release(), nullptr, hex_bn("02").release()),
            1);
  const unsigned char seed[] = {0xde, 0xad, 0xbe, 0xef};
  ASSERT_EQ(tsrl_ffc_params_set_validate_params(tsrl_dh_get0_params(dh.get()), seed, 4, 9), 1);
  EXPECT_EQ(printed([&](BIO* b) { return tsrl_dh_print(b, dh.get(), 0, 0); }),
            "DH Parameters: (40 bit)\n"
            "    prime P:\n"
            "        00:80:00:00:00:01\n"
            "    generator G: 2 (0x2)\n"
            "    seed:\n"
            "        de:ad:be:ef\n"
            "    counter: 9\n");
}

Dsa toy_dsa(bool with_priv) { return dsa_key("17", "0B", "05", "08", with_priv ? "06" : ""); }

TEST_F(FfcPrintTest, DsaForms) {
  Dsa dsa = toy_dsa(true);
  EXPECT_EQ(printed([&](BIO* b) { return tsrl_dsa_print(b, dsa.get(), 3, 2); }),
            "   Private-Key: (5 bit)\n"
            "   priv: 6 (0x6)\n"
            "   pub:  8 (0x8)\n"
            "   prime P: 23 (0x17)\n"
            "   generator G: 5 (0x5)\n"
            "   subgroup order Q: 11 (0xb)\n");
  // Without a private value the heading is not indented.
  EXPECT_EQ(printed([&](BIO* b) { return tsrl_dsa_print(b, dsa.get(), 3, 1); }),
            "Public-Key: (5 bit)\n"
            "   pub:  8 (0x8)\n"
            "   prime P: 23 (0x17)\n"
            "   generator G: 5 (0x5)\n"
            "   subgroup order Q: 11 (0xb)\n");
  EXPECT_EQ(printed([&](BIO* b) { return tsrl_dsa_print(b, dsa.get(), 3, 0); }),
            "DSA-Parameters: (5 bit)\n"
            "   prime P: 23 (0x17)\n"
            "   generator G: 5 (0x5)\n"
            "   subgroup order Q: 11 (0xb)\n");
  Dsa pub_only = toy_dsa(false);
  EXPECT_EQ(printed([&](BIO* b) { return tsrl_dsa_print(b, pub_only.get(), 3, 2); }),
            "Private-Key: (5 bit)\n"
            "   pub:  8 (0x8)\n"
            "   prime P: 23 (0x17)\n"
            "   generator G: 5 (0x5)\n"
            "   subgroup order Q: 11 (0xb)\n");
  Dsa empty(DSA_new());
  EXPECT_EQ(printed([&](BIO* b) { return tsrl_dsa_print(b, empty.get(), 0, 0); }),
            "DSA-Parameters: (0 bit)\n");
  BIO* ro = BIO_new_mem_buf("", 0);
  EXPECT_EQ(tsrl_dsa_print(ro, dsa.get(), 0, 2), 0);
  BIO_free(ro);
}

class DhKdfTest : public FfcPrintTest {};

TEST_F(DhKdfTest, Rfc2631Example1) {
  // RFC 2631 section 2.1.6, example 1: ZZ 00..13, the CMS 3DES key wrap, SHA-1, 192 bits.
  const Bytes zz = from_hex("000102030405060708090a0b0c0d0e0f10111213");
  const std::string expect = "a09661392376f7044d9052a397883246b67f5f1ef63eb5fb";
  Bytes out(24);
  ASN1_OBJECT* wrap = OBJ_txt2obj("1.2.840.113549.1.9.16.3.6", 1);
  ASSERT_NE(wrap, nullptr);
  EXPECT_EQ(
      DH_KDF_X9_42(out.data(), out.size(), zz.data(), zz.size(), wrap, nullptr, 0, EVP_sha1()), 1);
  EXPECT_EQ(to_hex(out), expect);
  // The internal entry with the wrap algorithm by name, a fetched digest and its context.
  EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  Bytes out2(24);
  EXPECT_EQ(tsrl_dh_kdf_X9_42_asn1(out2.data(), out2.size(), zz.data(), zz.size(), "DES3-WRAP",
                                   nullptr, 0, sha1, nullptr, nullptr),
            1);
  EXPECT_EQ(to_hex(out2), expect);
  // A wrap algorithm the derivation does not know, and no digest, fail.
  EXPECT_EQ(tsrl_dh_kdf_X9_42_asn1(out2.data(), out2.size(), zz.data(), zz.size(), "SHA1", nullptr,
                                   0, sha1, nullptr, nullptr),
            0);
  EXPECT_EQ(DH_KDF_X9_42(out.data(), out.size(), zz.data(), zz.size(), wrap, nullptr, 0, nullptr),
            0);
  // A different ukm gives a different key.
  const Bytes ukm = from_hex("0123456789abcdef");
  EXPECT_EQ(DH_KDF_X9_42(out.data(), out.size(), zz.data(), zz.size(), wrap, ukm.data(), ukm.size(),
                         sha1),
            1);
  EXPECT_NE(to_hex(out), expect);
  EVP_MD_free(sha1);
  ASN1_OBJECT_free(wrap);
}

}  // namespace
}  // namespace tsrl::test::ffc
