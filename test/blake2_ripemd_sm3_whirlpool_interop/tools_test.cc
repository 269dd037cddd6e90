// Differential runs against the command-line peers: each tool hashes a batch of files of random
// lengths in one run, and every line it prints must equal our digest of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "digest_peer_support.h"
#include "support/peer_tool.h"

namespace {

using namespace tsrl::test;
using namespace tsrl::test::digest_peer;

// Runs installed hashing tools over files of random lengths and compares each printed digest with
// ours(). A ToolCase holds the command, its options, the algorithm and how the output is laid out,
// and the test body turns it into one command line. Files are passed in message order and the
// output is matched by position, so a tool has to print one line per file in that order. A tool
// that is not installed skips its cases.
struct ToolCase {
  const char* tool;
  std::vector<std::string> args;  // before the file names
  Alg alg;
  // nettle-hash prints "file: hex in groups algorithm"; the others "hex ..." per line
  bool nettle = false;
  // In bytes; 0 means the algorithm's full length, as in ours().
  size_t outlen = 0;
};

std::string label(const ToolCase& c) { return std::string(c.tool) + " " + name(c.alg); }
// GoogleTest finds this by argument type and uses it to print the parameter in messages; without
// it the struct would appear as raw bytes.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << label(c); }

class PeerTool : public ::testing::TestWithParam<ToolCase> {};

// Brings hex from the tools to the lower case that to_hex() produces. The lambda takes unsigned
// char because std::tolower is undefined for negative char values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

TEST_P(PeerTool, AgreesOnRandomLengths) {
  const ToolCase& tc = GetParam();
  const std::string path = find_tool(tc.tool);
  if (path.empty()) GTEST_SKIP() << tc.tool << " is not installed";
  auto rng = seeded_rng();
  const auto msgs = random_messages(rng, 60);
  TempDir dir;
  // The program path is argv[0], followed by the options and then the files in the order of msgs.
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), tc.args.begin(), tc.args.end());
  for (size_t i = 0; i < msgs.size(); ++i)
    argv.push_back(dir.write("m" + std::to_string(i), std::string(msgs[i].begin(), msgs[i].end())));
  const ToolResult r = run_tool(argv);
  ASSERT_EQ(r.status, 0) << tc.tool;
  std::vector<std::string> theirs;
  // For an outlen of 0 the size is found by hashing an empty message with the same algorithm.
  const size_t size = tc.outlen ? tc.outlen : ours(tc.alg, {}, 0).size();
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (tc.nettle) {
      // Everything up to ": " is the file name. From "m0: ab12 cd34 sm3" the words are ab12, cd34
      // and sm3, and joining all but the last gives "ab12cd34".
      std::istringstream words(line.substr(line.find(": ") + 2));
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      std::string hex;
      // Written as i + 1 < size so that an empty word list ends the loop at once; size() - 1 would
      // wrap around.
      for (size_t i = 0; i + 1 < w.size(); ++i) hex += w[i];
      theirs.push_back(hex);
    } else {
      // Keeps the text before the first space. A line with no space is taken whole, since find()
      // then returns npos.
      theirs.push_back(lower(line.substr(0, line.find(' '))));
    }
    EXPECT_EQ(theirs.back().size(), 2 * size) << line;
  }
  // Must stop the test on a mismatch, because the loop below indexes theirs by message number.
  ASSERT_EQ(theirs.size(), msgs.size());
  for (size_t i = 0; i < msgs.size(); ++i) {
    const size_t cut = msgs[i].empty() ? 0 : rng() % (msgs[i].size() + 1);
    EXPECT_EQ(to_hex(ours(tc.alg, msgs[i], cut, tc.outlen)), theirs[i])
        << "length " << msgs[i].size() << " cut " << cut;
  }
}

// The b2sum option -l counts bits while outlen counts bytes, so 168 goes with 21 and 256 with 32.
// The two have to be changed together.
INSTANTIATE_TEST_SUITE_P(
    Digests, PeerTool,
    ::testing::Values(
        ToolCase{"b2sum", {}, Alg::kBlake2b512},
        ToolCase{"b2sum", {"-l", "256"}, Alg::kBlake2b512, false, 32},
        ToolCase{"b2sum", {"-l", "168"}, Alg::kBlake2b512, false, 21},
        ToolCase{"rhash", {"-p", "%{ripemd160}\\n"}, Alg::kRipemd160},
        ToolCase{"rhash", {"-p", "%{whirlpool}\\n"}, Alg::kWhirlpool},
        ToolCase{"rhash", {"-p", "%{blake2s}\\n"}, Alg::kBlake2s256},
        ToolCase{"rhash", {"-p", "%{blake2b}\\n"}, Alg::kBlake2b512},
        ToolCase{"nettle-hash", {"-a", "ripemd160"}, Alg::kRipemd160, true},
        ToolCase{"nettle-hash", {"-a", "sm3"}, Alg::kSm3, true},
        ToolCase{"botan", {"hash", "--algo=RIPEMD-160", "--no-fsname"}, Alg::kRipemd160},
        ToolCase{"botan", {"hash", "--algo=Whirlpool", "--no-fsname"}, Alg::kWhirlpool},
        ToolCase{"botan", {"hash", "--algo=SM3", "--no-fsname"}, Alg::kSm3},
        ToolCase{"botan", {"hash", "--algo=BLAKE2b(512)", "--no-fsname"}, Alg::kBlake2b512},
        ToolCase{
            "botan", {"hash", "--algo=BLAKE2b(384)", "--no-fsname"}, Alg::kBlake2b512, false, 48}),
    [](const ::testing::TestParamInfo<ToolCase>& info) {
      // GoogleTest needs unique names made of letters, digits and underscores. The length
      // separates the b2sum cases, which share tool and algorithm, and "nettle-hash" with
      // "RIPEMD-160" becomes nettle_hash_RIPEMD_160_0.
      std::string n = std::string(info.param.tool) + "_" + name(info.param.alg) + "_" +
                      std::to_string(info.param.outlen);
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

}  // namespace
