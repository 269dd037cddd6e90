#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>

#include "support/cryptopp_vectors.h"

namespace tsrl::test {
namespace {

const std::set<std::string>& plain_fields() {
  static const std::set<std::string> kPlain = {
      "AlgorithmType", "Name", "Source", "Comment",    "Test",  "KeyFormat",
      "TruncatedSize", "Seek", "Seek64", "DigestSize", "Rounds"};
  return kPlain;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One encoded string: a sequence of quoted strings and hex runs, each optionally preceded by
// rN (repeat N times); whitespace separates the pieces and hex digits may be grouped by it.
std::string decode(const std::string& v) {
  std::string out;
  size_t i = 0;
  const auto skip_space = [&] {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  };
  for (skip_space(); i < v.size(); skip_space()) {
    unsigned long repeat = 1;
    if (v[i] == 'r' && i + 1 < v.size() && v[i + 1] >= '0' && v[i + 1] <= '9') {
      size_t end;
      repeat = std::stoul(v.substr(i + 1), &end);
      i += 1 + end;
      skip_space();
    }
    std::string piece;
    if (i < v.size() && v[i] == '"') {
      const size_t close = v.find('"', i + 1);
      if (close == std::string::npos) throw std::runtime_error("unterminated string: " + v);
      piece = v.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      if (v.compare(i, 2, "0x") == 0) i += 2;
      // A hex run ends at a quote or a repetition; spaces inside it only group digits.
      int hi = -1;
      while (i < v.size() && v[i] != '"' && v[i] != 'r') {
        if (v[i] == ' ' || v[i] == '\t') {
          ++i;
          continue;
        }
        const int d = hex_digit(v[i]);
        if (d < 0) throw std::runtime_error("bad hex in: " + v);
        if (hi < 0) {
          hi = d;
        } else {
          piece += static_cast<char>(hi << 4 | d);
          hi = -1;
        }
        ++i;
      }
      if (hi >= 0) throw std::runtime_error("odd hex in: " + v);
    }
    for (unsigned long k = 0; k < repeat; ++k) out += piece;
  }
  return out;
}

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<CryptoppRecord> read_cryptopp_vectors(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<CryptoppRecord> records;
  CryptoppRecord current;
  std::string line, name, value;
  bool continued = false;
  while (std::getline(in, line)) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (!continued) {
      if (line.empty()) continue;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) throw std::runtime_error("no field name: " + line);
      name = line.substr(0, colon);
      value.clear();
      line = trim(line.substr(colon + 1));
    }
    continued = !line.empty() && line.back() == '\\';
    if (continued) line.pop_back();
    if (!value.empty()) value += ' ';
    value += trim(line);
    if (continued) continue;
    current[name] = plain_fields().count(name) ? value : decode(value);
    if (name == "Test") records.push_back(current);
  }
  return records;
}

std::string cryptopp_vectors_dir() {
  const char* env = std::getenv("TESSREL_CRYPTOPP_VECTORS");
  const std::string dir = env ? env : "/usr/share/crypto++/TestVectors";
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return dir;
}

}  // namespace tsrl::test
