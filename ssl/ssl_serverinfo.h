// Server info of the certificate slot chosen for a handshake.
#pragma once

#include <cstddef>

struct ssl_connection_st;

// The stored server info of the connection's chosen slot: 1 with its bytes and length, else 0
// (the length is 0 then).
int ssl_get_server_cert_serverinfo(ssl_connection_st* s, const unsigned char** serverinfo,
                                   size_t* serverinfo_length);
