// Our server against independent clients: GnuTLS's gnutls-cli and botan's TLS client, TLS 1.2, on
// 127.0.0.1 at a port the system chose. The server's records go through a BIO pair that the test
// pumps to and from the accepted socket; each client verifies the server against the test's own CA,
// exchanges a line each way and closes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(60);
constexpr const char* kServerLine = "hello from the server\n";
constexpr const char* kClientLine = "hello from the client\n";

std::string data_file(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_server/data/" + name;
}

// A loopback listener on a port the system picked.
int listen_loopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A client process with its standard input and output on pipes; killed when still running.
class Peer {
 public:
  Peer(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    fcntl(stdout_, F_SETFL, O_NONBLOCK);
  }
  ~Peer() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void send(const std::string& s) {
    if (stdin_ >= 0) (void)!write(stdin_, s.data(), s.size());
  }
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // Collects what the peer printed so far.
  const std::string& output() {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(stdout_, buf, sizeof(buf));
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
    }
    return out_;
  }
  // Waits for the exit until the deadline; the exit status, or -1.
  int wait_exit(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        output();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      poll(nullptr, 0, 20);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::string out_;
};

struct PeerSetup {
  const char* name;
  const char* cert;
  const char* key;
  int max_version;
  const char* cipher_list;  // TLS 1.2 suites, or null for the defaults
  bool require_client_cert;
};

// One connection served over a BIO pair pumped to the accepted socket.
class ServedConnection {
 public:
  ServedConnection(SSL_CTX* ctx, int fd) : fd_(fd) {
    ssl_ = SSL_new(ctx);
    BIO* internal = nullptr;
    if (ssl_ == nullptr || !BIO_new_bio_pair(&internal, 0, &network_, 0)) return;
    SSL_set_bio(ssl_, internal, internal);
    SSL_set_accept_state(ssl_);
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~ServedConnection() {
    SSL_free(ssl_);
    BIO_free(network_);
    if (fd_ >= 0) close(fd_);
  }
  SSL* ssl() { return ssl_; }

  // Moves bytes both ways; false once the socket is closed and nothing is left to send.
  bool pump() {
    bool moved = false;
    char buf[16384];
    for (;;) {
      const int n = BIO_read(network_, buf, sizeof(buf));
      if (n <= 0) break;
      pending_out_.append(buf, static_cast<size_t>(n));
    }
    while (!pending_out_.empty()) {
      const ssize_t n = write(fd_, pending_out_.data(), pending_out_.size());
      if (n <= 0) break;
      pending_out_.erase(0, static_cast<size_t>(n));
      moved = true;
    }
    if (!eof_) {
      const size_t room = BIO_ctrl_get_write_guarantee(network_);
      if (room > 0) {
        const ssize_t n = read(fd_, buf, room < sizeof(buf) ? room : sizeof(buf));
        if (n > 0) {
          (void)BIO_write(network_, buf, static_cast<int>(n));
          moved = true;
        } else if (n == 0) {
          eof_ = true;
          (void)BIO_shutdown_wr(network_);
        }
      }
    }
    if (!moved) {
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 20);
    }
    return true;
  }
  bool eof() const { return eof_; }

 private:
  SSL* ssl_ = nullptr;
  BIO* network_ = nullptr;
  int fd_;
  std::string pending_out_;
  bool eof_ = false;
};

// The keying material both ends export after the handshake.
constexpr const char* kExportLabel = "EXPERIMENTAL-tessrel-test";
constexpr size_t kExportSize = 20;

class ServerPeersTest : public tsrl::test::OpenerTest {
 protected:
  SSL_CTX* make_ctx(const PeerSetup& setup) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(SSL_CTX_use_certificate_file(ctx, data_file(setup.cert).c_str(), SSL_FILETYPE_PEM),
              1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx, data_file(setup.key).c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, setup.max_version, nullptr), 1);
    if (setup.cipher_list != nullptr) {
      EXPECT_EQ(SSL_CTX_set_cipher_list(ctx, setup.cipher_list), 1);
    }
    if (setup.require_client_cert) {
      EXPECT_EQ(SSL_CTX_load_verify_locations(ctx, data_file("root.pem").c_str(), nullptr), 1);
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | 0x2, nullptr);
      static const unsigned char kSidCtx[] = "server-peers";
      EXPECT_EQ(SSL_CTX_set_session_id_context(ctx, kSidCtx, sizeof(kSidCtx) - 1), 1);
    }
    return ctx;
  }

  // Serves one client: handshake, a line each way, then close. The client's line as read.
  // Without echo_first the client's line goes out at once (a client whose output is buffered
  // shows nothing before it exits).
  std::string serve(SSL_CTX* ctx, int listener, Peer& peer, const Clock::time_point deadline,
                    bool echo_first = true) {
    int fd = -1;
    while (fd < 0 && Clock::now() < deadline) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 && peer.wait_exit(Clock::now()) != -1) break;
    }
    if (fd < 0) {
      ADD_FAILURE() << "no connection: " << peer.output();
      return {};
    }
    ServedConnection conn(ctx, fd);
    SSL* ssl = conn.ssl();
    int r = 0;
    while ((r = SSL_do_handshake(ssl)) != 1 && Clock::now() < deadline) {
      const int err = SSL_get_error(ssl, r);
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) break;
      if (conn.eof()) break;
      conn.pump();
    }
    if (r != 1) {
      char text[256];
      ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
      ADD_FAILURE() << "handshake failed: " << text << "\npeer: " << peer.output();
      conn.pump();
      return {};
    }
    last_version_ = SSL_version(ssl);
    exported_.assign(kExportSize, 0);
    if (SSL_export_keying_material(ssl, exported_.data(), exported_.size(), kExportLabel,
                                   std::strlen(kExportLabel), nullptr, 0, 0) != 1)
      exported_.clear();
    EXPECT_EQ(SSL_write(ssl, kServerLine, static_cast<int>(std::strlen(kServerLine))),
              static_cast<int>(std::strlen(kServerLine)));
    conn.pump();
    // The client sends its line once it has printed ours.
    std::string got;
    bool sent = false;
    while (got.find('\n') == std::string::npos && Clock::now() < deadline) {
      if (!sent && (!echo_first || peer.output().find(kServerLine) != std::string::npos)) {
        peer.send(kClientLine);
        sent = true;
      }
      char buf[256];
      const int n = SSL_read(ssl, buf, sizeof(buf));
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        continue;
      }
      const int err = SSL_get_error(ssl, n);
      if (err != SSL_ERROR_WANT_READ || conn.eof()) break;
      conn.pump();
    }
    peer.close_stdin();
    (void)SSL_shutdown(ssl);
    conn.pump();
    return got;
  }
  // The protocol version of the last connection served, and its keying material exported
  // under kExportLabel (RFC 5705, no context).
  int last_version_ = 0;
  std::vector<unsigned char> exported_;
};

// What gnutls-cli exports beside us: its "Key material: <hex>" line.
std::string exported_by_peer(const std::string& output) {
  const std::string tag = "Key material: ";
  const size_t at = output.find(tag);
  if (at == std::string::npos) return {};
  const size_t end = output.find_first_of("\r\n", at);
  return output.substr(at + tag.size(), end == std::string::npos ? end : end - at - tag.size());
}
std::string lower_hex(const std::vector<unsigned char>& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

const PeerSetup kGnutlsSetups[] = {
    {"TLS 1.2 ECDHE-RSA", "server_rsa.pem", "server_rsa.key", TLS1_2_VERSION,
     "ECDHE-RSA-AES128-GCM-SHA256", false},
    {"TLS 1.2 ECDHE-ECDSA", "server_ec.pem", "server_ec.key", TLS1_2_VERSION,
     "ECDHE-ECDSA-CHACHA20-POLY1305", false},
    {"TLS 1.2 RSA key transport", "server_rsa.pem", "server_rsa.key", TLS1_2_VERSION,
     "AES256-GCM-SHA384", false},
    {"TLS 1.2 client certificate", "server_ec.pem", "server_ec.key", TLS1_2_VERSION,
     "ECDHE-ECDSA-AES128-GCM-SHA256", true},
    {"TLS 1.3 ECDSA", "server_ec.pem", "server_ec.key", TLS1_3_VERSION, nullptr, false},
    {"TLS 1.3 RSA", "server_rsa.pem", "server_rsa.key", TLS1_3_VERSION, nullptr, false},
    {"TLS 1.3 client certificate", "server_ec.pem", "server_ec.key", TLS1_3_VERSION, nullptr, true},
};

TEST_F(ServerPeersTest, GnutlsCli) {
  const std::string cli = tsrl::test::find_tool("gnutls-cli");
  ASSERT_FALSE(cli.empty());
  tsrl::test::TempDir dir;
  const std::string priority = dir.write("server_peers_priority", "");
  for (const PeerSetup& setup : kGnutlsSetups) {
    SCOPED_TRACE(setup.name);
    const auto deadline = Clock::now() + kDeadline;
    SSL_CTX* ctx = make_ctx(setup);
    uint16_t port = 0;
    const int listener = listen_loopback(&port);
    ASSERT_GE(listener, 0);
    std::vector<std::string> argv = {cli,
                                     "--x509cafile",
                                     data_file("root.pem"),
                                     "--keymatexport",
                                     kExportLabel,
                                     "--keymatexportsize",
                                     std::to_string(kExportSize),
                                     "--port",
                                     std::to_string(port),
                                     "127.0.0.1"};
    if (setup.require_client_cert) {
      argv.insert(argv.end() - 1, {"--x509certfile", data_file("client.pem"), "--x509keyfile",
                                   data_file("client.key")});
    }
    Peer peer(argv, {"GNUTLS_SYSTEM_PRIORITY_FILE=" + priority});
    ASSERT_TRUE(peer.started());
    const std::string got = serve(ctx, listener, peer, deadline);
    EXPECT_EQ(got, kClientLine) << peer.output();
    EXPECT_NE(peer.output().find(kServerLine), std::string::npos) << peer.output();
    EXPECT_EQ(last_version_, setup.max_version);
    // Both ends export the same keying material (TLS 1.2: RFC 5705; TLS 1.3: RFC 8446 7.5).
    ASSERT_EQ(exported_.size(), kExportSize);
    std::string theirs = exported_by_peer(peer.output());
    for (char& c : theirs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(theirs, lower_hex(exported_)) << peer.output();
    peer.wait_exit(deadline);
    close(listener);
    SSL_CTX_free(ctx);
  }
}

const PeerSetup kBotanSetups[] = {
    {"ECDHE-RSA", "server_rsa.pem", "server_rsa.key", TLS1_2_VERSION, "ECDHE-RSA-AES256-GCM-SHA384",
     false},
    {"ECDHE-ECDSA", "server_ec.pem", "server_ec.key", TLS1_2_VERSION,
     "ECDHE-ECDSA-AES128-GCM-SHA256", false},
};

TEST_F(ServerPeersTest, BotanTlsClient) {
  const std::string botan = tsrl::test::find_tool("botan");
  ASSERT_FALSE(botan.empty());
  for (const PeerSetup& setup : kBotanSetups) {
    SCOPED_TRACE(setup.name);
    const auto deadline = Clock::now() + kDeadline;
    SSL_CTX* ctx = make_ctx(setup);
    uint16_t port = 0;
    const int listener = listen_loopback(&port);
    ASSERT_GE(listener, 0);
    Peer peer({botan, "tls_client", "127.0.0.1", "--port=" + std::to_string(port),
               "--trusted-cas=" + data_file("root.pem")},
              {});
    ASSERT_TRUE(peer.started());
    const std::string got = serve(ctx, listener, peer, deadline, false);
    EXPECT_EQ(got, kClientLine) << peer.output();
    peer.wait_exit(deadline);
    close(listener);
    SSL_CTX_free(ctx);
  }
}

}  // namespace
