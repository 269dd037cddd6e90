// Text output of EC keys and parameters against golden text typed from the printed layout: the
// RFC 6979 A.2.5 P-256 key by name and with explicit parameters (the ANSI X9.62 prime256v1
// values), secp256k1 without a NIST name, the compressed generator, indents and null inputs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

struct Free {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
  void operator()(BIGNUM* a) const { BN_free(a); }
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EC_KEY, Free>;
using Num = std::unique_ptr<BIGNUM, Free>;
using Bio = std::unique_ptr<BIO, Free>;

constexpr int kNidP256 = 415;
constexpr int kNidSecp256k1 = 714;

// RFC 6979 A.2.5.
constexpr char kD[] = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
constexpr char kUx[] = "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6";
constexpr char kUy[] = "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";

// ANSI X9.62 prime256v1.
constexpr char kP[] = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";
constexpr char kA[] = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC";
constexpr char kB[] = "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B";
constexpr char kGx[] = "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296";
constexpr char kGy[] = "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";
constexpr char kN[] = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
constexpr char kSeed[] = "C49D360886E704936A6678E1139D26B7819F7E90";

// The key's two blocks at indent 0, typed out once to pin the layout itself.
constexpr char kPrivPubBlocks[] =
    "priv:\n"
    "    c9:af:a9:d8:45:ba:75:16:6b:5c:21:57:67:b1:d6:\n"
    "    93:4e:50:c3:db:36:e8:9b:12:7b:8a:62:2b:12:0f:\n"
    "    67:21\n"
    "pub:\n"
    "    04:60:fe:d4:ba:25:5a:9d:31:c9:61:eb:74:c6:35:\n"
    "    6d:68:c0:49:b8:92:3b:61:fa:6c:e6:69:62:2e:60:\n"
    "    f2:9f:b6:79:03:fe:10:08:b8:bc:99:a4:1a:e9:e9:\n"
    "    56:28:bc:64:f2:f1:b2:0c:2d:7e:9f:51:77:a3:c2:\n"
    "    94:d4:46:22:99\n";

// The hex block layout: lower-case bytes, 15 to a line, each line at the indent, ":" after every
// byte but the last.
std::string block(const std::string& hex, int indent) {
  const Bytes b = from_hex(hex);
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i % 15 == 0) out += (i > 0 ? "\n" : "") + std::string(static_cast<size_t>(indent), ' ');
    out += to_hex(&b[i], 1) + (i + 1 == b.size() ? "" : ":");
  }
  return out + "\n";
}

Num hex_num(const char* hex) {
  BIGNUM* a = nullptr;
  return BN_hex2bn(&a, hex) != 0 ? Num(a) : Num();
}

Key rfc6979_key(bool with_private) {
  Key k(EC_KEY_new_by_curve_name(kNidP256));
  if (!k) return Key();
  Num d = hex_num(kD), x = hex_num(kUx), y = hex_num(kUy);
  if (with_private && !EC_KEY_set_private_key(k.get(), d.get())) return Key();
  if (!EC_KEY_set_public_key_affine_coordinates(k.get(), x.get(), y.get())) return Key();
  return k;
}

class EcPrintTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
    out_.reset(BIO_new(BIO_s_mem()));
    ASSERT_TRUE(out_);
  }
  void TearDown() override {
    out_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  std::string text() const { return bio::pending_text(out_.get()); }
  Bio out_;
};

TEST_F(EcPrintTest, NamedP256PrivateKey) {
  Key k = rfc6979_key(true);
  ASSERT_TRUE(k);
  ASSERT_EQ(EC_KEY_print(out_.get(), k.get(), 0), 1);
  EXPECT_EQ(text(), std::string("Private-Key: (256 bit)\n") + kPrivPubBlocks +
                        "ASN1 OID: prime256v1\n"
                        "NIST CURVE: P-256\n");
}

TEST_F(EcPrintTest, PublicKeyAtAnIndent) {
  Key k = rfc6979_key(false);
  ASSERT_TRUE(k);
  ASSERT_EQ(EC_KEY_print(out_.get(), k.get(), 2), 1);
  EXPECT_EQ(text(), "  Public-Key: (256 bit)\n  pub:\n" + block(std::string("04") + kUx + kUy, 6) +
                        "  ASN1 OID: prime256v1\n"
                        "  NIST CURVE: P-256\n");
}

TEST_F(EcPrintTest, CompressedKeyFormPrintsTheShortPoint) {
  Key k = rfc6979_key(false);
  ASSERT_TRUE(k);
  EC_KEY_set_conv_form(k.get(), POINT_CONVERSION_COMPRESSED);
  ASSERT_EQ(EC_KEY_print(out_.get(), k.get(), 0), 1);
  // Uy ends in 0x99: odd, so the prefix is 03.
  EXPECT_EQ(text(), "Public-Key: (256 bit)\npub:\n" + block(std::string("03") + kUx, 4) +
                        "ASN1 OID: prime256v1\nNIST CURVE: P-256\n");
}

TEST_F(EcPrintTest, CurveWithoutNistNameHasNoNistLine) {
  Key k(EC_KEY_new_by_curve_name(kNidSecp256k1));
  ASSERT_TRUE(k);
  ASSERT_EQ(ECParameters_print(out_.get(), k.get()), 1);
  EXPECT_EQ(text(), "    ECDSA-Parameters: (256 bit)\n    ASN1 OID: secp256k1\n");
}

TEST_F(EcPrintTest, ExplicitParametersBlock) {
  Key k = rfc6979_key(true);
  ASSERT_TRUE(k);
  EC_KEY_set_asn1_flag(k.get(), 0);
  ASSERT_EQ(EC_KEY_print(out_.get(), k.get(), 0), 1);
  const std::string expected =
      std::string("Private-Key: (256 bit)\n") + kPrivPubBlocks + "Field Type: prime-field\n" +
      "Prime:\n" + block(std::string("00") + kP, 4) + "A:   \n" + block(std::string("00") + kA, 4) +
      "B:   \n" + block(kB, 4) + "Generator (uncompressed):\n" +
      block(std::string("04") + kGx + kGy, 4) + "Order: \n" + block(std::string("00") + kN, 4) +
      "Cofactor:  1 (0x1)\n" + "Seed:\n" + block(kSeed, 4);
  EXPECT_EQ(text(), expected);
}

TEST_F(EcPrintTest, ExplicitCompressedGeneratorAtAnIndent) {
  Key k(EC_KEY_new_by_curve_name(kNidP256));
  ASSERT_TRUE(k);
  EC_GROUP* g = EC_GROUP_dup(EC_KEY_get0_group(k.get()));
  ASSERT_NE(g, nullptr);
  EC_GROUP_set_asn1_flag(g, 0);
  EC_GROUP_set_point_conversion_form(g, POINT_CONVERSION_COMPRESSED);
  const int ok = ECPKParameters_print(out_.get(), g, 3);
  EC_GROUP_free(g);
  ASSERT_EQ(ok, 1);
  // Gy ends in 0xf5: odd, so the prefix is 03.
  const std::string expected =
      "   Field Type: prime-field\n   Prime:\n" + block(std::string("00") + kP, 7) + "   A:   \n" +
      block(std::string("00") + kA, 7) + "   B:   \n" + block(kB, 7) +
      "   Generator (compressed):\n" + block(std::string("03") + kGx, 7) + "   Order: \n" +
      block(std::string("00") + kN, 7) + "   Cofactor:  1 (0x1)\n   Seed:\n" + block(kSeed, 7);
  EXPECT_EQ(text(), expected);
}

TEST_F(EcPrintTest, NullInputsFail) {
  EXPECT_EQ(EC_KEY_print(out_.get(), nullptr, 0), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  ERR_clear_error();
  EXPECT_EQ(ECPKParameters_print(out_.get(), nullptr, 0), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  ERR_clear_error();
  Key empty(EC_KEY_new());
  ASSERT_TRUE(empty);
  EXPECT_EQ(ECParameters_print(out_.get(), empty.get()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(text(), "");
}

}  // namespace
}  // namespace tsrl::test
