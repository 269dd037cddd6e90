// DTLS 1.2 against GnuTLS and botan over UDP on 127.0.0.1: our client with gnutls-serv (which
// demands a cookie, so our client answers its HelloVerifyRequest; the session is resumed) and
// with botan's tls_server; our server, behind DTLSv1_listen, with gnutls-cli and botan's
// tls_client, gnutls-cli also renegotiating; AES-GCM and ChaCha20-Poly1305. GnuTLS runs with an
// empty priority file of its own; every peer runs on a port the system gave, and every wait is
// bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/timer.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string data_file(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_dtls/data/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A GnuTLS program with a directory of its own: an empty priority file, its log, and for the
// client a pipe as its standard input.
class Peer {
 public:
  Peer() {
    char tmpl[] = "/tmp/tsrl_dtls_interop_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    std::ofstream(dir_ + "/priority.conf").flush();
  }
  ~Peer() {
    stop();
    std::remove((dir_ + "/priority.conf").c_str());
    std::remove((dir_ + "/peer.log").c_str());
    rmdir(dir_.c_str());
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool start(std::vector<std::string> argv, bool with_stdin) {
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env = {"GNUTLS_SYSTEM_PRIORITY_FILE=" + dir_ + "/priority.conf"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "GNUTLS_", 7) != 0) env.emplace_back(*e);
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (with_stdin && pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = dir_ + "/peer.log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (with_stdin) {
      posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
      posix_spawn_file_actions_addclose(&fa, fds[1]);
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    const int rc = posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    if (with_stdin) {
      close(fds[0]);
      stdin_ = fds[1];
    }
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  // Waits (bounded) until the log holds the text; false when the peer exited first.
  bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      int status = 0;
      if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return log().find(text) != std::string::npos;
      }
      poll(nullptr, 0, 20);
    }
    return false;
  }
  void write_stdin(const std::string& s) {
    if (stdin_ >= 0) (void)!write(stdin_, s.data(), s.size());
  }
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  void stop() {
    close_stdin();
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string log() const { return read_file(dir_ + "/peer.log"); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

const char* const kSuites[][2] = {
    {"ECDHE-ECDSA-AES128-GCM-SHA256", "+AES-128-GCM"},
    {"ECDHE-ECDSA-CHACHA20-POLY1305", "+CHACHA20-POLY1305"},
};

std::string priority(const char* cipher) {
  return std::string("NORMAL:-VERS-ALL:+VERS-DTLS1.2:-CIPHER-ALL:") + cipher;
}

class DtlsPeers : public tsrl::test::SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    if (HasFatalFailure()) return;
    ctx_ = SSL_CTX_new(DTLS_method());
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    SocketTest::TearDown();
  }
  // A UDP socket on 127.0.0.1 and a port the system gave.
  int udp_socket(uint16_t* port) {
    const int s = BIO_socket(2, 2, 17, 0);
    BIO_ADDR* a = loopback(0);
    EXPECT_EQ(BIO_listen(s, a, 0), 1);
    BIO_ADDR_free(a);
    *port = local_port(s);
    EXPECT_EQ(BIO_socket_nbio(s, 1), 1);
    return s;
  }
  // Runs `step` until it succeeds; a blocked step waits for the socket or the DTLS timer.
  template <typename Step>
  int drive(int fd, Step step, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const int r = step();
      if (r > 0) return r;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ && r != 0) return r;
      if (Clock::now() > deadline) return -1;
      // Wait at most until the next second; a fired timer resends the flight.
      (void)BIO_socket_wait(fd, 1, static_cast<time_t>(tsrl_time_now() / 1000000000u) + 1);
      if (DTLSv1_handle_timeout(ssl_) < 0) return -1;
    }
  }
  std::string errors() {
    std::string out;
    ERR_print_errors_cb(
        [](const char* str, size_t len, void* u) {
          static_cast<std::string*>(u)->append(str, len);
          return 1;
        },
        &out);
    return out;
  }
  // One connection of our client to the echoing server on the port: handshake (resuming
  // *sess when there is one), a line there and back, close_notify; *sess becomes its session.
  void client_round(uint16_t port, const char* suite, SSL_SESSION** sess, const Peer& serv) {
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx_, data_file("root.pem").c_str(), nullptr), 1);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx_, suite), 1);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    ASSERT_EQ(SSL_set1_host(ssl_, "server.test"), 1);
    if (*sess != nullptr) {
      ASSERT_EQ(SSL_set_session(ssl_, *sess), 1);
    }
    uint16_t mine = 0;
    const int fd = udp_socket(&mine);
    BIO* b = BIO_new_dgram(fd, BIO_CLOSE);
    ASSERT_NE(b, nullptr);
    BIO_ADDR* to = loopback(port);
    ASSERT_EQ(BIO_ctrl_dgram_connect(b, to), 1);
    BIO_ADDR_free(to);
    SSL_set_bio(ssl_, b, b);
    SSL_set_connect_state(ssl_);
    ASSERT_EQ(drive(fd, [&] { return SSL_do_handshake(ssl_); }), 1) << errors() << serv.log();
    EXPECT_EQ(SSL_version(ssl_), DTLS1_2_VERSION);
    EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_)), suite);
    EXPECT_EQ(SSL_get_verify_result(ssl_), X509_V_OK);
    reused_ = SSL_session_reused(ssl_);
    const std::string msg = "datagram from our client\n";
    ASSERT_EQ(SSL_write(ssl_, msg.data(), static_cast<int>(msg.size())),
              static_cast<int>(msg.size()));
    char buf[256];
    const int n = drive(fd, [&] { return SSL_read(ssl_, buf, sizeof(buf)); });
    ASSERT_GT(n, 0) << errors();
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), msg);
    (void)SSL_shutdown(ssl_);
    SSL_SESSION_free(*sess);
    *sess = SSL_get1_session(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  // Our server on a fresh UDP socket: the peer started by `start_peer` (given the port) is
  // served through DTLSv1_listen and the handshake; a line comes from the peer's input and one
  // goes back, which must show in its log, with the text `ready` it prints on its handshake.
  template <typename Start>
  void server_round(const char* suite, const char* ready, Start start_peer) {
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, data_file("chain.pem").c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, data_file("server.key").c_str(), SSL_FILETYPE_PEM),
              1);
    SSL_CTX_set_cookie_generate_cb(ctx_, gen_cookie);
    SSL_CTX_set_cookie_verify_cb(ctx_, verify_cookie);
    uint16_t port = 0;
    const int fd = udp_socket(&port);
    BIO* b = BIO_new_dgram(fd, BIO_CLOSE);
    ASSERT_NE(b, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    SSL_set_bio(ssl_, b, b);
    Peer cli;
    ASSERT_TRUE(start_peer(cli, port));
    // The peer sends its input once its handshake is done.
    cli.write_stdin("from the peer\n");
    BIO_ADDR* peer = BIO_ADDR_new();
    ASSERT_NE(peer, nullptr);
    const int listened = drive(fd, [&] { return DTLSv1_listen(ssl_, peer); });
    // Answer the peer the ClientHello came from.
    const long connected = listened == 1 ? BIO_ctrl_dgram_connect(b, peer) : 0;
    BIO_ADDR_free(peer);
    ASSERT_EQ(listened, 1) << errors() << cli.log();
    ASSERT_EQ(connected, 1);
    ASSERT_EQ(drive(fd, [&] { return SSL_accept(ssl_); }), 1) << errors() << cli.log();
    EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_)), suite);
    char buf[256];
    const int n = drive(fd, [&] { return SSL_read(ssl_, buf, sizeof(buf)); });
    ASSERT_GT(n, 0) << errors();
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "from the peer\n");
    const std::string reply = "from our server\n";
    ASSERT_EQ(SSL_write(ssl_, reply.data(), static_cast<int>(reply.size())),
              static_cast<int>(reply.size()));
    (void)SSL_shutdown(ssl_);
    // At the end of its input the peer closes; its log then holds everything it printed.
    cli.close_stdin();
    EXPECT_TRUE(cli.wait_for("from our server")) << cli.log();
    EXPECT_NE(cli.log().find(ready), std::string::npos) << cli.log();
    cli.stop();
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  static int gen_cookie(SSL*, unsigned char* cookie, unsigned* len) {
    std::memcpy(cookie, "interop-cookie", 14);
    *len = 14;
    return 1;
  }
  static int verify_cookie(SSL*, const unsigned char* cookie, unsigned len) {
    return len == 14 && std::memcmp(cookie, "interop-cookie", 14) == 0;
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int reused_ = -1;
};

TEST_F(DtlsPeers, OurClientAnswersTheCookieOfGnutlsServAndResumes) {
  for (const auto& suite : kSuites) {
    SCOPED_TRACE(suite[0]);
    // gnutls-serv on a port the system gave us a moment ago. Where another program took the
    // port's IPv4 side first, gnutls-serv keeps running on IPv6 alone and our datagrams would reach
    // that program: only its IPv4 socket counts, else another port is tried.
    Peer serv;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
      uint16_t given = 0;
      BIO_closesocket(udp_socket(&given));
      ASSERT_TRUE(
          serv.start({"/usr/bin/gnutls-serv", "--udp", "--echo", "-p", std::to_string(given),
                      "--x509certfile", data_file("chain.pem"), "--x509keyfile",
                      data_file("server.key"), "--priority", priority(suite[1])},
                     false));
      if (serv.wait_for("IPv4 0.0.0.0 port " + std::to_string(given) + "...done"))
        port = given;
      else
        serv.stop();
    }
    ASSERT_NE(port, 0) << serv.log();
    SSL_SESSION* sess = nullptr;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      client_round(port, suite[0], &sess, serv);
      if (HasFatalFailure()) break;
      EXPECT_EQ(reused_, round == 1 ? 1 : 0);
    }
    SSL_SESSION_free(sess);
  }
}

TEST_F(DtlsPeers, OurClientTalksToBotanTlsServer) {
  for (const auto& suite : kSuites) {
    SCOPED_TRACE(suite[0]);
    uint16_t port = 0;
    BIO_closesocket(udp_socket(&port));
    Peer serv;
    ASSERT_TRUE(serv.start({"/usr/bin/botan", "tls_server", data_file("chain.pem"),
                            data_file("server.p8"), "--port=" + std::to_string(port), "--type=udp"},
                           false));
    ASSERT_TRUE(serv.wait_for("udp port " + std::to_string(port))) << serv.log();
    SSL_SESSION* sess = nullptr;
    client_round(port, suite[0], &sess, serv);
    SSL_SESSION_free(sess);
  }
}

TEST_F(DtlsPeers, GnutlsCliReachesOurServerThroughListen) {
  for (const auto& suite : kSuites) {
    SCOPED_TRACE(suite[0]);
    server_round(suite[0], "Handshake was completed", [&](Peer& cli, uint16_t port) {
      return cli.start({"/usr/bin/gnutls-cli", "--udp", "-p", std::to_string(port), "--x509cafile",
                        data_file("root.pem"), "--priority", priority(suite[1]), "127.0.0.1"},
                       true);
    });
    if (HasFatalFailure()) return;
  }
}

// gnutls-cli --rehandshake renegotiates at once, from its side, on our server that allows it,
// with and without cookie exchange inside the handshake (its renegotiating hello carries no
// cookie); the data then goes both ways.
TEST_F(DtlsPeers, GnutlsCliRenegotiatesWithOurServer) {
  constexpr uint64_t kClientRenegotiation = 0x100;  // the option "client_renegotiation"
  for (const bool cookies : {false, true}) {
    SCOPED_TRACE(cookies ? "cookie exchange" : "no cookie exchange");
    SSL_CTX_clear_options(ctx_, SSL_OP_COOKIE_EXCHANGE);
    SSL_CTX_set_options(ctx_, kClientRenegotiation | (cookies ? SSL_OP_COOKIE_EXCHANGE : 0));
    server_round(kSuites[0][0], "ReHandshake was completed", [&](Peer& cli, uint16_t port) {
      return cli.start({"/usr/bin/gnutls-cli", "--udp", "--rehandshake", "-p", std::to_string(port),
                        "--x509cafile", data_file("root.pem"), "--priority",
                        priority(kSuites[0][1]), "127.0.0.1"},
                       true);
    });
    if (HasFatalFailure()) return;
  }
}

TEST_F(DtlsPeers, BotanTlsClientReachesOurServerThroughListen) {
  for (const auto& suite : kSuites) {
    SCOPED_TRACE(suite[0]);
    // botan's client takes what our server prefers of its offer: the server's list decides.
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx_, suite[0]), 1);
    server_round(suite[0], "Handshake complete", [&](Peer& cli, uint16_t port) {
      return cli.start(
          {"/usr/bin/botan", "tls_client", "127.0.0.1", "--port=" + std::to_string(port),
           "--type=udp", "--trusted-cas=" + data_file("root.pem"), "--skip-system-cert-store"},
          true);
    });
    if (HasFatalFailure()) return;
  }
}

}  // namespace
