// The library's default locations and the runtime's platform answers, as the modules see them.
#pragma once

#include <cstdio>

#include "tessrel/info.h"

// The CPU-information text starts with this prefix, which TESSREL_info(1008) leaves out.
inline constexpr char TSRL_CPUINFO_PREFIX[] = "CPUINFO: ";
inline constexpr size_t TSRL_CPUINFO_PREFIX_LEN = sizeof TSRL_CPUINFO_PREFIX - 1;

[[nodiscard]] const char* tsrl_get_tessreldir();
[[nodiscard]] const char* tsrl_get_enginesdir();
[[nodiscard]] const char* tsrl_get_modulesdir();
[[nodiscard]] const char* tsrl_get_wininstallcontext();

// The runtime's environment lookup for the calling task, refused (null) in a process that runs
// set-user-id or set-group-id.
[[nodiscard]] const char* tsrl_safe_getenv(const char* name);

// The runtime opens no stream files: always null.
FILE* tessrel_fopen(const char* filename, const char* mode);
