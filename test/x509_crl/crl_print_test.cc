// The text form of revocation lists: a committed certtool-made list in the full layout, with the
// values certtool reports for it (issuer, update times, key identifier, list number, serials and
// revocation times), and a list built here with entry extensions, no next update and an
// unknown version.
#include <gtest/gtest.h>

#include <string>

#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

// Prints revocation lists into a memory stream and compares the text with literals, indentation
// and line breaks included. Lists are either read as committed DER and decoded or put together
// field by field, and printed() turns both into a string. The committed lists cover the whole
// layout up to the signature bytes and the form without entries; the built one covers optional
// parts and an unknown version number.
std::string read_list(const std::string& name) {
  return read_file(std::string(TESSREL_SOURCE_DIR) + "/test/x509_crl/data/" + name);
}

// Zero flags go to X509_CRL_print and other values to X509_CRL_print_ex, so both entry points are
// used. The string is sized from the bytes pending in the stream and filled by a single read,
// which has to return all of them; for an empty stream the read is skipped.
std::string printed(X509_CRL* crl, unsigned long nmflags = 0) {
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(nmflags == 0 ? X509_CRL_print(out, crl) : X509_CRL_print_ex(out, crl, nmflags), 1);
  std::string s(BIO_ctrl_pending(out), '\0');
  if (!s.empty()) {
    EXPECT_EQ(BIO_read(out, s.data(), static_cast<int>(s.size())), static_cast<int>(s.size()));
  }
  BIO_free(out);
  return s;
}

using CrlPrint = OpenerTest;

TEST_F(CrlPrint, CerttoolListInTheLayout) {
  const std::string der = read_list("two_revoked.der");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(crl, nullptr);
  const std::string text = printed(crl);
  // The literal stops at the "Signature Value:" heading, and the comparison is cut to its length,
  // so the signature bytes themselves are not compared.
  const std::string head =
      "Certificate Revocation List (CRL):\n"
      "        Version 2 (0x1)\n"
      "        Signature Algorithm: ecdsa-with-SHA256\n"
      "        Issuer: O=Tessrel tests, CN=CRL Unit Root\n"
      "        Last Update: Jan  1 00:00:00 2026 GMT\n"
      "        Next Update: Jan  1 00:00:00 2036 GMT\n"
      "        CRL extensions:\n"
      "            X509v3 Authority Key Identifier: \n"
      "                35:92:79:3F:9A:60:C4:19:87:27:13:F8:24:C9:02:99:AF:C6:1D:5C\n"
      "            X509v3 CRL Number: \n"
      "                42\n"
      "Revoked Certificates:\n"
      "    Serial Number: 1235\n"
      "        Revocation Date: Dec 29 04:17:43 2026 GMT\n"
      "    Serial Number: 1236\n"
      "        Revocation Date: Dec 29 04:17:43 2026 GMT\n"
      "    Signature Algorithm: ecdsa-with-SHA256\n"
      "    Signature Value:\n";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  // The one-line name flags (0x82031F) change the issuer line.
  const std::string ml = printed(crl, 0x82031FUL);
  EXPECT_NE(ml.find("        Issuer: O = Tessrel tests, CN = CRL Unit Root\n"), std::string::npos)
      << ml;
  X509_CRL_free(crl);

  const std::string empty = read_list("empty.der");
  // The first decode moved p through the other buffer, so it has to be set again before it is
  // reused.
  p = reinterpret_cast<const unsigned char*>(empty.data());
  crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(empty.size()));
  ASSERT_NE(crl, nullptr);
  // One search pins three neighbours: the list number 43, the line that replaces the entry
  // section, and the signature part right after it.
  EXPECT_NE(
      printed(crl).find("                43\nNo Revoked Certificates.\n    Signature Algorithm:"),
      std::string::npos);
  X509_CRL_free(crl);
}

TEST_F(CrlPrint, BuiltListWithEntryExtensions) {
  X509_CRL* crl = X509_CRL_new();
  ASSERT_NE(crl, nullptr);
  X509_NAME* issuer = X509_NAME_new();
  // Length -1 takes the text up to its terminator, position -1 appends, and set 0 starts a new
  // name component.
  ASSERT_EQ(
      X509_NAME_add_entry_by_NID(issuer, NID_commonName, MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Built CA"), -1, -1, 0),
      1);
  ASSERT_EQ(X509_CRL_set_issuer_name(crl, issuer), 1);
  X509_NAME_free(issuer);
  ASN1_TIME* t = ASN1_TIME_new();
  ASSERT_EQ(ASN1_TIME_set_string(t, "20300102030405Z"), 1);
  ASSERT_EQ(X509_CRL_set1_lastUpdate(crl, t), 1);
  X509_REVOKED* r = X509_REVOKED_new();
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  // Serials are printed in hexadecimal, so 0x1234 appears as "1234" in the text below.
  ASSERT_EQ(ASN1_INTEGER_set(serial, 0x1234), 1);
  ASSERT_EQ(X509_REVOKED_set_serialNumber(r, serial), 1);
  ASN1_INTEGER_free(serial);
  ASSERT_EQ(X509_REVOKED_set_revocationDate(r, t), 1);
  ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
  // Reason 1 is keyCompromise, printed as "Key Compromise".
  ASSERT_EQ(ASN1_ENUMERATED_set(reason, 1), 1);
  ASSERT_EQ(X509_REVOKED_add1_ext_i2d(r, NID_CRLReason, reason, 0, 0), 1);
  ASN1_ENUMERATED_free(reason);
  // From here the list owns r, so the test does not free it. The name, time, serial and reason
  // were handed to setters that leave them with the test, which frees each one itself.
  ASSERT_EQ(X509_CRL_add0_revoked(crl, r), 1);
  ASN1_TIME_free(t);
  // The list is never signed, and printing does not need it to be. Two fragments are searched for
  // because the signature algorithm line stands between the version and the issuer.
  const std::string text = printed(crl);
  // Version 1 (no version field), no next update, the entry's reason through its printer.
  for (const std::string& want : {
           std::string("Certificate Revocation List (CRL):\n        Version 1 (0x0)\n"),
           std::string("        Issuer: CN=Built CA\n"
                       "        Last Update: Jan  2 03:04:05 2030 GMT\n"
                       "        Next Update: NONE\n"
                       "Revoked Certificates:\n"
                       "    Serial Number: 1234\n"
                       "        Revocation Date: Jan  2 03:04:05 2030 GMT\n"
                       "        CRL entry extensions:\n"
                       "            X509v3 CRL Reason Code: \n"
                       "                Key Compromise\n"),
       })
    EXPECT_NE(text.find(want), std::string::npos) << want << "\nin:\n" << text;
  // The entry heading reads "CRL entry extensions:", which does not contain this text, so the
  // search proves that no section for the list's own extensions was printed.
  EXPECT_EQ(text.find("CRL extensions:"), std::string::npos);
  // The known version numbers are 0 and 1. The setter still takes 5, and the printer shows the raw
  // number.
  ASSERT_EQ(X509_CRL_set_version(crl, 5), 1);
  EXPECT_NE(printed(crl).find("        Version unknown (5)\n"), std::string::npos);
  X509_CRL_free(crl);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
