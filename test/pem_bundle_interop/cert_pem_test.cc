// The certificate PEM readers and writers on files of independent peers: certtool certificates
// over RSA, EC and Ed25519 keys, a trusted certificate and a Netscape certificate sequence built
// with pyasn1. Each file is read and written back byte for byte.
#include <cstring>
#include <string>

#include "bundle_fixture.h"
#include "internal/netscape.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/stack.h"

namespace tsrl::test::bundle {
namespace {

using CertPem = BundleTest;

template <typename T, typename Read, typename Write>
std::string read_write(const std::string& text, Read read, Write write, void (*free_fn)(T*)) {
  TextBio in(text);
  T* v = read(in.get());
  EXPECT_NE(v, nullptr);
  if (v == nullptr) return {};
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(write(out, v), 1);
  std::string written = tsrl::test::bio::pending_text(out);
  BIO_free(out);
  free_fn(v);
  return written;
}

std::string der_of(const X509* x) {
  unsigned char* p = nullptr;
  const int n = i2d_X509(x, &p);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  CRYPTO_free(p, __FILE__, __LINE__);
  return out;
}

X509* read_cert(const std::string& text) {
  TextBio in(text);
  return PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
}

TEST_F(CertPem, CerttoolCertificatesRoundTrip) {
  if (!have_certtool()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
  for (const char* type : {"rsa", "ecdsa", "ed25519"}) {
    SCOPED_TRACE(type);
    const std::string cert = make_cert(make_key(type), std::string("Key ") + type);
    ASSERT_EQ(cert.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(read_write<X509>(
                  cert, [](BIO* b) { return PEM_read_bio_X509(b, nullptr, nullptr, nullptr); },
                  PEM_write_bio_X509, X509_free),
              cert);
    // The trusted-certificate reader also takes a plain certificate; its writer adds the label
    // and, without trust settings, nothing else.
    const std::string aux = read_write<X509>(
        cert, [](BIO* b) { return PEM_read_bio_X509_AUX(b, nullptr, nullptr, nullptr); },
        PEM_write_bio_X509_AUX, X509_free);
    ASSERT_EQ(aux.rfind("-----BEGIN TRUSTED CERTIFICATE-----\n", 0), 0u);
    X509* a = read_cert(cert);
    TextBio aux_in(aux);
    X509* b = PEM_read_bio_X509_AUX(aux_in.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(der_of(a), der_of(b));
    X509_free(a);
    X509_free(b);
  }
}

TEST_F(CertPem, TrustedCertificateFromPeer) {
  if (!have_certtool()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
  const std::string cert = make_cert(make_key("ecdsa"), "Trusted");
  const std::string trusted = peer({"trusted", file(cert), "my alias"});
  ASSERT_EQ(trusted.rfind("-----BEGIN TRUSTED CERTIFICATE-----\n", 0), 0u);

  TextBio in(trusted);
  X509* x = PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(x, nullptr);
  int alias_len = 0;
  const unsigned char* alias = X509_alias_get0(x, &alias_len);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(alias), static_cast<size_t>(alias_len)),
            "my alias");
  TESSREL_STACK* trust = X509_get0_trust_objects(x);
  ASSERT_EQ(TESSREL_sk_num(trust), 1);
  EXPECT_EQ(OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(trust, 0))),
            OBJ_txt2nid("1.3.6.1.5.5.7.3.1"));
  X509* plain = read_cert(cert);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(der_of(x), der_of(plain));
  X509_free(plain);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_X509_AUX(out, x), 1);
  EXPECT_EQ(tsrl::test::bio::pending_text(out), trusted);
  BIO_free(out);
  X509_free(x);

  // The plain reader takes only the plain labels.
  TextBio again(trusted);
  EXPECT_EQ(PEM_read_bio_X509(again.get(), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_NO_START_LINE);
}

TEST_F(CertPem, NetscapeCertSequenceFromPeer) {
  if (!have_certtool()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
  const std::string c1 = make_cert(make_key("rsa"), "First");
  const std::string c2 = make_cert(make_key("ed25519"), "Second");
  const std::string seq_pem = peer({"nseq", file(c1), file(c2)});
  ASSERT_EQ(seq_pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);

  EXPECT_EQ(
      read_write<NETSCAPE_CERT_SEQUENCE>(
          seq_pem,
          [](BIO* b) { return PEM_read_bio_NETSCAPE_CERT_SEQUENCE(b, nullptr, nullptr, nullptr); },
          PEM_write_bio_NETSCAPE_CERT_SEQUENCE, NETSCAPE_CERT_SEQUENCE_free),
      seq_pem);

  // The same sequence built here from the two certificates is the peer's, byte for byte.
  NETSCAPE_CERT_SEQUENCE* seq = NETSCAPE_CERT_SEQUENCE_new();
  ASSERT_NE(seq, nullptr);
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  ASSERT_NE(certs, nullptr);
  ASSERT_GT(TESSREL_sk_push(certs, read_cert(c1)), 0);
  ASSERT_GT(TESSREL_sk_push(certs, read_cert(c2)), 0);
  seq->certs = certs;
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_NETSCAPE_CERT_SEQUENCE(out, seq), 1);
  EXPECT_EQ(tsrl::test::bio::pending_text(out), seq_pem);
  BIO_free(out);
  NETSCAPE_CERT_SEQUENCE_free(seq);

  // Read into an existing structure: the certificates are the two files'.
  TextBio in(seq_pem);
  NETSCAPE_CERT_SEQUENCE* into = NETSCAPE_CERT_SEQUENCE_new();
  ASSERT_EQ(PEM_read_bio_NETSCAPE_CERT_SEQUENCE(in.get(), &into, nullptr, nullptr), into);
  ASSERT_EQ(TESSREL_sk_num(into->certs), 2);
  X509* first = read_cert(c1);
  EXPECT_EQ(der_of(static_cast<X509*>(TESSREL_sk_value(into->certs, 0))), der_of(first));
  X509_free(first);
  NETSCAPE_CERT_SEQUENCE_free(into);
}

}  // namespace
}  // namespace tsrl::test::bundle
