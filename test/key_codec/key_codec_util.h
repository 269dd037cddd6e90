// What the key-codec suites share: owners of keys and PrivateKeyInfo structures, and a look for
// a reason on the error queue.
#pragma once

#include <memory>

#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/x509.h"

namespace tsrl::test {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;

// Whether the queue holds an entry of the reason; empties it.
inline bool queue_has(int lib, int reason) {
  bool found = false;
  for (unsigned long e; (e = ERR_get_error()) != 0;)
    if (ERR_GET_LIB(e) == lib && ERR_GET_REASON(e) == reason) found = true;
  return found;
}

}  // namespace tsrl::test
