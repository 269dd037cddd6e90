// Certificate policies (RFC 5280 section 4.2.1.4): the policy information, its CPS and user
// notice qualifiers, the attribute-certificate user notice list, and their printed forms.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/pcy_local.h"
#include "internal/mem.h"
#include "tessrel/bio.h"
#include "tessrel/objects.h"

namespace {

constexpr ASN1_TEMPLATE kNoticeRefFields[] = {
    {0, 0, offsetof(NOTICEREF, organization), "organization", DISPLAYTEXT_it},
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(NOTICEREF, noticenos), "noticenos", ASN1_INTEGER_it},
};

constexpr ASN1_TEMPLATE kUserNoticeFields[] = {
    {ASN1_TFLG_OPTIONAL, 0, offsetof(USERNOTICE, noticeref), "noticeref", NOTICEREF_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(USERNOTICE, exptext), "exptext", DISPLAYTEXT_it},
};

// The qualifier's value is chosen by its identifier.
constexpr ASN1_ADB_TABLE kQualifierTable[] = {
    {NID_id_qt_cps, {0, 0, offsetof(POLICYQUALINFO, d.cpsuri), "d.cpsuri", ASN1_IA5STRING_it}},
    {NID_id_qt_unotice,
     {0, 0, offsetof(POLICYQUALINFO, d.usernotice), "d.usernotice", USERNOTICE_it}},
};
constexpr ASN1_TEMPLATE kQualifierOther = {0, 0, offsetof(POLICYQUALINFO, d.other), "d.other",
                                           ASN1_ANY_it};
constexpr ASN1_ADB kQualifierAdb = {
    0, offsetof(POLICYQUALINFO, pqualid), nullptr, kQualifierTable, 2, &kQualifierOther, nullptr};

const ASN1_ITEM* qualifier_adb(void) { return reinterpret_cast<const ASN1_ITEM*>(&kQualifierAdb); }

constexpr ASN1_TEMPLATE kQualifierFields[] = {
    {0, 0, offsetof(POLICYQUALINFO, pqualid), "pqualid", ASN1_OBJECT_it},
    {ASN1_TFLG_ADB_OID, -1, 0, "POLICYQUALINFO", qualifier_adb},
};

constexpr ASN1_TEMPLATE kPolicyInfoFields[] = {
    {0, 0, offsetof(POLICYINFO, policyid), "policyid", ASN1_OBJECT_it},
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, offsetof(POLICYINFO, qualifiers), "qualifiers",
     POLICYQUALINFO_it},
};

constexpr ASN1_TEMPLATE kPoliciesTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "CERTIFICATEPOLICIES",
                                             POLICYINFO_it};
constexpr ASN1_TEMPLATE kNoticesTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "TSRL_USER_NOTICE_SYNTAX",
                                            USERNOTICE_it};

constexpr ASN1_ITEM sequence(const ASN1_TEMPLATE* fields, int32_t count, int32_t size,
                             const char* name) {
  return ASN1_ITEM{ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, fields, count, nullptr, size, name};
}

constexpr ASN1_ITEM sequence_of(const ASN1_TEMPLATE* tt, const char* name) {
  return ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, -1, tt, 0, nullptr, 0, name};
}

// The organisation, the numbers and the explicit text of a notice, each line at indent.
// false when a write fails or a number cannot be turned into text.
bool print_notice(BIO* out, const USERNOTICE* notice, int indent) {
  if (const NOTICEREF* ref = notice->noticeref; ref != nullptr) {
    const ASN1_STRING* org = ref->organization;
    if (BIO_printf(out, "%*sOrganization: %.*s\n", indent, "", org != nullptr ? org->length : 0,
                   org != nullptr ? reinterpret_cast<const char*>(org->data) : "") <= 0)
      return false;
    const int n = TESSREL_sk_num(ref->noticenos);
    if (BIO_printf(out, "%*sNumber%s: ", indent, "", n > 1 ? "s" : "") <= 0) return false;
    for (int i = 0; i < n; ++i) {
      const auto* num = static_cast<const ASN1_INTEGER*>(TESSREL_sk_value(ref->noticenos, i));
      char* text = nullptr;
      if (num != nullptr && (text = i2s_ASN1_INTEGER(nullptr, num)) == nullptr) return false;
      const int ok = BIO_printf(out, "%s%s", i > 0 ? ", " : "", text != nullptr ? text : "(null)");
      TSRL_free(text);
      if (ok <= 0) return false;
    }
    if (notice->exptext != nullptr && BIO_puts(out, "\n") <= 0) return false;
  }
  if (const ASN1_STRING* text = notice->exptext; text != nullptr)
    return BIO_printf(out, "%*sExplicit Text: %.*s", indent, "", text->length,
                      reinterpret_cast<const char*>(text->data)) > 0;
  return true;
}

}  // namespace

extern "C" const ASN1_ITEM* NOTICEREF_it(void) {
  static constexpr ASN1_ITEM kItem = sequence(kNoticeRefFields, 2, sizeof(NOTICEREF), "NOTICEREF");
  return &kItem;
}

extern "C" const ASN1_ITEM* USERNOTICE_it(void) {
  static constexpr ASN1_ITEM kItem =
      sequence(kUserNoticeFields, 2, sizeof(USERNOTICE), "USERNOTICE");
  return &kItem;
}

extern "C" const ASN1_ITEM* POLICYQUALINFO_it(void) {
  static constexpr ASN1_ITEM kItem =
      sequence(kQualifierFields, 2, sizeof(POLICYQUALINFO), "POLICYQUALINFO");
  return &kItem;
}

extern "C" const ASN1_ITEM* POLICYINFO_it(void) {
  static constexpr ASN1_ITEM kItem =
      sequence(kPolicyInfoFields, 2, sizeof(POLICYINFO), "POLICYINFO");
  return &kItem;
}

extern "C" const ASN1_ITEM* CERTIFICATEPOLICIES_it(void) {
  static constexpr ASN1_ITEM kItem = sequence_of(&kPoliciesTemplate, "CERTIFICATEPOLICIES");
  return &kItem;
}

extern "C" const ASN1_ITEM* TSRL_USER_NOTICE_SYNTAX_it(void) {
  static constexpr ASN1_ITEM kItem = sequence_of(&kNoticesTemplate, "TSRL_USER_NOTICE_SYNTAX");
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(NOTICEREF)
TSRL_ASN1_ITEM_FUNCTIONS(USERNOTICE)
TSRL_ASN1_ITEM_FUNCTIONS(POLICYQUALINFO)
TSRL_ASN1_ITEM_FUNCTIONS(POLICYINFO)
TSRL_ASN1_ITEM_FUNCTIONS(CERTIFICATEPOLICIES)
TSRL_ASN1_ITEM_FUNCTIONS(TSRL_USER_NOTICE_SYNTAX)

void tsrl_policy_print_qualifiers(BIO* out, const TESSREL_STACK* quals, int indent) {
  for (int i = 0; i < TESSREL_sk_num(quals); ++i) {
    if (i > 0) BIO_puts(out, "\n");
    const auto* qual = static_cast<const POLICYQUALINFO*>(TESSREL_sk_value(quals, i));
    switch (OBJ_obj2nid(qual->pqualid)) {
      case NID_id_qt_cps:
        BIO_printf(out, "%*sCPS: %.*s", indent, "", qual->d.cpsuri->length,
                   reinterpret_cast<const char*>(qual->d.cpsuri->data));
        break;
      case NID_id_qt_unotice:
        BIO_printf(out, "%*sUser Notice:\n", indent, "");
        // A notice that cannot be printed whole leaves the rest of its lines out.
        (void)print_notice(out, qual->d.usernotice, indent + 2);
        break;
      default:
        BIO_printf(out, "%*sUnknown Qualifier: ", indent + 2, "");
        i2a_ASN1_OBJECT(out, qual->pqualid);
        break;
    }
  }
}

int tsrl_i2r_certpol(const CERTIFICATEPOLICIES* pol, BIO* out, int indent) {
  for (int i = 0; i < TESSREL_sk_num(pol); ++i) {
    if (i > 0) BIO_puts(out, "\n");
    const auto* info = static_cast<const POLICYINFO*>(TESSREL_sk_value(pol, i));
    BIO_printf(out, "%*sPolicy: ", indent, "");
    i2a_ASN1_OBJECT(out, info->policyid);
    if (info->qualifiers != nullptr) {
      BIO_puts(out, "\n");
      tsrl_policy_print_qualifiers(out, info->qualifiers, indent + 2);
    }
  }
  return 1;
}

int tsrl_i2r_user_notices(const TSRL_USER_NOTICE_SYNTAX* notices, BIO* out, int indent) {
  if (BIO_printf(out, "%*sUser Notices:\n", indent, "") <= 0) return 0;
  for (int i = 0; i < TESSREL_sk_num(notices); ++i) {
    const auto* notice = static_cast<const USERNOTICE*>(TESSREL_sk_value(notices, i));
    if (!print_notice(out, notice, indent + 4) || BIO_puts(out, "\n\n") <= 0) return 0;
  }
  return 1;
}

extern "C" void X509_POLICY_NODE_print(BIO* out, X509_POLICY_NODE* node, int indent) {
  const X509_POLICY_DATA* dat = node->data;
  BIO_printf(out, "%*sPolicy: ", indent, "");
  i2a_ASN1_OBJECT(out, dat->valid_policy);
  BIO_puts(out, "\n");
  BIO_printf(out, "%*s%s\n", indent + 2, "",
             (dat->flags & kPolicyDataCritical) != 0 ? "Critical" : "Non Critical");
  if (dat->qualifier_set != nullptr) {
    tsrl_policy_print_qualifiers(out, dat->qualifier_set, indent + 2);
    BIO_puts(out, "\n");
  } else {
    BIO_printf(out, "%*sNo Qualifiers\n", indent + 2, "");
  }
}
