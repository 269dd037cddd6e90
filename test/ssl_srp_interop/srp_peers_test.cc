// SRP (RFC 5054) against GnuTLS on 127.0.0.1 at ports the system chose, TLS 1.2: our client
// against gnutls-serv with a verifier file srptool made over the RFC 5054 2048-bit group, and
// our server, reading the same verifier file, against gnutls-cli --srpusername/--srppasswd. A
// wrong password and an unknown user fail on both sides as the protocol says. Salts and
// verifiers in the forms that once failed: a salt whose first octet is zero, sent by gnutls-serv
// and hashed by our client as all 16 octets, and srptool's numbers written without a leading
// zero digit, which our server's verifier-file reader takes, and srptool's salt led by a zero
// octet, which our server sends as the 16 octets it read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/srp/srp_local.h"
#include "internal/srp.h"
#include "ssl_client_interop/gnutls_peer.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/rand.h"
#include "tessrel/srp.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace {

using Clock = std::chrono::steady_clock;
using tsrl::test::last_reason;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "correct horse";
constexpr const char* kClientLine = "line from gnutls-cli\n";
constexpr const char* kServerLine = "line from our server\n";
// srptool's group index of the RFC 5054 2048-bit group (appendix A) in the file it writes.
constexpr const char* kGroupIndex = "3";
// The suites of the peers: SRP key exchange, alone and signed by RSA, TLS 1.2 only.
constexpr const char* kGnutlsPriority = "NORMAL:-KX-ALL:+SRP:+SRP-RSA:-VERS-TLS1.3";
constexpr auto kDeadline = std::chrono::seconds(30);
// srptool's 16-byte salt in its base64 digits when the first byte is below 64: 22 digits
// less the leading zero digit it drops.
constexpr size_t kShortSaltDigits = 21;
// srptool draws that salt for 1 user in 4, with a verifier of 1 mod 4 digits for about 1 in 3:
// so many draws find a usable pair but for a chance below 10^-10.
constexpr int kDraws = 300;

std::string data_file(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_srp/data/" + name;
}

// The verifier files of one user, made by srptool: GnuTLS's tpasswd.conf and tpasswd, and the
// same record in the verifier-file form our server reads. With short_digits, srptool is run
// until its salt and its verifier both lack a leading zero digit, so that neither is a whole
// number of base64 groups.
class VerifierFiles {
 public:
  explicit VerifierFiles(bool short_digits) {
    const std::string srptool = tsrl::test::find_tool("srptool");
    conf_ = dir_.path() + "/tpasswd.conf";
    passwd_ = dir_.path() + "/tpasswd";
    if (srptool.empty() || tsrl::test::run_tool({srptool, "--create-conf", conf_}).status != 0)
      return;
    // srptool reads the password from the terminal when it has one: run it without.
    std::vector<std::string> argv = {srptool, "--passwd", passwd_, "--passwd-conf", conf_,
                                     "-u",    kUser,      "-i",    kGroupIndex};
    const std::string setsid = tsrl::test::find_tool("setsid");
    if (!setsid.empty()) argv.insert(argv.begin(), {setsid, "--wait"});
    for (int draw = 0; draw < (short_digits ? kDraws : 1) && ours_.empty(); ++draw) {
      std::remove(passwd_.c_str());
      if (tsrl::test::run_tool(argv, std::string(kPassword) + "\n").status != 0) return;
      // "user:verifier:salt:index" becomes a valid row "V verifier salt user group info".
      std::istringstream line(tsrl::test::read_file(passwd_));
      std::string user, verifier, salt;
      if (!std::getline(line, user, ':') || !std::getline(line, verifier, ':') ||
          !std::getline(line, salt, ':'))
        return;
      if (short_digits && (salt.size() != kShortSaltDigits || verifier.size() % 4 != 1)) continue;
      unsigned char octets[64];
      if (short_digits && srp_b64_decode(salt.c_str(), octets, sizeof(octets)) != 16) continue;
      ours_ = dir_.write("verifiers.txt",
                         "V\t" + verifier + "\t" + salt + "\t" + user + "\t2048\tfrom srptool\n");
    }
  }
  bool ok() const { return !ours_.empty(); }
  const std::string& conf() const { return conf_; }
  const std::string& passwd() const { return passwd_; }
  const std::string& ours() const { return ours_; }
  const tsrl::test::TempDir& dir() const { return dir_; }

 private:
  tsrl::test::TempDir dir_;
  std::string conf_, passwd_, ours_;
};

// A GnuTLS tpasswd line for the user over the 2048-bit group with a 16-byte salt whose first
// octet is zero, its verifier made from all 16 octets.
std::string zero_led_user() {
  unsigned char salt[16] = {0};
  if (RAND_bytes(salt + 1, sizeof(salt) - 1) != 1) return "";
  salt[1] |= 0x80;  // the zero octet alone leads
  const SRP_gN* gn = SRP_get_default_gN("2048");
  BIGNUM* s = BN_bin2bn(salt, sizeof(salt), nullptr);
  BIGNUM* x = tsrl_srp_calc_x_width(s, sizeof(salt), kUser, kPassword, nullptr, nullptr);
  BIGNUM* v = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  std::string line;
  unsigned char vbytes[256];
  int vlen = 0;
  char vtext[512], stext[64];
  if (x != nullptr && v != nullptr && ctx != nullptr && BN_mod_exp(v, gn->g, x, gn->N, ctx) == 1 &&
      (vlen = BN_bn2bin(v, vbytes)) > 0 &&
      srp_b64_encode(vbytes, static_cast<size_t>(vlen), vtext, sizeof(vtext)) &&
      srp_b64_encode(salt, sizeof(salt), stext, sizeof(stext)))
    line = std::string(kUser) + ":" + vtext + ":" + stext + ":" + kGroupIndex + "\n";
  for (BIGNUM* n : {s, x, v}) BN_clear_free(n);
  BN_CTX_free(ctx);
  return line;
}

// srptool's salt begins with a zero octet for 1 user in 256; drawn 64 at a time, so many
// batches find one but for a chance below 10^-10.
constexpr int kZeroLedBatches = 96;
constexpr int kBatchSize = 64;

// Our verifier file holding an srptool-made user whose 16-octet salt begins with a zero octet
// and, beside it, one whose salt does not; empty when srptool drew none.
std::string zero_led_srptool_users(const tsrl::test::TempDir& dir) {
  const std::string srptool = tsrl::test::find_tool("srptool");
  const std::string conf = dir.path() + "/tpasswd.conf";
  if (srptool.empty() || tsrl::test::run_tool({srptool, "--create-conf", conf}).status != 0)
    return "";
  // srptool reads the password from the terminal when it has one: run it without.
  const std::string setsid = tsrl::test::find_tool("setsid");
  const std::string run = (setsid.empty() ? "" : setsid + " --wait ") + srptool;
  const std::string batch = "seq 1 " + std::to_string(kBatchSize) +
                            " | xargs -P 8 -I{} sh -c 'printf \"%s\\n\" \"$0\" | " + run +
                            " --passwd \"$1\"/z{} --passwd-conf \"$2\" -u \"$3\" -i " +
                            kGroupIndex + " >/dev/null 2>&1' \"$0\" \"$1\" \"$2\" \"$3\"";
  std::string zero_led, beside;
  for (int b = 0; b < kZeroLedBatches && (zero_led.empty() || beside.empty()); ++b) {
    const std::string user = zero_led.empty() ? kUser : "bob";
    if (tsrl::test::run_tool({"/bin/sh", "-c", batch, kPassword, dir.path(), conf, user}).status !=
        0)
      return "";
    for (int i = 1; i <= kBatchSize; ++i) {
      const std::string file = dir.path() + "/z" + std::to_string(i);
      // "user:verifier:salt:index" becomes a valid row "V verifier salt user group info".
      std::istringstream line(tsrl::test::read_file(file));
      std::remove(file.c_str());
      std::string name, verifier, salt;
      if (!std::getline(line, name, ':') || !std::getline(line, verifier, ':') ||
          !std::getline(line, salt, ':'))
        continue;
      unsigned char octets[64];
      if (srp_b64_decode(salt.c_str(), octets, sizeof(octets)) != 16) continue;
      const std::string row =
          "V\t" + verifier + "\t" + salt + "\t" + name + "\t2048\tfrom srptool\n";
      if (name == kUser && octets[0] == 0 && zero_led.empty()) zero_led = row;
      if (name == "bob" && octets[0] != 0 && beside.empty()) beside = row;
    }
  }
  if (zero_led.empty() || beside.empty()) return "";
  return dir.write("zero_led_verifiers.txt", zero_led + beside);
}

class SrpPeersTest : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ASSERT_TRUE(files_.ok()) << "srptool made no verifier file";
  }
  VerifierFiles files_{false};
};

// ---- Our client against gnutls-serv ----

struct ClientCase {
  const char* name;
  const char* suite;
  const char* password;
  bool completes;
};

// Our client's cases against gnutls-serv with the verifier files given.
void client_cases(const std::vector<ClientCase>& cases, const std::string& passwd,
                  const std::string& conf) {
  tsrl::test::GnutlsServer server({"--srppasswd", passwd, "--srppasswdconf", conf, "--priority",
                                   kGnutlsPriority, "--x509certfile", data_file("server_rsa.pem"),
                                   "--x509keyfile", data_file("server_rsa.key")});
  ASSERT_TRUE(server.ok()) << server.log();
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr), 1);
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, c.suite), 1);
    ASSERT_EQ(SSL_CTX_set_srp_username(ctx, const_cast<char*>(kUser)), 1);
    ASSERT_EQ(SSL_CTX_set_srp_password(ctx, const_cast<char*>(c.password)), 1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, data_file("root.pem").c_str(), nullptr), 1);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    ASSERT_NE(ssl, nullptr);
    ASSERT_EQ(SSL_set1_host(ssl, "server.test"), 1);
    const int fd = server.connect_fd();
    ASSERT_GE(fd, 0);
    {
      tsrl::test::PumpedClient client(ssl, fd);
      const int r = client.handshake();
      if (c.completes) {
        ASSERT_EQ(r, 1) << server.log();
        EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)), c.suite);
        EXPECT_EQ(SSL_version(ssl), TLS1_2_VERSION);
        // The group is the one srptool wrote, which our table knows.
        EXPECT_EQ(BN_cmp(SSL_get_srp_N(ssl), SRP_get_default_gN("2048")->N), 0);
        EXPECT_EQ(client.echo("srp line\n"), "srp line\n");
        client.finish();
      } else {
        // The server cannot read our Finished: it answers bad_record_mac.
        EXPECT_NE(r, 1);
        EXPECT_EQ(last_reason(), SSL_R_SSLV3_ALERT_BAD_RECORD_MAC);
      }
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
}

TEST_F(SrpPeersTest, OurClientAgainstGnutlsServ) {
  const std::vector<ClientCase> cases = {
      {"SRP", "SRP-AES-128-CBC-SHA", kPassword, true},
      {"SRP AES-256", "SRP-AES-256-CBC-SHA", kPassword, true},
      {"SRP signed by RSA", "SRP-RSA-AES-128-CBC-SHA", kPassword, true},
      {"wrong password", "SRP-AES-128-CBC-SHA", "battery staple", false},
  };
  client_cases(cases, files_.passwd(), files_.conf());
}

// gnutls-serv sends the salt as its 16 octets, the leading zero among them.
TEST_F(SrpPeersTest, OurClientHashesASaltWithALeadingZeroOctet) {
  const std::string line = zero_led_user();
  ASSERT_FALSE(line.empty());
  const std::string passwd = files_.dir().write("tpasswd_zero_led", line);
  client_cases({{"salt led by a zero octet", "SRP-AES-128-CBC-SHA", kPassword, true},
                {"wrong password", "SRP-AES-128-CBC-SHA", "battery staple", false}},
               passwd, files_.conf());
}

// ---- Our server against gnutls-cli ----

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

// gnutls-cli with its standard input on a pipe and its output in a log file; killed when it
// is still running at the end.
class GnutlsCli {
 public:
  GnutlsCli(const std::vector<std::string>& args, const tsrl::test::TempDir& dir) {
    log_ = dir.path() + "/cli.log";
    const std::string priority = dir.write("cli_priority", "");
    std::vector<std::string> argv = {tsrl::test::find_tool("gnutls-cli")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string env = "GNUTLS_SYSTEM_PRIORITY_FILE=" + priority;
    char* cenv[] = {env.data(), nullptr};
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    stdin_ = in[1];
  }
  ~GnutlsCli() {
    close_stdin();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void send(const std::string& s) { (void)!write(stdin_, s.data(), s.size()); }
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // The exit status once it exited before the deadline, else -1.
  int wait_exit(Clock::time_point deadline) {
    while (pid_ > 0 && Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      poll(nullptr, 0, 20);
    }
    return -1;
  }
  bool running() {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }
  std::string log() const { return tsrl::test::read_file(log_); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string log_;
};

struct Server {
  SRP_VERIFIER_DB* users;
};

// The user-name callback: the user's record from the verifier file, or unknown_psk_identity.
int lookup_user(SSL* ssl, int*, void* arg) {
  auto* server = static_cast<Server*>(arg);
  SRP_USER_RECORD* user = SRP_VERIFIER_DB_get1_by_user(server->users, SSL_get_srp_username(ssl));
  if (user == nullptr) return 2;
  const int r = SSL_set_srp_server_param(ssl, user->N, user->g, user->s, user->v, user->info);
  SRP_USER_RECORD_free(user);
  return r == 1 ? 0 : 2;
}

struct ServerCase {
  const char* name;
  const char* suite;
  const char* user;
  const char* password;
  int server_reason;  // 0: the handshake completes
  const char* client_sees;
};

// Our server's cases against gnutls-cli, the users read from our verifier file.
void server_cases(const std::vector<ServerCase>& cases, const std::string& ours,
                  const tsrl::test::TempDir& dir) {
  Server server{SRP_VERIFIER_DB_new(nullptr)};
  ASSERT_NE(server.users, nullptr);
  ASSERT_EQ(SRP_VERIFIER_DB_init(server.users, const_cast<char*>(ours.c_str())), SRP_NO_ERROR)
      << tsrl::test::read_file(ours);
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto deadline = Clock::now() + kDeadline;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr), 1);
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, c.suite), 1);
    ASSERT_EQ(
        SSL_CTX_use_certificate_file(ctx, data_file("server_rsa.pem").c_str(), SSL_FILETYPE_PEM),
        1);
    ASSERT_EQ(
        SSL_CTX_use_PrivateKey_file(ctx, data_file("server_rsa.key").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_set_srp_username_callback(ctx, lookup_user), 1);
    ASSERT_EQ(SSL_CTX_set_srp_cb_arg(ctx, &server), 1);
    uint16_t port = 0;
    const int listener = listen_loopback(&port);
    ASSERT_GE(listener, 0);
    GnutlsCli cli(
        {"--port", std::to_string(port), "--srpusername", c.user, "--srppasswd", c.password,
         "--priority", kGnutlsPriority, "--x509cafile", data_file("root.pem"), "127.0.0.1"},
        dir);
    ASSERT_TRUE(cli.started());
    int fd = -1;
    while (fd < 0 && Clock::now() < deadline && cli.running()) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listener);
    ASSERT_GE(fd, 0) << cli.log();
    SSL* ssl = SSL_new(ctx);
    ASSERT_NE(ssl, nullptr);
    SSL_set_accept_state(ssl);
    {
      // The pumping of the client suite serves the accepting side as well.
      tsrl::test::PumpedClient conn(ssl, fd);
      ERR_clear_error();
      const int r = conn.handshake();
      if (c.server_reason == 0) {
        EXPECT_EQ(r, 1);
        EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)), c.suite);
        EXPECT_STREQ(SSL_get_srp_username(ssl), c.user);
        EXPECT_STREQ(SSL_get_srp_userinfo(ssl), "from srptool");
        // The client's line arrives through the negotiated keys, beside ours of the same size.
        cli.send(kClientLine);
        EXPECT_EQ(conn.echo(kServerLine), kClientLine);
        cli.close_stdin();
        EXPECT_EQ(cli.wait_exit(deadline), 0) << cli.log();
        conn.finish();
      } else {
        EXPECT_NE(r, 1);
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), c.server_reason);
        cli.close_stdin();
        cli.wait_exit(deadline);
      }
    }
    EXPECT_NE(cli.log().find(c.client_sees), std::string::npos) << cli.log();
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  SRP_VERIFIER_DB_free(server.users);
}

TEST_F(SrpPeersTest, OurServerAgainstGnutlsCli) {
  const std::vector<ServerCase> cases = {
      {"SRP", "SRP-AES-128-CBC-SHA", kUser, kPassword, 0, "Handshake was completed"},
      {"SRP signed by RSA", "SRP-RSA-AES-256-CBC-SHA", kUser, kPassword, 0,
       "Handshake was completed"},
      {"wrong password", "SRP-AES-128-CBC-SHA", kUser, "battery staple",
       SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, "Received alert [20]"},
      {"unknown user", "SRP-AES-128-CBC-SHA", "mallory", kPassword, SSL_R_PSK_IDENTITY_NOT_FOUND,
       "Received alert [115]"},
  };
  server_cases(cases, files_.ours(), files_.dir());
}

// srptool's salt led by a zero octet goes out as its 16 octets, on which srptool made the
// verifier; a user beside it in the same file logs in as before.
TEST_F(SrpPeersTest, OurServerSendsASaltLedByAZeroOctetAsRead) {
  const tsrl::test::TempDir dir;
  const std::string ours = zero_led_srptool_users(dir);
  ASSERT_FALSE(ours.empty()) << "srptool drew no salt led by a zero octet";
  server_cases(
      {{"salt led by a zero octet", "SRP-AES-128-CBC-SHA", kUser, kPassword, 0,
        "Handshake was completed"},
       {"user beside it", "SRP-AES-128-CBC-SHA", "bob", kPassword, 0, "Handshake was completed"},
       {"wrong password", "SRP-AES-128-CBC-SHA", kUser, "battery staple",
        SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, "Received alert [20]"}},
      ours, dir);
}

// srptool's salt and verifier of 1 mod 4 digits, which leave out a leading zero digit.
TEST_F(SrpPeersTest, OurServerReadsSrptoolNumbersWithoutLeadingZeroDigits) {
  const VerifierFiles files(true);
  ASSERT_TRUE(files.ok()) << "srptool wrote no salt and verifier of 1 mod 4 digits";
  server_cases({{"SRP", "SRP-AES-128-CBC-SHA", kUser, kPassword, 0, "Handshake was completed"},
                {"wrong password", "SRP-AES-128-CBC-SHA", kUser, "battery staple",
                 SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, "Received alert [20]"}},
               files.ours(), files.dir());
}

}  // namespace
