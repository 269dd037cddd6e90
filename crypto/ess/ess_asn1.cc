// The ESS signing-certificate structures (RFC 2634 section 5.4.1, RFC 5035 section 4) as items of
// the codec, with their typed functions.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "internal/asn1.h"
#include "tessrel/asn1t.h"
#include "tessrel/ess.h"

namespace {

// Describes five ESS structures to the ASN.1 codec as field tables, which the macros at the end
// turn into items and functions. The tables nest: a signing certificate lists certificate ids, and
// an id may carry an issuer and serial. Rows stand in encoding order, so reordering them changes
// the wire format.
constexpr uint32_t kSeqOf = ASN1_TFLG_SEQUENCE_OF;
constexpr uint32_t kOpt = ASN1_TFLG_OPTIONAL;

constexpr ASN1_TEMPLATE kIssuerSerialFields[] = {
    {kSeqOf, 0, offsetof(ESS_ISSUER_SERIAL, issuer), "issuer", GENERAL_NAME_it},
    {0, 0, offsetof(ESS_ISSUER_SERIAL, serial), "serial", ASN1_INTEGER_it},
};
constexpr ASN1_TEMPLATE kCertIdFields[] = {
    {0, 0, offsetof(ESS_CERT_ID, hash), "hash", ASN1_OCTET_STRING_it},
    {kOpt, 0, offsetof(ESS_CERT_ID, issuer_serial), "issuer_serial", ESS_ISSUER_SERIAL_it},
};
constexpr ASN1_TEMPLATE kSigningCertFields[] = {
    {kSeqOf, 0, offsetof(ESS_SIGNING_CERT, cert_ids), "cert_ids", ESS_CERT_ID_it},
    {kSeqOf | kOpt, 0, offsetof(ESS_SIGNING_CERT, policy_info), "policy_info", POLICYINFO_it},
};
// The algorithm is marked optional, with no default value given. RFC 5035 defines SHA-256 as the
// default, so code reading a decoded id must take an absent hash_alg to mean that.
constexpr ASN1_TEMPLATE kCertIdV2Fields[] = {
    {kOpt, 0, offsetof(ESS_CERT_ID_V2, hash_alg), "hash_alg", X509_ALGOR_it},
    {0, 0, offsetof(ESS_CERT_ID_V2, hash), "hash", ASN1_OCTET_STRING_it},
    {kOpt, 0, offsetof(ESS_CERT_ID_V2, issuer_serial), "issuer_serial", ESS_ISSUER_SERIAL_it},
};
constexpr ASN1_TEMPLATE kSigningCertV2Fields[] = {
    {kSeqOf, 0, offsetof(ESS_SIGNING_CERT_V2, cert_ids), "cert_ids", ESS_CERT_ID_V2_it},
    {kSeqOf | kOpt, 0, offsetof(ESS_SIGNING_CERT_V2, policy_info), "policy_info", POLICYINFO_it},
};

}  // namespace

// Each structure name must match the one used in its table's offsetof entries.
TSRL_ASN1_SEQUENCE_DUP(ESS_ISSUER_SERIAL, kIssuerSerialFields)
TSRL_ASN1_SEQUENCE_DUP(ESS_CERT_ID, kCertIdFields)
TSRL_ASN1_SEQUENCE_DUP(ESS_SIGNING_CERT, kSigningCertFields)
TSRL_ASN1_SEQUENCE_DUP(ESS_CERT_ID_V2, kCertIdV2Fields)
TSRL_ASN1_SEQUENCE_DUP(ESS_SIGNING_CERT_V2, kSigningCertV2Fields)
