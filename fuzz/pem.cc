// PEM blocks read from outside bytes over a memory BIO. The first byte picks the reader flags;
// the rest is the stream. Every block read is parsed for the legacy encryption header and
// written back; a block without a header must read back with the same label and body.
#include "tessrel/pem.h"

#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

void check_round_trip(const char* name, const unsigned char* data, long len) {
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return;
  if (PEM_write_bio(out, name, "", data, len) > 0) {
    char* name2 = nullptr;
    char* header2 = nullptr;
    unsigned char* data2 = nullptr;
    long len2 = 0;
    if (!PEM_read_bio_ex(out, &name2, &header2, &data2, &len2, 0))
      tsrl::fuzz::fail("written block does not read back");
    if (std::strcmp(name, name2) != 0) tsrl::fuzz::fail("label changed across write and read");
    if (*header2 != '\0') tsrl::fuzz::fail("a header appeared across write and read");
    if (len != len2 || std::memcmp(data, data2, static_cast<size_t>(len)) != 0)
      tsrl::fuzz::fail("body changed across write and read");
    CRYPTO_free(name2, __FILE__, __LINE__);
    CRYPTO_free(header2, __FILE__, __LINE__);
    CRYPTO_free(data2, __FILE__, __LINE__);
  }
  BIO_free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1 || size - 1 > 0x7fffffff) return 0;
  const unsigned flags = data[0] & (PEM_FLAG_SECURE | PEM_FLAG_COMPAT | PEM_FLAG_ONLY_B64);
  BIO* in = BIO_new_mem_buf(data + 1, static_cast<int>(size - 1));
  if (in == nullptr) return 0;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* body = nullptr;
  long len = 0;
  while (PEM_read_bio_ex(in, &name, &header, &body, &len, flags)) {
    EVP_CIPHER_INFO cipher;
    (void)PEM_get_EVP_CIPHER_INFO(header, &cipher);
    // The writer cannot carry a label holding a line end; the reader cannot give one.
    if (*header == '\0' && std::strchr(name, '\n') == nullptr) check_round_trip(name, body, len);
    CRYPTO_free(name, __FILE__, __LINE__);
    CRYPTO_free(header, __FILE__, __LINE__);
    CRYPTO_free(body, __FILE__, __LINE__);
  }
  BIO_free(in);
  ERR_clear_error();
  return 0;
}
