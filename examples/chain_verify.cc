// Verifies a certificate against a trusted root and prints the verdict with its reason:
//   tessrel_chain_verify <trusted root.pem> <certificate.pem> [<intermediate.pem>]
// Exit status 0 when the chain verifies, 2 when it does not, 1 when a file cannot be read.
#include <cstdio>

#include "library.h"

namespace {

X509* read_certificate(const char* name) {
  BIO* in = BIO_new_file(name, "r");
  if (in == nullptr) return nullptr;
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return cert;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <trusted.pem> <certificate.pem> [<intermediate.pem>]\n",
                 argv[0]);
    return 1;
  }
  Library library;
  if (!library.ready()) return 1;
  X509* root = read_certificate(argv[1]);
  X509* leaf = read_certificate(argv[2]);
  X509* middle = argc == 4 ? read_certificate(argv[3]) : nullptr;
  if (root == nullptr || leaf == nullptr || (argc == 4 && middle == nullptr)) {
    std::fprintf(stderr, "cannot read a certificate: %s\n", last_error().c_str());
    return 1;
  }
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, root);
  TESSREL_STACK* untrusted = TESSREL_sk_new_null();
  if (middle != nullptr) TESSREL_sk_push(untrusted, middle);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, untrusted);
  const int verified = X509_verify_cert(ctx);
  const int code = X509_STORE_CTX_get_error(ctx);
  if (verified == 1) {
    std::printf("%s: verified (%s)\n", argv[2], X509_verify_cert_error_string(code));
  } else {
    std::printf("%s: not verified at depth %d: %s\n", argv[2], X509_STORE_CTX_get_error_depth(ctx),
                X509_verify_cert_error_string(code));
  }
  X509_STORE_CTX_free(ctx);
  TESSREL_sk_free(untrusted);
  X509_STORE_free(store);
  X509_free(middle);
  X509_free(leaf);
  X509_free(root);
  return verified == 1 ? 0 : 2;
}
