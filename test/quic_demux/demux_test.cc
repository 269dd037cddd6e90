// The datagram demultiplexer over a datagram pair: batched receives with increasing datagram
// ids, the destination id of each datagram's first packet, pending and reinjected entries going
// first, injection, release into the pool, the MTU rules and the transient and permanent
// failures of a receive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/fake.h"
#include "internal/bsd_socket.h"
#include "ssl/quic/quic_demux.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

using tsrl::net::kAfInet;
using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

struct Got {
  QUIC_URXE* e;
  Bytes data;
  bool have_id;
  Bytes id;
};

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

class Demux : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    BIO* a = nullptr;
    BIO* b = nullptr;
    ASSERT_EQ(BIO_new_bio_dgram_pair(&a, 0, &b, 0), 1);
    writer_.reset(a);
    reader_.reset(b);
  }
  void TearDown() override {
    for (const Got& g : got_) tsrl_quic_demux_release_urxe(demux_, g.e);
    tsrl_quic_demux_free(demux_);
    writer_.reset();
    reader_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  void make(size_t short_id_len, bool with_bio = true) {
    demux_ =
        tsrl_quic_demux_new(with_bio ? reader_.get() : nullptr, short_id_len, &Demux::clock, this);
    ASSERT_NE(demux_, nullptr);
    tsrl_quic_demux_set_default_handler(demux_, &Demux::handler, this);
  }

  static TSRL_TIME clock(void* arg) { return static_cast<Demux*>(arg)->time_; }
  static void handler(QUIC_URXE* e, void* arg, const QUIC_CONN_ID* id) {
    Got g{
        e, Bytes(tsrl_quic_urxe_data(e), tsrl_quic_urxe_data(e) + e->data_len), id != nullptr, {}};
    if (id != nullptr) g.id.assign(id->id, id->id + id->id_len);
    static_cast<Demux*>(arg)->got_.push_back(g);
  }

  void send(const Bytes& d) {
    ASSERT_EQ(BIO_write(writer_.get(), d.data(), int(d.size())), int(d.size()));
  }

  // Hands every datagram received so far back to the demultiplexer.
  void release_all() {
    for (const Got& g : got_) tsrl_quic_demux_release_urxe(demux_, g.e);
    got_.clear();
  }

  BioPtr writer_, reader_;
  QUIC_DEMUX* demux_ = nullptr;
  TSRL_TIME time_ = 1000;
  std::vector<Got> got_;
};

// A long-header packet's start (Initial, destination id 8394c8f03e515708, no source id) and a
// short header with the same eight bytes after its first byte.
const Bytes kLong = from_hex("c300000001088394c8f03e51570800");
// The short header is long enough for a packet number and a header-protection sample.
const Bytes kShort = from_hex("418394c8f03e51570800112233445566778899aabbccddeeff0011223344");

TEST_F(Demux, WithoutABioAPumpPreparesTheFreeEntriesAndIsTransient) {
  make(0, false);
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpTransient);
  EXPECT_EQ(demux_->urx_free.num, kQuicDemuxMaxMsgsPerCall);
  for (QUIC_URXE* e = demux_->urx_free.head; e != nullptr; e = e->urxe_next) {
    EXPECT_EQ(e->alloc_len, kQuicDemuxDefaultMtu);
    EXPECT_EQ(e->demux_state, kQuicUrxeStateFree);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Demux, DatagramsAreHandedOnInOrderWithIdsTimesAndDestinationIds) {
  make(8);
  const Bytes junk = from_hex("c3000000");  // too short to hold a destination id
  send(kLong);
  send(kShort);
  send(junk);
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
  ASSERT_EQ(got_.size(), 3u);
  const Bytes id = from_hex("8394c8f03e515708");
  EXPECT_EQ(to_hex(got_[0].data), to_hex(kLong));
  EXPECT_TRUE(got_[0].have_id);
  EXPECT_EQ(to_hex(got_[0].id), to_hex(id));
  EXPECT_EQ(to_hex(got_[1].data), to_hex(kShort));
  EXPECT_TRUE(got_[1].have_id);
  EXPECT_EQ(to_hex(got_[1].id), to_hex(id));
  EXPECT_EQ(to_hex(got_[2].data), to_hex(junk));
  EXPECT_FALSE(got_[2].have_id);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got_[i].e->datagram_id, i);
    EXPECT_EQ(got_[i].e->time, 1000u);
    EXPECT_EQ(got_[i].e->demux_state, kQuicUrxeStateIssued);
  }
  // Nothing more to read: transient, and no error is left behind.
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpTransient);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // The ids go on across pumps; the time is taken at each receive.
  time_ = 2000;
  send(kShort);
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
  ASSERT_EQ(got_.size(), 4u);
  EXPECT_EQ(got_[3].e->datagram_id, 3u);
  EXPECT_EQ(got_[3].e->time, 2000u);
}

TEST_F(Demux, AShortHeaderWithoutAnIdLengthHasAnEmptyId) {
  make(0);
  send(kShort);
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
  ASSERT_EQ(got_.size(), 1u);
  EXPECT_TRUE(got_[0].have_id);
  EXPECT_TRUE(got_[0].id.empty());
}

TEST_F(Demux, OnePumpReadsAtMostOneBatch) {
  make(0);
  for (int i = 0; i < 40; ++i) send(Bytes(20, static_cast<unsigned char>(i)));
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
  EXPECT_EQ(got_.size(), kQuicDemuxMaxMsgsPerCall);
  release_all();
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
  ASSERT_EQ(got_.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(got_[i].data[0], 32 + i);
    EXPECT_EQ(got_[i].e->datagram_id, 32 + i);
  }
}

TEST_F(Demux, ReleasedEntriesGoBackToThePoolAndAreReused) {
  make(0);
  send(kLong);
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
  ASSERT_EQ(got_.size(), 1u);
  QUIC_URXE* e = got_[0].e;
  EXPECT_EQ(demux_->urx_free.num, kQuicDemuxMaxMsgsPerCall - 1);
  release_all();
  EXPECT_EQ(demux_->urx_free.num, kQuicDemuxMaxMsgsPerCall);
  EXPECT_EQ(demux_->urx_free.tail, e);
  EXPECT_EQ(e->demux_state, kQuicUrxeStateFree);
  // A second release of the same entry changes nothing.
  tsrl_quic_demux_release_urxe(demux_, e);
  EXPECT_EQ(demux_->urx_free.num, kQuicDemuxMaxMsgsPerCall);
}

TEST_F(Demux, PendingEntriesAreHandedOnBeforeTheBioIsRead) {
  make(0);
  send(from_hex("01"));
  send(from_hex("02"));
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
  ASSERT_EQ(got_.size(), 2u);
  QUIC_URXE* first = got_[0].e;
  QUIC_URXE* second = got_[1].e;
  got_.clear();
  send(from_hex("03"));
  tsrl_quic_demux_reinject_urxe(demux_, first);
  tsrl_quic_demux_reinject_urxe(demux_, second);
  EXPECT_EQ(tsrl_quic_demux_has_pending(demux_), 1);
  EXPECT_EQ(demux_->urx_pending.head, second);
  // The reinjected entries go, the last one first; the BIO still holds its datagram.
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
  ASSERT_EQ(got_.size(), 2u);
  EXPECT_EQ(got_[0].e, second);
  EXPECT_EQ(got_[1].e, first);
  EXPECT_EQ(tsrl_quic_demux_has_pending(demux_), 0);
  EXPECT_GT(BIO_ctrl_pending(reader_.get()), 0u);
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
  ASSERT_EQ(got_.size(), 3u);
  EXPECT_EQ(to_hex(got_[2].data), "03");
  EXPECT_EQ(got_[2].e->datagram_id, 2u);
}

// Each with an id of its own from the receive counter, as if received.
TEST_F(Demux, InjectedDatagramsAreHandedOnAtOnceWithIdsOfTheirOwn) {
  make(0, false);
  BIO_ADDR peer{}, local{};
  const unsigned char a1[4] = {127, 0, 0, 1};
  ASSERT_EQ(BIO_ADDR_rawmake(&peer, kAfInet, a1, sizeof(a1), 0x1234), 1);
  ASSERT_EQ(BIO_ADDR_rawmake(&local, kAfInet, a1, sizeof(a1), 0x4321), 1);
  time_ = 77;
  // Longer than the size entries are made with: the entry grows.
  Bytes big(3000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(tsrl_quic_demux_inject(demux_, big.data(), big.size(), &peer, &local), 1);
  ASSERT_EQ(got_.size(), 1u);
  EXPECT_EQ(to_hex(got_[0].data), to_hex(big));
  EXPECT_GE(got_[0].e->alloc_len, big.size());
  EXPECT_EQ(got_[0].e->time, 77u);
  EXPECT_EQ(BIO_ADDR_rawport(&got_[0].e->peer), 0x1234);
  EXPECT_EQ(BIO_ADDR_rawport(&got_[0].e->local), 0x4321);
  EXPECT_EQ(got_[0].e->datagram_id, 0u);
  // Without addresses they are empty.
  ASSERT_EQ(tsrl_quic_demux_inject(demux_, kLong.data(), kLong.size(), nullptr, nullptr), 1);
  ASSERT_EQ(got_.size(), 2u);
  EXPECT_EQ(BIO_ADDR_family(&got_[1].e->peer), 0);
  EXPECT_EQ(BIO_ADDR_family(&got_[1].e->local), 0);
  EXPECT_EQ(got_[1].e->datagram_id, 1u);
  EXPECT_EQ(demux_->next_datagram_id, 2u);
}

TEST_F(Demux, WithoutAHandlerDatagramsAreDiscardedIntoThePool) {
  make(0);
  tsrl_quic_demux_set_default_handler(demux_, nullptr, nullptr);
  send(kLong);
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
  EXPECT_EQ(demux_->urx_free.num, kQuicDemuxMaxMsgsPerCall);
  EXPECT_EQ(tsrl_quic_demux_has_pending(demux_), 0);
}

// An empty datagram holds no packet: it goes back to the pool, and the next one is handed on.
TEST_F(Demux, EmptyDatagramsAreDroppedIntoThePool) {
  make(8);
  ASSERT_EQ(tsrl_quic_demux_inject(demux_, nullptr, 0, nullptr, nullptr), 1);
  const size_t pool = demux_->urx_free.num;
  EXPECT_GE(pool, 1u);
  // The entry is free again: a second one takes it and the pool does not grow.
  ASSERT_EQ(tsrl_quic_demux_inject(demux_, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(demux_->urx_free.num, pool);
  EXPECT_TRUE(got_.empty());
  EXPECT_EQ(tsrl_quic_demux_has_pending(demux_), 0);
  ASSERT_EQ(tsrl_quic_demux_inject(demux_, kLong.data(), kLong.size(), nullptr, nullptr), 1);
  ASSERT_EQ(got_.size(), 1u);
  EXPECT_EQ(to_hex(got_[0].data), to_hex(kLong));
}

TEST_F(Demux, MtuRules) {
  make(0, false);
  EXPECT_EQ(tsrl_quic_demux_set_mtu(demux_, 1199), 0);
  EXPECT_EQ(demux_->mtu, kQuicDemuxDefaultMtu);
  EXPECT_EQ(tsrl_quic_demux_set_mtu(demux_, 1200), 1);
  EXPECT_EQ(demux_->mtu, 1200u);
  // A BIO's MTU below the minimum is not adopted; one above it is.
  ASSERT_EQ(BIO_dgram_set_mtu(reader_.get(), 1000), 1);
  tsrl_quic_demux_set_bio(demux_, reader_.get());
  EXPECT_EQ(demux_->mtu, 1200u);
  ASSERT_EQ(BIO_dgram_set_mtu(reader_.get(), 1400), 1);
  tsrl_quic_demux_set_bio(demux_, reader_.get());
  EXPECT_EQ(demux_->mtu, 1400u);
  // Entries made smaller are enlarged to it before a receive, so a full datagram fits.
  ASSERT_EQ(tsrl_quic_demux_set_mtu(demux_, 1200), 1);
  tsrl_quic_demux_set_bio(demux_, nullptr);
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpTransient);
  ASSERT_EQ(tsrl_quic_demux_set_mtu(demux_, 1400), 1);
  tsrl_quic_demux_set_bio(demux_, reader_.get());
  const Bytes full(1400, 0x5a);
  send(full);
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
  ASSERT_EQ(got_.size(), 1u);
  EXPECT_EQ(got_[0].data.size(), 1400u);
  EXPECT_EQ(got_[0].e->alloc_len, 1400u);
}

TEST_F(Demux, LocalAddressesAreAskedForWhenTheBioCanGiveThem) {
  // Both ends take and give addresses.
  const long caps = BIO_DGRAM_CAP_HANDLES_SRC_ADDR | BIO_DGRAM_CAP_HANDLES_DST_ADDR |
                    BIO_DGRAM_CAP_PROVIDES_SRC_ADDR | BIO_DGRAM_CAP_PROVIDES_DST_ADDR;
  ASSERT_EQ(BIO_ctrl(writer_.get(), BIO_CTRL_DGRAM_SET_CAPS, caps, nullptr), 1);
  ASSERT_EQ(BIO_ctrl(reader_.get(), BIO_CTRL_DGRAM_SET_CAPS, caps, nullptr), 1);
  make(0);
  EXPECT_EQ(demux_->use_local_addr, 1);
  int enabled = 0;
  ASSERT_EQ(BIO_ctrl(reader_.get(), BIO_CTRL_DGRAM_GET_LOCAL_ADDR_ENABLE, 0, &enabled), 1);
  EXPECT_EQ(enabled, 1);
}

TEST_F(Demux, ABioThatCannotReceiveIsAPermanentFailureThatKeepsItsError) {
  BioPtr mem(BIO_new(BIO_s_mem()));
  ASSERT_NE(mem, nullptr);
  make(0, false);
  tsrl_quic_demux_set_bio(demux_, mem.get());
  EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpPermanent);
  EXPECT_NE(ERR_peek_error(), 0u);
  tsrl_quic_demux_set_bio(demux_, nullptr);
}

// A refused receive entry is our memory's failure, not the network's: the pump never fails
// for it. It reads into the entries it has, or, with none that fits, reads nothing and leaves
// the datagram to the next pump; no error stays queued.
TEST_F(Demux, RefusedEntriesAreNoNetworkFailure) {
  struct Case {
    const char* name;
    bool pool_first;  // a first pump made the pool; one entry of it stays held
    size_t new_mtu;   // 0: unchanged; else every free entry needs enlarging
    int result;       // of the pump while memory is refused
  };
  const Case cases[] = {
      {"no entry yet", false, 0, kQuicDemuxPumpTransient},
      {"fewer entries than a batch", true, 0, kQuicDemuxPumpOk},
      {"no entry of the new size", true, 2000, kQuicDemuxPumpTransient},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    release_all();
    tsrl_quic_demux_free(demux_);
    make(8);
    if (c.pool_first) {
      send(kLong);
      ASSERT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
      ASSERT_EQ(got_.size(), 1u);
    }
    if (c.new_mtu != 0) {
      ASSERT_EQ(tsrl_quic_demux_set_mtu(demux_, c.new_mtu), 1);
    }
    const size_t held = got_.size();
    send(kShort);
    ERR_clear_error();
    host::fake::fail_pool_alloc_after(0);
    const int r = tsrl_quic_demux_pump(demux_);
    host::fake::fail_pool_alloc_after(-1);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(ERR_peek_error(), 0u);
    // The datagram was taken now, or is taken once memory is back.
    if (r != kQuicDemuxPumpOk) {
      EXPECT_EQ(got_.size(), held);
      EXPECT_EQ(tsrl_quic_demux_pump(demux_), kQuicDemuxPumpOk);
    }
    ASSERT_EQ(got_.size(), held + 1);
    EXPECT_EQ(got_.back().data, kShort);
  }
}

}  // namespace
