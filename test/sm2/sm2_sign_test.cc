// SM2 signatures: the GB/T 32918.2 example exactly (Z, e, and r, s from its nonce), the
// identifier's limits, out-of-range and degenerate signature values, the DER entry points
// (canonical form only, the caller's buffer size), internal errors as -1, and the private range.
#include <gtest/gtest.h>

#include <string>

#include "sm2/sm2_test_support.h"

namespace tsrl::test::sm2 {
namespace {

// Signs and verifies SM2 at three levels: from an identifier and a message, from a ready e as a
// number, and from e and a DER signature as bytes. Verification answers 1 for a good signature, 0
// for a bad one and -1 when no verdict could be reached, and the cases keep the last two apart.
// Bad values are tried by building a signature from chosen r and s, or by altering the bytes of a
// genuine one. Genuine signatures are verified first as a control, so a later refusal can be put
// down to the change made.
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

// ECDSA_SIG_set0 takes ownership of the numbers it is given, hence the copies: callers pass values
// that belong to others, such as the group's order or the r of another signature.
Sig sig_of(const BIGNUM* r, const BIGNUM* s) {
  Sig sig(ECDSA_SIG_new());
  EXPECT_EQ(ECDSA_SIG_set0(sig.get(), BN_dup(r), BN_dup(s)), 1);
  return sig;
}

class Sm2SignTest : public Sm2Test {};

TEST_F(Sm2SignTest, StandardExampleExactly) {
  auto v = standard_examples();
  if (!v) GTEST_SKIP() << "no shared vectors";
  for (const json::Value& c : v->find("signature")->array()) {
    Group g = group_of(*c.find("curve"));
    ASSERT_TRUE(g);
    Num d = hex_num(c.str("private_key"));
    Key key = key_on(g.get(), d.get());
    ASSERT_TRUE(key);
    const Bytes id = bytes_of(c.str("id"));
    const Bytes msg = from_hex(c.str("message_hex"));
    Bytes z(32);
    ASSERT_EQ(tsrl_sm2_compute_z_digest(z.data(), sm3(), id.data(), id.size(), key.get()), 1);
    EXPECT_EQ(to_hex(z, true), c.str("Z_A"));
    Num e(
        tsrl_sm2_compute_msg_hash(sm3(), key.get(), id.data(), id.size(), msg.data(), msg.size()));
    ASSERT_TRUE(e);
    EXPECT_EQ(to_hex(num_bytes(e.get(), 32), true), c.str("e"));
    Sig sig;
    {
      // With k fixed, r and s follow from the key and e alone and can be compared digit for digit.
      // The block ends the guard, so later draws are random again.
      NonceGuard nonce(c.str("k"));
      sig.reset(tsrl_sm2_do_sign(key.get(), sm3(), id.data(), id.size(), msg.data(), msg.size()));
    }
    ASSERT_TRUE(sig);
    EXPECT_EQ(to_hex(num_bytes(ECDSA_SIG_get0_r(sig.get()), 32), true), c.str("r"));
    EXPECT_EQ(to_hex(num_bytes(ECDSA_SIG_get0_s(sig.get()), 32), true), c.str("s"));
    // The vector's values are verified apart from the signature just made. The temporaries from
    // hex_num last until the end of this statement, by when sig_of has copied them.
    Sig given = sig_of(hex_num(c.str("r")).get(), hex_num(c.str("s")).get());
    EXPECT_EQ(tsrl_sm2_do_verify(key.get(), sm3(), given.get(), id.data(), id.size(), msg.data(),
                                 msg.size()),
              1);
    // Another identifier, another Z: the same values no longer verify.
    const Bytes other = bytes_of("BILL456@YAHOO.COM");
    EXPECT_EQ(tsrl_sm2_do_verify(key.get(), sm3(), given.get(), other.data(), other.size(),
                                 msg.data(), msg.size()),
              0);
  }
}

TEST_F(Sm2SignTest, SignVerifyRoundTripsAndNoncesDiffer) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  const Bytes id = bytes_of("1234567812345678");
  for (const Bytes& msg : {Bytes(), bytes_of("message digest"), Bytes(1000, 0x61)}) {
    Sig a(tsrl_sm2_do_sign(key.get(), sm3(), id.data(), id.size(), msg.data(), msg.size()));
    Sig b(tsrl_sm2_do_sign(key.get(), sm3(), id.data(), id.size(), msg.data(), msg.size()));
    ASSERT_TRUE(a && b);
    // Key, identifier and message are the same, so e is too, and r = (e + x1) mod n can differ
    // only through the nonce. Two signatures sharing a nonce would give away the private scalar.
    EXPECT_NE(BN_cmp(ECDSA_SIG_get0_r(a.get()), ECDSA_SIG_get0_r(b.get())), 0);
    for (const ECDSA_SIG* s : {a.get(), b.get()})
      EXPECT_EQ(
          tsrl_sm2_do_verify(key.get(), sm3(), s, id.data(), id.size(), msg.data(), msg.size()), 1);
    // One zero byte more must change e, even for the empty message, which becomes a single 00.
    Bytes changed = msg;
    changed.push_back(0);
    EXPECT_EQ(tsrl_sm2_do_verify(key.get(), sm3(), a.get(), id.data(), id.size(), changed.data(),
                                 changed.size()),
              0);
  }
}

TEST_F(Sm2SignTest, IdentifierLimits) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  Bytes z(32);
  // ENTL states the identifier's length in bits in two octets, at most 65535. 8190 bytes make
  // 65520 bits; the test pins 8191 as the first length refused.
  const Bytes longest(8190, 'i'), too_long(8191, 'i');
  EXPECT_EQ(tsrl_sm2_compute_z_digest(z.data(), sm3(), longest.data(), longest.size(), key.get()),
            1);
  EXPECT_EQ(tsrl_sm2_compute_z_digest(z.data(), sm3(), too_long.data(), too_long.size(), key.get()),
            0);
  const Error e = last_error();
  EXPECT_EQ(e.lib, ERR_LIB_SM2);
  EXPECT_EQ(e.reason, SM2_R_ID_TOO_LARGE);
  // An empty identifier is hashed as ENTL = 00 00 and nothing else.
  EXPECT_EQ(tsrl_sm2_compute_z_digest(z.data(), sm3(), nullptr, 0, key.get()), 1);
}

// A failure to compute e is an error, not a verdict on the signature.
TEST_F(Sm2SignTest, InternalErrorsAreMinusOne) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  const Bytes msg = bytes_of("m");
  Sig sig(tsrl_sm2_do_sign(key.get(), sm3(), nullptr, 0, msg.data(), msg.size()));
  ASSERT_TRUE(sig);
  // One byte past the limit: Z cannot be computed, and without Z there is no e to check the valid
  // signature against.
  const Bytes too_long(8191, 'i');
  EXPECT_EQ(tsrl_sm2_do_verify(key.get(), sm3(), sig.get(), too_long.data(), too_long.size(),
                               msg.data(), msg.size()),
            -1);
  // This key has a group but no public point, which verification needs.
  Key no_public(EC_KEY_new());
  ASSERT_EQ(EC_KEY_set_group(no_public.get(), EC_KEY_get0_group(key.get())), 1);
  // The signature was not made for this e, so a real verdict would be 0; -1 shows that none was
  // reached.
  Num e = hex_num("1234");
  EXPECT_EQ(tsrl_sm2_sig_verify(no_public.get(), sig.get(), e.get()), -1);
  ERR_clear_error();
}

TEST_F(Sm2SignTest, OutOfRangeValuesAreBadSignatures) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  const BIGNUM* n = EC_GROUP_get0_order(EC_KEY_get0_group(key.get()));
  Num e = hex_num("0123456789ABCDEF");
  Sig good(tsrl_sm2_sig_gen(key.get(), e.get()));
  ASSERT_TRUE(good);
  ASSERT_EQ(tsrl_sm2_sig_verify(key.get(), good.get(), e.get()), 1);
  const BIGNUM* r = ECDSA_SIG_get0_r(good.get());
  const BIGNUM* s = ECDSA_SIG_get0_s(good.get());
  Num zero = hex_num("0");
  Num n_minus_r(BN_new());
  // n - r lies between 1 and n - 1 and so passes the range check on s. It is refused because r + s
  // is then 0 mod n, which would take the public key out of the equation.
  ASSERT_EQ(BN_sub(n_minus_r.get(), n, r), 1);
  Num r_plus_n(BN_new());
  // r + n equals r mod n, so without a range check it would verify as a second form of the same
  // signature.
  ASSERT_EQ(BN_add(r_plus_n.get(), r, n), 1);
  // Holds borrowed pointers; the numbers belong to good, the locals above and the key's group.
  struct Case {
    const char* what;
    const BIGNUM* r;
    const BIGNUM* s;
  };
  // Each case replaces one value and keeps the other genuine, so just one rule is broken at a
  // time. n is 0 mod n, which makes r = n and s = n the unreduced twins of the zero cases.
  const Case cases[] = {
      {"r = 0", zero.get(), s}, {"s = 0", r, zero.get()},         {"r = n", n, s},
      {"s = n", r, n},          {"r above n", r_plus_n.get(), s}, {"r + s = n", r, n_minus_r.get()},
  };
  for (const Case& c : cases) {
    Sig bad = sig_of(c.r, c.s);
    EXPECT_EQ(tsrl_sm2_sig_verify(key.get(), bad.get(), e.get()), 0) << c.what;
    // Reading the error also clears the queue, so the next case cannot pass on this one's reason.
    const Error err = last_error();
    EXPECT_EQ(err.lib, ERR_LIB_SM2) << c.what;
    EXPECT_EQ(err.reason, SM2_R_BAD_SIGNATURE) << c.what;
  }
}

TEST_F(Sm2SignTest, DerEntryPoints) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  const Bytes e = from_hex("B524F552CD82B8B028476E005C377FB19A87E6FC682D48BB5D42E3D9B9EFFE76");
  const int max_len = ECDSA_size(key.get());
  // Two INTEGERs of at most 33 content bytes take 2 * 35 = 70, and the SEQUENCE header adds 2.
  ASSERT_EQ(max_len, 72);
  Bytes sig(static_cast<size_t>(max_len));
  unsigned int len = 0;
  // The writer is told its buffer's size and refuses one short of the longest signature.
  EXPECT_EQ(tsrl_sm2_internal_sign(e.data(), static_cast<int>(e.size()), sig.data(), sig.size() - 1,
                                   &len, key.get()),
            -1);
  // The size is judged by the longest signature, not the one drawn, so the outcome does not vary
  // with the random r and s.
  EXPECT_EQ(last_error().reason, SM2_R_BUFFER_TOO_SMALL);
  ASSERT_EQ(tsrl_sm2_internal_sign(e.data(), static_cast<int>(e.size()), sig.data(), sig.size(),
                                   &len, key.get()),
            1);
  // r or s may need fewer than 33 bytes, so the real length is often below the maximum.
  ASSERT_LE(len, static_cast<unsigned int>(max_len));
  sig.resize(len);
  const int elen = static_cast<int>(e.size());
  EXPECT_EQ(
      tsrl_sm2_internal_verify(e.data(), elen, sig.data(), static_cast<int>(sig.size()), key.get()),
      1);
  Bytes other_e = e;
  // The signature still decodes and only the equation fails, so the answer is 0, where the
  // malformed encodings below give -1.
  other_e[0] ^= 1;
  EXPECT_EQ(tsrl_sm2_internal_verify(other_e.data(), elen, sig.data(), static_cast<int>(sig.size()),
                                     key.get()),
            0);
  Bytes trailing = sig;
  trailing.push_back(0);
  EXPECT_EQ(tsrl_sm2_internal_verify(e.data(), elen, trailing.data(),
                                     static_cast<int>(trailing.size()), key.get()),
            -1);
  EXPECT_EQ(last_error().reason, SM2_R_INVALID_ENCODING);
  // Starts at the empty input and stops one byte short of the whole signature.
  for (size_t n = 0; n < sig.size(); ++n)
    EXPECT_EQ(tsrl_sm2_internal_verify(e.data(), elen, sig.data(), static_cast<int>(n), key.get()),
              -1)
        << "truncated to " << n;
  // A length in more octets than it needs is not the DER form.
  Bytes long_form = {0x30, 0x81, static_cast<unsigned char>(sig[1])};
  // Skips the original tag and length. The content is at most 70 bytes, so one length octet is
  // enough: 30 46 ... becomes 30 81 46 ..., which states the same values and is refused for its
  // form alone.
  long_form.insert(long_form.end(), sig.begin() + 2, sig.end());
  EXPECT_EQ(tsrl_sm2_internal_verify(e.data(), elen, long_form.data(),
                                     static_cast<int>(long_form.size()), key.get()),
            -1);
  ERR_clear_error();
}

// With d = n - 1, 1 + d has no inverse and every s would be 0: signing fails at once.
TEST_F(Sm2SignTest, KeyWithoutInverseCannotSign) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  Num d(BN_dup(EC_GROUP_get0_order(EC_KEY_get0_group(key.get()))));
  ASSERT_EQ(BN_sub_word(d.get(), 1), 1);
  // n - 1 is a valid scalar for an EC key, with public point -G, so the key can be built and the
  // refusal is left to signing.
  Key bad = key_on(EC_KEY_get0_group(key.get()), d.get());
  ASSERT_TRUE(bad);
  Num e = hex_num("1234");
  Sig sig(tsrl_sm2_sig_gen(bad.get(), e.get()));
  EXPECT_FALSE(sig);
  const Error err = last_error();
  EXPECT_EQ(err.lib, ERR_LIB_SM2);
  EXPECT_EQ(err.reason, SM2_R_INVALID_PRIVATE_KEY);
}

TEST_F(Sm2SignTest, PrivateRange) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(tsrl_sm2_key_private_check(key.get()), 1);
  const BIGNUM* n = EC_GROUP_get0_order(EC_KEY_get0_group(key.get()));
  struct Case {
    long below_n;  // d = n - below_n, or d = -below_n when negative
    int want;
  };
  // n - 1 would leave 1 + d without an inverse; n - 2 and 1 are the ends of the range.
  for (const Case c : {Case{1, 0}, Case{2, 1}, Case{-1, 1}}) {
    // The three cases give n - 1, refused, then n - 2 and 1, both accepted. The last has below_n =
    // -1, so d is set to 1 directly and not counted down from n.
    Num d(BN_new());
    if (c.below_n >= 0) {
      ASSERT_EQ(BN_copy(d.get(), n) != nullptr, true);
      ASSERT_EQ(BN_sub_word(d.get(), static_cast<BN_ULONG>(c.below_n)), 1);
    } else {
      ASSERT_EQ(BN_set_word(d.get(), static_cast<BN_ULONG>(-c.below_n)), 1);
    }
    // The key gets a group and a private scalar but no public point: the range check needs nothing
    // more.
    Key k(EC_KEY_new());
    ASSERT_EQ(EC_KEY_set_group(k.get(), EC_KEY_get0_group(key.get())), 1);
    ASSERT_EQ(EC_KEY_set_private_key(k.get(), d.get()), 1);
    EXPECT_EQ(tsrl_sm2_key_private_check(k.get()), c.want) << c.below_n;
    // Only a refusal leaves a reason to read, so the accepted cases skip this.
    if (c.want == 0) {
      EXPECT_EQ(last_error().reason, SM2_R_INVALID_PRIVATE_KEY);
    }
  }
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test::sm2
