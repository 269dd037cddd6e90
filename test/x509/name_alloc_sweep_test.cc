// Strings and names with allocations refused: every conversion, rule addition, decode, encode and
// print reports the failure and leaks nothing.
#include <gtest/gtest.h>

#include <string>

#include "support/alloc_sweep.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

using NameSweep = OpenerTest;

// C=GB, O="Sue, Grabbit and Runn" (UTF8String), CN=L. Eagle + OU=Ra (one RDN).
const Bytes kName = from_hex(
    "3053310B3009060355040613024742"
    "311E301C060355040A0C15537565"
    "2C2047726162626974"
    "20616E642052756E6E"
    "3124300F060355040313084C2E20456167"
    "6C65"
    "3011060355040B0C0A52C3A46B6BC3B66E656E");

TEST_F(NameSweep, ConversionsAndRules) {
  const Bytes utf8 = from_hex("41E289A2CE912EF0A38EB4");
  // The callback returns true only when every call in it succeeded and false once one reports
  // failure, so both kinds of exit must first release what was obtained.
  alloc_sweep([&] {
    ASN1_STRING* s = nullptr;
    // The mask permits a single type, so success must return that type's tag and a negative value
    // means failure.
    const int t = ASN1_mbstring_copy(&s, utf8.data(), static_cast<int>(utf8.size()), MBSTRING_UTF8,
                                     B_ASN1_UNIVERSALSTRING);
    if (t < 0) return false;
    EXPECT_EQ(t, V_ASN1_UNIVERSALSTRING);
    unsigned char* back = nullptr;
    const int n = ASN1_STRING_to_UTF8(&back, s);
    // Released before n is checked, so the failure return below has nothing left to free; the
    // UTF-8 result is a separate buffer.
    ASN1_STRING_free(s);
    if (n < 0) return false;
    EXPECT_EQ(Bytes(back, back + n), utf8);
    CRYPTO_free(back, __FILE__, __LINE__);
    return true;
  });
  alloc_sweep([&] {
    // A length of -1 has the text measured up to its terminating NUL.
    ASN1_STRING* s =
        ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char*>("Example"), -1,
                               MBSTRING_ASC, NID_commonName);
    if (s == nullptr) return false;
    ASN1_STRING_free(s);
    return true;
  });
  alloc_sweep([&] {
    // The second rule is tried only if the first went in, so a failed round may still leave one
    // rule behind.
    const bool ok = ASN1_STRING_TABLE_add(NID_commonName, -1, 10, 0, 0) == 1 &&
                    ASN1_STRING_TABLE_add(2001, 1, 2, B_ASN1_IA5STRING, 0) == 1;
    if (ok) {
      EXPECT_EQ(ASN1_STRING_TABLE_get(2001)->maxsize, 2);
    }
    // Runs on failure too, since the rules are global and would carry over into the next round;
    // the lookup above has to come first.
    ASN1_STRING_TABLE_cleanup();
    return ok;
  });
}

TEST_F(NameSweep, DecodeEncodeAndPrint) {
  // Created outside the sweep and shared by its rounds, hence the reset before each print.
  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_NE(out, nullptr);
  alloc_sweep([&] {
    // Decoding advances this pointer, so each round starts again from the first byte.
    const unsigned char* p = kName.data();
    X509_NAME* n = d2i_X509_NAME(nullptr, &p, static_cast<long>(kName.size()));
    if (n == nullptr) return false;
    unsigned char* der = nullptr;
    const int len = i2d_X509_NAME(n, &der);
    // A failed encode leaves line null, which in turn makes printed -1, so every failure reaches
    // the one cleanup below.
    char* line = len > 0 ? X509_NAME_oneline(n, nullptr, 0) : nullptr;
    (void)BIO_reset(out);
    const int printed =
        line != nullptr
            ? X509_NAME_print_ex(out, n, 2,
                                 XN_FLAG_SEP_MULTILINE | XN_FLAG_FN_LN | XN_FLAG_DN_REV |
                                     ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_UTF8_CONVERT |
                                     ASN1_STRFLGS_DUMP_ALL | ASN1_STRFLGS_DUMP_DER)
            : -1;
    // A positive result implies that der and line were both produced, so the comparisons may read
    // them.
    const bool ok = printed > 0;
    if (ok) {
      EXPECT_EQ(Bytes(der, der + len), kName);
      // A plus sign joins the two attributes sharing an RDN, while a slash starts each new RDN;
      // bytes outside printable ASCII appear as escapes, C3 A4 becoming \xC3\xA4.
      EXPECT_STREQ(line, "/C=GB/O=Sue, Grabbit and Runn/CN=L. Eagle+OU=R\\xC3\\xA4kk\\xC3\\xB6nen");
    }
    // Either pointer may still be null here after a failed step, which the free accepts.
    CRYPTO_free(line, __FILE__, __LINE__);
    CRYPTO_free(der, __FILE__, __LINE__);
    X509_NAME_free(n);
    return ok;
  });
  BIO_free(out);
}

}  // namespace
}  // namespace tsrl::test
