// Certificates against GnuTLS's certtool: certificates it makes for every key type, self-signed
// and CA-signed, decode and re-encode byte for byte and verify with the issuer's key (a flipped
// bit fails), their fingerprints agree with certtool's; certificates signed here are accepted
// by certtool's chain verification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/x509.h"
#include "support/cert_build.h"
#include "support/cert_keys.h"
#include "support/certtool_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"

namespace tsrl::test {
namespace {

// Exchanges certificates with certtool in both directions, with a fresh temporary directory for
// each key type. One way, certtool writes keys and certificates, and the library decodes,
// re-encodes, verifies and fingerprints them. The other way, cert_build signs certificates that
// leave through cert_der and pem_of for certtool's verification, or as DER for the Python script
// named here, whose printed report is compared as text. Damaged signatures are tried both ways, so
// that acceptance is known to depend on the signature.
const char* const kView = TESSREL_SOURCE_DIR "/test/x509_cert_interop/cert_view.py";

// The arguments are appended to a --generate-privkey command, so a new key type needs just a new
// row in kTypes.
struct KeyType {
  const char* label;
  std::vector<std::string> args;
};

const KeyType kTypes[] = {
    {"rsa", {"--key-type=rsa", "--bits=2048"}},
    {"rsa_pss", {"--key-type=rsa-pss", "--bits=2048"}},
    {"p256", {"--key-type=ecdsa", "--curve=secp256r1"}},
    {"p384", {"--key-type=ecdsa", "--curve=secp384r1"}},
    {"ed25519", {"--key-type=ed25519"}},
    {"ed448", {"--key-type=ed448"}},
};

// The "ca" and "cert_signing_key" lines let this certificate issue others; the leaf template has
// neither. Serials are written in decimal, and the leaf's 22136 (0x5678) is checked again after
// decoding.
constexpr char kCaTemplate[] =
    "cn = \"Tessrel Test CA\"\norganization = \"Example\"\ncountry = US\nca\n"
    "cert_signing_key\nexpiration_days = 30\nserial = 4660\n";
constexpr char kLeafTemplate[] =
    "cn = \"leaf.example\"\norganization = \"Example\"\ncountry = US\n"
    "signing_key\nexpiration_days = 30\nserial = 22136\n";

class CerttoolCertTest : public CerttoolTest {
 protected:
  // The DER of a PEM certificate file, through certtool.
  Bytes der_of(const TempDir& dir, const std::string& pem, const std::string& name) {
    const std::string out = dir.path() + "/" + name + ".der";
    // certtool itself turns its PEM into DER, so the expected bytes do not depend on the library's
    // own PEM reader.
    EXPECT_TRUE(run({"--certificate-info", "--infile", pem, "--outder", "--outfile", out}));
    const std::string s = read_file(out);
    return Bytes(s.begin(), s.end());
  }
};

// Accepts a buffer that holds exactly one certificate. d2i_X509 moves p past what it consumed; if
// p then stops short of the end, the object is freed and null is returned, as for a failed decode.
// The caller owns a non-null result.
X509* decode(const Bytes& der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x != nullptr && p != der.data() + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

// A failed digest gives an empty string, which cannot match certtool's line because the test
// compares it with a newline added. The letter case of to_hex has to agree with certtool's output.
std::string hex_digest(const X509* x, const char* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(x, EVP_get_digestbyname(md), out, &len) != 1) return {};
  return to_hex(Bytes(out, out + len));
}

TEST_F(CerttoolCertTest, CertificatesItMakesDecodeReencodeAndVerify) {
  for (const KeyType& t : kTypes) {
    SCOPED_TRACE(t.label);
    TempDir dir;
    const std::string ca_key = dir.path() + "/ca.key";
    const std::string leaf_key = dir.path() + "/leaf.key";
    std::vector<std::string> gen = {"--generate-privkey", "--outfile", ca_key};
    gen.insert(gen.end(), t.args.begin(), t.args.end());
    ASSERT_TRUE(run(gen));
    // Slot 2 holds the value of --outfile, so the second run makes a different key with the same
    // type arguments.
    gen[2] = leaf_key;
    ASSERT_TRUE(run(gen));
    const std::string ca_tmpl = dir.write("ca.tmpl", kCaTemplate);
    const std::string leaf_tmpl = dir.write("leaf.tmpl", kLeafTemplate);
    const std::string ca_pem = dir.path() + "/ca.pem";
    const std::string leaf_pem = dir.path() + "/leaf.pem";
    // The CA certificate has to exist first, because signing the leaf loads both its file and its
    // key.
    ASSERT_TRUE(run({"--generate-self-signed", "--load-privkey", ca_key, "--template", ca_tmpl,
                     "--outfile", ca_pem}));
    ASSERT_TRUE(
        run({"--generate-certificate", "--load-privkey", leaf_key, "--load-ca-privkey", ca_key,
             "--load-ca-certificate", ca_pem, "--template", leaf_tmpl, "--outfile", leaf_pem}));
    const Bytes ca_der = der_of(dir, ca_pem, "ca");
    const Bytes leaf_der = der_of(dir, leaf_pem, "leaf");
    X509* ca = decode(ca_der);
    X509* leaf = decode(leaf_der);
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(cert_der(ca), ca_der);
    EXPECT_EQ(cert_der(leaf), leaf_der);
    // The version field counts from zero, so 2 means v3.
    EXPECT_EQ(X509_get_version(leaf), 2);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(leaf)), 22136);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(leaf), X509_get_subject_name(ca)), 0);
    EXPECT_NE(X509_cmp(ca, leaf), 0);

    // The keys as the certificates decoded them.
    EVP_PKEY* ca_pub = X509_get0_pubkey(ca);
    ASSERT_NE(ca_pub, nullptr);
    const EVP_PKEY* leaf_pub = X509_get0_pubkey(leaf);
    ASSERT_NE(leaf_pub, nullptr);
    // Two separate keys of one type must not compare equal. Testing against 1 lets unequal and not
    // comparable both pass.
    EXPECT_NE(EVP_PKEY_eq(ca_pub, leaf_pub), 1);
    // With a null output pointer the encoder allocates the buffer, which the test then has to
    // free. The key encoded afresh and the field kept in the certificate must give the same bytes.
    unsigned char* spki = nullptr;
    const int spki_len = i2d_PUBKEY(leaf_pub, &spki);
    unsigned char* field = nullptr;
    const int field_len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(leaf), &field);
    EXPECT_GT(spki_len, 0);
    // A negative length from a failed encoding is clamped to 0, so no range with an end before its
    // start is built; the check above reports the failure.
    EXPECT_EQ(Bytes(spki, spki + (spki_len > 0 ? spki_len : 0)),
              Bytes(field, field + (field_len > 0 ? field_len : 0)));
    CRYPTO_free(spki, __FILE__, __LINE__);
    CRYPTO_free(field, __FILE__, __LINE__);
    EXPECT_EQ(X509_verify(ca, ca_pub), 1);
    EXPECT_EQ(X509_verify(leaf, ca_pub), 1);
    // One bit of the signature, then one of the body.
    leaf->signature.data[leaf->signature.length - 1] ^= 0x80;
    // Changing the last byte leaves the DER framing of an ECDSA signature whole, so the expected
    // answer is 0, a mismatch, and not a decoding error.
    EXPECT_EQ(X509_verify(leaf, ca_pub), 0);
    Bytes bad = leaf_der;
    bad[bad.size() / 3] ^= 0x01;
    // A flipped bit a third of the way in may hit a tag or a length, so refusal by the decoder is
    // also a good outcome. If it still decodes, it must not verify. The copy comes from leaf_der,
    // which the signature change above did not touch.
    if (X509* b = decode(bad); b != nullptr) {
      EXPECT_NE(X509_verify(b, ca_pub), 1);
      X509_free(b);
    }

    std::string sha1, sha256;
    // With no --hash argument certtool prints the SHA-1 fingerprint; its output ends in a newline,
    // hence the one added below.
    ASSERT_TRUE(run({"--fingerprint", "--infile", ca_pem}, &sha1));
    ASSERT_TRUE(run({"--fingerprint", "--hash=sha256", "--infile", ca_pem}, &sha256));
    EXPECT_EQ(hex_digest(ca, "SHA1") + "\n", sha1);
    EXPECT_EQ(hex_digest(ca, "SHA256") + "\n", sha256);
    X509_free(ca);
    X509_free(leaf);
    // The failed verifications may leave errors queued; the next key type starts with an empty
    // queue.
    ERR_clear_error();
  }
}

// An empty group means that the key type takes no curve name. A null md goes with Ed25519 and
// Ed448, whose signature schemes fix their own hashing.
struct SignCase {
  const char* label;
  const char* type;
  const char* group;
  const char* md;
};

const SignCase kSign[] = {
    {"rsa", "RSA", "", "SHA256"},          {"p256", "EC", "prime256v1", "SHA256"},
    {"p384", "EC", "secp384r1", "SHA384"}, {"ed25519", "ED25519", "", nullptr},
    {"ed448", "ED448", "", nullptr},
};

// Writes a certificate as PEM for certtool.
std::string pem_of(const Bytes& der) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b;
  for (size_t i = 0; i < der.size(); i += 3) {
    // Three bytes become 24 bits and then four base64 digits of 6 bits, with zeros standing in for
    // bytes past the end. A lone 0x4d gives v = 0x4d0000, digits 19 and 16, and so "TQ==".
    const unsigned v = der[i] << 16 | (i + 1 < der.size() ? der[i + 1] << 8 : 0) |
                       (i + 2 < der.size() ? der[i + 2] : 0);
    b += kB64[v >> 18 & 63];
    b += kB64[v >> 12 & 63];
    b += i + 1 < der.size() ? kB64[v >> 6 & 63] : '=';
    b += i + 2 < der.size() ? kB64[v & 63] : '=';
  }
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  // PEM bodies are broken into lines of 64 characters; the last one may be shorter.
  for (size_t i = 0; i < b.size(); i += 64) out += b.substr(i, 64) + "\n";
  return out + "-----END CERTIFICATE-----\n";
}

TEST_F(CerttoolCertTest, CertificatesSignedHereVerifyInCerttool) {
  for (const SignCase& c : kSign) {
    SCOPED_TRACE(c.label);
    EVP_PKEY* ca_key = cert_key_generate(c.type, c.group);
    EVP_PKEY* leaf_key = cert_key_generate(c.type, c.group);
    ASSERT_NE(ca_key, nullptr);
    ASSERT_NE(leaf_key, nullptr);
    const EVP_MD* md = c.md != nullptr ? EVP_get_digestbyname(c.md) : nullptr;
    X509* ca = cert_build(ca_key, ca_key, md, "Tessrel Root", "Tessrel Root", 1);
    // The leaf's issuer name repeats the CA's subject, and the CA key signs it; certtool needs
    // both to link the two.
    X509* leaf = cert_build(leaf_key, ca_key, md, "leaf.example", "Tessrel Root", 2);
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(leaf, nullptr);
    TempDir dir;
    const std::string ca_pem = dir.write("ca.pem", pem_of(cert_der(ca)));
    const std::string leaf_pem = dir.write("leaf.pem", pem_of(cert_der(leaf)));
    std::string out;
    EXPECT_TRUE(run({"--verify", "--load-ca-certificate", ca_pem, "--infile", ca_pem}, &out));
    EXPECT_NE(out.find("Verified."), std::string::npos) << out;
    EXPECT_TRUE(run({"--verify", "--load-ca-certificate", ca_pem, "--infile", leaf_pem}, &out));
    EXPECT_NE(out.find("Verified."), std::string::npos) << out;
    // A leaf whose signature was spoilt is refused.
    leaf->signature.data[0] ^= 0x01;
    // The changed signature byte travels through cert_der into the new file, while the rest of the
    // leaf stays as signed.
    const std::string bad_pem = dir.write("bad.pem", pem_of(cert_der(leaf)));
    (void)run({"--verify", "--load-ca-certificate", ca_pem, "--infile", bad_pem}, &out);
    // The exit status is ignored and the text decides. This relies on run replacing the content of
    // out, since the earlier runs left "Verified." in it.
    EXPECT_EQ(out.find("Verified."), std::string::npos) << out;
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(leaf_key);
  }
}

// RSASSA-PSS through a prepared signing context: the provider writes the identifier.
TEST_F(CerttoolCertTest, PssSignedHereVerifiesInCerttool) {
  EVP_PKEY* key = cert_key_generate("RSA");
  ASSERT_NE(key, nullptr);
  const EVP_MD* sha256 = EVP_get_digestbyname("SHA256");
  // cert_build signs once with the plain digest; X509_sign_ctx below replaces that signature and
  // its algorithm identifier.
  X509* ca = cert_build(key, key, sha256, "Tessrel Root", "Tessrel Root", 1);
  ASSERT_NE(ca, nullptr);
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // pctx belongs to mctx and is released with it. The padding has to be set after this call, which
  // creates pctx, and before the certificate is signed.
  ASSERT_EQ(EVP_DigestSignInit(mctx, &pctx, sha256, nullptr, key), 1);
  char pad[] = "pss";
  char salt[] = "32";
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("pad-mode", pad, 0),
                               TSRL_PARAM_construct_utf8_string("saltlen", salt, 0),
                               TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_CTX_set_params(pctx, params), 1);
  ASSERT_GT(X509_sign_ctx(ca, mctx), 0);
  EVP_MD_CTX_free(mctx);
  // This identifier names the scheme but no digest; SHA-256 and the salt length stand in its
  // parameters.
  EXPECT_EQ(X509_get_signature_nid(ca), NID_rsassaPss);
  EXPECT_EQ(X509_verify(ca, key), 1);
  EVP_MD* used = nullptr;
  int fallback = -1;
  // The digest has to be worked out from the PSS parameters: used comes back as SHA256, the result
  // is 32 bytes long, and fallback 0 says that no default was taken. Both the string and used are
  // the caller's to free.
  ASN1_OCTET_STRING* d = X509_digest_sig(ca, &used, &fallback);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ASN1_STRING_length(d), 32);
  EXPECT_EQ(fallback, 0);
  EXPECT_TRUE(EVP_MD_is_a(used, "SHA256"));
  ASN1_OCTET_STRING_free(d);
  EVP_MD_free(used);
  TempDir dir;
  const std::string pem = dir.write("ca.pem", pem_of(cert_der(ca)));
  std::string out;
  EXPECT_TRUE(run({"--verify", "--load-ca-certificate", pem, "--infile", pem}, &out));
  EXPECT_NE(out.find("Verified."), std::string::npos) << out;
  X509_free(ca);
  EVP_PKEY_free(key);
}

// asn1crypto reads certificates built here, strictly, and finds the fields they were given.
TEST_F(CerttoolCertTest, CertificatesSignedHereParseInAsn1crypto) {
  // Without the Python module the test is skipped, so its absence does not count as a failure.
  if (run_tool({"/usr/bin/python3", "-c", "import asn1crypto"}).status != 0)
    GTEST_SKIP() << "asn1crypto (python3-asn1crypto) is not installed";
  struct Case {
    const char* type;
    const char* group;
    const char* md;
    // Expected twice in the report, as the outer "signature" and as the "inner" one of the signed
    // body. For the Edwards curves the same identifier also names the key.
    const char* sig_oid;
    const char* key_oid;
  };
  const Case cases[] = {
      {"RSA", "", "SHA256", "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.1"},
      {"EC", "secp384r1", "SHA384", "1.2.840.10045.4.3.3", "1.2.840.10045.2.1"},
      {"ED25519", "", nullptr, "1.3.101.112", "1.3.101.112"},
      {"ED448", "", nullptr, "1.3.101.113", "1.3.101.113"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EVP_PKEY* k = cert_key_generate(c.type, c.group);
    ASSERT_NE(k, nullptr);
    // Serial 258 is 0x0102, two different bytes, so a swapped byte order would show. The
    // certificate is signed with its own key although subject and issuer differ, which does not
    // matter to a parser.
    X509* x = cert_build(k, k, c.md != nullptr ? EVP_get_digestbyname(c.md) : nullptr,
                         "leaf.example", "Tessrel Root", 258);
    ASSERT_NE(x, nullptr);
    TempDir dir;
    const Bytes der = cert_der(x);
    const std::string path = dir.write("c.der", std::string(der.begin(), der.end()));
    const ToolResult r = run_tool({"/usr/bin/python3", kView, path});
    ASSERT_EQ(r.status, 0) << r.out;
    // Country and organization are not passed in this test; cert_build adds them to both names, in
    // this order. The comparison covers the whole output, so an extra line from the script would
    // fail it as well.
    const std::string want = std::string("version v3\nserial 258\n") +
                             "subject 2.5.4.6=US,2.5.4.10=Example,2.5.4.3=leaf.example\n"
                             "issuer 2.5.4.6=US,2.5.4.10=Example,2.5.4.3=Tessrel Root\n"
                             "signature " +
                             c.sig_oid + "\ninner " + c.sig_oid + "\nkey " + c.key_oid + "\n";
    EXPECT_EQ(r.out, want);
    X509_free(x);
    EVP_PKEY_free(k);
  }
}

}  // namespace
}  // namespace tsrl::test
