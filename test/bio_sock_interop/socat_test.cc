// Exchanges on 127.0.0.1 with socat as the peer: our connect BIO against socat's TCP echo,
// blocking and non-blocking with deadlines, and socat as the client of our accept BIO.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "internal/timer.h"
#include "support/seed.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

extern char** environ;

namespace {

using tsrl::test::SocketTest;

time_t now() { return static_cast<time_t>(tsrl_time_now() / 1000000000u); }

// A socat process started by the test and ended by its id.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class SocatTest : public SocketTest {
 protected:
  // A port that was free a moment ago: bound to port 0 and closed again.
  uint16_t free_port() {
    uint16_t port = 0;
    const int s = listener(&port);
    EXPECT_GE(s, 0);
    BIO_closesocket(s);
    return port;
  }
  static std::string text(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
};

// Writes all of data and reads back as many bytes, waiting up to the deadline.
std::string echo(BIO* b, const std::string& data, time_t deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    const int n = BIO_write(b, data.data() + sent, static_cast<int>(data.size() - sent));
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (!BIO_should_retry(b) || BIO_wait(b, deadline, 10) <= 0) {
      return "<write failed>";
    }
  }
  std::string back;
  char buf[4096];
  while (back.size() < data.size()) {
    const int n = BIO_read(b, buf, sizeof buf);
    if (n > 0) {
      back.append(buf, static_cast<size_t>(n));
    } else if (!BIO_should_retry(b) || BIO_wait(b, deadline, 10) <= 0) {
      return back + "<read failed>";
    }
  }
  return back;
}

TEST_F(SocatTest, ConnectBioAgainstTcpEcho) {
  const uint16_t port = free_port();
  Peer socat({"socat", "-T10",
              "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
  ASSERT_TRUE(socat.ok());

  auto rng = tsrl::test::seeded_rng();
  std::string data(100000, '\0');
  for (auto& ch : data) ch = static_cast<char>(rng() & 0xFF);

  // Non-blocking with a deadline: the retries ride over the time socat needs to listen.
  BIO* nb = BIO_new_connect(text(port).c_str());
  ASSERT_GT(BIO_do_connect_retry(nb, 10, 20), 0);
  EXPECT_EQ(echo(nb, data, now() + 10), data);
  BIO_free(nb);

  // Blocking, the same peer again.
  BIO* b = BIO_new_connect(text(port).c_str());
  ASSERT_EQ(BIO_do_connect(b), 1);
  EXPECT_EQ(echo(b, "line through the echo\n", now() + 10), "line through the echo\n");
  char line[64];
  ASSERT_EQ(BIO_puts(b, "second line\n"), 12);
  EXPECT_EQ(BIO_gets(b, line, sizeof line), 12);
  EXPECT_STREQ(line, "second line\n");
  BIO_free(b);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(SocatTest, AcceptBioServesSocatClient) {
  const uint16_t port = free_port();
  BIO* acpt = BIO_new_accept(text(port).c_str());
  ASSERT_NE(acpt, nullptr);
  BIO_set_bind_mode(acpt, BIO_SOCK_REUSEADDR);
  ASSERT_EQ(BIO_do_accept(acpt), 1);

  const std::string cmd =
      "printf 'hello from socat\\n' | socat -t5 - TCP4:127.0.0.1:" + std::to_string(port);
  FILE* client = popen(cmd.c_str(), "r");
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(BIO_do_accept(acpt), 1);
  // The socket BIO has no gets: read the line byte by byte.
  std::string line;
  char ch = 0;
  while (ch != '\n' && BIO_read(acpt, &ch, 1) == 1) line += ch;
  EXPECT_EQ(line, "hello from socat\n");
  EXPECT_EQ(BIO_puts(acpt, "hello from the accept BIO\n"), 26);
  BIO_free(BIO_pop(acpt));  // closing ends socat's copy loop
  std::string reply;
  char buf[256];
  for (size_t n; (n = fread(buf, 1, sizeof buf, client)) > 0;) reply.append(buf, n);
  EXPECT_EQ(pclose(client), 0);
  EXPECT_EQ(reply, "hello from the accept BIO\n");
  BIO_free(acpt);
}

TEST_F(SocatTest, DatagramsThroughUdpEcho) {
  const uint16_t port = free_port();
  Peer socat({"socat", "-T10", "UDP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
              "PIPE"});
  ASSERT_TRUE(socat.ok());

  BIO* conn = BIO_new_connect(text(port).c_str());
  ASSERT_EQ(BIO_set_sock_type(conn, 2), 1);
  ASSERT_EQ(BIO_do_connect(conn), 1);
  BIO* dgram = nullptr;
  ASSERT_EQ(BIO_get0_dgram_bio(conn, &dgram), 1);
  // Short receive time-outs through the caller's timer: resend until socat listens.
  const std::string msg = "datagram through socat";
  std::string back;
  for (int i = 0; i < 50 && back.empty(); ++i) {
    ASSERT_EQ(BIO_write(conn, msg.data(), static_cast<int>(msg.size())),
              static_cast<int>(msg.size()));
    const uint64_t at = tsrl_time_now() + 200000000u;
    const int32_t tv[2] = {static_cast<int32_t>(at / 1000000000u),
                           static_cast<int32_t>((at % 1000000000u) / 1000u)};
    BIO_ctrl(dgram, BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT, 0, const_cast<int32_t*>(tv));
    char buf[256];
    const int n = BIO_read(conn, buf, sizeof buf);
    if (n > 0) {
      back.assign(buf, static_cast<size_t>(n));
    } else if (!BIO_should_retry(conn)) {
      // Refused while socat starts up: give it a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      drain_errors();
    }
  }
  EXPECT_EQ(back, msg);
  // Each datagram comes back whole.
  const std::string second(1200, 'd');
  ASSERT_EQ(BIO_write(conn, second.data(), 1200), 1200);
  char buf[2000];
  ASSERT_EQ(BIO_socket_wait(BIO_get_fd(conn, nullptr), 1, now() + 5), 1);
  EXPECT_EQ(BIO_read(conn, buf, sizeof buf), 1200);
  BIO_free(conn);
  drain_errors();
}

}  // namespace
