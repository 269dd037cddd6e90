// An independent TLS server for the client suite: gnutls-serv on 127.0.0.1 and a port the
// system gave, started and stopped by the test, with a priority file of its own so that the
// machine's GnuTLS settings cannot change what it offers; and our client driven over a BIO
// pair whose far end is pumped to the server's socket, every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tessrel/bio.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

// The data directory of the suite (certificates and keys made by make_data.sh).
std::string client_data(const std::string& name);

// True when the socket that takes connections to 127.0.0.1 at port (one listening there or on
// every IPv4 address) is held by process pid. A server whose IPv4 bind lost the port to another
// program keeps running on IPv6 alone, and that program would answer a readiness probe.
bool owns_ipv4_listener(pid_t pid, int port);

// A server process on 127.0.0.1; ok() says whether it accepts connections on a socket of its
// own.
class GnutlsServer {
 public:
  // gnutls-serv in echo mode with the extra arguments.
  explicit GnutlsServer(const std::vector<std::string>& args);
  // botan's tls_server (an echo server, TLS 1.2 only in botan 2) with the certificate, key and
  // a policy file of the given text.
  GnutlsServer(const std::string& cert, const std::string& key, const std::string& policy);
  ~GnutlsServer();
  GnutlsServer(const GnutlsServer&) = delete;
  GnutlsServer& operator=(const GnutlsServer&) = delete;
  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  // A new TCP connection to the server, -1 on failure.
  int connect_fd() const;
  // What the server wrote so far (its log), for failure messages.
  std::string log() const;
  // The log once it holds the text n times, waiting at most the limit; what it holds then.
  std::string log_with(const std::string& text, size_t n, std::chrono::seconds limit) const;

 private:
  bool start(const std::vector<std::string>& args, int port);
  void launch(const std::vector<std::string>& args);
  void stop();
  bool botan_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// Our client over a BIO pair, the far end pumped to a socket.
class PumpedClient {
 public:
  PumpedClient(SSL* ssl, int fd);
  ~PumpedClient();
  PumpedClient(const PumpedClient&) = delete;
  PumpedClient& operator=(const PumpedClient&) = delete;
  // Runs the handshake to its end: SSL_connect's last result.
  int handshake(std::chrono::seconds limit = std::chrono::seconds(20));
  // Writes the data and reads until as many bytes came back (the server echoes): what came.
  std::string echo(const std::string& data, std::chrono::seconds limit = std::chrono::seconds(20));
  // Sends close_notify, so that the session stays resumable.
  void finish();

 private:
  // Moves bytes between the pair and the socket; false when the socket closed or failed.
  bool pump(int wait_ms);
  SSL* ssl_;
  int fd_;
  BIO* far_ = nullptr;
  bool closed_ = false;
};

}  // namespace tsrl::test
