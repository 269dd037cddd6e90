// The transparency suite's shared helpers.
#include "ct/ct_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tessrel/pem.h"

namespace tsrl::test::ct {

std::string fixture(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ct/fixtures/" + name;
}

// Returns null if the file cannot be opened or holds no readable certificate. The caller owns the
// result.
X509* load_cert(const std::string& name) {
  BIO* in = BIO_new_file(fixture(name).c_str(), "r");
  if (in == nullptr) return nullptr;
  X509* x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return x;
}

// The reference stays valid until the program ends, because the map is static and never changed.
// An unknown name throws; if the fixture file could not be opened the map is empty and every name
// throws.
const ModelSct& model_sct(const std::string& name) {
  // Read once per test program; the fixture file never changes while it runs.
  static const std::map<std::string, ModelSct> scts = [] {
    std::map<std::string, ModelSct> m;
    std::ifstream in(fixture("scts.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      ModelSct s;
      std::string ext, hex;
      // ext is read only to get past its column; the extensions are not stored separately.
      fields >> s.name >> s.entry >> s.timestamp >> ext >> hex;
      s.encoding = from_hex(hex);
      // If a name occurs twice, the later line wins.
      m[s.name] = s;
    }
    return m;
  }();
  auto it = scts.find(name);
  if (it == scts.end()) throw std::runtime_error("no fixture SCT " + name);
  return it->second;
}

// Empties the error queue, oldest entry first, into "library:reason" strings that can be compared
// with those from err().
std::vector<std::string> drain_errors() {
  std::vector<std::string> out;
  while (unsigned long e = ERR_get_error())
    out.push_back(std::to_string(ERR_GET_LIB(e)) + ":" + std::to_string(ERR_GET_REASON(e)));
  return out;
}

std::string err(int lib, int reason) { return std::to_string(lib) + ":" + std::to_string(reason); }

// data points into the BIO's own memory, so the text is copied and nothing is freed here. An empty
// BIO gives an empty string.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The parser moves p, a local pointer, so b is unchanged. The caller owns the SCT that is
// returned.
SCT* parse_sct(const Bytes& b) {
  const unsigned char* p = b.data();
  return o2i_SCT(nullptr, &p, b.size());
}

}  // namespace tsrl::test::ct
