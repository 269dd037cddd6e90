// The "engine" parameter of provider implementations that run on a digest or a cipher.
#pragma once

#include "tessrel/core.h"

typedef struct engine_st ENGINE;

// Replaces the held engine (releasing it) by the one the "engine" parameter names, with a
// functional reference; no parameter leaves none. 0 for a bad parameter or an engine that cannot
// be found or initialised.
[[nodiscard]] int tsrl_prov_load_engine(ENGINE** engine, const TSRL_PARAM params[]);
