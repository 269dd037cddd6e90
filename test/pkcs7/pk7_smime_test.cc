// The one-call operations: signing under each option and verifying back, the signer's chain and
// purpose checks, a short write of the content, enveloping and decrypting, and the S/MIME and
// streamed forms.
#include <gtest/gtest.h>

#include <string>

#include "internal/asn1.h"
#include "pkcs7/pk7_fixture.h"
#include "support/alloc_sweep.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/proverr.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test::pk7 {
namespace {

int reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

int signer_count(PKCS7* p7) { return TESSREL_sk_num(PKCS7_get_signer_info(p7)); }

class Pkcs7SmimeTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    signer_ = cert_file("signer.pem");
    key_ = key_file("signer.key");
    recip_ = cert_file("recipient.pem");
    recip_key_ = key_file("recipient.key");
    ASSERT_TRUE(signer_ && key_ && recip_ && recip_key_);
    store_.reset(X509_STORE_new());
    X509Ptr ca = cert_file("ca.pem");
    ASSERT_TRUE(ca);
    ASSERT_EQ(X509_STORE_add_cert(store_.get(), ca.get()), 1);
    content_ = data_file("content.txt");
  }
  void TearDown() override {
    signer_.reset();
    key_.reset();
    recip_.reset();
    recip_key_.reset();
    store_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  Pkcs7Ptr sign(int flags, X509* cert = nullptr) {
    BioPtr in = mem_of(content_);
    return Pkcs7Ptr(PKCS7_sign(cert != nullptr ? cert : signer_.get(), key_.get(), nullptr,
                               in.get(), (flags & PKCS7_TEXT) != 0 ? flags : flags | PKCS7_BINARY));
  }

  // Verifies, the content going to a memory BIO; the result and the content.
  int verify(PKCS7* p7, int flags, Bytes* got = nullptr, BIO* indata = nullptr,
             X509_STORE* store = nullptr) {
    BioPtr out(BIO_new(BIO_s_mem()));
    ERR_clear_error();
    const int r = PKCS7_verify(p7, nullptr, store != nullptr ? store : store_.get(), indata,
                               out.get(), flags);
    if (got != nullptr) *got = mem_contents(out.get());
    return r;
  }

  X509Ptr signer_, recip_;
  PkeyPtr key_, recip_key_;
  StorePtr store_;
  Bytes content_;
};

TEST_F(Pkcs7SmimeTest, SignAndVerifyEachWay) {
  Pkcs7Ptr p7 = sign(0);
  ASSERT_TRUE(p7);
  Pkcs7Ptr back = decode(encode(p7.get()));
  ASSERT_TRUE(back);
  Bytes got;
  EXPECT_EQ(verify(back.get(), 0, &got), 1);
  EXPECT_EQ(got, content_);
  // The default attributes: content type, capabilities, signing time and digest.
  auto* si =
      static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(PKCS7_get_signer_info(back.get()), 0));
  for (int nid : {NID_contentType, NID_SMIME_CAPS, NID_signingTime, NID_messageDigest})
    EXPECT_NE(PKCS7_get_signed_attribute(si, nid), nullptr) << OBJ_nid2sn(nid);
  TESSREL_STACK* caps = PKCS7_get_smimecap(si);
  ASSERT_NE(caps, nullptr);
  EXPECT_GE(TESSREL_sk_num(caps), 4);
  TESSREL_sk_pop_free(caps, reinterpret_cast<TESSREL_sk_freefunc>(X509_ALGOR_free));

  // Signatures not checked, but the chain is: an untrusted signer still fails.
  StorePtr empty(X509_STORE_new());
  EXPECT_EQ(verify(back.get(), 0, nullptr, nullptr, empty.get()), 0);
  EXPECT_EQ(reason(), PKCS7_R_CERTIFICATE_VERIFY_ERROR);
  EXPECT_EQ(verify(back.get(), PKCS7_NOVERIFY, nullptr, nullptr, empty.get()), 1);
  EXPECT_EQ(verify(back.get(), PKCS7_NOINTERN), 0);
  EXPECT_EQ(reason(), PKCS7_R_SIGNER_CERTIFICATE_NOT_FOUND);

  // Dual content: the caller's data is what is verified, unless refused.
  const Bytes other = {'x'};
  BioPtr in = mem_of(other);
  EXPECT_EQ(verify(back.get(), 0, nullptr, in.get()), 0);
  EXPECT_EQ(reason(), PKCS7_R_SIGNATURE_FAILURE);
  BioPtr in2 = mem_of(content_);
  EXPECT_EQ(verify(back.get(), PKCS7_NO_DUAL_CONTENT, nullptr, in2.get()), 0);
  EXPECT_EQ(reason(), PKCS7_R_CONTENT_AND_DATA_PRESENT);

  // No attributes: an old-style signature over the content digest.
  Pkcs7Ptr plain = sign(PKCS7_NOATTR);
  ASSERT_TRUE(plain);
  si = static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(PKCS7_get_signer_info(plain.get()), 0));
  EXPECT_LE(TESSREL_sk_num(si->auth_attr), 0);
  EXPECT_EQ(verify(plain.get(), 0), 1);
}

TEST_F(Pkcs7SmimeTest, DetachedAndPartial) {
  Pkcs7Ptr det = sign(PKCS7_DETACHED);
  ASSERT_TRUE(det);
  Pkcs7Ptr back = decode(encode(det.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->d.sign->contents->d.ptr, nullptr);
  EXPECT_EQ(verify(back.get(), 0), 0);
  EXPECT_EQ(reason(), PKCS7_R_NO_CONTENT);
  BioPtr in = mem_of(content_);
  EXPECT_EQ(verify(back.get(), 0, nullptr, in.get()), 1);

  Pkcs7Ptr p7 = sign(PKCS7_PARTIAL);
  ASSERT_TRUE(p7);
  ASSERT_NE(PKCS7_sign_add_signer(p7.get(), signer_.get(), key_.get(), EVP_sha256(), 0), nullptr);
  EXPECT_EQ(TESSREL_sk_num(p7->d.sign->md_algs), 1);
  ERR_clear_error();
  EXPECT_EQ(
      PKCS7_sign_add_signer(p7.get(), signer_.get(), key_.get(), EVP_sha384(), PKCS7_REUSE_DIGEST),
      nullptr);
  EXPECT_EQ(reason(), PKCS7_R_NO_MATCHING_DIGEST_TYPE_FOUND);
  BioPtr data = mem_of(content_);
  ASSERT_EQ(PKCS7_final(p7.get(), data.get(), PKCS7_BINARY), 1);
  Pkcs7Ptr two = decode(encode(p7.get()));
  ASSERT_TRUE(two);
  // The signer whose digest could not be reused stays, and is signed by the final step.
  EXPECT_EQ(signer_count(two.get()), 3);
  EXPECT_EQ(TESSREL_sk_num(two->d.sign->md_algs), 2);
  Bytes got;
  EXPECT_EQ(verify(two.get(), 0, &got), 1);
  EXPECT_EQ(got, content_);
  // A key that is not the certificate's.
  ERR_clear_error();
  EXPECT_EQ(PKCS7_sign_add_signer(p7.get(), recip_.get(), key_.get(), nullptr, 0), nullptr);
  EXPECT_EQ(reason(), PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
}

// The signer's own EC key under refused allocations (its comparison allocates): a failure for
// want of memory is not told as a key that does not match the certificate.
TEST_F(Pkcs7SmimeTest, SignerKeyUnderRefusedAllocations) {
  const SweepOptions options =
      recovering_without(ERR_LIB_PKCS7, PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  const SweepResult r = alloc_sweep(
      [&] {
        Pkcs7Ptr p7;
        {
          SweepPause pause;
          p7 = sign(PKCS7_PARTIAL);
          EXPECT_TRUE(p7);
        }
        if (!p7) return false;
        const bool ok =
            PKCS7_sign_add_signer(p7.get(), signer_.get(), key_.get(), EVP_sha256(), 0) != nullptr;
        SweepPause pause;
        p7.reset();
        return ok;
      },
      options);
  EXPECT_GT(r.failed_runs, 0);
}

TEST_F(Pkcs7SmimeTest, ShortWriteOfTheContentFails) {
  Pkcs7Ptr p7 = sign(0);
  ASSERT_TRUE(p7);
  // A read-only memory BIO takes no bytes at all.
  const Bytes none = {0};
  BioPtr out = mem_of(none);
  ERR_clear_error();
  EXPECT_EQ(PKCS7_verify(p7.get(), nullptr, store_.get(), nullptr, out.get(), 0), 0);
  BioPtr sink(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PKCS7_verify(p7.get(), nullptr, store_.get(), nullptr, sink.get(), 0), 1);
}

TEST_F(Pkcs7SmimeTest, SignerMustBeFitForSmimeSigningWithoutTheChain) {
  X509Ptr tls = cert_file("tls_only.pem");
  ASSERT_TRUE(tls);
  Pkcs7Ptr p7 = sign(0, tls.get());
  ASSERT_TRUE(p7);
  EXPECT_EQ(verify(p7.get(), 0), 0);
  EXPECT_EQ(verify(p7.get(), PKCS7_NOCHAIN), 0);
  EXPECT_EQ(reason(), PKCS7_R_CERTIFICATE_VERIFY_ERROR);
  // The S/MIME signer passes the same checks.
  Pkcs7Ptr good = sign(0);
  ASSERT_TRUE(good);
  EXPECT_EQ(verify(good.get(), PKCS7_NOCHAIN), 1);
}

TEST_F(Pkcs7SmimeTest, EncryptAndDecrypt) {
  StackPtr recips(TESSREL_sk_new_null());
  ASSERT_GT(TESSREL_sk_push(recips.get(), recip_.get()), 0);
  BioPtr in = mem_of(content_);
  Pkcs7Ptr p7(PKCS7_encrypt(recips.get(), in.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
  ASSERT_TRUE(p7);
  Pkcs7Ptr back = decode(encode(p7.get()));
  ASSERT_TRUE(back);
  for (X509* cert : {recip_.get(), static_cast<X509*>(nullptr)}) {
    BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(PKCS7_decrypt(back.get(), recip_key_.get(), cert, out.get(), 0), 1);
    EXPECT_EQ(mem_contents(out.get()), content_);
  }
  BioPtr out(BIO_new(BIO_s_mem()));
  ERR_clear_error();
  EXPECT_EQ(PKCS7_decrypt(back.get(), key_.get(), recip_.get(), out.get(), 0), 0);
  EXPECT_EQ(reason(), PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  PkeyPtr stranger = key_file("stranger.key");
  ASSERT_TRUE(stranger);
  // Only the bad final block tells: nothing says which recipient or key failed. The key that
  // stands in is random, so about one final block in 256 passes the padding check: over eight
  // messages one fails at least, and none gives the content.
  int refused = 0;
  for (int i = 0; i < 8; ++i) {
    BioPtr again = mem_of(content_);
    Pkcs7Ptr sealed(PKCS7_encrypt(recips.get(), again.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
    ASSERT_TRUE(sealed);
    BioPtr garbled(BIO_new(BIO_s_mem()));
    ERR_clear_error();
    if (PKCS7_decrypt(sealed.get(), stranger.get(), nullptr, garbled.get(), 0) == 0) ++refused;
    EXPECT_NE(mem_contents(garbled.get()), content_);
    for (unsigned long e; (e = ERR_get_error()) != 0;) EXPECT_NE(ERR_GET_LIB(e), ERR_LIB_PKCS7);
  }
  EXPECT_GT(refused, 0);
  Pkcs7Ptr signed_only = sign(0);
  ASSERT_TRUE(signed_only);
  ERR_clear_error();
  EXPECT_EQ(PKCS7_decrypt(signed_only.get(), key_.get(), nullptr, out.get(), 0), 0);
  EXPECT_EQ(reason(), PKCS7_R_WRONG_CONTENT_TYPE);
}

// The recipient's key is checked against its certificate before anything is decrypted: memory
// that cuts the comparison short fails the call with its reason, never as the wrong key. Each
// run gets a fresh legacy copy of the RSA key, which the comparison with the certificate's
// provider key exports (an RSA comparison of two provider keys allocates nothing). Memory
// refused inside the key's decryption fails the call too: the random stand-in key would read
// as a key that failed to open (a bad last block), or, one time in a few hundred, as success
// with other content.
TEST_F(Pkcs7SmimeTest, DecryptKeyUnderRefusedAllocations) {
  StackPtr recips(TESSREL_sk_new_null());
  ASSERT_GT(TESSREL_sk_push(recips.get(), recip_.get()), 0);
  BioPtr in = mem_of(content_);
  Pkcs7Ptr p7(PKCS7_encrypt(recips.get(), in.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
  ASSERT_TRUE(p7);
  SweepOptions options;
  options.may_recover = true;
  options.check_errors = [] {
    expect_some_error();
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
      EXPECT_FALSE(ERR_GET_LIB(e) == ERR_LIB_PKCS7 &&
                   ERR_GET_REASON(e) == PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
      const bool bad_block =
          (ERR_GET_LIB(e) == ERR_LIB_EVP && ERR_GET_REASON(e) == EVP_R_BAD_DECRYPT) ||
          (ERR_GET_LIB(e) == ERR_LIB_PROV && ERR_GET_REASON(e) == PROV_R_BAD_DECRYPT);
      EXPECT_FALSE(bad_block) << "a refusal read as a key that does not open";
    }
  };
  const SweepResult r = alloc_sweep(
      [&] {
        BioPtr out;
        PkeyPtr legacy;
        {
          SweepPause pause;
          out.reset(BIO_new(BIO_s_mem()));
          legacy.reset(EVP_PKEY_new());
          RSA* rsa = EVP_PKEY_get1_RSA(recip_key_.get());
          EXPECT_EQ(EVP_PKEY_set1_RSA(legacy.get(), rsa), 1);
          RSA_free(rsa);
        }
        const bool ok = PKCS7_decrypt(p7.get(), legacy.get(), recip_.get(), out.get(), 0) == 1;
        SweepPause pause;
        if (ok) {
          EXPECT_EQ(mem_contents(out.get()), content_);
        }
        out.reset();
        return ok;
      },
      options);
  EXPECT_GT(r.failed_runs, 0);
}

TEST_F(Pkcs7SmimeTest, SmimeAndStreamedForms) {
  struct Case {
    int flags;
    const char* type;
  };
  const Case cases[] = {{PKCS7_DETACHED, "application/x-pkcs7-signature"},
                        {PKCS7_DETACHED | PKCS7_NOOLDMIMETYPE, "application/pkcs7-signature"},
                        {0, "application/x-pkcs7-mime"},
                        {PKCS7_NOOLDMIMETYPE, "application/pkcs7-mime"}};
  Bytes crlf;
  for (unsigned char ch : content_) {
    if (ch == '\n') crlf.push_back('\r');
    crlf.push_back(ch);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Pkcs7Ptr p7 = sign(c.flags | PKCS7_STREAM);
    ASSERT_TRUE(p7);
    BioPtr mime(BIO_new(BIO_s_mem()));
    BioPtr in = mem_of(content_);
    // Text mode: the content is signed and sent with CR LF line ends.
    ASSERT_EQ(SMIME_write_PKCS7(mime.get(), p7.get(), in.get(), c.flags | PKCS7_STREAM), 1);
    const Bytes text = mem_contents(mime.get());
    const std::string s(text.begin(), text.end());
    EXPECT_NE(s.find(c.type), std::string::npos);
    BIO* bcont = nullptr;
    Pkcs7Ptr read(SMIME_read_PKCS7(mime.get(), &bcont));
    ASSERT_TRUE(read);
    EXPECT_EQ(bcont != nullptr, (c.flags & PKCS7_DETACHED) != 0);
    Bytes got;
    EXPECT_EQ(verify(read.get(), 0, &got, bcont), 1);
    EXPECT_EQ(got, crlf);
    BIO_free(bcont);
  }
  // Streamed DER and PEM: the content is written through the item's stream hooks.
  Pkcs7Ptr p7 = sign(PKCS7_STREAM);
  ASSERT_TRUE(p7);
  BioPtr der(BIO_new(BIO_s_mem()));
  BioPtr in = mem_of(content_);
  ASSERT_EQ(i2d_PKCS7_bio_stream(der.get(), p7.get(), in.get(), PKCS7_STREAM | PKCS7_BINARY), 1);
  Pkcs7Ptr back = decode(mem_contents(der.get()));
  ASSERT_TRUE(back);
  Bytes got;
  EXPECT_EQ(verify(back.get(), 0, &got), 1);
  EXPECT_EQ(got, content_);
  Pkcs7Ptr p7b = sign(PKCS7_STREAM);
  BioPtr pem(BIO_new(BIO_s_mem()));
  BioPtr in2 = mem_of(content_);
  ASSERT_EQ(
      PEM_write_bio_PKCS7_stream(pem.get(), p7b.get(), in2.get(), PKCS7_STREAM | PKCS7_BINARY), 1);
  Pkcs7Ptr fromPem(PEM_read_bio_PKCS7(pem.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(fromPem);
  EXPECT_EQ(verify(fromPem.get(), 0), 1);
}

TEST_F(Pkcs7SmimeTest, TextModeAddsAndStripsTheHeader) {
  Pkcs7Ptr p7 = sign(PKCS7_TEXT);
  ASSERT_TRUE(p7);
  const ASN1_OCTET_STRING* os = PKCS7_get_octet_string(p7->d.sign->contents);
  ASSERT_NE(os, nullptr);
  const std::string signed_text(reinterpret_cast<const char*>(os->data),
                                static_cast<size_t>(os->length));
  EXPECT_EQ(signed_text.rfind("Content-Type: text/plain", 0), 0u) << signed_text;
  Bytes got;
  EXPECT_EQ(verify(p7.get(), PKCS7_TEXT, &got), 1);
  const std::string body(got.begin(), got.end());
  EXPECT_EQ(body.find("Content-Type"), std::string::npos);
  EXPECT_NE(body.find("Second line."), std::string::npos);
  // Content without the header is refused in text mode.
  Pkcs7Ptr plain = sign(0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(verify(plain.get(), PKCS7_TEXT), 0);
  EXPECT_EQ(reason(), PKCS7_R_SMIME_TEXT_ERROR);
}

}  // namespace
}  // namespace tsrl::test::pk7
