// A small streamable item for the S/MIME tests, shaped like the RFC 5652 DigestedData:
//   Digested ::= SEQUENCE { type OBJECT IDENTIFIER, content [0] EXPLICIT OCTET STRING }
// Its callback streams the content into the OCTET STRING (an indefinite-length write), and for a
// detached write puts a SHA-256 filter in front of the output and stores the digest of the
// clear text as the content.
#pragma once

#include "tessrel/asn1.h"
#include "tessrel/asn1t.h"

namespace tsrl::test {

struct Digested {
  ASN1_OBJECT* type;
  ASN1_OCTET_STRING* content;
};

const ASN1_ITEM* Digested_it();
// The same layout without a callback: it can neither stream nor digest.
const ASN1_ITEM* PlainDigested_it();

// An owned value with type id-digestedData (1.2.840.113549.1.7.5) and the given content.
struct DigestedValue {
  Digested* d;
  explicit DigestedValue(const char* content = "");
  ~DigestedValue();
  DigestedValue(const DigestedValue&) = delete;
  DigestedValue& operator=(const DigestedValue&) = delete;
  ASN1_VALUE* val() { return reinterpret_cast<ASN1_VALUE*>(d); }
};

}  // namespace tsrl::test
