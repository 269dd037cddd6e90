// The variable-argument entries of the main interface. Callers on this host pass variable
// arguments by the ordinary convention, so each entry is an ordinary variadic function that
// selects its opener's data and calls the argument-list form.
#pragma once

#include <cstddef>

#include "host/system.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"
#include "tessrel/store.h"

namespace tsrl::iface {

[[nodiscard]] int bio_printf_entry(host::Interface* self, BIO* bio, const char* format, ...);
[[nodiscard]] int bio_snprintf_entry(host::Interface* self, char* buf, size_t n, const char* format,
                                     ...);
void err_add_error_data_entry(host::Interface* self, int num, ...);
void err_set_error_entry(host::Interface* self, int lib, int reason, const char* fmt, ...);
[[nodiscard]] int store_ctrl_entry(host::Interface* self, TSRL_STORE_CTX* ctx, int cmd, ...);
[[nodiscard]] EVP_PKEY* pkey_q_keygen_entry(host::Interface* self, TSRL_LIB_CTX* libctx,
                                            const char* propq, const char* type, ...);

}  // namespace tsrl::iface
