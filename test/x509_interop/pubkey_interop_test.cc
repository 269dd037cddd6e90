// SubjectPublicKeyInfo against independent peers: the public keys of private keys that GnuTLS's
// certtool generates for every key type it makes decode here and re-encode byte for byte, their
// fields agree with asn1crypto's reading, and the structure rebuilt here from those fields is
// read back by certtool (which prints the same key information) and by asn1crypto.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "support/certtool_fixture.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

const char* const kView = TESSREL_SOURCE_DIR "/test/x509_interop/spki_view.py";

struct KeyType {
  std::vector<std::string> args;  // certtool's generation options
  const char* oid;                // the algorithm identifier certtool writes
};

const KeyType kTypes[] = {
    {{"--key-type=rsa", "--bits=1024"}, "1.2.840.113549.1.1.1"},
    {{"--key-type=rsa-pss", "--bits=2048"}, "1.2.840.113549.1.1.10"},
    {{"--key-type=dsa", "--bits=1024"}, "1.2.840.10040.4.1"},
    {{"--key-type=ecdsa", "--curve=secp256r1"}, "1.2.840.10045.2.1"},
    {{"--key-type=ecdsa", "--curve=secp384r1"}, "1.2.840.10045.2.1"},
    {{"--key-type=ed25519"}, "1.3.101.112"},
    {{"--key-type=ed448"}, "1.3.101.113"},
    {{"--key-type=x25519"}, "1.3.101.110"},
    {{"--key-type=x448"}, "1.3.101.111"},
};

Bytes i2d(const X509_PUBKEY* k) {
  const int len = i2d_X509_PUBKEY(k, nullptr);
  Bytes out(static_cast<size_t>(len > 0 ? len : 0));
  unsigned char* p = out.data();
  EXPECT_EQ(i2d_X509_PUBKEY(k, &p), len);
  return out;
}

// A copy of the algorithm parameter in the form X509_ALGOR_set0 takes over.
void* param_copy(int ptype, const void* pval) {
  if (ptype == V_ASN1_OBJECT) return OBJ_dup(static_cast<const ASN1_OBJECT*>(pval));
  if (ptype == V_ASN1_NULL || ptype == V_ASN1_UNDEF) return nullptr;
  return ASN1_STRING_dup(static_cast<const ASN1_STRING*>(pval));
}

// The SubjectPublicKeyInfo rebuilt from the decoded one's algorithm, parameter and key bits.
Bytes rebuilt(const X509_PUBKEY* from) {
  ASN1_OBJECT* alg = nullptr;
  const unsigned char* bits = nullptr;
  int bits_len = 0;
  X509_ALGOR* algor = nullptr;
  EXPECT_EQ(X509_PUBKEY_get0_param(&alg, &bits, &bits_len, &algor, from), 1);
  const ASN1_OBJECT* aobj = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&aobj, &ptype, &pval, algor);
  X509_PUBKEY* k = X509_PUBKEY_new();
  EXPECT_NE(k, nullptr);
  if (k == nullptr) return {};
  auto* copy = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(bits_len)));
  memcpy(copy, bits, static_cast<size_t>(bits_len));
  EXPECT_EQ(X509_PUBKEY_set0_param(k, OBJ_dup(alg), ptype == 0 ? V_ASN1_UNDEF : ptype,
                                   param_copy(ptype, pval), copy, bits_len),
            1);
  const Bytes out = i2d(k);
  X509_PUBKEY_free(k);
  return out;
}

class PubkeyInterop : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    certtool_ = find_tool("certtool");
    ASSERT_FALSE(certtool_.empty()) << "certtool (gnutls-bin) is not installed";
  }
  // certtool's description of a DER SubjectPublicKeyInfo, without its own PEM echo.
  std::string certtool_info(const TempDir& dir, const Bytes& der) {
    const std::string in = dir.write("in.der", std::string(der.begin(), der.end()));
    const ToolResult r = run_tool({certtool_, "--pubkey-info", "--inder", "--infile", in});
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t pem = r.out.find("-----BEGIN");
    return r.out.substr(0, pem);
  }
  std::string certtool_;
};

TEST_F(PubkeyInterop, EveryKeyTypeCerttoolMakes) {
  TempDir dir;
  std::string view_input;
  std::vector<Bytes> theirs, ours;
  for (const KeyType& t : kTypes) {
    SCOPED_TRACE(t.args[0] + (t.args.size() > 1 ? " " + t.args[1] : ""));
    const std::string key = dir.path() + "/key.pem";
    std::vector<std::string> gen = {certtool_, "--generate-privkey", "--outfile", key};
    gen.insert(gen.end(), t.args.begin(), t.args.end());
    ASSERT_EQ(run_tool(gen).status, 0);
    const std::string spki_path = dir.path() + "/spki.der";
    ASSERT_EQ(run_tool({certtool_, "--pubkey-info", "--load-privkey", key, "--outder", "--outfile",
                        spki_path})
                  .status,
              0);
    const std::string raw = read_file(spki_path);
    const Bytes der(raw.begin(), raw.end());
    ASSERT_FALSE(der.empty());

    const unsigned char* p = der.data();
    X509_PUBKEY* k = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(p, der.data() + der.size());
    EXPECT_EQ(i2d(k), der);
    ASN1_OBJECT* alg = nullptr;
    ASSERT_EQ(X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, k), 1);
    char txt[64];
    ASSERT_GT(OBJ_obj2txt(txt, sizeof(txt), alg, 1), 0);
    EXPECT_STREQ(txt, t.oid);
    const Bytes mine = rebuilt(k);
    EXPECT_EQ(mine, der);
    X509_PUBKEY* copy = X509_PUBKEY_dup(k);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(i2d(copy), der);
    X509_PUBKEY_free(copy);
    X509_PUBKEY_free(k);
    // certtool reads the structure written here as it reads its own.
    EXPECT_EQ(certtool_info(dir, mine), certtool_info(dir, der));
    // Cut short at every byte: refused, nothing leaks.
    for (size_t n = 0; n < der.size(); ++n) {
      p = der.data();
      ASSERT_EQ(d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(n)), nullptr) << n;
    }
    ERR_clear_error();
    view_input += to_hex(mine) + "\n";
    theirs.push_back(der);
    ours.push_back(mine);
  }
  // asn1crypto reads the fields of the structures written here as found in certtool's.
  const ToolResult v = run_tool({"/usr/bin/python3", kView}, view_input);
  ASSERT_EQ(v.status, 0);
  std::istringstream lines(v.out);
  size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    ASSERT_LT(i, theirs.size());
    SCOPED_TRACE(line);
    std::istringstream f(line);
    std::string oid, params, bits;
    f >> oid >> params >> bits;
    EXPECT_EQ(oid, kTypes[i].oid);
    const std::string whole = to_hex(theirs[i]);
    EXPECT_NE(whole.find(bits), std::string::npos);
    if (params != "-") {
      EXPECT_NE(whole.find(params), std::string::npos);
    }
  }
  EXPECT_EQ(i, theirs.size());
}

}  // namespace
}  // namespace tsrl::test
