// The plain-map form of the crypto++ reader: the same records, with encoded-string fields
// decoded to byte strings and descriptive fields kept as text.
#include <sys/stat.h>

#include <set>
#include <stdexcept>

#include "support/cryptopp_vectors.h"
#include "support/wipe_check.h"

namespace tsrl::test {

std::vector<CryptoppRecord> read_cryptopp_vectors(const std::string& path) {
  static const std::set<std::string> kPlain = {
      "AlgorithmType", "Name", "Source", "Comment",    "Test",  "KeyFormat",
      "TruncatedSize", "Seek", "Seek64", "DigestSize", "Rounds"};
  bool ok = false;
  const auto records = cryptopp::load(path, &ok);
  if (!ok) throw std::runtime_error("cannot read " + path);
  std::vector<CryptoppRecord> out;
  out.reserve(records.size());
  for (const auto& r : records) {
    CryptoppRecord m;
    for (const auto& [name, body] : r.fields) {
      if (kPlain.count(name) != 0) {
        m[name] = r.text(name);
      } else {
        const auto bytes = cryptopp::decode(body);
        if (cryptopp::is_key_field(name)) track_key_bytes(bytes);
        m[name] = std::string(bytes.begin(), bytes.end());
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::string cryptopp_vectors_dir() {
  const std::string dir = cryptopp::vectors_dir();
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return dir;
}

}  // namespace tsrl::test
