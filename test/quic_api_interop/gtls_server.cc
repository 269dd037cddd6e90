/*
 * Runs gtlsserver as a child process and tracks it through pid_, which is above zero only while a
 * child is still to be waited for. A start first ends any earlier child, makes the keys,
 * certificates and served file if they are not there yet, then picks a port, forks and polls until
 * that port is bound. The child's output is appended to one log file, which start reads back to
 * tell a lost port from other failures. Both alive and stop reap the child and then set pid_ to
 * -1.
 */
#include "gtls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace tsrl::test {

namespace {

// Port 0 makes bind choose a free port, which free_udp_port relies on.
sockaddr_in loopback_addr(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Waits a short while without spinning (a wait on nothing, bounded by ms).
void pause_ms(int ms) { poll(nullptr, 0, ms); }

std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "stopped";
}

}  // namespace

uint16_t free_udp_port() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return 0;
  sockaddr_in a = loopback_addr(0);
  socklen_t len = sizeof(a);
  uint16_t port = 0;
  // The system's choice is known only after the bind, so getsockname reads it back into the same
  // address.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

bool udp_port_taken(uint16_t port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  sockaddr_in a = loopback_addr(port);
  // This tells that some socket holds the port, not whose it is; a bind refused for any reason but
  // EADDRINUSE counts as not taken.
  const bool taken =
      bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 && errno == EADDRINUSE;
  close(s);
  return taken;
}

// The members, dir_ among them, are destroyed after this body, so the child has ended before the
// directory object goes.
GtlsServer::~GtlsServer() { stop(); }

bool GtlsServer::fail(const std::string& why) {
  why_ = why;
  return false;
}

bool GtlsServer::make_files() {
  if (files_made_) return true;
  const std::string tmpl = std::string(TESSREL_SOURCE_DIR) + "/test/quic_api_interop/templates/";
  const std::string d = dir_.path() + "/";
  const std::string root_key = d + "root.key";
  root_pem_ = d + "root.pem";
  key_pem_ = d + "server.key";
  cert_pem_ = d + "server.pem";
  const std::vector<std::vector<std::string>> steps = {
      {TSRL_CERTTOOL, "--generate-privkey", "--key-type=ecdsa", "--curve=secp256r1", "--outfile",
       root_key},
      {TSRL_CERTTOOL, "--generate-self-signed", "--load-privkey", root_key, "--template",
       tmpl + "root.tmpl", "--outfile", root_pem_},
      {TSRL_CERTTOOL, "--generate-privkey", "--key-type=ecdsa", "--curve=secp256r1", "--outfile",
       key_pem_},
      {TSRL_CERTTOOL, "--generate-certificate", "--load-privkey", key_pem_, "--load-ca-certificate",
       root_pem_, "--load-ca-privkey", root_key, "--template", tmpl + server_template_, "--outfile",
       cert_pem_},
  };
  // The order matters: the root key signs the root certificate, and both must exist before the
  // server certificate is issued from them.
  for (const auto& argv : steps) {
    if (run_tool(argv).status != 0) return fail("certtool failed: " + argv[1]);
  }
  htdocs_ = d + "htdocs";
  if (mkdir(htdocs_.c_str(), 0700) != 0) return fail("cannot make the document root");
  // Bytes of no pattern, so that a misplaced or repeated chunk cannot compare equal.
  std::mt19937_64 rng(0x9114);
  file_.resize(file_size_);
  for (char& c : file_) c = static_cast<char>(rng() >> 56);
  FILE* f = std::fopen((htdocs_ + kFilePath).c_str(), "wb");
  if (f == nullptr) return fail("cannot write the served file");
  const bool written = std::fwrite(file_.data(), 1, file_.size(), f) == file_.size();
  // Buffered bytes may reach the disk only at fclose, so its result counts as much as that of
  // fwrite.
  if (std::fclose(f) != 0 || !written) return fail("cannot write the served file");
  log_path_ = d + "server.log";
  files_made_ = true;
  return true;
}

bool GtlsServer::start(const GtlsServerOptions& opts, std::chrono::milliseconds bound) {
  stop();
  if (!make_files()) return false;
  // The port is free when taken but bound by the server only later: another program may take it
  // first, and the server then goes again on another.
  constexpr int kAttempts = 5;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (int i = 0; i < kAttempts; ++i) {
    // The log keeps the output of earlier attempts, so the search below begins at its present end
    // and sees this attempt's lines only.
    const size_t log_before = log().size();
    why_.clear();
    if (start_once(opts, deadline)) return true;
    if (log().find("Could not bind", log_before) == std::string::npos) return false;
  }
  return false;
}

bool GtlsServer::start_once(const GtlsServerOptions& opts,
                            std::chrono::steady_clock::time_point deadline) {
  port_ = free_udp_port();
  if (port_ == 0) return fail("no free port");
  std::vector<std::string> args = {TSRL_GTLSSERVER, "-d", htdocs_};
  if (opts.verbose) {
    args.insert(args.end(), {"--no-quic-dump", "--no-http-dump"});
  } else {
    args.push_back("-q");
  }
  if (opts.validate_addr) args.push_back("-V");
  if (!opts.idle_timeout.empty()) args.push_back("--timeout=" + opts.idle_timeout);
  if (!opts.request_stream_window.empty())
    args.push_back("--max-stream-data-bidi-remote=" + opts.request_stream_window);
  if (opts.early_response) args.push_back("--early-response");
  args.insert(args.end(), {"127.0.0.1", std::to_string(port_), key_pem_, cert_pem_});
  // These pointers go into the strings of args, which must not change or grow from here until
  // execv.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Appending keeps earlier output and thus the offsets start takes. The descriptor itself closes
  // on exec, while the copies dup2 makes on 1 and 2 stay open.
  const int log_fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) return fail("cannot open the server log");
  const pid_t pid = fork();
  if (pid < 0) {
    close(log_fd);
    return fail("fork failed");
  }
  if (pid == 0) {
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    execv(argv[0], argv.data());
    // Reached only when execv fails; alive then reports "exited with status 127". _exit skips the
    // exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  close(log_fd);
  pid_ = pid;
  // Listening once its socket holds the port; a server that exits first failed to start.
  while (std::chrono::steady_clock::now() < deadline) {
    // alive leaves the exit text in why_, and fail wraps it with the log.
    if (!alive()) return fail("gtlsserver " + why_ + ": " + log());
    if (udp_port_taken(port_)) return true;
    pause_ms(10);
  }
  stop();
  return fail("gtlsserver did not listen in time: " + log());
}

bool GtlsServer::alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  why_ = r == pid_ ? exit_text(status) : "lost";
  pid_ = -1;
  return false;
}

bool GtlsServer::stop() {
  if (pid_ <= 0) return false;
  // A child that died on its own is reaped here, and its exit text stays in why_.
  if (!alive()) return false;
  kill(pid_, SIGTERM);
  // A bounded wait for the exit, then the kill, which cannot be ignored.
  for (int i = 0; i < 500; ++i) {
    // With 500 rounds of 10 ms the child gets about five seconds to end.
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    pause_ms(10);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return true;
}

std::string GtlsServer::log() const {
  return log_path_.empty() ? std::string() : read_file(log_path_);
}

}  // namespace tsrl::test
