// The X.509 structures inside the library.
#pragma once

#include "tessrel/x509.h"

struct X509_algor_st {
  ASN1_OBJECT* algorithm;
  ASN1_TYPE* parameter;  // null when absent
};
