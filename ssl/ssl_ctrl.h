// The control layers of connections and contexts: the generic switch with its QUIC routing,
// the TLS method controls the method tables point to, and the record sizes in force.
#pragma once

#include <cstddef>
#include <span>

#include "ssl/ssl_local.h"

// The generic connection switch; no_quic = 1 keeps a QUIC object from its own control (the
// QUIC control passes back what it does not answer itself).
long tsrl_ssl_ctrl_internal(SSL* s, int cmd, long larg, void* parg, int no_quic);

// The TLS method controls (the callback forms return 1 for a known command, else 0).
long ssl3_ctrl(SSL* s, int cmd, long larg, void* parg);
long ssl3_ctx_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg);
long ssl3_callback_ctrl(SSL* s, int cmd, void (*fp)());
long ssl3_ctx_callback_ctrl(SSL_CTX* ctx, int cmd, void (*fp)());

// The SRP client-password callback of command 81: a new copy of the connection's SRP info.
char* ssl_srp_password_from_info(SSL* s, void* arg);
// Frees the SRP info (the client's password), wiped.
void ssl_srp_free_info(SRP_CTX* srp);

// A control's long argument that carries an int: on a host whose long is wider, a value with
// bits above an int's is none of the numbers a command takes, and a flag stays set.
[[nodiscard]] constexpr bool tsrl_ctrl_arg_is_int(long larg) {
  return static_cast<long>(static_cast<int>(larg)) == larg;
}
[[nodiscard]] constexpr int tsrl_ctrl_flag(long larg) {
  return tsrl_ctrl_arg_is_int(larg) ? static_cast<int>(larg) : 1;
}

// Whether a level's command list (ascending, from the command table) holds cmd.
[[nodiscard]] bool tsrl_ssl_ctrl_in_level(std::span<const int> level, int cmd);

// The largest plaintext record and the split size the record layer writes with: the
// negotiated maximum fragment length when one is in force, else the connection's settings.
[[nodiscard]] size_t ssl_get_max_send_fragment(const SSL_CONNECTION* sc);
[[nodiscard]] size_t ssl_get_split_send_fragment(const SSL_CONNECTION* sc);
