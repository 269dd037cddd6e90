// The name map: every algorithm name and alias to a small positive number shared by all aliases
// of one algorithm, and back. Numbers start at 1 and are never reused while the map lives.
#pragma once

#include <cstddef>

#include "tessrel/crypto.h"

typedef struct tsrl_namemap_st TSRL_NAMEMAP;

[[nodiscard]] TSRL_NAMEMAP* tsrl_namemap_new(TSRL_LIB_CTX* libctx);
TSRL_NAMEMAP* tsrl_namemap_new_for_context(TSRL_LIB_CTX* libctx);
void tsrl_namemap_free(TSRL_NAMEMAP* namemap);
void tsrl_namemap_free_for_context(TSRL_NAMEMAP* namemap);
[[nodiscard]] int tsrl_namemap_empty(TSRL_NAMEMAP* namemap);

// The context's map (null: the default context's), filled with the legacy names when empty.
TSRL_NAMEMAP* tsrl_namemap_stored(TSRL_LIB_CTX* libctx);

// A null map means the stored map of the default context.
[[nodiscard]] int tsrl_namemap_name2num(const TSRL_NAMEMAP* namemap, const char* name);
[[nodiscard]] int tsrl_namemap_name2num_n(const TSRL_NAMEMAP* namemap, const char* name,
                                          size_t name_len);
const char* tsrl_namemap_num2name(const TSRL_NAMEMAP* namemap, int number, size_t idx);
[[nodiscard]] int tsrl_namemap_doall_names(const TSRL_NAMEMAP* namemap, int number,
                                           void (*fn)(const char* name, void* data), void* data);

// Each gives the number now bound to the name(s), or 0 on failure.
[[nodiscard]] int tsrl_namemap_add_name(TSRL_NAMEMAP* namemap, int number, const char* name);
[[nodiscard]] int tsrl_namemap_add_names(TSRL_NAMEMAP* namemap, int number, const char* names,
                                         const char separator);
