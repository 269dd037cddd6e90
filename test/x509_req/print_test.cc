// The edges of the certificate and request text forms: serial numbers in their decimal and hex
// forms, unknown versions, request attributes with several values or none, a request whose only
// attribute is its extension request, and extensions through their printers and the
// unknown-extension modes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/x509.h"
#include "support/bio_test_util.h"
#include "support/cert_build.h"
#include "support/cert_keys.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/x509_owned.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using bio::expect_error;

// Runs the certificate and request printers into memory BIOs and compares the result with exact
// strings. The fixture gives each test a fresh P-256 key, and the test builds a certificate or
// request on it, edits its fields in place and prints it again after each change. The section mask
// made by only() keeps the expected strings short, because it turns off the sections a check does
// not name. The objects are edited step by step, so the order of the checks inside a test matters.
class PrintTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    key_.reset(cert_key_generate("EC", "P-256"));
    ASSERT_NE(key_, nullptr);
  }
  // The key goes before the base class tears down, because the opener checks its pool when it
  // closes and a key still held would count as a leak.
  void TearDown() override {
    key_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  X509Ptr<EVP_PKEY> key_;
};

// A failed print is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the caller then compares whatever text was written.
std::string cert_text(X509* x, unsigned long cflag) {
  X509Ptr<BIO> mem(BIO_new(BIO_s_mem()));
  EXPECT_EQ(X509_print_ex(mem.get(), x, XN_FLAG_COMPAT, cflag), 1);
  return bio::pending_text(mem.get());
}

// The expected return value is a parameter, so a test of a failing print passes 0 and can ignore
// the partial text.
std::string req_text(X509_REQ* r, unsigned long cflag, int result = 1) {
  X509Ptr<BIO> mem(BIO_new(BIO_s_mem()));
  EXPECT_EQ(X509_REQ_print_ex(mem.get(), r, XN_FLAG_COMPAT, cflag), result);
  return bio::pending_text(mem.get());
}

// Everything but the given sections.
unsigned long only(unsigned long sections) { return 0x1fffUL & ~sections; }

TEST_F(PrintTest, SerialNumbersAndVersions) {
  X509Ptr<X509> x(cert_build(key_.get(), key_.get(), EVP_sha256(), "leaf", "ca", 1));
  ASSERT_NE(x, nullptr);
  struct Case {
    const char* der_content;  // the INTEGER's content octets
    // The sign lives in the string's type and not in its octets, so 05 with this flag set is -5.
    bool negative;
    const char* printed;
  };
  // Small values print as decimal and hex on one line. -1 is the exception: it takes the octet
  // form with a (Negative) mark although -5 does not. Sixteen octets are too long for a number and
  // come out as a colon-separated dump.
  const Case cases[] = {
      {"01", false, "        Serial Number: 1 (0x1)\n"},
      {"05", true, "        Serial Number: -5 (-0x5)\n"},
      {"01", true, "        Serial Number:\n             (Negative)01\n"},
      {"ffffffff", false, "        Serial Number: 4294967295 (0xffffffff)\n"},
      {"0102030405060708090a0b0c0d0e0f10", false,
       "        Serial Number:\n"
       "            01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    const Bytes content = from_hex(c.der_content);
    ASN1_INTEGER* serial = X509_get_serialNumber(x.get());
    ASSERT_EQ(ASN1_STRING_set(serial, content.data(), static_cast<int>(content.size())), 1);
    // The type is written in every round, because the cases share one certificate and the round
    // before may have left it negative.
    serial->type = c.negative ? V_ASN1_NEG_INTEGER : V_ASN1_INTEGER;
    EXPECT_EQ(cert_text(x.get(), only(X509_FLAG_NO_SERIAL)), c.printed);
  }
  // None of the forms may leave an error behind, including the serial that is too long to become a
  // number.
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASSERT_EQ(X509_set_version(x.get(), 0), 1);
  EXPECT_EQ(cert_text(x.get(), only(X509_FLAG_NO_VERSION)), "        Version: 1 (0x0)\n");
  ASSERT_EQ(X509_set_version(x.get(), 2), 1);
  // Known versions print one above the stored number, so 0 gives 1 (0x0), while an unknown one
  // prints the stored number itself. The 3 is written straight into the field, which the setter
  // call before has filled.
  ASN1_INTEGER_set(x->cert_info.version, 3);
  EXPECT_EQ(cert_text(x.get(), only(X509_FLAG_NO_VERSION)), "        Version: Unknown (3)\n");
}

TEST_F(PrintTest, ExtensionsPrintThroughTheirMethods) {
  X509Ptr<X509> x(cert_build(key_.get(), key_.get(), EVP_sha256(), "leaf", "ca", 1));
  ASSERT_NE(x, nullptr);
  while (X509_get_ext_count(x.get()) > 0) X509_EXTENSION_free(X509_delete_ext(x.get(), 0));
  // basicConstraints cA TRUE (RFC 5280 section 4.2.1.9), and an extension of no known type.
  for (const char* hex : {"300f0603551d130101ff040530030101ff", "300a06032a0304040305017f"}) {
    const Bytes der = from_hex(hex);
    const unsigned char* p = der.data();
    X509_EXTENSION* ext = d2i_X509_EXTENSION(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(X509_add_ext(x.get(), ext, -1), 1);
    // The certificate holds its own copy, so the decoded extension is still the test's to free.
    X509_EXTENSION_free(ext);
  }
  // This part is the same in all modes: the mode changes only the value line of the extension
  // whose type has no name, which is listed by its dotted number.
  const std::string head =
      "        X509v3 extensions:\n"
      "            X509v3 Basic Constraints: critical\n"
      "                CA:TRUE\n"
      "            1.2.3.4: \n";
  struct Case {
    // The mode starts at bit 16, clear of the thirteen low bits that only() works on, so the two
    // can be ORed together. In mode 0 the value 05 01 7f prints as three dots, one for each
    // unprintable octet.
    unsigned long flags;
    const char* value_line;
  };
  for (const Case c :
       {Case{0, "                ...\n"}, Case{1UL << 16, "                <Not Supported>\n"},
        Case{3UL << 16,
             "                0000 - 05 01 7f                                 ...\n\n"}}) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(cert_text(x.get(), only(X509_FLAG_NO_EXTENSIONS) | c.flags), head + c.value_line);
  }
  // Only the key identifiers under the key-identifier flag: here none.
  EXPECT_EQ(cert_text(x.get(), only(X509_FLAG_NO_EXTENSIONS) | X509_FLAG_EXTENSIONS_ONLY_KID),
            "        X509v3 extensions:\n");
}

TEST_F(PrintTest, RequestAttributes) {
  X509Ptr<X509_REQ> r(X509_REQ_new());
  ASSERT_EQ(X509_REQ_set_pubkey(r.get(), key_.get()), 1);
  const unsigned long attrs_only = only(X509_FLAG_NO_ATTRIBUTES);
  EXPECT_EQ(req_text(r.get(), attrs_only), "        Attributes:\n            (none)\n");

  // Only an extension request: listed under the requested extensions, not as an attribute.
  const Bytes ku = from_hex("300e0603551d0f0101ff040403020780");
  const unsigned char* p = ku.data();
  TESSREL_STACK* exts = TESSREL_sk_new_null();
  TESSREL_sk_push(exts, d2i_X509_EXTENSION(nullptr, &p, static_cast<long>(ku.size())));
  ASSERT_EQ(X509_REQ_add_extensions(r.get(), exts), 1);
  TESSREL_sk_pop_free(exts, ext_free);
  // The heading stands without "(none)" because the request does have an attribute; it is just not
  // listed here.
  EXPECT_EQ(req_text(r.get(), attrs_only), "        Attributes:\n");
  EXPECT_EQ(req_text(r.get(), only(X509_FLAG_NO_EXTENSIONS)),
            "            Requested Extensions:\n"
            "                X509v3 Key Usage: critical\n"
            "                    Digital Signature\n");

  // Two PrintableString values: the second on a line of 25 spaces.
  X509Ptr<X509_ATTRIBUTE> two(X509_ATTRIBUTE_create_by_NID(nullptr, NID_unstructuredName,
                                                           V_ASN1_PRINTABLESTRING, "first", 5));
  ASSERT_NE(two, nullptr);
  // This adds a second value to the attribute and leaves the first in place.
  ASSERT_EQ(X509_ATTRIBUTE_set1_data(two.get(), V_ASN1_PRINTABLESTRING, "second", 6), 1);
  ASSERT_EQ(X509_REQ_add1_attr(r.get(), two.get()), 1);
  // The name is padded to 25 columns after an indent of 12, but the second value gets the 25
  // spaces alone, so its colon does not line up with the first. The extension request added
  // earlier is still there and still prints no line.
  EXPECT_EQ(req_text(r.get(), attrs_only),
            "        Attributes:\n"
            "            unstructuredName         :first\n"
            "                         :second\n");

  // An attribute without values fails the printer.
  X509Ptr<X509_REQ> bad(X509_REQ_new());
  ASSERT_EQ(X509_REQ_set_pubkey(bad.get(), key_.get()), 1);
  // Type 0 with no data creates the attribute with an empty value set.
  X509Ptr<X509_ATTRIBUTE> empty(
      X509_ATTRIBUTE_create_by_NID(nullptr, NID_challengePassword, 0, nullptr, -1));
  ASSERT_NE(empty, nullptr);
  ASSERT_EQ(X509_REQ_add1_attr(bad.get(), empty.get()), 1);
  req_text(bad.get(), attrs_only, 0);
  expect_error(ERR_LIB_X509, X509_R_INVALID_ATTRIBUTES);

  // Version, header and a version that is not 1.
  EXPECT_EQ(req_text(r.get(), only(X509_FLAG_NO_HEADER | X509_FLAG_NO_VERSION)),
            "Certificate Request:\n    Data:\n        Version: 1 (0x0)\n");
  ASN1_INTEGER_set(r->req_info.version, 2);
  EXPECT_EQ(req_text(r.get(), only(X509_FLAG_NO_VERSION)), "        Version: Unknown (2)\n");
}

}  // namespace
}  // namespace tsrl::test
