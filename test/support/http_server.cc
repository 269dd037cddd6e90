/*
 * Plays a fixed list of replies to the clients that connect to a loopback port. The constructor
 * binds the port, listen_now starts the single server thread, and run accepts one connection at a
 * time and hands it to serve, moving through the script across connections. The mutex guards the
 * recorded requests and the release count, which the test's thread shares with the server thread.
 * Stopping sets one flag, which both the polling loops and the condition variable waits look at.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tsrl::test {

namespace {

// Polls in 50 ms slices, so a stop is noticed soon even when the peer stays silent. A closed peer
// counts as readable too; the recv that follows then returns 0.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, 50);
    if (r > 0) return true;
    if (r < 0) return false;
  }
  return false;
}

bool send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // MSG_NOSIGNAL makes a write to a connection the client has closed fail here instead of
    // raising SIGPIPE, which would end the test program.
    const ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one request: the header block and as many body bytes as Content-Length says.
bool read_request(int fd, const std::atomic<bool>& stop, std::string* out) {
  std::string data;
  char buf[4096];
  size_t want = std::string::npos;
  for (;;) {
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos && want == std::string::npos) {
      want = end + 4;
      const std::string head = data.substr(0, end + 2);
      for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
        const size_t at = head.find(name);
        // The pattern with its leading line break is 18 characters long, so the number starts at
        // at + 18. A header block of 60 bytes with a length of 5 makes want 65; without the header
        // want stays at 60 and no body is awaited.
        if (at != std::string::npos) want += std::strtoul(head.c_str() + at + 18, nullptr, 10);
      }
    }
    if (want != std::string::npos && data.size() >= want) break;
    if (!wait_readable(fd, stop)) return false;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  *out = data;
  return true;
}

}  // namespace

HttpReply reply(std::string text, bool close_after) {
  HttpReply r;
  r.pieces.push_back(std::move(text));
  r.close_after = close_after;
  return r;
}

HttpServer::HttpServer(std::vector<HttpReply> script, bool listen_later)
    : script_(std::move(script)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  const int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  socklen_t len = sizeof a;
  // Port 0 let the system choose a free port; this reads back which one, so port() is known before
  // the server listens.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (!listen_later) listen_now();
}

void HttpServer::listen_now() {
  // Does nothing after a failed bind or when the thread already runs.
  if (listen_fd_ < 0 || thread_.joinable()) return;
  if (listen(listen_fd_, 8) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

HttpServer::~HttpServer() {
  {
    // The flag is set under the mutex so that a waiter cannot test it, miss the change and then
    // sleep through the notification.
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  gate_.notify_all();
  // The thread polls and accepts on listen_fd_, so it must end before the descriptor is closed.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::vector<std::string> HttpServer::requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

void HttpServer::release() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    releases_++;
  }
  gate_.notify_all();
}

bool HttpServer::wait_release() {
  std::unique_lock<std::mutex> lk(mu_);
  // Releases are counted, so one given before the piece asks for it is not lost.
  gate_.wait(lk, [this] { return releases_ > 0 || stop_.load(); });
  if (releases_ == 0) return false;
  releases_--;
  return true;
}

bool HttpServer::pause(int ms) {
  std::unique_lock<std::mutex> lk(mu_);
  return !gate_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

int HttpServer::serve(int fd, const HttpReply& r) {
  if (r.read_request) {
    std::string req;
    if (!read_request(fd, stop_, &req)) return -1;
    std::lock_guard<std::mutex> lk(mu_);
    requests_.push_back(req);
  }
  for (size_t i = 0; i < r.pieces.size(); ++i) {
    // The first piece goes out without a pause.
    if (i > 0 && r.pause_ms > 0 && !pause(r.pause_ms)) return 0;
    if (r.gated && !wait_release()) return 0;
    std::string piece = r.pieces[i];
    for (size_t at; (at = piece.find("{port}")) != std::string::npos;)
      piece.replace(at, 6, std::to_string(port_));
    if (!send_all(fd, piece)) return 0;
  }
  if (r.hold) {
    // Bounded, so that a client that does not keep its own time-out still comes back.
    std::unique_lock<std::mutex> lk(mu_);
    gate_.wait_for(lk, std::chrono::seconds(30), [this] { return stop_.load(); });
    return 0;
  }
  return r.close_after ? 0 : 1;
}

void HttpServer::run() {
  size_t next = 0;
  while (next < script_.size() && !stop_.load()) {
    if (!wait_readable(listen_fd_, stop_)) return;
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    connections_++;
    // A connection that ends before its next request leaves that reply to the next one.
    for (int r = 1; r == 1 && next < script_.size();) {
      r = serve(fd, script_[next]);
      if (r >= 0) next++;
    }
    // Let the client see the end of the reply before the connection goes.
    shutdown(fd, SHUT_WR);
    char sink[256];
    pollfd p{fd, POLLIN, 0};
    // Closing a socket with unread input can make TCP send a reset that destroys reply bytes still
    // under way, so this waits up to 200 ms for late input or the client's close.
    if (poll(&p, 1, 200) > 0) (void)recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    close(fd);
  }
}

}  // namespace tsrl::test
