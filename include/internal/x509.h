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

// Digest identifiers as RSA-PSS and OAEP parameters carry them, SHA-1 being the default that is
// left out: a new identifier for md in *palg (nothing for SHA-1 or null); the digest of an
// identifier (SHA-1 for null; "unknown digest" when there is none); the digest identifier
// inside an MGF1 identifier; and a new MGF1 identifier over md in *palg.
int tsrl_x509_algor_new_from_md(X509_ALGOR** palg, const EVP_MD* md);
const EVP_MD* tsrl_x509_algor_get_md(X509_ALGOR* alg);
X509_ALGOR* tsrl_x509_algor_mgf1_decode(X509_ALGOR* alg);
int tsrl_x509_algor_md_to_mgf1(X509_ALGOR** palg, const EVP_MD* mgf1md);
