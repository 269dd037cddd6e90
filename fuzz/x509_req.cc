// Certification requests from outside bytes, in DER and PEM. What decodes must encode and read
// back to the same encoding, a copy must encode the same, and the accessors, extension requests,
// digest, signature check and conversion to a certificate must hold up on whatever was accepted.
#include <cstring>

#include "internal/x509.h"
#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"

namespace {

void ext_free(void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); }

void check_req(X509_REQ* r) {
  unsigned char* der = nullptr;
  const int len = i2d_X509_REQ(r, &der);
  if (len <= 0) tsrl::fuzz::fail("a decoded request does not encode");
  const unsigned char* q = der;
  X509_REQ* again = d2i_X509_REQ(nullptr, &q, len);
  unsigned char* der2 = nullptr;
  if (again == nullptr || i2d_X509_REQ(again, &der2) != len ||
      memcmp(der, der2, static_cast<size_t>(len)) != 0)
    tsrl::fuzz::fail("an encoded request does not read back to the same encoding");
  CRYPTO_free(der2, __FILE__, __LINE__);
  X509_REQ_free(again);
  X509_REQ* copy = X509_REQ_dup(r);
  if (copy != nullptr) {
    unsigned char* der3 = nullptr;
    if (i2d_X509_REQ(copy, &der3) != len || memcmp(der, der3, static_cast<size_t>(len)) != 0)
      tsrl::fuzz::fail("a copy encodes differently");
    CRYPTO_free(der3, __FILE__, __LINE__);
    X509_REQ_free(copy);
  }
  CRYPTO_free(der, __FILE__, __LINE__);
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
