// The exported loader of the transparency library's reason texts.
#include "internal/err.h"
#include "tessrel/ct.h"

extern "C" int ERR_load_CT_strings() { return tsrl_err_load_CT_strings(); }
