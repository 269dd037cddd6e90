// The key API's printers: a provider key gets the encoder chain's text, a legacy key its
// method's printer (the same text for EC keys but the domain heading), indented through the
// line-prefix filter at most 128 blanks deep; a type nothing can print gets one line saying so; the
// DSA printers wrap their key in a legacy key object and so print the legacy layout.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "internal/evp_pkey.h"
#include "support/json.h"
#include "support/vectors.h"
#include "tessrel/ameth.h"
#include "tessrel/bio.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/objects.h"
#include "text_fixture.h"

namespace key2text {
namespace {

namespace json = tsrl::test::json;

// RFC 6979 appendix A.2.5: the P-256 key.
constexpr char kP256Priv[] = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
constexpr char kP256Point[] =
    "0460FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";

using Printer = int (*)(BIO*, const EVP_PKEY*, int, ASN1_PCTX*);

std::string printed(Printer print, const EVP_PKEY* pk, int indent) {
  BIO* out = BIO_new(BIO_s_mem());
  std::string result = "<failed>";
  if (out != nullptr && print(out, pk, indent, nullptr) == 1) {
    char* data = nullptr;
    const long n = BIO_ctrl(out, BIO_CTRL_INFO, 0, &data);
    result.assign(data, static_cast<size_t>(n));
  }
  BIO_free(out);
  return result;
}

// Every line of a text behind an indent.
std::string indented(const std::string& text, int indent) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out += std::string(static_cast<size_t>(indent), ' ') + text.substr(start, end - start + 1);
    start = end + 1;
  }
  return out;
}

EVP_PKEY* legacy_ec(EVP_PKEY* pk) {
  EVP_PKEY* leg = EVP_PKEY_new();
  EC_KEY* ec = EVP_PKEY_get1_EC_KEY(pk);
  if (leg == nullptr || ec == nullptr || EVP_PKEY_assign(leg, EVP_PKEY_EC, ec) != 1) {
    ADD_FAILURE() << "legacy EC key";
    EVP_PKEY_free(leg);
    return nullptr;
  }
  return leg;
}

TEST_F(Key2TextTest, EcKeyPrintedBothWaysAndIndented) {
  Params params;
  params.utf8("group", "P-256").bn("priv", kP256Priv).octets("pub", kP256Point);
  EVP_PKEY* pk = make("EC", kAll, params);
  ASSERT_NE(pk, nullptr);
  EVP_PKEY* legacy = legacy_ec(pk);
  ASSERT_NE(legacy, nullptr);
  ASSERT_TRUE(evp_pkey_is_legacy(legacy));
  const std::string curve = "ASN1 OID: prime256v1\nNIST CURVE: P-256\n";
  const std::string priv = "Private-Key: (256 bit)\npriv:\n" + bytes_dump(kP256Priv) + "pub:\n" +
                           bytes_dump(kP256Point) + curve;
  const std::string pub = "Public-Key: (256 bit)\npub:\n" + bytes_dump(kP256Point) + curve;
  const std::string domain = "EC-Parameters: (256 bit)\n" + curve;
  const std::string legacy_domain = "ECDSA-Parameters: (256 bit)\n" + curve;
  struct Case {
    Printer print;
    EVP_PKEY* key;
    const std::string& text;
  };
  const Case cases[] = {
      {EVP_PKEY_print_private, pk, priv},   {EVP_PKEY_print_public, pk, pub},
      {EVP_PKEY_print_params, pk, domain},  {EVP_PKEY_print_private, legacy, priv},
      {EVP_PKEY_print_public, legacy, pub}, {EVP_PKEY_print_params, legacy, legacy_domain}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 16) + (c.key == pk ? " provider" : " legacy"));
    EXPECT_EQ(printed(c.print, c.key, 0), c.text);
    EXPECT_EQ(printed(c.print, c.key, 4), indented(c.text, 4));
    // Deeper indents stop at 128 blanks, as BIO_indent's do.
    for (const int deep : {129, 1000, INT_MAX})
      ASSERT_EQ(printed(c.print, c.key, deep), indented(c.text, 128)) << deep;
  }
  EVP_PKEY_free(legacy);
  EVP_PKEY_free(pk);
}

// A BIO that keeps an indent of its own is asked to indent, and gets its indent back after.
TEST_F(Key2TextTest, PrefixFilterKeepsItsIndent) {
  Params params;
  params.utf8("group", "P-256");
  EVP_PKEY* pk = make("EC", 0x04, params);
  ASSERT_NE(pk, nullptr);
  BIO* mem = BIO_new(BIO_s_mem());
  BIO* prefix = BIO_push(BIO_new(BIO_f_prefix()), mem);
  ASSERT_EQ(BIO_set_indent(prefix, 1), 1);
  EXPECT_EQ(EVP_PKEY_print_params(prefix, pk, 3, nullptr), 1);
  EXPECT_EQ(BIO_get_indent(prefix), 1);
  char* data = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &data);
  EXPECT_EQ(std::string(data, static_cast<size_t>(n)),
            indented("EC-Parameters: (256 bit)\nASN1 OID: prime256v1\nNIST CURVE: P-256\n", 3));
  BIO_free_all(prefix);
  EVP_PKEY_free(pk);
}

int g_frees = 0;
void count_free(EVP_PKEY*) { ++g_frees; }

// An application's key method without printers, for an object no provider knows.
TEST_F(Key2TextTest, TypeWithoutPrinterSaysSo) {
  const int nid = OBJ_sn2nid("cryptocom");
  ASSERT_NE(nid, 0);
  EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_asn1_new(nid, 0, "cryptocom", "application key");
  ASSERT_NE(m, nullptr);
  EVP_PKEY_asn1_set_free(m, count_free);
  ASSERT_EQ(EVP_PKEY_asn1_add0(m), 1);
  static int object;
  EVP_PKEY* pk = EVP_PKEY_new();
  ASSERT_EQ(EVP_PKEY_assign(pk, nid, &object), 1);
  for (Printer print : {EVP_PKEY_print_private, EVP_PKEY_print_public, EVP_PKEY_print_params})
    EXPECT_EQ(printed(print, pk, 2), "  Public Key algorithm \"cryptocom\" unsupported\n");
  g_frees = 0;
  EVP_PKEY_free(pk);
  EXPECT_EQ(g_frees, 1);
}

// RFC 6979 A.2.1: DSA_print gives the private form, DSAparams_print the domain four spaces in.
TEST_F(Key2TextTest, DsaPrinters) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string err;
  auto doc = json::parse_file(dir + "/standards/rfc6979.json", &err);
  if (!doc) GTEST_SKIP() << "no shared vectors";
  const json::Value& v = doc->find("vectors")->array().front();
  Params params;
  params.bn("p", v.str("p")).bn("q", v.str("q")).bn("g", v.str("g"));
  params.bn("priv", v.str("x")).bn("pub", v.str("y"));
  EVP_PKEY* pk = make("DSA", kAll, params);
  ASSERT_NE(pk, nullptr);
  DSA* dsa = EVP_PKEY_get1_DSA(pk);
  ASSERT_NE(dsa, nullptr);
  // The legacy layout of the domain: p, g, then q, each under its long label.
  const std::string domain = "prime P:\n" + number_dump(v.str("p")) + "generator G:\n" +
                             number_dump(v.str("g")) + "subgroup order Q:\n" +
                             number_dump(v.str("q"));
  const std::string priv = "Private-Key: (1024 bit)\npriv:\n" + number_dump(v.str("x")) +
                           "pub: \n" + number_dump(v.str("y")) + domain;
  auto capture = [](auto print) {
    BIO* out = BIO_new(BIO_s_mem());
    std::string s = "<failed>";
    if (print(out) == 1) {
      char* data = nullptr;
      const long n = BIO_ctrl(out, BIO_CTRL_INFO, 0, &data);
      s.assign(data, static_cast<size_t>(n));
    }
    BIO_free(out);
    return s;
  };
  EXPECT_EQ(capture([&](BIO* b) { return DSA_print(b, dsa, 0); }), priv);
  EXPECT_EQ(capture([&](BIO* b) { return DSA_print(b, dsa, 2); }), indented(priv, 2));
  EXPECT_EQ(capture([&](BIO* b) { return DSAparams_print(b, dsa); }),
            indented("DSA-Parameters: (1024 bit)\n" + domain, 4));
  DSA_free(dsa);
  EVP_PKEY_free(pk);
}

}  // namespace
}  // namespace key2text
