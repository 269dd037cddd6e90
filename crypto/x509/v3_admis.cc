// The admission syntax of professional certificates (Common PKI, the professional-information
// extension): who admitted the holder, by which naming authority, to which professions; its
// items, field access, printer and extension record.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/v3_methods.h"
#include "crypto/x509/x509_acert_local.h"
#include "internal/x509v3.h"
#include "tessrel/asn1t.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"

namespace {

// A table of fields gives a structure's members in wire order with their tags and offsets, and an
// item function further down joins it to the structure's size and name for the encoder and
// decoder. Decoded values nest: an outer record holds a list of admissions, an admission holds a
// list of profession records, and naming authorities may appear at these two inner levels. The
// printer walks this nesting from the outside in and stops with 0 at the first failed write. The
// accessors at the end lend out fields or replace them. The structures own what they point to, so
// a replaced value is freed there.
constexpr ASN1_TEMPLATE kNamingAuthorityFields[] = {
    {ASN1_TFLG_OPTIONAL, 0, offsetof(NAMING_AUTHORITY, namingAuthorityId), "namingAuthorityId",
     ASN1_OBJECT_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(NAMING_AUTHORITY, namingAuthorityUrl), "namingAuthorityUrl",
     ASN1_IA5STRING_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(NAMING_AUTHORITY, namingAuthorityText), "namingAuthorityText",
     DIRECTORYSTRING_it},
};

// The order matters: professionItems and professionOIDs are both untagged SEQUENCE OF, so position
// tells them apart, the required list first. namingAuthority is itself a SEQUENCE and stands
// before them, hence its explicit tag [0]; without it a decoder could not tell an absent authority
// from the start of professionItems. The last two fields need no tag, because PrintableString and
// OCTET STRING differ in their own.
constexpr ASN1_TEMPLATE kProfessionInfoFields[] = {
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, offsetof(PROFESSION_INFO, namingAuthority),
     "namingAuthority", NAMING_AUTHORITY_it},
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(PROFESSION_INFO, professionItems), "professionItems",
     DIRECTORYSTRING_it},
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, offsetof(PROFESSION_INFO, professionOIDs),
     "professionOIDs", ASN1_OBJECT_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(PROFESSION_INFO, registrationNumber), "registrationNumber",
     ASN1_PRINTABLESTRING_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(PROFESSION_INFO, addProfessionInfo), "addProfessionInfo",
     ASN1_OCTET_STRING_it},
};

// Tags [0] and [1] keep the two optional authorities apart from each other and from the untagged
// list. The tag on admissionAuthority has to be explicit, because GENERAL_NAME is a CHOICE and an
// implicit tag would overwrite the one that says which alternative is present.
constexpr ASN1_TEMPLATE kAdmissionsFields[] = {
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, offsetof(ADMISSIONS, admissionAuthority),
     "admissionAuthority", GENERAL_NAME_it},
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 1, offsetof(ADMISSIONS, namingAuthority),
     "namingAuthority", NAMING_AUTHORITY_it},
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(ADMISSIONS, professionInfos), "professionInfos",
     PROFESSION_INFO_it},
};

// Unlike in kAdmissionsFields, admissionAuthority goes untagged here: a GENERAL_NAME brings a
// context-specific tag of its own, so it cannot be mistaken for the SEQUENCE that follows when it
// is left out.
constexpr ASN1_TEMPLATE kAdmissionSyntaxFields[] = {
    {ASN1_TFLG_OPTIONAL, 0, offsetof(ADMISSION_SYNTAX, admissionAuthority), "admissionAuthority",
     GENERAL_NAME_it},
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(ADMISSION_SYNTAX, contentsOfAdmissions),
     "contentsOfAdmissions", ADMISSIONS_it},
};

// "long name (dotted)" for a known object, the dotted form alone otherwise.
bool print_oid(BIO* out, const ASN1_OBJECT* obj) {
  char dotted[128];
  // The final 1 asks for the numeric form even where the object has a name, since the name is
  // looked up separately below.
  OBJ_obj2txt(dotted, sizeof(dotted), obj, 1);
  const int nid = OBJ_obj2nid(obj);
  const char* ln = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
  if (ln != nullptr) return BIO_printf(out, "%s%s%s%s\n", ln, " (", dotted, ")") > 0;
  return BIO_printf(out, "%s%s%s%s\n", "", "", dotted, "") > 0;
}

void free_gen(GENERAL_NAME* g) { GENERAL_NAME_free(g); }
// Frees the elements along with the stack. One free function fits whatever DirectoryString type an
// element has, as they are all ASN1_STRINGs; the lambda turns the stack's untyped pointer back
// into one.
void free_strings(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, [](void* s) { ASN1_STRING_free(static_cast<ASN1_STRING*>(s)); });
}
void free_objects(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, [](void* o) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(o)); });
}

// Prints in the order id, text, URL, whereas the wire order in kNamingAuthorityFields is id, URL,
// text.
int i2r_NAMING_AUTHORITY(BIO* out, const NAMING_AUTHORITY* na, int indent) {
  if (na == nullptr || (na->namingAuthorityId == nullptr && na->namingAuthorityText == nullptr &&
                        na->namingAuthorityUrl == nullptr))
    return 0;
  // Padding an empty string to the width indent makes the left margin: indent 4 gives four spaces,
  // and spaces written in the format add the deeper levels.
  if (BIO_printf(out, "%*snamingAuthority: ", indent, "") <= 0) return 0;
  // These conditions lean on short-circuiting: an absent field skips both its label and its value,
  // and a failed write keeps the rest of its condition from running.
  if (na->namingAuthorityId != nullptr &&
      (BIO_printf(out, "%*s  admissionAuthorityId: ", indent, "") <= 0 ||
       !print_oid(out, na->namingAuthorityId)))
    return 0;
  if (na->namingAuthorityText != nullptr &&
      (BIO_printf(out, "%*s  namingAuthorityText: ", indent, "") <= 0 ||
       ASN1_STRING_print(out, na->namingAuthorityText) <= 0 || BIO_puts(out, "\n") <= 0))
    return 0;
  if (na->namingAuthorityUrl != nullptr &&
      (BIO_printf(out, "%*s  namingAuthorityUrl: ", indent, "") <= 0 ||
       ASN1_STRING_print(out, na->namingAuthorityUrl) <= 0 || BIO_puts(out, "\n") <= 0))
    return 0;
  return 1;
}

// Prints one profession record under a number supplied by the caller. The order is the printer's
// own, with the registration number ahead of the authority and the lists. addProfessionInfo gets
// no line in the output; it can be read through its get0 accessor.
bool print_profession_info(BIO* out, const PROFESSION_INFO* pinfo, int number, int indent) {
  if (BIO_printf(out, "%*s  Profession Info Entry %0d:\n", indent, "", number) <= 0) return false;
  if (pinfo->registrationNumber != nullptr &&
      (BIO_printf(out, "%*s    registrationNumber: ", indent, "") <= 0 ||
       ASN1_STRING_print(out, pinfo->registrationNumber) <= 0 || BIO_puts(out, "\n") <= 0))
    return false;
  // The record's heading is already two columns in from indent, so the authority moves in by the
  // same two.
  if (pinfo->namingAuthority != nullptr &&
      !i2r_NAMING_AUTHORITY(out, pinfo->namingAuthority, indent + 2))
    return false;
  // A list that is present but empty still prints its heading, with no lines below it.
  if (pinfo->professionItems != nullptr) {
    if (BIO_printf(out, "%*s    Info Entries:\n", indent, "") <= 0) return false;
    for (int i = 0; i < TESSREL_sk_num(pinfo->professionItems); ++i) {
      const auto* s = static_cast<const ASN1_STRING*>(TESSREL_sk_value(pinfo->professionItems, i));
      if (BIO_printf(out, "%*s      ", indent, "") <= 0 || ASN1_STRING_print(out, s) <= 0 ||
          BIO_puts(out, "\n") <= 0)
        return false;
    }
  }
  if (pinfo->professionOIDs != nullptr) {
    if (BIO_printf(out, "%*s    Profession OIDs:\n", indent, "") <= 0) return false;
    for (int i = 0; i < TESSREL_sk_num(pinfo->professionOIDs); ++i) {
      if (BIO_printf(out, "%*s      ", indent, "") <= 0 ||
          !print_oid(out,
                     static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(pinfo->professionOIDs, i))))
        return false;
    }
  }
  return true;
}

// Prints the outer authority, then the admissions one after another with their authorities and
// profession records. After a 0 the BIO keeps what was written before the failure.
int i2r_ADMISSION_SYNTAX(X509V3_EXT_METHOD*, ADMISSION_SYNTAX* admission, BIO* out, int indent) {
  if (admission->admissionAuthority != nullptr &&
      (BIO_printf(out, "%*sadmissionAuthority:\n", indent, "") <= 0 ||
       BIO_printf(out, "%*s  ", indent, "") <= 0 ||
       GENERAL_NAME_print(out, admission->admissionAuthority) <= 0 || BIO_puts(out, "\n") <= 0))
    return 0;
  // Numbers start at 1 for the reader, so element 0 prints as Entry 1. The profession counter
  // starts again for each admission: two admissions with two professions each give 1 and 2 under
  // Entry 1, and 1 and 2 again under Entry 2.
  for (int i = 0; i < TESSREL_sk_num(admission->contentsOfAdmissions); ++i) {
    const auto* entry =
        static_cast<const ADMISSIONS*>(TESSREL_sk_value(admission->contentsOfAdmissions, i));
    if (BIO_printf(out, "%*sEntry %0d:\n", indent, "", 1 + i) <= 0) return 0;
    if (entry->admissionAuthority != nullptr &&
        (BIO_printf(out, "%*s  admissionAuthority:\n", indent, "") <= 0 ||
         BIO_printf(out, "%*s    ", indent, "") <= 0 ||
         GENERAL_NAME_print(out, entry->admissionAuthority) <= 0 || BIO_puts(out, "\n") <= 0))
      return 0;
    if (entry->namingAuthority != nullptr &&
        !i2r_NAMING_AUTHORITY(out, entry->namingAuthority, indent))
      return 0;
    for (int j = 0; j < TESSREL_sk_num(entry->professionInfos); ++j) {
      const auto* pinfo =
          static_cast<const PROFESSION_INFO*>(TESSREL_sk_value(entry->professionInfos, j));
      if (!print_profession_info(out, pinfo, 1 + j, indent)) return 0;
    }
  }
  return 1;
}

}  // namespace

// The 3 is the length of kNamingAuthorityFields and must change with it, since the item holds just
// a pointer to the table. kItem is static, so the returned pointer stays valid after the call.
extern "C" const ASN1_ITEM* NAMING_AUTHORITY_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,      V_ASN1_SEQUENCE,   kNamingAuthorityFields, 3, nullptr,
      sizeof(NAMING_AUTHORITY), "NAMING_AUTHORITY"};
  return &kItem;
}

// Field tables refer to this function rather than to kItem, which is how kAdmissionsFields can
// name the type before its item is defined.
extern "C" const ASN1_ITEM* PROFESSION_INFO_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,     V_ASN1_SEQUENCE,  kProfessionInfoFields, 5, nullptr,
      sizeof(PROFESSION_INFO), "PROFESSION_INFO"};
  return &kItem;
}

extern "C" const ASN1_ITEM* ADMISSIONS_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kAdmissionsFields, 3, nullptr,
      sizeof(ADMISSIONS),  "ADMISSIONS"};
  return &kItem;
}

extern "C" const ASN1_ITEM* ADMISSION_SYNTAX_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,      V_ASN1_SEQUENCE,   kAdmissionSyntaxFields, 2, nullptr,
      sizeof(ADMISSION_SYNTAX), "ADMISSION_SYNTAX"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(NAMING_AUTHORITY)
TSRL_ASN1_ITEM_FUNCTIONS(PROFESSION_INFO)
TSRL_ASN1_ITEM_FUNCTIONS(ADMISSIONS)
TSRL_ASN1_ITEM_FUNCTIONS(ADMISSION_SYNTAX)

constexpr X509V3_EXT_METHOD tsrl_v3_ext_admission = tsrl::v3::item_method(
    NID_x509ExtAdmission, 0, ADMISSION_SYNTAX_it, {.i2r = tsrl::v3::i2r<i2r_ADMISSION_SYNTAX>});

// Field access: get0 borrows, set0 frees the old value and takes the new one.

extern "C" const ASN1_OBJECT* NAMING_AUTHORITY_get0_authorityId(const NAMING_AUTHORITY* n) {
  // Null means the field is absent. A pointer returned from here belongs to n and lasts until the
  // field is replaced or n is freed.
  return n->namingAuthorityId;
}
extern "C" const ASN1_IA5STRING* NAMING_AUTHORITY_get0_authorityURL(const NAMING_AUTHORITY* n) {
  return n->namingAuthorityUrl;
}
// The string may be one of several DirectoryString types, so its bytes should be read according to
// the type stored in it.
extern "C" const ASN1_STRING* NAMING_AUTHORITY_get0_authorityText(const NAMING_AUTHORITY* n) {
  return n->namingAuthorityText;
}
// After the call the caller must not free id, and a pointer obtained earlier from the get0
// accessor is dead. Null clears the field. The value passed must be a different object from the
// one held, because the held one is freed first.
extern "C" void NAMING_AUTHORITY_set0_authorityId(NAMING_AUTHORITY* n, ASN1_OBJECT* id) {
  ASN1_OBJECT_free(n->namingAuthorityId);
  n->namingAuthorityId = id;
}
extern "C" void NAMING_AUTHORITY_set0_authorityURL(NAMING_AUTHORITY* n, ASN1_IA5STRING* url) {
  ASN1_IA5STRING_free(n->namingAuthorityUrl);
  n->namingAuthorityUrl = url;
}
extern "C" void NAMING_AUTHORITY_set0_authorityText(NAMING_AUTHORITY* n, ASN1_STRING* text) {
  ASN1_STRING_free(n->namingAuthorityText);
  n->namingAuthorityText = text;
}

extern "C" const GENERAL_NAME* ADMISSION_SYNTAX_get0_admissionAuthority(
    const ADMISSION_SYNTAX* as) {
  return as->admissionAuthority;
}
extern "C" void ADMISSION_SYNTAX_set0_admissionAuthority(ADMISSION_SYNTAX* as, GENERAL_NAME* aa) {
  free_gen(as->admissionAuthority);
  as->admissionAuthority = aa;
}
// The elements are ADMISSIONS, and the untyped stack leaves the cast to the caller, as in
// i2r_ADMISSION_SYNTAX. The stack and its elements stay the property of as.
extern "C" const TESSREL_STACK* ADMISSION_SYNTAX_get0_contentsOfAdmissions(
    const ADMISSION_SYNTAX* as) {
  return as->contentsOfAdmissions;
}
// The old elements are freed with their stack, so an ADMISSIONS pointer taken from it earlier is
// dead too. The new stack must own its elements, as a later replacement frees them one by one.
extern "C" void ADMISSION_SYNTAX_set0_contentsOfAdmissions(ADMISSION_SYNTAX* as, TESSREL_STACK* a) {
  TESSREL_sk_pop_free(as->contentsOfAdmissions,
                      [](void* x) { ADMISSIONS_free(static_cast<ADMISSIONS*>(x)); });
  as->contentsOfAdmissions = a;
}

extern "C" const GENERAL_NAME* ADMISSIONS_get0_admissionAuthority(const ADMISSIONS* a) {
  return a->admissionAuthority;
}
extern "C" void ADMISSIONS_set0_admissionAuthority(ADMISSIONS* a, GENERAL_NAME* aa) {
  free_gen(a->admissionAuthority);
  a->admissionAuthority = aa;
}
extern "C" const NAMING_AUTHORITY* ADMISSIONS_get0_namingAuthority(const ADMISSIONS* a) {
  return a->namingAuthority;
}
extern "C" void ADMISSIONS_set0_namingAuthority(ADMISSIONS* a, NAMING_AUTHORITY* na) {
  NAMING_AUTHORITY_free(a->namingAuthority);
  a->namingAuthority = na;
}
// The elements are PROFESSION_INFO records, still owned by a.
extern "C" const TESSREL_STACK* ADMISSIONS_get0_professionInfos(const ADMISSIONS* a) {
  return a->professionInfos;
}
// Frees the old records together with the stack, including those lent out through the get0
// accessor.
extern "C" void ADMISSIONS_set0_professionInfos(ADMISSIONS* a, TESSREL_STACK* pi) {
  TESSREL_sk_pop_free(a->professionInfos,
                      [](void* x) { PROFESSION_INFO_free(static_cast<PROFESSION_INFO*>(x)); });
  a->professionInfos = pi;
}

extern "C" const ASN1_OCTET_STRING* PROFESSION_INFO_get0_addProfessionInfo(
    const PROFESSION_INFO* pi) {
  return pi->addProfessionInfo;
}
extern "C" void PROFESSION_INFO_set0_addProfessionInfo(PROFESSION_INFO* pi,
                                                       ASN1_OCTET_STRING* aos) {
  ASN1_OCTET_STRING_free(pi->addProfessionInfo);
  pi->addProfessionInfo = aos;
}
extern "C" const NAMING_AUTHORITY* PROFESSION_INFO_get0_namingAuthority(const PROFESSION_INFO* pi) {
  return pi->namingAuthority;
}
extern "C" void PROFESSION_INFO_set0_namingAuthority(PROFESSION_INFO* pi, NAMING_AUTHORITY* na) {
  NAMING_AUTHORITY_free(pi->namingAuthority);
  pi->namingAuthority = na;
}
// The elements are ASN1_STRINGs; kProfessionInfoFields makes this list a required one.
extern "C" const TESSREL_STACK* PROFESSION_INFO_get0_professionItems(const PROFESSION_INFO* pi) {
  return pi->professionItems;
}
extern "C" void PROFESSION_INFO_set0_professionItems(PROFESSION_INFO* pi, TESSREL_STACK* as) {
  free_strings(pi->professionItems);
  pi->professionItems = as;
}
// Null when the optional list was left out; the elements are ASN1_OBJECTs.
extern "C" const TESSREL_STACK* PROFESSION_INFO_get0_professionOIDs(const PROFESSION_INFO* pi) {
  return pi->professionOIDs;
}
extern "C" void PROFESSION_INFO_set0_professionOIDs(PROFESSION_INFO* pi, TESSREL_STACK* po) {
  free_objects(pi->professionOIDs);
  pi->professionOIDs = po;
}
extern "C" const ASN1_PRINTABLESTRING* PROFESSION_INFO_get0_registrationNumber(
    const PROFESSION_INFO* pi) {
  return pi->registrationNumber;
}
extern "C" void PROFESSION_INFO_set0_registrationNumber(PROFESSION_INFO* pi,
                                                        ASN1_PRINTABLESTRING* rn) {
  // Passing the number already held frees nothing, since ASN1_STRING_free accepts null, and so the
  // field keeps a live string.
  ASN1_STRING_free(rn == pi->registrationNumber ? nullptr : pi->registrationNumber);
  pi->registrationNumber = rn;
}
