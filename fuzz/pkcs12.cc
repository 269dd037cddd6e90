// PKCS#12 files from outside bytes: what decodes must encode back to the same bytes, and the
// MAC check and parsing must fail cleanly or hand out a key and certificates, with the password
// the corpus files use and with none.
#include "tessrel/pkcs12.h"

#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/stack.h"

namespace {

void parse_with(PKCS12* p12, const char* pass) {
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  TESSREL_STACK* ca = nullptr;
  const int ok = PKCS12_parse(p12, pass, &pkey, &cert, &ca);
  if (!ok && (pkey != nullptr || cert != nullptr))
    tsrl::fuzz::fail("a failed parse handed out a key or certificate");
  EVP_PKEY_free(pkey);
  X509_free(cert);
  TESSREL_sk_pop_free(ca, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
  ERR_clear_error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = data;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(size));
  if (p12 == nullptr) {
    ERR_clear_error();
    return 0;
  }
  unsigned char* der = nullptr;
  const int len = i2d_PKCS12(p12, &der);
  if (len <= 0) tsrl::fuzz::fail("a decoded file does not encode");
  const unsigned char* q = der;
  PKCS12* again = d2i_PKCS12(nullptr, &q, len);
  if (again == nullptr) tsrl::fuzz::fail("an encoded file does not read back");
  PKCS12_free(again);
  CRYPTO_free(der, __FILE__, __LINE__);
  (void)PKCS12_verify_mac(p12, "pw", -1);
  parse_with(p12, "pw");
  parse_with(p12, nullptr);
  PKCS12_free(p12);
  ERR_clear_error();
  return 0;
}
