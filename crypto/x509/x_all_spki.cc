// Signing and verifying the public key and challenge of a Netscape key-generation form.
#include "internal/netscape.h"
#include "tessrel/asn1.h"

extern "C" int NETSCAPE_SPKI_sign(NETSCAPE_SPKI* x, EVP_PKEY* pkey, const EVP_MD* md) {
  return ASN1_item_sign(NETSCAPE_SPKAC_it(), &x->sig_algor, nullptr, x->signature, x->spkac, pkey,
                        md);
}

extern "C" int NETSCAPE_SPKI_verify(NETSCAPE_SPKI* a, EVP_PKEY* r) {
  return ASN1_item_verify(NETSCAPE_SPKAC_it(), &a->sig_algor, a->signature, a->spkac, r);
}
