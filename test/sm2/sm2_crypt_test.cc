// SM2 encryption: the GB/T 32918.4 example exactly (its nonce fed to the draw), the size
// queries, round trips, the caller's buffer sizes, and ciphertexts truncated, bit-flipped, with
// a wrong check value or C1 off the curve: each refused with the buffer zeroed.
#include <gtest/gtest.h>

#include <string>

#include "sm2/sm2_test_support.h"

namespace tsrl::test::sm2 {
namespace {

// Round-trips messages through SM2 encryption and decryption, then damages ciphertexts or
// understates buffer sizes and expects a refusal. Most cases use the fixture's encrypt and
// decrypt, which size the buffers themselves; the buffer cases call the library directly so that
// they can pass a length one short. parts_of and encode take a ciphertext apart and rebuild it, so
// one field can be altered while the DER around it stays well formed. last_error empties the error
// queue as it reads, so each failing call is asked for its reason once.
class Sm2CryptTest : public Sm2Test {};

TEST_F(Sm2CryptTest, StandardExampleExactly) {
  auto v = standard_examples();
  // With no vector directory the test is skipped. A file that does not parse has already recorded
  // a failure in standard_examples, and the skip does not hide it.
  if (!v) GTEST_SKIP() << "no shared vectors";
  for (const json::Value& c : v->find("encryption")->array()) {
    Group g = group_of(*c.find("curve"));
    ASSERT_TRUE(g);
    Num d = hex_num(c.str("private_key"));
    Key key = key_on(g.get(), d.get());
    ASSERT_TRUE(key);
    Num px(BN_new()), py(BN_new());
    ASSERT_EQ(EC_POINT_get_affine_coordinates(g.get(), EC_KEY_get0_public_key(key.get()), px.get(),
                                              py.get(), nullptr),
              1);
    EXPECT_EQ(to_hex(num_bytes(px.get(), 32), true), c.str("public_key_x"));
    EXPECT_EQ(to_hex(num_bytes(py.get(), 32), true), c.str("public_key_y"));
    const Bytes msg = from_hex(c.str("message_hex"));
    Bytes ct;
    {
      // The guard's destructor puts the previous random source back at the end of this block, so
      // the fixed k serves this one encryption.
      NonceGuard nonce(c.str("k"));
      ct = encrypt(key.get(), msg);
    }
    EXPECT_EQ(to_hex(ct, true), c.str("ciphertext_der"));
    // The vector's own ciphertext is decrypted, not ct, so this check stands even if the
    // encryption above came out different.
    auto pt = decrypt(key.get(), from_hex(c.str("ciphertext_der")));
    ASSERT_TRUE(pt.has_value());
    EXPECT_EQ(*pt, msg);
    size_t n = 0;
    ASSERT_EQ(tsrl_sm2_plaintext_size(ct.data(), ct.size(), &n), 1);
    EXPECT_EQ(n, msg.size());
  }
}

TEST_F(Sm2CryptTest, SizeQueries) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  // Two INTEGERs of 33 content bytes, C3 of 32, C2 of 100: 206 content bytes, 209 in all.
  size_t size = 0;
  ASSERT_EQ(tsrl_sm2_ciphertext_size(key.get(), sm3(), 100, &size), 1);
  // 33 bytes allow for the zero octet DER puts before a 32-byte coordinate whose top bit is set.
  // With tag and length: 2 * 35 + 34 + 102 = 206, and since 206 is above 127 the SEQUENCE header
  // takes 3 bytes.
  EXPECT_EQ(size, 209u);
  // A message of 128 bytes needs two length octets for C2 and for the SEQUENCE.
  ASSERT_EQ(tsrl_sm2_ciphertext_size(key.get(), sm3(), 128, &size), 1);
  // C2 takes 128 + 3 = 131. The content is then 70 + 34 + 131 = 235, still within one octet after
  // 0x81, so the total is 238.
  EXPECT_EQ(size, 2u * 35 + 34 + 131 + 3);
  const Bytes ct = encrypt(key.get(), bytes_of("hello"));
  ASSERT_EQ(tsrl_sm2_plaintext_size(ct.data(), ct.size(), &size), 1);
  EXPECT_EQ(size, 5u);
  // Without the last byte the outer length runs past the input, so the query must fail and not
  // report 5.
  EXPECT_EQ(tsrl_sm2_plaintext_size(ct.data(), ct.size() - 1, &size), 0);
  EXPECT_EQ(last_error().reason, SM2_R_INVALID_ENCODING);
}

TEST_F(Sm2CryptTest, RoundTripsAtManyLengths) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  Md sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  Md sha512(EVP_MD_fetch(nullptr, "SHA512", nullptr));
  for (const EVP_MD* md : {sm3(), static_cast<const EVP_MD*>(sha256.get()),
                           static_cast<const EVP_MD*>(sha512.get())}) {
    // 31 to 33 straddle one output block of SM3 and SHA-256 in the key derivation, 64 is one block
    // of SHA-512, and 127 and 128 straddle the DER length that needs a second octet. A one-byte
    // message meets an all-zero key stream about once in 256 draws, where the standard calls for a
    // new nonce.
    for (size_t len : {1u, 5u, 31u, 32u, 33u, 64u, 127u, 128u, 1000u}) {
      Bytes msg(len);
      // 7 is odd, so the pattern (1, 8, 15, ...) repeats only after 256 bytes and neighbouring
      // blocks differ.
      for (size_t i = 0; i < len; ++i) msg[i] = static_cast<unsigned char>(i * 7 + 1);
      const Bytes ct = encrypt(key.get(), msg, md);
      auto pt = decrypt(key.get(), ct, md);
      ASSERT_TRUE(pt.has_value()) << EVP_MD_get0_name(md) << " " << len;
      EXPECT_EQ(*pt, msg);
    }
  }
}

// The writer is told its buffer's size: short of the largest encoding it fails, buffer zeroed.
TEST_F(Sm2CryptTest, EncryptChecksTheBufferSize) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  const Bytes msg = bytes_of("encryption standard");
  size_t need = 0;
  ASSERT_EQ(tsrl_sm2_ciphertext_size(key.get(), sm3(), msg.size(), &need), 1);
  Bytes buf(need, 0xaa);
  // The buffer really holds need bytes but the call is told one fewer, which leaves the last 0xaa
  // as a marker for an overrun.
  size_t len = need - 1;
  EXPECT_EQ(tsrl_sm2_encrypt(key.get(), sm3(), msg.data(), msg.size(), buf.data(), &len), 0);
  const Error e = last_error();
  EXPECT_EQ(e.lib, ERR_LIB_SM2);
  EXPECT_EQ(e.reason, SM2_R_BUFFER_TOO_SMALL);
  for (size_t i = 0; i + 1 < need; ++i) ASSERT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[need - 1], 0xaa) << "written past the size it was given";
  // len carries the capacity in and the written length out, so it has to be set again before the
  // retry.
  len = need;
  ASSERT_EQ(tsrl_sm2_encrypt(key.get(), sm3(), msg.data(), msg.size(), buf.data(), &len), 1);
  // The size query gives an upper bound: a coordinate with its top bit clear needs no zero octet,
  // so the result may be shorter.
  EXPECT_LE(len, need);
  buf.resize(len);
  EXPECT_EQ(decrypt(key.get(), buf), msg);
}

TEST_F(Sm2CryptTest, EmptyMessageIsRefused) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  // 200 bytes are ample, since even a one-byte message needs at most 109, so the refusal cannot
  // come from the buffer's size.
  Bytes buf(200, 0xaa);
  size_t len = buf.size();
  EXPECT_EQ(tsrl_sm2_encrypt(key.get(), sm3(), nullptr, 0, buf.data(), &len), 0);
  EXPECT_EQ(last_error().lib, ERR_LIB_SM2);
  for (unsigned char c : buf) ASSERT_EQ(c, 0);
}

TEST_F(Sm2CryptTest, PlaintextBufferOneShortIsRefused) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  const Bytes msg = bytes_of("twelve bytes");
  const Bytes ct = encrypt(key.get(), msg);
  Bytes pt(msg.size(), 0xaa);
  size_t len = msg.size() - 1;
  EXPECT_EQ(tsrl_sm2_decrypt(key.get(), sm3(), ct.data(), ct.size(), pt.data(), &len), 0);
  EXPECT_EQ(last_error().reason, SM2_R_BUFFER_TOO_SMALL);
  // The message has 12 bytes and the call was told 11: indexes 0 to 10 must be zero, and index 11
  // keeps its 0xaa.
  for (size_t i = 0; i + 1 < msg.size(); ++i) EXPECT_EQ(pt[i], 0) << i;
  EXPECT_EQ(pt.back(), 0xaa) << "written past the size it was given";
  len = msg.size();
  ASSERT_EQ(tsrl_sm2_decrypt(key.get(), sm3(), ct.data(), ct.size(), pt.data(), &len), 1);
  EXPECT_EQ(pt, msg);
}

// A ciphertext in the structure's own terms: C1 and the two strings.
Bytes encode(const BIGNUM* x, const BIGNUM* y, const Bytes& c3, const Bytes& c2) {
  // The structure lives on the stack and borrows x and y, which encoding only reads. That is why
  // the two strings are freed one by one below: SM2_Ciphertext_free would also free the caller's
  // numbers.
  SM2_Ciphertext ct = {const_cast<BIGNUM*>(x), const_cast<BIGNUM*>(y), ASN1_OCTET_STRING_new(),
                       ASN1_OCTET_STRING_new()};
  EXPECT_EQ(ASN1_OCTET_STRING_set(ct.C3, c3.data(), static_cast<int>(c3.size())), 1);
  EXPECT_EQ(ASN1_OCTET_STRING_set(ct.C2, c2.data(), static_cast<int>(c2.size())), 1);
  unsigned char* der = nullptr;
  const int n = i2d_SM2_Ciphertext(&ct, &der);
  // A failed encoding gives an empty result.
  Bytes out(der, der + (n > 0 ? n : 0));
  TSRL_free(der);
  ASN1_OCTET_STRING_free(ct.C3);
  ASN1_OCTET_STRING_free(ct.C2);
  return out;
}

// Owns copies of the four fields; a null x means the ciphertext did not parse.
struct Parts {
  Num x, y;
  Bytes c3, c2;
};
Parts parts_of(const Bytes& der) {
  const unsigned char* p = der.data();
  SM2_Ciphertext* ct = d2i_SM2_Ciphertext(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(ct, nullptr);
  if (ct == nullptr) return {};
  Parts out{Num(BN_dup(ct->C1x)), Num(BN_dup(ct->C1y)),
            Bytes(ASN1_STRING_get0_data(ct->C3),
                  ASN1_STRING_get0_data(ct->C3) + ASN1_STRING_length(ct->C3)),
            Bytes(ASN1_STRING_get0_data(ct->C2),
                  ASN1_STRING_get0_data(ct->C2) + ASN1_STRING_length(ct->C2))};
  SM2_Ciphertext_free(ct);
  return out;
}

TEST_F(Sm2CryptTest, DamagedCiphertextsAreRefused) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  const Bytes msg = bytes_of("a message of some length");
  const Bytes ct = encrypt(key.get(), msg);
  ASSERT_EQ(decrypt(key.get(), ct), msg);
  for (size_t n = 0; n < ct.size(); ++n) {
    const Bytes cut(ct.begin(), ct.begin() + static_cast<long>(n));
    EXPECT_FALSE(decrypt(key.get(), cut).has_value()) << "truncated to " << n;
  }
  // A flip in a tag or length spoils the DER, one in C1 practically never lands on another curve
  // point, and one in C3 or C2 upsets the check value.
  for (size_t i = 0; i < ct.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes bad = ct;
      bad[i] ^= static_cast<unsigned char>(1u << bit);
      EXPECT_FALSE(decrypt(key.get(), bad).has_value()) << "byte " << i << " bit " << bit;
    }
  }
  // The structure still decodes in full here, so the refusal rests on noticing that a byte is left
  // over.
  Bytes trailing = ct;
  trailing.push_back(0);
  EXPECT_FALSE(decrypt(key.get(), trailing).has_value());
  ERR_clear_error();
}

TEST_F(Sm2CryptTest, EachFaultHasItsReason) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  const Bytes msg = bytes_of("a message of some length");
  const Parts good = parts_of(encrypt(key.get(), msg));
  ASSERT_TRUE(good.x);

  Bytes c2 = good.c2;
  c2[3] ^= 0x40;
  EXPECT_FALSE(decrypt(key.get(), encode(good.x.get(), good.y.get(), good.c3, c2)));
  EXPECT_EQ(last_error().reason, SM2_R_INVALID_DIGEST);

  Bytes c3 = good.c3;
  c3[31] ^= 0x01;
  EXPECT_FALSE(decrypt(key.get(), encode(good.x.get(), good.y.get(), c3, good.c2)));
  EXPECT_EQ(last_error().reason, SM2_R_INVALID_DIGEST);

  // This drops the very byte altered above, so the remaining 31 are correct and the length is the
  // only fault.
  c3.pop_back();
  EXPECT_FALSE(decrypt(key.get(), encode(good.x.get(), good.y.get(), c3, good.c2)));
  EXPECT_EQ(last_error().reason, SM2_R_INVALID_ENCODING);

  Num y(BN_dup(good.y.get()));
  // For a given x the curve holds only y and p - y, so y + 1 is off it.
  ASSERT_EQ(BN_add_word(y.get(), 1), 1);
  EXPECT_FALSE(decrypt(key.get(), encode(good.x.get(), y.get(), good.c3, good.c2)));
  const Error off_curve = last_error();
  EXPECT_EQ(off_curve.lib, ERR_LIB_SM2);
  EXPECT_EQ(off_curve.reason, common_reason(ERR_R_EC_LIB));

  // An empty C2 is well-formed DER, so it is refused after parsing, with a different reason from
  // the case below.
  EXPECT_FALSE(decrypt(key.get(), encode(good.x.get(), good.y.get(), good.c3, Bytes())));
  EXPECT_EQ(last_error().reason, SM2_R_INVALID_ENCODING);

  // A SEQUENCE whose single content byte, 00, is no INTEGER: the parse itself fails.
  const Bytes not_der = from_hex("300100");
  EXPECT_FALSE(decrypt(key.get(), not_der));
  EXPECT_EQ(last_error().reason, SM2_R_ASN1_ERROR);

  // Another key's private scalar finds another shared point: the check value differs.
  Key other = generated_sm2_key();
  ASSERT_TRUE(other);
  EXPECT_FALSE(decrypt(other.get(), encode(good.x.get(), good.y.get(), good.c3, good.c2)));
  EXPECT_EQ(last_error().reason, SM2_R_INVALID_DIGEST);
}

}  // namespace
}  // namespace tsrl::test::sm2
