// Certification requests against GnuTLS's certtool: requests it makes for each key type, with
// extension requests and a challenge password, decode, re-encode byte for byte, verify with
// their own key and become certificates that certtool accepts; requests made here are read and
// their self-signature verified by certtool, also with extensions built from configuration text
// for the request.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/x509.h"
#include "support/bio_test_util.h"
#include "support/cert_keys.h"
#include "support/certtool_fixture.h"
#include "support/hex.h"
#include "support/peer_tool.h"
#include "support/x509_owned.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

struct KeyType {
  const char* label;
  std::vector<std::string> certtool_args;  // for certtool's keys
  const char* ours;                        // for keys made here
  const char* group;
};

const KeyType kTypes[] = {
    {"rsa", {"--key-type=rsa", "--bits=2048"}, "RSA", ""},
    {"p256", {"--key-type=ecdsa", "--curve=secp256r1"}, "EC", "P-256"},
    {"ed25519", {"--key-type=ed25519"}, "ED25519", ""},
};

// certtool puts the key usage, purposes, alternative names and basic constraints into an
// extension-request attribute beside the challenge password.
constexpr char kRequestTemplate[] =
    "cn = \"req.example\"\norganization = \"Example\"\ncountry = US\n"
    "challenge_password = \"pass1234\"\ndns_name = \"www.example.com\"\n"
    "signing_key\ntls_www_server\n";

Bytes der_of(const X509_REQ* r) {
  unsigned char* out = nullptr;
  const int n = i2d_X509_REQ(r, &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

template <typename T>
T* read_pem(const std::string& text, T* (*reader)(BIO*, T**, pem_password_cb*, void*)) {
  X509Ptr<BIO> mem(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  return reader(mem.get(), nullptr, nullptr, nullptr);
}

class CerttoolReqTest : public CerttoolTest {};

TEST_F(CerttoolReqTest, RequestsItMakesDecodeVerifyAndBecomeCertificates) {
  for (const KeyType& t : kTypes) {
    SCOPED_TRACE(t.label);
    TempDir dir;
    const std::string key = dir.path() + "/req.key";
    std::vector<std::string> gen = {"--generate-privkey", "--outfile", key};
    gen.insert(gen.end(), t.certtool_args.begin(), t.certtool_args.end());
    ASSERT_TRUE(run(gen));
    const std::string tmpl = dir.write("req.tmpl", kRequestTemplate);
    const std::string req_pem = dir.path() + "/req.pem";
    const std::string req_der = dir.path() + "/req.der";
    ASSERT_TRUE(run(
        {"--generate-request", "--load-privkey", key, "--template", tmpl, "--outfile", req_pem}));
    ASSERT_TRUE(run({"--crq-info", "--infile", req_pem, "--outder", "--outfile", req_der}));
    const std::string der_text = read_file(req_der);
    const Bytes der(der_text.begin(), der_text.end());

    // Its PEM label is the old one, which the reader takes as well.
    X509Ptr<X509_REQ> req(read_pem(read_file(req_pem), PEM_read_bio_X509_REQ));
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(der_of(req.get()), der);
    EXPECT_EQ(X509_REQ_get_version(req.get()), 0);
    EXPECT_EQ(X509_REQ_verify(req.get(), X509_REQ_get0_pubkey(req.get())), 1);
    char cn[64] = {};
    ASSERT_GT(X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req.get()), NID_commonName, cn,
                                        sizeof(cn)),
              0);
    EXPECT_STREQ(cn, "req.example");

    // The challenge password and the requested extensions.
    const int pw = X509_REQ_get_attr_by_NID(req.get(), NID_challengePassword, -1);
    ASSERT_GE(pw, 0);
    const ASN1_TYPE* pwv = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(req.get(), pw), 0);
    ASSERT_NE(pwv, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pwv->value.asn1_string->data),
                          pwv->value.asn1_string->length),
              "pass1234");
    TESSREL_STACK* exts = X509_REQ_get_extensions(req.get());
    ASSERT_NE(exts, nullptr);
    std::vector<int> nids;
    for (int i = 0; i < TESSREL_sk_num(exts); ++i)
      nids.push_back(OBJ_obj2nid(static_cast<X509_EXTENSION*>(TESSREL_sk_value(exts, i))->object));
    TESSREL_sk_pop_free(exts, ext_free);
    for (int want : {NID_subjectAltName, NID_keyUsage, NID_extendedKeyUsage})
      EXPECT_NE(std::find(nids.begin(), nids.end(), want), nids.end()) << OBJ_nid2sn(want);

    // A flipped bit in the signed body no longer verifies.
    Bytes bad = der;
    bad[20] ^= 0x01;
    const unsigned char* p = bad.data();
    X509Ptr<X509_REQ> flipped(d2i_X509_REQ(nullptr, &p, static_cast<long>(bad.size())));
    if (flipped != nullptr) {
      EXPECT_NE(X509_REQ_verify(flipped.get(), X509_REQ_get0_pubkey(req.get())), 1);
    }
    ERR_clear_error();

    // The certificate made from it is accepted by certtool as a self-signed certificate.
    X509Ptr<EVP_PKEY> priv(read_pem(read_file(key), PEM_read_bio_PrivateKey));
    ASSERT_NE(priv, nullptr);
    X509Ptr<X509> cert(X509_REQ_to_X509(req.get(), 7, priv.get()));
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_get_version(cert.get()), 2);
    X509Ptr<BIO> mem(BIO_new(BIO_s_mem()));
    ASSERT_EQ(PEM_write_bio_X509(mem.get(), cert.get()), 1);
    const std::string cert_pem = dir.write("cert.pem", bio::pending_text(mem.get()));
    std::string out;
    EXPECT_TRUE(run({"--verify", "--load-ca-certificate", cert_pem, "--infile", cert_pem}, &out))
        << out;
    EXPECT_NE(out.find("Verified."), std::string::npos) << out;
  }
}

TEST_F(CerttoolReqTest, RequestsMadeHereAreReadByCerttool) {
  for (const KeyType& t : kTypes) {
    SCOPED_TRACE(t.label);
    X509Ptr<EVP_PKEY> key(cert_key_generate(t.ours, t.group));
    ASSERT_NE(key, nullptr);
    X509Ptr<X509_REQ> req(X509_REQ_new());
    X509_NAME* name = X509_REQ_get_subject_name(req.get());
    X509_NAME_add_entry_by_NID(name, NID_C, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("US"), -1, -1, 0);
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("made.here"), -1, -1, 0);
    ASSERT_EQ(X509_REQ_set_pubkey(req.get(), key.get()), 1);
    ASSERT_EQ(X509_REQ_add1_attr_by_NID(req.get(), NID_challengePassword, MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("hunter22"), -1),
              1);
    // basicConstraints cA FALSE and keyUsage digitalSignature (RFC 5280 section 4.2.1).
    TESSREL_STACK* exts = TESSREL_sk_new_null();
    for (const char* hex : {"300c0603551d130101ff04023000", "300e0603551d0f0101ff040403020780"}) {
      const Bytes d = from_hex(hex);
      const unsigned char* p = d.data();
      TESSREL_sk_push(exts, d2i_X509_EXTENSION(nullptr, &p, static_cast<long>(d.size())));
    }
    ASSERT_EQ(X509_REQ_add_extensions(req.get(), exts), 1);
    TESSREL_sk_pop_free(exts, ext_free);
    const bool edwards = std::string(t.ours) == "ED25519";
    ASSERT_GT(X509_REQ_sign(req.get(), key.get(), edwards ? nullptr : EVP_sha256()), 0);

    TempDir dir;
    X509Ptr<BIO> mem(BIO_new(BIO_s_mem()));
    ASSERT_EQ(PEM_write_bio_X509_REQ(mem.get(), req.get()), 1);
    const std::string path = dir.write("req.pem", bio::pending_text(mem.get()));
    std::string out;
    ASSERT_TRUE(run({"--crq-info", "--infile", path}, &out)) << out;
    EXPECT_NE(out.find("Subject: CN=made.here,C=US"), std::string::npos) << out;
    EXPECT_NE(out.find("Challenge password: hunter22"), std::string::npos) << out;
    EXPECT_NE(out.find("Certificate Authority (CA): FALSE"), std::string::npos) << out;
    EXPECT_NE(out.find("Digital signature."), std::string::npos) << out;
    EXPECT_NE(out.find("Self signature: verified"), std::string::npos) << out;
  }
}

// Extensions built from configuration text for a request: the subject key identifier of its key
// (certtool's key id), its e-mail addresses copied or moved into the alternative names, and the
// section adder's extension-request attribute that certtool reads back.
TEST_F(CerttoolReqTest, ExtensionsFromConfigurationTextUseTheRequest) {
  TempDir dir;
  const std::string key = dir.path() + "/req.key";
  ASSERT_TRUE(
      run({"--generate-privkey", "--key-type=ecdsa", "--curve=secp256r1", "--outfile", key}));
  const std::string tmpl =
      dir.write("req.tmpl",
                "dn = \"EMAIL=dn@example.com,CN=req.example\"\nemail = \"san@example.com\"\n"
                "email = \"dn@example.com\"\n");
  const std::string req_pem = dir.path() + "/req.pem";
  ASSERT_TRUE(
      run({"--generate-request", "--load-privkey", key, "--template", tmpl, "--outfile", req_pem}));
  // RFC 5280 section 4.2.1.2 method 1 over the request's key bits, by asn1crypto and
  // pycryptodome (certtool's own key id hashes the whole SubjectPublicKeyInfo).
  const ToolResult view =
      run_tool({"/usr/bin/python3", "-c",
                "import sys\nfrom asn1crypto import csr, pem\nfrom Cryptodome.Hash import SHA1\n"
                "der = pem.unarmor(open(sys.argv[1], 'rb').read())[2]\n"
                "info = csr.CertificationRequest.load(der)['certification_request_info']\n"
                "print(SHA1.new(info['subject_pk_info']['public_key'].contents[1:]).hexdigest())\n",
                req_pem});
  ASSERT_EQ(view.status, 0) << view.out;
  const std::string key_id = view.out.substr(0, 40);
  X509Ptr<X509_REQ> theirs(read_pem(read_file(req_pem), PEM_read_bio_X509_REQ));
  ASSERT_NE(theirs, nullptr);

  // The subject's address first, then the alternative names, each address once.
  TESSREL_STACK* emails = X509_REQ_get1_email(theirs.get());
  ASSERT_EQ(TESSREL_sk_num(emails), 2);
  EXPECT_STREQ(static_cast<const char*>(TESSREL_sk_value(emails, 0)), "dn@example.com");
  EXPECT_STREQ(static_cast<const char*>(TESSREL_sk_value(emails, 1)), "san@example.com");
  X509_email_free(emails);

  // A request of our own over the same name and key.
  X509Ptr<EVP_PKEY> priv(read_pem(read_file(key), PEM_read_bio_PrivateKey));
  ASSERT_NE(priv, nullptr);
  X509Ptr<X509_REQ> req(X509_REQ_new());
  ASSERT_EQ(X509_REQ_set_subject_name(req.get(), X509_REQ_get_subject_name(theirs.get())), 1);
  ASSERT_EQ(X509_REQ_set_pubkey(req.get(), priv.get()), 1);
  const char text[] =
      "[ext]\nsubjectKeyIdentifier = hash\nsubjectAltName = email:move, DNS:b.example\n"
      "basicConstraints = critical, CA:FALSE\n"
      "[empty]\n[plain]\nbasicConstraints = CA:FALSE\n";
  CONF* conf = NCONF_new(nullptr);
  X509Ptr<BIO> in(BIO_new_mem_buf(text, -1));
  long eline = 0;
  ASSERT_EQ(NCONF_load_bio(conf, in.get(), &eline), 1);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, req.get(), nullptr, 0);
  X509V3_set_nconf(&ctx, conf);
  // An empty section adds nothing; a missing one fails; without a request every line builds.
  EXPECT_EQ(X509V3_EXT_REQ_add_nconf(conf, &ctx, "empty", req.get()), 1);
  EXPECT_EQ(X509_REQ_get_attr_count(req.get()), 0);
  EXPECT_EQ(X509V3_EXT_REQ_add_nconf(conf, &ctx, "missing", req.get()), 0);
  ERR_clear_error();
  EXPECT_EQ(X509V3_EXT_REQ_add_nconf(conf, &ctx, "plain", nullptr), 1);
  EXPECT_EQ(X509_REQ_get_attr_count(req.get()), 0);
  EXPECT_EQ(X509V3_EXT_REQ_add_nconf(conf, &ctx, "ext", req.get()), 1);
  EXPECT_EQ(X509_REQ_get_attr_count(req.get()), 1);
  NCONF_free(conf);
  EXPECT_EQ(X509_NAME_get_index_by_NID(X509_REQ_get_subject_name(req.get()), NID_emailAddress, -1),
            -1);
  ASSERT_GT(X509_REQ_sign(req.get(), priv.get(), EVP_sha256()), 0);
  X509Ptr<BIO> mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_X509_REQ(mem.get(), req.get()), 1);
  const std::string path = dir.write("ours.pem", bio::pending_text(mem.get()));
  std::string out;
  ASSERT_TRUE(run({"--crq-info", "--infile", path}, &out)) << out;
  for (const std::string& want :
       {std::string("Subject: CN=req.example\n"),
        "Subject Key Identifier (not critical):\n\t\t\t" + key_id + "\n",
        std::string("Subject Alternative Name (not critical):\n\t\t\t\tRFC822Name: "
                    "dn@example.com\n\t\t\t\tDNSname: b.example\n"),
        std::string("Basic Constraints (critical):\n\t\t\t\tCertificate Authority (CA): FALSE\n"),
        std::string("Self signature: verified")})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\nin:\n" << out;
}

}  // namespace
}  // namespace tsrl::test
