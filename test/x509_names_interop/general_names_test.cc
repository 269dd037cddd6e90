// The subject alternative names of certtool-made certificates: decoded, re-encoded byte for byte,
// copied and compared, and printed with the values the templates gave (which certtool's own
// --certificate-info lists as well); the e-mail addresses a certificate names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/asn1.h"
#include "internal/x509.h"
#include "name_certs.h"
#include "support/hex.h"
#include "tessrel/bio.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using CerttoolGeneralNames = NameCertTest;

const X509_EXTENSION* san_extension(const X509* x) {
  const TESSREL_STACK* exts = x->cert_info.extensions;
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    const auto* ext = static_cast<const X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    if (OBJ_obj2nid(ext->object) == NID_subjectAltName) return ext;
  }
  return nullptr;
}

std::string printed(const GENERAL_NAME* gen) {
  BIO* mem = BIO_new(BIO_s_mem());
  EXPECT_EQ(GENERAL_NAME_print(mem, gen), 1);
  std::string s;
  char buf[256];
  int n = 0;
  while ((n = BIO_read(mem, buf, sizeof(buf))) > 0) s.append(buf, static_cast<size_t>(n));
  BIO_free(mem);
  return s;
}

TEST_F(CerttoolGeneralNames, AlternativeNamesDecodeReencodeCompareAndPrint) {
  X509* x = cert("names");
  ASSERT_NE(x, nullptr);
  const X509_EXTENSION* ext = san_extension(x);
  ASSERT_NE(ext, nullptr);
  const Bytes der(ext->value.data, ext->value.data + ext->value.length);
  const unsigned char* p = der.data();
  GENERAL_NAMES* gens = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(gens, nullptr);
  EXPECT_EQ(p, der.data() + der.size());
  Bytes back(static_cast<size_t>(i2d_GENERAL_NAMES(gens, nullptr)));
  unsigned char* out = back.data();
  ASSERT_EQ(i2d_GENERAL_NAMES(gens, &out), static_cast<int>(back.size()));
  EXPECT_EQ(back, der);

  // The template's names in the order certtool writes them (its --certificate-info lists the
  // same order); the other names of types without a text form print as unsupported.
  const std::vector<std::string> expected = {
      "DNS:www.example.com",
      "DNS:*.wild.example.com",
      "URI:https://www.example.com:8443/path",
      "IP Address:192.0.2.7",
      "IP Address:2001:DB8:0:0:0:0:0:17",
      "othername:<unsupported>",  // 1.2.4.5.6 with an OCTET STRING
      "othername:SmtpUTF8Mailbox:jo@example.com",
      "othername:XmppAddr:juliet@im.example.com",
      "othername:<unsupported>",  // the Kerberos principal name, a SEQUENCE
      "email:User@Example.com",
  };
  ASSERT_EQ(TESSREL_sk_num(gens), static_cast<int>(expected.size()));
  const std::string info = certs().info(certs().pem("names"));
  for (int i = 0; i < TESSREL_sk_num(gens); ++i) {
    SCOPED_TRACE(expected[i]);
    const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(gens, i));
    EXPECT_EQ(printed(gen), expected[i]);
    GENERAL_NAME* copy = GENERAL_NAME_dup(gen);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(GENERAL_NAME_cmp(gen, copy), 0);
    GENERAL_NAME_free(copy);
    for (int j = 0; j < TESSREL_sk_num(gens); ++j) {
      if (j == i) continue;
      EXPECT_NE(GENERAL_NAME_cmp(gen, static_cast<const GENERAL_NAME*>(TESSREL_sk_value(gens, j))),
                0);
    }
    // The DNS, URI and e-mail values as certtool reads them.
    const std::string value = expected[i].substr(expected[i].find(':') + 1);
    if (gen->type == GEN_DNS || gen->type == GEN_URI || gen->type == GEN_EMAIL) {
      EXPECT_NE(info.find(": " + value + "\n"), std::string::npos);
    }
  }
  GENERAL_NAMES_free(gens);
}

TEST_F(CerttoolGeneralNames, EmailListHoldsEachAddressOnce) {
  X509* x = cert("mail");
  ASSERT_NE(x, nullptr);
  TESSREL_STACK* list = X509_get1_email(x);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < TESSREL_sk_num(list); ++i)
    got.emplace_back(static_cast<const char*>(TESSREL_sk_value(list, i)));
  X509_email_free(list);
  // The subject's address and the alternative name's; its second alternative name repeats the
  // subject's, and the SmtpUTF8 mailbox is no rfc822Name.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Alt@Example.net", "Sub@Example.org"}));

  X509* none = cert("abc");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(X509_get1_email(none), nullptr);
}

}  // namespace
}  // namespace tsrl::test
