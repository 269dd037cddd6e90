// The send buffer of one QUIC stream (or one encryption level's CRYPTO stream): it keeps what
// the application or the handshake wrote until the peer has acknowledged it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssl/quic/quic_types.h"
#include "ssl/quic/ring_buf.h"
#include "ssl/quic/uint_set.h"

// A byte is NEW while in new_set, ACKED while in acked_set (it may be released already) and in
// flight otherwise; no byte is in both sets.
struct QUIC_SSTREAM {
  QUIC_RING_BUF ring_buf;
  UINT_SET new_set;
  UINT_SET acked_set;
  unsigned int have_final_size : 1;  // the final size is the head offset
  unsigned int sent_final_size : 1;
  unsigned int acked_final_size : 1;
  unsigned int cleanse : 1;
};

[[nodiscard]] QUIC_SSTREAM* tsrl_quic_sstream_new(size_t init_buf_size);
void tsrl_quic_sstream_free(QUIC_SSTREAM* qss);
// Copies in what fits; 0 consumed with success when the buffer is full.
[[nodiscard]] int tsrl_quic_sstream_append(QUIC_SSTREAM* qss, const unsigned char* buf,
                                           size_t buf_len, size_t* consumed);
void tsrl_quic_sstream_fin(QUIC_SSTREAM* qss);
[[nodiscard]] int tsrl_quic_sstream_get_final_size(const QUIC_SSTREAM* qss, uint64_t* final_size);
// The next frame to send after skipping skip ranges: its header and up to *num_iov pieces that
// point into the buffer (room for two is needed).
[[nodiscard]] int tsrl_quic_sstream_get_stream_frame(QUIC_SSTREAM* qss, size_t skip,
                                                     TSRL_QUIC_FRAME_STREAM* hdr,
                                                     TSRL_QTX_IOVEC* iov, size_t* num_iov);
[[nodiscard]] int tsrl_quic_sstream_has_pending(QUIC_SSTREAM* qss);
[[nodiscard]] int tsrl_quic_sstream_mark_transmitted(QUIC_SSTREAM* qss, uint64_t start,
                                                     uint64_t end);
[[nodiscard]] int tsrl_quic_sstream_mark_transmitted_fin(QUIC_SSTREAM* qss, uint64_t final_size);
[[nodiscard]] int tsrl_quic_sstream_mark_lost(QUIC_SSTREAM* qss, uint64_t start, uint64_t end);
[[nodiscard]] int tsrl_quic_sstream_mark_lost_fin(QUIC_SSTREAM* qss);
[[nodiscard]] int tsrl_quic_sstream_mark_acked(QUIC_SSTREAM* qss, uint64_t start, uint64_t end);
[[nodiscard]] int tsrl_quic_sstream_mark_acked_fin(QUIC_SSTREAM* qss);
[[nodiscard]] int tsrl_quic_sstream_is_totally_acked(const QUIC_SSTREAM* qss);
uint64_t tsrl_quic_sstream_get_cur_size(const QUIC_SSTREAM* qss);
size_t tsrl_quic_sstream_get_buffer_size(const QUIC_SSTREAM* qss);
size_t tsrl_quic_sstream_get_buffer_used(const QUIC_SSTREAM* qss);
size_t tsrl_quic_sstream_get_buffer_avail(const QUIC_SSTREAM* qss);
[[nodiscard]] int tsrl_quic_sstream_set_buffer_size(QUIC_SSTREAM* qss, size_t num_bytes);
void tsrl_quic_sstream_set_cleanse(QUIC_SSTREAM* qss, int cleanse);
// Trims a list of pieces to a total length, for a frame cut to fit its packet.
void tsrl_quic_sstream_adjust_iov(size_t len, TSRL_QTX_IOVEC* iov, size_t num_iov);
