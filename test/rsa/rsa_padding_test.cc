// The paddings on plain buffers: PKCS#1 v1.5 both types, implicit rejection, the TLS premaster
// check, OAEP, MGF1, the raw block and X9.31.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "rsa_support.h"

namespace tsrl::test::rsa {
namespace {

// Calls the padding functions directly on byte buffers, with no key involved. The usual pattern is
// to build a valid block with the add function, read it back with the matching check, and then
// change one byte or one length and look at the return value and the newest error reason. The
// checks get the capacity of the output, the block and its length and, besides these, the modulus
// length num. On success they return the message length, which may be 0, so failure is -1.
class RsaPaddingTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

TEST_F(RsaPaddingTest, Type1LayoutAndChecks) {
  constexpr int kNum = 64;
  // 53 bytes is the most that fits into 64: the overhead is 00 01, at least eight ff bytes and the
  // 00 separator, 11 in all. One byte more would leave room for only seven ff bytes.
  Bytes data(kNum - 11, 0x42), block(kNum), out(kNum);
  ASSERT_EQ(RSA_padding_add_PKCS1_type_1(block.data(), kNum, data.data(), kNum - 11), 1);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 1);
  EXPECT_EQ(std::count(block.begin() + 2, block.begin() + 10, 0xff), 8);
  EXPECT_EQ(block[10], 0);
  EXPECT_EQ(RSA_padding_add_PKCS1_type_1(block.data(), kNum, data.data(), kNum - 10), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  // The refused call was given the same buffer, so the block is built again before it is used.
  ASSERT_EQ(RSA_padding_add_PKCS1_type_1(block.data(), kNum, data.data(), kNum - 11), 1);
  // num bytes starting 00, and num - 1 bytes with the 00 already stripped.
  EXPECT_EQ(RSA_padding_check_PKCS1_type_1(out.data(), kNum, block.data(), kNum, kNum), kNum - 11);
  EXPECT_EQ(RSA_padding_check_PKCS1_type_1(out.data(), kNum, block.data() + 1, kNum - 1, kNum),
            kNum - 11);
  // A capacity of 52 is one byte short of the 53-byte message.
  EXPECT_EQ(RSA_padding_check_PKCS1_type_1(out.data(), kNum - 12, block.data(), kNum, kNum), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_TOO_LARGE);

  struct Case {
    int at;
    unsigned char value;
    int reason;
  };
  // Byte 5 is neither ff nor the separator. A zero at byte 9 ends the padding after the seven ff
  // bytes 2 to 8, one fewer than the minimum.
  constexpr Case kCases[] = {{0, 0x01, RSA_R_INVALID_PADDING},
                             {1, 0x02, RSA_R_BLOCK_TYPE_IS_NOT_01},
                             {5, 0xfe, RSA_R_BAD_FIXED_HEADER_DECRYPT},
                             {9, 0x00, RSA_R_BAD_PAD_BYTE_COUNT}};
  for (const Case& c : kCases) {
    Bytes bad = block;
    bad[static_cast<size_t>(c.at)] = c.value;
    EXPECT_EQ(RSA_padding_check_PKCS1_type_1(out.data(), kNum, bad.data(), kNum, kNum), -1);
    EXPECT_EQ(last_rsa_reason(), c.reason) << c.at;
  }
  Bytes no_zero(kNum, 0xff);
  no_zero[0] = 0;
  no_zero[1] = 1;
  EXPECT_EQ(RSA_padding_check_PKCS1_type_1(out.data(), kNum, no_zero.data(), kNum, kNum), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_NULL_BEFORE_BLOCK_MISSING);
  // An empty data part.
  Bytes empty(kNum, 0xff);
  empty[0] = 0;
  empty[1] = 1;
  // The separator is the last byte, so nothing follows it and the length is 0, which is not an
  // error.
  empty[kNum - 1] = 0;
  EXPECT_EQ(RSA_padding_check_PKCS1_type_1(out.data(), kNum, empty.data(), kNum, kNum), 0);
  // A 10-byte block cannot even hold the 11 bytes of overhead.
  EXPECT_EQ(RSA_padding_check_PKCS1_type_1(out.data(), 10, empty.data(), 10, 10), -1);
}

TEST_F(RsaPaddingTest, Type2EncodingAndExplicitCheck) {
  constexpr int kNum = 128;
  // The zero inside the data must survive: only the first zero after the padding separates.
  Bytes data = {1, 2, 3, 0, 5}, block(kNum), out(kNum, 0xee);
  // The padding is random, so a single block could lack zeros by luck. Each round looks at the 120
  // bytes from 2 to 121; 2400 unfiltered random bytes would hold about nine zeros.
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(RSA_padding_add_PKCS1_type_2(block.data(), kNum, data.data(), 5), 1);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 2);
    EXPECT_EQ(std::count(block.begin() + 2, block.end() - 6, 0), 0);
    EXPECT_EQ(block[kNum - 6], 0);
  }
  EXPECT_EQ(RSA_padding_check_PKCS1_type_2(out.data(), kNum, block.data(), kNum, kNum), 5);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), data);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // A leading zero stripped by the caller.
  EXPECT_EQ(RSA_padding_check_PKCS1_type_2(out.data(), kNum, block.data() + 1, kNum - 1, kNum), 5);
  // The message does not fit: one entry.
  EXPECT_EQ(RSA_padding_check_PKCS1_type_2(out.data(), 4, block.data(), kNum, kNum), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_PKCS_DECODING_ERROR);
  // Takes one entry off the queue; the queue being empty afterwards proves that the failure left
  // exactly one.
  ERR_get_error();
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(RSA_padding_check_PKCS1_type_2(out.data(), 10, block.data(), 10, 10), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_PKCS_DECODING_ERROR);
  Bytes bad = block;
  bad[1] = 1;
  EXPECT_EQ(RSA_padding_check_PKCS1_type_2(out.data(), kNum, bad.data(), kNum, kNum), -1);
  bad = block;
  bad[5] = 0;  // only 3 padding bytes before the separator
  EXPECT_EQ(RSA_padding_check_PKCS1_type_2(out.data(), kNum, bad.data(), kNum, kNum), -1);
  // 118 data bytes leave 128 - 3 - 118 = 7 padding bytes, one below the minimum.
  EXPECT_EQ(RSA_padding_add_PKCS1_type_2(block.data(), kNum, data.data(), kNum - 10), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  EXPECT_EQ(RSA_padding_add_PKCS1_type_2(block.data(), kNum, data.data(), -1), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_INVALID_LENGTH);
}

TEST_F(RsaPaddingTest, ImplicitRejectionIsDeterministicAndShort) {
  constexpr int kNum = 128;
  // The block starts with 33 instead of 00 02, so it is never valid, and the key-derivation key
  // decides what comes out.
  Bytes kdk(kRsaKdkLength, 0x17), bad(kNum, 0x33), out1(kNum), out2(kNum);
  int l1 = tsrl_rsa_padding_check_PKCS1_type_2(nullptr, out1.data(), kNum, bad.data(), kNum, kNum,
                                               kdk.data());
  int l2 = tsrl_rsa_padding_check_PKCS1_type_2(nullptr, out2.data(), kNum, bad.data(), kNum, kNum,
                                               kdk.data());
  ASSERT_GE(l1, 0);
  EXPECT_LT(l1, kNum - 10);
  EXPECT_EQ(l1, l2);
  // Compares the whole buffers, so the bytes after the message must agree as well.
  EXPECT_EQ(out1, out2);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // Another key-derivation key gives another message.
  kdk[0] ^= 1;
  int l3 = tsrl_rsa_padding_check_PKCS1_type_2(nullptr, out2.data(), kNum, bad.data(), kNum, kNum,
                                               kdk.data());
  // By chance the two lengths may be equal, so a difference in either the length or the bytes is
  // enough.
  EXPECT_TRUE(l3 != l1 || out1 != out2);
  // The synthetic bytes are the tail of PRF("message").
  Bytes synth(kNum);
  // The output length is passed in bits as well: 128 bytes and 1024 bits have to agree. That is
  // why the call below with 16 bytes and 100 bits fails.
  ASSERT_EQ(tsrl_rsa_prf(nullptr, synth.data(), kNum, "message", 7, kdk.data(), kNum * 8), 0);
  // The message is the last l3 bytes of the 128, taken with the changed key that produced out2.
  EXPECT_EQ(Bytes(out2.begin(), out2.begin() + l3), Bytes(synth.end() - l3, synth.end()));
  // Argument failures are the only errors.
  EXPECT_EQ(tsrl_rsa_padding_check_PKCS1_type_2(nullptr, out1.data(), kNum, bad.data(), kNum - 1,
                                                kNum, kdk.data()),
            -1);
  EXPECT_EQ(tsrl_rsa_prf(nullptr, synth.data(), 16, "x", 1, kdk.data(), 100), -1);
  // A valid block gives its message.
  Bytes block(kNum), msg = {9, 8, 7};
  ASSERT_EQ(RSA_padding_add_PKCS1_type_2(block.data(), kNum, msg.data(), 3), 1);
  EXPECT_EQ(tsrl_rsa_padding_check_PKCS1_type_2(nullptr, out1.data(), kNum, block.data(), kNum,
                                                kNum, kdk.data()),
            3);
  EXPECT_EQ(Bytes(out1.begin(), out1.begin() + 3), msg);
}

TEST_F(RsaPaddingTest, TlsPremasterCheck) {
  constexpr int kNum = 128;
  // A premaster secret is 48 bytes long and starts with the two bytes of the protocol version,
  // here 0x0303.
  Bytes premaster(48, 0x77);
  premaster[0] = 0x03;
  premaster[1] = 0x03;
  Bytes block(kNum), out(48);
  ASSERT_EQ(RSA_padding_add_PKCS1_type_2(block.data(), kNum, premaster.data(), 48), 1);
  EXPECT_EQ(tsrl_rsa_padding_check_PKCS1_type_2_TLS(nullptr, out.data(), 48, block.data(), kNum,
                                                    0x0303, 0),
            48);
  EXPECT_EQ(out, premaster);
  // A wrong version: 48 random bytes, no error; the alternative version is accepted.
  EXPECT_EQ(tsrl_rsa_padding_check_PKCS1_type_2_TLS(nullptr, out.data(), 48, block.data(), kNum,
                                                    0x0302, 0),
            48);
  EXPECT_NE(out, premaster);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(tsrl_rsa_padding_check_PKCS1_type_2_TLS(nullptr, out.data(), 48, block.data(), kNum,
                                                    0x0302, 0x0303),
            48);
  EXPECT_EQ(out, premaster);
  // The output must hold all 48 bytes. A buffer that is too small is an argument error and so is
  // reported, unlike a bad version.
  EXPECT_EQ(tsrl_rsa_padding_check_PKCS1_type_2_TLS(nullptr, out.data(), 47, block.data(), kNum,
                                                    0x0303, 0),
            -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_PKCS_DECODING_ERROR);
  // 48 bytes of secret and 11 of overhead need 59, so 58 is one too few.
  EXPECT_EQ(
      tsrl_rsa_padding_check_PKCS1_type_2_TLS(nullptr, out.data(), 48, block.data(), 58, 0x0303, 0),
      -1);
}

TEST_F(RsaPaddingTest, OaepRoundTripLabelAndSizes) {
  constexpr int kNum = 128;
  Bytes msg = {'o', 'a', 'e', 'p'}, label = {'l', 'b'}, block(kNum), out(kNum);
  Md sha256("SHA2-256");
  ASSERT_TRUE(sha256);
  // The null digest for the mask leaves the choice to the function, which uses the hash digest for
  // both.
  ASSERT_EQ(RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), kNum, msg.data(), 4, label.data(), 2,
                                            sha256.get(), nullptr),
            1);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), kNum, block.data(), kNum, kNum,
                                              label.data(), 2, sha256.get(), nullptr),
            4);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), msg);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // The block contains a hash of the label, so checking with only its first byte fails although
  // the block is intact.
  EXPECT_EQ(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), kNum, block.data(), kNum, kNum,
                                              label.data(), 1, sha256.get(), nullptr),
            -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_OAEP_DECODING_ERROR);
  // num = 2 hLen + 1 is refused at once; the largest message fits exactly.
  EXPECT_EQ(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), kNum, block.data(), 65, 65, nullptr, 0,
                                              sha256.get(), nullptr),
            -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_OAEP_DECODING_ERROR);
  // OAEP needs two hashes and two more bytes: 128 - 64 - 2 = 62 is the largest message, and 63 is
  // refused below.
  Bytes big(kNum - 2 * 32 - 2, 0x61);
  ASSERT_EQ(
      RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), kNum, big.data(), static_cast<int>(big.size()),
                                      nullptr, 0, sha256.get(), nullptr),
      1);
  EXPECT_EQ(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), kNum, block.data(), kNum, kNum, nullptr,
                                              0, sha256.get(), nullptr),
            static_cast<int>(big.size()));
  EXPECT_EQ(RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), kNum, big.data(),
                                            static_cast<int>(big.size()) + 1, nullptr, 0,
                                            sha256.get(), nullptr),
            0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  // A message longer than the output buffer.
  EXPECT_EQ(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), 3, block.data(), kNum, kNum, nullptr, 0,
                                              sha256.get(), nullptr),
            -1);
}

TEST_F(RsaPaddingTest, Mgf1TruncatesItsLastBlock) {
  Md sha1("SHA1");
  // SHA-1 gives 20 bytes at a time, so 40 is two full blocks, while 25 is one block and 5 bytes of
  // the next. The shorter mask must be a prefix of the longer one.
  Bytes seed = {1, 2, 3}, long_mask(40), short_mask(25);
  ASSERT_EQ(PKCS1_MGF1(long_mask.data(), 40, seed.data(), 3, sha1.get()), 0);
  ASSERT_EQ(PKCS1_MGF1(short_mask.data(), 25, seed.data(), 3, sha1.get()), 0);
  EXPECT_EQ(Bytes(long_mask.begin(), long_mask.begin() + 25), short_mask);
  // The first block is SHA-1(seed || 00000000).
  Bytes counter0 = {1, 2, 3, 0, 0, 0, 0};
  Bytes first = sha1.digest(counter0);
  EXPECT_EQ(Bytes(long_mask.begin(), long_mask.begin() + 20), first);
}

TEST_F(RsaPaddingTest, NoneAndX931) {
  Bytes in = {1, 2, 3}, out(8, 0xee);
  // Raw blocks are not padded, so the data must have exactly the length of the modulus: 2 is too
  // small for it and 4 too large.
  EXPECT_EQ(RSA_padding_add_none(out.data(), 3, in.data(), 3), 1);
  EXPECT_EQ(RSA_padding_add_none(out.data(), 2, in.data(), 3), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  EXPECT_EQ(RSA_padding_add_none(out.data(), 4, in.data(), 3), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_TOO_SMALL_FOR_KEY_SIZE);
  // Returns the full width of 5, not the 3 input bytes, and puts back the leading zeros.
  EXPECT_EQ(RSA_padding_check_none(out.data(), 5, in.data(), 3, 0), 5);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0, 0, 1, 2, 3}));
  EXPECT_EQ(RSA_padding_check_none(out.data(), 2, in.data(), 3, 0), -1);

  // Five bytes is the minimum for three of data, with one header byte and the trailer cc. Each
  // larger block starts with 6b, and its fill of bb bytes ends in ba: none of them in six bytes,
  // two in eight.
  Bytes block(5);
  ASSERT_EQ(RSA_padding_add_X931(block.data(), 5, in.data(), 3), 1);
  EXPECT_EQ(block, (Bytes{0x6a, 1, 2, 3, 0xcc}));
  Bytes block6(6);
  ASSERT_EQ(RSA_padding_add_X931(block6.data(), 6, in.data(), 3), 1);
  EXPECT_EQ(block6, (Bytes{0x6b, 0xba, 1, 2, 3, 0xcc}));
  Bytes block8(8);
  ASSERT_EQ(RSA_padding_add_X931(block8.data(), 8, in.data(), 3), 1);
  EXPECT_EQ(block8, (Bytes{0x6b, 0xbb, 0xbb, 0xba, 1, 2, 3, 0xcc}));
  // Too little room gives -1 here, while the other add functions return 0.
  EXPECT_EQ(RSA_padding_add_X931(block.data(), 4, in.data(), 3), -1);

  EXPECT_EQ(RSA_padding_check_X931(out.data(), 8, block.data(), 5, 5), 3);
  EXPECT_EQ(RSA_padding_check_X931(out.data(), 8, block8.data(), 8, 8), 3);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), in);
  // After 6b the check wants at least one bb before the ba, and the six-byte block has none.
  EXPECT_EQ(RSA_padding_check_X931(out.data(), 8, block6.data(), 6, 6), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_INVALID_PADDING);
  // The destination must hold the hash.
  EXPECT_EQ(RSA_padding_check_X931(out.data(), 2, block8.data(), 8, 8), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_TOO_LARGE);
  Bytes bad = block8;
  bad[0] = 0x6c;
  EXPECT_EQ(RSA_padding_check_X931(out.data(), 8, bad.data(), 8, 8), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_INVALID_HEADER);
  bad = block8;
  bad[7] = 0xcd;
  EXPECT_EQ(RSA_padding_check_X931(out.data(), 8, bad.data(), 8, 8), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_INVALID_TRAILER);
  bad = block8;
  // Between 6b and the data only bb, or the ba that ends the fill, may appear.
  bad[2] = 0xbc;
  EXPECT_EQ(RSA_padding_check_X931(out.data(), 8, bad.data(), 8, 8), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_INVALID_PADDING);
  // The block length must equal num, even if the block itself is well formed.
  EXPECT_EQ(RSA_padding_check_X931(out.data(), 8, block8.data(), 8, 7), -1);
  EXPECT_EQ(RSA_padding_check_X931(out.data(), 8, block8.data(), 1, 1), -1);
  EXPECT_EQ(last_rsa_reason(), RSA_R_INVALID_HEADER);

  EXPECT_EQ(RSA_X931_hash_id(64), 0x33);
  EXPECT_EQ(RSA_X931_hash_id(672), 0x34);
  EXPECT_EQ(RSA_X931_hash_id(674), 0x35);
  // The identifiers do not follow the order of the numbers: 674 has 0x35 and 673 has 0x36. A
  // number without an identifier gives -1.
  EXPECT_EQ(RSA_X931_hash_id(673), 0x36);
  EXPECT_EQ(RSA_X931_hash_id(675), -1);
}

}  // namespace
}  // namespace tsrl::test::rsa
