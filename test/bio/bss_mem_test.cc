// The growable buffer and the memory BIOs: growth sizes and zeroing, clean growth, the size
// limit, reversal; writable, read-only and secure memory BIOs, their end-of-data value, reset,
// seek, gets and the controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "support/bio_test_util.h"
#include "support/seed.h"
#include "tessrel/buffer.h"

namespace tsrl::test::bio {
namespace {

// Adds nothing to BioTest; it gives the buffer tests a suite name of their own.
class BufMem : public BioTest {};

// An empty range counts as all zero, because std::all_of is true when there is nothing to test, so
// p is not read when n is 0.
bool all_zero(const char* p, size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == 0; });
}

TEST_F(BufMem, GrowAllocatesAThirdMoreAndZeroes) {
  struct Case {
    size_t len, max;
  };
  // The block size is (len + 3) / 3 * 4 in integer division. For len 10 that is 13 / 3 = 4, times
  // 4 = 16; for 100 it is 34 * 4 = 136; for 3 it is 2 * 4 = 8, although 4 would have held the
  // bytes.
  const Case cases[] = {{1, 4}, {2, 4}, {3, 8}, {10, 16}, {100, 136}, {1000, 1336}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    BUF_MEM* b = BUF_MEM_new();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BUF_MEM_grow(b, c.len), c.len);
    EXPECT_EQ(b->length, c.len);
    EXPECT_EQ(b->max, c.max);
    // The allocator's own record of the block must agree with max, otherwise later growths within
    // max would run past the real end.
    EXPECT_EQ(AllocTracker::size_of(b->data), c.max);
    // Zeroing is checked for the requested length only, not for the spare bytes between length and
    // max.
    EXPECT_TRUE(all_zero(b->data, c.len));
    BUF_MEM_free(b);
  }
}

TEST_F(BufMem, GrowWithinTheBlockAllocatesNothing) {
  BUF_MEM* b = BUF_MEM_new();
  ASSERT_EQ(BUF_MEM_grow(b, 10), 10u);
  char* data = b->data;
  std::memset(data, 'x', 10);
  // The first growth gave a block of 16, so 12 still fits: the pointer stays the same and only the
  // two bytes added at the end are zeroed.
  EXPECT_EQ(BUF_MEM_grow(b, 12), 12u);
  EXPECT_EQ(b->data, data);
  EXPECT_EQ(b->max, 16u);
  EXPECT_EQ(std::string(data, 12), std::string(10, 'x') + std::string(2, '\0'));
  // A plain shrink keeps the bytes; growing back zeroes what it adds again.
  EXPECT_EQ(BUF_MEM_grow(b, 4), 4u);
  // Index 7 is past the new length of 4 but still inside the 16-byte block, so it may be read.
  EXPECT_EQ(data[7], 'x');
  // Going from 4 to 9 zeroes bytes 4 to 8, which still held 'x' from before the shrink. Stale
  // bytes therefore never come back into view through a growth.
  EXPECT_EQ(BUF_MEM_grow(b, 9), 9u);
  EXPECT_EQ(std::string(data, 9), std::string(4, 'x') + std::string(5, '\0'));
  // Growing past the block moves the data along.
  EXPECT_EQ(BUF_MEM_grow(b, 100), 100u);
  EXPECT_EQ(b->max, 136u);
  EXPECT_EQ(std::string(b->data, 9), std::string(4, 'x') + std::string(5, '\0'));
  // Bytes 4 to 99 cover the rest of the new length: the five zeroes moved along from the old block
  // and the 91 added by this growth.
  EXPECT_TRUE(all_zero(b->data + 4, 96));
  BUF_MEM_free(b);
  // Freeing a null buffer is allowed and needs no check by the caller.
  BUF_MEM_free(nullptr);
}

TEST_F(BufMem, CleanShrinkWipesWhatItGivesUp) {
  BUF_MEM* b = BUF_MEM_new();
  ASSERT_EQ(BUF_MEM_grow_clean(b, 10), 10u);
  std::memset(b->data, 0x5a, 10);
  EXPECT_EQ(BUF_MEM_grow_clean(b, 4), 4u);
  EXPECT_EQ(b->length, 4u);
  EXPECT_EQ(std::string(b->data, 4), std::string(4, '\x5a'));
  // The six bytes given up, 4 to 9, are outside length but inside the block, so the wipe can be
  // seen without another growth.
  EXPECT_TRUE(all_zero(b->data + 4, 6));
  BUF_MEM_free(b);
}

// Records whether each block was all zero when it was freed.
std::vector<bool> g_freed_zero;
// Installed as the free hook of AllocTracker. It reads the block, so it has to run while the
// memory is still valid.
void note_freed(const void* p, size_t n) {
  g_freed_zero.push_back(all_zero(static_cast<const char*>(p), n));
}

TEST_F(BufMem, CleanGrowthLeavesNoCopyBehind) {
  // The plain pass is the control: it shows that the hook can tell a wiped block from one that
  // still holds data, which gives the clean pass its meaning.
  for (const bool clean : {false, true}) {
    SCOPED_TRACE(clean ? "clean" : "plain");
    BUF_MEM* b = BUF_MEM_new();
    ASSERT_EQ(BUF_MEM_grow(b, 10), 10u);
    std::memset(b->data, 's', 10);
    g_freed_zero.clear();
    // The hook is in place only around the one call under test, so the list holds just the blocks
    // which that call freed.
    AllocTracker::on_free(note_freed);
    ASSERT_EQ(clean ? BUF_MEM_grow_clean(b, 100) : BUF_MEM_grow(b, 100), 100u);
    AllocTracker::on_free(nullptr);
    EXPECT_EQ(std::string(b->data, 10), std::string(10, 's'));
    // The tracking allocator moves on every reallocation, so the old block was freed; only the
    // clean growth wipes it first.
    ASSERT_EQ(g_freed_zero.size(), 1u);
    // The loop variable is also the expected answer: false for plain growth, where the 's' bytes
    // are still in the freed block, and true for clean growth.
    EXPECT_EQ(g_freed_zero[0], clean);
    // Freeing the buffer wipes it.
    g_freed_zero.clear();
    AllocTracker::on_free(note_freed);
    BUF_MEM_free(b);
    AllocTracker::on_free(nullptr);
    ASSERT_EQ(g_freed_zero.size(), 2u);  // the data, then the record
    // Only the entry for the data is checked; the one for the record may hold either value.
    EXPECT_TRUE(g_freed_zero[0]);
  }
}

TEST_F(BufMem, SecureBufferGrowsThroughFreshBlocks) {
  BUF_MEM* b = BUF_MEM_new_ex(BUF_MEM_FLAG_SECURE);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->flags, static_cast<uint32_t>(BUF_MEM_FLAG_SECURE));
  ASSERT_EQ(BUF_MEM_grow(b, 10), 10u);
  std::memcpy(b->data, "0123456789", 10);
  g_freed_zero.clear();
  AllocTracker::on_free(note_freed);
  // A length of 40 does not fit the first block of 16, so a new one of (40 + 3) / 3 * 4 = 56 bytes
  // is needed.
  ASSERT_EQ(BUF_MEM_grow(b, 40), 40u);
  AllocTracker::on_free(nullptr);
  EXPECT_EQ(b->max, 56u);
  EXPECT_EQ(std::string(b->data, 10), "0123456789");
  EXPECT_TRUE(all_zero(b->data + 10, 30));
  // This was the plain grow call, yet the single freed block was wiped: with the secure flag a
  // buffer gets the wipe that otherwise takes the clean variant.
  EXPECT_EQ(g_freed_zero, std::vector<bool>({true}));
  BUF_MEM_free(b);
}

TEST_F(BufMem, SizeLimit) {
  // The largest length whose rounded-up size stays below 2^31. One more gives 1610612736 / 3 * 4 =
  // 2147483648, which no longer fits a signed 32-bit integer.
  constexpr size_t kLimit = 1610612732;
  for (const bool clean : {false, true}) {
    SCOPED_TRACE(clean ? "clean" : "plain");
    BUF_MEM* b = BUF_MEM_new();
    EXPECT_EQ(clean ? BUF_MEM_grow_clean(b, kLimit + 1) : BUF_MEM_grow(b, kLimit + 1), 0u);
    expect_error(ERR_LIB_BUF, ERR_R_PASSED_INVALID_ARGUMENT,
                 clean ? "BUF_MEM_grow_clean" : "BUF_MEM_grow");
    // The limit itself passes the check and goes to the allocator, here made to refuse.
    AllocTracker::fail_above(1 << 20);
    // Cleared just before the call so that largest() reports the request made by this growth; a
    // refused request counts too.
    AllocTracker::reset_largest();
    EXPECT_EQ(clean ? BUF_MEM_grow_clean(b, kLimit) : BUF_MEM_grow(b, kLimit), 0u);
    AllocTracker::fail_above(0);
    EXPECT_EQ(AllocTracker::largest(), 2147483644u);  // (len + 3) / 3 * 4, just below 2^31
    // The failure has to come from the allocation and not from the length check, so the test only
    // rules out the reason code of that check.
    EXPECT_NE(ERR_GET_REASON(ERR_peek_error()), ERR_R_PASSED_INVALID_ARGUMENT);
    ERR_clear_error();
    // After both failures the buffer is still in its newly created state and can be freed as
    // usual.
    EXPECT_EQ(b->length, 0u);
    EXPECT_EQ(b->data, nullptr);
    BUF_MEM_free(b);
  }
}

TEST_F(BufMem, FailedGrowthLeavesTheBufferAlone) {
  BUF_MEM* b = BUF_MEM_new();
  ASSERT_EQ(BUF_MEM_grow(b, 10), 10u);
  std::memset(b->data, 'k', 10);
  char* data = b->data;
  // From here on allocations are refused until the value is set to -1, so both growths below fail
  // on the same buffer.
  AllocTracker::fail_after(0);
  EXPECT_EQ(BUF_MEM_grow(b, 100), 0u);
  EXPECT_EQ(BUF_MEM_grow_clean(b, 100), 0u);
  AllocTracker::fail_after(-1);
  ERR_clear_error();
  EXPECT_EQ(b->data, data);
  EXPECT_EQ(b->length, 10u);
  EXPECT_EQ(b->max, 16u);
  // The old block must be neither freed nor wiped until its replacement exists. A clean growth
  // that wiped first would lose the data here.
  EXPECT_EQ(std::string(data, 10), std::string(10, 'k'));
  BUF_MEM_free(b);
}

TEST(BufReverse, InPlaceAndCopy) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abcd", "dcba"}, {"abcde", "edcba"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string s = c.in;
    // A null source means reversing in place. Odd lengths leave the middle byte where it is, as
    // the 'c' of "abcde", and length 0 touches nothing.
    BUF_reverse(reinterpret_cast<unsigned char*>(s.data()), nullptr, s.size());
    EXPECT_EQ(s, c.out);
    // The filler makes a byte that was never written show up as '?' in the comparison.
    std::string out(c.in.size(), '?');
    BUF_reverse(reinterpret_cast<unsigned char*>(out.data()),
                reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size());
    EXPECT_EQ(out, c.out);
  }
}

class MemBio : public BioTest {
 protected:
  // Returns the direction bits and the should-retry bit together, so comparing with an exact value
  // also proves that no other direction is set.
  static int retry_bits(BIO* b) {
    return BIO_test_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  }
  // Gives the BIO's own record, not a copy. It goes away with the BIO unless the close flag was
  // cleared first.
  static BUF_MEM* buf_of(BIO* b) {
    BUF_MEM* bm = nullptr;
    EXPECT_EQ(BIO_ctrl(b, BIO_C_GET_BUF_MEM_PTR, 0, &bm), 1);
    return bm;
  }
};

TEST_F(MemBio, EmptyWritableBIOAsksToRetryUntilToldOtherwise) {
  BIO* b = BIO_new(BIO_s_mem());
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(BIO_method_name(b), "memory buffer");
  EXPECT_EQ(BIO_method_type(b), BIO_TYPE_MEM);
  char buf[8];
  EXPECT_EQ(BIO_read(b, buf, sizeof buf), -1);
  EXPECT_EQ(retry_bits(b), BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  // The end-of-data control looks at whether bytes are left, so it answers 1 even though the read
  // just asked for a retry.
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_EOF, 0, nullptr), 1);
  // A successful call clears the retry bits.
  EXPECT_EQ(BIO_write(b, "ab", 2), 2);
  EXPECT_EQ(retry_bits(b), 0);
  EXPECT_EQ(BIO_read(b, buf, sizeof buf), 2);
  // The number given here is what a read of the empty buffer returns. With 0 that is a plain end
  // of data without retry bits; the other values tried, the initial -1 and -7, come back unchanged
  // with the bits set.
  EXPECT_EQ(BIO_ctrl(b, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr), 1);
  EXPECT_EQ(BIO_read(b, buf, sizeof buf), 0);
  EXPECT_EQ(retry_bits(b), 0);
  EXPECT_EQ(BIO_ctrl(b, BIO_C_SET_BUF_MEM_EOF_RETURN, -7, nullptr), 1);
  EXPECT_EQ(BIO_read(b, buf, sizeof buf), -7);
  EXPECT_EQ(retry_bits(b), BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  expect_no_error();
  BIO_free(b);
}

TEST_F(MemBio, WritingAfterReadsCompactsTheBuffer) {
  BIO* b = BIO_new(BIO_s_mem());
  EXPECT_EQ(BIO_write(b, "0123456789", 10), 10);
  char buf[16];
  EXPECT_EQ(BIO_read(b, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(BIO_write(b, "abc", 3), 3);
  EXPECT_EQ(BIO_ctrl_pending(b), 9u);
  BUF_MEM* bm = buf_of(b);
  ASSERT_NE(bm, nullptr);
  // Six unread bytes plus three new ones make 9, not 13: the four bytes already read are dropped
  // from the front and data starts at the '4'.
  EXPECT_EQ(bm->length, 9u);
  EXPECT_EQ(std::string(bm->data, 9), "456789abc");
  EXPECT_EQ(bm->max, 16u);  // no growth was needed
  // Looking at the pending text must not consume it, since the drain that follows has to return
  // the same bytes.
  EXPECT_EQ(pending_text(b), "456789abc");
  EXPECT_EQ(drain(b), "456789abc");
  expect_no_error();
  BIO_free(b);
}

TEST_F(MemBio, LargeRandomTrafficComesBackInOrder) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  BIO* b = BIO_new(BIO_s_mem());
  std::string sent, got;
  char buf[4096];
  for (int round = 0; round < 400; ++round) {
    // Chunks have 0 to 2999 bytes and reads ask for 0 to 4095, so on average reads ask for more
    // than is written and the buffer runs empty again and again.
    std::string chunk(rng() % 3000, '\0');
    for (char& c : chunk) c = static_cast<char>(rng());
    if (!chunk.empty()) {
      ASSERT_EQ(BIO_write(b, chunk.data(), static_cast<int>(chunk.size())),
                static_cast<int>(chunk.size()));
    }
    sent += chunk;
    const int want = static_cast<int>(rng() % sizeof buf);
    const int n = BIO_read(b, buf, want);
    // An empty buffer makes the read return -1. Cast to size_t that would be a huge length, so
    // only positive counts are appended.
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  got += drain(b);
  EXPECT_EQ(got, sent);
  // The counters add up bytes really moved, so reads that found nothing must not change them, and
  // the final drain is included.
  EXPECT_EQ(BIO_number_written(b), sent.size());
  EXPECT_EQ(BIO_number_read(b), sent.size());
  BIO_free(b);
}

TEST_F(MemBio, ReadOnlyBufferServesTheCallersBytes) {
  // The zero byte in the middle makes the explicit length of 11 necessary; measured as text the
  // data would end after 5 bytes.
  static const char kData[] = "hello\0world";
  BIO* b = BIO_new_mem_buf(kData, 11);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(BIO_test_flags(b, BIO_FLAGS_MEM_RDONLY), 0);
  char* at = nullptr;
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_INFO, 0, &at), 11);
  EXPECT_EQ(at, kData);  // not copied
  EXPECT_EQ(BIO_write(b, "x", 1), -1);
  expect_error(ERR_LIB_BIO, BIO_R_WRITE_TO_READ_ONLY_BIO, "mem_write");
  EXPECT_EQ(BIO_puts(b, "x"), -1);
  ERR_clear_error();
  EXPECT_EQ(drain(b), std::string(kData, 11));
  char buf[4];
  // Unlike the writable kind, which starts out answering -1 with a retry, a read-only BIO can
  // receive no more data and so ends with 0.
  EXPECT_EQ(BIO_read(b, buf, sizeof buf), 0);  // plain end of data
  EXPECT_EQ(retry_bits(b), 0);
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_EOF, 0, nullptr), 1);
  // Reset rewinds to the start here, so all 11 bytes can be read a second time.
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr), 1);
  EXPECT_EQ(BIO_ctrl_pending(b), 11u);
  EXPECT_EQ(drain(b), std::string(kData, 11));
  BIO_free(b);  // must not free kData

  // A negative length means the text's length.
  b = BIO_new_mem_buf("text", -1);
  EXPECT_EQ(BIO_ctrl_pending(b), 4u);
  BIO_free(b);
  // Zero is taken literally and gives an empty BIO; only a negative length has the text measured.
  b = BIO_new_mem_buf("text", 0);
  EXPECT_EQ(BIO_read(b, buf, sizeof buf), 0);
  BIO_free(b);
  EXPECT_EQ(BIO_new_mem_buf(nullptr, 3), nullptr);
  expect_error(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER, "BIO_new_mem_buf");
}

TEST_F(MemBio, ResetClearsOrRewinds) {
  BIO* b = BIO_new(BIO_s_mem());
  BIO_puts(b, "abcdef");
  char buf[8];
  BIO_read(b, buf, 2);
  // Taken before the reset so that the check below looks at the same block, over its full max and
  // not just the unread part.
  char* data = buf_of(b)->data;
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr), 1);
  EXPECT_EQ(BIO_ctrl_pending(b), 0u);
  EXPECT_TRUE(all_zero(data, buf_of(b)->max));
  EXPECT_EQ(BIO_read(b, buf, sizeof buf), -1);

  // With the non-clearing flag a reset makes everything readable again.
  BIO_set_flags(b, BIO_FLAGS_NONCLEAR_RST);
  BIO_puts(b, "abcdef");
  // Four of the six bytes are consumed, so getting the whole text after the reset proves that the
  // read position went back to the start.
  EXPECT_EQ(BIO_read(b, buf, 4), 4);
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr), 1);
  EXPECT_EQ(drain(b), "abcdef");
  BIO_free(b);

  // Reset of a BIO that never held data does nothing.
  b = BIO_new(BIO_s_mem());
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr), 1);
  EXPECT_EQ(BIO_ctrl_pending(b), 0u);
  BIO_free(b);
}

TEST_F(MemBio, SeekAndTell) {
  static const char kDigits[] = "0123456789";
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "writable");
    BIO* b = read_only ? BIO_new_mem_buf(kDigits, 10) : BIO_new(BIO_s_mem());
    if (!read_only) BIO_write(b, kDigits, 10);
    char buf[16];
    EXPECT_EQ(BIO_read(b, buf, 3), 3);
    EXPECT_EQ(BIO_ctrl(b, BIO_C_FILE_TELL, 0, nullptr), 3);
    // Offsets count from the start of the data, not from the current position, and a successful
    // seek returns the new offset.
    EXPECT_EQ(BIO_ctrl(b, BIO_C_FILE_SEEK, 5, nullptr), 5);
    EXPECT_EQ(BIO_ctrl(b, BIO_C_FILE_TELL, 0, nullptr), 5);
    EXPECT_EQ(BIO_read(b, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "56");
    // Seven bytes have been consumed by now, but they are still in the buffer because no write has
    // compacted it, so going back works.
    EXPECT_EQ(BIO_ctrl(b, BIO_C_FILE_SEEK, 1, nullptr), 1);  // backwards
    EXPECT_EQ(drain(b), "123456789");
    // Offset plus what is unread is the furthest one may go.
    EXPECT_EQ(BIO_ctrl(b, BIO_C_FILE_SEEK, 2, nullptr), 2);
    // At offset 2 there are 8 unread bytes, so 2 + 8 = 10 is the last valid target: the end
    // itself, with nothing left to read.
    EXPECT_EQ(BIO_ctrl(b, BIO_C_FILE_SEEK, 10, nullptr), 10);
    EXPECT_EQ(BIO_ctrl_pending(b), 0u);
    EXPECT_EQ(BIO_ctrl(b, BIO_C_FILE_SEEK, 11, nullptr), -1);
    EXPECT_EQ(BIO_ctrl(b, BIO_C_FILE_SEEK, -1, nullptr), -1);
    // The two refused seeks leave the position where it was.
    EXPECT_EQ(BIO_ctrl(b, BIO_C_FILE_TELL, 0, nullptr), 10);
    BIO_free(b);
  }
}

TEST_F(MemBio, Gets) {
  BIO* b = BIO_new(BIO_s_mem());
  // The three pieces have 6, 12 and 3 bytes, 21 in all.
  BIO_puts(b, "first\nsecond line\nend");
  char buf[8];
  EXPECT_EQ(BIO_gets(b, buf, 1), 0);  // room for the terminator only
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(BIO_ctrl_pending(b), 21u);
  // A buffer of 8 takes at most 7 characters plus the terminator. "first\n" stops earlier, at its
  // newline, which is kept and counted.
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "first\n");
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 7);  // a line longer than the buffer comes in parts
  EXPECT_STREQ(buf, "second ");
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "line\n");
  // The last piece has no newline and is returned as it stands.
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "end");
  // End of data reads 0 here, whatever the end-of-data value says, and sets no retry.
  std::strcpy(buf, "junk");
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(retry_bits(b), 0);
  // A size of 0 writes nothing at all.
  buf[0] = 'z';
  // With a line waiting, the 0 below can only come from the size and not from an empty buffer.
  BIO_puts(b, "q\n");
  EXPECT_EQ(BIO_gets(b, buf, 0), 0);
  EXPECT_EQ(buf[0], 'z');
  BIO_free(b);
}

TEST_F(MemBio, Controls) {
  BIO* b = BIO_new(BIO_s_mem());
  BIO_write(b, "abcdef", 6);
  char buf[4];
  BIO_read(b, buf, 2);
  char* at = nullptr;
  struct Case {
    int cmd;
    long num;
    void* ptr;
    long answer;
  };
  // The order matters. The first row fills in the pointer checked after the loop, and the close
  // flag is read, cleared, read again and set back, so that the final free releases the buffer
  // too.
  const Case cases[] = {
      {BIO_CTRL_INFO, 0, &at, 4},
      {BIO_CTRL_INFO, 0, nullptr, 4},
      {BIO_CTRL_PENDING, 0, nullptr, 4},
      {BIO_CTRL_WPENDING, 0, nullptr, 0},
      {BIO_CTRL_EOF, 0, nullptr, 0},
      {BIO_CTRL_GET_CLOSE, 0, nullptr, BIO_CLOSE},
      {BIO_CTRL_FLUSH, 0, nullptr, 1},
      {BIO_CTRL_DUP, 0, nullptr, 1},
      {BIO_CTRL_PUSH, 0, nullptr, 0},
      {BIO_CTRL_POP, 0, nullptr, 0},
      {BIO_C_GET_FD, 0, nullptr, 0},
      {BIO_C_DO_STATE_MACHINE, 0, nullptr, 0},
      {BIO_C_GET_BUF_MEM_PTR, 0, nullptr, 1},
      {BIO_CTRL_SET_CLOSE, BIO_NOCLOSE, nullptr, 1},
      {BIO_CTRL_GET_CLOSE, 0, nullptr, BIO_NOCLOSE},
      {BIO_CTRL_SET_CLOSE, BIO_CLOSE, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(BIO_ctrl(b, c.cmd, c.num, c.ptr), c.answer);
  }
  ASSERT_NE(at, nullptr);
  // The pointer leads to the first unread byte and the text has no terminator of its own, hence
  // the explicit length.
  EXPECT_EQ(std::string(at, 4), "cdef");
  expect_no_error();
  BIO_free(b);
}

TEST_F(MemBio, AdoptedBufferBelongsToWhomTheCloseFlagSays) {
  // Counted before anything is created; each return to this number shows that nothing leaked and
  // nothing was released without being counted.
  const size_t live = AllocTracker::live();
  BIO* b = BIO_new(BIO_s_mem());
  BIO_puts(b, "dropped");
  BUF_MEM* mine = BUF_MEM_new();
  ASSERT_EQ(BUF_MEM_grow(mine, 3), 3u);
  std::memcpy(mine->data, "xyz", 3);
  // The BIO's own buffer is released on adoption (it owned it).
  EXPECT_EQ(BIO_ctrl(b, BIO_C_SET_BUF_MEM, BIO_NOCLOSE, mine), 1);
  EXPECT_EQ(pending_text(b), "xyz");
  EXPECT_EQ(BIO_write(b, "123", 3), 3);
  // The write went into the adopted record itself, so the caller sees the new bytes through its
  // own pointer.
  EXPECT_EQ(buf_of(b), mine);
  EXPECT_EQ(std::string(mine->data, mine->length), "xyz123");
  BIO_free(b);
  // Still the caller's.
  EXPECT_EQ(std::string(mine->data, mine->length), "xyz123");
  BUF_MEM_free(mine);
  EXPECT_EQ(AllocTracker::live(), live);

  // With the close flag the BIO frees the adopted buffer.
  b = BIO_new(BIO_s_mem());
  mine = BUF_MEM_new();
  // The adopted buffer is still empty and has no block yet; the write that follows makes it grow.
  EXPECT_EQ(BIO_ctrl(b, BIO_C_SET_BUF_MEM, BIO_CLOSE, mine), 1);
  EXPECT_EQ(BIO_write(b, "abc", 3), 3);
  BIO_free(b);
  EXPECT_EQ(AllocTracker::live(), live);

  // Adopting nothing is refused and leaves the BIO as it was.
  b = BIO_new(BIO_s_mem());
  BIO_puts(b, "kept");
  EXPECT_EQ(BIO_ctrl(b, BIO_C_SET_BUF_MEM, BIO_CLOSE, nullptr), 0);
  expect_error(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(pending_text(b), "kept");
  BIO_free(b);

  // Taking the buffer out: with the close flag cleared the buffer outlives the BIO.
  b = BIO_new(BIO_s_mem());
  BIO_puts(b, "taken");
  BUF_MEM* bm = buf_of(b);
  // This has to come before the free: with the close flag still set, the BIO would take the buffer
  // with it and leave bm dangling.
  BIO_ctrl(b, BIO_CTRL_SET_CLOSE, BIO_NOCLOSE, nullptr);
  BIO_free(b);
  EXPECT_EQ(std::string(bm->data, bm->length), "taken");
  BUF_MEM_free(bm);
  EXPECT_EQ(AllocTracker::live(), live);
}

TEST_F(MemBio, SecureVariant) {
  BIO* b = BIO_new(BIO_s_secmem());
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(BIO_method_name(b), "secure memory buffer");
  EXPECT_EQ(BIO_method_type(b), BIO_TYPE_MEM);
  EXPECT_EQ(buf_of(b)->flags, static_cast<uint32_t>(BUF_MEM_FLAG_SECURE));
  const std::string secret(3000, 'S');
  EXPECT_EQ(BIO_write(b, secret.data(), 3000), 3000);
  EXPECT_EQ(drain(b), secret);
  BIO_free(b);
}

TEST_F(MemBio, WriteFailures) {
  BIO* b = BIO_new(BIO_s_mem());
  BIO_puts(b, "abc");
  AllocTracker::fail_after(0);
  // "abc" sits in a block of 8, so 103 bytes need a new block, which is refused. The write then
  // fails as a whole and adds nothing.
  EXPECT_EQ(BIO_write(b, std::string(100, 'x').data(), 100), -1);
  AllocTracker::fail_after(-1);
  ERR_clear_error();
  EXPECT_EQ(pending_text(b), "abc");
  EXPECT_EQ(BIO_write(b, nullptr, 3), -1);
  expect_error(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  BIO_free(b);
}

}  // namespace
}  // namespace tsrl::test::bio
