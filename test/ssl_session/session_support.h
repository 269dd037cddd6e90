// Shared pieces of the session suites: owning pointers, suites by id, the committed peer
// certificate and a session with every optional value set.
#pragma once

#include <memory>

#include "ssl/ssl_session.h"
#include "support/opener_fixture.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"

namespace tsrl::test {

struct SessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The suite record with this id (0x03000000 | wire value).
const SSL_CIPHER* cipher(uint32_t id);

// Gives the session a ticket holding the text's bytes.
void set_ticket(SSL_SESSION* s, const char* text);

// The certtool-made certificate of data/peer.pem.
X509* load_peer();

// A TLS 1.2 session with every optional value of the DER form set; the peer also gives the
// chain and the raw public key.
SSL_SESSION* full_session(X509* peer);

}  // namespace tsrl::test
