// The frame-in-flight dispatcher: commits each sent-packet record to the ACK manager, and when the
// packet is acknowledged, lost or discarded applies that to every frame it carried: data ranges in
// the send buffers, queued control frames, and frames regenerated from current state through the
// packetiser's callbacks. Then the record goes back to its pool.
#pragma once

#include <cstdint>

#include "ssl/quic/quic_ackm.h"
#include "ssl/quic/quic_cfq.h"
#include "ssl/quic/quic_sstream.h"
#include "ssl/quic/quic_txpim.h"
#include "ssl/quic/quic_wire.h"

struct QLOG;

// The send buffer of a stream (or, for an id of all ones, of the space's crypto stream).
typedef QUIC_SSTREAM* (*QUIC_FIFD_GET_SSTREAM_CB)(uint64_t stream_id, uint32_t pn_space, void* arg);
// A frame of this type, for this stream (all ones for none), to send again or confirmed.
typedef void (*QUIC_FIFD_FRAME_CB)(uint64_t frame_type, uint64_t stream_id, QUIC_TXPIM_PKT* pkt,
                                   void* arg);
typedef void (*QUIC_FIFD_SSTREAM_UPDATED_CB)(uint64_t stream_id, void* arg);
typedef QLOG* (*QUIC_FIFD_GET_QLOG_CB)(void* arg);

struct QUIC_FIFD {
  QUIC_CFQ* cfq;
  TSRL_ACKM* ackm;
  QUIC_TXPIM* txpim;
  QUIC_FIFD_GET_SSTREAM_CB get_sstream_by_id;
  void* get_sstream_by_id_arg;
  // A frame of this type (for this stream, or all ones) must be sent again; any lost ACK frame is
  // asked for as kQuicFrameTypeAckWithEcn.
  QUIC_FIFD_FRAME_CB regen_frame;
  void* regen_frame_arg;
  // A frame of this type reached the peer.
  QUIC_FIFD_FRAME_CB confirm_frame;
  void* confirm_frame_arg;
  QUIC_FIFD_SSTREAM_UPDATED_CB sstream_updated;
  void* sstream_updated_arg;
  QUIC_FIFD_GET_QLOG_CB get_qlog_cb;
  void* get_qlog_cb_arg;
};

// 0 when the queue, ACK manager, pool, get_sstream_by_id or regen_frame is missing.
[[nodiscard]] int tsrl_quic_fifd_init(QUIC_FIFD* fifd, QUIC_CFQ* cfq, TSRL_ACKM* ackm,
                                      QUIC_TXPIM* txpim, QUIC_FIFD_GET_SSTREAM_CB get_sstream_by_id,
                                      void* get_sstream_by_id_arg, QUIC_FIFD_FRAME_CB regen_frame,
                                      void* regen_frame_arg, QUIC_FIFD_FRAME_CB confirm_frame,
                                      void* confirm_frame_arg,
                                      QUIC_FIFD_SSTREAM_UPDATED_CB sstream_updated,
                                      void* sstream_updated_arg, QUIC_FIFD_GET_QLOG_CB get_qlog_cb,
                                      void* get_qlog_cb_arg);
void tsrl_quic_fifd_cleanup(QUIC_FIFD* fifd);
void tsrl_quic_fifd_set_qlog_cb(QUIC_FIFD* fifd, QUIC_FIFD_GET_QLOG_CB get_qlog_cb,
                                void* get_qlog_cb_arg);
// Puts the stream and crypto data of the space's oldest unacknowledged packet that carried data,
// and has not been put back before, back to be sent again, as a probe's payload. 0 when no packet
// in flight has such data.
int tsrl_quic_fifd_requeue_oldest_data(QUIC_FIFD* fifd, uint32_t pn_space);
// Marks the record's frames and data transmitted and registers the packet with the ACK manager; 0
// when a send buffer or the ACK manager refuses.
[[nodiscard]] int tsrl_quic_fifd_pkt_commit(QUIC_FIFD* fifd, QUIC_TXPIM_PKT* pkt);
