// Punycode labels (RFC 3492) and dotted names with A-labels from outside text. The decoder is
// checked against the output bounds it is given: a smaller capacity never yields more code
// points, and the name converter terminates its output within the buffer.
#include "internal/punycode.h"

#include <cstring>
#include <vector>

#include "support/fuzz_opener.h"
#include "tessrel/err.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1) return 0;
  const unsigned int cap = data[0];
  const char* enc = reinterpret_cast<const char*>(data + 1);
  const size_t enc_len = size - 1;

  // Exactly the capacity, so that the sanitizer sees any write past it.
  std::vector<uint32_t> out(cap > 0 ? cap : 1);
  unsigned int n = cap;
  const int ok = tsrl_punycode_decode(enc, enc_len, cap > 0 ? out.data() : nullptr, &n);
  if (ok && n > cap) tsrl::fuzz::fail("more code points than the capacity");
  if (ok) {
    // A second run with room to spare gives the same code points.
    std::vector<uint32_t> big(n + 16);
    unsigned int m = static_cast<unsigned int>(big.size());
    if (!tsrl_punycode_decode(enc, enc_len, big.data(), &m) || m != n ||
        std::memcmp(big.data(), out.data(), n * sizeof(uint32_t)) != 0)
      tsrl::fuzz::fail("the result depends on the capacity");
  }

  const std::string name = tsrl::fuzz::as_text(data + 1, size - 1);
  std::vector<char> u(static_cast<size_t>(cap) + 1);
  const int r = tsrl_a2ulabel(name.c_str(), u.data(), u.size());
  if (r == 1 && std::memchr(u.data(), '\0', u.size()) == nullptr)
    tsrl::fuzz::fail("converted name is not terminated");
  ERR_clear_error();
  return 0;
}
