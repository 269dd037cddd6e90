// Certificate signatures against GnuTLS's certtool, read back by asn1crypto: the text of
// PKCS#1 v1.5, RSASSA-PSS and DSA signatures against the printers' layouts, RSASSA-PSS
// verification set up through the RSA method (a flipped bit fails), RSASSA-PSS signing through
// the method's item signer (the identifiers asn1crypto reads carry the asked hash, MGF1 hash
// and salt), and the signature information of RSA, RSA-PSS, Ed25519 and Ed448 certificates.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/asn1_ameth.h"
#include "internal/evp.h"
#include "internal/evp_pkey.h"
#include "internal/x509.h"
#include "support/cert_keys.h"
#include "support/certtool_fixture.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/ameth.h"
#include "tessrel/bio.h"
#include "tessrel/dsa.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"

namespace tsrl::test {
namespace {

const char* const kView = TESSREL_SOURCE_DIR "/test/x509_sig_interop/sig_view.py";

constexpr char kTemplate[] =
    "cn = \"sig.example\"\norganization = \"Example\"\nexpiration_days = 30\nserial = 4242\n";

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct RsaFree {
  void operator()(RSA* r) const { RSA_free(r); }
};
using RsaPtr = std::unique_ptr<RSA, RsaFree>;
struct MethFree {
  void operator()(RSA_METHOD* m) const { RSA_meth_free(m); }
};
using MethPtr = std::unique_ptr<RSA_METHOD, MethFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

X509Ptr decode(const Bytes& der) {
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (x != nullptr && p != der.data() + der.size()) x.reset();
  return x;
}

Bytes der_of(const X509* x) {
  unsigned char* p = nullptr;
  const int n = i2d_X509(x, &p);
  if (n <= 0) return {};
  Bytes out(p, p + n);
  CRYPTO_free(p, __FILE__, __LINE__);
  return out;
}

// The hex dump layouts, typed from the printers' descriptions: colon-separated lower-case
// pairs, `per_line` to a line, each line indented.
std::string dump_lines(const Bytes& b, int indent, size_t per_line) {
  std::string out;
  const std::string pad(static_cast<size_t>(indent), ' ');
  for (size_t i = 0; i < b.size(); ++i) {
    if (i % per_line == 0) out += (i == 0 ? "" : "\n") + pad;
    char pair[4];
    snprintf(pair, sizeof(pair), "%02x", b[i]);
    out += pair;
    if (i + 1 != b.size()) out += ":";
  }
  return out + "\n";
}

// A big number's lines: the label, then its magnitude 15 octets a line four spaces deeper, with
// a leading 00 when the top bit is set.
std::string bn_lines(const std::string& label, std::string hex, int indent) {
  if (hex.size() % 2 != 0) hex = "0" + hex;
  Bytes b = from_hex(hex);
  if (!b.empty() && (b[0] & 0x80) != 0) b.insert(b.begin(), 0x00);
  return std::string(static_cast<size_t>(indent), ' ') + label + "\n" +
         dump_lines(b, indent + 4, 15);
}

class SigInterop : public CerttoolTest {
 protected:
  void SetUp() override {
    CerttoolTest::SetUp();
    if (IsSkipped()) return;
    if (run_tool({"/usr/bin/python3", "-c", "import asn1crypto"}).status != 0)
      GTEST_SKIP() << "asn1crypto (python3-asn1crypto) is not installed";
  }
  // A new private key of certtool's; its path.
  std::string key(const std::vector<std::string>& type_args, const std::string& name) {
    const std::string path = dir_.path() + "/" + name + ".key";
    std::vector<std::string> args = {"--generate-privkey", "--outfile", path};
    args.insert(args.end(), type_args.begin(), type_args.end());
    EXPECT_TRUE(run(args));
    return path;
  }
  // The DER of a certificate certtool signs itself with the key.
  Bytes self_signed(const std::string& key_path, const std::vector<std::string>& sign_args,
                    const std::string& name) {
    const std::string tmpl = dir_.write("cert.tmpl", kTemplate);
    const std::string pem = dir_.path() + "/" + name + ".pem";
    const std::string der = dir_.path() + "/" + name + ".der";
    std::vector<std::string> args = {
        "--generate-self-signed", "--load-privkey", key_path, "--template", tmpl, "--outfile", pem};
    args.insert(args.end(), sign_args.begin(), sign_args.end());
    EXPECT_TRUE(run(args));
    EXPECT_TRUE(run({"--certificate-info", "--infile", pem, "--outder", "--outfile", der}));
    const std::string s = read_file(der);
    return Bytes(s.begin(), s.end());
  }
  // What asn1crypto reads in a certificate's signature, field by field.
  std::map<std::string, std::string> view(const Bytes& der) {
    const std::string path = dir_.write("view.der", std::string(der.begin(), der.end()));
    const ToolResult r = run_tool({"/usr/bin/python3", kView, path});
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> fields;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      const size_t sp = line.find(' ');
      if (sp != std::string::npos) fields[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return fields;
  }
  // The RSA private key of a certtool key file, as an RSAPrivateKey.
  RSA* rsa_private(const std::string& key_path) {
    const std::string der = dir_.path() + "/key.der";
    if (!run({"--key-info", "--infile", key_path, "--outder", "--outfile", der})) return nullptr;
    const std::string s = read_file(der);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    return d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(s.size()));
  }
  // The certificate's public key held as a legacy key of its type's ASN.1 method.
  static PkeyPtr legacy_public(const X509* x) {
    const X509_PUBKEY* spki = X509_get_X509_PUBKEY(x);
    X509_ALGOR* alg = nullptr;
    if (!X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, spki)) return nullptr;
    PkeyPtr pk(EVP_PKEY_new());
    if (pk == nullptr || !EVP_PKEY_set_type(pk.get(), OBJ_obj2nid(alg->algorithm))) return nullptr;
    const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pk.get());
    if (m == nullptr || m->pub_decode(pk.get(), spki) != 1) return nullptr;
    return pk;
  }
  // The certificate's RSA public key as a foreign key, whose contexts run the legacy operation.
  static PkeyPtr foreign_public(const X509* x, const RSA_METHOD* own) {
    const PkeyPtr decoded = legacy_public(x);
    if (decoded == nullptr) return nullptr;
    // The method is the RSA object's before the key holds it: the key is foreign from the start.
    RsaPtr r(RSAPublicKey_dup(static_cast<const RSA*>(decoded->legacy_key)));
    PkeyPtr pk(EVP_PKEY_new());
    if (r == nullptr || pk == nullptr || RSA_set_method(r.get(), own) != 1 ||
        EVP_PKEY_assign(pk.get(), EVP_PKEY_RSA, r.get()) != 1)
      return nullptr;
    (void)r.release();
    return pk;
  }
  static std::string printed(const X509* x, bool with_value) {
    BIO* b = BIO_new(BIO_s_mem());
    const int ok = X509_signature_print(b, &x->sig_alg, with_value ? &x->signature : nullptr);
    char* data = nullptr;
    const long n = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
    std::string s = ok == 1 ? std::string(data, static_cast<size_t>(n)) : "(failed)";
    BIO_free(b);
    return s;
  }
  TempDir dir_;
};

TEST_F(SigInterop, RsaSignaturesPrintTheirLayout) {
  const std::string k = key({"--key-type=rsa", "--bits=2048"}, "rsa");
  struct Case {
    const char* label;
    std::vector<std::string> sign;
    const char* name;
    std::string after;  // what the method's printer writes before the value's bytes
  };
  const Case cases[] = {
      {"pkcs1 sha256", {"--hash=SHA256"}, "sha256WithRSAEncryption", "\n"},
      {"pss sha384",
       {"--sign-params=RSA-PSS", "--hash=SHA384"},
       "rsassaPss",
       "        \n"
       "        Hash Algorithm: sha384\n"
       "        Mask Algorithm: mgf1 with sha384\n"
       "         Salt Length: 0x30\n"
       "        Trailer Field: 0x01 (default)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes der = self_signed(k, c.sign, "cert");
    const X509Ptr x = decode(der);
    ASSERT_NE(x, nullptr);
    const std::string line = std::string("    Signature Algorithm: ") + c.name;
    EXPECT_EQ(printed(x.get(), false), line + c.after);
    EXPECT_EQ(printed(x.get(), true), line + "\n    Signature Value:" + c.after +
                                          dump_lines(from_hex(view(der)["sig"]), 8, 18));
  }
}

TEST_F(SigInterop, DsaSignaturesPrintRAndS) {
  const std::string k = key({"--key-type=dsa", "--bits=2048"}, "dsa");
  const Bytes der = self_signed(k, {"--hash=SHA256"}, "dsa");
  const X509Ptr x = decode(der);
  ASSERT_NE(x, nullptr);
  auto v = view(der);
  ASSERT_EQ(v["alg"], "2.16.840.1.101.3.4.3.2");
  const std::string want = "    Signature Algorithm: dsa_with_SHA256\n    Signature Value:\n" +
                           bn_lines("r:   ", v["r"], 8) + bn_lines("s:   ", v["s"], 8);
  EXPECT_EQ(printed(x.get(), true), want);
  // Bytes that are no DSA-Sig-Value: after the newline, the raw dump.
  const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_asn1_find(nullptr, EVP_PKEY_DSA);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->sig_print, nullptr);
  ASN1_STRING* junk = ASN1_STRING_dup(&x->signature);
  ASSERT_NE(junk, nullptr);
  junk->data[0] = 0x04;  // an OCTET STRING tag where the SEQUENCE was
  BIO* b = BIO_new(BIO_s_mem());
  EXPECT_EQ(m->sig_print(b, &x->sig_alg, junk, 8, nullptr), 1);
  char* data = nullptr;
  const long n = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
  Bytes junk_bytes(junk->data, junk->data + junk->length);
  EXPECT_EQ(std::string(data, static_cast<size_t>(n)), "\n" + dump_lines(junk_bytes, 8, 18));
  BIO_free(b);
  ASN1_STRING_free(junk);
}

// The DSA key printers on certtool's key: the domain form without indent, the private form
// indented, each with its heading and the size of p.
TEST_F(SigInterop, DsaKeyPrinters) {
  const std::string k = key({"--key-type=dsa", "--bits=2048"}, "dsa");
  const std::string der_path = dir_.path() + "/dsa.der";
  ASSERT_TRUE(run({"--key-info", "--infile", k, "--outder", "--outfile", der_path}));
  const std::string der = read_file(der_path);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  DSA* dsa = d2i_DSAPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(dsa, nullptr);
  auto text = [&](bool params) {
    BIO* b = BIO_new(BIO_s_mem());
    const int ok = params ? DSAparams_print(b, dsa) : DSA_print(b, dsa, 4);
    char* data = nullptr;
    const long n = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
    std::string s = ok == 1 ? std::string(data, static_cast<size_t>(n)) : "(failed)";
    BIO_free(b);
    return s;
  };
  const std::string params = text(true);
  EXPECT_EQ(params.rfind("    DSA-Parameters: (2048 bit)\n    prime P:\n", 0), 0u) << params;
  EXPECT_EQ(params.find("priv:"), std::string::npos);
  EXPECT_EQ(params.find("pub:"), std::string::npos);
  const std::string priv = text(false);
  EXPECT_EQ(priv.rfind("    Private-Key: (2048 bit)\n    priv:\n", 0), 0u) << priv;
  EXPECT_NE(priv.find("\n    pub: \n"), std::string::npos);
  EXPECT_EQ(DSA_print(nullptr, nullptr, 0), 0);
  DSA_free(dsa);
}

TEST_F(SigInterop, PssVerificationThroughTheMethod) {
  const std::string k = key({"--key-type=rsa", "--bits=2048"}, "rsa");
  const MethPtr own(RSA_meth_dup(RSA_get_default_method()));
  ASSERT_NE(own, nullptr);
  for (const char* hash : {"SHA256", "SHA512"}) {
    SCOPED_TRACE(hash);
    const Bytes der =
        self_signed(k, {"--sign-params=RSA-PSS", std::string("--hash=") + hash}, "pss");
    const X509Ptr x = decode(der);
    ASSERT_NE(x, nullptr);
    const PkeyPtr pub = foreign_public(x.get(), own.get());
    ASSERT_NE(pub, nullptr);
    const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pub.get());
    ASSERT_NE(m->item_verify, nullptr);
    auto v = view(der);
    const Bytes tbs = from_hex(v["tbs"]);
    Bytes sig = from_hex(v["sig"]);
    // The method sets the verification up (2: go on and verify).
    for (int flip = 0; flip < 2; ++flip) {
      MdCtxPtr md(EVP_MD_CTX_new());
      ASSERT_EQ(m->item_verify(md.get(), nullptr, nullptr, &x->sig_alg, &x->signature, pub.get()),
                2);
      if (flip) sig[sig.size() / 2] ^= 0x10;
      EXPECT_EQ(EVP_DigestVerify(md.get(), sig.data(), sig.size(), tbs.data(), tbs.size()),
                flip ? 0 : 1);
    }
    // And the certificate's own verification takes that path for a legacy key.
    EXPECT_EQ(X509_verify(x.get(), pub.get()), 1);
    x->signature.data[0] ^= 0x01;
    EXPECT_EQ(X509_verify(x.get(), pub.get()), 0);
    ERR_clear_error();
  }
}

TEST_F(SigInterop, PssSigningThroughTheMethod) {
  const std::string k = key({"--key-type=rsa", "--bits=2048"}, "rsa");
  const RsaPtr rsa(rsa_private(k));
  ASSERT_NE(rsa, nullptr);
  // A foreign key (an RSA object with a method of its own) signs through the legacy operation,
  // so the method builds the identifiers from the context's settings.
  const MethPtr own(RSA_meth_dup(RSA_get_default_method()));
  ASSERT_NE(own, nullptr);
  struct Case {
    const char* label;
    const char* md;
    const char* mgf1;
    int saltlen;
    const char* want_md;
    const char* want_mgf1;
    int want_salt;
    uint32_t want_flags;
  };
  const uint32_t valid = X509_SIG_INFO_VALID;
  const uint32_t tls = X509_SIG_INFO_VALID | X509_SIG_INFO_TLS;
  const Case cases[] = {
      {"sha256", "SHA256", nullptr, 32, "2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.1", 32,
       tls},
      {"sha384 mgf1 sha256", "SHA384", "SHA256", RSA_PSS_SALTLEN_DIGEST, "2.16.840.1.101.3.4.2.2",
       "2.16.840.1.101.3.4.2.1", 48, valid},
      {"sha256 max", "SHA256", nullptr, RSA_PSS_SALTLEN_MAX, "2.16.840.1.101.3.4.2.1",
       "2.16.840.1.101.3.4.2.1", 256 - 32 - 2, valid},
      {"sha512 salt 20", "SHA512", nullptr, 20, "2.16.840.1.101.3.4.2.3", "2.16.840.1.101.3.4.2.3",
       20, valid},
  };
  const Bytes base = self_signed(k, {"--hash=SHA256"}, "base");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RSA* r = RSAPrivateKey_dup(rsa.get());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(RSA_set_method(r, own.get()), 1);
    PkeyPtr pk(EVP_PKEY_new());
    ASSERT_EQ(EVP_PKEY_assign(pk.get(), EVP_PKEY_RSA, r), 1);
    X509Ptr x = decode(base);
    ASSERT_NE(x, nullptr);
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    ASSERT_EQ(EVP_DigestSignInit(md.get(), &pctx, EVP_get_digestbyname(c.md), nullptr, pk.get()),
              1);
    ASSERT_EQ(pctx->algctx, nullptr);
    ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), 0);
    ASSERT_GT(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, c.saltlen), 0);
    if (c.mgf1 != nullptr) {
      ASSERT_GT(EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_get_digestbyname(c.mgf1)), 0);
    }
    ASSERT_GT(X509_sign_ctx(x.get(), md.get()), 0);
    const Bytes der = der_of(x.get());
    auto v = view(der);
    EXPECT_EQ(v["alg"], "1.2.840.113549.1.1.10");
    EXPECT_EQ(v["pss"], std::string(c.want_md) + " 1.2.840.113549.1.1.8 " + c.want_mgf1 + " " +
                            std::to_string(c.want_salt) + " trailer_field_bc");
    // Both identifiers were set alike; the signature verifies with the public key, and its
    // information follows the parameters.
    const X509Ptr back = decode(der);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(X509_ALGOR_cmp(&back->sig_alg, &back->cert_info.signature), 0);
    const PkeyPtr pub = foreign_public(back.get(), own.get());
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(X509_verify(back.get(), pub.get()), 1);
    ASSERT_EQ(x509_sig_info_init(back.get()), 1);
    EXPECT_EQ(back->siginf.flags, c.want_flags);
    ERR_clear_error();
  }
}

// A provider's signing context reports the identifier itself: the method hands it on.
TEST_F(SigInterop, PssSigningIdentifierFromTheProvider) {
  const PkeyPtr pk(cert_key_generate("RSA"));
  ASSERT_NE(pk, nullptr);
  MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(EVP_DigestSignInit(md.get(), &pctx, EVP_get_digestbyname("SHA384"), nullptr, pk.get()),
            1);
  ASSERT_NE(pctx->algctx, nullptr);
  ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), 0);
  ASSERT_GT(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 40), 0);
  const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_asn1_find(nullptr, EVP_PKEY_RSA);
  ASSERT_NE(m, nullptr);
  X509Ptr x = decode(self_signed(key({"--key-type=rsa", "--bits=2048"}, "rsa"), {}, "base"));
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(m->item_sign(md.get(), nullptr, nullptr, &x->sig_alg, &x->cert_info.signature, nullptr),
            3);
  auto v = view(der_of(x.get()));
  EXPECT_EQ(v["alg"], "1.2.840.113549.1.1.10");
  EXPECT_EQ(v["pss"],
            "2.16.840.1.101.3.4.2.2 1.2.840.113549.1.1.8 2.16.840.1.101.3.4.2.2 40 "
            "trailer_field_bc");
  EXPECT_EQ(X509_ALGOR_cmp(&x->sig_alg, &x->cert_info.signature), 0);
}

TEST_F(SigInterop, SignatureInformation) {
  struct Case {
    const char* label;
    std::vector<std::string> key;
    std::vector<std::string> sign;
    int mdnid;
    int pknid;
    int secbits;
    uint32_t flags;
  };
  const uint32_t tls = X509_SIG_INFO_VALID | X509_SIG_INFO_TLS;
  const Case cases[] = {
      {"sha256WithRSA",
       {"--key-type=rsa", "--bits=2048"},
       {"--hash=SHA256"},
       NID_sha256,
       NID_rsaEncryption,
       128,
       tls},
      {"pss sha256",
       {"--key-type=rsa", "--bits=2048"},
       {"--sign-params=RSA-PSS", "--hash=SHA256"},
       NID_sha256,
       EVP_PKEY_RSA_PSS,
       128,
       tls},
      {"pss sha512",
       {"--key-type=rsa", "--bits=2048"},
       {"--sign-params=RSA-PSS", "--hash=SHA512"},
       NID_sha512,
       EVP_PKEY_RSA_PSS,
       256,
       tls},
      {"ed25519", {"--key-type=ed25519"}, {}, NID_undef, EVP_PKEY_ED25519, 128, tls},
      {"ed448", {"--key-type=ed448"}, {}, NID_undef, EVP_PKEY_ED448, 224, tls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes der = self_signed(key(c.key, "k"), c.sign, "cert");
    const X509Ptr x = decode(der);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x509_sig_info_init(x.get()), 1);
    int mdnid = -1;
    int pknid = -1;
    int secbits = -1;
    uint32_t flags = 0;
    EXPECT_EQ(X509_SIG_INFO_get(&x->siginf, &mdnid, &pknid, &secbits, &flags), 1);
    EXPECT_EQ(mdnid, c.mdnid);
    EXPECT_EQ(pknid, c.pknid);
    EXPECT_EQ(secbits, c.secbits);
    EXPECT_EQ(flags, c.flags);
  }
}

}  // namespace
}  // namespace tsrl::test
