// The gnutls-serv peer and the pumped client (see gnutls_peer.h).
#include "gnutls_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

// POSIX leaves it to the program to declare this; start() copies the environment from it for the
// server.
extern char** environ;

namespace tsrl::test {

namespace {

using Clock = std::chrono::steady_clock;

// A port the system hands out for 127.0.0.1, released for the server to take.
int free_port() {
  // Returns 0 on failure, which launch() takes as no port.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = 0;
  // The port in the address is still zero, so bind lets the kernel choose one and getsockname
  // tells which.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// The caller owns the returned descriptor, which is still blocking; -1 means nobody accepted.
int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The kernel's name of an IPv4 address in /proc/net/tcp: the address in network order, printed
// as the host's 32-bit word.
std::string proc_address(uint32_t host_order) {
  const uint32_t net = htonl(host_order);
  uint32_t word;
  std::memcpy(&word, &net, sizeof word);
  char text[9];
  std::snprintf(text, sizeof text, "%08X", word);
  return text;
}

}  // namespace

// Joins two views of /proc: the TCP table gives the inodes of sockets listening on the port, and
// the links in the process's fd directory show whether it holds one of them. An unreadable
// directory, as after the process has gone, counts as not owned. Listeners listed only in the IPv6
// table are not found.
bool owns_ipv4_listener(pid_t pid, int port) {
  const std::string loopback = proc_address(INADDR_LOOPBACK), any = proc_address(INADDR_ANY);
  std::set<std::string> inodes;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
    const std::string address = local.substr(0, colon);
    // Address and port are both hexadecimal: 0100007F:1F90 is port 8080 on loopback.
    if ((address == loopback || address == any) &&
        std::strtol(local.c_str() + colon + 1, nullptr, 16) == port)
      inodes.insert("socket:[" + inode + "]");
  }
  if (inodes.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool owned = false;
  while (const dirent* e = readdir(dir)) {
    char target[64];
    const std::string path = fds + "/" + e->d_name;
    // readlink adds no terminator, so one byte is kept free for it. The entries . and .. are no
    // links, fail here and are skipped.
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    owned = owned || inodes.count(target) != 0;
  }
  closedir(dir);
  return owned;
}

std::string client_data(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_client_interop/data/" + name;
}

GnutlsServer::GnutlsServer(const std::vector<std::string>& args) { launch(args); }

GnutlsServer::GnutlsServer(const std::string& cert, const std::string& key,
                           const std::string& policy)
    : botan_(true) {
  char tmpl[] = "/tmp/tsrl_client_interop_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  // The temporary stream closes at the end of this statement, so the policy is complete on disk
  // before the server starts. launch() then keeps this directory instead of making another.
  std::ofstream(dir_ + "/policy.txt") << policy;
  launch({cert, key, "--policy=" + dir_ + "/policy.txt"});
}

void GnutlsServer::launch(const std::vector<std::string>& args) {
  if (dir_.empty()) {
    char tmpl[] = "/tmp/tsrl_client_interop_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
  }
  // An empty file takes the place of the system-wide GnuTLS priorities, so the host's own crypto
  // policy cannot change what the server accepts.
  std::ofstream(dir_ + "/priority.conf").flush();
  // A port taken between our release and the server's bind: try another.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const int port = free_port();
    // port_ is set only once the server answers, so it stays 0 after five failed attempts.
    if (port != 0 && start(args, port)) port_ = port;
  }
}

GnutlsServer::~GnutlsServer() {
  // The server must be gone before its log is removed, and rmdir works only on an empty directory.
  // Removing policy.txt simply fails where none was written.
  stop();
  if (!dir_.empty()) {
    std::remove((dir_ + "/priority.conf").c_str());
    std::remove((dir_ + "/server.log").c_str());
    std::remove((dir_ + "/policy.txt").c_str());
    rmdir(dir_.c_str());
  }
}

// Returns true with the server running under pid_, or false with pid_ at -1, so that launch() can
// try again with another port.
bool GnutlsServer::start(const std::vector<std::string>& args, int port) {
  std::vector<std::string> argv;
  if (botan_) {
    argv = {"/usr/bin/botan", "tls_server"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--port=" + std::to_string(port));
  } else {
    argv = {"/usr/bin/gnutls-serv", "--echo", "-p", std::to_string(port)};
    // No client certificate is asked for unless the test requires one.
    bool wants_cert = false;
    for (const std::string& a : args) wants_cert = wants_cert || a == "-r";
    if (!wants_cert) argv.emplace_back("-a");
    argv.insert(argv.end(), args.begin(), args.end());
  }
  std::vector<char*> cargv;
  // These pointers reach into the strings of argv, which must not change until the spawn. The env
  // list below works the same way.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  std::vector<std::string> env = {"GNUTLS_SYSTEM_PRIORITY_FILE=" + dir_ + "/priority.conf"};
  // Inherited GNUTLS_ variables are left out, as they could override the file named above or alter
  // the server.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GNUTLS_", 7) != 0) env.emplace_back(*e);
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string logpath = dir_ + "/server.log";
  posix_spawn_file_actions_addopen(&fa, 1, logpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after descriptor 1 has been opened on the log, so errors land in the same file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    // posix_spawn returns its error and leaves the pid unspecified on failure, so it is reset to
    // keep stop() from signalling it.
    pid_ = -1;
    return false;
  }
  // Ready when it accepts a connection on a socket of its own; gone when it exited, or beaten to
  // the port when another program holds it.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped here and its number may be used again, so it is forgotten.
      pid_ = -1;
      return false;
    }
    const int fd = connect_to(port);
    if (fd >= 0) {
      close(fd);
      if (owns_ipv4_listener(pid_, port)) return true;
      stop();
      return false;
    }
    // With no descriptors poll is just a 20 ms sleep.
    poll(nullptr, 0, 20);
  }
  stop();
  return false;
}

void GnutlsServer::stop() {
  // Allows repeated calls, and guards kill: a pid of 0 or -1 would signal a whole group of
  // processes instead of one.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

int GnutlsServer::connect_fd() const { return connect_to(port_); }

std::string GnutlsServer::log() const {
  std::ifstream in(dir_ + "/server.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads the log again until text occurs n times. At the time limit it returns what there is, so
// the caller still has to check.
std::string GnutlsServer::log_with(const std::string& text, size_t n,
                                   std::chrono::seconds limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const std::string got = log();
    size_t count = 0;
    for (size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1)) ++count;
    if (count >= n || Clock::now() >= deadline) return got;
    poll(nullptr, 0, 20);
  }
}

// Takes over fd but not ssl. The near end of the pair belongs to ssl from SSL_set_bio on, the far
// end stays with this object, and pump() carries bytes between it and the socket.
PumpedClient::PumpedClient(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {
  BIO* near = nullptr;
  if (BIO_new_bio_pair(&near, 0, &far_, 0) != 1) return;
  SSL_set_bio(ssl_, near, near);
  // pump() relies on EAGAIN from send and recv instead of blocking.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

PumpedClient::~PumpedClient() {
  BIO_free(far_);
  if (fd_ >= 0) close(fd_);
}

// Sends all the client has written, then does at most one receive, waiting up to wait_ms for it.
// False means that the socket failed or the server closed it.
bool PumpedClient::pump(int wait_ms) {
  char buf[16384];
  // Out: what the client wrote into the pair.
  for (;;) {
    const int n = BIO_read(far_, buf, sizeof(buf));
    if (n <= 0) break;
    for (int off = 0; off < n;) {
      // Without MSG_NOSIGNAL, writing to a server that has gone would kill the test with SIGPIPE.
      const ssize_t w = send(fd_, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
      if (w < 0) {
        if (errno != EAGAIN) return false;
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 1000);
        continue;
      }
      off += static_cast<int>(w);
    }
  }
  // In: what the server sent, as far as the pair has room.
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return !closed_;
  // Only as much is taken from the socket as the pair can hold, so the write below loses nothing;
  // the rest waits in the kernel.
  const size_t room = BIO_ctrl_get_write_guarantee(far_);
  if (room == 0) return true;
  const ssize_t r = recv(fd_, buf, std::min(room, sizeof(buf)), 0);
  if (r == 0) {
    // Closing this direction lets ssl see an end of file after the bytes already buffered, where
    // it would otherwise keep asking for more.
    closed_ = true;
    (void)BIO_shutdown_wr(far_);
    return false;
  }
  if (r < 0) return errno == EAGAIN;
  return BIO_write(far_, buf, static_cast<int>(r)) == r;
}

int PumpedClient::handshake(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  int ret = -1;
  while (Clock::now() < deadline) {
    ret = SSL_connect(ssl_);
    // Runs before the result is looked at, so an alert written by a failed SSL_connect still
    // reaches the server.
    const bool open = pump(0);
    if (ret == 1) break;
    if (SSL_get_error(ssl_, ret) != SSL_ERROR_WANT_READ &&
        SSL_get_error(ssl_, ret) != SSL_ERROR_WANT_WRITE)
      break;
    // The server has closed and nothing is left to send. One more call lets ssl work through what
    // arrived before the end, so the result reflects that and not a mere wish to read.
    if (!open && BIO_ctrl_pending(far_) == 0) {
      ret = SSL_connect(ssl_);
      break;
    }
    pump(50);
  }
  pump(0);
  return ret;
}

void PumpedClient::finish() {
  (void)SSL_shutdown(ssl_);
  // SSL_shutdown only writes close_notify into the pair; this sends it. The server's own is not
  // waited for.
  pump(0);
}

// Returns what came back, which may be short after an error, a close or the time limit, so the
// caller compares it.
std::string PumpedClient::echo(const std::string& data, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string got;
  size_t written = 0;
  while (Clock::now() < deadline && got.size() < data.size()) {
    if (written < data.size()) {
      const int w = SSL_write(ssl_, data.data() + written, static_cast<int>(data.size() - written));
      // After a failed write the offset stays, so the next round repeats the call with the same
      // pointer and length, as SSL_write requires.
      if (w > 0) written += static_cast<size_t>(w);
    }
    pump(0);
    char buf[4096];
    const int r = SSL_read(ssl_, buf, sizeof(buf));
    if (r > 0) {
      got.append(buf, static_cast<size_t>(r));
      // More decrypted data may be ready, so it reads again without the wait below.
      continue;
    }
    const int err = SSL_get_error(ssl_, r);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) break;
    if (!pump(50) && BIO_ctrl_pending(far_) == 0 && closed_) break;
  }
  return got;
}

}  // namespace tsrl::test
