// Revocation lists from outside bytes, as DER and as PEM. What decodes must encode and read
// back to the same encoding, a copy must match it, and lookups, digests and the rebuilt body
// must hold up on whatever was accepted.
#include "internal/x509.h"
#include "support/der_round_trip.h"
#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"

namespace {

void check_crl(X509_CRL* crl) {
  tsrl::fuzz::check_reads_back(crl, i2d_X509_CRL, d2i_X509_CRL, X509_CRL_free,
                               [crl](X509_CRL* again) {
                                 if (X509_CRL_match(crl, again) != 0)
                                   tsrl::fuzz::fail("a list read back does not match");
                               });
  // Every listed serial is found again, which sorts the entries once.
  TESSREL_STACK* entries = X509_CRL_get_REVOKED(crl);
  for (int i = 0; i < TESSREL_sk_num(entries); ++i) {
    const auto* rev = static_cast<const X509_REVOKED*>(TESSREL_sk_value(entries, i));
    ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_REVOKED_get0_serialNumber(rev));
    X509_REVOKED* found = nullptr;
    if (serial != nullptr && rev->issuer == nullptr &&
        X509_CRL_get0_by_serial(crl, &found, serial) == 0)
      tsrl::fuzz::fail("a listed serial is not found");
    ASN1_INTEGER_free(serial);
  }
  unsigned char* tbs = nullptr;
  (void)i2d_re_X509_CRL_tbs(crl, &tbs);
  CRYPTO_free(tbs, __FILE__, __LINE__);
  unsigned char md[EVP_MAX_MD_SIZE];
  (void)X509_CRL_digest(crl, EVP_get_digestbyname("SHA256"), md, nullptr);
  (void)X509_CRL_get_version(crl);
  (void)X509_CRL_get_signature_nid(crl);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = data;
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(size));
  if (crl != nullptr) {
    check_crl(crl);
    X509_CRL_free(crl);
  }
  BIO* b = BIO_new_mem_buf(data, static_cast<int>(size));
  while ((crl = PEM_read_bio_X509_CRL(b, nullptr, nullptr, nullptr)) != nullptr) {
    check_crl(crl);
    X509_CRL_free(crl);
  }
  BIO_free(b);
  ERR_clear_error();
  return 0;
}
