// The DTLS state of a connection: the handshake message headers, the per-connection DTLS
// record (cookie, message sequence numbers, the two message queues, the MTU and the
// retransmission timer), the DTLS part of the connection's record layer, and the operations
// the DTLS method tables install.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/packet.h"
#include "internal/timer.h"
#include "ssl/pqueue.h"
#include "ssl/record/recordmethod.h"
#include "tessrel/ssl.h"

struct ssl_connection_st;
struct record_layer_st;

inline constexpr size_t kDtls1CookieLength = 255;
inline constexpr size_t kDtls1RtHeaderLength = 13;
inline constexpr size_t kDtls1HmHeaderLength = 12;
inline constexpr unsigned kDtls1FirstTimeoutUs = 1000000;
inline constexpr unsigned kDtls1MaxTimeoutUs = 60000000;
inline constexpr unsigned kDtls1MaxTimeouts = 12;
inline constexpr size_t kDtls1MinLinkMtu = 256;
inline constexpr size_t kDtls1MaxMtuOverhead = 48;
inline constexpr size_t kDtls1MaxBufferedRecords = 100;

// One handshake message header, as sent or as being received.
struct hm_header_st {
  unsigned char type;
  size_t msg_len;
  uint16_t seq;
  size_t frag_off;
  size_t frag_len;
  unsigned is_ccs;
  const TSRL_RECORD_METHOD* saved_retransmit_state_wrlmethod;
  TSRL_RECORD_LAYER* saved_retransmit_state_wrl;
};

struct hm_fragment {
  hm_header_st msg_header;
  unsigned char* fragment;
  unsigned char* reassembly;
};

struct dtls1_state_st {
  unsigned char cookie[kDtls1CookieLength];
  size_t cookie_len;
  unsigned cookie_verified;
  uint16_t handshake_write_seq;
  uint16_t next_handshake_write_seq;
  uint16_t handshake_read_seq;
  pqueue* buffered_messages;
  pqueue* sent_messages;
  size_t link_mtu;
  size_t mtu;
  hm_header_st w_msg_hdr;
  hm_header_st r_msg_hdr;
  unsigned timeout_num_alerts;
  TSRL_TIME next_timeout;
  uint32_t timeout_duration_us;
  unsigned retransmitting;
  DTLS_timer_cb timer_cb;
};
using DTLS1_STATE = dtls1_state_st;

// The DTLS part of the connection's record-layer state.
struct dtls_record_layer_st {
  uint16_t r_epoch;
  uint16_t w_epoch;
  pqueue* buffered_app_data;
};
using DTLS_RECORD_LAYER = dtls_record_layer_st;

// Record-layer glue (rec_layer_d1.cc).
int DTLS_RECORD_LAYER_new(record_layer_st* rl);
void DTLS_RECORD_LAYER_clear(record_layer_st* rl);
void DTLS_RECORD_LAYER_free(record_layer_st* rl);
uint16_t dtls1_get_epoch(ssl_connection_st* s, int rw);
void dtls1_increment_epoch(ssl_connection_st* s, int rw);
int do_dtls1_write(ssl_connection_st* s, uint8_t type, const unsigned char* buf, size_t len,
                   size_t* written);
int dtls1_write_bytes(ssl_connection_st* s, uint8_t type, const void* buf, size_t len,
                      size_t* written);
// The read-bytes, write-bytes and dispatch-alert operations of the DTLS method tables.
int dtls1_read_bytes(SSL* s, uint8_t type, uint8_t* recvd_type, unsigned char* buf, size_t len,
                     int peek, size_t* readbytes);
int dtls1_write_app_data_bytes(SSL* s, uint8_t type, const void* buf, size_t len, size_t* written);
int dtls1_dispatch_alert(SSL* s);

// The connection (d1_lib.cc).
int dtls1_new(SSL* s);
int dtls1_clear(SSL* s);
void dtls1_free(SSL* s);
int dtls1_shutdown(SSL* s);
long dtls1_ctrl(SSL* s, int cmd, long larg, void* parg);
void dtls1_start_timer(ssl_connection_st* s);
void dtls1_stop_timer(ssl_connection_st* s);
int dtls1_get_timeout(const ssl_connection_st* s, TSRL_TIME* left);
int dtls1_is_timer_expired(ssl_connection_st* s);
int dtls1_handle_timeout(ssl_connection_st* s);
int dtls1_check_timeout_num(ssl_connection_st* s);
int dtls1_read_failed(ssl_connection_st* s, int code);
int dtls1_query_mtu(ssl_connection_st* s);
size_t dtls1_min_mtu(ssl_connection_st* s);
void dtls1_clear_received_buffer(ssl_connection_st* s);
void dtls1_clear_sent_buffer(ssl_connection_st* s);
void dtls1_hm_fragment_free(hm_fragment* frag);

// Handshake messages written in fragments and kept for retransmission (statem_dtls.cc).
hm_fragment* dtls1_hm_fragment_new(size_t frag_len, int reassembly);
void dtls1_set_message_header(ssl_connection_st* s, unsigned char mt, size_t len, size_t frag_off,
                              size_t frag_len);
int dtls1_get_queue_priority(uint16_t seq, int is_ccs);
int dtls1_do_write(ssl_connection_st* s, uint8_t type);
int dtls1_handshake_write(ssl_connection_st* s);
int dtls1_buffer_message(ssl_connection_st* s, int is_ccs);
int dtls1_retransmit_buffered_messages(ssl_connection_st* s);
int dtls1_retransmit_message(ssl_connection_st* s, uint16_t priority, int* found);
// The handshake framing slots of the DTLS key-schedule tables, and the ChangeCipherSpec body.
int dtls1_set_handshake_header(ssl_connection_st* s, WPACKET* pkt, int htype);
int dtls1_close_construct_packet(ssl_connection_st* s, WPACKET* pkt, int htype);
int dtls_construct_change_cipher_spec(ssl_connection_st* s, WPACKET* pkt);
// Handshake messages on the way in: fragments reassembled, early ones held for their turn.
int dtls_get_reassembled_message(ssl_connection_st* s, int* mt);
int dtls_get_message_body(ssl_connection_st* s, size_t* len);
void dtls1_get_message_header(const unsigned char* data, hm_header_st* msg_hdr);

// SRTP protection profiles (d1_srtp.cc): 0 on success, 1 on failure, as the calls return.
int ssl_ctx_make_profiles(const char* profiles_string, TESSREL_STACK** out);
