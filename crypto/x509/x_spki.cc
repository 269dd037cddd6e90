// The signed public key and challenge of the Netscape key-generation form: the challenge with
// its key, and the signature over the two.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "internal/netscape.h"
#include "tessrel/asn1t.h"

namespace {

// Describes two nested structures as tables that the generic ASN.1 item code works from. The outer
// item reaches the inner one through NETSCAPE_SPKAC_it, and neither item has a callback or keeps
// received DER.
constexpr ASN1_TEMPLATE kSpkacFields[] = {
    {0, 0, offsetof(NETSCAPE_SPKAC, pubkey), "pubkey", X509_PUBKEY_it},
    {0, 0, offsetof(NETSCAPE_SPKAC, challenge), "challenge", ASN1_IA5STRING_it},
};

// Rows stand in encoding order. sig_algor is embedded, so it lives inside NETSCAPE_SPKI itself,
// while spkac and signature are pointers to separate objects.
constexpr ASN1_TEMPLATE kSpkiFields[] = {
    {0, 0, offsetof(NETSCAPE_SPKI, spkac), "spkac", NETSCAPE_SPKAC_it},
    {ASN1_TFLG_EMBED, 0, offsetof(NETSCAPE_SPKI, sig_algor), "sig_algor", X509_ALGOR_it},
    {0, 0, offsetof(NETSCAPE_SPKI, signature), "signature", ASN1_BIT_STRING_it},
};

}  // namespace

extern "C" const ASN1_ITEM* NETSCAPE_SPKAC_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,    V_ASN1_SEQUENCE, kSpkacFields, 2, nullptr,
      sizeof(NETSCAPE_SPKAC), "NETSCAPE_SPKAC"};
  return &kItem;
}

extern "C" const ASN1_ITEM* NETSCAPE_SPKI_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,   V_ASN1_SEQUENCE, kSpkiFields, 3, nullptr,
      sizeof(NETSCAPE_SPKI), "NETSCAPE_SPKI"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(NETSCAPE_SPKAC)
TSRL_ASN1_ITEM_FUNCTIONS(NETSCAPE_SPKI)
