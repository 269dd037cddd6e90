// The received byte ranges of one stream, in order, pointing straight into the decrypted packets
// that hold them; each frame keeps a reference on its packet until its bytes are consumed.
#pragma once

#include <cstddef>
#include <cstdint>

struct TSRL_QRX_PKT;
void tsrl_qrx_pkt_up_ref(TSRL_QRX_PKT* pkt);
void tsrl_qrx_pkt_release(TSRL_QRX_PKT* pkt);

// Half open: [start, end).
struct UINT_RANGE_HALF {
  uint64_t start, end;
};

struct STREAM_FRAME {
  STREAM_FRAME* prev;
  STREAM_FRAME* next;
  UINT_RANGE_HALF range;
  TSRL_QRX_PKT* pkt;  // a reference is held; may be NULL
  // Into the packet's writable payload; NULL once moved to a ring or for an empty FIN frame.
  unsigned char* data;
};

// Frames ascend by start and none lies inside another; neighbours may overlap or leave gaps.
struct SFRAME_LIST {
  STREAM_FRAME* head;
  STREAM_FRAME* tail;
  unsigned int fin : 1;
  size_t num_frames;
  size_t num_pinned;  // frames that hold a packet
  // Optional totals of the two counts over a connection's streams, kept along with them.
  size_t* conn_frames;
  size_t* conn_pinned;
  uint64_t offset;  // everything below it was consumed
  unsigned int head_locked : 1;
  unsigned int cleanse : 1;
};

using sframe_list_write_at_cb = int (*)(uint64_t logical_offset, const unsigned char* buf,
                                        size_t buf_len, void* cb_arg);

void tsrl_sframe_list_init(SFRAME_LIST* fl);
void tsrl_sframe_list_destroy(SFRAME_LIST* fl);
[[nodiscard]] int tsrl_sframe_list_insert(SFRAME_LIST* fl, const UINT_RANGE_HALF* range,
                                          TSRL_QRX_PKT* pkt, unsigned char* data, int fin);
// Walks the contiguous bytes from the offset; *iter is NULL to begin.
[[nodiscard]] int tsrl_sframe_list_peek(const SFRAME_LIST* fl, void** iter, UINT_RANGE_HALF* range,
                                        const unsigned char** data, int* fin);
[[nodiscard]] int tsrl_sframe_list_lock_head(SFRAME_LIST* fl, UINT_RANGE_HALF* range,
                                             const unsigned char** data, int* fin);
[[nodiscard]] int tsrl_sframe_list_is_head_locked(const SFRAME_LIST* fl);
[[nodiscard]] int tsrl_sframe_list_drop_frames(SFRAME_LIST* fl, uint64_t limit);
[[nodiscard]] int tsrl_sframe_list_move_data(SFRAME_LIST* fl, sframe_list_write_at_cb write_at,
                                             void* cb_arg);
