// The CMP structures (RFC 4210 appendix F, with the later info types) as items of the codec,
// with their item functions.
#include <cstddef>
#include <cstdint>

#include "crypto/asn1/item_functions.h"
#include "crypto/cmp/cmp_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/objects.h"

namespace {

// Describes the CMP messages as constant tables that the ASN.1 codec walks to create, decode,
// encode and free them. A row gives a field's flags, tag, offset and item function, and the item
// functions at the end wrap the rows as sequences, choices or lists. Rows name functions, not
// items, so types can refer to each other in a circle, as a body does when it nests whole
// messages. Row order is the wire order or, in a choice, the selector value. A callback looks
// after the message members that are not encoded, and two helpers look up info value items and
// read integers.
constexpr uint32_t kOpt = ASN1_TFLG_OPTIONAL;
constexpr uint32_t kSeqOf = ASN1_TFLG_SEQUENCE_OF;
// An explicit tag wraps the complete inner encoding: tag 1 gives an outer byte 0xA1 with the
// element's own tag inside. Rows without this flag carry the element's own tag, and their tag
// number 0 has no effect.
constexpr uint32_t kExp = ASN1_TFLG_EXPLICIT;
constexpr uint32_t kExpOpt = ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL;

// The item argument is the function itself, not a call, which keeps the tables constant
// expressions. The field may be a nested member such as infoValue.caCerts; the same text gives the
// offset and the name string.
#define TSRL_FIELD(flags, tag, type, field, item) \
  { (flags), (tag), offsetof(type, field), #field, item }

// Wraps a single SEQUENCE OF template as an item of its own. Type -1 and size 0 fit because no
// structure surrounds the list: the value is the stack itself, and the template does all the work.
constexpr ASN1_ITEM list_of(const ASN1_TEMPLATE* element, const char* name) {
  return ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, -1, element, 0, nullptr, 0, name};
}

// The value of an info type and value, chosen by the type; every value may be absent.
constexpr ASN1_ADB_TABLE kItavTable[] = {
    {NID_id_it_caProtEncCert, TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.caProtEncCert, X509_it)},
    {NID_id_it_signKeyPairTypes,
     TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_ITAV, infoValue.signKeyPairTypes, X509_ALGOR_it)},
    {NID_id_it_encKeyPairTypes,
     TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_ITAV, infoValue.encKeyPairTypes, X509_ALGOR_it)},
    {NID_id_it_preferredSymmAlg,
     TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.preferredSymmAlg, X509_ALGOR_it)},
    {NID_id_it_caKeyUpdateInfo,
     TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.caKeyUpdateInfo, TSRL_CMP_CAKEYUPDANNCONTENT_it)},
    {NID_id_it_currentCRL, TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.currentCRL, X509_CRL_it)},
    {NID_id_it_unsupportedOIDs,
     TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_ITAV, infoValue.unsupportedOIDs, ASN1_OBJECT_it)},
    {NID_id_it_keyPairParamReq,
     TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.keyPairParamReq, ASN1_OBJECT_it)},
    {NID_id_it_keyPairParamRep,
     TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.keyPairParamRep, X509_ALGOR_it)},
    {NID_id_it_revPassphrase,
     TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.revPassphrase, TSRL_CRMF_ENCRYPTEDVALUE_it)},
    {NID_id_it_implicitConfirm,
     TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.implicitConfirm, ASN1_NULL_it)},
    {NID_id_it_confirmWaitTime,
     TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.confirmWaitTime, ASN1_GENERALIZEDTIME_it)},
    {NID_id_it_origPKIMessage,
     TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.origPKIMessage, TSRL_CMP_MSGS_it)},
    {NID_id_it_suppLangTags,
     TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_ITAV, infoValue.suppLangTagsValue, ASN1_UTF8STRING_it)},
    {NID_id_it_caCerts, TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_ITAV, infoValue.caCerts, X509_it)},
    {NID_id_it_rootCaKeyUpdate,
     TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.rootCaKeyUpdate, TSRL_CMP_ROOTCAKEYUPDATE_it)},
    {NID_id_it_certReqTemplate,
     TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.certReqTemplate, TSRL_CMP_CERTREQTEMPLATE_it)},
    {NID_id_it_rootCaCert, TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.rootCaCert, X509_it)},
    {NID_id_it_certProfile,
     TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_ITAV, infoValue.certProfile, ASN1_UTF8STRING_it)},
    {NID_id_it_crlStatusList,
     TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_ITAV, infoValue.crlStatusList, TSRL_CMP_CRLSTATUS_it)},
    {NID_id_it_crls, TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_ITAV, infoValue.crls, X509_CRL_it)},
};
// Taken when infoType matches no row of kItavTable, so an unknown info type still decodes, with
// its value kept as ASN1_ANY, and can be written out again.
constexpr ASN1_TEMPLATE kItavOther =
    TSRL_FIELD(kOpt, 0, TSRL_CMP_ITAV, infoValue.other, ASN1_ANY_it);
// The selector is infoType, found by its offset. The first nullptr means no callback adjusts the
// selector, and the last that no template exists for an absent infoType.
constexpr ASN1_ADB kItavAdb = {0,          offsetof(TSRL_CMP_ITAV, infoType),          nullptr,
                               kItavTable, sizeof(kItavTable) / sizeof(kItavTable[0]), &kItavOther,
                               nullptr};
// The codec's template slot wants a function returning an ASN1_ITEM, so the table travels under
// that type. The ASN1_TFLG_ADB_OID flag in kItavFields tells the codec to cast it back; the result
// must not be read as a real item.
const ASN1_ITEM* itav_adb(void) { return reinterpret_cast<const ASN1_ITEM*>(&kItavAdb); }

}  // namespace

// Gives the item of one element, not of the whole value. For NID_id_it_caCerts the row is a
// SEQUENCE OF, yet the result is X509_it, so a caller must know from elsewhere whether the value
// is a list.
const ASN1_ITEM* tsrl_cmp_itav_value_item(int nid) {
  for (const ASN1_ADB_TABLE& row : kItavTable)
    if (row.value == nid) return row.tt.item();
  // A nid with no row gives null; the kItavOther fallback is not used here.
  return nullptr;
}

namespace {

// infoType has to come first, since the codec needs it decoded before it can pick the row for the
// value. The second row's offset 0 is a filler: the chosen row of kItavTable supplies the real
// one.
constexpr ASN1_TEMPLATE kItavFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_ITAV, infoType, ASN1_OBJECT_it),
    {ASN1_TFLG_ADB_OID, -1, 0, "infoValue", itav_adb},
};

// Three certificates of one type with no tags, told apart by position alone. Swapping two rows
// would still compile and decode, but with the certificates in the wrong members.
constexpr ASN1_TEMPLATE kCaKeyUpdAnnFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_CAKEYUPDANNCONTENT, oldWithNew, X509_it),
    TSRL_FIELD(0, 0, TSRL_CMP_CAKEYUPDANNCONTENT, newWithOld, X509_it),
    TSRL_FIELD(0, 0, TSRL_CMP_CAKEYUPDANNCONTENT, newWithNew, X509_it),
};
// Here newWithNew leads, unlike in kCaKeyUpdAnnFields. The tags are what tell the two optional
// certificates apart: 0xA0 is newWithOld and 0xA1 is oldWithNew, even when just one is sent.
constexpr ASN1_TEMPLATE kRootCaKeyUpdateFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_ROOTCAKEYUPDATE, newWithNew, X509_it),
    TSRL_FIELD(kExpOpt, 0, TSRL_CMP_ROOTCAKEYUPDATE, newWithOld, X509_it),
    TSRL_FIELD(kExpOpt, 1, TSRL_CMP_ROOTCAKEYUPDATE, oldWithNew, X509_it),
};
// keySpec needs no tag because it is the last field: anything left after certTemplate is taken as
// the list.
constexpr ASN1_TEMPLATE kCertReqTemplateFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_CERTREQTEMPLATE, certTemplate, TSRL_CRMF_CERTTEMPLATE_it),
    TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_CERTREQTEMPLATE, keySpec,
               TSRL_CRMF_ATTRIBUTETYPEANDVALUE_it),
};
constexpr ASN1_TEMPLATE kAtavsList = {kSeqOf, 0, 0, "TSRL_CMP_ATAVS",
                                      TSRL_CRMF_ATTRIBUTETYPEANDVALUE_it};
// Row order sets the selector: type 0 is dpn and type 1 is issuer. The tag on dpn must be
// explicit, as a distribution point name is itself a choice and has no single tag that could be
// replaced.
constexpr ASN1_TEMPLATE kCrlSourceAlts[] = {
    TSRL_FIELD(kExp, 0, TSRL_CMP_CRLSOURCE, value.dpn, DIST_POINT_NAME_it),
    TSRL_FIELD(kExp | kSeqOf, 1, TSRL_CMP_CRLSOURCE, value.issuer, GENERAL_NAME_it),
};
constexpr ASN1_TEMPLATE kCrlStatusFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_CRLSTATUS, source, TSRL_CMP_CRLSOURCE_it),
    TSRL_FIELD(kOpt, 0, TSRL_CMP_CRLSTATUS, thisUpdate, ASN1_TIME_it),
};

// The two optional fields need no tags because their own types differ. If statusString is left
// out, the next byte is 0x03 for a BIT STRING instead of 0x30 for a SEQUENCE, and the codec moves
// on to failInfo.
constexpr ASN1_TEMPLATE kPkisiFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_PKISI, status, TSRL_CMP_PKISTATUS_it),
    TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_PKISI, statusString, ASN1_UTF8STRING_it),
    TSRL_FIELD(kOpt, 0, TSRL_CMP_PKISI, failInfo, ASN1_BIT_STRING_it),
};

// Selector 0 is the plain certificate and 1 the encrypted one. Both are SEQUENCEs inside, so the
// outer 0xA0 or 0xA1 is the sole sign of which was sent.
constexpr ASN1_TEMPLATE kCertOrEncCertAlts[] = {
    TSRL_FIELD(kExp, 0, TSRL_CMP_CERTORENCCERT, value.certificate, X509_it),
    TSRL_FIELD(kExp, 1, TSRL_CMP_CERTORENCCERT, value.encryptedCert, TSRL_CRMF_ENCRYPTEDVALUE_it),
};
// privateKey and publicationInfo both start as SEQUENCEs, so each has its own tag; without them an
// absent privateKey would make publicationInfo be read in its place.
constexpr ASN1_TEMPLATE kCertifiedKeyPairFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_CERTIFIEDKEYPAIR, certOrEncCert, TSRL_CMP_CERTORENCCERT_it),
    TSRL_FIELD(kExpOpt, 0, TSRL_CMP_CERTIFIEDKEYPAIR, privateKey, TSRL_CRMF_ENCRYPTEDVALUE_it),
    TSRL_FIELD(kExpOpt, 1, TSRL_CMP_CERTIFIEDKEYPAIR, publicationInfo,
               TSRL_CRMF_PKIPUBLICATIONINFO_it),
};
// status and certifiedKeyPair are both SEQUENCEs, but status is mandatory and comes first, so the
// second one found can only be the key pair. rspInfo is set apart by its OCTET STRING tag.
constexpr ASN1_TEMPLATE kCertResponseFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_CERTRESPONSE, certReqId, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, TSRL_CMP_CERTRESPONSE, status, TSRL_CMP_PKISI_it),
    TSRL_FIELD(kOpt, 0, TSRL_CMP_CERTRESPONSE, certifiedKeyPair, TSRL_CMP_CERTIFIEDKEYPAIR_it),
    TSRL_FIELD(kOpt, 0, TSRL_CMP_CERTRESPONSE, rspInfo, ASN1_OCTET_STRING_it),
};
// caPubs carries [1], not [0] (RFC 4210 section 5.3.4).
constexpr ASN1_TEMPLATE kCertRepMessageFields[] = {
    TSRL_FIELD(kExpOpt | kSeqOf, 1, TSRL_CMP_CERTREPMESSAGE, caPubs, X509_it),
    TSRL_FIELD(kSeqOf, 0, TSRL_CMP_CERTREPMESSAGE, response, TSRL_CMP_CERTRESPONSE_it),
};

// An absent owf is noticed because witness starts with an OCTET STRING tag, not a SEQUENCE.
// witness and challenge have the same type and depend on their order.
constexpr ASN1_TEMPLATE kChallengeFields[] = {
    TSRL_FIELD(kOpt, 0, TSRL_CMP_CHALLENGE, owf, X509_ALGOR_it),
    TSRL_FIELD(0, 0, TSRL_CMP_CHALLENGE, witness, ASN1_OCTET_STRING_it),
    TSRL_FIELD(0, 0, TSRL_CMP_CHALLENGE, challenge, ASN1_OCTET_STRING_it),
};
// In a list template the offset is 0 because the value is the stack, not a member of a structure;
// the string is just a name for the element. The other list templates follow the same pattern.
constexpr ASN1_TEMPLATE kPopoDecKeyChallList = {kSeqOf, 0, 0, "TSRL_CMP_POPODECKEYCHALLCONTENT",
                                                TSRL_CMP_CHALLENGE_it};
constexpr ASN1_TEMPLATE kPopoDecKeyRespList = {kSeqOf, 0, 0, "TSRL_CMP_POPODECKEYRESPCONTENT",
                                               ASN1_INTEGER_it};

// The three optional fields have SEQUENCE encodings inside, so tags 0 to 2 are what keep them
// apart when some are missing.
constexpr ASN1_TEMPLATE kKeyRecRepFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_KEYRECREPCONTENT, status, TSRL_CMP_PKISI_it),
    TSRL_FIELD(kExpOpt, 0, TSRL_CMP_KEYRECREPCONTENT, newSigCert, X509_it),
    TSRL_FIELD(kExpOpt | kSeqOf, 1, TSRL_CMP_KEYRECREPCONTENT, caCerts, X509_it),
    TSRL_FIELD(kExpOpt | kSeqOf, 2, TSRL_CMP_KEYRECREPCONTENT, keyPairHist,
               TSRL_CMP_CERTIFIEDKEYPAIR_it),
};

// X509_EXTENSIONS_it already describes the complete list, hence no kSeqOf here; adding it would
// put a second SEQUENCE OF around the extensions. The same goes for crlDetails in kRevAnnFields.
constexpr ASN1_TEMPLATE kRevDetailsFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_REVDETAILS, certDetails, TSRL_CRMF_CERTTEMPLATE_it),
    TSRL_FIELD(kOpt, 0, TSRL_CMP_REVDETAILS, crlEntryDetails, X509_EXTENSIONS_it),
};
constexpr ASN1_TEMPLATE kRevReqList = {kSeqOf, 0, 0, "TSRL_CMP_REVREQCONTENT",
                                       TSRL_CMP_REVDETAILS_it};
// The status list is mandatory and untagged, while the two lists after it are optional and tagged.
// An empty status list is still written, as a SEQUENCE of length zero.
constexpr ASN1_TEMPLATE kRevRepFields[] = {
    TSRL_FIELD(kSeqOf, 0, TSRL_CMP_REVREPCONTENT, status, TSRL_CMP_PKISI_it),
    TSRL_FIELD(kExpOpt | kSeqOf, 0, TSRL_CMP_REVREPCONTENT, revCerts, TSRL_CRMF_CERTID_it),
    TSRL_FIELD(kExpOpt | kSeqOf, 1, TSRL_CMP_REVREPCONTENT, crls, X509_CRL_it),
};
// The two times share one type and are told apart by order: willBeRevokedAt, then badSinceDate.
constexpr ASN1_TEMPLATE kRevAnnFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_REVANNCONTENT, status, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, TSRL_CMP_REVANNCONTENT, certId, TSRL_CRMF_CERTID_it),
    TSRL_FIELD(0, 0, TSRL_CMP_REVANNCONTENT, willBeRevokedAt, ASN1_GENERALIZEDTIME_it),
    TSRL_FIELD(0, 0, TSRL_CMP_REVANNCONTENT, badSinceDate, ASN1_GENERALIZEDTIME_it),
    TSRL_FIELD(kOpt, 0, TSRL_CMP_REVANNCONTENT, crlDetails, X509_EXTENSIONS_it),
};
constexpr ASN1_TEMPLATE kCrlAnnList = {kSeqOf, 0, 0, "TSRL_CMP_CRLANNCONTENT", X509_CRL_it};
// Requests and replies have the same encoding as lists of TSRL_CMP_ITAV; the body alternative, 21
// for genm and 22 for genp, tells them apart.
constexpr ASN1_TEMPLATE kGenMsgList = {kSeqOf, 0, 0, "TSRL_CMP_GENMSGCONTENT", TSRL_CMP_ITAV_it};
constexpr ASN1_TEMPLATE kGenRepList = {kSeqOf, 0, 0, "TSRL_CMP_GENREPCONTENT", TSRL_CMP_ITAV_it};

// After the mandatory status, a 0x02 byte means errorCode and 0x30 means errorDetails, so either
// may be missing without tags.
constexpr ASN1_TEMPLATE kErrorMsgFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_ERRORMSGCONTENT, pKIStatusInfo, TSRL_CMP_PKISI_it),
    TSRL_FIELD(kOpt, 0, TSRL_CMP_ERRORMSGCONTENT, errorCode, ASN1_INTEGER_it),
    TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_ERRORMSGCONTENT, errorDetails, ASN1_UTF8STRING_it),
};
// hashAlg is tagged because it and statusInfo are both SEQUENCEs. With no statusInfo, an untagged
// hashAlg would be taken for it.
constexpr ASN1_TEMPLATE kCertStatusFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_CERTSTATUS, certHash, ASN1_OCTET_STRING_it),
    TSRL_FIELD(0, 0, TSRL_CMP_CERTSTATUS, certReqId, ASN1_INTEGER_it),
    TSRL_FIELD(kOpt, 0, TSRL_CMP_CERTSTATUS, statusInfo, TSRL_CMP_PKISI_it),
    TSRL_FIELD(kExpOpt, 0, TSRL_CMP_CERTSTATUS, hashAlg, X509_ALGOR_it),
};
constexpr ASN1_TEMPLATE kCertConfirmList = {kSeqOf, 0, 0, "TSRL_CMP_CERTCONFIRMCONTENT",
                                            TSRL_CMP_CERTSTATUS_it};
// A one-field SEQUENCE still has its own wrapper inside the list. Polling for certReqId 0 encodes
// as 30 05 30 03 02 01 00: list, request, INTEGER.
constexpr ASN1_TEMPLATE kPollReqFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_POLLREQ, certReqId, ASN1_INTEGER_it),
};
constexpr ASN1_TEMPLATE kPollReqList = {kSeqOf, 0, 0, "TSRL_CMP_POLLREQCONTENT",
                                        TSRL_CMP_POLLREQ_it};
// certReqId and checkAfter are both INTEGERs, so their order alone gives them their meaning.
constexpr ASN1_TEMPLATE kPollRepFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_POLLREP, certReqId, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, TSRL_CMP_POLLREP, checkAfter, ASN1_INTEGER_it),
    TSRL_FIELD(kSeqOf | kOpt, 0, TSRL_CMP_POLLREP, reason, ASN1_UTF8STRING_it),
};
constexpr ASN1_TEMPLATE kPollRepList = {kSeqOf, 0, 0, "TSRL_CMP_POLLREPCONTENT",
                                        TSRL_CMP_POLLREP_it};

// The first three fields are mandatory and untagged; the others are optional with tags 0 to 8.
// Five of them are OCTET STRINGs, from senderKID to recipNonce, so the tag decides the member:
// 0xA4 is transactionID and 0xA5 senderNonce.
constexpr ASN1_TEMPLATE kHeaderFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_PKIHEADER, pvno, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, TSRL_CMP_PKIHEADER, sender, GENERAL_NAME_it),
    TSRL_FIELD(0, 0, TSRL_CMP_PKIHEADER, recipient, GENERAL_NAME_it),
    TSRL_FIELD(kExpOpt, 0, TSRL_CMP_PKIHEADER, messageTime, ASN1_GENERALIZEDTIME_it),
    TSRL_FIELD(kExpOpt, 1, TSRL_CMP_PKIHEADER, protectionAlg, X509_ALGOR_it),
    TSRL_FIELD(kExpOpt, 2, TSRL_CMP_PKIHEADER, senderKID, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kExpOpt, 3, TSRL_CMP_PKIHEADER, recipKID, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kExpOpt, 4, TSRL_CMP_PKIHEADER, transactionID, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kExpOpt, 5, TSRL_CMP_PKIHEADER, senderNonce, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kExpOpt, 6, TSRL_CMP_PKIHEADER, recipNonce, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kExpOpt | kSeqOf, 7, TSRL_CMP_PKIHEADER, freeText, ASN1_UTF8STRING_it),
    TSRL_FIELD(kExpOpt | kSeqOf, 8, TSRL_CMP_PKIHEADER, generalInfo, TSRL_CMP_ITAV_it),
};

// Each alternative is [n] EXPLICIT with n its index, the body type.
constexpr ASN1_TEMPLATE kBodyAlts[] = {
    TSRL_FIELD(kExp, 0, TSRL_CMP_PKIBODY, value.ir, TSRL_CRMF_MSGS_it),
    TSRL_FIELD(kExp, 1, TSRL_CMP_PKIBODY, value.ip, TSRL_CMP_CERTREPMESSAGE_it),
    TSRL_FIELD(kExp, 2, TSRL_CMP_PKIBODY, value.cr, TSRL_CRMF_MSGS_it),
    TSRL_FIELD(kExp, 3, TSRL_CMP_PKIBODY, value.cp, TSRL_CMP_CERTREPMESSAGE_it),
    TSRL_FIELD(kExp, 4, TSRL_CMP_PKIBODY, value.p10cr, X509_REQ_it),
    TSRL_FIELD(kExp, 5, TSRL_CMP_PKIBODY, value.popdecc, TSRL_CMP_POPODECKEYCHALLCONTENT_it),
    TSRL_FIELD(kExp, 6, TSRL_CMP_PKIBODY, value.popdecr, TSRL_CMP_POPODECKEYRESPCONTENT_it),
    TSRL_FIELD(kExp, 7, TSRL_CMP_PKIBODY, value.kur, TSRL_CRMF_MSGS_it),
    TSRL_FIELD(kExp, 8, TSRL_CMP_PKIBODY, value.kup, TSRL_CMP_CERTREPMESSAGE_it),
    TSRL_FIELD(kExp, 9, TSRL_CMP_PKIBODY, value.krr, TSRL_CRMF_MSGS_it),
    TSRL_FIELD(kExp, 10, TSRL_CMP_PKIBODY, value.krp, TSRL_CMP_KEYRECREPCONTENT_it),
    TSRL_FIELD(kExp, 11, TSRL_CMP_PKIBODY, value.rr, TSRL_CMP_REVREQCONTENT_it),
    TSRL_FIELD(kExp, 12, TSRL_CMP_PKIBODY, value.rp, TSRL_CMP_REVREPCONTENT_it),
    TSRL_FIELD(kExp, 13, TSRL_CMP_PKIBODY, value.ccr, TSRL_CRMF_MSGS_it),
    TSRL_FIELD(kExp, 14, TSRL_CMP_PKIBODY, value.ccp, TSRL_CMP_CERTREPMESSAGE_it),
    TSRL_FIELD(kExp, 15, TSRL_CMP_PKIBODY, value.ckuann, TSRL_CMP_CAKEYUPDANNCONTENT_it),
    TSRL_FIELD(kExp, 16, TSRL_CMP_PKIBODY, value.cann, X509_it),
    TSRL_FIELD(kExp, 17, TSRL_CMP_PKIBODY, value.rann, TSRL_CMP_REVANNCONTENT_it),
    TSRL_FIELD(kExp, 18, TSRL_CMP_PKIBODY, value.crlann, TSRL_CMP_CRLANNCONTENT_it),
    TSRL_FIELD(kExp, 19, TSRL_CMP_PKIBODY, value.pkiconf, ASN1_ANY_it),
    TSRL_FIELD(kExp, 20, TSRL_CMP_PKIBODY, value.nested, TSRL_CMP_MSGS_it),
    TSRL_FIELD(kExp, 21, TSRL_CMP_PKIBODY, value.genm, TSRL_CMP_GENMSGCONTENT_it),
    TSRL_FIELD(kExp, 22, TSRL_CMP_PKIBODY, value.genp, TSRL_CMP_GENREPCONTENT_it),
    TSRL_FIELD(kExp, 23, TSRL_CMP_PKIBODY, value.error, TSRL_CMP_ERRORMSGCONTENT_it),
    TSRL_FIELD(kExp, 24, TSRL_CMP_PKIBODY, value.certConf, TSRL_CMP_CERTCONFIRMCONTENT_it),
    TSRL_FIELD(kExp, 25, TSRL_CMP_PKIBODY, value.pollReq, TSRL_CMP_POLLREQCONTENT_it),
    TSRL_FIELD(kExp, 26, TSRL_CMP_PKIBODY, value.pollRep, TSRL_CMP_POLLREPCONTENT_it),
};

// Must list the same header and body rows as the start of kMsgFields. The protection of a message
// is computed over this pair, and a difference between the two tables would make the protected
// bytes differ from those sent.
constexpr ASN1_TEMPLATE kProtectedPartFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_PROTECTEDPART, header, TSRL_CMP_PKIHEADER_it),
    TSRL_FIELD(0, 0, TSRL_CMP_PROTECTEDPART, body, TSRL_CMP_PKIBODY_it),
};
// The context and property query of a message have no row here, so they are never encoded and the
// codec does not manage them; msg_cb does.
constexpr ASN1_TEMPLATE kMsgFields[] = {
    TSRL_FIELD(0, 0, TSRL_CMP_MSG, header, TSRL_CMP_PKIHEADER_it),
    TSRL_FIELD(0, 0, TSRL_CMP_MSG, body, TSRL_CMP_PKIBODY_it),
    TSRL_FIELD(kExpOpt, 0, TSRL_CMP_MSG, protection, ASN1_BIT_STRING_it),
    TSRL_FIELD(kExpOpt | kSeqOf, 1, TSRL_CMP_MSG, extraCerts, X509_it),
};
constexpr ASN1_TEMPLATE kMsgsList = {kSeqOf, 0, 0, "TSRL_CMP_MSGS", TSRL_CMP_MSG_it};

#undef TSRL_FIELD

// A message keeps the library context and property query its fetches use; a copy takes the
// original's context and its own copy of the query.
int msg_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void* exarg) {
  auto* msg = reinterpret_cast<TSRL_CMP_MSG*>(*pval);
  switch (operation) {
    // A new message starts with no context and no query, which makes a later free or copy of it
    // well defined.
    case ASN1_OP_NEW_POST:
      msg->libctx = nullptr;
      msg->propq = nullptr;
      return 1;
    case ASN1_OP_FREE_POST:
      // propq belongs to the message and is freed with it. libctx is borrowed and is left alone.
      TSRL_free(msg->propq);
      msg->propq = nullptr;
      return 1;
    case ASN1_OP_DUP_POST: {
      // There may be no copy to fill in, and that counts as success.
      if (msg == nullptr) return 1;
      // For this operation exarg is the message being copied.
      const auto* old = static_cast<const TSRL_CMP_MSG*>(exarg);
      msg->libctx = old->libctx;
      // Frees whatever query the copy already holds, then clears the pointer so that both the
      // early return and a failed TSRL_strdup leave null rather than a stale address.
      TSRL_free(msg->propq);
      msg->propq = nullptr;
      if (old->propq == nullptr) return 1;
      msg->propq = TSRL_strdup(old->propq);
      // Running out of memory returns 0, which reports the copy as failed instead of giving a
      // message that lacks its query.
      return msg->propq != nullptr;
    }
    // This and the next case lend out the message's own pointers through exarg; the caller must
    // not free them, and the query lasts no longer than the message.
    case ASN1_OP_GET0_LIBCTX:
      *static_cast<TSRL_LIB_CTX**>(exarg) = msg->libctx;
      return 1;
    case ASN1_OP_GET0_PROPQ:
      *static_cast<const char**>(exarg) = msg->propq;
      return 1;
    // Other operations need nothing extra, and returning 1 lets the codec carry on.
    default:
      return 1;
  }
}

// With flags 0 the codec keeps no reference count, lock or saved encoding, so the zero offsets
// beside it are not used; the callback is the one active part.
constexpr ASN1_AUX kMsgAux = {nullptr, 0, 0, 0, msg_cb, 0, nullptr};

// The cast relies on the item describing T. The compiler cannot check this, so a wrong pairing
// would return a pointer of the wrong type.
template <typename T>
T* dup_of(const ASN1_ITEM* it, const T* a) {
  return static_cast<T*>(ASN1_item_dup(it, a));
}

}  // namespace

// The structure must have a member called type, whose offset is the selector; its value is an
// index into alts. The item is a constant inside the function, so its address stays valid for the
// whole run and needs no start-up order. The last line adds the item functions for the type.
#define TSRL_CMP_CHOICE(name, alts)                                          \
  extern "C" const ASN1_ITEM* name##_it(void) {                              \
    static constexpr ASN1_ITEM kItem =                                       \
        tsrl::asn1::choice(offsetof(name, type), alts, sizeof(name), #name); \
    return &kItem;                                                           \
  }                                                                          \
  TSRL_ASN1_ITEM_FUNCTIONS(name)

// Unlike the choice macro this defines the item function alone; a list that needs the other item
// functions asks for them separately, as TSRL_CMP_ATAVS does below. The element argument is the
// list template, not the item of one element.
#define TSRL_CMP_LIST(name, element)                               \
  extern "C" const ASN1_ITEM* name##_it(void) {                    \
    static constexpr ASN1_ITEM kItem = list_of(&(element), #name); \
    return &kItem;                                                 \
  }

// Encodes exactly as an ASN1_INTEGER but under its own name. Range and meaning of the number are
// not checked here.
extern "C" const ASN1_ITEM* TSRL_CMP_PKISTATUS_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, V_ASN1_INTEGER, nullptr, 0, nullptr, 0,
                                      "TSRL_CMP_PKISTATUS"};
  return &kItem;
}

// Written out in full because it passes kMsgAux. Without that callback, libctx and propq would not
// be set up, copied or freed.
extern "C" const ASN1_ITEM* TSRL_CMP_MSG_it(void) {
  static constexpr ASN1_ITEM kItem = tsrl::asn1::sequence(
      kMsgFields, static_cast<int32_t>(sizeof(kMsgFields) / sizeof(kMsgFields[0])), &kMsgAux,
      sizeof(TSRL_CMP_MSG), "TSRL_CMP_MSG");
  return &kItem;
}
// The item leads the copy through ASN1_OP_DUP_POST in msg_cb, so the result has its own query
// string and shares the library context.
extern "C" TSRL_CMP_MSG* TSRL_CMP_MSG_dup(const TSRL_CMP_MSG* a) {
  return dup_of(TSRL_CMP_MSG_it(), a);
}

// The order of these expansions is free: the tables above refer to the item functions by name, and
// those are declared before use.
TSRL_CMP_LIST(TSRL_CMP_MSGS, kMsgsList)
TSRL_CMP_LIST(TSRL_CMP_POPODECKEYCHALLCONTENT, kPopoDecKeyChallList)
TSRL_CMP_LIST(TSRL_CMP_POPODECKEYRESPCONTENT, kPopoDecKeyRespList)
TSRL_CMP_LIST(TSRL_CMP_REVREQCONTENT, kRevReqList)
TSRL_CMP_LIST(TSRL_CMP_CRLANNCONTENT, kCrlAnnList)
TSRL_CMP_LIST(TSRL_CMP_GENMSGCONTENT, kGenMsgList)
TSRL_CMP_LIST(TSRL_CMP_GENREPCONTENT, kGenRepList)
TSRL_CMP_LIST(TSRL_CMP_CERTCONFIRMCONTENT, kCertConfirmList)
TSRL_CMP_LIST(TSRL_CMP_POLLREQCONTENT, kPollReqList)
TSRL_CMP_LIST(TSRL_CMP_POLLREPCONTENT, kPollRepList)
TSRL_CMP_LIST(TSRL_CMP_ATAVS, kAtavsList)
TSRL_ASN1_ITEM_FUNCTIONS(TSRL_CMP_ATAVS)

TSRL_ASN1_SEQUENCE_DUP(TSRL_CMP_PKISI, kPkisiFields)
TSRL_ASN1_SEQUENCE_DUP(TSRL_CMP_ITAV, kItavFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_POLLREQ, kPollReqFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_POLLREP, kPollRepFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_CERTREPMESSAGE, kCertRepMessageFields)
TSRL_CMP_CHOICE(TSRL_CMP_PKIBODY, kBodyAlts)
TSRL_ASN1_SEQUENCE(TSRL_CMP_PKIHEADER, kHeaderFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_PROTECTEDPART, kProtectedPartFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_ERRORMSGCONTENT, kErrorMsgFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_REVANNCONTENT, kRevAnnFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_CHALLENGE, kChallengeFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_CAKEYUPDANNCONTENT, kCaKeyUpdAnnFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_CERTSTATUS, kCertStatusFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_CERTRESPONSE, kCertResponseFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_ROOTCAKEYUPDATE, kRootCaKeyUpdateFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_CERTREQTEMPLATE, kCertReqTemplateFields)
TSRL_CMP_CHOICE(TSRL_CMP_CRLSOURCE, kCrlSourceAlts)
TSRL_ASN1_SEQUENCE(TSRL_CMP_CRLSTATUS, kCrlStatusFields)
TSRL_CMP_CHOICE(TSRL_CMP_CERTORENCCERT, kCertOrEncCertAlts)
TSRL_ASN1_SEQUENCE(TSRL_CMP_CERTIFIEDKEYPAIR, kCertifiedKeyPairFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_REVDETAILS, kRevDetailsFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_REVREPCONTENT, kRevRepFields)
TSRL_ASN1_SEQUENCE(TSRL_CMP_KEYRECREPCONTENT, kKeyRecRepFields)

int tsrl_cmp_asn1_get_int(const ASN1_INTEGER* a) {
  // Reads through 64 bits first, so a number just outside int is seen as such and not wrapped.
  // 2147483648 fits v but fails the upper check and returns -2, while 2147483647 is returned as it
  // is.
  int64_t v = 0;
  if (!ASN1_INTEGER_get_int64(&v, a)) return TSRL_FAIL(-2, ERR_LIB_ASN1, ASN1_R_INVALID_NUMBER);
  // Negative numbers down to INT32_MIN are ordinary results, so a caller must not treat every
  // value below zero as a failure.
  if (v < INT32_MIN) return TSRL_FAIL(-2, ERR_LIB_ASN1, ASN1_R_TOO_SMALL);
  if (v > INT32_MAX) return TSRL_FAIL(-2, ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
  return static_cast<int>(v);
}
