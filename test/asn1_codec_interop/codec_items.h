// Items this suite defines for the structures certtool writes (RFC 5280 certificates, RFC 2986
// requests, RFC 8017 RSA keys, RFC 5915 EC keys) and for the BER records pyasn1 writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/asn1.h"

namespace tsrl::test {

struct AlgId {
  ASN1_OBJECT* algorithm;
  ASN1_TYPE* parameters;
};
struct Atv {
  ASN1_OBJECT* type;
  ASN1_TYPE* value;
};
struct Validity {
  ASN1_STRING* not_before;
  ASN1_STRING* not_after;
};
struct Spki {
  AlgId* algorithm;
  ASN1_BIT_STRING* key;
};
struct Extension {
  ASN1_OBJECT* id;
  ASN1_BOOLEAN critical;
  ASN1_OCTET_STRING* value;
};
struct Tbs {
  ASN1_INTEGER* version;
  ASN1_INTEGER* serial;
  AlgId* signature;
  TESSREL_STACK* issuer;  // SEQUENCE OF RDN, an RDN a SET OF Atv
  Validity* validity;
  TESSREL_STACK* subject;
  Spki* spki;
  ASN1_BIT_STRING* issuer_uid;
  ASN1_BIT_STRING* subject_uid;
  TESSREL_STACK* extensions;
  ASN1_ENCODING enc;
};
struct Certificate {
  Tbs* tbs;
  AlgId* algorithm;
  ASN1_BIT_STRING* signature;
};
struct Attribute {
  ASN1_OBJECT* type;
  TESSREL_STACK* values;
};
struct RequestInfo {
  ASN1_INTEGER* version;
  TESSREL_STACK* subject;
  Spki* spki;
  TESSREL_STACK* attributes;
};
struct Request {
  RequestInfo* info;
  AlgId* algorithm;
  ASN1_BIT_STRING* signature;
};
struct RsaKey {
  uint32_t version;
  BIGNUM* n;
  BIGNUM* e;
  BIGNUM* d;
  BIGNUM* p;
  BIGNUM* q;
  BIGNUM* dp;
  BIGNUM* dq;
  BIGNUM* qinv;
};
struct EcKey {
  long version;
  ASN1_OCTET_STRING* key;
  ASN1_OBJECT* curve;
  ASN1_BIT_STRING* pub;
};
// The pyasn1 record: SEQUENCE { num INTEGER, flag BOOLEAN DEFAULT FALSE, octets OCTET STRING
// OPTIONAL, name [0] EXPLICIT UTF8String OPTIONAL, ints [1] IMPLICIT SET OF INTEGER OPTIONAL,
// seq SEQUENCE OF INTEGER, label IA5String }
struct BerRecord {
  ASN1_INTEGER* num;
  ASN1_BOOLEAN flag;
  ASN1_OCTET_STRING* octets;
  ASN1_UTF8STRING* name;
  TESSREL_STACK* ints;
  TESSREL_STACK* seq;
  ASN1_IA5STRING* label;
};

const ASN1_ITEM* Certificate_it();
const ASN1_ITEM* Tbs_it();
const ASN1_ITEM* Request_it();
const ASN1_ITEM* RsaKey_it();
const ASN1_ITEM* EcKey_it();
const ASN1_ITEM* BerRecord_it();
const ASN1_ITEM* IntegerSet_it();
const ASN1_ITEM* OctetSet_it();

}  // namespace tsrl::test
