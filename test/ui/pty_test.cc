// The host's terminal dialogue on a pseudo-terminal: a hidden prompt string is read with echo
// off, so the typed pass phrase never comes back on the terminal; an echoed one does.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "host/fake.h"
#include "internal/err.h"
#include "ui_test_util.h"

namespace tsrl::test::ui {
namespace {

constexpr char kSecret[] = "s3cr3t-word";

// Runs in the child, on the pseudo-terminal's slave side: one prompt through the built-in
// method; exit status 0 when the typed text arrived.
[[noreturn]] void child(int flags) {
  host::fake::reset_requesters();
  int status = 1;
  {
    Opener op;
    frame::DataBaseGuard guard(op.data());
    if (op.register_task() == 0) {
      UI* u = UI_new();
      char buf[64] = {};
      UI_add_input_string(u, "Secret please:", flags, buf, 0, 63);
      if (UI_process(u) == 0 && std::strcmp(buf, kSecret) == 0) status = 0;
      UI_free(u);
      tsrl_err_cleanup();
      op.release_task();
    }
  }
  _exit(status);
}

// Reads what the child writes until `until` shows up (or, with an empty `until`, end of
// output); false on a time-out.
bool read_until(int fd, std::string* out, const std::string& until) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (until.empty() || out->find(until) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return until.empty();  // EIO once the child has closed the terminal
    out->append(buf, static_cast<size_t>(n));
  }
  return true;
}

struct Dialogue {
  int status = -1;
  std::string before;  // up to the answer prompt
  std::string after;   // from there on
};

Dialogue run(int flags) {
  Dialogue d;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return d;
  }
  if (pid == 0) child(flags);
  EXPECT_TRUE(read_until(master, &d.before, "> ")) << d.before;
  const std::string line = std::string(kSecret) + "\n";
  EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  EXPECT_TRUE(read_until(master, &d.after, ""));
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, 0), pid);
  d.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  close(master);
  return d;
}

TEST(Terminal, HiddenEntryDoesNotEchoThePassPhrase) {
  image();  // loaded before the fork, as every test program has it
  const Dialogue d = run(0);
  EXPECT_EQ(d.status, 0) << d.before << d.after;
  EXPECT_NE(d.before.find("Please enter a string"), std::string::npos) << d.before;
  EXPECT_NE(d.before.find("Secret please:"), std::string::npos) << d.before;
  EXPECT_EQ(d.after.find(kSecret), std::string::npos) << d.after;
}

TEST(Terminal, EchoedEntryShowsWhatIsTyped) {
  image();
  const Dialogue d = run(UI_INPUT_FLAG_ECHO);
  EXPECT_EQ(d.status, 0) << d.before << d.after;
  EXPECT_NE(d.after.find(kSecret), std::string::npos) << d.after;
}

}  // namespace
}  // namespace tsrl::test::ui
