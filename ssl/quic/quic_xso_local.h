// What the stream-object files share: small queries of the connection and its channel.
#pragma once

#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/quic/quic_stream_map.h"

// Shutting down, or the channel terminating or terminated: what refuses work before the
// handshake has even started (an idle channel is not yet active).
inline bool tsrl_quic_conn_closing(const QUIC_CONNECTION* qc) {
  return qc->shutting_down != 0 || tsrl_quic_channel_is_term_any(qc->ch) != 0;
}

inline QUIC_STREAM_MAP* tsrl_quic_conn_qsm(QUIC_CONNECTION* qc) {
  return tsrl_quic_channel_get_qsm(qc->ch);
}

inline TSRL_TIME tsrl_quic_conn_smoothed_rtt(QUIC_CONNECTION* qc) {
  TSRL_RTT_INFO rtt{};
  tsrl_statm_get_rtt_info(tsrl_quic_channel_get_statm(qc->ch), &rtt);
  return rtt.smoothed_rtt;
}

// The receiving part holds bytes the application may still read.
inline bool tsrl_quic_recv_part_readable(const QUIC_STREAM* qs) {
  return qs->recv_state == kQuicRstateRecv || qs->recv_state == kQuicRstateSizeKnown ||
         qs->recv_state == kQuicRstateDataRecvd;
}
