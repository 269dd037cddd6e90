// The exported DSA printers: the key wrapped in a key object for the time of the print, so that
// the text is the same as the key API's.
#include "tessrel/dsa.h"
#include "tessrel/evp.h"

namespace {

template <typename Print>
int print_wrapped(const DSA* dsa, Print print) {
  EVP_PKEY* pk = EVP_PKEY_new();
  if (pk == nullptr) return 0;
  int ret = 0;
  if (EVP_PKEY_set1_DSA(pk, const_cast<DSA*>(dsa))) ret = print(pk);
  EVP_PKEY_free(pk);
  return ret;
}

}  // namespace

extern "C" {

int DSA_print(BIO* bp, const DSA* x, int off) {
  return print_wrapped(x,
                       [&](EVP_PKEY* pk) { return EVP_PKEY_print_private(bp, pk, off, nullptr); });
}

int DSAparams_print(BIO* bp, const DSA* x) {
  return print_wrapped(x, [&](EVP_PKEY* pk) { return EVP_PKEY_print_params(bp, pk, 4, nullptr); });
}

}  // extern "C"
