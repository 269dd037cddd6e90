// The texts of the verification result codes, generated from crypto/x509/verify_codes.txt.
#include <array>
#include <cstddef>

#include "tessrel/x509.h"

namespace {

constexpr std::array kTexts = {
#include "x509/verify_codes.inc"
};
static_assert(kTexts.size() == X509_V_ERR_RPK_UNTRUSTED + 1, "one text per code");

}  // namespace

extern "C" const char* X509_verify_cert_error_string(long n) {
  if (n < 0 || static_cast<size_t>(n) >= kTexts.size())
    return "unknown certificate verification error";
  return kTexts[static_cast<size_t>(n)];
}
