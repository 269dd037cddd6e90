// AlgorithmIdentifier writers against encodings typed from RFC 3279, RFC 5758, RFC 4055,
// RFC 8410, RFC 8017 and the NIST object register.
#include "internal/der_algid.h"

#include "der_algid_support.h"
#include "support/opener_fixture.h"

namespace tsrl::test {
namespace {

using DerAlgid = OpenerTest;

// Selects the writer that run() calls. The tests print it as a plain number, so a trace of "2/672"
// means the RSA writer with digest 672.
enum Kind { kDsa, kEcdsa, kRsa, kSm2 };

// Gives the four signature writers one call shape. The RSA writer takes no key, and the others get
// a null one, since the identifiers expected here depend on the digest alone. kSm2 is handled by
// the default branch.
int run(Kind k, WPACKET* p, int tag, int md) {
  switch (k) {
    case kDsa:
      return tsrl_DER_w_sigalg_DSA(p, tag, nullptr, md);
    case kEcdsa:
      return tsrl_DER_w_sigalg_ECDSA(p, tag, nullptr, md);
    case kRsa:
      return tsrl_DER_w_sigalg_RSA(p, tag, md);
    default:
      return tsrl_DER_w_sigalg_SM2(p, tag, nullptr, md);
  }
}

TEST_F(DerAlgid, SignatureAlgorithmIdentifiers) {
  // md is the digest's NID and der the complete expected encoding, outer SEQUENCE included.
  struct Case {
    Kind kind;
    int md;
    Bytes der;
  };
  // The length bytes show whether parameters are present. DSA with 64 has 0x09 = 2 + 7, an OBJECT
  // IDENTIFIER and nothing else, while RSA with 672 has 0x0D = 2 + 9 + 2, the last two being the
  // NULL (05 00).
  const Case cases[] = {
      // RFC 3279 2.2.2 id-dsa-with-sha1 (1.2.840.10040.4.3), no parameters
      {kDsa, 64, {0x30, 0x09, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x03}},
      // RFC 5758 3.1 id-dsa-with-sha256 (2.16.840.1.101.3.4.3.2)
      {kDsa, 672, {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x02}},
      {kDsa, 1099, {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x08}},
      // RFC 3279 2.2.3 ecdsa-with-SHA1 (1.2.840.10045.4.1)
      {kEcdsa, 64, {0x30, 0x09, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01}},
      // RFC 5758 3.2 ecdsa-with-SHA256 (1.2.840.10045.4.3.2), no parameters
      {kEcdsa, 672, {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}},
      {kEcdsa, 674, {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04}},
      {kEcdsa,
       1096,
       {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x09}},
      // RFC 4055 5 / RFC 8017 A.2.4 sha256WithRSAEncryption, NULL parameters
      {kRsa,
       672,
       {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00}},
      {kRsa,
       3,
       {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02, 0x05, 0x00}},
      {kRsa,
       675,
       {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0E, 0x05, 0x00}},
      {kRsa,
       1095,
       {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x10, 0x05, 0x00}},
      // id-rsassa-pkcs1-v1_5-with-sha3-224 (2.16.840.1.101.3.4.3.13)
      {kRsa,
       1096,
       {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x0D, 0x05, 0x00}},
      // OIW mdc2WithRSASignature 1.3.14.3.2.14, TeleTrusT rsaSignatureWithripemd160 1.3.36.3.3.1.2
      {kRsa, 95, {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x0E, 0x05, 0x00}},
      {kRsa, 117, {0x30, 0x0A, 0x06, 0x06, 0x2B, 0x24, 0x03, 0x03, 0x01, 0x02, 0x05, 0x00}},
      // GM/T 0006 SM2-with-SM3 1.2.156.10197.1.501
      {kSm2, 1143, {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.md);
    // write_der calls the lambda twice, once for the real buffer and once for the counting writer,
    // so it must do the same on both calls.
    const auto out = write_der([&](WPACKET* p) { return run(c.kind, p, DER_NO_CONTEXT, c.md); });
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.der);
  }
  // An explicit context tag wraps the SEQUENCE.
  const auto tagged =
      write_der([](WPACKET* p) { return tsrl_DER_w_sigalg_ECDSA(p, 0, nullptr, 672); });
  ASSERT_TRUE(tagged.has_value());
  // Tag 0 becomes the constructed context byte 0xA0. Its length 0x0C is the 12 bytes of the
  // untagged encoding: a two-byte header and 10 bytes of content.
  EXPECT_EQ(*tagged, (Bytes{0xA0, 0x0C, 0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04,
                            0x03, 0x02}));
}

// The digests a writer accepts depend on its algorithm: 672 is refused for SM2 but written for
// DSA, ECDSA and RSA. The return value matters as well, because the RSA writer answers -1 where
// the other three answer 0.
TEST_F(DerAlgid, UnusableDigestsWriteNothing) {
  // Receives the result of the pass over the real buffer; write_der itself checks that the
  // counting pass returned the same.
  int r = 0;
  EXPECT_FALSE(write_der([](WPACKET* p) { return tsrl_DER_w_sigalg_RSA(p, -1, 1100); }, &r));
  EXPECT_EQ(r, -1);  // SHAKE-128
  EXPECT_FALSE(write_der([](WPACKET* p) { return tsrl_DER_w_sigalg_DSA(p, -1, nullptr, 4); }, &r));
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(
      write_der([](WPACKET* p) { return tsrl_DER_w_sigalg_ECDSA(p, -1, nullptr, 1094); }, &r));
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(
      write_der([](WPACKET* p) { return tsrl_DER_w_sigalg_SM2(p, -1, nullptr, 672); }, &r));
  EXPECT_EQ(r, 0);
}

TEST_F(DerAlgid, Rfc8410CurveIdentifiers) {
  // RFC 8410 3: "the parameters MUST be absent".
  struct Case {
    // These writers take neither key nor digest, so one function pointer type fits all four.
    int (*fn)(WPACKET*, int);
    unsigned char last;
  };
  // The curves differ in the last arc only: 0x2B is 1.3, 0x65 is 101 and 0x6E is 110, which makes
  // X25519 1.3.101.110.
  const Case cases[] = {{tsrl_DER_w_algid_X25519, 0x6E},
                        {tsrl_DER_w_algid_X448, 0x6F},
                        {tsrl_DER_w_algid_ED25519, 0x70},
                        {tsrl_DER_w_algid_ED448, 0x71}};
  for (const Case& c : cases) {
    const auto out = write_der([&](WPACKET* p) { return c.fn(p, DER_NO_CONTEXT); });
    ASSERT_TRUE(out.has_value());
    // The length 0x05 is used up by the three-byte OBJECT IDENTIFIER and its header, so a NULL
    // after it would fail the comparison.
    EXPECT_EQ(*out, (Bytes{0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, c.last}));
  }
}

}  // namespace
}  // namespace tsrl::test
