// The Initial keys of a connection: the secrets derived from the client's first destination
// connection id, handed to the receiving and sending record layers. It sits above both layers
// and the key derivation they share, on the side of the channel, which calls it at its start and
// after a Retry.
#pragma once

#include "ssl/quic/quic_types.h"
#include "tessrel/crypto.h"

struct TSRL_QRX;
struct TSRL_QTX;

// Installs the Initial secrets (RFC 9001 section 5.2) at the Initial level of rx and/or tx, either
// of which may be null: a server receives with the client's secret and sends with its own, a
// client the other way round.
[[nodiscard]] int tsrl_quic_provide_initial_secret(TSRL_LIB_CTX* libctx, const char* propq,
                                                   const QUIC_CONN_ID* dst_conn_id, int is_server,
                                                   TSRL_QRX* rx, TSRL_QTX* tx);
