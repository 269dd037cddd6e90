// The pool of sent-packet records: a free list of records whose chunk arrays are kept for reuse.
#include "ssl/quic/quic_txpim.h"

#include <algorithm>

#include "internal/mem.h"

namespace {

// p must be on the free list. A record in use has null links too, so unlinking it here would look
// like removing the only entry and would empty the list.
void free_list_unlink(QUIC_TXPIM* txpim, QUIC_TXPIM_PKT* p) {
  if (p->prev != nullptr)
    p->prev->next = p->next;
  else
    txpim->free_head = p->next;
  if (p->next != nullptr)
    p->next->prev = p->prev;
  else
    txpim->free_tail = p->prev;
  p->prev = p->next = nullptr;
}

// Releases and allocations both work at the head, so the record released last, with its chunk
// array, is reused first.
void free_list_push_front(QUIC_TXPIM* txpim, QUIC_TXPIM_PKT* p) {
  p->prev = nullptr;
  p->next = txpim->free_head;
  if (txpim->free_head != nullptr)
    txpim->free_head->prev = p;
  else
    txpim->free_tail = p;
  txpim->free_head = p;
}

// The capacity after cap: 4 at first, then 8/5 of it up to the limit; cap itself at the limit.
size_t grown_capacity(size_t cap) {
  if (cap == 0) return 4;
  // Integer division rounds down: 4, 6, 9, 14, 22 and so on; from 363 the step gives 580, which is
  // cut to 512.
  const size_t grown = cap * 8 / 5;
  return grown <= kQuicTxpimMaxChunks ? grown : kQuicTxpimMaxChunks;
}

}  // namespace

QUIC_TXPIM* tsrl_quic_txpim_new() {
  return static_cast<QUIC_TXPIM*>(TSRL_zalloc(sizeof(QUIC_TXPIM)));
}

void tsrl_quic_txpim_free(QUIC_TXPIM* txpim) {
  if (txpim == nullptr) return;
  QUIC_TXPIM_PKT* p = txpim->free_head;
  while (p != nullptr) {
    // The link is read before the record holding it is freed.
    QUIC_TXPIM_PKT* const next = p->next;
    TSRL_free(p->chunks);
    TSRL_free(p);
    p = next;
  }
  TSRL_free(txpim);
}

QUIC_TXPIM_PKT* tsrl_quic_txpim_pkt_alloc(QUIC_TXPIM* txpim) {
  QUIC_TXPIM_PKT* p = txpim->free_head;
  if (p == nullptr) {
    p = static_cast<QUIC_TXPIM_PKT*>(TSRL_zalloc(sizeof(QUIC_TXPIM_PKT)));
    if (p == nullptr) return nullptr;
    // A new record passes through the free list so that both paths share the reset and the unlink
    // below.
    free_list_push_front(txpim, p);
  }
  // Fields are reset one by one because chunks and alloc_chunks must survive; zeroing the whole
  // record would leak the array.
  p->ackm_pkt = TSRL_ACKM_TX_PKT{};
  p->retx_head = nullptr;
  p->fifd = nullptr;
  p->pkt_type = 0;
  p->had_handshake_done_frame = 0;
  p->had_max_data_frame = 0;
  p->had_max_streams_bidi_frame = 0;
  p->had_max_streams_uni_frame = 0;
  p->had_ack_frame = 0;
  p->data_requeued = 0;
  p->had_conn_close = 0;
  p->num_chunks = 0;
  p->chunks_need_sort = 0;
  free_list_unlink(txpim, p);
  ++txpim->in_use;
  return p;
}

void tsrl_quic_txpim_pkt_release(QUIC_TXPIM* txpim, QUIC_TXPIM_PKT* fpkt) {
  free_list_push_front(txpim, fpkt);
  --txpim->in_use;
}

// The item's chain links are overwritten, so it can sit in one packet's chain at a time. The chain
// runs from the newest item to the oldest.
void tsrl_quic_txpim_pkt_add_cfq_item(QUIC_TXPIM_PKT* fpkt, QUIC_CFQ_ITEM* item) {
  item->pkt_prev = nullptr;
  item->pkt_next = fpkt->retx_head;
  fpkt->retx_head = item;
}

int tsrl_quic_txpim_pkt_append_chunk(QUIC_TXPIM_PKT* fpkt, const QUIC_TXPIM_CHUNK* chunk) {
  if (fpkt->num_chunks == fpkt->alloc_chunks) {
    const size_t cap = grown_capacity(fpkt->alloc_chunks);
    // An unchanged capacity means the limit is reached, so the 513th chunk is refused.
    if (cap == fpkt->alloc_chunks) return 0;
    auto* grown =
        static_cast<QUIC_TXPIM_CHUNK*>(TSRL_realloc(fpkt->chunks, cap * sizeof(QUIC_TXPIM_CHUNK)));
    // A failed realloc leaves the old array valid and still owned by the record.
    if (grown == nullptr) return 0;
    fpkt->chunks = grown;
    fpkt->alloc_chunks = cap;
  }
  fpkt->chunks[fpkt->num_chunks++] = *chunk;
  fpkt->chunks_need_sort = 1;
  return 1;
}

void tsrl_quic_txpim_pkt_clear_chunks(QUIC_TXPIM_PKT* fpkt) { fpkt->num_chunks = 0; }

// Sorts in place, and only after an append. The pointer holds until the next append, which may
// move the array.
const QUIC_TXPIM_CHUNK* tsrl_quic_txpim_pkt_get_chunks(QUIC_TXPIM_PKT* fpkt) {
  if (fpkt->chunks_need_sort) {
    // The crypto stream's id is all ones, so its chunks come last.
    std::sort(fpkt->chunks, fpkt->chunks + fpkt->num_chunks,
              [](const QUIC_TXPIM_CHUNK& a, const QUIC_TXPIM_CHUNK& b) {
                return a.stream_id != b.stream_id ? a.stream_id < b.stream_id : a.start < b.start;
              });
    fpkt->chunks_need_sort = 0;
  }
  return fpkt->chunks;
}

size_t tsrl_quic_txpim_pkt_get_num_chunks(const QUIC_TXPIM_PKT* fpkt) { return fpkt->num_chunks; }

size_t tsrl_quic_txpim_get_in_use(const QUIC_TXPIM* txpim) { return txpim->in_use; }
