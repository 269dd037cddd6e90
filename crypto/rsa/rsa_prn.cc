// The exported RSA printer, through the key object's private-key printer.
#include "internal/pkey_print_wrapped.h"
#include "tessrel/rsa.h"

extern "C" int RSA_print(BIO* bp, const RSA* x, int off) {
  return tsrl::print_wrapped_key(bp, x, EVP_PKEY_set1_RSA, EVP_PKEY_print_private, off);
}
