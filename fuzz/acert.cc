// Attribute certificates from outside bytes: the input is a DER attribute certificate,
// optionally followed by the DER certificate of its issuer. What decodes must encode and read
// back to the same encoding; the printers, the accessors and the signature check (with the
// issuer's key) must hold up on whatever was accepted.
#include "support/der_round_trip.h"
#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"
#include "tessrel/x509_acert.h"
#include "tessrel/x509v3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = data;
  X509_ACERT* ac = d2i_X509_ACERT(nullptr, &p, static_cast<long>(size));
  if (ac == nullptr) return 0;
  tsrl::fuzz::check_reads_back(ac, i2d_X509_ACERT, d2i_X509_ACERT, X509_ACERT_free);
  BIO* out = BIO_new(BIO_s_mem());
  (void)X509_ACERT_print(out, ac);
  (void)X509_ACERT_print_ex(out, ac, XN_FLAG_SEP_MULTILINE | XN_FLAG_FN_LN, 0);
  for (int i = 0; i < X509_ACERT_get_attr_count(ac); ++i)
    (void)X509_ATTRIBUTE_count(X509_ACERT_get_attr(ac, i));
  const unsigned char* rest = p;
  if (X509* issuer = d2i_X509(nullptr, &rest, data + size - p)) {
    if (EVP_PKEY* key = X509_get0_pubkey(issuer)) {
      const int r = X509_ACERT_verify(ac, key);
      if (r < -1 || r > 1) tsrl::fuzz::fail("a verification answers outside -1..1");
    }
    X509_free(issuer);
  }
  BIO_free(out);
  X509_ACERT_free(ac);
  ERR_clear_error();
  return 0;
}
