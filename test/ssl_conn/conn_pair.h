// Our client and our server over a BIO pair, with the server suite's certificates: the client
// verifies the server's chain and name.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

// A file of the server suite's data (made by test/ssl_server/make_data.sh).
std::string server_data(const char* name);

class ConnPair : public OpenerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Both contexts made again for these methods, with the same certificates.
  void use_methods(const SSL_METHOD* server, const SSL_METHOD* client);
  // Makes the library context both contexts are made in (null: the default one); called once
  // the opener is open, and the fixture frees what it made.
  virtual TSRL_LIB_CTX* make_library_context() { return nullptr; }
  // The context presents the certificate and key of these server-suite files.
  static void use_identity(SSL_CTX* ctx, const char* cert, const char* key);
  // The context verifies its peer against the suite's root.
  static void verify_peer(SSL_CTX* ctx, int mode);
  // Both contexts limited to the version (0: no limit).
  void max_version(int v);
  // A new client and server, joined by a pair of the given buffer size (0: the default).
  void connect_objects(size_t pipe_size = 0);
  // Runs both sides until both finished or one failed; true when both finished.
  bool handshake();
  // Both directions carry the text.
  void exchange(const std::string& text);
  // Hands what each side wrote to the other, for a fixture that carries the data itself
  // (nothing to do over a BIO pair).
  virtual void carry() {}
  // Frees both connections.
  void drop();
  // The error queue as text, for failure messages.
  static std::string errors();

  // The library context both contexts are made in (null: the default one).
  TSRL_LIB_CTX* pair_libctx_ = nullptr;
  SSL_CTX* sctx_ = nullptr;
  SSL_CTX* cctx_ = nullptr;
  SSL* server_ = nullptr;
  SSL* client_ = nullptr;
};

}  // namespace tsrl::test
