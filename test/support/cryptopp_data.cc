#include "support/cryptopp_data.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tsrl::test::cryptopp {

std::string data_dir() {
  const char* env = std::getenv("TESSREL_CRYPTOPP_TESTDATA");
  return env && *env ? env : "/usr/share/crypto++/TestData";
}

std::vector<Triple> load_triples(const std::string& file, bool* ok) {
  const std::string path = !file.empty() && file[0] == '/' ? file : data_dir() + "/" + file;
  std::ifstream in(path);
  if (ok != nullptr) *ok = static_cast<bool>(in);
  std::vector<Triple> out;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    std::istringstream fields(line);
    std::string k, p, c, extra;
    if (!(fields >> k)) continue;  // a blank line
    if (!(fields >> p >> c) || (fields >> extra))
      throw std::invalid_argument(path + ":" + std::to_string(n) + ": not three fields");
    out.push_back({from_hex(k), from_hex(p), from_hex(c), n});
  }
  return out;
}

}  // namespace tsrl::test::cryptopp
