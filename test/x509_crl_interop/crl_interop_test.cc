// Revocation lists against GnuTLS's certtool. Lists certtool makes from the templates beside
// this file decode, encode again byte for byte and verify with their issuer's key; lists made
// here (entries with reason codes, delta lists) are read and verified by certtool. Revocation
// checking in chains: the leaf alone and the whole chain, a revoked member at each depth,
// expired and future lists, a list signed by another key, delta lists, an indirect list with a
// certificate issuer, reason partitions and a list handed over by the application; each with its
// verification code, and certtool's verdict where it judges the same question. The lists are
// also fetched over HTTP from a peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/x509.h"
#include "support/crl_parts.h"
#include "support/http_server.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

std::string templates() {
  return std::string(TESSREL_SOURCE_DIR) + "/test/x509_crl_interop/templates/";
}

// The reason codes and the reason-flag bits of RFC 5280 sections 5.3.1 and 4.2.1.13.
constexpr int kKeyCompromise = 1;
constexpr int kRemoveFromCrl = 8;
// ReasonFlags as the [3] IMPLICIT BIT STRING of an issuing distribution point: keyCompromise
// alone, and every other reason (bits 2 to 8).
const std::string kOnlyKeyCompromise = tlv(0x83, std::string("\x06\x40", 2));
const std::string kAllButKeyCompromise = tlv(0x83, std::string("\x07\x3f\x80", 3));

std::string integer_der(long v) {
  ASN1_INTEGER* a = ASN1_INTEGER_new();
  EXPECT_EQ(ASN1_INTEGER_set(a, v), 1);
  unsigned char* der = nullptr;
  const int n = i2d_ASN1_INTEGER(a, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  CRYPTO_free(der, __FILE__, __LINE__);
  ASN1_INTEGER_free(a);
  return out;
}

struct Entry {
  long serial;
  int reason = -1;
  const X509_NAME* cert_issuer = nullptr;  // a certificate issuer entry extension
};

struct ListSpec {
  long number = 0;  // no CRL number extension when 0
  std::vector<Entry> entries;
  std::vector<X509_EXTENSION*> exts;  // taken over
  long last_offset = -3600;           // seconds from now
  long next_offset = 86400;
};

// The PKI of the suite, made once per test program by certtool: a root, an intermediate, leaves
// below it, a key that is no CA's own, and the lists certtool issues for them.
class Pki {
 public:
  Pki() {
    tool_ = find_tool("certtool");
    if (tool_.empty()) return;
    ok_ = key("root") && self_signed("root") && key("int") && issue("int", "root", "int") &&
          key("leaf") && issue("leaf", "int", "leaf") && issue("leaf2", "int", "leaf") &&
          issue("leafi", "int", "leaf") && issue("leafd", "int", "leaf") && key("other") &&
          crl("int_revokes_leaf", "int", "int", "crl", "leaf") &&
          crl("int_empty", "int", "int", "crl", "") &&
          crl("root_revokes_int", "root", "root", "crl", "int") &&
          crl("root_empty", "root", "root", "crl", "") &&
          crl("int_expired", "int", "int", "crl_expired", "") &&
          crl("int_future", "int", "int", "crl_future", "") &&
          crl("int_other_key", "int", "other", "crl", "") &&
          // An intermediate that may sign certificates but not lists, and its list anyway.
          key("int_nocrl") && issue("int_nocrl", "root", "int_nocrl") &&
          issue("leafk", "int_nocrl", "leaf") &&
          crl("nocrl_empty", "int_nocrl", "int_nocrl", "crl", "");
  }
  bool ok() const { return ok_; }
  const std::string& tool() const { return tool_; }
  std::string file(const std::string& name, const char* ext) const {
    return dir_.path() + "/" + name + "." + ext;
  }
  const TempDir& dir() const { return dir_; }
  ToolResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), tool_);
    return run_tool(args);
  }

 private:
  bool ok_run(const std::vector<std::string>& args) {
    const ToolResult r = run(args);
    if (r.status != 0) ADD_FAILURE() << "certtool failed: " << args[0] << " " << r.out;
    return r.status == 0;
  }
  bool key(const std::string& n) {
    return ok_run({"--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1", "--outfile",
                   file(n, "key")});
  }
  bool self_signed(const std::string& n) {
    return ok_run({"--generate-self-signed", "--load-privkey", file(n, "key"), "--template",
                   templates() + n + ".tmpl", "--outfile", file(n, "pem")});
  }
  bool issue(const std::string& n, const std::string& ca, const std::string& k) {
    return ok_run({"--generate-certificate", "--load-privkey", file(k, "key"),
                   "--load-ca-certificate", file(ca, "pem"), "--load-ca-privkey", file(ca, "key"),
                   "--template", templates() + n + ".tmpl", "--outfile", file(n, "pem")});
  }
  // A list of ca's signed with key, revoking the certificate `revoked` (none when empty), in
  // PEM and in DER.
  bool crl(const std::string& n, const std::string& ca, const std::string& k,
           const std::string& tmpl, const std::string& revoked) {
    std::vector<std::string> args = {"--generate-crl",
                                     "--load-ca-privkey",
                                     file(k, "key"),
                                     "--load-ca-certificate",
                                     file(ca, "pem"),
                                     "--template",
                                     templates() + tmpl + ".tmpl",
                                     "--outfile",
                                     file(n, "crl")};
    if (!revoked.empty()) {
      args.push_back("--load-certificate");
      args.push_back(file(revoked, "pem"));
    }
    return ok_run(args) && ok_run({"--crl-info", "--infile", file(n, "crl"), "--outder",
                                   "--outfile", file(n, "der")});
  }

  std::string tool_;
  TempDir dir_;
  bool ok_ = false;
};

Pki& pki() {
  static std::unique_ptr<Pki> made;
  if (made == nullptr) made = std::make_unique<Pki>();
  return *made;
}

struct Outcome {
  int ret;
  int error;
  int depth;
};

// The list a get_crl callback of a test hands over.
X509_CRL* g_supplied = nullptr;

int supply_crl(X509_STORE_CTX*, X509_CRL** crl, X509*) {
  if (g_supplied == nullptr || !X509_CRL_up_ref(g_supplied)) return 0;
  *crl = g_supplied;
  return 1;
}

class CrlInterop : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    if (pki().tool().empty()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
    ASSERT_TRUE(pki().ok());
  }
  void TearDown() override {
    for (auto& [n, x] : certs_) X509_free(x);
    for (auto& [n, c] : crls_) X509_CRL_free(c);
    for (auto& [n, k] : keys_) EVP_PKEY_free(k);
    for (X509_CRL* c : made_) X509_CRL_free(c);
    g_supplied = nullptr;
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  X509* cert(const std::string& n) {
    X509*& x = certs_[n];
    if (x == nullptr) {
      BIO* b = BIO_new_file(pki().file(n, "pem").c_str(), "r");
      x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
      BIO_free(b);
    }
    EXPECT_NE(x, nullptr) << n;
    return x;
  }
  X509_CRL* crl(const std::string& n) {
    X509_CRL*& c = crls_[n];
    if (c == nullptr) {
      BIO* b = BIO_new_file(pki().file(n, "crl").c_str(), "r");
      c = PEM_read_bio_X509_CRL(b, nullptr, nullptr, nullptr);
      BIO_free(b);
    }
    EXPECT_NE(c, nullptr) << n;
    return c;
  }
  EVP_PKEY* key(const std::string& n) {
    EVP_PKEY*& k = keys_[n];
    if (k == nullptr) {
      BIO* b = BIO_new_file(pki().file(n, "key").c_str(), "r");
      k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
      BIO_free(b);
    }
    EXPECT_NE(k, nullptr) << n;
    return k;
  }
  // A list of issuer's built here from spec, signed with key; kept until the test ends.
  X509_CRL* build(X509* issuer, EVP_PKEY* k, ListSpec spec) {
    X509_CRL* c = X509_CRL_new();
    EXPECT_EQ(X509_CRL_set_version(c, 1), 1);
    EXPECT_EQ(X509_CRL_set_issuer_name(c, X509_get_subject_name(issuer)), 1);
    ASN1_TIME* t = X509_gmtime_adj(nullptr, spec.last_offset);
    EXPECT_EQ(X509_CRL_set1_lastUpdate(c, t), 1);
    ASN1_TIME_free(t);
    t = X509_gmtime_adj(nullptr, spec.next_offset);
    EXPECT_EQ(X509_CRL_set1_nextUpdate(c, t), 1);
    ASN1_TIME_free(t);
    for (const Entry& e : spec.entries) {
      X509_REVOKED* rev = X509_REVOKED_new();
      ASN1_INTEGER* serial = ASN1_INTEGER_new();
      EXPECT_EQ(ASN1_INTEGER_set(serial, e.serial), 1);
      EXPECT_EQ(X509_REVOKED_set_serialNumber(rev, serial), 1);
      ASN1_INTEGER_free(serial);
      t = X509_gmtime_adj(nullptr, spec.last_offset - 60);
      EXPECT_EQ(X509_REVOKED_set_revocationDate(rev, t), 1);
      ASN1_TIME_free(t);
      if (e.reason >= 0)
        push_ext(
            &rev->extensions,
            make_ext(NID_CRLReason, false, tlv(0x0a, std::string(1, static_cast<char>(e.reason)))));
      if (e.cert_issuer != nullptr)
        push_ext(&rev->extensions, make_ext(NID_certificateIssuer, true,
                                            tlv(0x30, tlv(0xa4, name_der(e.cert_issuer)))));
      EXPECT_EQ(X509_CRL_add0_revoked(c, rev), 1);
    }
    if (spec.number != 0)
      push_ext(&c->crl.extensions, make_ext(NID_crlNumber, false, integer_der(spec.number)));
    for (X509_EXTENSION* ext : spec.exts) push_ext(&c->crl.extensions, ext);
    EXPECT_GT(X509_CRL_sign(c, k, EVP_sha256()), 0);
    // Read back, so that the list carries the cache a decoded one has.
    const std::string der = crl_der(c);
    X509_CRL_free(c);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509_CRL* decoded = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(decoded, nullptr);
    made_.push_back(decoded);
    return decoded;
  }
  X509_CRL* keep(X509_CRL* c) {
    made_.push_back(c);
    return c;
  }
  // Verifies target over untrusted against the root with the lists in the store (or, with
  // in_ctx, handed to the context), at the current time.
  Outcome verify(X509* target, const std::vector<X509*>& untrusted,
                 const std::vector<X509_CRL*>& lists, unsigned long flags, bool in_ctx = false,
                 X509_STORE_CTX_get_crl_fn get_crl = nullptr) {
    X509_STORE* store = X509_STORE_new();
    EXPECT_EQ(X509_STORE_add_cert(store, cert("root")), 1);
    TESSREL_STACK* ctx_crls = TESSREL_sk_new_null();
    for (X509_CRL* c : lists) {
      if (in_ctx)
        TESSREL_sk_push(ctx_crls, c);
      else
        EXPECT_EQ(X509_STORE_add_crl(store, c), 1);
    }
    TESSREL_STACK* sk = TESSREL_sk_new_null();
    for (X509* u : untrusted) TESSREL_sk_push(sk, u);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    EXPECT_EQ(X509_STORE_CTX_init(ctx, store, target, sk), 1);
    X509_STORE_CTX_set0_crls(ctx, ctx_crls);
    X509_STORE_CTX_set_flags(ctx, flags);
    if (get_crl != nullptr) X509_STORE_CTX_set_get_crl(ctx, get_crl);
    Outcome o{X509_verify_cert(ctx), X509_STORE_CTX_get_error(ctx),
              X509_STORE_CTX_get_error_depth(ctx)};
    X509_STORE_CTX_free(ctx);
    TESSREL_sk_free(sk);
    TESSREL_sk_free(ctx_crls);
    X509_STORE_free(store);
    ERR_clear_error();
    return o;
  }
  // certtool's verdict on the chain of target over untrusted against the root with the lists.
  bool certtool_verifies(X509* target, const std::vector<X509*>& untrusted,
                         const std::vector<std::string>& lists) {
    static int n = 0;
    std::string chain;
    for (X509* x : std::vector<X509*>{target}) chain += pem_of(x);
    for (X509* x : untrusted) chain += pem_of(x);
    std::string crls;
    for (const std::string& l : lists) crls += read_file(pki().file(l, "crl"));
    const std::string id = std::to_string(++n);
    const std::string in = pki().dir().write("chain" + id + ".pem", chain);
    std::vector<std::string> args = {"--verify", "--load-ca-certificate", pki().file("root", "pem"),
                                     "--infile", in};
    if (!crls.empty()) {
      args.push_back("--load-crl");
      args.push_back(pki().dir().write("crls" + id + ".pem", crls));
    }
    return pki().run(args).status == 0;
  }
  static std::string pem_of(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_write_bio_X509(b, x), 1);
    char* data = nullptr;
    const long len = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
    std::string out(data, static_cast<size_t>(len));
    BIO_free(b);
    return out;
  }
  static void expect(const Outcome& o, int error, int depth, const char* what) {
    EXPECT_EQ(o.ret, error == X509_V_OK ? 1 : 0) << what;
    EXPECT_EQ(o.error, error) << what << ": " << X509_verify_cert_error_string(o.error);
    if (error != X509_V_OK) {
      EXPECT_EQ(o.depth, depth) << what;
    }
  }

  std::map<std::string, X509*> certs_;
  std::map<std::string, X509_CRL*> crls_;
  std::map<std::string, EVP_PKEY*> keys_;
  std::vector<X509_CRL*> made_;
};

TEST_F(CrlInterop, CerttoolListsDecodeEncodeAndVerify) {
  for (const char* n : {"int_revokes_leaf", "int_empty", "root_revokes_int", "root_empty",
                        "int_expired", "int_future", "int_other_key"}) {
    SCOPED_TRACE(n);
    const std::string der = read_file(pki().file(n, "der"));
    ASSERT_FALSE(der.empty());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509_CRL* c = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(crl_der(c), der);
    // The PEM form reads to the same list.
    EXPECT_EQ(crl_der(crl(n)), der);
    EXPECT_EQ(X509_CRL_match(c, crl(n)), 0);
    const bool by_root = std::string(n).rfind("root", 0) == 0;
    X509* issuer = cert(by_root ? "root" : "int");
    EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(c), X509_get_subject_name(issuer)), 0);
    EXPECT_EQ(X509_CRL_get_version(c), 1);
    const bool good_sig = std::string(n) != "int_other_key";
    EXPECT_EQ(X509_CRL_verify(c, X509_get0_pubkey(issuer)), good_sig ? 1 : 0);
    EXPECT_EQ(X509_CRL_verify(c, X509_get0_pubkey(cert(by_root ? "int" : "root"))), 0);
    ERR_clear_error();
    ASSERT_NE(c->crl_number, nullptr);
    EXPECT_EQ(c->flags & 0x280, 0);  // neither invalid nor with an unhandled critical extension
    X509_CRL_free(c);
  }
  X509_CRL* c = crl("int_revokes_leaf");
  ASSERT_EQ(TESSREL_sk_num(X509_CRL_get_REVOKED(c)), 1);
  X509_REVOKED* rev = nullptr;
  EXPECT_EQ(X509_CRL_get0_by_cert(c, &rev, cert("leaf")), 1);
  ASSERT_NE(rev, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(X509_REVOKED_get0_serialNumber(rev)), 4660);
  EXPECT_EQ(X509_CRL_get0_by_cert(c, &rev, cert("leaf2")), 0);
  // The same serial from another issuer is not listed here.
  EXPECT_EQ(X509_CRL_get0_by_cert(crl("root_revokes_int"), &rev, cert("leaf")), 0);
  EXPECT_EQ(X509_CRL_get0_by_serial(c, &rev, X509_get0_serialNumber(cert("leaf"))), 1);
  EXPECT_EQ(ASN1_INTEGER_get(c->crl_number), 1);
}

TEST_F(CrlInterop, ListsMadeHereReadAndVerifiedByCerttool) {
  ListSpec spec;
  spec.number = 5;
  spec.entries = {{4660, kKeyCompromise}, {99, -1}, {0x7fffffff, 6}};
  X509_CRL* c = build(cert("int"), key("int"), spec);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(X509_CRL_verify(c, X509_get0_pubkey(cert("int"))), 1);
  BIO* b = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_X509_CRL(b, c), 1);
  char* data = nullptr;
  const long len = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
  const std::string pem(data, static_cast<size_t>(len));
  BIO_free(b);
  const std::string path = pki().dir().write("ours.crl", pem);
  ToolResult info = pki().run({"--crl-info", "--infile", path});
  ASSERT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("Revoked certificates (3)"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Serial Number (hex): 1234"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Serial Number (hex): 7fffffff"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("CRL Number (not critical): 05"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Issuer: CN=CRL Interop Intermediate"), std::string::npos) << info.out;
  ToolResult v = pki().run(
      {"--verify-crl", "--load-ca-certificate", pki().file("int", "pem"), "--infile", path});
  EXPECT_EQ(v.status, 0) << v.out;
  // Signed by the root's key the same list fails certtool's check against the intermediate.
  X509_CRL* wrong = build(cert("int"), key("root"), spec);
  b = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_X509_CRL(b, wrong), 1);
  const long wrong_len = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
  const std::string wrong_path =
      pki().dir().write("wrong.crl", std::string(data, static_cast<size_t>(wrong_len)));
  BIO_free(b);
  v = pki().run(
      {"--verify-crl", "--load-ca-certificate", pki().file("int", "pem"), "--infile", wrong_path});
  EXPECT_NE(v.status, 0) << v.out;
}

TEST_F(CrlInterop, RevocationInChains) {
  X509* leaf = cert("leaf");
  X509* leaf2 = cert("leaf2");
  X509* in = cert("int");
  constexpr unsigned long kLeaf = X509_V_FLAG_CRL_CHECK;
  constexpr unsigned long kAll = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
  struct Case {
    const char* what;
    X509* target;
    std::vector<std::string> lists;
    unsigned long flags;
    int error, depth;
    bool certtool_judges;
  };
  const Case cases[] = {
      {"no list for the leaf", leaf2, {}, kLeaf, X509_V_ERR_UNABLE_TO_GET_CRL, 0, false},
      {"leaf revoked", leaf, {"int_revokes_leaf"}, kLeaf, X509_V_ERR_CERT_REVOKED, 0, true},
      {"leaf not listed", leaf2, {"int_revokes_leaf"}, kLeaf, X509_V_OK, 0, true},
      {"leaf alone: the intermediate's revocation is not asked",
       leaf2,
       {"int_empty", "root_revokes_int"},
       kLeaf,
       X509_V_OK,
       0,
       false},
      {"whole chain: intermediate revoked",
       leaf2,
       {"int_empty", "root_revokes_int"},
       kAll,
       X509_V_ERR_CERT_REVOKED,
       1,
       true},
      {"whole chain: leaf revoked",
       leaf,
       {"int_revokes_leaf", "root_empty"},
       kAll,
       X509_V_ERR_CERT_REVOKED,
       0,
       true},
      {"whole chain clean", leaf2, {"int_empty", "root_empty"}, kAll, X509_V_OK, 0, true},
      {"whole chain: no list of the root",
       leaf2,
       {"int_empty"},
       kAll,
       X509_V_ERR_UNABLE_TO_GET_CRL,
       1,
       false},
      {"expired list", leaf2, {"int_expired"}, kLeaf, X509_V_ERR_CRL_HAS_EXPIRED, 0, false},
      {"list not yet valid", leaf2, {"int_future"}, kLeaf, X509_V_ERR_CRL_NOT_YET_VALID, 0, false},
      {"list signed by another key",
       leaf2,
       {"int_other_key"},
       kLeaf,
       X509_V_ERR_CRL_SIGNATURE_FAILURE,
       0,
       false},
      {"the later of two valid lists is used",
       leaf,
       {"int_expired", "int_revokes_leaf"},
       kLeaf,
       X509_V_ERR_CERT_REVOKED,
       0,
       false},
  };
  for (const Case& c : cases) {
    std::vector<X509_CRL*> lists;
    for (const std::string& l : c.lists) lists.push_back(crl(l));
    expect(verify(c.target, {in}, lists, c.flags), c.error, c.depth, c.what);
    // The context's own lists are searched like the store's.
    expect(verify(c.target, {in}, lists, c.flags, true), c.error, c.depth, c.what);
    if (c.certtool_judges) {
      EXPECT_EQ(certtool_verifies(c.target, {in}, c.lists), c.error == X509_V_OK) << c.what;
    }
  }
}

// A list is used only when nothing in it is beyond the verifier: a critical extension of a
// kind it does not handle makes the list unusable, whatever it says of the certificate.
TEST_F(CrlInterop, ListWithAnUnhandledCriticalExtension) {
  X509* in = cert("int");
  const auto with_unknown = [&](bool critical, std::vector<Entry> entries) {
    ASN1_OBJECT* obj = OBJ_txt2obj("1.3.6.1.4.1.55555.77.1", 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    EXPECT_EQ(ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>("\x05\x00"), 2),
              1);
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, critical ? 1 : 0, value);
    EXPECT_NE(ext, nullptr);
    ASN1_OBJECT_free(obj);
    ASN1_OCTET_STRING_free(value);
    ListSpec spec;
    spec.number = 9;
    spec.entries = std::move(entries);
    spec.exts = {ext};
    return build(in, key("int"), spec);
  };
  const long revoked = ASN1_INTEGER_get(X509_get0_serialNumber(cert("leaf")));
  X509_CRL* clean = with_unknown(true, {});
  X509_CRL* revoking = with_unknown(true, {{revoked}});
  X509_CRL* plain = with_unknown(false, {{revoked}});
  constexpr unsigned long kLeaf = X509_V_FLAG_CRL_CHECK;
  expect(verify(cert("leaf2"), {in}, {clean}, kLeaf), X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION,
         0, "critical unknown extension, certificate not listed");
  expect(verify(cert("leaf"), {in}, {revoking}, kLeaf), X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION,
         0, "critical unknown extension, certificate listed");
  // Told to ignore critical extensions, the verifier reads the list.
  expect(verify(cert("leaf2"), {in}, {clean}, kLeaf | X509_V_FLAG_IGNORE_CRITICAL), X509_V_OK, 0,
         "ignored, not listed");
  expect(verify(cert("leaf"), {in}, {revoking}, kLeaf | X509_V_FLAG_IGNORE_CRITICAL),
         X509_V_ERR_CERT_REVOKED, 0, "ignored, listed");
  // The same extension not critical is no obstacle.
  expect(verify(cert("leaf"), {in}, {plain}, kLeaf), X509_V_ERR_CERT_REVOKED, 0,
         "not critical, listed");
}

// A list signed by a CA whose key usage leaves out list signing is not the CA's word.
TEST_F(CrlInterop, ListOfAnIssuerWithoutListSigning) {
  X509* in = cert("int_nocrl");
  X509_CRL* list = crl("nocrl_empty");
  ASSERT_NE(X509_CRL_verify(list, X509_get0_pubkey(in)), 0);
  expect(verify(cert("leafk"), {in}, {list}, X509_V_FLAG_CRL_CHECK),
         X509_V_ERR_KEYUSAGE_NO_CRL_SIGN, 0, "issuer without cRLSign");
  expect(verify(cert("leafk"), {in}, {list}, X509_V_FLAG_CRL_CHECK, true),
         X509_V_ERR_KEYUSAGE_NO_CRL_SIGN, 0, "issuer without cRLSign, list in the context");
  // Without revocation checking the chain itself is sound.
  expect(verify(cert("leafk"), {in}, {list}, 0), X509_V_OK, 0, "no revocation check");
}

TEST_F(CrlInterop, ApplicationListIsScoredLikeASearchedOne) {
  // A fitting list from the callback settles the check: revoked or not, never 44, 54 or 3.
  g_supplied = crl("int_revokes_leaf");
  expect(verify(cert("leaf"), {cert("int")}, {}, X509_V_FLAG_CRL_CHECK, false, supply_crl),
         X509_V_ERR_CERT_REVOKED, 0, "callback list revokes");
  expect(verify(cert("leaf2"), {cert("int")}, {}, X509_V_FLAG_CRL_CHECK, false, supply_crl),
         X509_V_OK, 0, "callback list clean");
  // A list of another issuer does not fit: the scope and the missing coverage are reported.
  g_supplied = crl("root_empty");
  expect(verify(cert("leaf2"), {cert("int")}, {}, X509_V_FLAG_CRL_CHECK, false, supply_crl),
         X509_V_ERR_DIFFERENT_CRL_SCOPE, 0, "callback list of another issuer");
  g_supplied = nullptr;
  expect(verify(cert("leaf2"), {cert("int")}, {}, X509_V_FLAG_CRL_CHECK, false, supply_crl),
         X509_V_ERR_UNABLE_TO_GET_CRL, 0, "callback without a list");
}

TEST_F(CrlInterop, DeltaLists) {
  X509* in = cert("int");
  X509* leafd = cert("leafd");
  X509* leaf2 = cert("leaf2");
  const auto freshest = [] {
    const std::string uri = "http://delta.example.net/int.crl";
    return make_ext(NID_freshestCRL, false,
                    tlv(0x30, tlv(0x30, tlv(0xa0, tlv(0xa0, tlv(0x86, uri))))));
  };
  ListSpec base_spec;
  base_spec.number = 10;
  base_spec.entries = {{777, kKeyCompromise}};
  base_spec.exts = {freshest()};
  X509_CRL* base = build(in, key("int"), base_spec);
  ListSpec newer_spec;
  newer_spec.number = 11;
  newer_spec.entries = {{777, kKeyCompromise}, {4663, kKeyCompromise}};
  newer_spec.exts = {freshest()};
  X509_CRL* newer = build(in, key("int"), newer_spec);
  X509_CRL* delta = keep(X509_CRL_diff(base, newer, key("int"), EVP_sha256(), 0));
  ASSERT_NE(delta, nullptr);
  // Only the entry the base lacks, under an indicator naming the base's number.
  ASSERT_EQ(TESSREL_sk_num(X509_CRL_get_REVOKED(delta)), 1);
  EXPECT_EQ(X509_CRL_verify(delta, X509_get0_pubkey(in)), 1);
  const std::string delta_der = crl_der(delta);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(delta_der.data());
  X509_CRL* d = keep(d2i_X509_CRL(nullptr, &p, static_cast<long>(delta_der.size())));
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->base_crl_number, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(d->base_crl_number), 10);
  EXPECT_EQ(ASN1_INTEGER_get(d->crl_number), 11);
  // certtool reads and verifies the delta list.
  BIO* b = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_X509_CRL(b, d), 1);
  char* data = nullptr;
  const long len = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
  const std::string path =
      pki().dir().write("delta.crl", std::string(data, static_cast<size_t>(len)));
  BIO_free(b);
  const ToolResult v = pki().run(
      {"--verify-crl", "--load-ca-certificate", pki().file("int", "pem"), "--infile", path});
  EXPECT_EQ(v.status, 0) << v.out;

  constexpr unsigned long kDeltas =
      X509_V_FLAG_CRL_CHECK | X509_V_FLAG_USE_DELTAS | X509_V_FLAG_EXTENDED_CRL_SUPPORT;
  expect(verify(leafd, {in}, {base, d}, kDeltas), X509_V_ERR_CERT_REVOKED, 0,
         "revoked in the delta");
  expect(verify(leafd, {in}, {base, d}, kDeltas & ~X509_V_FLAG_USE_DELTAS), X509_V_OK, 0,
         "deltas not asked for");
  expect(verify(leaf2, {in}, {base, d}, kDeltas), X509_V_OK, 0, "in neither");

  // An expired base beside a delta in time is accepted; alone it has expired.
  ListSpec old_spec = base_spec;
  old_spec.exts = {freshest()};
  old_spec.last_offset = -10 * 86400;
  old_spec.next_offset = -86400;
  X509_CRL* old_base = build(in, key("int"), old_spec);
  X509_CRL* old_delta = keep(X509_CRL_diff(old_base, newer, key("int"), EVP_sha256(), 0));
  ASSERT_NE(old_delta, nullptr);
  expect(verify(leaf2, {in}, {old_base, old_delta}, kDeltas), X509_V_OK, 0,
         "expired base with a delta");
  expect(verify(leaf2, {in}, {old_base}, kDeltas), X509_V_ERR_CRL_HAS_EXPIRED, 0,
         "expired base alone");

  // A delta entry that removes a certificate from the list settles it before the base.
  ListSpec held_spec = base_spec;
  held_spec.exts = {freshest()};
  held_spec.entries = {{4663, 6}};  // certificateHold
  X509_CRL* held = build(in, key("int"), held_spec);
  ListSpec release_spec;
  release_spec.number = 12;
  release_spec.entries = {{4663, kRemoveFromCrl}};
  release_spec.exts = {make_ext(NID_deltaCRL, true, integer_der(10)), freshest()};
  X509_CRL* released = build(in, key("int"), release_spec);
  X509_REVOKED* rev = nullptr;
  EXPECT_EQ(X509_CRL_get0_by_cert(released, &rev, leafd), 2);
  expect(verify(leafd, {in}, {held}, kDeltas), X509_V_ERR_CERT_REVOKED, 0, "on hold in the base");
  expect(verify(leafd, {in}, {held, released}, kDeltas), X509_V_OK, 0, "removed by the delta");

  // Lists that make no delta.
  EXPECT_EQ(X509_CRL_diff(base, base, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_NEWER_CRL_NOT_NEWER);
  EXPECT_EQ(X509_CRL_diff(d, newer, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_CRL_ALREADY_DELTA);
  EXPECT_EQ(X509_CRL_diff(crl("root_empty"), newer, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_ISSUER_MISMATCH);
  EXPECT_EQ(X509_CRL_diff(base, newer, key("root"), nullptr, 0), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_CRL_VERIFY_FAILURE);
  X509_CRL* unnumbered = build(in, key("int"), {});
  EXPECT_EQ(X509_CRL_diff(unnumbered, newer, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_NO_CRL_NUMBER);
  ERR_clear_error();
}

// A delta list holds only the changes since its base: alone it is never the complete list, with
// or without extended support, from the store or from the application, so a certificate revoked
// only in the missing base has an unknown status rather than a clean one.
TEST_F(CrlInterop, DeltaListAloneIsNoCompleteList) {
  X509* in = cert("int");
  X509* leafd = cert("leafd");
  ListSpec base_spec;
  base_spec.number = 20;
  base_spec.entries = {{4663, kKeyCompromise}};
  X509_CRL* base = build(in, key("int"), base_spec);
  ListSpec newer_spec;
  newer_spec.number = 21;
  newer_spec.entries = {{4663, kKeyCompromise}, {777, kKeyCompromise}};
  X509_CRL* newer = build(in, key("int"), newer_spec);
  X509_CRL* made = keep(X509_CRL_diff(base, newer, key("int"), EVP_sha256(), 0));
  ASSERT_NE(made, nullptr);
  const std::string der = crl_der(made);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509_CRL* delta = keep(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(delta, nullptr);
  ASSERT_NE(delta->base_crl_number, nullptr);
  X509_REVOKED* rev = nullptr;
  ASSERT_EQ(X509_CRL_get0_by_cert(delta, &rev, leafd), 0);

  for (unsigned long flags :
       {static_cast<unsigned long>(X509_V_FLAG_CRL_CHECK),
        static_cast<unsigned long>(X509_V_FLAG_CRL_CHECK | X509_V_FLAG_EXTENDED_CRL_SUPPORT),
        static_cast<unsigned long>(X509_V_FLAG_CRL_CHECK | X509_V_FLAG_USE_DELTAS |
                                   X509_V_FLAG_EXTENDED_CRL_SUPPORT)}) {
    SCOPED_TRACE(flags);
    expect(verify(leafd, {in}, {base}, flags), X509_V_ERR_CERT_REVOKED, 0, "revoked in the base");
    expect(verify(leafd, {in}, {delta}, flags), X509_V_ERR_UNABLE_TO_GET_CRL, 0, "delta alone");
    expect(verify(leafd, {in}, {delta}, flags, true), X509_V_ERR_UNABLE_TO_GET_CRL, 0,
           "delta alone in the context");
    g_supplied = delta;
    expect(verify(leafd, {in}, {}, flags, false, supply_crl), X509_V_ERR_UNABLE_TO_GET_CRL, 0,
           "delta from the application");
    g_supplied = nullptr;
  }
}

TEST_F(CrlInterop, IndirectListWithACertificateIssuer) {
  X509* root = cert("root");
  X509* in = cert("int");
  X509* leafi = cert("leafi");
  const X509_NAME* int_name = X509_get_subject_name(in);
  const auto indirect = [] {
    return make_ext(NID_issuingDistributionPoint, true, tlv(0x30, tlv(0x84, "\xff")));
  };
  // The root lists its own certificate 4662 first; the entry after the certificate issuer
  // extension, and every one after it, belongs to the intermediate.
  ListSpec spec;
  spec.number = 20;
  spec.entries = {{4662}, {100}, {4662, kKeyCompromise, int_name}, {4700}};
  spec.exts = {indirect()};
  X509_CRL* list = build(root, key("root"), spec);
  ASSERT_EQ(list->idp_flags & 0x20, 0x20);
  X509_REVOKED* rev = nullptr;
  ASSERT_EQ(X509_CRL_get0_by_cert(list, &rev, leafi), 1);
  EXPECT_EQ(rev->reason, kKeyCompromise);
  const auto* entries = X509_CRL_get_REVOKED(list);
  for (int i = 0; i < TESSREL_sk_num(entries); ++i) {
    const auto* e = static_cast<const X509_REVOKED*>(TESSREL_sk_value(entries, i));
    const long serial = ASN1_INTEGER_get(&e->serialNumber);
    // Entries before the extension have no issuer of their own; 4700 inherits it.
    if (serial == 100 || (serial == 4662 && e->issuer == nullptr)) continue;
    EXPECT_NE(e->issuer, nullptr) << serial;
  }
  // The store is searched by the certificate's issuer name, so a list of another issuer comes
  // in the context's own lists.
  constexpr unsigned long kExt = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_EXTENDED_CRL_SUPPORT;
  expect(verify(leafi, {in}, {list}, kExt, true), X509_V_ERR_CERT_REVOKED, 0, "indirect entry");
  expect(verify(leafi, {in}, {list}, kExt), X509_V_ERR_UNABLE_TO_GET_CRL, 0,
         "not found under the certificate's issuer");
  expect(verify(leafi, {in}, {list}, X509_V_FLAG_CRL_CHECK, true), X509_V_ERR_UNABLE_TO_GET_CRL, 0,
         "indirect lists need extended support");
  // Naming another CA as certificate issuer leaves the leaf unlisted.
  ListSpec other = spec;
  other.exts = {indirect()};
  other.entries = {{4662, kKeyCompromise, X509_get_subject_name(root)}};
  X509_CRL* other_list = build(root, key("root"), other);
  expect(verify(leafi, {in}, {other_list}, kExt, true), X509_V_OK, 0, "another issuer's entry");
}

TEST_F(CrlInterop, ReasonPartitions) {
  X509* in = cert("int");
  X509* leaf = cert("leaf");
  const auto partition = [&](const std::string& reasons, std::vector<Entry> entries, long n) {
    ListSpec s;
    s.number = n;
    s.entries = std::move(entries);
    s.exts = {make_ext(NID_issuingDistributionPoint, true, tlv(0x30, reasons))};
    return build(in, key("int"), s);
  };
  X509_CRL* key_compromise = partition(kOnlyKeyCompromise, {}, 30);
  X509_CRL* others = partition(kAllButKeyCompromise, {}, 31);
  X509_CRL* others_listing = partition(kAllButKeyCompromise, {{4660, 4}}, 32);
  EXPECT_EQ(key_compromise->idp_reasons, 0x40);
  EXPECT_EQ(others->idp_reasons, 0x803f);
  constexpr unsigned long kExt = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_EXTENDED_CRL_SUPPORT;
  expect(verify(leaf, {in}, {key_compromise}, kExt), X509_V_ERR_UNABLE_TO_GET_CRL, 0,
         "one partition");
  expect(verify(leaf, {in}, {key_compromise, others}, kExt), X509_V_OK, 0, "every reason");
  expect(verify(leaf, {in}, {key_compromise, others_listing}, kExt), X509_V_ERR_CERT_REVOKED, 0,
         "listed in the second partition");
  expect(verify(leaf, {in}, {key_compromise, others}, X509_V_FLAG_CRL_CHECK),
         X509_V_ERR_UNABLE_TO_GET_CRL, 0, "partitions need extended support");
}

// The distribution-point values of certtool's certificates through the method registry: decoded,
// encoded again byte for byte, and printed as the names certtool shows.
TEST_F(CrlInterop, DistributionPointExtensions) {
  const auto printed = [](int nid, void* value) {
    const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
    EXPECT_NE(m, nullptr);
    BIO* b = BIO_new(BIO_s_mem());
    EXPECT_EQ(m->i2r(m, value, b, 4), 1);
    char* data = nullptr;
    const long len = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
    std::string out(data, static_cast<size_t>(len));
    BIO_free(b);
    return out;
  };
  struct Case {
    const char* cert;
    int nid;
    const char* shown;
  };
  const Case cases[] = {
      {"leaf", NID_crlDistributionPoints,
       "    Full Name:\n      URI:http://crl.example.net/int.crl\n"},
      {"leafd", NID_freshestCRL, "    Full Name:\n      URI:http://delta.example.net/int.crl\n"},
      {"leafi", NID_crlDistributionPoints, "    CRL Issuer:\n      DirName:CN = CRL Interop Root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    X509* x = cert(c.cert);
    int crit = 0;
    auto* points = static_cast<CRL_DIST_POINTS*>(
        X509V3_get_d2i(X509_get0_extensions(x), c.nid, &crit, nullptr));
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(crit, 0);
    const X509_EXTENSION* ext = nullptr;
    for (int i = 0; i < TESSREL_sk_num(X509_get0_extensions(x)); ++i) {
      const auto* e =
          static_cast<const X509_EXTENSION*>(TESSREL_sk_value(X509_get0_extensions(x), i));
      if (OBJ_obj2nid(e->object) == c.nid) ext = e;
    }
    ASSERT_NE(ext, nullptr);
    unsigned char* der = nullptr;
    const int n = i2d_CRL_DIST_POINTS(points, &der);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n)),
              std::string(reinterpret_cast<const char*>(ext->value.data),
                          static_cast<size_t>(ext->value.length)));
    CRYPTO_free(der, __FILE__, __LINE__);
    EXPECT_EQ(printed(c.nid, points), c.shown);
    CRL_DIST_POINTS_free(points);
  }
  // certtool shows the same location.
  const ToolResult info = pki().run({"--certificate-info", "--infile", pki().file("leaf", "pem")});
  EXPECT_NE(info.out.find("http://crl.example.net/int.crl"), std::string::npos) << info.out;

  // The issuing distribution point of a list, printed flag by flag.
  ListSpec spec;
  spec.number = 40;
  spec.exts = {make_ext(NID_issuingDistributionPoint, true,
                        tlv(0x30, tlv(0x81, "\xff") + kOnlyKeyCompromise + tlv(0x84, "\xff")))};
  X509_CRL* list = build(cert("int"), key("int"), spec);
  ASSERT_NE(list->idp, nullptr);
  EXPECT_EQ(printed(NID_issuingDistributionPoint, list->idp),
            "    Only User Certificates\n    Indirect CRL\n    Only Some Reasons:\n"
            "      Key Compromise\n");
  ISSUING_DIST_POINT* empty = ISSUING_DIST_POINT_new();
  EXPECT_EQ(printed(NID_issuingDistributionPoint, empty), "    <EMPTY>\n");
  ISSUING_DIST_POINT_free(empty);
}

// The HTTP loader reaches the peer through the socket interface of the test's task.
class CrlOverHttp : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    if (pki().tool().empty()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
    ASSERT_TRUE(pki().ok());
  }
};

TEST_F(CrlOverHttp, ListFetchedOverHttp) {
  const std::string der = read_file(pki().file("int_revokes_leaf", "der"));
  const std::string ok =
      "HTTP/1.1 200 OK\r\nContent-Type: application/pkix-crl\r\n"
      "Content-Length: " +
      std::to_string(der.size()) + "\r\n\r\n" + der;
  {
    HttpServer srv({reply(ok)});
    const std::string url = "http://" + srv.host_port() + "/int.crl";
    X509_CRL* c = X509_CRL_load_http(url.c_str(), nullptr, nullptr, 10);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(crl_der(c), der);
    X509_CRL_free(c);
  }
  {
    HttpServer srv({reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")});
    const std::string url = "http://" + srv.host_port() + "/int.crl";
    EXPECT_EQ(X509_CRL_load_http(url.c_str(), nullptr, nullptr, 10), nullptr);
  }
  {
    const std::string cut = der.substr(0, der.size() - 5);
    HttpServer srv({reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cut.size()) +
                          "\r\n\r\n" + cut)});
    const std::string url = "http://" + srv.host_port() + "/int.crl";
    EXPECT_EQ(X509_CRL_load_http(url.c_str(), nullptr, nullptr, 10), nullptr);
  }
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
