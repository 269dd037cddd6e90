// Signed data against independent peers: certtool verifies what we sign (attached, detached,
// several signers) and we verify what certtool signs; asn1crypto reads our signer infos (key
// identifiers, DER-ordered attributes, ESS v2); gpgsm, with certtool's certificates and key
// imported into a private home, verifies our messages and S/MIME mail and we verify its own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cms/cms_fixture.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "support/peer_tool.h"
#include "tessrel/evp.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test::cms {
namespace {

// Signs with the library and has other programs judge the result, then verifies what those
// programs sign. CmsSignInteropTest holds two signers with their keys, a store with the CA and the
// common content, and its sign(), verify() and certtool_verify() helpers carry most cases. Good
// results are paired with damaged ones in several tests, so that a peer that accepts anything
// would be noticed. GpgsmHome wraps a private gpgsm directory and its agent for the last test,
// where first_fingerprint() and split_signed() take apart gpgsm listings and mail text.
const char* const kSignedView = TESSREL_SOURCE_DIR "/test/cms_interop/cms_signed_view.py";
const char* const kPssVerify = TESSREL_SOURCE_DIR "/test/cms_interop/cms_pss_verify.py";

// Deleters for the two library types that the fixture owns through unique_ptr.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

// Copies byte for byte by iterator range, so zero bytes inside DER survive on the way to and from
// files and process output.
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

class CmsSignInteropTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    certtool_ = find_tool("certtool");
    ASSERT_FALSE(certtool_.empty());
    signer_ = load_cert("signer.pem");
    other_ = load_cert("other.pem");
    X509Ptr ca = load_cert("ca.pem");
    BioPtr k1(BIO_new_file(data_path("signer.key").c_str(), "r"));
    BioPtr k2(BIO_new_file(data_path("other.key").c_str(), "r"));
    signer_key_.reset(PEM_read_bio_PrivateKey(k1.get(), nullptr, nullptr, nullptr));
    other_key_.reset(PEM_read_bio_PrivateKey(k2.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(signer_ && other_ && ca && signer_key_ && other_key_);
    store_.reset(X509_STORE_new());
    // The store takes its own reference to the CA, so the local pointer may go out of scope at the
    // end of SetUp. Signer certificates are checked against this root.
    ASSERT_EQ(X509_STORE_add_cert(store_.get(), ca.get()), 1);
    content_ = data_file("content.txt");
  }
  void TearDown() override {
    ERR_clear_error();
    // Released here because members would otherwise live until the fixture is destroyed, which is
    // after the base teardown.
    signer_.reset(), other_.reset();
    signer_key_.reset(), other_key_.reset();
    store_.reset();
    OpenerTest::TearDown();
  }
  // Signs content_ with the first signer. CMS_BINARY is always added so that the bytes are signed
  // as they are, without a change of line ends, and a peer given content.txt sees the same input.
  CmsPtr sign(unsigned int flags) {
    BioPtr in(BIO_new_mem_buf(content_.data(), static_cast<int>(content_.size())));
    return CmsPtr(
        CMS_sign(signer_.get(), signer_key_.get(), nullptr, in.get(), flags | CMS_BINARY));
  }
  // Our verification; the content is kept only when it succeeds.
  bool verify(CMS_ContentInfo* cms, const Bytes* detached, unsigned int flags, Bytes* out) {
    BioPtr sink(BIO_new(BIO_s_mem()));
    // When detached is null, dcont stays null too and CMS_verify takes the content from inside the
    // message.
    BioPtr dcont(detached != nullptr
                     ? BIO_new_mem_buf(detached->data(), static_cast<int>(detached->size()))
                     : nullptr);
    const int r = CMS_verify(cms, nullptr, store_.get(), dcont.get(), sink.get(), flags);
    // Only a result of exactly 1 counts as verified; after anything else out keeps its old value.
    if (r == 1 && out != nullptr) *out = mem_contents(sink.get());
    return r == 1;
  }
  // Returns certtool's exit status, so 0 means verified. For a detached signature certtool needs
  // the content separately and reads it from content.txt, the file content_ was loaded from.
  int certtool_verify(const Bytes& der, bool detached) {
    std::vector<std::string> args = {certtool_,
                                     "--p7-verify",
                                     "--inder",
                                     "--load-ca-certificate",
                                     data_path("ca.pem"),
                                     "--infile",
                                     dir_.write("ours.der", text_of(der))};
    if (detached) args.insert(args.end(), {"--load-data", data_path("content.txt")});
    return run_tool(args).status;
  }
  TempDir dir_;
  std::string certtool_;
  X509Ptr signer_, other_;
  std::unique_ptr<EVP_PKEY, KeyFree> signer_key_, other_key_;
  std::unique_ptr<X509_STORE, StoreFree> store_;
  Bytes content_;
};

TEST_F(CmsSignInteropTest, CerttoolVerifiesOurSignatures) {
  struct Case {
    const char* name;
    unsigned int flags;
    bool two_signers;
  };
  const Case kCases[] = {
      {"attached", 0, false},
      {"detached", CMS_DETACHED, false},
      {"no signed attributes", CMS_NO_ATTR, false},
      {"two signers", 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CmsPtr cms;
    if (c.two_signers) {
      // CMS_PARTIAL leaves the message open so that signers with different digests can be added
      // one by one. The signatures are made in CMS_final, which therefore comes after both
      // CMS_add1_signer calls.
      cms.reset(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
      ASSERT_NE(CMS_add1_signer(cms.get(), signer_.get(), signer_key_.get(), EVP_sha256(), 0),
                nullptr);
      ASSERT_NE(CMS_add1_signer(cms.get(), other_.get(), other_key_.get(), EVP_sha384(), 0),
                nullptr);
      BioPtr in(BIO_new_mem_buf(content_.data(), static_cast<int>(content_.size())));
      ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1);
    } else {
      cms = sign(c.flags);
    }
    ASSERT_TRUE(cms);
    const bool detached = (c.flags & CMS_DETACHED) != 0;
    EXPECT_EQ(certtool_verify(encode(cms.get()), detached), 0);
    // A flipped signature byte of the last signer: certtool refuses it.
    const TESSREL_STACK* sis = CMS_get0_SignerInfos(cms.get());
    auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sis, TESSREL_sk_num(sis) - 1));
    // The change is made in the decoded object and encoded again, so the structure stays valid and
    // only the signature value is wrong. With two signers the other signature is still good, and
    // certtool must refuse the message all the same.
    si->signature->data[10] ^= 1;
    EXPECT_NE(certtool_verify(encode(cms.get()), detached), 0);
  }
}

TEST_F(CmsSignInteropTest, WeVerifyCerttoolSignatures) {
  struct Case {
    const char* mode;
    const char* hash;
    // Adds a signing time to the signed attributes through --p7-time.
    bool time;
  };
  const Case kCases[] = {
      {"--p7-sign", "SHA384", true},
      {"--p7-detached-sign", "SHA512", true},
      {"--p7-sign", "SHA1", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.hash);
    std::vector<std::string> args = {certtool_,
                                     c.mode,
                                     "--hash",
                                     c.hash,
                                     "--load-privkey",
                                     data_path("signer.key"),
                                     "--load-certificate",
                                     data_path("signer.pem"),
                                     "--infile",
                                     data_path("content.txt"),
                                     "--outder",
                                     "--outfile",
                                     dir_.path() + "/theirs.der"};
    if (c.time) args.push_back("--p7-time");
    ASSERT_EQ(run_tool(args).status, 0);
    CmsPtr cms = decode(bytes_of(read_file(dir_.path() + "/theirs.der")));
    ASSERT_TRUE(cms);
    const bool detached = std::string(c.mode) == "--p7-detached-sign";
    Bytes out;
    // Detached signatures get the content passed in, attached ones carry it. Both ways the
    // verified content is written to out, so one comparison with content_ serves for both.
    ASSERT_TRUE(verify(cms.get(), detached ? &content_ : nullptr, CMS_BINARY, &out));
    EXPECT_EQ(out, content_);
    Bytes changed = content_;
    changed.back() ^= 1;
    // The counter-check changes one bit of the content: in a separate copy for a detached
    // signature, in the decoded message itself for an attached one.
    if (detached) {
      EXPECT_FALSE(verify(cms.get(), &changed, CMS_BINARY, nullptr));
    } else {
      (*CMS_get0_content(cms.get()))->data[0] ^= 1;
      EXPECT_FALSE(verify(cms.get(), nullptr, CMS_BINARY, nullptr));
    }
  }
}

TEST_F(CmsSignInteropTest, AsnCryptoReadsOurSignerInfos) {
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
  ASSERT_NE(CMS_add1_signer(cms.get(), signer_.get(), signer_key_.get(), EVP_sha256(), CMS_CADES),
            nullptr);
  // This signer differs from the first on purpose: it is named by key identifier, which makes its
  // version v3 and that of the whole message too, and it leaves out the S/MIME capabilities.
  ASSERT_NE(CMS_add1_signer(cms.get(), other_.get(), other_key_.get(), EVP_sha1(),
                            CMS_USE_KEYID | CMS_NO_SMIMECAP | CMS_CADES),
            nullptr);
  BioPtr in(BIO_new_mem_buf(content_.data(), static_cast<int>(content_.size())));
  ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1);
  const Bytes der = encode(cms.get());
  const ToolResult r =
      run_tool({"/usr/bin/python3", kSignedView, dir_.write("view.der", text_of(der))});
  ASSERT_EQ(r.status, 0) << r.out;
  // The sha1 identifier sorts before sha256 because its encoding is shorter and so has the smaller
  // length byte. The signer added second is listed first for the same kind of reason. The
  // attribute ending in 2.12 is the signing certificate in its SHA-1 form, the one ending in 2.47
  // is the v2 form used with sha256.
  EXPECT_EQ(r.out,
            // Both lists are SETs: written in DER order, not in the order added.
            "version: v3\n"
            "digest algorithms: ['sha1', 'sha256']\n"
            "econtent type: data\n"
            "econtent: 39\n"
            "signer: v3 subject_key_identifier sha1 rsassa_pkcs1v15\n"
            "  attributes: ['1.2.840.113549.1.9.16.2.12', 'content_type', 'message_digest', "
            "'signing_time']\n"
            "  der order: True\n"
            "  signing certificate ids: 1\n"
            "signer: v1 issuer_and_serial_number sha256 rsassa_pkcs1v15\n"
            "  attributes: ['1.2.840.113549.1.9.16.2.47', 'content_type', 'message_digest', "
            "'signing_time', 'smime_capabilities']\n"
            "  der order: True\n"
            "  signing certificate ids: 1\n");
  CmsPtr back = decode(der);
  // CMS_CADES makes our verification check the signing certificate attributes as well, which both
  // signers carry.
  EXPECT_TRUE(verify(back.get(), nullptr, CMS_BINARY | CMS_CADES, nullptr));
}

// An RSA-PSS key signs without CMS_KEY_PARAM: asn1crypto reads RSASSA-PSS with the parameters
// it signs with (the key's restrictions, else the digest, MGF1 with it and a salt of its length,
// RFC 4056 section 3), pycryptodome verifies the signature with them, attached, detached and
// without signed attributes, and so does certtool for the key without restrictions (it refuses
// a salt shorter than the digest); a flipped signature byte is refused.
TEST_F(CmsSignInteropTest, RsaPssKeySigners) {
  struct Case {
    const char* name;  // pss.key and pss.pem, or pss_sha384.*
    const EVP_MD* (*md)();
    const char* pss;  // the parameters as asn1crypto reads them
    bool certtool;
  };
  // The number before trailer_field_bc is the salt length. For pss it is 32, the length of a
  // SHA-256 digest; for pss_sha384 the key fixes it at 20, well below the 48 bytes of SHA-384, so
  // certtool is left out there.
  const Case kCases[] = {
      {"pss", EVP_sha256, "sha256 mgf1 sha256 32 trailer_field_bc", true},
      {"pss_sha384", EVP_sha384, "sha384 mgf1 sha384 20 trailer_field_bc", false}};
  for (const Case& c : kCases) {
    const std::string cert_file = data_path(std::string(c.name) + ".pem");
    BioPtr kb(BIO_new_file(data_path(std::string(c.name) + ".key").c_str(), "r"));
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    X509Ptr cert = load_cert(std::string(c.name) + ".pem");
    ASSERT_TRUE(key && cert);
    for (const unsigned int flags :
         {0u, static_cast<unsigned int>(CMS_DETACHED), static_cast<unsigned int>(CMS_NO_ATTR)}) {
      SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(flags));
      CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL | CMS_BINARY));
      // The flags go to the signer as well as to the message, because CMS_NO_ATTR takes effect
      // where the signer is added.
      ASSERT_NE(CMS_add1_signer(cms.get(), cert.get(), key.get(), c.md(), flags), nullptr);
      BioPtr in(BIO_new_mem_buf(content_.data(), static_cast<int>(content_.size())));
      ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, flags | CMS_BINARY), 1);
      const bool detached = (flags & CMS_DETACHED) != 0;
      // The second pass damages the message that the first pass found good. Its flip is never
      // undone, but each value of flags starts with a new message.
      for (const bool flipped : {false, true}) {
        if (flipped) {
          const TESSREL_STACK* sis = CMS_get0_SignerInfos(cms.get());
          static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sis, 0))->signature->data[10] ^= 1;
        }
        const Bytes der = encode(cms.get());
        const std::string file = dir_.write("pss.der", text_of(der));
        const ToolResult view = run_tool({"/usr/bin/python3", kSignedView, file});
        ASSERT_EQ(view.status, 0) << view.out;
        // This holds for the flipped signature too, as the algorithm parameters lie outside the
        // changed byte.
        EXPECT_NE(view.out.find(std::string(" rsassa_pss\n  pss: ") + c.pss + "\n"),
                  std::string::npos)
            << view.out;
        const ToolResult check =
            run_tool({"/usr/bin/python3", kPssVerify, file, cert_file, data_path("content.txt")});
        // The verdict is read from the printed word, so a script that breaks down without printing
        // bad fails the test even in the flipped pass.
        EXPECT_EQ(check.out, flipped ? "bad\n" : "ok\n");
        if (c.certtool) {
          EXPECT_EQ(certtool_verify(der, detached) == 0, !flipped);
        }
      }
    }
  }
}

// gpgsm in its own home: the CA trusted, the signer's key imported from a certtool PKCS#12.
class GpgsmHome {
 public:
  // The directory is created with the object, but a tool that is not installed only leaves an
  // empty path; found() tells the two cases apart.
  GpgsmHome() : gpgsm_(find_tool("gpgsm")), gpgconf_(find_tool("gpgconf")) {}
  // The destructor body runs before the members are destroyed, so the agent is stopped while its
  // directory still exists.
  ~GpgsmHome() {
    if (!gpgconf_.empty()) run_tool({gpgconf_, "--homedir", dir_.path(), "--kill", "gpg-agent"});
  }
  ToolResult run(std::vector<std::string> args, const std::string& input = {}) const {
    return run_tool(argv(std::move(args)), input);
  }
  // The same for a command that needs the agent (see run_with_gpg_agent).
  ToolResult run_with_agent(std::vector<std::string> args, const std::string& input = {}) const {
    return run_with_gpg_agent(dir_.path(), argv(std::move(args)), input);
  }
  // The import of a PKCS#12 file that make_p12 writes (see import_fresh_p12).
  ToolResult import_p12(const std::vector<std::string>& make_p12, std::vector<std::string> args,
                        const std::string& input) const {
    return import_fresh_p12(dir_.path(), make_p12, argv(std::move(args)), input);
  }
  const TempDir& dir() const { return dir_; }
  bool found() const { return !gpgsm_.empty() && !gpgconf_.empty(); }

 private:
  // Puts the home directory and the batch options in front of the arguments. Loopback mode lets
  // the passphrase arrive on standard input with --passphrase-fd 0, so no dialog is needed.
  std::vector<std::string> argv(std::vector<std::string> args) const {
    args.insert(args.begin(), {gpgsm_, "--homedir", dir_.path(), "--batch", "--pinentry-mode",
                               "loopback", "--disable-crl-checks", "--disable-policy-checks"});
    return args;
  }
  TempDir dir_;
  std::string gpgsm_, gpgconf_;
};

// Returns the fingerprint from the first fpr record of a --with-colons listing, or an empty string
// if there is none. Only the first counts, so the caller lists the keys while the CA is the only
// certificate it has imported.
std::string first_fingerprint(const std::string& colons) {
  std::istringstream lines(colons);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("fpr:", 0) != 0) continue;
    size_t at = 0;
    // Each step moves just past the next colon, so after nine steps at stands on the tenth field.
    // In fpr:::::::::AB12: the colons take positions 3 to 11, at ends up as 12 and the result is
    // AB12.
    for (int field = 0; field < 9; ++field) at = line.find(':', at) + 1;
    return line.substr(at, line.find(':', at) - at);
  }
  return {};
}

// The two parts of a multipart/signed mail: the signed part as written and the signature body.
bool split_signed(const std::string& mail, std::string* signed_part, std::string* sig_body) {
  const size_t b = mail.find("boundary=\"");
  if (b == std::string::npos) return false;
  // The search text boundary=" is 10 characters long, so the value starts at b + 10 and runs to
  // the closing quote. Delimiter lines in the body have two more dashes in front.
  const std::string boundary = "--" + mail.substr(b + 10, mail.find('"', b + 10) - (b + 10));
  const size_t p1 = mail.find(boundary + "\r\n");
  // The CR LF before a delimiter belongs to the delimiter and not to the part, so it is part of
  // the search text. A line end of the part's own in front of it stays in the signed bytes, where
  // dropping it would break the signature.
  const size_t p2 = mail.find("\r\n" + boundary + "\r\n", p1 + 1);
  const size_t end = mail.find("\r\n" + boundary + "--", p2 + 1);
  // Checking all three at once is enough: if one search fails, npos + 1 wraps to 0 and the next
  // search simply starts at the beginning.
  if (p1 == std::string::npos || p2 == std::string::npos || end == std::string::npos) return false;
  const size_t start = p1 + boundary.size() + 2;
  *signed_part = mail.substr(start, p2 - start);
  // Skips the delimiter and the two CR LF pairs around it, 4 characters, to reach the headers of
  // the signature part.
  const size_t sig_part = p2 + boundary.size() + 4;
  const size_t body = mail.find("\r\n\r\n", sig_part);
  // The blank line that ends the headers must come before the closing delimiter. When this returns
  // false, signed_part has already been filled in.
  if (body == std::string::npos || body > end) return false;
  *sig_body = mail.substr(body + 4, end - body - 4);
  return true;
}

TEST_F(CmsSignInteropTest, GpgsmBothWays) {
  GpgsmHome home;
  ASSERT_TRUE(home.found());
  home.dir().write("gpg-agent.conf", "allow-loopback-pinentry\n");
  // The agent reads its configuration on starting, so the file above has to be there first.
  ASSERT_TRUE(start_gpg_agent(home.dir().path()));
  ASSERT_EQ(home.run({"--import", data_path("ca.pem")}).status, 0);
  const std::string ca_fpr = first_fingerprint(home.run({"--with-colons", "--list-keys"}).out);
  ASSERT_EQ(ca_fpr.size(), 40u);
  // Marks the CA as a trusted root for gpgsm. Its fingerprint was listed before the signer's
  // import below, while no other certificate had been imported.
  home.dir().write("trustlist.txt", ca_fpr + " S relax\n");
  const std::string p12 = home.dir().path() + "/signer.p12";
  // gpgsm reads the PKCS#12 encryption of this choice.
  const ToolResult imported = home.import_p12(
      {certtool_, "--to-p12", "--pkcs-cipher", "3des-pkcs12", "--load-privkey",
       data_path("signer.key"), "--load-certificate", data_path("signer.pem"), "--p12-name",
       "signer", "--password", "interop", "--outder", "--outfile", p12},
      {"--passphrase-fd", "0", "--import", p12}, "interop\n");
  ASSERT_EQ(imported.status, 0) << imported.out;

  // gpgsm verifies ours: attached, detached, and a multipart/signed mail.
  const std::string content_file = data_path("content.txt");
  CmsPtr att = sign(0);
  const std::string att_file = home.dir().write("att.der", text_of(encode(att.get())));
  // With --status-fd 1 the status lines go to standard output, where GOODSIG can be looked for.
  ToolResult r = home.run({"--status-fd", "1", "--verify", att_file});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("GOODSIG"), std::string::npos) << r.out;
  CmsPtr det = sign(CMS_DETACHED);
  const std::string det_file = home.dir().write("det.der", text_of(encode(det.get())));
  r = home.run({"--status-fd", "1", "--verify", det_file, content_file});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("GOODSIG"), std::string::npos) << r.out;
  const std::string other_content = home.dir().write("other.txt", "Not what was signed.\n");
  r = home.run({"--status-fd", "1", "--verify", det_file, other_content});
  // The same signature with other content must not give GOODSIG, which shows that gpgsm compares
  // the content it is given.
  EXPECT_EQ(r.out.find("GOODSIG"), std::string::npos) << r.out;

  BioPtr text(BIO_new_mem_buf("Signed mail body.\nSecond line.\n", -1));
  // With CMS_STREAM the signature is not finished in CMS_sign: SMIME_write_CMS reads the text and
  // signs it while writing. That is why text is still unread here and is passed again below.
  const unsigned int mflags = CMS_DETACHED | CMS_TEXT | CMS_STREAM;
  CmsPtr mail_cms(CMS_sign(signer_.get(), signer_key_.get(), nullptr, text.get(), mflags));
  ASSERT_TRUE(mail_cms);
  BioPtr mail_out(BIO_new(BIO_s_mem()));
  // Lines end in CR LF, as the mail travels and as the part was signed.
  ASSERT_EQ(SMIME_write_CMS(mail_out.get(), mail_cms.get(), text.get(), mflags | CMS_CRLF_EOL), 1);
  const std::string mail = text_of(mem_contents(mail_out.get()));
  std::string part, sig;
  ASSERT_TRUE(split_signed(mail, &part, &sig)) << mail;
  // CMS_TEXT puts the text/plain header into the signed part, and each line end has become CR LF.
  // gpgsm has to be given exactly these bytes.
  EXPECT_EQ(part, "Content-Type: text/plain\r\n\r\nSigned mail body.\r\nSecond line.\r\n");
  // The signature body of the mail is still in base64, hence --assume-base64.
  r = home.run({"--status-fd", "1", "--assume-base64", "--verify",
                home.dir().write("mail.p7s", sig), home.dir().write("mail.part", part)});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("GOODSIG"), std::string::npos) << r.out;

  // We verify gpgsm's: attached, detached, and detached inside a mail we read.
  const ToolResult gatt = home.run_with_agent(
      {"--passphrase-fd", "0", "-u", "signer@example.com", "--sign", content_file}, "interop\n");
  ASSERT_EQ(gatt.status, 0);
  CmsPtr theirs = decode(bytes_of(gatt.out));
  ASSERT_TRUE(theirs);
  Bytes out;
  EXPECT_TRUE(verify(theirs.get(), nullptr, CMS_BINARY, &out));
  EXPECT_EQ(out, content_);
  // The MIME header is signed along with the text, because this same string is placed unchanged as
  // the first part of the mail below.
  const std::string clear = "Content-Type: text/plain\r\n\r\nSigned by gpgsm.\r\n";
  const ToolResult gdet =
      home.run_with_agent({"--passphrase-fd", "0", "-u", "signer@example.com", "--detach-sign",
                           home.dir().write("clear.txt", clear)},
                          "interop\n");
  ASSERT_EQ(gdet.status, 0);
  CmsPtr their_det = decode(bytes_of(gdet.out));
  ASSERT_TRUE(their_det);
  const Bytes clear_bytes = bytes_of(clear);
  EXPECT_TRUE(verify(their_det.get(), &clear_bytes, CMS_BINARY, nullptr));
  // In a multipart/signed mail read by SMIME_read_CMS, checked as text.
  BioPtr b64(BIO_new(BIO_s_mem()));
  BioPtr der_in(BIO_new_mem_buf(gdet.out.data(), static_cast<int>(gdet.out.size())));
  // The PEM form is only a way to get base64 in lines: the text between the BEGIN line and the END
  // line is cut out and becomes the signature part.
  ASSERT_EQ(PEM_write_bio_CMS(b64.get(), their_det.get()), 1);
  std::string pem = text_of(mem_contents(b64.get()));
  const size_t from = pem.find('\n') + 1;
  const size_t to = pem.find("-----END");
  std::string body;
  // PEM lines end in a bare newline, so a carriage return is put before each one to match the rest
  // of the mail.
  for (char ch : pem.substr(from, to - from)) {
    if (ch == '\n') body += '\r';
    body += ch;
  }
  // The CR LF after clear belongs to the next delimiter, so the signed part as read is exactly
  // what gpgsm signed, including its own final line end.
  const std::string their_mail =
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
      "micalg=sha-256; boundary=\"b0undary\"\r\n\r\n"
      "--b0undary\r\n" +
      clear +
      "\r\n--b0undary\r\nContent-Type: application/pkcs7-signature\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      body + "\r\n--b0undary--\r\n";
  BioPtr min(BIO_new_mem_buf(their_mail.data(), static_cast<int>(their_mail.size())));
  // For a multipart/signed mail SMIME_read_CMS hands back the signed part in this BIO, and the
  // caller has to free it, which bcont_owner does.
  BIO* bcont = nullptr;
  CmsPtr read(SMIME_read_CMS(min.get(), &bcont));
  ASSERT_TRUE(read);
  ASSERT_NE(bcont, nullptr);
  BioPtr bcont_owner(bcont);
  BioPtr text_out(BIO_new(BIO_s_mem()));
  // CMS_TEXT removes the text/plain header from the output once the signature has been checked
  // over it, so only the line of text remains to compare.
  EXPECT_EQ(CMS_verify(read.get(), nullptr, store_.get(), bcont, text_out.get(), CMS_TEXT), 1);
  EXPECT_EQ(text_of(mem_contents(text_out.get())), "Signed by gpgsm.\r\n");
}

}  // namespace
}  // namespace tsrl::test::cms
