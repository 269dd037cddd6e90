// The driver's view of a handshake: the callbacks each side (client, server) gives it, the
// message layer that frames handshake messages over the record layer, and the driver run over
// a given pair of them. The driver knows no message; the sides decide every transition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/packet.h"
#include "ssl/statem/statem.h"

struct ssl_connection_st;

// Results of a sub-machine (one half of the driver).
enum TsrlSubState : int { SUB_ERROR = 0, SUB_FINISHED = 1, SUB_END_HANDSHAKE = 2 };
// Results of a side's write transition.
enum TsrlWriteTran : int { WTRAN_ERROR = 0, WTRAN_CONTINUE = 1, WTRAN_FINISHED = 2 };
// Results of processing one received message.
enum TsrlMsgProcess : int {
  MSGPROC_ERROR = 0,
  MSGPROC_FINISHED_READING = 1,
  MSGPROC_CONTINUE_PROCESSING = 2,
  MSGPROC_CONTINUE_READING = 3,
};
// Results of building one message.
enum TsrlConstruct : int { CONSTRUCT_ERROR = 0, CONSTRUCT_SUCCESS = 1, CONSTRUCT_DONT_SEND = 2 };
// The message type of a state that builds and sends nothing.
inline constexpr int MSG_TYPE_DUMMY = -1;
// The pseudo handshake type of a ChangeCipherSpec message.
inline constexpr int TSRL_MT_CHANGE_CIPHER_SPEC = 0x0101;
// The initial size of a connection's handshake message buffer.
inline constexpr size_t TSRL_INIT_BUF_LEN = 16384;

using tsrl_confunc_f = int (*)(ssl_connection_st* s, WPACKET* pkt);

// The callbacks of one side of the handshake (a client or a server). Every callback that
// returns an error value raises its fatal error first (SSLfatal).
struct TsrlStatemSide {
  int (*read_transition)(ssl_connection_st* s, int mt);
  TsrlWriteTran (*write_transition)(ssl_connection_st* s);
  TsrlWork (*pre_work)(ssl_connection_st* s, TsrlWork wst);
  int (*construct_message)(ssl_connection_st* s, tsrl_confunc_f* confunc, int* mt);
  size_t (*max_message_size)(ssl_connection_st* s);
  TsrlMsgProcess (*process_message)(ssl_connection_st* s, PACKET* pkt);
  TsrlWork (*post_process_message)(ssl_connection_st* s, TsrlWork wst);
  TsrlWork (*post_work)(ssl_connection_st* s, TsrlWork wst);
};

// The message layer: sets a handshake up, reads a message's header and body into the init
// buffer, and writes a built message as records of a content type. Each returns 0 when it
// blocked or failed.
struct TsrlStatemMessages {
  int (*setup_handshake)(ssl_connection_st* s);
  int (*get_message_header)(ssl_connection_st* s, int* mt);
  int (*get_message_body)(ssl_connection_st* s, size_t* len);
  int (*do_write)(ssl_connection_st* s, uint8_t type);
};

// What one run of the driver uses.
struct TsrlStatemHooks {
  const TsrlStatemSide* side;
  const TsrlStatemMessages* messages;
};

// The hooks of a side of a TLS or DTLS connection. A side whose handshake is not part of the
// library has none, and its driver refuses to start.
TsrlStatemHooks tsrl_statem_hooks(const ssl_connection_st* s, int server);

// Runs the driver with the given hooks: 1 when the handshake completed, -1 otherwise.
int tsrl_statem_run(ssl_connection_st* s, int server, const TsrlStatemHooks& hooks);

// ---- Server session tickets ----
// The nonce of a TLS 1.3 ticket: the connection's ticket count, big-endian.
inline constexpr size_t kTicketNonceLength = 8;
// Builds a NewSessionTicket body (a TsrlConstruct result).
int tls_construct_new_session_ticket(ssl_connection_st* s, WPACKET* pkt);
// Writes the lifetime hint, in TLS 1.3 the age add and nonce, and opens the ticket's 2-byte
// length: 1, or 0 after raising the alert.
int create_ticket_prequel(ssl_connection_st* s, WPACKET* pkt, uint32_t age_add,
                          const unsigned char* tick_nonce);
