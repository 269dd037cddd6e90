// The "alg_section" configuration module: the default property query and the "fips" property
// of the configuration's library context.
#include <cstring>

#include "internal/conf.h"
#include "internal/evp.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/evperr.h"

namespace {

// A boolean as the certificate-extension configuration reads one: the error names the pair.
constexpr int kX509v3InvalidBooleanString = 104;

// The match is exact, so "Yes" is refused although "yes" and "YES" pass. On failure out keeps its
// old value and the error is already recorded.
bool read_bool(const CONF_VALUE* v, int* out) {
  static constexpr const char* kTrue[] = {"TRUE", "true", "Y", "y", "YES", "yes"};
  static constexpr const char* kFalse[] = {"FALSE", "false", "N", "n", "NO", "no"};
  if (v->value != nullptr) {
    for (const char* t : kTrue) {
      if (std::strcmp(v->value, t) == 0) {
        *out = 0xff;
        return true;
      }
    }
    for (const char* f : kFalse) {
      if (std::strcmp(v->value, f) == 0) {
        *out = 0;
        return true;
      }
    }
  }
  ERR_raise(ERR_LIB_X509V3, kX509v3InvalidBooleanString);
  ERR_add_error_data(4, "name=", v->name, ", value=", v->value ? v->value : "");
  return false;
}

int alg_module_init(CONF_IMODULE* md, const CONF* cnf) {
  const char* section = CONF_imodule_get_value(md);
  TESSREL_STACK* sktmp = NCONF_get_section(cnf, section);
  if (sktmp == nullptr) {
    ERR_raise(ERR_LIB_EVP, EVP_R_ERROR_LOADING_SECTION);
    return 0;
  }
  TSRL_LIB_CTX* libctx = NCONF_get0_libctx(cnf);
  // Pairs take effect in section order, and one that fails ends the load with the earlier ones
  // still applied. Order matters because fips_mode merges into the present query while
  // default_properties replaces it: fips_mode = yes followed by default_properties = provider=x
  // leaves just provider=x, whereas the reverse order leaves both.
  for (int i = 0; i < TESSREL_sk_num(sktmp); ++i) {
    const auto* oval = static_cast<const CONF_VALUE*>(TESSREL_sk_value(sktmp, i));
    if (std::strcmp(oval->name, "fips_mode") == 0) {
      int m = 0;
      if (!read_bool(oval, &m)) return 0;
      // True arrives as 0xff, hence the test for above zero. The final 0 looks up the property
      // list without asking for a configuration load, as this code runs inside one.
      if (!evp_default_properties_set_fips_int(libctx, m > 0, 0)) {
        ERR_raise(ERR_LIB_EVP, EVP_R_SET_DEFAULT_PROPERTY_FAILURE);
        return 0;
      }
    } else if (std::strcmp(oval->name, "default_properties") == 0) {
      if (!evp_set_default_properties_int(libctx, oval->value, 0, 0)) {
        ERR_raise(ERR_LIB_EVP, EVP_R_SET_DEFAULT_PROPERTY_FAILURE);
        return 0;
      }
    } else {
      ERR_raise_data(ERR_LIB_EVP, EVP_R_UNKNOWN_OPTION, "name=%s, value=%s", oval->name,
                     oval->value);
      return 0;
    }
  }
  return 1;
}

}  // namespace

extern "C" int EVP_add_alg_module() {
  return CONF_module_add("alg_section", alg_module_init, nullptr);
}
