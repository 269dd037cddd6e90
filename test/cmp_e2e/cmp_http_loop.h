// A CMP server over HTTP on 127.0.0.1 for the end-to-end suites: a thread of the test that
// accepts connections on a port from the system, reads each POST (header block and a
// Content-Length body), decodes the body as a CMP message, answers it with the server context
// and closes the connection. It runs as a task of the test's opener and stops when asked or
// after a bound on the connections it takes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/cmp.h"
#include "tessrel/err.h"

namespace tsrl::test::cmp {

// The server's log lines, kept apart from the client's (the two tasks log at once).
inline std::mutex& server_log_mutex() {
  static std::mutex mu;
  return mu;
}
inline std::vector<std::string>& server_log() {
  static std::vector<std::string> lines;
  return lines;
}
inline int record_server_log(const char*, const char*, int, TSRL_CMP_severity, const char* msg) {
  std::lock_guard<std::mutex> lock(server_log_mutex());
  server_log().push_back(msg);
  return 1;
}

class CmpHttpLoop {
 public:
  CmpHttpLoop(Opener& opener, TSRL_CMP_SRV_CTX* srv) : opener_(opener), srv_(srv) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~CmpHttpLoop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  CmpHttpLoop(const CmpHttpLoop&) = delete;
  CmpHttpLoop& operator=(const CmpHttpLoop&) = delete;

  // Answers say keep-alive but carry no Content-Length: the body ends with the close.
  void end_bodies_by_close() { close_delimited_ = true; }
  int port() const { return port_; }
  int served() const { return served_.load(); }
  // Orders the server's work on the requests answered so far before what follows in the test.
  void sync() const { std::lock_guard<std::mutex> lock(mu_); }
  // The header block of the last request.
  std::string last_head() const {
    std::lock_guard<std::mutex> lock(mu_);
    return last_head_;
  }

 private:
  static constexpr int kMaxConnections = 64;
  static constexpr int kWaitMs = 20000;  // for the client's bytes of one request

  // Readable within the wait, and not asked to stop.
  bool readable(int fd, int wait_ms) {
    for (int waited = 0; waited < wait_ms && !stop_.load(); waited += 50) {
      pollfd p{fd, POLLIN, 0};
      const int r = poll(&p, 1, 50);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }

  bool read_request(int fd, std::string* head, std::string* body) {
    std::string data;
    size_t want = std::string::npos;
    size_t body_at = 0;
    char buf[4096];
    for (;;) {
      const size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        body_at = end + 4;
        want = body_at;
        *head = data.substr(0, end + 2);
        for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
          const size_t at = head->find(name);
          if (at != std::string::npos)
            want += std::strtoul(head->c_str() + at + std::strlen(name), nullptr, 10);
        }
      }
      if (want != std::string::npos && data.size() >= want) break;
      if (!readable(fd, kWaitMs)) return false;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    *body = data.substr(body_at, want - body_at);
    return true;
  }

  static bool send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // The DER of the answer to the DER of a request; empty when there is none.
  std::string answer(const std::string& body) {
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    TSRL_CMP_MSG* req = d2i_TSRL_CMP_MSG(nullptr, &p, static_cast<long>(body.size()));
    TSRL_CMP_MSG* rsp = req != nullptr ? TSRL_CMP_SRV_process_request(srv_, req) : nullptr;
    std::string der;
    unsigned char* out = nullptr;
    const int n = rsp != nullptr ? i2d_TSRL_CMP_MSG(rsp, &out) : 0;
    if (n > 0) der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    CRYPTO_free(out, __FILE__, __LINE__);
    TSRL_CMP_MSG_free(rsp);
    TSRL_CMP_MSG_free(req);
    ERR_clear_error();
    return der;
  }

  void serve(int fd) {
    std::string head, body;
    if (!read_request(fd, &head, &body)) return;
    std::string der;
    {
      // The test reads the server's state under the same lock once it has the answer.
      std::lock_guard<std::mutex> lock(mu_);
      last_head_ = head;
      der = answer(body);
    }
    std::string reply;
    if (der.empty()) {
      reply =
          "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      reply = "HTTP/1.1 200 OK\r\nContent-Type: application/pkixcmp\r\n" +
              (close_delimited_ ? std::string("Connection: keep-alive\r\n")
                                : "Content-Length: " + std::to_string(der.size()) +
                                      "\r\nConnection: close\r\n") +
              "\r\n" + der;
      ++served_;
    }
    send_all(fd, reply);
  }

  void run() {
    frame::DataBaseGuard guard(opener_.data());
    opener_.register_task();
    for (int i = 0; i < kMaxConnections && !stop_.load(); ++i) {
      if (!readable(listen_fd_, 1 << 30)) break;
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) break;
      serve(fd);
      close(fd);
    }
    opener_.release_task();
  }

  Opener& opener_;
  TSRL_CMP_SRV_CTX* srv_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> close_delimited_{false};
  std::atomic<int> served_{0};
  mutable std::mutex mu_;
  std::string last_head_;
  std::thread thread_;
};

}  // namespace tsrl::test::cmp
