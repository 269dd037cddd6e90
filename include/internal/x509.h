// The X.509 structures inside the library.
#pragma once

#include "tessrel/buffer.h"
#include "tessrel/x509.h"

struct X509_algor_st {
  ASN1_OBJECT* algorithm;
  ASN1_TYPE* parameter;  // null when absent
};

struct X509_sig_st {
  X509_ALGOR* algor;
  ASN1_OCTET_STRING* digest;
};

struct X509_name_entry_st {
  ASN1_OBJECT* object;
  ASN1_STRING* value;  // one of the ASN1_PRINTABLE types
  int set;             // the number of the RDN the entry belongs to; not encoded
};

struct X509_name_st {
  TESSREL_STACK* entries;    // of X509_NAME_ENTRY, in name order
  int modified;              // bytes and canon_enc no longer match entries
  BUF_MEM* bytes;            // the DER of the whole name
  unsigned char* canon_enc;  // the canonical encoding; null for a name without entries
  int canon_enclen;
};

// The wire form of a name: SEQUENCE OF RDN, each RDN a SET OF entries.
const ASN1_ITEM* X509_NAME_INTERNAL_it();
const ASN1_ITEM* X509_NAME_ENTRIES_it();

// A new AlgorithmIdentifier for the shared object of nid with the given parameter; null when the
// NID has no object or on failure.
X509_ALGOR* tsrl_X509_ALGOR_from_nid(int nid, int ptype, void* pval);
