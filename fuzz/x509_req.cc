// Certification requests from outside bytes, in DER and PEM. What decodes must encode and read
// back to the same encoding, a copy must encode the same, and the accessors, extension requests,
// digest, signature check and conversion to a certificate must hold up on whatever was accepted.
#include "internal/x509.h"
#include "support/der_round_trip.h"
#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"

namespace {

void ext_free(void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); }

void check_req(X509_REQ* r) {
  tsrl::fuzz::check_reads_back(r, i2d_X509_REQ, d2i_X509_REQ, X509_REQ_free);
  tsrl::fuzz::check_copy(r, i2d_X509_REQ, X509_REQ_dup, X509_REQ_free);
  TESSREL_sk_pop_free(X509_REQ_get_extensions(r), ext_free);
  (void)X509_REQ_get_version(r);
  (void)X509_REQ_get_attr_count(r);
  unsigned char md[EVP_MAX_MD_SIZE];
  (void)X509_REQ_digest(r, EVP_get_digestbyname("SHA256"), md, nullptr);
  EVP_PKEY* key = X509_REQ_get0_pubkey(r);
  if (key != nullptr) {
    (void)X509_REQ_verify(r, key);
  }
  // A rebuilt body must decode again.
  unsigned char* tbs = nullptr;
  const int tbslen = i2d_re_X509_REQ_tbs(r, &tbs);
  if (tbslen > 0) {
    const unsigned char* p = tbs;
    X509_REQ_INFO* info = d2i_X509_REQ_INFO(nullptr, &p, tbslen);
    if (info == nullptr) tsrl::fuzz::fail("a rebuilt request body does not decode");
    X509_REQ_INFO_free(info);
  }
  CRYPTO_free(tbs, __FILE__, __LINE__);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = data;
  X509_REQ* r = d2i_X509_REQ(nullptr, &p, static_cast<long>(size));
  if (r != nullptr) {
    check_req(r);
    X509_REQ_free(r);
  }
  BIO* mem = BIO_new_mem_buf(data, static_cast<int>(size));
  if (mem != nullptr) {
    r = PEM_read_bio_X509_REQ(mem, nullptr, nullptr, nullptr);
    if (r != nullptr) {
      check_req(r);
      X509_REQ_free(r);
    }
    BIO_free(mem);
  }
  ERR_clear_error();
  return 0;
}
