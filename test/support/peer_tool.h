// Runs an independent command-line peer (coreutils, rhash, nettle-hash, botan) with a fixed
// argument vector and no shell, and collects what it writes to standard output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tsrl::test {

// The tool's path when it is on PATH, else empty.
std::string find_tool(const std::string& name);

struct ToolResult {
  int status;  // exit status, or -1 when the tool did not run to an exit
  std::string out;
};

// Runs argv[0] (a path) with the remaining arguments, standard input read from `input`.
ToolResult run_tool(const std::vector<std::string>& argv, const std::string& input = {});

// Starts the gpg-agent of a GnuPG home and waits until it answers. A tool that starts the agent
// itself gives it a few seconds, which a loaded machine can exceed; each try here waits that long
// again, up to a bound. False when the agent never answered (or gpg-connect-agent is missing).
bool start_gpg_agent(const std::string& home);

// Runs a command (a gpgsm call) that needs the agent of a GnuPG home. When it fails, the agent is
// stopped, started again and the command run again, twice at most: on a loaded machine an agent
// can drop the requests it is given.
ToolResult run_with_gpg_agent(const std::string& home, const std::vector<std::string>& argv,
                              const std::string& input = {});

// Makes a PKCS#12 file with certtool (`make_p12`, whose output file the import reads) and
// imports it into a GnuPG home with gpgsm (`import`, through run_with_gpg_agent). gpgsm fails to
// read about two in a hundred of the files certtool writes, the same file every time (the
// failure follows the file's random salts, not the machine's load), so each try makes a fresh
// file. The import's result, or certtool's when that failed.
ToolResult import_fresh_p12(const std::string& home, const std::vector<std::string>& make_p12,
                            const std::vector<std::string>& import, const std::string& input);

// A private temporary directory, removed with its files on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file in the directory and returns its path.
  std::string write(const std::string& name, const std::string& data) const;

 private:
  std::string path_;
};

// The whole contents of a file a tool wrote, empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace tsrl::test
