// Records of what each sent packet carried (stream and crypto data ranges, queued control frames,
// frames regenerated from current state), taken from a pool of reusable records so that the
// fate of the packet can be applied to every frame in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssl/quic/quic_ackm.h"
#include "ssl/quic/quic_cfq.h"

// The crypto stream of the packet's space, in place of a stream id.
inline constexpr uint64_t kQuicTxpimCryptoStream = ~uint64_t{0};

// Data start..end (inclusive) of one stream; a chunk whose end is below its start carries no
// data and stands for its flags alone.
struct QUIC_TXPIM_CHUNK {
  uint64_t stream_id;
  uint64_t start;
  uint64_t end;
  uint32_t has_fin : 1;
  uint32_t has_stop_sending : 1;
  uint32_t has_reset_stream : 1;
};

struct QUIC_FIFD;

struct QUIC_TXPIM_PKT {
  TSRL_ACKM_TX_PKT ackm_pkt;
  QUIC_CFQ_ITEM* retx_head;  // queued control frames sent, chained through pkt_next
  QUIC_FIFD* fifd;           // the dispatcher that committed it
  uint32_t pkt_type : 8;     // for diagnostics
  uint32_t had_handshake_done_frame : 1;
  uint32_t had_max_data_frame : 1;
  uint32_t had_max_streams_bidi_frame : 1;
  uint32_t had_max_streams_uni_frame : 1;
  uint32_t had_ack_frame : 1;
  uint32_t had_conn_close : 1;
  // Its data was put back to be sent again by a probe; the copy that went then stands for it
  // should the packet be lost.
  uint32_t data_requeued : 1;
  // The pool's part.
  QUIC_TXPIM_PKT* prev;
  QUIC_TXPIM_PKT* next;
  QUIC_TXPIM_CHUNK* chunks;
  size_t num_chunks;
  size_t alloc_chunks;
  unsigned int chunks_need_sort;
};

// Records handed out are counted; released ones wait on the free list for reuse.
struct QUIC_TXPIM {
  QUIC_TXPIM_PKT* free_head;
  QUIC_TXPIM_PKT* free_tail;
  size_t in_use;
};

inline constexpr size_t kQuicTxpimMaxChunks = 512;

[[nodiscard]] QUIC_TXPIM* tsrl_quic_txpim_new();
// Frees the records on the free list; records still in use are the caller's to return first.
void tsrl_quic_txpim_free(QUIC_TXPIM* txpim);
// A cleared record, or NULL when memory runs out.
[[nodiscard]] QUIC_TXPIM_PKT* tsrl_quic_txpim_pkt_alloc(QUIC_TXPIM* txpim);
void tsrl_quic_txpim_pkt_release(QUIC_TXPIM* txpim, QUIC_TXPIM_PKT* fpkt);
void tsrl_quic_txpim_pkt_add_cfq_item(QUIC_TXPIM_PKT* fpkt, QUIC_CFQ_ITEM* item);
// 0 when the chunk array cannot grow (memory, or the limit of chunks per packet).
[[nodiscard]] int tsrl_quic_txpim_pkt_append_chunk(QUIC_TXPIM_PKT* fpkt,
                                                   const QUIC_TXPIM_CHUNK* chunk);
void tsrl_quic_txpim_pkt_clear_chunks(QUIC_TXPIM_PKT* fpkt);
// Sorted by stream id, then start.
const QUIC_TXPIM_CHUNK* tsrl_quic_txpim_pkt_get_chunks(QUIC_TXPIM_PKT* fpkt);
size_t tsrl_quic_txpim_pkt_get_num_chunks(const QUIC_TXPIM_PKT* fpkt);
size_t tsrl_quic_txpim_get_in_use(const QUIC_TXPIM* txpim);
