// The "providers" configuration module: providers named in a section of the configuration are
// registered for loading by name or activated at once, with the section's entries as their
// parameters. The providers it activates stay referenced by the library context.
#include <cstring>

#include "internal/conf.h"
#include "internal/cryptlib.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/provider.h"
#include "internal/stack.h"
#include "tessrel/cryptoerr.h"
#include "tessrel/err.h"

namespace {

using ProviderStack = tsrl::StackOf<TSRL_PROVIDER>;

struct PROVIDER_CONF_GLOBAL {
  CRYPTO_RWLOCK* lock;
  ProviderStack* activated_providers;
};

constexpr size_t kNameBuffer = 512;

// The name after the first full stop, or the whole name.
const char* skip_dot(const char* name) {
  const char* p = std::strchr(name, '.');
  return p ? p + 1 : name;
}

// One pair, or the entries of the section the value names, recursively with dotted names.
// 1 on success, 0 for a non-fatal failure, -1 for a fatal one.
int params_internal(TSRL_PROVIDER* prov, TSRL_PROVIDER_INFO* provinfo, const char* name,
                    const char* value, const CONF* cnf, tsrl::StackOf<const char>* visited) {
  TESSREL_STACK* sect = tsrl_conf_get_section_values(cnf, value);
  if (sect == nullptr) {
    return prov ? tsrl_provider_add_parameter(prov, name, value)
                : tsrl_provider_info_add_parameter(provinfo, name, value);
  }
  for (int i = 0; i < tsrl::sk_num(visited); ++i) {
    if (tsrl::sk_value(visited, i) == value) {
      ERR_raise(ERR_LIB_CONF, CONF_R_RECURSIVE_SECTION_REFERENCE);
      return -1;
    }
  }
  if (!tsrl::sk_push(visited, value)) return -1;
  char buffer[kNameBuffer];
  size_t buffer_len = 0;
  buffer[0] = '\0';
  if (name != nullptr) {
    buffer_len = TESSREL_strlcpy(buffer, name, sizeof buffer);
    buffer_len = TESSREL_strlcat(buffer, ".", sizeof buffer);
  }
  int ret = 1;
  for (int i = 0; i < TESSREL_sk_num(sect); ++i) {
    const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(sect, i));
    if (buffer_len + std::strlen(v->name) >= sizeof buffer) {
      ret = -1;
      break;
    }
    buffer[buffer_len] = '\0';
    TESSREL_strlcat(buffer, v->name, sizeof buffer);
    const int rc = params_internal(prov, provinfo, buffer, v->value, cnf, visited);
    if (rc < 0) {
      ret = rc;
      break;
    }
  }
  (void)tsrl::sk_pop(visited);
  return ret;
}

int conf_params(TSRL_PROVIDER* prov, TSRL_PROVIDER_INFO* provinfo, const char* name,
                const char* value, const CONF* cnf) {
  auto* visited = tsrl::sk_new_null<const char>();
  if (visited == nullptr) return -1;
  const int rc = params_internal(prov, provinfo, name, value, cnf, visited);
  tsrl::sk_free(visited);
  return rc;
}

int parse_bool_setting(const char* name, const char* value, int* val) {
  if (value == nullptr) {
    ERR_raise_data(ERR_LIB_CRYPTO, CRYPTO_R_PROVIDER_SECTION_ERROR,
                   "directive %s set to unrecognized value", name);
    return 0;
  }
  static constexpr const char* kTrue[] = {"1", "yes", "YES", "true", "TRUE", "on", "ON"};
  static constexpr const char* kFalse[] = {"0", "no", "NO", "false", "FALSE", "off", "OFF"};
  for (const char* t : kTrue) {
    if (std::strcmp(value, t) == 0) {
      *val = 1;
      return 1;
    }
  }
  for (const char* f : kFalse) {
    if (std::strcmp(value, f) == 0) {
      *val = 0;
      return 1;
    }
  }
  ERR_raise_data(ERR_LIB_CRYPTO, CRYPTO_R_PROVIDER_SECTION_ERROR,
                 "directive %s set to unrecognized value", name);
  return 0;
}

int prov_already_activated(const char* name, ProviderStack* activated) {
  for (int i = 0; i < tsrl::sk_num(activated); ++i) {
    if (std::strcmp(tsrl_provider_name(tsrl::sk_value(activated, i)), name) == 0) return 1;
  }
  return 0;
}

// 1 success, 0 non-fatal failure, negative fatal failure.
int provider_conf_activate(TSRL_LIB_CTX* libctx, const char* name, const char* value,
                           const char* path, int soft, const CONF* cnf) {
  auto* pcgbl = static_cast<PROVIDER_CONF_GLOBAL*>(
      tsrl_lib_ctx_get_data(libctx, TSRL_LIB_CTX_PROVIDER_CONF_INDEX));
  if (pcgbl == nullptr) return TSRL_FAIL(-1, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
  tsrl::WriteLock lk(pcgbl->lock);
  if (!lk) return TSRL_FAIL(-1, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
  if (prov_already_activated(name, pcgbl->activated_providers)) return 0;
  if (!tsrl_provider_disable_fallback_loading(libctx))
    return TSRL_FAIL(-1, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
  TSRL_PROVIDER* prov = tsrl_provider_find(libctx, name, 1);
  if (prov == nullptr) prov = tsrl_provider_new(libctx, name, nullptr, nullptr, 1);
  if (prov == nullptr) {
    if (soft) {
      ERR_clear_error();
      return 0;
    }
    return -1;
  }
  if (path != nullptr) (void)tsrl_provider_set_module_path(prov, path);
  const int ok = conf_params(prov, nullptr, nullptr, value, cnf);
  if (ok <= 0) {
    tsrl_provider_free(prov);
    return ok;
  }
  if (!tsrl_provider_activate(prov, 1, 0)) {
    tsrl_provider_free(prov);
    return 0;
  }
  TSRL_PROVIDER* actual = nullptr;
  if (!tsrl_provider_add_to_store(prov, &actual, 0)) {
    (void)tsrl_provider_deactivate(prov, 1);
    tsrl_provider_free(prov);
    return 0;
  }
  if (actual != prov && !tsrl_provider_activate(actual, 1, 0)) {
    tsrl_provider_free(actual);
    return 0;
  }
  if (pcgbl->activated_providers == nullptr)
    pcgbl->activated_providers = tsrl::sk_new_null<TSRL_PROVIDER>();
  if (pcgbl->activated_providers == nullptr || !tsrl::sk_push(pcgbl->activated_providers, actual)) {
    (void)tsrl_provider_deactivate(actual, 1);
    tsrl_provider_free(actual);
    return 0;
  }
  return 1;
}

int provider_conf_load(TSRL_LIB_CTX* libctx, const char* name, const char* value, const CONF* cnf) {
  name = skip_dot(name);
  TESSREL_STACK* ecmds = NCONF_get_section(cnf, value);
  if (ecmds == nullptr) {
    ERR_raise_data(ERR_LIB_CRYPTO, CRYPTO_R_PROVIDER_SECTION_ERROR, "section=%s not found", value);
    return 0;
  }
  const char* path = nullptr;
  int activate = 0;
  int soft = 0;
  for (int i = 0; i < TESSREL_sk_num(ecmds); ++i) {
    const auto* ecmd = static_cast<const CONF_VALUE*>(TESSREL_sk_value(ecmds, i));
    const char* confname = skip_dot(ecmd->name);
    const char* confvalue = ecmd->value;
    if (std::strcmp(confname, "identity") == 0) {
      name = confvalue;
    } else if (std::strcmp(confname, "soft_load") == 0) {
      if (!parse_bool_setting(confname, confvalue, &soft)) return 0;
    } else if (std::strcmp(confname, "module") == 0) {
      path = confvalue;
    } else if (std::strcmp(confname, "activate") == 0) {
      if (!parse_bool_setting(confname, confvalue, &activate)) return 0;
    }
  }
  if (activate) return provider_conf_activate(libctx, name, value, path, soft, cnf) >= 0;

  TSRL_PROVIDER_INFO entry{};
  entry.name = TSRL_strdup(name);
  if (entry.name == nullptr) return 1;
  if (path != nullptr) {
    entry.path = TSRL_strdup(path);
    if (entry.path == nullptr) {
      tsrl_provider_info_clear(&entry);
      return 1;
    }
  }
  const int ok = conf_params(nullptr, &entry, nullptr, value, cnf);
  if (ok < 0) {
    tsrl_provider_info_clear(&entry);
    return 0;
  }
  if (ok == 1 && (entry.path != nullptr || entry.parameters != nullptr)) {
    // The store takes the description over; one it cannot hold is dropped.
    if (!tsrl_provider_info_add_to_store(libctx, &entry)) tsrl_provider_info_clear(&entry);
    return 1;
  }
  tsrl_provider_info_clear(&entry);
  return 1;
}

int provider_conf_init(CONF_IMODULE* md, const CONF* cnf) {
  TESSREL_STACK* elist = NCONF_get_section(cnf, CONF_imodule_get_value(md));
  if (elist == nullptr) {
    ERR_raise(ERR_LIB_CRYPTO, CRYPTO_R_PROVIDER_SECTION_ERROR);
    return 0;
  }
  for (int i = 0; i < TESSREL_sk_num(elist); ++i) {
    const auto* cval = static_cast<const CONF_VALUE*>(TESSREL_sk_value(elist, i));
    if (!provider_conf_load(NCONF_get0_libctx(cnf), cval->name, cval->value, cnf)) return 0;
  }
  return 1;
}

}  // namespace

void* tsrl_prov_conf_ctx_new(TSRL_LIB_CTX*) {
  auto* pcgbl = static_cast<PROVIDER_CONF_GLOBAL*>(TSRL_zalloc(sizeof(PROVIDER_CONF_GLOBAL)));
  if (pcgbl == nullptr) return nullptr;
  pcgbl->lock = CRYPTO_THREAD_lock_new();
  if (pcgbl->lock == nullptr) {
    TSRL_free(pcgbl);
    return nullptr;
  }
  return pcgbl;
}

void tsrl_prov_conf_ctx_free(void* vpcgbl) {
  auto* pcgbl = static_cast<PROVIDER_CONF_GLOBAL*>(vpcgbl);
  while (tsrl::sk_num(pcgbl->activated_providers) > 0)
    tsrl_provider_free(tsrl::sk_pop(pcgbl->activated_providers));
  tsrl::sk_free(pcgbl->activated_providers);
  CRYPTO_THREAD_lock_free(pcgbl->lock);
  TSRL_free(pcgbl);
}

int tsrl_provider_add_conf_module() {
  return CONF_module_add("providers", provider_conf_init, nullptr);
}
