// Signs a file with a detached CMS signature, written in DER:
//   tessrel_cms_sign <signer.pem> <signer key.pem> <file> <signature.der>
// The signature carries the signer's certificate; the content stays in the file.
#include <cstdio>

#include "library.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, last_error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <signer.pem> <key.pem> <file> <signature.der>\n", argv[0]);
    return 1;
  }
  Library library;
  if (!library.ready()) return 1;
  BIO* in = BIO_new_file(argv[1], "r");
  X509* signer = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  if (signer == nullptr) return fail(argv[1]);
  in = BIO_new_file(argv[2], "r");
  EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  if (key == nullptr) return fail(argv[2]);
  BIO* data = BIO_new_file(argv[3], "rb");
  if (data == nullptr) return fail(argv[3]);
  CMS_ContentInfo* cms = CMS_sign(signer, key, nullptr, data, CMS_DETACHED | CMS_BINARY);
  BIO_free(data);
  if (cms == nullptr) return fail("signing");
  BIO* out = BIO_new_file(argv[4], "wb");
  const int written = out != nullptr && i2d_CMS_bio(out, cms) == 1;
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  EVP_PKEY_free(key);
  X509_free(signer);
  if (!written) return fail(argv[4]);
  std::printf("signed %s into %s\n", argv[3], argv[4]);
  return 0;
}
