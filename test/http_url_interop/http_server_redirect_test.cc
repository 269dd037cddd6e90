// GET with redirection against Python's own http.server on 127.0.0.1, run at test time: a
// directory asked without its slash is answered "301" to the path with it over HTTP/1.0, after
// which the server closes the connection; the client follows over a new one.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/peer_tool.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/http.h"

namespace {

using tsrl::test::SocketTest;
using tsrl::test::TempDir;

// The server serves the directory on a port of the system's choice, says its port and process
// id on its first line, and ends by itself after a minute should the test not stop it.
constexpr const char* kServer =
    "import http.server, os, sys, threading\n"
    "os.chdir(sys.argv[1])\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
    "print(s.server_address[1], os.getpid(), flush=True)\n"
    "threading.Timer(60, os._exit, [0]).start()\n"
    "s.serve_forever()\n";

TEST_F(SocketTest, GetFollowsPythonsRedirectToTheDirectory) {
  TempDir dir;
  const std::string script = dir.write("server.py", kServer);
  std::filesystem::create_directory(dir.path() + "/sub");
  (void)dir.write("sub/index.html", "the index\n");
  const std::string cmd = std::string("'") + TSRL_PYTHON3 + "' '" + script + "' '" + dir.path() +
                          "' 2>'" + dir.path() + "/server.log'";
  FILE* server = popen(cmd.c_str(), "r");
  ASSERT_NE(server, nullptr);
  int port = 0;
  int pid = 0;
  const bool started = std::fscanf(server, "%d %d", &port, &pid) == 2;
  if (started) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/sub";
    BIO* resp = TSRL_HTTP_get(url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr, nullptr, 0, 100000, 10);
    EXPECT_NE(resp, nullptr) << ERR_GET_REASON(ERR_peek_last_error());
    if (resp != nullptr) {
      EXPECT_EQ(tsrl::test::read_body(resp), "the index\n");
    }
    BIO_free(resp);
    ERR_clear_error();
    kill(pid, SIGTERM);
  }
  pclose(server);
  ASSERT_TRUE(started) << tsrl::test::read_file(dir.path() + "/server.log");
  // Both requests reached the server.
  const std::string log = tsrl::test::read_file(dir.path() + "/server.log");
  EXPECT_NE(log.find("\"GET /sub HTTP/1.0\" 301"), std::string::npos) << log;
  EXPECT_NE(log.find("\"GET /sub/ HTTP/1.0\" 200"), std::string::npos) << log;
}

}  // namespace
