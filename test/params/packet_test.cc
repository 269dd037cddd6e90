// The message writer over fixed and growable buffers, counting only and end-first; the read
// cursor; QUIC variable-length integers (RFC 9000 section 16 and appendix A.1).
#include "internal/packet.h"

#include <random>

#include "host/fake.h"
#include "internal/runtime.h"
#include "params_test_util.h"

namespace tsrl::test::params {
namespace {

// Fixture for one writer over one stack buffer. A test may stop at a failed ASSERT or end with
// sub-packets still open, because TearDown cleans pkt up either way. pkt is zero-initialised, so
// the cleanup also has defined fields to look at when a test fails before its first init.
class Writer : public ParamsTest {
 protected:
  // The writer is cleaned up before the base fixture is torn down, since records of open
  // sub-packets are blocks of the opener's pool, as the live-block counts further down show.
  void TearDown() override {
    WPACKET_cleanup(&pkt);
    ParamsTest::TearDown();
  }
  // Copies the output so far, counted from the front of buf. This fits front-first writers alone:
  // an end-first writer fills buf from its last byte backwards, so those tests start from
  // WPACKET_get_curr instead.
  Bytes written() const { return Bytes(buf, buf + pkt.written); }
  WPACKET pkt{};
  unsigned char buf[2048];
};

// The limit covers the outermost length prefix as well as the body: of 10 bytes, one goes to the
// prefix and 9 are left for content.
TEST_F(Writer, FixedBufferLimitCountsThePrefix) {
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, 10, 1));
  EXPECT_EQ(pkt.maxsize, 10u);
  ASSERT_TRUE(WPACKET_memset(&pkt, 0xAB, 9));
  EXPECT_FALSE(WPACKET_put_bytes(&pkt, 1, 1));  // the 10th byte
  // The outermost prefix is filled in here, which is why the expected bytes begin with 09, the
  // body length without the prefix itself.
  ASSERT_TRUE(WPACKET_finish(&pkt));
  EXPECT_EQ(hex(Bytes(buf, buf + 10)), "09ABABABABABABABABAB");
  EXPECT_FALSE(WPACKET_put_bytes(&pkt, 1, 1));  // nothing after finishing
  // After finishing, not even the record of the outermost packet is left.
  EXPECT_EQ(pkt.subs, nullptr);
}

// The limit is the smaller of the buffer size and what the prefix can announce plus the prefix's
// own bytes. One byte announces at most 255, so 255 + 1 = 256 wins over the 1000 passed in.
TEST_F(Writer, OneBytePrefixLimitsTheTotalTo256) {
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, 1000, 1));
  EXPECT_EQ(pkt.maxsize, 256u);
  ASSERT_TRUE(WPACKET_memset(&pkt, 0, 255));
  EXPECT_FALSE(WPACKET_memset(&pkt, 0, 1));
  ASSERT_TRUE(WPACKET_finish(&pkt));
  EXPECT_EQ(buf[0], 0xFF);

  WPACKET other;
  // The size passed here is larger than buf, which is harmless because no body is written and just
  // the computed limit is read: 65535 + 2 = 65537, below 100000.
  ASSERT_TRUE(WPACKET_init_static_len(&other, buf, 100000, 2));
  EXPECT_EQ(other.maxsize, 65537u);
  WPACKET_cleanup(&other);
  // Three prefix bytes could announce 16777215, so this time the buffer's 10 bytes are the smaller
  // bound.
  ASSERT_TRUE(WPACKET_init_static_len(&other, buf, 10, 3));
  EXPECT_EQ(other.maxsize, 10u);
  WPACKET_cleanup(&other);
  // A buffer of no bytes and a missing buffer are both refused at init, before anything can be
  // written.
  EXPECT_FALSE(WPACKET_init_static_len(&other, buf, 0, 0));
  EXPECT_FALSE(WPACKET_init_static_len(&other, nullptr, 10, 0));
}

// Runs the same sub-packet through each prefix width. The one pkt can be initialised again in each
// round because finishing has already given up its records.
TEST_F(Writer, PrefixesOfOneToEightBytesAreBigEndian) {
  for (size_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
    ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, n));
    // 255 is the most a one-byte prefix can state. Wider prefixes get 302 to 308, which needs two
    // bytes, so widths from 3 up must also produce leading zeros: for n = 3 the length 303 is
    // stored as 00 01 2F.
    const size_t len = n == 1 ? 255 : 300 + n;
    ASSERT_TRUE(WPACKET_memset(&pkt, 0x5A, len));
    size_t got = 0;
    // The length reported for the open sub-packet is its body alone, while pkt.written below
    // counts the prefix too.
    ASSERT_TRUE(WPACKET_get_length(&pkt, &got));
    EXPECT_EQ(got, len);
    ASSERT_TRUE(WPACKET_close(&pkt));
    ASSERT_TRUE(WPACKET_finish(&pkt));
    ASSERT_EQ(pkt.written, n + len);
    uint64_t prefix = 0;
    // Rebuilds the length from the most significant byte on; for n = 2 the bytes 01 2E give (1 <<
    // 8) | 0x2E = 302.
    for (size_t i = 0; i < n; ++i) prefix = (prefix << 8) | buf[i];
    EXPECT_EQ(prefix, len);
    // The first body byte sits directly behind the prefix, so a prefix written one byte too long
    // would be caught here.
    EXPECT_EQ(buf[n], 0x5A);
  }
}

// The width of a prefix is fixed when the sub-packet starts, but its fit is judged when it closes.
// The body of 300 bytes is therefore accepted in both halves, and the narrow prefix shows up as a
// failed close.
TEST_F(Writer, ALengthThatDoesNotFitItsPrefixFailsTheClose) {
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 2));
  ASSERT_TRUE(WPACKET_memset(&pkt, 1, 300));
  ASSERT_TRUE(WPACKET_close(&pkt));
  // 300 is 0x012C, so the two-byte prefix holds 01 2C.
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[1], 0x2C);
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 1));
  ASSERT_TRUE(WPACKET_memset(&pkt, 1, 300));
  EXPECT_FALSE(WPACKET_close(&pkt));
}

// Lengths nest from the inside out. The three-byte one covers 3 bytes for "ab" with its prefix, 8
// for the number and 4 for the allocated part, which is 15 or 0x0F. The outer one covers the byte
// 0x16, that 3-byte prefix and those 15 bytes, which is 19 or 0x13.
TEST_F(Writer, NestedSubPacketsAreFilledInOnClose) {
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 2));
  ASSERT_TRUE(WPACKET_put_bytes(&pkt, 0x16, 1));
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 3));
  ASSERT_TRUE(WPACKET_sub_memcpy(&pkt, "ab", 2, 1));
  // Such a sub-packet groups content without adding any bytes, yet it still has to be closed like
  // the others.
  ASSERT_TRUE(WPACKET_start_sub_packet(&pkt));  // no prefix of its own
  ASSERT_TRUE(WPACKET_put_bytes(&pkt, 0x0102030405060708ULL, 8));
  ASSERT_TRUE(WPACKET_close(&pkt));
  unsigned char* p = nullptr;
  // The call opens, allocates and closes in one go: the next close already applies to the
  // three-byte sub-packet around it. The body is filled in through p afterwards, which works
  // because a fixed buffer does not move.
  ASSERT_TRUE(WPACKET_sub_allocate_bytes(&pkt, 2, &p, 2));
  p[0] = 0xEE;
  p[1] = 0xFF;
  ASSERT_TRUE(WPACKET_close(&pkt));
  EXPECT_FALSE(WPACKET_close(&pkt));  // the outermost is closed only by finishing
  ASSERT_TRUE(WPACKET_finish(&pkt));
  EXPECT_EQ(hex(written()),
            "0013"
            "16"
            "00000F"
            "026162"
            "0102030405060708"
            "0002EEFF");
}

// A refused finish changes nothing that matters to the caller: the same writer can close what is
// open and then finish normally.
TEST_F(Writer, FinishIsRefusedWhileASubPacketIsOpen) {
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 1));
  EXPECT_FALSE(WPACKET_finish(&pkt));
  ASSERT_TRUE(WPACKET_close(&pkt));
  ASSERT_TRUE(WPACKET_finish(&pkt));
}

TEST_F(Writer, EmptySubPacketFlags) {
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
  ASSERT_TRUE(WPACKET_put_bytes(&pkt, 0xAA, 1));
  // Abandon: the prefix is taken back, also for an empty sub-packet inside another.
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 2));
  ASSERT_TRUE(WPACKET_set_flags(&pkt, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH));
  // The inner sub-packet must vanish completely for the outer one to count as empty. Written goes
  // from 1 to 3 to 4 as the prefixes are reserved, then back to 3 and 1 as both are dropped.
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 1));
  ASSERT_TRUE(WPACKET_set_flags(&pkt, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH));
  ASSERT_TRUE(WPACKET_close(&pkt));
  ASSERT_TRUE(WPACKET_close(&pkt));
  EXPECT_EQ(pkt.written, 1u);
  // Without a flag an empty sub-packet keeps its zero length.
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 1));
  ASSERT_TRUE(WPACKET_close(&pkt));
  // Non-zero: the close fails.
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 1));
  ASSERT_TRUE(WPACKET_set_flags(&pkt, WPACKET_FLAGS_NON_ZERO_LENGTH));
  // The refused close leaves the sub-packet open, so the byte put next still belongs to it and the
  // second close succeeds with the length 01.
  EXPECT_FALSE(WPACKET_close(&pkt));
  ASSERT_TRUE(WPACKET_put_bytes(&pkt, 0xBB, 1));
  ASSERT_TRUE(WPACKET_close(&pkt));
  // Filling lengths in does not take an abandoned prefix back.
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 1));
  ASSERT_TRUE(WPACKET_set_flags(&pkt, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH));
  // The refused fill leaves the sub-packet in place. The close after it removes the prefix, which
  // is why the expected output ends at 01BB with no trailing zero.
  EXPECT_FALSE(WPACKET_fill_lengths(&pkt));
  ASSERT_TRUE(WPACKET_close(&pkt));
  ASSERT_TRUE(WPACKET_finish(&pkt));
  EXPECT_EQ(hex(written()),
            "AA"
            "00"
            "01BB");
}

// Lengths can be made valid in the middle of a message, for instance to read the bytes so far,
// without closing anything. At this point the inner length is 3 and the outer one 2 + 3 = 5.
TEST_F(Writer, FillLengthsWritesOpenPrefixesAsTheyStand) {
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 1));
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 2));
  ASSERT_TRUE(WPACKET_memcpy(&pkt, "xyz", 3));
  ASSERT_TRUE(WPACKET_fill_lengths(&pkt));
  EXPECT_EQ(hex(written()),
            "05"
            "0003"
            "78797A");
  // The sub-packets are still open after the fill, so more content is accepted and closing
  // overwrites the interim values: 3 becomes 4 and 5 becomes 6.
  ASSERT_TRUE(WPACKET_memcpy(&pkt, "w", 1));
  ASSERT_TRUE(WPACKET_close(&pkt));
  ASSERT_TRUE(WPACKET_finish(&pkt));
  EXPECT_EQ(hex(written()),
            "06"
            "0004"
            "78797A77");
}

TEST_F(Writer, PutBytesStoresBigEndianAndFailsOnTruncation) {
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
  // The value is stored from its low byte up, and the bits left over are noticed afterwards. One
  // byte of 0x1234 thus leaves 0x34 behind although the call reports failure; a caller cannot
  // assume that a failed put wrote nothing.
  EXPECT_FALSE(WPACKET_put_bytes(&pkt, 0x1234, 1));
  EXPECT_EQ(pkt.written, 1u);  // the truncated byte stays
  EXPECT_EQ(buf[0], 0x34);
  // Widths outside 1 to 8 are refused before anything is stored, since A1B2C3 follows directly
  // behind 34 in the expected bytes.
  EXPECT_FALSE(WPACKET_put_bytes(&pkt, 1, 0));
  EXPECT_FALSE(WPACKET_put_bytes(&pkt, 1, 9));
  ASSERT_TRUE(WPACKET_put_bytes(&pkt, 0xA1B2C3, 3));
  ASSERT_TRUE(WPACKET_put_bytes(&pkt, UINT64_MAX, 8));
  EXPECT_EQ(hex(written()),
            "34"
            "A1B2C3"
            "FFFFFFFFFFFFFFFF");
  EXPECT_TRUE(WPACKET_memcpy(&pkt, nullptr, 0));  // nothing to write succeeds at once
  EXPECT_TRUE(WPACKET_memset(&pkt, 0, 0));
  unsigned char* p;
  // Unlike copying or filling zero bytes, allocating zero bytes is a failure, so callers with
  // possibly empty content must treat that case apart.
  EXPECT_FALSE(WPACKET_allocate_bytes(&pkt, 0, &p));
}

// Reserving checks for room and hands out a pointer but does not advance the writer. The caller
// writes there first and then allocates what was really used, which may be less than was reserved:
// here 5 of 8 bytes.
TEST_F(Writer, ReservedRoomIsUsedByTheNextAllocation) {
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, 20, 0));
  unsigned char *r = nullptr, *a = nullptr;
  ASSERT_TRUE(WPACKET_reserve_bytes(&pkt, 8, &r));
  EXPECT_EQ(pkt.written, 0u);
  ASSERT_TRUE(WPACKET_allocate_bytes(&pkt, 5, &a));
  EXPECT_EQ(a, r);
  EXPECT_EQ(WPACKET_get_curr(&pkt), buf + 5);
  // With 5 of 20 bytes used, 15 remain, so a request for 16 is one too many.
  EXPECT_FALSE(WPACKET_reserve_bytes(&pkt, 16, &r));  // beyond the buffer
  // Room is set aside for a prefix and a body of 4, and the pointer skips the prefix: 5 written +
  // 2 prefix bytes = offset 7. Nothing is counted as written, as the total of 5 below confirms.
  ASSERT_TRUE(WPACKET_sub_reserve_bytes(&pkt, 4, &r, 2));
  EXPECT_EQ(r, buf + 7);  // past the prefix
  // With a prefix length given, a null result pointer is refused.
  EXPECT_FALSE(WPACKET_sub_reserve_bytes(&pkt, 4, nullptr, 2));
  size_t total = 0;
  ASSERT_TRUE(WPACKET_get_total_written(&pkt, &total));
  EXPECT_EQ(total, 5u);
  EXPECT_FALSE(WPACKET_get_total_written(&pkt, nullptr));
}

TEST_F(Writer, MaxSizeRespectsThePrefixAndWhatIsWritten) {
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 1));
  // A one-byte prefix caps the packet at 256 bytes, and a maximum set later cannot go past that
  // cap.
  EXPECT_FALSE(WPACKET_set_max_size(&pkt, 300));
  ASSERT_TRUE(WPACKET_memset(&pkt, 0, 20));
  // 1 prefix byte and 20 body bytes make 21 already written, so 20 is too low, while 22 is
  // accepted and leaves room for exactly one more byte.
  EXPECT_FALSE(WPACKET_set_max_size(&pkt, 20));  // below what is written with the prefix
  ASSERT_TRUE(WPACKET_set_max_size(&pkt, 22));
  ASSERT_TRUE(WPACKET_put_bytes(&pkt, 0, 1));
  EXPECT_FALSE(WPACKET_put_bytes(&pkt, 0, 1));
}

// A counting writer runs the same calls without a buffer to learn the size of a message in
// advance. Both runs make 2 + 7 + 4 bytes for the first sub-packet and 3 + 3 for the second, 19 in
// all.
TEST_F(Writer, CountingOnlyMatchesAFixedBufferRun) {
  WPACKET null{};
  for (WPACKET* w : {&pkt, &null}) {
    if (w == &pkt)
      ASSERT_TRUE(WPACKET_init_static_len(w, buf, sizeof buf, 0));
    else
      ASSERT_TRUE(WPACKET_init_null(w, 0));
    // A non-null start value proves that the counting writer sets the pointer to null itself. Code
    // shared by both kinds of writer must test p before storing through it.
    unsigned char* p = reinterpret_cast<unsigned char*>(1);
    ASSERT_TRUE(WPACKET_start_sub_packet_len(w, 2));
    ASSERT_TRUE(WPACKET_allocate_bytes(w, 7, &p));
    EXPECT_EQ(p == nullptr, w == &null);
    // 16384 is the first value that no longer fits the two-byte QUIC form, so it takes four bytes.
    ASSERT_TRUE(WPACKET_quic_write_vlint(w, 16384));
    ASSERT_TRUE(WPACKET_close(w));
    ASSERT_TRUE(WPACKET_sub_memcpy(w, "abc", 3, 3));
    EXPECT_EQ(WPACKET_is_null_buf(w), w == &null);
  }
  EXPECT_EQ(null.written, pkt.written);
  EXPECT_EQ(WPACKET_get_curr(&null), nullptr);
  // The same call fails on a real buffer. A successful counting run therefore predicts the size,
  // but not whether each number fits its width.
  EXPECT_TRUE(WPACKET_put_bytes(&null, 0x1234, 1));  // no fit test without a buffer
  ASSERT_TRUE(WPACKET_finish(&null));

  // The prefix length of a counting writer bounds its size.
  ASSERT_TRUE(WPACKET_init_null(&null, 1));
  // The outermost prefix is not yet in the count right after init, but it already bounds the size:
  // 255 + 1 = 256.
  EXPECT_EQ(null.written, 0u);
  EXPECT_EQ(null.maxsize, 256u);
  WPACKET_cleanup(&null);
}

// Growing may move the memory, so the writer has to find its open prefixes by offset and not by
// address. The second sub-packet is open across two growths and must still get its length in the
// right place.
TEST_F(Writer, GrowableBufferDoublesAndKeepsPrefixOffsets) {
  BUF_MEM* bm = BUF_MEM_new();
  ASSERT_TRUE(bm);
  EXPECT_FALSE(WPACKET_init(&pkt, nullptr));
  ASSERT_TRUE(WPACKET_init_len(&pkt, bm, 2));
  EXPECT_EQ(pkt.maxsize, 65537u);
  EXPECT_EQ(bm->length, 256u);  // room for the prefix: at least 256 bytes
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 1));
  // 2 + 1 + 200 = 203 bytes are used after this, which still fits the first 256.
  ASSERT_TRUE(WPACKET_memset(&pkt, 0x61, 200));
  ASSERT_TRUE(WPACKET_close(&pkt));
  EXPECT_EQ(bm->length, 256u);
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 3));
  // The numbers start at offset 203 + 3 = 206. The 51st of them would be byte 257, which forces
  // the first growth while the three-byte prefix is still unfilled.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(WPACKET_put_bytes(&pkt, static_cast<uint64_t>(i), 1));
  EXPECT_EQ(bm->length, 512u);  // twice the old length
  // 2000 bytes do not fit behind the 306 already used. The request is larger than the old length
  // of 512, so it is the request that gets doubled.
  ASSERT_TRUE(WPACKET_memset(&pkt, 0x62, 2000));
  EXPECT_EQ(bm->length, 4000u);  // twice the request
  ASSERT_TRUE(WPACKET_close(&pkt));
  ASSERT_TRUE(WPACKET_finish(&pkt));
  ASSERT_EQ(pkt.written, 2u + 201 + 3 + 2100);
  // The data pointer is fetched after the last growth, because an earlier one could point to
  // memory that has since been replaced.
  const auto* d = reinterpret_cast<const unsigned char*>(bm->data);
  EXPECT_EQ(hex(Bytes(d, d + 3)),
            "0900"
            "C8");  // 2304 and 200
  // 0x0834 is 2100, the 100 single bytes plus the 2000 filled ones, and the first three of the
  // counted bytes follow it.
  EXPECT_EQ(hex(Bytes(d + 203, d + 209)),
            "000834"
            "000102");
  // The last counted byte was written after the first growth and before the second, so its
  // survival shows that content is carried along.
  EXPECT_EQ(d[206 + 99], 99);
  EXPECT_EQ(d[pkt.written - 1], 0x62);
  EXPECT_EQ(WPACKET_get_curr(&pkt), d + pkt.written);

  // A growth that cannot be had fails the write.
  ASSERT_TRUE(WPACKET_init(&pkt, bm));
  ASSERT_TRUE(WPACKET_memset(&pkt, 0, bm->length));
  // From here the next pool allocation fails, and -1 turns that off again. The same put then
  // succeeds, so a failed growth leaves the writer usable.
  host::fake::fail_pool_alloc_after(0);
  EXPECT_FALSE(WPACKET_put_bytes(&pkt, 1, 1));
  host::fake::fail_pool_alloc_after(-1);
  ASSERT_TRUE(WPACKET_put_bytes(&pkt, 1, 1));
  // The writer borrows the BUF_MEM and does not free it. It is cleaned up first and the memory
  // released by the test.
  WPACKET_cleanup(&pkt);
  BUF_MEM_free(bm);
}

TEST_F(Writer, CleanupReleasesOpenSubPackets) {
  const size_t before = host::fake::pool_live_blocks(tsrl::cmt::opener_pool());
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
  // None of these five is closed, so cleaning up has to walk the whole chain of open records to
  // get back to the earlier block count.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 1));
  WPACKET_cleanup(&pkt);
  EXPECT_EQ(pkt.subs, nullptr);
  EXPECT_EQ(host::fake::pool_live_blocks(tsrl::cmt::opener_pool()), before);
}

// A message takes pool blocks for as many sub-packets as it nests deep, not for every one it
// opens; a record taken again starts zero-filled (no flag of the one before), and finishing or
// cleaning up gives every block back.
TEST_F(Writer, SubPacketRecordsAreTakenAgain) {
  const size_t before = host::fake::pool_live_blocks(tsrl::cmt::opener_pool());
  auto live = [&] { return host::fake::pool_live_blocks(tsrl::cmt::opener_pool()) - before; };
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
  // The record of the outermost packet takes no pool block; blocks are needed from the first
  // nested sub-packet on.
  EXPECT_EQ(live(), 0u);
  // Each round adds 2 prefix bytes, 1 prefix byte and 1 byte of content, so ten rounds give 40
  // bytes and the empty sub-packet below makes 41.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 2));
    ASSERT_TRUE(WPACKET_set_flags(&pkt, WPACKET_FLAGS_NON_ZERO_LENGTH));
    ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 1));
    ASSERT_TRUE(WPACKET_put_bytes(&pkt, i, 1));
    ASSERT_TRUE(WPACKET_close(&pkt));
    ASSERT_TRUE(WPACKET_close(&pkt));
  }
  // Both sub-packets are closed at this point, yet their two blocks are kept for later use and not
  // returned to the pool. Twenty sub-packets were opened with just these two.
  EXPECT_EQ(live(), 2u);
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 1));
  EXPECT_TRUE(WPACKET_close(&pkt));  // empty, and allowed: the earlier flag is gone
  ASSERT_TRUE(WPACKET_finish(&pkt));
  EXPECT_EQ(live(), 0u);
  ASSERT_EQ(pkt.written, 41u);
  EXPECT_EQ(hex(Bytes(buf, buf + 8)), "0002010000020101");
  EXPECT_EQ(hex(Bytes(buf + 36, buf + 41)), "0002010900");

  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
  // One of the three is closed before the cleanup, so there is a record waiting for reuse next to
  // two that are open, and both kinds have to be released.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 1));
  ASSERT_TRUE(WPACKET_close(&pkt));
  WPACKET_cleanup(&pkt);
  EXPECT_EQ(live(), 0u);
}

// A random tree of sub-packets with prefixes of 0 to 8 bytes, written with the writer and read
// back by a parser of its own.
struct Node {
  // 0 stands for no prefix. It is used for the root, which is never written itself and just holds
  // the top-level nodes so that their sizes can be summed.
  size_t lenbytes;
  Bytes content;  // leaf content, written before the children
  std::vector<Node> children;
};

size_t tree_size(const Node& n);

// Builds a node with up to 40 bytes of content and, above depth 4, up to 3 children. Starting at
// depth 1, a tree takes at most 1920 bytes: 48 for a node at depth 4, 48 + 3 * 48 = 192 above it,
// then 624 and 1920. Two prefix bytes are thus enough for any body.
Node random_tree(std::mt19937& rng, int depth) {
  Node n;
  n.lenbytes = 0;
  n.content.resize(std::uniform_int_distribution<size_t>(0, 40)(rng));
  for (auto& b : n.content) b = static_cast<unsigned char>(rng());
  if (depth < 4)
    for (int c = std::uniform_int_distribution<int>(0, 3)(rng); c > 0; --c)
      n.children.push_back(random_tree(rng, depth + 1));
  // Any prefix of 1 to 8 bytes that holds the body.
  n.lenbytes = std::uniform_int_distribution<size_t>(1, 8)(rng);
  // tree_size already includes the chosen prefix byte, so one byte is kept for bodies up to 254
  // and longer ones move to two. The children must exist by now, as their sizes count.
  if (n.lenbytes == 1 && tree_size(n) > 255) n.lenbytes = 2;
  return n;
}

// Writes content first, then the children, then closes, so the prefix covers the children too. An
// empty content vector may pass a null pointer, which the writer accepts for zero bytes.
bool write_tree(WPACKET* w, const Node& n) {
  if (!WPACKET_start_sub_packet_len(w, n.lenbytes) ||
      !WPACKET_memcpy(w, n.content.data(), n.content.size()))
    return false;
  for (const Node& c : n.children)
    if (!write_tree(w, c)) return false;
  return WPACKET_close(w);
}

// Size of the node as written, its own prefix included. The body length that the prefix announces
// is therefore tree_size(n) minus lenbytes.
size_t tree_size(const Node& n) {
  size_t s = n.lenbytes + n.content.size();
  for (const Node& c : n.children) s += tree_size(c);
  return s;
}

// Reads a node back: a prefix announcing exactly the size that the node's body takes.
bool check_tree(PACKET* pkt, const Node& n) {
  uint64_t len = 0;
  for (size_t i = 0; i < n.lenbytes; ++i) {
    unsigned int b;
    if (!PACKET_get_1(pkt, &b)) return false;
    len = (len << 8) | b;
  }
  if (n.lenbytes > 0 && len != tree_size(n) - n.lenbytes) return false;
  PACKET content;
  // Content is cut out by its known size and the cursor moves on past it, so the children are read
  // from the same cursor in the order they were written.
  if (!PACKET_get_sub_packet(pkt, &content, n.content.size()) ||
      !PACKET_equal(&content, n.content.data(), n.content.size()))
    return false;
  for (const Node& c : n.children)
    if (!check_tree(pkt, c)) return false;
  return true;
}

// Each tree goes through a fixed, a counting and a growable writer, which must agree on the size
// and, for the two with memory, on the bytes. Reading back with check_tree keeps a mistake common
// to all three from passing.
TEST_F(Writer, RandomNestedPrefixesReadBack) {
  const uint64_t seed = test_seed();
  // The seed is shown with any failure so that the same trees can be made again.
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // 65536 bytes are ample for three trees of at most 1920 bytes each, so the fixed writer does not
  // fail for lack of room.
  std::vector<unsigned char> big(1 << 16);
  for (int round = 0; round < 200; ++round) {
    Node root;
    root.lenbytes = 0;
    for (int c = 0; c < 3; ++c) root.children.push_back(random_tree(rng, 1));
    WPACKET w, counter, grow;
    BUF_MEM* bm = BUF_MEM_new();
    ASSERT_TRUE(bm);
    ASSERT_TRUE(WPACKET_init_static_len(&w, big.data(), big.size(), 0));
    ASSERT_TRUE(WPACKET_init_null(&counter, 0));
    ASSERT_TRUE(WPACKET_init(&grow, bm));
    for (const Node& c : root.children) {
      ASSERT_TRUE(write_tree(&w, c));
      ASSERT_TRUE(write_tree(&counter, c));
      ASSERT_TRUE(write_tree(&grow, c));
    }
    ASSERT_TRUE(WPACKET_finish(&w));
    ASSERT_TRUE(WPACKET_finish(&counter));
    ASSERT_TRUE(WPACKET_finish(&grow));
    ASSERT_EQ(w.written, tree_size(root));
    ASSERT_EQ(counter.written, w.written);
    ASSERT_EQ(grow.written, w.written);
    EXPECT_EQ(std::memcmp(bm->data, big.data(), w.written), 0);
    BUF_MEM_free(bm);
    PACKET r;
    ASSERT_TRUE(PACKET_buf_init(&r, big.data(), w.written));
    for (const Node& c : root.children) ASSERT_TRUE(check_tree(&r, c));
    // Nothing may be left over; surplus bytes behind the last tree would not be noticed by
    // check_tree.
    EXPECT_EQ(PACKET_remaining(&r), 0u);
  }
}

// ---- end-first (DER) mode ----

TEST_F(Writer, EndFirstWritesDerLengthsInFront) {
  // In this mode bytes are placed from the end of the buffer towards its front, so a length is
  // written after its body is known and takes just the bytes it needs. That is why a prefix of
  // fixed width cannot be requested.
  ASSERT_TRUE(WPACKET_init_der(&pkt, buf, sizeof buf));
  EXPECT_FALSE(WPACKET_start_sub_packet_len(&pkt, 1));  // no reserved prefixes
  unsigned char* r;
  EXPECT_FALSE(WPACKET_sub_reserve_bytes(&pkt, 1, &r, 1));
  WPACKET_cleanup(&pkt);

  struct Row {
    size_t len;
    // Lengths below 128 are one byte. Longer ones start with 0x80 plus the number of length bytes,
    // then the length: 1000 is 0x03E8 in two bytes, giving 82 03 E8.
    const char* prefix;
  } rows[] = {{0, "00"},     {5, "05"},     {127, "7F"},     {128, "8180"},
              {200, "81C8"}, {255, "81FF"}, {256, "820100"}, {1000, "8203E8"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.len);
    ASSERT_TRUE(WPACKET_init_der(&pkt, buf, sizeof buf));
    ASSERT_TRUE(WPACKET_start_sub_packet(&pkt));
    ASSERT_TRUE(WPACKET_memset(&pkt, 0x11, row.len));
    ASSERT_TRUE(WPACKET_close(&pkt));
    // The tag byte is written last because later writes land in front of earlier ones.
    ASSERT_TRUE(WPACKET_put_bytes(&pkt, 0x04, 1));
    ASSERT_TRUE(WPACKET_finish(&pkt));
    const unsigned char* start = WPACKET_get_curr(&pkt);
    // In this mode the current position is the first byte of the finished output, which always
    // ends at the end of buf.
    ASSERT_EQ(start, buf + sizeof buf - pkt.written);
    const Bytes out(start, static_cast<const unsigned char*>(buf) + sizeof buf);
    // The body is cut off the end, leaving the tag and the length bytes to compare.
    EXPECT_EQ(hex(Bytes(out.begin(), out.end() - static_cast<long>(row.len))),
              std::string("04") + row.prefix);
  }
}

TEST_F(Writer, EndFirstAbandonedEmptySubPacketWritesNoLength) {
  ASSERT_TRUE(WPACKET_init_der(&pkt, buf, sizeof buf));
  ASSERT_TRUE(WPACKET_put_bytes(&pkt, 0xAA, 1));
  ASSERT_TRUE(WPACKET_start_sub_packet(&pkt));
  ASSERT_TRUE(WPACKET_set_flags(&pkt, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH));
  ASSERT_TRUE(WPACKET_close(&pkt));
  // This ends up in front of AA, although it is written later, while the two bytes keep their
  // order within the number. With no length byte for the empty sub-packet the output is 3 bytes.
  ASSERT_TRUE(WPACKET_put_bytes(&pkt, 0x0102, 2));
  ASSERT_TRUE(WPACKET_finish(&pkt));
  EXPECT_EQ(pkt.written, 3u);
  EXPECT_EQ(hex(Bytes(WPACKET_get_curr(&pkt), buf + sizeof buf)), "0102AA");

  // A counting end-first writer counts the same.
  WPACKET null;
  ASSERT_TRUE(WPACKET_init_null_der(&null));
  ASSERT_TRUE(WPACKET_start_sub_packet(&null));
  ASSERT_TRUE(WPACKET_memset(&null, 0, 200));
  ASSERT_TRUE(WPACKET_close(&null));
  // 200 bytes of body take the two-byte length 81 C8, so 202 are counted.
  EXPECT_EQ(null.written, 202u);
  ASSERT_TRUE(WPACKET_finish(&null));
  EXPECT_FALSE(WPACKET_init_der(&null, nullptr, 10));
  EXPECT_FALSE(WPACKET_init_der(&null, buf, 0));
}

// ---- QUIC variable-length integers ----

struct VlintCase {
  // The value in its shortest form, with the encoding as hex; the number of bytes in that text
  // also serves as the expected encoded length.
  uint64_t value;
  const char* encoding;
};

// RFC 9000 appendix A.1 and the boundaries of each length.
const VlintCase kVlints[] = {
    {37, "25"},
    {15293, "7BBD"},
    {494878333, "9D7F3E7D"},
    {151288809941952652ULL, "C2197C5EFF14E88C"},
    {0, "00"},
    {63, "3F"},
    {64, "4040"},
    {16383, "7FFF"},
    {16384, "80004000"},
    {(1u << 30) - 1, "BFFFFFFF"},
    {1u << 30, "C000000040000000"},
    {(uint64_t{1} << 62) - 1, "FFFFFFFFFFFFFFFF"},
};

TEST(QuicVlint, EncodesShortestAndDecodes) {
  for (const VlintCase& c : kVlints) {
    SCOPED_TRACE(c.value);
    const Bytes want = unhex(c.encoding);
    EXPECT_EQ(tsrl_quic_vlint_encode_len(c.value), want.size());
    unsigned char out[8];
    tsrl_quic_vlint_encode(out, c.value);
    EXPECT_EQ(hex(Bytes(out, out + want.size())), c.encoding);
    uint64_t v = 0;
    // Decoding returns the number of bytes it used, and 0 when the input is too short, so 0 is a
    // failure and not an empty success.
    EXPECT_EQ(tsrl_quic_vlint_decode(want.data(), want.size(), &v), static_cast<int>(want.size()));
    EXPECT_EQ(v, c.value);
    // This form is not told the input size. Its caller must already know that the whole encoding
    // is present, as it is here.
    EXPECT_EQ(tsrl_quic_vlint_decode_unchecked(want.data()), c.value);
    // One byte short is refused.
    EXPECT_EQ(tsrl_quic_vlint_decode(want.data(), want.size() - 1, &v), 0);
  }
  uint64_t v;
  // The top two bits of 0x40 are 01, which announces two bytes, but there is just one.
  const unsigned char lone40[] = {0x40};
  EXPECT_EQ(tsrl_quic_vlint_decode(lone40, 1, &v), 0);
  EXPECT_EQ(tsrl_quic_vlint_decode(lone40, 0, &v), 0);
  // Values have 62 bits at most. The length function reports anything larger as 0, which a caller
  // can use as a range test.
  EXPECT_EQ(tsrl_quic_vlint_encode_len(uint64_t{1} << 62), 0u);
}

TEST(QuicVlint, FixedLengthEncodingAndOversizedValues) {
  unsigned char out[8];
  tsrl_quic_vlint_encode_n(out, 37, 2);  // RFC 9000 A.1: 0x4025 is 37 in two bytes
  EXPECT_EQ(hex(Bytes(out, out + 2)), "4025");
  // The top two bits 10 mark the four-byte form, and the value 5 is padded with zeros in front.
  tsrl_quic_vlint_encode_n(out, 5, 4);
  EXPECT_EQ(hex(Bytes(out, out + 4)), "80000005");
  tsrl_quic_vlint_encode_n(out, 5, 3);  // any other length writes 8 bytes
  EXPECT_EQ(hex(Bytes(out, out + 8)), "C000000000000005");
  // The encoder has no way to refuse: bit 62 is lost to the length marker and 9 comes out. The
  // range has to be checked before the call.
  tsrl_quic_vlint_encode(out, (uint64_t{1} << 62) | 9);  // the low 62 bits survive
  EXPECT_EQ(hex(Bytes(out, out + 8)), "C000000000000009");
}

TEST_F(Writer, QuicVlintsAndQuicPrefixes) {
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
  ASSERT_TRUE(WPACKET_quic_write_vlint(&pkt, 494878333));
  // The writer does check the range. The refused number adds no bytes, since 4046 follows directly
  // behind the first integer.
  EXPECT_FALSE(WPACKET_quic_write_vlint(&pkt, uint64_t{1} << 62));
  // The prefix width comes from the largest length expected: 100 is above 63, so it takes two
  // bytes. The real length of 70 is then 0x4000 | 70 = 0x4046.
  ASSERT_TRUE(WPACKET_start_quic_sub_packet_bound(&pkt, 100));  // two-byte prefix
  ASSERT_TRUE(WPACKET_memset(&pkt, 0x77, 70));
  ASSERT_TRUE(WPACKET_close(&pkt));
  ASSERT_TRUE(WPACKET_start_quic_sub_packet(&pkt));  // four-byte prefix
  ASSERT_TRUE(WPACKET_memcpy(&pkt, "hello", 5));
  ASSERT_TRUE(WPACKET_close(&pkt));
  unsigned char* p;
  // The size is known at once here, so the prefix takes its shortest form, the single byte 03.
  ASSERT_TRUE(WPACKET_quic_sub_allocate_bytes(&pkt, 3, &p));
  std::memcpy(p, "xyz", 3);
  ASSERT_TRUE(WPACKET_finish(&pkt));
  const Bytes out = written();
  EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + 6)), "9D7F3E7D4046");
  // Offset 76 is where the third part begins: 4 bytes of integer, 2 of prefix and 70 of body come
  // before it. Its length 5 fills the four-byte prefix as 80000005.
  EXPECT_EQ(hex(Bytes(out.begin() + 76, out.end())),
            "80000005"
            "68656C6C6F"
            "03"
            "78797A");
  EXPECT_FALSE(WPACKET_start_quic_sub_packet_bound(&pkt, SIZE_MAX));

  // A length whose shortest form is longer than the prefix fails.
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
  // A bound of 10 reserves one byte, which can state up to 63, so a body of 64 no longer fits.
  ASSERT_TRUE(WPACKET_start_quic_sub_packet_bound(&pkt, 10));
  ASSERT_TRUE(WPACKET_memset(&pkt, 0, 64));
  EXPECT_FALSE(WPACKET_close(&pkt));
  WPACKET_cleanup(&pkt);
  // A QUIC prefix of a length the encoding has no form for is refused, not overrun.
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
  ASSERT_TRUE(WPACKET_start_sub_packet_len(&pkt, 3));
  ASSERT_TRUE(WPACKET_set_flags(&pkt, WPACKET_FLAGS_QUIC_VLINT));
  ASSERT_TRUE(WPACKET_memset(&pkt, 0xCC, 2));
  EXPECT_FALSE(WPACKET_close(&pkt));
  EXPECT_EQ(hex(Bytes(buf, buf + 8)), "EEEEEECCCCEEEEEE");
}

// ---- the read cursor ----

TEST(Reader, ReadsStayWithinBounds) {
  // Three items in a row: a one-byte length 3 with "abc", a two-byte length 2 with 'x' and a zero,
  // and the single byte 01.
  const unsigned char data[] = {0x03, 'a', 'b', 'c', 0x00, 0x02, 'x', 0, 0x01};
  PACKET pkt;
  // Sizes above half of SIZE_MAX are refused at init, before the data is looked at.
  EXPECT_FALSE(PACKET_buf_init(&pkt, data, SIZE_MAX / 2 + 1));
  ASSERT_TRUE(PACKET_buf_init(&pkt, data, sizeof data));
  PACKET sub;
  ASSERT_TRUE(PACKET_get_length_prefixed_1(&pkt, &sub));
  EXPECT_TRUE(PACKET_equal(&sub, "abc", 3));
  EXPECT_FALSE(PACKET_equal(&sub, "abd", 3));
  EXPECT_FALSE(PACKET_equal(&sub, "ab", 2));
  EXPECT_EQ(PACKET_remaining(&pkt), 5u);
  PACKET two;
  ASSERT_TRUE(PACKET_get_length_prefixed_2(&pkt, &two));  // 00 02: 'x', 0
  EXPECT_TRUE(PACKET_contains_zero_byte(&two));
  // A sub-packet is a view into the same bytes and not a copy: 4 bytes for the first item and 2
  // for the length give offset 6. The data must outlive the cursors taken from it.
  EXPECT_EQ(PACKET_data(&two), data + 6);
  unsigned int b;
  ASSERT_TRUE(PACKET_get_1(&pkt, &b));
  EXPECT_EQ(b, 1u);
  EXPECT_FALSE(PACKET_get_1(&pkt, &b));
  EXPECT_FALSE(PACKET_get_sub_packet(&pkt, &sub, 1));
  // At the end of the input one byte is refused but zero bytes still succeed, so an empty item can
  // be read there.
  EXPECT_TRUE(PACKET_get_sub_packet(&pkt, &sub, 0));
  EXPECT_FALSE(PACKET_contains_zero_byte(&pkt));
}

TEST(Reader, LengthPrefixedReadsCommitOnlyWhenComplete) {
  const unsigned char short1[] = {0x05, 'a', 'b'};
  const unsigned char short2[] = {0x00, 0x04, 'a'};
  const unsigned char exact[] = {0x00, 0x02, 'a', 'b'};
  const unsigned char extra[] = {0x00, 0x01, 'a', 'b'};
  PACKET pkt, sub;
  ASSERT_TRUE(PACKET_buf_init(&pkt, short1, sizeof short1));
  EXPECT_FALSE(PACKET_get_length_prefixed_1(&pkt, &sub));
  // The length byte itself is given back along with the body, so a caller may try again or report
  // the position of the whole item.
  EXPECT_EQ(PACKET_remaining(&pkt), 3u);
  ASSERT_TRUE(PACKET_buf_init(&pkt, short2, sizeof short2));
  EXPECT_FALSE(PACKET_get_length_prefixed_2(&pkt, &sub));
  EXPECT_EQ(PACKET_remaining(&pkt), 3u);
  // With one byte there is not even a complete two-byte length, and that byte stays unread as
  // well.
  ASSERT_TRUE(PACKET_buf_init(&pkt, short2, 1));
  EXPECT_FALSE(PACKET_get_length_prefixed_2(&pkt, &sub));
  EXPECT_EQ(PACKET_remaining(&pkt), 1u);
  ASSERT_TRUE(PACKET_buf_init(&pkt, extra, sizeof extra));
  // The "as" form requires the item to fill the input exactly. One byte follows the announced body
  // here, which the plain "get" form would have left for the next read.
  EXPECT_FALSE(PACKET_as_length_prefixed_2(&pkt, &sub));
  EXPECT_EQ(PACKET_remaining(&pkt), 4u);
  ASSERT_TRUE(PACKET_buf_init(&pkt, exact, sizeof exact));
  ASSERT_TRUE(PACKET_as_length_prefixed_2(&pkt, &sub));
  EXPECT_EQ(PACKET_remaining(&pkt), 0u);
  EXPECT_TRUE(PACKET_equal(&sub, "ab", 2));
}

TEST(Reader, QuicPeekReportsMinimalEncodings) {
  const unsigned char nonminimal[] = {0x40, 0x25};  // 37 in two bytes (RFC 9000 A.1)
  const unsigned char minimal[] = {0x7B, 0xBD};
  PACKET pkt;
  uint64_t v = 0;
  // The start value differs from both 0 and 1, so a call that failed to set the flag would be
  // noticed.
  int was_minimal = -1;
  ASSERT_TRUE(PACKET_buf_init(&pkt, nonminimal, 2));
  ASSERT_TRUE(PACKET_peek_quic_vlint_ex(&pkt, &v, &was_minimal));
  EXPECT_EQ(v, 37u);
  EXPECT_EQ(was_minimal, 0);
  EXPECT_EQ(PACKET_remaining(&pkt), 2u);  // a peek does not advance
  ASSERT_TRUE(PACKET_buf_init(&pkt, minimal, 2));
  ASSERT_TRUE(PACKET_peek_quic_vlint_ex(&pkt, &v, &was_minimal));
  EXPECT_EQ(v, 15293u);
  // 15293 is above 63, so two bytes are its shortest form.
  EXPECT_EQ(was_minimal, 1);
  ASSERT_TRUE(PACKET_buf_init(&pkt, minimal, 1));
  EXPECT_FALSE(PACKET_peek_quic_vlint_ex(&pkt, &v, nullptr));
  ASSERT_TRUE(PACKET_buf_init(&pkt, minimal, 0));
  EXPECT_FALSE(PACKET_peek_quic_vlint_ex(&pkt, &v, nullptr));
}

TEST(Reader, QuicGetAdvancesPastTheEncoding) {
  // 151288809941952652 in eight bytes, then 494878333 in four (RFC 9000 A.1).
  const unsigned char two[] = {0xC2, 0x19, 0x7C, 0x5E, 0xFF, 0x14,
                               0xE8, 0x8C, 0x9D, 0x7F, 0x3E, 0x7D};
  PACKET pkt;
  uint64_t v = 0;
  ASSERT_TRUE(PACKET_buf_init(&pkt, two, sizeof two));
  ASSERT_TRUE(PACKET_get_quic_vlint(&pkt, &v));
  EXPECT_EQ(v, 151288809941952652u);
  EXPECT_EQ(PACKET_remaining(&pkt), 4u);
  ASSERT_TRUE(PACKET_get_quic_vlint(&pkt, &v));
  EXPECT_EQ(v, 494878333u);
  EXPECT_FALSE(PACKET_get_quic_vlint(&pkt, &v));
  // An encoding cut short leaves the cursor where it was.
  ASSERT_TRUE(PACKET_buf_init(&pkt, two, 7));
  EXPECT_FALSE(PACKET_get_quic_vlint(&pkt, &v));
  EXPECT_EQ(PACKET_remaining(&pkt), 7u);
}

// These tests allocate through CRYPTO_malloc, so they run on the ParamsTest fixture, unlike the
// Reader tests above, which work on stack data.
class ReaderCopies : public ParamsTest {};

TEST_F(ReaderCopies, StrndupCopiesUpToTheFirstZeroAndReplacesTheOldText) {
  const unsigned char data[] = {'h', 'i', 0, 'x'};
  PACKET pkt;
  ASSERT_TRUE(PACKET_buf_init(&pkt, data, sizeof data));
  // The call replaces the text held in the pointer, so the starting value has to be a block from
  // CRYPTO_malloc. The test frees just the last result.
  char* text = static_cast<char*>(CRYPTO_malloc(10, __FILE__, __LINE__));
  ASSERT_TRUE(PACKET_strndup(&pkt, &text));
  EXPECT_STREQ(text, "hi");
  // This range holds no zero byte: the copy stops at the end of the cursor and gets a terminator
  // of its own.
  ASSERT_TRUE(PACKET_buf_init(&pkt, data, 2));
  ASSERT_TRUE(PACKET_strndup(&pkt, &text));
  EXPECT_STREQ(text, "hi");
  ASSERT_TRUE(PACKET_buf_init(&pkt, data, 0));
  // An empty input still gives an allocated empty string and not null, so it has to be freed too.
  ASSERT_TRUE(PACKET_strndup(&pkt, &text));
  EXPECT_STREQ(text, "");
  CRYPTO_free(text, __FILE__, __LINE__);
}

}  // namespace
}  // namespace tsrl::test::params
