// The certificate request message structures (RFC 4211) as items of the codec, with their typed
// functions.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "internal/asn1.h"
#include "tessrel/asn1t.h"
#include "tessrel/crmf.h"
#include "tessrel/objects.h"

namespace {

constexpr uint32_t kOpt = ASN1_TFLG_OPTIONAL;
constexpr uint32_t kSeqOf = ASN1_TFLG_SEQUENCE_OF;
constexpr uint32_t kImp = ASN1_TFLG_IMPLICIT;
constexpr uint32_t kExp = ASN1_TFLG_EXPLICIT;

// Offset and name come from the same token, so they cannot drift apart. A dotted member such as
// value.string works too, since offsetof accepts a path into a nested member.
#define TSRL_FIELD(flags, tag, type, field, item) \
  { (flags), (tag), offsetof(type, field), #field, item }

constexpr ASN1_TEMPLATE kPkMacValueFields[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_PKMACVALUE, algId, X509_ALGOR_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_PKMACVALUE, value, ASN1_BIT_STRING_it),
};

constexpr ASN1_TEMPLATE kPrivateKeyInfoFields[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_PRIVATEKEYINFO, version, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_PRIVATEKEYINFO, privateKeyAlgorithm, X509_ALGOR_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_PRIVATEKEYINFO, privateKey, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kImp | kOpt | ASN1_TFLG_SET_OF, 0, TSRL_CRMF_PRIVATEKEYINFO, attributes,
               X509_ATTRIBUTE_it),
};

// A row's position is the number kept in the record's type member, 0 for the string and 1 for the
// general name, so reordering the rows changes what a stored selector means. No added tags are
// needed: a UTF8String has a universal tag, while a GeneralName's alternatives carry context tags.
constexpr ASN1_TEMPLATE kIdentifierAlternatives[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_ENCKEYWITHID_IDENTIFIER, value.string, ASN1_UTF8STRING_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_ENCKEYWITHID_IDENTIFIER, value.generalName, GENERAL_NAME_it),
};

constexpr ASN1_TEMPLATE kEncKeyWithIdFields[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_ENCKEYWITHID, privateKey, TSRL_CRMF_PRIVATEKEYINFO_it),
    TSRL_FIELD(kOpt, 0, TSRL_CRMF_ENCKEYWITHID, identifier, TSRL_CRMF_ENCKEYWITHID_IDENTIFIER_it),
};

constexpr ASN1_TEMPLATE kCertIdFields[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_CERTID, issuer, GENERAL_NAME_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_CERTID, serialNumber, ASN1_INTEGER_it),
};

// Three of the optional fields are algorithm identifiers, so their common SEQUENCE tag could not
// tell a decoder which one is present; context tags 0 to 4 do.
// TSRL_CRMF_ENCRYPTEDVALUE_get1_encCert insists on symmAlg and encSymmKey, though the encoding
// lets them be left out.
constexpr ASN1_TEMPLATE kEncryptedValueFields[] = {
    TSRL_FIELD(kImp | kOpt, 0, TSRL_CRMF_ENCRYPTEDVALUE, intendedAlg, X509_ALGOR_it),
    TSRL_FIELD(kImp | kOpt, 1, TSRL_CRMF_ENCRYPTEDVALUE, symmAlg, X509_ALGOR_it),
    TSRL_FIELD(kImp | kOpt, 2, TSRL_CRMF_ENCRYPTEDVALUE, encSymmKey, ASN1_BIT_STRING_it),
    TSRL_FIELD(kImp | kOpt, 3, TSRL_CRMF_ENCRYPTEDVALUE, keyAlg, X509_ALGOR_it),
    TSRL_FIELD(kImp | kOpt, 4, TSRL_CRMF_ENCRYPTEDVALUE, valueHint, ASN1_OCTET_STRING_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_ENCRYPTEDVALUE, encValue, ASN1_BIT_STRING_it),
};

constexpr ASN1_TEMPLATE kSinglePubInfoFields[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_SINGLEPUBINFO, pubMethod, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_SINGLEPUBINFO, pubLocation, GENERAL_NAME_it),
};

constexpr ASN1_TEMPLATE kPkiPublicationInfoFields[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_PKIPUBLICATIONINFO, action, ASN1_INTEGER_it),
    TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CRMF_PKIPUBLICATIONINFO, pubInfos,
               TSRL_CRMF_SINGLEPUBINFO_it),
};

constexpr ASN1_TEMPLATE kPbmParameterFields[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_PBMPARAMETER, salt, ASN1_OCTET_STRING_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_PBMPARAMETER, owf, X509_ALGOR_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_PBMPARAMETER, iterationCount, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_PBMPARAMETER, mac, X509_ALGOR_it),
};

// Each row's context tag equals its index. Tagging is implicit, so the tag replaces the type's
// own: subsequentMessage holding INTEGER 0 encodes as 81 01 00 instead of 02 01 00. thisMessage
// and dhMAC are both BIT STRINGs, and the tag is what tells them apart.
constexpr ASN1_TEMPLATE kPopoPrivKeyAlternatives[] = {
    TSRL_FIELD(kImp, 0, TSRL_CRMF_POPOPRIVKEY, value.thisMessage, ASN1_BIT_STRING_it),
    TSRL_FIELD(kImp, 1, TSRL_CRMF_POPOPRIVKEY, value.subsequentMessage, ASN1_INTEGER_it),
    TSRL_FIELD(kImp, 2, TSRL_CRMF_POPOPRIVKEY, value.dhMAC, ASN1_BIT_STRING_it),
    TSRL_FIELD(kImp, 3, TSRL_CRMF_POPOPRIVKEY, value.agreeMAC, TSRL_CRMF_PKMACVALUE_it),
    TSRL_FIELD(kImp, 4, TSRL_CRMF_POPOPRIVKEY, value.encryptedKey, ASN1_NULL_it),
};

// A GeneralName is itself a CHOICE, with no single tag that an implicit one could replace, so
// sender is wrapped in an explicit [0]. The MAC alternative is recognised by its plain SEQUENCE
// tag.
constexpr ASN1_TEMPLATE kAuthInfoAlternatives[] = {
    TSRL_FIELD(kExp, 0, TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO, value.sender, GENERAL_NAME_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO, value.publicKeyMAC,
               TSRL_CRMF_PKMACVALUE_it),
};

constexpr ASN1_TEMPLATE kPoposkInputFields[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_POPOSIGNINGKEYINPUT, authInfo,
               TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_POPOSIGNINGKEYINPUT, publicKey, X509_PUBKEY_it),
};

constexpr ASN1_TEMPLATE kPoposkFields[] = {
    TSRL_FIELD(kImp | kOpt, 0, TSRL_CRMF_POPOSIGNINGKEY, poposkInput,
               TSRL_CRMF_POPOSIGNINGKEYINPUT_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_POPOSIGNINGKEY, algorithmIdentifier, X509_ALGOR_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_POPOSIGNINGKEY, signature, ASN1_BIT_STRING_it),
};

// make_popo stores its method number straight into type, so the method constants must match the
// order of these rows. The last two hold a CHOICE and need explicit tags: keyEncipherment with
// subsequentMessage 0 encodes as A2 03 81 01 00, the outer tag naming the proof and the inner one
// the alternative.
constexpr ASN1_TEMPLATE kPopoAlternatives[] = {
    TSRL_FIELD(kImp, 0, TSRL_CRMF_POPO, value.raVerified, ASN1_NULL_it),
    TSRL_FIELD(kImp, 1, TSRL_CRMF_POPO, value.signature, TSRL_CRMF_POPOSIGNINGKEY_it),
    TSRL_FIELD(kExp, 2, TSRL_CRMF_POPO, value.keyEncipherment, TSRL_CRMF_POPOPRIVKEY_it),
    TSRL_FIELD(kExp, 3, TSRL_CRMF_POPO, value.keyAgreement, TSRL_CRMF_POPOPRIVKEY_it),
};

// The value of a control or registration-information entry is chosen by its type; a type
// outside the table carries any value, or none.
constexpr ASN1_ADB_TABLE kAtavTable[] = {
    {NID_id_regCtrl_regToken,
     TSRL_FIELD(0, 0, TSRL_CRMF_ATTRIBUTETYPEANDVALUE, value.regToken, ASN1_UTF8STRING_it)},
    {NID_id_regCtrl_authenticator,
     TSRL_FIELD(0, 0, TSRL_CRMF_ATTRIBUTETYPEANDVALUE, value.authenticator, ASN1_UTF8STRING_it)},
    {NID_id_regCtrl_pkiPublicationInfo,
     TSRL_FIELD(0, 0, TSRL_CRMF_ATTRIBUTETYPEANDVALUE, value.pkiPublicationInfo,
                TSRL_CRMF_PKIPUBLICATIONINFO_it)},
    {NID_id_regCtrl_oldCertID,
     TSRL_FIELD(0, 0, TSRL_CRMF_ATTRIBUTETYPEANDVALUE, value.oldCertID, TSRL_CRMF_CERTID_it)},
    {NID_id_regCtrl_protocolEncrKey,
     TSRL_FIELD(0, 0, TSRL_CRMF_ATTRIBUTETYPEANDVALUE, value.protocolEncrKey, X509_PUBKEY_it)},
    {NID_id_regCtrl_algId,
     TSRL_FIELD(0, 0, TSRL_CRMF_ATTRIBUTETYPEANDVALUE, value.algId, X509_ALGOR_it)},
    {NID_id_regCtrl_rsaKeyLen,
     TSRL_FIELD(0, 0, TSRL_CRMF_ATTRIBUTETYPEANDVALUE, value.rsaKeyLen, ASN1_INTEGER_it)},
    {NID_id_regInfo_utf8Pairs,
     TSRL_FIELD(0, 0, TSRL_CRMF_ATTRIBUTETYPEANDVALUE, value.utf8Pairs, ASN1_UTF8STRING_it)},
    {NID_id_regInfo_certReq,
     TSRL_FIELD(0, 0, TSRL_CRMF_ATTRIBUTETYPEANDVALUE, value.certReq, TSRL_CRMF_CERTREQUEST_it)},
};
// atav_value and set1_atav in crmf_lib.cc also go through this member, as a plain pointer to
// whichever value the type selects.
constexpr ASN1_TEMPLATE kAtavOther =
    TSRL_FIELD(kOpt, 0, TSRL_CRMF_ATTRIBUTETYPEANDVALUE, value.other, ASN1_ANY_it);
constexpr ASN1_ADB kAtavAdb = {0,
                               offsetof(TSRL_CRMF_ATTRIBUTETYPEANDVALUE, type),
                               nullptr,
                               kAtavTable,
                               static_cast<int32_t>(sizeof(kAtavTable) / sizeof(kAtavTable[0])),
                               &kAtavOther,
                               nullptr};
// A template's last slot takes a function that returns an ASN1_ITEM, so the address of the
// selector table travels under that type. ASN1_TFLG_ADB_OID tells the codec to read it as an
// ASN1_ADB; code that used it as an item would misread it.
const ASN1_ITEM* atav_adb(void) { return reinterpret_cast<const ASN1_ITEM*>(&kAtavAdb); }

// type has to come first, because choosing how to decode the value depends on an identifier that
// is already read. The second row's offset is 0 since the row picked from the selector table
// brings its own offset and item.
constexpr ASN1_TEMPLATE kAtavFields[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_ATTRIBUTETYPEANDVALUE, type, ASN1_OBJECT_it),
    {ASN1_TFLG_ADB_OID, -1, 0, "TSRL_CRMF_ATTRIBUTETYPEANDVALUE", atav_adb},
};

// Time is a CHOICE between two string types, so the tags must be explicit. A notBefore held as a
// 13-character UTCTime encodes as A0 0F 17 0D and then the characters.
constexpr ASN1_TEMPLATE kOptionalValidityFields[] = {
    TSRL_FIELD(kExp | kOpt, 0, TSRL_CRMF_OPTIONALVALIDITY, notBefore, ASN1_TIME_it),
    TSRL_FIELD(kExp | kOpt, 1, TSRL_CRMF_OPTIONALVALIDITY, notAfter, ASN1_TIME_it),
};

// Every field is optional, so a pointer in a decoded template may be null and has to be checked
// before use. issuer and subject are Names, which are a CHOICE, hence their explicit tags. For
// extensions, tag 9 replaces the tag of the list and not those of its elements.
constexpr ASN1_TEMPLATE kCertTemplateFields[] = {
    TSRL_FIELD(kImp | kOpt, 0, TSRL_CRMF_CERTTEMPLATE, version, ASN1_INTEGER_it),
    TSRL_FIELD(kImp | kOpt, 1, TSRL_CRMF_CERTTEMPLATE, serialNumber, ASN1_INTEGER_it),
    TSRL_FIELD(kImp | kOpt, 2, TSRL_CRMF_CERTTEMPLATE, signingAlg, X509_ALGOR_it),
    TSRL_FIELD(kExp | kOpt, 3, TSRL_CRMF_CERTTEMPLATE, issuer, X509_NAME_it),
    TSRL_FIELD(kImp | kOpt, 4, TSRL_CRMF_CERTTEMPLATE, validity, TSRL_CRMF_OPTIONALVALIDITY_it),
    TSRL_FIELD(kExp | kOpt, 5, TSRL_CRMF_CERTTEMPLATE, subject, X509_NAME_it),
    TSRL_FIELD(kImp | kOpt, 6, TSRL_CRMF_CERTTEMPLATE, publicKey, X509_PUBKEY_it),
    TSRL_FIELD(kImp | kOpt, 7, TSRL_CRMF_CERTTEMPLATE, issuerUID, ASN1_BIT_STRING_it),
    TSRL_FIELD(kImp | kOpt, 8, TSRL_CRMF_CERTTEMPLATE, subjectUID, ASN1_BIT_STRING_it),
    TSRL_FIELD(kImp | kOpt | kSeqOf, 9, TSRL_CRMF_CERTTEMPLATE, extensions, X509_EXTENSION_it),
};

// signature_popo signs this structure, so a change to the id, the template or the controls after
// signing invalidates the proof.
constexpr ASN1_TEMPLATE kCertRequestFields[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_CERTREQUEST, certReqId, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, TSRL_CRMF_CERTREQUEST, certTemplate, TSRL_CRMF_CERTTEMPLATE_it),
    TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CRMF_CERTREQUEST, controls,
               TSRL_CRMF_ATTRIBUTETYPEANDVALUE_it),
};

// A decoder can tell a missing popo from a missing regInfo, since the proof's alternatives carry
// context tags and the list a universal SEQUENCE tag. Both lie outside certReq and so outside a
// signature made over it.
constexpr ASN1_TEMPLATE kMsgFields[] = {
    TSRL_FIELD(0, 0, TSRL_CRMF_MSG, certReq, TSRL_CRMF_CERTREQUEST_it),
    TSRL_FIELD(kOpt, 0, TSRL_CRMF_MSG, popo, TSRL_CRMF_POPO_it),
    TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CRMF_MSG, regInfo, TSRL_CRMF_ATTRIBUTETYPEANDVALUE_it),
};

constexpr ASN1_TEMPLATE kMsgsList = {kSeqOf, 0, 0, "TSRL_CRMF_MSGS", TSRL_CRMF_MSG_it};

#undef TSRL_FIELD

}  // namespace

// The CHOICE items: the selector is the alternative index in the record's type member.
#define TSRL_CRMF_CHOICE(name, alternatives)                                         \
  extern "C" const ASN1_ITEM* name##_it(void) {                                      \
    static constexpr ASN1_ITEM kItem =                                               \
        tsrl::asn1::choice(offsetof(name, type), alternatives, sizeof(name), #name); \
    return &kItem;                                                                   \
  }                                                                                  \
  TSRL_ASN1_ITEM_FUNCTIONS(name)

// The DUP variants serve structures that get copied: the set1 functions in crmf_lib.cc rely on the
// _dup functions of TSRL_CRMF_CERTID, TSRL_CRMF_PKIPUBLICATIONINFO and TSRL_CRMF_CERTREQUEST.
TSRL_ASN1_SEQUENCE(TSRL_CRMF_PKMACVALUE, kPkMacValueFields)
TSRL_ASN1_SEQUENCE(TSRL_CRMF_PRIVATEKEYINFO, kPrivateKeyInfoFields)
TSRL_CRMF_CHOICE(TSRL_CRMF_ENCKEYWITHID_IDENTIFIER, kIdentifierAlternatives)
TSRL_ASN1_SEQUENCE(TSRL_CRMF_ENCKEYWITHID, kEncKeyWithIdFields)
TSRL_ASN1_SEQUENCE_DUP(TSRL_CRMF_CERTID, kCertIdFields)
TSRL_ASN1_SEQUENCE(TSRL_CRMF_ENCRYPTEDVALUE, kEncryptedValueFields)
TSRL_ASN1_SEQUENCE(TSRL_CRMF_SINGLEPUBINFO, kSinglePubInfoFields)
TSRL_ASN1_SEQUENCE_DUP(TSRL_CRMF_PKIPUBLICATIONINFO, kPkiPublicationInfoFields)
TSRL_ASN1_SEQUENCE(TSRL_CRMF_PBMPARAMETER, kPbmParameterFields)
TSRL_CRMF_CHOICE(TSRL_CRMF_POPOPRIVKEY, kPopoPrivKeyAlternatives)
TSRL_CRMF_CHOICE(TSRL_CRMF_POPOSIGNINGKEYINPUT_AUTHINFO, kAuthInfoAlternatives)
TSRL_ASN1_SEQUENCE(TSRL_CRMF_POPOSIGNINGKEYINPUT, kPoposkInputFields)
TSRL_ASN1_SEQUENCE(TSRL_CRMF_POPOSIGNINGKEY, kPoposkFields)
TSRL_CRMF_CHOICE(TSRL_CRMF_POPO, kPopoAlternatives)
TSRL_ASN1_SEQUENCE_DUP(TSRL_CRMF_ATTRIBUTETYPEANDVALUE, kAtavFields)
TSRL_ASN1_SEQUENCE(TSRL_CRMF_OPTIONALVALIDITY, kOptionalValidityFields)
TSRL_ASN1_SEQUENCE_DUP(TSRL_CRMF_CERTTEMPLATE, kCertTemplateFields)
TSRL_ASN1_SEQUENCE_DUP(TSRL_CRMF_CERTREQUEST, kCertRequestFields)
TSRL_ASN1_SEQUENCE_DUP(TSRL_CRMF_MSG, kMsgFields)

extern "C" const ASN1_ITEM* TSRL_CRMF_MSGS_it(void) {
  // There is no enclosing record, so the size is 0 and the codec works from kMsgsList alone; its
  // offset of 0 makes the value itself the stack of messages.
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kMsgsList, 0, nullptr, 0,
                                      "TSRL_CRMF_MSGS"};
  return &kItem;
}
TSRL_ASN1_ITEM_FUNCTIONS(TSRL_CRMF_MSGS)
