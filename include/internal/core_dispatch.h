// Dispatch tables between the core and providers, built as constant data.
#pragma once

#include "tessrel/core.h"

// A dispatch table row: the function id and the function. The cast is an address constant, so a
// table of rows is built by the linker, not at run time.
#define TSRL_DISPATCH_ENTRY(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
