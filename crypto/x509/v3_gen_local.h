// What the general-name files share: the other-name types that have a text form.
#pragma once

#include "crypto/x509/x509_checks.h"
#include "internal/asn1.h"
#include "internal/mem.h"
#include "tessrel/asn1.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace tsrl::x509v3 {

struct OtherNameKind {
  int nid;
  int value_type;          // the string type the value must have
  const char* list_name;   // the name of its name/value pair
  const char* print_name;  // the word after "othername:" when printed
};

inline constexpr OtherNameKind kOtherNameKinds[] = {
    {NID_id_on_SmtpUTF8Mailbox, V_ASN1_UTF8STRING, "othername: SmtpUTF8Mailbox", "SmtpUTF8Mailbox"},
    {NID_id_on_xmppAddr, V_ASN1_UTF8STRING, "othername: XmppAddr", "XmppAddr"},
    {NID_id_on_dnsSRV, V_ASN1_IA5STRING, "othername: SRVName", "SRVName"},
    {NID_msUPN, V_ASN1_UTF8STRING, "othername: UPN", "UPN"},
    {NID_id_on_NAIRealm, V_ASN1_UTF8STRING, "othername: NAIRealm", "NAIRealm"},
};

// The row of an other name whose type has a text form and whose value has that row's string
// type; null otherwise.
[[nodiscard]] const OtherNameKind* othername_kind(const OTHERNAME* oth);

// The certificate's subject alternative names, decoded afresh (the caller frees them); null when
// it has none, has more than one such extension or the extension does not decode.
[[nodiscard]] GENERAL_NAMES* subject_alt_names(const X509* x);

}  // namespace tsrl::x509v3
