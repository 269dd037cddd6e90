// A SEQUENCE OF or SET OF has one encoding, the constructed one (X.690 8.10.1, 8.12.1): the
// lists of a certtool-made certificate (its names, their relative distinguished names, its
// extensions, the general names of its alternative name) are each refused with their tag made
// primitive, alone and inside the certificate.
#include <gtest/gtest.h>

#include <string>

#include "support/der_element.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using Element = DerElement;
constexpr auto element = der_element;
constexpr auto child = der_child;

Bytes slice(const Bytes& der, const Element& e) {
  return Bytes(der.begin() + static_cast<long>(e.at), der.begin() + static_cast<long>(e.end));
}

// The DER of a committed certificate.
Bytes cert_der(const std::string& name) {
  const std::string path =
      std::string(TESSREL_SOURCE_DIR) + "/test/x509_genname/certs/" + name + ".pem";
  BIO* b = BIO_new_file(path.c_str(), "r");
  char* pem_name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  const int ok = b != nullptr && PEM_read_bio(b, &pem_name, &header, &data, &len);
  BIO_free(b);
  EXPECT_TRUE(ok) << path;
  Bytes der(data, data + (ok ? len : 0));
  CRYPTO_free(pem_name, __FILE__, __LINE__);
  CRYPTO_free(header, __FILE__, __LINE__);
  CRYPTO_free(data, __FILE__, __LINE__);
  return der;
}

// The SubjectAltName extension's value among the extensions.
Element alt_name_value(const Bytes& der, const Element& exts) {
  const Bytes alt_name_oid = from_hex("06 03 55 1d 11");
  for (size_t p = exts.body; p < exts.end;) {
    const Element ext = element(der, p);
    const Element oid = child(der, ext, 0);
    if (slice(der, oid) == alt_name_oid) return element(der, element(der, oid.end).body);
    p = ext.end;
  }
  ADD_FAILURE() << "no alternative name";
  return exts;
}

template <typename T>
using D2i = T* (*)(T**, const unsigned char**, long);

// Whether d2i takes der whole; a refusal must say which rule it broke.
template <typename T>
bool decodes(D2i<T> d2i, void (*release)(T*), const Bytes& der) {
  ERR_clear_error();
  const unsigned char* p = der.data();
  T* v = d2i(nullptr, &p, static_cast<long>(der.size()));
  const bool ok = v != nullptr && p == der.data() + der.size();
  release(v);
  return ok;
}

bool refused_as_primitive() {
  bool seen = false;
  unsigned long e;
  while ((e = ERR_get_error()) != 0)
    seen = seen ||
           (ERR_GET_LIB(e) == ERR_LIB_ASN1 && ERR_GET_REASON(e) == ASN1_R_SEQUENCE_NOT_CONSTRUCTED);
  return seen;
}

void free_extensions(TESSREL_STACK* exts) {
  TESSREL_sk_pop_free(exts, reinterpret_cast<void (*)(void*)>(X509_EXTENSION_free));
}

using ListForm = OpenerTest;

TEST_F(ListForm, APrimitiveListIsRefusedAloneAndInACertificate) {
  const Bytes cert = cert_der("cn_and_dns");
  ASSERT_FALSE(cert.empty());
  const Element tbs = child(cert, element(cert, 0), 0);
  const Element issuer = child(cert, tbs, 3);
  const Element subject = child(cert, tbs, 5);
  const Element exts = child(cert, child(cert, tbs, 7), 0);
  ASSERT_EQ(cert.at(child(cert, tbs, 7).at), 0xa3);
  const Element alt_names = alt_name_value(cert, exts);

  struct Case {
    const char* name;
    size_t tag_at;  // the list's tag in the certificate
    Element alone;  // the item that holds the list, decoded by itself
    int (*decode_alone)(const Bytes&);
  };
  const auto name = [](const Bytes& d) {
    return static_cast<int>(decodes<X509_NAME>(d2i_X509_NAME, X509_NAME_free, d));
  };
  const auto extensions = [](const Bytes& d) {
    return static_cast<int>(decodes<TESSREL_STACK>(d2i_X509_EXTENSIONS, free_extensions, d));
  };
  const auto general_names = [](const Bytes& d) {
    return static_cast<int>(decodes<GENERAL_NAMES>(d2i_GENERAL_NAMES, GENERAL_NAMES_free, d));
  };
  const Case cases[] = {
      {"issuer name", issuer.at, issuer, name},
      {"issuer's first relative name", child(cert, issuer, 0).at, issuer, name},
      {"subject name", subject.at, subject, name},
      {"issuer's second relative name", child(cert, issuer, 1).at, issuer, name},
      {"subject's relative name", child(cert, subject, 0).at, subject, name},
      {"extensions", exts.at, exts, extensions},
      {"alternative names", alt_names.at, alt_names, general_names},
  };
  // The certificate and each item as they were made decode.
  ASSERT_TRUE(decodes<X509>(d2i_X509, X509_free, cert));
  for (const Case& c : cases) ASSERT_TRUE(c.decode_alone(slice(cert, c.alone))) << c.name;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes changed = cert;
    ASSERT_EQ(changed[c.tag_at] & 0x20, 0x20);
    changed[c.tag_at] &= 0xdf;
    EXPECT_FALSE(c.decode_alone(slice(changed, c.alone)));
    EXPECT_TRUE(refused_as_primitive());
    if (c.tag_at == alt_names.at) {
      // An extension's value is decoded when it is asked for.
      const unsigned char* p = changed.data();
      X509* x = d2i_X509(nullptr, &p, static_cast<long>(changed.size()));
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(X509_get_ext_d2i(x, NID_subjectAltName, nullptr, nullptr), nullptr);
      EXPECT_TRUE(refused_as_primitive());
      X509_free(x);
    } else {
      EXPECT_FALSE(decodes<X509>(d2i_X509, X509_free, changed));
      EXPECT_TRUE(refused_as_primitive());
    }
  }
}

}  // namespace
}  // namespace tsrl::test
