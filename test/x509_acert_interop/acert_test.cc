// Attribute certificates built and signed here, read by asn1crypto (its RFC 5755 structures)
// and by pyasn1 with the RFC 5755 module of pyasn1-modules.
#include <gtest/gtest.h>

#include <string>

#include "support/peer_tool.h"
#include "x509_acert/acert_fixture.h"

namespace tsrl::test::acert {
namespace {

const char* const kView = TESSREL_SOURCE_DIR "/test/x509_acert_interop/acert_view.py";

TEST_F(AcertTest, IndependentDecodersReadOurEncoding) {
  Ptr<X509_ACERT> a = build();
  const Bytes der = der_of(a.get());
  ASSERT_FALSE(der.empty());
  TempDir dir;
  // The string is built from iterators, not from a C string, so zero bytes inside the DER reach
  // the file.
  const std::string path = dir.write("ac.der", std::string(der.begin(), der.end()));
  const ToolResult r = run_tool({"/usr/bin/python3", kView, path});
  // A decoder that rejects the input should make the script exit with a nonzero status; its output
  // is then shown with the failure.
  ASSERT_EQ(r.status, 0) << r.out;
  // The two decoders report independently: asn1crypto names the version v2, while pyasn1 gives the
  // encoded integer 1 for the same field. Both show the serial in decimal, 4660 for 0x1234.
  EXPECT_EQ(r.out,
            "version: v2\n"
            "serial: 4660\n"
            "holder: rfc822_name alice@example.com\n"
            "holder serial: 4660\n"
            "holder issuer: directory_name Common Name: Issuer CA, Organization: Example\n"
            "issuer: directory_name Common Name: AA, Organization: Example\n"
            "not before: 2025-01-01T00:00:00+00:00\n"
            "not after: 2035-06-15T12:30:45+00:00\n"
            "attribute: group\n"
            "value: string admins\n"
            "signature algorithm: sha256_ecdsa\n"
            "pyasn1 version: 1\n"
            "pyasn1 serial: 4660\n"
            "pyasn1 attributes: 1.3.6.1.5.5.7.10.4\n");
}

}  // namespace
}  // namespace tsrl::test::acert
