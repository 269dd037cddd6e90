// The built-in purpose ids and the trust id each one verifies with.
#include <array>

#include "crypto/x509/x509_checks.h"
#include "internal/err_raise.h"
#include "tessrel/err.h"
#include "tessrel/x509v3.h"

namespace {

// Trust id by purpose id - 1: SSL client, SSL server, Netscape SSL server, S/MIME signing,
// S/MIME encryption, CRL signing, any purpose, OCSP helper, time stamp signing, code signing.
constexpr std::array<int, 10> kTrustOfPurpose = {2, 3, 3, 4, 4, 1, 0, 1, 8, 5};

}  // namespace

int tsrl_x509_purpose_trust(int id) {
  if (id < 1 || id > static_cast<int>(kTrustOfPurpose.size())) return -1;
  return kTrustOfPurpose[static_cast<size_t>(id - 1)];
}

int tsrl_x509_purpose_set(int* p, int id) {
  if (tsrl_x509_purpose_trust(id) < 0)
    return TSRL_FAIL(0, ERR_LIB_X509V3, X509V3_R_INVALID_PURPOSE);
  *p = id;
  return 1;
}
