// Writing one labelled block: the begin line, the header text and its empty line, the body in
// base64 lines of 64 characters, the end line.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/evp_encode.h"
#include "tessrel/pem.h"

namespace {

// Input fed to the encoder per step, and the encoder's output buffer: 5120 bytes give at most
// 107 lines of 65 characters, well inside the buffer.
constexpr int kWriteChunk = 5 * PEM_BUFSIZE;
constexpr size_t kWriteBuffer = 8 * PEM_BUFSIZE;

[[nodiscard]] bool write_all(BIO* bp, const void* p, size_t n) {
  return n == 0 || BIO_write(bp, p, static_cast<int>(n)) == static_cast<int>(n);
}

[[nodiscard]] bool write_line(BIO* bp, const char* head, const char* name) {
  return write_all(bp, head, std::strlen(head)) && write_all(bp, name, std::strlen(name)) &&
         write_all(bp, "-----\n", 6);
}

}  // namespace

extern "C" int PEM_write_bio(BIO* bp, const char* name, const char* header,
                             const unsigned char* data, long len) {
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_PEM, ERR_R_EVP_LIB);
  unsigned char* buf = nullptr;
  auto clean = tsrl::scope_exit([&] {
    EVP_ENCODE_CTX_free(ctx);
    if (buf != nullptr) TSRL_clear_free(buf, kWriteBuffer);
  });

  if (!write_line(bp, "-----BEGIN ", name)) return TSRL_FAIL(0, ERR_LIB_PEM, ERR_R_BIO_LIB);
  if (header != nullptr && *header != '\0') {
    if (!write_all(bp, header, std::strlen(header)) || !write_all(bp, "\n", 1))
      return TSRL_FAIL(0, ERR_LIB_PEM, ERR_R_BIO_LIB);
  }

  buf = static_cast<unsigned char*>(TSRL_malloc(kWriteBuffer));
  if (buf == nullptr) return 0;
  EVP_EncodeInit(ctx);
  long total = 0;
  int outl = 0;
  while (len > 0) {
    const int n = len > kWriteChunk ? kWriteChunk : static_cast<int>(len);
    if (!EVP_EncodeUpdate(ctx, buf, &outl, data, n))
      return TSRL_FAIL(0, ERR_LIB_PEM, ERR_R_EVP_LIB);
    if (!write_all(bp, buf, static_cast<size_t>(outl)))
      return TSRL_FAIL(0, ERR_LIB_PEM, ERR_R_BIO_LIB);
    total += outl;
    data += n;
    len -= n;
  }
  EVP_EncodeFinal(ctx, buf, &outl);
  if (!write_all(bp, buf, static_cast<size_t>(outl)) || !write_line(bp, "-----END ", name))
    return TSRL_FAIL(0, ERR_LIB_PEM, ERR_R_BIO_LIB);
  total += outl;
  return static_cast<int>(total);
}
