// Slots 351, 353, 681, 5142, 5667 and 5965: the variable-argument entries of the main interface.
#include "internal/vararg_entries.h"

#include <cstdarg>

#include "internal/opener_base.h"
#include "tessrel/err.h"

namespace tsrl::iface {

// Turns calls with a variable number of arguments, made through an interface slot, into calls of
// the matching va_list functions. Each entry first loads the base of the opener that owns the
// interface and keeps the guard until it returns, so the callee runs on that opener's data.
int bio_printf_entry(host::Interface* self, BIO* bio, const char* format, ...) {
  auto guard = frame::load_opener_base(self);
  va_list args;
  va_start(args, format);
  int r = BIO_vprintf(bio, format, args);
  va_end(args);
  return r;
}

int bio_snprintf_entry(host::Interface* self, char* buf, size_t n, const char* format, ...) {
  auto guard = frame::load_opener_base(self);
  va_list args;
  va_start(args, format);
  int r = BIO_vsnprintf(buf, n, format, args);
  va_end(args);
  return r;
}

// num is both the count of arguments the callee reads and the last named parameter, from which
// va_start begins.
void err_add_error_data_entry(host::Interface* self, int num, ...) {
  auto guard = frame::load_opener_base(self);
  va_list args;
  va_start(args, num);
  ERR_add_error_vdata(num, args);
  va_end(args);
}

void err_set_error_entry(host::Interface* self, int lib, int reason, const char* fmt, ...) {
  auto guard = frame::load_opener_base(self);
  va_list args;
  va_start(args, fmt);
  ERR_vset_error(lib, reason, fmt, args);
  va_end(args);
}

// What the list must hold depends on cmd, and nothing here can check it.
int store_ctrl_entry(host::Interface* self, TSRL_STORE_CTX* ctx, int cmd, ...) {
  auto guard = frame::load_opener_base(self);
  va_list args;
  va_start(args, cmd);
  int r = TSRL_STORE_vctrl(ctx, cmd, args);
  va_end(args);
  return r;
}

EVP_PKEY* pkey_q_keygen_entry(host::Interface* self, TSRL_LIB_CTX* libctx, const char* propq,
                              const char* type, ...) {
  auto guard = frame::load_opener_base(self);
  va_list args;
  va_start(args, type);
  EVP_PKEY* pkey = EVP_PKEY_Q_vkeygen(libctx, propq, type, args);
  va_end(args);
  return pkey;
}

}  // namespace tsrl::iface
