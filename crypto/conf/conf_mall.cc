// The built-in configuration modules, registered in their fixed order by the first module run.
#include "internal/conf.h"
#include "internal/engine.h"
#include "tessrel/asn1.h"
#include "tessrel/evp.h"

TSRL_OPENER_STATIC(ConfBuiltinHooks, g_conf_builtin_hooks,
                   ConfBuiltinHooks{
                       .add_stable_module = ASN1_add_stable_module,
                       .engine_add_conf_module = tsrl_engine_add_conf_module,
                       .engine_load_builtin_engines = tsrl_engine_load_builtin_engines,
                   });

extern "C" void TESSREL_load_builtin_modules() {
  const ConfBuiltinHooks& hooks = *g_conf_builtin_hooks;
  // A registration that fails leaves its module unknown; the others still register.
  (void)ASN1_add_oid_module();
  if (hooks.add_stable_module) (void)hooks.add_stable_module();
  if (hooks.engine_add_conf_module) (void)hooks.engine_add_conf_module();
  (void)EVP_add_alg_module();
  (void)tsrl_config_add_ssl_module();
  (void)tsrl_provider_add_conf_module();
  (void)tsrl_random_add_conf_module();
}

// The first module run registers each built-in module that is not known yet: one refused for
// want of memory is registered by the next run, and none is listed twice.
int tsrl_conf_add_missing_builtin_modules(int (*known)(const char* name)) {
  const ConfBuiltinHooks& hooks = *g_conf_builtin_hooks;
  const struct {
    const char* name;
    int (*add)();
  } rows[] = {
      {"oid_section", ASN1_add_oid_module},      {"stbl_section", hooks.add_stable_module},
      {"engines", hooks.engine_add_conf_module}, {"alg_section", EVP_add_alg_module},
      {"ssl_conf", tsrl_config_add_ssl_module},  {"providers", tsrl_provider_add_conf_module},
      {"random", tsrl_random_add_conf_module}};
  int ok = 1;
  for (const auto& row : rows)
    if (row.add != nullptr && !known(row.name) && !row.add()) ok = 0;
  return ok;
}
