/*
 * Runs command-line tools through fork and exec with their standard input and output on pipes, and
 * layers bounded GnuPG retries over that. The agent and import helpers all go through run_tool and
 * use its exit status to decide whether to try again, while an empty path from find_tool means the
 * tool is absent. The temporary directory and the file reader serve the files that tests and tools
 * exchange.
 */
#include "support/peer_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tsrl::test {

std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // With "/a:/b" the passes start at 0 and 3, and the next start, 6, is past the size 5 and ends
  // the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    // An empty entry, as between two adjacent colons, has end equal to start and is skipped rather
    // than searched as the current directory.
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

ToolResult run_tool(const std::vector<std::string>& argv, const std::string& input) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  // Built before the fork so that the child allocates nothing. The pointers borrow the strings of
  // argv, and execv needs the closing null.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    // The duplicates on 0 and 1 stay open. The child must drop its own copy of the input's write
    // end, or the tool would never see end of file.
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output inherited
    // from the test program, and the caller sees status 127.
    _exit(127);
  }
  close(in_pipe[0]);
  // While the parent held this write end, the read loop below could never reach end of file.
  close(out_pipe[1]);
  // Feed standard input from a thread so that a tool writing while it reads cannot block us.
  std::thread writer([fd = in_pipe[1], &input] {
    size_t off = 0;
    while (off < input.size()) {
      const ssize_t n = write(fd, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fd);
  });
  ToolResult r{-1, {}};
  char buf[4096];
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof(buf))) > 0;)
    r.out.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool ended by a signal keeps the initial -1.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

bool start_gpg_agent(const std::string& home) {
  const std::string connect = find_tool("gpg-connect-agent");
  if (connect.empty()) return false;
  constexpr int kTries = 6;
  // Each try is cut off after 60 seconds, so a silent agent costs about six minutes before the
  // result is false.
  for (int i = 0; i < kTries; ++i) {
    const ToolResult r =
        run_tool({"/usr/bin/timeout", "60", connect, "--homedir", home, "GETINFO version", "/bye"});
    // The tool exits 0 whether or not an agent came up; only an answer shows that one did.
    if (r.status == 0 && r.out.rfind("D ", 0) == 0) return true;
  }
  return false;
}

ToolResult run_with_gpg_agent(const std::string& home, const std::vector<std::string>& argv,
                              const std::string& input) {
  ToolResult r = run_tool(argv, input);
  const std::string gpgconf = find_tool("gpgconf");
  if (gpgconf.empty()) return r;
  // A fresh agent for each retry.
  constexpr int kRetries = 2;
  for (int i = 0; i < kRetries && r.status != 0; ++i) {
    run_tool({"/usr/bin/timeout", "60", gpgconf, "--homedir", home, "--kill", "gpg-agent"});
    // The result returned here is the command's last failure, not the agent's.
    if (!start_gpg_agent(home)) return r;
    r = run_tool(argv, input);
  }
  return r;
}

ToolResult import_fresh_p12(const std::string& home, const std::vector<std::string>& make_p12,
                            const std::vector<std::string>& import, const std::string& input) {
  constexpr int kTries = 4;
  ToolResult r{-1, {}};
  // Each try can run the import three times through run_with_gpg_agent, so at most twelve imports
  // over four files.
  for (int i = 0; i < kTries; ++i) {
    r = run_tool(make_p12);
    if (r.status != 0) return r;
    r = run_with_gpg_agent(home, import, input);
    if (r.status == 0) return r;
  }
  return r;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessrel-peer-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& data) const {
  const std::string p = path_ + "/" + name;
  std::ofstream f(p, std::ios::binary);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + p);
  return p;
}

std::string read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace tsrl::test
