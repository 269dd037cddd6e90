// The HTTP client through a real proxy: tinyproxy, started with a generated configuration on a
// free loopback port and basic authentication, in front of a scripted server. The CONNECT
// tunnel (set up by the update callback, where a TLS layer would sit), the 407 answer to wrong
// credentials, and a GET through the proxy in absolute form.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/http_server.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/http.h"

extern char** environ;

namespace {

using tsrl::test::HttpServer;
using tsrl::test::reply;
using tsrl::test::SocketTest;

constexpr const char* kUser = "user";
constexpr const char* kPass = "pass";

class TinyproxyTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    // A free port: bind, read it, let it go.
    int probe = listener(&port_);
    ASSERT_GE(probe, 0);
    BIO_closesocket(probe);
    dir_ = std::string(TESSREL_BINARY_DIR) + "/test/tinyproxy-" + std::to_string(getpid());
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string conf = dir_ + "/tinyproxy.conf";
    std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\n"
                        << "LogFile \"" << dir_ << "/tinyproxy.log\"\nLogLevel Info\n"
                        << "Allow 127.0.0.1\nBasicAuth " << kUser << " " << kPass << "\n";
    const char* argv[] = {"tinyproxy", "-d", "-c", conf.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&pid_, "tinyproxy", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    // Wait until it listens.
    for (int i = 0; i < 100; ++i) {
      BIO* probe_conn = BIO_new_connect(proxy_host_port().c_str());
      const bool up = BIO_do_connect(probe_conn) == 1;
      BIO_free_all(probe_conn);
      ERR_clear_error();
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "tinyproxy did not start";
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    SocketTest::TearDown();
  }
  std::string proxy_host_port() const { return "127.0.0.1:" + std::to_string(port_); }

  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string dir_;
};

struct Tunnel {
  const char* user;
  const char* pass;
  std::string target_port;
  int calls = 0;
};

// Where a TLS layer would start: first the tunnel through the proxy.
BIO* tunnel(BIO* bio, void* arg, int connect, int) {
  auto* t = static_cast<Tunnel*>(arg);
  t->calls++;
  if (!connect) return bio;
  return TSRL_HTTP_proxy_connect(bio, "127.0.0.1", t->target_port.c_str(), t->user, t->pass, 10,
                                 nullptr, nullptr)
             ? bio
             : nullptr;
}

TEST_F(TinyproxyTest, TransferThroughTheTunnel) {
  const std::string der("\x30\x03\x02\x01\x2a", 5);
  HttpServer target({reply("HTTP/1.0 200 OK\r\nContent-Type: application/pkixcmp\r\n\r\n" + der)});
  Tunnel t{kUser, kPass, std::to_string(target.port())};
  const std::string proxy = "http://" + proxy_host_port();
  TSRL_HTTP_REQ_CTX* rctx = nullptr;
  BIO* resp = TSRL_HTTP_transfer(&rctx, "127.0.0.1", t.target_port.c_str(), "/cmp", 1,
                                 proxy.c_str(), nullptr, nullptr, nullptr, tunnel, &t, 0, nullptr,
                                 nullptr, nullptr, "application/pkixcmp", 1, 0, 10, 0);
  ASSERT_NE(resp, nullptr) << ERR_GET_REASON(ERR_peek_error());
  char buf[16];
  EXPECT_EQ(BIO_read(resp, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), der);
  BIO_free(resp);
  EXPECT_EQ(rctx, nullptr);
  EXPECT_EQ(t.calls, 2);
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0], "GET /cmp HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(TinyproxyTest, MissingAndWrongCredentials) {
  HttpServer target({reply("HTTP/1.0 200 OK\r\n\r\n")});
  struct Case {
    const char* user;
    const char* pass;
    const char* reason;
  };
  // tinyproxy asks for credentials with 407 and refuses wrong ones with 401.
  const Case cases[] = {{nullptr, nullptr, "407 Proxy Authentication Required"},
                        {kUser, "wrong", "401 Unauthorized"},
                        {kUser, nullptr, "401 Unauthorized"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    BIO* conn = BIO_new_connect(proxy_host_port().c_str());
    ASSERT_EQ(BIO_do_connect(conn), 1);
    BIO* err = BIO_new(BIO_s_mem());
    const std::string port = std::to_string(target.port());
    EXPECT_EQ(
        TSRL_HTTP_proxy_connect(conn, "127.0.0.1", port.c_str(), c.user, c.pass, 10, err, "t"), 0);
    const char* data = nullptr;
    int flags = 0;
    const unsigned long e = ERR_peek_last_error_data(&data, &flags);
    EXPECT_EQ(ERR_GET_REASON(e), HTTP_R_CONNECT_FAILURE);
    EXPECT_EQ(std::string(data), std::string("reason=") + c.reason);
    char* said = nullptr;
    const long n = BIO_ctrl(err, BIO_CTRL_INFO, 0, &said);
    EXPECT_EQ(std::string(said, static_cast<size_t>(n)),
              std::string("t: HTTP CONNECT failed, reason=") + c.reason + "\n");
    ERR_clear_error();
    BIO_free(err);
    BIO_free_all(conn);
  }
  EXPECT_TRUE(target.requests().empty());
}

TEST_F(TinyproxyTest, GetThroughThePlainProxy) {
  HttpServer target({reply("HTTP/1.0 200 OK\r\n\r\nthrough")});
  // The caller carries the proxy's credentials in its own header.
  CONF_VALUE auth{nullptr, const_cast<char*>("Proxy-Authorization"),
                  const_cast<char*>("Basic dXNlcjpwYXNz")};  // "user:pass", encoded by hand
  TESSREL_STACK* hdrs = TESSREL_sk_new_null();
  TESSREL_sk_push(hdrs, &auth);
  const std::string url = "http://" + target.host_port() + "/doc";
  const std::string proxy = "http://" + proxy_host_port();
  BIO* resp = TSRL_HTTP_get(url.c_str(), proxy.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                            0, hdrs, nullptr, 0, 0, 10);
  TESSREL_sk_free(hdrs);
  ASSERT_NE(resp, nullptr) << ERR_GET_REASON(ERR_peek_error());
  // The body is streamed over a non-blocking connection: tinyproxy may forward it after the
  // header block, so it is read as it comes, to its end.
  EXPECT_EQ(tsrl::test::read_body(resp), "through");
  BIO_free(resp);
  ASSERT_EQ(target.requests().size(), 1u);
  // tinyproxy forwards the request in origin form to the server.
  EXPECT_EQ(target.requests()[0].rfind("GET /doc HTTP/1.0\r\n", 0), 0u) << target.requests()[0];
}

}  // namespace
