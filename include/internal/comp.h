// The built-in compression list of a library context (always empty here) and the clean-ups.
#pragma once

#include "tessrel/comp.h"
#include "tessrel/crypto.h"

struct SSL_COMP_st {
  int id;
  const char* name;
  COMP_METHOD* method;
};

TESSREL_STACK* tsrl_load_builtin_compressions();
void tsrl_free_compression_methods_int(TESSREL_STACK* methods);
void tsrl_comp_brotli_cleanup();
void tsrl_comp_zlib_cleanup();
void tsrl_comp_zstd_cleanup();
