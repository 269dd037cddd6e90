// The Microsoft key-blob and PVK encoders of RSA keys: selections, the encryption level and its
// pass phrase, and round trips through the blob and PVK readers.
#include <cstring>
#include <string>

#include "internal/pvk.h"
#include "internal/scope_exit.h"
#include "support/key_encoder_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"
#include "tessrel/rsa.h"

namespace enctest {
namespace {

using MsEncoders = EncoderTest;

// Counts the calls of pass_cb. Tests set it to 0 before an encoding; pem_pass leaves it alone, so
// reading a file back does not disturb the count.
int g_asks = 0;

// The encoders' pass phrase callback. It counts the call before checking the room, copies the
// phrase without a terminator and reports its length through len; 0 means failure.
int pass_cb(char* pass, size_t size, size_t* len, const TSRL_PARAM*, void*) {
  ++g_asks;
  const size_t n = std::strlen(kPass);
  if (n > size) return 0;
  std::memcpy(pass, kPass, n);
  *len = n;
  return 1;
}

// The same phrase for the PVK reader, whose callback returns the length itself, or -1 if the
// buffer is too small.
int pem_pass(char* buf, int size, int, void*) {
  const int n = static_cast<int>(std::strlen(kPass));
  if (n > size) return -1;
  std::memcpy(buf, kPass, static_cast<size_t>(n));
  return n;
}

// The private exponent is compared on request only, since a key read from a public blob has none.
bool same_key(const RSA* a, const RSA* b, bool priv) {
  return BN_cmp(RSA_get0_n(a), RSA_get0_n(b)) == 0 && BN_cmp(RSA_get0_e(a), RSA_get0_e(b)) == 0 &&
         (!priv || BN_cmp(RSA_get0_d(a), RSA_get0_d(b)) == 0);
}

TEST_F(MsEncoders, Selections) {
  TSRL_ENCODER* blob = fetch("RSA", "output=msblob");
  TSRL_ENCODER* pvk = fetch("RSA", "output=pvk");
  ASSERT_NE(blob, nullptr);
  ASSERT_NE(pvk, nullptr);
  for (TSRL_ENCODER* e : {blob, pvk}) {
    // Unlike the DER encoders, these refuse selection 0: a private or public key bit must be set,
    // which 0x84 lacks as well.
    EXPECT_EQ(e->does_selection(provctx(e), 0), 0);
    EXPECT_EQ(e->does_selection(provctx(e), 0x84), 0);
    EXPECT_EQ(e->does_selection(provctx(e), 0x01), 1);
    EXPECT_EQ(e->does_selection(provctx(e), 0x02), 1);
    EXPECT_EQ(e->does_selection(provctx(e), 0x03), 1);
  }
  // The blob encoder has no such function at all, so callers must test the pointer before calling
  // it.
  EXPECT_EQ(blob->settable_ctx_params, nullptr);
  ASSERT_NE(pvk->settable_ctx_params, nullptr);
  EXPECT_STREQ(pvk->settable_ctx_params(provctx(pvk))[0].key, "encrypt-level");
}

TEST_F(MsEncoders, BlobRoundTrips) {
  EVP_PKEY* pk = generate("RSA", nullptr, 1024);
  ASSERT_NE(pk, nullptr);
  const auto* rsa = static_cast<const RSA*>(pk->keydata);
  TSRL_ENCODER* e = fetch("RSA", "output=msblob");
  ASSERT_NE(e, nullptr);
  struct Case {
    int selection;
    unsigned char type;  // PRIVATEKEYBLOB 7, PUBLICKEYBLOB 6
    bool priv;
  };
  // With both bits set the private key wins: 0x03 gives the same blob type as 0x01.
  for (const Case c : {Case{0x03, 0x07, true}, Case{0x01, 0x07, true}, Case{0x02, 0x06, false}}) {
    SCOPED_TRACE(c.selection);
    Bytes out;
    const int n = encode_with(e, rsa, c.selection, &out);
    ASSERT_GT(n, 0);
    // On success these encoders return the number of bytes written, not 1.
    EXPECT_EQ(static_cast<size_t>(n), out.size());
    EXPECT_EQ(out[0], c.type);
    const unsigned char* p = out.data();
    // The start value -1 is neither answer, so a flag the reader did not set would fail the
    // checks.
    int isdss = -1, ispub = -1;
    void* back = tsrl_b2i_key(&p, static_cast<unsigned>(out.size()), &isdss, &ispub);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(isdss, 0);
    EXPECT_EQ(ispub, c.priv ? 0 : 1);
    EXPECT_TRUE(same_key(rsa, static_cast<RSA*>(back), c.priv));
    RSA_free(static_cast<RSA*>(back));
  }
  Bytes out;
  const TSRL_PARAM none[] = {TSRL_PARAM_construct_end()};
  ERR_clear_error();
  EXPECT_EQ(encode_with(e, rsa, 0x03, &out, nullptr, none), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(encode_with(e, rsa, 0x04, &out), 0);
  EXPECT_TRUE(out.empty());
}

TEST_F(MsEncoders, PvkLevelsAndPassPhrase) {
  // The PVK encryption is RC4, which the legacy provider offers; loading it keeps the default
  // one from loading by itself.
  TSRL_PROVIDER* deflt = TSRL_PROVIDER_load(ctx_, "default");
  TSRL_PROVIDER* legacy = TSRL_PROVIDER_load(ctx_, "legacy");
  // Set up before the assertions, so that a test that stops early still unloads both providers.
  auto unload = tsrl::scope_exit([&] {
    (void)TSRL_PROVIDER_unload(legacy);
    (void)TSRL_PROVIDER_unload(deflt);
  });
  ASSERT_NE(deflt, nullptr);
  ASSERT_NE(legacy, nullptr);
  EVP_PKEY* pk = generate("RSA", nullptr, 1024);
  ASSERT_NE(pk, nullptr);
  const auto* rsa = static_cast<const RSA*>(pk->keydata);
  TSRL_ENCODER* e = fetch("RSA", "output=pvk");
  ASSERT_NE(e, nullptr);
  // A public key alone is no PVK file.
  Bytes out;
  g_asks = 0;
  // The PVK encoder accepts 0x02 in does_selection but refuses it here, before any pass phrase is
  // asked for.
  EXPECT_EQ(encode_with(e, rsa, 0x02, &out, nullptr, nullptr, pass_cb), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(g_asks, 0);
  struct Case {
    int level;  // -1: the default
    int asks;
    unsigned encrypted;
  };
  // Leaving the level out encrypts, as 1 and 2 do; level 0 writes the key in the clear and asks
  // for nothing.
  for (const Case c : {Case{-1, 1, 1}, Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 1, 1}}) {
    SCOPED_TRACE(c.level);
    // The parameter takes the address of a writable int, so the level is copied out of the const
    // case and lives until the encoding is done.
    int level = c.level;
    const TSRL_PARAM set[] = {TSRL_PARAM_construct_int("encrypt-level", &level),
                              TSRL_PARAM_construct_end()};
    g_asks = 0;
    const int n = encode_with(e, rsa, 0x01, &out, c.level < 0 ? nullptr : set, nullptr, pass_cb);
    ASSERT_GT(n, 0);
    EXPECT_EQ(g_asks, c.asks);
    ASSERT_GE(out.size(), 24u);
    // The encryption flag is a little-endian field at offset 12: bytes 01 00 give 1. It is 1 for
    // both levels 1 and 2, so it does not tell them apart.
    EXPECT_EQ(out[12] | (out[13] << 8), static_cast<int>(c.encrypted));
    // The BIO reads straight from out, which must stay unchanged until the BIO is freed.
    BIO* in = BIO_new_mem_buf(out.data(), static_cast<int>(out.size()));
    RSA* back = b2i_RSA_PVK_bio_ex(in, pem_pass, nullptr, ctx_, nullptr);
    BIO_free(in);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(same_key(rsa, back, true));
    RSA_free(back);
  }
  // The level is an integer.
  void* ectx = e->newctx(provctx(e));
  ASSERT_NE(ectx, nullptr);
  const TSRL_PARAM text[] = {
      TSRL_PARAM_construct_utf8_string("encrypt-level", const_cast<char*>("2"), 0),
      TSRL_PARAM_construct_end()};
  EXPECT_EQ(e->set_ctx_params(ectx, text), 0);
  e->freectx(ectx);
}

}  // namespace
}  // namespace enctest
