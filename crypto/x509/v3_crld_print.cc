// The method records of the distribution-point extensions (CRL distribution points, freshest
// CRL, issuing distribution point): their printed forms and their configuration lists, with
// the reason-flag names.
#include <cstring>
#include <utility>

#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509.h"

namespace {

// ReasonFlags (RFC 5280 section 4.2.1.13): bit number, printed name, configuration name.
constexpr BIT_STRING_BITNAME kReasonFlags[] = {
    {0, "Unused", "unused"},
    {1, "Key Compromise", "keyCompromise"},
    {2, "CA Compromise", "CACompromise"},
    {3, "Affiliation Changed", "affiliationChanged"},
    {4, "Superseded", "superseded"},
    {5, "Cessation Of Operation", "cessationOfOperation"},
    {6, "Certificate Hold", "certificateHold"},
    {7, "Privilege Withdrawn", "privilegeWithdrawn"},
    {8, "AA Compromise", "AACompromise"},
    {-1, nullptr, nullptr},
};

// The one-line form of a relative name.
constexpr unsigned long kOneLine = 0x82031FUL;

// Type 0 is a full name, a list of general names; any other type is taken as a relative name. A
// relative name is held as bare entries, so they are gathered into a temporary name that the name
// printer accepts. The result is 0 only when that name cannot be allocated, with nothing written;
// the callers here drop the result.
int print_dp_name(BIO* out, const DIST_POINT_NAME* dpn, int indent) {
  if (dpn->type == 0) {
    BIO_printf(out, "%*sFull Name:\n", indent, "");
    TSRL_GENERAL_NAMES_print(out, dpn->name.fullname, indent);
    // The list printer leaves its last line open, so the newline is added here.
    BIO_puts(out, "\n");
    return 1;
  }
  X509_NAME* ntmp = X509_NAME_new();
  if (ntmp == nullptr) return 0;
  // The second padding starts the line that the name itself goes on: at indent 4 the heading
  // stands after 4 spaces and the name after 6.
  BIO_printf(out, "%*sRelative Name:\n%*s", indent, "", indent + 2, "");
  // Position -1 appends. Set 0 opens a new RDN for the first entry and -1 joins each later entry
  // to the RDN before it, so three entries print as one RDN of three parts.
  for (int i = 0; i < TESSREL_sk_num(dpn->name.relativename); ++i)
    (void)X509_NAME_add_entry(
        ntmp, static_cast<const X509_NAME_ENTRY*>(TESSREL_sk_value(dpn->name.relativename, i)), -1,
        i == 0 ? 0 : -1);
  X509_NAME_print_ex(out, ntmp, 0, kOneLine);
  BIO_puts(out, "\n");
  X509_NAME_free(ntmp);
  return 1;
}

// Walks the table and not the bit string, so names come out in bit order: bits 4 and 1 give "Key
// Compromise, Superseded". Bits above 8 have no row and are not shown.
void print_reasons(BIO* out, const char* title, const ASN1_BIT_STRING* rflags, int indent) {
  bool first = true;
  BIO_printf(out, "%*s%s:\n%*s", indent, "", title, indent + 2, "");
  for (const BIT_STRING_BITNAME* pbn = kReasonFlags; pbn->lname != nullptr; ++pbn) {
    if (!ASN1_BIT_STRING_get_bit(rflags, pbn->bitnum)) continue;
    if (!first) BIO_puts(out, ", ");
    first = false;
    BIO_puts(out, pbn->lname);
  }
  // Still true when no named bit was set, which includes a string whose set bits all lie outside
  // the table.
  BIO_puts(out, first ? "<EMPTY>\n" : "\n");
}

// Prints the points in list order. The three parts of a point are all optional, and a part that is
// absent leaves no line behind.
int i2r_crldp(const X509V3_EXT_METHOD*, void* value, BIO* out, int indent) {
  const auto* crld = static_cast<const CRL_DIST_POINTS*>(value);
  for (int i = 0; i < TESSREL_sk_num(crld); ++i) {
    // Needed between points because a CRL issuer list ends without a newline. After a point whose
    // last part ended its own line, this shows as a blank line.
    if (i > 0) BIO_puts(out, "\n");
    const auto* point = static_cast<const DIST_POINT*>(TESSREL_sk_value(crld, i));
    if (point->distpoint != nullptr) (void)print_dp_name(out, point->distpoint, indent);
    if (point->reasons != nullptr) print_reasons(out, "Reasons", point->reasons, indent);
    if (point->CRLissuer != nullptr) {
      BIO_printf(out, "%*sCRL Issuer:\n", indent, "");
      TSRL_GENERAL_NAMES_print(out, point->CRLissuer, indent);
    }
  }
  return 1;
}

// A flag is printed only when it is above 0, so false and any negative value look the same in the
// output.
int i2r_idp(const X509V3_EXT_METHOD*, void* value, BIO* out, int indent) {
  const auto* idp = static_cast<const ISSUING_DIST_POINT*>(value);
  if (idp->distpoint != nullptr) (void)print_dp_name(out, idp->distpoint, indent);
  if (idp->onlyuser > 0) BIO_printf(out, "%*sOnly User Certificates\n", indent, "");
  if (idp->onlyCA > 0) BIO_printf(out, "%*sOnly CA Certificates\n", indent, "");
  if (idp->indirectCRL > 0) BIO_printf(out, "%*sIndirect CRL\n", indent, "");
  if (idp->onlysomereasons != nullptr)
    print_reasons(out, "Only Some Reasons", idp->onlysomereasons, indent);
  if (idp->onlyattr > 0) BIO_printf(out, "%*sOnly Attribute Certificates\n", indent, "");
  // This repeats the tests above in negated form. A field added to the printout has to be added
  // here too, or a value holding just that field would also print <EMPTY>.
  if (idp->distpoint == nullptr && idp->onlyuser <= 0 && idp->onlyCA <= 0 &&
      idp->indirectCRL <= 0 && idp->onlysomereasons == nullptr && idp->onlyattr <= 0)
    BIO_printf(out, "%*s<EMPTY>\n", indent, "");
  return 1;
}

void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }
// set_dist_point_name calls this and entries_free on both of its pointers when it gives up, one of
// which is then null.
void gens_free(GENERAL_NAMES* gens) {
  TESSREL_sk_pop_free(gens, [](void* g) { GENERAL_NAME_free(static_cast<GENERAL_NAME*>(g)); });
}
void entries_free(TESSREL_STACK* entries) {
  TESSREL_sk_pop_free(entries,
                      [](void* e) { X509_NAME_ENTRY_free(static_cast<X509_NAME_ENTRY*>(e)); });
}

// General names from "@section" or from a one-line list of type:value entries.
GENERAL_NAMES* gnames_from_sectname(X509V3_CTX* ctx, const char* sect) {
  // The '@' decides both where the entries come from and how they are released: "@alt" reads the
  // section "alt", while "URI:x" is parsed in place.
  const bool section = *sect == '@';
  TESSREL_STACK* gnsect = section ? X509V3_get_section(ctx, sect + 1) : X509V3_parse_list(sect);
  if (gnsect == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_SECTION_NOT_FOUND);
  GENERAL_NAMES* gens = v2i_GENERAL_NAMES(nullptr, ctx, gnsect);
  // A section goes back through the context that supplied it, while a parsed list is owned here
  // and freed with its elements. This runs whether or not the conversion succeeded, and a failed
  // conversion returns null.
  if (section)
    X509V3_section_free(ctx, gnsect);
  else
    TESSREL_sk_pop_free(gnsect, conf_free);
  return gens;
}

// The entries of a relative name: one RDN built from a section's name=value lines.
TESSREL_STACK* relative_name(X509V3_CTX* ctx, const char* section) {
  TESSREL_STACK* dnsect = X509V3_get_section(ctx, section);
  if (dnsect == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_SECTION_NOT_FOUND);
  X509_NAME* nm = X509_NAME_new();
  if (nm == nullptr) {
    X509V3_section_free(ctx, dnsect);
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  }
  // The result is kept and tested only further down, so that the section is given back on success
  // and failure alike.
  const int ok = X509V3_NAME_from_section(nm, dnsect, MBSTRING_ASC);
  X509V3_section_free(ctx, dnsect);
  const auto free_nm = tsrl::scope_exit([nm] { X509_NAME_free(nm); });
  const int n = X509_NAME_entry_count(nm);
  if (!ok || n <= 0) return nullptr;
  // Entries carry the number of the RDN they belong to, and the numbers do not fall along the
  // name. Equal numbers at both ends therefore mean a single RDN: 0,0,0 passes and 0,0,1 is
  // refused.
  if (X509_NAME_ENTRY_set(X509_NAME_get_entry(nm, n - 1)) !=
      X509_NAME_ENTRY_set(X509_NAME_get_entry(nm, 0)))
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_MULTIPLE_RDNS);
  TESSREL_STACK* entries = TESSREL_sk_new_reserve(nullptr, n);
  if (entries == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  // Deleting an entry hands it over without freeing it, so entries move from the name to the list.
  // Taking index 0 each time keeps their order and empties the name, which is then freed without
  // them.
  while (X509_NAME_entry_count(nm) > 0) {
    X509_NAME_ENTRY* ne = X509_NAME_delete_entry(nm, 0);
    if (ne == nullptr || !TESSREL_sk_push(entries, ne)) {
      // At this point the entry belongs to neither the name nor the list, so it is freed on its
      // own.
      X509_NAME_ENTRY_free(ne);
      entries_free(entries);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
    }
  }
  return entries;
}

// 1: the entry named the distribution point; 0: not a name entry; -1: failure.
int set_dist_point_name(DIST_POINT_NAME** pdp, X509V3_CTX* ctx, const CONF_VALUE* cnf) {
  GENERAL_NAMES* fnm = nullptr;
  TESSREL_STACK* rnm = nullptr;
  // Tested before the name is looked at, so an entry without a value fails whatever it is called.
  // Callers rely on this: after a result of 0 they use the value with no check of their own.
  if (cnf->value == nullptr) return TSRL_FAIL(-1, ERR_LIB_X509V3, X509V3_R_MISSING_VALUE);
  // Only the first 8 characters are compared, so "fullname.1" counts as well; "relativename" has
  // to match in full.
  if (std::strncmp(cnf->name, "fullname", 8) == 0) {
    if ((fnm = gnames_from_sectname(ctx, cnf->value)) == nullptr) return -1;
  } else if (std::strcmp(cnf->name, "relativename") == 0) {
    if ((rnm = relative_name(ctx, cnf->value)) == nullptr) return -1;
  } else {
    return 0;
  }
  // A second name entry is an error even if it repeats the first. The value just built has no
  // owner yet and is released here, while the earlier name stays with the caller's structure.
  if (*pdp != nullptr) {
    gens_free(fnm);
    entries_free(rnm);
    return TSRL_FAIL(-1, ERR_LIB_X509V3, X509V3_R_DISTPOINT_ALREADY_SET);
  }
  DIST_POINT_NAME* dpn = DIST_POINT_NAME_new();
  if (dpn == nullptr) {
    gens_free(fnm);
    entries_free(rnm);
    return TSRL_FAIL(-1, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  }
  // Exactly one of the two pointers is set here, since each branch above returned on null. The
  // type must agree with the union member filled, because the printer picks the member by type.
  if (fnm != nullptr) {
    dpn->type = 0;
    dpn->name.fullname = fnm;
  } else {
    dpn->type = 1;
    dpn->name.relativename = rnm;
  }
  *pdp = dpn;
  return 1;
}

// The reason words of a list into a new bit string; false, without an error of its own, for a
// target already set, a list that does not parse or an unknown word.
bool set_reasons(ASN1_BIT_STRING** preas, const char* value) {
  // Reasons may be given once per structure; a second list is refused and not merged.
  if (*preas != nullptr) return false;
  TESSREL_STACK* rsk = X509V3_parse_list(value);
  if (rsk == nullptr) return false;
  const auto free_rsk = tsrl::scope_exit([rsk] { TESSREL_sk_pop_free(rsk, conf_free); });
  for (int i = 0; i < TESSREL_sk_num(rsk); ++i) {
    const char* word = static_cast<const CONF_VALUE*>(TESSREL_sk_value(rsk, i))->name;
    // The scan stops at the matching row or at the closing row with null names, so a null name
    // afterwards means the word is unknown. The comparison is exact: "keyCompromise" sets bit 1,
    // "KeyCompromise" fails.
    const BIT_STRING_BITNAME* pbn = kReasonFlags;
    while (pbn->sname != nullptr && std::strcmp(pbn->sname, word) != 0) ++pbn;
    if (pbn->sname == nullptr) return false;
    // The string is made at the first known word. If a later word fails, the partly filled string
    // stays in the target and is freed with the structure that holds it.
    if (*preas == nullptr && (*preas = ASN1_BIT_STRING_new()) == nullptr) return false;
    if (!ASN1_BIT_STRING_set_bit(*preas, pbn->bitnum, 1)) return false;
  }
  return true;
}

// Builds one point from the entries of its section. Each entry is first offered to
// set_dist_point_name, and only a result of 0 leads on to the other names; an entry matching none
// of them is passed over.
DIST_POINT* crldp_from_section(X509V3_CTX* ctx, TESSREL_STACK* nval) {
  DIST_POINT* point = DIST_POINT_new();
  if (point == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  // The guard holds the variable by reference, so the final exchange with null hands the point to
  // the caller, while every earlier return frees it with whatever was already filled in.
  auto release = tsrl::scope_exit([&point] { DIST_POINT_free(point); });
  for (int i = 0; i < TESSREL_sk_num(nval); ++i) {
    const auto* cnf = static_cast<const CONF_VALUE*>(TESSREL_sk_value(nval, i));
    const int ret = set_dist_point_name(&point->distpoint, ctx, cnf);
    if (ret > 0) continue;
    if (ret < 0) return nullptr;
    if (std::strcmp(cnf->name, "reasons") == 0) {
      if (!set_reasons(&point->reasons, cnf->value)) return nullptr;
    } else if (std::strcmp(cnf->name, "CRLissuer") == 0) {
      GENERAL_NAMES* issuer = gnames_from_sectname(ctx, cnf->value);
      if (issuer == nullptr) return nullptr;
      // A repeated CRLissuer replaces the earlier list, which is freed here; a repeated
      // distribution point name or reasons list fails instead.
      gens_free(std::exchange(point->CRLissuer, issuer));
    }
  }
  return std::exchange(point, nullptr);
}

void points_free(CRL_DIST_POINTS* crld) {
  TESSREL_sk_pop_free(crld, [](void* p) { DIST_POINT_free(static_cast<DIST_POINT*>(p)); });
}

// Makes one point per entry. An entry with no value names a section that describes the point in
// full; an entry with a value is itself a general name and becomes the only full name of a new
// point.
void* v2i_crld(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, TESSREL_STACK* nval) {
  CRL_DIST_POINTS* crld = TESSREL_sk_new_reserve(nullptr, TESSREL_sk_num(nval));
  if (crld == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  auto release = tsrl::scope_exit([&crld] { points_free(crld); });
  for (int i = 0; i < TESSREL_sk_num(nval); ++i) {
    auto* cnf = static_cast<CONF_VALUE*>(TESSREL_sk_value(nval, i));
    DIST_POINT* point = nullptr;
    if (cnf->value == nullptr) {
      TESSREL_STACK* dpsect = X509V3_get_section(ctx, cnf->name);
      if (dpsect == nullptr) return nullptr;
      point = crldp_from_section(ctx, dpsect);
      // The section is released before the result is tested, so the failure path does not keep it.
      X509V3_section_free(ctx, dpsect);
      if (point == nullptr) return nullptr;
    } else {
      GENERAL_NAME* gen = v2i_GENERAL_NAME(method, ctx, cnf);
      if (gen == nullptr) return nullptr;
      GENERAL_NAMES* gens = GENERAL_NAMES_new();
      // Until the push succeeds the name is not part of the list, so both are freed separately.
      // Afterwards freeing the list frees the name too, as the next failure branch does.
      if (gens == nullptr || !TESSREL_sk_push(gens, gen)) {
        GENERAL_NAME_free(gen);
        GENERAL_NAMES_free(gens);
        return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
      }
      if ((point = DIST_POINT_new()) == nullptr ||
          (point->distpoint = DIST_POINT_NAME_new()) == nullptr) {
        GENERAL_NAMES_free(gens);
        DIST_POINT_free(point);
        return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
      }
      // From here the point owns the list, so freeing the point is enough if the push below fails.
      point->distpoint->type = 0;
      point->distpoint->name.fullname = gens;
    }
    if (!TESSREL_sk_push(crld, point)) {
      DIST_POINT_free(point);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
    }
  }
  return std::exchange(crld, nullptr);
}

// Fills one structure from all the entries, trying the name forms first as crldp_from_section
// does. Here an unknown name is an error that reports the name and value.
void* v2i_idp(const X509V3_EXT_METHOD*, X509V3_CTX* ctx, TESSREL_STACK* nval) {
  ISSUING_DIST_POINT* idp = ISSUING_DIST_POINT_new();
  if (idp == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  auto release = tsrl::scope_exit([&idp] { ISSUING_DIST_POINT_free(idp); });
  for (int i = 0; i < TESSREL_sk_num(nval); ++i) {
    const auto* cnf = static_cast<const CONF_VALUE*>(TESSREL_sk_value(nval, i));
    const int ret = set_dist_point_name(&idp->distpoint, ctx, cnf);
    if (ret > 0) continue;
    if (ret < 0) return nullptr;
    const char* name = cnf->name;
    bool ok = true;
    if (std::strcmp(name, "onlyuser") == 0)
      ok = X509V3_get_value_bool(cnf, &idp->onlyuser) != 0;
    else if (std::strcmp(name, "onlyCA") == 0)
      ok = X509V3_get_value_bool(cnf, &idp->onlyCA) != 0;
    else if (std::strcmp(name, "onlyAA") == 0)
      ok = X509V3_get_value_bool(cnf, &idp->onlyattr) != 0;
    else if (std::strcmp(name, "indirectCRL") == 0)
      ok = X509V3_get_value_bool(cnf, &idp->indirectCRL) != 0;
    else if (std::strcmp(name, "onlysomereasons") == 0)
      ok = set_reasons(&idp->onlysomereasons, cnf->value);
    else
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_NAME, "name=%s, value=%s",
                            name, cnf->value != nullptr ? cnf->value : "<NULL>");
    // Covers a boolean that does not parse and a reasons list that was refused; the guard frees
    // the partly filled structure.
    if (!ok) return nullptr;
  }
  return std::exchange(idp, nullptr);
}

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_crld = tsrl::v3::item_method(
    NID_crlDistributionPoints, 0, CRL_DIST_POINTS_it, {.v2i = v2i_crld, .i2r = i2r_crldp});
// Freshest CRL has the same structure as CRL distribution points, so both records share one item
// and one pair of functions. A change to either function affects both extensions.
constexpr X509V3_EXT_METHOD tsrl_v3_freshest_crl = tsrl::v3::item_method(
    NID_freshestCRL, 0, CRL_DIST_POINTS_it, {.v2i = v2i_crld, .i2r = i2r_crldp});
constexpr X509V3_EXT_METHOD tsrl_v3_idp =
    tsrl::v3::item_method(NID_issuingDistributionPoint, X509V3_EXT_MULTILINE, ISSUING_DIST_POINT_it,
                          {.v2i = v2i_idp, .i2r = i2r_idp});
