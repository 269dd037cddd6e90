// The password-based MAC against pycryptodome's hashes and HMAC, which iterate the one-way
// function over secret and salt as RFC 4211 section 4.4 says, reading parameters we made (and
// pyasn1 reads them field by field) and parameters pyasn1 built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crmf/crmf_fixture.h"
#include "support/hex.h"
#include "support/peer_tool.h"

namespace tsrl::test::crmf {
namespace {

const char* const kPeer = TESSREL_SOURCE_DIR "/test/crmf_interop/crmf_peer.py";

// Parameters reach the peer as files in dir_, secrets and messages as hex arguments. Both sides'
// MACs are compared as text, one line of hex.
class CrmfPbmInteropTest : public CrmfTest {
 protected:
  std::string write(const std::string& name, const Der& der) {
    return dir_.write(name, std::string(der.begin(), der.end()));
  }
  // Puts the interpreter and the script in front of args. On a nonzero exit the check fails but
  // the output is still returned.
  std::string peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", kPeer};
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolResult r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  // Returns the MAC as hex with a newline, which is how the peer prints its own. "failed" is not
  // hex, so an error on our side cannot pass for a MAC.
  static std::string ours(const TSRL_CRMF_PBMPARAMETER* p, const Bytes& secret, const Bytes& msg) {
    unsigned char* out = nullptr;
    size_t len = 0;
    if (TSRL_CRMF_pbm_new(nullptr, nullptr, p, msg.data(), msg.size(), secret.data(), secret.size(),
                          &out, &len) != 1)
      return "failed";
    const std::string hex = to_hex(out, len);
    // The MAC function allocates the buffer, so it has to be released here once the hex has been
    // made.
    CRYPTO_free(out, __FILE__, __LINE__);
    return hex + "\n";
  }
  TempDir dir_;
};

TEST_F(CrmfPbmInteropTest, OurParametersAndMacsMatchThePeer) {
  struct Case {
    int owf;
    int mac;
    size_t iterations;
    const char* owf_oid;
    const char* mac_oid;
  };
  // The iteration counts also vary the size of the encoded INTEGER: 100 fits in one byte, 257
  // takes two (01 01) and 100000 takes three (01 86 a0). SHA-1 HMAC appears under two different
  // identifiers, and both must be accepted.
  const Case cases[] = {
      {NID_sha256, NID_HMAC_SHA1, 500, "2.16.840.1.101.3.4.2.1", "1.3.6.1.5.5.8.1.2"},
      {NID_sha1, NID_HMAC_SHA1, 100, "1.3.14.3.2.26", "1.3.6.1.5.5.8.1.2"},
      {NID_sha256, NID_hmacWithSHA256, 1000, "2.16.840.1.101.3.4.2.1", "1.2.840.113549.2.9"},
      {NID_sha1, NID_hmacWithSHA1, 100000, "1.3.14.3.2.26", "1.2.840.113549.2.7"},
      {NID_sha512, NID_hmacWithSHA512, 257, "2.16.840.1.101.3.4.2.3", "1.2.840.113549.2.11"},
  };
  // The secret holds a zero byte before its end and the message has several, so treating either as
  // a C string would cut it short and change the MAC.
  const Bytes secret = from_hex("736563726574207368617265642077697468207468652043410a00ff");
  const Bytes msg = from_hex("3082000100010203");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac_oid);
    CrmfPtr<TSRL_CRMF_PBMPARAMETER> p(TSRL_CRMF_pbmp_new(nullptr, 16, c.owf, c.iterations, c.mac));
    ASSERT_TRUE(p);
    // Rewritten for each case, before the two peer calls that read it.
    const std::string file = write("pbmp.der", encode(p.get(), i2d_TSRL_CRMF_PBMPARAMETER));
    // The test supplies only the salt's length, 16, so the expected text has to take the salt from
    // the parameters themselves.
    const std::string salt =
        to_hex(ASN1_STRING_get0_data(p->salt), static_cast<size_t>(ASN1_STRING_length(p->salt)));
    EXPECT_EQ(peer({"read", "pbmp", file}),
              "salt: " + salt + "\nowf: " + c.owf_oid + "\niterationCount: " +
                  std::to_string(c.iterations) + "\nmac: " + c.mac_oid + "\nreencodes: True\n");
    EXPECT_EQ(ours(p.get(), secret, msg), peer({"pbm", file, to_hex(secret), to_hex(msg)}));
  }
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(CrmfPbmInteropTest, WeUseThePeersParameters) {
  const std::string file = dir_.path() + "/made.der";
  // The result is the file, so the printed output is not needed.
  peer({"make", "pbmp", file, TESSREL_SOURCE_DIR "/test/crmf/data"});
  const std::string text = read_file(file);
  const Der der(text.begin(), text.end());
  CrmfPtr<TSRL_CRMF_PBMPARAMETER> p = decode(der, d2i_TSRL_CRMF_PBMPARAMETER);
  ASSERT_TRUE(p);
  EXPECT_EQ(encode(p.get(), i2d_TSRL_CRMF_PBMPARAMETER), der);
  EXPECT_EQ(ASN1_INTEGER_get(p->iterationCount), 1000);
  const Bytes secret = from_hex("00");
  // Gives a valid pointer to go with the length 0 below.
  const unsigned char none[1] = {0};
  // An empty message is a message: msg must be given, its length may be 0.
  unsigned char* out = nullptr;
  size_t len = 0;
  ASSERT_EQ(TSRL_CRMF_pbm_new(nullptr, nullptr, p.get(), none, 0, secret.data(), secret.size(),
                              &out, &len),
            1);
  // 32 bytes is the full output of an HMAC with a 256-bit hash.
  EXPECT_EQ(len, 32U);
  EXPECT_EQ(to_hex(out, len) + "\n", peer({"pbm", file, "00", ""}));
  CRYPTO_free(out, __FILE__, __LINE__);
  EXPECT_EQ(ours(p.get(), from_hex("0102030405"), from_hex("48656c6c6f")),
            peer({"pbm", file, "0102030405", "48656c6c6f"}));
}

}  // namespace
}  // namespace tsrl::test::crmf
