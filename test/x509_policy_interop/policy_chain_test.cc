// Certificate-policy processing over chains made by GnuTLS's certtool from the templates beside
// this file: certificate policies with CPS and user-notice qualifiers and inhibitAnyPolicy come
// from certtool; policy mappings and policy constraints, which its templates cannot express,
// are added here with this library's encoder and the certificate signed again with certtool's
// key of its issuer. Each chain's outcome (verdict, explicit-policy flag, user-constrained
// policies) must agree with rfc5280_policy.py, a model of RFC 5280 section 6.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/x509/pcy_local.h"
#include "internal/x509.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

// The anyPolicy OID of RFC 5280, then three unrelated policies that only need to differ from each
// other. They stay dotted text because the model's JSON, OBJ_txt2obj() and the comparison with
// oid_text() all use that form.
constexpr const char* kAny = "2.5.29.32.0";
constexpr const char* kP1 = "1.3.6.1.4.1.55555.1.1";
constexpr const char* kP2 = "1.3.6.1.4.1.55555.1.2";
constexpr const char* kP3 = "1.3.6.1.4.1.55555.1.3";

// Ends with a slash, so callers append a file or directory name directly.
std::string source_dir() { return std::string(TESSREL_SOURCE_DIR) + "/test/x509_policy_interop/"; }

// What each template asserts, as the model reads it.
struct TemplatePolicies {
  // Unset means the certificate has no certificate policies extension, which the model receives as
  // null rather than as a list.
  std::optional<std::vector<std::string>> policies;
  // Skip count of inhibitAnyPolicy. 0 is a real value that applies from the next certificate on;
  // unset means the extension is absent.
  std::optional<int> inhibit_any;
};

// Must agree with the .tmpl files: certtool reads those and the model reads this table, so
// changing one alone makes the two sides judge different chains. model_input() looks names up with
// at(), which throws for a template not listed here.
const std::map<std::string, TemplatePolicies>& template_policies() {
  // Empty braces leave an optional unset, so ca_none has no policies at all, while ca_any_ia0
  // differs from ca_any in holding the count 0.
  static const std::map<std::string, TemplatePolicies> kTable = {
      {"ca_any", {{{kAny}}, {}}},
      {"ca_p1", {{{kP1}}, {}}},
      {"ca_p1p2", {{{kP1, kP2}}, {}}},
      {"ca_none", {{}, {}}},
      {"ca_any_p1", {{{kAny, kP1}}, {}}},
      {"ca_any_ia0", {{{kAny}}, 0}},
      {"ca_any_ia1", {{{kAny}}, 1}},
      {"ca_p2", {{{kP2}}, {}}},
      {"ca_p3", {{{kP3}}, {}}},
      {"leaf_p1", {{{kP1}}, {}}},
      {"leaf_p2", {{{kP2}}, {}}},
      {"leaf_p3", {{{kP3}}, {}}},
      {"leaf_p1p2", {{{kP1, kP2}}, {}}},
      {"leaf_any", {{{kAny}}, {}}},
      {"leaf_none", {{}, {}}},
  };
  return kTable;
}

// One certificate below the anchor: its template and what this suite adds to it.
struct CertPlan {
  // Names a file in templates/ and also a key of template_policies(), so a new template needs
  // both.
  std::string tmpl;
  // Issuer-domain policy first, subject-domain policy second: {kP1, kP2} lets P2 below this CA
  // stand for P1.
  std::vector<std::pair<std::string, std::string>> mappings = {};
  // Skip counts of requireExplicitPolicy and, in the next field, inhibitPolicyMapping. Setting
  // either one adds a policy constraints extension that carries only the fields that are set.
  std::optional<int> require = {};
  std::optional<int> inhibit_map = {};
};

struct Scenario {
  const char* label;
  std::vector<CertPlan> certs;  // anchor side first; the last is the end certificate
  // The user's initial policy set, handed alike to the model and to the verifier.
  std::vector<std::string> initial;
  unsigned long flags;  // besides X509_V_FLAG_POLICY_CHECK
};

void free_x509(X509* x) { X509_free(x); }

// Encodes value by its ASN.1 item. der starts as null, so the encoder allocates the buffer, which
// is copied and released here. A length of zero or less gives empty Bytes, which Pki::amend()
// refuses, so a failed encoding stops the chain from being built.
Bytes item_der(const void* value, const ASN1_ITEM* it) {
  unsigned char* der = nullptr;
  const int len = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(value), &der, it);
  Bytes out;
  if (len > 0) out.assign(der, der + len);
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

// Keeps the order and any duplicates of the pairs, so one issuer policy may map to several subject
// policies, as map_p1_p2_p3 needs.
Bytes mappings_der(const std::vector<std::pair<std::string, std::string>>& maps) {
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  for (const auto& [idp, sdp] : maps) {
    POLICY_MAPPING* m = POLICY_MAPPING_new();
    m->issuerDomainPolicy = OBJ_txt2obj(idp.c_str(), 1);
    m->subjectDomainPolicy = OBJ_txt2obj(sdp.c_str(), 1);
    TESSREL_sk_push(sk, m);
  }
  Bytes der = item_der(sk, POLICY_MAPPINGS_it());
  // The stack owns its mappings here, so both go together, and only after the encoding has been
  // copied out.
  TESSREL_sk_pop_free(sk, [](void* m) { POLICY_MAPPING_free(static_cast<POLICY_MAPPING*>(m)); });
  return der;
}

// The tests ask whether a count is present, not whether it is nonzero: require = 0 is encoded as
// requireExplicitPolicy 0, while an unset count leaves its field null and out of the extension.
Bytes constraints_der(std::optional<int> require, std::optional<int> inhibit_map) {
  POLICY_CONSTRAINTS* pc = POLICY_CONSTRAINTS_new();
  if (require) ASN1_INTEGER_set(pc->requireExplicitPolicy = ASN1_INTEGER_new(), *require);
  if (inhibit_map) ASN1_INTEGER_set(pc->inhibitPolicyMapping = ASN1_INTEGER_new(), *inhibit_map);
  Bytes der = item_der(pc, POLICY_CONSTRAINTS_it());
  POLICY_CONSTRAINTS_free(pc);
  return der;
}

// Builds policies without qualifiers. It serves chains with too many policies to keep in a
// template.
Bytes policies_der(const std::vector<std::string>& oids) {
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  for (const std::string& oid : oids) {
    POLICYINFO* pi = POLICYINFO_new();
    // POLICYINFO_new() has already filled policyid, so that object is released before its pointer
    // is overwritten.
    ASN1_OBJECT_free(pi->policyid);
    pi->policyid = OBJ_txt2obj(oid.c_str(), 1);
    TESSREL_sk_push(sk, pi);
  }
  Bytes der = item_der(sk, CERTIFICATEPOLICIES_it());
  TESSREL_sk_pop_free(sk, [](void* p) { POLICYINFO_free(static_cast<POLICYINFO*>(p)); });
  return der;
}

// Appends without looking for an extension of the same nid. A caller that adds certificate
// policies must therefore start from a template without them, such as ca_none, or the certificate
// ends up with two.
bool add_ext(X509* x, int nid, bool critical, const Bytes& der) {
  X509_EXTENSION* ext = X509_EXTENSION_new();
  ext->object = OBJ_nid2obj(nid);
  // DER encodes a true BOOLEAN as 0xff, hence not 1.
  ext->critical = critical ? 0xff : 0;
  if (!ASN1_OCTET_STRING_set(&ext->value, der.data(), static_cast<int>(der.size()))) {
    X509_EXTENSION_free(ext);
    return false;
  }
  // A certificate without extensions has no stack yet. After a successful push the certificate
  // owns ext.
  if (x->cert_info.extensions == nullptr) x->cert_info.extensions = TESSREL_sk_new_null();
  return TESSREL_sk_push(x->cert_info.extensions, ext) > 0;
}

// Certificates and keys made by certtool in a private directory.
class Pki {
 public:
  // An empty path means certtool was not found; tests check ok() first and skip.
  Pki() : tool_(find_tool("certtool")) {}
  bool ok() const { return !tool_.empty(); }

  // A new key and a certificate from tmpl with the common name cn, issued by issuer (self-signed
  // without one); the certificate, or null.
  X509* make(const std::string& tmpl, const std::string& cn, const std::string& issuer = {}) {
    // The number makes each base name unique (c0, c1, ...), so the key, template and certificate
    // of one call never overwrite those of another in the shared directory.
    const std::string name = "c" + std::to_string(count_++);
    std::ifstream in(source_dir() + "templates/" + tmpl + ".tmpl");
    // Copies the template line by line and swaps only a line that starts with "cn = ". The name is
    // put between quotes without escaping, so it must not contain a quote itself.
    std::stringstream text;
    std::string line;
    while (std::getline(in, line))
      text << (line.rfind("cn = ", 0) == 0 ? "cn = \"" + cn + "\"" : line) << "\n";
    const std::string t = dir_.write(name + ".tmpl", text.str());
    if (!run({"--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1", "--outfile",
              file(name, "key")}))
      return nullptr;
    // Arguments common to both modes; the mode and, where there is one, the issuer's files are put
    // in front below.
    std::vector<std::string> args = {"--load-privkey", file(name, "key"), "--template", t,
                                     "--outfile",      file(name, "pem")};
    if (issuer.empty()) {
      args.insert(args.begin(), "--generate-self-signed");
    } else {
      // The issuer is read from disk, where it is still as certtool wrote it, because amend()
      // changes only the certificate in memory. That suffices for issuing: amend() leaves the
      // subject name and key alone.
      args.insert(args.begin(), {"--generate-certificate", "--load-ca-certificate",
                                 file(issuer, "pem"), "--load-ca-privkey", file(issuer, "key")});
    }
    if (!run(args)) return nullptr;
    // Set only once certtool has succeeded, so after a failed run last() still names the previous
    // certificate.
    last_ = name;
    return load_cert(name);
  }
  // Base name of the newest certificate, to pass as issuer to make() or amend(). The next
  // successful make() overwrites it, so callers keep a copy.
  const std::string& last() const { return last_; }

  // Gives null if the file cannot be opened or parsed; otherwise the caller owns the certificate.
  X509* load_cert(const std::string& name) const {
    BIO* b = BIO_new_file(file(name, "pem").c_str(), "r");
    X509* x = b != nullptr ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return x;
  }
  EVP_PKEY* load_key(const std::string& name) const {
    BIO* b = BIO_new_file(file(name, "key").c_str(), "r");
    EVP_PKEY* k = b != nullptr ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return k;
  }

  // Adds the extensions to x and signs it again with the key of issuer.
  bool amend(X509* x, const std::string& issuer, const std::vector<std::pair<int, Bytes>>& exts) {
    // An empty encoding means that item_der() failed, so stop before signing. The extensions are
    // added as non-critical.
    for (const auto& [nid, der] : exts)
      if (der.empty() || !add_ext(x, nid, false, der)) return false;
    // add_ext() edits the extension stack directly, so the certificate is marked as changed before
    // X509_sign() encodes and signs it.
    tsrl_x509_mark_modified(x);
    // The key must be that of the certificate's issuer, not its own, since this signature replaces
    // the one certtool made and has to verify against the certificate above.
    EVP_PKEY* key = load_key(issuer);
    const bool signed_ok = key != nullptr && X509_sign(x, key, EVP_sha256()) > 0;
    EVP_PKEY_free(key);
    return signed_ok;
  }

 private:
  std::string file(const std::string& name, const char* ext) const {
    return dir_.path() + "/" + name + "." + ext;
  }
  // Reports certtool's output as a test failure and also returns false, so a null from make()
  // after a failed run already has its reason in the log.
  bool run(std::vector<std::string> args) {
    args.insert(args.begin(), tool_);
    const ToolResult r = run_tool(args);
    if (r.status != 0) ADD_FAILURE() << "certtool failed: " << r.out;
    return r.status == 0;
  }
  std::string tool_;
  // Holds the files of every certificate made, which must outlast later make() and amend() calls
  // that name an earlier one as issuer.
  TempDir dir_;
  int count_ = 0;
  std::string last_;
};

// A chain, end certificate first, each certificate owned.
struct Chain {
  std::vector<X509*> certs;  // [0] end certificate ... [n] anchor
  // Frees every certificate, so a Chain is passed by pointer or reference and never copied, and
  // stacks built from certs must only borrow.
  ~Chain() { std::for_each(certs.begin(), certs.end(), free_x509); }
};

// Issues from the root downwards and inserts each certificate at the front, which leaves the end
// certificate at [0]. On failure the certificates made so far stay in chain and are freed with it.
bool build(Pki& pki, const Scenario& s, Chain* chain) {
  X509* root = pki.make("root", "Policy Root");
  if (root == nullptr) return false;
  chain->certs.insert(chain->certs.begin(), root);
  std::string issuer = pki.last();
  for (size_t i = 0; i < s.certs.size(); ++i) {
    const CertPlan& plan = s.certs[i];
    // The position makes names differ even where a template repeats, as in "ca_any at 1" and
    // "ca_any at 2". RFC 5280 does not lower its skip counts for self-issued certificates, so
    // equal names for subject and issuer would change the outcome.
    X509* x = pki.make(plan.tmpl, plan.tmpl + " at " + std::to_string(i + 1), issuer);
    if (x == nullptr) return false;
    chain->certs.insert(chain->certs.begin(), x);
    std::vector<std::pair<int, Bytes>> exts;
    if (!plan.mappings.empty()) exts.emplace_back(NID_policyMappings, mappings_der(plan.mappings));
    if (plan.require || plan.inhibit_map)
      exts.emplace_back(NID_policyConstraints, constraints_der(plan.require, plan.inhibit_map));
    // issuer still names the parent of x here; it moves on to x only afterwards. Without additions
    // certtool's own signature is kept.
    if (!exts.empty() && !pki.amend(x, issuer, exts)) return false;
    issuer = pki.last();
  }
  return true;
}

// No escaping: the strings are OIDs, made of digits and dots.
std::string json_list(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ",\"" : "\"") + v[i] + "\"";
  return out + "]";
}

// Describes the certificates below the anchor, anchor side first as in the scenario. The root is
// left out. {"ca_p1", {}, 0} becomes policies [P1], mappings [], require 0, inhibit_map null and
// inhibit_any null.
std::string model_input(const Scenario& s) {
  std::string certs;
  for (const CertPlan& plan : s.certs) {
    const TemplatePolicies& tp = template_policies().at(plan.tmpl);
    std::string maps;
    for (const auto& [a, b] : plan.mappings)
      maps += std::string(maps.empty() ? "" : ",") + "[\"" + a + "\",\"" + b + "\"]";
    // Keeps an absent count (null) apart from a count of 0.
    auto opt = [](std::optional<int> v) { return v ? std::to_string(*v) : std::string("null"); };
    certs += std::string(certs.empty() ? "" : ",") +
             "{\"policies\":" + (tp.policies ? json_list(*tp.policies) : "null") +
             ",\"mappings\":[" + maps + "],\"require\":" + opt(plan.require) +
             ",\"inhibit_map\":" + opt(plan.inhibit_map) +
             ",\"inhibit_any\":" + opt(tp.inhibit_any) + "}";
  }
  auto flag = [&](unsigned long f) { return (s.flags & f) != 0 ? "true" : "false"; };
  return "{\"certs\":[" + certs + "],\"initial\":" + json_list(s.initial) +
         ",\"explicit\":" + flag(X509_V_FLAG_EXPLICIT_POLICY) +
         ",\"inhibit_any\":" + flag(X509_V_FLAG_INHIBIT_ANY) +
         ",\"inhibit_map\":" + flag(X509_V_FLAG_INHIBIT_MAP) + "}";
}

// What the model decided. The defaults describe a rejected chain, and a field missing from the
// output also reads as false.
struct Outcome {
  bool valid = false;
  bool invalid_extension = false;
  bool explicit_policy = false;
  std::vector<std::string> user;
};

// Reads one value from flat JSON that has a space after each colon. The 4 covers two quotes, colon
// and space: in {"valid": true} the key is found at 1 and the value starts at 1 + 5 + 4 = 10. The
// opening quote keeps "valid" from matching inside "invalid_extension". An array runs to its first
// ], so it cannot be nested.
std::string field(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return {};
  const size_t start = at + key.size() + 4;
  const size_t end =
      json[start] == '[' ? json.find(']', start) + 1 : json.find_first_of(",}", start);
  return json.substr(start, end - start);
}

Outcome model(const Scenario& s) {
  const ToolResult r =
      run_tool({find_tool("python3"), source_dir() + "rfc5280_policy.py"}, model_input(s));
  EXPECT_EQ(r.status, 0) << r.out;
  Outcome o;
  o.valid = field(r.out, "valid") == "true";
  o.invalid_extension = field(r.out, "invalid_extension") == "true";
  o.explicit_policy = field(r.out, "explicit") == "true";
  const std::string list = field(r.out, "user");
  // Takes each quoted string in turn. In ["a","b"] p is 1 and q is 3, then the search resumes at 4
  // and finds the next quote at 5. An empty list never enters the loop.
  for (size_t p = list.find('"'); p != std::string::npos; p = list.find('"', p)) {
    const size_t q = list.find('"', p + 1);
    o.user.push_back(list.substr(p + 1, q - p - 1));
    p = q + 1;
  }
  return o;
}

// The last argument 1 asks for the dotted form even for OIDs with a known name, to match kP1 and
// the model's output.
std::string oid_text(const ASN1_OBJECT* obj) {
  char buf[128];
  OBJ_obj2txt(buf, sizeof(buf), obj, 1);
  return buf;
}

// ret is kept as returned, since 0 (chain rejected) and -1 (processing failed) are told apart by
// some tests.
struct Verified {
  int ret;
  int error;
  int explicit_policy;
  std::vector<std::string> user;
};

// Runs the full verifier, with the last certificate as the only trusted one, and copies out
// everything the tests compare before the context is freed.
Verified verify(const Chain& chain, const std::vector<std::string>& initial, unsigned long flags) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, chain.certs.back());
  TESSREL_STACK* untrusted = TESSREL_sk_new_null();
  // Only the intermediates: index 0 is the certificate being verified and the last is already in
  // the store. A chain of two pushes nothing.
  for (size_t i = 1; i + 1 < chain.certs.size(); ++i) TESSREL_sk_push(untrusted, chain.certs[i]);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  EXPECT_EQ(X509_STORE_CTX_init(ctx, store, chain.certs.front(), untrusted), 1);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  for (const std::string& oid : initial)
    X509_VERIFY_PARAM_add0_policy(param, OBJ_txt2obj(oid.c_str(), 1));
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_POLICY_CHECK | flags);
  // Braced initialisers are evaluated left to right, so verification runs before the error and the
  // explicit-policy flag are read. Keep ret first.
  Verified v{X509_verify_cert(ctx),
             X509_STORE_CTX_get_error(ctx),
             X509_STORE_CTX_get_explicit_policy(ctx),
             {}};
  // These nodes belong to the tree inside ctx, so their OIDs are turned into text before ctx goes.
  const TESSREL_STACK* users =
      X509_policy_tree_get0_user_policies(X509_STORE_CTX_get0_policy_tree(ctx));
  for (int i = 0; i < TESSREL_sk_num(users); ++i)
    v.user.push_back(oid_text(X509_policy_node_get0_policy(
        static_cast<const X509_POLICY_NODE*>(TESSREL_sk_value(users, i)))));
  // The test compares lists element by element, so the model must print its user policies in this
  // same string order.
  std::sort(v.user.begin(), v.user.end());
  X509_STORE_CTX_free(ctx);
  TESSREL_sk_free(untrusted);
  X509_STORE_free(store);
  // Rejected chains may leave entries in the error queue; the next scenario starts with an empty
  // one.
  ERR_clear_error();
  return v;
}

class PolicyChainTest : public OpenerTest {
 protected:
  // Made on first use and shared by all tests of the fixture, so certtool is looked up once and
  // the file numbering runs on from test to test.
  static Pki& pki() {
    static Pki made;
    return made;
  }
};

// No expected result is written here; it comes from the model. Neighbouring rows often differ by
// one step. With require 2, the count is 1 after the second CA and 0 at the end, so a leaf without
// policies fails; with require 3 it ends at 1 and the chain passes. Likewise inhibitAnyPolicy 1
// still lets the second CA's anyPolicy count, but not that of a third CA.
const Scenario kScenarios[] = {
    {"any_down_to_p1", {{"ca_any"}, {"ca_any"}, {"leaf_p1"}}, {kAny}, 0},
    {"any_down_to_p1_user_p1_p2", {{"ca_any"}, {"leaf_p1"}}, {kP1, kP2}, 0},
    {"leaf_any_user_p1_p2", {{"ca_any"}, {"leaf_any"}}, {kP1, kP2}, 0},
    {"p1_under_p2_ca", {{"ca_p2"}, {"leaf_p1"}}, {kAny}, 0},
    {"p1_under_p2_ca_explicit", {{"ca_p2"}, {"leaf_p1"}}, {kAny}, X509_V_FLAG_EXPLICIT_POLICY},
    {"no_policies_explicit", {{"ca_none"}, {"leaf_p1"}}, {kAny}, X509_V_FLAG_EXPLICIT_POLICY},
    {"no_policies", {{"ca_none"}, {"leaf_p1"}}, {kAny}, 0},
    {"user_set_misses", {{"ca_p1p2"}, {"leaf_p1p2"}}, {kP3}, X509_V_FLAG_EXPLICIT_POLICY},
    {"user_set_hits", {{"ca_p1p2"}, {"leaf_p1p2"}}, {kP2, kP3}, X509_V_FLAG_EXPLICIT_POLICY},
    {"any_leaf_user_p3_explicit", {{"ca_any"}, {"leaf_any"}}, {kP3}, X509_V_FLAG_EXPLICIT_POLICY},
    // anyPolicy is not expanded when inhibited, from the flag or from inhibitAnyPolicy.
    {"inhibit_any_flag",
     {{"ca_any"}, {"leaf_p1"}},
     {kAny},
     X509_V_FLAG_EXPLICIT_POLICY | X509_V_FLAG_INHIBIT_ANY},
    {"inhibit_any_ext_0",
     {{"ca_any_ia0"}, {"ca_any"}, {"leaf_p1"}},
     {kAny},
     X509_V_FLAG_EXPLICIT_POLICY},
    {"inhibit_any_ext_1",
     {{"ca_any_ia1"}, {"ca_any"}, {"leaf_p1"}},
     {kAny},
     X509_V_FLAG_EXPLICIT_POLICY},
    {"inhibit_any_ext_1_longer",
     {{"ca_any_ia1"}, {"ca_any"}, {"ca_any"}, {"leaf_p1"}},
     {kAny},
     X509_V_FLAG_EXPLICIT_POLICY},
    // Mapping P1 to P2: the end certificate's P2 is reached through P1.
    {"map_p1_p2",
     {{"ca_p1"}, {"ca_p1", {{kP1, kP2}}}, {"leaf_p2"}},
     {kP1},
     X509_V_FLAG_EXPLICIT_POLICY},
    {"map_p1_p2_user_p2",
     {{"ca_p1"}, {"ca_p1", {{kP1, kP2}}}, {"leaf_p2"}},
     {kP2},
     X509_V_FLAG_EXPLICIT_POLICY},
    {"map_p1_p2_leaf_p1",
     {{"ca_p1"}, {"ca_p1", {{kP1, kP2}}}, {"leaf_p1"}},
     {kAny},
     X509_V_FLAG_EXPLICIT_POLICY},
    {"map_p1_p2_p3",
     {{"ca_p1"}, {"ca_p1", {{kP1, kP2}, {kP1, kP3}}}, {"leaf_p1p2"}},
     {kAny},
     X509_V_FLAG_EXPLICIT_POLICY},
    // Mapping inhibited by the flag, or by inhibitPolicyMapping above.
    {"map_inhibited_flag",
     {{"ca_p1"}, {"ca_p1", {{kP1, kP2}}}, {"leaf_p2"}},
     {kAny},
     X509_V_FLAG_EXPLICIT_POLICY | X509_V_FLAG_INHIBIT_MAP},
    {"map_inhibited_ext_0",
     {{"ca_p1", {}, {}, 0}, {"ca_p1", {{kP1, kP2}}}, {"leaf_p2"}},
     {kAny},
     X509_V_FLAG_EXPLICIT_POLICY},
    {"map_inhibited_ext_1",
     {{"ca_p1", {}, {}, 1}, {"ca_p1", {{kP1, kP2}}}, {"leaf_p2"}},
     {kAny},
     X509_V_FLAG_EXPLICIT_POLICY},
    // A mapping from a policy the CA does not list, under anyPolicy.
    {"map_from_any",
     {{"ca_any"}, {"ca_any", {{kP1, kP2}}}, {"leaf_p2"}},
     {kAny},
     X509_V_FLAG_EXPLICIT_POLICY},
    {"map_from_any_then_any",
     {{"ca_any"}, {"ca_any", {{kP1, kP2}}}, {"ca_any"}, {"leaf_p2"}},
     {kP1, kP2},
     X509_V_FLAG_EXPLICIT_POLICY},
    {"map_from_any_inhibited_any",
     {{"ca_any_ia0"}, {"ca_any", {{kP1, kP2}}}, {"leaf_p2"}},
     {kAny},
     X509_V_FLAG_EXPLICIT_POLICY},
    {"map_ignored_without_any", {{"ca_p3"}, {"ca_p3", {{kP1, kP2}}}, {"leaf_p3"}}, {kAny}, 0},
    // requireExplicitPolicy in a certificate instead of the flag.
    {"require_0_no_policy", {{"ca_p1", {}, 0}, {"ca_p1"}, {"leaf_none"}}, {kAny}, 0},
    {"require_0_policy", {{"ca_p1", {}, 0}, {"ca_p1"}, {"leaf_p1"}}, {kAny}, 0},
    {"require_1_no_policy_below", {{"ca_p1", {}, 1}, {"ca_none"}, {"leaf_p1"}}, {kAny}, 0},
    {"require_2_no_policy_at_leaf", {{"ca_p1", {}, 2}, {"ca_p1"}, {"leaf_none"}}, {kAny}, 0},
    {"require_3_out_of_reach", {{"ca_p1", {}, 3}, {"ca_p1"}, {"leaf_none"}}, {kAny}, 0},
    {"require_at_leaf_0", {{"ca_none"}, {"leaf_p1", {}, 0}}, {kAny}, 0},
    {"require_p2_leaf_p1", {{"ca_p1", {}, 0}, {"ca_p1p2"}, {"leaf_p2"}}, {kP2}, 0},
};

TEST_F(PolicyChainTest, ChainsAgreeWithTheModel) {
  if (!pki().ok()) GTEST_SKIP() << "certtool is not installed";
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.label);
    Chain chain;
    ASSERT_TRUE(build(pki(), s, &chain));
    const Outcome want = model(s);
    const Verified got = verify(chain, s.initial, s.flags);
    // Anything but 1 counts as rejected, so the error code is checked separately below.
    EXPECT_EQ(got.ret == 1, want.valid) << "error " << got.error;
    if (!want.valid) {
      EXPECT_EQ(got.error, want.invalid_extension ? X509_V_ERR_INVALID_POLICY_EXTENSION
                                                  : X509_V_ERR_NO_EXPLICIT_POLICY);
    }
    // Compared for rejected chains too, unlike the user policies, which are compared only when the
    // chain is valid.
    EXPECT_EQ(got.explicit_policy == 1, want.explicit_policy);
    if (want.valid) {
      EXPECT_EQ(got.user, want.user);
    }
  }
}

TEST_F(PolicyChainTest, MappingToAnyPolicyIsAnInvalidExtension) {
  if (!pki().ok()) GTEST_SKIP() << "certtool is not installed";
  // RFC 5280 forbids anyPolicy on either side of a mapping, so both directions are tried. No flag
  // demands an explicit policy, so the rejection has to come from the mapping.
  for (const auto& map : {std::pair<std::string, std::string>{kP1, kAny}, {kAny, kP1}}) {
    const Scenario s = {"map_any", {{"ca_p1", {map}}, {"leaf_p1"}}, {kAny}, 0};
    Chain chain;
    ASSERT_TRUE(build(pki(), s, &chain));
    const Outcome want = model(s);
    EXPECT_TRUE(want.invalid_extension);
    const Verified got = verify(chain, s.initial, s.flags);
    EXPECT_EQ(got.ret, 0);
    EXPECT_EQ(got.error, X509_V_ERR_INVALID_POLICY_EXTENSION);
  }
}

TEST_F(PolicyChainTest, TreeLevelsAndQualifiersFromCerttool) {
  if (!pki().ok()) GTEST_SKIP() << "certtool is not installed";
  const Scenario s = {"levels", {{"ca_any"}, {"ca_p1"}, {"leaf_p1"}}, {kAny}, 0};
  Chain chain;
  ASSERT_TRUE(build(pki(), s, &chain));
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  for (X509* x : chain.certs) TESSREL_sk_push(certs, x);
  X509_POLICY_TREE* tree = nullptr;
  // Starts at a value the check does not report, so the 0 expected below shows that it was
  // written.
  int explicit_policy = -1;
  // Calls the tree code directly, end certificate first, with no initial policies and no flags.
  ASSERT_EQ(X509_policy_check(&tree, &explicit_policy, certs, nullptr, 0), X509_PCY_TREE_VALID);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(explicit_policy, 0);
  // One level for the anchor and one for each of the three certificates, so valid indexes are 0 to
  // 3.
  ASSERT_EQ(X509_policy_tree_level_count(tree), 4);
  EXPECT_EQ(X509_policy_tree_get0_level(tree, 4), nullptr);
  EXPECT_EQ(X509_policy_tree_get0_level(tree, -1), nullptr);
  // Level 1 is the anyPolicy CA: its anyPolicy node first, carrying certtool's user notice.
  X509_POLICY_LEVEL* l1 = X509_policy_tree_get0_level(tree, 1);
  ASSERT_EQ(X509_policy_level_node_count(l1), 1);
  X509_POLICY_NODE* any = X509_policy_level_get0_node(l1, 0);
  EXPECT_EQ(OBJ_obj2nid(X509_policy_node_get0_policy(any)), NID_anyPolicy);
  EXPECT_EQ(X509_policy_level_get0_node(l1, 1), nullptr);
  const TESSREL_STACK* quals = X509_policy_node_get0_qualifiers(any);
  ASSERT_EQ(TESSREL_sk_num(quals), 1);
  const auto* q = static_cast<const POLICYQUALINFO*>(TESSREL_sk_value(quals, 0));
  // pqualid tells which member of the union d is in use; d.usernotice has meaning only for this
  // qualifier type.
  EXPECT_EQ(OBJ_obj2nid(q->pqualid), NID_id_qt_unotice);
  ASSERT_NE(q->d.usernotice->exptext, nullptr);
  // Built from pointer and length, as an ASN.1 string need not end in a zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q->d.usernotice->exptext->data),
                        q->d.usernotice->exptext->length),
            "Any policy notice");
  // Level 2 holds P1 under that anyPolicy node, with the CPS pointer certtool wrote.
  X509_POLICY_LEVEL* l2 = X509_policy_tree_get0_level(tree, 2);
  ASSERT_EQ(X509_policy_level_node_count(l2), 1);
  X509_POLICY_NODE* p1 = X509_policy_level_get0_node(l2, 0);
  EXPECT_EQ(oid_text(X509_policy_node_get0_policy(p1)), kP1);
  // Compares pointers: the parent must be the very node seen on level 1, not merely one with the
  // same OID.
  EXPECT_EQ(X509_policy_node_get0_parent(p1), any);
  BIO* mem = BIO_new(BIO_s_mem());
  // Indent 2 puts the policy line two spaces in and its details four.
  X509_POLICY_NODE_print(mem, p1, 2);
  char text[256] = {};
  const int n = BIO_read(mem, text, sizeof(text));
  EXPECT_EQ(std::string(text, n > 0 ? n : 0),
            std::string("  Policy: ") + kP1 +
                "\n    Non Critical\n    CPS: http://cps.example.test/p1\n");
  BIO_free(mem);
  // The authority set is P1 (its parent is anyPolicy), and no user set was asked for.
  const TESSREL_STACK* auth = X509_policy_tree_get0_policies(tree);
  ASSERT_EQ(TESSREL_sk_num(auth), 1);
  EXPECT_EQ(TESSREL_sk_value(auth, 0), p1);
  EXPECT_EQ(X509_policy_tree_get0_user_policies(tree), nullptr);
  // any, p1 and the qualifiers belong to the tree, so nothing may read them after this. The
  // certificates stay with chain.
  X509_policy_tree_free(tree);
  TESSREL_sk_free(certs);
}

TEST_F(PolicyChainTest, CertificatePoliciesDecodeAndReencodeAsCerttoolWroteThem) {
  if (!pki().ok()) GTEST_SKIP() << "certtool is not installed";
  for (const char* tmpl : {"ca_any", "ca_p1", "ca_p1p2", "ca_any_ia1"}) {
    SCOPED_TRACE(tmpl);
    X509* root = pki().make("root", "Policy Root");
    const std::string issuer = pki().last();
    X509* x = pki().make(tmpl, "subject", issuer);
    ASSERT_NE(x, nullptr);
    for (int i = 0; i < TESSREL_sk_num(x->cert_info.extensions); ++i) {
      const auto* ext =
          static_cast<const X509_EXTENSION*>(TESSREL_sk_value(x->cert_info.extensions, i));
      const int nid = OBJ_obj2nid(ext->object);
      // Picks the decoder for the two extensions certtool can write here; all others are skipped.
      const ASN1_ITEM* it = nid == NID_certificatePolicies ? CERTIFICATEPOLICIES_it()
                            : nid == NID_inhibitAnyPolicy  ? ASN1_INTEGER_it()
                                                           : nullptr;
      if (it == nullptr) continue;
      // Decoding advances the pointer it is given, so a copy is used and ext->value.data still
      // marks the start for the comparison.
      const unsigned char* p = ext->value.data;
      ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, ext->value.length, it);
      ASSERT_NE(v, nullptr);
      // Byte equality shows that decoding lost nothing, qualifiers included, and that the encoder
      // chooses the same DER.
      EXPECT_EQ(item_der(v, it), Bytes(ext->value.data, ext->value.data + ext->value.length));
      ASN1_item_free(v, it);
    }
    X509_free(x);
    X509_free(root);
  }
}

// A chain whose mappings would multiply the tree past its limit: a CA lists 40 policies and maps
// each to the same 40, and the CA below lists those 40, each then matching all 40 above.
TEST_F(PolicyChainTest, NodeLimitEndsACraftedChain) {
  if (!pki().ok()) GTEST_SKIP() << "certtool is not installed";
  std::vector<std::string> a;
  std::vector<std::string> b;
  // Two disjoint sets, so a policy from b can match the level above only through the mappings.
  for (int i = 0; i < 40; ++i) {
    a.push_back("1.3.6.1.4.1.55555.2." + std::to_string(i));
    b.push_back("1.3.6.1.4.1.55555.3." + std::to_string(i));
  }
  // 40 × 40 = 1600 pairs. With each b policy then matching all 40 nodes above, the last level
  // would need 1600 nodes.
  std::vector<std::pair<std::string, std::string>> maps;
  for (const std::string& x : a)
    for (const std::string& y : b) maps.emplace_back(x, y);
  Chain chain;
  X509* root = pki().make("root", "Policy Root");
  ASSERT_NE(root, nullptr);
  chain.certs.push_back(root);
  std::string issuer = pki().last();
  // From the anchor side: anyPolicy, so that the 40 policies of a have a parent; then a with the
  // mappings; then b in the end certificate.
  const std::vector<std::vector<std::pair<int, Bytes>>> amendments = {
      {{NID_certificatePolicies, policies_der({kAny})}},
      {{NID_certificatePolicies, policies_der(a)}, {NID_policyMappings, mappings_der(maps)}},
      {{NID_certificatePolicies, policies_der(b)}},
  };
  for (size_t i = 0; i < amendments.size(); ++i) {
    // Templates without policies, because amend() adds the certificate policies itself.
    X509* x = pki().make(i + 1 < amendments.size() ? "ca_none" : "leaf_none",
                         "crafted " + std::to_string(i), issuer);
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(pki().amend(x, issuer, amendments[i]));
    chain.certs.insert(chain.certs.begin(), x);
    issuer = pki().last();
  }
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  for (X509* x : chain.certs) TESSREL_sk_push(certs, x);
  X509_POLICY_TREE* tree = nullptr;
  int explicit_policy = 0;
  // The limit gives an internal error rather than an invalid tree, and hands back no tree, so
  // there is none to free.
  EXPECT_EQ(X509_policy_check(&tree, &explicit_policy, certs, nullptr, 0), X509_PCY_TREE_INTERNAL);
  EXPECT_EQ(tree, nullptr);
  TESSREL_sk_free(certs);
  // The same chain through the verifier: even with no explicit policy required, reaching the limit
  // ends in -1, not in an accepted chain or an ordinary policy rejection.
  const Verified v = verify(chain, {kAny}, 0);
  EXPECT_EQ(v.ret, -1);
  EXPECT_EQ(v.error, X509_V_ERR_OUT_OF_MEM);
}

}  // namespace
}  // namespace tsrl::test
