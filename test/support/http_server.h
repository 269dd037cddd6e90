// A scripted HTTP peer on 127.0.0.1 for the client's tests: a thread of the test program that
// accepts connections on a free port, reads each request (header block and a Content-Length
// body) and answers it with the next reply of its script, in pieces with pauses if asked or each
// piece only when the test releases it, then keeps the connection for the next request or closes
// it, or holds it silent. It speaks plain host sockets, not the library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsrl::test {

struct HttpReply {
  std::vector<std::string> pieces;  // sent one after the other; "{port}" becomes the port
  int pause_ms = 0;                 // between two pieces
  bool gated = false;               // each piece waits for one release() of the test
  bool close_after = true;          // close the connection after this reply
  bool read_request = true;         // false: answer (or close) without reading a request
  bool hold = false;                // after the pieces, keep the connection silent (30 s at most)
};

class HttpServer {
 public:
  // With listen_later the port is bound but refuses connections until listen_now().
  explicit HttpServer(std::vector<HttpReply> script, bool listen_later = false);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }
  // The requests received so far, each with its body.
  std::vector<std::string> requests() const;
  int connections() const { return connections_.load(); }
  // Lets the next gated piece go.
  void release();
  // Starts accepting on a server made with listen_later.
  void listen_now();

 private:
  void run();
  // 1: keep the connection, 0: close it, -1: it ended before a request came.
  int serve(int fd, const HttpReply& reply);
  // Waits for a release not yet used; false when the server stops first.
  bool wait_release();
  // Waits the time, or less when the server stops: false then.
  bool pause(int ms);

  std::vector<HttpReply> script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::condition_variable gate_;
  int releases_ = 0;  // given by release(), not yet used
  std::thread thread_;
};

// One reply of a whole text.
HttpReply reply(std::string text, bool close_after = true);

}  // namespace tsrl::test
