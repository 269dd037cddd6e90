// The "oid_section" configuration module: object identifiers created from a section of the
// configuration, one per entry: "short name = long name, dotted identifier" or "short name =
// dotted identifier".
#include <cstring>

#include "internal/conf.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/asn1.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

bool is_blank(char c) { return tsrl_isspace(static_cast<unsigned char>(c)) != 0; }

// Creates one object; false when the entry is malformed or the object cannot be made.
bool do_create(const char* value, const char* name) {
  const char* comma = std::strrchr(value, ',');
  if (comma == nullptr) return OBJ_create(value, name, name) != 0;
  if (comma == value) return OBJ_create(comma + 1, name, name) != 0;
  const char* oid = comma + 1;
  if (*oid == '\0') return false;
  while (is_blank(*oid)) ++oid;
  const char* ln = value;
  while (is_blank(*ln)) ++ln;
  const char* end = comma;
  while (end > ln && is_blank(end[-1])) --end;
  if (end == ln) return false;
  tsrl::Owned<char> lntmp(TSRL_strndup(ln, static_cast<size_t>(end - ln)));
  if (!lntmp) return false;
  return OBJ_create(oid, name, lntmp.get()) != 0;
}

int oid_module_init(CONF_IMODULE* md, const CONF* cnf) {
  TESSREL_STACK* values = NCONF_get_section(cnf, CONF_imodule_get_value(md));
  if (values == nullptr) {
    ERR_raise(ERR_LIB_ASN1, ASN1_R_ERROR_LOADING_SECTION);
    return 0;
  }
  for (int i = 0; i < TESSREL_sk_num(values); ++i) {
    const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    if (!do_create(v->value, v->name)) {
      ERR_raise(ERR_LIB_ASN1, ASN1_R_ADDING_OBJECT);
      return 0;
    }
  }
  return 1;
}

void oid_module_finish(CONF_IMODULE*) {}

}  // namespace

extern "C" int ASN1_add_oid_module() {
  return CONF_module_add("oid_section", oid_module_init, oid_module_finish);
}
