// The built-in operations: the limits on modulus and exponent, bad input lengths, blinding, the
// CRT with its fault check, multi-prime keys, X9.31 and the error entries of decryption.
#include <gtest/gtest.h>

#include "rsa_support.h"
#include "support/alloc_sweep.h"

namespace tsrl::test::rsa {
namespace {

// Runs the public and private operations on a 1024-bit, two-prime key that is generated anew for
// each test. Several tests compute a result in the usual way and demand the same bytes from
// another path: without blinding, with a damaged CRT value or with d alone. The failure tests read
// the reason of the newest error entry, so the fixture empties the queue around each test. The
// last two tests repeat an operation while memory is refused and then check that the key still
// works.
class RsaOpsTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    key_ = generated_key(1024, 2, 0xfeed);
    ASSERT_TRUE(key_);
    num_ = RSA_size(key_.get());
    // Key generation may leave entries behind, and some tests require an empty queue after a
    // successful call.
    ERR_clear_error();
  }
  void TearDown() override {
    key_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // n - 1 as num bytes: the largest valid raw input.
  Bytes n_minus(BN_ULONG k) {
    // A small k keeps the value just below the modulus, as raw operations require. BN_bn2binpad
    // fills with zeros on the left, so the result has num_ bytes whatever the value.
    BnPtr v(BN_dup(RSA_get0_n(key_.get())));
    EXPECT_TRUE(BN_sub_word(v.get(), k));
    Bytes out(static_cast<size_t>(num_));
    BN_bn2binpad(v.get(), out.data(), num_);
    return out;
  }
  RsaPtr key_;
  int num_ = 0;
};

TEST_F(RsaOpsTest, RawRoundTripAndInputLimits) {
  Bytes in = n_minus(12345), enc(num_), dec(num_);
  ASSERT_EQ(RSA_public_encrypt(num_, in.data(), enc.data(), key_.get(), RSA_NO_PADDING), num_);
  ASSERT_EQ(RSA_private_decrypt(num_, enc.data(), dec.data(), key_.get(), RSA_NO_PADDING), num_);
  EXPECT_EQ(dec, in);
  EXPECT_EQ(ERR_peek_error(), 0u);  // the cleared padding entry is not seen

  // The modulus itself is the smallest value that is refused, and it has the full num_ bytes, so
  // only the value check can object.
  Bytes n = bytes_of(RSA_get0_n(key_.get()));
  EXPECT_EQ(RSA_private_decrypt(num_, n.data(), dec.data(), key_.get(), RSA_NO_PADDING), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  // All zeros, so the value would be fine; one byte too many is what gets it refused, with a
  // reason of its own.
  Bytes longer(static_cast<size_t>(num_) + 1, 0);
  EXPECT_EQ(RSA_private_decrypt(num_ + 1, longer.data(), dec.data(), key_.get(), RSA_NO_PADDING),
            -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_GREATER_THAN_MOD_LEN);
  EXPECT_EQ(RSA_private_decrypt(0, longer.data(), dec.data(), key_.get(), RSA_NO_PADDING), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_TOO_SMALL);
  EXPECT_EQ(RSA_private_encrypt(num_, n.data(), dec.data(), key_.get(), RSA_NO_PADDING), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  // OAEP is an encryption padding, so the private-key encrypt call does not know it, just as the
  // public one does not know 99.
  EXPECT_EQ(RSA_private_encrypt(4, in.data(), dec.data(), key_.get(), RSA_PKCS1_OAEP_PADDING), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_UNKNOWN_PADDING_TYPE);
  EXPECT_EQ(RSA_public_encrypt(4, in.data(), dec.data(), key_.get(), 99), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_UNKNOWN_PADDING_TYPE);
}

TEST_F(RsaOpsTest, ModulusAndExponentLimits) {
  struct Case {
    int n_bits;
    int e_bits;
    int reason;
  };
  // Each row breaks one limit only. The first modulus is one bit longer than 16384 and has an
  // ordinary 17-bit exponent; the second has an accepted size but an exponent one bit longer than
  // 64.
  constexpr Case kCases[] = {{16385, 17, RSA_R_MODULUS_TOO_LARGE}, {4096, 65, RSA_R_BAD_E_VALUE}};
  // A 16385-bit modulus takes 2049 bytes, so the output buffer has room for both rows.
  Bytes in(16), out(2100);
  for (const Case& c : kCases) {
    BIGNUM* n = BN_new();
    BIGNUM* e = BN_new();
    // Setting the top bit and bit 0 gives an odd number of exactly the wanted length; 17 bits give
    // 65537. The modulus need not be a product of known primes, because the calls are meant to be
    // refused.
    ASSERT_TRUE(BN_set_bit(n, c.n_bits - 1) && BN_set_bit(n, 0) && BN_set_bit(e, c.e_bits - 1) &&
                BN_set_bit(e, 0));
    RsaPtr r(RSA_new());
    ASSERT_EQ(RSA_set0_key(r.get(), n, e, nullptr), 1);
    EXPECT_EQ(RSA_public_encrypt(16, in.data(), out.data(), r.get(), RSA_PKCS1_PADDING), -1);
    EXPECT_EQ(last_rsa_reason(), c.reason) << c.n_bits;
    EXPECT_EQ(RSA_public_decrypt(16, in.data(), out.data(), r.get(), RSA_PKCS1_PADDING), -1);
    EXPECT_EQ(last_rsa_reason(), c.reason) << c.n_bits;
  }
  // e = n, a zero modulus, an even modulus, e = 1.
  RsaPtr same(RSA_new());
  // Two separate copies, because the key takes ownership of both arguments and would free a shared
  // one twice.
  ASSERT_EQ(RSA_set0_key(same.get(), BN_dup(RSA_get0_n(key_.get())), BN_dup(RSA_get0_n(key_.get())),
                         nullptr),
            1);
  EXPECT_EQ(RSA_public_encrypt(16, in.data(), out.data(), same.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_BAD_E_VALUE);
  RsaPtr zero(RSA_new());
  // BN_new gives zero, which is smaller than e, so the refusal names the exponent and not the
  // modulus.
  ASSERT_EQ(RSA_set0_key(zero.get(), BN_new(), BN_dup(RSA_get0_e(key_.get())), nullptr), 1);
  EXPECT_EQ(RSA_public_encrypt(0, in.data(), out.data(), zero.get(), RSA_NO_PADDING), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_BAD_E_VALUE);
  RsaPtr even(RSA_new());
  BnPtr en(BN_dup(RSA_get0_n(key_.get())));
  ASSERT_TRUE(BN_add_word(en.get(), 1));
  // n is odd, so n + 1 is even, and Montgomery arithmetic needs an odd modulus. The release hands
  // the number over to the key. Below, any error entry will do, since the test does not fix its
  // reason.
  ASSERT_EQ(RSA_set0_key(even.get(), en.release(), BN_dup(RSA_get0_e(key_.get())), nullptr), 1);
  Bytes small(static_cast<size_t>(num_), 0);
  small.back() = 5;
  EXPECT_EQ(RSA_public_encrypt(num_, small.data(), out.data(), even.get(), RSA_NO_PADDING), -1);
  EXPECT_NE(ERR_peek_last_error(), 0u);
  ERR_clear_error();
  // e = 1 passes the operation's limits (only the key checks refuse it): the identity.
  RsaPtr one(RSA_new());
  BIGNUM* e1 = BN_new();
  ASSERT_TRUE(BN_set_word(e1, 1));
  ASSERT_EQ(RSA_set0_key(one.get(), BN_dup(RSA_get0_n(key_.get())), e1, nullptr), 1);
  // 5 to the power 1 is 5, so the output must be the input block, leading zeros included.
  ASSERT_EQ(RSA_public_encrypt(num_, small.data(), out.data(), one.get(), RSA_NO_PADDING), num_);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + num_), small);
}

TEST_F(RsaOpsTest, BlindingOnAndOffGiveTheSameResults) {
  Bytes in = n_minus(777), with(num_), without(num_);
  ASSERT_EQ(RSA_private_encrypt(num_, in.data(), with.data(), key_.get(), RSA_NO_PADDING), num_);
  // The first private operation created the blinding; nothing in the test asked for it.
  EXPECT_NE(key_->blinding, nullptr);
  RSA_blinding_off(key_.get());
  EXPECT_EQ(key_->blinding, nullptr);
  EXPECT_NE(RSA_test_flags(key_.get(), RSA_FLAG_NO_BLINDING), 0);
  ASSERT_EQ(RSA_private_encrypt(num_, in.data(), without.data(), key_.get(), RSA_NO_PADDING), num_);
  // With RSA_FLAG_NO_BLINDING set, a private operation does not create the blinding again.
  EXPECT_EQ(key_->blinding, nullptr);
  // Blinding multiplies by a random factor and takes it out again at the end, so it must not show
  // in the result.
  EXPECT_EQ(with, without);
  ASSERT_EQ(RSA_blinding_on(key_.get(), nullptr), 1);
  EXPECT_EQ(RSA_test_flags(key_.get(), RSA_FLAG_NO_BLINDING), 0);
  EXPECT_NE(RSA_test_flags(key_.get(), RSA_FLAG_BLINDING), 0);
  ASSERT_EQ(RSA_private_encrypt(num_, in.data(), without.data(), key_.get(), RSA_NO_PADDING), num_);
  EXPECT_EQ(with, without);
}

TEST_F(RsaOpsTest, DamagedCrtValuesAreCorrectedByTheCheck) {
  Bytes in = n_minus(99), good(num_), bad(num_);
  ASSERT_EQ(RSA_private_encrypt(num_, in.data(), good.data(), key_.get(), RSA_NO_PADDING), num_);
  RsaPtr damaged(RSAPrivateKey_dup(key_.get()));
  ASSERT_TRUE(damaged);
  // With a wrong iqmp the recombined value is still right modulo q but wrong modulo p. The copy
  // keeps a correct d, from which the right result can be computed once the check against the
  // public exponent fails. The change stays in the copy, so key_ remains the reference.
  ASSERT_TRUE(BN_add_word(damaged->iqmp, 1));
  ASSERT_EQ(RSA_private_encrypt(num_, in.data(), bad.data(), damaged.get(), RSA_NO_PADDING), num_);
  EXPECT_EQ(bad, good);
}

TEST_F(RsaOpsTest, WithoutCrtValuesUsesTheExponent) {
  RsaPtr plain(RSA_new());
  // Only n, e and d are set. The result must match the one computed from the primes, since both
  // are the same power modulo n.
  ASSERT_EQ(RSA_set0_key(plain.get(), BN_dup(RSA_get0_n(key_.get())),
                         BN_dup(RSA_get0_e(key_.get())), BN_dup(RSA_get0_d(key_.get()))),
            1);
  Bytes in = n_minus(5), a(num_), b(num_);
  ASSERT_EQ(RSA_private_encrypt(num_, in.data(), a.data(), key_.get(), RSA_NO_PADDING), num_);
  ASSERT_EQ(RSA_private_encrypt(num_, in.data(), b.data(), plain.get(), RSA_NO_PADDING), num_);
  EXPECT_EQ(a, b);
  // The public copy has no d, so the private operation has nothing to compute with.
  RsaPtr pub(RSAPublicKey_dup(key_.get()));
  EXPECT_EQ(RSA_private_encrypt(num_, in.data(), b.data(), pub.get(), RSA_NO_PADDING), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_MISSING_PRIVATE_KEY);
}

TEST_F(RsaOpsTest, ThreePrimeKeyAndTooManyExtraPrimes) {
  RsaPtr three = generated_key(1024, 3, 0x3);
  ASSERT_TRUE(three);
  int num = RSA_size(three.get());
  Bytes in(static_cast<size_t>(num), 0x11), enc(num), dec(num);
  // The zero first byte puts the block below any modulus that is num bytes long.
  in[0] = 0;
  ASSERT_EQ(RSA_public_encrypt(num, in.data(), enc.data(), three.get(), RSA_NO_PADDING), num);
  ASSERT_EQ(RSA_private_decrypt(num, enc.data(), dec.data(), three.get(), RSA_NO_PADDING), num);
  EXPECT_EQ(dec, in);
  // Four extra primes are beyond what the operation accepts.
  BnPtr r1(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  // Run on the undamaged key first, so that the refusal below can only come from the added primes.
  // The base 1 is valid for any modulus.
  EXPECT_EQ(rsa_tsrl_mod_exp(r1.get(), BN_value_one(), three.get(), ctx), 1);
  RSA_PRIME_INFO* extra = tsrl::sk_value(three->prime_infos, 0);
  // One extra prime is there already, and three copies make four, which with p and q is six primes
  // in all.
  for (int i = 0; i < 3; ++i) {
    RSA_PRIME_INFO* copy = tsrl_rsa_multip_info_new();
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(BN_copy(copy->r, extra->r) && BN_copy(copy->d, extra->d) &&
                BN_copy(copy->t, extra->t));
    // The list holds the copy from here on; the test does not free it itself.
    ASSERT_TRUE(tsrl::sk_push(three->prime_infos, copy));
  }
  EXPECT_EQ(rsa_tsrl_mod_exp(r1.get(), BN_value_one(), three.get(), ctx), 0);
  BN_CTX_free(ctx);
}

TEST_F(RsaOpsTest, X931SigningGivesTheSmallerRepresentative) {
  // SHA-256 hash and its identifier.
  Bytes hash(33, 0x5a);
  hash[32] = 0x34;
  Bytes sig(num_), rec(num_);
  ASSERT_EQ(RSA_private_encrypt(33, hash.data(), sig.data(), key_.get(), RSA_X931_PADDING), num_);
  BnPtr s(bn(sig)), t(BN_new());
  // The signer has the choice between s and n - s. If s is not above t = n - s, it is the smaller
  // of the two.
  ASSERT_TRUE(BN_sub(t.get(), RSA_get0_n(key_.get()), s.get()));
  EXPECT_LE(BN_cmp(s.get(), t.get()), 0);
  // For an odd exponent, n - s gives n minus the padded block, so the public operation has to undo
  // that before it can return the 33 bytes.
  ASSERT_EQ(RSA_public_decrypt(num_, sig.data(), rec.data(), key_.get(), RSA_X931_PADDING), 33);
  EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 33), hash);
}

TEST_F(RsaOpsTest, Pkcs1DecryptionRejectsImplicitlyOrExplicitly) {
  // A raw block that is not PKCS#1: encrypt it without padding.
  Bytes block = n_minus(3), ct(num_), out1(num_), out2(num_);
  ASSERT_EQ(RSA_public_encrypt(num_, block.data(), ct.data(), key_.get(), RSA_NO_PADDING), num_);
  int l1 = RSA_private_decrypt(num_, ct.data(), out1.data(), key_.get(), RSA_PKCS1_PADDING);
  EXPECT_EQ(ERR_peek_error(), 0u);
  int l2 = RSA_private_decrypt(num_, ct.data(), out2.data(), key_.get(), RSA_PKCS1_PADDING);
  ASSERT_GE(l1, 0);
  // A message made up for a bad block must look possible: 128 bytes leave at most 117 for data,
  // which is below 118.
  ASSERT_LT(l1, num_ - 10);
  // The same key and ciphertext must give the same made-up message each time, since a changing
  // answer would show that the padding was bad.
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(Bytes(out1.begin(), out1.begin() + l1), Bytes(out2.begin(), out2.begin() + l2));
  EXPECT_EQ(RSA_private_decrypt(num_, ct.data(), out1.data(), key_.get(),
                                RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING),
            -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_PADDING_CHECK_FAILED);
  ERR_clear_error();
  // A key held outside decrypts with explicit rejection.
  RSA_set_flags(key_.get(), RSA_FLAG_EXT_PKEY);
  EXPECT_EQ(RSA_private_decrypt(num_, ct.data(), out1.data(), key_.get(), RSA_PKCS1_PADDING), -1);
  RSA_clear_flags(key_.get(), RSA_FLAG_EXT_PKEY);
  ERR_clear_error();
  // A well-formed message comes back in both modes.
  Bytes msg = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(RSA_public_encrypt(5, msg.data(), ct.data(), key_.get(), RSA_PKCS1_PADDING), num_);
  for (int mode : {RSA_PKCS1_PADDING, RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING}) {
    ASSERT_EQ(RSA_private_decrypt(num_, ct.data(), out1.data(), key_.get(), mode), 5) << mode;
    EXPECT_EQ(Bytes(out1.begin(), out1.begin() + 5), msg);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
  // OAEP with the default digest.
  ASSERT_EQ(RSA_public_encrypt(5, msg.data(), ct.data(), key_.get(), RSA_PKCS1_OAEP_PADDING), num_);
  ASSERT_EQ(RSA_private_decrypt(num_, ct.data(), out1.data(), key_.get(), RSA_PKCS1_OAEP_PADDING),
            5);
  EXPECT_EQ(Bytes(out1.begin(), out1.begin() + 5), msg);
  ct[num_ - 1] ^= 1;
  EXPECT_EQ(RSA_private_decrypt(num_, ct.data(), out1.data(), key_.get(), RSA_PKCS1_OAEP_PADDING),
            -1);
  // The operation gives its own reason here, where the OAEP check called alone gives
  // RSA_R_OAEP_DECODING_ERROR.
  EXPECT_EQ(last_rsa_reason(), RSA_R_PADDING_CHECK_FAILED);
}

TEST_F(RsaOpsTest, BlindingNeedsAnExponent) {
  RsaPtr no_e(RSA_new());
  // A key with d, p and q but no e blinds with d^-1 mod (p - 1)(q - 1).
  no_e->n = BN_dup(RSA_get0_n(key_.get()));
  no_e->d = BN_dup(RSA_get0_d(key_.get()));
  no_e->p = BN_dup(RSA_get0_p(key_.get()));
  no_e->q = BN_dup(RSA_get0_q(key_.get()));
  BN_BLINDING* b = RSA_setup_blinding(no_e.get(), nullptr);
  EXPECT_NE(b, nullptr);
  BN_BLINDING_free(b);
  BN_clear_free(no_e->p);
  // Cleared so that RSA_free does not free p a second time. Without p the exponent can no longer
  // be derived from d.
  no_e->p = nullptr;
  EXPECT_EQ(RSA_setup_blinding(no_e.get(), nullptr), nullptr);
  EXPECT_EQ(last_rsa_reason(), RSA_R_NO_PUBLIC_EXPONENT);
}

// A private decryption refused memory in its blinding step (the first squaring, or the
// regeneration after 32 uses) leaves the key's blinding whole: every later decryption with the
// key still gives the plaintext.
TEST_F(RsaOpsTest, RefusedMemoryInTheBlindingKeepsLaterDecryptionsRight) {
  Bytes in = n_minus(4321), enc(num_);
  ASSERT_EQ(RSA_public_encrypt(num_, in.data(), enc.data(), key_.get(), RSA_NO_PADDING), num_);
  // True only if both the length and the bytes are right, so a wrong plaintext counts as a failure
  // too.
  auto decrypts = [&](RSA* key) {
    Bytes dec(num_);
    return RSA_private_decrypt(num_, enc.data(), dec.data(), key, RSA_NO_PADDING) == num_ &&
           dec == in;
  };
  // A refused entry of the error queue (the padding error recorded and cleared on success) does
  // not fail the call.
  SweepOptions may_recover;
  may_recover.may_recover = true;
  // The decryption under test is the 3rd or the 33rd private operation of a fresh copy, one for
  // each of the two blinding steps described above.
  for (int prior : {2, 32}) {
    SCOPED_TRACE(::testing::Message() << "decryptions before " << prior);
    alloc_sweep(
        [&] {
          RsaPtr key;
          {
            // Copying the key and the earlier decryptions must not fail, so no memory is refused
            // until this block ends. The refusals then fall on the one decryption that follows.
            SweepPause pause;
            key.reset(RSAPrivateKey_dup(key_.get()));
            EXPECT_TRUE(key);
            if (!key) return false;
            for (int i = 0; i < prior; ++i) EXPECT_TRUE(decrypts(key.get()));
          }
          Bytes dec(num_);
          const bool ok =
              RSA_private_decrypt(num_, enc.data(), dec.data(), key.get(), RSA_NO_PADDING) == num_;
          if (ok) {
            EXPECT_EQ(dec, in);
          }
          SweepPause pause;
          // The mark lets the entries of the later decryptions be dropped while those of the call
          // under test stay in the queue.
          ERR_set_mark();
          for (int i = 0; i < 3; ++i) EXPECT_TRUE(decrypts(key.get())) << "later decryption " << i;
          ERR_pop_to_mark();
          // Frees the key while the pause still holds. Left to the end of the scope, it would be
          // destroyed after pause, which is declared later.
          key.reset();
          return ok;
        },
        may_recover);
  }
}

// Turning blinding on again with memory refused keeps the key's blinding rather than leaving the
// key without one.
TEST_F(RsaOpsTest, RefusedBlindingOnKeepsTheBlinding) {
  Bytes in = n_minus(55), enc(num_);
  ASSERT_EQ(RSA_public_encrypt(num_, in.data(), enc.data(), key_.get(), RSA_NO_PADDING), num_);
  alloc_sweep([&] {
    RsaPtr key;
    {
      SweepPause pause;
      key.reset(RSAPrivateKey_dup(key_.get()));
      EXPECT_TRUE(key);
      // The key gets its blinding with memory available, so the call under test has something to
      // replace and something to lose.
      if (!key || !RSA_blinding_on(key.get(), nullptr)) return false;
    }
    const bool ok = RSA_blinding_on(key.get(), nullptr) == 1;
    SweepPause pause;
    // These checks hold for both outcomes: a refused call must leave the flags and the blinding as
    // usable as a successful one does. The text added to each shows which outcome failed.
    EXPECT_EQ(RSA_test_flags(key.get(), RSA_FLAG_NO_BLINDING), 0) << "ok " << ok;
    EXPECT_NE(RSA_test_flags(key.get(), RSA_FLAG_BLINDING), 0) << "ok " << ok;
    EXPECT_NE(key->blinding, nullptr) << "ok " << ok;
    Bytes dec(num_);
    EXPECT_EQ(RSA_private_decrypt(num_, enc.data(), dec.data(), key.get(), RSA_NO_PADDING), num_);
    EXPECT_EQ(dec, in);
    key.reset();
    return ok;
  });
}

}  // namespace
}  // namespace tsrl::test::rsa
