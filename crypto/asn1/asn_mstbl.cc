// The "stbl_section" configuration module: string rules changed or added from a section of the
// configuration, one per entry: "NID name = min:1, max:64, mask:DIR, flags:nomask".
#include <cstring>

#include "internal/asn1.h"
#include "internal/conf.h"
#include "internal/err_raise.h"
#include "internal/opener_static.h"
#include "internal/scope_exit.h"
#include "internal/x509v3.h"
#include "tessrel/asn1.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// A size as strtoul reads it with base 0, kept as the table's signed field.
bool parse_size(const char* text, long* out) {
  unsigned long v = 0;
  if (!tsrl_asn1_parse_ulong(text, &v)) return false;
  *out = static_cast<long>(v);
  return true;
}

// Gives the typed free function the void* signature that TESSREL_sk_pop_free calls, so no cast of
// the function pointer is needed.
void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

// Applies one entry; false after recording why it was refused.
bool do_tcreate(const char* value, const char* name) {
  // The short name is tried first and the long name second, so an entry may be headed "CN" or
  // "commonName". An unknown name skips the parse and ends in the same error as a list that cannot
  // be parsed.
  int nid = OBJ_sn2nid(name);
  if (nid == NID_undef) nid = OBJ_ln2nid(name);
  TESSREL_STACK* items = nid == NID_undef ? nullptr : X509V3_parse_list(value);
  if (items == nullptr) {
    return TSRL_FAIL_DATA(false, ERR_LIB_ASN1, ASN1_R_INVALID_STRING_TABLE_VALUE,
                          "name=%s, value=%s", name, value);
  }
  // Covers each return below. The failure return in the loop builds its message before this runs,
  // so cnf is still alive while its name and value are read.
  auto free_items = tsrl::scope_exit([&] { TESSREL_sk_pop_free(items, conf_free); });
  // Fields the entry leaves out keep these values: "min:1, max:64" hands 1, 64, mask 0 and flags 0
  // to the table.
  long tbl_min = -1;
  long tbl_max = -1;
  unsigned long tbl_mask = 0;
  unsigned long tbl_flags = 0;
  for (int i = 0; i < TESSREL_sk_num(items); ++i) {
    const auto* cnf = static_cast<const CONF_VALUE*>(TESSREL_sk_value(items, i));
    // An item without a value, such as a bare "min", skips the branches that would read the null
    // pointer and lands in the last else.
    bool ok = cnf->value != nullptr;
    if (ok && strcmp(cnf->name, "min") == 0) {
      ok = parse_size(cnf->value, &tbl_min);
    } else if (ok && strcmp(cnf->name, "max") == 0) {
      ok = parse_size(cnf->value, &tbl_max);
    } else if (ok && strcmp(cnf->name, "mask") == 0) {
      // The textual generator's reader of type-mask texts ("DIR|IA5").
      ok = ASN1_str2mask(cnf->value, &tbl_mask) > 0 && tbl_mask != 0;
    } else if (ok && strcmp(cnf->name, "flags") == 0) {
      if (strcmp(cnf->value, "nomask") == 0)
        tbl_flags = STABLE_NO_MASK;
      else if (strcmp(cnf->value, "none") == 0)
        tbl_flags = STABLE_FLAGS_MALLOC;
      else
        ok = false;
    } else {
      ok = false;
    }
    if (!ok) {
      return TSRL_FAIL_DATA(false, ERR_LIB_ASN1, ASN1_R_INVALID_STRING_TABLE_VALUE,
                            "field=%s, value=%s", cnf->name,
                            cnf->value != nullptr ? cnf->value : value);
    }
  }
  // Reached only after all fields have parsed, so a refused field leaves the table untouched by
  // this entry.
  if (!ASN1_STRING_TABLE_add(nid, tbl_min, tbl_max, tbl_mask, tbl_flags))
    return TSRL_FAIL(false, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  return true;
}

int stbl_module_init(CONF_IMODULE* md, const CONF* cnf) {
  TESSREL_STACK* values = NCONF_get_section(cnf, CONF_imodule_get_value(md));
  if (values == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ERROR_LOADING_SECTION);
  for (int i = 0; i < TESSREL_sk_num(values); ++i) {
    const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    // Stops at the first refused entry; those before it have already been added. This error
    // follows the more detailed one from do_tcreate.
    if (!do_tcreate(v->value, v->name)) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_INVALID_VALUE);
  }
  return 1;
}

void stbl_module_finish(CONF_IMODULE*) { ASN1_STRING_TABLE_cleanup(); }

}  // namespace

extern "C" int ASN1_add_stable_module() {
  return CONF_module_add("stbl_section", stbl_module_init, stbl_module_finish);
}
