// The RFC 3779 resources against independent peers: chains that GnuTLS's certtool makes from the
// templates beside this file (their resource extensions encoded by pyasn1-modules' rfc3779, see
// make_templates.py) verify, or fail with the codes and depths RFC 3779 sections 2.3 and 3.3
// call for; values built here from text decode in pyasn1-modules to the same elements; and the
// canonical form of random address sets agrees with a model over python3's ipaddress.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509_vfy.h"
#include "support/alloc_sweep.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

constexpr time_t kAt2030 = 1906502400;  // inside every validity period
const char* const kModel = TESSREL_SOURCE_DIR "/test/x509v3_rfc3779_interop/rfc3779_model.py";

std::string templates() {
  return std::string(TESSREL_SOURCE_DIR) + "/test/x509v3_rfc3779_interop/templates/";
}

std::string model(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", kModel};
  argv.insert(argv.end(), args.begin(), args.end());
  const ToolResult r = run_tool(argv);
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// The certificates, made once per test program with ECDSA P-256 keys.
class Chains {
 public:
  Chains() {
    tool_ = find_tool("certtool");
    if (tool_.empty()) return;
    ok_ = root("root") && root("root_inherit") && issue("int", "root") &&
          issue("int_noext", "root") && issue("int_noncanon", "root") &&
          issue("int_rdi_only", "root") && issue("leaf_ok", "int") &&
          issue("leaf_inherit", "int") && issue("leaf_wide", "int") && issue("leaf_v6", "int") &&
          issue("leaf_as_wide", "int") && issue("leaf_ok", "int_noext", "ok_noext") &&
          issue("leaf_inherit", "int_noext", "inherit_noext") &&
          issue("leaf_wide", "int_noncanon", "wide_noncanon") &&
          issue("leaf_as_wide", "int_rdi_only", "as_rdi_only") &&
          issue("leaf_inherit", "root_inherit", "inherit_root_inherit") &&
          issue("leaf_both_inherit", "root_inherit", "both_root_inherit");
  }
  bool ok() const { return ok_; }
  const std::string& tool() const { return tool_; }
  std::string pem(const std::string& name) const { return file(name, "pem"); }

 private:
  std::string file(const std::string& name, const char* ext) const {
    return dir_.path() + "/" + name + "." + ext;
  }
  bool run(std::vector<std::string> args) {
    args.insert(args.begin(), tool_);
    const ToolResult r = run_tool(args);
    if (r.status != 0) ADD_FAILURE() << "certtool " << args[1] << ": " << r.out;
    return r.status == 0;
  }
  bool key(const std::string& name) {
    return run({"--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1", "--outfile",
                file(name, "key")});
  }
  bool root(const std::string& name) {
    return key(name) &&
           run({"--generate-self-signed", "--load-privkey", file(name, "key"), "--template",
                templates() + name + ".tmpl", "--outfile", file(name, "pem")});
  }
  bool issue(const std::string& tmpl, const std::string& ca, const std::string& name = {}) {
    const std::string n = name.empty() ? tmpl : name;
    return key(n) &&
           run({"--generate-certificate", "--load-privkey", file(n, "key"), "--load-ca-certificate",
                file(ca, "pem"), "--load-ca-privkey", file(ca, "key"), "--template",
                templates() + tmpl + ".tmpl", "--outfile", file(n, "pem")});
  }

  std::string tool_;
  TempDir dir_;
  bool ok_ = false;
};

Chains& chains() {
  static std::unique_ptr<Chains> made;
  if (made == nullptr) made = std::make_unique<Chains>();
  return *made;
}

using Report = std::pair<int, int>;  // code, depth

struct Reports {
  std::vector<Report> seen;
};

// Accepts every error and notes it, so that all of a chain's reports are seen.
int note_all(int ok, X509_STORE_CTX* ctx) {
  if (ok) return 1;
  auto* r = static_cast<Reports*>(X509_STORE_CTX_get_ex_data(ctx, 0));
  r->seen.emplace_back(X509_STORE_CTX_get_error(ctx), X509_STORE_CTX_get_error_depth(ctx));
  return 1;
}

class Rfc3779Chains : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    if (chains().tool().empty()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
    ASSERT_TRUE(chains().ok());
  }
  void TearDown() override {
    for (auto& [name, x] : loaded_) X509_free(x);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  X509* cert(const std::string& name) {
    X509*& x = loaded_[name];
    if (x == nullptr) {
      BIO* b = BIO_new_file(chains().pem(name).c_str(), "r");
      x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
      BIO_free(b);
    }
    EXPECT_NE(x, nullptr) << name;
    return x;
  }
  struct Outcome {
    int ret;
    int error;
    int depth;
    std::vector<Report> all;  // every report, with a callback that accepts them
  };
  Outcome verify(const std::string& leaf, const std::string& inter, const std::string& anchor) {
    Outcome o{};
    for (const bool note : {false, true}) {
      X509_STORE* store = X509_STORE_new();
      EXPECT_EQ(X509_STORE_add_cert(store, cert(anchor)), 1);
      TESSREL_STACK* sk = TESSREL_sk_new_null();
      if (!inter.empty()) TESSREL_sk_push(sk, cert(inter));
      X509_STORE_CTX* ctx = X509_STORE_CTX_new();
      EXPECT_EQ(X509_STORE_CTX_init(ctx, store, cert(leaf), sk), 1);
      X509_STORE_CTX_set_time(ctx, 0, kAt2030);
      Reports reports;
      if (note) {
        X509_STORE_CTX_set_verify_cb(ctx, note_all);
        X509_STORE_CTX_set_ex_data(ctx, 0, &reports);
        EXPECT_EQ(X509_verify_cert(ctx), 1);
        o.all = reports.seen;
      } else {
        o.ret = X509_verify_cert(ctx);
        o.error = X509_STORE_CTX_get_error(ctx);
        o.depth = X509_STORE_CTX_get_error_depth(ctx);
      }
      X509_STORE_CTX_free(ctx);
      TESSREL_sk_free(sk);
      X509_STORE_free(store);
      ERR_clear_error();
    }
    return o;
  }

  std::map<std::string, X509*> loaded_;
};

TEST_F(Rfc3779Chains, PathValidationVerdicts) {
  constexpr int k46 = X509_V_ERR_UNNESTED_RESOURCE;
  constexpr int k41 = X509_V_ERR_INVALID_EXTENSION;
  struct Case {
    const char* leaf;
    const char* inter;
    const char* anchor;
    std::vector<Report> reports;  // in the order AS identifiers, then addresses
  };
  const Case cases[] = {
      {"leaf_ok", "int", "root", {}},
      {"leaf_inherit", "int", "root", {}},
      // 10.2.0.0/16 is outside the intermediate's 10.1.0.0/16.
      {"leaf_wide", "int", "root", {{k46, 1}}},
      // No IPv6 family in the intermediate to hold the leaf's.
      {"leaf_v6", "int", "root", {{k46, 1}}},
      // AS 50 is outside the intermediate's 10-20.
      {"leaf_as_wide", "int", "root", {{k46, 1}}},
      // A parent without the extensions holds nothing, for either kind.
      {"ok_noext", "int_noext", "root", {{k46, 1}, {k46, 1}}},
      // Inheriting families pass such a parent; the anchor above then holds them.
      {"inherit_noext", "int_noext", "root", {}},
      // A parent whose blocks are not in canonical order.
      {"wide_noncanon", "int_noncanon", "root", {{k41, 1}}},
      // A parent with routing domain identifiers only holds no AS numbers.
      {"as_rdi_only", "int_rdi_only", "root", {{k46, 1}}},
      // A trust anchor that inherits has nothing to inherit from: each choice and family is
      // reported at the anchor's own depth.
      {"inherit_root_inherit", "", "root_inherit", {{k46, 1}, {k46, 1}, {k46, 1}}},
      {"both_root_inherit", "", "root_inherit", {{k46, 1}, {k46, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + " under " + c.inter + " / " + c.anchor);
    const Outcome o = verify(c.leaf, c.inter, c.anchor);
    EXPECT_EQ(o.all, c.reports);
    if (c.reports.empty()) {
      EXPECT_EQ(o.ret, 1);
      EXPECT_EQ(o.error, X509_V_OK);
    } else {
      EXPECT_EQ(o.ret, 0);
      EXPECT_EQ(o.error, c.reports[0].first);
      EXPECT_EQ(o.depth, c.reports[0].second);
    }
  }
}

TEST_F(Rfc3779Chains, ResourceSetsAgainstAChain) {
  TESSREL_STACK* chain = TESSREL_sk_new_null();
  TESSREL_sk_push(chain, cert("int"));
  TESSREL_sk_push(chain, cert("root"));
  struct Case {
    const char* text;
    int allow_inheritance;
    int expected;
  };
  const Case ip_cases[] = {
      {"IPv4:10.1.5.0/24", 0, 1},   {"IPv4:10.9.0.0/16", 1, 0},
      {"IPv6:2001:db8::/48", 1, 0},  // the intermediate holds no IPv6
      {"IPv4:inherit", 0, 0},       {"IPv4:inherit", 1, 1},
  };
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_sbgp_ipAddrBlock);
  for (const Case& c : ip_cases) {
    SCOPED_TRACE(c.text);
    TESSREL_STACK* list = X509V3_parse_list(c.text);
    auto* v = static_cast<IPAddrBlocks*>(m->v2i(m, nullptr, list));
    TESSREL_sk_pop_free(list, [](void* p) { X509V3_conf_free(static_cast<CONF_VALUE*>(p)); });
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(X509v3_addr_validate_resource_set(chain, v, c.allow_inheritance), c.expected);
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(v), IPAddrBlocks_it());
  }
  const Case as_cases[] = {
      {"AS:12-14", 0, 1},   {"AS:12-24", 1, 0},
      {"RDI:5", 1, 0},  // the intermediate holds no routing domains
      {"AS:inherit", 0, 0}, {"AS:inherit", 1, 1},
  };
  m = X509V3_EXT_get_nid(NID_sbgp_autonomousSysNum);
  for (const Case& c : as_cases) {
    SCOPED_TRACE(c.text);
    TESSREL_STACK* list = X509V3_parse_list(c.text);
    auto* v = static_cast<ASIdentifiers*>(m->v2i(m, nullptr, list));
    TESSREL_sk_pop_free(list, [](void* p) { X509V3_conf_free(static_cast<CONF_VALUE*>(p)); });
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(X509v3_asid_validate_resource_set(chain, v, c.allow_inheritance), c.expected);
    ASIdentifiers_free(v);
  }
  TESSREL_sk_free(chain);
}

// A context without a chain, or without a callback, is refused with error 1; a working list
// that cannot be made is error 17.
TEST_F(Rfc3779Chains, ContextErrors) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(X509v3_addr_validate_path(ctx), 0);
  EXPECT_EQ(X509_STORE_CTX_get_error(ctx), X509_V_ERR_UNSPECIFIED);
  X509_STORE_CTX_set_error(ctx, X509_V_OK);
  EXPECT_EQ(X509v3_asid_validate_path(ctx), 0);
  EXPECT_EQ(X509_STORE_CTX_get_error(ctx), X509_V_ERR_UNSPECIFIED);
  X509_STORE_CTX_free(ctx);

  X509* leaf = cert("leaf_ok");
  X509* inter = cert("int");
  X509* anchor = cert("root");
  for (X509* x : {leaf, inter, anchor}) (void)X509_check_ca(x);  // the caches are filled
  TESSREL_STACK* chain = TESSREL_sk_new_null();
  for (X509* x : {leaf, inter, anchor}) TESSREL_sk_push(chain, x);
  X509_STORE_CTX* c = X509_STORE_CTX_new();
  ASSERT_NE(c, nullptr);
  c->chain = chain;
  c->verify_cb = [](int ok, X509_STORE_CTX*) { return ok; };
  int failures = 0;
  alloc_sweep([&] {
    c->error = X509_V_OK;
    const int r = X509v3_addr_validate_path(c);
    if (r != 1) {
      ++failures;
      EXPECT_EQ(c->error, X509_V_ERR_OUT_OF_MEM);
    }
    return r == 1;
  });
  EXPECT_GT(failures, 0);
  c->chain = nullptr;
  X509_STORE_CTX_free(c);
  TESSREL_sk_free(chain);
}

// The extensions certtool carried (pyasn1's encodings) decode and encode again byte for byte.
TEST_F(Rfc3779Chains, CertificateExtensionsRoundTrip) {
  for (const char* name : {"root", "int", "int_rdi_only", "root_inherit", "leaf_ok", "leaf_v6"}) {
    SCOPED_TRACE(name);
    X509* x = cert(name);
    for (const int nid : {NID_sbgp_ipAddrBlock, NID_sbgp_autonomousSysNum}) {
      const int loc = X509_get_ext_by_NID(x, nid, -1);
      if (loc < 0) continue;
      X509_EXTENSION* ext = X509_get_ext(x, loc);
      void* v = X509V3_EXT_d2i(ext);
      ASSERT_NE(v, nullptr);
      X509_EXTENSION* back = X509V3_EXT_i2d(nid, 1, v);
      ASSERT_NE(back, nullptr);
      const ASN1_OCTET_STRING* a = X509_EXTENSION_get_data(ext);
      const ASN1_OCTET_STRING* b = X509_EXTENSION_get_data(back);
      EXPECT_EQ(to_hex(b->data, static_cast<size_t>(b->length)),
                to_hex(a->data, static_cast<size_t>(a->length)));
      X509_EXTENSION_free(back);
      ASN1_item_free(static_cast<ASN1_VALUE*>(v), X509V3_EXT_get_nid(nid)->it());
    }
  }
}

using Rfc3779Model = OpenerTest;

std::string der_of(int nid, const char* text) {
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
  TESSREL_STACK* list = X509V3_parse_list(text);
  void* v = m->v2i(m, nullptr, list);
  TESSREL_sk_pop_free(list, [](void* p) { X509V3_conf_free(static_cast<CONF_VALUE*>(p)); });
  EXPECT_NE(v, nullptr) << text;
  if (v == nullptr) return "";
  unsigned char* der = nullptr;
  const int len = ASN1_item_i2d(static_cast<ASN1_VALUE*>(v), &der, m->it());
  std::string hex = to_hex(der, static_cast<size_t>(len));
  TSRL_free(der);
  ASN1_item_free(static_cast<ASN1_VALUE*>(v), m->it());
  return hex;
}

// Our encodings of values built from text, as pyasn1-modules' rfc3779 reads them.
TEST_F(Rfc3779Model, EncodingsReadByPyasn1) {
  struct Case {
    int nid;
    const char* text;
    const char* lines;
  };
  const Case cases[] = {
      {NID_sbgp_ipAddrBlock, "IPv4:10.0.0.1-10.0.0.2",
       "0001 range 00001010000000000000000000000001 00001010000000000000000000000010\n"},
      {NID_sbgp_ipAddrBlock, "IPv4:10.0.0.0-10.0.0.255", "0001 prefix 000010100000000000000000\n"},
      // The range ends lose their trailing zero (minimum) and one (maximum) bits.
      {NID_sbgp_ipAddrBlock, "IPv4:10.0.0.16-10.0.0.47",
       "0001 range 0000101000000000000000000001 0000101000000000000000000010\n"},
      {NID_sbgp_ipAddrBlock, "IPv6-SAFI:2:2001:db8::/33, IPv4:inherit",
       "0001 inherit\n000202 prefix 001000000000000100001101101110000\n"},
      {NID_sbgp_autonomousSysNum, "AS:1, AS:2, AS:3-5, AS:9, RDI:inherit",
       "asnum 1-5\nasnum 9\nrdi inherit\n"},
      {NID_sbgp_autonomousSysNum, "RDI:70000-80000", "rdi 70000-80000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string hex = der_of(c.nid, c.text);
    EXPECT_EQ(model({c.nid == NID_sbgp_ipAddrBlock ? "decode-ip" : "decode-as", hex}), c.lines);
  }
}

// Random sets of disjoint address ranges, some touching, given in random order: the canonical
// printout is the model's merge of them, each a prefix when it is one network.
TEST_F(Rfc3779Model, CanonicalFormAgreesWithIpaddress) {
  auto rng = seeded_rng();
  for (int round = 0; round < 12; ++round) {
    const bool v6 = round % 3 == 2;
    // Boundaries inside one /112 (IPv6) or 10.0.0.0/16 (IPv4); cut points make touching spans.
    std::vector<unsigned> cuts;
    std::uniform_int_distribution<unsigned> pick(0, 65535);
    for (int i = 0; i < 10; ++i) cuts.push_back(pick(rng));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    auto text_of = [v6](unsigned n) {
      char buf[48];
      if (v6)
        std::snprintf(buf, sizeof(buf), "2001:db8::%x", n);
      else
        std::snprintf(buf, sizeof(buf), "10.0.%u.%u", n >> 8, n & 0xff);
      return std::string(buf);
    };
    std::vector<std::pair<unsigned, unsigned>> spans;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      // Every other span is dropped; a kept span ends just below the next cut (so it touches the
      // next kept one only when the one between was kept too).
      if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) continue;
      spans.emplace_back(cuts[i], cuts[i + 1] - 1);
    }
    if (spans.empty()) spans.emplace_back(cuts[0], cuts[0]);
    std::shuffle(spans.begin(), spans.end(), rng);
    std::string conf;
    std::string ranges;
    for (const auto& [lo, hi] : spans) {
      if (!conf.empty()) conf += ", ";
      if (!ranges.empty()) ranges += ",";
      conf += std::string(v6 ? "IPv6:" : "IPv4:") + text_of(lo) + "-" + text_of(hi);
      ranges += text_of(lo) + "-" + text_of(hi);
    }
    SCOPED_TRACE(conf);
    const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_sbgp_ipAddrBlock);
    TESSREL_STACK* list = X509V3_parse_list(conf.c_str());
    auto* v = static_cast<IPAddrBlocks*>(m->v2i(m, nullptr, list));
    TESSREL_sk_pop_free(list, [](void* p) { X509V3_conf_free(static_cast<CONF_VALUE*>(p)); });
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(X509v3_addr_is_canonical(v), 1);
    BIO* out = BIO_new(BIO_s_mem());
    EXPECT_EQ(m->i2r(m, v, out, 0), 1);
    std::string printed(static_cast<size_t>(BIO_ctrl_pending(out)), '\0');
    EXPECT_EQ(BIO_read(out, printed.data(), static_cast<int>(printed.size())),
              static_cast<int>(printed.size()));
    BIO_free(out);
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(v), IPAddrBlocks_it());
    std::string expected = v6 ? "IPv6:\n" : "IPv4:\n";
    const std::string lines = model({"canon", v6 ? "2" : "1", ranges});
    size_t at = 0;
    while (at < lines.size()) {
      const size_t nl = lines.find('\n', at);
      expected += "  " + lines.substr(at, nl - at) + "\n";
      at = nl + 1;
    }
    EXPECT_EQ(printed, expected);
  }
}

}  // namespace
}  // namespace tsrl::test
