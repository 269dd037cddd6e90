// Every AlgorithmIdentifier writer's output parsed by dumpasn1: no error, and dumpasn1 names the
// object identifier as the algorithm asked for.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "der_algid/der_algid_support.h"
#include "internal/der_algid.h"
#include "internal/rsa.h"
#include "support/opener_fixture.h"

namespace tsrl::test {
namespace {

using DumpAsn1Algid = OpenerTest;

// Writes the bytes to a temporary file, runs dumpasn1 on it through the shell and returns
// everything printed, with the exit code in status. The code is -1 if the command did not end
// normally; a missing dumpasn1 shows up as the shell's 127.
std::string dumpasn1(const Bytes& der, int* status) {
  // mkstemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char name[] = "/tmp/tsrl_algidXXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, der.data(), der.size()), static_cast<ssize_t>(der.size()));
  close(fd);
  // 2>&1 merges the error stream into the text, so a parse complaint appears in the failure
  // message.
  const std::string cmd = std::string("dumpasn1 -z ") + name + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int st = p != nullptr ? pclose(p) : -1;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // pclose has waited for the command to end, so the file is no longer being read.
  unlink(name);
  return out;
}

TEST_F(DumpAsn1Algid, WritersOutputParsesAndNamesTheAlgorithm) {
  struct Case {
    const char* what;
    std::function<int(WPACKET*)> write;
    const char* name;  // as dumpasn1's OID file describes it
    // True for the RSA signature identifiers, which carry NULL parameters, and false for the
    // others.
    bool has_null;
  };
  // SM2 with SM3 is matched by its numeric arcs, the remaining cases by a name.
  const Case cases[] = {
      {"DSA-SHA1", [](WPACKET* p) { return tsrl_DER_w_sigalg_DSA(p, -1, nullptr, 64); },
       "dsaWithSha1", false},
      {"DSA-SHA256", [](WPACKET* p) { return tsrl_DER_w_sigalg_DSA(p, -1, nullptr, 672); },
       "dsaWithSha256", false},
      {"ECDSA-SHA256", [](WPACKET* p) { return tsrl_DER_w_sigalg_ECDSA(p, -1, nullptr, 672); },
       "ecdsaWithSHA256", false},
      {"ECDSA-SHA384", [](WPACKET* p) { return tsrl_DER_w_sigalg_ECDSA(p, -1, nullptr, 673); },
       "ecdsaWithSHA384", false},
      {"RSA-SHA256", [](WPACKET* p) { return tsrl_DER_w_sigalg_RSA(p, -1, 672); },
       "sha256WithRSAEncryption", true},
      {"RSA-SHA1", [](WPACKET* p) { return tsrl_DER_w_sigalg_RSA(p, -1, 64); },
       "sha1WithRSAEncryption", true},
      {"RSA-MD5", [](WPACKET* p) { return tsrl_DER_w_sigalg_RSA(p, -1, 4); },
       "md5WithRSAEncryption", true},
      {"SM2-SM3", [](WPACKET* p) { return tsrl_DER_w_sigalg_SM2(p, -1, nullptr, 1143); },
       "1 2 156 10197 1 501", false},
      {"X25519", [](WPACKET* p) { return tsrl_DER_w_algid_X25519(p, -1); }, "X25519", false},
      {"Ed448", [](WPACKET* p) { return tsrl_DER_w_algid_ED448(p, -1); }, "Ed448", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto der = write_der(c.write);
    ASSERT_TRUE(der.has_value());
    int status = -1;
    const std::string out = dumpasn1(*der, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("SEQUENCE"), std::string::npos) << out;
    EXPECT_NE(out.find("OBJECT IDENTIFIER"), std::string::npos) << out;
    EXPECT_NE(out.find(c.name), std::string::npos) << out;
    // Checks both directions: a missing NULL fails for RSA, and a stray one fails for the rest.
    EXPECT_EQ(out.find("NULL") != std::string::npos, c.has_null) << out;
  }
}

// A restricted RSA-PSS key's identifier: dumpasn1 names every part of RSASSA-PSS-params.
TEST_F(DumpAsn1Algid, RsaPssParametersParse) {
  // Hash, mask hash and salt length all differ from their defaults (64, 64 and 20), so [0], [1]
  // and [2] must all be written. Using two different digests means that each name has to come from
  // its own field.
  const RSA_PSS_PARAMS_INT pss = {674, 911, 672, 48, 1};
  const auto der =
      write_der([&](WPACKET* p) { return tsrl_DER_w_algid_RSA_PSS(p, -1, 0x1000, &pss); });
  ASSERT_TRUE(der.has_value());
  int status = -1;
  const std::string out = dumpasn1(*der, &status);
  EXPECT_EQ(status, 0) << out;
  for (const char* part : {"rsaPSS", "sha-512", "pkcs1-MGF", "sha-256", "[0]", "[1]", "[2]"})
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  // Trailer field 1 is the default, so its [3] element must be absent.
  EXPECT_EQ(out.find("[3]"), std::string::npos) << out;
  EXPECT_NE(out.find("INTEGER 48"), std::string::npos) << out;
}

}  // namespace
}  // namespace tsrl::test
