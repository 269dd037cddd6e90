/*
 * Describes ASN.1 structures as constant tables that the template codec walks to decode, encode
 * and free the structs from the header. Each template array lists a structure's fields in wire
 * order, and an item pairs that array with its entry count and struct size. Templates name their
 * field's item by accessor function, so a table can refer to an item defined further down. Items
 * in the unnamed namespace are reached through other templates; those after it have external
 * linkage for the tests.
 */
#include "codec_items.h"

namespace tsrl::test {
namespace {

// The tag number counts only when flags ask for EXPLICIT or IMPLICIT tagging. The struct's member
// order is free, since offsetof finds each field.
#define FIELD(flags, tag, type, member, name, item) \
  { flags, tag, offsetof(type, member), name, item }

// The tables take these functions' addresses before ITEM defines them. Tbs_it, also used early,
// comes from the header because it has external linkage.
const ASN1_ITEM* AlgId_it();
const ASN1_ITEM* Atv_it();
const ASN1_ITEM* Rdn_it();
const ASN1_ITEM* Name_it();
const ASN1_ITEM* Validity_it();
const ASN1_ITEM* Time_it();
const ASN1_ITEM* Spki_it();
const ASN1_ITEM* Extension_it();
const ASN1_ITEM* Attribute_it();
const ASN1_ITEM* RequestInfo_it();

// The optional ANY has to stay last: it matches whatever element comes next.
constexpr ASN1_TEMPLATE kAlgId[] = {
    FIELD(0, 0, AlgId, algorithm, "algorithm", ASN1_OBJECT_it),
    FIELD(ASN1_TFLG_OPTIONAL, 0, AlgId, parameters, "parameters", ASN1_ANY_it)};
constexpr ASN1_TEMPLATE kAtv[] = {FIELD(0, 0, Atv, type, "type", ASN1_OBJECT_it),
                                  FIELD(0, 0, Atv, value, "value", ASN1_ANY_it)};
// No struct surrounds the list, so the offset is 0 and the decoded value is the stack itself. A
// Name is thus a stack of Rdn stacks.
constexpr ASN1_TEMPLATE kRdn = {ASN1_TFLG_SET_OF, 0, 0, "RDN", Atv_it};
constexpr ASN1_TEMPLATE kName = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "Name", Rdn_it};
constexpr ASN1_TEMPLATE kValidity[] = {FIELD(0, 0, Validity, not_before, "notBefore", Time_it),
                                       FIELD(0, 0, Validity, not_after, "notAfter", Time_it)};
constexpr ASN1_TEMPLATE kSpki[] = {FIELD(0, 0, Spki, algorithm, "algorithm", AlgId_it),
                                   FIELD(0, 0, Spki, key, "subjectPublicKey", ASN1_BIT_STRING_it)};
// A false critical is left out on encoding, as DER requires for a default value.
constexpr ASN1_TEMPLATE kExtension[] = {
    FIELD(0, 0, Extension, id, "extnID", ASN1_OBJECT_it),
    FIELD(ASN1_TFLG_OPTIONAL, 0, Extension, critical, "critical", ASN1_FBOOLEAN_it),
    FIELD(0, 0, Extension, value, "extnValue", ASN1_OCTET_STRING_it)};
// EXPLICIT wraps the element whole: version 2 is A0 03 02 01 02. IMPLICIT replaces the element's
// own tag instead.
constexpr ASN1_TEMPLATE kTbs[] = {
    FIELD(ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, Tbs, version, "version", ASN1_INTEGER_it),
    FIELD(0, 0, Tbs, serial, "serialNumber", ASN1_INTEGER_it),
    FIELD(0, 0, Tbs, signature, "signature", AlgId_it),
    FIELD(0, 0, Tbs, issuer, "issuer", Name_it),
    FIELD(0, 0, Tbs, validity, "validity", Validity_it),
    FIELD(0, 0, Tbs, subject, "subject", Name_it),
    FIELD(0, 0, Tbs, spki, "subjectPublicKeyInfo", Spki_it),
    FIELD(ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 1, Tbs, issuer_uid, "issuerUniqueID",
          ASN1_BIT_STRING_it),
    FIELD(ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 2, Tbs, subject_uid, "subjectUniqueID",
          ASN1_BIT_STRING_it),
    FIELD(ASN1_TFLG_EXPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 3, Tbs, extensions,
          "extensions", Extension_it)};
// The to-be-signed part keeps its received encoding, as signed structures must.
constexpr ASN1_AUX kTbsAux = {nullptr, ASN1_AFLG_ENCODING, 0,      0,
                              nullptr, offsetof(Tbs, enc), nullptr};
constexpr ASN1_TEMPLATE kCertificate[] = {
    FIELD(0, 0, Certificate, tbs, "tbsCertificate", Tbs_it),
    FIELD(0, 0, Certificate, algorithm, "signatureAlgorithm", AlgId_it),
    FIELD(0, 0, Certificate, signature, "signatureValue", ASN1_BIT_STRING_it)};
constexpr ASN1_TEMPLATE kAttribute[] = {
    FIELD(0, 0, Attribute, type, "type", ASN1_OBJECT_it),
    FIELD(ASN1_TFLG_SET_OF, 0, Attribute, values, "values", ASN1_ANY_it)};
// The attributes are not optional, so a request must carry the [0] element; that tag stands in
// place of the SET tag.
constexpr ASN1_TEMPLATE kRequestInfo[] = {
    FIELD(0, 0, RequestInfo, version, "version", ASN1_INTEGER_it),
    FIELD(0, 0, RequestInfo, subject, "subject", Name_it),
    FIELD(0, 0, RequestInfo, spki, "subjectPKInfo", Spki_it),
    FIELD(ASN1_TFLG_IMPLICIT | ASN1_TFLG_SET_OF, 0, RequestInfo, attributes, "attributes",
          Attribute_it)};
constexpr ASN1_TEMPLATE kRequest[] = {
    FIELD(0, 0, Request, info, "certificationRequestInfo", RequestInfo_it),
    FIELD(0, 0, Request, algorithm, "signatureAlgorithm", AlgId_it),
    FIELD(0, 0, Request, signature, "signature", ASN1_BIT_STRING_it)};
// EMBED places the version number in the struct itself instead of behind a pointer. CBIGNUM_it
// marks the private numbers BN_FLG_CONSTTIME on decoding; BIGNUM_it leaves the public n and e
// without it.
constexpr ASN1_TEMPLATE kRsaKey[] = {
    FIELD(ASN1_TFLG_EMBED, 0, RsaKey, version, "version", UINT32_it),
    FIELD(0, 0, RsaKey, n, "modulus", BIGNUM_it),
    FIELD(0, 0, RsaKey, e, "publicExponent", BIGNUM_it),
    FIELD(0, 0, RsaKey, d, "privateExponent", CBIGNUM_it),
    FIELD(0, 0, RsaKey, p, "prime1", CBIGNUM_it),
    FIELD(0, 0, RsaKey, q, "prime2", CBIGNUM_it),
    FIELD(0, 0, RsaKey, dp, "exponent1", CBIGNUM_it),
    FIELD(0, 0, RsaKey, dq, "exponent2", CBIGNUM_it),
    FIELD(0, 0, RsaKey, qinv, "coefficient", CBIGNUM_it)};
// Only a curve given by object identifier decodes here; prime256v1 gives A0 0A 06 08 and its eight
// octets.
constexpr ASN1_TEMPLATE kEcKey[] = {
    FIELD(0, 0, EcKey, version, "version", LONG_it),
    FIELD(0, 0, EcKey, key, "privateKey", ASN1_OCTET_STRING_it),
    FIELD(ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, EcKey, curve, "parameters", ASN1_OBJECT_it),
    FIELD(ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 1, EcKey, pub, "publicKey", ASN1_BIT_STRING_it)};
// Mixes both tagging styles: the name "ab" is A0 04 0C 02 61 62, while ints {1, 2} is A1 06 02 01
// 01 02 01 02, with no 31 tag inside.
constexpr ASN1_TEMPLATE kBerRecord[] = {
    FIELD(0, 0, BerRecord, num, "num", ASN1_INTEGER_it),
    FIELD(ASN1_TFLG_OPTIONAL, 0, BerRecord, flag, "flag", ASN1_FBOOLEAN_it),
    FIELD(ASN1_TFLG_OPTIONAL, 0, BerRecord, octets, "octets", ASN1_OCTET_STRING_it),
    FIELD(ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, BerRecord, name, "name", ASN1_UTF8STRING_it),
    FIELD(ASN1_TFLG_IMPLICIT | ASN1_TFLG_SET_OF | ASN1_TFLG_OPTIONAL, 1, BerRecord, ints, "ints",
          ASN1_INTEGER_it),
    FIELD(ASN1_TFLG_SEQUENCE_OF, 0, BerRecord, seq, "seq", ASN1_INTEGER_it),
    FIELD(0, 0, BerRecord, label, "label", ASN1_IA5STRING_it)};
// DER orders a SET OF by encoded octets, not by value: 1 (02 01 01) precedes -1 (02 01 FF), which
// precedes 256 (02 02 01 00).
constexpr ASN1_TEMPLATE kIntegerSet = {ASN1_TFLG_SET_OF, 0, 0, "IntegerSet", ASN1_INTEGER_it};
constexpr ASN1_TEMPLATE kOctetSet = {ASN1_TFLG_SET_OF, 0, 0, "OctetSet", ASN1_OCTET_STRING_it};

// n must equal the number of entries in t: a smaller count drops trailing fields, a larger one
// reads past the array.
constexpr ASN1_ITEM sequence(const ASN1_TEMPLATE* t, int n, int32_t size, const char* name,
                             const void* aux = nullptr) {
  return ASN1_ITEM{ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, t, n, aux, size, name};
}
constexpr ASN1_ITEM wrapper(const ASN1_TEMPLATE* t, const char* name) {
  return ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, -1, t, 0, nullptr, 0, name};
}

// Each call returns the same address, so callers may compare item pointers. An initializer with
// bare braces needs outer parentheses, as Time has, because the preprocessor splits arguments at
// commas inside braces.
#define ITEM(name, make)                     \
  const ASN1_ITEM* name##_it() {             \
    static constexpr ASN1_ITEM kItem = make; \
    return &kItem;                           \
  }

ITEM(AlgId, sequence(kAlgId, 2, sizeof(AlgId), "AlgId"))
ITEM(Atv, sequence(kAtv, 2, sizeof(Atv), "Atv"))
ITEM(Rdn, wrapper(&kRdn, "Rdn"))
ITEM(Name, wrapper(&kName, "Name"))
ITEM(Validity, sequence(kValidity, 2, sizeof(Validity), "Validity"))
ITEM(Time,
     (ASN1_ITEM{ASN1_ITYPE_MSTRING, 0xC000, nullptr, 0, nullptr, sizeof(ASN1_STRING), "Time"}))
ITEM(Spki, sequence(kSpki, 2, sizeof(Spki), "Spki"))
ITEM(Extension, sequence(kExtension, 3, sizeof(Extension), "Extension"))
ITEM(Attribute, sequence(kAttribute, 2, sizeof(Attribute), "Attribute"))
ITEM(RequestInfo, sequence(kRequestInfo, 4, sizeof(RequestInfo), "RequestInfo"))

}  // namespace

// The aux makes encoding reuse the received octets until enc.modified is set, so code that changes
// a Tbs field must set it or the change is not written.
ITEM(Tbs, sequence(kTbs, 10, sizeof(Tbs), "Tbs", &kTbsAux))
ITEM(Certificate, sequence(kCertificate, 3, sizeof(Certificate), "Certificate"))
ITEM(Request, sequence(kRequest, 3, sizeof(Request), "Request"))
ITEM(RsaKey, sequence(kRsaKey, 9, sizeof(RsaKey), "RsaKey"))
ITEM(EcKey, sequence(kEcKey, 4, sizeof(EcKey), "EcKey"))
ITEM(BerRecord, sequence(kBerRecord, 7, sizeof(BerRecord), "BerRecord"))
ITEM(IntegerSet, wrapper(&kIntegerSet, "IntegerSet"))
ITEM(OctetSet, wrapper(&kOctetSet, "OctetSet"))

}  // namespace tsrl::test
