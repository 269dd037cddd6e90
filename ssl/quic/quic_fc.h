// QUIC flow control (RFC 9000 section 4): the credit the peer gives us to send, and the window we
// give the peer, grown as the application consumes data. A stream's controllers have the
// connection's as parent, so that every byte counts against both; stand-alone receive
// controllers count other things against a window (the streams the peer may open).
#pragma once

#include <cstdint>

#include "internal/timer.h"

// cwm is the credit limit (the maximum data value), swm the highest offset sent.
struct QUIC_TXFC {
  QUIC_TXFC* parent;
  uint64_t swm;
  uint64_t cwm;
  unsigned char has_become_blocked;
};

// cwm is the limit granted, swm the offset received counted against it, rwm the offset the
// application has retired and esrwm rwm at the start of the current tuning epoch.
struct QUIC_RXFC {
  uint64_t cwm;
  uint64_t swm;
  uint64_t rwm;
  uint64_t esrwm;
  uint64_t hwm;  // the highest end offset seen
  uint64_t cur_window_size;
  uint64_t max_window_size;
  TSRL_TIME epoch_start;  // 0: no epoch yet
  TSRL_TIME (*now)(void* arg);
  void* now_arg;
  QUIC_RXFC* parent;
  unsigned char error_code;  // 0, or a flow-control or final-size transport error
  unsigned char has_cwm_changed;
  unsigned char is_fin;
  unsigned char standalone;
};

// A parent may have no parent itself.
[[nodiscard]] int tsrl_quic_txfc_init(QUIC_TXFC* txfc, QUIC_TXFC* conn_txfc);
QUIC_TXFC* tsrl_quic_txfc_get_parent(QUIC_TXFC* txfc);
// Limits never shrink: 0 and nothing changed unless cwm is above the current one.
int tsrl_quic_txfc_bump_cwm(QUIC_TXFC* txfc, uint64_t cwm);
// The credit of this controller alone once consumed more bytes are spent (0 when they exceed it).
uint64_t tsrl_quic_txfc_get_credit_local(const QUIC_TXFC* txfc, uint64_t consumed);
// The credit left to a stream when conn_consumed bytes of the connection's are already taken.
uint64_t tsrl_quic_txfc_get_credit(const QUIC_TXFC* txfc, uint64_t conn_consumed);
// 0 (with the count cut to the credit) when num_bytes exceeds the credit.
int tsrl_quic_txfc_consume_credit_local(QUIC_TXFC* txfc, uint64_t num_bytes);
int tsrl_quic_txfc_consume_credit(QUIC_TXFC* txfc, uint64_t num_bytes);
int tsrl_quic_txfc_has_become_blocked(QUIC_TXFC* txfc, int clear);
uint64_t tsrl_quic_txfc_get_cwm(const QUIC_TXFC* txfc);
uint64_t tsrl_quic_txfc_get_swm(const QUIC_TXFC* txfc);

[[nodiscard]] int tsrl_quic_rxfc_init(QUIC_RXFC* rxfc, QUIC_RXFC* conn_rxfc,
                                      uint64_t initial_window_size, uint64_t max_window_size,
                                      TSRL_TIME (*now)(void* arg), void* now_arg);
[[nodiscard]] int tsrl_quic_rxfc_init_standalone(QUIC_RXFC* rxfc, uint64_t initial_window_size,
                                                 TSRL_TIME (*now)(void* arg), void* now_arg);
QUIC_RXFC* tsrl_quic_rxfc_get_parent(QUIC_RXFC* rxfc);
void tsrl_quic_rxfc_set_max_window_size(QUIC_RXFC* rxfc, uint64_t max_window_size);
// Counts a received frame ending at end_offset; the peer's violations set the error code and
// still return 1.
[[nodiscard]] int tsrl_quic_rxfc_on_rx_stream_frame(QUIC_RXFC* rxfc, uint64_t end_offset,
                                                    int is_fin);
// The application consumed num_bytes; rtt is the current smoothed RTT.
[[nodiscard]] int tsrl_quic_rxfc_on_retire(QUIC_RXFC* rxfc, uint64_t num_bytes, TSRL_TIME rtt);
uint64_t tsrl_quic_rxfc_get_cwm(const QUIC_RXFC* rxfc);
uint64_t tsrl_quic_rxfc_get_swm(const QUIC_RXFC* rxfc);
uint64_t tsrl_quic_rxfc_get_rwm(const QUIC_RXFC* rxfc);
uint64_t tsrl_quic_rxfc_get_credit(const QUIC_RXFC* rxfc);
int tsrl_quic_rxfc_has_cwm_changed(QUIC_RXFC* rxfc, int clear);
int tsrl_quic_rxfc_get_error(QUIC_RXFC* rxfc, int clear);
// 1 and the final size when a FIN was seen; final_size may be null.
int tsrl_quic_rxfc_get_final_size(const QUIC_RXFC* rxfc, uint64_t* final_size);
