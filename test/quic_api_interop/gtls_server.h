// ngtcp2's HTTP/3 server over GnuTLS (gtlsserver) as the peer of the QUIC API suites: its root
// and server certificate made by certtool from the templates beside this file, a document root
// with one file of a few MiB, a loopback port got from the system, and a child process whose
// start and stop are bounded in time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/peer_tool.h"

namespace tsrl::test {

struct GtlsServerOptions {
  bool validate_addr = false;  // -V: a Retry before the handshake
  std::string idle_timeout;    // --timeout, e.g. "2s"; empty: the server's default
  // --max-stream-data-bidi-remote, the window of each of our request streams, e.g. "16K";
  // empty: the server's default
  std::string request_stream_window;
  // --early-response: the response goes out once the request's header fields are in, and the
  // request body is stopped (STOP_SENDING) when it is not all in by then
  bool early_response = false;
  bool verbose = false;  // log the server's events (not the frames and bodies it moves)
};

class GtlsServer {
 public:
  // The host name the server certificate is issued for.
  static constexpr const char* kHostName = "h3.quic.test";
  // The path and default size of the file it serves.
  static constexpr const char* kFilePath = "/file.bin";
  static constexpr size_t kFileSize = (3 << 20) + 4093;

  explicit GtlsServer(size_t file_size = kFileSize) : file_size_(file_size) {}
  ~GtlsServer();
  GtlsServer(const GtlsServer&) = delete;
  GtlsServer& operator=(const GtlsServer&) = delete;

  // The template of the server certificate, in templates/ beside this file, for the files the
  // next start makes ("server.tmpl" by default).
  void set_server_template(const std::string& name) { server_template_ = name; }
  // Makes the certificates and the served file (once), takes a free port and starts the server,
  // on another port when another program bound the first before it; false, with why(), when
  // any step fails or the server is not listening within the bound.
  bool start(const GtlsServerOptions& opts = {},
             std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Stops the server: a termination signal, a bounded wait, then a kill. True when it had not
  // died on its own before (its exit status is then reported by why()).
  bool stop();
  bool running() const { return pid_ > 0; }
  // Whether the child is still alive (reaps it when it has exited).
  bool alive();

  uint16_t port() const { return port_; }
  const std::string& root_pem() const { return root_pem_; }
  const std::string& file_contents() const { return file_; }
  const std::string& why() const { return why_; }
  // The server's output so far (its log file).
  std::string log() const;

 private:
  bool make_files();
  // One start on a port newly taken, listening by the deadline.
  bool start_once(const GtlsServerOptions& opts, std::chrono::steady_clock::time_point deadline);
  bool fail(const std::string& why);

  TempDir dir_;
  std::string root_pem_, key_pem_, cert_pem_, htdocs_, log_path_;
  std::string file_;
  size_t file_size_;
  std::string server_template_ = "server.tmpl";
  bool files_made_ = false;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string why_;
};

// A free UDP port on 127.0.0.1 as the system gives it (0 on failure); the socket is closed again.
uint16_t free_udp_port();
// Whether a UDP socket is bound to 127.0.0.1:port (a bind of our own is refused).
bool udp_port_taken(uint16_t port);

}  // namespace tsrl::test
