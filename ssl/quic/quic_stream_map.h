// The streams of one QUIC connection: the records found by id, the active list the TX packetiser
// walks in rotation, the queue of incoming streams to accept and the list of streams ready to be
// collected, and the state machines of each stream's sending and receiving parts (RFC 9000
// section 3).
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/timer.h"
#include "ssl/quic/quic_fc.h"
#include "ssl/quic/quic_rstream.h"
#include "ssl/quic/quic_sstream.h"
#include "tessrel/lhash.h"

struct QUIC_STREAM;

// A link of one of the map's circular lists; both members are null while unlinked.
struct QUIC_STREAM_LIST_NODE {
  QUIC_STREAM_LIST_NODE* prev;
  QUIC_STREAM_LIST_NODE* next;
};

inline constexpr uint64_t kQuicStreamInitiatorServer = 1;
inline constexpr uint64_t kQuicStreamDirUni = 2;

// Sending part states.
inline constexpr uint32_t kQuicSstateNone = 0;
inline constexpr uint32_t kQuicSstateReady = 1;
inline constexpr uint32_t kQuicSstateSend = 2;
inline constexpr uint32_t kQuicSstateDataSent = 3;
inline constexpr uint32_t kQuicSstateDataRecvd = 4;
inline constexpr uint32_t kQuicSstateResetSent = 5;
inline constexpr uint32_t kQuicSstateResetRecvd = 6;

// Receiving part states.
inline constexpr uint32_t kQuicRstateNone = 0;
inline constexpr uint32_t kQuicRstateRecv = 1;
inline constexpr uint32_t kQuicRstateSizeKnown = 2;
inline constexpr uint32_t kQuicRstateDataRecvd = 3;
inline constexpr uint32_t kQuicRstateDataRead = 4;
inline constexpr uint32_t kQuicRstateResetRecvd = 5;
inline constexpr uint32_t kQuicRstateResetRead = 6;

struct QUIC_STREAM {
  QUIC_STREAM_LIST_NODE active_node;
  QUIC_STREAM_LIST_NODE accept_node;
  QUIC_STREAM_LIST_NODE ready_for_gc_node;
  QUIC_STREAM* txp_next;  // the TX packetiser's own list
  uint64_t id;            // bit 0: server-initiated, bit 1: unidirectional
  uint64_t stop_sending_aec;
  uint64_t reset_stream_aec;
  uint64_t peer_stop_sending_aec;
  uint64_t peer_reset_stream_aec;
  uint64_t txp_txfc_new_credit_consumed;
  uint64_t send_final_size;  // all ones until known
  QUIC_SSTREAM* sstream;
  QUIC_RSTREAM* rstream;
  QUIC_TXFC txfc;
  QUIC_RXFC rxfc;
  unsigned int type : 8;
  unsigned int send_state : 8;
  unsigned int recv_state : 8;
  unsigned int active : 1;
  unsigned int as_server : 1;
  unsigned int stop_sending : 1;
  unsigned int peer_stop_sending : 1;
  unsigned int txp_sent_fc : 1;
  unsigned int txp_sent_stop_sending : 1;
  unsigned int txp_sent_reset_stream : 1;
  unsigned int txp_drained : 1;
  unsigned int txp_blocked : 1;
  unsigned int want_max_stream_data : 1;
  unsigned int want_stop_sending : 1;
  unsigned int want_reset_stream : 1;
  unsigned int acked_stop_sending : 1;
  unsigned int deleted : 1;
  unsigned int ready_for_gc : 1;
  unsigned int shutdown_flush : 1;
};

// The number of streams the peer lets us open in a direction.
using tsrl_quic_stream_limit_fn = uint64_t (*)(int uni, void* arg);

struct QUIC_STREAM_MAP {
  TESSREL_LHASH* map;
  QUIC_STREAM_LIST_NODE active_list;
  QUIC_STREAM_LIST_NODE accept_list;
  QUIC_STREAM_LIST_NODE ready_for_gc_list;
  size_t rr_stepping;
  size_t rr_counter;
  size_t num_accept_bidi;
  size_t num_accept_uni;
  size_t num_shutdown_flush;
  QUIC_STREAM* rr_cur;
  tsrl_quic_stream_limit_fn get_stream_limit_cb;
  void* get_stream_limit_cb_arg;
  QUIC_RXFC* max_streams_bidi_rxfc;
  QUIC_RXFC* max_streams_uni_rxfc;
  int is_server;
};

struct QUIC_STREAM_ITER {
  QUIC_STREAM_MAP* qsm;
  QUIC_STREAM* first_stream;
  QUIC_STREAM* stream;
};

inline bool tsrl_quic_stream_is_uni(const QUIC_STREAM* s) {
  return (s->type & kQuicStreamDirUni) != 0;
}
inline bool tsrl_quic_stream_is_server_init(const QUIC_STREAM* s) {
  return (s->type & kQuicStreamInitiatorServer) != 0;
}
inline bool tsrl_quic_stream_is_local_init(const QUIC_STREAM* s) {
  return tsrl_quic_stream_is_server_init(s) == (s->as_server != 0);
}

// Either controller may be null; without a limit function every ordinal is allowed.
int tsrl_quic_stream_map_init(QUIC_STREAM_MAP* qsm, tsrl_quic_stream_limit_fn get_stream_limit_cb,
                              void* get_stream_limit_cb_arg, QUIC_RXFC* max_streams_bidi_rxfc,
                              QUIC_RXFC* max_streams_uni_rxfc, int is_server);
void tsrl_quic_stream_map_cleanup(QUIC_STREAM_MAP* qsm);

// Null when the id is in use or memory runs out.
[[nodiscard]] QUIC_STREAM* tsrl_quic_stream_map_alloc(QUIC_STREAM_MAP* qsm, uint64_t stream_id,
                                                      int type);
void tsrl_quic_stream_map_release(QUIC_STREAM_MAP* qsm, QUIC_STREAM* stream);
QUIC_STREAM* tsrl_quic_stream_map_get_by_id(QUIC_STREAM_MAP* qsm, uint64_t stream_id);
void tsrl_quic_stream_map_visit(QUIC_STREAM_MAP* qsm, void (*visit_cb)(QUIC_STREAM*, void*),
                                void* visit_cb_arg);
int quic_stream_map_ordinal_allowed(QUIC_STREAM_MAP* qsm, uint64_t ordinal, int is_uni);

void tsrl_quic_stream_map_update_state(QUIC_STREAM_MAP* qsm, QUIC_STREAM* s);

// Sending part events: 1 when applied or ignorable, 0 when illegal in the current state.
int tsrl_quic_stream_map_ensure_send_part_id(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs);
int tsrl_quic_stream_map_notify_all_data_sent(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs);
int tsrl_quic_stream_map_notify_totally_acked(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs);
int tsrl_quic_stream_map_notify_reset_stream_acked(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs);
int tsrl_quic_stream_map_reset_stream_send_part(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs,
                                                uint64_t aec);

// Receiving part events, likewise.
int tsrl_quic_stream_map_notify_size_known_recv_part(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs,
                                                     uint64_t final_size);
int tsrl_quic_stream_map_notify_totally_received(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs);
int tsrl_quic_stream_map_notify_totally_read(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs);
int tsrl_quic_stream_map_notify_reset_recv_part(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs,
                                                uint64_t app_error_code, uint64_t final_size);
int tsrl_quic_stream_map_notify_app_read_reset_recv_part(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs);
int tsrl_quic_stream_map_stop_sending_recv_part(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs,
                                                uint64_t aec);
int tsrl_quic_stream_map_schedule_stop_sending(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs);

// The active streams, starting at the rotation cursor; advance_rr moves the cursor on.
void tsrl_quic_stream_iter_init(QUIC_STREAM_ITER* it, QUIC_STREAM_MAP* qsm, int advance_rr);
void tsrl_quic_stream_iter_next(QUIC_STREAM_ITER* it);

void tsrl_quic_stream_map_push_accept_queue(QUIC_STREAM_MAP* qsm, QUIC_STREAM* s);
QUIC_STREAM* tsrl_quic_stream_map_peek_accept_queue(QUIC_STREAM_MAP* qsm);
// Retires one stream in the direction's stream-count controller, which lets the peer open another.
void tsrl_quic_stream_map_remove_from_accept_queue(QUIC_STREAM_MAP* qsm, QUIC_STREAM* s,
                                                   TSRL_TIME rtt);
size_t tsrl_quic_stream_map_get_accept_queue_len(QUIC_STREAM_MAP* qsm, int is_uni);
size_t tsrl_quic_stream_map_get_total_accept_queue_len(QUIC_STREAM_MAP* qsm);

void tsrl_quic_stream_map_begin_shutdown_flush(QUIC_STREAM_MAP* qsm);
int tsrl_quic_stream_map_is_shutdown_flush_finished(QUIC_STREAM_MAP* qsm);

// Streams ready for collection stay in the map until it is cleaned up.
void tsrl_quic_stream_map_gc(QUIC_STREAM_MAP* qsm);
