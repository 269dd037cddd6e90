// Sessions from outside bytes, as DER and as PEM. A decoded session must encode, and its
// encodings must settle on one that reads back to a session encoding the same; printing and
// copying must hold up on whatever was accepted.
#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/ssl.h"

namespace {

// The encoding of a session and the session read back from it; empty when either fails.
struct Generation {
  unsigned char* der = nullptr;
  int len = 0;
  SSL_SESSION* back = nullptr;
};

Generation next(const SSL_SESSION* s) {
  Generation g;
  g.len = i2d_SSL_SESSION(s, &g.der);
  if (g.len <= 0) return g;
  const unsigned char* q = g.der;
  g.back = d2i_SSL_SESSION(nullptr, &q, g.len);
  return g;
}

void release(Generation& g) {
  CRYPTO_free(g.der, __FILE__, __LINE__);
  SSL_SESSION_free(g.back);
}

void check_session(SSL_SESSION* s) {
  // One round may still change a value: a time whose low 32 bits are 0 reads as 0, is left
  // out, and reads back as the current time. From the second round on the encoding is fixed.
  Generation first = next(s);
  if (first.len <= 0) tsrl::fuzz::fail("a decoded session does not encode");
  if (first.back == nullptr) tsrl::fuzz::fail("an encoded session does not read back");
  Generation second = next(first.back);
  Generation third = second.back != nullptr ? next(second.back) : Generation{};
  if (second.back == nullptr || third.len != second.len ||
      memcmp(second.der, third.der, static_cast<size_t>(second.len)) != 0)
    tsrl::fuzz::fail("an encoded session does not read back to the same encoding");
  release(first);
  release(second);
  release(third);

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
