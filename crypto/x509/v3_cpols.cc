// Certificate policies (RFC 5280 section 4.2.1.4): the policy information, its CPS and user
// notice qualifiers, the attribute-certificate user notice list, and their printed forms.
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/pcy_local.h"
#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

using tsrl::asn1::sequence;

// The order of entries is the order on the wire, and the count 2 passed in NOTICEREF_it must match
// this array. Templates name their item by function, so an item defined further down can be used
// here. Neither field is optional, so NOTICEREF_new already supplies an empty noticenos stack that
// nref_nos can push to.
constexpr ASN1_TEMPLATE kNoticeRefFields[] = {
    {0, 0, offsetof(NOTICEREF, organization), "organization", DISPLAYTEXT_it},
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(NOTICEREF, noticenos), "noticenos", ASN1_INTEGER_it},
};

// Both parts may be absent. A fresh USERNOTICE therefore has null pointers here, which is why
// print_notice tests both and make_noticeref creates the reference on demand.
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
// Used for an identifier that matches neither row of kQualifierTable. The value is then kept as a
// generic ASN.1 value instead of being rejected.
constexpr ASN1_TEMPLATE kQualifierOther = {0, 0, offsetof(POLICYQUALINFO, d.other), "d.other",
                                           ASN1_ANY_it};
// The selector is the object identifier at pqualid, and the 2 must match the rows of
// kQualifierTable. The last null means there is no template for a missing identifier, so the union
// d has no meaning until pqualid is set.
constexpr ASN1_ADB kQualifierAdb = {
    0, offsetof(POLICYQUALINFO, pqualid), nullptr, kQualifierTable, 2, &kQualifierOther, nullptr};

// A template holds an item function, but an identifier-selected field needs an ASN1_ADB there. The
// cast lets it pass through the same slot, and ASN1_TFLG_ADB_OID in kQualifierFields tells the
// template code to read it back as ASN1_ADB. The result must not be used as a real ASN1_ITEM.
const ASN1_ITEM* qualifier_adb(void) { return reinterpret_cast<const ASN1_ITEM*>(&kQualifierAdb); }

// pqualid has to come first, because its decoded value picks the template for the field after it.
// The second entry has offset 0 since the chosen row of the table carries the real offset into d.
constexpr ASN1_TEMPLATE kQualifierFields[] = {
    {0, 0, offsetof(POLICYQUALINFO, pqualid), "pqualid", ASN1_OBJECT_it},
    {ASN1_TFLG_ADB_OID, -1, 0, "POLICYQUALINFO", qualifier_adb},
};

// qualifiers is optional, so it stays null in a new POLICYINFO. push_qualifier creates the stack
// with the first qualifier, and the printer tests for null.
constexpr ASN1_TEMPLATE kPolicyInfoFields[] = {
    {0, 0, offsetof(POLICYINFO, policyid), "policyid", ASN1_OBJECT_it},
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, offsetof(POLICYINFO, qualifiers), "qualifiers",
     POLICYQUALINFO_it},
};

// The offset is 0 because there is no enclosing structure: the value is the stack of POLICYINFO
// itself.
constexpr ASN1_TEMPLATE kPoliciesTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "CERTIFICATEPOLICIES",
                                             POLICYINFO_it};
constexpr ASN1_TEMPLATE kNoticesTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "TSRL_USER_NOTICE_SYNTAX",
                                            USERNOTICE_it};

// Builds an item for a bare SEQUENCE OF. The primitive type with tag -1 and a template hands the
// work to that template, and the structure size is 0 because the value is a stack pointer, not a
// struct.
constexpr ASN1_ITEM sequence_of(const ASN1_TEMPLATE* tt, const char* name) {
  return ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, -1, tt, 0, nullptr, 0, name};
}

// The organisation, the numbers and the explicit text of a notice, each line at indent.
// false when a write fails or a number cannot be turned into text.
bool print_notice(BIO* out, const USERNOTICE* notice, int indent) {
  // With organization "Acme", numbers 1 and 2, text "Hi" and indent 2, the output is "
  // Organization: Acme", "  Numbers: 1, 2" and "  Explicit Text: Hi" on three lines. The last line
  // gets no newline, so callers end it themselves.
  if (const NOTICEREF* ref = notice->noticeref; ref != nullptr) {
    const ASN1_STRING* org = ref->organization;
    // The precision comes from the string's own length, so printing does not rely on a terminating
    // zero. A missing organization prints as empty, with length 0.
    if (BIO_printf(out, "%*sOrganization: %.*s\n", indent, "", org != nullptr ? org->length : 0,
                   org != nullptr ? reinterpret_cast<const char*>(org->data) : "") <= 0)
      return false;
    const int n = TESSREL_sk_num(ref->noticenos);
    if (BIO_printf(out, "%*sNumber%s: ", indent, "", n > 1 ? "s" : "") <= 0) return false;
    for (int i = 0; i < n; ++i) {
      const auto* num = static_cast<const ASN1_INTEGER*>(TESSREL_sk_value(ref->noticenos, i));
      char* text = nullptr;
      // A null entry is printed as "(null)" below, while a number that fails to convert ends the
      // whole print.
      if (num != nullptr && (text = i2s_ASN1_INTEGER(nullptr, num)) == nullptr) return false;
      // The result is kept in ok so that text is freed before the test, on the failing path as
      // well.
      const int ok = BIO_printf(out, "%s%s", i > 0 ? ", " : "", text != nullptr ? text : "(null)");
      TSRL_free(text);
      if (ok <= 0) return false;
    }
    // The numbers line is left open. It is closed here if explicit text follows, otherwise by the
    // caller.
    if (notice->exptext != nullptr && BIO_puts(out, "\n") <= 0) return false;
  }
  if (const ASN1_STRING* text = notice->exptext; text != nullptr)
    return BIO_printf(out, "%*sExplicit Text: %.*s", indent, "", text->length,
                      reinterpret_cast<const char*>(text->data)) > 0;
  return true;
}

void free_conf_values(TESSREL_STACK* list) {
  // Frees the entries together with the stack, so no CONF_VALUE taken from the list may be used
  // afterwards.
  TESSREL_sk_pop_free(list, [](void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); });
}

// The noticeNumbers list appended to nos.
bool nref_nos(TESSREL_STACK* nos, const TESSREL_STACK* list) {
  // parse_list puts a bare word in name and leaves value unset, so the numbers are read from name:
  // "1,2" gives two entries named "1" and "2". On failure the numbers already pushed stay in nos
  // and are freed with the notice that owns it.
  for (int i = 0; i < TESSREL_sk_num(list); ++i) {
    const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(list, i));
    ASN1_INTEGER* n = s2i_ASN1_INTEGER(nullptr, v->name);
    if (n == nullptr) return TSRL_FAIL(false, ERR_LIB_X509V3, X509V3_R_INVALID_NUMBER);
    if (!TESSREL_sk_push(nos, n)) {
      // The stack did not take n, so it still belongs to this function.
      ASN1_INTEGER_free(n);
      return TSRL_FAIL(false, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
    }
  }
  return true;
}

// The explicit text's type from its prefix ("UTF8:", "BMP:", "VISIBLE:" and their long forms);
// *text is moved past a recognised prefix.
int display_text_type(const char** text) {
  // The first colon decides. "UTF8:a:b" gives a UTF8String with the text "a:b", while "Note: read
  // this" has an unknown prefix, so the text stays whole and becomes a VisibleString. The
  // comparison is case-sensitive.
  const char* colon = std::strchr(*text, ':');
  if (colon != nullptr) {
    const std::string_view prefix(*text, static_cast<size_t>(colon - *text));
    int type = -1;
    if (prefix == "UTF8" || prefix == "UTF8String") type = V_ASN1_UTF8STRING;
    if (prefix == "BMP" || prefix == "BMPSTRING") type = V_ASN1_BMPSTRING;
    if (prefix == "VISIBLE" || prefix == "VISIBLESTRING") type = V_ASN1_VISIBLESTRING;
    if (type != -1) {
      *text = colon + 1;
      return type;
    }
  }
  return V_ASN1_VISIBLESTRING;
}

// Replaces the field's string, so a repeated option in a section overrides the earlier one instead
// of leaking it. After a failure the field is null or holds a string without the text, and the
// structure around it still owns it.
bool set_string(ASN1_STRING** field, int type, const char* text) {
  ASN1_STRING_free(*field);
  *field = ASN1_STRING_type_new(type);
  if (*field == nullptr || !ASN1_STRING_set(*field, text, static_cast<int>(std::strlen(text))))
    return TSRL_FAIL(false, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  return true;
}

// Called for both organization and noticeNumbers, in either order, so it must keep a reference
// that the other option has already created.
bool make_noticeref(USERNOTICE* notice) {
  if (notice->noticeref == nullptr && (notice->noticeref = NOTICEREF_new()) == nullptr)
    return TSRL_FAIL(false, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  return true;
}

// Turns the options of one notice section into a user notice qualifier owned by the caller. unot
// stays with the caller. ia5org picks IA5String over VisibleString for the organization.
POLICYQUALINFO* notice_section(X509V3_CTX* /*ctx*/, const TESSREL_STACK* unot, bool ia5org) {
  POLICYQUALINFO* qual = POLICYQUALINFO_new();
  if (qual == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  // Captures qual by reference, so each early return frees the partly built qualifier, and setting
  // qual to null at the end turns the guard off.
  auto release = tsrl::scope_exit([&qual] { POLICYQUALINFO_free(qual); });
  // The placeholder identifier from POLICYQUALINFO_new is released before it is replaced. The
  // identifier is set before d.usernotice because freeing the qualifier uses it to find which
  // union member to free.
  ASN1_OBJECT_free(qual->pqualid);
  if ((qual->pqualid = OBJ_nid2obj(NID_id_qt_unotice)) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_INTERNAL_ERROR);
  USERNOTICE* notice = qual->d.usernotice = USERNOTICE_new();
  if (notice == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  bool have_org = false;
  bool have_nos = false;
  for (int i = 0; i < TESSREL_sk_num(unot); ++i) {
    const auto* cnf = static_cast<const CONF_VALUE*>(TESSREL_sk_value(unot, i));
    // An option without a value is read as an empty string, so the code below need not test for
    // null.
    const char* value = cnf->value != nullptr ? cnf->value : "";
    if (std::strcmp(cnf->name, "explicitText") == 0) {
      const int type = display_text_type(&value);
      if (!set_string(&notice->exptext, type, value)) return nullptr;
    } else if (std::strcmp(cnf->name, "organization") == 0) {
      if (!make_noticeref(notice) ||
          !set_string(&notice->noticeref->organization,
                      ia5org ? V_ASN1_IA5STRING : V_ASN1_VISIBLESTRING, value))
        return nullptr;
      have_org = true;
    } else if (std::strcmp(cnf->name, "noticeNumbers") == 0) {
      // Makes sure noticenos exists before nref_nos appends to it. Repeated noticeNumbers options
      // add up, whereas a repeated organization replaces the earlier one.
      if (!make_noticeref(notice)) return nullptr;
      TESSREL_STACK* nos = X509V3_parse_list(value);
      const auto free_nos = tsrl::scope_exit([nos] { free_conf_values(nos); });
      // Covers both a failed parse, where nos is null, and an empty list.
      if (TESSREL_sk_num(nos) <= 0)
        return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_NUMBERS,
                              "name=%s, value=%s", cnf->name, value);
      if (!nref_nos(notice->noticeref->noticenos, nos)) return nullptr;
      have_nos = true;
    } else {
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_OPTION, "name=%s, value=%s",
                            cnf->name, value);
    }
  }
  // A reference needs both parts. The flags are needed because NOTICEREF_new fills both fields
  // with empty values, so a null test could not tell that an option was left out. A section with
  // explicitText alone has no reference and passes.
  if (notice->noticeref != nullptr && (!have_org || !have_nos))
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_NEED_ORGANIZATION_AND_NUMBERS);
  return std::exchange(qual, nullptr);
}

// Takes over qual in both outcomes: on success the policy owns it, on failure it is freed here.
// Callers must not free it after the call.
bool push_qualifier(POLICYINFO* pol, POLICYQUALINFO* qual) {
  if ((pol->qualifiers == nullptr && (pol->qualifiers = TESSREL_sk_new_null()) == nullptr) ||
      !TESSREL_sk_push(pol->qualifiers, qual)) {
    POLICYQUALINFO_free(qual);
    return TSRL_FAIL(false, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  }
  return true;
}

POLICYINFO* policy_section(X509V3_CTX* ctx, const char* section, const TESSREL_STACK* polstrs,
                           bool ia5org) {
  POLICYINFO* pol = POLICYINFO_new();
  if (pol == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  auto release = tsrl::scope_exit([&pol] { POLICYINFO_free(pol); });
  // POLICYINFO_new puts a placeholder identifier here. Clearing it lets the null test after the
  // loop detect a section without policyIdentifier.
  ASN1_OBJECT_free(pol->policyid);
  pol->policyid = nullptr;
  for (int i = 0; i < TESSREL_sk_num(polstrs); ++i) {
    const auto* cnf = static_cast<const CONF_VALUE*>(TESSREL_sk_value(polstrs, i));
    const char* value = cnf->value != nullptr ? cnf->value : "";
    // Adds the section, name and value to the error, so the faulty line of the configuration can
    // be found. It returns null for direct use in a return statement.
    auto fail = [&](int reason) -> POLICYINFO* {
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, reason, "section:%s,name:%s,value:%s", section,
                            cnf->name, value);
    };
    if (std::strcmp(cnf->name, "policyIdentifier") == 0) {
      ASN1_OBJECT* id = OBJ_txt2obj(value, 0);
      if (id == nullptr) return fail(X509V3_R_INVALID_OBJECT_IDENTIFIER);
      // Freed after the new identifier has parsed, so a repeated policyIdentifier replaces the
      // first one.
      ASN1_OBJECT_free(pol->policyid);
      pol->policyid = id;
    } else if (tsrl_v3_name_cmp(cnf->name, "CPS") == 0) {
      POLICYQUALINFO* qual = POLICYQUALINFO_new();
      if (qual == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
      // Pushed before it is filled. From here pol owns the qualifier, so the failures below return
      // without freeing qual, and the guard on pol releases it.
      if (!push_qualifier(pol, qual)) return nullptr;
      ASN1_OBJECT_free(qual->pqualid);
      if ((qual->pqualid = OBJ_nid2obj(NID_id_qt_cps)) == nullptr)
        return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_INTERNAL_ERROR);
      if (!set_string(&qual->d.cpsuri, V_ASN1_IA5STRING, value)) return nullptr;
    } else if (tsrl_v3_name_cmp(cnf->name, "userNotice") == 0) {
      // The notice lives in its own section: "@notice" refers to the section "notice". An empty
      // value fails here too.
      if (*value != '@') return fail(X509V3_R_EXPECTED_A_SECTION_NAME);
      TESSREL_STACK* unot = X509V3_get_section(ctx, value + 1);
      if (unot == nullptr) return fail(X509V3_R_INVALID_SECTION);
      POLICYQUALINFO* qual = notice_section(ctx, unot, ia5org);
      // The section is released before the result is checked, so that a failed notice does not
      // leak it.
      X509V3_section_free(ctx, unot);
      if (qual == nullptr || !push_qualifier(pol, qual)) return nullptr;
    } else {
      return fail(X509V3_R_INVALID_OPTION);
    }
  }
  if (pol->policyid == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_NO_POLICY_IDENTIFIER);
  return std::exchange(pol, nullptr);
}

void free_policies(TESSREL_STACK* pols) {
  TESSREL_sk_pop_free(pols, [](void* p) { POLICYINFO_free(static_cast<POLICYINFO*>(p)); });
}

CERTIFICATEPOLICIES* r2i_certpol(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* ctx,
                                 const char* value) {
  TESSREL_STACK* vals = X509V3_parse_list(value);
  if (vals == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
  const auto free_vals = tsrl::scope_exit([vals] { free_conf_values(vals); });
  CERTIFICATEPOLICIES* pols = TESSREL_sk_new_reserve(nullptr, TESSREL_sk_num(vals));
  if (pols == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  auto release = tsrl::scope_exit([&pols] { free_policies(pols); });
  bool ia5org = false;
  for (int i = 0; i < TESSREL_sk_num(vals); ++i) {
    const auto* cnf = static_cast<const CONF_VALUE*>(TESSREL_sk_value(vals, i));
    // Entries must be bare words; a "name:value" pair is rejected.
    if (cnf->value != nullptr || cnf->name == nullptr)
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_POLICY_IDENTIFIER,
                            "name=%s, value=%s", cnf->name != nullptr ? cnf->name : "",
                            cnf->value != nullptr ? cnf->value : "");
    const char* word = cnf->name;
    if (std::strcmp(word, "ia5org") == 0) {
      // Takes effect for the sections after it: in "@a,ia5org,@b" the organizations of b become
      // IA5String and those of a stay VisibleString.
      ia5org = true;
      continue;
    }
    POLICYINFO* pol = nullptr;
    if (*word == '@') {
      TESSREL_STACK* polsect = X509V3_get_section(ctx, word + 1);
      if (polsect == nullptr)
        return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_SECTION, "%s", word);
      pol = policy_section(ctx, word + 1, polsect, ia5org);
      // Freed before the null test, so both outcomes release the section.
      X509V3_section_free(ctx, polsect);
      if (pol == nullptr) return nullptr;
    } else {
      ASN1_OBJECT* id = OBJ_txt2obj(word, 0);
      if (id == nullptr)
        return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_OBJECT_IDENTIFIER, "%s",
                              word);
      if ((pol = POLICYINFO_new()) == nullptr) {
        // id is not yet part of a policy, so it has to be freed here.
        ASN1_OBJECT_free(id);
        return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
      }
      ASN1_OBJECT_free(pol->policyid);
      pol->policyid = id;
    }
    if (!TESSREL_sk_push(pols, pol)) {
      // The guard covers pols alone, and pol has not joined it.
      POLICYINFO_free(pol);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
    }
  }
  return std::exchange(pols, nullptr);
}

// Gives tsrl_i2r_certpol the parameter list with a method pointer that the extension table's
// wrapper takes.
int i2r_certpol(X509V3_EXT_METHOD* /*method*/, CERTIFICATEPOLICIES* pol, BIO* out, int indent) {
  return tsrl_i2r_certpol(pol, out, indent);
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
    // Newlines go between qualifiers and not after the last, so the caller ends the line.
    if (i > 0) BIO_puts(out, "\n");
    const auto* qual = static_cast<const POLICYQUALINFO*>(TESSREL_sk_value(quals, i));
    // The identifier also says which member of d is valid, so each case reads just its own member.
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

// Stops at the first failed write and returns 0, unlike tsrl_i2r_certpol. The two newlines end the
// open last line of a notice and leave a blank line after it.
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
    // The qualifier printer leaves its last line open, so it is closed here.
    BIO_puts(out, "\n");
  } else {
    BIO_printf(out, "%*sNo Qualifiers\n", indent + 2, "");
  }
}

// Ties the extension's identifier to its item, its printer and its configuration parser. No other
// text conversions are set.
constexpr X509V3_EXT_METHOD tsrl_v3_cpols =
    tsrl::v3::item_method(NID_certificatePolicies, 0, CERTIFICATEPOLICIES_it,
                          {.i2r = tsrl::v3::i2r<i2r_certpol>, .r2i = tsrl::v3::r2i<r2i_certpol>});
