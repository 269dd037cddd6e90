// The Netscape structures inside the library.
#pragma once

#include "internal/x509.h"
#include "tessrel/netscape.h"

struct Netscape_spkac_st {
  X509_PUBKEY* pubkey;
  ASN1_IA5STRING* challenge;
};

struct Netscape_spki_st {
  NETSCAPE_SPKAC* spkac;
  X509_ALGOR sig_algor;
  ASN1_BIT_STRING* signature;
};

struct Netscape_certificate_sequence {
  ASN1_OBJECT* type;
  TESSREL_STACK* certs;  // of X509; null when absent
};
