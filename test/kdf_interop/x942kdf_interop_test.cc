// "X942KDF-ASN1" against a model of the ANSI X9.42 / RFC 2631 section 2.1.2 formula,
// KEK = H(Z || OtherInfo(1)) || H(Z || OtherInfo(2)) || ..., with the OtherInfo DER-encoded by
// python3-pyasn1 from its ASN.1 definition (x942_otherinfo.py) and the hash by libgcrypt, over
// random inputs, wrap algorithms and digests.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/evp.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

// One line of the script's output: the KDF inputs, with the octet strings in hex, and in ders one
// encoded OtherInfo per hash block, in counter order. Both ours() and model() take the same Case,
// so a mismatch comes from the derivation and not from the inputs.
struct Case {
  std::string digest, cekalg, z, ukm, partyu, partyv, supppub, supppriv;
  int use_keybits = 0;
  size_t outlen = 0;
  std::vector<std::string> ders;
};

// Any name not listed falls through to SHA-512, so a digest newly added to the script needs its
// own line here.
int gcry_algo(const std::string& digest) {
  if (digest == "SHA1") return GCRY_MD_SHA1;
  if (digest == "SHA224") return GCRY_MD_SHA224;
  if (digest == "SHA256") return GCRY_MD_SHA256;
  if (digest == "SHA384") return GCRY_MD_SHA384;
  return GCRY_MD_SHA512;
}

// The model: each block hashes Z and the OtherInfo with that block's counter.
std::string model(const Case& c) {
  const int algo = gcry_algo(c.digest);
  Bytes out;
  for (const std::string& der : c.ders) {
    // Z is copied afresh for each block, because the OtherInfo is appended to it and must not
    // carry over into the next hash.
    Bytes in = from_hex(c.z);
    const Bytes other = from_hex(der);
    in.insert(in.end(), other.begin(), other.end());
    Bytes h(gcry_md_get_algo_dlen(algo));
    gcry_md_hash_buffer(algo, h.data(), in.data(), in.size());
    out.insert(out.end(), h.begin(), h.end());
  }
  // Whole digests are joined and then cut to the requested length: with SHA256 and outlen 40, two
  // blocks give 64 bytes and the last 24 are dropped. The script must supply enough blocks, since
  // resize would otherwise pad with zeros.
  out.resize(c.outlen);
  return to_hex(out);
}

class X942Interop : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    // libgcrypt wants the version check before other calls, and secure memory settled before
    // initialization is declared finished.
    ASSERT_TRUE(gcry_check_version(nullptr));
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    deflt_ = TSRL_PROVIDER_load(ctx_, "default");
    ASSERT_NE(deflt_, nullptr);
  }
  void TearDown() override {
    TSRL_PROVIDER_unload(deflt_);
    LibCtxTest::TearDown();
  }
  std::string ours(const Case& c) {
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, "X942KDF-ASN1", nullptr);
    EVP_KDF_CTX* k = EVP_KDF_CTX_new(kdf);
    // The context is still used below, so it has to keep the algorithm alive by itself.
    EVP_KDF_free(kdf);
    Params p;
    p.str("digest", c.digest).oct("secret", from_hex(c.z)).str("cekalg", c.cekalg);
    const std::pair<const char*, const std::string*> octets[] = {{"ukm", &c.ukm},
                                                                 {"partyu-info", &c.partyu},
                                                                 {"partyv-info", &c.partyv},
                                                                 {"supp-pubinfo", &c.supppub},
                                                                 {"supp-privinfo", &c.supppriv}};
    // A "-" leaves the parameter unset altogether, which differs from passing an empty string.
    for (const auto& [key, value] : octets)
      if (*value != "-") p.oct(key, from_hex(*value));
    p.i32("use-keybits", c.use_keybits);
    Bytes out(c.outlen);
    const int ok = k != nullptr ? EVP_KDF_derive(k, out.data(), out.size(), p.get()) : 0;
    EVP_KDF_CTX_free(k);
    // "failed" is not hex, so it can never equal the model's result.
    return ok == 1 ? to_hex(out) : "failed";
  }
  TSRL_PROVIDER* deflt_ = nullptr;
};

TEST_F(X942Interop, Pyasn1OtherInfoAndLibgcryptDigests) {
  const std::string python = tsrl::test::find_tool("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  if (tsrl::test::run_tool({python, "-c", "import pyasn1.codec.der.encoder"}).status != 0)
    GTEST_SKIP() << "python3-pyasn1 is not installed";
  const tsrl::test::ToolResult r =
      tsrl::test::run_tool({python, TESSREL_SOURCE_DIR "/test/kdf_interop/x942_otherinfo.py",
                            std::to_string(tsrl::test::test_seed() % 1000000007u), "60"});
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    Case c;
    std::string ders;
    f >> c.digest >> c.cekalg >> c.z >> c.ukm >> c.partyu >> c.partyv >> c.supppub >> c.supppriv >>
        c.use_keybits >> c.outlen >> ders;
    // Extraction splits on whitespace, so an absent value needs its "-" to keep the later columns
    // in place; a short line fails here.
    ASSERT_FALSE(f.fail()) << line;
    std::istringstream d(ders);
    for (std::string one; std::getline(d, one, ',');) c.ders.push_back(one);
    EXPECT_EQ(ours(c), model(c)) << line;
    ++n;
  }
  // Without this count, a script that printed nothing would pass.
  EXPECT_EQ(n, 60);
}

}  // namespace
