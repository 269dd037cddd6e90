// The group and signature-scheme tables against independent ones: botan's TLS tables (code
// point, digest and padding of each scheme; code point and name of each group) in process,
// and the group names gnutls-cli lists.
#include <botan/tls_algos.h>
#include <botan/tls_callbacks.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>

#include "ssl/ssl_groups.h"
#include "ssl/ssl_sigalgs.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

class CodePoints : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    SSL_CTX_free(ctx_);
    OpenerTest::TearDown();
  }
  SSL_CTX* ctx_ = nullptr;
};

// botan's callbacks name the groups; the connection operations are never called here.
struct GroupNames : Botan::TLS::Callbacks {
  void tls_emit_data(const uint8_t[], size_t) override {}
  void tls_record_received(uint64_t, const uint8_t[], size_t) override {}
  void tls_alert(Botan::TLS::Alert) override {}
  bool tls_session_established(const Botan::TLS::Session&) override { return false; }
};

std::string lower_alnum(std::string s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST_F(CodePoints, SignatureSchemesAgreeWithBotan) {
  int checked = 0;
  for (Botan::TLS::Signature_Scheme scheme : Botan::TLS::all_signature_schemes()) {
    const auto code = static_cast<uint16_t>(scheme);
    const std::string name = Botan::TLS::sig_scheme_to_string(scheme);
    const TLS_SIGALG_ENTRY* lu = tls1_lookup_sigalg(ctx_, code);
    ASSERT_NE(lu, nullptr) << name;
    ++checked;
    // "SHA-256" is our object "SHA256".
    std::string hash = Botan::TLS::hash_function_of_scheme(scheme);
    hash.erase(std::remove(hash.begin(), hash.end(), '-'), hash.end());
    EXPECT_STREQ(OBJ_nid2sn(lu->hash), hash.c_str()) << name;
    const std::string padding = Botan::TLS::padding_string_for_scheme(scheme);
    int sig = NID_undef;
    if (padding.rfind("PSSR", 0) == 0) sig = NID_RSASSA_PSS;
    if (padding.rfind("EMSA_PKCS1", 0) == 0) sig = NID_rsaEncryption;
    if (name.rfind("ECDSA", 0) == 0) sig = NID_id_ecPublicKey;
    if (name.rfind("DSA", 0) == 0) sig = NID_DSA;
    EXPECT_EQ(lu->sig, sig) << name;
    // botan's PSS schemes are the ones for RSA keys (rsae).
    if (sig == NID_RSASSA_PSS) {
      EXPECT_NE(std::string(lu->name).find("rsae"), std::string::npos) << name;
    }
  }
  EXPECT_GE(checked, 15);
}

TEST_F(CodePoints, GroupsAgreeWithBotan) {
  GroupNames names;
  int checked = 0;
  for (unsigned id = 1; id < 0x200; ++id) {
    std::string name = names.tls_decode_group_param(static_cast<Botan::TLS::Group_Params>(id));
    if (name.empty()) continue;
    ++checked;
    const TLS_GROUP_ENTRY* g = tls1_group_by_id(ctx_, static_cast<uint16_t>(id));
    ASSERT_NE(g, nullptr) << name;
    EXPECT_NE(tls1_group_id_to_nid(static_cast<uint16_t>(id), 0), 0) << name;
    // botan writes "brainpool256r1" and "ffdhe/ietf/2048".
    std::string ours = lower_alnum(g->tlsname);
    if (ours.rfind("brainpoolp", 0) == 0) ours.erase(9, 1);
    EXPECT_EQ(ours, lower_alnum(std::regex_replace(name, std::regex("/ietf/"), ""))) << name;
  }
  EXPECT_GE(checked, 12);
}

TEST_F(CodePoints, GroupNamesAgreeWithGnutls) {
  const std::string tool = find_tool("gnutls-cli");
  ASSERT_FALSE(tool.empty()) << "gnutls-cli (gnutls-bin) is required";
  const ToolResult r = run_tool({tool, "--list"});
  ASSERT_EQ(r.status, 0);
  const std::regex group(R"(GROUP-([A-Z0-9]+))");
  const std::regex gost(R"(GC(256|512)([A-D]))");
  int named = 0;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), group);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    std::smatch m;
    if (std::regex_match(name, m, gost)) {
      // The GOST groups have no provider here: their object in the fixed table must carry the
      // same size and parameter set.
      const std::string want = "2012-" + m[1].str() + "-paramSet" + m[2].str();
      bool found = false;
      for (unsigned id = 0x22; id <= 0x28; ++id)
        found |= std::string(OBJ_nid2sn(tls1_group_id_to_nid(static_cast<uint16_t>(id), 0)))
                     .find(want) != std::string::npos;
      EXPECT_TRUE(found) << name;
      continue;
    }
    ++named;
    bool found = false;
    for (size_t i = 0; i < ctx_->group_list_len; ++i)
      found |= lower_alnum(ctx_->group_list[i].tlsname) == lower_alnum(name);
    EXPECT_TRUE(found) << name;
  }
  EXPECT_GE(named, 10);
}

}  // namespace
}  // namespace tsrl::test
