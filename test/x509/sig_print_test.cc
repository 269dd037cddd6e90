// The text of a signature: the hex dump's line layout, the algorithm line, and the key types'
// printers reached through it (RSASSA-PSS parameters, DSA r and s, the raw dump of bytes that do
// not decode), on AlgorithmIdentifiers typed from RFC 4055 and RFC 5758.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/asn1_ameth.h"
#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/ameth.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

using SigPrint = OpenerTest;

struct AlgorFree {
  void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
};
using AlgorPtr = std::unique_ptr<X509_ALGOR, AlgorFree>;
struct StringFree {
  void operator()(ASN1_STRING* s) const { ASN1_STRING_free(s); }
};
using StringPtr = std::unique_ptr<ASN1_STRING, StringFree>;

// AlgorithmIdentifiers: RSASSA-PSS with empty parameters, without parameters, and with SHA-256,
// MGF1 over SHA-256 and a 32-octet salt (RFC 4055 section 3.1); sha256WithRSAEncryption with
// its NULL; ecdsa-with-SHA256 and id-dsa-with-sha256 (RFC 5758 section 3); an OID no table has.
constexpr const char* kPssEmpty = "300d06092a864886f70d01010a3000";
constexpr const char* kPssAbsent = "300b06092a864886f70d01010a";
// A mask generation function other than MGF1 (the OID 1.2.3.4).
constexpr const char* kPssOtherMask = "301606092a864886f70d01010a3009a107300506032a0304";
constexpr const char* kPssSha256 =
    "304106092a864886f70d01010a3034a00f300d06096086480165030402010500a11c301a06092a864886f70d0101"
    "08300d06096086480165030402010500a203020120";
constexpr const char* kSha256Rsa = "300d06092a864886f70d01010b0500";
constexpr const char* kEcdsaSha256 = "300a06082a8648ce3d040302";
constexpr const char* kDsaSha256 = "300b0609608648016503040302";
constexpr const char* kUnknown = "300506032a0304";

AlgorPtr algor(const char* hex) {
  const Bytes der = from_hex(hex);
  const unsigned char* p = der.data();
  return AlgorPtr(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(der.size())));
}

StringPtr octets(const Bytes& b) {
  StringPtr s(ASN1_STRING_new());
  if (s != nullptr && !ASN1_STRING_set(s.get(), b.data(), static_cast<int>(b.size()))) s.reset();
  return s;
}

// What a printer writes into a memory stream, or "(failed)" when it reports failure.
template <typename Print>
std::string printed(Print print) {
  BIO* b = BIO_new(BIO_s_mem());
  const int ok = print(b);
  char* data = nullptr;
  const long n = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
  std::string s = ok == 1 ? std::string(data, static_cast<size_t>(n)) : "(failed)";
  BIO_free(b);
  return s;
}

TEST_F(SigPrint, DumpPutsEighteenPairsOnALine) {
  Bytes b(37);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(0xa0 + i);
  const StringPtr s = octets(b);
  const std::string want =
      "    a0:a1:a2:a3:a4:a5:a6:a7:a8:a9:aa:ab:ac:ad:ae:af:b0:b1:\n"
      "    b2:b3:b4:b5:b6:b7:b8:b9:ba:bb:bc:bd:be:bf:c0:c1:c2:c3:\n"
      "    c4\n";
  EXPECT_EQ(printed([&](BIO* bp) { return X509_signature_dump(bp, s.get(), 4); }), want);
  // Exactly one line's worth ends without a separator and opens no second line.
  const StringPtr line = octets(Bytes(18, 0x0f));
  EXPECT_EQ(printed([&](BIO* bp) { return X509_signature_dump(bp, line.get(), 0); }),
            "0f:0f:0f:0f:0f:0f:0f:0f:0f:0f:0f:0f:0f:0f:0f:0f:0f:0f\n");
  const StringPtr empty = octets({});
  EXPECT_EQ(printed([&](BIO* bp) { return X509_signature_dump(bp, empty.get(), 8); }), "\n");
}

TEST_F(SigPrint, AlgorithmLineAndTheKeyTypesPrinters) {
  const StringPtr three = octets({0x01, 0x02, 0x03});
  // DSA-Sig-Value {r 5, s 127}.
  const StringPtr dsa_sig = octets(from_hex("300602010502017f"));
  struct Case {
    const char* label;
    const char* alg;
    const ASN1_STRING* sig;
    std::string want;
  };
  const std::string pss_defaults =
      "        Hash Algorithm: sha1 (default)\n"
      "        Mask Algorithm: mgf1 with sha1 (default)\n"
      "         Salt Length: 0x14 (default)\n"
      "        Trailer Field: 0x01 (default)\n";
  const Case cases[] = {
      {"rsa pkcs1", kSha256Rsa, nullptr, "    Signature Algorithm: sha256WithRSAEncryption\n"},
      {"rsa pkcs1 value", kSha256Rsa, three.get(),
       "    Signature Algorithm: sha256WithRSAEncryption\n    Signature Value:\n"
       "        01:02:03\n"},
      {"pss empty", kPssEmpty, nullptr,
       "    Signature Algorithm: rsassaPss        \n" + pss_defaults},
      {"pss empty value", kPssEmpty, three.get(),
       "    Signature Algorithm: rsassaPss\n    Signature Value:        \n" + pss_defaults +
           "        01:02:03\n"},
      {"pss sha256", kPssSha256, nullptr,
       "    Signature Algorithm: rsassaPss        \n"
       "        Hash Algorithm: sha256\n"
       "        Mask Algorithm: mgf1 with sha256\n"
       "         Salt Length: 0x20\n"
       "        Trailer Field: 0x01 (default)\n"},
      {"pss absent", kPssAbsent, nullptr,
       "    Signature Algorithm: rsassaPss        (INVALID PSS PARAMETERS)\n"},
      {"pss other mask", kPssOtherMask, nullptr,
       "    Signature Algorithm: rsassaPss        (INVALID PSS PARAMETERS)\n"},
      // EC keys have no signature printer: the bytes are dumped.
      {"ecdsa", kEcdsaSha256, three.get(),
       "    Signature Algorithm: ecdsa-with-SHA256\n    Signature Value:\n        01:02:03\n"},
      {"dsa", kDsaSha256, dsa_sig.get(),
       "    Signature Algorithm: dsa_with_SHA256\n    Signature Value:\n"
       "        r:    5 (0x5)\n"
       "        s:    127 (0x7f)\n"},
      {"dsa undecodable", kDsaSha256, three.get(),
       "    Signature Algorithm: dsa_with_SHA256\n    Signature Value:\n        01:02:03\n"},
      {"dsa no value", kDsaSha256, nullptr, "    Signature Algorithm: dsa_with_SHA256\n"},
      {"unknown", kUnknown, three.get(),
       "    Signature Algorithm: 1.2.3.4\n    Signature Value:\n        01:02:03\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const AlgorPtr a = algor(c.alg);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(printed([&](BIO* bp) { return X509_signature_print(bp, a.get(), c.sig); }), c.want);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
  ERR_clear_error();
}

// A stream that takes nothing: every printer reports the failure.
TEST_F(SigPrint, FailedWritesFail) {
  const StringPtr three = octets({0x01, 0x02, 0x03});
  for (const char* alg : {kSha256Rsa, kPssSha256, kDsaSha256, kUnknown}) {
    SCOPED_TRACE(alg);
    const AlgorPtr a = algor(alg);
    BIO* ro = BIO_new_mem_buf("", 0);  // read-only: writes fail
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(X509_signature_print(ro, a.get(), three.get()), 0);
    EXPECT_EQ(X509_signature_dump(ro, three.get(), 0), 0);
    BIO_free(ro);
  }
  ERR_clear_error();
}

// The signature information a certificate's RSASSA-PSS algorithm gives: TLS use needs SHA-2,
// the same MGF1 hash and a salt as long as the hash.
TEST_F(SigPrint, PssSignatureInfo) {
  const EVP_PKEY_ASN1_METHOD* pss = EVP_PKEY_asn1_find(nullptr, EVP_PKEY_RSA_PSS);
  ASSERT_NE(pss, nullptr);
  ASSERT_NE(pss->siginf_set, nullptr);
  struct Case {
    const char* alg;
    int ok;
    int mdnid;
    int secbits;
    uint32_t flags;
  };
  const Case cases[] = {
      {kPssSha256, 1, NID_sha256, 128, X509_SIG_INFO_TLS},
      {kPssEmpty, 1, NID_sha1, 64, 0},
      {kPssAbsent, 0, 0, 0, 0},
      {kSha256Rsa, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alg);
    const AlgorPtr a = algor(c.alg);
    X509_SIG_INFO info{};
    EXPECT_EQ(pss->siginf_set(&info, a.get(), nullptr), c.ok);
    if (c.ok) {
      EXPECT_EQ(info.mdnid, c.mdnid);
      EXPECT_EQ(info.pknid, EVP_PKEY_RSA_PSS);
      EXPECT_EQ(info.secbits, c.secbits);
      EXPECT_EQ(info.flags, c.flags);
    }
  }
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
