// The port's record, for the engine, the port and the channels (which link themselves into the
// port's channel list through QUIC_CHANNEL::ch_prev and ch_next).
#pragma once

#include <cstddef>

#include "ssl/quic/quic_port.h"
#include "tessrel/err.h"

struct QUIC_LCIDM;
struct QUIC_SRTM;

struct QUIC_CHANNEL_LIST {
  QUIC_CHANNEL* head;
  QUIC_CHANNEL* tail;
  size_t num;
};

struct QUIC_PORT {
  QUIC_ENGINE* engine;
  QUIC_PORT* port_next;  // the engine's list
  QUIC_PORT* port_prev;
  SSL_CTX* channel_ctx;
  BIO* net_rbio;  // borrowed
  BIO* net_wbio;  // borrowed
  QUIC_DEMUX* demux;
  QUIC_CHANNEL_LIST channel_list;
  QUIC_CHANNEL* tserver_ch;  // a pending server channel; never set here
  QUIC_LCIDM* lcidm;
  QUIC_SRTM* srtm;
  ERR_STATE* err_state;  // saved when the port failed
  unsigned char rx_short_dcid_len;
  unsigned char tx_init_dcid_len;
  unsigned int state : 1;  // kQuicPortState*
  unsigned int is_multi_conn : 1;
  unsigned int have_sent_any_pkt : 1;
  unsigned int allow_incoming : 1;  // never set here
  unsigned int on_engine_list : 1;
};

inline constexpr unsigned int kQuicPortStateRunning = 0;
inline constexpr unsigned int kQuicPortStateFailed = 1;
