// The OCSP messages (RFC 6960 section 4) and the structures carried by its extensions: the CRL
// identifier and the service locator (sections 4.4.2 and 4.4.6).
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "crypto/ocsp/ocsp_local.h"
#include "internal/asn1.h"
#include "tessrel/asn1t.h"
#include "tessrel/ocsp.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// Describes the OCSP messages and extension values to the ASN.1 template code. Each table lists
// the fields of one C struct in encoding order, with flags, tag number, offset and item function;
// an item then joins the table with the struct's size and name. The new, free, d2i and i2d
// functions work from the item, so no message is parsed by hand here. Tables nest through the item
// functions they name: a request holds a request info, which holds single requests, which hold
// certificate ids. A struct and its table must change together.
constexpr uint32_t kExplicitOpt = ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL;
// An embedded field lies inside the parent struct, not behind a pointer, so its offset leads to
// the value itself. The flag must agree with the member's declaration: tbsRequest is embedded,
// while reqCert is a pointer that can be freed and replaced.
constexpr uint32_t kEmbed = ASN1_TFLG_EMBED;
constexpr uint32_t kSeqOf = ASN1_TFLG_SEQUENCE_OF;
// For the optional lists of certificates and extensions: the tag wraps the whole SEQUENCE OF, and
// a null list means that the field is absent.
constexpr uint32_t kExplicitSeqOfOpt = kExplicitOpt | kSeqOf;

constexpr ASN1_TEMPLATE kSignatureFields[] = {
    {kEmbed, 0, offsetof(OCSP_SIGNATURE, signatureAlgorithm), "signatureAlgorithm", X509_ALGOR_it},
    {0, 0, offsetof(OCSP_SIGNATURE, signature), "signature", ASN1_BIT_STRING_it},
    {kExplicitSeqOfOpt, 0, offsetof(OCSP_SIGNATURE, certs), "certs", X509_it},
};
// All four fields are embedded, so OCSP_id_get0_info can hand out addresses inside the id; they
// last no longer than the id does.
constexpr ASN1_TEMPLATE kCertIdFields[] = {
    {kEmbed, 0, offsetof(OCSP_CERTID, hashAlgorithm), "hashAlgorithm", X509_ALGOR_it},
    {kEmbed, 0, offsetof(OCSP_CERTID, issuerNameHash), "issuerNameHash", ASN1_OCTET_STRING_it},
    {kEmbed, 0, offsetof(OCSP_CERTID, issuerKeyHash), "issuerKeyHash", ASN1_OCTET_STRING_it},
    {kEmbed, 0, offsetof(OCSP_CERTID, serialNumber), "serialNumber", ASN1_INTEGER_it},
};
constexpr ASN1_TEMPLATE kOneReqFields[] = {
    {0, 0, offsetof(OCSP_ONEREQ, reqCert), "reqCert", OCSP_CERTID_it},
    {kExplicitSeqOfOpt, 0, offsetof(OCSP_ONEREQ, singleRequestExtensions),
     "singleRequestExtensions", X509_EXTENSION_it},
};
// A null version is left out of the encoding, which the standard reads as v1. The request list is
// not optional: OCSP_request_add0_id pushes into it directly and relies on a new request already
// having one.
constexpr ASN1_TEMPLATE kReqInfoFields[] = {
    {kExplicitOpt, 0, offsetof(OCSP_REQINFO, version), "version", ASN1_INTEGER_it},
    {kExplicitOpt, 1, offsetof(OCSP_REQINFO, requestorName), "requestorName", GENERAL_NAME_it},
    {kSeqOf, 0, offsetof(OCSP_REQINFO, requestList), "requestList", OCSP_ONEREQ_it},
    {kExplicitSeqOfOpt, 2, offsetof(OCSP_REQINFO, requestExtensions), "requestExtensions",
     X509_EXTENSION_it},
};
// The signature covers the encoding of tbsRequest only, so optionalSignature can be filled in or
// replaced without changing what was signed.
constexpr ASN1_TEMPLATE kRequestFields[] = {
    {kEmbed, 0, offsetof(OCSP_REQUEST, tbsRequest), "tbsRequest", OCSP_REQINFO_it},
    {kExplicitOpt, 0, offsetof(OCSP_REQUEST, optionalSignature), "optionalSignature",
     OCSP_SIGNATURE_it},
};
// The response is an opaque OCTET STRING at this level. Its contents are decoded in a second step,
// once responseType has told what they are.
constexpr ASN1_TEMPLATE kRespBytesFields[] = {
    {0, 0, offsetof(OCSP_RESPBYTES, responseType), "responseType", ASN1_OBJECT_it},
    {0, 0, offsetof(OCSP_RESPBYTES, response), "response", ASN1_OCTET_STRING_it},
};
// A responder that reports an error sends a status without responseBytes, so readers must expect a
// null pointer there.
constexpr ASN1_TEMPLATE kResponseFields[] = {
    {0, 0, offsetof(OCSP_RESPONSE, responseStatus), "responseStatus", ASN1_ENUMERATED_it},
    {kExplicitOpt, 0, offsetof(OCSP_RESPONSE, responseBytes), "responseBytes", OCSP_RESPBYTES_it},
};
constexpr ASN1_TEMPLATE kRevokedInfoFields[] = {
    {0, 0, offsetof(OCSP_REVOKEDINFO, revocationTime), "revocationTime", ASN1_GENERALIZEDTIME_it},
    {kExplicitOpt, 0, offsetof(OCSP_REVOKEDINFO, revocationReason), "revocationReason",
     ASN1_ENUMERATED_it},
};
// The position in this table is the value of the selector, which is compared with the
// V_OCSP_CERTSTATUS constants, so the rows must not be reordered. Implicit tags replace the type's
// own tag: "good" is encoded as the two bytes 80 00, and "revoked" starts with A1 in place of the
// 30 of a SEQUENCE.
constexpr ASN1_TEMPLATE kCertStatusAlternatives[] = {
    {ASN1_TFLG_IMPLICIT, 0, offsetof(OCSP_CERTSTATUS, value.good), "value.good", ASN1_NULL_it},
    {ASN1_TFLG_IMPLICIT, 1, offsetof(OCSP_CERTSTATUS, value.revoked), "value.revoked",
     OCSP_REVOKEDINFO_it},
    {ASN1_TFLG_IMPLICIT, 2, offsetof(OCSP_CERTSTATUS, value.unknown), "value.unknown",
     ASN1_NULL_it},
};
constexpr ASN1_TEMPLATE kSingleRespFields[] = {
    {0, 0, offsetof(OCSP_SINGLERESP, certId), "certId", OCSP_CERTID_it},
    {0, 0, offsetof(OCSP_SINGLERESP, certStatus), "certStatus", OCSP_CERTSTATUS_it},
    {0, 0, offsetof(OCSP_SINGLERESP, thisUpdate), "thisUpdate", ASN1_GENERALIZEDTIME_it},
    {kExplicitOpt, 0, offsetof(OCSP_SINGLERESP, nextUpdate), "nextUpdate", ASN1_GENERALIZEDTIME_it},
    {kExplicitSeqOfOpt, 1, offsetof(OCSP_SINGLERESP, singleExtensions), "singleExtensions",
     X509_EXTENSION_it},
};
constexpr ASN1_TEMPLATE kRespDataFields[] = {
    {kExplicitOpt, 0, offsetof(OCSP_RESPDATA, version), "version", ASN1_INTEGER_it},
    {kEmbed, 0, offsetof(OCSP_RESPDATA, responderId), "responderId", OCSP_RESPID_it},
    {0, 0, offsetof(OCSP_RESPDATA, producedAt), "producedAt", ASN1_GENERALIZEDTIME_it},
    {kSeqOf, 0, offsetof(OCSP_RESPDATA, responses), "responses", OCSP_SINGLERESP_it},
    {kExplicitSeqOfOpt, 1, offsetof(OCSP_RESPDATA, responseExtensions), "responseExtensions",
     X509_EXTENSION_it},
};
constexpr ASN1_TEMPLATE kBasicRespFields[] = {
    {kEmbed, 0, offsetof(OCSP_BASICRESP, tbsResponseData), "tbsResponseData", OCSP_RESPDATA_it},
    {kEmbed, 0, offsetof(OCSP_BASICRESP, signatureAlgorithm), "signatureAlgorithm", X509_ALGOR_it},
    {0, 0, offsetof(OCSP_BASICRESP, signature), "signature", ASN1_BIT_STRING_it},
    {kExplicitSeqOfOpt, 0, offsetof(OCSP_BASICRESP, certs), "certs", X509_it},
};

// The distinct tags tell the decoder which of the optional fields are present. With none of them
// set the value is an empty SEQUENCE, 30 00.
constexpr ASN1_TEMPLATE kCrlIdFields[] = {
    {kExplicitOpt, 0, offsetof(OCSP_CRLID, crlUrl), "crlUrl", ASN1_IA5STRING_it},
    {kExplicitOpt, 1, offsetof(OCSP_CRLID, crlNum), "crlNum", ASN1_INTEGER_it},
    {kExplicitOpt, 2, offsetof(OCSP_CRLID, crlTime), "crlTime", ASN1_GENERALIZEDTIME_it},
};

// The locator has no tag of its own. It can still be optional because it comes last: the end of
// the SEQUENCE shows that it is missing.
constexpr ASN1_TEMPLATE kServiceLocFields[] = {
    {0, 0, offsetof(OCSP_SERVICELOC, issuer), "issuer", X509_NAME_it},
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, offsetof(OCSP_SERVICELOC, locator), "locator",
     ACCESS_DESCRIPTION_it},
};

}  // namespace

// The tables name item functions, not items, so a table may refer to a type whose item is defined
// further down.
TSRL_ASN1_SEQUENCE(OCSP_SIGNATURE, kSignatureFields)
TSRL_ASN1_SEQUENCE(OCSP_CERTID, kCertIdFields)
TSRL_ASN1_SEQUENCE(OCSP_ONEREQ, kOneReqFields)
TSRL_ASN1_SEQUENCE(OCSP_REQINFO, kReqInfoFields)
TSRL_ASN1_SEQUENCE(OCSP_REQUEST, kRequestFields)
TSRL_ASN1_SEQUENCE(OCSP_RESPBYTES, kRespBytesFields)
TSRL_ASN1_SEQUENCE(OCSP_RESPONSE, kResponseFields)
TSRL_ASN1_SEQUENCE(OCSP_REVOKEDINFO, kRevokedInfoFields)
TSRL_ASN1_SEQUENCE(OCSP_SINGLERESP, kSingleRespFields)
TSRL_ASN1_SEQUENCE(OCSP_RESPDATA, kRespDataFields)
TSRL_ASN1_SEQUENCE(OCSP_BASICRESP, kBasicRespFields)

extern "C" const ASN1_ITEM* OCSP_CERTSTATUS_it(void) {
  // For a CHOICE the second member is the offset of the selector, where a SEQUENCE has its tag.
  // The count 3 must be kept equal to the number of rows in the table.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_CHOICE, offsetof(OCSP_CERTSTATUS, type), kCertStatusAlternatives, 3,
      nullptr,           sizeof(OCSP_CERTSTATUS),         "OCSP_CERTSTATUS"};
  return &kItem;
}
TSRL_ASN1_ITEM_FUNCTIONS(OCSP_CERTSTATUS)

extern "C" OCSP_CERTID* OCSP_CERTID_dup(const OCSP_CERTID* id) {
  return static_cast<OCSP_CERTID*>(ASN1_item_dup(OCSP_CERTID_it(), id));
}

extern "C" {

const ASN1_ITEM* OCSP_CRLID_it(void) {
  // The item is a constant with static storage, so the returned pointer stays valid for the whole
  // run and is never freed.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kCrlIdFields, 3, nullptr,
      sizeof(OCSP_CRLID),  "OCSP_CRLID"};
  return &kItem;
}

const ASN1_ITEM* OCSP_SERVICELOC_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,     V_ASN1_SEQUENCE,  kServiceLocFields, 2, nullptr,
      sizeof(OCSP_SERVICELOC), "OCSP_SERVICELOC"};
  return &kItem;
}

// The optional fields start out null; OCSP_crlID_new depends on this when it assigns them without
// freeing anything first.
OCSP_CRLID* OCSP_CRLID_new(void) {
  return reinterpret_cast<OCSP_CRLID*>(ASN1_item_new(OCSP_CRLID_it()));
}
void OCSP_CRLID_free(OCSP_CRLID* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), OCSP_CRLID_it());
}
OCSP_CRLID* d2i_OCSP_CRLID(OCSP_CRLID** a, const unsigned char** in, long len) {
  return reinterpret_cast<OCSP_CRLID*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, OCSP_CRLID_it()));
}
int i2d_OCSP_CRLID(const OCSP_CRLID* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, OCSP_CRLID_it());
}

// The mandatory issuer already exists in a new structure and has to be freed before another is put
// in its place, as OCSP_url_svcloc_new does. The locator starts out null.
OCSP_SERVICELOC* OCSP_SERVICELOC_new(void) {
  return reinterpret_cast<OCSP_SERVICELOC*>(ASN1_item_new(OCSP_SERVICELOC_it()));
}
void OCSP_SERVICELOC_free(OCSP_SERVICELOC* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), OCSP_SERVICELOC_it());
}
OCSP_SERVICELOC* d2i_OCSP_SERVICELOC(OCSP_SERVICELOC** a, const unsigned char** in, long len) {
  return reinterpret_cast<OCSP_SERVICELOC*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, OCSP_SERVICELOC_it()));
}
int i2d_OCSP_SERVICELOC(const OCSP_SERVICELOC* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, OCSP_SERVICELOC_it());
}

}  // extern "C"
