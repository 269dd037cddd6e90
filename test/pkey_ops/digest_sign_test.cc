// Digest-sign and digest-verify through a provider signature method and through an
// application's legacy method: streaming and one-shot forms, and when a final consumes the
// digest context.
#include <cstring>

#include "internal/evp.h"
#include "ops_fixture.h"
#include "tessrel/objects.h"

namespace opstest {
namespace {

// Gives the tests one digest context, freed while the base fixture's library context and keys are
// still in place.
class DigestSign : public OpsTest {
 protected:
  EVP_MD_CTX* md_ = nullptr;
  void SetUp() override {
    OpsTest::SetUp();
    md_ = EVP_MD_CTX_new();
  }
  void TearDown() override {
    EVP_MD_CTX_free(md_);
    OpsTest::TearDown();
  }
};

// 55 bytes, which the cuts in the tests below divide.
const Bytes kMsg = bytes_of("the quick brown fox jumps over the lazy dog, twice over");

// Compares the streaming form at several cuts and the one-shot form with a single expected
// signature, then verifies that signature in both forms.
TEST_F(DigestSign, StreamingAndOneShotGiveTheSameSignature) {
  EVP_PKEY* pk = key(21);
  // The last argument is the length of the digest's name, 6 here; other tests pass the 6 directly.
  const Bytes want = toy_signature(toy_of(pk), kMsg, std::strlen("SHA256"));
  EVP_PKEY_CTX* attached = nullptr;
  // The context returned through the second argument belongs to md_, so the test does not free it.
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, &attached, "SHA256", ctx_, nullptr, pk, nullptr), 1);
  EXPECT_EQ(toyops::g_ops.last_md, "SHA256");
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(attached), EVP_PKEY_OP_SIGNCTX);
  // The cuts leave 55, 54, 39 and 0 bytes for the second update, so an empty update is tried on
  // either side. Init runs again on the same md_ in each round and has to drop the previous
  // message.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{16}, kMsg.size()}) {
    ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "SHA256", ctx_, nullptr, pk, nullptr), 1);
    ASSERT_EQ(EVP_DigestSignUpdate(md_, kMsg.data(), cut), 1);
    // The second piece goes through the plain digest update on purpose: on a context set up for
    // signing it must feed the signature as well.
    ASSERT_EQ(EVP_DigestUpdate(md_, kMsg.data() + cut, kMsg.size() - cut), 1);
    size_t len = 0;
    // With no output buffer this only reports the length; the signature that follows shows that
    // the data is still there.
    ASSERT_EQ(EVP_DigestSignFinal(md_, nullptr, &len), 1);
    ASSERT_EQ(len, 16u);
    Bytes sig(len);
    ASSERT_EQ(EVP_DigestSignFinal(md_, sig.data(), &len), 1);
    EXPECT_EQ(sig, want) << "cut " << cut;
  }
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "SHA256", ctx_, nullptr, pk, nullptr), 1);
  size_t len = 0;
  // The one-shot length query takes the message too, but must not count it, or the next call would
  // sign it twice.
  ASSERT_EQ(EVP_DigestSign(md_, nullptr, &len, kMsg.data(), kMsg.size()), 1);
  Bytes one(len);
  ASSERT_EQ(EVP_DigestSign(md_, one.data(), &len, kMsg.data(), kMsg.size()), 1);
  EXPECT_EQ(one, want);

  ASSERT_EQ(EVP_DigestVerifyInit_ex(md_, nullptr, "SHA256", ctx_, nullptr, pk, nullptr), 1);
  ASSERT_EQ(EVP_DigestVerifyUpdate(md_, kMsg.data(), 9), 1);
  ASSERT_EQ(EVP_DigestVerifyUpdate(md_, kMsg.data() + 9, kMsg.size() - 9), 1);
  EXPECT_EQ(EVP_DigestVerifyFinal(md_, want.data(), want.size()), 1);
  // This name has 8 characters, so the toy signature made with length 6 must not verify. "SHA512"
  // would not do here, as its length is 6 again. The result is 0, a mismatch.
  ASSERT_EQ(EVP_DigestVerifyInit_ex(md_, nullptr, "SHA2-512", ctx_, nullptr, pk, nullptr), 1);
  EXPECT_EQ(EVP_DigestVerify(md_, want.data(), want.size(), kMsg.data(), kMsg.size()), 0);
}

// Follows one context through repeated finals, first without the finalise flag, then with it, and
// last through the one-shot form.
TEST_F(DigestSign, FinalsWorkOnCopiesUnlessTheContextMayBeConsumed) {
  EVP_PKEY* pk = key(22);
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "SHA256", ctx_, nullptr, pk, nullptr), 1);
  ASSERT_EQ(EVP_DigestSignUpdate(md_, kMsg.data(), 10), 1);
  Bytes a(16), b(16);
  size_t len = 16;
  ASSERT_EQ(EVP_DigestSignFinal(md_, a.data(), &len), 1);
  // Nothing is added between the two finals, so equal results show that the first left the running
  // state alone.
  ASSERT_EQ(EVP_DigestSignFinal(md_, b.data(), &len), 1);
  EXPECT_EQ(a, b);
  // The context goes on after a final: more data, another signature.
  ASSERT_EQ(EVP_DigestSignUpdate(md_, kMsg.data() + 10, kMsg.size() - 10), 1);
  ASSERT_EQ(EVP_DigestSignFinal(md_, a.data(), &len), 1);
  // 10 bytes before the finals and 45 after them add up to the whole message, so the signature
  // must be that of kMsg in one piece.
  EXPECT_EQ(a, toy_signature(toy_of(pk), kMsg, 6));

  // With the finalise flag the first final with an output consumes the context.
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "SHA256", ctx_, nullptr, pk, nullptr), 1);
  EVP_MD_CTX_set_flags(md_, EVP_MD_CTX_FLAG_FINALISE);
  ASSERT_EQ(EVP_DigestSignUpdate(md_, kMsg.data(), kMsg.size()), 1);
  ASSERT_EQ(EVP_DigestSignFinal(md_, nullptr, &len), 1);  // a length query does not
  ASSERT_EQ(EVP_DigestSignFinal(md_, a.data(), &len), 1);
  // The consumed context refuses both a final and an update, each with its own reason code.
  EXPECT_EQ(EVP_DigestSignFinal(md_, b.data(), &len), 0);
  EXPECT_EQ(last_reason(), EVP_R_FINAL_ERROR);
  EXPECT_EQ(EVP_DigestSignUpdate(md_, kMsg.data(), 1), 0);
  EXPECT_EQ(last_reason(), EVP_R_UPDATE_ERROR);
  // A new init makes it usable again.
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "SHA256", ctx_, nullptr, pk, nullptr), 1);
  EXPECT_EQ(EVP_DigestSign(md_, a.data(), &len, kMsg.data(), kMsg.size()), 1);
  // The one-shot form with an output always consumes it.
  EXPECT_EQ(EVP_DigestSign(md_, a.data(), &len, kMsg.data(), kMsg.size()), 0);
  EXPECT_EQ(last_reason(), EVP_R_FINAL_ERROR);
}

TEST_F(DigestSign, ASecondInitWithoutAKeyKeepsTheOperationAndItsKey) {
  EVP_PKEY* pk = key(23);
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "SHA256", ctx_, nullptr, pk, nullptr), 1);
  // Remembers the provider's operation context. Finding the same address after the second init
  // shows that it was set up again in place and not replaced.
  void* algctx = static_cast<EVP_PKEY_CTX*>(md_->pctx)->algctx;
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "SHA512", ctx_, nullptr, nullptr, nullptr), 1);
  // The provider was given no key the second time, so the signature below depends on the key it
  // kept from the first init.
  EXPECT_TRUE(toyops::g_ops.last_key_null);
  EXPECT_EQ(static_cast<EVP_PKEY_CTX*>(md_->pctx)->algctx, algctx);
  Bytes sig(16);
  size_t len = 16;
  ASSERT_EQ(EVP_DigestSign(md_, sig.data(), &len, kMsg.data(), kMsg.size()), 1);
  EXPECT_EQ(sig, toy_signature(toy_of(pk), kMsg, std::strlen("SHA512")));
}

// Covers an init without a digest name: the key's mandatory digest is used, and without one the
// init fails.
TEST_F(DigestSign, TheKeysDigestIsUsedWhenNoneIsGiven) {
  EVP_PKEY* pk = key(24);
  // km_get_params answers "mandatory-digest" from this switch, so it has to be set before the init
  // asks the key.
  toy::g_rec.mandatory_digest = "SHA384";
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, nullptr, ctx_, nullptr, pk, nullptr), 1);
  EXPECT_EQ(toyops::g_ops.last_md, "SHA384");
  toy::g_rec.mandatory_digest = nullptr;
  // A new context is used because md_ has already been set up with SHA384. Clearing the errors
  // keeps an older one from being read as the result of this call.
  EVP_MD_CTX* other = EVP_MD_CTX_new();
  ERR_clear_error();
  EXPECT_EQ(EVP_DigestSignInit_ex(other, nullptr, nullptr, ctx_, nullptr, pk, nullptr), 0);
  EXPECT_EQ(last_reason(), EVP_R_NO_DEFAULT_DIGEST);
  EVP_MD_CTX_free(other);
  // An unknown digest name fails the set-up.
  other = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestSignInit_ex(other, nullptr, "NO-SUCH-MD", ctx_, nullptr, pk, nullptr), 0);
  EXPECT_EQ(last_reason(), EVP_R_INITIALIZATION_ERROR);
  EVP_MD_CTX_free(other);
}

// Copies a context in the middle of a message and lets the two go different ways.
TEST_F(DigestSign, ACopiedDigestContextSignsOnItsOwn) {
  EVP_PKEY* pk = key(25);
  ASSERT_EQ(EVP_DigestSignInit_ex(md_, nullptr, "SHA256", ctx_, nullptr, pk, nullptr), 1);
  ASSERT_EQ(EVP_DigestSignUpdate(md_, kMsg.data(), 20), 1);
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, md_), 1);
  // The copy needs its own public-key context; with a shared one, the data added to md_ below
  // would reach both signatures.
  ASSERT_NE(copy->pctx, md_->pctx);
  ASSERT_EQ(EVP_DigestSignUpdate(md_, kMsg.data() + 20, kMsg.size() - 20), 1);
  Bytes a(16), b(16);
  size_t len = 16;
  ASSERT_EQ(EVP_DigestSignFinal(copy, a.data(), &len), 1);
  ASSERT_EQ(EVP_DigestSignFinal(md_, b.data(), &len), 1);
  // The copy has seen only the 20 bytes from before it was made, while md_ has seen the whole
  // message.
  EXPECT_EQ(a, toy_signature(toy_of(pk), Bytes(kMsg.begin(), kMsg.begin() + 20), 6));
  EXPECT_EQ(b, toy_signature(toy_of(pk), kMsg, 6));
  EVP_MD_CTX_free(copy);
}

// The legacy path: an application's method for EC keys over the toy keys.
Bytes g_tbs;
// Accepts two control types and answers -2 to the others, the code these tests expect for an
// operation that is not supported.
int legacy_ctrl(EVP_PKEY_CTX*, int type, int, void*) { return type == 1 || type == 7 ? 1 : -2; }
// Writes 16 bytes without looking at sig or the incoming *siglen. That relies on the method's
// automatic length flag, with which the library answers length queries and turns down short
// buffers before calling it. The toy key is read straight from the provider key's keydata.
int legacy_sign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
                size_t tbslen) {
  g_tbs.assign(tbs, tbs + tbslen);
  const Bytes s =
      toy_signature(*static_cast<toy::Key*>(EVP_PKEY_CTX_get0_pkey(ctx)->keydata), g_tbs);
  std::memcpy(sig, s.data(), 16);
  *siglen = 16;
  return 1;
}
// Computes the signature again and compares. The length is tested first, so a signature of another
// size is not read.
int legacy_verify(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen,
                  const unsigned char* tbs, size_t tbslen) {
  const Bytes s = toy_signature(*static_cast<toy::Key*>(EVP_PKEY_CTX_get0_pkey(ctx)->keydata),
                                Bytes(tbs, tbs + tbslen));
  return siglen == 16 && std::memcmp(sig, s.data(), 16) == 0 ? 1 : 0;
}
// Is given the message itself and not its hash. The fixed fill of 0x5A makes its output easy to
// tell from a toy signature, and a null sig is accepted as a length query.
int legacy_digestsign(EVP_MD_CTX*, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
                      size_t tbslen) {
  g_tbs.assign(tbs, tbs + tbslen);
  *siglen = 16;
  if (sig != nullptr) std::memset(sig, 0x5A, 16);
  return 1;
}

// Builds an application method for EC keys. A test fills the slots it needs and then calls
// legacy_ctx, which registers the method.
class Legacy : public DigestSign {
 protected:
  EVP_PKEY_METHOD* meth_ = nullptr;
  void SetUp() override {
    DigestSign::SetUp();
    meth_ = EVP_PKEY_meth_new(EVP_PKEY_EC, EVP_PKEY_FLAG_AUTOARGLEN);
    ASSERT_NE(meth_, nullptr);
    EVP_PKEY_meth_set_ctrl(meth_, legacy_ctrl, nullptr);
    // A digest context is copied with its public-key context, so the method must copy too.
    EVP_PKEY_meth_set_copy(meth_, [](EVP_PKEY_CTX*, const EVP_PKEY_CTX*) { return 1; });
  }
  void TearDown() override {
    // Freed first because its public-key context may still point to the method. The pointer is
    // then cleared so that the base TearDown does not free it a second time.
    EVP_MD_CTX_free(md_);
    md_ = nullptr;
    // Taken out of the library's list before it is freed, so that no lookup can find a released
    // method.
    EVP_PKEY_meth_remove(meth_);
    EVP_PKEY_meth_free(meth_);
    DigestSign::TearDown();
  }
  // Registers the method before it creates the context, so that the context can pick it up; a
  // context without a key management shows that it did. Call it once per test, and free the result
  // before TearDown frees the method. It uses EXPECT because ASSERT needs a function that returns
  // void.
  EVP_PKEY_CTX* legacy_ctx(EVP_PKEY* pk) {
    EXPECT_EQ(EVP_PKEY_meth_add0(meth_), 1);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(pk, nullptr);
    EXPECT_NE(c, nullptr);
    if (c != nullptr) {
      EXPECT_EQ(c->keymgmt, nullptr);
    }
    return c;
  }
};

TEST_F(Legacy, SignAndVerifyRunTheMethodWithItsLengthChecks) {
  EVP_PKEY_meth_set_sign(meth_, nullptr, legacy_sign);
  EVP_PKEY_meth_set_verify(meth_, nullptr, legacy_verify);
  EVP_PKEY* pk = key(31, "alpha");
  EVP_PKEY_CTX* c = legacy_ctx(pk);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(EVP_PKEY_sign_init(c), 1);
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_sign(c, nullptr, &len, kMsg.data(), kMsg.size()), 1);
  EXPECT_EQ(len, 16u);  // the key's size, without calling the method
  EXPECT_TRUE(g_tbs.empty());
  Bytes sig(16);
  // One byte less than the key's size of 16, so the library must refuse it without running
  // legacy_sign, which would write all 16.
  len = 15;
  EXPECT_EQ(EVP_PKEY_sign(c, sig.data(), &len, kMsg.data(), kMsg.size()), 0);
  EXPECT_EQ(last_reason(), EVP_R_BUFFER_TOO_SMALL);
  len = 16;
  ASSERT_EQ(EVP_PKEY_sign(c, sig.data(), &len, kMsg.data(), kMsg.size()), 1);
  EXPECT_EQ(sig, toy_signature(toy_of(pk), kMsg));
  ASSERT_EQ(EVP_PKEY_verify_init(c), 1);
  EXPECT_EQ(EVP_PKEY_verify(c, sig.data(), sig.size(), kMsg.data(), kMsg.size()), 1);
  // No recovery slot: the set-up is refused and keeps the operation code.
  EXPECT_EQ(EVP_PKEY_verify_recover_init(c), -2);
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(c), EVP_PKEY_OP_VERIFYRECOVER);
  // Message signing has no legacy form.
  EXPECT_EQ(EVP_PKEY_sign_message_init(c, nullptr, nullptr), 0);
  EXPECT_EQ(last_reason(), EVP_R_INITIALIZATION_ERROR);
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(c), EVP_PKEY_OP_UNDEFINED);

  // Digest-sign hashes with the digest context and signs the hash.
  ASSERT_EQ(EVP_DigestSignInit(md_, nullptr, EVP_sha256(), nullptr, pk), 1);
  ASSERT_EQ(EVP_DigestSignUpdate(md_, kMsg.data(), 5), 1);
  ASSERT_EQ(EVP_DigestSignUpdate(md_, kMsg.data() + 5, kMsg.size() - 5), 1);
  len = 16;
  ASSERT_EQ(EVP_DigestSignFinal(md_, sig.data(), &len), 1);
  unsigned char h[32];
  unsigned int hl = 0;
  ASSERT_EQ(EVP_Digest(kMsg.data(), kMsg.size(), h, &hl, EVP_sha256(), nullptr), 1);
  // The method was given the 32-byte SHA-256 hash of the message and not the message.
  EXPECT_EQ(g_tbs, Bytes(h, h + hl));
  // Without the finalise flag the context goes on: the one-shot form over the same data on a
  // fresh init gives the same signature.
  Bytes one(16);
  ASSERT_EQ(EVP_DigestSignInit(md_, nullptr, EVP_sha256(), nullptr, pk), 1);
  ASSERT_EQ(EVP_DigestSign(md_, one.data(), &len, kMsg.data(), kMsg.size()), 1);
  EXPECT_EQ(one, sig);
  ASSERT_EQ(EVP_DigestVerifyInit(md_, nullptr, EVP_sha256(), nullptr, pk), 1);
  EXPECT_EQ(EVP_DigestVerify(md_, sig.data(), sig.size(), kMsg.data(), kMsg.size()), 1);
  // One flipped bit must give 0, a mismatch. Init runs again because the earlier verification has
  // already taken the message.
  sig[3] ^= 1;
  ASSERT_EQ(EVP_DigestVerifyInit(md_, nullptr, EVP_sha256(), nullptr, pk), 1);
  EXPECT_EQ(EVP_DigestVerify(md_, sig.data(), sig.size(), kMsg.data(), kMsg.size()), 0);
  EVP_PKEY_CTX_free(c);
}

TEST_F(Legacy, AOneShotOnlyMethodRefusesUpdates) {
  EVP_PKEY_meth_set_digestsign(meth_, legacy_digestsign);
  EVP_PKEY* pk = key(32, "alpha");
  // Created only to register the method and to check that the legacy path is taken; the digest
  // init below makes a context of its own.
  EVP_PKEY_CTX* c = legacy_ctx(pk);
  ASSERT_NE(c, nullptr);
  EVP_PKEY_CTX_free(c);
  ASSERT_EQ(EVP_DigestSignInit(md_, nullptr, EVP_sha256(), nullptr, pk), 1);
  // The method needs the whole message in one call, so there is no place to collect pieces and the
  // update is refused.
  EXPECT_EQ(EVP_DigestSignUpdate(md_, kMsg.data(), 3), 0);
  EXPECT_EQ(last_reason(), EVP_R_ONLY_ONESHOT_SUPPORTED);
  Bytes sig(16);
  size_t len = 16;
  ASSERT_EQ(EVP_DigestSign(md_, sig.data(), &len, kMsg.data(), kMsg.size()), 1);
  // The method received all 55 bytes unhashed, although a digest was named at init.
  EXPECT_EQ(g_tbs, kMsg);
  EXPECT_EQ(sig, Bytes(16, 0x5A));
}

TEST_F(Legacy, AutomaticLengthsGuardEncryptionAndDerivation) {
  EVP_PKEY_meth_set_encrypt(
      meth_, nullptr,
      [](EVP_PKEY_CTX*, unsigned char* out, size_t* outlen, const unsigned char* in, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = in[i] ^ 0x3C;
        *outlen = n;
        return 1;
      });
  // Writes 16 bytes whatever length comes in, so the library's check has to stop a shorter buffer
  // first.
  EVP_PKEY_meth_set_derive(meth_, nullptr, [](EVP_PKEY_CTX*, unsigned char* key, size_t* len) {
    std::memset(key, 7, 16);
    *len = 16;
    return 1;
  });
  EVP_PKEY* pk = key(33, "alpha");
  EVP_PKEY_CTX* c = legacy_ctx(pk);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(c), 1);
  size_t len = 0;
  const unsigned char in[4] = {1, 2, 3, 4};
  ASSERT_EQ(EVP_PKEY_encrypt(c, nullptr, &len, in, 4), 1);
  // The query reports the key's size of 16 and not the 4 bytes this method will write, which shows
  // that the method was not asked.
  EXPECT_EQ(len, 16u);
  unsigned char out[16];
  ASSERT_EQ(EVP_PKEY_encrypt(c, out, &len, in, 4), 1);
  EXPECT_EQ(out[0], 1 ^ 0x3C);
  // A decrypt set-up needs the decrypt slot only at the operation call.
  ASSERT_EQ(EVP_PKEY_decrypt_init(c), 1);
  len = 16;
  // Only the encrypt slot is filled, so the set-up passes and the operation itself answers -2.
  EXPECT_EQ(EVP_PKEY_decrypt(c, out, &len, in, 4), -2);
  ASSERT_EQ(EVP_PKEY_derive_init(c), 1);
  len = 8;
  // A capacity of 8 is below the key's 16 bytes, so the lambda must not run.
  EXPECT_EQ(EVP_PKEY_derive(c, out, &len), 0);
  EXPECT_EQ(last_reason(), EVP_R_BUFFER_TOO_SMALL);
  len = 16;
  EXPECT_EQ(EVP_PKEY_derive(c, out, &len), 1);
  EVP_PKEY_CTX_free(c);
}

// The reverse of the case above: with the decrypt slot alone, even the decrypt set-up is refused.
TEST_F(Legacy, ADecryptOnlyTableOffersNoCipher) {
  EVP_PKEY_meth_set_decrypt(
      meth_, nullptr,
      [](EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t) { return 1; });
  EVP_PKEY_CTX* c = legacy_ctx(key(34, "alpha"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(EVP_PKEY_decrypt_init(c), -2);
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  EVP_PKEY_CTX_free(c);
}

}  // namespace
}  // namespace opstest
