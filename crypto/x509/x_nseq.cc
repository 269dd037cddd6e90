// The Netscape certificate sequence: an object identifier naming the structure, then the
// certificates. A new one is typed nsCertSequence at once.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "internal/netscape.h"
#include "tessrel/asn1t.h"
#include "tessrel/objects.h"

namespace {

// Runs once the item code has allocated the structure and set up its fields, so the type written
// here replaces the empty default. Every other operation passes through with 1, which lets it go
// on.
int nseq_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  if (operation == ASN1_OP_NEW_POST)
    reinterpret_cast<NETSCAPE_CERT_SEQUENCE*>(*pval)->type =
        OBJ_nid2obj(NID_netscape_cert_sequence);
  return 1;
}

constexpr ASN1_AUX kNseqAux = {nullptr, 0, 0, 0, nseq_cb, 0, nullptr};

// Array order is encoding order. The certificates sit inside an explicit [0] tag and may be
// absent, so code reading certs must allow for null.
constexpr ASN1_TEMPLATE kNseqFields[] = {
    {0, 0, offsetof(NETSCAPE_CERT_SEQUENCE, type), "type", ASN1_OBJECT_it},
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0,
     offsetof(NETSCAPE_CERT_SEQUENCE, certs), "certs", X509_it},
};

}  // namespace

extern "C" const ASN1_ITEM* NETSCAPE_CERT_SEQUENCE_it(void) {
  // The count 2 must match the entries of kNseqFields: a field added there alone would be neither
  // read nor written.
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE,
                                      V_ASN1_SEQUENCE,
                                      kNseqFields,
                                      2,
                                      &kNseqAux,
                                      sizeof(NETSCAPE_CERT_SEQUENCE),
                                      "NETSCAPE_CERT_SEQUENCE"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(NETSCAPE_CERT_SEQUENCE)
