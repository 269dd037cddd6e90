// The client suite's gnutls-serv runner and pumped client (test/ssl_client_interop), built into
// this suite as well.
#include "ssl_client_interop/gnutls_peer.cc"
