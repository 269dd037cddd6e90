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
#include <memory>
#include <string>
#include <vector>

#include "internal/o_str.h"
#include "internal/scope_exit.h"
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
constexpr const char* kAgainLine = "the server again\n";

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
  void SetUp() override {
    OpenerTest::SetUp();
    // A client that exits while we still write to its socket or its input must not end the test.
    signal(SIGPIPE, SIG_IGN);
  }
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
    const int fd = accept_client(listener, peer, deadline);
    if (fd < 0) return {};
    ServedConnection conn(ctx, fd);
    return serve_on(conn, peer, deadline, echo_first);
  }
  // The connection of the peer, or -1 (failure recorded) when none came before the deadline.
  int accept_client(int listener, Peer& peer, const Clock::time_point deadline) {
    int fd = -1;
    while (fd < 0 && Clock::now() < deadline) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 && peer.wait_exit(Clock::now()) != -1) break;
    }
    if (fd < 0) ADD_FAILURE() << "no connection: " << peer.output();
    return fd;
  }
  // Runs the handshake until done, failed or past the deadline; false (recorded) on failure.
  bool handshake_on(ServedConnection& conn, Peer& peer, const Clock::time_point deadline) {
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
      return false;
    }
    return true;
  }
  // Handshake, a line each way, then close. The client's line as read.
  std::string serve_on(ServedConnection& conn, Peer& peer, const Clock::time_point deadline,
                       bool echo_first = true, const std::string& before_reply = {}) {
    if (!handshake_on(conn, peer, deadline)) return {};
    SSL* ssl = conn.ssl();
    last_version_ = SSL_version(ssl);
    last_resumed_ = SSL_session_reused(ssl) == 1;
    const unsigned char* alpn = nullptr;
    unsigned alpn_len = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
    last_alpn_.assign(reinterpret_cast<const char*>(alpn), alpn == nullptr ? 0 : alpn_len);
    if (renegotiate_first_) {
      // A HelloRequest; then reading runs the client's new handshake, before any application
      // data goes out.
      EXPECT_EQ(SSL_renegotiate(ssl), 1);
      if (!handshake_on(conn, peer, deadline)) return {};
      while (SSL_renegotiate_pending(ssl) == 1 && Clock::now() < deadline && !conn.eof()) {
        char c;
        const int n = SSL_peek(ssl, &c, 1);
        if (n <= 0 && SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) break;
        conn.pump();
      }
      EXPECT_EQ(SSL_renegotiate_pending(ssl), 0) << peer.output();
    }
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
        peer.send(before_reply + kClientLine);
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
    if (reply_again_ && !got.empty()) {
      // A second line, written under whatever keys the client's line left in place.
      EXPECT_EQ(SSL_write(ssl, kAgainLine, static_cast<int>(std::strlen(kAgainLine))),
                static_cast<int>(std::strlen(kAgainLine)));
      while (peer.output().find(kAgainLine) == std::string::npos && Clock::now() < deadline &&
             !conn.eof())
        conn.pump();
    }
    peer.close_stdin();
    (void)SSL_shutdown(ssl);
    conn.pump();
    return got;
  }
  // Whether serve_on answers the client's line with a second line.
  bool reply_again_ = false;
  // Whether serve_on asks for a renegotiation once the first handshake is done.
  bool renegotiate_first_ = false;
  // The protocol version of the last connection served, and its keying material exported
  // under kExportLabel (RFC 5705, no context).
  int last_version_ = 0;
  bool last_resumed_ = false;
  std::string last_alpn_;
  std::vector<unsigned char> exported_;

  // A connection the client ends after its handshake (the first of a resumption): handshake,
  // then read until the client closes.
  void serve_until_closed(SSL_CTX* ctx, int listener, Peer& peer,
                          const Clock::time_point deadline) {
    const int fd = accept_client(listener, peer, deadline);
    if (fd < 0) return;
    ServedConnection conn(ctx, fd);
    if (!handshake_on(conn, peer, deadline)) return;
    char buf[256];
    while (Clock::now() < deadline) {
      const int n = SSL_read(conn.ssl(), buf, sizeof(buf));
      if (n > 0) continue;
      if (SSL_get_error(conn.ssl(), n) != SSL_ERROR_WANT_READ || conn.eof()) break;
      conn.pump();
    }
    (void)SSL_shutdown(conn.ssl());
    conn.pump();
  }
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

// gnutls-cli against our server with the handshake's optional parts: each case sets the server
// context up, adds its options to the client and checks what both ends saw.
struct FeatureRun {
  std::string output;  // the client's
  int hello_calls = 0;
  int key_updates_read = 0;
  int key_updates_written = 0;
};

int count_hellos(SSL*, int*, void* arg) {
  ++static_cast<FeatureRun*>(arg)->hello_calls;
  return 1;
}

void count_key_updates(int write_p, int, int content_type, const void* buf, size_t len, SSL*,
                       void* arg) {
  constexpr int kHandshake = 22;
  constexpr unsigned char kKeyUpdate = 24;
  if (content_type != kHandshake || len == 0 ||
      *static_cast<const unsigned char*>(buf) != kKeyUpdate)
    return;
  auto* run = static_cast<FeatureRun*>(arg);
  ++(write_p ? run->key_updates_written : run->key_updates_read);
}

// Picks h2 when the client offers it.
int select_h2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
              unsigned inlen, void*) {
  for (unsigned i = 0; i < inlen; i += 1u + in[i]) {
    if (in[i] == 2 && i + 3 <= inlen && in[i + 1] == 'h' && in[i + 2] == '2') {
      *out = in + i + 1;
      *outlen = 2;
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// The DER of an OCSPResponse with status "tryLater" (RFC 6960 section 4.2.1).
const unsigned char kStapledResponse[] = {0x30, 0x03, 0x0a, 0x01, 0x03};

int staple(SSL* s, void*) {
  // The connection takes the copy and frees it.
  auto* copy = static_cast<unsigned char*>(TSRL_memdup(kStapledResponse, sizeof(kStapledResponse)));
  if (copy == nullptr) return SSL_TLSEXT_ERR_ALERT_FATAL;
  return SSL_ctrl(s, SSL_CTRL_SET_OCSP_RESPONSE, sizeof(kStapledResponse), copy) == 1
             ? SSL_TLSEXT_ERR_OK
             : SSL_TLSEXT_ERR_ALERT_FATAL;
}

// Counts the ClientHellos the server reads: two on a renegotiated connection.
void count_client_hellos(int write_p, int, int content_type, const void* buf, size_t len, SSL*,
                         void* arg) {
  constexpr int kHandshake = 22;
  constexpr unsigned char kClientHello = 1;
  if (!write_p && content_type == kHandshake && len != 0 &&
      *static_cast<const unsigned char*>(buf) == kClientHello)
    ++static_cast<FeatureRun*>(arg)->hello_calls;
}

class ServerFeaturesTest : public ServerPeersTest {
 protected:
  void SetUp() override {
    ServerPeersTest::SetUp();
    cli_ = tsrl::test::find_tool("gnutls-cli");
    ASSERT_FALSE(cli_.empty());
    priority_ = dir_.write("server_features_priority", "");
  }
  SSL_CTX* ctx(int max_version) {
    return make_ctx({"", "server_ec.pem", "server_ec.key", max_version, nullptr, false});
  }
  std::vector<std::string> args(uint16_t port, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {cli_, "--x509cafile", data_file("root.pem"), "--port",
                                     std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("127.0.0.1");
    return argv;
  }
  // One connection with a line each way; the client's line is checked.
  void run_once(SSL_CTX* ctx, const std::vector<std::string>& extra, FeatureRun* run,
                const std::string& before_reply = {}) {
    const auto deadline = Clock::now() + kDeadline;
    uint16_t port = 0;
    const int listener = listen_loopback(&port);
    ASSERT_GE(listener, 0);
    Peer peer(args(port, extra), {"GNUTLS_SYSTEM_PRIORITY_FILE=" + priority_});
    ASSERT_TRUE(peer.started());
    const int fd = accept_client(listener, peer, deadline);
    if (fd >= 0) {
      ServedConnection conn(ctx, fd);
      EXPECT_EQ(serve_on(conn, peer, deadline, true, before_reply), kClientLine) << peer.output();
    }
    peer.wait_exit(deadline);
    run->output = peer.output();
    close(listener);
  }
  std::string cli_;
  tsrl::test::TempDir dir_;
  std::string priority_;
};

TEST_F(ServerFeaturesTest, AlpnChoice) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    SSL_CTX* c = ctx(version);
    SSL_CTX_set_alpn_select_cb(c, select_h2, nullptr);
    FeatureRun run;
    run_once(c, {"--alpn=http/1.1", "--alpn=h2"}, &run);
    EXPECT_EQ(last_version_, version);
    EXPECT_EQ(last_alpn_, "h2");
    EXPECT_NE(run.output.find("Application protocol: h2"), std::string::npos) << run.output;
    SSL_CTX_free(c);
  }
}

TEST_F(ServerFeaturesTest, StapledStatus) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    SSL_CTX* c = ctx(version);
    SSL_CTX_callback_ctrl(c, SSL_CTRL_SET_STATUS_CALLBACK, reinterpret_cast<void (*)()>(staple));
    const std::string saved = dir_.path() + "/stapled.der";
    FeatureRun run;
    run_once(c, {"--save-ocsp=" + saved}, &run);
    EXPECT_EQ(
        tsrl::test::read_file(saved),
        std::string(reinterpret_cast<const char*>(kStapledResponse), sizeof(kStapledResponse)))
        << run.output;
    SSL_CTX_free(c);
  }
}

TEST_F(ServerFeaturesTest, HelloRetryWhenTheKeyShareIsNotTaken) {
  SSL_CTX* c = ctx(TLS1_3_VERSION);
  // The client's shares are for its first groups; the server takes only P-384.
  ASSERT_EQ(SSL_CTX_ctrl(c, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>("P-384")), 1);
  FeatureRun run;
  SSL_CTX_set_client_hello_cb(c, count_hellos, &run);
  run_once(c, {"--priority=NORMAL:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1"},
           &run);
  EXPECT_EQ(run.hello_calls, 2) << run.output;
  EXPECT_EQ(last_version_, TLS1_3_VERSION);
  SSL_CTX_free(c);
}

// TLS 1.2 renegotiation both ways: gnutls-cli asks for one ("^renegotiate^") of a server that
// allows it, and our server asks for one with a HelloRequest before its first line; either way
// a second handshake runs and the lines still cross.
TEST_F(ServerFeaturesTest, RenegotiationEitherSideStarts) {
  for (const bool server_starts : {false, true}) {
    SCOPED_TRACE(server_starts ? "server starts" : "client starts");
    SSL_CTX* c = ctx(TLS1_2_VERSION);
    if (!server_starts) {
      // A server takes a renegotiation the client starts only when told to.
      SSL_CONF_CTX* conf = SSL_CONF_CTX_new();
      ASSERT_NE(conf, nullptr);
      SSL_CONF_CTX_set_flags(conf, SSL_CONF_FLAG_CMDLINE | SSL_CONF_FLAG_SERVER);
      SSL_CONF_CTX_set_ssl_ctx(conf, c);
      EXPECT_EQ(SSL_CONF_cmd(conf, "-client_renegotiation", nullptr), 1);
      EXPECT_EQ(SSL_CONF_CTX_finish(conf), 1);
      SSL_CONF_CTX_free(conf);
    }
    FeatureRun run;
    SSL_CTX_set_msg_callback(c, count_client_hellos);
    SSL_CTX_ctrl(c, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &run);
    renegotiate_first_ = server_starts;
    run_once(c, {"--inline-commands"}, &run, server_starts ? "" : "^renegotiate^\n");
    renegotiate_first_ = false;
    EXPECT_EQ(run.hello_calls, 2) << run.output;
    EXPECT_EQ(last_version_, TLS1_2_VERSION);
    EXPECT_NE(run.output.find(kServerLine), std::string::npos) << run.output;
    SSL_CTX_free(c);
  }
}

TEST_F(ServerFeaturesTest, KeyUpdateAnswered) {
  SSL_CTX* c = ctx(TLS1_3_VERSION);
  FeatureRun run;
  SSL_CTX_set_msg_callback(c, count_key_updates);
  SSL_CTX_ctrl(c, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &run);
  // "rekey" updates the client's keys and asks the server to update its own.
  reply_again_ = true;
  run_once(c, {"--inline-commands"}, &run, "^rekey^\n");
  EXPECT_EQ(run.key_updates_read, 1) << run.output;
  EXPECT_EQ(run.key_updates_written, 1) << run.output;
  SSL_CTX_free(c);
}

// gnutls-cli --resume: a first connection that ends after its handshake, then a second that
// resumes it and carries the lines.
TEST_F(ServerFeaturesTest, Resumption) {
  struct Case {
    const char* name;
    int version;
    bool tickets;
  };
  const Case cases[] = {
      {"TLS 1.3 ticket", TLS1_3_VERSION, true},
      {"TLS 1.2 ticket", TLS1_2_VERSION, true},
      {"TLS 1.2 session id", TLS1_2_VERSION, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSL_CTX* sc = ctx(c.version);
    if (!c.tickets) SSL_CTX_set_options(sc, SSL_OP_NO_TICKET);
    const auto deadline = Clock::now() + kDeadline;
    uint16_t port = 0;
    const int listener = listen_loopback(&port);
    ASSERT_GE(listener, 0);
    std::vector<std::string> extra = {"--resume"};
    if (c.version == TLS1_3_VERSION) extra.push_back("--waitresumption");
    Peer peer(args(port, extra), {"GNUTLS_SYSTEM_PRIORITY_FILE=" + priority_});
    ASSERT_TRUE(peer.started());
    serve_until_closed(sc, listener, peer, deadline);
    const int fd = accept_client(listener, peer, deadline);
    if (fd >= 0) {
      ServedConnection conn(sc, fd);
      EXPECT_EQ(serve_on(conn, peer, deadline), kClientLine) << peer.output();
    }
    peer.wait_exit(deadline);
    EXPECT_TRUE(last_resumed_) << peer.output();
    EXPECT_EQ(last_version_, c.version);
    EXPECT_NE(peer.output().find("This is a resumed session"), std::string::npos) << peer.output();
    close(listener);
    SSL_CTX_free(sc);
  }
}

// What SSL_get_early_data_status answers for early data the server took.
constexpr int kEarlyDataAccepted = 2;

// gnutls-cli --earlydata on a resumption: the server reads the early data before the handshake
// ends, with replay protection on (the ticket's session leaves the cache when used).
TEST_F(ServerFeaturesTest, EarlyDataOnResumption) {
  const std::string early = "early words\n";
  const std::string early_file = dir_.write("early.txt", early);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> owned(ctx(TLS1_3_VERSION), SSL_CTX_free);
  SSL_CTX* sc = owned.get();
  ASSERT_EQ(SSL_CTX_set_max_early_data(sc, 1024), 1);
  const auto deadline = Clock::now() + kDeadline;
  uint16_t port = 0;
  const int listener = listen_loopback(&port);
  ASSERT_GE(listener, 0);
  Peer peer(args(port, {"--resume", "--waitresumption", "--earlydata=" + early_file}),
            {"GNUTLS_SYSTEM_PRIORITY_FILE=" + priority_});
  ASSERT_TRUE(peer.started());
  serve_until_closed(sc, listener, peer, deadline);
  const int fd = accept_client(listener, peer, deadline);
  ASSERT_GE(fd, 0);
  ServedConnection conn(sc, fd);
  std::string got;
  for (;;) {
    ASSERT_LT(Clock::now(), deadline) << peer.output();
    char buf[256];
    size_t n = 0;
    const int r = SSL_read_early_data(conn.ssl(), buf, sizeof(buf), &n);
    if (r == SSL_READ_EARLY_DATA_FINISH) break;
    if (r == SSL_READ_EARLY_DATA_SUCCESS) {
      got.append(buf, n);
      continue;
    }
    ASSERT_EQ(SSL_get_error(conn.ssl(), r), SSL_ERROR_WANT_READ) << peer.output();
    ASSERT_FALSE(conn.eof()) << peer.output();
    conn.pump();
  }
  EXPECT_EQ(got, early);
  EXPECT_EQ(SSL_get_early_data_status(conn.ssl()), kEarlyDataAccepted);
  EXPECT_EQ(serve_on(conn, peer, deadline), kClientLine) << peer.output();
  EXPECT_TRUE(last_resumed_);
  peer.wait_exit(deadline);
  close(listener);
}

// The stateless cookie: the server answers the first ClientHello with a HelloRetryRequest that
// carries a cookie and keeps nothing; gnutls-cli returns the cookie, which the server checks.
struct CookieSeen {
  int made = 0;
  int checked = 0;
};
CookieSeen g_cookies;
constexpr unsigned char kAppCookie[] = {'s', 'e', 'r', 'v', 'e', 'r', '-', 'c', 'o', 'o', 'k'};

int make_cookie(SSL*, unsigned char* cookie, size_t* len) {
  ++g_cookies.made;
  std::memcpy(cookie, kAppCookie, sizeof(kAppCookie));
  *len = sizeof(kAppCookie);
  return 1;
}
int check_cookie(SSL*, const unsigned char* cookie, size_t len) {
  ++g_cookies.checked;
  return len == sizeof(kAppCookie) && std::memcmp(cookie, kAppCookie, len) == 0;
}

TEST_F(ServerFeaturesTest, StatelessCookie) {
  // A resumption: gnutls-cli's second connection offers the first one's ticket, its binder
  // over the first ClientHello's hash and the retry the server rebuilds from the cookie.
  struct Case {
    const char* name;
    bool resume;
    bool single_use;  // replay protection on: the ticket resumes one handshake
  };
  const Case cases[] = {
      {"a full handshake", false, false},
      {"a resumption", true, false},
      {"a resumption with a single-use ticket", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> owned(ctx(TLS1_3_VERSION), SSL_CTX_free);
    SSL_CTX_set_stateless_cookie_generate_cb(owned.get(), make_cookie);
    SSL_CTX_set_stateless_cookie_verify_cb(owned.get(), check_cookie);
    // gnutls-cli expects a HelloRetryRequest to name a group: it shares P-256 and X25519 first.
    ASSERT_EQ(SSL_CTX_ctrl(owned.get(), SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>("P-384")),
              1);
    if (c.single_use) {
      ASSERT_EQ(SSL_CTX_set_max_early_data(owned.get(), 1024), 1);
    }
    g_cookies = {};
    last_resumed_ = false;
    const auto deadline = Clock::now() + kDeadline;
    uint16_t port = 0;
    const int listener = listen_loopback(&port);
    ASSERT_GE(listener, 0);
    auto close_listener = tsrl::scope_exit([&] { close(listener); });
    std::vector<std::string> extra;
    if (c.resume) extra = {"--resume", "--waitresumption"};
    Peer peer(args(port, extra), {"GNUTLS_SYSTEM_PRIORITY_FILE=" + priority_});
    ASSERT_TRUE(peer.started());
    if (c.resume) serve_until_closed(owned.get(), listener, peer, deadline);
    const int fd = accept_client(listener, peer, deadline);
    ASSERT_GE(fd, 0);
    ServedConnection conn(owned.get(), fd);
    // 0: a HelloRetryRequest went out; 1: the cookie came back good.
    const auto stateless = [&] {
      int r = -1;
      while ((r = SSL_stateless(conn.ssl())) < 0 && Clock::now() < deadline && !conn.eof() &&
             SSL_get_error(conn.ssl(), r) == SSL_ERROR_WANT_READ)
        conn.pump();
      return r;
    };
    EXPECT_EQ(stateless(), 0) << peer.output();
    EXPECT_EQ(g_cookies.made, 1);
    EXPECT_EQ(g_cookies.checked, 0);
    EXPECT_EQ(stateless(), 1) << peer.output();
    EXPECT_EQ(g_cookies.checked, 1);
    EXPECT_EQ(serve_on(conn, peer, deadline), kClientLine) << peer.output();
    EXPECT_EQ(last_version_, TLS1_3_VERSION);
    EXPECT_EQ(last_resumed_, c.resume) << peer.output();
    EXPECT_EQ(peer.output().find("This is a resumed session") != std::string::npos, c.resume)
        << peer.output();
    peer.wait_exit(deadline);
  }
}

}  // namespace
