// Sessions from outside bytes, as DER and as PEM. A decoded session must encode, and its
// encoding must read back to a session that encodes the same; printing and copying must hold up
// on whatever was accepted.
#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/ssl.h"

namespace {

void check_session(SSL_SESSION* s) {
  unsigned char* der = nullptr;
  const int len = i2d_SSL_SESSION(s, &der);
  if (len <= 0) tsrl::fuzz::fail("a decoded session does not encode");
  const unsigned char* q = der;
  SSL_SESSION* again = d2i_SSL_SESSION(nullptr, &q, len);
  unsigned char* der2 = nullptr;
  if (again == nullptr || i2d_SSL_SESSION(again, &der2) != len ||
      memcmp(der, der2, static_cast<size_t>(len)) != 0)
    tsrl::fuzz::fail("an encoded session does not read back to the same encoding");
  CRYPTO_free(der2, __FILE__, __LINE__);
  SSL_SESSION_free(again);
  CRYPTO_free(der, __FILE__, __LINE__);

  SSL_SESSION* copy = SSL_SESSION_dup(s);
  SSL_SESSION_free(copy);
  BIO* out = BIO_new(BIO_s_mem());
  (void)SSL_SESSION_print(out, s);
  (void)SSL_SESSION_print_keylog(out, s);
  BIO_free(out);
  (void)SSL_SESSION_is_resumable(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = data;
  SSL_SESSION* s = d2i_SSL_SESSION(nullptr, &p, static_cast<long>(size));
  if (s != nullptr) {
    check_session(s);
    SSL_SESSION_free(s);
  }
  BIO* b = BIO_new_mem_buf(data, static_cast<int>(size));
  while ((s = PEM_read_bio_SSL_SESSION(b, nullptr, nullptr, nullptr)) != nullptr) {
    check_session(s);
    SSL_SESSION_free(s);
  }
  BIO_free(b);
  ERR_clear_error();
  return 0;
}
