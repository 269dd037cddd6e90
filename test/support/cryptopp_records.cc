// The plain-map form of the crypto++ reader: the same records, with encoded-string fields
// decoded to byte strings and descriptive fields kept as text.
#include <set>
#include <stdexcept>

#include "support/cryptopp_vectors.h"
#include "support/wipe_check.h"

namespace tsrl::test {

std::vector<CryptoppRecord> read_cryptopp_vectors(const std::string& file, bool* read) {
  static const std::set<std::string> kPlain = {
      "AlgorithmType", "Name", "Source", "Comment",    "Test",  "KeyFormat",
      "TruncatedSize", "Seek", "Seek64", "DigestSize", "Rounds"};
  bool ok = false;
  const auto records = cryptopp::load(file, &ok);
  if (read != nullptr) *read = ok;
  if (!ok && read == nullptr) throw std::runtime_error("cannot read " + file);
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

}  // namespace tsrl::test
