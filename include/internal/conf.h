// The configuration database, the parser's file access and the module table, as the modules of
// the library see them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/opener_static.h"
#include "tessrel/conf.h"

// Database operations shared by the parser and the object calls.
[[nodiscard]] int tsrl_conf_new_data(CONF* conf);
[[nodiscard]] CONF_VALUE* tsrl_conf_new_section(CONF* conf, const char* section);
[[nodiscard]] CONF_VALUE* tsrl_conf_get_section(const CONF* conf, const char* section);
[[nodiscard]] TESSREL_STACK* tsrl_conf_get_section_values(const CONF* conf, const char* section);
[[nodiscard]] int tsrl_conf_add_string(CONF* conf, CONF_VALUE* section, CONF_VALUE* value);
[[nodiscard]] char* tsrl_conf_get_string(const CONF* conf, const char* section, const char* name);
void tsrl_conf_free_data(CONF* conf);
[[nodiscard]] long tsrl_conf_get_number(const CONF* conf, const char* section, const char* name);

// Opens a file of the configuration for reading: the stream, or null with the error recorded
// as the file stream records it (a missing file gives the BIO reason "no such file").
[[nodiscard]] BIO* tsrl_conf_open_file(const char* path, const char* mode);
// The file-status query of includes: 1 with *is_dir set, or 0 with the task's error number set.
[[nodiscard]] int tsrl_conf_file_status(const char* path, int* is_dir);

// The library's configuration step and its clean-up.
[[nodiscard]] int tsrl_config_int(const TESSREL_INIT_SETTINGS* settings);
[[nodiscard]] int tsrl_no_config_int();
void tsrl_config_modules_free();

// The flags of the configuration step when it is given no settings: the default section,
// a missing file is no failure, module results are ignored.
inline constexpr uint32_t kDefaultConfigFlags = 0x32;

// Built-in modules of subsystems that register theirs when they exist, and the built-in
// engines loaded with them; a null entry is skipped. Per opener, so that a test may put
// recording doubles in its own opener's copy.
struct ConfBuiltinHooks {
  int (*add_stable_module)();
  int (*engine_add_conf_module)();
  void (*engine_load_builtin_engines)();
};
extern tsrl::frame::OpenerStatic<ConfBuiltinHooks> g_conf_builtin_hooks;

// The built-in modules' registrations.
[[nodiscard]] int tsrl_config_add_ssl_module();
[[nodiscard]] int tsrl_provider_add_conf_module();
// The providers the "providers" module activated in a library context: the context's member.
[[nodiscard]] void* tsrl_prov_conf_ctx_new(TSRL_LIB_CTX* ctx);
void tsrl_prov_conf_ctx_free(void* pcgbl);
[[nodiscard]] int tsrl_random_add_conf_module();
// Registers the built-in modules for which known (by name) gives 0; 1 when none failed.
[[nodiscard]] int tsrl_conf_add_missing_builtin_modules(int (*known)(const char* name));

// The TLS command lists stored by the "ssl_conf" module.
struct ssl_conf_cmd;
[[nodiscard]] int conf_ssl_name_find(const char* name, size_t* idx);
[[nodiscard]] const ssl_conf_cmd* conf_ssl_get(size_t idx, const char** name, size_t* cnt);
void conf_ssl_get_cmd(const ssl_conf_cmd* cmd, size_t idx, char** cmdstr, char** arg);

// The settings record of the configuration step.
struct tessrel_init_settings_st {
  char* filename;
  char* appname;
  uint32_t flags;
};
