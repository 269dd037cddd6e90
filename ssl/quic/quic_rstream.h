// The receive buffer of one QUIC stream (or one encryption level's CRYPTO stream): frames that
// arrive out of order, repeated or overlapping are read back as one run of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/timer.h"
#include "ssl/quic/quic_fc.h"
#include "ssl/quic/quic_sf_list.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/quic/ring_buf.h"

struct QUIC_RSTREAM {
  SFRAME_LIST fl;
  QUIC_RXFC* rxfc;             // optional
  TSRL_STATM* statm;           // optional
  UINT_RANGE_HALF head_range;  // what get-record handed out last
  QUIC_RING_BUF rbuf;
};

[[nodiscard]] QUIC_RSTREAM* tsrl_quic_rstream_new(QUIC_RXFC* rxfc, TSRL_STATM* statm,
                                                  size_t rbuf_size);
void tsrl_quic_rstream_free(QUIC_RSTREAM* qrs);
void tsrl_quic_rstream_set_cleanse(QUIC_RSTREAM* qrs, int cleanse);
// Totals of frames and of frames holding a packet over several streams, which this stream's
// frames then count in; set while the stream holds no frame.
void tsrl_quic_rstream_set_totals(QUIC_RSTREAM* qrs, size_t* frames, size_t* pinned);
[[nodiscard]] int tsrl_quic_rstream_queue_data(QUIC_RSTREAM* qrs, TSRL_QRX_PKT* pkt,
                                               uint64_t logical_offset, unsigned char* data,
                                               uint64_t data_len, int fin);
[[nodiscard]] int tsrl_quic_rstream_available(QUIC_RSTREAM* qrs, size_t* avail, int* fin);
[[nodiscard]] int tsrl_quic_rstream_read(QUIC_RSTREAM* qrs, unsigned char* buf, size_t size,
                                         size_t* readbytes, int* fin);
[[nodiscard]] int tsrl_quic_rstream_peek(QUIC_RSTREAM* qrs, unsigned char* buf, size_t size,
                                         size_t* readbytes, int* fin);
[[nodiscard]] int tsrl_quic_rstream_get_record(QUIC_RSTREAM* qrs, const unsigned char** record,
                                               size_t* rec_len, int* fin);
[[nodiscard]] int tsrl_quic_rstream_release_record(QUIC_RSTREAM* qrs, size_t read_len);
[[nodiscard]] int tsrl_quic_rstream_resize_rbuf(QUIC_RSTREAM* qrs, size_t rbuf_size);
[[nodiscard]] int tsrl_quic_rstream_move_to_rbuf(QUIC_RSTREAM* qrs);
// Moves the bytes of every frame into the ring, grown to hold them, so that no received packet
// stays held; 0 on allocation failure or while the head is locked.
[[nodiscard]] int tsrl_quic_rstream_release_packets(QUIC_RSTREAM* qrs);
