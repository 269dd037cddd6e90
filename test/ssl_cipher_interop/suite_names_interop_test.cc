// The suite table against two independent suite tables: botan's (code point and IANA name) and
// gnutls-cli's list (code point and gnutls's own spelling of the IANA name).
#include <botan/tls_ciphersuite.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "ssl/ssl_cipher.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"

namespace tsrl::test {
namespace {

// Our standard names with a code point, every table.
std::map<uint16_t, const SSL_CIPHER*> our_suites() {
  std::map<uint16_t, const SSL_CIPHER*> out;
  for (auto table : {ssl3_cipher_table(), tls13_cipher_table(), ssl3_scsv_table()})
    for (const SSL_CIPHER& c : table) out[static_cast<uint16_t>(c.id)] = &c;
  return out;
}

TEST(SuiteNamesBotan, CodePointsAndNamesAgree) {
  const auto ours = our_suites();
  int same_code = 0, same_name = 0;
  for (const Botan::TLS::Ciphersuite& b : Botan::TLS::Ciphersuite::all_known_ciphersuites()) {
    const std::string name = "TLS_" + b.to_string();
    auto it = ours.find(b.ciphersuite_code());
    if (it != ours.end()) {
      ++same_code;
      ASSERT_NE(it->second->stdname, nullptr) << name;
      EXPECT_EQ(name, it->second->stdname) << std::hex << b.ciphersuite_code();
    }
    // A name botan knows stands for the same code point here.
    if (const SSL_CIPHER* c = ssl3_get_cipher_by_std_name(name.c_str())) {
      ++same_name;
      EXPECT_EQ(c->id & 0xffff, b.ciphersuite_code()) << name;
    }
  }
  // botan 2 knows most of the AES, ARIA, Camellia-CBC, ChaCha20 and PSK suites.
  EXPECT_GE(same_code, 90);
  EXPECT_EQ(same_code, same_name);
}

// gnutls writes the IANA names without "_WITH", with SHA1 for SHA, "ANON" in capitals, no hash
// after a TLS 1.2 CHACHA20_POLY1305, and DHE_PSK where the registry has PSK_DHE (RFC 6655's CCM_8
// pair).
std::string gnutls_spelling(std::string s) {
  s = std::regex_replace(s, std::regex("_WITH_CHACHA20_POLY1305_SHA256$"), "_CHACHA20_POLY1305");
  s = std::regex_replace(s, std::regex("_WITH_"), "_");
  s = std::regex_replace(s, std::regex("_anon_"), "_ANON_");
  s = std::regex_replace(s, std::regex("_SHA$"), "_SHA1");
  s = std::regex_replace(s, std::regex("^TLS_PSK_DHE_"), "TLS_DHE_PSK_");
  return s;
}

TEST(SuiteNamesGnutls, CodePointsAndNamesAgree) {
  const std::string tool = find_tool("gnutls-cli");
  ASSERT_FALSE(tool.empty()) << "gnutls-cli (gnutls-bin) is required";
  const ToolResult r = run_tool({tool, "--list"});
  ASSERT_EQ(r.status, 0);
  const auto ours = our_suites();
  const std::regex row(R"(^(TLS_\S+)\s+0x([0-9a-f]{2}), 0x([0-9a-f]{2})\s)");
  std::istringstream lines(r.out);
  std::string line;
  int listed = 0, common = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    ++listed;
    const auto code = static_cast<uint16_t>(std::stoul(m[2].str() + m[3].str(), nullptr, 16));
    auto it = ours.find(code);
    if (it == ours.end()) continue;
    ++common;
    // gnutls names the one GOST 2012 suite of the registry, which has no standard name here.
    if (!it->second->stdname) {
      EXPECT_EQ(code, 0xC102);
      continue;
    }
    EXPECT_EQ(gnutls_spelling(it->second->stdname), m[1].str()) << std::hex << code;
  }
  EXPECT_GE(listed, 100);
  EXPECT_GE(common, 140);
}

}  // namespace
}  // namespace tsrl::test
