// Congestion control behind a method table, so that the ACK manager and the packetiser never
// depend on one algorithm; NewReno (RFC 9002 section 7 and appendix B) is the one implementation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/timer.h"
#include "tessrel/params.h"

// The controller instance; each implementation defines its own.
struct TSRL_CC_DATA;

struct TSRL_CC_ACK_INFO {
  TSRL_TIME tx_time;
  size_t tx_size;
};

struct TSRL_CC_LOSS_INFO {
  TSRL_TIME tx_time;
  size_t tx_size;
};

struct TSRL_CC_ECN_INFO {
  TSRL_TIME largest_acked_time;  // send time of the largest acknowledged packet
};

// The losses just reported amount to persistent congestion (RFC 9002 section 7.6).
inline constexpr uint32_t TSRL_CC_LOST_FLAG_PERSISTENT_CONGESTION = 1;

// Diagnostic keys (unsigned integers): payload length 4 bytes, the others 8 bytes, state 4 bytes.
inline constexpr char TSRL_CC_OPTION_MAX_DGRAM_PAYLOAD_LEN[] = "max_dgram_payload_len";
inline constexpr char TSRL_CC_OPTION_CUR_CWND_SIZE[] = "cur_cwnd_size";
inline constexpr char TSRL_CC_OPTION_MIN_CWND_SIZE[] = "min_cwnd_size";
inline constexpr char TSRL_CC_OPTION_CUR_BYTES_IN_FLIGHT[] = "bytes_in_flight";
inline constexpr char TSRL_CC_OPTION_CUR_STATE[] = "cur_state";

// Values of "cur_state".
inline constexpr uint32_t kTsrlCcStateRecovery = 'R';
inline constexpr uint32_t kTsrlCcStateSlowStart = 'S';
inline constexpr uint32_t kTsrlCcStateAvoidance = 'A';

struct TSRL_CC_METHOD {
  TSRL_CC_DATA* (*new_cc)(TSRL_TIME (*now_cb)(void* arg), void* now_cb_arg);
  void (*free_cc)(TSRL_CC_DATA* cc);
  void (*reset)(TSRL_CC_DATA* cc);
  int (*set_input_params)(TSRL_CC_DATA* cc, const TSRL_PARAM* params);
  int (*bind_diagnostics)(TSRL_CC_DATA* cc, TSRL_PARAM* params);
  int (*unbind_diagnostics)(TSRL_CC_DATA* cc, TSRL_PARAM* params);
  uint64_t (*get_tx_allowance)(TSRL_CC_DATA* cc);
  TSRL_TIME (*get_wakeup_deadline)(TSRL_CC_DATA* cc);
  int (*on_data_sent)(TSRL_CC_DATA* cc, uint64_t num_bytes);
  int (*on_data_acked)(TSRL_CC_DATA* cc, const TSRL_CC_ACK_INFO* info);
  int (*on_data_lost)(TSRL_CC_DATA* cc, const TSRL_CC_LOSS_INFO* info);
  int (*on_data_lost_finished)(TSRL_CC_DATA* cc, uint32_t flags);
  int (*on_data_invalidated)(TSRL_CC_DATA* cc, uint64_t num_bytes);
  int (*on_ecn)(TSRL_CC_DATA* cc, const TSRL_CC_ECN_INFO* info);
};

extern const TSRL_CC_METHOD tsrl_cc_newreno_method;
