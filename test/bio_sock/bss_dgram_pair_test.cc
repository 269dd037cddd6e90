// Datagram pairs and the datagram memory BIO: capacity of the default rings, truncation and its
// refusal, growth of the memory BIO and its end, buffer sizes, addresses and capabilities,
// write guarantees and the state of unpaired halves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

using DgramPairTest = tsrl::test::OpenerTest;

// Peeks at the newest queued error and leaves it there, so a reason from an earlier step would
// still be seen. The tests call ERR_clear_error between steps to keep each check tied to its own
// call.
int last_reason() {
  const unsigned long e = ERR_peek_last_error();
  return ERR_GET_REASON(e);
}

// Fills and drains the pair in both directions. A stored datagram costs its payload plus a 36-byte
// header, so nine of 1472 bytes take 9 * (1472 + 36) = 13572, exactly the default ring.
TEST_F(DgramPairTest, DefaultPairHoldsNineMtuDatagramsEachWay) {
  BIO *a = nullptr, *b = nullptr;
  ASSERT_EQ(BIO_new_bio_dgram_pair(&a, 0, &b, 0), 1);
  // On an empty ring the guarantee is the free space less one header: 13536 payload bytes.
  EXPECT_EQ(BIO_ctrl(a, BIO_C_GET_WRITE_GUARANTEE, 0, nullptr), 13572 - 36);
  EXPECT_EQ(BIO_dgram_get_mtu(a), 1472);
  for (BIO* w : {a, b}) {
    BIO* r = w == a ? b : a;
    std::vector<std::string> sent;
    for (int i = 0; i < 9; ++i) {
      sent.emplace_back(1472, static_cast<char>('a' + i));
      ASSERT_EQ(BIO_write(w, sent.back().data(), 1472), 1472) << i;
    }
    // With no room left even for a header, the guarantee stops at 0 and does not go negative.
    EXPECT_EQ(BIO_ctrl(w, BIO_C_GET_WRITE_GUARANTEE, 0, nullptr), 0);
    ERR_clear_error();
    EXPECT_EQ(BIO_write(w, sent[0].data(), 1472), -1);
    EXPECT_TRUE(BIO_should_write(w));
    EXPECT_TRUE(BIO_should_retry(w));
    EXPECT_EQ(last_reason(), BIO_R_NON_FATAL);  // a full ring records its reason
    ERR_clear_error();
    // Pending counts the next datagram only, not the 9 * 1472 = 13248 bytes queued.
    EXPECT_EQ(BIO_ctrl_pending(r), 1472u);
    char buf[2000];
    for (int i = 0; i < 9; ++i) {
      ASSERT_EQ(BIO_read(r, buf, sizeof buf), 1472) << i;
      EXPECT_EQ(std::string(buf, 1472), sent[static_cast<size_t>(i)]);
    }
    // Empty: a retry with nothing recorded.
    EXPECT_EQ(BIO_read(r, buf, sizeof buf), -1);
    EXPECT_TRUE(BIO_should_read(r));
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(BIO_ctrl_pending(r), 0u);
  }
  // An empty ring is not end of file while the pair stands; compare the same control on b once a
  // is freed.
  EXPECT_EQ(BIO_ctrl(a, BIO_CTRL_EOF, 0, nullptr), 0);
  BIO_free(a);
  // Freeing one half leaves the other uninitialised.
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_EOF, 0, nullptr), 1);
  char buf[4];
  // The generic read refuses an uninitialised BIO before the pair's own check.
  EXPECT_EQ(BIO_read(b, buf, sizeof buf), -1);
  EXPECT_EQ(last_reason(), BIO_R_UNINITIALIZED);
  BIO_free(b);
  ERR_clear_error();
}

TEST_F(DgramPairTest, TruncationAndItsRefusal) {
  BIO* m = BIO_new(BIO_s_dgram_mem());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(BIO_write(m, "0123456789", 10), 10);
  ASSERT_EQ(BIO_write(m, "next", 4), 4);
  ASSERT_EQ(BIO_ctrl(m, BIO_CTRL_DGRAM_SET_NO_TRUNC, 1, nullptr), 1);
  EXPECT_EQ(BIO_ctrl(m, BIO_CTRL_DGRAM_GET_NO_TRUNC, 0, nullptr), 1);
  char buf[16];
  // Ten bytes do not fit in four, so with truncation refused the read fails and queues no error.
  EXPECT_EQ(BIO_read(m, buf, 4), -1);
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASSERT_EQ(BIO_read(m, buf, sizeof buf), 10);  // still queued whole
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  // Queued behind "next" so that the read after the cut one shows where the following datagram
  // begins.
  ASSERT_EQ(BIO_write(m, "abcdef", 6), 6);
  BIO_ctrl(m, BIO_CTRL_DGRAM_SET_NO_TRUNC, 0, nullptr);
  EXPECT_EQ(BIO_read(m, buf, 2), 2);  // "next" cut to "ne"
  EXPECT_EQ(std::string(buf, 2), "ne");
  EXPECT_EQ(BIO_read(m, buf, sizeof buf), 6);  // the rest of "next" was dropped
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  BIO_free(m);
}

TEST_F(DgramPairTest, MemoryBioGrowsUntilASizeIsSet) {
  BIO* m = BIO_new(BIO_s_dgram_mem());
  std::string big(100000, 'g');
  ASSERT_EQ(BIO_write(m, big.data(), 100000), 100000);
  // The steps run 13572, 21715, 34744, 55590, 88944, 142310. The loop below divides before
  // multiplying, which gives the same floor of want * 8 / 5 with a smaller intermediate value.
  const long grown = BIO_ctrl(m, BIO_C_GET_WRITE_BUF_SIZE, 0, nullptr);
  // 13572 grown by factors of 8/5 until it holds the datagram and its header.
  long want = 13572;
  while (want < 13572 + 100036) want = want / 5 * 8 + (want % 5) * 8 / 5;
  EXPECT_EQ(grown, want);
  std::string back(100000, '\0');
  EXPECT_EQ(BIO_read(m, back.data(), 100000), 100000);
  EXPECT_EQ(back, big);

  // A request below the minimum succeeds but is raised to 1024, so the return value alone does not
  // tell the size in force.
  EXPECT_EQ(BIO_ctrl(m, BIO_C_SET_WRITE_BUF_SIZE, 100, nullptr), 1);
  EXPECT_EQ(BIO_ctrl(m, BIO_C_GET_WRITE_BUF_SIZE, 0, nullptr), 1024);
  EXPECT_EQ(BIO_ctrl(m, BIO_C_SET_WRITE_BUF_SIZE, 2000, nullptr), 1);
  ERR_clear_error();
  // Once a size is set the ring no longer grows: 3000 bytes cannot fit in 2000, and the write
  // fails as it would on a full pair.
  EXPECT_EQ(BIO_write(m, big.data(), 3000), -1);
  EXPECT_EQ(last_reason(), BIO_R_NON_FATAL);
  EXPECT_EQ(BIO_ctrl(m, BIO_C_GET_WRITE_BUF_SIZE, 0, nullptr), 2000);
  ERR_clear_error();
  BIO_free(m);
}

TEST_F(DgramPairTest, AddressesNeedTheReadersCapability) {
  BIO *a = nullptr, *b = nullptr;
  ASSERT_EQ(BIO_new_bio_dgram_pair(&a, 0, &b, 4000), 1);
  EXPECT_EQ(BIO_ctrl(b, BIO_C_GET_WRITE_BUF_SIZE, 0, nullptr), 4000);
  // The size is fixed while the halves are paired.
  EXPECT_EQ(BIO_ctrl(a, BIO_C_SET_WRITE_BUF_SIZE, 5000, nullptr), 0);
  EXPECT_EQ(last_reason(), BIO_R_IN_USE);
  ERR_clear_error();

  BIO_ADDR* dst = BIO_ADDR_new();
  const unsigned char ip[4] = {10, 0, 0, 7};
  ASSERT_EQ(BIO_ADDR_rawmake(dst, 2, ip, 4, 0x1f90), 1);
  char payload[] = "addressed";
  // The flags start at 5 so that the zero checked after the successful send must have been written
  // by the call.
  BIO_MSG msg = {payload, 9, dst, nullptr, 5};
  size_t done = 9;
  // Sending to an address depends on what the other half has declared, and b has declared nothing
  // yet. The count is reset to 0 on this failure too.
  EXPECT_EQ(BIO_sendmmsg(a, &msg, sizeof msg, 1, 0, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(last_reason(), BIO_R_PEER_ADDR_NOT_AVAILABLE);
  ERR_clear_error();
  // Set on b, the capability shows up as effective on a, its writer.
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DGRAM_SET_CAPS, BIO_DGRAM_CAP_HANDLES_DST_ADDR, nullptr), 1);
  EXPECT_EQ(BIO_dgram_get_effective_caps(a), BIO_DGRAM_CAP_HANDLES_DST_ADDR);
  BIO_MSG two[2] = {msg, msg};
  EXPECT_EQ(BIO_sendmmsg(a, two, sizeof(BIO_MSG), 2, 0, &done), 1);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(two[1].flags, 0u);

  // Local addresses stay off without the capability.
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DGRAM_SET_LOCAL_ADDR_ENABLE, 1, nullptr), 0);
  int enabled = 7;
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DGRAM_GET_LOCAL_ADDR_ENABLE, 0, &enabled), 1);
  EXPECT_EQ(enabled, 0);

  char r1[16], r2[16], r3[16];
  BIO_ADDR* from = BIO_ADDR_new();
  // Three slots for two datagrams: a batch that runs dry part way still returns 1, and the count
  // tells how many slots were filled. The second slot passes no address, so its sender is not
  // asked for.
  BIO_MSG rm[3] = {
      {r1, 16, from, nullptr, 1}, {r2, 16, nullptr, nullptr, 1}, {r3, 16, nullptr, nullptr, 1}};
  EXPECT_EQ(BIO_recvmmsg(b, rm, sizeof(BIO_MSG), 3, 0, &done), 1);
  EXPECT_EQ(done, 2u);  // the third finds the ring empty
  EXPECT_EQ(rm[0].data_len, 9u);
  EXPECT_EQ(std::string(r1, 9), "addressed");
  EXPECT_EQ(BIO_ADDR_family(from), 0);  // no source was given
  EXPECT_EQ(ERR_peek_error(), 0u);
  BIO_ADDR_free(from);
  BIO_ADDR_free(dst);
  BIO_free(a);
  BIO_free(b);
}

TEST_F(DgramPairTest, MakingPairsChecksItsHalves) {
  BIO* p1 = BIO_new(BIO_s_dgram_pair());
  BIO* p2 = BIO_new(BIO_s_dgram_pair());
  BIO* mem = BIO_new(BIO_s_mem());
  char buf[4];
  EXPECT_EQ(BIO_read(p1, buf, sizeof buf), -1);  // unpaired, so not initialised
  EXPECT_EQ(last_reason(), BIO_R_UNINITIALIZED);
  size_t done = 5;
  BIO_MSG m = {buf, sizeof buf, nullptr, nullptr, 0};
  EXPECT_EQ(BIO_recvmmsg(p1, &m, sizeof m, 1, 0, &done), 0);
  EXPECT_EQ(done, 0u);
  // A memory BIO is no datagram pair half, so it is refused as a partner, as is null below.
  EXPECT_EQ(BIO_ctrl(p1, BIO_C_MAKE_BIO_PAIR, 0, mem), 0);
  EXPECT_EQ(last_reason(), BIO_R_INVALID_ARGUMENT);
  EXPECT_EQ(BIO_ctrl(p1, BIO_C_MAKE_BIO_PAIR, 0, nullptr), 0);
  ASSERT_EQ(BIO_ctrl(p1, BIO_C_MAKE_BIO_PAIR, 0, p2), 1);
  // The single call above bound both halves, so pairing them again from the other side finds them
  // in use.
  EXPECT_EQ(BIO_ctrl(p2, BIO_C_MAKE_BIO_PAIR, 0, p1), 0);
  EXPECT_EQ(last_reason(), BIO_R_IN_USE);
  ERR_clear_error();
  // The MTU belongs to the pair: set through one half, it is read back through the other.
  EXPECT_EQ(BIO_dgram_set_mtu(p1, 1200), 1);
  EXPECT_EQ(BIO_dgram_get_mtu(p2), 1200);
  EXPECT_EQ(BIO_write(p2, "x", 1), 1);
  EXPECT_EQ(BIO_read(p1, buf, sizeof buf), 1);
  // Taking the pair apart through p1 also leaves p2 uninitialised, yet both BIOs still exist and
  // each needs its own free.
  EXPECT_EQ(BIO_ctrl(p1, BIO_C_DESTROY_BIO_PAIR, 0, nullptr), 1);
  EXPECT_EQ(BIO_write(p2, "x", 1), -1);
  EXPECT_EQ(last_reason(), BIO_R_UNINITIALIZED);
  ERR_clear_error();
  BIO_free(p1);
  BIO_free(p2);
  BIO_free(mem);
}

}  // namespace
