// Number readers from outside text and bytes: BN_hex2bn, BN_dec2bn and BN_mpi2bn. The text
// readers are diffed against a slow reference that normalises the digit string by hand; every
// value read is printed and read back (hex, decimal and MPI) and must not change.
#include "tessrel/bn.h"

#include <cstring>
#include <string>
#include <vector>

#include "internal/mem.h"
#include "support/fuzz_opener.h"
#include "tessrel/err.h"

namespace {

using tsrl::fuzz::fail;

// The text the printer must give for the leading digits of s, and the count the reader returns.
std::string reference_text(const std::string& s, bool hex, int* count) {
  size_t i = 0;
  const bool neg = !s.empty() && s[0] == '-';
  if (neg) ++i;
  const size_t start = i;
  auto digit = [&](char c) {
    return hex ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')
               : (c >= '0' && c <= '9');
  };
  while (i < s.size() && digit(s[i])) ++i;
  *count = i == start ? 0 : static_cast<int>(i);
  std::string d = s.substr(start, i - start);
  const size_t nz = d.find_first_not_of('0');
  if (nz == std::string::npos) return "0";
  d = d.substr(nz);
  if (hex) {
    for (char& c : d)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (d.size() % 2 != 0) d.insert(d.begin(), '0');  // whole bytes are printed
  }
  return neg ? "-" + d : d;
}

void same_after_mpi(const BIGNUM* a) {
  const int n = BN_bn2mpi(a, nullptr);
  std::vector<unsigned char> m(static_cast<size_t>(n));
  if (BN_bn2mpi(a, m.data()) != n) fail("MPI length differs between sizing and writing");
  BIGNUM* b = BN_mpi2bn(m.data(), n, nullptr);
  if (b == nullptr || BN_cmp(a, b) != 0 || BN_is_negative(a) != BN_is_negative(b))
    fail("MPI round trip changed the value");
  BN_free(b);
}

void check_text(const std::string& s, bool hex) {
  BIGNUM* a = nullptr;
  int want = 0;
  const std::string text = reference_text(s, hex, &want);
  const int got = hex ? BN_hex2bn(&a, s.c_str()) : BN_dec2bn(&a, s.c_str());
  if (got != want) fail("reader count differs from the reference");
  if (got == 0) {
    if (a != nullptr) fail("a failed read returned a number");
    return;
  }
  // Counting only.
  if ((hex ? BN_hex2bn(nullptr, s.c_str()) : BN_dec2bn(nullptr, s.c_str())) != want)
    fail("counting call differs");
  char* out = hex ? BN_bn2hex(a) : BN_bn2dec(a);
  if (out == nullptr) fail("printing failed");
  if (text != out) fail("printed text differs from the reference");
  // Read back through the other base as well.
  char* other = hex ? BN_bn2dec(a) : BN_bn2hex(a);
  if (other == nullptr) fail("printing failed");
  BIGNUM* b = nullptr;
  if ((hex ? BN_dec2bn(&b, other) : BN_hex2bn(&b, other)) == 0 || BN_cmp(a, b) != 0)
    fail("value changed across the two bases");
  // Reading into an existing number replaces it.
  if ((hex ? BN_hex2bn(&b, s.c_str()) : BN_dec2bn(&b, s.c_str())) != want || BN_cmp(a, b) != 0)
    fail("reading into a used number gives another value");
  same_after_mpi(a);
  BN_free(b);
  TSRL_free(other);
  TSRL_free(out);
  BN_free(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1 || size > 4096) return 0;
  const std::string s = tsrl::fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_text(s.c_str(), true);
      break;
    case 1:
      check_text(s.c_str(), false);
      break;
    default: {
      BIGNUM* a = BN_mpi2bn(data + 1, static_cast<int>(size - 1), nullptr);
      if (a != nullptr) {
        same_after_mpi(a);
        // A reused number is overwritten completely.
        BIGNUM* b = BN_new();
        if (b != nullptr && BN_set_word(b, 0xdeadbeef) &&
            (BN_mpi2bn(data + 1, static_cast<int>(size - 1), b) != b || BN_cmp(a, b) != 0 ||
             BN_is_negative(a) != BN_is_negative(b)))
          fail("reading an MPI into a used number gives another value");
        BN_free(b);
        char* h = BN_bn2hex(a);
        BIGNUM* c = nullptr;
        if (h == nullptr || BN_hex2bn(&c, h) == 0 || BN_cmp(a, c) != 0)
          fail("hex round trip of an MPI value");
        BN_free(c);
        TSRL_free(h);
        BN_free(a);
      }
      break;
    }
  }
  ERR_clear_error();
  return 0;
}
