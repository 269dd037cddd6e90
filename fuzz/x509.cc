// Certificates from outside bytes, alone and in the trusted-certificate form. What decodes must
// encode and read back to the same encoding, a copy must encode the same and compare equal,
// and the accessors, digests and comparisons must hold up on whatever was accepted.
#include "internal/x509.h"

#include "support/der_round_trip.h"
#include "support/fuzz_opener.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

void check_cert(X509* x) {
  tsrl::fuzz::check_reads_back(x, i2d_X509, d2i_X509, X509_free);
  X509* copy = X509_dup(x);
  if (copy != nullptr) {
    if (X509_cmp(x, copy) != 0) tsrl::fuzz::fail("a copy compares unequal");
    X509_free(copy);
  }
  // A changed body is rebuilt from the fields and must decode again.
  X509* y = X509_dup(x);
  if (y != nullptr) {
    unsigned char* re = nullptr;
    const int relen = i2d_re_X509_tbs(y, &re);
    if (relen > 0) {
      const unsigned char* p = re;
      X509_CINF* c = d2i_X509_CINF(nullptr, &p, relen);
      if (c == nullptr) tsrl::fuzz::fail("a rebuilt body does not decode");
      X509_CINF_free(c);
    }
    CRYPTO_free(re, __FILE__, __LINE__);
    X509_free(y);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  (void)X509_digest(x, EVP_get_digestbyname("SHA256"), md, nullptr);
  (void)X509_pubkey_digest(x, EVP_get_digestbyname("SHA1"), md, nullptr);
  ASN1_OCTET_STRING_free(X509_digest_sig(x, nullptr, nullptr));
  (void)X509_get_version(x);
  (void)X509_certificate_type(x, nullptr);
  (void)X509_issuer_and_serial_hash(x);
  (void)X509_subject_name_hash(x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = data;
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (x != nullptr) {
    check_cert(x);
    X509_free(x);
  }
  p = data;
  x = d2i_X509_AUX(nullptr, &p, static_cast<long>(size));
  if (x != nullptr) {
    unsigned char* der = nullptr;
    const int len = i2d_X509_AUX(x, &der);
    if (len < 0 || static_cast<size_t>(len) > size)
      tsrl::fuzz::fail("the trusted form encodes beyond its input");
    CRYPTO_free(der, __FILE__, __LINE__);
    X509_free(x);
  }
  ERR_clear_error();
  return 0;
}
