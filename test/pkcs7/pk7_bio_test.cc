// PKCS#7 objects read from and written to streams, directly and through their interface slots;
// the digest of a signer's issuer-and-serial record over the bytes certtool wrote for it; the
// attribute-set items under their second names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/loader.h"
#include "internal/x509.h"
#include "pkcs7/pk7_fixture.h"
#include "support/crl_parts.h"
#include "tessrel/objects.h"

namespace tsrl::test::pk7 {
namespace {

// Checks PKCS#7 stream reading and writing, the issuer-and-serial digest and the attribute-set
// items, both by direct call and through the host's interface table. These numbers index that
// table; the fixture takes it from the opener and refuses to run a test while one of the slots is
// empty. Expected values come from outside the functions under test: certtool's files byte for
// byte, or a digest computed over a record the test assembles itself.
constexpr uint32_t kIssuerAndSerialDigest = 1246, kD2iBio = 1248, kI2dBio = 1249;
constexpr uint32_t kAttrSign = 1300, kAttrVerify = 1301;

class Pkcs7BioTest : public LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    a_ = opener().main();
    // Checked ahead of the test body, so an empty slot is reported by its number instead of
    // failing inside a call.
    for (uint32_t n : {kIssuerAndSerialDigest, kD2iBio, kI2dBio, kAttrSign, kAttrVerify})
      ASSERT_NE(a_->vectors[n], nullptr) << "slot " << n << " is empty";
  }
  void TearDown() override {
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
  host::Interface* a_ = nullptr;
};

TEST_F(Pkcs7BioTest, CerttoolMessagesThroughStreams) {
  for (const char* file :
       {"signed_attached.der", "signed_detached.der", "signed_time.der", "certs_only.der"}) {
    SCOPED_TRACE(file);
    const Bytes der = data_file(file);
    for (bool slot : {false, true}) {
      SCOPED_TRACE(slot ? "through the slots" : "direct");
      BioPtr in = mem_of(der);
      PKCS7* p7 =
          slot ? host::call_slot<PKCS7*>(a_, kD2iBio, in.get(), static_cast<PKCS7**>(nullptr))
               : d2i_PKCS7_bio(in.get(), nullptr);
      ASSERT_NE(p7, nullptr);
      Pkcs7Ptr owned(p7);
      EXPECT_EQ(OBJ_obj2nid(p7->type), NID_pkcs7_signedData);
      BioPtr out(BIO_new(BIO_s_mem()));
      ASSERT_TRUE(out);
      EXPECT_EQ(slot ? host::call_slot<int>(a_, kI2dBio, out.get(), static_cast<const PKCS7*>(p7))
                     : i2d_PKCS7_bio(out.get(), p7),
                1);
      // Decoding and encoding again must reproduce the file exactly, not merely an equivalent
      // message.
      EXPECT_EQ(mem_contents(out.get()), der);
    }
  }
  // A stream that ends inside the object gives nothing.
  Bytes cut = data_file("signed_attached.der");
  // With half the bytes gone, the outer header announces more content than the stream can deliver.
  cut.resize(cut.size() / 2);
  BioPtr in = mem_of(cut);
  EXPECT_EQ(d2i_PKCS7_bio(in.get(), nullptr), nullptr);
  EXPECT_NE(ERR_peek_error(), 0u);
}

// A read into an object decodes under its library context, which reaches the certificates and
// signers of the result.
TEST_F(Pkcs7BioTest, ReadIntoAnObjectKeepsItsContext) {
  PKCS7* holder = PKCS7_new_ex(ctx_, "provider=default");
  ASSERT_NE(holder, nullptr);
  // The decoder receives the address of a second pointer, so holder keeps the original address for
  // the comparison below.
  PKCS7* into = holder;
  const Bytes der = data_file("signed_attached.der");
  BioPtr in = mem_of(der);
  PKCS7* p7 = d2i_PKCS7_bio(in.get(), &into);
  // The given object itself is filled and returned. There is a single object to free, which owned
  // takes over from here.
  ASSERT_EQ(p7, holder);
  Pkcs7Ptr owned(p7);
  EXPECT_EQ(p7->ctx.libctx, ctx_);
  EXPECT_STREQ(p7->ctx.propq, "provider=default");
  auto* cert = static_cast<X509*>(TESSREL_sk_value(p7->d.sign->cert, 0));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(cert->libctx, ctx_);
  EXPECT_STREQ(cert->propq, "provider=default");
  auto* si = static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(p7->d.sign->signer_info, 0));
  // The certificate carries the context in fields of its own, whereas the signer points at the one
  // inside the message.
  EXPECT_EQ(si->ctx, &p7->ctx);
}

// The record hashed is the SEQUENCE of the issuer's and the serial's encodings, the bytes that
// certtool wrote into the signer info; they are found in its message as they are.
TEST_F(Pkcs7BioTest, IssuerAndSerialDigestHashesTheRecordCerttoolWrote) {
  const Bytes msg = data_file("signed_attached.der");
  Pkcs7Ptr p7 = decode(msg);
  ASSERT_TRUE(p7);
  auto* si = static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(p7->d.sign->signer_info, 0));
  X509Ptr signer = cert_file("signer.pem");
  ASSERT_TRUE(signer);
  const Bytes issuer = der_of<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(signer.get()));
  const Bytes serial = der_of<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(signer.get()));
  ASSERT_FALSE(issuer.empty());
  ASSERT_FALSE(serial.empty());
  // 0x30 is the SEQUENCE tag; tlv puts it and the length in front of the two encodings joined
  // together.
  const std::string seq = tlv(
      0x30, std::string(issuer.begin(), issuer.end()) + std::string(serial.begin(), serial.end()));
  const Bytes record(seq.begin(), seq.end());
  // Finding the assembled record inside certtool's message proves it right before it serves as the
  // reference for the digests.
  ASSERT_NE(std::search(msg.begin(), msg.end(), record.begin(), record.end()), msg.end());

  // Two digests of different length, 32 and 20 bytes, so the reported length is checked as well as
  // the bytes.
  for (const EVP_MD* md : {EVP_sha256(), EVP_sha1()}) {
    SCOPED_TRACE(EVP_MD_get0_name(md));
    unsigned char want[EVP_MAX_MD_SIZE];
    unsigned int want_len = 0;
    ASSERT_EQ(EVP_Digest(record.data(), record.size(), want, &want_len, md, nullptr), 1);
    unsigned char got[EVP_MAX_MD_SIZE];
    unsigned int got_len = 0;
    ASSERT_EQ(PKCS7_ISSUER_AND_SERIAL_digest(si->issuer_and_serial, md, got, &got_len), 1);
    EXPECT_EQ(Bytes(got, got + got_len), Bytes(want, want + want_len));
    unsigned char slot_got[EVP_MAX_MD_SIZE] = {};
    // The length pointer may be null. The output is then compared over want_len bytes, and the
    // zeroed buffer keeps that comparison defined even if too little was written.
    ASSERT_EQ(host::call_slot<int>(a_, kIssuerAndSerialDigest, si->issuer_and_serial, md, slot_got,
                                   static_cast<unsigned int*>(nullptr)),
              1);
    EXPECT_EQ(Bytes(slot_got, slot_got + want_len), Bytes(want, want + want_len));
  }
  // Another serial is another record.
  unsigned char a[EVP_MAX_MD_SIZE], b[EVP_MAX_MD_SIZE];
  unsigned int alen = 0, blen = 0;
  ASSERT_EQ(PKCS7_ISSUER_AND_SERIAL_digest(si->issuer_and_serial, EVP_sha256(), a, &alen), 1);
  // Changes the serial in place, after the first digest was taken. The second must follow the
  // current fields, so a result kept from the earlier encoding would show up as equal.
  ASSERT_EQ(ASN1_INTEGER_set(si->issuer_and_serial->serial, 12345), 1);
  ASSERT_EQ(PKCS7_ISSUER_AND_SERIAL_digest(si->issuer_and_serial, EVP_sha256(), b, &blen), 1);
  EXPECT_NE(Bytes(a, a + alen), Bytes(b, b + blen));
}

TEST_F(Pkcs7BioTest, AttributeSetItemsUnderTheirSecondNames) {
  // Pointer equality is wanted: the second name must give the same item, not another one with
  // equal contents.
  EXPECT_EQ(PKCS7_ATTR_SIGN(), PKCS7_ATTR_SIGN_it());
  EXPECT_EQ(PKCS7_ATTR_VERIFY(), PKCS7_ATTR_VERIFY_it());
  const auto* sign = host::call_slot<const ASN1_ITEM*>(a_, kAttrSign);
  const auto* verify = host::call_slot<const ASN1_ITEM*>(a_, kAttrVerify);
  EXPECT_EQ(sign, PKCS7_ATTR_SIGN_it());
  EXPECT_EQ(verify, PKCS7_ATTR_VERIFY_it());
  // The comparisons above let the test go on after a failure, so null is ruled out here before the
  // names are read.
  ASSERT_NE(sign, nullptr);
  ASSERT_NE(verify, nullptr);
  // The names tell the two items apart, which would expose slots filled the wrong way round.
  EXPECT_STREQ(sign->sname, "PKCS7_ATTR_SIGN");
  EXPECT_STREQ(verify->sname, "PKCS7_ATTR_VERIFY");
}

}  // namespace
}  // namespace tsrl::test::pk7
