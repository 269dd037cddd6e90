// The built-in providers that a library context can load by name, in table order. Only
// "default" is a fallback: it is activated when a context is used before anything was loaded.
#include "internal/builtin_providers.h"
#include "internal/provider.h"

extern const TSRL_PROVIDER_INFO tsrl_predefined_providers[] = {
    {"default", nullptr, tsrl_default_provider_init, nullptr, 1},
    {"legacy", nullptr, tsrl_legacy_provider_init, nullptr, 0},
    {"base", nullptr, tsrl_base_provider_init, nullptr, 0},
    {"null", nullptr, tsrl_null_provider_init, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};
