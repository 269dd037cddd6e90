// The table of items by name and position. Positions are fixed; an item whose structure is not
// part of the image yet has an empty entry, which lookups pass over.
#include <cstring>

#include "internal/asn1.h"
#include "internal/bridge.h"
#include "tessrel/cms.h"
#include "tessrel/dh.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/netscape.h"
#include "tessrel/ocsp.h"
#include "tessrel/pkcs12.h"
#include "tessrel/pkcs5.h"
#include "tessrel/pkcs7.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"
#include "tessrel/x509_acert.h"
#include "tessrel/x509v3.h"

namespace {

// Answers two questions about the ASN.1 item templates: which one carries a given name, and which
// one sits at a given position. Both go through one constant table that pairs a name with a getter
// function, so nothing is built at start-up and no state changes between calls. An item is reached
// by running its getter through the bridge helper, and the pointer it gives is handed to the
// caller as it comes. Lookup walks the table in order and compares names, while access by position
// goes straight to one entry. Both report a miss as a null pointer and raise no error.
struct ItemEntry {
  // Labels the row for a reader of the table. The search below does not compare against it but
  // against the name stored in the item itself, so changing this text alone does not change what a
  // lookup finds.
  const char* name;
  // A function to call, not the item itself. Null marks an empty position, so it has to be tested
  // before the call.
  ASN1_ITEM_EXP* getter;
};

// The order is part of the interface, because a row's place is the index that ASN1_ITEM_get takes:
// 0 gives ACCESS_DESCRIPTION and 146 gives ZUINT64. Inserting, removing or sorting rows would
// shift the index of the rows after the change. The order is not strictly alphabetical
// (ISSUER_SIGN_TOOL follows SXNET, and the sized integers come last), so a binary search by name
// would not work here.
constexpr ItemEntry kItems[] = {
    {"ACCESS_DESCRIPTION", ACCESS_DESCRIPTION_it},
    {"ASIdOrRange", ASIdOrRange_it},
    {"ASIdentifierChoice", ASIdentifierChoice_it},
    {"ASIdentifiers", ASIdentifiers_it},
    {"ASN1_ANY", ASN1_ANY_it},
    {"ASN1_BIT_STRING", ASN1_BIT_STRING_it},
    {"ASN1_BMPSTRING", ASN1_BMPSTRING_it},
    {"ASN1_BOOLEAN", ASN1_BOOLEAN_it},
    {"ASN1_ENUMERATED", ASN1_ENUMERATED_it},
    {"ASN1_FBOOLEAN", ASN1_FBOOLEAN_it},
    {"ASN1_GENERALIZEDTIME", ASN1_GENERALIZEDTIME_it},
    {"ASN1_GENERALSTRING", ASN1_GENERALSTRING_it},
    {"ASN1_IA5STRING", ASN1_IA5STRING_it},
    {"ASN1_INTEGER", ASN1_INTEGER_it},
    {"ASN1_NULL", ASN1_NULL_it},
    {"ASN1_OBJECT", ASN1_OBJECT_it},
    {"ASN1_OCTET_STRING_NDEF", ASN1_OCTET_STRING_NDEF_it},
    {"ASN1_OCTET_STRING", ASN1_OCTET_STRING_it},
    {"ASN1_PRINTABLESTRING", ASN1_PRINTABLESTRING_it},
    {"ASN1_PRINTABLE", ASN1_PRINTABLE_it},
    {"ASN1_SEQUENCE_ANY", ASN1_SEQUENCE_ANY_it},
    {"ASN1_SEQUENCE", ASN1_SEQUENCE_it},
    {"ASN1_SET_ANY", ASN1_SET_ANY_it},
    {"ASN1_T61STRING", ASN1_T61STRING_it},
    {"ASN1_TBOOLEAN", ASN1_TBOOLEAN_it},
    {"ASN1_TIME", ASN1_TIME_it},
    {"ASN1_UNIVERSALSTRING", ASN1_UNIVERSALSTRING_it},
    {"ASN1_UTCTIME", ASN1_UTCTIME_it},
    {"ASN1_UTF8STRING", ASN1_UTF8STRING_it},
    {"ASN1_VISIBLESTRING", ASN1_VISIBLESTRING_it},
    {"ASRange", ASRange_it},
    {"AUTHORITY_INFO_ACCESS", AUTHORITY_INFO_ACCESS_it},
    {"AUTHORITY_KEYID", AUTHORITY_KEYID_it},
    {"BASIC_CONSTRAINTS", BASIC_CONSTRAINTS_it},
    {"BIGNUM", BIGNUM_it},
    {"CBIGNUM", CBIGNUM_it},
    {"CERTIFICATEPOLICIES", CERTIFICATEPOLICIES_it},
    {"CMS_ContentInfo", CMS_ContentInfo_it},
    {"CMS_EnvelopedData", CMS_EnvelopedData_it},
    {"CMS_ReceiptRequest", CMS_ReceiptRequest_it},
    {"CRL_DIST_POINTS", CRL_DIST_POINTS_it},
    {"DHparams", DHparams_it},
    {"DIRECTORYSTRING", DIRECTORYSTRING_it},
    {"DISPLAYTEXT", DISPLAYTEXT_it},
    {"DIST_POINT_NAME", DIST_POINT_NAME_it},
    {"DIST_POINT", DIST_POINT_it},
    {"ECPARAMETERS", ECPARAMETERS_it},
    {"ECPKPARAMETERS", ECPKPARAMETERS_it},
    {"EDIPARTYNAME", EDIPARTYNAME_it},
    {"EXTENDED_KEY_USAGE", EXTENDED_KEY_USAGE_it},
    {"GENERAL_NAMES", GENERAL_NAMES_it},
    {"GENERAL_NAME", GENERAL_NAME_it},
    {"GENERAL_SUBTREE", GENERAL_SUBTREE_it},
    {"IPAddressChoice", IPAddressChoice_it},
    {"IPAddressFamily", IPAddressFamily_it},
    {"IPAddressOrRange", IPAddressOrRange_it},
    {"IPAddressRange", IPAddressRange_it},
    {"ISSUING_DIST_POINT", ISSUING_DIST_POINT_it},
    {"LONG", LONG_it},
    {"NAME_CONSTRAINTS", NAME_CONSTRAINTS_it},
    {"NETSCAPE_CERT_SEQUENCE", NETSCAPE_CERT_SEQUENCE_it},
    {"NETSCAPE_SPKAC", NETSCAPE_SPKAC_it},
    {"NETSCAPE_SPKI", NETSCAPE_SPKI_it},
    {"NOTICEREF", NOTICEREF_it},
    {"OCSP_BASICRESP", OCSP_BASICRESP_it},
    {"OCSP_CERTID", OCSP_CERTID_it},
    {"OCSP_CERTSTATUS", OCSP_CERTSTATUS_it},
    {"OCSP_CRLID", OCSP_CRLID_it},
    {"OCSP_ONEREQ", OCSP_ONEREQ_it},
    {"OCSP_REQINFO", OCSP_REQINFO_it},
    {"OCSP_REQUEST", OCSP_REQUEST_it},
    {"OCSP_RESPBYTES", OCSP_RESPBYTES_it},
    {"OCSP_RESPDATA", OCSP_RESPDATA_it},
    {"OCSP_RESPID", OCSP_RESPID_it},
    {"OCSP_RESPONSE", OCSP_RESPONSE_it},
    {"OCSP_REVOKEDINFO", OCSP_REVOKEDINFO_it},
    {"OCSP_SERVICELOC", OCSP_SERVICELOC_it},
    {"OCSP_SIGNATURE", OCSP_SIGNATURE_it},
    {"OCSP_SINGLERESP", OCSP_SINGLERESP_it},
    {"OTHERNAME", OTHERNAME_it},
    {"PBE2PARAM", PBE2PARAM_it},
    {"PBEPARAM", PBEPARAM_it},
    {"PBKDF2PARAM", PBKDF2PARAM_it},
    {"PKCS12_AUTHSAFES", PKCS12_AUTHSAFES_it},
    {"PKCS12_BAGS", PKCS12_BAGS_it},
    {"PKCS12_MAC_DATA", PKCS12_MAC_DATA_it},
    {"PKCS12_SAFEBAGS", PKCS12_SAFEBAGS_it},
    {"PKCS12_SAFEBAG", PKCS12_SAFEBAG_it},
    {"PKCS12", PKCS12_it},
    {"PKCS7_ATTR_SIGN", PKCS7_ATTR_SIGN_it},
    {"PKCS7_ATTR_VERIFY", PKCS7_ATTR_VERIFY_it},
    {"PKCS7_DIGEST", PKCS7_DIGEST_it},
    {"PKCS7_ENCRYPT", PKCS7_ENCRYPT_it},
    {"PKCS7_ENC_CONTENT", PKCS7_ENC_CONTENT_it},
    {"PKCS7_ENVELOPE", PKCS7_ENVELOPE_it},
    {"PKCS7_ISSUER_AND_SERIAL", PKCS7_ISSUER_AND_SERIAL_it},
    {"PKCS7_RECIP_INFO", PKCS7_RECIP_INFO_it},
    {"PKCS7_SIGNED", PKCS7_SIGNED_it},
    {"PKCS7_SIGNER_INFO", PKCS7_SIGNER_INFO_it},
    {"PKCS7_SIGN_ENVELOPE", PKCS7_SIGN_ENVELOPE_it},
    {"PKCS7", PKCS7_it},
    {"PKCS8_PRIV_KEY_INFO", PKCS8_PRIV_KEY_INFO_it},
    {"PKEY_USAGE_PERIOD", PKEY_USAGE_PERIOD_it},
    {"POLICYINFO", POLICYINFO_it},
    {"POLICYQUALINFO", POLICYQUALINFO_it},
    {"POLICY_CONSTRAINTS", POLICY_CONSTRAINTS_it},
    {"POLICY_MAPPINGS", POLICY_MAPPINGS_it},
    {"POLICY_MAPPING", POLICY_MAPPING_it},
    {"PROXY_CERT_INFO_EXTENSION", PROXY_CERT_INFO_EXTENSION_it},
    {"PROXY_POLICY", PROXY_POLICY_it},
    {"RSAPrivateKey", RSAPrivateKey_it},
    {"RSAPublicKey", RSAPublicKey_it},
    {"RSA_OAEP_PARAMS", RSA_OAEP_PARAMS_it},
    {"RSA_PSS_PARAMS", RSA_PSS_PARAMS_it},
    {"SCRYPT_PARAMS", SCRYPT_PARAMS_it},
    {"SXNETID", SXNETID_it},
    {"SXNET", SXNET_it},
    {"ISSUER_SIGN_TOOL", ISSUER_SIGN_TOOL_it},
    {"USERNOTICE", USERNOTICE_it},
    {"X509_ACERT", X509_ACERT_it},
    {"X509_ALGORS", X509_ALGORS_it},
    {"X509_ALGOR", X509_ALGOR_it},
    {"X509_ATTRIBUTE", X509_ATTRIBUTE_it},
    {"X509_CERT_AUX", X509_CERT_AUX_it},
    {"X509_CINF", X509_CINF_it},
    {"X509_CRL_INFO", X509_CRL_INFO_it},
    {"X509_CRL", X509_CRL_it},
    {"X509_EXTENSIONS", X509_EXTENSIONS_it},
    {"X509_EXTENSION", X509_EXTENSION_it},
    {"X509_NAME_ENTRY", X509_NAME_ENTRY_it},
    {"X509_NAME", X509_NAME_it},
    {"X509_PUBKEY", X509_PUBKEY_it},
    {"X509_REQ_INFO", X509_REQ_INFO_it},
    {"X509_REQ", X509_REQ_it},
    {"X509_REVOKED", X509_REVOKED_it},
    {"X509_SIG", X509_SIG_it},
    {"X509_VAL", X509_VAL_it},
    {"X509", X509_it},
    {"ZLONG", ZLONG_it},
    {"INT32", INT32_it},
    {"UINT32", UINT32_it},
    {"ZINT32", ZINT32_it},
    {"ZUINT32", ZUINT32_it},
    {"INT64", INT64_it},
    {"UINT64", UINT64_it},
    {"ZINT64", ZINT64_it},
    {"ZUINT64", ZUINT64_it},
};
// Stops the build when a row is added or dropped by accident, since that would move later
// positions. It checks the count and nothing else: two swapped rows still pass, so the order needs
// care by hand. A deliberate addition has to change this number too.
static_assert(sizeof(kItems) / sizeof(kItems[0]) == 147);

}  // namespace

// A linear search whose cost grows with the position of the match; a name that is not found costs
// a getter call for each filled row. The name must be a valid terminated string, as it goes
// straight to strcmp.
extern "C" const ASN1_ITEM* ASN1_ITEM_lookup(const char* name) {
  for (const ItemEntry& e : kItems) {
    // An empty position has no function to call and no item whose name could be read, so it is
    // skipped and the search goes on with the next row.
    if (e.getter == nullptr) continue;
    const ASN1_ITEM* it = tsrl::bridge::call(e.getter);
    // The comparison is exact and case-sensitive, so "x509" does not match an item named "X509".
    // If two items carried the same name, the one earlier in the table would be returned.
    if (strcmp(it->sname, name) == 0) return it;
  }
  // An unknown name is an ordinary outcome, so the error queue is left as it was.
  return nullptr;
}

// Lets a caller enumerate the items by counting up from 0. Null has two meanings here, past the
// end or an empty position, so a loop that stops at the first null would also stop at an empty
// entry in the middle of the table.
extern "C" const ASN1_ITEM* ASN1_ITEM_get(size_t i) {
  // The bound is tested first, so the row is read only for an index inside the table. The index is
  // unsigned, so a negative number converted to it becomes huge and fails the same test.
  if (i >= sizeof(kItems) / sizeof(kItems[0]) || kItems[i].getter == nullptr) return nullptr;
  return tsrl::bridge::call(kItems[i].getter);
}
