// What the stream-object files share: a scoped hold of the connection mutex and small queries of
// the connection's channel.
#pragma once

#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/quic/quic_stream_map.h"

// Holds the connection mutex for a scope: takes it, or adopts it when the caller holds it
// already (the stream lookup returns with it held). A null connection holds nothing.
class [[nodiscard]] QuicConnLock {
 public:
  enum Adopt { kAdopt };
  explicit QuicConnLock(QUIC_CONNECTION* qc) : qc_(qc) {
    if (qc_ != nullptr) tsrl_quic_lock(qc_);
  }
  QuicConnLock(QUIC_CONNECTION* qc, Adopt) : qc_(qc) {}
  ~QuicConnLock() {
    if (qc_ != nullptr) tsrl_quic_unlock(qc_);
  }
  // Leaves the mutex held past the scope, for a caller that returns with it.
  void keep() { qc_ = nullptr; }
  QuicConnLock(const QuicConnLock&) = delete;
  QuicConnLock& operator=(const QuicConnLock&) = delete;

 private:
  QUIC_CONNECTION* qc_;
};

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
