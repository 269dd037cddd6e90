// The "file" store loader of the built-in providers, and the decoders only it uses, which hand
// any DER object on to the store even when no provider decoder turns it into a typed object.
#pragma once

#include "tessrel/core.h"

extern const TSRL_DISPATCH tsrl_file_store_functions[];

// The loader's own decoders, ended by a row with a null name.
extern const TSRL_ALGORITHM tsrl_file_store_any2obj_algorithms[];
