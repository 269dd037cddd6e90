// The exported DSA printers, through the key object's printers.
#include "internal/pkey_print_wrapped.h"
#include "tessrel/dsa.h"

extern "C" {

int DSA_print(BIO* bp, const DSA* x, int off) {
  return tsrl::print_wrapped_key(bp, x, EVP_PKEY_set1_DSA, EVP_PKEY_print_private, off);
}

int DSAparams_print(BIO* bp, const DSA* x) {
  return tsrl::print_wrapped_key(bp, x, EVP_PKEY_set1_DSA, EVP_PKEY_print_params, 4);
}

}  // extern "C"
