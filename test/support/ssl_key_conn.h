// A connection for the key-schedule suites: a context and connection of a chosen protocol
// method with a fresh session, its pending suite set by standard name, and a recorder of the
// key-log lines the context's callback receives.
#pragma once

#include <string>
#include <vector>

#include "ssl/ssl_local.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

class KeyConn {
 public:
  // A connection of the given method (the role's table), server or client.
  KeyConn(const SSL_METHOD* method, bool server);
  ~KeyConn();
  KeyConn(const KeyConn&) = delete;
  KeyConn& operator=(const KeyConn&) = delete;

  bool ok() const { return sc_ != nullptr; }
  SSL_CONNECTION* sc() const { return sc_; }
  SSL_CTX* ctx() const { return ctx_; }
  // Makes the suite with this standard name the pending and the session's suite.
  bool set_suite(const char* stdname);
  // Installs the recording key-log callback; lines() are the lines seen since.
  void record_keylog();
  const std::vector<std::string>& lines() const;

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
};

}  // namespace tsrl::test
