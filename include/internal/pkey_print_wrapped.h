// The exported printers of the low-level key objects: the key wrapped in a key object for the
// time of the print, so that the text is the key API's.
#pragma once

#include "tessrel/evp.h"

namespace tsrl {

using KeyObjectPrinter = int (*)(BIO*, const EVP_PKEY*, int, ASN1_PCTX*);

// 0 when the wrapper cannot be made or the key not attached; else the printer's result.
template <typename Key>
int print_wrapped_key(BIO* bp, const Key* key, int (*set1)(EVP_PKEY*, Key*), KeyObjectPrinter print,
                      int indent) {
  EVP_PKEY* pk = EVP_PKEY_new();
  if (pk == nullptr) return 0;
  int ret = 0;
  if (set1(pk, const_cast<Key*>(key))) ret = print(bp, pk, indent, nullptr);
  EVP_PKEY_free(pk);
  return ret;
}

}  // namespace tsrl
