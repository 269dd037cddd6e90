// The stream map: creation by id and the initial part states by initiator and direction, the
// sending and receiving state machines, the active list and its rotation, the stream limit,
// readiness for collection, the accept queue and the shutdown flush.
#include <gtest/gtest.h>

#include <cstdint>

#include "ssl/quic/quic_fc.h"
#include "ssl/quic/quic_sstream.h"
#include "ssl/quic/quic_stream_map.h"
#include "support/opener_fixture.h"

namespace {

constexpr TSRL_TIME kT0 = 1000000000;

// The clock stands still, so no result of the receive controllers can depend on how long a test
// takes.
TSRL_TIME fixed_now(void*) { return kT0; }

// Holds the stream counts the peer allows and serves as the map's callback. The map is given a
// pointer to it, so a test can change a limit halfway and the next query sees it. The defaults
// mean no limit in practice.
struct Limits {
  uint64_t bidi = UINT64_MAX;
  uint64_t uni = UINT64_MAX;
  static uint64_t get(int uni, void* arg) {
    const auto* l = static_cast<const Limits*>(arg);
    return uni ? l->uni : l->bidi;
  }
};

// Fixture with one map and the flow controllers it refers to. A test calls init first to choose
// the role, then make for each stream, and after changing a stream's fields or buffer by hand
// calls update_state so that the map takes notice.
class StreamMap : public tsrl::test::OpenerTest {
 protected:
  QUIC_STREAM_MAP qsm_{};
  QUIC_TXFC conn_txfc_{};
  QUIC_RXFC conn_rxfc_{};
  QUIC_RXFC bidi_rxfc_{};
  QUIC_RXFC uni_rxfc_{};
  Limits limits_;
  // Set as the last step of init, so TearDown does not clean up a map whose setup failed or was
  // never run.
  bool inited_ = false;

  void init(int is_server) {
    // The connection's controllers come first, because each stream made later is attached to them.
    // Their windows are far larger than any stream's, so the stream's own credit is what limits a
    // test.
    ASSERT_EQ(tsrl_quic_txfc_init(&conn_txfc_, nullptr), 1);
    (void)tsrl_quic_txfc_bump_cwm(&conn_txfc_, 1 << 20);
    ASSERT_EQ(tsrl_quic_rxfc_init(&conn_rxfc_, nullptr, 1 << 20, 1 << 22, fixed_now, nullptr), 1);
    // These two count streams, not bytes. The map retires one unit when a stream leaves the accept
    // queue.
    ASSERT_EQ(tsrl_quic_rxfc_init_standalone(&bidi_rxfc_, 4, fixed_now, nullptr), 1);
    ASSERT_EQ(tsrl_quic_rxfc_init_standalone(&uni_rxfc_, 4, fixed_now, nullptr), 1);
    ASSERT_EQ(
        tsrl_quic_stream_map_init(&qsm_, Limits::get, &limits_, &bidi_rxfc_, &uni_rxfc_, is_server),
        1);
    inited_ = true;
  }
  void TearDown() override {
    if (inited_) tsrl_quic_stream_map_cleanup(&qsm_);
  }

  // A stream with its controllers attached, as the channel makes it; a send buffer when asked.
  QUIC_STREAM* make(uint64_t id, bool with_sstream = false, uint64_t send_credit = 1000) {
    // The low two bits of a QUIC stream id are its type: bit 0 is set for streams the server
    // opens, bit 1 for unidirectional ones. Id 3 is therefore a server's unidirectional stream.
    QUIC_STREAM* s = tsrl_quic_stream_map_alloc(&qsm_, id, static_cast<int>(id & 3));
    if (s == nullptr) return nullptr;
    // On failure the stream is already in the map, so it is left for the cleanup and not freed
    // here.
    if (!tsrl_quic_txfc_init(&s->txfc, &conn_txfc_) ||
        !tsrl_quic_rxfc_init(&s->rxfc, &conn_rxfc_, 1000, 4000, fixed_now, nullptr))
      return nullptr;
    (void)tsrl_quic_txfc_bump_cwm(&s->txfc, send_credit);
    (void)tsrl_quic_rxfc_has_cwm_changed(&s->rxfc, 1);
    if (with_sstream) {
      // The buffer belongs to the stream from here on; the map's functions free it, and tests must
      // not.
      s->sstream = tsrl_quic_sstream_new(1024);
      if (s->sstream == nullptr) return nullptr;
    }
    return s;
  }

  static void append(QUIC_STREAM* s, size_t n) {
    unsigned char buf[64] = {};
    size_t consumed = 0;
    // Checked before the call, since the source buffer holds just 64 bytes.
    ASSERT_LE(n, sizeof(buf));
    ASSERT_EQ(tsrl_quic_sstream_append(s->sstream, buf, n, &consumed), 1);
    ASSERT_EQ(consumed, n);
  }
};

TEST_F(StreamMap, AllocatingAnExistingIdFailsAndKeepsTheFirst) {
  init(0);
  QUIC_STREAM* s = make(4);
  ASSERT_NE(s, nullptr);
  // An arbitrary mark that would be lost if the second allocation reset or replaced the stream.
  s->stop_sending_aec = 77;
  // A duplicate id is refused with null, and the caller does not get the existing stream back.
  EXPECT_EQ(tsrl_quic_stream_map_alloc(&qsm_, 4, 0), nullptr);
  EXPECT_EQ(tsrl_quic_stream_map_get_by_id(&qsm_, 4), s);
  EXPECT_EQ(s->stop_sending_aec, 77U);
  EXPECT_EQ(tsrl_quic_stream_map_get_by_id(&qsm_, 8), nullptr);
  // Ids that agree in their low 32 bits are still different streams.
  QUIC_STREAM* far = make(4 + (uint64_t{1} << 32));
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(tsrl_quic_stream_map_get_by_id(&qsm_, 4), s);
  // 4 and 4 + 2^32 have equal low halves, so this fails if the lookup drops the upper 32 bits of
  // the id.
  EXPECT_EQ(tsrl_quic_stream_map_get_by_id(&qsm_, 4 + (uint64_t{1} << 32)), far);
  tsrl_quic_stream_map_release(&qsm_, s);
  EXPECT_EQ(tsrl_quic_stream_map_get_by_id(&qsm_, 4), nullptr);
}

TEST_F(StreamMap, InitialPartStatesFollowInitiatorAndDirection) {
  // A part is absent when the stream is unidirectional and runs the other way: for a client, id 2
  // has no receiving part and id 3 no sending part, and for a server it is the reverse.
  struct Case {
    int is_server;
    uint64_t id;
    uint32_t send, recv;
  };
  constexpr Case kCases[] = {
      {0, 0, kQuicSstateReady, kQuicRstateRecv}, {0, 1, kQuicSstateReady, kQuicRstateRecv},
      {0, 2, kQuicSstateReady, kQuicRstateNone}, {0, 3, kQuicSstateNone, kQuicRstateRecv},
      {1, 2, kQuicSstateNone, kQuicRstateRecv},  {1, 3, kQuicSstateReady, kQuicRstateNone},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "server " << c.is_server << " id " << c.id);
    QUIC_STREAM_MAP qsm;
    // The map accepts null for the limit callback and both controllers, as long as a test uses
    // nothing that needs them.
    ASSERT_EQ(tsrl_quic_stream_map_init(&qsm, nullptr, nullptr, nullptr, nullptr, c.is_server), 1);
    QUIC_STREAM* s = tsrl_quic_stream_map_alloc(&qsm, c.id, static_cast<int>(c.id & 3));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->send_state, c.send);
    EXPECT_EQ(s->recv_state, c.recv);
    // UINT64_MAX stands for a final size that is not known yet; it lies above the largest QUIC
    // stream offset.
    EXPECT_EQ(s->send_final_size, UINT64_MAX);
    EXPECT_EQ(s->as_server, static_cast<unsigned>(c.is_server));
    tsrl_quic_stream_map_cleanup(&qsm);
  }
}

TEST_F(StreamMap, SendingPartRunsToDataRecvd) {
  init(0);
  QUIC_STREAM* remote_uni = make(3);
  ASSERT_NE(remote_uni, nullptr);
  // Id 3 is opened by the server, so for this client it has no sending part to start.
  EXPECT_EQ(tsrl_quic_stream_map_ensure_send_part_id(&qsm_, remote_uni), 0);

  QUIC_STREAM* s = make(0, true);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(tsrl_quic_stream_map_notify_all_data_sent(&qsm_, s), 0);  // still READY
  ASSERT_EQ(tsrl_quic_stream_map_ensure_send_part_id(&qsm_, s), 1);
  EXPECT_EQ(s->send_state, kQuicSstateSend);
  append(s, 10);
  EXPECT_EQ(tsrl_quic_stream_map_notify_all_data_sent(&qsm_, s), 0);  // no FIN yet
  tsrl_quic_sstream_fin(s->sstream);
  // With the FIN set the size is fixed, so the state moves on and takes over the 10 bytes as final
  // size. That all bytes have been transmitted is for the caller to know: the buffer's marks are
  // made further down.
  ASSERT_EQ(tsrl_quic_stream_map_notify_all_data_sent(&qsm_, s), 1);
  EXPECT_EQ(s->send_state, kQuicSstateDataSent);
  EXPECT_EQ(s->send_final_size, 10U);
  // The acknowledgement of a reset means something only after a reset was sent, so it is refused
  // in DATA_SENT.
  EXPECT_EQ(tsrl_quic_stream_map_notify_reset_stream_acked(&qsm_, s), 0);

  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s->sstream, 0, 9), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted_fin(s->sstream, 10), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_acked(s->sstream, 0, 9), 1);
  // Acknowledgements go straight to the buffer, so the map learns of them only through this call.
  tsrl_quic_stream_map_update_state(&qsm_, s);
  EXPECT_EQ(s->send_state, kQuicSstateDataSent);  // the FIN is not acknowledged yet
  ASSERT_EQ(tsrl_quic_sstream_mark_acked_fin(s->sstream), 1);
  tsrl_quic_stream_map_update_state(&qsm_, s);
  EXPECT_EQ(s->send_state, kQuicSstateDataRecvd);
  // With everything acknowledged, no byte can be needed for resending, and the buffer is released.
  // Code that runs after update_state must therefore expect a null sstream.
  EXPECT_EQ(s->sstream, nullptr);
  // The peer has all the data by now, so a reset is refused and leaves no trace in state or flags.
  EXPECT_EQ(tsrl_quic_stream_map_reset_stream_send_part(&qsm_, s, 1), 0);
  EXPECT_EQ(s->send_state, kQuicSstateDataRecvd);
  EXPECT_FALSE(s->want_reset_stream);
}

TEST_F(StreamMap, ResetInSendTakesTheSentMarkAsFinalSize) {
  init(0);
  QUIC_STREAM* s = make(0, true);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(tsrl_quic_stream_map_ensure_send_part_id(&qsm_, s), 1);
  append(s, 20);
  (void)tsrl_quic_txfc_consume_credit(&s->txfc, 7);
  // 20 bytes were appended but credit was used for 7. The final size must be 7, since that is what
  // the peer's flow control has to account for, and the other 13 bytes are dropped with the
  // buffer.
  ASSERT_EQ(tsrl_quic_stream_map_reset_stream_send_part(&qsm_, s, 42), 1);
  EXPECT_EQ(s->send_state, kQuicSstateResetSent);
  EXPECT_EQ(s->send_final_size, 7U);
  EXPECT_EQ(s->reset_stream_aec, 42U);
  EXPECT_TRUE(s->want_reset_stream);
  EXPECT_EQ(s->sstream, nullptr);
  EXPECT_TRUE(s->active);  // the RESET_STREAM is to be sent
  // A second reset changes nothing.
  EXPECT_EQ(tsrl_quic_stream_map_reset_stream_send_part(&qsm_, s, 43), 1);
  EXPECT_EQ(s->reset_stream_aec, 42U);
  // The first acknowledgement ends the part, and the repeated one below succeeds without effect,
  // as acknowledgements of several copies may arrive.
  EXPECT_EQ(tsrl_quic_stream_map_notify_reset_stream_acked(&qsm_, s), 1);
  EXPECT_EQ(s->send_state, kQuicSstateResetRecvd);
  EXPECT_EQ(tsrl_quic_stream_map_notify_reset_stream_acked(&qsm_, s), 1);
  EXPECT_EQ(tsrl_quic_stream_map_reset_stream_send_part(&qsm_, s, 44), 1);
  EXPECT_EQ(s->send_state, kQuicSstateResetRecvd);

  // From READY the part passes through SEND; in DATA_SENT the final size stays.
  QUIC_STREAM* r = make(4);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(tsrl_quic_stream_map_reset_stream_send_part(&qsm_, r, 1), 1);
  EXPECT_EQ(r->send_state, kQuicSstateResetSent);
  // No credit was used on this stream, so its final size is 0. It has no send buffer either, and
  // the reset copes with that.
  EXPECT_EQ(r->send_final_size, 0U);
  QUIC_STREAM* d = make(8, true);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(tsrl_quic_stream_map_ensure_send_part_id(&qsm_, d), 1);
  append(d, 5);
  tsrl_quic_sstream_fin(d->sstream);
  ASSERT_EQ(tsrl_quic_stream_map_notify_all_data_sent(&qsm_, d), 1);
  ASSERT_EQ(tsrl_quic_stream_map_reset_stream_send_part(&qsm_, d, 2), 1);
  // No credit was used here either, yet the size stays 5: once it is fixed by the FIN, a reset
  // must not change it.
  EXPECT_EQ(d->send_final_size, 5U);
  QUIC_STREAM* none = make(3);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(tsrl_quic_stream_map_reset_stream_send_part(&qsm_, none, 1), 0);
}

TEST_F(StreamMap, PeerResetMustAgreeWithAKnownFinalSize) {
  init(0);
  QUIC_STREAM* s = make(1);
  ASSERT_NE(s, nullptr);
  // The receive controller has to see the end of the data first, here offset 10 with the FIN flag,
  // because the later check compares the reset's final size with what it holds.
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&s->rxfc, 10, 1), 1);
  ASSERT_EQ(tsrl_quic_stream_map_notify_size_known_recv_part(&qsm_, s, 10), 1);
  EXPECT_EQ(s->recv_state, kQuicRstateSizeKnown);
  // The size becomes known once; the second call is refused because the part has left RECV.
  EXPECT_EQ(tsrl_quic_stream_map_notify_size_known_recv_part(&qsm_, s, 10), 0);
  // A final size of 12 contradicts the known 10. The call fails before it touches the state or the
  // error code.
  EXPECT_EQ(tsrl_quic_stream_map_notify_reset_recv_part(&qsm_, s, 5, 12), 0);
  EXPECT_EQ(s->recv_state, kQuicRstateSizeKnown);
  EXPECT_EQ(s->peer_reset_stream_aec, 0U);
  ASSERT_EQ(tsrl_quic_stream_map_notify_reset_recv_part(&qsm_, s, 5, 10), 1);
  EXPECT_EQ(s->recv_state, kQuicRstateResetRecvd);
  EXPECT_EQ(s->peer_reset_stream_aec, 5U);
  // A repeated reset is accepted and ignored.
  EXPECT_EQ(tsrl_quic_stream_map_notify_reset_recv_part(&qsm_, s, 6, 99), 1);
  // The first code stays, and the size of 99 in the repeated reset is not even checked against 10.
  EXPECT_EQ(s->peer_reset_stream_aec, 5U);
  // Reading the reset is a step of its own, possible once and only from RESET_RECVD.
  ASSERT_EQ(tsrl_quic_stream_map_notify_app_read_reset_recv_part(&qsm_, s), 1);
  EXPECT_EQ(s->recv_state, kQuicRstateResetRead);
  EXPECT_EQ(tsrl_quic_stream_map_notify_app_read_reset_recv_part(&qsm_, s), 0);
  // Copies of the reset may still arrive after the application has read it, so they are accepted
  // in this state too.
  EXPECT_EQ(tsrl_quic_stream_map_notify_reset_recv_part(&qsm_, s, 6, 99), 1);

  QUIC_STREAM* local_uni = make(2);
  ASSERT_NE(local_uni, nullptr);
  // Id 2 is opened by this client and unidirectional, so the peer sends nothing on it that it
  // could reset.
  EXPECT_EQ(tsrl_quic_stream_map_notify_reset_recv_part(&qsm_, local_uni, 1, 0), 0);
}

TEST_F(StreamMap, ReceivingPartRunsToDataReadAndStopSending) {
  init(0);
  QUIC_STREAM* s = make(1);
  ASSERT_NE(s, nullptr);
  // Refused in RECV, because all data can have arrived only when the final size is known.
  EXPECT_EQ(tsrl_quic_stream_map_notify_totally_received(&qsm_, s), 0);
  EXPECT_EQ(tsrl_quic_stream_map_schedule_stop_sending(&qsm_, s), 0);  // not stopped
  ASSERT_EQ(tsrl_quic_stream_map_stop_sending_recv_part(&qsm_, s, 9), 1);
  EXPECT_TRUE(s->stop_sending);
  EXPECT_TRUE(s->want_stop_sending);
  EXPECT_EQ(s->stop_sending_aec, 9U);
  EXPECT_TRUE(s->active);
  // Stopping works once. The second call fails and the first error code, 9, is kept.
  EXPECT_EQ(tsrl_quic_stream_map_stop_sending_recv_part(&qsm_, s, 10), 0);
  EXPECT_EQ(s->stop_sending_aec, 9U);
  // A STOP_SENDING lost after the data arrived is not sent again.
  ASSERT_EQ(tsrl_quic_stream_map_notify_size_known_recv_part(&qsm_, s, 0), 1);
  // Once all data is in, asking the peer to stop is pointless, so the step to DATA_RECVD also
  // withdraws the pending request.
  ASSERT_EQ(tsrl_quic_stream_map_notify_totally_received(&qsm_, s), 1);
  EXPECT_FALSE(s->want_stop_sending);
  // The call reports success but queues nothing, so a caller handling a lost frame need not look
  // at the state first.
  EXPECT_EQ(tsrl_quic_stream_map_schedule_stop_sending(&qsm_, s), 1);
  EXPECT_FALSE(s->want_stop_sending);
  EXPECT_EQ(tsrl_quic_stream_map_notify_totally_read(&qsm_, s), 1);
  EXPECT_EQ(s->recv_state, kQuicRstateDataRead);
  EXPECT_EQ(tsrl_quic_stream_map_notify_totally_read(&qsm_, s), 0);

  QUIC_STREAM* t = make(5);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(tsrl_quic_stream_map_notify_size_known_recv_part(&qsm_, t, 0), 1);
  ASSERT_EQ(tsrl_quic_stream_map_notify_totally_received(&qsm_, t), 1);
  // All data had arrived before the request, so there is nothing to stop and the flag stays clear.
  EXPECT_EQ(tsrl_quic_stream_map_stop_sending_recv_part(&qsm_, t, 1), 0);
  EXPECT_FALSE(t->stop_sending);
}

TEST_F(StreamMap, RotationStartsOneStreamFurtherEachTime) {
  init(0);
  QUIC_STREAM* s[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = make(static_cast<uint64_t>(4 * i), true);
    ASSERT_NE(s[i], nullptr);
    append(s[i], 8);
    // Appending does not touch the map. It is this call that finds the data and puts the stream on
    // the active list, in the order 0, 4, 8.
    tsrl_quic_stream_map_update_state(&qsm_, s[i]);
    ASSERT_TRUE(s[i]->active);
  }
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    QUIC_STREAM_ITER it;
    // The last argument asks for the cursor to advance. The walk begins at the old cursor, and the
    // next walk begins one stream further.
    tsrl_quic_stream_iter_init(&it, &qsm_, 1);
    // Each walk visits all three once, starting at the rotation's stream.
    for (int k = 0; k < 3; ++k) {
      // Round 0 visits streams 0, 1, 2 and round 1 visits 1, 2, 0. Round 3 starts at 0 again,
      // which leaves the cursor on stream 1.
      ASSERT_EQ(it.stream, s[(round + k) % 3]);
      tsrl_quic_stream_iter_next(&it);
    }
    // The walk has to end after one full turn, although the rotation itself goes round in a
    // circle.
    EXPECT_EQ(it.stream, nullptr);
  }
  // A walk that does not advance starts where the last advance left the cursor.
  QUIC_STREAM_ITER it;
  tsrl_quic_stream_iter_init(&it, &qsm_, 0);
  EXPECT_EQ(it.stream, s[1]);
  EXPECT_EQ(qsm_.rr_cur, s[1]);

  // A lone active stream keeps the cursor however often the rotation advances.
  QUIC_STREAM_MAP one;
  ASSERT_EQ(tsrl_quic_stream_map_init(&one, nullptr, nullptr, nullptr, nullptr, 0), 1);
  QUIC_STREAM* lone = tsrl_quic_stream_map_alloc(&one, 0, 0);
  ASSERT_NE(lone, nullptr);
  // A wanted RESET_STREAM is enough for activity, so this stream needs neither a send buffer nor
  // credit.
  lone->want_reset_stream = 1;
  tsrl_quic_stream_map_update_state(&one, lone);
  for (int i = 0; i < 3; ++i) {
    QUIC_STREAM_ITER li;
    tsrl_quic_stream_iter_init(&li, &one, 1);
    EXPECT_EQ(li.stream, lone);
    tsrl_quic_stream_iter_next(&li);
    EXPECT_EQ(li.stream, nullptr);
  }
  EXPECT_EQ(one.rr_cur, lone);
  tsrl_quic_stream_map_cleanup(&one);

  // The cursor's stream going inactive hands the cursor on.
  s[1]->peer_stop_sending = 1;
  // After the peer's request to stop, the 8 unsent bytes no longer count as something to send. The
  // stream leaves the list, and the cursor must move on or it would point to a stream outside the
  // list.
  tsrl_quic_stream_map_update_state(&qsm_, s[1]);
  EXPECT_FALSE(s[1]->active);
  EXPECT_EQ(qsm_.rr_cur, s[2]);
  for (QUIC_STREAM* x : {s[0], s[2]}) {
    x->peer_stop_sending = 1;
    tsrl_quic_stream_map_update_state(&qsm_, x);
  }
  // When the last stream leaves, the cursor becomes null, and a walk that asks to advance must
  // cope with the empty list.
  EXPECT_EQ(qsm_.rr_cur, nullptr);
  tsrl_quic_stream_iter_init(&it, &qsm_, 1);
  EXPECT_EQ(it.stream, nullptr);
}

TEST_F(StreamMap, ActiveOnlyWhileSomethingCanBeSent) {
  init(0);
  QUIC_STREAM* s = make(0, true, /*send_credit=*/4);
  ASSERT_NE(s, nullptr);
  tsrl_quic_stream_map_update_state(&qsm_, s);
  EXPECT_FALSE(s->active);  // nothing to send
  append(s, 8);
  tsrl_quic_stream_map_update_state(&qsm_, s);
  EXPECT_TRUE(s->active);
  // Sending is two separate steps: the buffer marks bytes 0 to 3 as sent, and the controller uses
  // up 4 units of credit.
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s->sstream, 0, 3), 1);
  (void)tsrl_quic_txfc_consume_credit(&s->txfc, 4);
  tsrl_quic_stream_map_update_state(&qsm_, s);
  EXPECT_FALSE(s->active);  // the rest starts at the credit limit
  (void)tsrl_quic_txfc_bump_cwm(&s->txfc, 5);
  // Raising the limit from 4 to 5 frees a single byte, the one at offset 4, and that is enough.
  tsrl_quic_stream_map_update_state(&qsm_, s);
  EXPECT_TRUE(s->active);

  // A bare FIN goes without credit.
  QUIC_STREAM* f = make(4, true, 0);
  // The stream has an empty buffer and a credit of 0, so the FIN is its sole reason to be active.
  ASSERT_NE(f, nullptr);
  tsrl_quic_sstream_fin(f->sstream);
  tsrl_quic_stream_map_update_state(&qsm_, f);
  EXPECT_TRUE(f->active);

  // A receive window to announce makes a stream active.
  QUIC_STREAM* r = make(3);
  ASSERT_NE(r, nullptr);
  // A new receive-only stream is idle: its initial window is not treated as something to announce.
  tsrl_quic_stream_map_update_state(&qsm_, r);
  EXPECT_FALSE(r->active);
  r->want_max_stream_data = 1;
  tsrl_quic_stream_map_update_state(&qsm_, r);
  EXPECT_TRUE(r->active);
}

TEST_F(StreamMap, AStreamAtThePeersLimitNeverBecomesActive) {
  init(0);
  // Ids of one type are 4 apart, so id 0 has ordinal 0 and id 4 has ordinal 1. A limit of 1 allows
  // ordinal 0 alone.
  limits_.bidi = 1;
  QUIC_STREAM* ok = make(0, true);
  QUIC_STREAM* over = make(4, true);  // ordinal 1
  QUIC_STREAM* peer = make(5);        // the peer's streams are not ours to limit
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(over, nullptr);
  ASSERT_NE(peer, nullptr);
  append(ok, 4);
  append(over, 4);
  // Every reason to send is set at once, to show that the limit overrides control frames as well
  // as data.
  over->want_reset_stream = 1;
  over->want_max_stream_data = 1;
  peer->want_max_stream_data = 1;
  for (QUIC_STREAM* x : {ok, over, peer}) tsrl_quic_stream_map_update_state(&qsm_, x);
  EXPECT_TRUE(ok->active);
  EXPECT_FALSE(over->active);
  EXPECT_TRUE(peer->active);
  EXPECT_EQ(quic_stream_map_ordinal_allowed(&qsm_, 0, 0), 1);
  EXPECT_EQ(quic_stream_map_ordinal_allowed(&qsm_, 1, 0), 0);
  // A higher limit does not activate waiting streams by itself; each needs an update_state
  // afterwards.
  limits_.bidi = 2;
  tsrl_quic_stream_map_update_state(&qsm_, over);
  EXPECT_TRUE(over->active);
}

TEST_F(StreamMap, ReadyForCollectionOnlyWhenBothPartsAreDone) {
  init(0);
  // A fully read bidirectional stream whose sending part is done waits for an acknowledged
  // STOP_SENDING.
  QUIC_STREAM* s = make(0, true);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(tsrl_quic_stream_map_ensure_send_part_id(&qsm_, s), 1);
  // The FIN follows no data, so the final size is 0 and just the FIN has to be marked as sent and
  // acknowledged.
  tsrl_quic_sstream_fin(s->sstream);
  ASSERT_EQ(tsrl_quic_stream_map_notify_all_data_sent(&qsm_, s), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted_fin(s->sstream, 0), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_acked_fin(s->sstream), 1);
  ASSERT_EQ(tsrl_quic_stream_map_notify_size_known_recv_part(&qsm_, s, 0), 1);
  ASSERT_EQ(tsrl_quic_stream_map_notify_totally_received(&qsm_, s), 1);
  ASSERT_EQ(tsrl_quic_stream_map_notify_totally_read(&qsm_, s), 1);
  // Set once both parts are done. The flag is a condition for collection and does not remove the
  // stream.
  s->deleted = 1;
  // This single call also takes the sending part from DATA_SENT to DATA_RECVD, since the FIN was
  // acknowledged above.
  tsrl_quic_stream_map_update_state(&qsm_, s);
  EXPECT_EQ(s->send_state, kQuicSstateDataRecvd);
  EXPECT_FALSE(s->ready_for_gc);
  s->acked_stop_sending = 1;
  tsrl_quic_stream_map_update_state(&qsm_, s);
  EXPECT_TRUE(s->ready_for_gc);
  // The stream is linked into the map's list through a node inside itself, so it must leave that
  // list before its memory goes.
  EXPECT_EQ(qsm_.ready_for_gc_list.next, &s->ready_for_gc_node);
  EXPECT_FALSE(s->active);

  // A local unidirectional stream has no receiving part: ready once its data is acknowledged.
  QUIC_STREAM* u = make(2, true);
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(tsrl_quic_stream_map_ensure_send_part_id(&qsm_, u), 1);
  tsrl_quic_sstream_fin(u->sstream);
  ASSERT_EQ(tsrl_quic_stream_map_notify_all_data_sent(&qsm_, u), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted_fin(u->sstream, 0), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_acked_fin(u->sstream), 1);
  tsrl_quic_stream_map_update_state(&qsm_, u);
  // Both parts are done, but the stream has not been marked deleted, so it must not be collected
  // yet.
  EXPECT_FALSE(u->ready_for_gc);  // not deleted yet
  u->deleted = 1;
  tsrl_quic_stream_map_update_state(&qsm_, u);
  EXPECT_TRUE(u->ready_for_gc);
  tsrl_quic_stream_map_gc(&qsm_);
  EXPECT_EQ(tsrl_quic_stream_map_get_by_id(&qsm_, 2), u);
}

TEST_F(StreamMap, AcceptQueueCountsPerDirectionAndRetiresStreamCredit) {
  init(0);
  QUIC_STREAM* b = make(1);
  QUIC_STREAM* u = make(3);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(tsrl_quic_stream_map_peek_accept_queue(&qsm_), nullptr);
  // The queue is first in, first out across both directions, while the lengths are kept for each
  // direction: 0 for bidirectional, 1 for unidirectional.
  tsrl_quic_stream_map_push_accept_queue(&qsm_, b);
  tsrl_quic_stream_map_push_accept_queue(&qsm_, u);
  EXPECT_EQ(tsrl_quic_stream_map_get_accept_queue_len(&qsm_, 0), 1U);
  EXPECT_EQ(tsrl_quic_stream_map_get_accept_queue_len(&qsm_, 1), 1U);
  EXPECT_EQ(tsrl_quic_stream_map_get_total_accept_queue_len(&qsm_), 2U);
  EXPECT_EQ(tsrl_quic_stream_map_peek_accept_queue(&qsm_), b);
  // One arriving stream is counted on each controller first, because credit can be retired only
  // for what was received.
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&bidi_rxfc_, 1, 0), 1);
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&uni_rxfc_, 1, 0), 1);
  // Taking the bidirectional stream off retires one unit on the bidirectional controller and
  // leaves the unidirectional one at 0.
  tsrl_quic_stream_map_remove_from_accept_queue(&qsm_, b, 0);
  EXPECT_EQ(tsrl_quic_stream_map_peek_accept_queue(&qsm_), u);
  EXPECT_EQ(tsrl_quic_stream_map_get_accept_queue_len(&qsm_, 0), 0U);
  EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&bidi_rxfc_), 1U);
  EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&uni_rxfc_), 0U);
  tsrl_quic_stream_map_remove_from_accept_queue(&qsm_, u, 0);
  EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&uni_rxfc_), 1U);
  EXPECT_EQ(tsrl_quic_stream_map_get_total_accept_queue_len(&qsm_), 0U);
  EXPECT_EQ(tsrl_quic_stream_map_peek_accept_queue(&qsm_), nullptr);
  // Releasing a queued stream takes it off the queue.
  QUIC_STREAM* c = make(5);
  ASSERT_NE(c, nullptr);
  tsrl_quic_stream_map_push_accept_queue(&qsm_, c);
  // The release must also correct the queue's length; otherwise the count or the head would still
  // refer to freed memory.
  tsrl_quic_stream_map_release(&qsm_, c);
  EXPECT_EQ(tsrl_quic_stream_map_get_total_accept_queue_len(&qsm_), 0U);
  EXPECT_EQ(tsrl_quic_stream_map_peek_accept_queue(&qsm_), nullptr);
}

TEST_F(StreamMap, ShutdownFlushWaitsForUnacknowledgedData) {
  init(0);
  QUIC_STREAM* a = make(0, true);
  QUIC_STREAM* b = make(4, true);
  QUIC_STREAM* idle = make(8, true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(idle, nullptr);
  for (QUIC_STREAM* x : {a, b, idle})
    ASSERT_EQ(tsrl_quic_stream_map_ensure_send_part_id(&qsm_, x), 1);
  // Two of the three streams get data. The idle one has nothing to acknowledge, so the flush does
  // not wait for it.
  append(a, 4);
  append(b, 4);
  tsrl_quic_stream_map_begin_shutdown_flush(&qsm_);
  tsrl_quic_stream_map_begin_shutdown_flush(&qsm_);  // counted once
  // Each stream carries its own flag, which is why the second call finds both already counted and
  // the number stays 2.
  EXPECT_EQ(qsm_.num_shutdown_flush, 2U);
  EXPECT_FALSE(idle->shutdown_flush);
  EXPECT_EQ(tsrl_quic_stream_map_is_shutdown_flush_finished(&qsm_), 0);
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(a->sstream, 0, 3), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_acked(a->sstream, 0, 3), 1);
  // The acknowledgement of bytes 0 to 3 reaches the flush count through this call, which clears
  // the stream's flag and leaves one stream to wait for.
  tsrl_quic_stream_map_update_state(&qsm_, a);
  EXPECT_FALSE(a->shutdown_flush);
  EXPECT_EQ(tsrl_quic_stream_map_is_shutdown_flush_finished(&qsm_), 0);
  // A reset drops the unsent data of the second stream, so nothing is left to wait for and the
  // count reaches zero without an acknowledgement.
  ASSERT_EQ(tsrl_quic_stream_map_reset_stream_send_part(&qsm_, b, 0), 1);
  EXPECT_EQ(tsrl_quic_stream_map_is_shutdown_flush_finished(&qsm_), 1);
}

TEST_F(StreamMap, VisitSeesEveryStream) {
  init(1);
  // The ids double as bit positions in seen, so they have to stay below 64. They cover all four
  // types.
  for (uint64_t id : {0, 1, 2, 3, 7}) ASSERT_NE(make(id), nullptr);
  uint64_t seen = 0;
  tsrl_quic_stream_map_visit(
      &qsm_,
      [](QUIC_STREAM* s, void* arg) { *static_cast<uint64_t*>(arg) |= uint64_t{1} << s->id; },
      &seen);
  // Bits 0, 1, 2, 3 and 7 give 1 + 2 + 4 + 8 + 128 = 143, which is 0x8F, in whatever order the map
  // visits its streams.
  EXPECT_EQ(seen, 0x8FU);
}

}  // namespace
