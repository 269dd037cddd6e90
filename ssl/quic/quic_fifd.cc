// The frame-in-flight dispatcher: the ACK manager tells it the fate of each committed packet
// through the record's three callbacks, and it passes that on to everything the packet carried.
#include "ssl/quic/quic_fifd.h"

#include "internal/bridge.h"
#include "ssl/quic/ring_buf.h"

namespace {

using tsrl::bridge::call;

// The stream id of frames that belong to no stream.
constexpr uint64_t kNoStream = ~uint64_t{0};

bool is_crypto(const QUIC_TXPIM_CHUNK& c) { return c.stream_id == kQuicTxpimCryptoStream; }

// Whether the chunk carries stream bytes. A chunk of no data has its end below its start, and a FIN
// alone at offset 0 has an end of all ones: no byte lies at or above the stream offset limit.
bool has_data(const QUIC_TXPIM_CHUNK& c) {
  return c.end >= c.start && c.end < kQuicMaxStreamOffset;
}

QUIC_SSTREAM* sstream_of(QUIC_FIFD* fifd, const QUIC_TXPIM_PKT* pkt, const QUIC_TXPIM_CHUNK& c) {
  return call(fifd->get_sstream_by_id, c.stream_id, static_cast<uint32_t>(pkt->ackm_pkt.pkt_space),
              fifd->get_sstream_by_id_arg);
}

void regen(QUIC_FIFD* fifd, QUIC_TXPIM_PKT* pkt, uint64_t frame_type, uint64_t stream_id) {
  call(fifd->regen_frame, frame_type, stream_id, pkt, fifd->regen_frame_arg);
}

void confirm(QUIC_FIFD* fifd, QUIC_TXPIM_PKT* pkt, uint64_t frame_type, uint64_t stream_id) {
  if (fifd->confirm_frame != nullptr)
    call(fifd->confirm_frame, frame_type, stream_id, pkt, fifd->confirm_frame_arg);
}

void updated(QUIC_FIFD* fifd, uint64_t stream_id) {
  if (fifd->sstream_updated != nullptr)
    call(fifd->sstream_updated, stream_id, fifd->sstream_updated_arg);
}

// Applies op to every chunk in order, with its stream's send buffer or null when the stream has
// none (a reset stream, a receive-only one: their STOP_SENDING and RESET_STREAM still count),
// while op returns true.
template <typename Op>
bool each_chunk(QUIC_FIFD* fifd, QUIC_TXPIM_PKT* pkt, Op op) {
  const QUIC_TXPIM_CHUNK* chunks = tsrl_quic_txpim_pkt_get_chunks(pkt);
  for (size_t i = 0; i < tsrl_quic_txpim_pkt_get_num_chunks(pkt); ++i) {
    if (!op(chunks[i], sstream_of(fifd, pkt, chunks[i]))) return false;
  }
  return true;
}

// Applies op to every queued control frame of the packet; op may release the item, which leaves its
// packet link alone.
template <typename Op>
void each_cfq_item(QUIC_TXPIM_PKT* pkt, Op op) {
  QUIC_CFQ_ITEM* item = pkt->retx_head;
  while (item != nullptr) {
    QUIC_CFQ_ITEM* const next = item->pkt_next;
    op(item);
    item = next;
  }
}

void release_cfq_items(QUIC_FIFD* fifd, QUIC_TXPIM_PKT* pkt) {
  each_cfq_item(pkt, [fifd](QUIC_CFQ_ITEM* item) { tsrl_quic_cfq_release(fifd->cfq, item); });
}

// The outcomes cannot fail: a range set that cannot record an outcome leaves the range as it was,
// and a stream that no longer has a send buffer is skipped.
void fifd_on_acked(void* arg) {
  auto* pkt = static_cast<QUIC_TXPIM_PKT*>(arg);
  QUIC_FIFD* const fifd = pkt->fifd;
  each_chunk(fifd, pkt, [fifd, pkt](const QUIC_TXPIM_CHUNK& c, QUIC_SSTREAM* sstream) {
    if (sstream != nullptr && has_data(c))
      static_cast<void>(tsrl_quic_sstream_mark_acked(sstream, c.start, c.end));
    if (!is_crypto(c)) {
      if (sstream != nullptr && c.has_fin)
        static_cast<void>(tsrl_quic_sstream_mark_acked_fin(sstream));
      if (c.has_stop_sending) confirm(fifd, pkt, kQuicFrameTypeStopSending, c.stream_id);
      if (c.has_reset_stream) confirm(fifd, pkt, kQuicFrameTypeResetStream, c.stream_id);
    }
    if (sstream != nullptr && tsrl_quic_sstream_is_totally_acked(sstream))
      updated(fifd, c.stream_id);
    return true;
  });
  release_cfq_items(fifd, pkt);
  tsrl_quic_txpim_pkt_release(fifd->txpim, pkt);
}

// Marks the chunk's data and FIN to be sent again; whether there was any, and in *failed whether a
// range set could not record it.
bool requeue_chunk(const QUIC_TXPIM_CHUNK& c, QUIC_SSTREAM* sstream, bool* failed) {
  if (sstream == nullptr) return false;
  bool marked = false;
  if (has_data(c)) {
    *failed = *failed || tsrl_quic_sstream_mark_lost(sstream, c.start, c.end) == 0;
    marked = true;
  }
  if (!is_crypto(c) && c.has_fin) {
    static_cast<void>(tsrl_quic_sstream_mark_lost_fin(sstream));
    marked = true;
  }
  return marked;
}

void fifd_on_lost(void* arg) {
  auto* pkt = static_cast<QUIC_TXPIM_PKT*>(arg);
  QUIC_FIFD* const fifd = pkt->fifd;
  // No qlog is written in this system, so the loss goes nowhere beyond the frames below.
  each_chunk(fifd, pkt, [fifd, pkt](const QUIC_TXPIM_CHUNK& c, QUIC_SSTREAM* sstream) {
    // Data a probe already put back is pending or in flight again in a packet of its own.
    bool failed = false;
    const bool sstream_updated = pkt->data_requeued == 0 && requeue_chunk(c, sstream, &failed);
    if (!is_crypto(c)) {
      if (c.has_stop_sending) regen(fifd, pkt, kQuicFrameTypeStopSending, c.stream_id);
      if (c.has_reset_stream) regen(fifd, pkt, kQuicFrameTypeResetStream, c.stream_id);
    }
    // A stream that was in a lost packet always gets a new MAX_STREAM_DATA; for the crypto stream's
    // id nothing follows.
    regen(fifd, pkt, kQuicFrameTypeMaxStreamData, c.stream_id);
    if (sstream_updated && !is_crypto(c)) updated(fifd, c.stream_id);
    return true;
  });
  // Reliable frames go back to the new list with their priority; unreliable ones are released.
  each_cfq_item(
      pkt, [fifd](QUIC_CFQ_ITEM* item) { tsrl_quic_cfq_mark_lost(fifd->cfq, item, ~uint32_t{0}); });
  // A lost CONNECTION_CLOSE is not sent again from here.
  struct Regenerated {
    bool had;
    uint64_t frame_type;
  };
  const Regenerated regenerated[] = {
      {pkt->had_handshake_done_frame != 0, kQuicFrameTypeHandshakeDone},
      {pkt->had_max_data_frame != 0, kQuicFrameTypeMaxData},
      {pkt->had_max_streams_bidi_frame != 0, kQuicFrameTypeMaxStreamsBidi},
      {pkt->had_max_streams_uni_frame != 0, kQuicFrameTypeMaxStreamsUni},
      {pkt->had_ack_frame != 0, kQuicFrameTypeAckWithEcn},
  };
  for (const Regenerated& r : regenerated)
    if (r.had) regen(fifd, pkt, r.frame_type, kNoStream);
  tsrl_quic_txpim_pkt_release(fifd->txpim, pkt);
}

// The space's send buffers go with the space, so only the queued frames need releasing.
void fifd_on_discarded(void* arg) {
  auto* pkt = static_cast<QUIC_TXPIM_PKT*>(arg);
  QUIC_FIFD* const fifd = pkt->fifd;
  release_cfq_items(fifd, pkt);
  tsrl_quic_txpim_pkt_release(fifd->txpim, pkt);
}

}  // namespace

int tsrl_quic_fifd_init(QUIC_FIFD* fifd, QUIC_CFQ* cfq, TSRL_ACKM* ackm, QUIC_TXPIM* txpim,
                        QUIC_FIFD_GET_SSTREAM_CB get_sstream_by_id, void* get_sstream_by_id_arg,
                        QUIC_FIFD_FRAME_CB regen_frame, void* regen_frame_arg,
                        QUIC_FIFD_FRAME_CB confirm_frame, void* confirm_frame_arg,
                        QUIC_FIFD_SSTREAM_UPDATED_CB sstream_updated, void* sstream_updated_arg,
                        QUIC_FIFD_GET_QLOG_CB get_qlog_cb, void* get_qlog_cb_arg) {
  if (cfq == nullptr || ackm == nullptr || txpim == nullptr || get_sstream_by_id == nullptr ||
      regen_frame == nullptr)
    return 0;
  fifd->cfq = cfq;
  fifd->ackm = ackm;
  fifd->txpim = txpim;
  fifd->get_sstream_by_id = get_sstream_by_id;
  fifd->get_sstream_by_id_arg = get_sstream_by_id_arg;
  fifd->regen_frame = regen_frame;
  fifd->regen_frame_arg = regen_frame_arg;
  fifd->confirm_frame = confirm_frame;
  fifd->confirm_frame_arg = confirm_frame_arg;
  fifd->sstream_updated = sstream_updated;
  fifd->sstream_updated_arg = sstream_updated_arg;
  fifd->get_qlog_cb = get_qlog_cb;
  fifd->get_qlog_cb_arg = get_qlog_cb_arg;
  return 1;
}

void tsrl_quic_fifd_cleanup(QUIC_FIFD*) {}

void tsrl_quic_fifd_set_qlog_cb(QUIC_FIFD* fifd, QUIC_FIFD_GET_QLOG_CB get_qlog_cb,
                                void* get_qlog_cb_arg) {
  fifd->get_qlog_cb = get_qlog_cb;
  fifd->get_qlog_cb_arg = get_qlog_cb_arg;
}

int tsrl_quic_fifd_requeue_oldest_data(QUIC_FIFD* fifd, uint32_t pn_space) {
  for (TSRL_ACKM_TX_PKT* a = tsrl_ackm_get0_oldest_unacked(fifd->ackm, static_cast<int>(pn_space));
       a != nullptr; a = a->next) {
    auto* pkt = static_cast<QUIC_TXPIM_PKT*>(a->cb_arg);
    if (pkt->data_requeued != 0) continue;
    bool requeued = false, failed = false;
    each_chunk(fifd, pkt,
               [fifd, &requeued, &failed](const QUIC_TXPIM_CHUNK& c, QUIC_SSTREAM* sstream) {
                 if (requeue_chunk(c, sstream, &failed)) {
                   requeued = true;
                   if (!is_crypto(c)) updated(fifd, c.stream_id);
                 }
                 return true;
               });
    // Data that could not be put back still goes again when the packet is declared lost.
    if (requeued) {
      if (!failed) pkt->data_requeued = 1;
      return 1;
    }
  }
  return 0;
}

int tsrl_quic_fifd_pkt_commit(QUIC_FIFD* fifd, QUIC_TXPIM_PKT* pkt) {
  TSRL_ACKM_TX_PKT& a = pkt->ackm_pkt;
  pkt->fifd = fifd;
  a.on_lost = fifd_on_lost;
  a.on_acked = fifd_on_acked;
  a.on_discarded = fifd_on_discarded;
  a.cb_arg = pkt;
  a.prev = a.next = a.anext = a.lnext = nullptr;
  each_cfq_item(pkt, [fifd](QUIC_CFQ_ITEM* item) { tsrl_quic_cfq_mark_tx(fifd->cfq, item); });
  const bool marked = each_chunk(fifd, pkt, [](const QUIC_TXPIM_CHUNK& c, QUIC_SSTREAM* sstream) {
    if (sstream == nullptr) return true;
    if (has_data(c) && !tsrl_quic_sstream_mark_transmitted(sstream, c.start, c.end)) return false;
    // The final size is one past the chunk's last byte.
    return !c.has_fin || tsrl_quic_sstream_mark_transmitted_fin(sstream, c.end + 1) != 0;
  });
  if (!marked) return 0;
  return tsrl_ackm_on_tx_packet(fifd->ackm, &pkt->ackm_pkt);
}
