// The control frame queue: control frames encoded once and sent as the same bytes until the
// peer acknowledges them, taken per packet-number space in priority order. Frames that are
// regenerated from current state (ACK, MAX_DATA, ...) do not pass here.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int QUIC_CFQ_STATE_NEW = 0;
inline constexpr int QUIC_CFQ_STATE_TX = 1;
inline constexpr int QUIC_CFQ_STATE_FREE = -1;

// A lost unreliable frame is released instead of being sent again.
inline constexpr uint32_t QUIC_CFQ_ITEM_FLAG_UNRELIABLE = 1u << 0;

// Called once per frame, when its item is released or the queue freed.
typedef void (*QUIC_CFQ_FREE_CB)(unsigned char* buf, size_t buf_len, void* arg);

// An item is in the list its state names. pkt_prev and pkt_next belong to the packet record
// that chains the items sent in one packet; the queue leaves them alone. grp_prev and grp_next
// chain, in the new list, the first item of each run of equal space and priority.
struct QUIC_CFQ_ITEM {
  QUIC_CFQ_ITEM* pkt_prev;
  QUIC_CFQ_ITEM* pkt_next;
  QUIC_CFQ_ITEM* prev;
  QUIC_CFQ_ITEM* next;
  QUIC_CFQ_ITEM* grp_prev;
  QUIC_CFQ_ITEM* grp_next;
  unsigned char* encoded;  // the caller's, not copied
  QUIC_CFQ_FREE_CB free_cb;
  void* free_cb_arg;
  uint64_t frame_type;
  size_t encoded_len;
  uint32_t priority;  // higher goes first
  uint32_t pn_space;
  uint32_t flags;
  int state;
};

struct QUIC_CFQ_LIST {
  QUIC_CFQ_ITEM* head;
  QUIC_CFQ_ITEM* tail;
};

// The new list is sorted by space ascending, then priority descending, the newest first among
// equals; the transmitted and free lists keep insertion order. groups chains the first item of
// each run of the new list, so that an insert walks the few runs, not the items: its cost does
// not grow with the queue.
struct QUIC_CFQ {
  QUIC_CFQ_LIST new_list;
  QUIC_CFQ_LIST tx_list;
  QUIC_CFQ_LIST free_list;
  QUIC_CFQ_ITEM* groups;
};

[[nodiscard]] QUIC_CFQ* tsrl_quic_cfq_new();
// Calls the free callback of every frame still held.
void tsrl_quic_cfq_free(QUIC_CFQ* cfq);
// NULL when memory runs out; the caller then keeps and frees its bytes itself.
[[nodiscard]] QUIC_CFQ_ITEM* tsrl_quic_cfq_add_frame(QUIC_CFQ* cfq, uint32_t priority,
                                                     uint32_t pn_space, uint64_t frame_type,
                                                     uint32_t flags, unsigned char* encoded,
                                                     size_t encoded_len, QUIC_CFQ_FREE_CB free_cb,
                                                     void* free_cb_arg);
// NEW to TX; other states are left alone.
void tsrl_quic_cfq_mark_tx(QUIC_CFQ* cfq, QUIC_CFQ_ITEM* item);
// Back to the new list (with priority, unless it is all ones), or released when unreliable.
void tsrl_quic_cfq_mark_lost(QUIC_CFQ* cfq, QUIC_CFQ_ITEM* item, uint32_t priority);
// NEW or TX to FREE, calling the free callback.
void tsrl_quic_cfq_release(QUIC_CFQ* cfq, QUIC_CFQ_ITEM* item);
const QUIC_CFQ_ITEM* tsrl_quic_cfq_get_priority_head(const QUIC_CFQ* cfq, uint32_t pn_space);
const QUIC_CFQ_ITEM* tsrl_quic_cfq_item_get_priority_next(const QUIC_CFQ_ITEM* item,
                                                          uint32_t pn_space);
uint64_t tsrl_quic_cfq_item_get_frame_type(const QUIC_CFQ_ITEM* item);
const unsigned char* tsrl_quic_cfq_item_get_encoded(const QUIC_CFQ_ITEM* item);
size_t tsrl_quic_cfq_item_get_encoded_len(const QUIC_CFQ_ITEM* item);
int tsrl_quic_cfq_item_get_state(const QUIC_CFQ_ITEM* item);
uint32_t tsrl_quic_cfq_item_get_pn_space(const QUIC_CFQ_ITEM* item);
int tsrl_quic_cfq_item_is_unreliable(const QUIC_CFQ_ITEM* item);
